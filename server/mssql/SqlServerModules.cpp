// Functions, procedures, views and triggers (of a table, a view or the
// database): their queries, their texts and their scripts.

#include "SqlServerCatalogParts.h"

#include "ServerError.h"
#include <QSet>
#include <functional>

namespace catalogo {

// Pairs each object with the alias types its parameters use. A type used by three parameters of
// one procedure gives one row, thanks to DISTINCT; CLR and table types are filtered out. modulesOf
// reads the two columns by position, so their order here matters.
QString moduleTypesQuery(const QString &database)
{
    return withPrefix("SELECT DISTINCT p.object_id, p.user_type_id\n"
                      "FROM {p}all_parameters AS p\n"
                      "JOIN {p}types AS t ON t.user_type_id = p.user_type_id\n"
                      "WHERE t.is_user_defined = 1 AND t.is_assembly_type = 0 AND "
                      "t.is_table_type = 0\n"
                      "ORDER BY p.object_id, p.user_type_id",
                      database);
}

namespace {

// The types text is pasted unescaped into the IN list, so it must be a list of quoted literals
// written in the code. The LEFT JOIN keeps modules without a row in sql_modules, such as CLR ones;
// their definition arrives as NULL and readModules marks them. The order, name and then schema,
// decides which module moduleOf finds when no schema is given.
QString modulesQuery(const QString &database, const char *types)
{
    return withPrefix("SELECT o.object_id, o.name, s.name AS schema_name, o.type, m.definition,\n"
                      "    m.uses_ansi_nulls, m.uses_quoted_identifier\n"
                      "FROM {p}objects AS o\n"
                      "JOIN {p}schemas AS s ON s.schema_id = o.schema_id\n"
                      "LEFT JOIN {p}sql_modules AS m ON m.object_id = o.object_id\n"
                      "WHERE o.type IN (",
                      database) +
           QString::fromLatin1(types) +
           QStringLiteral(") AND o.is_ms_shipped = 0\nORDER BY o.name, s.name");
}

} // namespace

// Scalar, inline and multi-statement functions, plus the two CLR kinds. The guard before DROP
// FUNCTION in scriptModule repeats this list, so a kind added here must be added there too.
QString functionsQuery(const QString &database)
{
    return modulesQuery(database, "'FN', 'IF', 'TF', 'FS', 'FT'");
}

// The same holds for procedures: these three codes appear again in the guard before DROP
// PROCEDURE.
QString proceduresQuery(const QString &database)
{
    return modulesQuery(database, "'P', 'PC', 'RF'");
}

// Also brings is_schema_bound, which readViewDependencies needs in order to tell the views that
// hold their tables from those that merely read them.
QString viewsQuery(const QString &database)
{
    return withPrefix("SELECT v.object_id, v.name, s.name AS schema_name, m.definition,\n"
                      "    m.uses_ansi_nulls, m.uses_quoted_identifier, m.is_schema_bound\n"
                      "FROM {p}views AS v\n"
                      "JOIN {p}schemas AS s ON s.schema_id = v.schema_id\n"
                      "LEFT JOIN {p}sql_modules AS m ON m.object_id = v.object_id\n"
                      "WHERE v.is_ms_shipped = 0\n"
                      "ORDER BY v.name, s.name",
                      database);
}

// A schema-bound reference has one row per column in sql_expression_dependencies, so DISTINCT
// reduces a view reading five columns of a table to a single row. References of a view to itself
// are left out.
QString viewDependenciesQuery(const QString &database)
{
    // Only the references the server resolved: those of the same database.
    return withPrefix(
        "SELECT DISTINCT d.referencing_id, r.object_id AS referenced_id,\n"
        "    r.name AS referenced_name, rs.name AS referenced_schema, r.type AS referenced_type\n"
        "FROM {p}sql_expression_dependencies AS d\n"
        "JOIN {p}views AS v ON v.object_id = d.referencing_id\n"
        "JOIN {p}objects AS r ON r.object_id = d.referenced_id AND r.type IN ('U', 'V')\n"
        "JOIN {p}schemas AS rs ON rs.schema_id = r.schema_id\n"
        "WHERE d.referenced_id <> d.referencing_id\n"
        "ORDER BY d.referencing_id, referenced_schema, referenced_name",
        database);
}

// A DML trigger has no schema column of its own in sys.triggers, so schema_name comes from the
// parent object. parent_class = 1 keeps the triggers of tables and views and leaves those of the
// database to the next query.
QString triggersQuery(const QString &database)
{
    return withPrefix(
        "SELECT tr.object_id, tr.name, ps.name AS schema_name, tr.parent_id,\n"
        "    p.name AS parent_name, p.type AS parent_type, tr.is_disabled,\n"
        "    tr.is_instead_of_trigger, m.definition, m.uses_ansi_nulls, m.uses_quoted_identifier\n"
        "FROM {p}triggers AS tr\n"
        "JOIN {p}objects AS p ON p.object_id = tr.parent_id\n"
        "JOIN {p}schemas AS ps ON ps.schema_id = p.schema_id\n"
        "LEFT JOIN {p}sql_modules AS m ON m.object_id = tr.object_id\n"
        "WHERE tr.parent_class = 1 AND tr.is_ms_shipped = 0\n"
        "ORDER BY ps.name, p.name, tr.name",
        database);
}

// parent_class = 0 means the trigger belongs to the database itself: there is no parent and no
// schema to select, and readTriggers must not ask for those columns.
QString databaseTriggersQuery(const QString &database)
{
    return withPrefix("SELECT tr.object_id, tr.name, tr.is_disabled, tr.is_instead_of_trigger,\n"
                      "    m.definition, m.uses_ansi_nulls, m.uses_quoted_identifier\n"
                      "FROM {p}triggers AS tr\n"
                      "LEFT JOIN {p}sql_modules AS m ON m.object_id = tr.object_id\n"
                      "WHERE tr.parent_class = 0 AND tr.is_ms_shipped = 0\n"
                      "ORDER BY tr.name",
                      database);
}

// Covers DML and DDL triggers of the whole database in one go; readTriggerEvents drops the rows of
// triggers that are not in its list. Sorting by type keeps the joined event text stable from one
// read to the next.
QString triggerEventsQuery(const QString &database)
{
    return withPrefix("SELECT te.object_id, te.type, te.type_desc, te.is_first, te.is_last\n"
                      "FROM {p}trigger_events AS te\n"
                      "ORDER BY te.object_id, te.type",
                      database);
}

// Only modules created WITH SCHEMABINDING, and only those that reference something. The order is
// part of the contract: readBindingModules groups consecutive rows, so all the rows of a module
// must come together.
QString bindingModulesQuery(const QString &database)
{
    return withPrefix(
        "SELECT DISTINCT o.name AS module_name, os.name AS module_schema, o.type AS module_type,\n"
        "    r.name AS referenced_name, rs.name AS referenced_schema, r.type AS referenced_type\n"
        "FROM {p}sql_modules AS m\n"
        "JOIN {p}objects AS o ON o.object_id = m.object_id AND o.type IN ('V', 'FN', 'IF', 'TF')\n"
        "JOIN {p}schemas AS os ON os.schema_id = o.schema_id\n"
        "JOIN {p}sql_expression_dependencies AS d ON d.referencing_id = m.object_id\n"
        "JOIN {p}objects AS r ON r.object_id = d.referenced_id\n"
        "    AND r.type IN ('U', 'V', 'FN', 'IF', 'TF')\n"
        "JOIN {p}schemas AS rs ON rs.schema_id = r.schema_id\n"
        "WHERE m.is_schema_bound = 1 AND d.referenced_id <> d.referencing_id\n"
        "ORDER BY module_schema, module_name, referenced_schema, referenced_name",
        database);
}

std::vector<Module> readModules(const QueryResultData &data)
{
    const Rows rows(data);
    std::vector<Module> modules;
    for (qsizetype r = 0; r < rows.count(); ++r) {
        Module m;
        m.objectId = rows.number(r, "object_id");
        m.info.name = rows.text(r, "name");
        m.info.schema = rows.text(r, "schema_name");
        // The type column is char(2), so one-letter codes arrive padded, as 'P ' for a procedure.
        m.type = rows.text(r, "type").trimmed();
        m.definition = rows.text(r, "definition");
        // NULL (encrypted, or CLR) arrives as empty text; a real module never is.
        m.definitionIsNull = m.definition.trimmed().isEmpty();
        // Compared against "0" rather than "1" so that a NULL, which a module without a
        // sql_modules row gives, counts as ON. Only an explicit 0 makes scriptModule write OFF.
        m.ansiNulls = rows.text(r, "uses_ansi_nulls").trimmed() != QLatin1String("0");
        m.quotedIdentifier = rows.text(r, "uses_quoted_identifier").trimmed() != QLatin1String("0");
        modules.push_back(std::move(m));
    }
    return modules;
}

std::vector<Object> readViews(const QueryResultData &data)
{
    // readObjects walks the rows; the lambda adds just what is particular to views.
    return readObjects(data, ObjectKind::View, [](const Rows &rows, qsizetype i, Object &o) {
        readDefinition(rows, i, o);
        o.schemaBound = rows.flag(i, "is_schema_bound");
    });
}

// Fills reads, boundTables and boundModules of views already loaded. A first pass sorts the rows
// into views and tables per reader, and a second one follows the schema-bound views to their
// tables. reads is appended to and not cleared, so a second call on the same vector would repeat
// its entries.
void readViewDependencies(const QueryResultData &data, std::vector<Object> &views)
{
    const Rows rows(data);
    // Holds pointers into the caller's vector, so nothing may be added to or removed from views
    // while this function runs.
    QHash<qint64, Object *> byId;
    for (Object &v : views)
        byId.insert(v.objectId, &v);
    QHash<qint64, std::vector<qint64>> viewsRead;
    QHash<qint64, std::vector<TableInfo>> tablesRead;
    for (qsizetype i = 0; i < rows.count(); ++i) {
        // A row whose reader is not in the list is skipped; value() gives a null pointer for an
        // unknown id.
        Object *v = byId.value(rows.number(i, "referencing_id"));
        if (!v)
            continue;
        const QString name = rows.text(i, "referenced_name");
        const QString schema = rows.text(i, "referenced_schema");
        // The query lets through only 'U' and 'V', so whatever is not a view here is a user table.
        if (rows.text(i, "referenced_type").trimmed() == QLatin1String("V")) {
            v->info.reads.push_back({name, schema});
            viewsRead[v->objectId].push_back(rows.number(i, "referenced_id"));
        } else {
            tablesRead[v->objectId].push_back({name, schema, TableKind::User});
        }
    }
    // A schema-bound view holds its tables, and through the schema-bound
    // views it reads (each of which it holds in turn), theirs.
    std::function<void(qint64, std::vector<TableInfo> &, QSet<qint64> &)> collect =
        [&](qint64 id, std::vector<TableInfo> &out, QSet<qint64> &seen) {
            // Each view is visited once per search. If A reads B and C and both read D, the tables
            // of D are gathered on the first path and the second one stops here; a cycle would
            // stop here as well.
            if (seen.contains(id))
                return;
            seen.insert(id);
            const Object *v = byId.value(id);
            // A view without schema binding holds nothing, so the descent ends at it and its
            // tables are not added.
            if (!v || !v->schemaBound)
                return;
            // Different views may read the same table, so name and schema are compared before
            // adding it: the list keeps one entry, at the place where it was first found.
            for (const TableInfo &t : tablesRead.value(id))
                if (std::none_of(out.begin(), out.end(), [&](const TableInfo &x) {
                        return x.name == t.name && x.schema == t.schema;
                    }))
                    out.push_back(t);
            // With A over T1 and B, and B over T2, collecting A gives T1 and then T2: the direct
            // tables come before those reached through other views.
            for (qint64 read : viewsRead.value(id))
                collect(read, out, seen);
        };
    for (Object &v : views) {
        if (!v.schemaBound)
            continue;
        // A fresh set for each view; a shared one would make later views skip the branches an
        // earlier one had already walked.
        QSet<qint64> seen;
        collect(v.objectId, v.info.boundTables, seen);
        // Only the views read directly, unlike the tables: if A reads B and B reads C, A lists
        // just B, and C appears under B.
        v.info.boundModules = v.info.reads;
    }
}

// Turns one row per reference into one entry per module, with its tables and its modules in
// separate lists.
std::vector<BindingModule> readBindingModules(const QueryResultData &data)
{
    const Rows rows(data);
    std::vector<BindingModule> r;
    for (qsizetype i = 0; i < rows.count(); ++i) {
        const ModuleInfo module{rows.text(i, "module_name"), rows.text(i, "module_schema")};
        // A new entry starts when name or schema differs from the last one. Three rows for dbo.v1
        // followed by two for dbo.v2 give two entries; unsorted rows would split a module into
        // several.
        if (r.empty() || r.back().module.name != module.name ||
            r.back().module.schema != module.schema) {
            BindingModule b;
            b.module = module;
            b.view = rows.text(i, "module_type").trimmed() == QLatin1String("V");
            r.push_back(std::move(b));
        }
        const QString name = rows.text(i, "referenced_name");
        const QString schema = rows.text(i, "referenced_schema");
        // The query admits tables, views and functions, so the other branch receives views and
        // functions alike.
        if (rows.text(i, "referenced_type").trimmed() == QLatin1String("U"))
            r.back().tables.push_back({name, schema, TableKind::User});
        else
            r.back().modules.push_back({name, schema});
    }
    return r;
}

// Serves both trigger queries; kind must match the query that produced the data, since it decides
// which columns are read.
std::vector<Object> readTriggers(const QueryResultData &data, ObjectKind kind)
{
    return readObjects(data, kind, [kind](const Rows &rows, qsizetype i, Object &o) {
        readDefinition(rows, i, o);
        if (kind == ObjectKind::DatabaseTrigger) {
            o.info.schema.clear();
        } else {
            o.parentId = rows.number(i, "parent_id");
            // The query's schema_name is that of the parent, so the same value serves for the
            // trigger and for its table.
            o.info.parent = {rows.text(i, "parent_name"), o.info.schema, TableKind::User};
        }
        o.info.timing = rows.flag(i, "is_instead_of_trigger") ? QStringLiteral("INSTEAD OF")
                                                               : QStringLiteral("AFTER");
        o.info.enabled = !rows.flag(i, "is_disabled");
    });
}

void readTriggerEvents(const QueryResultData &data, std::vector<Object> &triggers)
{
    const Rows rows(data);
    QHash<qint64, Object *> byId;
    for (Object &t : triggers) {
        // Cleared first, so that reading the events again replaces the old ones instead of adding
        // to them.
        t.events.clear();
        byId.insert(t.objectId, &t);
    }
    for (qsizetype i = 0; i < rows.count(); ++i)
        if (Object *t = byId.value(rows.number(i, "object_id")))
            t->events.push_back({rows.text(i, "type_desc").trimmed(), rows.flag(i, "is_first"),
                                 rows.flag(i, "is_last")});
    // Runs over every trigger, also those without rows, whose event text becomes empty. One fired
    // by INSERT and UPDATE gets "INSERT,UPDATE", with no space after the comma.
    for (Object &t : triggers) {
        QStringList events;
        for (const TriggerEvent &e : t.events)
            events << e.type;
        t.info.event = events.join(QLatin1Char(','));
    }
}

// Builds the script as a sequence of batches: preparation and settings, the CREATE, the extended
// properties and, if needed, the settings put back. flags decides whether the drop and the CREATE
// go in.
QString scriptModule(const Module &m, bool isFunction, qint64 flags, const QString &defaultSchema,
                     const std::vector<ExtendedProperty> &properties)
{
    const QString name = tsql::schemaQualified(m.info.schema, m.info.name);
    // Checked before looking at flags, so a module without text throws even when only its drop was
    // asked for.
    if (m.definitionIsNull)
        throw ScriptUnavailableError(
            QStringLiteral("(el servidor no entrega el texto de ") + name +
            QStringLiteral(": esta cifrado, es CLR o el usuario no tiene permiso VIEW DEFINITION)"));
    QStringList batches;
    QString first;
    // The guard checks the type as well as the name, so an object of another kind with the same
    // name is not hit by a DROP that does not suit it.
    if (flags & ScriptDrops) {
        first = ensureSchema(m.info.schema);
        if (isFunction)
            first += QStringLiteral(
                         "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(") +
                     tsql::objectLiteral(m.info.schema, m.info.name) +
                     QStringLiteral(
                         ") AND type IN (N'FN', N'IF', N'TF', N'FS', N'FT')) DROP FUNCTION ") +
                     name + QLatin1Char('\n');
        else
            first += QStringLiteral(
                         "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(") +
                     tsql::objectLiteral(m.info.schema, m.info.name) +
                     QStringLiteral(") AND type IN (N'P', N'PC', N'RF')) DROP PROCEDURE ") + name +
                     QLatin1Char('\n');
    } else {
        first = ensureSchema(m.info.schema);
    }
    // After the drop and before the CREATE, because the parameters name these types and the module
    // cannot be created without them.
    first += aliasTypeStatements(m.aliasTypes);
    // The two settings are saved with the module and rule its body: replay
    // them before the CREATE, which must be alone in its batch.
    first += QStringLiteral("SET ANSI_NULLS ") +
             (m.ansiNulls ? QStringLiteral("ON") : QStringLiteral("OFF")) +
             QStringLiteral("\nSET QUOTED_IDENTIFIER ") +
             (m.quotedIdentifier ? QStringLiteral("ON") : QStringLiteral("OFF"));
    batches << first;
    // The stored text, byte for byte, under the module's current name: a
    // module renamed since its creation still has its old name in the text.
    if (flags & ScriptPrimaryObject)
        batches << tsql::renameModuleHeader(m.definition,
                                            m.info.schema.isEmpty() ? QStringLiteral("dbo")
                                                                    : m.info.schema,
                                            m.info.name, defaultSchema);
    // Properties are attached to an existing object, so they follow the CREATE and are left out
    // when there is none.
    if ((flags & ScriptPrimaryObject) && !properties.empty())
        batches << extendedPropertiesBatch(properties);
    // SET options last for the whole session and would reach whatever runs next. With ANSI_NULLS
    // OFF and QUOTED_IDENTIFIER ON, the first batch sets exactly that and this one leaves both ON;
    // if both were ON already, nothing is added.
    if (!m.ansiNulls || !m.quotedIdentifier)
        batches << QStringLiteral("SET ANSI_NULLS ON\nSET QUOTED_IDENTIFIER ON");
    return joinBatches(batches);
}

QString scriptView(const Object &o, qint64 flags, const QString &defaultSchema,
                   const std::vector<ExtendedProperty> &properties)
{
    // Without the CREATE the text is not needed, so a view whose definition cannot be read can
    // still take this path.
    if (!(flags & ScriptPrimaryObject))
        return dropOnly(o.info, flags);
    const QString schema = o.info.schema.isEmpty() ? QStringLiteral("dbo") : o.info.schema;
    requireDefinition(o, tsql::schemaQualified(schema, o.info.name));
    // Opening and settings form a single batch, which leaves CREATE VIEW alone in the next one, as
    // the server demands.
    QStringList batches{opening(o.info, flags) + savedSettings(o)};
    // The stored text under the view's name of today, as for a module.
    batches << tsql::renameModuleHeader(o.definition, schema, o.info.name, defaultSchema);
    addProperties(batches, properties);
    if (!o.ansiNulls || !o.quotedIdentifier)
        batches << QStringLiteral("SET ANSI_NULLS ON\nSET QUOTED_IDENTIFIER ON");
    return joinBatches(batches);
}

QString scriptTrigger(const Object &o, qint64 flags,
                      const std::vector<ExtendedProperty> &properties)
{
    if (!(flags & ScriptPrimaryObject))
        return dropOnly(o.info, flags);
    const bool ofDatabase = o.info.kind == ObjectKind::DatabaseTrigger;
    // The trigger's own schema comes first, then its parent's, and dbo if both are empty.
    const QString schema = o.info.schema.isEmpty()
                               ? (o.info.parent.schema.isEmpty() ? QStringLiteral("dbo")
                                                                 : o.info.parent.schema)
                               : o.info.schema;
    const QString name = ofDatabase ? tsql::quoteIdentifier(o.info.name)
                                    : tsql::schemaQualified(schema, o.info.name);
    requireDefinition(o, name);
    // The drop is written only when asked for, and ends in a line break so that the SET lines
    // start on their own line within the same batch.
    QStringList batches{((flags & ScriptDrops) ? dropObject(o.info) + QLatin1Char('\n')
                                               : QString()) +
                        savedSettings(o)};
    // A DML trigger always lives in its table's schema: the text needs none.
    batches << (ofDatabase ? o.definition
                           : tsql::renameModuleHeader(o.definition, schema, o.info.name, schema));
    // Its place among the triggers of the same event, and its state. A DDL
    // trigger is named without brackets there: it has no schema to parse.
    const QString forOrder = ofDatabase ? o.info.name : name;
    // One call per event and place, after the CREATE because the procedure needs the trigger to
    // exist. A trigger that goes first for INSERT and last for UPDATE gives two calls, First with
    // INSERT and Last with UPDATE; one with no fixed place gives none.
    for (const TriggerEvent &e : o.events)
        for (const auto &[place, order] :
             {std::pair{e.first, "First"}, std::pair{e.last, "Last"}})
            if (place)
                batches << QStringLiteral("EXEC sys.sp_settriggerorder @triggername = ") +
                               tsql::literal(forOrder) + QStringLiteral(", @order = N'") +
                               QLatin1String(order) + QStringLiteral("', @stmttype = ") +
                               tsql::literal(e.type) +
                               (ofDatabase ? QStringLiteral(", @namespace = N'DATABASE'")
                                           : QString());
    // CREATE TRIGGER leaves the trigger enabled, so a disabled one has to be switched off
    // afterwards. This statement takes the bracketed name, unlike sp_settriggerorder above.
    if (!o.info.enabled)
        batches << QStringLiteral("DISABLE TRIGGER ") + name + QStringLiteral(" ON ") +
                       (ofDatabase ? QStringLiteral("DATABASE")
                                   : tsql::schemaQualified(o.info.parent.schema.isEmpty()
                                                               ? schema
                                                               : o.info.parent.schema,
                                                           o.info.parent.name));
    addProperties(batches, properties);
    if (!o.ansiNulls || !o.quotedIdentifier)
        batches << QStringLiteral("SET ANSI_NULLS ON\nSET QUOTED_IDENTIFIER ON");
    return joinBatches(batches);
}

namespace {

std::vector<ModuleInfo> infos(const std::vector<Module> &modules)
{
    std::vector<ModuleInfo> r;
    r.reserve(modules.size());
    for (const Module &m : modules)
        r.push_back(m.info);
    return r;
}

} // namespace

std::vector<ModuleInfo> Catalog::functions(const QString &database)
{
    return infos(modulesOf(database, true));
}

std::vector<ModuleInfo> Catalog::procedures(const QString &database)
{
    return infos(modulesOf(database, false));
}

// Loads the list on first use and then answers from the cache. Functions and procedures have
// separate flags and lists, but share the map of parameter types, which is queried once per
// database. The reference returned points into the cache and is good only while that entry lasts.
const std::vector<Module> &Catalog::modulesOf(const QString &database, bool functions)
{
    DatabaseCache &c = m_caches[database];
    bool &read = functions ? c.functionsRead : c.proceduresRead;
    std::vector<Module> &list = functions ? c.functions : c.procedures;
    if (!read) {
        list = readModules(
            query(functions ? functionsQuery(database) : proceduresQuery(database)));
        read = true;
        // The alias types the parameters use, created with the module.
        if (!c.moduleTypes) {
            // This map hides the flag of the same name declared above; inside this block read
            // means the ids of the types by object.
            QHash<qint64, std::vector<qint64>> read;
            for (const QStringList &row : query(moduleTypesQuery(database)).rows)
                read[row.value(0).trimmed().toLongLong()].push_back(
                    row.value(1).trimmed().toLongLong());
            c.moduleTypes = std::move(read);
        }
        const auto &parameterTypes = *c.moduleTypes;
        // The alias types are loaded only if some parameter uses one, which spares a database
        // without them that step.
        if (!parameterTypes.isEmpty()) {
            const QHash<qint64, AliasType> &types = aliasTypesOf(database, c);
            // The map covers functions and procedures together; each list picks out its own by
            // object id. An id missing from the alias types is passed over without error.
            for (Module &m : list)
                for (qint64 id : parameterTypes.value(m.objectId))
                    if (types.contains(id))
                        m.aliasTypes.push_back(types.value(id));
        }
    }
    return list;
}

// An empty schema matches any, and the first by name wins: with f in both dbo and ventas, the
// list's order gives dbo. Names are compared exactly, case included, whatever the collation of the
// database. The result refers to the cached list.
const Module &Catalog::moduleOf(const QString &database, const ModuleInfo &m, bool functions)
{
    for (const Module &x : modulesOf(database, functions))
        if (x.info.name == m.name && (m.schema.isEmpty() || x.info.schema == m.schema))
            return x;
    throw ServerError(
        QStringLiteral("El objeto %1 no existe en la base %2").arg(m.name, database));
}

QString Catalog::scriptFunction(const QString &database, const ModuleInfo &f, qint64 flags)
{
    // The two booleans must agree: the first picks the list to search and the second the kind of
    // DROP to write.
    return scriptModule(database, moduleOf(database, f, true), true, flags);
}

QString Catalog::scriptProcedure(const QString &database, const ModuleInfo &p, qint64 flags)
{
    return scriptModule(database, moduleOf(database, p, false), false, flags);
}

QString Catalog::scriptModule(const QString &database, const Module &m, bool isFunction,
                              qint64 flags)
{
    const QString &schema = defaultSchemaOf(database);
    // Without the CREATE the properties would go unused, so they are not asked for. The catalogo::
    // prefix is needed because the member of the same name hides the free function.
    if (!(flags & ScriptPrimaryObject))
        return catalogo::scriptModule(m, isFunction, flags, schema);
    return catalogo::scriptModule(m, isFunction, flags, schema,
                                  propertiesOf(database, objectKey(m.objectId)));
}

// Read in the source, for the destination is not known when the script is
// made. A login without a user of its own there (a sysadmin is dbo) gets dbo.
const QString &Catalog::defaultSchemaOf(const QString &database)
{
    DatabaseCache &c = m_caches[database];
    if (!c.defaultSchema) {
        const QueryResultData r = query(
            QStringLiteral("SELECT dp.default_schema_name FROM ") +
            tsql::quoteIdentifier(database) +
            QStringLiteral(".sys.database_principals AS dp WHERE dp.sid = SUSER_SID()"));
        // No row, or a NULL schema, ends up as empty text and so as dbo; the answer is kept and
        // the query is not repeated for this database.
        const QString schema = r.rows.empty() ? QString() : r.rows.front().value(0).trimmed();
        c.defaultSchema = schema.isEmpty() ? QStringLiteral("dbo") : schema;
    }
    return *c.defaultSchema;
}

std::vector<BindingModule> Catalog::bindingModules(const QString &database)
{
    // Babelfish's views hold what they read, as objects(View) tells;
    // what its functions read is not kept.
    if (m_babelfish)
        return {};
    // When the optional query yields no result the list is empty, so a caller cannot tell that
    // from a database without schema-bound modules. Nothing is cached: each call asks again.
    if (const auto rows = optionalQuery(bindingModulesQuery(database)))
        return readBindingModules(*rows);
    return {};
}

// The tables, views and functions of the database by name, for the
// reads of views told from their text.
std::vector<NamedObject> Catalog::namedObjects(const QString &database,
                                              const std::vector<Object> &views)
{
    std::vector<NamedObject> r;
    // Only user tables are taken; tablesOf may list other kinds.
    for (const Table &t : tablesOf(database))
        if (t.info.typeOf == TableKind::User)
            r.push_back({t.info.schema, t.info.name, 'U'});
    for (const Object &v : views)
        r.push_back({v.info.schema, v.info.name, 'V'});
    // Every function gets 'F', whatever its type. Procedures are left out because a view cannot
    // select from one.
    for (const Module &f : modulesOf(database, true))
        r.push_back({f.info.schema, f.info.name, 'F'});
    return r;
}

} // namespace catalogo
