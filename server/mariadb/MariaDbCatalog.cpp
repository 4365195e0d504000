#include "MariaDbCatalog.h"

#include "MariaDbEngine.h"
#include "MariaDbDialect.h"
#include "RegistroDeDisparadores.h"
#include "ServerError.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVersionNumber>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

namespace mariadb {

namespace {

// The line of SHOW CREATE TABLE that declares the foreign key, or -1.
qsizetype lineaDeLlave(const QStringList &lineas, const QString &nombre)
{
    const QString inicio = QStringLiteral("CONSTRAINT ") + quoteIdentifier(nombre) +
                           QStringLiteral(" FOREIGN KEY ");
    for (qsizetype i = 1; i < lineas.size(); ++i)
        if (lineas.at(i).trimmed().startsWith(inicio))
            return i;
    return -1;
}

// The columns of the database's record (tablaDelRegistro): what was set
// aside (clase, nombre), its order, what puts it back (datos), and for a
// trigger the modes the server created it under.
constexpr const char *DefinicionDelRegistro =
    "(clase VARCHAR(16) NOT NULL, nombre VARCHAR(64) NOT NULL, orden INT NOT NULL, "
    "datos LONGTEXT NOT NULL, sql_mode VARCHAR(1024) NULL, character_set_client VARCHAR(64) "
    "NULL, collation_connection VARCHAR(64) NULL, PRIMARY KEY (clase, nombre)) ENGINE = InnoDB "
    "DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_bin";

ServerError sinLlave(const TableInfo &table, const QString &nombre)
{
    return ServerError(QStringLiteral("La tabla '%1' no tiene la llave foranea '%2'")
                           .arg(table.name, nombre));
}

} // namespace

Catalogos::Catalogos(Consulta consultar, Literal literal, Varias varias)
    : m_consultar(std::move(consultar)), m_varias(std::move(varias)),
      m_literal(std::move(literal))
{
}

QStringList Catalogos::databases()
{
    QStringList bases;
    for (const QStringList &fila : consultar("SHOW DATABASES").rows)
        bases.append(fila.value(0));
    return bases;
}

std::vector<TableInfo> Catalogos::tables(const QString &database)
{
    Catalogo &catalogo = m_catalogos[database];
    if (!catalogo.tablasLeidas) {
        const QueryResultData datos =
            consultar("SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE "
                      "TABLE_SCHEMA = " +
                      literal(database) + " ORDER BY TABLE_NAME");
        const bool sistema = esBaseDelSistema(database);
        std::vector<TableInfo> tablas;
        QSet<QString> versionadas;
        for (const QStringList &fila : datos.rows) {
            const QString tipo = fila.value(1);
            TableInfo tabla;
            tabla.name = fila.value(0);
            if (tipo == QLatin1String("SYSTEM VERSIONED"))
                versionadas.insert(tabla.name);
            if (tipo == QLatin1String("BASE TABLE") ||
                tipo == QLatin1String("SYSTEM VERSIONED"))
                tabla.typeOf = sistema ? TableKind::System : TableKind::User;
            else if (tipo == QLatin1String("SYSTEM VIEW"))
                tabla.typeOf = TableKind::System;
            else
                continue; // views and sequences are not tables
            // Twins are the copy's own, never a table of the database.
            if (tabla.name.startsWith(prefijoGemelas))
                continue;
            tablas.push_back(tabla);
        }
        Catalogo &mismo = m_catalogos[database];
        mismo.tablas = std::move(tablas);
        mismo.versionadas = std::move(versionadas);
        mismo.tablasLeidas = true;
    }
    return m_catalogos[database].tablas;
}

bool Catalogos::versionada(const QString &database, const QString &table)
{
    return m_catalogos[database].versionadas.contains(table);
}

std::vector<ColumnInfo> Catalogos::columns(const QString &database, const TableInfo &table)
{
    for (int intento = 0; intento < 2; ++intento) {
        Catalogo &catalogo = m_catalogos[database];
        if (!catalogo.columnasLeidas) {
            leerColumnas(database);
            intento = 1; // a fresh reading is final
        }
        const Catalogo &leido = m_catalogos[database];
        const auto encontrada = leido.columnas.constFind(table.name);
        if (encontrada != leido.columnas.constEnd())
            return *encontrada;
        // A table created since the reading, by someone else: read again once.
        m_catalogos[database].columnasLeidas = false;
    }
    return {};
}

std::vector<ModuleInfo> Catalogos::functions(const QString &database)
{
    leerRutinas(database);
    return m_catalogos[database].funciones;
}

std::vector<ModuleInfo> Catalogos::procedures(const QString &database)
{
    leerRutinas(database);
    return m_catalogos[database].procedimientos;
}

std::vector<ForeignKeyInfo> Catalogos::foreignKeys(const QString &database)
{
    Catalogo &catalogo = m_catalogos[database];
    if (!catalogo.llavesLeidas) {
        // Keys to a table of another database come with that database's
        // name: the copy leaves them alone, but checks them like the others.
        // Only a foreign key's columns name a referenced one, so the key
        // columns alone tell them: joined to the referential constraints,
        // the server read the constraints of every database (0.3 to 1.1 s
        // against 0.04 s for 1,000 tables, with 5,000 on the server).
        const QueryResultData datos = consultar(
            "SELECT k.TABLE_NAME, k.CONSTRAINT_NAME, k.REFERENCED_TABLE_NAME, k.COLUMN_NAME, "
            "k.REFERENCED_COLUMN_NAME, k.REFERENCED_TABLE_SCHEMA "
            "FROM information_schema.KEY_COLUMN_USAGE AS k WHERE k.TABLE_SCHEMA = " +
            literal(database) + " AND k.REFERENCED_TABLE_NAME IS NOT NULL " +
            "ORDER BY k.TABLE_NAME, k.CONSTRAINT_NAME, k.ORDINAL_POSITION");
        std::vector<ForeignKeyInfo> llaves;
        for (const QStringList &fila : datos.rows) {
            if (llaves.empty() || llaves.back().table.name != fila.value(0) ||
                llaves.back().name != fila.value(1)) {
                ForeignKeyInfo llave;
                llave.table.name = fila.value(0);
                llave.name = fila.value(1);
                llave.referenced.name = fila.value(2);
                if (fila.value(5) != database)
                    llave.referencedDatabase = fila.value(5);
                llaves.push_back(llave);
            }
            llaves.back().columns.append(fila.value(3));
            llaves.back().referencedColumns.append(fila.value(4));
        }
        Catalogo &mismo = m_catalogos[database];
        mismo.llaves = std::move(llaves);
        mismo.llavesLeidas = true;
    }
    return m_catalogos[database].llaves;
}

std::vector<TableInfo> Catalogos::tablesTiedByTriggers(const QString &database)
{
    // The catalog shows a trigger only to a login that holds the TRIGGER
    // privilege on its table: without it on the whole database, an empty
    // list would prove nothing.
    if (consultar("SELECT 1 FROM information_schema.USER_PRIVILEGES WHERE PRIVILEGE_TYPE = "
                  "'TRIGGER' UNION ALL SELECT 1 FROM information_schema.SCHEMA_PRIVILEGES "
                  "WHERE PRIVILEGE_TYPE = 'TRIGGER' AND TABLE_SCHEMA = " +
                  literal(database))
            .rows.empty())
        throw ServerError(
            QStringLiteral("El usuario no puede ver los disparadores de '%1'").arg(database));
    const QueryResultData disparadores = consultar(
        "SELECT EVENT_OBJECT_TABLE, ACTION_STATEMENT, DEFINER = CURRENT_USER() FROM "
        "information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = " +
        literal(database));
    if (disparadores.rows.empty())
        return {};
    // A trigger runs with its definer's rights, and may call a routine
    // this login cannot even see. Where another login defined one, every
    // routine must be visible.
    const bool ajenos =
        std::any_of(disparadores.rows.begin(), disparadores.rows.end(),
                    [](const QStringList &fila) { return fila.value(2) != QLatin1String("1"); });
    if (ajenos) {
        try {
            consultar("SELECT 1 FROM mysql.proc LIMIT 0");
        } catch (const ServerError &) {
            throw ServerError(QStringLiteral("El usuario no puede ver las rutinas que los "
                                             "disparadores de '%1' pueden usar")
                                  .arg(database));
        }
    }
    QSet<QString> atadas;
    QString alcance; // every text a trigger's statements may run
    for (const QStringList &fila : disparadores.rows) {
        atadas.insert(fila.value(0));
        alcance += fila.value(1) + QLatin1Char('\n');
    }
    // A trigger may write through a routine it calls (and those it calls
    // in turn) or through a view; here dynamic SQL is not allowed, so
    // what it can write is named in one of those texts. The routines and
    // views of every database whose name those texts hold join them
    // until no new one does. A name only has to appear: a table that a
    // text merely mentions is taken as written, which costs time only.
    const QueryResultData otros = consultar(
        "SELECT ROUTINE_NAME, ROUTINE_DEFINITION FROM information_schema.ROUTINES UNION ALL "
        "SELECT TABLE_NAME, VIEW_DEFINITION FROM information_schema.VIEWS");
    std::vector<bool> leido(otros.rows.size(), false);
    for (bool crecio = true; crecio;) {
        crecio = false;
        for (size_t i = 0; i < otros.rows.size(); ++i) {
            if (leido[i] || !nombrado(alcance, otros.rows[i].value(0)))
                continue;
            // A routine or view whose text the login may not read could
            // write anything.
            if (otros.rows[i].value(1).isEmpty())
                throw ServerError(QStringLiteral("El usuario no puede ver el texto de '%1', "
                                                 "que un disparador de '%2' puede usar")
                                      .arg(otros.rows[i].value(0), database));
            alcance += otros.rows[i].value(1) + QLatin1Char('\n');
            leido[i] = true;
            crecio = true;
        }
    }
    std::vector<TableInfo> tablas;
    for (const TableInfo &t : tables(database))
        if (atadas.contains(t.name) || nombrado(alcance, t.name))
            tablas.push_back(t);
    return tablas;
}

std::vector<TableInfo> Catalogos::tablesWithoutTransactions(const QString &database)
{
    std::vector<TableInfo> tablas;
    for (const QStringList &fila : consultar(
             "SELECT t.TABLE_NAME FROM information_schema.TABLES t LEFT JOIN "
             "information_schema.ENGINES e ON e.ENGINE = t.ENGINE WHERE t.TABLE_SCHEMA = " +
             literal(database) +
             " AND t.TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED') AND "
             "COALESCE(e.TRANSACTIONS, 'NO') <> 'YES'")
                                       .rows) {
        TableInfo tabla;
        tabla.name = fila.value(0);
        tablas.push_back(tabla);
    }
    return tablas;
}

std::vector<Engine::TwinTable> Catalogos::tablesWithTwins(const QString &database)
{
    // A log of statements would replay the swap's DDL apart from the rows.
    // The login needs to make, fill, lock, alter and drop the twin in the
    // database, to see every trigger (TRIGGER), and to see every key that
    // refers to a table from any database (global SELECT): a key it could not
    // see would be left on the old table, or its rows orphaned unseen.
    const QString usuario = QStringLiteral(
        "CONCAT('''', SUBSTRING_INDEX(CURRENT_USER(), '@', 1), '''@''', "
        "SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')");
    const QueryResultData ajustes = consultar(
        "SELECT @@log_bin = 1 AND @@binlog_format = 'STATEMENT', (SELECT COUNT(*) FROM "
        "information_schema.USER_PRIVILEGES WHERE GRANTEE = " + usuario +
        " AND PRIVILEGE_TYPE = 'SELECT'), (SELECT COUNT(DISTINCT PRIVILEGE_TYPE) FROM (SELECT "
        "PRIVILEGE_TYPE FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = " + usuario +
        " UNION ALL SELECT PRIVILEGE_TYPE FROM information_schema.SCHEMA_PRIVILEGES WHERE "
        "GRANTEE = " + usuario + " AND TABLE_SCHEMA = " + literal(database) +
        ") AS p WHERE PRIVILEGE_TYPE IN ('CREATE', 'DROP', 'ALTER', 'INSERT', 'LOCK TABLES', "
        "'TRIGGER'))");
    if (ajustes.rows.empty() || ajustes.rows.front().value(0) != QLatin1String("0") ||
        ajustes.rows.front().value(1).toInt() < 1 || ajustes.rows.front().value(2).toInt() < 6)
        return {};
    // Without triggers (the DELETE and INSERT fire them), with a rollback
    // (no MyISAM), without history (a system-versioned table's type is not
    // 'BASE TABLE'). Keys of their own are the database's by name: the twin
    // is made without them and takes them once the table is gone.
    const QString base = literal(database);
    const QueryResultData datos = consultar(
        "SELECT t.TABLE_NAME, referida.n IS NOT NULL, propia.n IS NOT NULL "
        "FROM information_schema.TABLES t "
        "JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE AND e.TRANSACTIONS = 'YES' "
        "LEFT JOIN (SELECT DISTINCT TABLE_NAME AS n FROM "
        "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = " + base +
        ") propia ON propia.n = t.TABLE_NAME "
        "LEFT JOIN (SELECT DISTINCT REFERENCED_TABLE_NAME AS n FROM "
        "information_schema.REFERENTIAL_CONSTRAINTS WHERE UNIQUE_CONSTRAINT_SCHEMA = " + base +
        soloDeLaBase(database, "CONSTRAINT_SCHEMA") + ") referida ON referida.n = t.TABLE_NAME "
        "LEFT JOIN (SELECT DISTINCT EVENT_OBJECT_TABLE AS n FROM information_schema.TRIGGERS "
        "WHERE EVENT_OBJECT_SCHEMA = " + base + ") disparo ON disparo.n = t.TABLE_NAME "
        "WHERE t.TABLE_SCHEMA = " + base + " AND t.TABLE_TYPE = 'BASE TABLE' "
        "AND disparo.n IS NULL AND t.CREATE_OPTIONS NOT LIKE '%DIRECTORY%'");
    // A twin made LIKE the table is made in the server's data directory
    // (LIKE leaves DATA and INDEX DIRECTORY out), and the table's persistent
    // statistics go with the old one: such tables keep their place and
    // their statistics by the DELETE. A login that may not read those
    // statistics cannot know, and no table takes a twin.
    QSet<QString> conEstadisticas;
    try {
        for (const QStringList &fila :
             consultar("SELECT table_name FROM mysql.table_stats WHERE db_name = " + base +
                       " UNION SELECT table_name FROM mysql.column_stats WHERE db_name = " +
                       base + " UNION SELECT table_name FROM mysql.index_stats WHERE db_name = " +
                       base)
                 .rows)
            conEstadisticas.insert(fila.value(0));
    } catch (const std::exception &) {
        return {};
    }
    const QueryResultData particionadas = consultar(
        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + base +
        " AND CREATE_OPTIONS LIKE '%partitioned%'");
    for (const QStringList &fila : particionadas.rows) {
        // A partition's directory shows only in the table's creation.
        const QString creacion = crearTabla(database, {fila.value(0), QString(), TableKind::User});
        if (creacion.contains(QLatin1String(" DATA DIRECTORY")) ||
            creacion.contains(QLatin1String(" INDEX DIRECTORY")))
            conEstadisticas.insert(fila.value(0));
    }
    std::vector<Engine::TwinTable> tablas;
    for (const QStringList &fila : datos.rows) {
        if (fila.value(0).startsWith(prefijoGemelas) || conEstadisticas.contains(fila.value(0)))
            continue;
        Engine::TwinTable t;
        t.table.name = fila.value(0);
        t.referenced = fila.value(1) == QLatin1String("1");
        t.ownKeys = fila.value(2) == QLatin1String("1");
        tablas.push_back(t);
    }
    return tablas;
}

std::vector<Catalogos::LlaveQueRefiere> Catalogos::llavesQueRefierenA(const QString &database,
                                                                    const TableInfo &table)
{
    std::vector<LlaveQueRefiere> llaves;
    for (const QStringList &fila :
         consultar("SELECT TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, "
                   "REFERENCED_COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE "
                   "REFERENCED_TABLE_SCHEMA = " +
                   literal(database) + " AND REFERENCED_TABLE_NAME = " + literal(table.name) +
                   soloDeLaBase(database, "TABLE_SCHEMA") +
                   // The table's rows that refer to its own go with it.
                   " AND NOT (TABLE_SCHEMA = " + literal(database) +
                   " AND TABLE_NAME = " + literal(table.name) +
                   ") ORDER BY TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION")
             .rows) {
        const QString hija =
            qualifiedTable(fila.value(0), {fila.value(1), QString(), TableKind::User});
        if (llaves.empty() || llaves.back().hija != hija || llaves.back().nombre != fila.value(2))
            llaves.push_back({hija, fila.value(2), {}, {}, fila.value(0), fila.value(1)});
        llaves.back().columnas.append(fila.value(3));
        llaves.back().referidas.append(fila.value(4));
    }
    return llaves;
}

bool Catalogos::twinLeavesOrphans(const QString &database, const TableInfo &table)
{
    // A row of another table must find its row in the twin.
    const QString gemela =
        qualifiedTable(database, {nombreGemela(table.name), QString(), TableKind::User});
    QStringList existe;
    for (const LlaveQueRefiere &llave : llavesQueRefierenA(database, table))
        existe << hayHuerfanas(llave.hija, llave.columnas, gemela, llave.referidas);
    return algunaEs(existe);
}

bool Catalogos::rowsReferTo(const QString &database, const TableInfo &table)
{
    // A row whose key columns are all set refers to a row of the table; one
    // with a NULL among them refers to nothing.
    QStringList existe;
    for (const LlaveQueRefiere &llave : llavesQueRefierenA(database, table)) {
        QStringList puestas;
        for (const QString &columna : llave.columnas)
            puestas << QStringLiteral("h.") + quoteIdentifier(columna) +
                           QStringLiteral(" IS NOT NULL");
        existe << QStringLiteral("EXISTS (SELECT 1 FROM %1 h WHERE %2)")
                      .arg(llave.hija, puestas.join(QStringLiteral(" AND ")));
    }
    return algunaEs(existe);
}

bool Catalogos::twinBreaksKeys(const QString &database, const TableInfo &table)
{
    const QStringList consultas = twinKeyChecks(database, table, 1, 1);
    return !consultas.isEmpty() && encuentra(consultas.front());
}

QStringList Catalogos::twinKeyChecks(const QString &database, const TableInfo &table, int tramos,
                                     qint64 rowsPerTramo)
{
    // As the server checks each row it inserts: one whose key columns are
    // all set finds its row in the table referred to, which for a key to the
    // table itself is the twin, whose rows take the table's place.
    const QString gemela =
        qualifiedTable(database, {nombreGemela(table.name), QString(), TableKind::User});
    std::vector<ForeignKeyInfo> llaves;
    for (const ForeignKeyInfo &llave : foreignKeys(database))
        if (llave.table.name == table.name)
            llaves.push_back(llave);
    if (llaves.empty())
        return {};
    // The twin's rows cut in tramos of the first column of its primary key,
    // an integer, each about rowsPerTramo values wide.
    QStringList deLaLlave;
    if (tramos > 1) {
        // Both sides named by constants: the catalog then opens the twin
        // alone, not every table of the server.
        const QString base = literal(database);
        const QString nombre = literal(nombreGemela(table.name));
        const QueryResultData columna = consultar(
            "SELECT s.COLUMN_NAME FROM information_schema.STATISTICS s JOIN "
            "information_schema.COLUMNS c ON c.TABLE_SCHEMA = " + base + " AND c.TABLE_NAME = " +
            nombre + " AND c.COLUMN_NAME = s.COLUMN_NAME AND c.DATA_TYPE IN ('tinyint', "
            "'smallint', 'mediumint', 'int', 'bigint') WHERE s.TABLE_SCHEMA = " + base +
            " AND s.TABLE_NAME = " + nombre + " AND s.INDEX_NAME = 'PRIMARY' AND s.SEQ_IN_INDEX = 1");
        if (!columna.rows.empty()) {
            const QString clave = quoteIdentifier(columna.rows.front().value(0));
            const QueryResultData extremos =
                consultar("SELECT MIN(" + clave + "), MAX(" + clave + "), CAST(MAX(" + clave +
                          ") AS DECIMAL(20)) - CAST(MIN(" + clave + ") AS DECIMAL(20)) FROM " +
                          gemela);
            if (!extremos.rows.empty() && !extremos.rows.front().value(0).isNull()) {
                const QStringList &e = extremos.rows.front();
                const qint64 cuantas = std::min<qint64>(
                    tramos, e.value(2).toULongLong() / quint64(std::max<qint64>(1, rowsPerTramo)));
                if (cuantas > 1)
                    deLaLlave = tramosDeLlave(clave, e.value(0), e.value(1), cuantas);
            }
        }
    }
    if (deLaLlave.isEmpty())
        deLaLlave << QString();
    QStringList consultas;
    for (const QString &entre : std::as_const(deLaLlave)) {
        QStringList existe;
        for (const ForeignKeyInfo &llave : llaves) {
            const bool propia =
                llave.referencedDatabase.isEmpty() && llave.referenced.name == table.name;
            const QString madre =
                propia ? gemela
                       : qualifiedTable(llave.referencedDatabase.isEmpty()
                                            ? database
                                            : llave.referencedDatabase,
                                        llave.referenced);
            existe << hayHuerfanas(gemela, llave.columns, madre, llave.referencedColumns, entre);
        }
        // A tramo looks up its own rows' parents: materialized, each tramo
        // would read the whole parent table (0.18 s against 0.08 s for an
        // eighth of 125,000 rows).
        consultas << (deLaLlave.size() > 1 ? QStringLiteral("SET STATEMENT optimizer_switch = "
                                                            "'materialization=off' FOR SELECT ")
                                           : QStringLiteral("SELECT ")) +
                         existe.join(QStringLiteral(" OR "));
    }
    return consultas;
}

bool Catalogos::algunaEs(const QStringList &condiciones)
{
    return !condiciones.isEmpty() &&
           encuentra(QStringLiteral("SELECT ") + condiciones.join(QStringLiteral(" OR ")));
}

bool Catalogos::encuentra(const QString &consulta)
{
    const QueryResultData datos = consultar(consulta);
    return datos.rows.empty() || datos.rows.front().value(0) != QLatin1String("0");
}

QStringList Catalogos::agregarLlaves(const QString &database, const TableInfo &table,
                                     const QStringList &names)
{
    const QStringList lineas = crearTabla(database, table).split(QLatin1Char('\n'));
    QStringList agregados;
    for (const QString &nombre : names) {
        const qsizetype i = lineaDeLlave(lineas, nombre);
        if (i < 0)
            throw sinLlave(table, nombre);
        QString definicion = lineas.at(i).trimmed();
        if (definicion.endsWith(QLatin1Char(',')))
            definicion.chop(1);
        agregados << QStringLiteral("ADD ") + definicion;
    }
    return agregados;
}

Engine::TwinSwap Catalogos::swapTwinSteps(const QString &database, const TableInfo &table,
                                          bool referenced, bool ownKeys)
{
    const QString tabla = qualifiedTable(database, table);
    const QString gemela =
        qualifiedTable(database, {nombreGemela(table.name), QString(), TableKind::User});
    const QString relevada =
        qualifiedTable(database, {nombreRelevada(table.name), QString(), TableKind::User});
    const QString sinRevisar = QStringLiteral("SET STATEMENT foreign_key_checks = 0 FOR ");
    // One ALTER TABLE of the keys `quitar` dropped and `poner` added, unchecked
    // (they change no row and take no time: only the definition is written;
    // the rows were checked before).
    const auto moverLlaves = [&](const QString &en, const QStringList &quitar,
                                 const QStringList &poner) {
        QStringList partes;
        for (const QString &nombre : quitar)
            partes << QStringLiteral("DROP FOREIGN KEY IF EXISTS ") + quoteIdentifier(nombre);
        partes << poner;
        return sinRevisar + QStringLiteral("ALTER TABLE ") + en + u' ' +
               partes.join(QStringLiteral(", ")) + QStringLiteral(", ALGORITHM = INPLACE");
    };
    // "ADD CONSTRAINT `name` FOREIGN KEY (...) REFERENCES ...", renamed,
    // taken only where no key of that name is there yet.
    const auto conNombre = [](const QString &agregado, const QString &de, const QString &a) {
        QString texto = agregado;
        const QString inicio = QStringLiteral("ADD CONSTRAINT ") + quoteIdentifier(de) +
                               QStringLiteral(" FOREIGN KEY ");
        if (texto.startsWith(inicio))
            texto = QStringLiteral("ADD CONSTRAINT ") + quoteIdentifier(a) +
                    QStringLiteral(" FOREIGN KEY IF NOT EXISTS ") + texto.mid(inicio.size());
        return texto;
    };
    // The table as a key's REFERENCES names it, from its own database and
    // from another, and the twin in its place.
    const QString aSiMisma =
        QStringLiteral(" REFERENCES ") + quoteIdentifier(table.name) + QStringLiteral(" (");
    const QString aLaTabla = QStringLiteral(" REFERENCES ") + tabla + QStringLiteral(" (");
    const QString aLaGemela = QStringLiteral(" REFERENCES ") + gemela + QStringLiteral(" (");

    // The table's own keys go onto the twin under names of the copy's (their
    // names are the database's, the old table's until it is dropped): a key
    // the server will not take (a parent's column changed with the checks
    // off) is refused here, with nothing but the twin changed. A key to the
    // table itself refers to the twin until the rename.
    QStringList enGemela, suyas, movidasPropias;
    if (ownKeys) {
        QStringList nombres;
        for (const ForeignKeyInfo &llave : foreignKeys(database))
            if (llave.table.name == table.name)
                nombres << llave.name;
        const QStringList agregados = agregarLlaves(database, table, nombres);
        for (qsizetype k = 0; k < nombres.size(); ++k) {
            const QString movida =
                nombreDeLlaveMovida(u'k', table.name + QChar(0x1f) + nombres.at(k));
            movidasPropias << movida;
            QString propia = conNombre(agregados.at(k), nombres.at(k), movida);
            propia.replace(aSiMisma, aLaGemela);
            enGemela << propia;
            suyas << conNombre(agregados.at(k), nombres.at(k), nombres.at(k));
        }
    }

    Engine::TwinSwap relevo;
    relevo.undo = QStringLiteral("DROP TABLE IF EXISTS ") + gemela;
    // The counter the DELETE would have kept, or the one the twin's rows
    // raised it to; the server raises it further, past the twin's last row,
    // where that is higher. Set by the same ALTER that gives the twin its
    // keys, where it has some.
    const QString alterGemela =
        enGemela.isEmpty()
            ? QStringLiteral("IF(@orveldata_contador IS NULL, 'DO 0', CONCAT(%1, "
                             "@orveldata_contador))")
                  .arg(literal(QStringLiteral("ALTER TABLE ") + gemela +
                               QStringLiteral(" AUTO_INCREMENT = ")))
            : QStringLiteral("CONCAT(%1, IF(@orveldata_contador IS NULL, '', CONCAT(', "
                             "AUTO_INCREMENT = ', @orveldata_contador)), ', ALGORITHM = "
                             "INPLACE')")
                  .arg(literal(sinRevisar + QStringLiteral("ALTER TABLE ") + gemela + u' ' +
                               enGemela.join(QStringLiteral(", "))));
    relevo.steps << QStringLiteral(
                        "SET @orveldata_contador = NULL;\n"
                        "SELECT GREATEST(o.AUTO_INCREMENT, g.AUTO_INCREMENT) INTO "
                        "@orveldata_contador FROM information_schema.TABLES o JOIN "
                        "information_schema.TABLES g ON g.TABLE_SCHEMA = %2 AND "
                        "g.TABLE_NAME = %1 WHERE o.TABLE_SCHEMA = %2 AND o.TABLE_NAME = %3;\n"
                        "EXECUTE IMMEDIATE %4")
                        .arg(literal(nombreGemela(table.name)), literal(database),
                             literal(table.name), alterGemela);
    const QString cambio =
        QStringLiteral("SET STATEMENT lock_wait_timeout = %1 FOR RENAME TABLE %2 TO %3, %4 TO %2")
            .arg(QString::number(EsperaDelRelevo), tabla, relevada, gemela);
    if (!referenced && !ownKeys) {
        // One atomic rename: readers see the old table or the new one; a
        // run stopped before the drop leaves the old one for the next run's
        // sweep.
        relevo.steps.last() += QStringLiteral(";\n") + cambio + QStringLiteral(";\nDROP TABLE ") +
                               relevada;
        relevo.swap = 0;
        return relevo;
    }
    // A rename takes along the keys that refer to the table, and the
    // table's own keys. So, besides the twin's own keys (above), each key of
    // another table that refers to the table is moved onto the twin, under a
    // name of the copy's (a key cannot be dropped and added under one name
    // in one statement), where the server may refuse it with nothing else
    // changed; one atomic rename puts the twin in the table's place, taking
    // those keys along; the old table is dropped, and every key takes back
    // its own name. From the rename on, the table's name holds the new table,
    // keyed; the steps after it can be run again, and are recorded first, so
    // that a run stopped midway is finished by the next one, and one stopped
    // before its rename undone.
    QStringList antes, despues, deshacer;
    if (referenced) {
        struct Hija
        {
            QString base, tabla;
            QStringList llaves;
        };
        std::vector<Hija> hijas;
        for (const LlaveQueRefiere &llave : llavesQueRefierenA(database, table)) {
            if (hijas.empty() || hijas.back().base != llave.base ||
                hijas.back().tabla != llave.tabla)
                hijas.push_back({llave.base, llave.tabla, {}});
            hijas.back().llaves << llave.nombre;
        }
        for (const Hija &h : hijas) {
            const TableInfo hija{h.tabla, QString(), TableKind::User};
            const QStringList agregados = agregarLlaves(h.base, hija, h.llaves);
            QStringList aGemela, aSuyas, movidas;
            for (qsizetype k = 0; k < h.llaves.size(); ++k) {
                const QString movida = nombreDeLlaveMovida(
                    u'h', h.base + QChar(0x1f) + h.tabla + QChar(0x1f) + h.llaves.at(k));
                movidas << movida;
                QString aEsta = conNombre(agregados.at(k), h.llaves.at(k), movida);
                aEsta.replace(h.base == database ? aSiMisma : aLaTabla, aLaGemela);
                aGemela << aEsta;
                aSuyas << conNombre(agregados.at(k), h.llaves.at(k), h.llaves.at(k));
            }
            const QString en = qualifiedTable(h.base, hija);
            // Its rows were checked against the twin's: keyed to the twin,
            // the child refuses what the new table would.
            antes << moverLlaves(en, h.llaves, aGemela);
            deshacer << moverLlaves(en, movidas, aSuyas);
            despues << moverLlaves(en, movidas, aSuyas);
        }
    }
    despues << QStringLiteral("DROP TABLE IF EXISTS ") + relevada;
    if (!movidasPropias.isEmpty())
        despues << moverLlaves(tabla, movidasPropias, suyas);
    // The row alone: the record, which the next swap of the run writes to
    // again, goes at the end of the phase once it is empty.
    const QString olvidar =
        QStringLiteral("DELETE FROM %1 WHERE clase = 'relevo' AND nombre = %2")
            .arg(qualifiedTable(database, {tablaDelRegistro, QString(), TableKind::User}),
                 literal(table.name));
    despues << olvidar;
    deshacer << QStringLiteral("DROP TABLE IF EXISTS ") + gemela << olvidar;
    relevo.steps.last() +=
        QStringLiteral(";\nCREATE TABLE IF NOT EXISTS %1 %2;\n"
                       "REPLACE INTO %1 (clase, nombre, orden, datos) VALUES "
                       "('relevo', %3, 0, %4)")
            .arg(qualifiedTable(database, {tablaDelRegistro, QString(), TableKind::User}),
                 QLatin1String(DefinicionDelRegistro), literal(table.name),
                 literal(QString::fromUtf8(
                     QJsonDocument(
                         QJsonObject{
                             {QStringLiteral("despues"), QJsonArray::fromStringList(despues)},
                             {QStringLiteral("deshacer"), QJsonArray::fromStringList(deshacer)}})
                         .toJson(QJsonDocument::Compact))));
    // One batch up to the rename, which ends it, and one after: a failure
    // before the rename is undone whichever statement it was, and one after
    // it is left to the record.
    antes << cambio;
    relevo.steps.last() += QStringLiteral(";\n") + antes.join(QStringLiteral(";\n"));
    relevo.steps << despues.join(QStringLiteral(";\n"));
    relevo.undo = deshacer.join(QStringLiteral(";\n"));
    relevo.swap = 0;
    relevo.recorded = true;
    return relevo;
}

QString Catalogos::olvidarEnRegistro(const QString &database, const QString &clase,
                                     const QStringList &nombres)
{
    // Where there is a record: the rows go, and the record with its last.
    const QString registro =
        qualifiedTable(database, {tablaDelRegistro, QString(), TableKind::User});
    QStringList citados;
    for (const QString &n : nombres)
        citados << literal(n);
    // EXECUTE IMMEDIATE takes no subquery: the counts go through variables.
    return QStringLiteral("SET @orveldata_hay = NULL, @orveldata_quedan = NULL;\n"
                          "SELECT COUNT(*) INTO @orveldata_hay FROM information_schema.TABLES "
                          "WHERE TABLE_SCHEMA = %1 AND TABLE_NAME = %2;\n"
                          "EXECUTE IMMEDIATE IF(@orveldata_hay > 0, %3, 'DO 0');\n"
                          "EXECUTE IMMEDIATE IF(@orveldata_hay > 0, %4, 'DO 0');\n"
                          "EXECUTE IMMEDIATE IF(@orveldata_quedan = 0, %5, 'DO 0')")
        .arg(literal(database), literal(tablaDelRegistro),
             // None named: the record goes only where it holds nothing (a
             // run stopped between its creation and its first row).
             citados.isEmpty()
                 ? literal(QStringLiteral("DO 0"))
                 : literal(QStringLiteral("DELETE FROM %1 WHERE clase = %2 AND nombre IN (%3)")
                               .arg(registro, literal(clase),
                                    citados.join(QStringLiteral(", ")))),
             literal(QStringLiteral("SELECT COUNT(*) INTO @orveldata_quedan FROM ") + registro),
             literal(QStringLiteral("DROP TABLE IF EXISTS ") + registro));
}

bool Catalogos::hayRegistro(const QString &database)
{
    return !consultar("SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                      literal(database) + " AND TABLE_NAME = " + literal(tablaDelRegistro))
                .rows.empty();
}

QStringList Catalogos::unfinishedSwaps(const QString &database)
{
    if (!hayRegistro(database))
        return {};
    // A swap whose twin is still there never got to its rename.
    QStringList tablas;
    for (const QStringList &fila :
         consultar("SELECT r.nombre FROM " +
                   qualifiedTable(database, {tablaDelRegistro, QString(), TableKind::User}) +
                   " r WHERE r.clase = 'relevo' ORDER BY r.nombre")
             .rows)
        if (consultar("SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                      literal(database) +
                      " AND TABLE_NAME = " + literal(nombreGemela(fila.value(0))))
                .rows.empty())
            tablas << fila.value(0);
    return tablas;
}

QString Catalogos::leftoverTwinsStatement(const QString &database)
{
    QStringList lote;
    // The swaps a stopped run recorded: finished where the rename was made,
    // forgotten where it never was (its twin is then swept with the others).
    const QStringList hechas = unfinishedSwaps(database);
    if (hayRegistro(database)) {
        for (const QStringList &fila :
             consultar("SELECT nombre, datos FROM " +
                       qualifiedTable(database, {tablaDelRegistro, QString(), TableKind::User}) +
                       " WHERE clase = 'relevo' ORDER BY nombre")
                 .rows) {
            const QJsonObject datos = QJsonDocument::fromJson(fila.value(1).toUtf8()).object();
            for (const QJsonValue &paso :
                 datos.value(hechas.contains(fila.value(0)) ? QStringLiteral("despues")
                                                            : QStringLiteral("deshacer"))
                     .toArray())
                lote << paso.toString();
        }
        lote << olvidarEnRegistro(database, QString(), {});
        m_catalogos.remove(database);
    }
    const QueryResultData sobrantes = consultar(
        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
        literal(database) + " AND LEFT(TABLE_NAME, " + QString::number(prefijoGemelas.size()) +
        ") = " + literal(prefijoGemelas) + " AND TABLE_NAME <> " + literal(tablaDelRegistro));
    if (sobrantes.rows.empty())
        return lote.join(QStringLiteral(";\n"));
    // A referenced table is swapped by its drop and the twin's rename: keys
    // that still name a table the database lacks name the one a stopped
    // swap dropped.
    QHash<QString, QString> deGemela; // twin -> its table, which the database lacks
    for (const QStringList &fila :
         consultar("SELECT DISTINCT r.REFERENCED_TABLE_NAME FROM "
                   "information_schema.REFERENTIAL_CONSTRAINTS r LEFT JOIN "
                   "information_schema.TABLES t ON t.TABLE_SCHEMA = " + literal(database) +
                   " AND t.TABLE_NAME = r.REFERENCED_TABLE_NAME WHERE "
                   "r.UNIQUE_CONSTRAINT_SCHEMA = " +
                   literal(database) + soloDeLaBase(database, "r.CONSTRAINT_SCHEMA") +
                   " AND t.TABLE_NAME IS NULL")
             .rows)
        deGemela.insert(nombreGemela(fila.value(0)), fila.value(0));
    for (const QStringList &fila : sobrantes.rows) {
        const QString sobrante =
            qualifiedTable(database, {fila.value(0), QString(), TableKind::User});
        const auto tabla = deGemela.constFind(fila.value(0));
        if (tabla != deGemela.cend()) {
            lote << QStringLiteral("SET STATEMENT foreign_key_checks = 0 FOR RENAME TABLE %1 TO %2")
                        .arg(sobrante,
                             qualifiedTable(database, {*tabla, QString(), TableKind::User}));
            // The batch keeps the catalog (it names twins); the table it
            // brings back is read with the database's next catalog read.
            m_catalogos.remove(database);
        } else
            lote << QStringLiteral("DROP TABLE IF EXISTS ") + sobrante;
    }
    return lote.join(QStringLiteral(";\n"));
}

QString Catalogos::recordTriggersStatement(const QString &database,
                                          const std::vector<Engine::SetAsideTrigger> &triggers)
{
    if (triggers.empty())
        return {};
    const QString registro =
        qualifiedTable(database, {tablaDelRegistro, QString(), TableKind::User});
    // The modes as the server keeps them for each trigger, read just before
    // the record is written, by a plain read: a read of the catalog inside
    // the REPLACE would run while the statement holds its table, and there
    // the server refuses it (1684) where another session's DDL holds any
    // table the read opens, instead of waiting.
    QStringList nombres;
    for (const Engine::SetAsideTrigger &t : triggers)
        nombres << literal(t.trigger.name);
    QHash<QString, QStringList> modos;
    for (const QStringList &fila :
         consultar("SELECT TRIGGER_NAME, SQL_MODE, CHARACTER_SET_CLIENT, COLLATION_CONNECTION "
                   "FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = " +
                   literal(database) + " AND TRIGGER_NAME IN (" + nombres.join(u',') + ")")
             .rows)
        modos.insert(fila.value(0), fila.mid(1));
    const auto oNulo = [this](const QStringList &valores, qsizetype i) {
        return i < valores.size() ? literal(valores.at(i)) : QStringLiteral("NULL");
    };
    QStringList filas;
    int orden = 0;
    for (const Engine::SetAsideTrigger &t : triggers) {
        const ObjectInfo &d = t.trigger;
        const QJsonObject datos{{QStringLiteral("esquema"), d.schema},
                                {QStringLiteral("tabla"), d.parent.name},
                                {QStringLiteral("esquemaTabla"), d.parent.schema},
                                {QStringLiteral("momento"), d.timing},
                                {QStringLiteral("evento"), d.event},
                                {QStringLiteral("script"), t.script},
                                {QStringLiteral("grupo"), QJsonArray::fromStringList(t.group)}};
        const QStringList m = modos.value(d.name);
        filas << QStringLiteral("('disparador', %1, %2, %3, %4, %5, %6)")
                     .arg(literal(d.name), QString::number(++orden),
                          literal(QString::fromUtf8(
                              QJsonDocument(datos).toJson(QJsonDocument::Compact))),
                          oNulo(m, 0), oNulo(m, 1), oNulo(m, 2));
    }
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 %2;\n"
                          "REPLACE INTO %1 (clase, nombre, orden, datos, sql_mode, "
                          "character_set_client, collation_connection) VALUES %3")
        .arg(registro, QLatin1String(DefinicionDelRegistro), filas.join(QStringLiteral(", ")));
}

std::vector<Engine::SetAsideTrigger> Catalogos::recordedTriggers(const QString &database)
{
    std::vector<Engine::SetAsideTrigger> disparadores;
    if (!hayRegistro(database))
        return disparadores;
    for (const QStringList &fila :
         consultar("SELECT nombre, datos, sql_mode, character_set_client, collation_connection "
                   "FROM " +
                   qualifiedTable(database, {tablaDelRegistro, QString(), TableKind::User}) +
                   " WHERE clase = 'disparador' ORDER BY orden")
             .rows) {
        Engine::SetAsideTrigger t = disparadorDelRegistro(
            QJsonDocument::fromJson(fila.value(1).toUtf8()).object(), fila.value(0));
        t.sqlMode = fila.value(2);
        t.clientCharset = fila.value(3);
        t.connectionCollation = fila.value(4);
        disparadores.push_back(t);
    }
    return disparadores;
}

QString Catalogos::forgetTriggersStatement(const QString &database, const QStringList &names)
{
    return olvidarEnRegistro(database, QStringLiteral("disparador"), names);
}

QStringList Catalogos::keyRanges(const QString &sourceDatabase, const TableInfo &source,
                                 const QString &destinationDatabase, const TableInfo &destination,
                                 const Engine::TramoBounds &bounds)
{
    const bool aLaPar = bounds.sideBySide > 0;
    if (bounds.maxRows < 1) {
        // The estimate decides how many tramos, before anything is read
        // of the table; the key's two ends, read from the index, where
        // they lie.
        if (bounds.minRows < 1)
            return {};
        qint64 tramos = filasEstimadas(sourceDatabase, source) / bounds.minRows;
        if (aLaPar)
            tramos = std::min<qint64>(tramos, bounds.sideBySide);
        if (tramos < 2)
            return {};
        const std::optional<QString> columna = columnaDeTramos(
            sourceDatabase, source, destinationDatabase, destination, aLaPar, false);
        if (!columna)
            return {};
        const QString sColumna = quoteIdentifier(*columna);
        const QueryResultData datos = consultar("SELECT MIN(" + sColumna + "), MAX(" + sColumna +
                                                ") FROM " + qualifiedTable(sourceDatabase, source));
        if (datos.rows.empty() || datos.rows.front().value(0).isNull())
            return {};
        return tramosDeLlave(sColumna, datos.rows.front().value(0), datos.rows.front().value(1),
                             tramos);
    }
    // A ceiling needs a key of one column: a tramo of its values holds at
    // most as many rows as it has values, whatever the data.
    const std::optional<QString> elegida =
        columnaDeTramos(sourceDatabase, source, destinationDatabase, destination, aLaPar, true);
    if (!elegida)
        return {};
    const QString columna = quoteIdentifier(*elegida);
    const QString sFuente = qualifiedTable(sourceDatabase, source);
    const QueryResultData extremos =
        consultar("SELECT MIN(" + columna + "), MAX(" + columna + "), COUNT(*) FROM " + sFuente);
    if (extremos.rows.empty() || extremos.rows.front().value(0).isNull())
        return {};
    const QStringList &fila = extremos.rows.front();
    const qint64 filas = fila.value(2).toLongLong();
    const qint64 maxRows = bounds.maxRows;
    if (filas <= maxRows)
        return {};
    const auto valor = [](const QString &texto, bool *bien) {
        return texto.startsWith(u'-') ? __int128(texto.toLongLong(bien))
                                      : __int128(texto.toULongLong(bien));
    };
    bool bienDesde = false, bienHasta = false;
    const __int128 valores =
        valor(fila.value(1), &bienHasta) - valor(fila.value(0), &bienDesde) + 1;
    if (!bienDesde || !bienHasta)
        return {};
    const auto dentro = [&](QStringList condiciones) {
        return aLaPar && condiciones.size() > bounds.sideBySide ? QStringList() : condiciones;
    };
    // Dense keys are cut into equal tramos of at most maxRows values; sparse
    // ones at every maxRows-th value, read from the key's index.
    if (valores <= 2 * __int128(filas))
        return dentro(tramosDeLlave(columna, fila.value(0), fila.value(1),
                                    qint64((valores + maxRows - 1) / maxRows)));
    const QueryResultData cortes =
        consultar("SELECT " + columna + " FROM (SELECT " + columna +
                  ", ROW_NUMBER() OVER (ORDER BY " + columna + ") AS n FROM " + sFuente +
                  ") AS k WHERE n MOD " + QString::number(maxRows) + " = 0 ORDER BY n");
    QStringList condiciones;
    QString anterior;
    for (const QStringList &corte : cortes.rows) {
        const QString hasta = corte.value(0);
        condiciones << (anterior.isEmpty()
                            ? columna + QStringLiteral(" <= ") + hasta
                            : columna + QStringLiteral(" > ") + anterior + QStringLiteral(" AND ") +
                                  columna + QStringLiteral(" <= ") + hasta);
        anterior = hasta;
    }
    if (anterior.isEmpty())
        return {};
    condiciones << columna + QStringLiteral(" > ") + anterior;
    return dentro(condiciones);
}

std::vector<Engine::TableSize> Catalogos::tableSizes(const QString &database)
{
    // Only InnoDB's writes reach the other nodes, and those of MyISAM or
    // Aria where the cluster is told to replicate them too.
    // wsrep_mode came with MariaDB 10.6; before it, neither was replicated.
    const QueryResultData modo = consultar("SHOW GLOBAL VARIABLES LIKE 'wsrep_mode'");
    const QString replicadas = modo.rows.empty() ? QString() : modo.rows.front().value(1).toUpper();
    const QueryResultData datos = consultar(
        "SELECT t.TABLE_NAME, t.TABLE_ROWS, t.AVG_ROW_LENGTH, t.ENGINE, EXISTS (SELECT 1 FROM "
        "information_schema.TABLE_CONSTRAINTS k WHERE k.TABLE_SCHEMA = " +
        literal(database) +
        // The schema by a constant: by the outer row's, every table of the
        // server is opened.
        " AND k.TABLE_NAME = t.TABLE_NAME AND k.CONSTRAINT_TYPE = 'PRIMARY KEY') "
        "FROM information_schema.TABLES t WHERE t.TABLE_SCHEMA = " +
        literal(database) + " AND t.TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED')");
    std::vector<Engine::TableSize> tamanos;
    for (const QStringList &fila : datos.rows) {
        Engine::TableSize t;
        t.table.name = fila.value(0);
        t.rows = fila.value(1).toLongLong();
        t.rowBytes = fila.value(2).toLongLong();
        t.storage = fila.value(3);
        const QString motor = fila.value(3).toUpper();
        t.replicated = motor == QLatin1String("INNODB") ||
                       (motor == QLatin1String("MYISAM") &&
                        replicadas.contains(QLatin1String("REPLICATE_MYISAM"))) ||
                       (motor == QLatin1String("ARIA") &&
                        replicadas.contains(QLatin1String("REPLICATE_ARIA")));
        t.primaryKey = fila.value(4) == QLatin1String("1");
        tamanos.push_back(std::move(t));
    }
    return tamanos;
}

QString Catalogos::truncateStatement(const QString &database, const TableInfo &table,
                                     bool referenced)
{
    // TRUNCATE takes the counter back to its start; the DELETE keeps it.
    const QString tabla = qualifiedTable(database, table);
    return QStringLiteral("SET @orveldata_contador = (SELECT AUTO_INCREMENT FROM "
                          "information_schema.TABLES WHERE TABLE_SCHEMA = %1 AND TABLE_NAME = "
                          "%2);\n%3TRUNCATE TABLE %4;\nEXECUTE IMMEDIATE "
                          "IF(@orveldata_contador IS NULL, 'DO 0', CONCAT(%5, "
                          "@orveldata_contador))")
        .arg(
            literal(database), literal(table.name),
            referenced ? QStringLiteral("SET STATEMENT foreign_key_checks = 0 FOR ") : QString(),
            tabla,
            literal(QStringLiteral("ALTER TABLE ") + tabla + QStringLiteral(" AUTO_INCREMENT = ")));
}

QString Catalogos::scriptTable(const QString &database, const TableInfo &table, qint64 flags,
                               const QStringList &foreignKeysLeftOut)
{
    QString script;
    if (flags & 1)
        script += QStringLiteral("DROP TABLE IF EXISTS %1;\n").arg(quoteIdentifier(table.name));
    if (!(flags & 4))
        return script;
    // The server's own text, keys and constraints included, foreign keys
    // too: a table whose foreign key names a table not created yet, or a
    // drop of a table another one refers to, fails with the server's error.
    QStringList lineas = crearTabla(database, table).split(QLatin1Char('\n'));
    for (const QString &nombre : foreignKeysLeftOut) {
        const qsizetype i = lineaDeLlave(lineas, nombre);
        if (i < 0)
            throw sinLlave(table, nombre);
        lineas.removeAt(i);
        // The key was the last item of the list: the one before loses its comma.
        if (i < lineas.size() && lineas.at(i).startsWith(QLatin1Char(')')) &&
            lineas.at(i - 1).endsWith(QLatin1Char(',')))
            lineas[i - 1].chop(1);
    }
    return script + lineas.join(QLatin1Char('\n'));
}

QString Catalogos::scriptForeignKeys(const QString &database, const TableInfo &table,
                                     const QStringList &names)
{
    return QStringLiteral("ALTER TABLE ") + quoteIdentifier(table.name) + QLatin1Char(' ') +
           agregarLlaves(database, table, names).join(QStringLiteral(", "));
}

QString Catalogos::scriptRutina(const char *tipo, const QString &clase, const QString &database,
                                const ModuleInfo &rutina, qint64 flags)
{
    const QByteArray sql =
        QByteArray("SHOW CREATE ") + tipo + ' ' +
        (quoteIdentifier(database) + QLatin1Char('.') + quoteIdentifier(rutina.name)).toUtf8();
    // Name, sql_mode, the text, character_set_client, collation_connection.
    const QStringList fila = filaUnica(sql, 3, clase, rutina.name);
    QString script;
    if (flags & 1)
        script = QStringLiteral("DROP %1 IF EXISTS %2;\n")
                     .arg(QLatin1String(tipo), quoteIdentifier(rutina.name));
    return conModos(fila.at(2), {fila.value(1), fila.value(3), fila.value(4), {}}, script);
}

void Catalogos::olvidarCatalogos(const QString &base, const QString &batch)
{
    m_catalogos.remove(base);
    for (auto it = m_catalogos.begin(); it != m_catalogos.end();) {
        if (batch.contains(it.key(), Qt::CaseInsensitive))
            it = m_catalogos.erase(it);
        else
            ++it;
    }
}

void Catalogos::clear()
{
    m_catalogos.clear();
    m_modoDeSesion.reset();
}

void Catalogos::alConectar()
{
    clear();
    m_refieren.clear();
}

QueryResultData Catalogos::consultar(const QByteArray &sql)
{
    // A read of information_schema made while this session holds a
    // metadata lock does not wait for another session's DDL on a table it
    // must open: it fails, 1684, for as long as that DDL holds the table.
    // Reads are repeated safely; for up to about three seconds, which
    // outlasts the other session's DDL but for a long copying ALTER.
    for (int intento = 1;; ++intento) {
        try {
            return m_consultar(sql);
        } catch (const ServerError &e) {
            if (e.NativeCode() != 1684 || intento == 12)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50 * intento, 500)));
    }
}

