/*
 * Presents a database, its tables, columns, functions and procedures as objects over an Engine,
 * which does the reading and scripting. A Database without an engine holds just a name and its
 * file lists; its collections and ExecuteImmediate throw until it has one. Collections hand out
 * items by position, built from a list of catalog facts. Before each use that list is checked
 * against the engine's count of round trips, which all collections on one engine share.
 */
#include "SQLServer.h"

namespace {

[[noreturn]] void fueraDeRango(const QString &coleccion, int position, qsizetype cantidad)
{
    throw ServerError(QStringLiteral("No existe el elemento %1 de %2 (hay %3)")
                          .arg(position)
                          .arg(coleccion)
                          .arg(cantidad));
}

template <typename Lista>
const auto &elemento(const Lista &lista, int position, const QString &coleccion)
{
    // Positions run from 1: with 3 elements, 3 reads lista[2], while 0 and 4 throw, as any
    // position does on an empty list.
    if (position < 1 || position > qsizetype(lista.size()))
        fueraDeRango(coleccion, position, qsizetype(lista.size()));
    return lista[size_t(position - 1)];
}

// The collection's own copy of the engine's list, taken again whenever any
// statement has gone to the server since (the only way this connection can
// change a catalog). Walking a collection by position is then linear, where
// a fresh copy for every Item would make the copy's existence test, a walk
// inside a walk, cubic in the tables.
template <typename Lista, typename Leer>
const Lista &vigente(Engine &motor, Lista &lista, qint64 &leidaEn, Leer leer)
{
    // A negative leidaEn forces the read. If leer throws, list and mark stay as they were, and the
    // next call tries again.
    if (leidaEn < 0 || motor.roundTrips() != leidaEn) {
        lista = leer();
        // Taken after the read, which may itself add round trips. If the count goes from 10 to 11
        // during the read, 11 is kept and the next call reuses the list; keeping 10 would make
        // that call read again.
        leidaEn = motor.roundTrips();
    }
    return lista;
}

} // namespace

// --- Database ---------------------------------------------------------------

Database::Database() = default;

std::shared_ptr<Database> Database::create()
{
    return std::shared_ptr<Database>(new Database());
}

QString Database::Name() const
{
    return m_name;
}

void Database::SetName(const QString &name)
{
    // The name is free until an engine is attached. From then on collections may already carry
    // m_name, and a change would leave them on the old one.
    if (m_engine)
        throw ServerError(
            QStringLiteral("No se puede cambiar el nombre de la base de datos '%1'").arg(m_name));
    m_name = name;
}

Engine &Database::engine() const
{
    if (!m_engine)
        throw ServerError(
            QStringLiteral("La base de datos '%1' no esta en el servidor").arg(m_name));
    return *m_engine;
}

std::shared_ptr<Tables> Database::Tables()
{
    // Called for its throw alone: past it m_engine is set, and the collection can use it
    // unchecked.
    engine();
    if (!m_tables)
        m_tables.reset(new class Tables(m_engine, m_name));
    return m_tables;
}

std::shared_ptr<UserDefinedFunctions> Database::UserDefinedFunctions()
{
    engine();
    if (!m_functions)
        m_functions.reset(new class UserDefinedFunctions(m_engine, m_name));
    return m_functions;
}

std::shared_ptr<StoredProcedures> Database::StoredProcedures()
{
    engine();
    if (!m_procedures)
        m_procedures.reset(new class StoredProcedures(m_engine, m_name));
    return m_procedures;
}

void Database::ExecuteImmediate(const QString &batch, int)
{
    engine().executeImmediate(m_name, batch);
}

std::shared_ptr<FileGroups> Database::FileGroups()
{
    // No engine is asked for, so files can be described before the database is on the server.
    // Later calls return the same object, with the files already added.
    if (!m_fileGroups)
        m_fileGroups.reset(new class FileGroups());
    return m_fileGroups;
}

std::shared_ptr<TransactionLog> Database::TransactionLog()
{
    if (!m_transactionLog)
        m_transactionLog.reset(new class TransactionLog());
    return m_transactionLog;
}

// --- Tables, Table ----------------------------------------------------------
// The collections follow the engine: it serves its catalog from memory and
// drops it when a batch changes the database, so a collection taken before
// the structure copy still sees the tables created by it.

