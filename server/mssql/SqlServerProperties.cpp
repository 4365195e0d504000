// Extended properties: their read for a whole database, and the batches that
// add them after each object's script.

#include "SqlServerCatalogParts.h"

#include <QSet>

namespace catalogo {

// The join conditions test ep.class, so names that do not apply come back NULL and
// readExtendedProperties picks those of its class; the WHERE list here and the switch there have
// to cover the same classes. A trigger on the database is not in sys.objects, hence its own join
// to sys.triggers with parent_class 0. The CONVERT styles of value_text pair with those
// propertyValue writes into the script: 1 for binary, 121 for dates and times.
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

// The letter keeps apart ids that are numbered separately: object 5 is O:5 and user type 5 is T:5,
// so both fit in one map. A caller of propertiesOf has to build its key in the same form.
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

// An index id is unique within its object alone, so the key needs both numbers.
QString viewIndexKey(qint64 objectId, qint64 indexId)
{
    return QStringLiteral("I:%1:%2").arg(objectId).arg(indexId);
}

namespace {

// What sp_addextendedproperty calls an object of a sys.objects type.
QString levelOfType(const QString &type)
{
    // A type that is not here gives an empty string, which readExtendedProperties takes as a
    // property with no usable path and leaves out.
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
    // sys.objects.type is char(2), so a table can arrive as U plus a space and would miss the
    // lookup untrimmed.
    return levels.value(type.trimmed());
}

} // namespace

// Gives each property its path of levels and files it under the key of the script that will carry
// it, which need not be the owner's own id: a constraint goes under its table. Inside the switch,
// continue moves on to the next row and so drops the property, while break leads to the push at
// the end.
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
        // Levels are stored flat as type, name, type, name. Adding them in pairs keeps the length
        // even, which extendedPropertiesBatch relies on when it steps by two.
        auto part = [](const char *level, const QString &value) {
            return QStringList{QString::fromLatin1(level), value};
        };
        QString key;
        switch (cls) {
        case 1:
            // Tested first because a database trigger has no row in sys.objects: its object_type
            // is empty and the last branch would drop it. Its path is a single pair, without a
            // schema.
            if (!rows.text(i, "database_trigger_name").isEmpty()) {
                p.levels = part("TRIGGER", rows.text(i, "database_trigger_name"));
                key = objectKey(major);
            } else if (type == QLatin1String("TR") || type == QLatin1String("TA")) {
                // A DML trigger is named under its table or view; its script carries it.
                if (parentLevel.isEmpty())
                    continue;
                // The schema is the parent's, since the path runs through the table or view:
                // trigger TR1 on dbo.T gives SCHEMA dbo, TABLE T, TRIGGER TR1.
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
                // Marks the property so that tableProperties and foreignKeyProperties can separate
                // it from the rest of the table's.
                if (type == QLatin1String("F"))
                    p.foreignKey = name;
                key = objectKey(rows.number(i, "parent_id"));
            } else {
                const QString level = levelOfType(type);
                if (level.isEmpty())
                    continue;
                p.levels = part("SCHEMA", schema) + QStringList{level, name};
                // In class 1 a minor_id of 0 is the object itself and a positive one is a
                // column_id. A column without a name is dropped, because without that last level
                // the property would attach to the whole object.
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
            // Class 8 is a column of a table type: the type's path plus one level, under the same
            // key, so the type and its columns come out together.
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
            // A view's index has a key of its own, while a table's index shares the table's: index
            // 2 of view 700 is filed as I:700:2, index 2 of table 700 as O:700.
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

namespace {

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
    // A Unicode literal is already nvarchar, so it needs no CONVERT; a value whose type is empty
    // is written the same way.
    if (t == QLatin1String("nvarchar") || t.isEmpty())
        return text;
    // MaxLength counts bytes and nchar takes two per character, so 20 gives nchar(10). The lower
    // bound of 1 avoids nchar(0), which T-SQL rejects.
    if (t == QLatin1String("nchar"))
        type = QStringLiteral("nchar(%1)").arg(std::max(1, p.maxLength / 2));
    else if (t == QLatin1String("varchar") || t == QLatin1String("char"))
        type = t + QStringLiteral("(%1)").arg(p.maxLength > 0 ? p.maxLength : 8000);
    else if (t == QLatin1String("binary") || t == QLatin1String("varbinary")) {
        // Style 1 reads the text as hexadecimal with its 0x prefix, the form the query wrote;
        // without it the characters themselves would become the bytes.
        type = t + QStringLiteral("(%1)").arg(p.maxLength > 0 ? p.maxLength : 8000);
        style = QStringLiteral(", 1");
    } else if (t == QLatin1String("decimal") || t == QLatin1String("numeric"))
        type = t + QStringLiteral("(%1, %2)").arg(p.precision).arg(p.scale);
    else if (t == QLatin1String("datetime2") || t == QLatin1String("time") ||
             t == QLatin1String("datetimeoffset")) {
        // The query writes the text at seven fractional digits, and the scale here brings it back
        // to the property's own: scale 3 gives datetime2(3).
        type = t + QStringLiteral("(%1)").arg(p.scale);
        style = QStringLiteral(", 121");
    } else if (t == QLatin1String("datetime") || t == QLatin1String("smalldatetime") ||
               t == QLatin1String("date")) {
        type = t;
        style = QStringLiteral(", 121");
    } else {
        // Types whose name alone is a full declaration. One that is not listed falls back to the
        // plain literal, so the property is still scripted, as nvarchar.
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

// Writes the properties in the order given and returns an empty string for an empty list. With
// mayExist a property already there is updated instead of added; without it,
// sp_addextendedproperty fails on one that exists.
QString extendedPropertiesBatch(const std::vector<ExtendedProperty> &properties, bool mayExist)
{
    QStringList statements;
    // A T-SQL variable can be declared once per batch, so the first typed value declares @valor
    // and later ones just SET it: two int properties give one DECLARE and two SETs. The result
    // therefore has to run as a single batch.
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
        // fn_listextendedproperty takes its levels by position, so path holds NULL for the absent
        // ones, whereas arguments names just those present. With four entries in levels, @level0
        // and @level1 are written and @level2 is left out.
        QStringList path;
        for (int level = 0; level < 6; level += 2) {
            const bool given = level + 1 < p.levels.size();
            // The arg calls act on their own short literals before the names are joined, so a %1
            // inside a name stays as it is.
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
        // The test and both procedures must use the same name and path; if they differed, the
        // update could meet a missing property or the add an existing one.
        statements << QStringLiteral("IF EXISTS (SELECT 1 FROM sys.fn_listextendedproperty(") +
                          tsql::literal(p.name) + QStringLiteral(", ") +
                          path.join(QStringLiteral(", ")) +
                          QStringLiteral("))\n    EXEC sys.sp_updateextendedproperty") +
                          arguments + QStringLiteral("\nELSE\n    ") + add;
    }
    return statements.join(QLatin1Char('\n'));
}

// Given the same list, foreignKeyProperties returns exactly what is dropped here, so using both
// neither loses nor repeats a property: with FK_B listed, a property of FK_A stays and one of FK_B
// moves.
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

// The first request for a database reads its properties in one query and later ones are served
// from the cache. A key with no properties gives an empty vector.
std::vector<ExtendedProperty> Catalog::propertiesOf(const QString &database, const QString &key)
{
    DatabaseCache &c = m_caches[database];
    if (!c.properties) {
        const std::optional<QueryResultData> rows =
            optionalQuery(extendedPropertiesQuery(database));
        // A query that gives no result is cached as an empty set, so the test above does not send
        // it again for the next object.
        c.properties = rows ? readExtendedProperties(*rows) : ExtendedProperties();
    }
    return c.properties->value(key);
}

} // namespace catalogo
