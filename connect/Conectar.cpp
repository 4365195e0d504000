#include "Conectar.h"

#include "Configuracion.h"
#include "Interfaz.h"

#include <exception>

void conectar(std::shared_ptr<SQLServer> &oServidor, const CamposConexion &campos, Interfaz &ui,
              Configuracion &configuracion)
{
    try {
        oServidor = SQLServer::create();
        ui.relojDeArena();
        ui.mostrarMensaje(QStringLiteral("Conectando ..."));
        oServidor->Connect(campos.servidor, campos.usuario, campos.contrasena);
        ui.mostrarMensaje(QStringLiteral("Consultando Bases de datos ..."));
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
        configuracion.escribir(QStringLiteral("origen"), QStringLiteral("server"), campos.servidor);
        configuracion.escribir(QStringLiteral("origen"), QStringLiteral("usuario"), campos.usuario);
        configuracion.escribir(QStringLiteral("origen"), QStringLiteral("contrasena"),
                               campos.contrasena);
        ui.mostrarMensaje(QStringLiteral("Seleccione las bases de datos"));
        ui.cursorNormal();
    } catch (const std::exception &error) {
        ui.cursorNormal();
        ui.mostrarError(descripcionError(error));
    } catch (...) {
        ui.cursorNormal();
        ui.mostrarError(QStringLiteral("Ocurrio un error inesperado al conectar"));
    }
}