const std::vector<TableInfo> &Tables::lista()
{
    return vigente(*m_engine, m_lista, m_leidaEn, [this] { return m_engine->tables(m_database); });
}

int Tables::Count()
{
    // May query the server and throw. A loop over Count and Item stays on one list only while no
    // other statement runs in between.
    return int(lista().size());
}

std::shared_ptr<Table> Tables::Item(int position)
{
    return std::shared_ptr<Table>(
        new Table(m_engine, m_database, elemento(lista(), position, QStringLiteral("Tables"))));
}

std::shared_ptr<Table> Tables::Item(const QString &name)
{
    // The match is exact, case included, and the first one wins: of two tables with one name in
    // different schemas, the earlier in the engine's list is returned.
    for (const TableInfo &tabla : lista())
        if (tabla.name == name)
            return std::shared_ptr<Table>(new Table(m_engine, m_database, tabla));
    throw ServerError(
        QStringLiteral("La tabla '%1' no existe en la base de datos '%2'").arg(name, m_database));
}

QString Table::Name() const
{
    return m_info.name;
}

QString Table::Owner() const
{
    return m_info.schema;
}

int Table::TypeOf() const
{
    return m_info.typeOf;
}

QString Table::Script(qint64 scriptType, const QString &, const QString &, qint64)
{
    // Only scriptType reaches the engine; the other arguments have no effect.
    return m_engine->scriptTable(m_database, m_info, scriptType);
}

std::shared_ptr<Columns> Table::Columns()
{
    // A new collection on each call, sharing no list with earlier ones. Keep the returned object
    // while walking the columns, or each step asks the engine for the list anew.
    return std::shared_ptr<class Columns>(new class Columns(m_engine, m_database, m_info));
}

QString Table::DatabaseName() const
{
    return m_database;
}

const TableInfo &Table::info() const
{
    return m_info;
}

// --- Columns, Column --------------------------------------------------------

const std::vector<ColumnInfo> &Columns::lista()
{
    return vigente(*m_engine, m_lista, m_leidaEn,
                   [this] { return m_engine->columns(m_database, m_table); });
}

int Columns::Count()
{
    return int(lista().size());
}

std::shared_ptr<Column> Columns::Item(int position)
{
    return std::shared_ptr<Column>(
        new Column(elemento(lista(), position, QStringLiteral("Columns"))));
}

QString Column::Name() const
{
    return m_info.name;
}

QString Column::Datatype() const
{
    return m_info.datatype;
}

bool Column::Identity() const
{
    return m_info.identity;
}

bool Column::ServerFilled() const
{
    return m_info.serverFilled;
}

const ColumnInfo &Column::info() const
{
    return m_info;
}

// --- Functions and procedures -----------------------------------------------

const std::vector<ModuleInfo> &UserDefinedFunctions::lista()
{
    return vigente(*m_engine, m_lista, m_leidaEn,
                   [this] { return m_engine->functions(m_database); });
}

int UserDefinedFunctions::Count()
{
    return int(lista().size());
}

std::shared_ptr<UserDefinedFunction> UserDefinedFunctions::Item(int position)
{
    return std::shared_ptr<UserDefinedFunction>(new UserDefinedFunction(
        m_engine, m_database, elemento(lista(), position, QStringLiteral("UserDefinedFunctions"))));
}

QString UserDefinedFunction::Name() const
{
    return m_info.name;
}

QString UserDefinedFunction::Script(qint64 scriptType, const QString &, qint64)
{
    return m_engine->scriptFunction(m_database, m_info, scriptType);
}

const std::vector<ModuleInfo> &StoredProcedures::lista()
{
    // The mark is this collection's own, so reading the functions again does not count as reading
    // the procedures.
    return vigente(*m_engine, m_lista, m_leidaEn,
                   [this] { return m_engine->procedures(m_database); });
}

int StoredProcedures::Count()
{
    return int(lista().size());
}

std::shared_ptr<StoredProcedure> StoredProcedures::Item(int position)
{
    return std::shared_ptr<StoredProcedure>(new StoredProcedure(
        m_engine, m_database, elemento(lista(), position, QStringLiteral("StoredProcedures"))));
}

QString StoredProcedure::Name() const
{
    return m_info.name;
}

QString StoredProcedure::Script(qint64 scriptType, const QString &, qint64)
{
    return m_engine->scriptProcedure(m_database, m_info, scriptType);
}
