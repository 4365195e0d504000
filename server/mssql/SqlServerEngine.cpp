#include "SqlServerEngine.h"

#include "ServerError.h"
#include "SqlServerCatalog.h"
#include "SqlServerRights.h"
#include "SqlServerSession.h"
#include "TSql.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>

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
    bool propertiesRead = false;
    catalogo::ExtendedProperties properties;
    // The other objects, by kind, each read once.
    std::map<ObjectKind, std::vector<catalogo::Object>> objects;
    bool tableTypesRead = false;
    std::vector<catalogo::TableType> tableTypes;
    bool viewIndexesRead = false;
    std::vector<catalogo::ViewIndex> viewIndexes;
    bool triggerEventsRead = false;
    QueryResultData triggerEvents;
};

// The errors of a catalog read that name a view, column or function this
// server does not have: a kind it lacks (sequences before 2012, say).
bool isMissingCatalog(const ServerError &e)
{
    switch (e.NativeCode()) {
    case 208:  // Invalid object name
    case 207:  // Invalid column name
    case 195:  // not a recognized built-in function name
    case 4121: // Cannot find either column or the user-defined function
    // Babelfish's code for what it does not have (XML_SCHEMA_NAMESPACE, say).
    case 33557097:
        return true;
    default:
        return false;
    }
}

class SqlServerEngine : public Engine
{
public:
    explicit SqlServerEngine(std::unique_ptr<Session> session) : m_session(std::move(session)) {}