QueryResultData Catalogos::consultar(const QString &sql)
{
    return consultar(sql.toUtf8());
}

QueryResultData Catalogos::consultar(const char *sql)
{
    return consultar(QByteArray(sql));
}

QString Catalogos::literal(const QString &texto)
{
    return m_literal(texto);
}

void Catalogos::leerFilas(const QString &database)
{
    QHash<QString, qint64> filas;
    for (const QStringList &fila :
         consultar("SELECT TABLE_NAME, TABLE_ROWS FROM information_schema.TABLES WHERE "
                   "TABLE_SCHEMA = " +
                   literal(database))
             .rows)
        filas.insert(fila.value(0), fila.value(1).toLongLong());
    Catalogo &catalogo = m_catalogos[database];
    catalogo.filas = std::move(filas);
    catalogo.filasLeidas = true;
}

qint64 Catalogos::filasEstimadas(const QString &database, const TableInfo &table)
{
    if (!m_catalogos[database].filasLeidas)
        leerFilas(database);
    return m_catalogos[database].filas.value(table.name);
}

std::vector<std::pair<TableInfo, qint64>> Catalogos::estimatedRows(const QString &database)
{
    // Read now: the rows may have changed since, the catalog's cache only
    // follows changes of structure.
    leerFilas(database);
    std::vector<std::pair<TableInfo, qint64>> filas;
    const QHash<QString, qint64> &leidas = m_catalogos[database].filas;
    for (auto it = leidas.begin(); it != leidas.end(); ++it) {
        TableInfo t;
        t.name = it.key();
        filas.emplace_back(std::move(t), it.value());
    }
    return filas;
}

