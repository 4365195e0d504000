#include "CopiarBase.h"

#include "Interfaz.h"

void copiarBaseDeDatos(std::shared_ptr<SQLServer> &, ColeccionClaves &, const OpcionesCopia &,
                       Interfaz &ui, Configuracion &)
{
    ui.mostrarError(QStringLiteral("La copia aun no esta disponible"));
}