    void connect(const QString &server, const QString &login, const QString &password) override
    {
        m_session->connect(server, login, password);
        m_login = login;
        m_caches.clear();
        m_currentDatabase.clear();
        // A failing statement ends its batch, as the batches' callers expect;
        // without it the server goes on with the next statement. Without row
        // counts no statement sends a result before a later one's error,
        // which the driver could otherwise lose.
        // @@VERSION tells Babelfish for PostgreSQL ("Babelfish for
        // PostgreSQL with SQL Server Compatibility ..."), which reports a
        // SQL Server version number of its own choosing.
        const QueryResultData version = query(QStringLiteral(
            "SET XACT_ABORT ON; SET NOCOUNT ON;\n"
            "SELECT CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')) AS version,\n"
            "    CONVERT(nvarchar(300), @@VERSION) AS product"));
        const QString numero = version.rows.empty() ? QString() : version.rows.front().value(0);
        m_babelfish = !version.rows.empty() &&
                      version.rows.front().value(1).trimmed().startsWith(QLatin1String("Babelfish"));
        m_majorVersion = numero.section(QLatin1Char('.'), 0, 0).toInt();
        // THROW exists from 2012 (11.x) on.
        m_hasThrow = m_majorVersion >= 11;
        // sys.sequences.last_used_value from 2017 (14.x) on.
        m_hasLastUsedValue = m_majorVersion >= 14;
        // sys.periods from 2016 (13.x) on.
        m_hasPeriods = m_majorVersion >= 13;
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

    std::vector<TableInfo> systemVersionedTables(const QString &database) override
    {
        std::vector<TableInfo> r;
        for (const catalogo::Table &t : tablesOf(database).tables)
            if (t.temporalType == 2)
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
        if (m_babelfish)
            return functionsNamedByTables(database);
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

    std::vector<BindingModule> bindingModules(const QString &database) override
    {
        // Babelfish's views hold what they read, as objects(View) tells;
        // what its functions read is not kept.
        if (m_babelfish)
            return {};
        if (const auto rows = optionalQuery(catalogo::bindingModulesQuery(database)))
            return catalogo::readBindingModules(*rows);
        return {};
    }

    QString scriptTable(const QString &database, const TableInfo &table, qint64 flags,
                        const QStringList &foreignKeysLeftOut) override
    {
        const catalogo::Table &t = tableOf(database, table, true);
        if (!(flags & catalogo::ScriptPrimaryObject))
            return catalogo::scriptTable(t, flags, foreignKeysLeftOut);
        if (m_babelfish)
            refuseForeignExpressions(t);
        return catalogo::scriptTable(
            t, flags, foreignKeysLeftOut,
            catalogo::tableProperties(propertiesOf(database, catalogo::objectKey(t.objectId)),
                                      foreignKeysLeftOut));
    }

    // Babelfish: the tables whose stored expressions it gives in its own
    // dialect are told now, before a run changes anything. SQL Server gives
    // every script as it is: nothing is read ahead.
    void prefetchTableScripts(const QString &database,
                              const std::vector<TableInfo> &tables) override
    {
        if (!m_babelfish)
            return;
        for (const TableInfo &t : tables)
            refuseForeignExpressions(tableOf(database, t, true));
    }

    QString scriptForeignKeys(const QString &database, const TableInfo &table,
                              const QStringList &names) override
    {
        const catalogo::Table &t = tableOf(database, table, true);
        return catalogo::scriptForeignKeys(
            t, names,
            catalogo::foreignKeyProperties(
                propertiesOf(database, catalogo::objectKey(t.objectId)), names));
    }

    QString scriptFunction(const QString &database, const ModuleInfo &f, qint64 flags) override
    {
        return scriptModule(database, moduleOf(database, f, true), true, flags);
    }

    QString scriptProcedure(const QString &database, const ModuleInfo &p, qint64 flags) override
    {
        return scriptModule(database, moduleOf(database, p, false), false, flags);
    }

    std::vector<ObjectInfo> objects(const QString &database, ObjectKind kind) override
    {
        std::vector<ObjectInfo> r;
        switch (kind) {
        case ObjectKind::TableType:
            for (const catalogo::TableType &t : tableTypesOf(database))
                r.push_back(t.object.info);
            break;
        case ObjectKind::ViewIndex:
            for (const catalogo::ViewIndex &v : viewIndexesOf(database))
                r.push_back(v.object.info);
            break;
        case ObjectKind::Event:
            break;
        default:
            for (const catalogo::Object &o : objectsOf(database, kind))
                r.push_back(o.info);
            break;
        }
        return r;
    }

    QString scriptObject(const QString &database, const ObjectInfo &object, qint64 flags) override
    {
        const auto same = [&](const ObjectInfo &o) {
            return o.name == object.name && (object.schema.isEmpty() || o.schema == object.schema);
        };
        switch (object.kind) {
        case ObjectKind::TableType:
            for (const catalogo::TableType &t : tableTypesOf(database))
                if (same(t.object.info))
                    return catalogo::scriptTableType(
                        t, flags, propertiesOf(database, catalogo::typeKey(t.object.objectId)));
            break;
        case ObjectKind::ViewIndex:
            for (const catalogo::ViewIndex &v : viewIndexesOf(database))
                if (same(v.object.info) && v.object.info.parent.name == object.parent.name &&
                    (object.parent.schema.isEmpty() ||
                     v.object.info.parent.schema == object.parent.schema))
                    return catalogo::scriptViewIndex(
                        v, flags,
                        propertiesOf(database, catalogo::viewIndexKey(v.object.parentId,
                                                                      v.object.objectId)));
            break;
        case ObjectKind::Event:
            break;
        default:
            for (const catalogo::Object &o : objectsOf(database, object.kind)) {
                if (!same(o.info))
                    continue;
                switch (object.kind) {
                case ObjectKind::Sequence:
                    return catalogo::scriptSequence(
                        o, flags, propertiesOf(database, catalogo::objectKey(o.objectId)));
                case ObjectKind::Synonym:
                    return catalogo::scriptSynonym(
                        o, flags, propertiesOf(database, catalogo::objectKey(o.objectId)));
                case ObjectKind::XmlSchemaCollection:
                    return catalogo::scriptXmlSchemaCollection(
                        o, flags, propertiesOf(database, catalogo::xmlCollectionKey(o.objectId)));
                case ObjectKind::View:
                    return catalogo::scriptView(
                        o, flags, defaultSchemaOf(database),
                        propertiesOf(database, catalogo::objectKey(o.objectId)));
                default:
                    return catalogo::scriptTrigger(
                        o, flags, propertiesOf(database, catalogo::objectKey(o.objectId)));
                }
            }
            break;
        }
        throw ServerError(
            QStringLiteral("El objeto %1 no existe en la base %2").arg(object.name, database));
    }

    QString dropObjectStatement(const ObjectInfo &object) const override
    {
        return catalogo::dropObject(object);
    }

    QString retargetDatabase(const QString &script, const QString &from,
                             const QString &to) const override
    {
        return tsql::retargetDatabase(script, from, to);
    }

    std::vector<TableSequenceUse> sequencesUsedByTables(const QString &database) override
    {
        if (m_babelfish)
            return sequencesNamedByDefaults(database);
        DatabaseCache &c = tablesOf(database);
        const std::optional<QueryResultData> rows =
            optionalQuery(catalogo::tableSequencesQuery(database));
        std::vector<TableSequenceUse> r;
        if (!rows)
            return r;
        for (const QStringList &row : rows->rows) {
            const catalogo::Table *t = c.byId.value(row.value(0).trimmed().toLongLong());
            if (!t)
                continue;
            ObjectInfo s;
            s.kind = ObjectKind::Sequence;
            s.name = row.value(2);
            s.schema = row.value(3);
            r.push_back({t->info, s});
        }
        return r;
    }

    QString raiseSequence(const QString &sourceDatabase, const ObjectInfo &source,
                          const QString &destinationDatabase) override
    {
        Q_UNUSED(destinationDatabase);
        // Whether last_used_value can be read is known once a sequence list was.
        objectsOf(sourceDatabase, ObjectKind::Sequence);
        return catalogo::raiseSequence(sourceDatabase, source, m_hasLastUsedValue);
    }

    bool disablesTriggers() const override { return true; }

    QString withTriggersDisabled(const TableInfo &table, const std::vector<ObjectInfo> &triggers,
                                 const QString &batch) const override
    {
        QStringList names;
        // One already off is left out: the ENABLE after the batch would
        // switch it on.
        for (const ObjectInfo &t : triggers)
            if (t.enabled)
                names << tsql::schemaQualified(t.schema.isEmpty() ? table.schema : t.schema,
                                               t.name);
        return tsql::withTriggersDisabled(tsql::schemaQualified(table.schema, table.name), names,
                                          batch, m_hasThrow);
    }

    // One batch reads the login's effective rights in both databases; the
    // catalog reads that tell what the run makes and fills are those the
    // run itself makes, read ahead, and only where a right is not covered
    // by sysadmin or db_owner.
    RightsCheck checkRights(const QString &source, const QString &destination, bool structure,
                            bool data) override
    {
        if (!structure && !data)
            return {};
        std::vector<QueryResultData> results;
        try {
            results = run(catalogo::rightsQuery(source, destination, structure, data));
        } catch (const ServerError &e) {
            if (m_cancelled || esConexionPerdida(e))
                throw;
            // Not told is not lacking: the run goes on, and says so.
            RightsCheck r;
            r.unseen << QStringLiteral("Permisos sin comprobar: no se pudieron leer los del "
                                       "usuario %1: %2")
                            .arg(m_login, e.Description());
            return r;
        }
        catalogo::RightsRead read = catalogo::readRights(results);
        if (read.login.isEmpty())
            read.login = m_login;
        if (read.sysadmin)
            return {};
        catalogo::RunFacts facts;
        facts.source = source;
        facts.destination = destination;
        facts.structure = structure;
        facts.data = data;
        const bool inDestination = read.destination.read && !read.destination.owner;
        const bool inSource = read.source.read && !read.source.owner;
        if (data && (inDestination || inSource))
            facts.refilled = refilledTables(source, destination, structure);
        if (structure && inDestination)
            structureFacts(source, facts);
        if (data && !structure && inDestination)
            refillFacts(source, destination, facts);
        return catalogo::judgeRights(read, facts);
    }

    void executeImmediate(const QString &database, const QString &batch) override
    {
        const QStringList batches = tsql::splitBatches(batch);
        bool onlyRows = true;
        for (const QString &b : batches)
            onlyRows = onlyRows && tsql::changesOnlyRows(b);
        if (!onlyRows)
            m_caches.erase(database);
        m_affectedRows = -1;
        use(database);
        qint64 rows = -1;
        for (const QString &b : batches) {
            if (tsql::mayChangeDatabase(b))
                m_currentDatabase.clear();
            rows = tsql::insertedRows(run(b), rows);
        }
        m_affectedRows = rows;
    }

    // The rows of the inserts of insertBatch in the last batch; -1 for any
    // other batch: the connection sends no counts (NOCOUNT ON).
    qint64 affectedRows() const override { return m_affectedRows; }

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
        m_session->cancel();
    }

    bool databasesHaveFiles() const override { return true; }

    qint64 roundTrips() const override { return m_session->roundTrips(); }

    void wrapSession(const SessionWrapper &wrap) override { m_session = wrap(std::move(m_session)); }

private:
    // The tables a data copy refills: the source's user tables, those the
    // destination has where the structure is not re-created.
    std::vector<TableInfo> refilledTables(const QString &source, const QString &destination,
                                          bool structure)
    {
        QSet<QString> there;
        if (!structure)
            for (const catalogo::Table &t : tablesOf(destination).tables)
                if (t.info.typeOf == 8)
                    there.insert(rightsKey(t.info.schema, t.info.name));
        std::vector<TableInfo> r;
        for (const catalogo::Table &t : tablesOf(source).tables)
            if (t.info.typeOf == 8 &&
                (structure || there.contains(rightsKey(t.info.schema, t.info.name))))
                r.push_back(t.info);
        return r;
    }

    // What a structure copy creates, and in which schemas.
    void structureFacts(const QString &source, catalogo::RunFacts &facts)
    {
        QStringList &schemas = facts.schemas;
        const auto schemaOf = [&](const QString &schema) {
            const QString s = schema.isEmpty() ? QStringLiteral("dbo") : schema;
            if (!schemas.contains(s))
                schemas << s;
        };
        DatabaseCache &c = tablesOf(source);
        for (const catalogo::Table &t : c.tables)
            if (t.info.typeOf == 8 || t.info.typeOf == catalogo::HistoryTableTypeOf) {
                facts.tables = true;
                schemaOf(t.info.schema);
            }
        // The alias types the tables' columns and the modules' parameters
        // use are created with them.
        bool aliasTypes = false;
        if (facts.tables) {
            tableOf(source, c.tables.front().info, true);
            for (const catalogo::Table &t : c.tables)
                aliasTypes = aliasTypes || !t.aliasTypes.empty();
        }
        for (bool functions : {true, false})
            for (const catalogo::Module &m : modulesOf(source, functions)) {
                (functions ? facts.functions : facts.procedures) = true;
                aliasTypes = aliasTypes || !m.aliasTypes.empty();
                schemaOf(m.info.schema);
            }
        for (ObjectKind kind : {ObjectKind::View, ObjectKind::Trigger, ObjectKind::Sequence,
                                ObjectKind::Synonym, ObjectKind::XmlSchemaCollection}) {
            for (const catalogo::Object &o : objectsOf(source, kind)) {
                schemaOf(kind == ObjectKind::Trigger ? o.info.parent.schema : o.info.schema);
                facts.views = facts.views || kind == ObjectKind::View;
                facts.synonyms = facts.synonyms || kind == ObjectKind::Synonym;
                facts.xmlCollections =
                    facts.xmlCollections || kind == ObjectKind::XmlSchemaCollection;
                aliasTypes = aliasTypes || !o.aliasTypes.empty();
            }
        }
        for (const catalogo::TableType &t : tableTypesOf(source)) {
            facts.types = true;
            schemaOf(t.object.info.schema);
        }
        facts.types = facts.types || aliasTypes;
        facts.databaseTriggers = !objectsOf(source, ObjectKind::DatabaseTrigger).empty();
    }

    // What a refill alone does to the destination's tables beyond DELETE
    // and INSERT, each of which needs ALTER on the table: SET
    // IDENTITY_INSERT, the copy's own triggers switched off, the keys of a
    // cycle among the refilled tables suspended and checked again; and the
    // sequences their defaults take, raised to the source's.
    void refillFacts(const QString &source, const QString &destination,
                     catalogo::RunFacts &facts)
    {
        QSet<QString> refilled;
        for (const TableInfo &t : facts.refilled)
            refilled.insert(rightsKey(t.schema, t.name));
        for (const TableInfo &t : facts.refilled) {
            const catalogo::Table &d = tableOf(destination, t, false);
            if (std::any_of(d.columns.begin(), d.columns.end(), [](const catalogo::Column &c) {
                    return c.identity && !c.serverFilled();
                }))
                facts.altered.push_back(
                    {d.info, QStringLiteral("llenar su columna de identidad con los valores del "
                                            "origen (SET IDENTITY_INSERT)")});
        }
        QSet<QString> theirs;
        bool anyTrigger = false;
        for (const catalogo::Object &o : objectsOf(destination, ObjectKind::Trigger))
            anyTrigger = anyTrigger || (o.info.enabled &&
                                        refilled.contains(rightsKey(o.info.parent.schema,
                                                                    o.info.parent.name)));
        if (anyTrigger)
            for (const catalogo::Object &o : objectsOf(source, ObjectKind::Trigger))
                theirs.insert(rightsKey(o.info.parent.schema, o.info.parent.name) + QChar(0x1e) +
                              rightsKey(o.info.schema, o.info.name));
        QSet<QString> withTriggers;
        for (const catalogo::Object &o : objectsOf(destination, ObjectKind::Trigger)) {
            const QString table = rightsKey(o.info.parent.schema, o.info.parent.name);
            if (o.info.enabled && refilled.contains(table) && !withTriggers.contains(table) &&
                theirs.contains(table + QChar(0x1e) + rightsKey(o.info.schema, o.info.name))) {
                withTriggers.insert(table);
                facts.altered.push_back(
                    {o.info.parent, QStringLiteral("apagar, mientras se llena, los disparadores "
                                                   "que trajo la copia")});
            }
        }
        // A key on a cycle: its table reaches back to the key's own.
        QHash<QString, QStringList> parents;
        std::vector<ForeignKeyInfo> keys;
        for (const ForeignKeyInfo &k : foreignKeys(destination)) {
            const QString child = rightsKey(k.table.schema, k.table.name),
                          parent = rightsKey(k.referenced.schema, k.referenced.name);
            if (child == parent || !refilled.contains(child) || !refilled.contains(parent))
                continue;
            parents[child] << parent;
            keys.push_back(k);
        }
        QSet<QString> onCycle;
        for (const ForeignKeyInfo &k : keys) {
            const QString child = rightsKey(k.table.schema, k.table.name);
            if (onCycle.contains(child))
                continue;
            QSet<QString> seen;
            QStringList pending{rightsKey(k.referenced.schema, k.referenced.name)};
            while (!pending.isEmpty()) {
                const QString t = pending.takeLast();
                if (t == child) {
                    onCycle.insert(child);
                    facts.altered.push_back(
                        {k.table, QStringLiteral("suspender y volver a comprobar las llaves "
                                                 "foraneas que cierran un ciclo entre sus tablas")});
                    break;
                }
                if (!seen.contains(t)) {
                    seen.insert(t);
                    pending << parents.value(t);
                }
            }
        }
        if (objectsOf(destination, ObjectKind::Sequence).empty())
            return;
        QSet<QString> inDestination, raised;
        for (const catalogo::Object &o : objectsOf(destination, ObjectKind::Sequence))
            inDestination.insert(rightsKey(o.info.schema, o.info.name));
        for (const TableSequenceUse &u : sequencesUsedByTables(source)) {
            const QString k = rightsKey(u.sequence.schema, u.sequence.name);
            if (refilled.contains(rightsKey(u.table.schema, u.table.name)) &&
                inDestination.contains(k) && !raised.contains(k)) {
                raised.insert(k);
                facts.sequences.push_back(u.sequence);
            }
        }
    }

    static QString rightsKey(const QString &schema, const QString &name)
    {
        return (schema.isEmpty() ? QStringLiteral("dbo") : schema) + QChar(0x1f) + name;
    }

    // Babelfish gives some stored expressions back in PostgreSQL's words
    // (its LIKE as ~~*, casts as ::, COLLATE "name"), which its T-SQL does
    // not take: such a table cannot be created as the source has it.
    static void refuseForeignExpressions(const catalogo::Table &t)
    {
        const QString table = tsql::schemaQualified(t.info.schema, t.info.name);
        const auto refuse = [&](const QString &what, const QString &form) {
            throw ScriptUnavailableError(QStringLiteral("el servidor entrega ") + what +
                                         QStringLiteral(" de la tabla ") + table +
                                         QStringLiteral(" en su propio dialecto (") + form +
                                         QStringLiteral("), que no acepta de vuelta"));
        };
        for (const catalogo::Check &c : t.checks)
            if (const QString form = catalogo::foreignExpressionForm(c.definition); !form.isEmpty())
                refuse(QStringLiteral("la restriccion CHECK ") + tsql::quoteIdentifier(c.name),
                       form);
        for (const catalogo::Column &c : t.columns) {
            if (const QString form = catalogo::foreignExpressionForm(c.defaultDefinition);
                !form.isEmpty())
                refuse(QStringLiteral("el valor por omision de la columna ") +
                           tsql::quoteIdentifier(c.name),
                       form);
            if (const QString form = catalogo::foreignExpressionForm(c.computedDefinition);
                !form.isEmpty())
                refuse(QStringLiteral("la columna calculada ") + tsql::quoteIdentifier(c.name),
                       form);
        }
    }

    // The sequences the tables' defaults take, as the defaults name them:
    // where sys.sql_expression_dependencies tells nothing (Babelfish).
    std::vector<TableSequenceUse> sequencesNamedByDefaults(const QString &database)
    {
        DatabaseCache &c = tablesOf(database);
        if (!c.columnsRead) {
            catalogo::readColumns(query(catalogo::columnsQuery(database)), c.byId);
            c.columnsRead = true;
        }
        std::vector<TableSequenceUse> r;
        for (const catalogo::Table &t : c.tables) {
            if (t.info.typeOf != 8)
                continue;
            for (const catalogo::Column &col : t.columns)
                for (const auto &[schema, name] : catalogo::sequencesNamedBy(col.defaultDefinition)) {
                    ObjectInfo s;
                    s.kind = ObjectKind::Sequence;
                    s.name = name;
                    s.schema = schema.isEmpty() ? t.info.schema : schema;
                    if (std::none_of(r.begin(), r.end(), [&](const TableSequenceUse &u) {
                            return sameTable(u.table, t.info) && u.sequence.name == s.name &&
                                   u.sequence.schema == s.schema;
                        }))
                        r.push_back({t.info, s});
                }
        }
        return r;
    }

    // The functions each table's checks, defaults and computed columns
    // name, where sys.sql_expression_dependencies tells nothing (Babelfish,
    // whose checks and defaults hold the functions they call).
    std::vector<TableFunctionUse> functionsNamedByTables(const QString &database)
    {
        std::vector<TableFunctionUse> r;
        const std::vector<ModuleInfo> functions = infos(modulesOf(database, true));
        DatabaseCache &c = tablesOf(database);
        if (functions.empty() || c.tables.empty())
            return r;
        tableOf(database, c.tables.front().info, true); // every table's constraints
        for (const catalogo::Table &t : c.tables) {
            if (t.info.typeOf != 8)
                continue;
            QString texts;
            for (const catalogo::Check &k : t.checks)
                texts += k.definition + QLatin1Char('\n');
            for (const catalogo::Column &col : t.columns)
                texts += col.computedDefinition + QLatin1Char('\n') + col.defaultDefinition +
                         QLatin1Char('\n');
            for (const ModuleInfo &f : catalogo::functionsNamedBy(texts, functions))
                r.push_back({t.info, f});
        }
        return r;
    }

    static bool sameTable(const TableInfo &a, const TableInfo &b)
    {
        return a.name == b.name && a.schema == b.schema;
    }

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
        return m_session->queryAll(batch);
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
        if (m_cancelled)
            throw errorCancelado();
        m_session->useDatabase(database);
        m_currentDatabase = database;
    }

