// Sequences, synonyms, XML schema collections and table types, and the one
// table of the kinds of object the catalog reads, scripts and drops.

#include "SqlServerCatalogParts.h"

#include "ServerError.h"

#include <QSet>
#include <algorithm>
#include <any>
#include <functional>
#include <optional>

namespace catalogo {

// Builds the catalog queries for four kinds of object, turns their rows into objects and writes
// the T-SQL that creates, replaces or drops them. The Kinds table ties an ObjectKind to the
// functions that read, list, script and drop it. Catalog::listOf runs a kind's read when the
// database's cache lacks its list and keeps the result there; objects, scriptObject and objectsOf
// work from that list. Lists are held as std::any, so the cast must name the type the kind's row
// was made with. Reading sequences also settles m_hasLastUsedValue, so code that relies on that
// flag loads the sequences first.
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
    // The select list above ends without a comma so that this column can be added or left out. Its
    // alias is the one readSequences looks for to learn whether the column came back.
    if (withLastUsedValue)
        q += QStringLiteral(
            ",\n    CASE WHEN sq.last_used_value IS NULL THEN 1 ELSE 0 END AS last_used_is_null");
    // The type is joined by user_type_id, which is unique in sys.types; system_type_id would match
    // an alias type and its base type alike and double the rows.
    return q + withPrefix("\nFROM {p}sequences AS sq\n"
                          "JOIN {p}schemas AS s ON s.schema_id = sq.schema_id\n"
                          "JOIN {p}types AS t ON t.user_type_id = sq.user_type_id\n"
                          "LEFT JOIN {p}schemas AS ts ON ts.schema_id = t.schema_id\n"
                          "ORDER BY sq.name, s.name",
                          database);
}

// base_object_name comes from the server already quoted part by part, which is why scriptSynonym
// can write it back as it stands.
QString synonymsQuery(const QString &database)
{
    return withPrefix("SELECT sn.object_id, sn.name, s.name AS schema_name, sn.base_object_name\n"
                      "FROM {p}synonyms AS sn\n"
                      "JOIN {p}schemas AS s ON s.schema_id = sn.schema_id\n"
                      "ORDER BY sn.name, s.name",
                      database);
}

// Takes no database, unlike the queries around it: the text has no prefix and reads whichever
// database is current. xmlSchemaCollectionRows therefore switches to the right one before running
// it.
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

// tt.* repeats some of the columns named before it, but with the same values, so a lookup by name
// gets the right answer from either copy.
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

// DISTINCT leaves one row for each pair of table and sequence, even when several columns of a
// table default to the same sequence. sequencesUsedByTables reads the cells by position (0, 2 and
// 3), so the order of the selected columns must not change.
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

// Where the server cannot tell whether the current value was handed out, it counts as used. A copy
// may then skip a value but does not repeat one: with current value 5, step 1 and no knowledge,
// the copy goes on at 6.
bool SequenceFacts::used() const
{
    return !lastUsedKnown || !lastUsedIsNull;
}

namespace {

// A sequence of a built-in type: a decimal or numeric one is created with
// its precision and no scale.
void readBuiltInSequenceType(const Rows &rows, qsizetype i, const QString &type, SequenceFacts &f)
{
    // For example, numeric with precision 18 gives the type name "numeric(18, 0)", while int is
    // written as it is.
    if (type.compare(QLatin1String("decimal"), Qt::CaseInsensitive) == 0 ||
        type.compare(QLatin1String("numeric"), Qt::CaseInsensitive) == 0) {
        // Set only for these two types. scriptSequence takes a precision above zero as the sign
        // that it has to be compared with the destination's.
        f.precision = int(rows.number(i, "precision"));
        f.typeName = type + QStringLiteral("(%1, 0)").arg(f.precision);
    } else {
        f.typeName = type;
    }
    // Kept without the precision because it goes into TYPE_ID, which resolves a bare type name.
    f.typeIdName = type;
}

// Where a sequence starts, its step and the values it stays between.
void readSequenceBounds(const Rows &rows, qsizetype i, SequenceFacts &f)
{
    // The bounds stay text from the server to the script: a decimal(38, 0) sequence can hold
    // values that no 64-bit integer can.
    f.start = rows.text(i, "start_value").trimmed();
    f.increment = rows.text(i, "increment").trimmed();
    f.minimum = rows.text(i, "minimum_value").trimmed();
    f.maximum = rows.text(i, "maximum_value").trimmed();
}

} // namespace

