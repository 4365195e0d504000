#include "SqlServerCatalog.h"

#include "ServerError.h"
#include "TSql.h"

#include <QStringList>

#include <algorithm>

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

QString tablesQuery(const QString &database)
{
    return withPrefix("SELECT o.object_id, o.name, s.name AS schema_name, o.type, o.is_ms_shipped\n"
                      "FROM {p}objects AS o\n"
                      "JOIN {p}schemas AS s ON s.schema_id = o.schema_id\n"
                      "WHERE o.type IN ('U', 'S')\n"
                      "ORDER BY o.name, s.name",
                      database);
}

QString columnsQuery(const QString &database)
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
        "JOIN {p}objects AS o ON o.object_id = c.object_id AND o.type IN ('U', 'S')\n"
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
        database);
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
        tables.push_back(std::move(t));
    }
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

} // namespace

QString scriptTable(const Table &t, qint64 flags, const QStringList &foreignKeysLeftOut)
{
    const QString name = tsql::schemaQualified(t.info.schema, t.info.name);

    QStringList batches;
    if (flags & ScriptDrops) {
        // Only the table itself: a foreign key of another table that still
        // refers to it makes the drop fail with the server's message.
        batches << ensureSchema(t.info.schema) +
                       QStringLiteral(
                           "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(") +
                       tsql::objectLiteral(t.info.schema, t.info.name) +
                       QStringLiteral(") AND type = N'U') DROP TABLE ") + name;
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
        QString create = (flags & ScriptDrops) ? QString() : ensureSchema(t.info.schema);
        create += aliasTypeStatements(t.aliasTypes);
        create += QStringLiteral("CREATE TABLE ") + name + QStringLiteral(" (\n    ") +
                  items.join(QStringLiteral(",\n    ")) + QStringLiteral("\n)");
        for (const QString &a : after)
            create += QLatin1Char('\n') + a;
        batches << create;
    }
    return joinBatches(batches);
}

QString scriptForeignKeys(const Table &t, const QStringList &names)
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
    return statements.join(QLatin1Char('\n'));
}

QString scriptModule(const Module &m, bool isFunction, qint64 flags, const QString &defaultSchema)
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
    if (!m.ansiNulls || !m.quotedIdentifier)
        batches << QStringLiteral("SET ANSI_NULLS ON\nSET QUOTED_IDENTIFIER ON");
    return joinBatches(batches);
}

} // namespace catalogo
