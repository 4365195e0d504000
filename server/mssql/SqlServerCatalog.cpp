#include "SqlServerCatalogParts.h"

#include "ServerError.h"

namespace catalogo {

QString prefix(const QString &database)
{
    return tsql::quoteIdentifier(database) + QStringLiteral(".sys.");
}

// Fills the {p} placeholders with the database's view prefix.
QString withPrefix(const char *text, const QString &database)
{
    return QString::fromLatin1(text).replace(QLatin1String("{p}"), prefix(database));
}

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

// The first batch of a script: the schema, then the drop when asked.
QString opening(const ObjectInfo &o, qint64 flags)
{
    QString s = ensureSchema(o.schema);
    if (flags & ScriptDrops)
        s += dropObject(o) + QLatin1Char('\n');
    return s;
}

void addProperties(QStringList &batches, const std::vector<ExtendedProperty> &properties,
                   bool mayExist)
{
    if (!properties.empty())
        batches << extendedPropertiesBatch(properties, mayExist);
}

// The script of flags without the creation: the drop alone, or nothing.
QString dropOnly(const ObjectInfo &o, qint64 flags)
{
    return (flags & ScriptDrops) ? joinBatches({dropObject(o)}) : QString();
}

} // namespace catalogo
