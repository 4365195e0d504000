#include "SQLServer.h"

// --- The collections' shared part -----------------------------------------

template <typename Info> int ColeccionDelMotor<Info>::Count()
{
    return int(lista().size());
}

template <typename Info> const std::vector<Info> &ColeccionDelMotor<Info>::lista()
{
    if (m_leidaEn < 0 || m_engine->roundTrips() != m_leidaEn) {
        m_lista = leer();
        m_leidaEn = m_engine->roundTrips();
    }
    return m_lista;
}

template <typename Info> const Info &ColeccionDelMotor<Info>::en(int position)
{
    const std::vector<Info> &elementos = lista();
    const qsizetype cantidad = qsizetype(elementos.size());
    if (position < 1 || position > cantidad)
        throw ServerError(QStringLiteral("No existe el elemento %1 de %2 (hay %3)")
                              .arg(position)
                              .arg(m_coleccion)
                              .arg(cantidad));
    return elementos[size_t(position - 1)];
}

template class ColeccionDelMotor<TableInfo>;
template class ColeccionDelMotor<ColumnInfo>;
template class ColeccionDelMotor<ModuleInfo>;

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

void Database::Refresh()
{
    engine().forgetCatalog(m_name);
    m_tables.reset();
    m_functions.reset();
    m_procedures.reset();
}

std::vector<ForeignKeyInfo> Database::EnumForeignKeys()
{
    return engine().foreignKeys(m_name);
}

std::vector<TableFunctionUse> Database::EnumFunctionsUsedByTables()
{
    return engine().functionsUsedByTables(m_name);
}

std::vector<ObjectInfo> Database::EnumObjects(ObjectKind kind)
{
    return engine().objects(m_name, kind);
}

QString Database::ScriptObject(const ObjectInfo &object, qint64 scriptType)
{
    return engine().scriptObject(m_name, object, scriptType);
}

std::vector<TableSequenceUse> Database::EnumSequencesUsedByTables()
{
    return engine().sequencesUsedByTables(m_name);
}

std::shared_ptr<FileGroups> Database::FileGroups()
{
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

std::vector<TableInfo> Tables::leer()
{
    return m_engine->tables(m_database);
}

std::shared_ptr<Table> Tables::Item(int position)
{
    return std::shared_ptr<Table>(new Table(m_engine, m_database, en(position)));
}

std::shared_ptr<Table> Tables::Item(const QString &name)
{
    return Item(name, QString());
}

std::shared_ptr<Table> Tables::Item(const QString &name, const QString &owner)
{
    for (const TableInfo &tabla : lista())
        if (tabla.name == name && (owner.isEmpty() || tabla.schema == owner))
            return std::shared_ptr<Table>(new Table(m_engine, m_database, tabla));
    throw ServerError(
        QStringLiteral("La tabla '%1' no existe en la base de datos '%2'").arg(name, m_database));
}

int Table::TypeOf() const
{
    return int(m_info.typeOf);
}

QString Table::Script(qint64 scriptType, const QString &, const QString &, qint64,
                      const QStringList &foreignKeysLeftOut)
{
    return m_engine->scriptTable(m_database, m_info, scriptType, foreignKeysLeftOut);
}

QString Table::ScriptForeignKeys(const QStringList &names)
{
    return m_engine->scriptForeignKeys(m_database, m_info, names);
}

std::shared_ptr<Columns> Table::Columns()
{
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

std::vector<ColumnInfo> Columns::leer()
{
    return m_engine->columns(m_database, m_table);
}

std::shared_ptr<Column> Columns::Item(int position)
{
    return std::shared_ptr<Column>(new Column(en(position)));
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

std::vector<ModuleInfo> UserDefinedFunctions::leer()
{
    return m_engine->functions(m_database);
}

std::shared_ptr<UserDefinedFunction> UserDefinedFunctions::Item(int position)
{
    return std::shared_ptr<UserDefinedFunction>(
        new UserDefinedFunction(m_engine, m_database, en(position)));
}

QString UserDefinedFunction::Script(qint64 scriptType, const QString &, qint64)
{
    return m_engine->scriptFunction(m_database, m_info, scriptType);
}

std::vector<ModuleInfo> StoredProcedures::leer()
{
    return m_engine->procedures(m_database);
}

std::shared_ptr<StoredProcedure> StoredProcedures::Item(int position)
{
    return std::shared_ptr<StoredProcedure>(
        new StoredProcedure(m_engine, m_database, en(position)));
}

QString StoredProcedure::Script(qint64 scriptType, const QString &, qint64)
{
    return m_engine->scriptProcedure(m_database, m_info, scriptType);
}