// lastUsedKnown says whether the query asked for last_used_value; the caller must pass the same
// choice it gave sequencesQuery.
std::vector<Object> readSequences(const QueryResultData &data, bool lastUsedKnown)
{
    return readObjects(data, ObjectKind::Sequence, [&](const Rows &rows, qsizetype i, Object &o) {
        SequenceFacts &f = o.sequence;
        const QString type = rows.text(i, "type_name");
        // An alias type is named with its schema, both in CREATE SEQUENCE and in TYPE_ID, and
        // takes no precision since its own definition fixes that.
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
        // Both must hold: the query asked for the column and the result really has it. Otherwise
        // used() falls back to counting the value as taken.
        f.lastUsedKnown = lastUsedKnown && rows.has("last_used_is_null");
        // used() looks at this only when lastUsedKnown is set, so what it holds for a missing
        // column has no effect.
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
                           // A collection has no object_id; its xml_collection_id stands in, and
                           // scriptXmlSchemaCollectionOf builds the extended property key from it.
                           o.objectId = rows.number(i, "xml_collection_id");
                           o.definition = rows.text(i, "definition");
                           // Null and blank text are treated alike, so scriptXmlSchemaCollection
                           // refuses both instead of creating a collection from an empty string.
                           o.definitionIsNull = o.definition.trimmed().isEmpty();
                       });
}

// A table type has two ids and both are needed. The type's own id finds its extended properties;
// the id of the hidden table behind it finds its columns, keys and checks. This reads only the
// type itself, and Kinds::tableTypes fills in the rest.
std::vector<TableType> readTableTypes(const QueryResultData &data)
{
    const Rows rows(data);
    std::vector<TableType> r;
    for (qsizetype i = 0; i < rows.count(); ++i) {
        TableType t;
        t.object = named(rows, i, ObjectKind::TableType);
        t.object.objectId = rows.number(i, "user_type_id");
        t.object.memoryOptimized = rows.flag(i, "is_memory_optimized");
        // Kinds::tableTypes indexes the list by this id, not by user_type_id, when it attaches the
        // columns, keys and checks.
        t.table.objectId = rows.number(i, "type_table_object_id");
        t.table.info = {t.object.info.name, t.object.info.schema, TableKind::User};
        r.push_back(std::move(t));
    }
    return r;
}


// Writes a CREATE, or with ScriptDrops an IF that alters a sequence of the same type and otherwise
// drops and creates it. A further batch takes one value when the source's current one was already
// used, and the extended properties come last.
QString scriptSequence(const Object &o, qint64 flags,
                       const std::vector<ExtendedProperty> &properties)
{
    if (!(flags & ScriptPrimaryObject))
        return dropOnly(o.info, flags);
    const QString name = tsql::schemaQualified(o.info.schema, o.info.name);
    const SequenceFacts &f = o.sequence;
    // These options serve both CREATE SEQUENCE and ALTER SEQUENCE, so only clauses valid in both
    // belong here. AS and START WITH are left to the CREATE, since ALTER accepts neither.
    QString options = QStringLiteral(" INCREMENT BY ") + f.increment;
    if (!f.minimum.isEmpty())
        options += QStringLiteral(" MINVALUE ") + f.minimum;
    if (!f.maximum.isEmpty())
        options += QStringLiteral(" MAXVALUE ") + f.maximum;
    options += f.cycling ? QStringLiteral(" CYCLE") : QStringLiteral(" NO CYCLE");
    // Three cases: not cached gives NO CACHE; cached with no size gives a bare CACHE, which leaves
    // the size to the server; cached with size 50 gives CACHE 50.
    options += !f.cached              ? QStringLiteral(" NO CACHE")
               : f.cacheSize.isEmpty() ? QStringLiteral(" CACHE")
                                       : QStringLiteral(" CACHE ") + f.cacheSize;
    // The start stays the source's (a plain RESTART goes back to it); the
    // sequence is then where the source is: at its current value, and that
    // value taken when the source has handed it out, so the next one of the
    // copy is the source's next and no copied row's value comes again.
    QString create = QStringLiteral("CREATE SEQUENCE ") + name + QStringLiteral(" AS ") +
                     f.typeName + QStringLiteral(" START WITH ") + f.start + options;
    // With start 1, step 1 and current value 40 already handed out, the script creates at 1,
    // restarts at 40 and then takes 40, so the copy's next value is 41. When current equals start
    // no restart is written, as a new sequence already stands there.
    const QString current = f.current.isEmpty() ? f.start : f.current;
    if (current != f.start)
        create += QStringLiteral("\nALTER SEQUENCE ") + name + QStringLiteral(" RESTART WITH ") +
                  current;
    // The schema comes first and the alias types next, because the CREATE names both.
    QString first = ensureSchema(o.info.schema) + aliasTypeStatements(o.aliasTypes);
    if (flags & ScriptDrops) {
        // A sequence a default of the destination takes cannot be dropped:
        // one of the same type is brought to the source's settings instead.
        QString sameType = QStringLiteral("IF EXISTS (SELECT 1 FROM sys.sequences WHERE object_id "
                                          "= OBJECT_ID(") +
                           tsql::objectLiteral(o.info.schema, o.info.name) +
                           QStringLiteral(") AND user_type_id = TYPE_ID(") +
                           tsql::literal(f.typeIdName) + QLatin1Char(')');
        // TYPE_ID gives the same id for decimal(10, 0) and decimal(18, 0), and ALTER SEQUENCE
        // cannot change the type. Without this test a sequence with another precision would be
        // altered and keep it.
        if (f.precision > 0)
            sameType += QStringLiteral(" AND precision = %1").arg(f.precision);
        // The ELSE covers both a sequence that is absent and one of another type, so the drop
        // inside it carries its own existence test. The CREATE may be two statements, hence the
        // BEGIN and END. replace indents create in place, which is fine only because this branch
        // does not use it again.
        first += sameType + QStringLiteral(")\n    ALTER SEQUENCE ") + name +
                 QStringLiteral(" RESTART WITH ") + current + options +
                 QStringLiteral("\nELSE\nBEGIN\n    ") + dropObject(o.info) +
                 QStringLiteral("\n    ") + create.replace(QLatin1Char('\n'), QStringLiteral("\n    ")) +
                 QStringLiteral("\nEND");
    } else {
        first += create;
    }
    QStringList batches{first};
    // This must follow the RESTART, since it uses up the value just set. Assigning it to a
    // variable keeps the batch from returning a result set to whoever runs the script.
    if (f.used())
        batches << QStringLiteral("DECLARE @tomado sql_variant = NEXT VALUE FOR ") + name;
    // With drops the sequence may have been altered and not recreated, so properties it already
    // had can still be on it; the last argument passes that case on.
    addProperties(batches, properties, flags & ScriptDrops);
    return joinBatches(batches);
}

