/*
 * Asks the server what the login may do in the source and destination databases and compares it
 * with what a run needs. rightsQuery builds one batch, readRights sorts its result sets into a
 * RightsRead by the name of their first column, and judgeRights weighs that against the run's
 * facts. Those column names, and the rights used as column aliases, are therefore shared between
 * the SQL and the code that reads it. Messages go to two lists: missing for rights the work needs
 * and lacks, unseen for what could not be checked or seen. Sysadmin ends the checks altogether,
 * and db_owner those of its database.
 */
#include "SqlServerRights.h"

#include "SqlServerDialect.h"

#include <QSet>
#include <algorithm>

namespace catalogo {

namespace {

// HAS_PERMS_BY_NAME of an object of the current database, by its two-part name.
QString onObject(const char *right)
{
    // The right's name is also the column alias, and readRights turns that alias into the key
    // under which judgeRights looks the right up. The surrounding query has to name its schema and
    // object tables s and o.
    return QStringLiteral("HAS_PERMS_BY_NAME(QUOTENAME(s.name) + N'.' + QUOTENAME(o.name), "
                          "N'OBJECT', N'%1') AS [%1]")
        .arg(QLatin1String(right));
}

// Not held for sure: lacking, or NULL (not told).
QString notHeld(const char *right)
{
    // NULL becomes 2, so both 0 and NULL pass the test and 1 fails it. The object lists thus hold
    // just the objects with something to report, and judgeRights reads an absent one as held.
    return QStringLiteral("ISNULL(x.[%1], 2) <> 1").arg(QLatin1String(right));
}

// An unknown db_owner answer counts as no, so the lists still come. OUTER APPLY keeps a schema on
// which the login has no rights, as a row with a NULL right; that is how judgeRights tells it from
// a schema that does not exist. In the object list a sequence is judged by ALTER alone, while a
// table also needs DELETE and INSERT: one with ALTER but without DELETE is listed.
QString destinationPart(bool structure, bool data)
{
    // The database's and each schema's effective rights, listed whole: a
    // right not listed is not held.
    QString s = QStringLiteral(
        "SELECT IS_MEMBER(N'db_owner') AS db_owner_destino;\n"
        "IF ISNULL(IS_MEMBER(N'db_owner'), 0) = 0\n"
        "BEGIN\n"
        "    SELECT p.permission_name AS permiso_destino FROM fn_my_permissions(NULL, "
        "N'DATABASE') AS p;\n"
        "    SELECT s.name AS esquema_destino, p.permission_name AS permiso\n"
        "    FROM sys.schemas AS s OUTER APPLY fn_my_permissions(QUOTENAME(s.name), N'SCHEMA') "
        "AS p;\n");
    // A refill alone keeps the destination's tables: their own grants count.
    if (data && !structure)
        s += QStringLiteral("    SELECT x.* FROM (SELECT s.name AS objeto_destino, o.name, o.type,\n"
                            "        ") +
             onObject("DELETE") + QStringLiteral(",\n        ") + onObject("INSERT") +
             QStringLiteral(",\n        ") + onObject("ALTER") +
             QStringLiteral("\n    FROM sys.objects AS o JOIN sys.schemas AS s ON s.schema_id = "
                            "o.schema_id\n"
                            "    WHERE o.type IN ('U', 'SO') AND o.is_ms_shipped = 0) AS x\n"
                            "    WHERE ") +
             notHeld("ALTER") + QStringLiteral(" OR (x.type = 'U' AND (") + notHeld("DELETE") +
             QStringLiteral(" OR ") + notHeld("INSERT") + QStringLiteral("));\n");
    return s + QStringLiteral("END");
}

QString sourcePart(bool structure, bool data)
{
    // At least one of the two flags must be set, since T-SQL does not accept an empty IN list.
    QStringList kinds;
    if (data)
        kinds << QStringLiteral("'U'");
    if (structure)
        kinds << QStringLiteral("'FN', 'IF', 'TF', 'P', 'V', 'TR'");
    // VIEW DEFINITION on the database comes in the same row as db_owner and is read by position,
    // so the column order matters. In the object list tables are judged by SELECT, because their
    // rows are read, and the rest by VIEW DEFINITION, because their text is.
    return QStringLiteral("SELECT IS_MEMBER(N'db_owner') AS db_owner_origen, "
                          "HAS_PERMS_BY_NAME(NULL, N'DATABASE', N'VIEW DEFINITION') AS "
                          "[VIEW DEFINITION];\n"
                          "IF ISNULL(IS_MEMBER(N'db_owner'), 0) = 0\n"
                          "    SELECT x.* FROM (SELECT s.name AS objeto_origen, o.name, o.type,\n"
                          "        ") +
           onObject("SELECT") + QStringLiteral(",\n        ") + onObject("VIEW DEFINITION") +
           QStringLiteral("\n    FROM sys.objects AS o JOIN sys.schemas AS s ON s.schema_id = "
                          "o.schema_id\n"
                          "    WHERE o.type IN (") +
           kinds.join(QStringLiteral(", ")) +
           QStringLiteral(") AND o.is_ms_shipped = 0) AS x\n"
                          "    WHERE (x.type = 'U' AND ") +
           notHeld("SELECT") + QStringLiteral(") OR (x.type <> 'U' AND ") +
           notHeld("VIEW DEFINITION") + QStringLiteral(")");
}

// Each part runs inside its database, where a schema's name and an
// object's two-part name are resolved; one that fails is told apart.
QString inDatabase(const QString &database, const QString &part, const char *which)
{
    // The final arg belongs to the last literal alone, so a % inside the part or the database name
    // is not touched. The CATCH turns an error into a result set of its own, which lets the batch
    // go on to what follows.
    return QStringLiteral("    BEGIN TRY\n        EXEC ") + tsql::quoteIdentifier(database) +
           QStringLiteral(".sys.sp_executesql ") + tsql::literal(part) +
           QStringLiteral(";\n    END TRY\n    BEGIN CATCH\n        SELECT N'%1' AS "
                          "permisos_sin_leer, ERROR_MESSAGE() AS mensaje;\n    END CATCH;\n")
               .arg(QLatin1String(which));
}

// There are three answers because anything but 1 and 0, an empty text included, has to be reported
// as unchecked and not as lacking.
Held held(const QString &value)
{
    const QString v = value.trimmed();
    if (v == QLatin1String("1"))
        return Held::Yes;
    if (v == QLatin1String("0"))
        return Held::No;
    return Held::Unknown;
}

// Gives -1 for a column that is not there; QStringList::value then returns an empty string instead
// of failing.
int column(const QueryResultData &r, const char *name)
{
    return int(r.columns.indexOf(QLatin1String(name)));
}

QString mentionOf(const QString &type)
{
    if (type == QLatin1String("P"))
        return QStringLiteral("el procedimiento ");
    if (type == QLatin1String("V"))
        return QStringLiteral("la vista ");
    if (type == QLatin1String("TR"))
        return QStringLiteral("el disparador ");
    // Of the types sourcePart lists, FN, IF and TF end here; judgeRights skips tables before it
    // calls this.
    return QStringLiteral("la funcion ");
}

// "a, b y c".
QString enumeration(const QStringList &names)
{
    if (names.size() <= 1)
        return names.value(0);
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" y ") +
           names.last();
}

// An empty schema counts as dbo, so a table given without one matches its dbo entry. The separator
// is a control character because a dot may be part of a name: schema a.b with table c and schema a
// with table b.c would otherwise share a key.
QString key(const QString &schema, const QString &name)
{
    return (schema.isEmpty() ? QStringLiteral("dbo") : schema) + QChar(0x1f) + name;
}

} // namespace

