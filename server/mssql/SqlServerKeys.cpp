// Tables' keys, checks, foreign keys and indexes, and the indexes of views:
// their queries, rows and definitions, and the scripts of a table's foreign
// keys and of a view's index.

#include "SqlServerCatalogParts.h"

#include "ServerError.h"

#include <QStringList>
#include <algorithm>

namespace catalogo {

namespace {

// The key constraints, or the checks, of the objects the join keeps to
// (none: every table's).
QString keysQueryOf(const QString &database, const char *join)
{
    // One row for each key column. The key's index is found by name, since it carries the
    // constraint's own; key_ordinal above 0 leaves out columns that are not part of the key.
    // readKeys relies on the ORDER BY to find a key's rows side by side. The join is pasted
    // between two lines, so it must be empty or end in a line break.
    return withPrefix(
        (QByteArray(
             "SELECT kc.parent_object_id, kc.name, kc.type, i.type AS index_type, "
             "i.ignore_dup_key,\n"
             "    ic.key_ordinal, ic.is_descending_key, c.name AS column_name\n"
             "FROM {p}key_constraints AS kc\n") +
         join +
         "JOIN {p}indexes AS i ON i.object_id = kc.parent_object_id AND i.name = kc.name\n"
         "JOIN {p}index_columns AS ic ON ic.object_id = i.object_id AND ic.index_id = "
         "i.index_id\n"
         "    AND ic.key_ordinal > 0\n"
         "JOIN {p}columns AS c ON c.object_id = ic.object_id AND c.column_id = ic.column_id\n"
         "ORDER BY kc.parent_object_id, kc.type, kc.name, ic.key_ordinal")
            .constData(),
        database);
}

QString checksQueryOf(const QString &database, const char *join)
{
    // One row for each check, so the order only keeps the scripts stable. A join passed in must
    // refer to the alias cc and end in a line break.
    return withPrefix((QByteArray("SELECT cc.parent_object_id, cc.name, cc.definition, "
                                  "cc.is_disabled,\n"
                                  "    cc.is_not_for_replication, cc.is_not_trusted\n"
                                  "FROM {p}check_constraints AS cc\n") +
                       join + "ORDER BY cc.parent_object_id, cc.name")
                          .constData(),
                      database);
}

} // namespace

QString keysQuery(const QString &database)
{
    // With no join the keys of table types come along too; readKeys drops the rows whose object is
    // not in the map it is given.
    return keysQueryOf(database, "");
}

QString checksQuery(const QString &database)
{
    return checksQueryOf(database, "");
}

QString tableTypeKeysQuery(const QString &database)
{
    // Objects of type TT stand for the table types, so the join leaves only their keys.
    return keysQueryOf(
        database, "JOIN {p}objects AS tt ON tt.object_id = kc.parent_object_id AND tt.type = 'TT'\n");
}

QString tableTypeChecksQuery(const QString &database)
{
    return checksQueryOf(
        database, "JOIN {p}objects AS tt ON tt.object_id = cc.parent_object_id AND tt.type = 'TT'\n");
}

QString foreignKeysQuery(const QString &database)
{
    // One row for each pair of columns, so a key over two columns gives two rows that differ only
    // in the last three fields. Ordering by constraint_column_id keeps the pairs in the key's
    // order. The referenced table comes by name, so it need not be among the tables the caller has
    // loaded.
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

// The type is selected once more as index_type, apart from what i.* brings. The order keeps an
// index's rows together, as readIndexes needs. Included columns have a key_ordinal of 0, so
// index_column_id decides among them: keys with ordinals 1 and 2 come first, then included columns
// by their ids.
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

// Sorted by type across all views, then by view and index, so the rows of one index still stand
// side by side for readViewIndexes. Key constraints need no filter here, since a view cannot have
// them.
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

void readKeys(const QueryResultData &data, QHash<qint64, Table *> &tables)
{
    const Rows rows(data);
    for (qsizetype r = 0; r < rows.count(); ++r) {
        // An id that is not in the map gives a null pointer and its row is passed over, so the
        // caller's map decides which tables are filled.
        Table *t = tables.value(rows.number(r, "parent_object_id"));
        if (!t)
            continue;
        const QString name = rows.text(r, "name");
        // A new name starts a new key and further rows add columns to it. A key over A and B gives
        // two rows: the first makes the key with A, the second adds B. This holds only while the
        // rows arrive sorted as keysQueryOf sorts them.
        if (t->keys.empty() || t->keys.back().name != name) {
            Key k;
            k.name = name;
            // Trimmed because the catalog's type is a fixed-width code that may carry spaces.
            // Whatever is not PK is treated as a unique constraint.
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
        // Appends without looking for an earlier entry, so reading the same rows twice into a
        // table would double its checks.
        t->checks.push_back({rows.text(r, "name"), rows.text(r, "definition"),
                             rows.flag(r, "is_disabled"), rows.flag(r, "is_not_for_replication"),
                             rows.flag(r, "is_not_trusted")});
    }
}

void readForeignKeys(const QueryResultData &data, QHash<qint64, Table *> &tables)
{
    const Rows rows(data);
    // Remembers the key of the previous row; -1 stands for none yet.
    qint64 current = -1;
    for (qsizetype r = 0; r < rows.count(); ++r) {
        Table *t = tables.value(rows.number(r, "parent_object_id"));
        if (!t)
            continue;
        const qint64 id = rows.number(r, "object_id");
        // The id marks where a key begins. The second test keeps back() below from being called on
        // an empty list.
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
        // Both lists grow by one on each row, so position n in one always pairs with position n in
        // the other. foreignKeyDefinition depends on that.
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
        // A hypothetical index holds statistics only and has no data behind it, so it is not part
        // of the table's structure.
        if (!t || rows.flag(r, "is_hypothetical"))
            continue;
        const qint64 tableId = rows.number(r, "object_id");
        const qint64 indexId = rows.number(r, "index_id");
        // Index ids start again in each table, so both numbers are compared: index 2 of table 10
        // followed by index 2 of table 20 is a new index.
        if (tableId != currentTable || indexId != currentIndex || t->indexes.empty()) {
            currentTable = tableId;
            currentIndex = indexId;
            Index i;
            i.name = rows.text(r, "name");
            i.unique = rows.flag(r, "is_unique");
            i.clustered = rows.number(r, "index_type") == 1;
            i.ignoreDupKey = rows.flag(r, "ignore_dup_key");
            // The filter stays empty for an index without one, which is how indexDefinition knows
            // to write no WHERE.
            if (rows.flag(r, "has_filter"))
                i.filter = rows.text(r, "filter_definition");
            // 0 means that no fill factor was set, and indexDefinition then leaves the option out.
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

std::vector<ViewIndex> readViewIndexes(const QueryResultData &data)
{
    const Rows rows(data);
    std::vector<ViewIndex> r;
    for (qsizetype row = 0; row < rows.count(); ++row) {
        if (rows.flag(row, "is_hypothetical"))
            continue;
        const qint64 viewId = rows.number(row, "object_id");
        const qint64 indexId = rows.number(row, "index_id");
        // The last index read is the only one compared, which is enough because an index's rows
        // are adjacent. objectId holds the index id here and parentId the view's, so an index is
        // identified by the two together.
        if (r.empty() || r.back().object.parentId != viewId ||
            r.back().object.objectId != indexId) {
            ViewIndex v;
            v.object.objectId = indexId;
            v.object.parentId = viewId;
            v.object.info.kind = ObjectKind::ViewIndex;
            v.object.info.name = rows.text(row, "name");
            v.object.info.schema = rows.text(row, "schema_name");
            // The parent is the view, carried in the same structure as a table. It reads the
            // schema set on the line before, so the two must keep their order.
            v.object.info.parent = {rows.text(row, "view_name"), v.object.info.schema,
                                    TableKind::User};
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
        // Runs for each kept row, the first of an index included, so an index never ends up
        // without columns.
        r.back().index.columns.push_back({rows.text(row, "column_name"),
                                          rows.flag(row, "is_descending_key"),
                                          rows.flag(row, "is_included_column")});
    }
    return r;
}

QString keyDefinition(const Key &k)
{
    // CLUSTERED or NONCLUSTERED is always written, because the server's default differs: clustered
    // for a primary key, nonclustered for a unique one. Key P over A and descending B gives
    // CONSTRAINT [P] PRIMARY KEY CLUSTERED ([A] ASC, [B] DESC).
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

namespace {

QString referentialAction(int action)
{
    // The numbers are those of the catalog's referential action columns. 0 and any unknown number
    // fall to NO ACTION, which changes nothing in the other table.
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

} // namespace

QString foreignKeyDefinition(const ForeignKey &f)
{
    // The two lists are written in the order read, so each column faces the one it refers to:
    // columns A, B against X, Y give ([A], [B]) and ([X], [Y]).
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
    // 0 is NO ACTION, the server's default, so the clause is left out for it.
    if (f.onDelete != 0)
        d += QStringLiteral(" ON DELETE ") + referentialAction(f.onDelete);
    if (f.onUpdate != 0)
        d += QStringLiteral(" ON UPDATE ") + referentialAction(f.onUpdate);
    if (f.notForReplication)
        d += QStringLiteral(" NOT FOR REPLICATION");
    return d;
}

QString checkDefinition(const Check &c)
{
    QString d = QStringLiteral("CONSTRAINT ") + tsql::quoteIdentifier(c.name) +
                QStringLiteral(" CHECK ");
    // For a check these words go before the expression, while for a foreign key they close the
    // definition. The expression comes from the server with its own parentheses, so none are
    // added.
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
    // The table comes already quoted, and the definition already starts with CONSTRAINT and the
    // name. A key marked trusted but disabled still gets WITH NOCHECK, then the second statement
    // that switches it off.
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
    // Included columns are only stored with the index, not sorted, so they go to their own list
    // without a direction.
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
    // The grammar fixes the order of the clauses: INCLUDE, then WHERE, then WITH.
    if (!i.filter.isEmpty())
        d += QStringLiteral(" WHERE ") + i.filter;
    QStringList options;
    if (i.ignoreDupKey)
        options << QStringLiteral("IGNORE_DUP_KEY = ON");
    if (i.padIndex)
        options << QStringLiteral("PAD_INDEX = ON");
    // FILLFACTOR takes 1 to 100, so the 0 that stands for the default must not be written out.
    if (i.fillFactor > 0)
        options << QStringLiteral("FILLFACTOR = %1").arg(i.fillFactor);
    if (!options.isEmpty())
        d += QStringLiteral(" WITH (") + options.join(QStringLiteral(", ")) + QLatin1Char(')');
    // Disabling a clustered index would make the rows themselves unreachable, so a clustered one
    // is always left enabled. The others are created first and disabled by a second statement in
    // the same batch.
    if (i.disabled && !i.clustered)
        d += QStringLiteral("\nALTER INDEX ") + tsql::quoteIdentifier(i.name) +
             QStringLiteral(" ON ") + table + QStringLiteral(" DISABLE");
    return d;
}

QString scriptForeignKeys(const Table &t, const QStringList &names,
                          const std::vector<ExtendedProperty> &properties)
{
    const QString name = tsql::schemaQualified(t.info.schema, t.info.name);
    QStringList statements;
    // The statements follow the order of the names asked for, not that of the table's keys. One
    // unknown name throws, so the caller gets either the whole script or none of it.
    for (const QString &wanted : names) {
        const auto f = std::find_if(t.foreignKeys.begin(), t.foreignKeys.end(),
                                    [&](const ForeignKey &k) { return k.name == wanted; });
        if (f == t.foreignKeys.end())
            throw ServerError(QStringLiteral("La tabla %1 no tiene la llave foranea %2")
                                  .arg(name, tsql::quoteIdentifier(wanted)));
        statements << addConstraint(name, f->name, foreignKeyDefinition(*f), f->notTrusted,
                                    f->disabled);
    }
    // Properties are attached to the constraints, so they come after the statements that add them.
    if (!properties.empty())
        statements << extendedPropertiesBatch(properties);
    return statements.join(QLatin1Char('\n'));
}

QString scriptViewIndex(const ViewIndex &v, qint64 flags,
                        const std::vector<ExtendedProperty> &properties)
{
    // Without the flag for the object itself, at most its removal is scripted, and the index's
    // definition is not needed.
    if (!(flags & ScriptPrimaryObject))
        return dropOnly(v.object.info, flags);
    // An index on a view is only made under these settings, whatever the
    // connection's own are.
    QString create = (flags & ScriptDrops) ? dropObject(v.object.info) + QLatin1Char('\n')
                                           : QString();
    // Appended after the drop, if there is one, and before CREATE INDEX, so that the settings hold
    // when the index is made. All of it stays in one batch.
    create += QStringLiteral("SET ANSI_NULLS, ANSI_PADDING, ANSI_WARNINGS, ARITHABORT, "
                             "CONCAT_NULL_YIELDS_NULL, QUOTED_IDENTIFIER ON\n"
                             "SET NUMERIC_ROUNDABORT OFF\n") +
              indexDefinition(tsql::schemaQualified(v.object.info.parent.schema,
                                                    v.object.info.parent.name),
                              v.index);
    // The index has to exist before properties can be attached to it, so theirs are added behind
    // the batch that creates it.
    QStringList batches{create};
    addProperties(batches, properties);
    return joinBatches(batches);
}

std::vector<ForeignKeyInfo> Catalog::foreignKeys(const QString &database)
{
    // The cache holds the tables; their keys are read into it on the first call and reused after
    // that. The list handed back is made of copies, so it outlives a later clearing of the cache.
    DatabaseCache &c = tablesCache(database);
    readForeignKeys(database, c);
    std::vector<ForeignKeyInfo> r;
    for (const Table &t : c.tables)
        for (const ForeignKey &f : t.foreignKeys) {
            ForeignKeyInfo k;
            k.name = f.name;
            k.table = t.info;
            k.referenced.name = f.referencedTable;
            k.referenced.schema = f.referencedSchema;
            k.columns = QStringList(f.columns.begin(), f.columns.end());
            k.referencedColumns =
                QStringList(f.referencedColumns.begin(), f.referencedColumns.end());
            // A disabled key is not trusted whatever its other flag says, since new rows are not
            // checked against it.
            k.trusted = !f.notTrusted && !f.disabled;
            r.push_back(std::move(k));
        }
    return r;
}

void Catalog::readForeignKeys(const QString &database, DatabaseCache &c)
{
    // Once read, the keys stay until the cache is dropped, so repeated calls cost no query.
    if (c.foreignKeysRead)
        return;
    // Clears first because the reader only appends: without it, an attempt that stopped halfway
    // would leave its keys to be doubled by the next.
    for (Table &t : c.tables)
        t.foreignKeys.clear();
    catalogo::readForeignKeys(query(foreignKeysQuery(database)), c.byId);
    // Set last, so that a query that throws leaves the keys marked as unread and the next call
    // tries again.
    c.foreignKeysRead = true;
}

QString Catalog::scriptForeignKeys(const QString &database, const TableInfo &table,
                                   const QStringList &names)
{
    // The same name serves the member and the free function, so the call below names its
    // namespace; otherwise the member would be found first. Only the properties of the keys asked
    // for are passed on.
    const Table &t = tableOf(database, table, true);
    return catalogo::scriptForeignKeys(
        t, names, foreignKeyProperties(propertiesOf(database, objectKey(t.objectId)), names));
}

} // namespace catalogo
