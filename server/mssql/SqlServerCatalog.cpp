#include "SqlServerCatalog.h"

#include "ServerError.h"
#include "TSql.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <tuple>

namespace catalogo {

namespace {

// Reads result columns by name; the first column of a name wins, so the
// named columns of a query come before the c.* that follows them.
class Rows
{
public:
    explicit Rows(const QueryResultData &data) : m_data(data)
    {
        for (int i = 0; i < int(data.columns.size()); ++i) {
            const QString key = data.columns.at(i).toLower();
            if (!m_index.contains(key))
                m_index.insert(key, i);
        }
    }
    qsizetype count() const { return qsizetype(m_data.rows.size()); }
    QString text(qsizetype row, const char *column) const
    {
        const int i = m_index.value(QString::fromLatin1(column), -1);
        const QStringList &r = m_data.rows.at(size_t(row));
        return i >= 0 && i < r.size() ? r.at(i) : QString();
    }
    qint64 number(qsizetype row, const char *column) const
    {
        return text(row, column).trimmed().toLongLong();
    }
    bool has(const char *column) const { return m_index.contains(QString::fromLatin1(column)); }
    bool flag(qsizetype row, const char *column) const
    {
        const QString t = text(row, column).trimmed();
        return t == QLatin1String("1") ||
               t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }

private:
    const QueryResultData &m_data;
    QHash<QString, int> m_index;
};

QString prefix(const QString &database)
{
    return tsql::quoteIdentifier(database) + QStringLiteral(".sys.");
}

// Fills the {p} placeholders with the database's view prefix.
QString withPrefix(const char *text, const QString &database)
{
    return QString::fromLatin1(text).replace(QLatin1String("{p}"), prefix(database));
}

} // namespace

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

QString keysQuery(const QString &database)
{
    return withPrefix(
        "SELECT kc.parent_object_id, kc.name, kc.type, i.type AS index_type, i.ignore_dup_key,\n"
        "    ic.key_ordinal, ic.is_descending_key, c.name AS column_name\n"
        "FROM {p}key_constraints AS kc\n"
        "JOIN {p}indexes AS i ON i.object_id = kc.parent_object_id AND i.name = kc.name\n"
        "JOIN {p}index_columns AS ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id\n"
        "    AND ic.key_ordinal > 0\n"
        "JOIN {p}columns AS c ON c.object_id = ic.object_id AND c.column_id = ic.column_id\n"
        "ORDER BY kc.parent_object_id, kc.type, kc.name, ic.key_ordinal",
        database);
}

QString checksQuery(const QString &database)
{
    return withPrefix("SELECT cc.parent_object_id, cc.name, cc.definition, cc.is_disabled,\n"
                      "    cc.is_not_for_replication, cc.is_not_trusted\n"
                      "FROM {p}check_constraints AS cc\n"
                      "ORDER BY cc.parent_object_id, cc.name",
                      database);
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

namespace {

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

QString functionsQuery(const QString &database)
{
    return modulesQuery(database, "'FN', 'IF', 'TF', 'FS', 'FT'");
}

QString proceduresQuery(const QString &database)
{
    return modulesQuery(database, "'P', 'PC', 'RF'");
}

QString sequencesQuery(const QString &database, bool withLastUsedValue)
{
    // The values are sql_variant: read as text, as the script writes them.
    QString q = withPrefix(
        "SELECT sq.object_id, sq.name, s.name AS schema_name, t.name AS type_name,\n"
        "    ts.name AS type_schema_name, t.is_user_defined, sq.user_type_id, sq.precision,\n"
        "    CONVERT(nvarchar(40), sq.start_value) AS start_value,\n"
        "    CONVERT(nvarchar(40), sq.increment) AS increment,\n"
        "    CONVERT(nvarchar(40), sq.minimum_value) AS minimum_value,\n"
        "    CONVERT(nvarchar(40), sq.maximum_value) AS maximum_value,\n"
        "    CONVERT(nvarchar(40), sq.current_value) AS current_value,\n"
        "    sq.is_cycling, sq.is_cached, sq.cache_size, sq.is_exhausted",
        database);
    if (withLastUsedValue)
        q += QStringLiteral(
            ",\n    CASE WHEN sq.last_used_value IS NULL THEN 1 ELSE 0 END AS last_used_is_null");
    return q + withPrefix("\nFROM {p}sequences AS sq\n"
                          "JOIN {p}schemas AS s ON s.schema_id = sq.schema_id\n"
                          "JOIN {p}types AS t ON t.user_type_id = sq.user_type_id\n"
                          "LEFT JOIN {p}schemas AS ts ON ts.schema_id = t.schema_id\n"
                          "ORDER BY sq.name, s.name",
                          database);
}

QString synonymsQuery(const QString &database)
{
    return withPrefix("SELECT sn.object_id, sn.name, s.name AS schema_name, sn.base_object_name\n"
                      "FROM {p}synonyms AS sn\n"
                      "JOIN {p}schemas AS s ON s.schema_id = sn.schema_id\n"
                      "ORDER BY sn.name, s.name",
                      database);
}

QString xmlSchemaCollectionsQuery()
{
    // The built-in collection sys.sys is the server's own.
    return QStringLiteral(
        "SELECT x.xml_collection_id, x.name, s.name AS schema_name,\n"
        "    CONVERT(nvarchar(max), XML_SCHEMA_NAMESPACE(s.name, x.name)) AS definition\n"
        "FROM sys.xml_schema_collections AS x\n"
        "JOIN sys.schemas AS s ON s.schema_id = x.schema_id\n"
        "WHERE s.name <> N'sys'\n"
        "ORDER BY x.name, s.name");
}

QString tableTypesQuery(const QString &database)
{
    // tt.* for is_memory_optimized, which servers before 2014 lack.
    return withPrefix("SELECT tt.user_type_id, tt.type_table_object_id, tt.name,\n"
                      "    s.name AS schema_name, tt.*\n"
                      "FROM {p}table_types AS tt\n"
                      "JOIN {p}schemas AS s ON s.schema_id = tt.schema_id\n"
                      "ORDER BY tt.name, s.name",
                      database);
}

QString tableTypeColumnsQuery(const QString &database)
{
    return columnsQueryOf(database, "'TT'");
}

QString tableTypeKeysQuery(const QString &database)
{
    return withPrefix(
        "SELECT kc.parent_object_id, kc.name, kc.type, i.type AS index_type, i.ignore_dup_key,\n"
        "    ic.key_ordinal, ic.is_descending_key, c.name AS column_name\n"
        "FROM {p}key_constraints AS kc\n"
        "JOIN {p}objects AS tt ON tt.object_id = kc.parent_object_id AND tt.type = 'TT'\n"
        "JOIN {p}indexes AS i ON i.object_id = kc.parent_object_id AND i.name = kc.name\n"
        "JOIN {p}index_columns AS ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id\n"
        "    AND ic.key_ordinal > 0\n"
        "JOIN {p}columns AS c ON c.object_id = ic.object_id AND c.column_id = ic.column_id\n"
        "ORDER BY kc.parent_object_id, kc.type, kc.name, ic.key_ordinal",
        database);
}

QString tableTypeChecksQuery(const QString &database)
{
    return withPrefix("SELECT cc.parent_object_id, cc.name, cc.definition, cc.is_disabled,\n"
                      "    cc.is_not_for_replication, cc.is_not_trusted\n"
                      "FROM {p}check_constraints AS cc\n"
                      "JOIN {p}objects AS tt ON tt.object_id = cc.parent_object_id AND tt.type = "
                      "'TT'\n"
                      "ORDER BY cc.parent_object_id, cc.name",
                      database);
}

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

QString triggerEventsQuery(const QString &database)
{
    return withPrefix("SELECT te.object_id, te.type, te.type_desc, te.is_first, te.is_last\n"
                      "FROM {p}trigger_events AS te\n"
                      "ORDER BY te.object_id, te.type",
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

QString tableSequencesQuery(const QString &database)
{
    // A default that takes NEXT VALUE FOR depends on its sequence.
    return withPrefix(
        "SELECT DISTINCT dc.parent_object_id AS table_id, sq.object_id AS sequence_id,\n"
        "    sq.name AS sequence_name, ss.name AS sequence_schema\n"
        "FROM {p}default_constraints AS dc\n"
        "JOIN {p}sql_expression_dependencies AS d ON d.referencing_id = dc.object_id\n"
        "JOIN {p}sequences AS sq ON sq.object_id = d.referenced_id\n"
        "JOIN {p}schemas AS ss ON ss.schema_id = sq.schema_id\n"
        "ORDER BY table_id, sequence_id",
        database);
}

QString extendedPropertiesQuery(const QString &database)
{
    // The value is sql_variant: its base type and a text the script can
    // convert back; and the names of what it belongs to, for the path
    // sp_addextendedproperty takes.
    return withPrefix(
        "SELECT ep.class, ep.major_id, ep.minor_id, ep.name,\n"
        "    CONVERT(nvarchar(128), SQL_VARIANT_PROPERTY(ep.value, 'BaseType')) AS value_type,\n"
        "    CONVERT(int, SQL_VARIANT_PROPERTY(ep.value, 'Precision')) AS value_precision,\n"
        "    CONVERT(int, SQL_VARIANT_PROPERTY(ep.value, 'Scale')) AS value_scale,\n"
        "    CONVERT(int, SQL_VARIANT_PROPERTY(ep.value, 'MaxLength')) AS value_max_length,\n"
        "    CASE WHEN ep.value IS NULL THEN 1 ELSE 0 END AS value_is_null,\n"
        "    CASE CONVERT(nvarchar(128), SQL_VARIANT_PROPERTY(ep.value, 'BaseType'))\n"
        "        WHEN N'binary' THEN CONVERT(nvarchar(max), CONVERT(varbinary(8000), ep.value), 1)\n"
        "        WHEN N'varbinary' THEN CONVERT(nvarchar(max), CONVERT(varbinary(8000), ep.value), "
        "1)\n"
        "        WHEN N'datetime' THEN CONVERT(nvarchar(max), CONVERT(datetime, ep.value), 121)\n"
        "        WHEN N'smalldatetime' THEN CONVERT(nvarchar(max), CONVERT(datetime, ep.value), "
        "121)\n"
        "        WHEN N'date' THEN CONVERT(nvarchar(max), CONVERT(date, ep.value), 121)\n"
        "        WHEN N'time' THEN CONVERT(nvarchar(max), CONVERT(time(7), ep.value), 121)\n"
        "        WHEN N'datetime2' THEN CONVERT(nvarchar(max), CONVERT(datetime2(7), ep.value), "
        "121)\n"
        "        WHEN N'datetimeoffset' THEN CONVERT(nvarchar(max), CONVERT(datetimeoffset(7), "
        "ep.value), 121)\n"
        "        WHEN N'float' THEN CONVERT(nvarchar(max), CONVERT(float, ep.value), 2)\n"
        "        WHEN N'real' THEN CONVERT(nvarchar(max), CONVERT(float, ep.value), 2)\n"
        "        ELSE CONVERT(nvarchar(max), ep.value) END AS value_text,\n"
        "    o.type AS object_type, o.name AS object_name, os.name AS object_schema,\n"
        "    o.parent_object_id AS parent_id, po.type AS parent_type, po.name AS parent_name,\n"
        "    ps.name AS parent_schema,\n"
        "    c.name AS column_name, pa.name AS parameter_name, i.name AS index_name,\n"
        "    t.name AS type_name, ts.name AS type_schema, tc.name AS type_column_name,\n"
        "    x.name AS xml_name, xs.name AS xml_schema, dt.name AS database_trigger_name\n"
        "FROM {p}extended_properties AS ep\n"
        "LEFT JOIN {p}objects AS o ON ep.class IN (1, 2, 7) AND o.object_id = ep.major_id\n"
        "LEFT JOIN {p}schemas AS os ON os.schema_id = o.schema_id\n"
        "LEFT JOIN {p}objects AS po ON po.object_id = o.parent_object_id\n"
        "LEFT JOIN {p}schemas AS ps ON ps.schema_id = po.schema_id\n"
        "LEFT JOIN {p}columns AS c ON ep.class = 1 AND ep.minor_id > 0\n"
        "    AND c.object_id = ep.major_id AND c.column_id = ep.minor_id\n"
        "LEFT JOIN {p}all_parameters AS pa ON ep.class = 2 AND pa.object_id = ep.major_id\n"
        "    AND pa.parameter_id = ep.minor_id\n"
        "LEFT JOIN {p}indexes AS i ON ep.class = 7 AND i.object_id = ep.major_id\n"
        "    AND i.index_id = ep.minor_id\n"
        "LEFT JOIN {p}types AS t ON ep.class IN (6, 8) AND t.user_type_id = ep.major_id\n"
        "LEFT JOIN {p}schemas AS ts ON ts.schema_id = t.schema_id\n"
        "LEFT JOIN {p}table_types AS tt ON ep.class = 8 AND tt.user_type_id = ep.major_id\n"
        "LEFT JOIN {p}columns AS tc ON tc.object_id = tt.type_table_object_id\n"
        "    AND tc.column_id = ep.minor_id\n"
        "LEFT JOIN {p}xml_schema_collections AS x ON ep.class = 10\n"
        "    AND x.xml_collection_id = ep.major_id\n"
        "LEFT JOIN {p}schemas AS xs ON xs.schema_id = x.schema_id\n"
        "LEFT JOIN {p}triggers AS dt ON ep.class = 1 AND dt.parent_class = 0\n"
        "    AND dt.object_id = ep.major_id\n"
        "WHERE ep.class IN (1, 2, 6, 7, 8, 10)\n"
        "ORDER BY ep.class, ep.major_id, ep.minor_id, ep.name",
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
        t.info.typeOf = type == QLatin1String("U") && !rows.flag(r, "is_ms_shipped") ? 8 : 2;
        t.temporalType = int(rows.number(r, "temporal_type"));
        if (t.info.typeOf == 8 && t.temporalType == 1)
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

std::vector<Module> readModules(const QueryResultData &data)
{
    const Rows rows(data);
    std::vector<Module> modules;
    for (qsizetype r = 0; r < rows.count(); ++r) {
        Module m;
        m.objectId = rows.number(r, "object_id");
        m.info.name = rows.text(r, "name");
        m.info.schema = rows.text(r, "schema_name");
        m.type = rows.text(r, "type").trimmed();
        m.definition = rows.text(r, "definition");
        // NULL (encrypted, or CLR) arrives as empty text; a real module never is.
        m.definitionIsNull = m.definition.trimmed().isEmpty();
        m.ansiNulls = rows.text(r, "uses_ansi_nulls").trimmed() != QLatin1String("0");
        m.quotedIdentifier = rows.text(r, "uses_quoted_identifier").trimmed() != QLatin1String("0");
        modules.push_back(std::move(m));
    }
    return modules;
}

QString objectKey(qint64 objectId)
{
    return QStringLiteral("O:%1").arg(objectId);
}

QString typeKey(qint64 userTypeId)
{
    return QStringLiteral("T:%1").arg(userTypeId);
}

QString xmlCollectionKey(qint64 id)
{
    return QStringLiteral("X:%1").arg(id);
}

QString viewIndexKey(qint64 objectId, qint64 indexId)
{
    return QStringLiteral("I:%1:%2").arg(objectId).arg(indexId);
}

bool SequenceFacts::used() const
{
    return !lastUsedKnown || !lastUsedIsNull;
}

namespace {

// The text and the two settings saved with a module (view, trigger).
void readDefinition(const Rows &rows, qsizetype r, Object &o)
{
    o.definition = rows.text(r, "definition");
    // NULL (encrypted, or CLR) arrives as empty text; a real module never is.
    o.definitionIsNull = o.definition.trimmed().isEmpty();
    o.ansiNulls = rows.text(r, "uses_ansi_nulls").trimmed() != QLatin1String("0");
    o.quotedIdentifier = rows.text(r, "uses_quoted_identifier").trimmed() != QLatin1String("0");
}

Object named(const Rows &rows, qsizetype r, ObjectKind kind)
{
    Object o;
    o.objectId = rows.number(r, "object_id");
    o.info.kind = kind;
    o.info.name = rows.text(r, "name");
    o.info.schema = rows.text(r, "schema_name");
    return o;
}

// One object of the kind per row, named by the row, with what `fill` reads
// of the rest of it.
template <typename Fill>
std::vector<Object> readObjects(const QueryResultData &data, ObjectKind kind, Fill fill)
{
    const Rows rows(data);
    std::vector<Object> r;
    r.reserve(size_t(rows.count()));
    for (qsizetype i = 0; i < rows.count(); ++i) {
        Object o = named(rows, i, kind);
        fill(rows, i, o);
        r.push_back(std::move(o));
    }
    return r;
}

// A sequence of a built-in type: a decimal or numeric one is created with
// its precision and no scale.
void readBuiltInSequenceType(const Rows &rows, qsizetype i, const QString &type, SequenceFacts &f)
{
    if (type.compare(QLatin1String("decimal"), Qt::CaseInsensitive) == 0 ||
        type.compare(QLatin1String("numeric"), Qt::CaseInsensitive) == 0) {
        f.precision = int(rows.number(i, "precision"));
        f.typeName = type + QStringLiteral("(%1, 0)").arg(f.precision);
    } else {
        f.typeName = type;
    }
    f.typeIdName = type;
}

// Where a sequence starts, its step and the values it stays between.
void readSequenceBounds(const Rows &rows, qsizetype i, SequenceFacts &f)
{
    f.start = rows.text(i, "start_value").trimmed();
    f.increment = rows.text(i, "increment").trimmed();
    f.minimum = rows.text(i, "minimum_value").trimmed();
    f.maximum = rows.text(i, "maximum_value").trimmed();
}

} // namespace

std::vector<Object> readSequences(const QueryResultData &data, bool lastUsedKnown)
{
    return readObjects(data, ObjectKind::Sequence, [&](const Rows &rows, qsizetype i, Object &o) {
        SequenceFacts &f = o.sequence;
        const QString type = rows.text(i, "type_name");
        if (rows.flag(i, "is_user_defined")) {
            f.typeName = tsql::schemaQualified(rows.text(i, "type_schema_name"), type);
            f.typeIdName = f.typeName;
        } else {
            readBuiltInSequenceType(rows, i, type, f);
        }
        readSequenceBounds(rows, i, f);
        f.current = rows.text(i, "current_value").trimmed();
        f.cycling = rows.flag(i, "is_cycling");
        f.cached = rows.flag(i, "is_cached");
        f.cacheSize = rows.text(i, "cache_size").trimmed();
        f.exhausted = rows.flag(i, "is_exhausted");
        f.lastUsedKnown = lastUsedKnown && rows.has("last_used_is_null");
        f.lastUsedIsNull = rows.flag(i, "last_used_is_null");
        // An alias type is created with the sequence: its user_type_id.
        if (rows.flag(i, "is_user_defined"))
            o.parentId = rows.number(i, "user_type_id");
    });
}

std::vector<Object> readSynonyms(const QueryResultData &data)
{
    return readObjects(data, ObjectKind::Synonym, [](const Rows &rows, qsizetype i, Object &o) {
        o.baseObject = rows.text(i, "base_object_name");
    });
}

std::vector<Object> readXmlSchemaCollections(const QueryResultData &data)
{
    return readObjects(data, ObjectKind::XmlSchemaCollection,
                       [](const Rows &rows, qsizetype i, Object &o) {
                           o.objectId = rows.number(i, "xml_collection_id");
                           o.definition = rows.text(i, "definition");
                           o.definitionIsNull = o.definition.trimmed().isEmpty();
                       });
}

std::vector<TableType> readTableTypes(const QueryResultData &data)
{
    const Rows rows(data);
    std::vector<TableType> r;
    for (qsizetype i = 0; i < rows.count(); ++i) {
        TableType t;
        t.object = named(rows, i, ObjectKind::TableType);
        t.object.objectId = rows.number(i, "user_type_id");
        t.object.memoryOptimized = rows.flag(i, "is_memory_optimized");
        t.table.objectId = rows.number(i, "type_table_object_id");
        t.table.info = {t.object.info.name, t.object.info.schema, 8};
        r.push_back(std::move(t));
    }
    return r;
}

std::vector<Object> readViews(const QueryResultData &data)
{
    return readObjects(data, ObjectKind::View, [](const Rows &rows, qsizetype i, Object &o) {
        readDefinition(rows, i, o);
        o.schemaBound = rows.flag(i, "is_schema_bound");
    });
}

void readViewDependencies(const QueryResultData &data, std::vector<Object> &views)
{
    const Rows rows(data);
    QHash<qint64, Object *> byId;
    for (Object &v : views)
        byId.insert(v.objectId, &v);
    QHash<qint64, std::vector<qint64>> viewsRead;
    QHash<qint64, std::vector<TableInfo>> tablesRead;
    for (qsizetype i = 0; i < rows.count(); ++i) {
        Object *v = byId.value(rows.number(i, "referencing_id"));
        if (!v)
            continue;
        const QString name = rows.text(i, "referenced_name");
        const QString schema = rows.text(i, "referenced_schema");
        if (rows.text(i, "referenced_type").trimmed() == QLatin1String("V")) {
            v->info.reads.push_back({name, schema});
            viewsRead[v->objectId].push_back(rows.number(i, "referenced_id"));
        } else {
            tablesRead[v->objectId].push_back({name, schema, 8});
        }
    }
    // A schema-bound view holds its tables, and through the schema-bound
    // views it reads (each of which it holds in turn), theirs.
    std::function<void(qint64, std::vector<TableInfo> &, QSet<qint64> &)> collect =
        [&](qint64 id, std::vector<TableInfo> &out, QSet<qint64> &seen) {
            if (seen.contains(id))
                return;
            seen.insert(id);
            const Object *v = byId.value(id);
            if (!v || !v->schemaBound)
                return;
            for (const TableInfo &t : tablesRead.value(id))
                if (std::none_of(out.begin(), out.end(), [&](const TableInfo &x) {
                        return x.name == t.name && x.schema == t.schema;
                    }))
                    out.push_back(t);
            for (qint64 read : viewsRead.value(id))
                collect(read, out, seen);
        };
    for (Object &v : views) {
        if (!v.schemaBound)
            continue;
        QSet<qint64> seen;
        collect(v.objectId, v.info.boundTables, seen);
        v.info.boundModules = v.info.reads;
    }
}

std::vector<BindingModule> readBindingModules(const QueryResultData &data)
{
    const Rows rows(data);
    std::vector<BindingModule> r;
    for (qsizetype i = 0; i < rows.count(); ++i) {
        const ModuleInfo module{rows.text(i, "module_name"), rows.text(i, "module_schema")};
        if (r.empty() || r.back().module.name != module.name ||
            r.back().module.schema != module.schema) {
            BindingModule b;
            b.module = module;
            b.view = rows.text(i, "module_type").trimmed() == QLatin1String("V");
            r.push_back(std::move(b));
        }
        const QString name = rows.text(i, "referenced_name");
        const QString schema = rows.text(i, "referenced_schema");
        if (rows.text(i, "referenced_type").trimmed() == QLatin1String("U"))
            r.back().tables.push_back({name, schema, 8});
        else
            r.back().modules.push_back({name, schema});
    }
    return r;
}

std::vector<Object> readTriggers(const QueryResultData &data, ObjectKind kind)
{
    return readObjects(data, kind, [kind](const Rows &rows, qsizetype i, Object &o) {
        readDefinition(rows, i, o);
        if (kind == ObjectKind::DatabaseTrigger) {
            o.info.schema.clear();
        } else {
            o.parentId = rows.number(i, "parent_id");
            o.info.parent = {rows.text(i, "parent_name"), o.info.schema, 8};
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
        t.events.clear();
        byId.insert(t.objectId, &t);
    }
    for (qsizetype i = 0; i < rows.count(); ++i)
        if (Object *t = byId.value(rows.number(i, "object_id")))
            t->events.push_back({rows.text(i, "type_desc").trimmed(), rows.flag(i, "is_first"),
                                 rows.flag(i, "is_last")});
    for (Object &t : triggers) {
        QStringList events;
        for (const TriggerEvent &e : t.events)
            events << e.type;
        t.info.event = events.join(QLatin1Char(','));
    }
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
            v.object.info.parent = {rows.text(row, "view_name"), v.object.info.schema, 8};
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

namespace {

// What sp_addextendedproperty calls an object of a sys.objects type.
QString levelOfType(const QString &type)
{
    static const QHash<QString, QString> levels = {
        {QStringLiteral("U"), QStringLiteral("TABLE")},
        {QStringLiteral("V"), QStringLiteral("VIEW")},
        {QStringLiteral("FN"), QStringLiteral("FUNCTION")},
        {QStringLiteral("IF"), QStringLiteral("FUNCTION")},
        {QStringLiteral("TF"), QStringLiteral("FUNCTION")},
        {QStringLiteral("FS"), QStringLiteral("FUNCTION")},
        {QStringLiteral("FT"), QStringLiteral("FUNCTION")},
        {QStringLiteral("P"), QStringLiteral("PROCEDURE")},
        {QStringLiteral("PC"), QStringLiteral("PROCEDURE")},
        {QStringLiteral("RF"), QStringLiteral("PROCEDURE")},
        {QStringLiteral("SO"), QStringLiteral("SEQUENCE")},
        {QStringLiteral("SN"), QStringLiteral("SYNONYM")},
        {QStringLiteral("AF"), QStringLiteral("AGGREGATE")},
    };
    return levels.value(type.trimmed());
}

} // namespace

ExtendedProperties readExtendedProperties(const QueryResultData &data)
{
    const Rows rows(data);
    ExtendedProperties r;
    for (qsizetype i = 0; i < rows.count(); ++i) {
        ExtendedProperty p;
        p.name = rows.text(i, "name");
        p.valueIsNull = rows.flag(i, "value_is_null");
        p.valueType = p.valueIsNull ? QString() : rows.text(i, "value_type").trimmed().toLower();
        p.value = rows.text(i, "value_text");
        p.precision = int(rows.number(i, "value_precision"));
        p.scale = int(rows.number(i, "value_scale"));
        p.maxLength = int(rows.number(i, "value_max_length"));
        const int cls = int(rows.number(i, "class"));
        const qint64 major = rows.number(i, "major_id");
        const qint64 minor = rows.number(i, "minor_id");
        const QString type = rows.text(i, "object_type").trimmed();
        const QString name = rows.text(i, "object_name");
        const QString schema = rows.text(i, "object_schema");
        const QString parentLevel = levelOfType(rows.text(i, "parent_type"));
        const QString parentName = rows.text(i, "parent_name");
        const QString parentSchema = rows.text(i, "parent_schema");
        auto part = [](const char *level, const QString &value) {
            return QStringList{QString::fromLatin1(level), value};
        };
        QString key;
        switch (cls) {
        case 1:
            if (!rows.text(i, "database_trigger_name").isEmpty()) {
                p.levels = part("TRIGGER", rows.text(i, "database_trigger_name"));
                key = objectKey(major);
            } else if (type == QLatin1String("TR") || type == QLatin1String("TA")) {
                // A DML trigger is named under its table or view; its script carries it.
                if (parentLevel.isEmpty())
                    continue;
                p.levels = part("SCHEMA", parentSchema) + QStringList{parentLevel, parentName} +
                           part("TRIGGER", name);
                key = objectKey(major);
            } else if (type == QLatin1String("PK") || type == QLatin1String("UQ") ||
                       type == QLatin1String("C") || type == QLatin1String("D") ||
                       type == QLatin1String("F")) {
                // A constraint goes with its table's script.
                if (parentLevel.isEmpty())
                    continue;
                p.levels = part("SCHEMA", parentSchema) + QStringList{parentLevel, parentName} +
                           part("CONSTRAINT", name);
                if (type == QLatin1String("F"))
                    p.foreignKey = name;
                key = objectKey(rows.number(i, "parent_id"));
            } else {
                const QString level = levelOfType(type);
                if (level.isEmpty())
                    continue;
                p.levels = part("SCHEMA", schema) + QStringList{level, name};
                if (minor > 0) {
                    const QString column = rows.text(i, "column_name");
                    if (column.isEmpty())
                        continue;
                    p.levels += part("COLUMN", column);
                }
                key = objectKey(major);
            }
            break;
        case 2: {
            const QString level = levelOfType(type);
            const QString parameter = rows.text(i, "parameter_name");
            if (level.isEmpty() || parameter.isEmpty())
                continue;
            p.levels = part("SCHEMA", schema) + QStringList{level, name} +
                       part("PARAMETER", parameter);
            key = objectKey(major);
            break;
        }
        case 6:
        case 8: {
            const QString typeName = rows.text(i, "type_name");
            if (typeName.isEmpty())
                continue;
            p.levels = part("SCHEMA", rows.text(i, "type_schema")) + part("TYPE", typeName);
            if (cls == 8) {
                const QString column = rows.text(i, "type_column_name");
                if (column.isEmpty())
                    continue;
                p.levels += part("COLUMN", column);
            }
            key = typeKey(major);
            break;
        }
        case 7: {
            const QString level = levelOfType(type);
            const QString index = rows.text(i, "index_name");
            if (level.isEmpty() || index.isEmpty())
                continue;
            p.levels = part("SCHEMA", schema) + QStringList{level, name} + part("INDEX", index);
            key = type == QLatin1String("V") ? viewIndexKey(major, minor) : objectKey(major);
            break;
        }
        case 10:
            if (rows.text(i, "xml_name").isEmpty())
                continue;
            p.levels = part("SCHEMA", rows.text(i, "xml_schema")) +
                       part("XML SCHEMA COLLECTION", rows.text(i, "xml_name"));
            key = xmlCollectionKey(major);
            break;
        default:
            continue;
        }
        if (key.isEmpty())
            continue;
        r[key].push_back(std::move(p));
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

bool isDefaultSchema(const QString &schema)
{
    return schema.isEmpty() || schema == QLatin1String("dbo");
}

// A schema other than dbo may be missing in the destination; CREATE SCHEMA
// must be alone in its batch, hence the EXEC.
QString ensureSchema(const QString &schema)
{
    if (isDefaultSchema(schema))
        return {};
    return QStringLiteral("IF SCHEMA_ID(") + tsql::literal(schema) +
           QStringLiteral(") IS NULL EXEC(") +
           tsql::literal(QStringLiteral("CREATE SCHEMA ") + tsql::quoteIdentifier(schema)) +
           QStringLiteral(")\n");
}

QString joinBatches(const QStringList &batches)
{
    QString s;
    for (const QString &b : batches)
        s += b + QStringLiteral("\nGO\n");
    return s;
}

} // namespace

namespace {

// IF TYPE_ID(...) IS NULL CREATE TYPE ... FROM base: a type the destination
// already has stays as it is.
QString aliasTypeStatements(const std::vector<AliasType> &types)
{
    QString s;
    for (const AliasType &a : types) {
        Column base;
        base.typeName = a.baseTypeName;
        base.maxLength = a.maxLength;
        base.precision = a.precision;
        base.scale = a.scale;
        s += ensureSchema(a.schema) + QStringLiteral("IF TYPE_ID(") +
             tsql::objectLiteral(a.schema, a.name) + QStringLiteral(") IS NULL CREATE TYPE ") +
             tsql::schemaQualified(a.schema, a.name) + QStringLiteral(" FROM ") +
             columnType(base) + (a.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL")) +
             QLatin1Char('\n');
    }
    return s;
}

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

QString scriptModule(const Module &m, bool isFunction, qint64 flags, const QString &defaultSchema,
                     const std::vector<ExtendedProperty> &properties)
{
    const QString name = tsql::schemaQualified(m.info.schema, m.info.name);
    if (m.definitionIsNull)
        throw ScriptUnavailableError(
            QStringLiteral("(el servidor no entrega el texto de ") + name +
            QStringLiteral(": esta cifrado, es CLR o el usuario no tiene permiso VIEW DEFINITION)"));
    QStringList batches;
    QString first;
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
    if ((flags & ScriptPrimaryObject) && !properties.empty())
        batches << extendedPropertiesBatch(properties);
    if (!m.ansiNulls || !m.quotedIdentifier)
        batches << QStringLiteral("SET ANSI_NULLS ON\nSET QUOTED_IDENTIFIER ON");
    return joinBatches(batches);
}

namespace {

QString onOff(bool on)
{
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
}

// The two settings saved with a view or trigger rule its body: replayed
// before its CREATE, which must be alone in its batch.
QString savedSettings(const Object &o)
{
    return QStringLiteral("SET ANSI_NULLS ") + onOff(o.ansiNulls) +
           QStringLiteral("\nSET QUOTED_IDENTIFIER ") + onOff(o.quotedIdentifier);
}

void requireDefinition(const Object &o, const QString &name)
{
    if (o.definitionIsNull)
        throw ScriptUnavailableError(
            QStringLiteral("(el servidor no entrega el texto de ") + name +
            QStringLiteral(": esta cifrado, es CLR o el usuario no tiene permiso VIEW DEFINITION)"));
}

QString dropIfObject(const QString &schema, const QString &name, const char *types,
                     const char *statement)
{
    return QStringLiteral("IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(") +
           tsql::objectLiteral(schema, name) + QStringLiteral(") AND type ") +
           QLatin1String(types) + QStringLiteral(") ") + QLatin1String(statement) +
           QLatin1Char(' ') + tsql::schemaQualified(schema, name);
}

// The value as sp_addextendedproperty receives it: a Unicode literal, or a
// CONVERT to its own type held in @valor (a parameter takes no expression).
QString propertyValue(const ExtendedProperty &p, bool &throughVariable)
{
    throughVariable = false;
    if (p.valueIsNull)
        return QStringLiteral("NULL");
    const QString &t = p.valueType;
    const QString text = tsql::literal(p.value);
    QString type;
    QString style;
    if (t == QLatin1String("nvarchar") || t.isEmpty())
        return text;
    if (t == QLatin1String("nchar"))
        type = QStringLiteral("nchar(%1)").arg(std::max(1, p.maxLength / 2));
    else if (t == QLatin1String("varchar") || t == QLatin1String("char"))
        type = t + QStringLiteral("(%1)").arg(p.maxLength > 0 ? p.maxLength : 8000);
    else if (t == QLatin1String("binary") || t == QLatin1String("varbinary")) {
        type = t + QStringLiteral("(%1)").arg(p.maxLength > 0 ? p.maxLength : 8000);
        style = QStringLiteral(", 1");
    } else if (t == QLatin1String("decimal") || t == QLatin1String("numeric"))
        type = t + QStringLiteral("(%1, %2)").arg(p.precision).arg(p.scale);
    else if (t == QLatin1String("datetime2") || t == QLatin1String("time") ||
             t == QLatin1String("datetimeoffset")) {
        type = t + QStringLiteral("(%1)").arg(p.scale);
        style = QStringLiteral(", 121");
    } else if (t == QLatin1String("datetime") || t == QLatin1String("smalldatetime") ||
               t == QLatin1String("date")) {
        type = t;
        style = QStringLiteral(", 121");
    } else {
        static const QSet<QString> plain = {
            QStringLiteral("int"),        QStringLiteral("bigint"),
            QStringLiteral("smallint"),   QStringLiteral("tinyint"),
            QStringLiteral("bit"),        QStringLiteral("float"),
            QStringLiteral("real"),       QStringLiteral("money"),
            QStringLiteral("smallmoney"), QStringLiteral("uniqueidentifier")};
        if (!plain.contains(t))
            return text;
        type = t;
    }
    throughVariable = true;
    return QStringLiteral("CONVERT(") + type + QStringLiteral(", ") + text + style +
           QLatin1Char(')');
}

} // namespace

QString extendedPropertiesBatch(const std::vector<ExtendedProperty> &properties, bool mayExist)
{
    QStringList statements;
    bool declared = false;
    for (const ExtendedProperty &p : properties) {
        bool throughVariable = false;
        QString value = propertyValue(p, throughVariable);
        if (throughVariable) {
            if (!declared)
                statements << QStringLiteral("DECLARE @valor sql_variant");
            declared = true;
            statements << QStringLiteral("SET @valor = ") + value;
            value = QStringLiteral("@valor");
        }
        QString arguments = QStringLiteral(" @name = ") + tsql::literal(p.name) +
                            QStringLiteral(", @value = ") + value;
        QStringList path;
        for (int level = 0; level < 6; level += 2) {
            const bool given = level + 1 < p.levels.size();
            if (given)
                arguments += QStringLiteral(", @level%1type = ").arg(level / 2) +
                             tsql::literal(p.levels.at(level)) +
                             QStringLiteral(", @level%1name = ").arg(level / 2) +
                             tsql::literal(p.levels.at(level + 1));
            path << (given ? tsql::literal(p.levels.at(level)) : QStringLiteral("NULL"))
                 << (given ? tsql::literal(p.levels.at(level + 1)) : QStringLiteral("NULL"));
        }
        const QString add = QStringLiteral("EXEC sys.sp_addextendedproperty") + arguments;
        if (!mayExist) {
            statements << add;
            continue;
        }
        statements << QStringLiteral("IF EXISTS (SELECT 1 FROM sys.fn_listextendedproperty(") +
                          tsql::literal(p.name) + QStringLiteral(", ") +
                          path.join(QStringLiteral(", ")) +
                          QStringLiteral("))\n    EXEC sys.sp_updateextendedproperty") +
                          arguments + QStringLiteral("\nELSE\n    ") + add;
    }
    return statements.join(QLatin1Char('\n'));
}

std::vector<ExtendedProperty> tableProperties(const std::vector<ExtendedProperty> &all,
                                              const QStringList &foreignKeysLeftOut)
{
    std::vector<ExtendedProperty> r;
    for (const ExtendedProperty &p : all)
        if (p.foreignKey.isEmpty() || !foreignKeysLeftOut.contains(p.foreignKey))
            r.push_back(p);
    return r;
}

std::vector<ExtendedProperty> foreignKeyProperties(const std::vector<ExtendedProperty> &all,
                                                   const QStringList &names)
{
    std::vector<ExtendedProperty> r;
    for (const ExtendedProperty &p : all)
        if (!p.foreignKey.isEmpty() && names.contains(p.foreignKey))
            r.push_back(p);
    return r;
}

QString dropObject(const ObjectInfo &o)
{
    switch (o.kind) {
    case ObjectKind::Sequence:
        return dropIfObject(o.schema, o.name, "= N'SO'", "DROP SEQUENCE");
    case ObjectKind::Synonym:
        return dropIfObject(o.schema, o.name, "= N'SN'", "DROP SYNONYM");
    case ObjectKind::View:
        return dropIfObject(o.schema, o.name, "= N'V'", "DROP VIEW");
    case ObjectKind::Trigger:
        return dropIfObject(o.schema.isEmpty() ? o.parent.schema : o.schema, o.name,
                            "IN (N'TR', N'TA')", "DROP TRIGGER");
    case ObjectKind::XmlSchemaCollection:
        return QStringLiteral("IF EXISTS (SELECT 1 FROM sys.xml_schema_collections AS x JOIN "
                              "sys.schemas AS s ON s.schema_id = x.schema_id WHERE x.name = ") +
               tsql::literal(o.name) + QStringLiteral(" AND s.name = ") +
               tsql::literal(o.schema.isEmpty() ? QStringLiteral("dbo") : o.schema) +
               QStringLiteral(") DROP XML SCHEMA COLLECTION ") +
               tsql::schemaQualified(o.schema, o.name);
    case ObjectKind::TableType:
        return QStringLiteral("IF TYPE_ID(") + tsql::objectLiteral(o.schema, o.name) +
               QStringLiteral(") IS NOT NULL DROP TYPE ") + tsql::schemaQualified(o.schema, o.name);
    case ObjectKind::ViewIndex: {
        const QString view = tsql::schemaQualified(o.parent.schema, o.parent.name);
        return QStringLiteral("IF EXISTS (SELECT 1 FROM sys.indexes WHERE object_id = OBJECT_ID(") +
               tsql::literal(view) + QStringLiteral(") AND name = ") + tsql::literal(o.name) +
               QStringLiteral(") DROP INDEX ") + tsql::quoteIdentifier(o.name) +
               QStringLiteral(" ON ") + view;
    }
    case ObjectKind::DatabaseTrigger:
        return QStringLiteral(
                   "IF EXISTS (SELECT 1 FROM sys.triggers WHERE parent_class = 0 AND name = ") +
               tsql::literal(o.name) + QStringLiteral(") DROP TRIGGER ") +
               tsql::quoteIdentifier(o.name) + QStringLiteral(" ON DATABASE");
    case ObjectKind::Event:
        break;
    }
    return {};
}

namespace {

// The first batch of a script: the schema, then the drop when asked.
QString opening(const ObjectInfo &o, qint64 flags)
{
    QString s = ensureSchema(o.schema);
    if (flags & ScriptDrops)
        s += dropObject(o) + QLatin1Char('\n');
    return s;
}

void addProperties(QStringList &batches, const std::vector<ExtendedProperty> &properties,
                   bool mayExist = false)
{
    if (!properties.empty())
        batches << extendedPropertiesBatch(properties, mayExist);
}

// The script of flags without the creation: the drop alone, or nothing.
QString dropOnly(const ObjectInfo &o, qint64 flags)
{
    return (flags & ScriptDrops) ? joinBatches({dropObject(o)}) : QString();
}

} // namespace

QString scriptSequence(const Object &o, qint64 flags,
                       const std::vector<ExtendedProperty> &properties)
{
    if (!(flags & ScriptPrimaryObject))
        return dropOnly(o.info, flags);
    const QString name = tsql::schemaQualified(o.info.schema, o.info.name);
    const SequenceFacts &f = o.sequence;
    QString options = QStringLiteral(" INCREMENT BY ") + f.increment;
    if (!f.minimum.isEmpty())
        options += QStringLiteral(" MINVALUE ") + f.minimum;
    if (!f.maximum.isEmpty())
        options += QStringLiteral(" MAXVALUE ") + f.maximum;
    options += f.cycling ? QStringLiteral(" CYCLE") : QStringLiteral(" NO CYCLE");
    options += !f.cached              ? QStringLiteral(" NO CACHE")
               : f.cacheSize.isEmpty() ? QStringLiteral(" CACHE")
                                       : QStringLiteral(" CACHE ") + f.cacheSize;
    // The start stays the source's (a plain RESTART goes back to it); the
    // sequence is then where the source is: at its current value, and that
    // value taken when the source has handed it out, so the next one of the
    // copy is the source's next and no copied row's value comes again.
    QString create = QStringLiteral("CREATE SEQUENCE ") + name + QStringLiteral(" AS ") +
                     f.typeName + QStringLiteral(" START WITH ") + f.start + options;
    const QString current = f.current.isEmpty() ? f.start : f.current;
    if (current != f.start)
        create += QStringLiteral("\nALTER SEQUENCE ") + name + QStringLiteral(" RESTART WITH ") +
                  current;
    QString first = ensureSchema(o.info.schema) + aliasTypeStatements(o.aliasTypes);
    if (flags & ScriptDrops) {
        // A sequence a default of the destination takes cannot be dropped:
        // one of the same type is brought to the source's settings instead.
        QString sameType = QStringLiteral("IF EXISTS (SELECT 1 FROM sys.sequences WHERE object_id "
                                          "= OBJECT_ID(") +
                           tsql::objectLiteral(o.info.schema, o.info.name) +
                           QStringLiteral(") AND user_type_id = TYPE_ID(") +
                           tsql::literal(f.typeIdName) + QLatin1Char(')');
        if (f.precision > 0)
            sameType += QStringLiteral(" AND precision = %1").arg(f.precision);
        first += sameType + QStringLiteral(")\n    ALTER SEQUENCE ") + name +
                 QStringLiteral(" RESTART WITH ") + current + options +
                 QStringLiteral("\nELSE\nBEGIN\n    ") + dropObject(o.info) +
                 QStringLiteral("\n    ") + create.replace(QLatin1Char('\n'), QStringLiteral("\n    ")) +
                 QStringLiteral("\nEND");
    } else {
        first += create;
    }
    QStringList batches{first};
    if (f.used())
        batches << QStringLiteral("DECLARE @tomado sql_variant = NEXT VALUE FOR ") + name;
    addProperties(batches, properties, flags & ScriptDrops);
    return joinBatches(batches);
}

QString scriptSynonym(const Object &o, qint64 flags,
                      const std::vector<ExtendedProperty> &properties)
{
    if (!(flags & ScriptPrimaryObject))
        return dropOnly(o.info, flags);
    QStringList batches{opening(o.info, flags) + QStringLiteral("CREATE SYNONYM ") +
                        tsql::schemaQualified(o.info.schema, o.info.name) +
                        QStringLiteral(" FOR ") + o.baseObject};
    addProperties(batches, properties);
    return joinBatches(batches);
}

QString scriptXmlSchemaCollection(const Object &o, qint64 flags,
                                  const std::vector<ExtendedProperty> &properties)
{
    if (!(flags & ScriptPrimaryObject))
        return dropOnly(o.info, flags);
    const QString name = tsql::schemaQualified(o.info.schema, o.info.name);
    if (o.definitionIsNull)
        throw ScriptUnavailableError(QStringLiteral("(el servidor no entrega los esquemas de ") +
                                     name + QLatin1Char(')'));
    const QString create = QStringLiteral("CREATE XML SCHEMA COLLECTION ") + name +
                           QStringLiteral(" AS ") + tsql::literal(o.definition);
    if (!(flags & ScriptDrops)) {
        QStringList batches{ensureSchema(o.info.schema) + create};
        addProperties(batches, properties);
        return joinBatches(batches);
    }
    // One a column, parameter or module of the destination uses stays.
    QStringList batches{
        ensureSchema(o.info.schema) +
        QStringLiteral("DECLARE @coleccion int\n"
                       "SELECT @coleccion = x.xml_collection_id FROM sys.xml_schema_collections AS "
                       "x JOIN sys.schemas AS s ON s.schema_id = x.schema_id WHERE x.name = ") +
        tsql::literal(o.info.name) + QStringLiteral(" AND s.name = ") +
        tsql::literal(o.info.schema.isEmpty() ? QStringLiteral("dbo") : o.info.schema) +
        QStringLiteral(
            "\nIF @coleccion IS NOT NULL\n"
            "    AND NOT EXISTS (SELECT 1 FROM sys.columns WHERE xml_collection_id = @coleccion)\n"
            "    AND NOT EXISTS (SELECT 1 FROM sys.all_parameters WHERE xml_collection_id = "
            "@coleccion)\n"
            "    AND NOT EXISTS (SELECT 1 FROM sys.sql_expression_dependencies WHERE "
            "referenced_class = 10 AND referenced_id = @coleccion)\n"
            "BEGIN\n"
            "    DROP XML SCHEMA COLLECTION ") +
        name +
        QStringLiteral("\n    SET @coleccion = NULL\nEND\nIF @coleccion IS NULL\n    ") + create};
    addProperties(batches, properties, true);
    return joinBatches(batches);
}

QString scriptTableType(const TableType &t, qint64 flags,
                        const std::vector<ExtendedProperty> &properties)
{
    if (!(flags & ScriptPrimaryObject))
        return dropOnly(t.object.info, flags);
    // A table type's constraints take no names: the server names them.
    QStringList items;
    for (Column c : t.table.columns) {
        c.defaultName.clear();
        items << columnDefinition(c);
    }
    for (const Key &k : t.table.keys) {
        QStringList cols;
        for (const KeyColumn &c : k.columns)
            cols << tsql::quoteIdentifier(c.name) +
                        (c.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
        QString d = (k.primary ? QStringLiteral("PRIMARY KEY ") : QStringLiteral("UNIQUE ")) +
                    (k.clustered ? QStringLiteral("CLUSTERED") : QStringLiteral("NONCLUSTERED")) +
                    QStringLiteral(" (") + cols.join(QStringLiteral(", ")) + QLatin1Char(')');
        if (k.ignoreDupKey)
            d += QStringLiteral(" WITH (IGNORE_DUP_KEY = ON)");
        items << d;
    }
    for (const Check &c : t.table.checks)
        items << QStringLiteral("CHECK ") + c.definition;
    const QString name = tsql::schemaQualified(t.object.info.schema, t.object.info.name);
    const QString typeId = QStringLiteral("TYPE_ID(") +
                           tsql::objectLiteral(t.object.info.schema, t.object.info.name) +
                           QLatin1Char(')');
    QString create = ensureSchema(t.object.info.schema);
    const bool drops = flags & ScriptDrops;
    if (drops)
        // One a parameter or module of the destination uses stays.
        create += QStringLiteral("IF ") + typeId +
                  QStringLiteral(" IS NOT NULL\n    AND NOT EXISTS (SELECT 1 FROM "
                                 "sys.all_parameters WHERE user_type_id = ") +
                  typeId +
                  QStringLiteral(")\n    AND NOT EXISTS (SELECT 1 FROM "
                                 "sys.sql_expression_dependencies WHERE referenced_class = 6 AND "
                                 "referenced_id = ") +
                  typeId + QStringLiteral(")\n    DROP TYPE ") + name + QLatin1Char('\n');
    create += aliasTypeStatements(t.object.aliasTypes);
    if (drops)
        create += QStringLiteral("IF ") + typeId + QStringLiteral(" IS NULL\n");
    create += QStringLiteral("CREATE TYPE ") + name + QStringLiteral(" AS TABLE (\n    ") +
              items.join(QStringLiteral(",\n    ")) + QStringLiteral("\n)");
    if (t.object.memoryOptimized)
        create += QStringLiteral(" WITH (MEMORY_OPTIMIZED = ON)");
    QStringList batches{create};
    addProperties(batches, properties, drops);
    return joinBatches(batches);
}

QString scriptView(const Object &o, qint64 flags, const QString &defaultSchema,
                   const std::vector<ExtendedProperty> &properties)
{
    if (!(flags & ScriptPrimaryObject))
        return dropOnly(o.info, flags);
    const QString schema = o.info.schema.isEmpty() ? QStringLiteral("dbo") : o.info.schema;
    requireDefinition(o, tsql::schemaQualified(schema, o.info.name));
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
    const QString schema = o.info.schema.isEmpty()
                               ? (o.info.parent.schema.isEmpty() ? QStringLiteral("dbo")
                                                                 : o.info.parent.schema)
                               : o.info.schema;
    const QString name = ofDatabase ? tsql::quoteIdentifier(o.info.name)
                                    : tsql::schemaQualified(schema, o.info.name);
    requireDefinition(o, name);
    QStringList batches{((flags & ScriptDrops) ? dropObject(o.info) + QLatin1Char('\n')
                                               : QString()) +
                        savedSettings(o)};
    // A DML trigger always lives in its table's schema: the text needs none.
    batches << (ofDatabase ? o.definition
                           : tsql::renameModuleHeader(o.definition, schema, o.info.name, schema));
    // Its place among the triggers of the same event, and its state. A DDL
    // trigger is named without brackets there: it has no schema to parse.
    const QString forOrder = ofDatabase ? o.info.name : name;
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

QString raiseSequence(const QString &sourceDatabase, const ObjectInfo &sequence,
                      bool withLastUsedValue)
{
    const QString name = tsql::schemaQualified(sequence.schema, sequence.name);
    const QString where = QStringLiteral("WHERE q.name = ") + tsql::literal(sequence.name) +
                          QStringLiteral(" AND e.name = ") +
                          tsql::literal(sequence.schema.isEmpty() ? QStringLiteral("dbo")
                                                                  : sequence.schema);
    // The next value a sequence gives: its current one, or the one after
    // it once it has handed that out.
    const QString next =
        QStringLiteral("CONVERT(decimal(38, 0), q.current_value) + CASE WHEN ") +
        (withLastUsedValue ? QStringLiteral("q.last_used_value IS NOT NULL")
                           : QStringLiteral("1 = 1")) +
        QStringLiteral(" THEN CONVERT(decimal(38, 0), q.increment) ELSE 0 END");
    const QString source = tsql::quoteIdentifier(sourceDatabase) + QStringLiteral(".sys.");
    return QStringLiteral("DECLARE @origen decimal(38, 0), @destino decimal(38, 0), @paso "
                          "decimal(38, 0),\n"
                          "    @minimo decimal(38, 0), @maximo decimal(38, 0), @sentencia "
                          "nvarchar(max);\n"
                          "SELECT @origen = ") +
           next + QStringLiteral("\nFROM ") + source + QStringLiteral("sequences AS q JOIN ") +
           source + QStringLiteral("schemas AS e ON e.schema_id = q.schema_id\n") + where +
           QStringLiteral(";\nSELECT @destino = ") + next +
           QStringLiteral(",\n    @paso = CONVERT(decimal(38, 0), q.increment),\n"
                          "    @minimo = CONVERT(decimal(38, 0), q.minimum_value),\n"
                          "    @maximo = CONVERT(decimal(38, 0), q.maximum_value)\n"
                          "FROM sys.sequences AS q JOIN sys.schemas AS e ON e.schema_id = "
                          "q.schema_id\n") +
           where +
           QStringLiteral(
               ";\n"
               "IF @origen IS NOT NULL AND @destino IS NOT NULL\n"
               "    AND ((@paso > 0 AND @origen > @destino) OR (@paso < 0 AND @origen < "
               "@destino))\n"
               "BEGIN\n"
               "    -- Past its last value the source is spent: so is the copy, once it\n"
               "    -- has given that value.\n"
               "    IF @origen > @maximo OR @origen < @minimo\n"
               "        SET @sentencia = ") +
           tsql::literal(QStringLiteral("ALTER SEQUENCE ") + name +
                         QStringLiteral(" RESTART WITH ")) +
           QStringLiteral(" + CONVERT(nvarchar(40), CASE WHEN @paso > 0 THEN @maximo ELSE "
                          "@minimo END)\n            + ") +
           tsql::literal(QStringLiteral("; DECLARE @tomado sql_variant = NEXT VALUE FOR ") +
                         name + QLatin1Char(';')) +
           QStringLiteral(";\n    ELSE\n        SET @sentencia = ") +
           tsql::literal(QStringLiteral("ALTER SEQUENCE ") + name +
                         QStringLiteral(" RESTART WITH ")) +
           QStringLiteral(" + CONVERT(nvarchar(40), @origen);\n"
                          "    EXEC sys.sp_executesql @sentencia;\n"
                          "END");
}


namespace {

// A T-SQL text as its names, string literals and other characters, with
// comments (which nest) and white space left out.
struct Token
{
    enum Kind { Name, Bracketed, DoubleQuoted, String, Other } kind = Other;
    QString text; // a name without its delimiters, a string's value
};

std::vector<Token> tokensOf(const QString &s)
{
    std::vector<Token> r;
    const qsizetype n = s.size();
    qsizetype i = 0;
    // A delimited part up to its closing character, which doubles to stand for itself.
    const auto delimited = [&](QChar close) {
        QString value;
        ++i;
        while (i < n) {
            if (s.at(i) == close) {
                if (i + 1 < n && s.at(i + 1) == close) {
                    value += close;
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            value += s.at(i++);
        }
        return value;
    };
    while (i < n) {
        const QChar c = s.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && s.at(i + 1) == QLatin1Char('-')) {
            while (i < n && s.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('*')) {
            int depth = 0;
            while (i < n) {
                if (s.at(i) == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('*')) {
                    ++depth;
                    i += 2;
                } else if (s.at(i) == QLatin1Char('*') && i + 1 < n &&
                           s.at(i + 1) == QLatin1Char('/')) {
                    i += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++i;
                }
            }
        } else if (c == QLatin1Char('\'')) {
            r.push_back({Token::String, delimited(c)});
        } else if ((c == QLatin1Char('N') || c == QLatin1Char('n')) && i + 1 < n &&
                   s.at(i + 1) == QLatin1Char('\'')) {
            ++i;
            r.push_back({Token::String, delimited(QLatin1Char('\''))});
        } else if (c == QLatin1Char('[')) {
            r.push_back({Token::Bracketed, delimited(QLatin1Char(']'))});
        } else if (c == QLatin1Char('"')) {
            r.push_back({Token::DoubleQuoted, delimited(c)});
        } else if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@') ||
                   c == QLatin1Char('#')) {
            const qsizetype start = i;
            while (i < n && (s.at(i).isLetterOrNumber() || s.at(i) == QLatin1Char('_') ||
                             s.at(i) == QLatin1Char('@') || s.at(i) == QLatin1Char('#') ||
                             s.at(i) == QLatin1Char('$')))
                ++i;
            r.push_back({Token::Name, s.mid(start, i - start)});
        } else {
            r.push_back({Token::Other, QString(c)});
            ++i;
        }
    }
    return r;
}

bool isName(const Token &t)
{
    return t.kind == Token::Name || t.kind == Token::Bracketed || t.kind == Token::DoubleQuoted;
}

bool isWord(const Token &t, const char *word)
{
    return t.kind == Token::Name && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isChar(const std::vector<Token> &t, size_t i, char c)
{
    return i < t.size() && t[i].kind == Token::Other && t[i].text == QLatin1Char(c);
}

// A name of one to four parts from token i on: its parts, and i past it.
QStringList multipartName(const std::vector<Token> &t, size_t &i)
{
    QStringList parts;
    while (i < t.size() && isName(t[i])) {
        parts << t[i].text;
        ++i;
        if (!isChar(t, i, '.'))
            break;
        ++i;
        while (isChar(t, i, '.')) { // db..object
            parts << QString();
            ++i;
        }
    }
    return parts;
}

} // namespace

void readViewDependenciesFromText(std::vector<Object> &views,
                                  const std::vector<NamedObject> &objects)
{
    QHash<QString, std::vector<const NamedObject *>> byName;
    for (const NamedObject &o : objects)
        byName[o.name.toLower()].push_back(&o);
    QHash<QString, qint64> viewIds;
    for (const Object &v : views)
        viewIds.insert(v.info.schema.toLower() + QChar(0x1f) + v.info.name.toLower(), v.objectId);
    QueryResultData rows;
    rows.columns = QStringList{QStringLiteral("referencing_id"), QStringLiteral("referenced_id"),
                               QStringLiteral("referenced_name"),
                               QStringLiteral("referenced_schema"),
                               QStringLiteral("referenced_type")};
    for (Object &v : views) {
        v.schemaBound = true;
        QSet<const NamedObject *> named;
        for (const Token &t : tokensOf(v.definition))
            if (isName(t))
                for (const NamedObject *o : byName.value(t.text.toLower()))
                    named.insert(o);
        std::vector<const NamedObject *> sorted(named.begin(), named.end());
        std::sort(sorted.begin(), sorted.end(), [](const NamedObject *a, const NamedObject *b) {
            return std::tie(a->schema, a->name) < std::tie(b->schema, b->name);
        });
        for (const NamedObject *o : sorted) {
            if (o->type == 'V' && o->schema == v.info.schema && o->name == v.info.name)
                continue; // its own header
            if (o->type == 'F') {
                v.info.boundModules.push_back({o->name, o->schema});
                continue;
            }
            const qint64 id =
                o->type == 'V'
                    ? viewIds.value(o->schema.toLower() + QChar(0x1f) + o->name.toLower(), -1)
                    : -1;
            rows.rows.push_back({QString::number(v.objectId), QString::number(id), o->name,
                                 o->schema,
                                 o->type == 'V' ? QStringLiteral("V ") : QStringLiteral("U ")});
        }
    }
    std::vector<std::vector<ModuleInfo>> functions;
    for (Object &v : views) {
        functions.push_back(std::move(v.info.boundModules));
        v.info.boundModules.clear();
    }
    readViewDependencies(rows, views);
    for (size_t i = 0; i < views.size(); ++i)
        for (ModuleInfo &f : functions[i])
            views[i].info.boundModules.push_back(std::move(f));
}

QString babelfishIndexName(const QString &stored, const QString &table)
{
    constexpr int digest = 32;
    constexpr int longest = 63;
    if (stored.size() <= digest || table.isEmpty())
        return stored;
    for (qsizetype i = stored.size() - digest; i < stored.size(); ++i) {
        const QChar c = stored.at(i);
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return stored;
    }
    const QString rest = stored.left(stored.size() - digest);
    if (rest.size() > table.size() && rest.endsWith(table, Qt::CaseInsensitive))
        return rest.left(rest.size() - table.size());
    if (stored.size() == longest)
        for (qsizetype k = std::min(table.size(), rest.size() - 1); k > 0; --k)
            if (rest.endsWith(table.left(k), Qt::CaseInsensitive))
                return rest.left(rest.size() - k);
    return stored;
}

QString foreignExpressionForm(const QString &expression)
{
    const std::vector<Token> t = tokensOf(expression);
    for (size_t i = 0; i < t.size(); ++i) {
        if (isChar(t, i, '~') && isChar(t, i + 1, '~'))
            return isChar(t, i + 2, '*') ? QStringLiteral("~~*") : QStringLiteral("~~");
        if (isChar(t, i, '!') && isChar(t, i + 1, '~'))
            return QStringLiteral("!~");
        if (isChar(t, i, ':') && isChar(t, i + 1, ':'))
            return QStringLiteral("::");
        if (isWord(t[i], "COLLATE") && i + 1 < t.size() && t[i + 1].kind == Token::DoubleQuoted)
            return QStringLiteral("COLLATE \"") + t[i + 1].text + QLatin1Char('"');
    }
    return {};
}

std::vector<std::pair<QString, QString>> sequencesNamedBy(const QString &expression)
{
    std::vector<std::pair<QString, QString>> r;
    const auto add = [&](QStringList parts) {
        if (parts.isEmpty() || parts.last().isEmpty())
            return;
        const QString name = parts.takeLast();
        const QString schema = parts.isEmpty() ? QString() : parts.last();
        if (std::find(r.begin(), r.end(), std::pair{schema, name}) == r.end())
            r.emplace_back(schema, name);
    };
    const std::vector<Token> t = tokensOf(expression);
    for (size_t i = 0; i < t.size(); ++i) {
        if (i + 3 < t.size() && isWord(t[i], "NEXT") && isWord(t[i + 1], "VALUE") &&
            isWord(t[i + 2], "FOR")) {
            size_t j = i + 3;
            add(multipartName(t, j));
        } else if (isWord(t[i], "nextval") && isChar(t, i + 1, '(') && i + 2 < t.size() &&
                   t[i + 2].kind == Token::String) {
            // The server's own form: the name inside a string, in its own
            // quoting; its last part is the sequence.
            size_t j = 0;
            const std::vector<Token> inner = tokensOf(t[i + 2].text);
            add(multipartName(inner, j));
        }
    }
    return r;
}

std::vector<ModuleInfo> functionsNamedBy(const QString &expression,
                                         const std::vector<ModuleInfo> &functions)
{
    QSet<QString> names;
    for (const Token &t : tokensOf(expression))
        if (isName(t))
            names.insert(t.text.toLower());
    std::vector<ModuleInfo> r;
    for (const ModuleInfo &f : functions)
        if (names.contains(f.name.toLower()))
            r.push_back(f);
    return r;
}

QString informationSchemaSequencesQuery()
{
    return QStringLiteral(
        "SELECT SEQUENCE_SCHEMA AS schema_name, SEQUENCE_NAME AS name, DATA_TYPE AS type_name,\n"
        "    NUMERIC_PRECISION AS precision,\n"
        "    CONVERT(nvarchar(40), START_VALUE) AS start_value,\n"
        "    CONVERT(nvarchar(40), INCREMENT) AS increment,\n"
        "    CONVERT(nvarchar(40), MINIMUM_VALUE) AS minimum_value,\n"
        "    CONVERT(nvarchar(40), MAXIMUM_VALUE) AS maximum_value,\n"
        "    CONVERT(nvarchar(10), CYCLE_OPTION) AS cycle_option\n"
        "FROM INFORMATION_SCHEMA.SEQUENCES\n"
        "ORDER BY SEQUENCE_NAME, SEQUENCE_SCHEMA");
}

std::vector<Object> readInformationSchemaSequences(const QueryResultData &data)
{
    return readObjects(data, ObjectKind::Sequence, [](const Rows &rows, qsizetype i, Object &o) {
        SequenceFacts &f = o.sequence;
        readBuiltInSequenceType(rows, i, rows.text(i, "type_name").trimmed(), f);
        readSequenceBounds(rows, i, f);
        const QString cycle = rows.text(i, "cycle_option").trimmed();
        f.cycling = cycle == QLatin1String("1") ||
                    cycle.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
        // Where it stands is not told: it starts anew, no value taken.
        f.current = f.start;
        f.lastUsedKnown = true;
        f.lastUsedIsNull = true;
    });
}

} // namespace catalogo
