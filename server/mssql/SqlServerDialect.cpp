#include "SqlServerDialect.h"

#include "ServerError.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace tsql {

QString quoteIdentifier(const QString &name)
{
    QString s = name;
    s.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + s + QLatin1Char(']');
}

QString literal(const QString &text)
{
    QString s = text;
    s.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1String("N'") + s + QLatin1Char('\'');
}

QString schemaQualified(const QString &schema, const QString &name)
{
    return quoteIdentifier(schema.isEmpty() ? QStringLiteral("dbo") : schema) + QLatin1Char('.') +
           quoteIdentifier(name);
}

QString objectLiteral(const QString &schema, const QString &name)
{
    return literal(schemaQualified(schema, name));
}

namespace {

// Past white space and comments (-- to the line's end, /* */ nested).
qsizetype skipBlanks(const QString &s, qsizetype i)
{
    const qsizetype n = s.size();
    while (i < n) {
        if (s.at(i).isSpace()) {
            ++i;
        } else if (s.at(i) == u'-' && i + 1 < n && s.at(i + 1) == u'-') {
            while (i < n && s.at(i) != u'\n')
                ++i;
        } else if (s.at(i) == u'/' && i + 1 < n && s.at(i + 1) == u'*') {
            int depth = 0;
            do {
                if (i + 1 < n && s.at(i) == u'/' && s.at(i + 1) == u'*') {
                    ++depth;
                    i += 2;
                } else if (i + 1 < n && s.at(i) == u'*' && s.at(i + 1) == u'/') {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (depth > 0 && i < n);
        } else {
            break;
        }
    }
    return i;
}

// Lexical state carried from one line to the next.
struct Lexer
{
    enum State
    {
        Normal,
        String,
        QuotedName,
        BracketName,
        BlockComment
    };
    State state = Normal;
    int depth = 0; // block comments nest in T-SQL

    // Scans one line (without its line break); line comments end with it.
    // Calls word() for every word seen in normal text.
    void scan(const QString &line, const std::function<void(const QString &)> &word = {})
    {
        const qsizetype n = line.size();
        qsizetype i = 0;
        while (i < n) {
            const QChar c = line.at(i);
            const QChar next = i + 1 < n ? line.at(i + 1) : QChar();
            switch (state) {
            case Normal:
                if (c == QLatin1Char('-') && next == QLatin1Char('-'))
                    return;
                if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
                    state = BlockComment;
                    depth = 1;
                    i += 2;
                    continue;
                }
                if (c == QLatin1Char('\''))
                    state = String;
                else if (c == QLatin1Char('"'))
                    state = QuotedName;
                else if (c == QLatin1Char('['))
                    state = BracketName;
                else if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@') ||
                         c == QLatin1Char('#')) {
                    qsizetype j = i + 1;
                    while (j < n &&
                           (line.at(j).isLetterOrNumber() || line.at(j) == QLatin1Char('_') ||
                            line.at(j) == QLatin1Char('@') || line.at(j) == QLatin1Char('#') ||
                            line.at(j) == QLatin1Char('$')))
                        ++j;
                    if (word)
                        word(line.mid(i, j - i).toUpper());
                    i = j;
                    continue;
                }
                break;
            case String:
            case QuotedName:
            case BracketName: {
                const QChar close = state == String       ? QLatin1Char('\'')
                                    : state == QuotedName ? QLatin1Char('"')
                                                          : QLatin1Char(']');
                if (c == close) {
                    if (next == close) {
                        i += 2;
                        continue;
                    }
                    state = Normal;
                }
                break;
            }
            case BlockComment:
                if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
                    ++depth;
                    i += 2;
                    continue;
                }
                if (c == QLatin1Char('*') && next == QLatin1Char('/')) {
                    if (--depth == 0)
                        state = Normal;
                    i += 2;
                    continue;
                }
                break;
            }
            ++i;
        }
    }
};