// The column a table's tramos cut: the first of a unique key of the
// source's whose columns are all NOT NULL and whose first is an integer, a
// key of one column before longer ones, the primary key before the others,
// then by name; the first such column the destination has, and that suits
// the tramos' use. Those with a ceiling on their rows need a key of that
// column alone. Those side by side need it to be an integer NOT NULL in the
// destination too, leading each of its unique keys, so that each tramo's
// duplicate checks stay among its own rows (a duplicate across two tramos
// would wait for the other's commit, which waits for the table's turn);
// and the destination InnoDB (other engines lock the whole table for each
// writer), and an auto-increment column there needs the server's
// interleaved lock mode, or each INSERT ... SELECT holds the table's
// counter lock to its end.
std::optional<QString> Catalogos::columnaDeTramos(const QString &baseOrigen,
                                                  const TableInfo &origen,
                                                  const QString &baseDestino,
                                                  const TableInfo &destino, bool aLaPar, bool sola)
{
    struct Columna
    {
        bool entera = false, nula = true;
    };
    struct Llave
    {
        QString nombre;
        QMap<int, QString> columnas; // by their place in the key
        bool conNulas = false;
    };
    struct Lado
    {
        QHash<QString, Columna> columnas;
        QMap<QString, Llave> llaves; // unique keys, by name
        bool innodb = false, autoincremento = false;
    } lados[2];
    static const QSet<QString> enteros = {
        QStringLiteral("tinyint"), QStringLiteral("smallint"), QStringLiteral("mediumint"),
        QStringLiteral("int"), QStringLiteral("bigint")};
    bool intercalado = false;
    // One table per query, each view named by constants in its own WHERE:
    // the catalog then opens that table alone (by a join's ON, a view may
    // read every table of the server).
    const std::pair<const QString &, const TableInfo &> tablas[2] = {{baseOrigen, origen},
                                                                     {baseDestino, destino}};
    for (int l = 0; l < 2; ++l) {
        Lado &lado = lados[l];
        const QString donde = " WHERE TABLE_SCHEMA = " + literal(tablas[l].first) +
                              " AND TABLE_NAME = " + literal(tablas[l].second.name);
        const QueryResultData datos =
            consultar("SELECT 0, COLUMN_NAME, DATA_TYPE, IS_NULLABLE, EXTRA FROM "
                      "information_schema.COLUMNS" +
                      donde +
                      " UNION ALL SELECT 1, INDEX_NAME, COLUMN_NAME, SEQ_IN_INDEX, NULL FROM "
                      "information_schema.STATISTICS" +
                      donde +
                      " AND NON_UNIQUE = 0"
                      " UNION ALL SELECT 2, ENGINE, @@innodb_autoinc_lock_mode, NULL, NULL FROM "
                      "information_schema.TABLES" +
                      donde);
        // The columns first: a key is known by its columns' nullability.
        for (const QStringList &fila : datos.rows) {
            if (fila.value(0) == QLatin1String("0")) {
                Columna &columna = lado.columnas[fila.value(1)];
                columna.entera = enteros.contains(fila.value(2).toLower());
                columna.nula = fila.value(3) != QLatin1String("NO");
                lado.autoincremento =
                    lado.autoincremento ||
                    fila.value(4).contains(QLatin1String("auto_increment"), Qt::CaseInsensitive);
            } else if (fila.value(0) == QLatin1String("2")) {
                lado.innodb =
                    fila.value(1).compare(QLatin1String("InnoDB"), Qt::CaseInsensitive) == 0;
                intercalado = fila.value(2) == QLatin1String("2");
            }
        }
        for (const QStringList &fila : datos.rows)
            if (fila.value(0) == QLatin1String("1")) {
                Llave &llave = lado.llaves[fila.value(1)];
                llave.nombre = fila.value(1);
                llave.columnas.insert(fila.value(3).toInt(), fila.value(2));
                llave.conNulas = llave.conNulas || lado.columnas.value(fila.value(2)).nula;
            }
    }
    const Lado &deOrigen = lados[0];
    const Lado &deDestino = lados[1];
    std::vector<const Llave *> candidatas;
    for (const Llave &llave : deOrigen.llaves) {
        if (llave.conNulas || llave.columnas.isEmpty() || (sola && llave.columnas.size() > 1))
            continue;
        const auto primera = deOrigen.columnas.constFind(llave.columnas.first());
        if (primera != deOrigen.columnas.cend() && primera->entera)
            candidatas.push_back(&llave);
    }
    const auto orden = [](const Llave *l) {
        return std::make_tuple(l->columnas.size() > 1, l->nombre != QLatin1String("PRIMARY"),
                               l->nombre);
    };
    std::sort(candidatas.begin(), candidatas.end(),
              [&](const Llave *a, const Llave *b) { return orden(a) < orden(b); });
    const auto sirve = [&](const QString &elegida) {
        const auto enDestino = deDestino.columnas.constFind(elegida);
        if (enDestino == deDestino.columnas.cend())
            return false;
        if (!aLaPar)
            return true;
        if (!enDestino->entera || enDestino->nula || !deDestino.innodb ||
            (deDestino.autoincremento && !intercalado) || deDestino.llaves.isEmpty())
            return false;
        return std::all_of(deDestino.llaves.begin(), deDestino.llaves.end(),
                           [&](const Llave &l) { return l.columnas.first() == elegida; });
    };
    for (const Llave *llave : candidatas)
        if (sirve(llave->columnas.first()))
            return llave->columnas.first();
    return std::nullopt;
}

