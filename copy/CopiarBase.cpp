#include "CopiarBase.h"

#include "ColeccionClaves.h"
#include "Collates.h"
#include "Configuracion.h"
#include "ContextoCopia.h"
#include "InformeDeCorrida.h"
#include "Interfaz.h"
#include "SQLServer.h"

namespace {

void terminarCorrida(Interfaz &ui)
{
    ui.mostrarAvance(-1, -1);
    ui.cursorNormal();
    ui.habilitarVentana(true);
}

} // namespace

void copiarBaseDeDatos(std::shared_ptr<SQLServer> &oServidor, ColeccionClaves &colCollates,
                       const OpcionesCopia &opciones, Interfaz &ui, Configuracion &configuracion)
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

        ui.mostrarMensaje(QStringLiteral("Preparando Collates .."));
        cargarCollates(*oServidor, colCollates, ui);

        ui.mostrarMensaje(QStringLiteral("Accediendo a las bases .."));
        QString sBaseOrigen = ui.texto(Lista::Origen);
        auto oBaseOrigen = oServidor->Databases()->Item(sBaseOrigen);
        QString sBaseDestino = ui.texto(Lista::Destino);
        auto oBaseDestino = oServidor->Databases()->Item(sBaseDestino);

        // The structure phase would drop every table of the database and the
        // data phase would then empty what is left: refuse before any change.
        if (oBaseOrigen->Name() == oBaseDestino->Name()) {
            ui.mostrarAdvertencia(
                QStringLiteral("La base de datos de origen y la de destino son la misma"));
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

        ContextoCopia contexto(ui, colCollates, std::move(sBaseOrigen), std::move(sBaseDestino),
                               std::move(oBaseOrigen), std::move(oBaseDestino), informe,
                               opciones.conexion.servidor);
        contexto.quitarGemelasSobrantes();
        contexto.reponerDisparadores();
        // A run the destination's references forbid ends after its warning,
        // before any change; so does one this login lacks the rights for.
        if (!contexto.permisosPermitenCopiar(opciones.estructura, opciones.datos) ||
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
