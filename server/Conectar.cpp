/*
 * Answers every connect request with an error message and opens no connection.
 */
#include "Conectar.h"

#include "Configuracion.h"
#include "Interfaz.h"

void conectar(std::shared_ptr<SQLServer> &, const CamposConexion &, Interfaz &ui, Configuracion &)
{
    ui.mostrarError(QStringLiteral("Conectar aun no esta disponible"));
}