// A sysadmin skips both parts, while a NULL answer counts as not sysadmin and runs them. The
// labels destino and origen are what readRights uses to assign a failed part to its database.
QString rightsQuery(const QString &source, const QString &destination, bool structure, bool data)
{
    return QStringLiteral("SELECT SUSER_SNAME() AS login_permisos, IS_SRVROLEMEMBER(N'sysadmin') "
                          "AS sysadmin;\n"
                          "IF ISNULL(IS_SRVROLEMEMBER(N'sysadmin'), 0) = 0\n"
                          "BEGIN\n") +
           inDatabase(destination, destinationPart(structure, data), "destino") +
           inDatabase(source, sourcePart(structure, data), "origen") + QStringLiteral("END");
}

// Sets that did not come, such as the lists after a yes to db_owner, need no handling, since each
// set is recognised by itself. Order matters in one case: a part's error set has to come after its
// other sets.
RightsRead readRights(const std::vector<QueryResultData> &results)
{
    RightsRead r;
    for (const QueryResultData &set : results) {
        const QString first = set.columns.value(0);
        // With no rows, value(n) gives an empty string, which held turns into Unknown; sysadmin
        // and owner therefore need an explicit 1.
        const QStringList row = set.rows.empty() ? QStringList() : set.rows.front();
        if (first == QLatin1String("login_permisos")) {
            r.login = row.value(0).trimmed();
            r.sysadmin = held(row.value(1)) == Held::Yes;
        } else if (first == QLatin1String("db_owner_destino")) {
            r.destination.read = true;
            r.destination.owner = held(row.value(0)) == Held::Yes;
        } else if (first == QLatin1String("db_owner_origen")) {
            r.source.read = true;
            r.source.owner = held(row.value(0)) == Held::Yes;
            r.source.database.insert(QStringLiteral("VIEW DEFINITION"), held(row.value(1)));
        } else if (first == QLatin1String("permiso_destino")) {
            // fn_my_permissions lists held rights, so each row is a Yes and judgeRights takes a
            // right with no row as No.
            for (const QStringList &f : set.rows)
                r.destination.database.insert(f.value(0).trimmed(), Held::Yes);
        } else if (first == QLatin1String("esquema_destino")) {
            for (const QStringList &f : set.rows) {
                // Indexing creates the schema's entry before the right is looked at, so a row with
                // a NULL right leaves an empty set: the schema exists and nothing is held on it.
                QHash<QString, Held> &s = r.destination.schemas[f.value(0)];
                if (!f.value(1).trimmed().isEmpty())
                    s.insert(f.value(1).trimmed(), Held::Yes);
            }
        } else if (first == QLatin1String("objeto_destino") ||
                   first == QLatin1String("objeto_origen")) {
            DatabaseRights &d =
                first == QLatin1String("objeto_destino") ? r.destination : r.source;
            const int name = column(set, "name"), type = column(set, "type");
            for (const QStringList &f : set.rows) {
                ObjectRights o;
                o.schema = f.value(0);
                o.name = f.value(name);
                o.type = f.value(type).trimmed();
                // The first three columns are schema, name and type; from there on each column is
                // taken as a right. A new column of another kind has to go before them, and this 3
                // has to move with it.
                for (int c = 3; c < set.columns.size(); ++c)
                    o.rights.insert(set.columns.at(c), held(f.value(c)));
                d.objects.push_back(std::move(o));
            }
        } else if (first == QLatin1String("permisos_sin_leer")) {
            // What the part gave before its error is not the whole of it.
            DatabaseRights &d = row.value(0) == QLatin1String("origen") ? r.source : r.destination;
            // The record is replaced before the error is stored; the other way round the reset
            // would wipe the message.
            d = DatabaseRights();
            d.error = row.value(1).trimmed();
        }
    }
    return r;
}

