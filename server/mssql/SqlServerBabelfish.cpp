// What Babelfish for PostgreSQL's catalog does not tell, read from stored
// texts and names: what views and expressions name, and its index names.

#include "SqlServerCatalogParts.h"

#include <QSet>

namespace catalogo {

namespace {

// A T-SQL text as its names, string literals and other characters, with
// comments (which nest) and white space left out.
struct Token
{
    enum Kind { Name, Bracketed, DoubleQuoted, String, Other } kind = Other;
    QString text; // a name without its delimiters, a string's value
};

// One pass from left to right; a string, bracketed name or block comment left open runs to the end
// of the text without an error. The text N'a''b' + [x]]y] gives a String a'b, an Other + and a
// Bracketed x]y.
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
                // The index is at the first of two closers: one goes into the value and both are
                // passed, so 'it''s' yields it's. A single closer ends the part.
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
            // Passes the N so that delimited starts on the quote. This branch has to stand before
            // the one for names, which would otherwise take the N as a name of its own.
            ++i;
            r.push_back({Token::String, delimited(QLatin1Char('\''))});
        } else if (c == QLatin1Char('[')) {
            r.push_back({Token::Bracketed, delimited(QLatin1Char(']'))});
        } else if (c == QLatin1Char('"')) {
            r.push_back({Token::DoubleQuoted, delimited(c)});
        } else if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@') ||
                   c == QLatin1Char('#')) {
            // Digits and $ continue a name but do not start one: a1 is one Name, while 1a is an
            // Other 1 and a Name a.
            const qsizetype start = i;
            while (i < n && (s.at(i).isLetterOrNumber() || s.at(i) == QLatin1Char('_') ||
                             s.at(i) == QLatin1Char('@') || s.at(i) == QLatin1Char('#') ||
                             s.at(i) == QLatin1Char('$')))
                ++i;
            r.push_back({Token::Name, s.mid(start, i - start)});
        } else {
            // One token per character, so an operator such as :: arrives as two tokens and callers
            // test them one by one.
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

// A delimited name does not match: [NEXT] is an identifier, not the keyword.
bool isWord(const Token &t, const char *word)
{
    return t.kind == Token::Name && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// An index past the end gives false, so callers may look ahead without a bounds check of their
// own.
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
            // An omitted part is kept as an empty string, so that positions still count from the
            // end: db..t gives db, an empty schema and t.
            parts << QString();
            ++i;
        }
    }
    return parts;
}

} // namespace

// Turns the names found into rows of the shape readViewDependencies takes. Matching is by the bare
// name without its schema, so a text that says t takes both dbo.t and s.t, and a column called t
// does the same.
void readViewDependenciesFromText(std::vector<Object> &views,
                                  const std::vector<NamedObject> &objects)
{
    QHash<QString, std::vector<const NamedObject *>> byName;
    for (const NamedObject &o : objects)
        byName[o.name.toLower()].push_back(&o);
    QHash<QString, qint64> viewIds;
    // The separator keeps the pairs a, bc and ab, c from making the same key.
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
        // A QSet has no fixed order; sorting by schema and name gives the same lists on every run.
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
            // NamedObject carries no id, so a table is told by name and schema with -1 as its id;
            // a view's id is looked up among the views given.
            const qint64 id =
                o->type == 'V'
                    ? viewIds.value(o->schema.toLower() + QChar(0x1f) + o->name.toLower(), -1)
                    : -1;
            // The types are padded to two characters, as the char(2) type column of sys.objects
            // gives them.
            rows.rows.push_back({QString::number(v.objectId), QString::number(id), o->name,
                                 o->schema,
                                 o->type == 'V' ? QStringLiteral("V ") : QStringLiteral("U ")});
        }
    }
    // The functions are set aside so that readViewDependencies starts with empty boundModules, and
    // are appended after it. Entry i belongs to view i, which holds while the views keep their
    // order and number.
    std::vector<std::vector<ModuleInfo>> functions;
    for (Object &v : views) {
        functions.push_back(std::move(v.info.boundModules));
        // A moved-from vector is valid but its content is unspecified, so it is emptied
        // explicitly.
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
    // One character in the last 32 that is not a digit or a to f means there is no digest, and the
    // name stays as stored.
    for (qsizetype i = stored.size() - digest; i < stored.size(); ++i) {
        const QChar c = stored.at(i);
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return stored;
    }
    const QString rest = stored.left(stored.size() - digest);
    // The strict comparison leaves at least one character for the index. With table Orders,
    // ix_aorders plus a digest has a rest of 10 characters, loses 6 and gives ix_a.
    if (rest.size() > table.size() && rest.endsWith(table, Qt::CaseInsensitive))
        return rest.left(rest.size() - table.size());
    // At 63 characters the rest has 31 and the table's part may be cut. For table
    // customer_addresses the rest ix_customer_city_namecustomer_a matches at k = 10 and gives
    // ix_customer_city_name. The longest beginning is tried first, since a shorter match could
    // leave some of the table's name behind.
    if (stored.size() == longest)
        for (qsizetype k = std::min(table.size(), rest.size() - 1); k > 0; --k)
            if (rest.endsWith(table.left(k), Qt::CaseInsensitive))
                return rest.left(rest.size() - k);
    return stored;
}

// Returns the first form met from the left. Working on tokens keeps a :: inside a string literal
// from counting.
QString foreignExpressionForm(const QString &expression)
{
    const std::vector<Token> t = tokensOf(expression);
    for (size_t i = 0; i < t.size(); ++i) {
        if (isChar(t, i, '~') && isChar(t, i + 1, '~'))
            return isChar(t, i + 2, '*') ? QStringLiteral("~~*") : QStringLiteral("~~");
        // In a !~~ b the scan meets the ! before the tildes, so the negated form is not reported
        // as ~~.
        if (isChar(t, i, '!') && isChar(t, i + 1, '~'))
            return QStringLiteral("!~");
        if (isChar(t, i, ':') && isChar(t, i + 1, ':'))
            return QStringLiteral("::");
        // COLLATE Latin1_General_CI_AS has a plain Name after it and passes; COLLATE "C" is
        // reported.
        if (isWord(t[i], "COLLATE") && i + 1 < t.size() && t[i + 1].kind == Token::DoubleQuoted)
            return QStringLiteral("COLLATE \"") + t[i + 1].text + QLatin1Char('"');
    }
    return {};
}

std::vector<std::pair<QString, QString>> sequencesNamedBy(const QString &expression)
{
    std::vector<std::pair<QString, QString>> r;
    const auto add = [&](QStringList parts) {
        // No name followed, or its last part was left out: there is no sequence to add.
        if (parts.isEmpty() || parts.last().isEmpty())
            return;
        const QString name = parts.takeLast();
        // With the name taken off, the last part left is the schema: db.s.q gives s and q, db..q
        // an empty schema.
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
            // The string's value is tokenized again: nextval('"dbo"."q"') holds two DoubleQuoted
            // names and gives dbo and q.
            const std::vector<Token> inner = tokensOf(t[i + 2].text);
            add(multipartName(inner, j));
        }
    }
    return r;
}

// The result keeps the order of the list given. Names are compared without case or schema, so
// functions of one name in two schemas are both returned.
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

} // namespace catalogo
