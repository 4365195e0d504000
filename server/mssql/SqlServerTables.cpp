// Tables and their columns: their queries, rows, the reads the catalog
// keeps, and their scripts.

#include "SqlServerCatalogParts.h"

#include "ServerError.h"

#include <QStringList>

namespace catalogo {

// Tells which columns get their value from the server. An alias type over timestamp shows its own
// name in typeName, hence the second test, on the base type. Identity is not counted here;
// Catalog::columns reports it in a field of its own.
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

// Id, name and type are taken from sys.objects because the LEFT JOIN leaves t.* null for a system
// table. With withPeriods the query also names sys.periods, which fails on a server without that
// view, so tablesCache can ask again without it. period_type = 1 keeps to the system-time period.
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
    // Seed and increment are sql_variant in the catalog and travel as text: an identity may be
    // decimal(38, 0), beyond 64 bits, and 38 digits with a sign fit in 40 characters. The closing
    // c.* brings user_type_id and columns that older servers lack, such as generated_always_type,
    // without naming them. Rows come in column_id order, which becomes the column order of the
    // CREATE TABLE. The type list is pasted in as it is, so it must be a constant.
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

QString tableTypeColumnsQuery(const QString &database)
{
    return columnsQueryOf(database, "'TT'");
}

// Works in two passes: the first turns each row into a Table, the second links each
// system-versioned table to its history table, which may come later in the name order than the
// table that refers to it.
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
        // A table of type U that the server shipped counts as a system table, so type alone does
        // not make it a user's.
        t.info.typeOf = type == QLatin1String("U") && !rows.flag(r, "is_ms_shipped")
                            ? TableKind::User
                            : TableKind::System;
        t.temporalType = int(rows.number(r, "temporal_type"));
        // temporal_type 1 marks a history table. Giving it a kind of its own keeps it out of loops
        // that look for TableKind::User, as functionsNamedByTables does.
        if (t.info.typeOf == TableKind::User && t.temporalType == 1)
            t.info.typeOf = HistoryTableTypeOf;
        t.historyTableId = rows.number(r, "history_table_id");
        t.historyRetentionPeriod = int(rows.number(r, "history_retention_period"));
        // A missing or blank unit leaves the member at its initial value, so it cannot be taken
        // for a unit the server reported.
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
    // temporal_type 2 is the versioned table itself. If its history table is not among the rows,
    // history keeps an empty name, and systemVersioning then writes a plain ON.
    for (Table &t : tables)
        if (t.temporalType == 2 && byId.contains(t.historyTableId))
            t.history = byId.value(t.historyTableId);
    return tables;
}

// Appends each row to the table its object_id points to, so it must run once on freshly read
// tables: a second run would double every column. Columns of an object not in the map are ignored,
// for instance a table created between the two queries.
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