QString scriptSynonym(const Object &o, qint64 flags,
                      const std::vector<ExtendedProperty> &properties)
{
    if (!(flags & ScriptPrimaryObject))
        return dropOnly(o.info, flags);
    // The base object is appended without quoting: it may have several parts, and quoting
    // [db].[dbo].[t] as a whole would make one single name of it.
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
    // This is checked before any SQL is written, so no script drops a collection it could not
    // create again. A drop-only script has already returned above and does not need the
    // definition.
    if (o.definitionIsNull)
        throw ScriptUnavailableError(QStringLiteral("(el servidor no entrega los esquemas de ") +
                                     name + QLatin1Char(')'));
    const QString create = QStringLiteral("CREATE XML SCHEMA COLLECTION ") + name +
                           QStringLiteral(" AS ") + tsql::literal(o.definition);
    // Without drops the CREATE stands alone and the server rejects it if the collection exists.
    // With drops, @coleccion carries the outcome: null when the collection is absent or was just
    // dropped, which leads to the CREATE, and still its id when it is in use, which skips both.
    // Lookup, DROP and CREATE share that variable, so they must stay in one batch.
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
    // A collection that stayed in place keeps its old properties, so addProperties gets the same
    // flag as for a sequence scripted with drops.
    addProperties(batches, properties, true);
    return joinBatches(batches);
}

// Gathers columns, keys and checks, in that order, into one list and joins it into the body of
// CREATE TYPE AS TABLE. The type must have been filled by Kinds::tableTypes; fresh from
// readTableTypes it has no columns.
QString scriptTableType(const TableType &t, qint64 flags,
                        const std::vector<ExtendedProperty> &properties)
{
    if (!(flags & ScriptPrimaryObject))
        return dropOnly(t.object.info, flags);
    // A table type's constraints take no names: the server names them.
    QStringList items;
    // Each column is copied on purpose: its default name is cleared before it is written, and the
    // list in the catalog's cache must keep it.
    for (Column c : t.table.columns) {
        c.defaultName.clear();
        items << columnDefinition(c);
    }
    // A descending primary key on column id becomes PRIMARY KEY CLUSTERED ([id] DESC). The columns
    // keep the order of k.columns, which is part of what the key means.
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
    // The definition has to bring its own parentheses: CHECK needs them and none are added here.
    for (const Check &c : t.table.checks)
        items << QStringLiteral("CHECK ") + c.definition;
    const QString name = tsql::schemaQualified(t.object.info.schema, t.object.info.name);
    // This expression is written out at each use and not kept in a variable, so the server
    // evaluates it anew. After a successful DROP TYPE it gives null, and that lets the CREATE run.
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
    // The alias types go after the drop and before the CREATE TYPE whose columns name them. They
    // also have to stay ahead of the IF below, which would otherwise govern their first statement
    // in place of the CREATE.
    create += aliasTypeStatements(t.object.aliasTypes);
    // This IF has no BEGIN, so it covers just the next statement: CREATE TYPE must follow it
    // directly. A type that was in use and stayed keeps its old definition.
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

// Builds a script, to be run in the destination database, that moves its sequence up to where the
// source's now stands and not back. Ascending by 1, a source at 40 (used) gives 41 and a
// destination at 10 (used) gives 11, so the copy restarts with 41. Had the destination been at 50,
// nothing would be done.
QString raiseSequence(const QString &sourceDatabase, const ObjectInfo &sequence,
                      bool withLastUsedValue)
{
    const QString name = tsql::schemaQualified(sequence.schema, sequence.name);
    // The same condition serves both SELECTs, so each has to call sys.sequences q and sys.schemas
    // e. The schema is compared as text, so an empty one must become dbo here or it would match
    // nothing.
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
    // The three-part name reaches the source's catalog from the destination's connection, so both
    // databases have to be on the same server.
    const QString source = tsql::quoteIdentifier(sourceDatabase) + QStringLiteral(".sys.");
    // A sequence missing on either side leaves its variable null and the script does nothing.
    // decimal(38, 0) leaves room to step past a type's limit: a tinyint sequence that has given
    // 255 yields 256, above the maximum, so the copy restarts at 255 and takes it. A negative step
    // reverses the comparison and uses the minimum. The ALTER is run as built text because RESTART
    // WITH takes a constant and no variable.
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

// The aliases are those of sequencesQuery, so that readBuiltInSequenceType and readSequenceBounds
// can read either result. The view is not prefixed with a database, so the caller has to be in the
// right one.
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
        // The option may come as a number or as a word: "1" and "YES" in any case mean cycling,
        // and anything else, an empty value included, means not.
        const QString cycle = rows.text(i, "cycle_option").trimmed();
        f.cycling = cycle == QLatin1String("1") ||
                    cycle.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
        // Where it stands is not told: it starts anew, no value taken.
        f.current = f.start;
        // The two flags together make used() false, so scriptSequence adds no NEXT VALUE FOR; with
        // current equal to start it writes no RESTART in its CREATE path either. A sequence
        // starting at 100 thus gives 100 first.
        f.lastUsedKnown = true;
        f.lastUsedIsNull = true;
    });
}

