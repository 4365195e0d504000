#pragma once

#include <QString>

#include <functional>

class Column;
class Engine;
class Table;

// The columns the data copy carries, in the table's order, each written by
// `texto`, separated by commas: the columns the server fills itself (row
// versions, computed and generated columns) are left out. conIdentidad,
// when given, tells whether a listed column is an identity. Throws what the
// catalog read throws.
QString listaDeColumnas(Table &oTabla, const std::function<QString(const Column &)> &texto,
                        bool *conIdentidad = nullptr);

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
