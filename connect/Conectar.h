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

// Connects the server object; a certificate that cannot be verified and that
// no one accepted yet for that server is shown in a question first: Yes
// remembers it and connects, No returns false without connecting. Any other
// failure throws, as Connect does.
bool conectarConfiando(SQLServer &oServidor, const CamposConexion &campos, Interfaz &ui,
                       Configuracion &configuracion);

// "Conectar": replaces oServidor with a new server object, connects, refills
// both database lists in the server's order and saves the connection fields.
// Every failure ends in the error box with the normal cursor.
void conectar(std::shared_ptr<SQLServer> &oServidor, const CamposConexion &campos, Interfaz &ui,
              Configuracion &configuracion);

// "Conectar" with the destination database on a server of its own, named by
// destino (servidor empty: none, and this is the connect above, with
// oServidorDestino emptied). Both servers are connected before any list is
// touched, so a failure at either leaves the lists and the settings as they
// were; then "Base Origen" lists the source server's databases and "Base
// Destino" those of oServidorDestino.
void conectar(std::shared_ptr<SQLServer> &oServidor, std::shared_ptr<SQLServer> &oServidorDestino,
              const CamposConexion &campos, const CamposConexion &destino, Interfaz &ui,
              Configuracion &configuracion);

// The destination's server newly named (or cleared) while oServidor is
// connected: "Base Destino" lists the databases of a new connection to
// destino's server, or, with destino.servidor empty, oServidor's own, as
// "Conectar" leaves it. Every failure ends in the error box with the normal
// cursor, the list as it was.
void listarDestino(const std::shared_ptr<SQLServer> &oServidor,
                   std::shared_ptr<SQLServer> &oServidorDestino, const CamposConexion &destino,
                   Interfaz &ui);