namespace {

// These overloads let Kinds::row reach the common Object whatever its list holds. A list of a new
// type needs an overload here before a row can be made for it.
const Object &objectOf(const Object &o)
{
    return o;
}

const Object &objectOf(const TableType &t)
{
    return t.object;
}

const Object &objectOf(const ViewIndex &v)
{
    return v.object;
}

// Whether the object is the one asked for: by name, and by schema where
// one is asked; a view index by its view too.
bool isNamed(const ObjectInfo &o, const ObjectInfo &wanted)
{
    // The comparison is exact, case included. With no schema asked for, an object of that name in
    // any schema matches, and Kinds::row takes the first one in list order.
    return o.name == wanted.name && (wanted.schema.isEmpty() || o.schema == wanted.schema);
}

template <class T> bool isAskedFor(const T &o, const ObjectInfo &wanted)
{
    return isNamed(objectOf(o).info, wanted);
}

// Preferred over the template for a ViewIndex, as overload resolution favours a plain function.
// Index names are unique only within their view: two views may each have an IX_1, and the parent
// tells them apart.
bool isAskedFor(const ViewIndex &v, const ObjectInfo &wanted)
{
    const TableInfo &view = v.object.info.parent;
    return isNamed(v.object.info, wanted) && view.name == wanted.parent.name &&
           (wanted.parent.schema.isEmpty() || view.schema == wanted.parent.schema);
}

bool sameTable(const TableInfo &a, const TableInfo &b)
{
    return a.name == b.name && a.schema == b.schema;
}

// SO is the server's type code for a sequence; the test keeps the DROP away from an object of
// another type with the same name.
QString dropSequence(const ObjectInfo &o)
{
    return dropIfObject(o.schema, o.name, "= N'SO'", "DROP SEQUENCE");
}

QString dropSynonym(const ObjectInfo &o)
{
    return dropIfObject(o.schema, o.name, "= N'SN'", "DROP SYNONYM");
}

QString dropView(const ObjectInfo &o)
{
    return dropIfObject(o.schema, o.name, "= N'V'", "DROP VIEW");
}

// A trigger lives in the schema of its table or view, so the parent's is used when the trigger
// brings none. TR is a T-SQL trigger and TA a CLR one; both are dropped by the same statement.
QString dropTrigger(const ObjectInfo &o)
{
    return dropIfObject(o.schema.isEmpty() ? o.parent.schema : o.schema, o.name,
                        "IN (N'TR', N'TA')", "DROP TRIGGER");
}

// Collections are not in sys.objects, so they are looked up in their own catalog view by name and
// schema. An empty schema is compared as dbo.
QString dropXmlSchemaCollection(const ObjectInfo &o)
{
    return QStringLiteral("IF EXISTS (SELECT 1 FROM sys.xml_schema_collections AS x JOIN "
                          "sys.schemas AS s ON s.schema_id = x.schema_id WHERE x.name = ") +
           tsql::literal(o.name) + QStringLiteral(" AND s.name = ") +
           tsql::literal(o.schema.isEmpty() ? QStringLiteral("dbo") : o.schema) +
           QStringLiteral(") DROP XML SCHEMA COLLECTION ") + tsql::schemaQualified(o.schema, o.name);
}

// Types are not found by OBJECT_ID under their own name, so TYPE_ID is what tells whether there is
// one to drop.
QString dropTableType(const ObjectInfo &o)
{
    return QStringLiteral("IF TYPE_ID(") + tsql::objectLiteral(o.schema, o.name) +
           QStringLiteral(") IS NOT NULL DROP TYPE ") + tsql::schemaQualified(o.schema, o.name);
}

// Both the view and the index name are tested, as another view may have an index of the same name.
// Dropping a view's clustered index removes its other indexes too; the test lets their own drops
// then pass without error.
QString dropViewIndex(const ObjectInfo &o)
{
    const QString view = tsql::schemaQualified(o.parent.schema, o.parent.name);
    return QStringLiteral("IF EXISTS (SELECT 1 FROM sys.indexes WHERE object_id = OBJECT_ID(") +
           tsql::literal(view) + QStringLiteral(") AND name = ") + tsql::literal(o.name) +
           QStringLiteral(") DROP INDEX ") + tsql::quoteIdentifier(o.name) +
           QStringLiteral(" ON ") + view;
}

// parent_class 0 marks a trigger on the database itself. Such a trigger has no schema, so its name
// is quoted alone, and DROP TRIGGER finds it only with ON DATABASE.
QString dropDatabaseTrigger(const ObjectInfo &o)
{
    return QStringLiteral("IF EXISTS (SELECT 1 FROM sys.triggers WHERE parent_class = 0 AND name = ") +
           tsql::literal(o.name) + QStringLiteral(") DROP TRIGGER ") +
           tsql::quoteIdentifier(o.name) + QStringLiteral(" ON DATABASE");
}

} // namespace

