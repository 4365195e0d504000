#include "CrearBase.h"

#include "General.h"
#include "Interfaz.h"
#include "SQLServer.h"

#include <exception>

namespace {

const QString kArchivosPropios = QStringLiteral(
    "Este servidor no usa archivos propios por base de datos; deje vacios los campos de archivo");

} // namespace

void crearBase(std::shared_ptr<SQLServer> &oServidor, Interfaz &ui, const PedirNuevaBase &pedir)
{
    try {
        // A server object left by a failed connect counts as no connection.
        if (!oServidor || !oServidor->Connected() || oServidor->Databases()->Count() == 0) {
            ui.mostrarInformacion(QStringLiteral("Inicie la conexion al servidor primero"));
            return;
        }

        const std::optional<DatosNuevaBase> campos = pedir();
        if (!campos)
            return;
        const QString sNombre = campos->nombre;
        QString sFileData = campos->archivoDatos;
        QString sFileLog = campos->archivoLog;

        if (buscarEnLista(ui.entradas(Interfaz::Lista::Destino), sNombre) >= 0) {
            ui.mostrarAdvertencia(QStringLiteral("La base ya existe"));
            return;
        }

        // Where a database is a folder the server manages, a typed path would
        // be silently dropped; say so before anything reaches the server.
        if (!oServidor->engine().databasesHaveFiles()
            && (!sFileData.isEmpty() || !sFileLog.isEmpty())) {
            ui.mostrarAdvertencia(kArchivosPropios);
            return;
        }

        if (sFileData.isEmpty() || sFileLog.isEmpty()) {
            // The prefix already ends in a separator; nothing goes between.
            const QString sPrefijo = oServidor->Registry()->DataDirectory();
            if (sFileData.isEmpty())
                sFileData = sPrefijo + sNombre + QStringLiteral("_Data.mdf");
            if (sFileLog.isEmpty())
                sFileLog = sPrefijo + sNombre + QStringLiteral("_Log.ldf");
        }

        const std::shared_ptr<Database> oBase = Database::create();
        oBase->SetName(sNombre);

        const std::shared_ptr<DBFile> oArchivo = DBFile::create();
        oArchivo->SetName(sNombre);
        oArchivo->SetPhysicalName(sFileData);
        oArchivo->SetFileGrowthType(0);
        oArchivo->SetFileGrowth(1);
        oArchivo->SetPrimaryFile(1);
        oBase->FileGroups()->Item(QStringLiteral("PRIMARY"))->DBFiles()->Add(oArchivo);

        const std::shared_ptr<LogFile> oLog = LogFile::create();
        oLog->SetName(sNombre + QStringLiteral("Log"));
        oLog->SetPhysicalName(sFileLog);
        oLog->SetSize(1);
        oLog->SetFileGrowth(1);
        oBase->TransactionLog()->LogFiles()->Add(oLog);

        ui.mostrarMensaje(QStringLiteral("Agregando la base"));
        oServidor->Databases()->Add(oBase);
        ui.mostrarInformacion(QStringLiteral("Base agregada con exito"));

        ui.mostrarMensaje(QStringLiteral("Cargando bases ..."));
        // Names are read before the list is emptied, so that a failure while
        // reading leaves the list as it was rather than empty.
        const std::shared_ptr<Databases> oBases = oServidor->Databases();
        const int nBases = oBases->Count();
        QStringList sBases;
        sBases.reserve(nBases);
        for (int i = 1; i <= nBases; ++i)
            sBases.append(oBases->Item(i)->Name());
        ui.vaciar(Interfaz::Lista::Destino);
        for (const QString &sBase : sBases)
            ui.agregar(Interfaz::Lista::Destino, sBase);
        ui.fijarTexto(Interfaz::Lista::Destino, sNombre);
    } catch (const std::exception &error) {
        ui.mostrarError(descripcionError(error));
    }
}
