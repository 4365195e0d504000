#include "CrearBase.h"

#include "Interfaz.h"

void crearBase(std::shared_ptr<SQLServer> &, Interfaz &ui, const PedirNuevaBase &)
{
    ui.mostrarError(QStringLiteral("Crear Base aun no esta disponible"));
}