// Builds the type as a column declaration writes it, with just the arguments that type takes. The
// tests use a lowercase copy, while the text returned keeps the server's spelling, except for
// timestamp.
QString columnType(const Column &c)
{
    // Alias types keep their name: the table's script creates them first.
    if (c.userDefinedType)
        return tsql::schemaQualified(c.typeSchema, c.typeName);
    const QString &type = c.typeName;
    const QString t = type.toLower();
    // max_length counts bytes, and -1 stands for max. An nvarchar column with 100 gives 100 / 2,
    // so nvarchar(50); a varchar column with 100 gives varchar(100).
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
    // For these types the scale is the number of fractional digits, and it is written even when it
    // is the default: a scale of 7 gives datetime2(7), a scale of 0 gives datetime2(0).
    if (t == QLatin1String("datetime2") || t == QLatin1String("time") ||
        t == QLatin1String("datetimeoffset"))
        return type + QStringLiteral("(%1)").arg(c.scale);
    // 53 is what a bare float means, so it is left off; a precision of 24 would give float(24).
    if (t == QLatin1String("float"))
        return c.precision == 53 || c.precision == 0
                   ? type
                   : type + QStringLiteral("(%1)").arg(c.precision);
    // An xml column bound to a schema collection names it with its schema, as in xml(CONTENT
    // [dbo].[c]). Untyped xml falls through to the plain name at the end.
    if (t == QLatin1String("xml") && c.xmlCollectionId != 0 && !c.xmlCollectionName.isEmpty())
        return type + QLatin1Char('(') +
               (c.xmlDocument ? QStringLiteral("DOCUMENT ") : QStringLiteral("CONTENT ")) +
               tsql::schemaQualified(c.xmlCollectionSchema, c.xmlCollectionName) + QLatin1Char(')');
    // columnDefinition compares against this exact word to leave out a default, so both places
    // must change together.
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

// Writes one column's line of the CREATE TABLE, clause by clause. A computed column leaves early:
// it takes its type from the expression, and a default, identity or collation clause has no place
// in it.
QString columnDefinition(const Column &c)
{
    QString d = tsql::quoteIdentifier(c.name);
    if (c.computed) {
        d += QStringLiteral(" AS ") + c.computedDefinition;
        // T-SQL accepts NOT NULL on a computed column only together with PERSISTED, so the
        // nullability of one that is not persisted is not written.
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
        // Without a name the CONSTRAINT part is omitted and the server picks a name for the
        // default.
        if (!c.defaultName.isEmpty())
            d += QStringLiteral(" CONSTRAINT ") + tsql::quoteIdentifier(c.defaultName);
        d += QStringLiteral(" DEFAULT ") + c.defaultDefinition;
    }
    if (c.identity) {
        // Seed and increment go in as the text the catalog gave, so large values keep all their
        // digits. A missing one becomes 1: with both empty the result is IDENTITY(1, 1).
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
    // Written out in both cases, because a column that says neither would take its nullability
    // from the session's and database's ANSI null defaults.
    d += c.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL");
    if (c.rowGuid)
        d += QStringLiteral(" ROWGUIDCOL");
    return d;
}

namespace {

// The test on type U means that a view or another object with this name is left alone; the CREATE
// TABLE after it then fails on the name.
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
    // Column ids start at 1, so 0 means that the table has no such column. scriptTable uses this
    // to turn the period's two column ids into names.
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
    // With no history table known, the plain form lets the server create one under a name of its
    // own.
    if (t.history.name.isEmpty())
        return QStringLiteral(" WITH (SYSTEM_VERSIONING = ON)");
    QString options = QStringLiteral("HISTORY_TABLE = ") +
                      tsql::schemaQualified(t.history.schema, t.history.name) +
                      QStringLiteral(", DATA_CONSISTENCY_CHECK = ON");
    static const char *const units[] = {"DAY", "WEEK", "MONTH", "YEAR"};
    // Units run from 3 (day) to 6 (year), hence the index minus 3. A period of 6 with unit 5 takes
    // units[2] and gives 6 MONTHS; a period of 1 with unit 6 gives 1 YEAR. An infinite retention
    // is stored as -1, fails the test on the period, and leaves the clause out.
    if (t.historyRetentionUnit >= 3 && t.historyRetentionUnit <= 6 && t.historyRetentionPeriod > 0)
        options += QStringLiteral(", HISTORY_RETENTION_PERIOD = %1 %2%3")
                       .arg(t.historyRetentionPeriod)
                       .arg(QLatin1String(units[t.historyRetentionUnit - 3]))
                       .arg(t.historyRetentionPeriod == 1 ? QString() : QStringLiteral("S"));
    return QStringLiteral(" WITH (SYSTEM_VERSIONING = ON (") + options + QStringLiteral("))");
}

} // namespace

// Builds up to three batches in this order: drop, create, extended properties. ScriptDrops asks
// for the first and ScriptPrimaryObject for the other two. Keys and foreign keys have flags of
// their own within the creation, while checks and indexes go with the table whatever the other
// flags say.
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
        // The versioned form reads the history's name before switching versioning off, since
        // history_table_id no longer leads to it afterwards. The variable holds two QUOTENAME
        // results of up to 258 characters and a dot, 517 in all. The drop of that name goes
        // through EXEC because DROP TABLE takes no variable.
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
            // When source and destination name the same history table, the EXEC has already
            // dropped it, and the IF EXISTS makes this second drop do nothing.
            if (!t.history.name.isEmpty())
                s += dropTableIfExists(t.history) + QLatin1Char('\n');
            batches << s + QStringLiteral("COMMIT TRANSACTION");
        }
    }
    if (flags & ScriptPrimaryObject) {
        // items go inside the parentheses of the CREATE TABLE; after holds the statements that
        // need the table to exist and follow it in the same batch.
        QStringList items;
        QStringList after;
        for (const Column &c : t.columns)
            items << columnDefinition(c);
        for (const Key &k : t.keys)
            if ((k.primary && (flags & ScriptPrimaryKey)) ||
                (!k.primary && (flags & ScriptUniqueKeys)))
                items << keyDefinition(k);
        for (const Check &c : t.checks) {
            // CREATE TABLE cannot declare a constraint as disabled or not trusted, so such a check
            // is added afterwards to keep the state it has in the source. Foreign keys are split
            // the same way below.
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
                // The name is compared exactly, case included. A key left out appears nowhere in
                // the script, neither inside the table nor after it.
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
        // PERIOD FOR SYSTEM_TIME needs both of its columns, so the line is written only when both
        // ids lead to a column of this table.
        if (!periodStart.isEmpty() && !periodEnd.isEmpty())
            items << QStringLiteral("PERIOD FOR SYSTEM_TIME (") +
                         tsql::quoteIdentifier(periodStart) + QStringLiteral(", ") +
                         tsql::quoteIdentifier(periodEnd) + QLatin1Char(')');
        // With ScriptDrops the first batch has already made sure of the schema, so it is not
        // repeated here.
        QString create = (flags & ScriptDrops) ? QString() : ensureSchema(t.info.schema);
        // The server creates the history table, in a schema that has to exist.
        if (versioned && !t.history.name.isEmpty() && t.history.schema != t.info.schema)
            create += ensureSchema(t.history.schema);
        // The alias types come before the CREATE TABLE because columnType writes their names, and
        // the statement fails on a type that does not exist.
        create += aliasTypeStatements(t.aliasTypes);
        create += QStringLiteral("CREATE TABLE ") + name + QStringLiteral(" (\n    ") +
                  items.join(QStringLiteral(",\n    ")) + QStringLiteral("\n)");
        if (versioned)
            create += systemVersioning(t);
        for (const QString &a : after)
            create += QLatin1Char('\n') + a;
        batches << create;
        // The properties describe the table and its parts, so they go in a batch after the one
        // that creates them.
        if (!properties.empty())
            batches << extendedPropertiesBatch(properties);
    }
    return joinBatches(batches);
}

