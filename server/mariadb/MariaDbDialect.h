#pragma once

#include "Engine.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

// The MariaDB/MySQL texts of the engine, as pure functions. String literals
// are not among them: the connection escapes those, as its character set and
// SQL mode require. The tramos arithmetic, tramosDeLlave, is defined here
// but declared in MariaDbEngine.h, the header the tests include.
namespace mariadb {

// `name` with every ` doubled.
QString quoteIdentifier(const QString &name);
// `database`.`table`
QString qualifiedTable(const QString &database, const TableInfo &table);

// The twin of a table, and the name its old table takes for the moment of
// the swap: a prefix with characters a user does not type in a table name,
// then a digest of the name, well within the server's 64 characters. Every
// table whose name starts with prefijoGemelas is the copy's own.
inline const QString prefijoGemelas = QStringLiteral("#orvel#");
QString nombreGemela(const QString &tabla);
QString nombreRelevada(const QString &tabla);
// Put before an INSERT of copied rows into a table with an auto-increment
// column: a 0 there is kept (a source may hold one, inserted under
// NO_AUTO_VALUE_ON_ZERO) instead of taking the counter's next value. The
// session's own modes stay as they are, and so do they for every other
// statement: the objects a session creates keep its mode.
inline const QString conCeroPropio =
    QStringLiteral("SET STATEMENT sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO') FOR ");
// The name a foreign key takes while a swap moves it: `clase` tells the
// twin's own keys from those of the tables that refer to it, `llave` says
// whose key it is (its table and name). Unique within a database, as a
// key's name must be.
QString nombreDeLlaveMovida(QChar clase, const QString &llave);
// The database's record of the work a run set aside and must put back: the
// twins' prefix keeps it out of every listing, and no digest gives its name.
inline const QString tablaDelRegistro = prefijoGemelas + QStringLiteral("registro");
// Seconds a swap waits for the readers of its table before it gives way to
// the DELETE, which does not wait for them.
constexpr int EsperaDelRelevo = 1;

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
// The condition that a row of `hija` refers, by its key columns, to no row
// of `madre`: a row with a NULL among those columns refers to nothing.
// `entre`, where given, narrows the rows of `hija` looked at.
QString hayHuerfanas(const QString &hija, const QStringList &columnas, const QString &madre,
                     const QStringList &referidas, const QString &entre = {});

} // namespace mariadb