// The kinds of object besides tables and modules, a row each: how the
// kind's catalog is read (nothing where the server lacks it), how its rows
// fill the kind's list with what else each object needs read, how one is
// scripted with its properties, and how one is dropped. A new kind is a row.
struct Catalog::Kinds
{
    using Rows = std::optional<QueryResultData>;
    // The kind is passed along because one function may fill two lists, as triggers does for table
    // and database triggers.
    template <class T>
    using Fill = std::vector<T> (*)(Catalog &, const QString &database, ObjectKind, const Rows &);
    template <class T>
    using Script = QString (*)(Catalog &, const QString &database, const T &, qint64 flags);

    // The row itself is not a template, so rows over Object, TableType and ViewIndex can share one
    // array; the element type survives only inside the functions that row stores.
    struct Row
    {
        ObjectKind kind;
        // The kind's list: a std::vector of the row's type.
        std::function<std::any(Catalog &, const QString &database)> read;
        std::function<std::vector<ObjectInfo>(const std::any &list)> infos;
        // Nothing when the list holds no such object.
        std::function<std::optional<QString>(Catalog &, const QString &database,
                                             const std::any &list, const ObjectInfo &wanted,
                                             qint64 flags)>
            script;
        QString (*drop)(const ObjectInfo &object);
    };

    static const Row *of(ObjectKind kind);

    // Makes a Row whose functions agree on T: read stores a std::vector<T>, and infos and script
    // cast back to exactly that. A list of another type would make std::any_cast throw.
    template <class T>
    static Row row(ObjectKind kind, Rows (*query)(Catalog &, const QString &database),
                   Fill<T> fill, Script<T> script, QString (*drop)(const ObjectInfo &))
    {
        Row r;
        r.kind = kind;
        // The function pointers and the kind are captured by value, since the lambda outlives this
        // call. The query finishes before fill starts, so fill sees any flag the query changed,
        // such as m_hasLastUsedValue.
        r.read = [=](Catalog &c, const QString &database) {
            return std::any(fill(c, database, kind, query(c, database)));
        };
        r.infos = [](const std::any &list) {
            std::vector<ObjectInfo> infos;
            for (const T &o : std::any_cast<const std::vector<T> &>(list))
                infos.push_back(objectOf(o).info);
            return infos;
        };
        // Returns the script of the first object that matches. No match gives nullopt and not an
        // empty string, so scriptObject can tell the two apart.
        r.script = [=](Catalog &c, const QString &database, const std::any &list,
                       const ObjectInfo &wanted, qint64 flags) -> std::optional<QString> {
            for (const T &o : std::any_cast<const std::vector<T> &>(list))
                if (isAskedFor(o, wanted))
                    return script(c, database, o, flags);
            return std::nullopt;
        };
        r.drop = drop;
        return r;
    }

    // The catalog view the query reads may be missing on this server.
    template <QString (*text)(const QString &database)>
    static Rows ifPresent(Catalog &c, const QString &database)
    {
        return c.optionalQuery(text(database));
    }

    // For views the server is expected to have. The views function dereferences its rows without a
    // test, so the View row must stay with this and not with ifPresent.
    template <QString (*text)(const QString &database)>
    static Rows always(Catalog &c, const QString &database)
    {
        return c.query(text(database));
    }

    // One object a row, none without rows.
    template <class T, std::vector<T> (*read)(const QueryResultData &)>
    static std::vector<T> each(Catalog &, const QString &, ObjectKind, const Rows &rows)
    {
        // A missing catalog view gives an empty list, which is then cached like any other and not
        // asked for again.
        return rows ? read(*rows) : std::vector<T>();
    }

