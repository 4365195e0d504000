/*
 * Implements the Engine interface for SQL Server by sharing the work out: the session sends
 * batches, the catalog reads and keeps structure, and the tsql helpers build text. Batches pass
 * through run, which refuses to send once the engine is cancelled, and use switches database only
 * when the remembered one differs. The catalog calls back into the engine for its queries, so both
 * share one session, one current database and one cancel flag. connect comes first: it sets the
 * session options and tells the catalog the server's version. executeImmediate and
 * executeWithResults drop remembered state before sending a batch that may change it.
 */
#include "SqlServerEngine.h"

#include "ServerError.h"
#include "SqlServerCatalog.h"
#include "SqlServerRights.h"
#include "SqlServerSession.h"
#include "SqlServerDialect.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <atomic>

namespace {

// Must stay at one address: the catalog's callbacks at the end of the class capture this. Callers
// outside the namespace hold it as an Engine, made by createSqlServerEngine.
class SqlServerEngine : public Engine
{
public:
    // Takes sole ownership of the session and sends nothing. The THROW flag and the catalog's
    // version are settled later, by connect.
    explicit SqlServerEngine(std::unique_ptr<Session> session) : m_session(std::move(session)) {}

    void connect(const QString &server, const QString &login, const QString &password) override
    {
        // If the session throws here, the login and the remembered state stay as they were. Once
        // it succeeds, the catalog and the current database are emptied, since both may describe
        // an earlier connection.
        m_session->connect(server, login, password);
        m_login = login;
        m_catalog.clear();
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
        // Without a row both values are empty: the major version becomes 0, the server is not
        // taken for Babelfish, and THROW is left unused.
        const QString numero = version.rows.empty() ? QString() : version.rows.front().value(0);
        const bool babelfish =
            !version.rows.empty() &&
            version.rows.front().value(1).trimmed().startsWith(QLatin1String("Babelfish"));
        // Takes the part before the first dot: 11.0 gives 11 and turns THROW on, 10.5 gives 10 and
        // leaves it off. Text that is not a number gives 0.
        const int majorVersion = numero.section(QLatin1Char('.'), 0, 0).toInt();
        // THROW exists from 2012 (11.x) on.
        m_hasThrow = majorVersion >= 11;
        // Has to run before the first catalog read of this connection, so that the catalog knows
        // which server it is asking.
        m_catalog.onConnect(majorVersion, babelfish);
    }

    QStringList databases() override
    {
        // No filter is applied, so the system databases are in the list too. The order is the
        // server's, by its own collation.
        QStringList names;
        for (const QStringList &row :
             query(QStringLiteral("SELECT name FROM sys.databases ORDER BY name")).rows)
            names.append(row.value(0));
        return names;
    }