QString Catalogos::columnaUnica(const QByteArray &sql, int columna, const QString &clase,
                                const QString &nombre)
{
    return filaUnica(sql, columna, clase, nombre).at(columna - 1);
}

QStringList Catalogos::filaUnica(const QByteArray &sql, int columna, const QString &clase,
                                 const QString &nombre)
{
    const QueryResultData datos = consultar(sql);
    if (datos.rows.empty() || datos.rows.front().size() < columna ||
        datos.rows.front().at(columna - 1).isNull())
        throw ServerError(
            QStringLiteral("El servidor no entrega el texto de %1 '%2'").arg(clase, nombre));
    return datos.rows.front();
}

QString Catalogos::modoDeLaSesion()
{
    if (!m_modoDeSesion)
        m_modoDeSesion = consultar("SELECT @@SESSION.sql_mode").rows.at(0).value(0);
    return *m_modoDeSesion;
}

void Catalogos::leerCreaciones(const QString &database, const std::vector<TableInfo> &tables)
{
    if (!m_varias)
        return;
    // SHOW CREATE TABLE is the only statement that gives the server's own
    // text, and it names one table: many of them go in each round trip, in
    // batches that stay well below the server's packet limit.
    constexpr int PorViaje = 200;
    for (size_t desde = 0; desde < tables.size(); desde += PorViaje) {
        const size_t hasta = std::min(tables.size(), desde + PorViaje);
        QByteArray sql;
        for (size_t i = desde; i < hasta; ++i)
            sql += "SHOW CREATE TABLE " + qualifiedTable(database, tables[i]).toUtf8() + ";\n";
        std::vector<QueryResultData> leidos;
        try {
            leidos = m_varias(sql);
        } catch (const ServerError &) {
            // A table gone since the list was read: each script is read on
            // its own, and that one fails there with the server's message.
            return;
        }
        Catalogo &catalogo = m_catalogos[database];
        for (size_t i = desde; i < hasta && i - desde < leidos.size(); ++i) {
            const QueryResultData &datos = leidos[i - desde];
            if (!datos.rows.empty() && datos.rows.front().size() >= 2 &&
                !datos.rows.front().at(1).isNull())
                catalogo.creaciones.insert(tables[i].name, datos.rows.front().at(1));
        }
    }
}