namespace {

// Babelfish gives some stored expressions back in PostgreSQL's words
// (its LIKE as ~~*, casts as ::, COLLATE "name"), which its T-SQL does
// not take: such a table cannot be created as the source has it.
void refuseForeignExpressions(const Table &t)
{
    // Throws at the first expression found, looking at the checks first and then, column by
    // column, at the default and the computed definition. foreignExpressionForm returns an empty
    // text for an expression with nothing to refuse; otherwise its answer is quoted in the
    // message.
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

// Lists tables of all kinds, system and history ones included, ordered by name and then schema. It
// reads no columns or constraints, so callers have to filter by typeOf themselves.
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

// Returns the database's cache entry, reading its table list the first time. The other reads go
// through here first, since they fill in the Table objects that this one creates.
Catalog::DatabaseCache &Catalog::tablesCache(const QString &database)
{
    DatabaseCache &c = m_caches[database];
    if (!c.tablesRead) {
        std::optional<QueryResultData> rows;
        if (m_hasPeriods) {
            // An empty answer makes the catalog stop asking for periods, in this database and in
            // the ones read later, and the plain query below takes over. An error in that second
            // query is not absorbed here.
            rows = optionalQuery(tablesQuery(database, true));
            // A server that reports 2016 or later and yet lacks sys.periods.
            if (!rows)
                m_hasPeriods = false;
        }
        if (!rows)
            rows = query(tablesQuery(database, false));
        c.tables = readTables(*rows);
        c.byId.clear();
        // byId points into the vector, so it is filled once the vector has its final size. Adding
        // or removing a table afterwards would leave these pointers dangling.
        for (Table &t : c.tables)
            c.byId.insert(t.objectId, &t);
        c.tablesRead = true;
        // The new Table objects hold no columns or constraints yet, so the flags go down to make
        // tableOf read them again.
        c.columnsRead = c.constraintsRead = c.foreignKeysRead = false;
    }
    return c;
}

// Finds one table, first loading what is asked for the whole database at once, so that scripting
// hundreds of tables costs a handful of queries and not several per table. The reference points
// into the cache.
const Table &Catalog::tableOf(const QString &database, const TableInfo &table,
                             bool withConstraints)
{
    DatabaseCache &c = tablesCache(database);
    // Columns have their own flag, so that listing them does not pay for keys, checks and indexes.
    // They must be in place before the constraints part, which looks through each table's columns
    // for alias types.
    if (!c.columnsRead) {
        readColumns(query(columnsQuery(database)), c.byId);
        c.columnsRead = true;
    }
    if (withConstraints && !c.constraintsRead) {
        readKeys(query(keysQuery(database)), c.byId);
        readChecks(query(checksQuery(database)), c.byId);
        readIndexes(query(indexesQuery(database)), c.byId);
        // On Babelfish the index names are converted here, using the table's name, so the scripts
        // work with the converted name.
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
    // Names are compared exactly, case included. An empty schema matches any: with dbo.T and
    // ventas.T, asking for T gives dbo.T, the first in the list's order.
    for (const Table &t : c.tables)
        if (t.info.name == table.name &&
            (table.schema.isEmpty() || t.info.schema == table.schema))
            return t;
    throw ServerError(
        QStringLiteral("La tabla %1 no existe en la base %2").arg(table.name, database));
}

// Asks for no constraints, which leaves keys, checks and indexes unread if nothing else has needed
// them.
std::vector<ColumnInfo> Catalog::columns(const QString &database, const TableInfo &table)
{
    const Table &t = tableOf(database, table, false);
    std::vector<ColumnInfo> r;
    r.reserve(t.columns.size());
    for (const Column &c : t.columns)
        r.push_back({c.name, c.datatype(), c.identity, c.serverFilled()});
    return r;
}

QString Catalog::scriptTable(const QString &database, const TableInfo &table, qint64 flags,
                             const QStringList &foreignKeysLeftOut)
{
    const Table &t = tableOf(database, table, true);
    // Without the creation no stored expression is sent and no property is set, so a script that
    // just drops skips both the Babelfish refusal and the read of the properties.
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
    // Brings the refusals forward: the first table that cannot be scripted throws here, before any
    // script is asked for. The columns and constraints read on the way stay in the cache. On other
    // servers this does nothing, and the reads wait for the first script.
    if (!m_babelfish)
        return;
    for (const TableInfo &t : tables)
        refuseForeignExpressions(tableOf(database, t, true));
}

} // namespace catalogo
