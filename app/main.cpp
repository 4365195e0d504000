#include "Apariencia.h"
#include "Configuracion.h"
#include "frmProceso.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication aplicacion(argc, argv);
    prepararAplicacion(aplicacion);

    Configuracion configuracion;
    frmProceso ventana(configuracion);
    ventana.show();
    return QApplication::exec();
}
