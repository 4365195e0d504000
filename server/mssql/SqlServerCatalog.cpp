// The catalog's own reach to the server, and the pieces of text its files share.

#include "SqlServerCatalogParts.h"

#include "ServerError.h"

namespace catalogo {

// Gives the quoted database name followed by ".sys.", so that "{p}objects" in a template becomes a
// three-part name. The query then reads the wanted database whichever one the connection is in.
QString prefix(const QString &database)
{
    return tsql::quoteIdentifier(database) + QStringLiteral(".sys.");
}

// Fills the {p} placeholders with the database's view prefix.
QString withPrefix(const char *text, const QString &database)
{
    // The template is plain Latin-1 text and the name goes in after conversion, so a database name
    // with other characters survives. Every "{p}" in the template is replaced, not just the first.
    return QString::fromLatin1(text).replace(QLatin1String("{p}"), prefix(database));
}

// The text and the two settings saved with a module (view, trigger).
void readDefinition(const Rows &rows, qsizetype r, Object &o)
{
    // An absent text and an empty one are indistinguishable here, so definitionIsNull below is
    // what later code has to ask before it uses the text.
    o.definition = rows.text(r, "definition");
    // NULL (encrypted, or CLR) arrives as empty text; a real module never is.
    o.definitionIsNull = o.definition.trimmed().isEmpty();
    // Anything except "0" counts as ON, so a NULL setting falls on the side that needs no
    // restoring at the end of the script.
    o.ansiNulls = rows.text(r, "uses_ansi_nulls").trimmed() != QLatin1String("0");
    o.quotedIdentifier = rows.text(r, "uses_quoted_identifier").trimmed() != QLatin1String("0");
}

// Fills what the kinds of object have in common. A query without one of these columns leaves the
// field empty or 0, and the caller sets it afterwards, as readXmlSchemaCollections does with the
// id.
Object named(const Rows &rows, qsizetype r, ObjectKind kind)
{
    Object o;
    o.objectId = rows.number(r, "object_id");
    o.info.kind = kind;
    o.info.name = rows.text(r, "name");
    o.info.schema = rows.text(r, "schema_name");
    return o;
}

// An empty schema is taken as dbo throughout the scripts. The comparison is exact, so "DBO" is
// treated as another schema and merely gets the existence test.
bool isDefaultSchema(const QString &schema)
{
    return schema.isEmpty() || schema == QLatin1String("dbo");
}

// A schema other than dbo may be missing in the destination; CREATE SCHEMA
// must be alone in its batch, hence the EXEC.
QString ensureSchema(const QString &schema)
{
    // dbo exists in every database, so there is nothing to create and the empty result can be put
    // in front of other text.
    if (isDefaultSchema(schema))
        return {};
    // The name is quoted as an identifier first, and the whole CREATE SCHEMA statement is then
    // made a literal for EXEC. The order matters: the inner text has to be a valid statement once
    // EXEC has read it. The closing newline lets callers append the next statement directly.
    return QStringLiteral("IF SCHEMA_ID(") + tsql::literal(schema) +
           QStringLiteral(") IS NULL EXEC(") +
           tsql::literal(QStringLiteral("CREATE SCHEMA ") + tsql::quoteIdentifier(schema)) +
           QStringLiteral(")\n");
}

QString joinBatches(const QStringList &batches)
{
    // GO is a separator read by client tools and not a T-SQL statement, so it needs a line of its
    // own. The last batch gets one too, which lets scripts be joined end to end; no batches give
    // an empty string.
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
        // A scratch column holding the base type, so columnType can spell it with the same rules
        // as for a table. A base of nvarchar with 100 bytes becomes FROM nvarchar(50).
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
    // Ends without a newline because it closes its batch; joinBatches adds the GO. Both settings
    // are stated even when ON, so the result does not depend on what the connection had.
    return QStringLiteral("SET ANSI_NULLS ") + onOff(o.ansiNulls) +
           QStringLiteral("\nSET QUOTED_IDENTIFIER ") + onOff(o.quotedIdentifier);
}

void requireDefinition(const Object &o, const QString &name)
{
    // Takes the finished name for the message. Callers run it before building batches, so no
    // partial script is returned.
    if (o.definitionIsNull)
        throw ScriptUnavailableError(
            QStringLiteral("(el servidor no entrega el texto de ") + name +
            QStringLiteral(": esta cifrado, es CLR o el usuario no tiene permiso VIEW DEFINITION)"));
}

QString dropIfObject(const QString &schema, const QString &name, const char *types,
                     const char *statement)
{
    // types is the rest of a condition, such as "= N'V'" or "IN (N'TR', N'TA')", and not a bare
    // list. It and the statement come from constants in dropObject; the name goes through the
    // quoting functions, once as a literal and once as an identifier.
    return QStringLiteral("IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(") +
           tsql::objectLiteral(schema, name) + QStringLiteral(") AND type ") +
           QLatin1String(types) + QStringLiteral(") ") + QLatin1String(statement) +
           QLatin1Char(' ') + tsql::schemaQualified(schema, name);
}

// The first batch of a script: the schema, then the drop when asked.
QString opening(const ObjectInfo &o, qint64 flags)
{
    // The text ends with a newline or is empty, so the caller can append its CREATE directly. The
    // schema comes before the drop, although just the creation needs it.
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
    // Used by the script functions when creation is not requested. It comes before the check of
    // the text in those that have one, so an object whose text is hidden can still be dropped.
    return (flags & ScriptDrops) ? joinBatches({dropObject(o)}) : QString();
}

namespace {

// The errors of a catalog read that name a view, column or function this
// server does not have: a kind it lacks (sequences before 2012, say).
bool isMissingCatalog(const ServerError &e)
{
    switch (e.NativeCode()) {
    case 208:  // Invalid object name
    case 207:  // Invalid column name
    case 195:  // not a recognized built-in function name
    case 4121: // Cannot find either column or the user-defined function
    // Babelfish's code for what it does not have (XML_SCHEMA_NAMESPACE, say).
    case 33557097:
        return true;
    default:
        return false;
    }
}

} // namespace

Catalog::Catalog(Query query, Use use, Cancelled cancelled)
    : m_query(std::move(query)), m_use(std::move(use)), m_cancelled(std::move(cancelled))
{
}

void Catalog::onConnect(int majorVersion, bool babelfish)
{
    m_caches.clear();
    m_babelfish = babelfish;
    m_hasLastUsedValue = majorVersion >= 14;
    m_hasPeriods = majorVersion >= 13;
}

void Catalog::forget(const QString &database)
{
    m_caches.erase(database);
}

void Catalog::clear()
{
    m_caches.clear();
}

QueryResultData Catalog::query(const QString &statement)
{
    return m_query(statement);
}

std::optional<QueryResultData> Catalog::optionalQuery(const QString &statement)
{
    try {
        return query(statement);
    } catch (const ServerError &e) {
        if (m_cancelled() || !isMissingCatalog(e))
            throw;
        return std::nullopt;
    }
}

void Catalog::use(const QString &database)
{
    m_use(database);
}

} // namespace catalogo
