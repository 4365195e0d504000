#pragma once

#include <QString>

class Engine;
class Table;

// The destination's column list for the data copy: the column names as
// delimited identifiers, separated by commas, without the columns the server
// fills itself; conIdentidad, when given, tells whether a listed column is
// an identity. Throws what the catalog read throws.
QString columnasDe(Table &oTabla, const Engine &motor, bool *conIdentidad);

// The statement that fills a destination table from the source table, or
// the tramo of them a condition on the key selects.
QString sentenciaDeInsercion(const Engine &motor, const QString &sDestino, const QString &sFuente,
                             const QString &columnas, bool conIdentidad,
                             const QString &condicion = QString());
