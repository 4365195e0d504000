#include "SqlServerEngine.h"

#include "ServerError.h"
#include "SqlServerCatalog.h"
#include "SqlServerTransport.h"
#include "TSql.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <atomic>
#include <map>

namespace {

// What the engine keeps of one database until a batch changes its structure.
struct DatabaseCache
{
    bool tablesRead = false;
    bool columnsRead = false;
    bool constraintsRead = false;
    bool foreignKeysRead = false;
    std::vector<catalogo::Table> tables;
    QHash<qint64, catalogo::Table *> byId;
    bool functionsRead = false, proceduresRead = false;
    std::vector<catalogo::Module> functions, procedures;
    bool aliasTypesRead = false;
    QHash<qint64, catalogo::AliasType> aliasTypes;
    bool defaultSchemaRead = false;
    QString defaultSchema;
    bool moduleTypesRead = false;
    QHash<qint64, std::vector<qint64>> moduleTypes;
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
        // without it the server goes on with the next statement. Without row
        // counts no statement sends a result before a later one's error,
        // which the driver could otherwise lose.
        const QueryResultData version = query(QStringLiteral(
            "SET XACT_ABORT ON; SET NOCOUNT ON;\n"
            "SELECT CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')) AS version"));
        const QString numero = version.rows.empty() ? QString() : version.rows.front().value(0);
        // THROW exists from 2012 (11.x) on.
        m_hasThrow = numero.section(QLatin1Char('.'), 0, 0).toInt() >= 11;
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

    std::vector<ForeignKeyInfo> foreignKeys(const QString &database) override
    {
        DatabaseCache &c = tablesOf(database);
        readForeignKeys(database, c);
        std::vector<ForeignKeyInfo> r;
        for (const catalogo::Table &t : c.tables)
            for (const catalogo::ForeignKey &f : t.foreignKeys) {
                ForeignKeyInfo k;
                k.name = f.name;
                k.table = t.info;
                k.referenced.name = f.referencedTable;
                k.referenced.schema = f.referencedSchema;
                k.columns = QStringList(f.columns.begin(), f.columns.end());
                k.referencedColumns =
                    QStringList(f.referencedColumns.begin(), f.referencedColumns.end());
                k.trusted = !f.notTrusted && !f.disabled;
                r.push_back(std::move(k));
            }
        return r;
    }

    std::vector<TableFunctionUse> functionsUsedByTables(const QString &database) override
    {
        DatabaseCache &c = tablesOf(database);
        std::vector<TableFunctionUse> r;
        for (const QStringList &row : query(catalogo::tableFunctionsQuery(database)).rows) {
            const catalogo::Table *t = c.byId.value(row.value(0).trimmed().toLongLong());
            if (!t)
                continue;
            ModuleInfo f;
            f.name = row.value(2);
            f.schema = row.value(3);
            r.push_back({t->info, f});
        }
        return r;
    }

    QString scriptTable(const QString &database, const TableInfo &table, qint64 flags,
                        const QStringList &foreignKeysLeftOut) override
    {
        const catalogo::Table &t = tableOf(database, table, true);
        return catalogo::scriptTable(t, flags, foreignKeysLeftOut);
    }

    QString scriptForeignKeys(const QString &database, const TableInfo &table,
                              const QStringList &names) override
    {
        return catalogo::scriptForeignKeys(tableOf(database, table, true), names);
    }

    QString scriptFunction(const QString &database, const ModuleInfo &f, qint64 flags) override
    {
        return catalogo::scriptModule(moduleOf(database, f, true), true, flags,
                                      defaultSchemaOf(database));
    }

    QString scriptProcedure(const QString &database, const ModuleInfo &p, qint64 flags) override
    {
        return catalogo::scriptModule(moduleOf(database, p, false), false, flags,
                                      defaultSchemaOf(database));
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
        // Always with the table's own schema: [db]..[t] would resolve through
        // the login's default schema, which need not be the table's.
        return quoteIdentifier(database) + QLatin1Char('.') +
               tsql::schemaQualified(table.schema, table.name);
    }

    QString collationQuery() const override
    {
        return QStringLiteral("select * from ::fn_helpcollations()");
    }

    QString insertBatch(const QString &qualifiedDestination, const QString &insertStatement,
                        bool destinationHasIdentity) const override
    {
        // SET IDENTITY_INSERT names the table in the current database, which
        // is the destination the batch runs in.
        return tsql::insertBatch(tsql::withoutDatabasePart(qualifiedDestination), insertStatement,
                                 destinationHasIdentity, m_hasThrow);
    }

    bool checksForeignKeysPerRow() const override { return false; }

    QString suspendForeignKeys(const std::vector<ForeignKeyInfo> &keys) const override
    {
        return onConstraints(keys, "NOCHECK CONSTRAINT");
    }

