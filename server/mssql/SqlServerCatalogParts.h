#pragma once

// What the catalog's files share and nothing outside them uses: reading
// result rows by column name, the view prefix of a database's catalog, and
// the pieces every script is built of.

#include "SqlServerCatalog.h"
#include "SqlServerDialect.h"

#include <QHash>

namespace catalogo {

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

// [database].sys.
QString prefix(const QString &database);
// Fills the {p} placeholders with the database's view prefix.
QString withPrefix(const char *text, const QString &database);
// The alias types the columns use, each once, from those of the database.
std::vector<AliasType> aliasTypesUsedBy(const std::vector<Column> &columns,
                                        const QHash<qint64, AliasType> &types);

// The text and the two settings saved with a module (view, trigger).
void readDefinition(const Rows &rows, qsizetype r, Object &o);
Object named(const Rows &rows, qsizetype r, ObjectKind kind);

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

bool isDefaultSchema(const QString &schema);
// A schema other than dbo may be missing in the destination; CREATE SCHEMA
// must be alone in its batch, hence the EXEC.
QString ensureSchema(const QString &schema);
QString joinBatches(const QStringList &batches);
// IF TYPE_ID(...) IS NULL CREATE TYPE ... FROM base: a type the destination
// already has stays as it is.
QString aliasTypeStatements(const std::vector<AliasType> &types);
QString checkDefinition(const Check &c);
// A key constraint's and a foreign key's definition, and an index's CREATE
// INDEX: inside a table's script, and in the scripts of its foreign keys and
// of a view's index.
QString keyDefinition(const Key &k);
QString foreignKeyDefinition(const ForeignKey &f);
QString indexDefinition(const QString &table, const Index &i);
// A constraint the source does not trust is added without checking the
// rows; a disabled one is then switched off as in the source.
QString addConstraint(const QString &table, const QString &name, const QString &definition,
                      bool notTrusted, bool disabled);
QString onOff(bool on);
// The two settings saved with a view or trigger rule its body: replayed
// before its CREATE, which must be alone in its batch.
QString savedSettings(const Object &o);
void requireDefinition(const Object &o, const QString &name);
QString dropIfObject(const QString &schema, const QString &name, const char *types,
                     const char *statement);
// The first batch of a script: the schema, then the drop when asked.
QString opening(const ObjectInfo &o, qint64 flags);
void addProperties(QStringList &batches, const std::vector<ExtendedProperty> &properties,
                   bool mayExist = false);
// The script of flags without the creation: the drop alone, or nothing.
QString dropOnly(const ObjectInfo &o, qint64 flags);

} // namespace catalogo