namespace mariadb {

// How the server's lexer reads quotes under an SQL mode.
struct Modos
{
    bool barraInvertida = true;  // a backslash escapes the next character of a string
    bool comillasDobles = false; // "..." is a name (ANSI_QUOTES), not a string
};
// The modes of an sql_mode value, as @@sql_mode or SHOW CREATE writes it.
Modos modosDe(const QString &sqlMode);

// A piece of a statement's text as the server's parser splits it.
struct Pieza
{
    enum Clase { Espacio, Comentario, Cadena, Nombre, Variable, Otro } clase;
    qsizetype inicio, largo;
    QString nombre; // Nombre: the identifier, unquoted
};
// The text in pieces: white space, comments (--, #, /* */; the text of an
// executable comment /*! */ is split like any other), string literals ('...',
// and "..." but under ANSI_QUOTES), names (bare, between backquotes, and
// "..." under ANSI_QUOTES), variables (@name, @'name', @@scope.name: dots
// belong to them) and every other character on its own. The text is read
// under `modos` until a statement SET [SESSION] sql_mode = '...' of its own
// sets others; a SET sql_mode to anything but a literal goes back to `modos`.
std::vector<Pieza> piezas(const QString &texto, Modos modos);
std::vector<Pieza> piezas(const QString &texto, bool barraInvertida = true);

// Engine::retargetDatabase: every name `de` that qualifies another name
// (followed by a dot, not itself after one) becomes `a`, quoted; the text is
// read as piezas reads it. Within the scope of a local variable or parameter
// of a stored program spelled like `de` (DECLARE, FOR ... IN, the parameter
// list), `de.x` outside a table's place (after FROM, JOIN, INTO, UPDATE,
// CALL, ...) is that variable's field and stays.
QString redirigirBase(const QString &script, const QString &de, const QString &a);
// Engine::databasesNamedIn: every name that qualifies another, as
// redirigirBase finds them (a table or an alias that qualifies a column
// too: the caller tells databases by the server's list).
QStringList basesNombradas(const QString &script);

// The script that creates an object (`creacion`, as SHOW CREATE gives it,
// after the drop when there is one) under the modes the server recorded for
// it: the session's own are kept in user variables, the object's set, and
// the session's set back after the creation. A character_set_client whose
// bytes this connection's text would not be (not UTF-8, and the text not
// ASCII) leaves utf8mb4: the creation's literals still take
// collation_connection. zonaHoraria: an event's time_zone, or empty.
struct ModosGrabados
{
    QString sqlMode, cliente, conexion, zonaHoraria;
};
QString conModos(const QString &creacion, const ModosGrabados &modos, const QString &antes = {});
// The statement that sets the session's modes back as conModos found them;
// the engine runs it after a batch of such a script fails halfway.
QString modosDeVuelta();
// Whether a batch holds a script of conModos.
bool cambiaModos(const QString &batch);
// Engine::placeTrigger: FOLLOWS or PRECEDES put right after FOR EACH ROW.
QString colocarDisparador(const QString &script, const QString &tras, const QString &ante);
// A CREATE EVENT as SHOW CREATE EVENT writes it, made to create the event
// disabled.
QString eventoDesactivado(const QString &script);
// The views of `base` a view's definition (as information_schema keeps it,
// every name qualified) reads: the names of `vistas` it qualifies with `base`.
QStringList vistasLeidas(const QString &definicion, const QString &base, const QSet<QString> &vistas);
// The sequence of `base` a column default takes the next value of
// (nextval(`base`.`s`) or NEXT VALUE FOR), or empty.
QString secuenciaDelDefault(const QString &porOmision, const QString &base);

} // namespace mariadb

namespace mariadb {

// The rights of one session as SHOW GRANTS tells them: the grants of its
// account, of the roles it has enabled (those roles hold included) and of
// PUBLIC, every line naming the grantee. information_schema's *_PRIVILEGES
// show the account's own only, never a role's.
class Permisos
{
public:
    // lineas: SHOW GRANTS, one grant a line; titulares: the grantees that
    // count, as CURRENT_USER() and ENABLED_ROLES write them (user@host, a
    // role's name; PUBLIC always counts); mayusculasIguales: names of
    // databases and tables match in any letter case
    // (lower_case_table_names other than 0).
    Permisos(const QStringList &lineas, const QStringList &titulares, bool mayusculasIguales);
    Permisos() = default;

    // The right held on the whole server.
    bool global(const QString &permiso) const;
    // Whether an object this session creates may name another account as
    // its definer: SET USER or SUPER (MySQL: SET_USER_ID, SET_ANY_DEFINER).
    bool otroDefinidor() const;
    // Held on every table of the database: on the server, or on the
    // database. For each grantee, the first of its database grants that
    // matches the name counts, as the server takes them: a name without
    // wildcards before any pattern, a longer text before the first wildcard
    // before a shorter one.
    bool enBase(const QString &permiso, const QString &base) const;
    // Held on the table: on the server, the database or the table itself.
    bool enTabla(const QString &permiso, const QString &base, const QString &tabla) const;
    // Held on the routine (tipo FUNCTION or PROCEDURE): on the server, the
    // database or the routine itself.
    bool enRutina(const QString &permiso, const QString &base, const QString &tipo,
                  const QString &rutina) const;

    // A database grant's name (% and _ wildcards, \ escaping) matches the
    // database's.
    static bool coincide(const QString &patron, const QString &nombre, bool mayusculasIguales);

private:
    struct Concesion
    {
        QString titular;
        QString base;  // empty: the whole server
        QString tabla; // empty: the whole database
        QString rutina; // FUNCTION or PROCEDURE: `tabla` names a routine
        QSet<QString> permisos; // upper case; "ALL PRIVILEGES" holds every one
    };
    static bool tiene(const Concesion &c, const QString &permiso);
    bool igual(const QString &a, const QString &b) const;

    std::vector<Concesion> m_concesiones;
    bool m_mayusculasIguales = false;
};

} // namespace mariadb