    QString resolveDatabase(const QString &name) override
    {
        // The server does the comparing, so its collation decides whether letter case matters. The
        // name handed back is the server's spelling, which may differ from the one asked for.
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

    // The catalog's reads and scripts, kept by the catalog.
    std::vector<TableInfo> tables(const QString &database) override
    {
        return m_catalog.tables(database);
    }

    std::vector<TableInfo> systemVersionedTables(const QString &database) override
    {
        return m_catalog.systemVersionedTables(database);
    }

    std::vector<ColumnInfo> columns(const QString &database, const TableInfo &table) override
    {
        return m_catalog.columns(database, table);
    }

    std::vector<ModuleInfo> functions(const QString &database) override
    {
        return m_catalog.functions(database);
    }

    std::vector<ModuleInfo> procedures(const QString &database) override
    {
        return m_catalog.procedures(database);
    }

    std::vector<ForeignKeyInfo> foreignKeys(const QString &database) override
    {
        return m_catalog.foreignKeys(database);
    }

    std::vector<TableFunctionUse> functionsUsedByTables(const QString &database) override
    {
        return m_catalog.functionsUsedByTables(database);
    }

    std::vector<BindingModule> bindingModules(const QString &database) override
    {
        return m_catalog.bindingModules(database);
    }

    QString scriptTable(const QString &database, const TableInfo &table, qint64 flags,
                        const QStringList &foreignKeysLeftOut) override
    {
        return m_catalog.scriptTable(database, table, flags, foreignKeysLeftOut);
    }

    void prefetchTableScripts(const QString &database,
                              const std::vector<TableInfo> &tables) override
    {
        m_catalog.prefetchTableScripts(database, tables);
    }

    QString scriptForeignKeys(const QString &database, const TableInfo &table,
                              const QStringList &names) override
    {
        return m_catalog.scriptForeignKeys(database, table, names);
    }

    QString scriptFunction(const QString &database, const ModuleInfo &f, qint64 flags) override
    {
        return m_catalog.scriptFunction(database, f, flags);
    }

    QString scriptProcedure(const QString &database, const ModuleInfo &p, qint64 flags) override
    {
        return m_catalog.scriptProcedure(database, p, flags);
    }

    std::vector<ObjectInfo> objects(const QString &database, ObjectKind kind) override
    {
        return m_catalog.objects(database, kind);
    }

    QString scriptObject(const QString &database, const ObjectInfo &object, qint64 flags) override
    {
        return m_catalog.scriptObject(database, object, flags);
    }

    QString dropObjectStatement(const ObjectInfo &object) const override
    {
        // Built from the object's description alone, without a query, which is what lets the
        // method be const.
        return catalogo::dropObject(object);
    }

    QString retargetDatabase(const QString &script, const QString &from,
                             const QString &to) const override
    {
        // Works on the text of the script only; neither database is looked at.
        return tsql::retargetDatabase(script, from, to);
    }

    std::vector<TableSequenceUse> sequencesUsedByTables(const QString &database) override
    {
        return m_catalog.sequencesUsedByTables(database);
    }

    QString raiseSequence(const QString &sourceDatabase, const ObjectInfo &source,
                          const QString &destinationDatabase) override
    {
        // The text is made from the source's sequence alone, so the destination's name has no part
        // in it.
        Q_UNUSED(destinationDatabase);
        return m_catalog.raiseSequence(sourceDatabase, source);
    }

    // Goes together with withTriggersDisabled below, which wraps a batch so that the given
    // triggers are off while it runs.
    bool disablesTriggers() const override { return true; }

    QString withTriggersDisabled(const TableInfo &table, const std::vector<ObjectInfo> &triggers,
                                 const QString &batch) const override
    {
        // A trigger listed without a schema takes its table's: t on dbo.A becomes [dbo].[t]. With
        // no enabled trigger the list stays empty.
        QStringList names;
        // One already off is left out: the ENABLE after the batch would
        // switch it on.
        for (const ObjectInfo &t : triggers)
            if (t.enabled)
                names << tsql::schemaQualified(t.schema.isEmpty() ? table.schema : t.schema,
                                               t.name);
        // The last argument says whether the server knows THROW, so the text built here depends on
        // connect having run.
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
        // With nothing to copy no right is needed, so the report is empty and no query is sent.
        if (!structure && !data)
            return {};
        std::vector<QueryResultData> results;
        try {
            results = run(catalogo::rightsQuery(source, destination, structure, data));
        } catch (const ServerError &e) {
            // A cancel or a lost connection must end the run, so it goes on to the caller. Any
            // other server error only leaves the rights unknown and becomes a note in the report.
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
        // The name the server gave is preferred; the one typed at connect fills in when it gave
        // none.
        if (read.login.isEmpty())
            read.login = m_login;
        // A sysadmin passes the server's permission checks, so the catalog reads below would be
        // wasted on one.
        if (read.sysadmin)
            return {};
        catalogo::RunFacts facts;
        facts.source = source;
        facts.destination = destination;
        facts.structure = structure;
        facts.data = data;
        // Each is true only where that database's rights were read and the login does not own it.
        // A side that could not be read counts as false here, so it causes no catalog reads;
        // judgeRights still receives it in read.
        const bool inDestination = read.destination.read && !read.destination.owner;
        const bool inSource = read.source.read && !read.source.owner;
        // Has to come before refillFacts, which walks this list. It is filled when either side
        // needs judging, since the same tables are read in the source and written in the
        // destination.
        if (data && (inDestination || inSource))
            facts.refilled = refilledTables(source, destination, structure);
        if (structure && inDestination)
            structureFacts(source, facts);
        // Only for a data copy into tables that already exist. When the structure is copied too,
        // structureFacts tells what is needed.
        if (data && !structure && inDestination)
            refillFacts(source, destination, facts);
        return catalogo::judgeRights(read, facts);
    }

    void executeImmediate(const QString &database, const QString &batch) override
    {
        // One text may hold several batches. They are sent one by one, in order, and a throw from
        // one leaves the later ones unsent.
        const QStringList batches = tsql::splitBatches(batch);
        bool onlyRows = true;
        for (const QString &b : batches)
            onlyRows = onlyRows && tsql::changesOnlyRows(b);
        // Done before anything is sent, so that a batch failing halfway cannot leave the catalog
        // with a structure that is no longer true. One batch that does more than change rows is
        // enough to forget the whole database.
        if (!onlyRows)
            m_catalog.forget(database);
        // Reset first, so that after a failure affectedRows says -1 and not the count of an
        // earlier call.
        m_affectedRows = -1;
        use(database);
        qint64 rows = -1;
        for (const QString &b : batches) {
            // Forgetting the name before the batch runs makes the next use switch explicitly, even
            // if the batch fails after having moved to another database.
            if (tsql::mayChangeDatabase(b))
                m_currentDatabase.clear();
            // The count so far goes in with each batch's results, starting at -1, so the helper
            // can carry it from one batch to the next.
            rows = tsql::insertedRows(run(b), rows);
        }
        m_affectedRows = rows;
    }

    // The rows of the inserts of insertBatch in the last batch; -1 for any
    // other batch: the connection sends no counts (NOCOUNT ON).
    qint64 affectedRows() const override { return m_affectedRows; }

    QueryResultData executeWithResults(const QString &statement) override
    {
        // Cleared before sending for the same reason as in executeImmediate: a failing statement
        // may already have moved the connection.
        if (tsql::mayChangeDatabase(statement))
            m_currentDatabase.clear();
        // No database context to tell which catalog a structure statement
        // changed (CREATE or DROP DATABASE, three-part names): all go.
        if (!tsql::leavesStructure(statement))
            m_catalog.clear();
        // Only the first result set is handed back; a statement that gives none yields an empty
        // result. No database is selected here, so the statement runs in whichever one is current.
        const std::vector<QueryResultData> r = run(statement);
        return r.empty() ? QueryResultData{} : r.front();
    }

    // The rights query reads both databases on one server; across two it
    // is not made, and the report says so.
    RightsCheck checkRightsAcross(const QString &, Engine &, const QString &, bool structure,
                                  bool data) override
    {
        // The report is empty when nothing is to be copied, as in checkRights. Otherwise it holds
        // one note and no query is made.
        RightsCheck r;
        if (structure || data)
            r.unseen << QStringLiteral("Permisos sin comprobar: en una copia entre dos "
                                       "servidores no se leen los del usuario %1 antes de empezar")
                            .arg(m_login);
        return r;
    }

    QString serverKind() const override { return QStringLiteral("SQL Server"); }

    QString serverIdentity() override
    {
        // The machine and the instance as the server names them: every name
        // a client may reach it by (an address, a host name, a port) leads
        // to the same two.
        const QueryResultData r = query(QStringLiteral(
            "SELECT CONVERT(nvarchar(128), SERVERPROPERTY('MachineName')) AS machine,\n"
            "    ISNULL(CONVERT(nvarchar(128), SERVERPROPERTY('InstanceName')), "
            "N'MSSQLSERVER') AS instance"));
        // A default instance has no InstanceName, so the query puts MSSQLSERVER in its place:
        // machine A gives "maquina A, instancia MSSQLSERVER".
        const QStringList f = r.rows.empty() ? QStringList() : r.rows.front();
        return QStringLiteral("maquina %1, instancia %2").arg(f.value(0), f.value(1));
    }

    // Asks both engines on each call and compares the two texts, so both must be connected.
    bool sameServerAs(Engine &other) override { return serverIdentity() == other.serverIdentity(); }

    QString dataDirectory() override
    {
        // One round trip brings three candidates. SERVERPROPERTY gives NULL for a property the
        // server does not know; database 1 is master and file 1 its primary data file, so master's
        // folder can stand in.
        const QueryResultData r = query(QStringLiteral(
            "SELECT CONVERT(nvarchar(4000), SERVERPROPERTY('InstanceDefaultDataPath')) AS "
            "instance_default_data_path,\n"
            "    (SELECT physical_name FROM sys.master_files WHERE database_id = 1 AND file_id = "
            "1) AS master_file,\n"
            "    (SELECT physical_name FROM master.sys.database_files WHERE file_id = 1) AS "
            "master_database_file"));
        const QStringList row = r.rows.empty() ? QStringList() : r.rows.front();
        // The first candidate is already a folder, the other two are paths of a file; the flag
        // passed to directoryWithSeparator tells the two cases apart.
        if (!row.value(0).trimmed().isEmpty())
            return tsql::directoryWithSeparator(row.value(0).trimmed(), true);
        // sys.master_files is tried before master's own list of files, and the first that yields a
        // folder wins. If neither does, the method throws, so a caller never receives an empty
        // folder.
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

    // SQL Server checks foreign keys at the end of a statement, so rows of one INSERT may refer to
    // each other in any order.
    bool checksForeignKeysPerRow() const override { return false; }

    // The keys stay defined but new rows are no longer checked against them. The order is suspend,
    // fill, resume, then verifyForeignKey for each key. An empty list gives an empty text.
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

    // WITH CHECK makes the server read the rows already in the table. It fails if one has no
    // match, and on success the key is trusted again.
    QString verifyForeignKey(const ForeignKeyInfo &key) const override
    {
        return onConstraints({key}, "WITH CHECK CHECK CONSTRAINT");
    }

    QString dropForeignKeyStatement(const ForeignKeyInfo &key) const override
    {
        return onConstraints({key}, "DROP CONSTRAINT");
    }

    // The flag goes up before the session is told, so that when the running statement stops, the
    // next run or use already throws. Nothing in this class lowers it again.
    void cancel() override
    {
        m_cancelled = true;
        m_session->cancel();
    }

    bool databasesHaveFiles() const override { return true; }

    qint64 roundTrips() const override { return m_session->roundTrips(); }

    // The wrapper receives ownership of the current session and returns the one used from then on.
    // The catalog's callbacks reach the session through the engine, so they follow the change.
    void wrapSession(const SessionWrapper &wrap) override { m_session = wrap(std::move(m_session)); }

private:
    // The tables a data copy refills: the source's user tables, those the
    // destination has where the structure is not re-created.
    std::vector<TableInfo> refilledTables(const QString &source, const QString &destination,
                                          bool structure)
    {
        // Filled only when the structure stays as it is. With structure set, all the source's user
        // tables count and the destination is not read.
        QSet<QString> there;
        if (!structure)
            for (const catalogo::Table &t : m_catalog.tablesOf(destination))
                if (t.info.typeOf == TableKind::User)
                    there.insert(rightsKey(t.info.schema, t.info.name));
        std::vector<TableInfo> r;
        for (const catalogo::Table &t : m_catalog.tablesOf(source))
            if (t.info.typeOf == TableKind::User &&
                (structure || there.contains(rightsKey(t.info.schema, t.info.name))))
                r.push_back(t.info);
        return r;
    }

    // What a structure copy creates, and in which schemas.
    void structureFacts(const QString &source, catalogo::RunFacts &facts)
    {
        QStringList &schemas = facts.schemas;
        // Adds a schema once, in the order first met. An empty name counts as dbo, so "" followed
        // by "dbo" leaves a single entry.
        const auto schemaOf = [&](const QString &schema) {
            const QString s = schema.isEmpty() ? QStringLiteral("dbo") : schema;
            if (!schemas.contains(s))
                schemas << s;
        };
        const std::vector<catalogo::Table> &tables = m_catalog.tablesOf(source);
        for (const catalogo::Table &t : tables)
            if (t.info.typeOf == TableKind::User || t.info.typeOf == catalogo::HistoryTableTypeOf) {
                facts.tables = true;
                schemaOf(t.info.schema);
            }
        // The alias types the tables' columns and the modules' parameters
        // use are created with them.
        bool aliasTypes = false;
        if (facts.tables) {
            // Called for what it makes the catalog read, since its result is dropped: the loop
            // below looks at the alias types through the same reference. front() is valid because
            // facts.tables is set only when the list has an entry.
            m_catalog.tableOf(source, tables.front().info, true);
            for (const catalogo::Table &t : tables)
                aliasTypes = aliasTypes || !t.aliasTypes.empty();
        }
        // First the functions, then the procedures, each setting its own flag as soon as one
        // module turns up.
        for (bool functions : {true, false})
            for (const catalogo::Module &m : m_catalog.modulesOf(source, functions)) {
                (functions ? facts.functions : facts.procedures) = true;
                aliasTypes = aliasTypes || !m.aliasTypes.empty();
                schemaOf(m.info.schema);
            }
        for (ObjectKind kind : {ObjectKind::View, ObjectKind::Trigger, ObjectKind::Sequence,
                                ObjectKind::Synonym, ObjectKind::XmlSchemaCollection}) {
            for (const catalogo::Object &o : m_catalog.objectsOf(source, kind)) {
                // A trigger lives in the schema of its table, so the parent's schema is the one
                // that counts.
                schemaOf(kind == ObjectKind::Trigger ? o.info.parent.schema : o.info.schema);
                facts.views = facts.views || kind == ObjectKind::View;
                facts.synonyms = facts.synonyms || kind == ObjectKind::Synonym;
                facts.xmlCollections =
                    facts.xmlCollections || kind == ObjectKind::XmlSchemaCollection;
                aliasTypes = aliasTypes || !o.aliasTypes.empty();
            }
        }
        for (const catalogo::TableType &t : m_catalog.tableTypesOf(source)) {
            facts.types = true;
            schemaOf(t.object.info.schema);
        }
        // Alias types need the same right as table types, so a source with no table types still
        // sets this flag if a column, parameter or object uses an alias type.
        facts.types = facts.types || aliasTypes;
        facts.databaseTriggers = !m_catalog.objectsOf(source, ObjectKind::DatabaseTrigger).empty();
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
            // The destination's own table is examined, not the source's, because that is where the
            // rows go. One entry a table is enough, however many columns it has.
            const catalogo::Table &d = m_catalog.tableOf(destination, t, false);
            if (std::any_of(d.columns.begin(), d.columns.end(), [](const catalogo::Column &c) {
                    return c.identity && !c.serverFilled();
                }))
                facts.altered.push_back(
                    {d.info, QStringLiteral("llenar su columna de identidad con los valores del "
                                            "origen (SET IDENTITY_INSERT)")});
        }
        QSet<QString> theirs;
        // A first pass, so that the source's triggers are read only if the destination has an
        // enabled trigger on a refilled table.
        bool anyTrigger = false;
        for (const catalogo::Object &o : m_catalog.objectsOf(destination, ObjectKind::Trigger))
            anyTrigger = anyTrigger || (o.info.enabled &&
                                        refilled.contains(rightsKey(o.info.parent.schema,
                                                                    o.info.parent.name)));
        if (anyTrigger)
            for (const catalogo::Object &o : m_catalog.objectsOf(source, ObjectKind::Trigger))
                theirs.insert(rightsKey(o.info.parent.schema, o.info.parent.name) + QChar(0x1e) +
                              rightsKey(o.info.schema, o.info.name));
        // A trigger counts when it is enabled, sits on a refilled table and exists in the source
        // under the same table and name. The set keeps it to one entry a table, even with several
        // such triggers.
        QSet<QString> withTriggers;
        for (const catalogo::Object &o : m_catalog.objectsOf(destination, ObjectKind::Trigger)) {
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
        // Only keys between two different refilled tables can matter here. A key from a table to
        // itself is left out, as is one that leads to a table the run does not touch.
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
            // Walks from the referenced table up through its parents, looking for the key's own
            // table. With A to B, B to C and C to A, the walk for A visits B and C, then meets A:
            // a cycle. For D to A it visits A, B and C, finds A already seen and ends, so D is not
            // on one. Without seen that second walk would not end.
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
        // With no sequence in the destination there is none to raise, and the source's uses need
        // not be read.
        if (m_catalog.objectsOf(destination, ObjectKind::Sequence).empty())
            return;
        QSet<QString> inDestination, raised;
        for (const catalogo::Object &o : m_catalog.objectsOf(destination, ObjectKind::Sequence))
            inDestination.insert(rightsKey(o.info.schema, o.info.name));
        // A sequence counts if a refilled table uses it in the source and the destination has one
        // of the same name. Several tables may share it, so raised keeps it to one entry.
        for (const TableSequenceUse &u : sequencesUsedByTables(source)) {
            const QString k = rightsKey(u.sequence.schema, u.sequence.name);
            if (refilled.contains(rightsKey(u.table.schema, u.table.name)) &&
                inDestination.contains(k) && !raised.contains(k)) {
                raised.insert(k);
                facts.sequences.push_back(u.sequence);
            }
        }
    }

    // One text for schema and name, used in the sets above. The control character between them
    // keeps "a" with "bc" apart from "ab" with "c", and an empty schema matches dbo.
    static QString rightsKey(const QString &schema, const QString &name)
    {
        return (schema.isEmpty() ? QStringLiteral("dbo") : schema) + QChar(0x1f) + name;
    }

    // ALTER TABLE [s].[t] <action> [key], one line a key.
    static QString onConstraints(const std::vector<ForeignKeyInfo> &keys, const char *action)
    {
        // The action is pasted as it stands, so it has to be a fixed piece of T-SQL. The lines
        // form one batch: key F on dbo.A with DROP CONSTRAINT gives ALTER TABLE [dbo].[A] DROP
        // CONSTRAINT [F].
        QStringList s;
        for (const ForeignKeyInfo &k : keys)
            s << QStringLiteral("ALTER TABLE ") +
                     tsql::schemaQualified(k.table.schema, k.table.name) + QLatin1Char(' ') +
                     QLatin1String(action) + QLatin1Char(' ') + tsql::quoteIdentifier(k.name);
        return s.join(QLatin1Char('\n'));
    }

    std::vector<QueryResultData> run(const QString &batch)
    {
        // Looks at the flag before sending, so a task made of many statements stops at the next
        // one after a cancel.
        if (m_cancelled)
            throw errorCancelado();
        return m_session->queryAll(batch);
    }

    QueryResultData query(const QString &statement)
    {
        // For statements with a single result set: later sets are dropped, and none at all becomes
        // an empty result.
        const std::vector<QueryResultData> r = run(statement);
        return r.empty() ? QueryResultData{} : r.front();
    }

    void use(const QString &database)
    {
        // An empty name means the caller has no preference. A name equal to the remembered one
        // saves a round trip.
        if (database.isEmpty() || database == m_currentDatabase)
            return;
        if (m_cancelled)
            throw errorCancelado();
        m_session->useDatabase(database);
        // Recorded only after the switch succeeded, so a failed one is not taken for done.
        m_currentDatabase = database;
    }

    // Every talk with the server goes through it.
    std::unique_ptr<Session> m_session;
    // Empty means not known, which makes the next use switch in any case.
    QString m_currentDatabase;
    QString m_login; // as typed: the account the rights are told for
    qint64 m_affectedRows = -1; // of the last executeImmediate
    bool m_hasThrow = true;
    // Atomic so that cancel can be called from another thread while a statement is running.
    std::atomic<bool> m_cancelled{false};
    // Declared last because its callbacks use the session, the current database and the cancel
    // flag: those members are built before it and destroyed after it.
    catalogo::Catalog m_catalog{[this](const QString &statement) { return query(statement); },
                                [this](const QString &database) { use(database); },
                                [this] { return m_cancelled.load(); }};
};

} // namespace

std::unique_ptr<Engine> createSqlServerEngine(const QString &serverName,
                                              std::unique_ptr<SqlServerTransport> transport,
                                              const SqlServerOptions &options)
{
    Q_UNUSED(serverName);
    // Ownership passes down the chain: the session takes the transport, and the engine takes the
    // session.
    return std::make_unique<SqlServerEngine>(
        std::make_unique<SqlServerSession>(std::move(transport), options));
}

std::unique_ptr<Engine> createSqlServerEngine(const QString &serverName)
{
    // Takes the ODBC transport and the default options that the header declares for the other
    // overload.
    return createSqlServerEngine(serverName, createOdbcTransport());
}