    DatabaseCache &tablesOf(const QString &database)
    {
        DatabaseCache &c = m_caches[database];
        if (!c.tablesRead) {
            std::optional<QueryResultData> rows;
            if (m_hasPeriods) {
                rows = optionalQuery(catalogo::tablesQuery(database, true));
                // A server that reports 2016 or later and yet lacks sys.periods.
                if (!rows)
                    m_hasPeriods = false;
            }
            if (!rows)
                rows = query(catalogo::tablesQuery(database, false));
            c.tables = catalogo::readTables(*rows);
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
            if (m_babelfish)
                for (catalogo::Table &t : c.tables)
                    for (catalogo::Index &i : t.indexes)
                        i.name = catalogo::babelfishIndexName(i.name, t.info.name);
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

    QString scriptModule(const QString &database, const catalogo::Module &m, bool isFunction,
                         qint64 flags)
    {
        const QString &schema = defaultSchemaOf(database);
        if (!(flags & catalogo::ScriptPrimaryObject))
            return catalogo::scriptModule(m, isFunction, flags, schema);
        return catalogo::scriptModule(m, isFunction, flags, schema,
                                      propertiesOf(database, catalogo::objectKey(m.objectId)));
    }

    // A catalog read of something the server may lack: nothing when it
    // says it has no such view, column or function.
    std::optional<QueryResultData> optionalQuery(const QString &statement)
    {
        try {
            return query(statement);
        } catch (const ServerError &e) {
            if (m_cancelled || !isMissingCatalog(e))
                throw;
            return std::nullopt;
        }
    }

    // The extended properties a script carries, one read for the database.
    std::vector<catalogo::ExtendedProperty> propertiesOf(const QString &database,
                                                         const QString &key)
    {
        DatabaseCache &c = m_caches[database];
        if (!c.propertiesRead) {
            const std::optional<QueryResultData> rows =
                optionalQuery(catalogo::extendedPropertiesQuery(database));
            c.properties = rows ? catalogo::readExtendedProperties(*rows)
                                : catalogo::ExtendedProperties();
            c.propertiesRead = true;
        }
        return c.properties.value(key);
    }

    std::vector<catalogo::Object> &objectsOf(const QString &database, ObjectKind kind)
    {
        DatabaseCache &c = m_caches[database];
        const auto found = c.objects.find(kind);
        if (found != c.objects.end())
            return found->second;
        std::vector<catalogo::Object> list;
        switch (kind) {
        case ObjectKind::Sequence: {
            std::optional<QueryResultData> rows =
                optionalQuery(catalogo::sequencesQuery(database, m_hasLastUsedValue));
            if (!rows && m_hasLastUsedValue) {
                // A server that reports 2017 or later and yet lacks the column.
                m_hasLastUsedValue = false;
                rows = optionalQuery(catalogo::sequencesQuery(database, false));
            }
            if (rows)
                list = catalogo::readSequences(*rows, m_hasLastUsedValue);
            if (m_babelfish)
                addUnlistedSequences(database, list);
            for (catalogo::Object &o : list)
                if (o.parentId != 0) {
                    const QHash<qint64, catalogo::AliasType> &types = aliasTypesOf(database, c);
                    if (types.contains(o.parentId))
                        o.aliasTypes.push_back(types.value(o.parentId));
                }
            break;
        }
        case ObjectKind::Synonym:
            if (const auto rows = optionalQuery(catalogo::synonymsQuery(database)))
                list = catalogo::readSynonyms(*rows);
            break;
        case ObjectKind::XmlSchemaCollection:
            use(database);
            if (const auto rows = optionalQuery(catalogo::xmlSchemaCollectionsQuery()))
                list = catalogo::readXmlSchemaCollections(*rows);
            break;
        case ObjectKind::View:
            list = catalogo::readViews(query(catalogo::viewsQuery(database)));
            if (!list.empty() && m_babelfish)
                catalogo::readViewDependenciesFromText(list, namedObjects(database, list));
            else if (!list.empty())
                if (const auto rows = optionalQuery(catalogo::viewDependenciesQuery(database)))
                    catalogo::readViewDependencies(*rows, list);
            break;
        case ObjectKind::Trigger:
        case ObjectKind::DatabaseTrigger: {
            const auto rows = optionalQuery(kind == ObjectKind::Trigger
                                                ? catalogo::triggersQuery(database)
                                                : catalogo::databaseTriggersQuery(database));
            if (rows)
                list = catalogo::readTriggers(*rows, kind);
            if (!list.empty()) {
                if (!c.triggerEventsRead) {
                    c.triggerEvents =
                        optionalQuery(catalogo::triggerEventsQuery(database)).value_or(
                            QueryResultData{});
                    c.triggerEventsRead = true;
                }
                catalogo::readTriggerEvents(c.triggerEvents, list);
            }
            break;
        }
        default:
            break;
        }
        return c.objects[kind] = std::move(list);
    }

    // The tables, views and functions of the database by name, for the
    // reads of views told from their text.
    std::vector<catalogo::NamedObject> namedObjects(const QString &database,
                                                    const std::vector<catalogo::Object> &views)
    {
        std::vector<catalogo::NamedObject> r;
        for (const catalogo::Table &t : tablesOf(database).tables)
            if (t.info.typeOf == 8)
                r.push_back({t.info.schema, t.info.name, 'U'});
        for (const catalogo::Object &v : views)
            r.push_back({v.info.schema, v.info.name, 'V'});
        for (const catalogo::Module &f : modulesOf(database, true))
            r.push_back({f.info.schema, f.info.name, 'F'});
        return r;
    }

    // Babelfish's sys.sequences lists none: the database's sequences are read
    // from INFORMATION_SCHEMA.SEQUENCES, inside the database. One that a
    // default names and that is not there either cannot be created as the
    // source has it.
    void addUnlistedSequences(const QString &database, std::vector<catalogo::Object> &list)
    {
        const auto same = [](const catalogo::Object &o, const ObjectInfo &s) {
            return o.info.name.compare(s.name, Qt::CaseInsensitive) == 0 &&
                   o.info.schema.compare(s.schema, Qt::CaseInsensitive) == 0;
        };
        const auto listed = [&](const ObjectInfo &s) {
            return std::any_of(list.begin(), list.end(),
                               [&](const catalogo::Object &o) { return same(o, s); });
        };
        use(database);
        if (const auto rows = optionalQuery(catalogo::informationSchemaSequencesQuery()))
            for (catalogo::Object &o : catalogo::readInformationSchemaSequences(*rows))
                if (!listed(o.info))
                    list.push_back(std::move(o));
        for (const TableSequenceUse &u : sequencesNamedByDefaults(database))
            if (!listed(u.sequence))
                throw ServerError(
                    QStringLiteral("El servidor no entrega la definicion de la secuencia %1, que "
                                   "toma un valor por omision de la tabla %2 en la base %3")
                        .arg(tsql::schemaQualified(u.sequence.schema, u.sequence.name),
                             tsql::schemaQualified(u.table.schema, u.table.name), database));
    }

    std::vector<catalogo::TableType> &tableTypesOf(const QString &database)
    {
        DatabaseCache &c = m_caches[database];
        if (c.tableTypesRead)
            return c.tableTypes;
        c.tableTypes.clear();
        if (const auto rows = optionalQuery(catalogo::tableTypesQuery(database))) {
            c.tableTypes = catalogo::readTableTypes(*rows);
            if (!c.tableTypes.empty()) {
                QHash<qint64, catalogo::Table *> byId;
                for (catalogo::TableType &t : c.tableTypes)
                    byId.insert(t.table.objectId, &t.table);
                catalogo::readColumns(query(catalogo::tableTypeColumnsQuery(database)), byId);
                catalogo::readKeys(query(catalogo::tableTypeKeysQuery(database)), byId);
                catalogo::readChecks(query(catalogo::tableTypeChecksQuery(database)), byId);
                const QHash<qint64, catalogo::AliasType> &types = aliasTypesOf(database, c);
                for (catalogo::TableType &t : c.tableTypes) {
                    QSet<qint64> seen;
                    for (const catalogo::Column &col : t.table.columns)
                        if (types.contains(col.userTypeId) && !seen.contains(col.userTypeId)) {
                            seen.insert(col.userTypeId);
                            t.object.aliasTypes.push_back(types.value(col.userTypeId));
                        }
                }
            }
        }
        c.tableTypesRead = true;
        return c.tableTypes;
    }

    std::vector<catalogo::ViewIndex> &viewIndexesOf(const QString &database)
    {
        DatabaseCache &c = m_caches[database];
        if (!c.viewIndexesRead) {
            c.viewIndexes = catalogo::readViewIndexes(query(catalogo::viewIndexesQuery(database)));
            c.viewIndexesRead = true;
        }
        return c.viewIndexes;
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

    // Every talk with the server goes through it.
    std::unique_ptr<Session> m_session;
    std::map<QString, DatabaseCache> m_caches;
    QString m_currentDatabase;
    QString m_login; // as typed: the account the rights are told for
    qint64 m_affectedRows = -1; // of the last executeImmediate
    bool m_hasThrow = true;
    int m_majorVersion = 0;
    bool m_hasLastUsedValue = false;
    bool m_hasPeriods = false;
    bool m_babelfish = false;
    std::atomic<bool> m_cancelled{false};
};

} // namespace

std::unique_ptr<Engine> createSqlServerEngine(const QString &serverName,
                                              std::unique_ptr<SqlServerTransport> transport,
                                              const SqlServerOptions &options)
{
    Q_UNUSED(serverName);
    return std::make_unique<SqlServerEngine>(
        std::make_unique<SqlServerSession>(std::move(transport), options));
}

std::unique_ptr<Engine> createSqlServerEngine(const QString &serverName)
{
    return createSqlServerEngine(serverName, createOdbcTransport());
}
