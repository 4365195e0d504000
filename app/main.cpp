#include "Apariencia.h"
#include "ConfianzaGuardada.h"
#include "Configuracion.h"
#include "EntradaDelLanzador.h"
#include "LineaDeOrdenes.h"
#include "frmProceso.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Every connect, from the window or the command line, trusts what the
    // user's settings remember of its server.
    usarConfianzaGuardada(Configuracion::ubicacionDelUsuario());
    // "orveldata copiar ..." and "orveldata crear ..." run without a window,
    // on a server with no display: decided before any widget exists.
    if (esLineaDeOrdenes(argc, argv))
        return ejecutarLineaDeOrdenes(argc, argv);

    QApplication aplicacion(argc, argv);
    prepararAplicacion(aplicacion);
    // The installed menu entry's name: a desktop matches the window to that
    // entry and shows the entry's icon and name for it.
    QGuiApplication::setDesktopFileName(EntradaDelLanzador::nombreDeLaEntrada());

    Configuracion configuracion;
    frmProceso ventana(configuracion);
    ventana.show();
    return QApplication::exec();
}
