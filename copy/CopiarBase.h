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
    // The rows travel through the tool even between two databases of one
    // server, as they do between two servers; also set by the setting
    // "datos"/"porelcliente" = "si".
    bool filasPorElCliente = false;
};

// "Copiar Base de datos": the whole copy run, from the confirmation to
// "Proceso terminado" or the error box. The source and destination names are
// the edit texts of the two lists of the UI port.
// oServidorDestino, where given, holds the destination's server object from
// before its connect to the run's end, where it is another one, so that a
// close or a signal stops its statement as oServidor's.
void copiarBaseDeDatos(std::shared_ptr<SQLServer> &oServidor, ColeccionClaves &colCollates,
                       const OpcionesCopia &opciones, Interfaz &ui, Configuracion &configuracion,
                       std::shared_ptr<SQLServer> *oServidorDestino = nullptr);
