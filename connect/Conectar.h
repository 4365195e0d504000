#pragma once

#include "SQLServer.h"

#include <QString>
#include <memory>

class Interfaz;
class Configuracion;

// The three connection boxes of the main window, as typed.
struct CamposConexion
{
    QString servidor;
    QString usuario;
    QString contrasena;
};

// "Conectar": replaces oServidor with a new server object, connects, refills
// both database lists in the server's order and saves the connection fields.
// Every failure ends in the error box with the normal cursor.
void conectar(std::shared_ptr<SQLServer> &oServidor, const CamposConexion &campos, Interfaz &ui,
              Configuracion &configuracion);
