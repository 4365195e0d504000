#include "CopiarBase.h"

#include "ColeccionClaves.h"
#include "Collates.h"
#include "Configuracion.h"
#include "ContextoCopia.h"
#include "InformeDeCorrida.h"
#include "Interfaz.h"
#include "SQLServer.h"

namespace {

// Gives the window back after a run. It is called by hand at each exit, so a new return inside the
// try needs its own call or the window stays disabled.
void terminarCorrida(Interfaz &ui)
{
    ui.mostrarAvance(-1, -1);
    ui.cursorNormal();
    ui.habilitarVentana(true);
}

} // namespace

void copiarBaseDeDatos(std::shared_ptr<SQLServer> &oServidor, ColeccionClaves &colCollates,
                       const OpcionesCopia &opciones, Interfaz &ui, Configuracion &configuracion,
                       std::shared_ptr<SQLServer> *oServidorDestino)
{
    using Lista = Interfaz::Lista;

    if (ui.preguntar(
            QStringLiteral("Este proceso es irreversible, esta usted seguro de  continuar"),
            Interfaz::Respuesta::No) == Interfaz::Respuesta::No)
        return;

    InformeDeCorrida informe;
    try {
        ui.habilitarVentana(false);
        ui.mostrarAvance(-1, 0);

        configuracion.escribir(QStringLiteral("conexion"), QStringLiteral("server"),
                               opciones.conexion.servidor);
        configuracion.escribir(QStringLiteral("conexion"), QStringLiteral("usuario"),
                               opciones.conexion.usuario);
        configuracion.escribir(QStringLiteral("conexion"), QStringLiteral("contrasena"),
                               opciones.conexion.contrasena);
        configuracion.escribir(QStringLiteral("origen"), QStringLiteral("base"),
                               ui.texto(Lista::Origen));
        configuracion.escribir(QStringLiteral("destino"), QStringLiteral("base"),
                               ui.texto(Lista::Destino));

        ui.relojDeArena();

        ui.mostrarMensaje(QStringLiteral("Conectando ..."));
        oServidor = SQLServer::create();
        oServidor->Connect(opciones.conexion.servidor, opciones.conexion.usuario,
                           opciones.conexion.contrasena);

        // The destination's server, where it is another one: the run's
        // scripts and statements go there, the source is only read.
        const bool otroServidor = !opciones.destino.servidor.isEmpty();
        std::shared_ptr<SQLServer> oDestino = oServidor;
        if (otroServidor) {
            ui.mostrarMensaje(QStringLiteral("Conectando al servidor destino ..."));
            oDestino = SQLServer::create();
            if (oServidorDestino)
                *oServidorDestino = oDestino;
            oDestino->Connect(opciones.destino.servidor, opciones.destino.usuario,
                              opciones.destino.contrasena);
            const QString sDeOrigen = oServidor->engine().serverKind();
            const QString sDeDestino = oDestino->engine().serverKind();
            if (sDeOrigen != sDeDestino) {
                ui.mostrarAdvertencia(
                    QStringLiteral("El servidor de origen es %1 y el de destino %2: solo se "
                                   "copia entre servidores del mismo tipo; no se realizo ningun "
                                   "cambio")
                        .arg(sDeOrigen, sDeDestino));
                terminarCorrida(ui);
                return;
            }
        }

        // The table scripts are run on the destination's server: the
        // clauses taken out are those naming a collation it knows.
        ui.mostrarMensaje(QStringLiteral("Preparando Collates .."));
        cargarCollates(*oDestino, colCollates, ui);

        ui.mostrarMensaje(QStringLiteral("Accediendo a las bases .."));
        QString sBaseOrigen = ui.texto(Lista::Origen);
        auto oBaseOrigen = oServidor->Databases()->Item(sBaseOrigen);
        QString sBaseDestino = ui.texto(Lista::Destino);
        auto oBaseDestino = oDestino->Databases()->Item(sBaseDestino);

        // The structure phase would drop every table of the database and the
        // data phase would then empty what is left: refuse before any change.
        // Two names of one server (an address and a host name, a socket and
        // a port) are told apart by what the server itself says it is.
        if (oBaseOrigen->Name() == oBaseDestino->Name() &&
            (!otroServidor || oServidor->engine().sameServerAs(oDestino->engine()))) {
            if (otroServidor)
                ui.mostrarAdvertencia(
                    QStringLiteral("La base de datos de origen y la de destino son la misma"),
                    QStringLiteral("Los dos nombres llevan al mismo servidor"),
                    QStringLiteral("Servidor de origen: ") + opciones.conexion.servidor +
                        QStringLiteral("\nServidor de destino: ") + opciones.destino.servidor +
                        QStringLiteral("\nEl servidor dice ser: ") +
                        oServidor->engine().serverIdentity());
            else
                ui.mostrarAdvertencia(
                    QStringLiteral("La base de datos de origen y la de destino son la misma"));
            terminarCorrida(ui);
            return;
        }

        // The rows cross from one server to the other only through the
        // tool, where the engine carries them: refused before any change
        // otherwise, where the server would read a database of its own by
        // that name.
        if (otroServidor && opciones.datos &&
            !(oBaseOrigen->engine().carriesRowsAcrossServers() &&
              oBaseDestino->engine().carriesRowsAcrossServers())) {
            ui.mostrarAdvertencia(
                QStringLiteral("La copia de datos entre dos servidores no esta disponible "
                               "todavia: copie solo la estructura; no se realizo ningun cambio"));
            terminarCorrida(ui);
            return;
        }

        // A cluster node that is not synced with the others refuses writes,
        // or takes them apart from the cluster: refuse before any change.
        const QString estadoDelNodo = oBaseDestino->engine().clusterNodeUnready();
        if (!estadoDelNodo.isEmpty()) {
            ui.mostrarAdvertencia(
                QStringLiteral("El servidor es un nodo de un cluster que no esta sincronizado "
                               "con el resto (estado: ") +
                estadoDelNodo + QStringLiteral("); no se copio nada"));
            terminarCorrida(ui);
            return;
        }

        // The record of set-aside triggers is kept by the destination's server.
        ContextoCopia contexto(ui, colCollates, std::move(sBaseOrigen), std::move(sBaseDestino),
                               std::move(oBaseOrigen), std::move(oBaseDestino), informe,
                               otroServidor ? opciones.destino.servidor
                                            : opciones.conexion.servidor);
        contexto.filasPorElCliente(
            opciones.filasPorElCliente ||
            configuracion.leer(QStringLiteral("datos"), QStringLiteral("porelcliente"))
                    .compare(QLatin1String("si"), Qt::CaseInsensitive) == 0);
        contexto.quitarGemelasSobrantes();
        contexto.reponerDisparadores();
        // A run the destination's references forbid ends after its warning,
        // before any change; so does one this login lacks the rights for.
        if (!contexto.permisosPermitenCopiar(opciones.estructura, opciones.datos) ||
            !contexto.servidoresPermitenCopiar(opciones.estructura) ||
            (opciones.estructura && !contexto.copiarEstructura()) ||
            (opciones.datos && !contexto.copiarDatos())) {
            terminarCorrida(ui);
            return;
        }
        // Triggers only once the rows are in, so that none fires on them.
        if (opciones.estructura)
            contexto.copiarObjetosFinales();

        terminarCorrida(ui);
        informe.terminar();
        ui.mostrarInforme(informe.enJson());
        ui.mostrarAdvertencia(QStringLiteral("Proceso terminado"), informe.lineaBreve(),
                              informe.detalles());
    } catch (const std::exception &e) {
        informe.terminar();
        ui.mostrarInforme(informe.enJson(true));
        ui.mostrarError(descripcionError(e), QString(),
                        informe.detallesDeFallo(esConexionPerdida(e)));
        terminarCorrida(ui);
    } catch (...) {
        ui.mostrarError(QStringLiteral("Error desconocido durante la copia"));
        terminarCorrida(ui);
    }
}
