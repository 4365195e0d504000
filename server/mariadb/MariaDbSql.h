#pragma once

#include "Engine.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

// The MariaDB/MySQL texts of the engine, as pure functions. String literals
// are not among them: the connection escapes those, as its character set and
// SQL mode require. The key-range arithmetic, rangosDeLlave, is defined here
// but declared in MariaDbEngine.h, the header the tests include.
namespace mariadb {

// `name` with every ` doubled.
QString quoteIdentifier(const QString &name);
// `database`.`table`
QString qualifiedTable(const QString &database, const TableInfo &table);

// information_schema, mysql, performance_schema and sys.
bool esBaseDelSistema(const QString &base);

// Whether a statement's text names the object: its name appears, in any
// letter case, as a whole word (not inside a longer name), as written or as
// a quoted identifier writes it.
bool nombrado(const QString &texto, const QString &nombre);

// The first two words of every statement of a batch, upper case. A word that
// cannot be told (a statement hidden in an executable comment, one that starts
// with a parenthesis) reads as "?", which counts as a change of the catalog.
// barraInvertida: a backslash escapes the next character inside a literal.
QList<QPair<QString, QString>> palabrasIniciales(const QString &batch, bool barraInvertida);

// What a batch may do besides changing rows.
struct Efecto
{
    bool soloFilas = true;   // no statement can change a catalog
    bool cambiaBase = false; // the current database may be another afterwards
};

// The effect of a batch whose statements start with one of the `inocuas`
// words (SET STATEMENT excepted) on nothing but rows.
Efecto efectoDe(const QString &texto, const QSet<QString> &inocuas, bool barraInvertida);

// The block that checks the rows already in the key's table against the
// referenced one, failing with the server's own error and number.
QString verifyForeignKey(const ForeignKeyInfo &key);

} // namespace mariadb