    // Fits a script function whose object has its extended properties under a plain object id.
    // Collections, table types and view indexes use other keys and so have their own wrappers.
    template <QString (*script)(const Object &, qint64, const std::vector<ExtendedProperty> &)>
    static QString withProperties(Catalog &c, const QString &database, const Object &o,
                                  qint64 flags)
    {
        return script(o, flags, c.propertiesOf(database, objectKey(o.objectId)));
    }

    // last_used_value where the server reports it: one that says 2017 or
    // later and yet lacks the column is asked again without it.
    static Rows sequenceRows(Catalog &c, const QString &database)
    {
        Rows rows = c.optionalQuery(sequencesQuery(database, c.m_hasLastUsedValue));
        // The flag belongs to the whole Catalog, so once it is turned off later databases are
        // asked without the column from the start. Where the server has no sequences at all, both
        // tries fail and the result is empty.
        if (!rows && c.m_hasLastUsedValue) {
            c.m_hasLastUsedValue = false;
            rows = c.optionalQuery(sequencesQuery(database, false));
        }
        return rows;
    }

    // Babelfish's are read apart; each sequence of an alias type comes with it.
    static std::vector<Object> sequences(Catalog &c, const QString &database, ObjectKind,
                                         const Rows &rows)
    {
        std::vector<Object> list;
        if (rows)
            list = readSequences(*rows, c.m_hasLastUsedValue);
        // Called even when there were no rows, because on Babelfish this step is what finds the
        // sequences.
        if (c.m_babelfish)
            c.addUnlistedSequences(database, list);
        // parentId is set by readSequences only for an alias type, so the alias types are looked
        // up only when some sequence needs them. An id not among them adds nothing.
        for (Object &o : list)
            if (o.parentId != 0) {
                const QHash<qint64, AliasType> &types =
                    c.aliasTypesOf(database, c.m_caches[database]);
                if (types.contains(o.parentId))
                    o.aliasTypes.push_back(types.value(o.parentId));
            }
        return list;
    }

    // XML_SCHEMA_NAMESPACE reads the current database.
    static Rows xmlSchemaCollectionRows(Catalog &c, const QString &database)
    {
        // This changes the connection's current database and does not put the old one back.
        c.use(database);
        return c.optionalQuery(xmlSchemaCollectionsQuery());
    }

    static QString scriptXmlSchemaCollectionOf(Catalog &c, const QString &database,
                                               const Object &o, qint64 flags)
    {
        return scriptXmlSchemaCollection(
            o, flags, c.propertiesOf(database, xmlCollectionKey(o.objectId)));
    }

    // Each type with its columns, keys and checks, and the alias types its
    // columns use.
    static std::vector<TableType> tableTypes(Catalog &c, const QString &database, ObjectKind,
                                             const Rows &rows)
    {
        if (!rows)
            return {};
        std::vector<TableType> list = readTableTypes(*rows);
        // With no table types there is nothing to attach, and the three queries below are saved.
        if (list.empty())
            return list;
        // The map holds pointers into list, so list must not grow or be reordered until the
        // columns, keys and checks have been read.
        QHash<qint64, Table *> byId;
        for (TableType &t : list)
            byId.insert(t.table.objectId, &t.table);
        readColumns(c.query(tableTypeColumnsQuery(database)), byId);
        readKeys(c.query(tableTypeKeysQuery(database)), byId);
        readChecks(c.query(tableTypeChecksQuery(database)), byId);
        const QHash<qint64, AliasType> &types = c.aliasTypesOf(database, c.m_caches[database]);
        // Has to come after readColumns, as the alias types are picked from the columns it fills
        // in.
        for (TableType &t : list)
            t.object.aliasTypes = aliasTypesUsedBy(t.table.columns, types);
        return list;
    }

    static QString scriptTableTypeOf(Catalog &c, const QString &database, const TableType &t,
                                     qint64 flags)
    {
        return scriptTableType(t, flags, c.propertiesOf(database, typeKey(t.object.objectId)));
    }

    // Each view with what it reads: Babelfish's told from their texts.
    static std::vector<Object> views(Catalog &c, const QString &database, ObjectKind,
                                     const Rows &rows)
    {
        std::vector<Object> list = readViews(*rows);
        // Without Babelfish the dependencies come from the catalog; if that query cannot be run,
        // the views are still listed, only without what they read.
        if (!list.empty() && c.m_babelfish)
            readViewDependenciesFromText(list, c.namedObjects(database, list));
        else if (!list.empty())
            if (const auto dependencies = c.optionalQuery(viewDependenciesQuery(database)))
                readViewDependencies(*dependencies, list);
        return list;
    }

    static QString scriptViewOf(Catalog &c, const QString &database, const Object &o,
                                qint64 flags)
    {
        return scriptView(o, flags, c.defaultSchemaOf(database),
                          c.propertiesOf(database, objectKey(o.objectId)));
    }

