#pragma once

#include "Conectar.h"

#include <memory>

class ColeccionClaves;
class Configuracion;
class Interfaz;
class SQLServer;

struct OpcionesCopia
{
    CamposConexion conexion;
    // The destination's server, where it is another one than the source's;
    // an empty servidor: the source's, as always.
    CamposConexion destino;
    bool estructura = true; // chkEstructura
    bool datos = true;      // chkDatos
};

// "Copiar Base de datos": the whole copy run, from the confirmation to
// "Proceso terminado" or the error box. The source and destination names are
// the edit texts of the two lists of the UI port.
void copiarBaseDeDatos(std::shared_ptr<SQLServer> &oServidor, ColeccionClaves &colCollates,
                       const OpcionesCopia &opciones, Interfaz &ui, Configuracion &configuracion);
