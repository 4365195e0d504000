#include "SqlServerEngine.h"

#include "ServerError.h"
#include "SqlServerCatalog.h"
#include "SqlServerTransport.h"
#include "TSql.h"

#include <QFileInfo>
#include <QHash>
#include <map>

namespace {

// What the engine keeps of one database until a batch changes its structure.
struct DatabaseCache
{
    bool tablesRead = false;
    bool columnsRead = false;
    bool constraintsRead = false;
    std::vector<catalogo::Table> tables;
    QHash<qint64, catalogo::Table *> byId;
    bool functionsRead = false, proceduresRead = false;
    std::vector<catalogo::Module> functions, procedures;
};

class SqlServerEngine : public Engine
{
public:
    SqlServerEngine(std::unique_ptr<SqlServerTransport> transport, const SqlServerOptions &options)
        : m_transport(std::move(transport)), m_options(options)
    {
    }

    void connect(const QString &server, const QString &login, const QString &password) override
    {
        const tsql::OdbcDriver driver = tsql::chooseDriver(
            m_transport->drivers(), [](const QString &path) { return QFileInfo::exists(path); });
        const QString text = tsql::connectionString(driver, server, login, password);
        ++m_roundTrips;
        m_transport->connect(text, m_options.loginTimeoutSeconds);
        m_caches.clear();
        m_currentDatabase.clear();
        // A failing statement ends its batch, as the batches' callers expect;
        // without it the server goes on with the next statement.
        run(QStringLiteral("SET XACT_ABORT ON"));
    }

    QStringList databases() override
    {
        QStringList names;
        for (const QStringList &row :
             query(QStringLiteral("SELECT name FROM sys.databases ORDER BY name")).rows)
            names.append(row.value(0));
        return names;
    }

    QString resolveDatabase(const QString &name) override
    {
        const QueryResultData r = query(
            QStringLiteral("SELECT name FROM sys.databases WHERE name = ") + tsql::literal(name));
        if (r.rows.empty() || r.rows.front().isEmpty())
            // The server's own words and number for an unknown database.
            throw ServerError(
                QStringLiteral("Database '%1' does not exist. Make sure that the name is "
                               "entered correctly.")
                    .arg(name),
                911);
        return r.rows.front().at(0);
    }

    std::vector<TableInfo> tables(const QString &database) override
    {
        DatabaseCache &c = tablesOf(database);
        std::vector<TableInfo> r;
        r.reserve(c.tables.size());
        for (const catalogo::Table &t : c.tables)
            r.push_back(t.info);
        return r;
    }

    std::vector<ColumnInfo> columns(const QString &database, const TableInfo &table) override
    {
        const catalogo::Table &t = tableOf(database, table, false);
        std::vector<ColumnInfo> r;
        r.reserve(t.columns.size());
        for (const catalogo::Column &c : t.columns)
            r.push_back({c.name, c.datatype(), c.identity, c.serverFilled()});
        return r;
    }

    std::vector<ModuleInfo> functions(const QString &database) override
    {
        return infos(modulesOf(database, true));
    }

    std::vector<ModuleInfo> procedures(const QString &database) override
    {
        return infos(modulesOf(database, false));
    }

    QString scriptTable(const QString &database, const TableInfo &table, qint64 flags) override
    {
        const catalogo::Table &t = tableOf(database, table, true);
        return catalogo::scriptTable(t, flags);
    }

    QString scriptFunction(const QString &database, const ModuleInfo &f, qint64 flags) override
    {
        return catalogo::scriptModule(moduleOf(database, f, true), true, flags);
    }

    QString scriptProcedure(const QString &database, const ModuleInfo &p, qint64 flags) override
    {
        return catalogo::scriptModule(moduleOf(database, p, false), false, flags);
    }

    void executeImmediate(const QString &database, const QString &batch) override
    {
        const QStringList batches = tsql::splitBatches(batch);
        bool onlyRows = true;
        for (const QString &b : batches)
            onlyRows = onlyRows && tsql::changesOnlyRows(b);
        if (!onlyRows)
            m_caches.erase(database);
        use(database);
        for (const QString &b : batches) {
            if (tsql::mayChangeDatabase(b))
                m_currentDatabase.clear();
            run(b);
        }
    }

    QueryResultData executeWithResults(const QString &statement) override
    {
        if (tsql::mayChangeDatabase(statement))
            m_currentDatabase.clear();
        // No database context to tell which catalog a structure statement
        // changed (CREATE or DROP DATABASE, three-part names): all go.
        if (!tsql::leavesStructure(statement))
            m_caches.clear();
        const std::vector<QueryResultData> r = run(statement);
        return r.empty() ? QueryResultData{} : r.front();
    }

    QString dataDirectory() override
    {
        const QueryResultData r = query(QStringLiteral(
            "SELECT CONVERT(nvarchar(4000), SERVERPROPERTY('InstanceDefaultDataPath')) AS "
            "instance_default_data_path,\n"
            "    (SELECT physical_name FROM sys.master_files WHERE database_id = 1 AND file_id = "
            "1) AS master_file,\n"
            "    (SELECT physical_name FROM master.sys.database_files WHERE file_id = 1) AS "
            "master_database_file"));
        const QStringList row = r.rows.empty() ? QStringList() : r.rows.front();
        if (!row.value(0).trimmed().isEmpty())
            return tsql::directoryWithSeparator(row.value(0).trimmed(), true);
        for (int i : {1, 2}) {
            const QString dir = tsql::directoryWithSeparator(row.value(i).trimmed(), false);
            if (!dir.isEmpty())
                return dir;
        }
        throw ServerError(
            QStringLiteral("El servidor no informa la carpeta de sus archivos de datos"));
    }

