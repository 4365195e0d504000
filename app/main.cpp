#include "Apariencia.h"
#include "Configuracion.h"
#include "EntradaDelLanzador.h"
#include "frmProceso.h"

#include <QApplication>

int main(int argc, char **argv)
{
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
