/*
 * Opens connections to a source server and, when one is named, a separate destination server, then
 * fills the two database lists of the Interfaz with the names read from them. The conectar
 * overloads and listarDestino run their steps inside conCuadroDeError, which turns an exception
 * into an error box. The source is opened by abrirOrigen, which relies on conectarConfiando to ask
 * about an unknown certificate and connect a second time. Callers own the server pointers and pass
 * them by reference, so a new object can replace the old one even when a later step fails.
 */
#include "Conectar.h"

#include "ConfianzaGuardada.h"
#include "Configuracion.h"
#include "Interfaz.h"

#include <exception>

namespace {

const QString kConectandoDestino = QStringLiteral("Conectando al servidor destino ...");
const QString kCertificadoNoAceptado =
    QStringLiteral("No se conecto: no se acepto el certificado del servidor");

// The names are read before the list is emptied: a failure while reading
// leaves the list as it was.
QStringList nombresDeLasBases(SQLServer &servidor)
{
    const std::shared_ptr<Databases> bases = servidor.Databases();
    const int cantidad = bases->Count();
    QStringList nombres;
    nombres.reserve(cantidad);
    // Positions are 1-based: with three databases the loop reads Items 1, 2 and 3, and with none
    // it returns an empty list.
    for (int posicion = 1; posicion <= cantidad; ++posicion)
        nombres.append(bases->Item(posicion)->Name());
    return nombres;
}

void llenarDestino(const QStringList &nombres, Interfaz &ui)
{
    ui.vaciar(Interfaz::Lista::Destino);
    for (const QString &nombre : nombres) {
        ui.mostrarMensaje(QStringLiteral("Base ") + nombre);
        ui.agregar(Interfaz::Lista::Destino, nombre);
    }
}

// The source's three fields, kept for the next start, once its lists are in.
void guardarOrigen(Configuracion &configuracion, const CamposConexion &campos)
{
    configuracion.escribir(QStringLiteral("origen"), QStringLiteral("server"), campos.servidor);
    configuracion.escribir(QStringLiteral("origen"), QStringLiteral("usuario"), campos.usuario);
    configuracion.escribir(QStringLiteral("origen"), QStringLiteral("contrasena"),
                           campos.contrasena);
}

// Runs a connect's work; whatever fails ends in the error box with the
// normal cursor.
template <class Trabajo> void conCuadroDeError(Interfaz &ui, Trabajo &&trabajo)
{
    // Only the failing paths restore the cursor here, before the modal box opens; work that
    // succeeds has to call cursorNormal itself.
    try {
        trabajo();
    } catch (const std::exception &error) {
        ui.cursorNormal();
        ui.mostrarError(descripcionError(error));
    } catch (...) {
        ui.cursorNormal();
        ui.mostrarError(QStringLiteral("Ocurrio un error inesperado al conectar"));
    }
}

// The source's server, new, connected as its certificate allows: false,
// with the status line saying so, where the user did not trust it.
bool abrirOrigen(std::shared_ptr<SQLServer> &oServidor, const CamposConexion &campos, Interfaz &ui,
                 Configuracion &configuracion)
{
    // The caller's pointer is replaced before the attempt, so after a failed or refused connect it
    // holds the new object, not the previous server.
    oServidor = SQLServer::create();
    ui.relojDeArena();
    ui.mostrarMensaje(QStringLiteral("Conectando ..."));
    // Clears the reason shown for an earlier link, which would otherwise stay beside the box if
    // this attempt fails.
    ui.marcarEnlace({});
    if (conectarConfiando(*oServidor, campos, ui, configuracion))
        return true;
    // The pointer is already normal at this point, because conectarConfiando restores it before
    // asking.
    ui.mostrarMensaje(kCertificadoNoAceptado);
    return false;
}

} // namespace

bool conectarConfiando(SQLServer &oServidor, const CamposConexion &campos, Interfaz &ui,
                       Configuracion &configuracion)
{
    // Only the unknown certificate is handled here; any other exception leaves for the caller.
    try {
        oServidor.Connect(campos.servidor, campos.usuario, campos.contrasena);
        return true;
    } catch (const CertificadoDesconocidoError &desconocido) {
        ui.cursorNormal();
        // The arg call with several strings substitutes them in one pass, so a percent sequence
        // inside the server name or the reason is not taken for another marker.
        const QString pregunta =
            QStringLiteral("No se puede verificar el certificado del servidor '%1' (%2).\n\n%3\n\n"
                           "Si responde Si, se recordara este certificado para este servidor y "
                           "las proximas conexiones solo lo aceptaran a el. ¿Confia en este "
                           "certificado?")
                .arg(campos.servidor, desconocido.motivo(),
                     CertificadoDesconocidoError::datos(desconocido.certificado()));
        if (ui.confiarEnCertificado(pregunta) != Interfaz::Respuesta::Si)
            return false;
        // The acceptance must be stored before the second Connect, because the source set by
        // usarConfianzaGuardada reads the settings at the moment of connecting.
        aceptarCertificado(configuracion, campos.servidor, desconocido.certificado());
        ui.relojDeArena();
    }
    // Pinned now: a certificate other than the one accepted is refused.
    oServidor.Connect(campos.servidor, campos.usuario, campos.contrasena);
    return true;
}