    // The events of both kinds of trigger are read once, where there is one.
    static std::vector<Object> triggers(Catalog &c, const QString &database, ObjectKind kind,
                                        const Rows &rows)
    {
        std::vector<Object> list;
        if (rows)
            list = readTriggers(*rows, kind);
        // Table triggers and database triggers share one cached result. A query that cannot be run
        // is stored as an empty result and not left unset, so the second kind does not try it
        // again.
        if (!list.empty()) {
            DatabaseCache &cache = c.m_caches[database];
            if (!cache.triggerEvents)
                cache.triggerEvents =
                    c.optionalQuery(triggerEventsQuery(database)).value_or(QueryResultData{});
            readTriggerEvents(*cache.triggerEvents, list);
        }
        return list;
    }

    static QString scriptViewIndexOf(Catalog &c, const QString &database, const ViewIndex &v,
                                     qint64 flags)
    {
        // Index ids repeat from one view to the next, so the key takes the parent's id along with
        // the index's own.
        return scriptViewIndex(
            v, flags, c.propertiesOf(database, viewIndexKey(v.object.parentId, v.object.objectId)));
    }
};

const Catalog::Kinds::Row *Catalog::Kinds::of(ObjectKind kind)
{
    // Built on the first call and kept for the life of the program, so the pointers handed out
    // stay valid. The order of the rows does not matter, as each kind appears once.
    static const Row rows[] = {
        row<Object>(ObjectKind::Sequence, sequenceRows, sequences,
                    withProperties<scriptSequence>, dropSequence),
        row<Object>(ObjectKind::Synonym, ifPresent<synonymsQuery>, each<Object, readSynonyms>,
                    withProperties<scriptSynonym>, dropSynonym),
        row<Object>(ObjectKind::XmlSchemaCollection, xmlSchemaCollectionRows,
                    each<Object, readXmlSchemaCollections>, scriptXmlSchemaCollectionOf,
                    dropXmlSchemaCollection),
        row<TableType>(ObjectKind::TableType, ifPresent<tableTypesQuery>, tableTypes,
                       scriptTableTypeOf, dropTableType),
        row<Object>(ObjectKind::View, always<viewsQuery>, views, scriptViewOf, dropView),
        row<Object>(ObjectKind::Trigger, ifPresent<triggersQuery>, triggers,
                    withProperties<scriptTrigger>, dropTrigger),
        row<ViewIndex>(ObjectKind::ViewIndex, always<viewIndexesQuery>,
                       each<ViewIndex, readViewIndexes>, scriptViewIndexOf, dropViewIndex),
        row<Object>(ObjectKind::DatabaseTrigger, ifPresent<databaseTriggersQuery>, triggers,
                    withProperties<scriptTrigger>, dropDatabaseTrigger),
    };
    for (const Row &r : rows)
        if (r.kind == kind)
            return &r;
    // Callers have to expect null: dropObject then gives an empty string, objects and objectsOf an
    // empty list, and scriptObject its error.
    return nullptr; // MariaDB's events
}

QString dropObject(const ObjectInfo &o)
{
    const Catalog::Kinds::Row *kind = Catalog::Kinds::of(o.kind);
    return kind ? kind->drop(o) : QString();
}

// Reads a kind's list on first use and serves it from the database's cache afterwards. It uses the
// kind's row without testing it, so callers first make sure the kind has one. The reference points
// into the cache and lasts only as long as that entry.
const std::any &Catalog::listOf(const QString &database, ObjectKind kind)
{
    DatabaseCache &c = m_caches[database];
    const auto found = c.objects.find(kind);
    if (found != c.objects.end())
        return found->second;
    // The list is stored only after the read has finished. If it throws, nothing is cached and the
    // next call tries again.
    std::any list = Kinds::of(kind)->read(*this, database);
    return c.objects[kind] = std::move(list);
}

std::vector<ObjectInfo> Catalog::objects(const QString &database, ObjectKind kind)
{
    const Kinds::Row *row = Kinds::of(kind);
    return row ? row->infos(listOf(database, kind)) : std::vector<ObjectInfo>();
}

// A kind without a row and an object missing from the list end in the same error. Errors thrown
// while scripting, such as the one for a collection without a definition, pass through unchanged.
QString Catalog::scriptObject(const QString &database, const ObjectInfo &object, qint64 flags)
{
    if (const Kinds::Row *row = Kinds::of(object.kind))
        if (std::optional<QString> script =
                row->script(*this, database, listOf(database, object.kind), object, flags))
            return *script;
    throw ServerError(
        QStringLiteral("El objeto %1 no existe en la base %2").arg(object.name, database));
}

// Only for kinds whose row was made with row<Object>. Asked for TableType or ViewIndex the cast
// would throw; table types have tableTypesOf. The static empty list gives the reference something
// lasting to point to.
const std::vector<Object> &Catalog::objectsOf(const QString &database, ObjectKind kind)
{
    static const std::vector<Object> none;
    if (!Kinds::of(kind))
        return none;
    return std::any_cast<const std::vector<Object> &>(listOf(database, kind));
}