QString Catalogos::crearTabla(const QString &database, const TableInfo &table)
{
    const auto leida = m_catalogos.constFind(database);
    if (leida != m_catalogos.constEnd()) {
        const auto creacion = leida->creaciones.constFind(table.name);
        if (creacion != leida->creaciones.constEnd())
            return *creacion;
    }
    return columnaUnica("SHOW CREATE TABLE " + qualifiedTable(database, table).toUtf8(), 2,
                        QStringLiteral("la tabla"), table.name);
}

void Catalogos::leerColumnas(const QString &database)
{
    const QueryResultData datos =
        consultar("SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, EXTRA FROM "
                  "information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
                  literal(database) + " ORDER BY TABLE_NAME, ORDINAL_POSITION");
    QHash<QString, std::vector<ColumnInfo>> columnas;
    for (const QStringList &fila : datos.rows) {
        ColumnInfo columna;
        columna.name = fila.value(1);
        columna.datatype = fila.value(2);
        const QString extra = fila.value(3).toUpper();
        columna.identity = extra.contains(QLatin1String("AUTO_INCREMENT"));
        // DEFAULT_GENERATED (MySQL) only marks an expression default: the
        // column is still inserted.
        columna.serverFilled = extra.contains(QLatin1String("VIRTUAL GENERATED")) ||
                               extra.contains(QLatin1String("STORED GENERATED")) ||
                               extra.contains(QLatin1String("PERSISTENT GENERATED")) ||
                               extra.contains(QLatin1String("ROW START")) ||
                               extra.contains(QLatin1String("ROW END"));
        columnas[fila.value(0)].push_back(columna);
    }
    Catalogo &catalogo = m_catalogos[database];
    catalogo.columnas = std::move(columnas);
    catalogo.columnasLeidas = true;
}

