// What tables use of the rest of the database: the alias types of their
// columns and the functions their expressions call.

#include "SqlServerCatalogParts.h"

#include <QSet>
#include <QStringList>

namespace catalogo {

// Each type comes once, in the order the columns first use it. A column whose userTypeId is not in
// the map, such as one of a built-in type, adds nothing: with only 300 in the map, columns of
// types 300, 56 and 300 give one entry.
std::vector<AliasType> aliasTypesUsedBy(const std::vector<Column> &columns,
                                        const QHash<qint64, AliasType> &types)
{
    std::vector<AliasType> r;
    QSet<qint64> seen;
    for (const Column &c : columns)
        if (types.contains(c.userTypeId) && !seen.contains(c.userTypeId)) {
            seen.insert(c.userTypeId);
            r.push_back(types.value(c.userTypeId));
        }
    return r;
}

// The second join to types finds the base type, because a built-in type's user_type_id equals its
// system_type_id. CLR types and table types are also user defined, so the WHERE has to leave them
// out by name.
QString aliasTypesQuery(const QString &database)
{
    return withPrefix(
        "SELECT t.user_type_id, t.name, s.name AS schema_name, bt.name AS base_type_name,\n"
        "    t.max_length, t.precision, t.scale, t.is_nullable\n"
        "FROM {p}types AS t\n"
        "LEFT JOIN {p}schemas AS s ON s.schema_id = t.schema_id\n"
        "LEFT JOIN {p}types AS bt ON bt.user_type_id = t.system_type_id\n"
        "WHERE t.is_user_defined = 1 AND t.is_assembly_type = 0 AND t.is_table_type = 0\n"
        "ORDER BY t.user_type_id",
        database);
}

// DISTINCT folds the uses of one table: a function called by both a check and a default of it
// gives one row. functionsUsedByTables reads these columns by position (0, 2 and 3), so their
// order here must match it.
QString tableFunctionsQuery(const QString &database)
{
    // A computed column depends through its table, a check or a default
    // through its constraint, whose parent is the table.
    return withPrefix(
        "SELECT DISTINCT CASE WHEN o.type = 'U' THEN o.object_id ELSE o.parent_object_id END\n"
        "        AS table_id,\n"
        "    f.object_id AS function_id, f.name AS function_name, fs.name AS function_schema\n"
        "FROM {p}sql_expression_dependencies AS d\n"
        "JOIN {p}objects AS o ON o.object_id = d.referencing_id AND o.type IN ('U', 'C', 'D')\n"
        "JOIN {p}objects AS f ON f.object_id = d.referenced_id\n"
        "    AND f.type IN ('FN', 'IF', 'TF', 'FS', 'FT')\n"
        "LEFT JOIN {p}schemas AS fs ON fs.schema_id = f.schema_id\n"
        "ORDER BY table_id, function_id",
        database);
}

QHash<qint64, AliasType> readAliasTypes(const QueryResultData &data)
{
    const Rows rows(data);
    QHash<qint64, AliasType> types;
    for (qsizetype r = 0; r < rows.count(); ++r) {
        AliasType a;
        a.name = rows.text(r, "name");
        a.schema = rows.text(r, "schema_name");
        a.baseTypeName = rows.text(r, "base_type_name");
        a.maxLength = int(rows.number(r, "max_length"));
        a.precision = int(rows.number(r, "precision"));
        a.scale = int(rows.number(r, "scale"));
        a.nullable = rows.flag(r, "is_nullable");
        types.insert(rows.number(r, "user_type_id"), a);
    }
    return types;
}

// Read at the first call and kept in the database's cache entry; the reference returned points
// into that entry. An empty map counts as read too, since the optional then holds a value.
const QHash<qint64, AliasType> &Catalog::aliasTypesOf(const QString &database,
                                                     DatabaseCache &c)
{
    if (!c.aliasTypes)
        c.aliasTypes = readAliasTypes(query(aliasTypesQuery(database)));
    return *c.aliasTypes;
}

std::vector<TableFunctionUse> Catalog::functionsUsedByTables(const QString &database)
{
    if (m_babelfish)
        return functionsNamedByTables(database);
    DatabaseCache &c = tablesCache(database);
    std::vector<TableFunctionUse> r;
    for (const QStringList &row : query(tableFunctionsQuery(database)).rows) {
        // Matches the row to a cached table by object id. A table that the cached read did not
        // include has no pointer here, and its row is skipped.
        const Table *t = c.byId.value(row.value(0).trimmed().toLongLong());
        if (!t)
            continue;
        ModuleInfo f;
        f.name = row.value(2);
        f.schema = row.value(3);
        r.push_back({t->info, f});
    }
    return r;
}

// The functions each table's checks, defaults and computed columns
// name, where sys.sql_expression_dependencies tells nothing (Babelfish,
// whose checks and defaults hold the functions they call).
std::vector<TableFunctionUse> Catalog::functionsNamedByTables(const QString &database)
{
    std::vector<TableFunctionUse> r;
    const std::vector<ModuleInfo> all = functions(database);
    DatabaseCache &c = tablesCache(database);
    if (all.empty() || c.tables.empty())
        return r;
    // Called for what it loads, not for the table it returns: asking for one table with
    // constraints fills the columns and checks of the whole database, which the loop below reads.
    // front() is why an empty list returns earlier.
    tableOf(database, c.tables.front().info, true); // every table's constraints
    for (const Table &t : c.tables) {
        if (t.info.typeOf != TableKind::User)
            continue;
        // One text per table, with a line break after each expression so that the end of one and
        // the start of the next cannot join into a name neither contains.
        QString texts;
        for (const Check &k : t.checks)
            texts += k.definition + QLatin1Char('\n');
        for (const Column &col : t.columns)
            texts += col.computedDefinition + QLatin1Char('\n') + col.defaultDefinition +
                     QLatin1Char('\n');
        for (const ModuleInfo &f : functionsNamedBy(texts, all))
            r.push_back({t.info, f});
    }
    return r;
}

} // namespace catalogo