void conectar(std::shared_ptr<SQLServer> &oServidor, const CamposConexion &campos, Interfaz &ui,
              Configuracion &configuracion)
{
    conCuadroDeError(ui, [&] {
        // This return leaves only the lambda: a refused certificate ends the work with the lists
        // untouched and no error box.
        if (!abrirOrigen(oServidor, campos, ui, configuracion))
            return;
        ui.marcarEnlace(avisoDelEnlace(campos.servidor));
        ui.mostrarMensaje(QStringLiteral("Consultando Bases de datos ..."));
        // One server supplies both lists here, so they are emptied together and each name goes to
        // both in the same pass.
        ui.vaciar(Interfaz::Lista::Origen);
        ui.vaciar(Interfaz::Lista::Destino);
        const std::shared_ptr<Databases> bases = oServidor->Databases();
        // The whole count is walked: a server with more databases than a
        // 16-bit counter holds still lists every one of them.
        const int cantidad = bases->Count();
        for (int posicion = 1; posicion <= cantidad; ++posicion) {
            const QString nombre = bases->Item(posicion)->Name();
            ui.mostrarMensaje(QStringLiteral("Base ") + nombre);
            ui.agregar(Interfaz::Lista::Origen, nombre);
            ui.agregar(Interfaz::Lista::Destino, nombre);
        }
        // Reached only after every name was read, so a failure before this keeps the fields saved
        // earlier.
        guardarOrigen(configuracion, campos);
        ui.mostrarMensaje(QStringLiteral("Seleccione las bases de datos"));
        ui.cursorNormal();
    });
}

void conectar(std::shared_ptr<SQLServer> &oServidor, std::shared_ptr<SQLServer> &oServidorDestino,
              const CamposConexion &campos, const CamposConexion &destino, Interfaz &ui,
              Configuracion &configuracion)
{
    if (destino.servidor.isEmpty()) {
        // Dropped before delegating, so the destination pointer is null even if the source then
        // fails to connect. The overload called brings its own error box.
        oServidorDestino.reset();
        conectar(oServidor, campos, ui, configuracion);
        return;
    }
    conCuadroDeError(ui, [&] {
        if (!abrirOrigen(oServidor, campos, ui, configuracion))
            return;
        // Created once the source is open: if the source fails or is refused, the previous
        // destination object stays in place.
        oServidorDestino = SQLServer::create();
        // The status line names the server whose connect an error box follows.
        ui.mostrarMensaje(kConectandoDestino);
        if (!conectarConfiando(*oServidorDestino, destino, ui, configuracion)) {
            ui.mostrarMensaje(kCertificadoNoAceptado);
            return;
        }
        // One mark for both links: the destination's reason names its server.
        QString aviso = avisoDelEnlace(campos.servidor);
        // With reason A for the source and B for a destination srv2, the mark reads A, a line
        // break, then "Servidor destino 'srv2': B". Without A there is no leading break, and with
        // neither the text is empty, which removes the mark.
        if (!avisoDelEnlace(destino.servidor).isEmpty())
            aviso += (aviso.isEmpty() ? QString() : QStringLiteral("\n")) +
                     QStringLiteral("Servidor destino '%1': %2")
                         .arg(destino.servidor, avisoDelEnlace(destino.servidor));
        ui.marcarEnlace(aviso);
        ui.mostrarMensaje(QStringLiteral("Consultando Bases de datos ..."));
        // Both servers are queried before either list is emptied, so an error in the second query
        // cannot leave just one list refilled.
        const QStringList origen = nombresDeLasBases(*oServidor);
        const QStringList enDestino = nombresDeLasBases(*oServidorDestino);
        ui.vaciar(Interfaz::Lista::Origen);
        for (const QString &nombre : origen) {
            ui.mostrarMensaje(QStringLiteral("Base ") + nombre);
            ui.agregar(Interfaz::Lista::Origen, nombre);
        }
        llenarDestino(enDestino, ui);
        guardarOrigen(configuracion, campos);
        ui.mostrarMensaje(QStringLiteral("Seleccione las bases de datos"));
        ui.cursorNormal();
    });
}

void listarDestino(const std::shared_ptr<SQLServer> &oServidor,
                   std::shared_ptr<SQLServer> &oServidorDestino, const CamposConexion &destino,
                   Interfaz &ui)
{
    conCuadroDeError(ui, [&] {
        ui.relojDeArena();
        QStringList nombres;
        if (destino.servidor.isEmpty()) {
            oServidorDestino.reset();
            ui.mostrarMensaje(QStringLiteral("Consultando Bases de datos ..."));
            // Dereferenced without a check: the caller must pass a connected oServidor when no
            // destination is named.
            nombres = nombresDeLasBases(*oServidor);
        } else {
            oServidorDestino = SQLServer::create();
            ui.mostrarMensaje(kConectandoDestino);
            // Connects directly, with no Configuracion to store an acceptance in, so an unknown
            // certificate ends in the error box instead of a question.
            oServidorDestino->Connect(destino.servidor, destino.usuario, destino.contrasena);
            ui.mostrarMensaje(QStringLiteral("Consultando Bases de datos ..."));
            nombres = nombresDeLasBases(*oServidorDestino);
        }
        llenarDestino(nombres, ui);
        ui.mostrarMensaje(QStringLiteral("Seleccione las bases de datos"));
        ui.cursorNormal();
    });
}