// Collects messages and stops nothing by itself. Source and destination are judged separately, so
// a database that could not be read does not hide the findings on the other.
Engine::RightsCheck judgeRights(const RightsRead &read, const RunFacts &facts)
{
    Engine::RightsCheck r;
    if (read.sysadmin || (!facts.structure && !facts.data))
        return r;
    const QString &login = read.login;
    const auto unknown = [&](const QString &right, const QString &where) {
        r.unseen << QStringLiteral("Permisos sin comprobar: el servidor no dice si el usuario %1 "
                                   "tiene el permiso %2 en %3")
                        .arg(login, right, where);
    };
    // Returns true when there is nothing to judge, after leaving its message. Both uses test it
    // before owner, which means nothing in a record that was not read. The arg with three values
    // replaces in one pass, so a %2 inside a login is not taken for a placeholder.
    const auto unread = [&](const DatabaseRights &d, const QString &database) {
        if (d.read)
            return false;
        r.unseen << QStringLiteral("Permisos sin comprobar: no se pudieron leer los del usuario "
                                   "%1 en la base %2: %3")
                        .arg(login, database,
                             d.error.isEmpty() ? QStringLiteral("el servidor no los dio")
                                               : d.error);
        return true;
    };
    const auto baseOf = [](const QString &database) {
        return QStringLiteral("la base ") + database;
    };
    const auto tablesOf = [](const QStringList &names, const QString &database) {
        return (names.size() == 1 ? QStringLiteral("la tabla ") : QStringLiteral("las tablas ")) +
               enumeration(names) + QStringLiteral(" de la base ") + database;
    };
    // Each table's lacking and untold right, told once for all its tables.
    const auto onTables = [&](const DatabaseRights &d, const QString &database,
                              const std::vector<TableInfo> &tables, const QString &right,
                              const QString &forOne, const QString &forMany) {
        // The pointers lead into d.objects, which must not change while the map is in use. Objects
        // of other types share that list, hence the filter.
        QHash<QString, const ObjectRights *> byKey;
        for (const ObjectRights &o : d.objects)
            if (o.type == QLatin1String("U"))
                byKey.insert(key(o.schema, o.name), &o);
        QStringList lacking, untold;
        for (const TableInfo &t : tables) {
            const ObjectRights *o = byKey.value(key(t.schema, t.name));
            // No row means held, by the rule of the query's filter. A listed table may still hold
            // this right: with ALTER at 0 and DELETE at 1, asking for DELETE gives Yes.
            const Held h = o ? o->rights.value(right, Held::Unknown) : Held::Yes;
            const QString name = tsql::schemaQualified(t.schema, t.name);
            if (h == Held::No && !lacking.contains(name))
                lacking << name;
            else if (h == Held::Unknown && !untold.contains(name))
                untold << name;
        }
        if (!lacking.isEmpty())
            r.missing << QStringLiteral("El usuario %1 no tiene el permiso %2 en %3, que hace "
                                        "falta para %4")
                             .arg(login, right, tablesOf(lacking, database),
                                  lacking.size() == 1 ? forOne : forMany);
        if (!untold.isEmpty())
            unknown(right, tablesOf(untold, database));
    };

    const DatabaseRights &dst = read.destination;
    if (!unread(dst, facts.destination) && !dst.owner) {
        // The server lists the held rights whole, so one that is not found defaults to No and is
        // reported as missing, not as unchecked.
        const auto onDatabase = [&](const char *right, const QString &why) {
            const QString name = QLatin1String(right);
            switch (dst.database.value(name, Held::No)) {
            case Held::Yes:
                break;
            case Held::No:
                r.missing << QStringLiteral("El usuario %1 no tiene el permiso %2 en la base %3, "
                                            "que hace falta para %4")
                                 .arg(login, name, facts.destination, why);
                break;
            case Held::Unknown:
                unknown(name, baseOf(facts.destination));
                break;
            }
        };
        if (facts.structure) {
            if (facts.tables)
                onDatabase("CREATE TABLE", QStringLiteral("reemplazar sus tablas"));
            if (facts.functions)
                onDatabase("CREATE FUNCTION", QStringLiteral("crear las funciones del origen"));
            if (facts.procedures)
                onDatabase("CREATE PROCEDURE",
                           QStringLiteral("crear los procedimientos del origen"));
            if (facts.views)
                onDatabase("CREATE VIEW", QStringLiteral("crear las vistas del origen"));
            if (facts.types)
                onDatabase("CREATE TYPE", QStringLiteral("crear los tipos del origen"));
            if (facts.synonyms)
                onDatabase("CREATE SYNONYM", QStringLiteral("crear los sinonimos del origen"));
            if (facts.xmlCollections)
                onDatabase("CREATE XML SCHEMA COLLECTION",
                           QStringLiteral("crear las colecciones de esquemas XML del origen"));
            if (facts.databaseTriggers)
                onDatabase("ALTER ANY DATABASE DDL TRIGGER",
                           QStringLiteral("crear los disparadores de base de datos del origen"));
            // ALTER on a schema covers the drop of what is in it, and every
            // change to its tables (keys, indexes, triggers, IDENTITY_INSERT);
            // DELETE and INSERT on it are the only ones a table re-created
            // has, its own grants gone with the old one.
            QSet<QString> refilledSchemas;
            // An empty schema becomes dbo, as in key, so that the lookup by schema name further
            // down also counts tables that came without one.
            for (const TableInfo &t : facts.refilled)
                refilledSchemas.insert(t.schema.isEmpty() ? QStringLiteral("dbo") : t.schema);
            // Declared outside the loop because held points to it. Being empty, it makes each
            // right asked of an unlisted dbo come out as No.
            const QHash<QString, Held> none;
            for (const QString &schema : facts.schemas) {
                const auto found = dst.schemas.constFind(schema);
                // dbo is never created: unlisted, the login holds nothing on it.
                const QHash<QString, Held> *held =
                    found != dst.schemas.constEnd() ? &found.value()
                    : schema == QLatin1String("dbo") ? &none
                                                     : nullptr;
                if (!held) {
                    // Created by the run, and owned by the login.
                    onDatabase("CREATE SCHEMA",
                               QStringLiteral("crear el esquema %1, que no tiene").arg(schema));
                    continue;
                }
                const auto onSchema = [&](const char *right, const QString &why) {
                    const QString name = QLatin1String(right);
                    const QString where = QStringLiteral("el esquema %1 de la base %2")
                                              .arg(schema, facts.destination);
                    switch (held->value(name, Held::No)) {
                    case Held::Yes:
                        break;
                    case Held::No:
                        r.missing << QStringLiteral("El usuario %1 no tiene el permiso %2 en %3, "
                                                    "que hace falta para %4")
                                         .arg(login, name, where, why);
                        break;
                    case Held::Unknown:
                        unknown(name, where);
                        break;
                    }
                };
                onSchema("ALTER", QStringLiteral("reemplazar las tablas y objetos del origen "
                                                 "que van en el"));
                // A schema where the run refills no table needs ALTER alone.
                if (facts.data && refilledSchemas.contains(schema)) {
                    onSchema("DELETE", QStringLiteral("vaciar sus tablas"));
                    onSchema("INSERT", QStringLiteral("llenar sus tablas"));
                }
            }
        } else if (facts.data) {
            // DELETE and INSERT are asked in separate calls, so each has its own sentence with the
            // tables that lack it.
            onTables(dst, facts.destination, facts.refilled, QStringLiteral("DELETE"),
                     QStringLiteral("vaciarla"), QStringLiteral("vaciarlas"));
            onTables(dst, facts.destination, facts.refilled, QStringLiteral("INSERT"),
                     QStringLiteral("llenarla"), QStringLiteral("llenarlas"));
            // ALTER, by what each table's fill does with it.
            QStringList reasons;
            // Collects the distinct reasons in order of first appearance, so that tables sharing
            // one are told together: three tables with reasons A, B and A make two calls to
            // onTables, the first with two tables.
            for (const auto &[table, why] : facts.altered)
                if (!reasons.contains(why))
                    reasons << why;
            for (const QString &why : reasons) {
                std::vector<TableInfo> tables;
                for (const auto &[table, reason] : facts.altered)
                    if (reason == why)
                        tables.push_back(table);
                onTables(dst, facts.destination, tables, QStringLiteral("ALTER"), why, why);
            }
            for (const ObjectInfo &q : facts.sequences) {
                // onTables looks at type U alone, so sequences are matched here, under the same
                // rule that one without a row is held.
                const auto o = std::find_if(dst.objects.begin(), dst.objects.end(),
                                            [&](const ObjectRights &x) {
                                                return x.type == QLatin1String("SO") &&
                                                       key(x.schema, x.name) ==
                                                           key(q.schema, q.name);
                                            });
                const Held h =
                    o == dst.objects.end() ? Held::Yes
                                           : o->rights.value(QStringLiteral("ALTER"), Held::Unknown);
                const QString where = QStringLiteral("la secuencia %1 de la base %2")
                                          .arg(tsql::schemaQualified(q.schema, q.name),
                                               facts.destination);
                if (h == Held::No)
                    r.missing << QStringLiteral("El usuario %1 no tiene el permiso ALTER en %2, "
                                                "que hace falta para llevarla al valor del origen")
                                     .arg(login, where);
                else if (h == Held::Unknown)
                    unknown(QStringLiteral("ALTER"), where);
            }
        }
    }

    const DatabaseRights &src = read.source;
    if (!unread(src, facts.source) && !src.owner) {
        if (facts.structure) {
            // This right comes from a direct question with its own column, so an absent value is
            // Unknown, where a right absent from the destination's lists is No.
            const Held all = src.database.value(QStringLiteral("VIEW DEFINITION"), Held::Unknown);
            // Goes to unseen because objects hidden from the login do not show in sys.objects and
            // cannot be named one by one; those that do show are judged in the loop below.
            if (all == Held::No)
                r.unseen << QStringLiteral("Objetos del origen: el usuario %1 solo ve aquellos "
                                           "sobre los que tiene algun permiso; le falta el permiso "
                                           "VIEW DEFINITION en la base %2")
                                .arg(login, facts.source);
            else if (all == Held::Unknown)
                unknown(QStringLiteral("VIEW DEFINITION"), baseOf(facts.source));
            for (const ObjectRights &o : src.objects) {
                if (o.type == QLatin1String("U"))
                    continue;
                const QString what = mentionOf(o.type) + tsql::schemaQualified(o.schema, o.name);
                switch (o.rights.value(QStringLiteral("VIEW DEFINITION"), Held::Unknown)) {
                case Held::Yes:
                    break;
                case Held::No:
                    r.missing << QStringLiteral("El servidor no entrega al usuario %1 el texto de "
                                                "%2 del origen: hace falta el permiso VIEW "
                                                "DEFINITION")
                                     .arg(login, what);
                    break;
                case Held::Unknown:
                    unknown(QStringLiteral("VIEW DEFINITION"),
                            what + QStringLiteral(" de la base ") + facts.source);
                    break;
                }
            }
        }
        // Applies with or without structure, since the rows are read from the source in both
        // cases.
        if (facts.data)
            onTables(src, facts.source, facts.refilled, QStringLiteral("SELECT"),
                     QStringLiteral("leer sus filas"), QStringLiteral("leer sus filas"));
    }
    return r;
}

} // namespace catalogo
