#pragma once

#include <QString>

#include <atomic>

class Engine;
class Table;

// Rows the tool carries itself, from the source's server to the
// destination's, where the destination cannot read the source (another
// server), or where the run is told to (OpcionesCopia / the setting
// "datos/porelcliente"). The source's rows are streamed on a thread of its
// own into a few blocks in flight, and written from them, by the server's
// array insert, on the thread that calls: memory holds those blocks
// whatever the table's size.

// The SELECT that reads, from the source table, the columns the
// destination's list names (columnasDe), each as its value arrives exactly.
QString lecturaDeFilas(Table &oTabla, const Engine &motor, const QString &sFuente,
                       const QString &condicion = QString());

// Reads `lectura` on `origen` and inserts its rows into sDestino on
// `destino`, as the data copy's INSERT would; the rows inserted. The
// first failure of either end throws, after the other end has stopped (a
// read is interrupted on its server); what the insert wrote is left to the
// caller's transaction. `enviadas`, when given, counts the rows as they
// are written.
qint64 transvasar(Engine &origen, Engine &destino, const QString &lectura, const QString &sDestino,
                  const QString &columnas, bool conIdentidad,
                  std::atomic<qint64> *enviadas = nullptr);
