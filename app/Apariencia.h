#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QApplication;
class QLineEdit;

// The application's look and its own marks, shared by the windows and the
// message boxes.

// "orveldata": the caption of every message box and the settings' name.
QString tituloAplicacion();

// Arial 8.25 bold; where Arial is missing, its metric twin Liberation Sans.
QFont fuenteAplicacion();

QIcon iconoAplicacion();

// A password box: every character shown as "*", whatever the style's own
// mask character is.
void mostrarConAsteriscos(QLineEdit &caja);
QPixmap logoAplicacion();

QString nombreFabricante();
QString webFabricante();
QString correoFabricante();

// Names the application, gives it its font (so that message boxes share it)
// and icon, and loads Qt's Spanish texts so that standard buttons read "Sí",
// "No" and "Aceptar". False when the Spanish texts could not be loaded.
bool prepararAplicacion(QApplication &aplicacion);
