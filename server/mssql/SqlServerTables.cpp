// Tables: their queries, rows, the reads the catalog keeps, and their scripts;
// with their columns, keys, checks and indexes, a view's indexes among them.

#include "SqlServerCatalogParts.h"

#include "ServerError.h"

#include <QSet>
#include <QStringList>
#include <algorithm>

namespace catalogo {

bool Column::serverFilled() const
{
    return computed || datatype().compare(QLatin1String("timestamp"), Qt::CaseInsensitive) == 0 ||
           baseTypeName.compare(QLatin1String("timestamp"), Qt::CaseInsensitive) == 0 ||
           generatedAlwaysType != 0;
}

QString Column::datatype() const
{
    return typeName;
}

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

QString tablesQuery(const QString &database, bool withPeriods)
{
    // t.* for temporal_type, history_table_id and the retention period,
    // which older servers lack; a system table has no row there.
    return withPrefix(
               "SELECT o.object_id, o.name, s.name AS schema_name, o.type, o.is_ms_shipped,\n",
               database) +
           (withPeriods ? QStringLiteral("    pe.start_column_id AS period_start_column_id,\n"
                                         "    pe.end_column_id AS period_end_column_id,\n")
                        : QString()) +
           withPrefix("    t.*\n"
                      "FROM {p}objects AS o\n"
                      "JOIN {p}schemas AS s ON s.schema_id = o.schema_id\n"
                      "LEFT JOIN {p}tables AS t ON t.object_id = o.object_id\n",
                      database) +
           (withPeriods ? withPrefix("LEFT JOIN {p}periods AS pe ON pe.object_id = o.object_id "
                                     "AND pe.period_type = 1\n",
                                     database)
                        : QString()) +
           QStringLiteral("WHERE o.type IN ('U', 'S')\n"
                          "ORDER BY o.name, s.name");
}

namespace {

// The columns of the objects of the given types (tables, or table types).
QString columnsQueryOf(const QString &database, const char *types)
{
    return withPrefix(
        "SELECT c.object_id, c.column_id, c.name, t.name AS type_name, bt.name AS base_type_name,\n"
        "    ts.name AS type_schema_name, t.is_user_defined, t.is_assembly_type,\n"
        "    c.max_length, c.precision, c.scale, c.collation_name, c.is_nullable, c.is_identity,\n"
        "    c.is_computed, c.is_rowguidcol, c.xml_collection_id, c.is_xml_document,\n"
        "    CONVERT(nvarchar(40), ic.seed_value) AS seed_value,\n"
        "    CONVERT(nvarchar(40), ic.increment_value) AS increment_value,\n"
        "    ic.is_not_for_replication AS identity_not_for_replication,\n"
        "    cc.definition AS computed_definition, cc.is_persisted,\n"
        "    dc.name AS default_name, dc.definition AS default_definition,\n"
        "    xs.name AS xml_collection_schema, x.name AS xml_collection_name,\n"
        "    c.*\n"
        "FROM {p}columns AS c\n"
        "JOIN {p}objects AS o ON o.object_id = c.object_id AND o.type IN ({t})\n"
        "JOIN {p}types AS t ON t.user_type_id = c.user_type_id\n"
        "LEFT JOIN {p}schemas AS ts ON ts.schema_id = t.schema_id\n"
        "LEFT JOIN {p}types AS bt ON bt.user_type_id = t.system_type_id\n"
        "LEFT JOIN {p}identity_columns AS ic ON ic.object_id = c.object_id AND ic.column_id = "
        "c.column_id\n"
        "LEFT JOIN {p}computed_columns AS cc ON cc.object_id = c.object_id AND cc.column_id = "
        "c.column_id\n"
        "LEFT JOIN {p}default_constraints AS dc ON dc.parent_object_id = c.object_id\n"
        "    AND dc.parent_column_id = c.column_id\n"
        "LEFT JOIN {p}xml_schema_collections AS x ON x.xml_collection_id = c.xml_collection_id\n"
        "    AND c.xml_collection_id <> 0\n"
        "LEFT JOIN {p}schemas AS xs ON xs.schema_id = x.schema_id\n"
        "ORDER BY c.object_id, c.column_id",
        database)
        .replace(QLatin1String("{t}"), QLatin1String(types));
}

} // namespace

QString columnsQuery(const QString &database)
{
    return columnsQueryOf(database, "'U', 'S'");
}

namespace {

// The key constraints, or the checks, of the objects the join keeps to
// (none: every table's).
QString keysQueryOf(const QString &database, const char *join)
{
    return withPrefix(
        (QByteArray(
             "SELECT kc.parent_object_id, kc.name, kc.type, i.type AS index_type, "
             "i.ignore_dup_key,\n"
             "    ic.key_ordinal, ic.is_descending_key, c.name AS column_name\n"
             "FROM {p}key_constraints AS kc\n") +
         join +
         "JOIN {p}indexes AS i ON i.object_id = kc.parent_object_id AND i.name = kc.name\n"
         "JOIN {p}index_columns AS ic ON ic.object_id = i.object_id AND ic.index_id = "
         "i.index_id\n"
         "    AND ic.key_ordinal > 0\n"
         "JOIN {p}columns AS c ON c.object_id = ic.object_id AND c.column_id = ic.column_id\n"
         "ORDER BY kc.parent_object_id, kc.type, kc.name, ic.key_ordinal")
            .constData(),
        database);
}

QString checksQueryOf(const QString &database, const char *join)
{
    return withPrefix((QByteArray("SELECT cc.parent_object_id, cc.name, cc.definition, "
                                  "cc.is_disabled,\n"
                                  "    cc.is_not_for_replication, cc.is_not_trusted\n"
                                  "FROM {p}check_constraints AS cc\n") +
                       join + "ORDER BY cc.parent_object_id, cc.name")
                          .constData(),
                      database);
}

} // namespace

QString keysQuery(const QString &database)
{
    return keysQueryOf(database, "");
}

QString checksQuery(const QString &database)
{
    return checksQueryOf(database, "");
}

QString tableTypeColumnsQuery(const QString &database)
{
    return columnsQueryOf(database, "'TT'");
}

QString tableTypeKeysQuery(const QString &database)
{
    return keysQueryOf(
        database, "JOIN {p}objects AS tt ON tt.object_id = kc.parent_object_id AND tt.type = 'TT'\n");
}

QString tableTypeChecksQuery(const QString &database)
{
    return checksQueryOf(
        database, "JOIN {p}objects AS tt ON tt.object_id = cc.parent_object_id AND tt.type = 'TT'\n");
}

QString foreignKeysQuery(const QString &database)
{
    return withPrefix(
        "SELECT fk.parent_object_id, fk.object_id, fk.name, rs.name AS referenced_schema,\n"
        "    ro.name AS referenced_table, fk.delete_referential_action, "
        "fk.update_referential_action,\n"
        "    fk.is_disabled, fk.is_not_for_replication, fk.is_not_trusted, "
        "fkc.constraint_column_id,\n"
        "    pc.name AS parent_column, rc.name AS referenced_column\n"
        "FROM {p}foreign_keys AS fk\n"
        "JOIN {p}objects AS ro ON ro.object_id = fk.referenced_object_id\n"
        "JOIN {p}schemas AS rs ON rs.schema_id = ro.schema_id\n"
        "JOIN {p}foreign_key_columns AS fkc ON fkc.constraint_object_id = fk.object_id\n"
        "JOIN {p}columns AS pc ON pc.object_id = fkc.parent_object_id AND pc.column_id = "
        "fkc.parent_column_id\n"
        "JOIN {p}columns AS rc ON rc.object_id = fkc.referenced_object_id\n"
        "    AND rc.column_id = fkc.referenced_column_id\n"
        "ORDER BY fk.parent_object_id, fk.name, fkc.constraint_column_id",
        database);
}

QString indexesQuery(const QString &database)
{
    // Only the indexes no key constraint stands for, clustered or not; the
    // named columns come first, the index's own columns after them.
    return withPrefix(
        "SELECT ic.key_ordinal, ic.index_column_id, ic.is_descending_key, ic.is_included_column,\n"
        "    c.name AS column_name, i.type AS index_type, i.*\n"
        "FROM {p}indexes AS i\n"
        "JOIN {p}objects AS o ON o.object_id = i.object_id AND o.type = 'U'\n"
        "JOIN {p}index_columns AS ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id\n"
        "JOIN {p}columns AS c ON c.object_id = ic.object_id AND c.column_id = ic.column_id\n"
        "WHERE i.is_primary_key = 0 AND i.is_unique_constraint = 0 AND i.type IN (1, 2)\n"
        "ORDER BY i.object_id, i.type, i.index_id, ic.is_included_column, ic.key_ordinal,\n"
        "    ic.index_column_id",
        database);
}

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

QString viewIndexesQuery(const QString &database)
{
    // Every clustered index (a view's first must be one) before any other.
    return withPrefix(
        "SELECT ic.key_ordinal, ic.index_column_id, ic.is_descending_key, ic.is_included_column,\n"
        "    c.name AS column_name, i.type AS index_type, o.name AS view_name,\n"
        "    s.name AS schema_name, i.*\n"
        "FROM {p}indexes AS i\n"
        "JOIN {p}objects AS o ON o.object_id = i.object_id AND o.type = 'V'\n"
        "JOIN {p}schemas AS s ON s.schema_id = o.schema_id\n"
        "JOIN {p}index_columns AS ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id\n"
        "JOIN {p}columns AS c ON c.object_id = ic.object_id AND c.column_id = ic.column_id\n"
        "WHERE i.type IN (1, 2)\n"
        "ORDER BY i.type, s.name, o.name, i.index_id, ic.is_included_column, ic.key_ordinal,\n"
        "    ic.index_column_id",
        database);
}

std::vector<Table> readTables(const QueryResultData &data)
{
    const Rows rows(data);
    std::vector<Table> tables;
    tables.reserve(size_t(rows.count()));
    for (qsizetype r = 0; r < rows.count(); ++r) {
        Table t;
        t.objectId = rows.number(r, "object_id");
        t.info.name = rows.text(r, "name");
        t.info.schema = rows.text(r, "schema_name");
        const QString type = rows.text(r, "type").trimmed();
        t.info.typeOf = type == QLatin1String("U") && !rows.flag(r, "is_ms_shipped")
                            ? TableKind::User
                            : TableKind::System;
        t.temporalType = int(rows.number(r, "temporal_type"));
        if (t.info.typeOf == TableKind::User && t.temporalType == 1)
            t.info.typeOf = HistoryTableTypeOf;
        t.historyTableId = rows.number(r, "history_table_id");
        t.historyRetentionPeriod = int(rows.number(r, "history_retention_period"));
        if (rows.has("history_retention_period_unit") &&
            !rows.text(r, "history_retention_period_unit").trimmed().isEmpty())
            t.historyRetentionUnit = int(rows.number(r, "history_retention_period_unit"));
        t.periodStartColumnId = int(rows.number(r, "period_start_column_id"));
        t.periodEndColumnId = int(rows.number(r, "period_end_column_id"));
        tables.push_back(std::move(t));
    }
    // A history table is another row of the same read.
    QHash<qint64, TableInfo> byId;
    for (const Table &t : tables)
        byId.insert(t.objectId, t.info);
    for (Table &t : tables)
        if (t.temporalType == 2 && byId.contains(t.historyTableId))
            t.history = byId.value(t.historyTableId);
    return tables;
}

void readColumns(const QueryResultData &data, QHash<qint64, Table *> &tables)
{
    const Rows rows(data);
    for (qsizetype r = 0; r < rows.count(); ++r) {
        Table *t = tables.value(rows.number(r, "object_id"));
        if (!t)
            continue;
        Column c;
        c.columnId = int(rows.number(r, "column_id"));
        c.name = rows.text(r, "name");
        c.typeName = rows.text(r, "type_name");
        c.baseTypeName = rows.text(r, "base_type_name");
        c.typeSchema = rows.text(r, "type_schema_name");
        c.userDefinedType = rows.flag(r, "is_user_defined");
        c.assemblyType = rows.flag(r, "is_assembly_type");
        c.maxLength = int(rows.number(r, "max_length"));
        c.precision = int(rows.number(r, "precision"));
        c.scale = int(rows.number(r, "scale"));
        c.collation = rows.text(r, "collation_name");
        c.nullable = rows.flag(r, "is_nullable");
        c.identity = rows.flag(r, "is_identity");
        c.seed = rows.text(r, "seed_value");
        c.increment = rows.text(r, "increment_value");
        c.identityNotForReplication = rows.flag(r, "identity_not_for_replication");
        c.computed = rows.flag(r, "is_computed");
        c.computedDefinition = rows.text(r, "computed_definition");
        c.persisted = rows.flag(r, "is_persisted");
        c.rowGuid = rows.flag(r, "is_rowguidcol");
        c.sparse = rows.flag(r, "is_sparse");
        c.generatedAlwaysType = int(rows.number(r, "generated_always_type"));
        c.hidden = rows.flag(r, "is_hidden");
        c.defaultName = rows.text(r, "default_name");
        c.defaultDefinition = rows.text(r, "default_definition");
        c.xmlCollectionId = int(rows.number(r, "xml_collection_id"));
        c.xmlDocument = rows.flag(r, "is_xml_document");
        c.xmlCollectionSchema = rows.text(r, "xml_collection_schema");
        c.xmlCollectionName = rows.text(r, "xml_collection_name");
        c.userTypeId = rows.number(r, "user_type_id");
        t->columns.push_back(std::move(c));
    }
}

void readKeys(const QueryResultData &data, QHash<qint64, Table *> &tables)
{
    const Rows rows(data);
    for (qsizetype r = 0; r < rows.count(); ++r) {
        Table *t = tables.value(rows.number(r, "parent_object_id"));
        if (!t)
            continue;
        const QString name = rows.text(r, "name");
        if (t->keys.empty() || t->keys.back().name != name) {
            Key k;
            k.name = name;
            k.primary = rows.text(r, "type").trimmed() == QLatin1String("PK");
            k.clustered = rows.number(r, "index_type") == 1;
            k.ignoreDupKey = rows.flag(r, "ignore_dup_key");
            t->keys.push_back(std::move(k));
        }
        t->keys.back().columns.push_back(
            {rows.text(r, "column_name"), rows.flag(r, "is_descending_key")});
    }
}

void readChecks(const QueryResultData &data, QHash<qint64, Table *> &tables)
{
    const Rows rows(data);
    for (qsizetype r = 0; r < rows.count(); ++r) {
        Table *t = tables.value(rows.number(r, "parent_object_id"));
        if (!t)
            continue;
        t->checks.push_back({rows.text(r, "name"), rows.text(r, "definition"),
                             rows.flag(r, "is_disabled"), rows.flag(r, "is_not_for_replication"),
                             rows.flag(r, "is_not_trusted")});
    }
}

void readForeignKeys(const QueryResultData &data, QHash<qint64, Table *> &tables)
{
    const Rows rows(data);
    qint64 current = -1;
    for (qsizetype r = 0; r < rows.count(); ++r) {
        Table *t = tables.value(rows.number(r, "parent_object_id"));
        if (!t)
            continue;
        const qint64 id = rows.number(r, "object_id");
        if (id != current || t->foreignKeys.empty()) {
            current = id;
            ForeignKey f;
            f.name = rows.text(r, "name");
            f.referencedSchema = rows.text(r, "referenced_schema");
            f.referencedTable = rows.text(r, "referenced_table");
            f.onDelete = int(rows.number(r, "delete_referential_action"));
            f.onUpdate = int(rows.number(r, "update_referential_action"));
            f.disabled = rows.flag(r, "is_disabled");
            f.notForReplication = rows.flag(r, "is_not_for_replication");
            f.notTrusted = rows.flag(r, "is_not_trusted");
            t->foreignKeys.push_back(std::move(f));
        }
        t->foreignKeys.back().columns.push_back(rows.text(r, "parent_column"));
        t->foreignKeys.back().referencedColumns.push_back(rows.text(r, "referenced_column"));
    }
}

void readIndexes(const QueryResultData &data, QHash<qint64, Table *> &tables)
{
    const Rows rows(data);
    qint64 currentTable = -1, currentIndex = -1;
    for (qsizetype r = 0; r < rows.count(); ++r) {
        Table *t = tables.value(rows.number(r, "object_id"));
        if (!t || rows.flag(r, "is_hypothetical"))
            continue;
        const qint64 tableId = rows.number(r, "object_id");
        const qint64 indexId = rows.number(r, "index_id");
        if (tableId != currentTable || indexId != currentIndex || t->indexes.empty()) {
            currentTable = tableId;
            currentIndex = indexId;
            Index i;
            i.name = rows.text(r, "name");
            i.unique = rows.flag(r, "is_unique");
            i.clustered = rows.number(r, "index_type") == 1;
            i.ignoreDupKey = rows.flag(r, "ignore_dup_key");
            if (rows.flag(r, "has_filter"))
                i.filter = rows.text(r, "filter_definition");
            i.fillFactor = int(rows.number(r, "fill_factor"));
            i.padIndex = rows.flag(r, "is_padded");
            i.disabled = rows.flag(r, "is_disabled");
            t->indexes.push_back(std::move(i));
        }
        t->indexes.back().columns.push_back({rows.text(r, "column_name"),
                                             rows.flag(r, "is_descending_key"),
                                             rows.flag(r, "is_included_column")});
    }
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

std::vector<ViewIndex> readViewIndexes(const QueryResultData &data)
{
    const Rows rows(data);
    std::vector<ViewIndex> r;
    for (qsizetype row = 0; row < rows.count(); ++row) {
        if (rows.flag(row, "is_hypothetical"))
            continue;
        const qint64 viewId = rows.number(row, "object_id");
        const qint64 indexId = rows.number(row, "index_id");
        if (r.empty() || r.back().object.parentId != viewId ||
            r.back().object.objectId != indexId) {
            ViewIndex v;
            v.object.objectId = indexId;
            v.object.parentId = viewId;
            v.object.info.kind = ObjectKind::ViewIndex;
            v.object.info.name = rows.text(row, "name");
            v.object.info.schema = rows.text(row, "schema_name");
            v.object.info.parent = {rows.text(row, "view_name"), v.object.info.schema,
                                    TableKind::User};
            Index &i = v.index;
            i.name = v.object.info.name;
            i.unique = rows.flag(row, "is_unique");
            i.clustered = rows.number(row, "index_type") == 1;
            i.ignoreDupKey = rows.flag(row, "ignore_dup_key");
            if (rows.flag(row, "has_filter"))
                i.filter = rows.text(row, "filter_definition");
            i.fillFactor = int(rows.number(row, "fill_factor"));
            i.padIndex = rows.flag(row, "is_padded");
            i.disabled = rows.flag(row, "is_disabled");
            r.push_back(std::move(v));
        }
        r.back().index.columns.push_back({rows.text(row, "column_name"),
                                          rows.flag(row, "is_descending_key"),
                                          rows.flag(row, "is_included_column")});
    }
    return r;
}

QString columnType(const Column &c)
{
    // Alias types keep their name: the table's script creates them first.
    if (c.userDefinedType)
        return tsql::schemaQualified(c.typeSchema, c.typeName);
    const QString &type = c.typeName;
    const QString t = type.toLower();
    auto length = [&](int bytesPerChar) {
        return c.maxLength == -1 ? QStringLiteral("max")
                                 : QString::number(c.maxLength / bytesPerChar);
    };
    if (t == QLatin1String("char") || t == QLatin1String("varchar") ||
        t == QLatin1String("binary") || t == QLatin1String("varbinary"))
        return type + QLatin1Char('(') + length(1) + QLatin1Char(')');
    if (t == QLatin1String("nchar") || t == QLatin1String("nvarchar"))
        return type + QLatin1Char('(') + length(2) + QLatin1Char(')');
    if (t == QLatin1String("decimal") || t == QLatin1String("numeric"))
        return type + QStringLiteral("(%1, %2)").arg(c.precision).arg(c.scale);
    if (t == QLatin1String("datetime2") || t == QLatin1String("time") ||
        t == QLatin1String("datetimeoffset"))
        return type + QStringLiteral("(%1)").arg(c.scale);
    if (t == QLatin1String("float"))
        return c.precision == 53 || c.precision == 0
                   ? type
                   : type + QStringLiteral("(%1)").arg(c.precision);
    if (t == QLatin1String("xml") && c.xmlCollectionId != 0 && !c.xmlCollectionName.isEmpty())
        return type + QLatin1Char('(') +
               (c.xmlDocument ? QStringLiteral("DOCUMENT ") : QStringLiteral("CONTENT ")) +
               tsql::schemaQualified(c.xmlCollectionSchema, c.xmlCollectionName) + QLatin1Char(')');
    if (t == QLatin1String("timestamp"))
        return QStringLiteral("rowversion");
    return type;
}

namespace {

// What GENERATED ALWAYS AS says for a sys.columns.generated_always_type;
// nullptr for a column the server does not generate.
const char *generatedAlways(int type)
{
    switch (type) {
    case 1:
        return "ROW START";
    case 2:
        return "ROW END";
    case 7:
        return "TRANSACTION_ID START";
    case 8:
        return "TRANSACTION_ID END";
    case 9:
        return "SEQUENCE_NUMBER START";
    case 10:
        return "SEQUENCE_NUMBER END";
    default:
        return nullptr;
    }
}

} // namespace

QString columnDefinition(const Column &c)
{
    QString d = tsql::quoteIdentifier(c.name);
    if (c.computed) {
        d += QStringLiteral(" AS ") + c.computedDefinition;
        if (c.persisted)
            d += c.nullable ? QStringLiteral(" PERSISTED") : QStringLiteral(" PERSISTED NOT NULL");
        return d;
    }
    d += QLatin1Char(' ') + columnType(c);
    // Every character column names its collation, so the copy can decide
    // whether to keep it.
    if (!c.collation.isEmpty())
        d += QStringLiteral(" COLLATE ") + c.collation;
    if (c.sparse)
        d += QStringLiteral(" SPARSE");
    // A row version takes no default: the server fills it.
    if (!c.defaultDefinition.isEmpty() && columnType(c) != QLatin1String("rowversion")) {
        if (!c.defaultName.isEmpty())
            d += QStringLiteral(" CONSTRAINT ") + tsql::quoteIdentifier(c.defaultName);
        d += QStringLiteral(" DEFAULT ") + c.defaultDefinition;
    }
    if (c.identity) {
        d += QStringLiteral(" IDENTITY(%1, %2)")
                 .arg(c.seed.isEmpty() ? QStringLiteral("1") : c.seed,
                      c.increment.isEmpty() ? QStringLiteral("1") : c.increment);
        if (c.identityNotForReplication)
            d += QStringLiteral(" NOT FOR REPLICATION");
    }
    if (const char *generated = generatedAlways(c.generatedAlwaysType)) {
        d += QStringLiteral(" GENERATED ALWAYS AS ") + QLatin1String(generated);
        if (c.hidden)
            d += QStringLiteral(" HIDDEN");
    }
    d += c.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL");
    if (c.rowGuid)
        d += QStringLiteral(" ROWGUIDCOL");
    return d;
}

namespace {

QString keyDefinition(const Key &k)
{
    QStringList cols;
    for (const KeyColumn &c : k.columns)
        cols << tsql::quoteIdentifier(c.name) +
                    (c.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
    QString d = QStringLiteral("CONSTRAINT ") + tsql::quoteIdentifier(k.name) +
                (k.primary ? QStringLiteral(" PRIMARY KEY ") : QStringLiteral(" UNIQUE ")) +
                (k.clustered ? QStringLiteral("CLUSTERED") : QStringLiteral("NONCLUSTERED")) +
                QStringLiteral(" (") + cols.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (k.ignoreDupKey)
        d += QStringLiteral(" WITH (IGNORE_DUP_KEY = ON)");
    return d;
}

QString referentialAction(int action)
{
    switch (action) {
    case 1:
        return QStringLiteral("CASCADE");
    case 2:
        return QStringLiteral("SET NULL");
    case 3:
        return QStringLiteral("SET DEFAULT");
    default:
        return QStringLiteral("NO ACTION");
    }
}

QString foreignKeyDefinition(const ForeignKey &f)
{
    QStringList cols, refs;
    for (const QString &c : f.columns)
        cols << tsql::quoteIdentifier(c);
    for (const QString &c : f.referencedColumns)
        refs << tsql::quoteIdentifier(c);
    QString d = QStringLiteral("CONSTRAINT ") + tsql::quoteIdentifier(f.name) +
                QStringLiteral(" FOREIGN KEY (") + cols.join(QStringLiteral(", ")) +
                QStringLiteral(") REFERENCES ") +
                tsql::schemaQualified(f.referencedSchema, f.referencedTable) +
                QStringLiteral(" (") + refs.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (f.onDelete != 0)
        d += QStringLiteral(" ON DELETE ") + referentialAction(f.onDelete);
    if (f.onUpdate != 0)
        d += QStringLiteral(" ON UPDATE ") + referentialAction(f.onUpdate);
    if (f.notForReplication)
        d += QStringLiteral(" NOT FOR REPLICATION");
    return d;
}

} // namespace

QString checkDefinition(const Check &c)
{
    QString d = QStringLiteral("CONSTRAINT ") + tsql::quoteIdentifier(c.name) +
                QStringLiteral(" CHECK ");
    if (c.notForReplication)
        d += QStringLiteral("NOT FOR REPLICATION ");
    return d + c.definition;
}

// A constraint the source does not trust (its rows were never checked
// against it, or it is disabled) is added without checking the rows, so the
// rows the source accepted are accepted here too; a disabled one is then
// switched off as in the source.
QString addConstraint(const QString &table, const QString &name, const QString &definition,
                      bool notTrusted, bool disabled)
{
    QString s = QStringLiteral("ALTER TABLE ") + table +
                (notTrusted || disabled ? QStringLiteral(" WITH NOCHECK ADD ")
                                        : QStringLiteral(" WITH CHECK ADD ")) +
                definition;
    if (disabled)
        s += QStringLiteral("\nALTER TABLE ") + table + QStringLiteral(" NOCHECK CONSTRAINT ") +
             tsql::quoteIdentifier(name);
    return s;
}

namespace {

QString indexDefinition(const QString &table, const Index &i)
{
    QStringList keys, included;
    for (const IndexColumn &c : i.columns) {
        if (c.included)
            included << tsql::quoteIdentifier(c.name);
        else
            keys << tsql::quoteIdentifier(c.name) +
                        (c.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
    }
    QString d = QStringLiteral("CREATE ") + (i.unique ? QStringLiteral("UNIQUE ") : QString()) +
                (i.clustered ? QStringLiteral("CLUSTERED") : QStringLiteral("NONCLUSTERED")) +
                QStringLiteral(" INDEX ") + tsql::quoteIdentifier(i.name) + QStringLiteral(" ON ") +
                table + QStringLiteral(" (") + keys.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (!included.isEmpty())
        d += QStringLiteral(" INCLUDE (") + included.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (!i.filter.isEmpty())
        d += QStringLiteral(" WHERE ") + i.filter;
    QStringList options;
    if (i.ignoreDupKey)
        options << QStringLiteral("IGNORE_DUP_KEY = ON");
    if (i.padIndex)
        options << QStringLiteral("PAD_INDEX = ON");
    if (i.fillFactor > 0)
        options << QStringLiteral("FILLFACTOR = %1").arg(i.fillFactor);
    if (!options.isEmpty())
        d += QStringLiteral(" WITH (") + options.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (i.disabled && !i.clustered)
        d += QStringLiteral("\nALTER INDEX ") + tsql::quoteIdentifier(i.name) +
             QStringLiteral(" ON ") + table + QStringLiteral(" DISABLE");
    return d;
}

QString dropTableIfExists(const TableInfo &t)
{
    return QStringLiteral("IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(") +
           tsql::objectLiteral(t.schema, t.name) +
           QStringLiteral(") AND type = N'U') DROP TABLE ") +
           tsql::schemaQualified(t.schema, t.name);
}

// The name of the table's column of that column_id; empty when none.
QString columnName(const Table &t, int columnId)
{
    if (columnId == 0)
        return {};
    for (const Column &c : t.columns)
        if (c.columnId == columnId)
            return c.name;
    return {};
}

// The WITH of a system-versioned table's CREATE TABLE: versioned into the
// history table the source names, checked (it starts empty), and kept for
// the source's retention period where that is not the default, infinite.
QString systemVersioning(const Table &t)
{
    if (t.history.name.isEmpty())
        return QStringLiteral(" WITH (SYSTEM_VERSIONING = ON)");
    QString options = QStringLiteral("HISTORY_TABLE = ") +
                      tsql::schemaQualified(t.history.schema, t.history.name) +
                      QStringLiteral(", DATA_CONSISTENCY_CHECK = ON");
    static const char *const units[] = {"DAY", "WEEK", "MONTH", "YEAR"};
    if (t.historyRetentionUnit >= 3 && t.historyRetentionUnit <= 6 && t.historyRetentionPeriod > 0)
        options += QStringLiteral(", HISTORY_RETENTION_PERIOD = %1 %2%3")
                       .arg(t.historyRetentionPeriod)
                       .arg(QLatin1String(units[t.historyRetentionUnit - 3]))
                       .arg(t.historyRetentionPeriod == 1 ? QString() : QStringLiteral("S"));
    return QStringLiteral(" WITH (SYSTEM_VERSIONING = ON (") + options + QStringLiteral("))");
}

} // namespace

QString scriptTable(const Table &t, qint64 flags, const QStringList &foreignKeysLeftOut,
                    const std::vector<ExtendedProperty> &properties)
{
    const QString name = tsql::schemaQualified(t.info.schema, t.info.name);

    const bool versioned = t.temporalType == 2;
    QStringList batches;
    if (flags & ScriptDrops) {
        // Only the table itself: a foreign key of another table that still
        // refers to it makes the drop fail with the server's message.
        const QString drop = dropTableIfExists(t.info);
        if (!versioned) {
            batches << ensureSchema(t.info.schema) + drop;
        } else {
            // The server drops no system-versioned table: its versioning goes
            // off first. Then its history goes too, the one the destination's
            // table names and the one of the source's name (a copy's), so that
            // the creation finds the history's name free. In one transaction,
            // so a refused drop leaves the destination's table versioned.
            QString s = ensureSchema(t.info.schema) +
                        QStringLiteral("BEGIN TRANSACTION\n"
                                       "DECLARE @historial nvarchar(517)\n"
                                       "SELECT @historial = QUOTENAME(SCHEMA_NAME(h.schema_id)) + "
                                       "N'.' + QUOTENAME(h.name)\n"
                                       "FROM sys.tables AS v JOIN sys.tables AS h ON h.object_id "
                                       "= v.history_table_id\n"
                                       "WHERE v.object_id = OBJECT_ID(") +
                        tsql::objectLiteral(t.info.schema, t.info.name) +
                        QStringLiteral(") AND v.temporal_type = 2\n"
                                       "IF @historial IS NOT NULL ALTER TABLE ") +
                        name + QStringLiteral(" SET (SYSTEM_VERSIONING = OFF)\n") + drop +
                        QStringLiteral("\nIF @historial IS NOT NULL EXEC (N'DROP TABLE ' + "
                                       "@historial)\n");
            if (!t.history.name.isEmpty())
                s += dropTableIfExists(t.history) + QLatin1Char('\n');
            batches << s + QStringLiteral("COMMIT TRANSACTION");
        }
    }
    if (flags & ScriptPrimaryObject) {
        QStringList items;
        QStringList after;
        for (const Column &c : t.columns)
            items << columnDefinition(c);
        for (const Key &k : t.keys)
            if ((k.primary && (flags & ScriptPrimaryKey)) ||
                (!k.primary && (flags & ScriptUniqueKeys)))
                items << keyDefinition(k);
        for (const Check &c : t.checks) {
            if (c.notTrusted || c.disabled)
                after << addConstraint(name, c.name, checkDefinition(c), c.notTrusted, c.disabled);
            else
                items << checkDefinition(c);
        }
        // The table's own foreign keys go inside its CREATE TABLE, so a key to
        // a table the destination lacks fails the whole statement and leaves
        // no half-made table behind.
        if (flags & ScriptForeignKeys)
            for (const ForeignKey &f : t.foreignKeys) {
                if (foreignKeysLeftOut.contains(f.name))
                    continue;
                if (f.notTrusted || f.disabled)
                    after << addConstraint(name, f.name, foreignKeyDefinition(f), f.notTrusted,
                                           f.disabled);
                else
                    items << foreignKeyDefinition(f);
            }
        for (const Index &i : t.indexes)
            after << indexDefinition(name, i);
        const QString periodStart = columnName(t, t.periodStartColumnId);
        const QString periodEnd = columnName(t, t.periodEndColumnId);
        if (!periodStart.isEmpty() && !periodEnd.isEmpty())
            items << QStringLiteral("PERIOD FOR SYSTEM_TIME (") +
                         tsql::quoteIdentifier(periodStart) + QStringLiteral(", ") +
                         tsql::quoteIdentifier(periodEnd) + QLatin1Char(')');
        QString create = (flags & ScriptDrops) ? QString() : ensureSchema(t.info.schema);
        // The server creates the history table, in a schema that has to exist.
        if (versioned && !t.history.name.isEmpty() && t.history.schema != t.info.schema)
            create += ensureSchema(t.history.schema);
        create += aliasTypeStatements(t.aliasTypes);
        create += QStringLiteral("CREATE TABLE ") + name + QStringLiteral(" (\n    ") +
                  items.join(QStringLiteral(",\n    ")) + QStringLiteral("\n)");
        if (versioned)
            create += systemVersioning(t);
        for (const QString &a : after)
            create += QLatin1Char('\n') + a;
        batches << create;
        if (!properties.empty())
            batches << extendedPropertiesBatch(properties);
    }
    return joinBatches(batches);
}

QString scriptForeignKeys(const Table &t, const QStringList &names,
                          const std::vector<ExtendedProperty> &properties)
{
    const QString name = tsql::schemaQualified(t.info.schema, t.info.name);
    QStringList statements;
    for (const QString &wanted : names) {
        const auto f = std::find_if(t.foreignKeys.begin(), t.foreignKeys.end(),
                                    [&](const ForeignKey &k) { return k.name == wanted; });
        if (f == t.foreignKeys.end())
            throw ServerError(QStringLiteral("La tabla %1 no tiene la llave foranea %2")
                                  .arg(name, tsql::quoteIdentifier(wanted)));
        statements << addConstraint(name, f->name, foreignKeyDefinition(*f), f->notTrusted,
                                    f->disabled);
    }
    if (!properties.empty())
        statements << extendedPropertiesBatch(properties);
    return statements.join(QLatin1Char('\n'));
}

QString scriptViewIndex(const ViewIndex &v, qint64 flags,
                        const std::vector<ExtendedProperty> &properties)
{
    if (!(flags & ScriptPrimaryObject))
        return dropOnly(v.object.info, flags);
    // An index on a view is only made under these settings, whatever the
    // connection's own are.
    QString create = (flags & ScriptDrops) ? dropObject(v.object.info) + QLatin1Char('\n')
                                           : QString();
    create += QStringLiteral("SET ANSI_NULLS, ANSI_PADDING, ANSI_WARNINGS, ARITHABORT, "
                             "CONCAT_NULL_YIELDS_NULL, QUOTED_IDENTIFIER ON\n"
                             "SET NUMERIC_ROUNDABORT OFF\n") +
              indexDefinition(tsql::schemaQualified(v.object.info.parent.schema,
                                                    v.object.info.parent.name),
                              v.index);
    QStringList batches{create};
    addProperties(batches, properties);
    return joinBatches(batches);
}

namespace {

// Babelfish gives some stored expressions back in PostgreSQL's words
// (its LIKE as ~~*, casts as ::, COLLATE "name"), which its T-SQL does
// not take: such a table cannot be created as the source has it.
void refuseForeignExpressions(const Table &t)
{
    const QString table = tsql::schemaQualified(t.info.schema, t.info.name);
    const auto refuse = [&](const QString &what, const QString &form) {
        throw ScriptUnavailableError(QStringLiteral("el servidor entrega ") + what +
                                     QStringLiteral(" de la tabla ") + table +
                                     QStringLiteral(" en su propio dialecto (") + form +
                                     QStringLiteral("), que no acepta de vuelta"));
    };
    for (const Check &c : t.checks)
        if (const QString form = foreignExpressionForm(c.definition); !form.isEmpty())
            refuse(QStringLiteral("la restriccion CHECK ") + tsql::quoteIdentifier(c.name),
                   form);
    for (const Column &c : t.columns) {
        if (const QString form = foreignExpressionForm(c.defaultDefinition);
            !form.isEmpty())
            refuse(QStringLiteral("el valor por omision de la columna ") +
                       tsql::quoteIdentifier(c.name),
                   form);
        if (const QString form = foreignExpressionForm(c.computedDefinition);
            !form.isEmpty())
            refuse(QStringLiteral("la columna calculada ") + tsql::quoteIdentifier(c.name),
                   form);
    }
}

} // namespace

std::vector<TableInfo> Catalog::tables(const QString &database)
{
    DatabaseCache &c = tablesCache(database);
    std::vector<TableInfo> r;
    r.reserve(c.tables.size());
    for (const Table &t : c.tables)
        r.push_back(t.info);
    return r;
}

const std::vector<Table> &Catalog::tablesOf(const QString &database)
{
    return tablesCache(database).tables;
}

std::vector<TableInfo> Catalog::systemVersionedTables(const QString &database)
{
    std::vector<TableInfo> r;
    for (const Table &t : tablesOf(database))
        if (t.temporalType == 2)
            r.push_back(t.info);
    return r;
}

Catalog::DatabaseCache &Catalog::tablesCache(const QString &database)
{
    DatabaseCache &c = m_caches[database];
    if (!c.tablesRead) {
        std::optional<QueryResultData> rows;
        if (m_hasPeriods) {
            rows = optionalQuery(tablesQuery(database, true));
            // A server that reports 2016 or later and yet lacks sys.periods.
            if (!rows)
                m_hasPeriods = false;
        }
        if (!rows)
            rows = query(tablesQuery(database, false));
        c.tables = readTables(*rows);
        c.byId.clear();
        for (Table &t : c.tables)
            c.byId.insert(t.objectId, &t);
        c.tablesRead = true;
        c.columnsRead = c.constraintsRead = c.foreignKeysRead = false;
    }
    return c;
}

const Table &Catalog::tableOf(const QString &database, const TableInfo &table,
                             bool withConstraints)
{
    DatabaseCache &c = tablesCache(database);
    if (!c.columnsRead) {
        readColumns(query(columnsQuery(database)), c.byId);
        c.columnsRead = true;
    }
    if (withConstraints && !c.constraintsRead) {
        readKeys(query(keysQuery(database)), c.byId);
        readChecks(query(checksQuery(database)), c.byId);
        readIndexes(query(indexesQuery(database)), c.byId);
        if (m_babelfish)
            for (Table &t : c.tables)
                for (Index &i : t.indexes)
                    i.name = babelfishIndexName(i.name, t.info.name);
        readForeignKeys(database, c);
        // The alias types the columns use, created with the table.
        const QHash<qint64, AliasType> &types = aliasTypesOf(database, c);
        for (Table &t : c.tables)
            t.aliasTypes = aliasTypesUsedBy(t.columns, types);
        c.constraintsRead = true;
    }
    for (const Table &t : c.tables)
        if (t.info.name == table.name &&
            (table.schema.isEmpty() || t.info.schema == table.schema))
            return t;
    throw ServerError(
        QStringLiteral("La tabla %1 no existe en la base %2").arg(table.name, database));
}

std::vector<ColumnInfo> Catalog::columns(const QString &database, const TableInfo &table)
{
    const Table &t = tableOf(database, table, false);
    std::vector<ColumnInfo> r;
    r.reserve(t.columns.size());
    for (const Column &c : t.columns)
        r.push_back({c.name, c.datatype(), c.identity, c.serverFilled()});
    return r;
}

std::vector<ForeignKeyInfo> Catalog::foreignKeys(const QString &database)
{
    DatabaseCache &c = tablesCache(database);
    readForeignKeys(database, c);
    std::vector<ForeignKeyInfo> r;
    for (const Table &t : c.tables)
        for (const ForeignKey &f : t.foreignKeys) {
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

void Catalog::readForeignKeys(const QString &database, DatabaseCache &c)
{
    if (c.foreignKeysRead)
        return;
    for (Table &t : c.tables)
        t.foreignKeys.clear();
    catalogo::readForeignKeys(query(foreignKeysQuery(database)), c.byId);
    c.foreignKeysRead = true;
}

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
    tableOf(database, c.tables.front().info, true); // every table's constraints
    for (const Table &t : c.tables) {
        if (t.info.typeOf != TableKind::User)
            continue;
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

QString Catalog::scriptTable(const QString &database, const TableInfo &table, qint64 flags,
                             const QStringList &foreignKeysLeftOut)
{
    const Table &t = tableOf(database, table, true);
    if (!(flags & ScriptPrimaryObject))
        return catalogo::scriptTable(t, flags, foreignKeysLeftOut);
    if (m_babelfish)
        refuseForeignExpressions(t);
    return catalogo::scriptTable(
        t, flags, foreignKeysLeftOut,
        tableProperties(propertiesOf(database, objectKey(t.objectId)), foreignKeysLeftOut));
}

void Catalog::prefetchTableScripts(const QString &database, const std::vector<TableInfo> &tables)
{
    if (!m_babelfish)
        return;
    for (const TableInfo &t : tables)
        refuseForeignExpressions(tableOf(database, t, true));
}

QString Catalog::scriptForeignKeys(const QString &database, const TableInfo &table,
                                   const QStringList &names)
{
    const Table &t = tableOf(database, table, true);
    return catalogo::scriptForeignKeys(
        t, names, foreignKeyProperties(propertiesOf(database, objectKey(t.objectId)), names));
}

} // namespace catalogo