// The repeat count of a GO line ("GO 0" runs its batch no time), or -1
// when the line is not one.
int goCount(const QString &line)
{
    static const QRegularExpression go(QStringLiteral("^\\s*go(?:\\s+(\\d+))?\\s*(?:--.*)?$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = go.match(line);
    if (!m.hasMatch())
        return -1;
    if (m.captured(1).isEmpty())
        return 1;
    bool ok = false;
    const int count = m.captured(1).toInt(&ok);
    return ok ? count : -1;
}

QStringList lines(const QString &text)
{
    QStringList r = text.split(QLatin1Char('\n'));
    for (QString &l : r)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return r;
}

QSet<QString> wordsOf(const QString &batch)
{
    QSet<QString> words;
    Lexer lexer;
    for (const QString &line : lines(batch))
        lexer.scan(line, [&](const QString &w) { words.insert(w); });
    return words;
}

QString firstWord(const QString &batch)
{
    QString first;
    Lexer lexer;
    for (const QString &line : lines(batch)) {
        lexer.scan(line, [&](const QString &w) {
            if (first.isEmpty())
                first = w;
        });
        if (!first.isEmpty())
            break;
    }
    return first;
}

} // namespace

QStringList splitBatches(const QString &script)
{
    // Each batch is a slice of the script as it stands, line ends included,
    // so a string literal that spans lines keeps its value; only the line
    // break before a GO line (or at the very end) is not part of the batch.
    QStringList batches;
    Lexer lexer;
    qsizetype batchStart = 0;
    auto finish = [&](qsizetype end, int times) {
        QString batch = script.mid(batchStart, end - batchStart);
        if (batch.endsWith(QLatin1Char('\n')))
            batch.chop(batch.endsWith(QLatin1String("\r\n")) ? 2 : 1);
        if (!batch.trimmed().isEmpty())
            for (int i = 0; i < times; ++i)
                batches.append(batch);
    };
    qsizetype lineStart = 0;
    while (lineStart <= script.size()) {
        qsizetype lineEnd = script.indexOf(QLatin1Char('\n'), lineStart);
        const qsizetype next = lineEnd < 0 ? script.size() + 1 : lineEnd + 1;
        if (lineEnd < 0)
            lineEnd = script.size();
        QString line = script.mid(lineStart, lineEnd - lineStart);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int count = lexer.state == Lexer::Normal ? goCount(line) : -1;
        if (count >= 0) {
            finish(lineStart, count);
            batchStart = next;
        } else {
            lexer.scan(line);
        }
        lineStart = next;
    }
    finish(script.size(), 1);
    return batches;
}

QString renameModuleHeader(const QString &definition, const QString &schema, const QString &name,
                           const QString &defaultSchema)
{
    // CREATE [OR ALTER] FUNCTION|PROCEDURE|PROC name: comments and white
    // space may come before and between the words.
    const qsizetype n = definition.size();
    qsizetype i = 0;
    auto skipSpace = [&] { i = skipBlanks(definition, i); };
    auto word = [&]() -> QString {
        skipSpace();
        const qsizetype start = i;
        while (i < n && (definition.at(i).isLetter() || definition.at(i) == u'_'))
            ++i;
        return definition.mid(start, i - start).toUpper();
    };
    if (word() != QLatin1String("CREATE"))
        return definition;
    QString kind = word();
    if (kind == QLatin1String("OR")) {
        if (word() != QLatin1String("ALTER"))
            return definition;
        kind = word();
    }
    if (kind != QLatin1String("FUNCTION") && kind != QLatin1String("PROCEDURE") &&
        kind != QLatin1String("PROC") && kind != QLatin1String("VIEW") &&
        kind != QLatin1String("TRIGGER"))
        return definition;
    skipSpace();

    // One to four parts, each plain, [bracketed] or "quoted", joined by dots.
    const qsizetype nameStart = i;
    qsizetype lastPartStart = i;
    QStringList parts;
    for (;;) {
        if (i >= n)
            return definition;
        lastPartStart = i;
        const QChar c = definition.at(i);
        QString part;
        if (c == u'[' || c == u'"') {
            const QChar close = c == u'[' ? QChar(u']') : QChar(u'"');
            for (++i;; ++i) {
                if (i >= n)
                    return definition;
                if (definition.at(i) == close) {
                    if (i + 1 < n && definition.at(i + 1) == close) {
                        part += close;
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                part += definition.at(i);
            }
        } else {
            while (i < n && (definition.at(i).isLetterOrNumber() || definition.at(i) == u'_' ||
                             definition.at(i) == u'@' || definition.at(i) == u'#' ||
                             definition.at(i) == u'$'))
                part += definition.at(i++);
            if (part.isEmpty())
                return definition;
        }
        parts << part;
        qsizetype j = i;
        while (j < n && (definition.at(j) == u' ' || definition.at(j) == u'\t'))
            ++j;
        if (j < n && definition.at(j) == u'.' && parts.size() < 4) {
            for (i = j + 1; i < n && (definition.at(i) == u' ' || definition.at(i) == u'\t');)
                ++i;
            continue;
        }
        break;
    }

    const bool sameName = parts.last() == name;
    const bool sameSchema =
        parts.size() >= 2 ? parts.at(parts.size() - 2) == schema : defaultSchema == schema;
    if (sameName && sameSchema)
        return definition;
    // Only the schema is missing: it goes before the name as written.
    if (sameName && parts.size() == 1)
        return definition.left(lastPartStart) + quoteIdentifier(schema) + u'.' +
               definition.mid(lastPartStart);
    return definition.left(nameStart) + schemaQualified(schema, name) + definition.mid(i);
}

namespace {

bool onlyRowsOrQueries(const QString &batch, bool queries)
{
    // The identity-insert wrapper runs its insert one level down: what counts
    // is the statement inside the literal.
    static const QString wrapped = QStringLiteral("EXEC sys.sp_executesql N'");
    const qsizetype at = batch.indexOf(wrapped);
    if (at >= 0) {
        qsizetype i = at + wrapped.size();
        QString inner;
        for (; i < batch.size(); ++i) {
            if (batch.at(i) == QLatin1Char('\'')) {
                if (i + 1 < batch.size() && batch.at(i + 1) == QLatin1Char('\'')) {
                    inner += QLatin1Char('\'');
                    ++i;
                    continue;
                }
                break;
            }
            inner += batch.at(i);
        }
        return onlyRowsOrQueries(inner, queries) &&
               onlyRowsOrQueries(batch.left(at) + batch.mid(i + 1), queries);
    }

    static const QSet<QString> rowStarts = {
        QStringLiteral("INSERT"), QStringLiteral("DELETE"),   QStringLiteral("UPDATE"),
        QStringLiteral("MERGE"),  QStringLiteral("TRUNCATE"), QStringLiteral("SET"),
        QStringLiteral("BEGIN"),  QStringLiteral("DECLARE"),  QStringLiteral("WITH")};
    static const QSet<QString> structural = {
        QStringLiteral("CREATE"), QStringLiteral("ALTER"),   QStringLiteral("DROP"),
        QStringLiteral("EXEC"),   QStringLiteral("EXECUTE"), QStringLiteral("USE"),
        QStringLiteral("GRANT"),  QStringLiteral("REVOKE"),  QStringLiteral("DENY")};
    const QString first = firstWord(batch);
    if (!rowStarts.contains(first) && !(queries && first == QLatin1String("SELECT")))
        return false;
    bool onlyRows = true;
    QString previous;
    Lexer lexer;
    for (const QString &line : lines(batch))
        lexer.scan(line, [&](const QString &w) {
            // INSERT INTO and MERGE INTO change rows; SELECT ... INTO creates a table.
            if (structural.contains(w) ||
                (w == QLatin1String("INTO") && previous != QLatin1String("INSERT") &&
                 previous != QLatin1String("MERGE")))
                onlyRows = false;
            previous = w;
        });
    return onlyRows;
}

} // namespace

bool changesOnlyRows(const QString &batch)
{
    return onlyRowsOrQueries(batch, false);
}

bool leavesStructure(const QString &batch)
{
    return onlyRowsOrQueries(batch, true);
}

bool mayChangeDatabase(const QString &batch)
{
    return wordsOf(batch).contains(QStringLiteral("USE"));
}

QString stripDriverPrefixes(const QString &message)
{
    static const QRegularExpression group(
        QStringLiteral("^\\[(?:FreeTDS|SQL Server|Microsoft|unixODBC|Driver Manager|"
                       "ODBC SQL Server Driver|ODBC Driver \\d+ for SQL Server|"
                       "SQL Server Native Client [0-9.]+|SQL Native Client|DBNETLIB|"
                       "DataDirect|TDS Driver)\\]"));
    QString s = message;
    for (;;) {
        const QRegularExpressionMatch m = group.match(s);
        if (!m.hasMatch())
            break;
        s.remove(0, m.capturedLength());
    }
    return s.trimmed();
}

OdbcDriver chooseDriver(const std::vector<OdbcDriverEntry> &installed,
                        const std::function<bool(const QString &)> &fileExists)
{
    for (const char *wanted : {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server"})
        for (const OdbcDriverEntry &e : installed)
            if (e.name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0)
                return {e.name, DriverKind::Microsoft};
    for (const OdbcDriverEntry &e : installed)
        if (e.library.contains(QLatin1String("libtdsodbc")))
            return {e.name, DriverKind::FreeTds};
    for (const OdbcDriverEntry &e : installed)
        if (e.name.compare(QLatin1String("FreeTDS"), Qt::CaseInsensitive) == 0)
            return {e.name, DriverKind::FreeTds};
    // No odbcinst entry: the library itself, wherever the distribution put it.
    static const char *const candidates[] = {"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so",
                                             "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so",
                                             "/usr/lib/i386-linux-gnu/odbc/libtdsodbc.so",
                                             "/usr/lib/arm-linux-gnueabihf/odbc/libtdsodbc.so",
                                             "/usr/lib64/libtdsodbc.so",
                                             "/usr/lib/libtdsodbc.so",
                                             "/usr/lib/odbc/libtdsodbc.so",
                                             "/usr/local/lib/libtdsodbc.so"};
    for (const char *path : candidates)
        if (fileExists(QString::fromLatin1(path)))
            return {QString::fromLatin1(path), DriverKind::FreeTds};
    throw ServerError(QStringLiteral("No se encontro un controlador ODBC para SQL Server "
                                     "(instale el paquete tdsodbc)"));
}

QString braceQuote(const QString &value)
{
    QString s = value;
    s.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + s + QLatin1Char('}');
}

FreeTdsServer freeTdsServer(const QString &server)
{
    FreeTdsServer r;
    const qsizetype comma = server.lastIndexOf(QLatin1Char(','));
    if (comma < 0) {
        r.host = server;
        if (!server.contains(QLatin1Char('\\')))
            r.port = QStringLiteral("1433");
        return r;
    }
    r.port = server.mid(comma + 1).trimmed();
    puertoDelServidor(r.port);
    // An explicit port wins over the instance the browser would look up.
    r.host = server.left(comma).trimmed();
    const qsizetype slash = r.host.indexOf(QLatin1Char('\\'));
    if (slash >= 0)
        r.host = r.host.left(slash);
    return r;
}

QString connectionString(const OdbcDriver &driver, const QString &server, const QString &login,
                         const QString &password, bool requireEncryption)
{
    if (driver.kind == DriverKind::FreeTds) {
        // FreeTDS up to 1.3 neither undoes a doubled } nor reads past the
        // first "};" inside braces, so such a value would reach the server
        // altered or add attributes of its own.
        for (const QString *v : {&server, &login, &password})
            if (v->contains(QLatin1Char('}')))
                throw ServerError(QStringLiteral(
                    "El controlador FreeTDS no admite el caracter } en el servidor, el usuario o "
                    "la contrasena"));
    }
    QStringList parts;
    auto add = [&](const char *key, const QString &value) {
        parts.append(QLatin1String(key) + QLatin1Char('=') + braceQuote(value));
    };
    add("Driver", driver.keyword);
    if (driver.kind == DriverKind::FreeTds) {
        // FreeTDS takes no port from the name alone (with Debian's stock
        // freetds.conf a plain HOST gets port 0), and HOST,PORT reaches the
        // port but sends "HOST<NUL>PORT" as the login's server name: the
        // port goes in a keyword of its own. HOST\INSTANCE asks the SQL
        // Browser for the instance's port.
        const FreeTdsServer where = freeTdsServer(server);
        add("Server", where.host);
        if (!where.port.isEmpty())
            add("Port", where.port);
    } else {
        add("Server", server);
    }
    add("UID", login);
    add("PWD", password);
    add("APP", QStringLiteral("Orvel Data"));
    if (driver.kind == DriverKind::FreeTds) {
        add("ClientCharset", QStringLiteral("UTF-8"));
        add("Encryption",
            requireEncryption ? QStringLiteral("require") : QStringLiteral("request"));
    } else {
        // The server always offers TLS (with a self-signed certificate when
        // none was installed), as FreeTDS's "request" takes it.
        add("Encrypt", QStringLiteral("yes"));
        add("TrustServerCertificate", QStringLiteral("yes"));
    }
    // A closing ; after the last braced value: older FreeTDS keeps the final
    // } of a value that ends the string.
    return parts.join(QLatin1Char(';')) + QLatin1Char(';');
}

namespace {

QString fileClause(const FileSettings &f)
{
    QStringList items;
    items << QStringLiteral("NAME = ") + literal(f.name)
          << QStringLiteral("FILENAME = ") + literal(f.physicalName);
    if (f.size > 0)
        items << QStringLiteral("SIZE = %1MB").arg(f.size);
    if (f.fileGrowth >= 0)
        items << (f.fileGrowthType == 1 ? QStringLiteral("FILEGROWTH = %1%").arg(f.fileGrowth)
                                        : QStringLiteral("FILEGROWTH = %1MB").arg(f.fileGrowth));
    return QStringLiteral("(") + items.join(QStringLiteral(", ")) + QStringLiteral(")");
}

} // namespace

QString createDatabaseStatement(const DatabaseDefinition &definition)
{
    QString sql = QStringLiteral("CREATE DATABASE ") + quoteIdentifier(definition.name);
    if (!definition.dataFiles.empty()) {
        // The primary file comes first: the server makes the first file of
        // PRIMARY the database's primary file.
        std::vector<FileSettings> files = definition.dataFiles;
        std::stable_partition(files.begin(), files.end(),
                              [](const FileSettings &f) { return f.primaryFile; });
        QStringList clauses;
        for (const FileSettings &f : files)
            clauses << fileClause(f);
        sql += QStringLiteral("\nON PRIMARY ") + clauses.join(QStringLiteral(",\n    "));
    }
    if (!definition.logFiles.empty()) {
        QStringList clauses;
        for (const FileSettings &f : definition.logFiles)
            clauses << fileClause(f);
        sql += QStringLiteral("\nLOG ON ") + clauses.join(QStringLiteral(",\n    "));
    }
    return sql;
}

QString directoryWithSeparator(const QString &path, bool pathIsDirectory)
{
    const QChar sep = path.contains(QLatin1Char('\\')) || !path.contains(QLatin1Char('/'))
                          ? QLatin1Char('\\')
                          : QLatin1Char('/');
    if (pathIsDirectory) {
        if (path.endsWith(QLatin1Char('\\')) || path.endsWith(QLatin1Char('/')))
            return path;
        return path + sep;
    }
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return cut < 0 ? QString() : path.left(cut + 1);
}

QString withoutDatabasePart(const QString &qualifiedName)
{
    // [db].rest, as quoteIdentifier wrote it: the first ] not doubled ends the part.
    if (!qualifiedName.startsWith(QLatin1Char('[')))
        return qualifiedName;
    for (qsizetype i = 1; i < qualifiedName.size(); ++i) {
        if (qualifiedName.at(i) != QLatin1Char(']'))
            continue;
        if (i + 1 < qualifiedName.size() && qualifiedName.at(i + 1) == QLatin1Char(']')) {
            ++i;
            continue;
        }
        if (i + 1 < qualifiedName.size() && qualifiedName.at(i + 1) == QLatin1Char('.'))
            return qualifiedName.mid(i + 2);
        break;
    }
    return qualifiedName;
}

QString insertedRowsColumn()
{
    return QStringLiteral("filas_insertadas_orveldata");
}

qint64 insertedRows(const std::vector<QueryResultData> &results, qint64 rows)
{
    for (const QueryResultData &r : results)
        if (r.columns == QStringList{insertedRowsColumn()} && r.rows.size() == 1) {
            bool number = false;
            const qint64 n = r.rows.front().value(0).trimmed().toLongLong(&number);
            if (number)
                rows = std::max<qint64>(rows, 0) + n;
        }
    return rows;
}

QString insertBatch(const QString &identityTable, const QString &insertStatement,
                    bool destinationHasIdentity, bool serverHasThrow)
{
    // The count is read in the insert's own scope, right after it: the
    // connection keeps NOCOUNT ON (no count travels as a message), and a
    // trigger's statements do not change it. A failed insert ends the batch
    // before it, so only a whole insert is counted.
    const QString counted = insertStatement + QStringLiteral("\nSELECT ROWCOUNT_BIG() AS ") +
                            quoteIdentifier(insertedRowsColumn());
    if (!destinationHasIdentity)
        return counted;
    // The insert runs one level down (sp_executesql) so that even its compile
    // errors reach the CATCH, which switches IDENTITY_INSERT off before the
    // error goes on: left on, it would refuse the next table with error 8107.
    // THROW passes the server's own error on, number and all; before it
    // existed, RAISERROR carries the message (as an argument of '%s', so
    // that a % in it stays text).
    const QString on =
        QStringLiteral("SET IDENTITY_INSERT ") + identityTable + QStringLiteral(" ON;");
    const QString off =
        QStringLiteral("SET IDENTITY_INSERT ") + identityTable + QStringLiteral(" OFF;");
    QString batch = on + QStringLiteral("\nBEGIN TRY\n    EXEC sys.sp_executesql ") +
                    literal(counted) + QStringLiteral(";\nEND TRY\nBEGIN CATCH\n");
    if (serverHasThrow)
        batch += QStringLiteral("    ") + off + QStringLiteral("\n    THROW;\nEND CATCH;\n");
    else
        batch += QStringLiteral(
                     "    DECLARE @mensaje nvarchar(2048), @severidad int, @estado int;\n"
                     "    SELECT @mensaje = ERROR_MESSAGE(), @severidad = ERROR_SEVERITY(), "
                     "@estado = ERROR_STATE();\n"
                     "    ") +
                 off +
                 QStringLiteral("\n    IF @severidad > 18 SET @severidad = 16;\n"
                                "    IF @estado < 1 SET @estado = 1;\n"
                                "    RAISERROR(N'%s', @severidad, @estado, @mensaje);\n"
                                "    RETURN;\nEND CATCH;\n");
    return batch + off;
}

namespace {

bool startsName(QChar c)
{
    return c.isLetter() || c == u'_' || c == u'@' || c == u'#';
}

bool continuesName(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'@' || c == u'#' || c == u'$';
}

// One part of a multi-part name at i: its value (quotes undone) and the
// index after it; false when no part starts there.
bool namePart(const QString &s, qsizetype &i, QString &value)
{
    const qsizetype n = s.size();
    if (i >= n)
        return false;
    const QChar c = s.at(i);
    if (c == u'[' || c == u'"') {
        const QChar close = c == u'[' ? QChar(u']') : QChar(u'"');
        value.clear();
        for (qsizetype j = i + 1; j < n; ++j) {
            if (s.at(j) != close) {
                value += s.at(j);
                continue;
            }
            if (j + 1 < n && s.at(j + 1) == close) {
                value += close;
                ++j;
                continue;
            }
            i = j + 1;
            return true;
        }
        // Never closed: the rest of the script is that name.
        i = n;
        return true;
    }
    if (!startsName(c))
        return false;
    qsizetype j = i + 1;
    while (j < n && continuesName(s.at(j)))
        ++j;
    value = s.mid(i, j - i);
    i = j;
    return true;
}

// The words after which a name names a table or another object (a name of
// four parts is then server.database.schema.object), and those after which
// it is a value (schema.table.column, database.schema.table.column); other
// words leave the place as it was.
bool objectPlace(const QString &word, bool current)
{
    static const QSet<QString> objects = {
        QStringLiteral("FROM"),     QStringLiteral("JOIN"),     QStringLiteral("INTO"),
        QStringLiteral("UPDATE"),   QStringLiteral("TABLE"),    QStringLiteral("EXEC"),
        QStringLiteral("EXECUTE"),  QStringLiteral("MERGE"),    QStringLiteral("USING"),
        QStringLiteral("APPLY"),    QStringLiteral("DELETE"),   QStringLiteral("TRUNCATE"),
        QStringLiteral("INSERT"),   QStringLiteral("FOR"),      QStringLiteral("REFERENCES"),
        QStringLiteral("SYNONYM"),  QStringLiteral("VIEW"),     QStringLiteral("PROCEDURE"),
        QStringLiteral("PROC"),     QStringLiteral("FUNCTION"), QStringLiteral("TRIGGER"),
        QStringLiteral("SEQUENCE"), QStringLiteral("TYPE")};
    static const QSet<QString> values = {
        QStringLiteral("SELECT"), QStringLiteral("WHERE"),   QStringLiteral("SET"),
        QStringLiteral("ON"),     QStringLiteral("AND"),     QStringLiteral("OR"),
        QStringLiteral("NOT"),    QStringLiteral("BY"),      QStringLiteral("HAVING"),
        QStringLiteral("WHEN"),   QStringLiteral("THEN"),    QStringLiteral("ELSE"),
        QStringLiteral("RETURN"), QStringLiteral("PRINT"),   QStringLiteral("IF"),
        QStringLiteral("WHILE"),  QStringLiteral("CASE"),    QStringLiteral("IN"),
        QStringLiteral("EXISTS"), QStringLiteral("IS"),      QStringLiteral("LIKE"),
        QStringLiteral("BETWEEN"), QStringLiteral("VALUES"), QStringLiteral("DECLARE"),
        QStringLiteral("OUTPUT"), QStringLiteral("TOP"),     QStringLiteral("DISTINCT")};
    const QString upper = word.toUpper();
    if (objects.contains(upper))
        return true;
    if (values.contains(upper))
        return false;
    return current;
}

// SET QUOTED_IDENTIFIER ON|OFF, also within a list (SET ANSI_NULLS,
// QUOTED_IDENTIFIER ON), from after the word: the setting, or none.
std::optional<bool> quotedIdentifierSetting(const QString &s, qsizetype i)
{
    for (;;) {
        i = skipBlanks(s, i);
        if (i < s.size() && s.at(i) == u',') {
            ++i;
            continue;
        }
        QString word;
        if (!namePart(s, i, word))
            return std::nullopt;
        if (word.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0)
            return true;
        if (word.compare(QLatin1String("OFF"), Qt::CaseInsensitive) == 0)
            return false;
    }
}

} // namespace

QString retargetDatabase(const QString &script, const QString &from, const QString &to)
{
    if (from.isEmpty() || from.compare(to, Qt::CaseSensitive) == 0)
        return script;
    struct Part
    {
        qsizetype start = -1, end = -1; // -1: an empty part (db..object)
        QString value;
    };
    QString out;
    out.reserve(script.size());
    const qsizetype n = script.size();
    qsizetype copied = 0; // script[copied, i) still to be appended
    qsizetype i = 0;
    // With QUOTED_IDENTIFIER OFF (as the script sets it for the module) a
    // "..." is a string.
    bool quotedIdentifier = true;
    bool inObjectPlace = true;
    while (i < n) {
        const QChar c = script.at(i);
        const qsizetype blanks = skipBlanks(script, i);
        if (blanks > i) {
            i = blanks;
            continue;
        }
        if (c == u'\'' || (c == u'"' && !quotedIdentifier)) {
            for (++i; i < n; ++i)
                if (script.at(i) == c) {
                    if (i + 1 < n && script.at(i + 1) == c) {
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
            continue;
        }
        if (c.isDigit()) {
            // A number (1.5, 1e3, 0x1F) is no part of a name.
            while (i < n && (script.at(i).isLetterOrNumber() || script.at(i) == u'.'))
                ++i;
            continue;
        }
        if (!startsName(c) && c != u'[' && c != u'"') {
            ++i;
            continue;
        }
        // A chain of parts joined by dots, blanks and comments allowed around them.
        std::vector<Part> parts;
        Part first;
        first.start = i;
        namePart(script, i, first.value);
        first.end = i;
        // N'...' is a string, not a name followed by one.
        if (first.end - first.start == 1 && (c == u'N' || c == u'n') && i < n &&
            script.at(i) == u'\'')
            continue;
        parts.push_back(first);
        for (;;) {
            const qsizetype dot = skipBlanks(script, i);
            if (dot >= n || script.at(dot) != u'.')
                break;
            qsizetype j = skipBlanks(script, dot + 1);
            if (j < n && script.at(j) == u'.') {
                parts.push_back(Part{});
                i = dot + 1;
                continue;
            }
            Part p;
            p.start = j;
            if (!namePart(script, j, p.value))
                break;
            p.end = j;
            parts.push_back(p);
            i = j;
        }
        const bool bare = c != u'[' && c != u'"';
        if (parts.size() == 1 && bare) {
            if (first.value.compare(QLatin1String("QUOTED_IDENTIFIER"), Qt::CaseInsensitive) == 0) {
                if (const auto setting = quotedIdentifierSetting(script, i))
                    quotedIdentifier = *setting;
            }
            inObjectPlace = objectPlace(first.value, inObjectPlace);
            continue;
        }
        // What follows the name: a call's arguments, or .* (all the columns
        // of the table it names).
        const qsizetype after = skipBlanks(script, i);
        const bool call = after < n && script.at(after) == u'(';
        const bool star = after < n && script.at(after) == u'.' &&
                          skipBlanks(script, after + 1) < n &&
                          script.at(skipBlanks(script, after + 1)) == u'*';
        int db = -1;
        if (parts.size() == 3)
            // db..object always; otherwise a value's three parts are
            // schema.table.column, but a function's or a table's are
            // db.schema.object.
            db = parts.at(1).start < 0 || inObjectPlace || call || star ? 0 : -1;
        else if (parts.size() == 4)
            // A linked server's database (server.db.schema.object) is that
            // server's: only a value's four parts start with this server's.
            db = inObjectPlace ? -1 : 0;
        if (db >= 0 && parts.at(size_t(db)).start >= 0 &&
            parts.at(size_t(db)).value.compare(from, Qt::CaseInsensitive) == 0) {
            const Part &p = parts.at(size_t(db));
            out += script.mid(copied, p.start - copied) + quoteIdentifier(to);
            copied = p.end;
        }
    }
    out += script.mid(copied);
    return out;
}

QString withTriggersDisabled(const QString &table, const QStringList &triggers,
                             const QString &batch, bool serverHasThrow)
{
    if (triggers.isEmpty())
        return batch;
    const QString list = triggers.join(QStringLiteral(", ")) + QStringLiteral(" ON ") + table;
    QString s = QStringLiteral("BEGIN TRANSACTION;\nBEGIN TRY\n    DISABLE TRIGGER ") + list +
                QStringLiteral(";\n    EXEC sys.sp_executesql ") + literal(batch) +
                QStringLiteral(";\n    ENABLE TRIGGER ") + list +
                QStringLiteral(";\n    COMMIT TRANSACTION;\nEND TRY\nBEGIN CATCH\n");
    if (serverHasThrow)
        return s + QStringLiteral("    IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION;\n    THROW;\n"
                                  "END CATCH;");
    return s + QStringLiteral(
                   "    DECLARE @mensaje nvarchar(2048), @severidad int, @estado int;\n"
                   "    SELECT @mensaje = ERROR_MESSAGE(), @severidad = ERROR_SEVERITY(), "
                   "@estado = ERROR_STATE();\n"
                   "    IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION;\n"
                   "    IF @severidad > 18 SET @severidad = 16;\n"
                   "    IF @estado < 1 SET @estado = 1;\n"
                   "    RAISERROR(N'%s', @severidad, @estado, @mensaje);\n"
                   "END CATCH;");
}

} // namespace tsql