    QString resumeForeignKeys(const std::vector<ForeignKeyInfo> &keys) const override
    {
        // Enforced again for new rows; the rows already there are looked at
        // by verifyForeignKey.
        return onConstraints(keys, "WITH NOCHECK CHECK CONSTRAINT");
    }

    QString verifyForeignKey(const ForeignKeyInfo &key) const override
    {
        return onConstraints({key}, "WITH CHECK CHECK CONSTRAINT");
    }

    QString dropForeignKeyStatement(const ForeignKeyInfo &key) const override
    {
        return onConstraints({key}, "DROP CONSTRAINT");
    }

    void cancel() override
    {
        m_cancelled = true;
        m_transport->cancel();
    }

    bool databasesHaveFiles() const override { return true; }

    qint64 roundTrips() const override { return m_roundTrips; }

private:
    // ALTER TABLE [s].[t] <action> [key], one line a key.
    static QString onConstraints(const std::vector<ForeignKeyInfo> &keys, const char *action)
    {
        QStringList s;
        for (const ForeignKeyInfo &k : keys)
            s << QStringLiteral("ALTER TABLE ") +
                     tsql::schemaQualified(k.table.schema, k.table.name) + QLatin1Char(' ') +
                     QLatin1String(action) + QLatin1Char(' ') + tsql::quoteIdentifier(k.name);
        return s.join(QLatin1Char('\n'));
    }

    std::vector<QueryResultData> run(const QString &batch)
    {
        if (m_cancelled)
            throw errorCancelado();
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
            c.columnsRead = c.constraintsRead = c.foreignKeysRead = false;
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
            catalogo::readIndexes(query(catalogo::indexesQuery(database)), c.byId);
            readForeignKeys(database, c);
            // The alias types the columns use, created with the table.
            const QHash<qint64, catalogo::AliasType> &types = aliasTypesOf(database, c);
            for (catalogo::Table &t : c.tables) {
                t.aliasTypes.clear();
                QSet<qint64> seen;
                for (const catalogo::Column &col : t.columns)
                    if (types.contains(col.userTypeId) && !seen.contains(col.userTypeId)) {
                        seen.insert(col.userTypeId);
                        t.aliasTypes.push_back(types.value(col.userTypeId));
                    }
            }
            c.constraintsRead = true;
        }
        for (const catalogo::Table &t : c.tables)
            if (t.info.name == table.name &&
                (table.schema.isEmpty() || t.info.schema == table.schema))
                return t;
        throw ServerError(
            QStringLiteral("La tabla %1 no existe en la base %2").arg(table.name, database));
    }

    void readForeignKeys(const QString &database, DatabaseCache &c)
    {
        if (c.foreignKeysRead)
            return;
        for (catalogo::Table &t : c.tables)
            t.foreignKeys.clear();
        catalogo::readForeignKeys(query(catalogo::foreignKeysQuery(database)), c.byId);
        c.foreignKeysRead = true;
    }

    const QHash<qint64, catalogo::AliasType> &aliasTypesOf(const QString &database,
                                                           DatabaseCache &c)
    {
        if (!c.aliasTypesRead) {
            c.aliasTypes = catalogo::readAliasTypes(query(catalogo::aliasTypesQuery(database)));
            c.aliasTypesRead = true;
        }
        return c.aliasTypes;
    }

    // Where a name without a schema goes for this login: read in the source,
    // for the destination is not known when the script is made. A login
    // without a user of its own there (a sysadmin is dbo) gets dbo.
    const QString &defaultSchemaOf(const QString &database)
    {
        DatabaseCache &c = m_caches[database];
        if (!c.defaultSchemaRead) {
            const QueryResultData r = query(
                QStringLiteral("SELECT dp.default_schema_name FROM ") +
                tsql::quoteIdentifier(database) +
                QStringLiteral(".sys.database_principals AS dp WHERE dp.sid = SUSER_SID()"));
            c.defaultSchema = r.rows.empty() ? QString() : r.rows.front().value(0).trimmed();
            if (c.defaultSchema.isEmpty())
                c.defaultSchema = QStringLiteral("dbo");
            c.defaultSchemaRead = true;
        }
        return c.defaultSchema;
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
            // The alias types the parameters use, created with the module.
            if (!c.moduleTypesRead) {
                c.moduleTypes.clear();
                for (const QStringList &row : query(catalogo::moduleTypesQuery(database)).rows)
                    c.moduleTypes[row.value(0).trimmed().toLongLong()].push_back(
                        row.value(1).trimmed().toLongLong());
                c.moduleTypesRead = true;
            }
            const auto &parameterTypes = c.moduleTypes;
            if (!parameterTypes.isEmpty()) {
                const QHash<qint64, catalogo::AliasType> &types = aliasTypesOf(database, c);
                for (catalogo::Module &m : list)
                    for (qint64 id : parameterTypes.value(m.objectId))
                        if (types.contains(id))
                            m.aliasTypes.push_back(types.value(id));
            }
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
    bool m_hasThrow = true;
    std::atomic<bool> m_cancelled{false};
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
