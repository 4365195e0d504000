#pragma once

#include <QString>

#include <functional>

class Database;
class Engine;
class InformeDeCorrida;
class Interfaz;
class QElapsedTimer;
class Table;

// The data phase's steps of one table on the run's own connection.

// True when a table of oBase has exactly that name (letter case matters). Any
// failure while walking the tables reads as false, without a message.
bool existeTabla(Database &oBase, const QString &sNombre);
// The same within the owner's schema, where the engine has schemas: a table
// of another schema with the same name does not count.
bool existeTabla(Database &oBase, const QString &sNombre, const QString &sPropietario);

// The destination's column list for the data copy: the column names as
// delimited identifiers, separated by commas, without the columns the server
// fills itself. On failure shows a plain OK box and returns the empty text.
// motor writes the identifiers; conIdentidad, when given, tells whether a
// listed column is an identity.
QString obtenerColumnas(Table &oTabla, const Engine &motor, Interfaz &ui,
                        bool *conIdentidad = nullptr);

// Runs one table's insert in the destination. True when the data phase is to
// go on: the insert worked, or it failed and the user answered Yes. The
// report, when given, is told either, with the rows the insert counted and
// the time since the reloj started. hecha, when given, is called once the
// insert worked.
bool copiarTabla(Database &oBaseDestino, const QString &sSQL, const QString &sTabla, Interfaz &ui,
                 InformeDeCorrida *informe = nullptr, const QElapsedTimer *reloj = nullptr,
                 const std::function<void()> &hecha = {});