const std::vector<TableType> &Catalog::tableTypesOf(const QString &database)
{
    return std::any_cast<const std::vector<TableType> &>(listOf(database, ObjectKind::TableType));
}

// Babelfish's sys.sequences lists none: the database's sequences are read
// from INFORMATION_SCHEMA.SEQUENCES, inside the database. One that a
// default names and that is not there either cannot be created as the
// source has it.
void Catalog::addUnlistedSequences(const QString &database, std::vector<Object> &list)
{
    // Case is ignored because one of the names may come from a default's text, which can write
    // DBO.Orders_Seq for dbo.orders_seq.
    const auto same = [](const Object &o, const ObjectInfo &s) {
        return o.info.name.compare(s.name, Qt::CaseInsensitive) == 0 &&
               o.info.schema.compare(s.schema, Qt::CaseInsensitive) == 0;
    };
    // Looks at list by reference, so the second loop also finds the sequences that the first one
    // has just added.
    const auto listed = [&](const ObjectInfo &s) {
        return std::any_of(list.begin(), list.end(), [&](const Object &o) { return same(o, s); });
    };
    use(database);
    if (const auto rows = optionalQuery(informationSchemaSequencesQuery()))
        for (Object &o : readInformationSchemaSequences(*rows))
            if (!listed(o.info))
                list.push_back(std::move(o));
    // One missing sequence stops the whole list, and listOf caches nothing. The message names the
    // first table whose default needs it.
    for (const TableSequenceUse &u : sequencesNamedByDefaults(database))
        if (!listed(u.sequence))
            throw ServerError(
                QStringLiteral("El servidor no entrega la definicion de la secuencia %1, que "
                               "toma un valor por omision de la tabla %2 en la base %3")
                    .arg(tsql::schemaQualified(u.sequence.schema, u.sequence.name),
                         tsql::schemaQualified(u.table.schema, u.table.name), database));
}

// Gives one entry for each pair of user of a sequence and sequence, from the dependency catalog
// or, on Babelfish, from the defaults' texts. If the catalog query cannot be run, the result is
// empty.
std::vector<TableSequenceUse> Catalog::sequencesUsedByTables(const QString &database)
{
    if (m_babelfish)
        return sequencesNamedByDefaults(database);
    DatabaseCache &c = tablesCache(database);
    const std::optional<QueryResultData> rows = optionalQuery(tableSequencesQuery(database));
    std::vector<TableSequenceUse> r;
    if (!rows)
        return r;
    for (const QStringList &row : rows->rows) {
        // An id that is not among the cached tables, or a cell that is no number and so reads as
        // 0, finds no table, and the row is passed over.
        const Table *t = c.byId.value(row.value(0).trimmed().toLongLong());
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

// The sequences the tables' defaults take, as the defaults name them:
// where sys.sql_expression_dependencies tells nothing (Babelfish).
std::vector<TableSequenceUse> Catalog::sequencesNamedByDefaults(const QString &database)
{
    DatabaseCache &c = tablesCache(database);
    // The columns are put into the shared table cache, so the flag marks them as read and they are
    // not read into the same tables twice. It is set after the read, so a failure leaves it to be
    // tried again.
    if (!c.columnsRead) {
        readColumns(query(columnsQuery(database)), c.byId);
        c.columnsRead = true;
    }
    std::vector<TableSequenceUse> r;
    for (const Table &t : c.tables) {
        if (t.info.typeOf != TableKind::User)
            continue;
        for (const Column &col : t.columns)
            for (const auto &[schema, name] : sequencesNamedBy(col.defaultDefinition)) {
                ObjectInfo s;
                s.kind = ObjectKind::Sequence;
                s.name = name;
                // A name without a schema is taken to be in the table's own: a default on
                // ventas.pedidos that names just numeros gives ventas.numeros.
                s.schema = schema.isEmpty() ? t.info.schema : schema;
                // Does here what DISTINCT does in tableSequencesQuery: two columns of a table that
                // draw on the same sequence give one entry.
                if (std::none_of(r.begin(), r.end(), [&](const TableSequenceUse &u) {
                        return sameTable(u.table, t.info) && u.sequence.name == s.name &&
                               u.sequence.schema == s.schema;
                    }))
                    r.push_back({t.info, s});
            }
    }
    return r;
}

QString Catalog::raiseSequence(const QString &sourceDatabase, const ObjectInfo &source)
{
    // Whether last_used_value can be read is known once a sequence list was.
    objectsOf(sourceDatabase, ObjectKind::Sequence);
    // The namespace is needed: inside the class the plain name would find this method and not the
    // free function that builds the script. The list loaded above is dropped, as only its effect
    // on the flag matters, and it costs no query when already cached.
    return catalogo::raiseSequence(sourceDatabase, source, m_hasLastUsedValue);
}

} // namespace catalogo