void Catalogos::leerRutinas(const QString &database)
{
    if (m_catalogos[database].rutinasLeidas)
        return;
    const QueryResultData datos =
        consultar("SELECT ROUTINE_NAME, ROUTINE_TYPE FROM information_schema.ROUTINES WHERE "
                  "ROUTINE_SCHEMA = " +
                  literal(database) + " ORDER BY ROUTINE_NAME");
    Catalogo &catalogo = m_catalogos[database];
    catalogo.funciones.clear();
    catalogo.procedimientos.clear();
    for (const QStringList &fila : datos.rows) {
        ModuleInfo rutina;
        rutina.name = fila.value(0);
        if (fila.value(1) == QLatin1String("FUNCTION"))
            catalogo.funciones.push_back(rutina);
        else if (fila.value(1) == QLatin1String("PROCEDURE"))
            catalogo.procedimientos.push_back(rutina);
    }
    catalogo.rutinasLeidas = true;
}

} // namespace mariadb

namespace mariadb {

std::vector<ObjectInfo> Catalogos::objects(const QString &database, ObjectKind kind)
{
    Catalogo &catalogo = m_catalogos[database];
    const auto leido = catalogo.objetos.constFind(int(kind));
    if (leido != catalogo.objetos.constEnd())
        return *leido;
    std::vector<ObjectInfo> objetos = leerObjetos(database, kind);
    m_catalogos[database].objetos.insert(int(kind), objetos);
    return objetos;
}

std::vector<ObjectInfo> Catalogos::leerObjetos(const QString &database, ObjectKind kind)
{
    std::vector<ObjectInfo> objetos;
    const auto nuevo = [&](const QString &nombre) -> ObjectInfo & {
        ObjectInfo o;
        o.kind = kind;
        o.name = nombre;
        objetos.push_back(o);
        return objetos.back();
    };
    switch (kind) {
    case ObjectKind::Sequence:
        for (const QStringList &fila :
             consultar("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                       literal(database) + " AND TABLE_TYPE = 'SEQUENCE' ORDER BY TABLE_NAME")
                 .rows)
            nuevo(fila.value(0));
        break;
    case ObjectKind::View: {
        // Every name in a view's definition is qualified with its database:
        // the views of this one that it reads are told by name.
        const QueryResultData datos = consultar(
            "SELECT TABLE_NAME, VIEW_DEFINITION, DEFINER FROM information_schema.VIEWS WHERE "
            "TABLE_SCHEMA = " +
            literal(database) + " ORDER BY TABLE_NAME");
        QSet<QString> vistas;
        for (const QStringList &fila : datos.rows)
            vistas.insert(fila.value(0));
        for (const QStringList &fila : datos.rows) {
            ObjectInfo &v = nuevo(fila.value(0));
            v.definer = fila.value(2);
            for (const QString &leida : vistasLeidas(fila.value(1), database, vistas))
                if (leida != v.name)
                    v.reads.push_back({leida, QString()});
        }
        break;
    }
    case ObjectKind::Trigger:
        for (const QStringList &fila :
             consultar("SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_TIMING, "
                       "EVENT_MANIPULATION, ACTION_ORDER, DEFINER FROM information_schema.TRIGGERS "
                       // A trigger is in its table's database: named by its
                       // table's, which the catalog looks triggers up by.
                       "WHERE EVENT_OBJECT_SCHEMA = " +
                       literal(database) +
                       " ORDER BY EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, "
                       "ACTION_ORDER")
                 .rows) {
            ObjectInfo &d = nuevo(fila.value(0));
            d.parent.name = fila.value(1);
            d.timing = fila.value(2);
            d.event = fila.value(3);
            d.order = fila.value(4).toInt();
            d.definer = fila.value(5);
        }
        break;
    case ObjectKind::Event:
        for (const QStringList &fila :
             consultar("SELECT EVENT_NAME, DEFINER FROM information_schema.EVENTS WHERE "
                       "EVENT_SCHEMA = " +
                       literal(database) + " ORDER BY EVENT_NAME")
                 .rows)
            nuevo(fila.value(0)).definer = fila.value(1);
        break;
    default:
        break; // kinds of other servers
    }
    return objetos;
}

QString Catalogos::siguienteDe(const QString &database, const QString &secuencia)
{
    return columnaUnica("SELECT next_not_cached_value FROM " +
                            (quoteIdentifier(database) + u'.' + quoteIdentifier(secuencia)).toUtf8(),
                        1, QStringLiteral("la secuencia"), secuencia);
}

QString Catalogos::scriptObject(const QString &database, const ObjectInfo &object, qint64 flags)
{
    const char *tipo = nullptr;
    int columna = 2;
    QString clase;
    switch (object.kind) {
    case ObjectKind::Sequence:
        tipo = "SEQUENCE";
        clase = QStringLiteral("la secuencia");
        break;
    case ObjectKind::View:
        tipo = "VIEW";
        clase = QStringLiteral("la vista");
        break;
    case ObjectKind::Trigger:
        tipo = "TRIGGER";
        columna = 3;
        clase = QStringLiteral("el disparador");
        break;
    case ObjectKind::Event:
        tipo = "EVENT";
        columna = 4;
        clase = QStringLiteral("el evento");
        break;
    default:
        throw ScriptUnavailableError(QStringLiteral("El servidor no tiene objetos como ") +
                                     object.name);
    }
    const QString nombre = quoteIdentifier(database) + u'.' + quoteIdentifier(object.name);
    const QStringList fila =
        filaUnica(QByteArray("SHOW CREATE ") + tipo + ' ' + nombre.toUtf8(), columna, clase,
                  object.name);
    QString texto = fila.at(columna - 1);
    QString script;
    if (flags & 1)
        script = QStringLiteral("DROP %1 IF EXISTS %2;\n")
                     .arg(QLatin1String(tipo), quoteIdentifier(object.name));
    switch (object.kind) {
    case ObjectKind::Sequence:
        // It goes on from where the source's would: no value the source may
        // have handed out comes again.
        return script + texto +
               QStringLiteral(";\nDO SETVAL(%1, %2, 0)")
                   .arg(quoteIdentifier(object.name), siguienteDe(database, object.name));
    case ObjectKind::View: {
        // The server keeps no SQL mode for a view: it writes the definition
        // for the session that asks, quoting names as its ANSI_QUOTES does
        // but a string's backslashes always escaped, and reads it back so.
        QStringList modo;
        for (const QString &m : modoDeLaSesion().split(u',', Qt::SkipEmptyParts))
            if (m.compare(QLatin1String("NO_BACKSLASH_ESCAPES"), Qt::CaseInsensitive) != 0)
                modo << m;
        return conModos(texto, {modo.join(u','), fila.value(2), fila.value(3), {}}, script);
    }
    case ObjectKind::Trigger:
        // Name, sql_mode, the text, character_set_client, collation_connection.
        return conModos(texto, {fila.value(1), fila.value(3), fila.value(4), {}}, script);
    case ObjectKind::Event:
        // Name, sql_mode, time_zone, the text, character_set_client,
        // collation_connection: the schedule's times are in its time zone.
        return eventoDesactivado(
            conModos(texto, {fila.value(1), fila.value(4), fila.value(5), fila.value(2)}, script));
    default:
        return script + texto;
    }
}

std::vector<TableSequenceUse> Catalogos::sequencesUsedByTables(const QString &database)
{
    std::vector<TableSequenceUse> usos;
    const QueryResultData datos =
        consultar("SELECT TABLE_NAME, COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE "
                  "TABLE_SCHEMA = " +
                  literal(database) +
                  " AND (COLUMN_DEFAULT LIKE '%nextval%' OR COLUMN_DEFAULT LIKE '%next value%') "
                  "ORDER BY TABLE_NAME, ORDINAL_POSITION");
    for (const QStringList &fila : datos.rows) {
        const QString secuencia = secuenciaDelDefault(fila.value(1), database);
        if (secuencia.isEmpty())
            continue;
        TableSequenceUse uso;
        uso.table.name = fila.value(0);
        uso.sequence.kind = ObjectKind::Sequence;
        uso.sequence.name = secuencia;
        usos.push_back(uso);
    }
    return usos;
}

QString Catalogos::raiseSequence(const QString &sourceDatabase, const ObjectInfo &source,
                                 const QString &destinationDatabase)
{
    // SETVAL leaves a sequence that is already further on as it is.
    return QStringLiteral("DO SETVAL(%1.%2, %3, 0)")
        .arg(quoteIdentifier(destinationDatabase), quoteIdentifier(source.name),
             siguienteDe(sourceDatabase, source.name));
}

Catalogos::Sesion Catalogos::sesion()
{
    const QueryResultData quien = consultar("SELECT CURRENT_USER(), @@lower_case_table_names");
    Sesion s;
    s.cuenta = quien.rows.empty() ? QString() : quien.rows.front().value(0);
    QStringList titulares{s.cuenta};
    try {
        for (const QStringList &fila :
             consultar("SELECT ROLE_NAME FROM information_schema.ENABLED_ROLES").rows)
            titulares << fila.value(0);
    } catch (const ServerError &) {
        // A server without roles (MySQL before 8.0) has no such table.
    }
    QStringList lineas;
    for (const QStringList &fila : consultar("SHOW GRANTS").rows)
        lineas << fila.value(0);
    s.permisos = Permisos(lineas, titulares,
                          !quien.rows.empty() && quien.rows.front().value(1) != QLatin1String("0"));
    return s;
}

bool Catalogos::mayUseDefiner(const QString &definer)
{
    // A right held through a role counts as the server counts it.
    const Sesion s = sesion();
    return s.cuenta == definer || s.permisos.otroDefinidor();
}

bool Catalogos::otraBasePuedeReferir(const QString &database)
{
    // InnoDB's own list of keys names each key's two tables as "db/table",
    // in the server's file-name form, which is the name itself for these
    // characters; compared byte for byte, as the server tells databases
    // apart. information_schema's key views open every table of the server
    // instead (0.09 to 0.5 s with 4,000 tables on it, against 0.02 s).
    if (database.isEmpty() ||
        !std::all_of(database.begin(), database.end(), [](QChar c) {
            return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'_');
        }))
        return true;
    const QString prefijo = QStringLiteral("CAST(%1 AS BINARY)").arg(literal(database + u'/'));
    const QString largo = QString::number(database.size() + 1);
    bool refieren = true;
    try {
        refieren = !consultar("SELECT 1 FROM information_schema.INNODB_SYS_FOREIGN WHERE "
                              "CAST(LEFT(REF_NAME, " + largo + ") AS BINARY) = " + prefijo +
                              " AND CAST(LEFT(FOR_NAME, " + largo + ") AS BINARY) <> " +
                              prefijo + " LIMIT 1")
                       .rows.empty();
    } catch (const ServerError &) {
        // A login without PROCESS, or a server without that view.
    }
    m_refieren.insert(database, refieren);
    return refieren;
}

QString Catalogos::soloDeLaBase(const QString &database, const char *columna)
{
    const auto visto = m_refieren.constFind(database);
    const bool refieren = visto != m_refieren.cend() ? *visto : otraBasePuedeReferir(database);
    if (refieren)
        return {};
    return QStringLiteral(" AND %1 = %2").arg(QLatin1String(columna), literal(database));
}

std::vector<Engine::OuterForeignKey> Catalogos::foreignKeysFromOtherDatabases(const QString &database)
{
    std::vector<Engine::OuterForeignKey> llaves;
    if (!otraBasePuedeReferir(database))
        return llaves;
    for (const QStringList &fila :
         consultar("SELECT TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, REFERENCED_TABLE_NAME, "
                   "COLUMN_NAME, REFERENCED_COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE "
                   "WHERE REFERENCED_TABLE_SCHEMA = " +
                   literal(database) + " AND TABLE_SCHEMA <> " + literal(database) +
                   " ORDER BY TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION")
             .rows) {
        if (llaves.empty() || llaves.back().database != fila.value(0) ||
            llaves.back().key.table.name != fila.value(1) ||
            llaves.back().key.name != fila.value(2)) {
            Engine::OuterForeignKey llave;
            llave.database = fila.value(0);
            llave.key.table.name = fila.value(1);
            llave.key.name = fila.value(2);
            llave.key.referenced.name = fila.value(3);
            llave.key.referencedDatabase = database;
            llaves.push_back(llave);
        }
        llaves.back().key.columns.append(fila.value(4));
        llaves.back().key.referencedColumns.append(fila.value(5));
    }
    return llaves;
}

namespace {

// How a sentence names an object of a kind: its article and kind.
QString comoSeNombra(const QString &tipo)
{
    if (tipo == QLatin1String("FUNCTION"))
        return QStringLiteral("la funcion ");
    if (tipo == QLatin1String("PROCEDURE"))
        return QStringLiteral("el procedimiento ");
    if (tipo == QLatin1String("VIEW"))
        return QStringLiteral("la vista ");
    if (tipo == QLatin1String("TRIGGER"))
        return QStringLiteral("el disparador ");
    return QStringLiteral("el evento ");
}

// "a" or "o", as the kind's noun asks.
QString terminacion(const QString &tipo)
{
    return tipo == QLatin1String("FUNCTION") || tipo == QLatin1String("VIEW")
               ? QStringLiteral("a")
               : QStringLiteral("o");
}

QString conMayuscula(QString texto)
{
    if (!texto.isEmpty())
        texto[0] = texto[0].toUpper();
    return texto;
}

} // namespace

Engine::RightsCheck Catalogos::checkRights(const QString &source, const QString &destination,
                                           bool structure, bool data, Catalogos *enDestino)
{
    Engine::RightsCheck r;
    if (!structure && !data)
        return r;
    // The source's rights are asked of its server, the destination's of
    // its own: one and the same where both databases share a server.
    Catalogos &d = enDestino ? *enDestino : *this;
    const Sesion s = sesion();
    const Sesion sd = enDestino ? d.sesion() : s;
    const Permisos &p = s.permisos;
    const Permisos &pd = sd.permisos;
    const QString &cuenta = s.cuenta;
    const QString &cuentaD = sd.cuenta;
    const auto nombres = [](const std::vector<TableInfo> &tablas) {
        QStringList n;
        for (const TableInfo &t : tablas)
            if (t.typeOf == TableKind::User)
                n << t.name;
        return n;
    };
    const QStringList delOrigen = nombres(tables(source));
    QStringList comunes; // the tables a data copy refills
    {
        const QStringList delDestino = nombres(d.tables(destination));
        for (const QString &t : delOrigen)
            if (structure || delDestino.contains(t))
                comunes << t;
    }
    // Held on the database, or on each of the tables named.
    const auto tieneEn = [](const Permisos &de, const QString &permiso, const QString &base,
                            const QStringList &tablas) {
        if (de.enBase(permiso, base))
            return true;
        return !tablas.isEmpty() &&
               std::all_of(tablas.begin(), tablas.end(),
                           [&](const QString &t) { return de.enTabla(permiso, base, t); });
    };
    // In the source's database, and in the destination's.
    const auto tiene = [&](const QString &permiso, const QString &base, const QStringList &tablas) {
        return tieneEn(p, permiso, base, tablas);
    };
    const auto tieneD = [&](const QString &permiso, const QString &base,
                            const QStringList &tablas) {
        return tieneEn(pd, permiso, base, tablas);
    };
    const auto faltaEn = [&](const QString &quien, const QString &permiso, const QString &base,
                             const QString &para) {
        r.missing << QStringLiteral("El usuario %1 no tiene el permiso %2 en la base %3, que "
                                    "hace falta para %4")
                         .arg(quien, permiso, base, para);
    };
    const auto falta = [&](const QString &permiso, const QString &base, const QString &para) {
        faltaEn(cuentaD, permiso, base, para);
    };
    const bool otroDefinidor = pd.otroDefinidor();
    const auto definidor = [&](const QString &tipo, const QString &nombre, const QString &cual) {
        if (cual.isEmpty() || cual == cuentaD || otroDefinidor)
            return;
        r.missing << conMayuscula(comoSeNombra(tipo)) + nombre +
                         QStringLiteral(" del origen tiene el definidor %1, y el usuario %2 no "
                                        "tiene el permiso SET USER (o SUPER) que hace falta "
                                        "para crearl%3 con ese definidor")
                             .arg(cual, cuentaD, terminacion(tipo));
    };

    // Triggers and events are listed only to a login that holds TRIGGER on
    // their table, EVENT on their database.
    const bool veDisparadores = tiene(QStringLiteral("TRIGGER"), source, delOrigen);
    if (structure) {
        // The source's routines: each one's text is handed to its definer,
        // or to a login that may read every routine.
        const QueryResultData v = consultar("SELECT VERSION()");
        const QString version = v.rows.empty() ? QString() : v.rows.front().value(0);
        const bool mariaDb = version.contains(QLatin1String("MariaDB"), Qt::CaseInsensitive);
        const QString leerRutinas =
            !mariaDb ? QStringLiteral("SHOW_ROUTINE")
            : QVersionNumber::fromString(version) >= QVersionNumber(11, 3)
                ? QStringLiteral("SHOW CREATE ROUTINE")
                : QStringLiteral("SELECT sobre mysql.proc");
        const bool veRutinas = p.enBase(QStringLiteral("EXECUTE"), source) ||
                               p.enBase(QStringLiteral("ALTER ROUTINE"), source) ||
                               p.enTabla(QStringLiteral("SELECT"), QStringLiteral("mysql"),
                                         QStringLiteral("proc"));
        if (!veRutinas)
            r.unseen << QStringLiteral("Funciones y procedimientos del origen: el usuario %1 "
                                       "solo ve los que definio; le falta el permiso EXECUTE "
                                       "en la base %2")
                            .arg(cuenta, source);
        const QueryResultData rutinas = consultar(
            "SELECT ROUTINE_NAME, ROUTINE_TYPE, DEFINER, ROUTINE_DEFINITION IS NULL FROM "
            "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = " +
            literal(source) + " ORDER BY ROUTINE_TYPE, ROUTINE_NAME");
        for (const QStringList &fila : rutinas.rows) {
            if (fila.value(3) == QLatin1String("1"))
                r.missing << QStringLiteral("El servidor no entrega al usuario %1 el texto de "
                                            "%2%3 del origen, definid%4 por %5: hace falta el "
                                            "permiso %6")
                                 .arg(cuenta, comoSeNombra(fila.value(1)), fila.value(0),
                                      terminacion(fila.value(1)), fila.value(2), leerRutinas);
            definidor(fila.value(1), fila.value(0), fila.value(2));
        }
        if (!rutinas.rows.empty()) {
            if (!pd.enBase(QStringLiteral("CREATE ROUTINE"), destination))
                falta(QStringLiteral("CREATE ROUTINE"), destination,
                      QStringLiteral("crear las funciones y procedimientos del origen"));
            // Each one's drop goes first, and the server wants ALTER ROUTINE
            // for it even where the routine does not exist.
            const bool soltar =
                std::all_of(rutinas.rows.begin(), rutinas.rows.end(), [&](const QStringList &fila) {
                    return pd.enRutina(QStringLiteral("ALTER ROUTINE"), destination, fila.value(1),
                                       fila.value(0));
                });
            if (!soltar)
                falta(QStringLiteral("ALTER ROUTINE"), destination,
                      QStringLiteral("reemplazar las funciones y procedimientos del origen"));
        }

        // Views: SHOW CREATE VIEW wants SHOW VIEW and SELECT on the view, its
        // definer or not (information_schema shows a definer its text
        // without them). Where the grants do not show both, the server
        // itself is asked.
        const QueryResultData vistas =
            consultar("SELECT TABLE_NAME, DEFINER FROM information_schema.VIEWS WHERE "
                      "TABLE_SCHEMA = " +
                      literal(source) + " ORDER BY TABLE_NAME");
        for (const QStringList &fila : vistas.rows) {
            QStringList faltan;
            for (const QString &permiso : {QStringLiteral("SHOW VIEW"), QStringLiteral("SELECT")})
                if (!p.enTabla(permiso, source, fila.value(0)))
                    faltan << permiso;
            try {
                if (!faltan.isEmpty())
                    consultar("SHOW CREATE VIEW " +
                              qualifiedTable(source, {fila.value(0), QString(), TableKind::User})
                                  .toUtf8());
            } catch (const ServerError &) {
                r.missing << QStringLiteral("El usuario %1 no puede leer la vista %2 del origen: "
                                            "le falta el permiso %3 en la base %4")
                                 .arg(cuenta, fila.value(0),
                                      faltan.join(QStringLiteral(" y el permiso ")), source);
            }
            definidor(QStringLiteral("VIEW"), fila.value(0), fila.value(1));
        }
        if (!vistas.rows.empty() && !tieneD(QStringLiteral("CREATE VIEW"), destination, {}))
            falta(QStringLiteral("CREATE VIEW"), destination,
                  QStringLiteral("crear las vistas del origen"));

        if (!veDisparadores) {
            r.unseen << QStringLiteral("Disparadores del origen: el usuario %1 no los puede "
                                       "ver; le falta el permiso TRIGGER en la base %2")
                            .arg(cuenta, source);
        } else {
            const QueryResultData disparadores =
                consultar("SELECT TRIGGER_NAME, DEFINER FROM information_schema.TRIGGERS WHERE "
                          "EVENT_OBJECT_SCHEMA = " +
                          literal(source) + " ORDER BY TRIGGER_NAME");
            for (const QStringList &fila : disparadores.rows)
                definidor(QStringLiteral("TRIGGER"), fila.value(0), fila.value(1));
            if (!disparadores.rows.empty() &&
                !tieneD(QStringLiteral("TRIGGER"), destination, delOrigen))
                falta(QStringLiteral("TRIGGER"), destination,
                      QStringLiteral("crear los disparadores del origen"));
        }
        if (!p.enBase(QStringLiteral("EVENT"), source)) {
            r.unseen << QStringLiteral("Eventos del origen: el usuario %1 no los puede ver; le "
                                       "falta el permiso EVENT en la base %2")
                            .arg(cuenta, source);
        } else {
            const QueryResultData eventos =
                consultar("SELECT EVENT_NAME, DEFINER FROM information_schema.EVENTS WHERE "
                          "EVENT_SCHEMA = " +
                          literal(source) + " ORDER BY EVENT_NAME");
            for (const QStringList &fila : eventos.rows)
                definidor(QStringLiteral("EVENT"), fila.value(0), fila.value(1));
            if (!eventos.rows.empty() && !pd.enBase(QStringLiteral("EVENT"), destination))
                falta(QStringLiteral("EVENT"), destination,
                      QStringLiteral("crear los eventos del origen"));
        }

        for (const QString &permiso : {QStringLiteral("CREATE"), QStringLiteral("DROP")})
            if (!delOrigen.isEmpty() && !tieneD(permiso, destination, delOrigen))
                falta(permiso, destination, QStringLiteral("reemplazar sus tablas"));
        // A key that closes a cycle among the tables the run re-creates is
        // added once both exist, and the destination's is dropped ahead:
        // both by ALTER TABLE.
        const auto conCiclo = [&](Catalogos &en, const QString &base) {
            QHash<QString, QStringList> madres;
            for (const ForeignKeyInfo &k : en.foreignKeys(base))
                if (k.referencedDatabase.isEmpty() && k.table.name != k.referenced.name &&
                    delOrigen.contains(k.table.name) && delOrigen.contains(k.referenced.name))
                    madres[k.table.name] << k.referenced.name;
            QHash<QString, int> estado; // 1 on the path, 2 done
            std::function<bool(const QString &)> vuelve = [&](const QString &t) {
                estado[t] = 1;
                for (const QString &m : madres.value(t))
                    if (estado.value(m) == 1 || (estado.value(m) == 0 && vuelve(m)))
                        return true;
                estado[t] = 2;
                return false;
            };
            for (auto it = madres.cbegin(); it != madres.cend(); ++it)
                if (estado.value(it.key()) == 0 && vuelve(it.key()))
                    return true;
            return false;
        };
        if ((conCiclo(*this, source) || conCiclo(d, destination)) &&
            !tieneD(QStringLiteral("ALTER"), destination, delOrigen))
            falta(QStringLiteral("ALTER"), destination,
                  QStringLiteral("agregar las llaves foraneas que cierran un ciclo entre sus "
                                 "tablas"));
    }

    // A refill keeps the copy's triggers (those the source has too) from
    // firing on its rows: which they are cannot be told without the source's.
    // Whether a trigger of the database, as this login sees them, is on a
    // table the refill writes.
    const auto conDisparadores = [&](Catalogos &en, const QString &base) {
        QStringList llenadas;
        for (const QString &t : comunes)
            llenadas << en.literal(t);
        return !en.consultar("SELECT 1 FROM information_schema.TRIGGERS WHERE "
                             "EVENT_OBJECT_SCHEMA = " +
                             en.literal(base) + " AND EVENT_OBJECT_TABLE IN (" +
                             llenadas.join(u',') + ") LIMIT 1")
                    .rows.empty();
    };
    if (data && !structure && !comunes.isEmpty() && !veDisparadores) {
        if (conDisparadores(d, destination))
            r.missing << QStringLiteral("El usuario %1 no puede ver los disparadores del origen "
                                        "(le falta el permiso TRIGGER en la base %2), y sin ellos "
                                        "no se sabe cuales de los disparadores del destino trajo "
                                        "la copia, que no deben disparar al llenar sus tablas")
                             .arg(cuenta, source);
    }

    // The copy's triggers are known by the source's; those on the destination
    // are listed, and dropped, only for a login with TRIGGER on their table.
    // Unseen, they would fire on every row the refill writes.
    if (data && !structure && !comunes.isEmpty() && veDisparadores &&
        !tieneD(QStringLiteral("TRIGGER"), destination, comunes)) {
        if (conDisparadores(*this, source))
            falta(QStringLiteral("TRIGGER"), destination,
                  QStringLiteral("quitar, mientras llena sus tablas, los disparadores que trajo "
                                 "la copia"));
    }

    if (data && !comunes.isEmpty()) {
        if (!tiene(QStringLiteral("SELECT"), source, comunes))
            faltaEn(cuenta, QStringLiteral("SELECT"), source,
                    QStringLiteral("leer las filas de sus tablas"));
        if (!tieneD(QStringLiteral("DELETE"), destination, comunes))
            falta(QStringLiteral("DELETE"), destination, QStringLiteral("vaciar sus tablas"));
        if (!tieneD(QStringLiteral("INSERT"), destination, comunes))
            falta(QStringLiteral("INSERT"), destination, QStringLiteral("llenar sus tablas"));
    }

    // A key of another database is listed only to a login with a right on
    // its table: one that holds none on every table may not see a key
    // whose action a DELETE of the destination would take.
    if (!comunes.isEmpty()) {
        static const char *deTablas[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE",
                                         "DROP", "REFERENCES", "INDEX", "ALTER", "CREATE VIEW",
                                         "SHOW VIEW", "TRIGGER", "DELETE HISTORY"};
        if (std::none_of(std::begin(deTablas), std::end(deTablas), [&](const char *permiso) {
                return pd.global(QString::fromLatin1(permiso));
            }))
            r.unseen << QStringLiteral("Referencias desde otras bases: el usuario %1 no ve las "
                                       "tablas de las bases en que no tiene permisos, y no se "
                                       "pudo comprobar que ninguna haga referencia a las del "
                                       "destino; le falta un permiso global, como SELECT")
                            .arg(cuentaD);
    }
    return r;
}

} // namespace mariadb