    void createDatabase(const DatabaseDefinition &definition) override
    {
        run(tsql::createDatabaseStatement(definition));
    }

    QString quoteIdentifier(const QString &name) const override
    {
        return tsql::quoteIdentifier(name);
    }

    QString qualifiedTable(const QString &database, const TableInfo &table) const override
    {
        // [db]..[t] is the form the copy statements are written in; it names the
        // dbo table for a login whose default schema is dbo. A table of another
        // schema needs its schema, or the statement would reach another table.
        if (table.schema.isEmpty() || table.schema == QLatin1String("dbo"))
            return quoteIdentifier(database) + QStringLiteral("..") + quoteIdentifier(table.name);
        return quoteIdentifier(database) + QLatin1Char('.') + quoteIdentifier(table.schema) +
               QLatin1Char('.') + quoteIdentifier(table.name);
    }

    QString collationQuery() const override
    {
        return QStringLiteral("select * from ::fn_helpcollations()");
    }

    QString insertBatch(const QString &qualifiedDestination, const QString &insertStatement,
                        bool destinationHasIdentity) const override
    {
        return tsql::insertBatch(qualifiedDestination, insertStatement, destinationHasIdentity);
    }

    bool databasesHaveFiles() const override { return true; }

    qint64 roundTrips() const override { return m_roundTrips; }

private:
    std::vector<QueryResultData> run(const QString &batch)
    {
        ++m_roundTrips;
        return m_transport->execute(batch);
    }

    QueryResultData query(const QString &statement)
    {
        const std::vector<QueryResultData> r = run(statement);
        return r.empty() ? QueryResultData{} : r.front();
    }

    void use(const QString &database)
    {
        if (database.isEmpty() || database == m_currentDatabase)
            return;
        run(QStringLiteral("USE ") + tsql::quoteIdentifier(database));
        m_currentDatabase = database;
    }

    DatabaseCache &tablesOf(const QString &database)
    {
        DatabaseCache &c = m_caches[database];
        if (!c.tablesRead) {
            c.tables = catalogo::readTables(query(catalogo::tablesQuery(database)));
            c.byId.clear();
            for (catalogo::Table &t : c.tables)
                c.byId.insert(t.objectId, &t);
            c.tablesRead = true;
            c.columnsRead = c.constraintsRead = false;
        }
        return c;
    }

    const catalogo::Table &tableOf(const QString &database, const TableInfo &table,
                                   bool withConstraints)
    {
        DatabaseCache &c = tablesOf(database);
        if (!c.columnsRead) {
            catalogo::readColumns(query(catalogo::columnsQuery(database)), c.byId);
            c.columnsRead = true;
        }
        if (withConstraints && !c.constraintsRead) {
            catalogo::readKeys(query(catalogo::keysQuery(database)), c.byId);
            catalogo::readChecks(query(catalogo::checksQuery(database)), c.byId);
            catalogo::readForeignKeys(query(catalogo::foreignKeysQuery(database)), c.byId);
            c.constraintsRead = true;
        }
        for (const catalogo::Table &t : c.tables)
            if (t.info.name == table.name &&
                (table.schema.isEmpty() || t.info.schema == table.schema))
                return t;
        throw ServerError(
            QStringLiteral("La tabla %1 no existe en la base %2").arg(table.name, database));
    }

    std::vector<catalogo::Module> &modulesOf(const QString &database, bool functions)
    {
        DatabaseCache &c = m_caches[database];
        bool &read = functions ? c.functionsRead : c.proceduresRead;
        std::vector<catalogo::Module> &list = functions ? c.functions : c.procedures;
        if (!read) {
            list = catalogo::readModules(query(functions ? catalogo::functionsQuery(database)
                                                         : catalogo::proceduresQuery(database)));
            read = true;
        }
        return list;
    }

    const catalogo::Module &moduleOf(const QString &database, const ModuleInfo &m, bool functions)
    {
        for (const catalogo::Module &x : modulesOf(database, functions))
            if (x.info.name == m.name && (m.schema.isEmpty() || x.info.schema == m.schema))
                return x;
        throw ServerError(
            QStringLiteral("El objeto %1 no existe en la base %2").arg(m.name, database));
    }

    static std::vector<ModuleInfo> infos(const std::vector<catalogo::Module> &modules)
    {
        std::vector<ModuleInfo> r;
        r.reserve(modules.size());
        for (const catalogo::Module &m : modules)
            r.push_back(m.info);
        return r;
    }

    std::unique_ptr<SqlServerTransport> m_transport;
    SqlServerOptions m_options;
    std::map<QString, DatabaseCache> m_caches;
    QString m_currentDatabase;
    qint64 m_roundTrips = 0;
};

} // namespace

std::unique_ptr<Engine> createSqlServerEngine(const QString &serverName,
                                              std::unique_ptr<SqlServerTransport> transport,
                                              const SqlServerOptions &options)
{
    Q_UNUSED(serverName);
    return std::make_unique<SqlServerEngine>(std::move(transport), options);
}

std::unique_ptr<Engine> createSqlServerEngine(const QString &serverName)
{
    return createSqlServerEngine(serverName, createOdbcTransport());
}
