#include "MariaDbEngine.h"

#include "MariaDbCatalog.h"
#include "MariaDbConnection.h"
#include "MariaDbSession.h"
#include "MariaDbDialect.h"
#include "ServerError.h"

#include <QHash>
#include <QSet>
#include <QUuid>
#include <QVersionNumber>
#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

namespace {

// The first row of a result, or none.
QStringList primeraFila(const QueryResultData &d)
{
    return d.rows.empty() ? QStringList() : d.rows.front();
}

// A text as a literal that every SQL mode reads alike: its UTF-8 bytes in
// hexadecimal.
QString literalHexadecimal(const QString &texto)
{
    return QStringLiteral("CONVERT(X'%1' USING utf8mb4)")
        .arg(QString::fromLatin1(texto.toUtf8().toHex()));
}

class MariaDbEngine : public Engine
{
public:
    explicit MariaDbEngine(std::unique_ptr<mariadb::MariaDbSession> sesion)
        : m_hechos(sesion.get()), m_sesion(std::move(sesion))
    {
    }

    void connect(const QString &server, const QString &login, const QString &password) override
    {
        m_catalogos.alConectar();
        m_baseActual.reset();
        m_sesion->connect(server, login, password);
    }

    void cancel() override { m_sesion->cancel(); }

    std::vector<std::unique_ptr<Engine>> openParallelConnections(int count) override
    {
        const QueryResultData ajustes = consultar(
            "SELECT @@log_bin, @@binlog_format, @@max_user_connections, @@max_connections, "
            "(SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = "
            "SUBSTRING_INDEX(USER(), '@', 1))");
        // Statement-based logging refuses writes from sessions that read
        // without locks; such a server fills one table at a time.
        if (count < 1 || ajustes.rows.empty() ||
            (ajustes.rows.front().value(0) == QLatin1String("1") &&
             ajustes.rows.front().value(1).compare(QLatin1String("STATEMENT"),
                                                   Qt::CaseInsensitive) == 0))
            return {};
        // Never more than the login's limit and the server's leave free: a
        // connection refused halfway would only be one fewer, but one taken
        // from the server's last ones is one another client cannot have.
        // The session's value of the login's limit is the account's own.
        const QStringList &fila = ajustes.rows.front();
        const qint64 porUsuario = fila.value(2).toLongLong();
        if (porUsuario > 0)
            count = int(std::min<qint64>(count, porUsuario - fila.value(4).toLongLong()));
        const QueryResultData abiertasEnElServidor =
            consultar("SHOW GLOBAL STATUS LIKE 'Threads_connected'");
        if (!abiertasEnElServidor.rows.empty())
            count = int(std::min<qint64>(count, fila.value(3).toLongLong() -
                                                    abiertasEnElServidor.rows.front()
                                                        .value(1)
                                                        .toLongLong()));
        if (count < 1)
            return {};
        std::vector<std::unique_ptr<Engine>> abiertas;
        // A MariaDB session opens sessions of its kind, and what wraps it
        // hands them on as they are.
        for (std::unique_ptr<Session> &sesion : m_sesion->openParallelSessions(count))
            abiertas.push_back(std::make_unique<MariaDbEngine>(std::unique_ptr<mariadb::MariaDbSession>(
                static_cast<mariadb::MariaDbSession *>(sesion.release()))));
        return abiertas;
    }

    QString beginTransactionStatement() const override
    {
        return QStringLiteral("START TRANSACTION");
    }

    bool deletesFromCreatedTables() const override { return false; }

    std::vector<TableInfo> tablesTiedByTriggers(const QString &database) override
    {
        return m_catalogos.tablesTiedByTriggers(database);
    }

    std::vector<TableInfo> systemVersionedTables(const QString &database) override
    {
        std::vector<TableInfo> tablas;
        for (const TableInfo &t : m_catalogos.tables(database))
            if (m_catalogos.versionada(database, t.name))
                tablas.push_back(t);
        return tablas;
    }

    std::vector<TableInfo> tablesWithoutTransactions(const QString &database) override
    {
        return m_catalogos.tablesWithoutTransactions(database);
    }

    std::vector<TwinTable> tablesWithTwins(const QString &database) override
    {
        return m_catalogos.tablesWithTwins(database);
    }

    QString twinName(const TableInfo &table) const override
    {
        return mariadb::nombreGemela(table.name);
    }

    QString twinTable(const QString &database, const TableInfo &table) const override
    {
        return mariadb::qualifiedTable(
            database, {mariadb::nombreGemela(table.name), QString(), TableKind::User});
    }

    QString createTwinStatement(const QString &database, const TableInfo &table) const override
    {
        const QString gemela = twinTable(database, table);
        // LIKE brings columns, indexes, checks, partitions and options, and
        // no foreign key: the table's own are put on the twin at its swap.
        return QStringLiteral("DROP TABLE IF EXISTS %1;\nCREATE TABLE %1 LIKE %2")
            .arg(gemela, mariadb::qualifiedTable(database, table));
    }

    bool twinLeavesOrphans(const QString &database, const TableInfo &table) override
    {
        return m_catalogos.twinLeavesOrphans(database, table);
    }

    bool twinBreaksKeys(const QString &database, const TableInfo &table) override
    {
        return m_catalogos.twinBreaksKeys(database, table);
    }

    QStringList twinKeyChecks(const QString &database, const TableInfo &table, int tramos,
                              qint64 rowsPerTramo) override
    {
        return m_catalogos.twinKeyChecks(database, table, tramos, rowsPerTramo);
    }

    TwinSwap swapTwinSteps(const QString &database, const TableInfo &table, bool referenced,
                           bool ownKeys) override
    {
        return m_catalogos.swapTwinSteps(database, table, referenced, ownKeys);
    }

    bool swapRefused(const std::exception &error) const override
    {
        // ER_LOCK_WAIT_TIMEOUT: the lock_wait_timeout of the swap ran out.
        const auto *servidor = dynamic_cast<const ServerError *>(&error);
        return servidor && servidor->NativeCode() == 1205;
    }

    QString dropTwinStatement(const QString &database, const TableInfo &table) const override
    {
        return QStringLiteral("DROP TABLE IF EXISTS ") + twinTable(database, table);
    }

    QString leftoverTwinsStatement(const QString &database) override
    {
        return m_catalogos.leftoverTwinsStatement(database);
    }

    QStringList unfinishedSwaps(const QString &database) override
    {
        return m_catalogos.unfinishedSwaps(database);
    }

    QString recordTriggersStatement(const QString &database,
                                    const std::vector<SetAsideTrigger> &triggers) override
    {
        return m_catalogos.recordTriggersStatement(database, triggers);
    }

    std::vector<SetAsideTrigger> recordedTriggers(const QString &database) override
    {
        return m_catalogos.recordedTriggers(database);
    }

    QString forgetTriggersStatement(const QString &database, const QStringList &names) override
    {
        return m_catalogos.forgetTriggersStatement(database, names);
    }


    WriteSetLimits writeSetLimits() const override
    {
        return m_hechos->writeSetLimits();
    }

    QString clusterNodeUnready() override
    {
        if (!writeSetLimits().cluster)
            return {};
        return mariadb::estadoDelNodo(
            consultar("SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_ready', "
                      "'wsrep_local_state_comment')"));
    }

    QString streamingStatement(qint64 fragmentBytes) const override
    {
        if (!writeSetLimits().streaming)
            return {};
        return QStringLiteral("SET SESSION wsrep_trx_fragment_unit = 'bytes', "
                              "wsrep_trx_fragment_size = %1")
            .arg(std::max<qint64>(0, fragmentBytes));
    }

    std::vector<TableSize> tableSizes(const QString &database) override
    {
        return m_catalogos.tableSizes(database);
    }

    QString truncateStatement(const QString &database, const TableInfo &table,
                              bool referenced) const override
    {
        return const_cast<mariadb::Catalogos &>(m_catalogos)
            .truncateStatement(database, table, referenced);
    }

    bool rowsReferTo(const QString &database, const TableInfo &table) override
    {
        return m_catalogos.rowsReferTo(database, table);
    }

    QString deletePieceStatement(const QString &qualifiedTable, qint64 maxRows) const override
    {
        return QStringLiteral("DELETE FROM %1 LIMIT %2").arg(qualifiedTable).arg(maxRows);
    }

    bool isWriteConflict(const std::exception &error) const override
    {
        // A cluster aborts a transaction that loses to another node's write
        // with the deadlock's own error.
        const auto *servidor = dynamic_cast<const ServerError *>(&error);
        return servidor && servidor->NativeCode() == ER_LOCK_DEADLOCK;
    }

    void keepAlive() override { m_sesion->keepAlive(); }

    int keepAliveIntervalMs() const override { return m_sesion->keepAliveIntervalMs(); }

    QStringList keyRanges(const QString &sourceDatabase, const TableInfo &source,
                          const QString &destinationDatabase, const TableInfo &destination,
                          const TramoBounds &bounds) override
    {
        return m_catalogos.keyRanges(sourceDatabase, source, destinationDatabase, destination,
                                     bounds);
    }

    qint64 sessionId() const override { return m_sesion->sessionId(); }

    // InnoDB counts each transaction's rows as it writes them; so it does
    // for the statements of a copy, into an empty table too (it stops
    // counting only for inserts with both unique and foreign key checks
    // off, which a copy never turns off together). Seeing other sessions'
    // transactions needs PROCESS; without it nothing is read again. The
    // server answers from what it gathered when last asked, and gathers
    // again only when that was more than a tenth of a second before,
    // whoever asked: reads well apart see the counts move.
    std::vector<qint64> rowsWrittenBySessions(const std::vector<qint64> &sessions) override
    {
        std::vector<qint64> filas(sessions.size(), -1);
        QByteArray lista;
        for (const qint64 sesion : sessions)
            if (sesion > 0)
                lista += (lista.isEmpty() ? "" : ",") + QByteArray::number(sesion);
        if (lista.isEmpty() || m_sinVerTransacciones)
            return filas;
        QueryResultData datos;
        const int error = m_hechos->readBeside(
            "SELECT trx_mysql_thread_id, trx_rows_modified FROM information_schema.INNODB_TRX "
            "WHERE trx_mysql_thread_id IN (" +
                lista + ")",
            datos);
        if (error == ER_SPECIFIC_ACCESS_DENIED_ERROR)
            m_sinVerTransacciones = true;
        if (error)
            return filas;
        QHash<qint64, qint64> porSesion;
        for (const QStringList &fila : datos.rows)
            porSesion.insert(fila.value(0).toLongLong(), fila.value(1).toLongLong());
        for (size_t i = 0; i < sessions.size(); ++i)
            if (sessions[i] > 0)
                filas[i] = porSesion.value(sessions[i], 0);
        return filas;
    }

    // A bulk load into an empty table counts one row in its transaction
    // and none in the table until it ends; the server's Handler_write, the
    // sum over every session as it stands, follows each row the load hands
    // InnoDB (it stands still only while the indexes are built at its end).
    // It needs no privilege.
    qint64 rowsWrittenByServer() override
    {
        if (m_hechos->cancelled())
            return -1;
        QueryResultData datos;
        if (m_hechos->readBeside("SHOW GLOBAL STATUS LIKE 'Handler\\_write'", datos) != 0 ||
            datos.rows.empty())
            return -1;
        bool numero = false;
        const qint64 filas = datos.rows.front().value(1).toLongLong(&numero);
        return numero ? filas : -1;
    }

    // InnoDB's count of a table's rows follows every row written, and its
    // statistics replace it by a sampled estimate now and then. The names
    // go as hexadecimal literals: no connection's escaping is needed, and
    // the catalog still opens that one table alone. A read never waits
    // long for a table another session is changing the structure of.
    qint64 rowsHeldNow(const QString &database, const TableInfo &table) override
    {
        if (m_hechos->cancelled())
            return -1;
        const auto hexadecimal = [](const QString &texto) {
            return "_utf8mb4 X'" + texto.toUtf8().toHex() + '\'';
        };
        QueryResultData datos;
        if (m_hechos->readBeside("SET STATEMENT lock_wait_timeout = 1 FOR SELECT TABLE_ROWS FROM "
                             "information_schema.TABLES WHERE TABLE_SCHEMA = " +
                                 hexadecimal(database) +
                                 " AND TABLE_NAME = " + hexadecimal(table.name),
                             datos) != 0 ||
            datos.rows.empty() || datos.rows.front().value(0).isNull())
            return -1;
        return datos.rows.front().value(0).toLongLong();
    }

    std::vector<std::pair<TableInfo, qint64>> estimatedRows(const QString &database) override
    {
        return m_catalogos.estimatedRows(database);
    }

    void interrupt() override { m_sesion->interrupt(); }

    void clearInterrupt() override { m_sesion->clearInterrupt(); }

    QStringList databases() override { return m_catalogos.databases(); }

    QString resolveDatabase(const QString &name) override
    {
        // The server itself decides whether the name exists and answers with
        // its own message; the name travels as the protocol's argument, never
        // inside a statement.
        usarBase(name, true);
        return name;
    }

    std::vector<TableInfo> tables(const QString &database) override
    {
        return m_catalogos.tables(database);
    }

    std::vector<ColumnInfo> columns(const QString &database, const TableInfo &table) override
    {
        return m_catalogos.columns(database, table);
    }

    std::vector<ModuleInfo> functions(const QString &database) override
    {
        return m_catalogos.functions(database);
    }

    std::vector<ModuleInfo> procedures(const QString &database) override
    {
        return m_catalogos.procedures(database);
    }

    std::vector<ForeignKeyInfo> foreignKeys(const QString &database) override
    {
        return m_catalogos.foreignKeys(database);
    }

    // Generated columns and checks cannot call stored functions here.
    std::vector<TableFunctionUse> functionsUsedByTables(const QString &) override { return {}; }

    QString scriptTable(const QString &database, const TableInfo &table, qint64 flags,
                        const QStringList &foreignKeysLeftOut) override
    {
        return m_catalogos.scriptTable(database, table, flags, foreignKeysLeftOut);
    }

    void prefetchTableScripts(const QString &database,
                              const std::vector<TableInfo> &tables) override
    {
        m_catalogos.leerCreaciones(database, tables);
    }

    void forgetCatalog(const QString &database) override
    {
        m_catalogos.olvidarCatalogos(database, QString());
    }

    QString scriptForeignKeys(const QString &database, const TableInfo &table,
                              const QStringList &names) override
    {
        return m_catalogos.scriptForeignKeys(database, table, names);
    }

    QString scriptFunction(const QString &database, const ModuleInfo &f, qint64 flags) override
    {
        return m_catalogos.scriptRutina("FUNCTION", QStringLiteral("la funcion"), database, f,
                                        flags);
    }

    QString scriptProcedure(const QString &database, const ModuleInfo &p, qint64 flags) override
    {
        return m_catalogos.scriptRutina("PROCEDURE", QStringLiteral("el procedimiento"), database,
                                        p, flags);
    }

    std::vector<ObjectInfo> objects(const QString &database, ObjectKind kind) override
    {
        return m_catalogos.objects(database, kind);
    }

    QString scriptObject(const QString &database, const ObjectInfo &object, qint64 flags) override
    {
        return m_catalogos.scriptObject(database, object, flags);
    }

    QString dropObjectStatement(const ObjectInfo &object) const override
    {
        const char *tipo = object.kind == ObjectKind::Trigger    ? "TRIGGER"
                           : object.kind == ObjectKind::Event    ? "EVENT"
                           : object.kind == ObjectKind::Sequence ? "SEQUENCE"
                                                                 : "VIEW";
        return QStringLiteral("DROP %1 IF EXISTS %2")
            .arg(QLatin1String(tipo), mariadb::quoteIdentifier(object.name));
    }

    // The server writes a view's names qualified with their database; a
    // routine, trigger or event keeps its text as written.
    QString retargetDatabase(const QString &script, const QString &from,
                             const QString &to) const override
    {
        return mariadb::redirigirBase(script, from, to);
    }

    QString placeTrigger(const QString &script, const QString &follows,
                         const QString &precedes) const override
    {
        return mariadb::colocarDisparador(script, follows, precedes);
    }

    std::vector<TableSequenceUse> sequencesUsedByTables(const QString &database) override
    {
        return m_catalogos.sequencesUsedByTables(database);
    }

    QString raiseSequence(const QString &sourceDatabase, const ObjectInfo &source,
                          const QString &destinationDatabase) override
    {
        return m_catalogos.raiseSequence(sourceDatabase, source, destinationDatabase);
    }

    bool mayUseDefiner(const QString &definer) override
    {
        return m_catalogos.mayUseDefiner(definer);
    }

    std::vector<OuterForeignKey> foreignKeysFromOtherDatabases(const QString &database) override
    {
        return m_catalogos.foreignKeysFromOtherDatabases(database);
    }

    RightsCheck checkRights(const QString &source, const QString &destination, bool structure,
                            bool data) override
    {
        return m_catalogos.checkRights(source, destination, structure, data);
    }

    void executeImmediate(const QString &database, const QString &batch) override
    {
        usarBase(database, false);
        static const QSet<QString> filas = {QStringLiteral("DELETE"), QStringLiteral("INSERT"),
                                            QStringLiteral("REPLACE"), QStringLiteral("UPDATE"),
                                            QStringLiteral("SET")};
        // A copy's INSERT keeps its zeros under a SET STATEMENT of its own,
        // and changes rows alone all the same.
        mariadb::Efecto efecto = efectoDe(QString(batch).remove(mariadb::conCeroPropio), filas);
        // The batches of a twin change twins alone, which no catalog lists,
        // and a swap leaves the table as the catalog read it: every table
        // of a refill would otherwise read the database's columns again.
        if (batch.contains(mariadb::prefijoGemelas))
            efecto.soloFilas = true;
        struct AlTerminar
        {
            MariaDbEngine *motor;
            const QString &base;
            const QString &batch;
            mariadb::Efecto efecto;
            ~AlTerminar()
            {
                if (!efecto.soloFilas)
                    motor->m_catalogos.olvidarCatalogos(base, batch);
                if (efecto.cambiaBase)
                    motor->m_baseActual.reset();
            }
        } alTerminar{this, database, batch, efecto};
        try {
            m_sesion->execute(batch);
        } catch (...) {
            // An object's creation that failed leaves the session under the
            // object's modes, which no later statement is written for.
            if (mariadb::cambiaModos(batch)) {
                try {
                    m_sesion->execute(mariadb::modosDeVuelta());
                } catch (const std::exception &) {
                    // Lost or closed: no session is left to set back.
                }
            }
            throw;
        }
    }

    qint64 affectedRows() const override { return m_sesion->affectedRows(); }

    QueryResultData executeWithResults(const QString &statement) override
    {
        static const QSet<QString> lecturas = {
            QStringLiteral("SELECT"),   QStringLiteral("SHOW"),    QStringLiteral("DESC"),
            QStringLiteral("DESCRIBE"), QStringLiteral("EXPLAIN"), QStringLiteral("WITH"),
            QStringLiteral("VALUES"),   QStringLiteral("DELETE"),  QStringLiteral("INSERT"),
            QStringLiteral("REPLACE"),  QStringLiteral("UPDATE"),  QStringLiteral("SET")};
        const mariadb::Efecto efecto = efectoDe(statement, lecturas);
        struct AlTerminar
        {
            MariaDbEngine *motor;
            mariadb::Efecto efecto;
            ~AlTerminar()
            {
                // Without a database context of its own, a statement that may
                // change structure may have changed any database's.
                if (!efecto.soloFilas)
                    motor->m_catalogos.clear();
                if (efecto.cambiaBase)
                    motor->m_baseActual.reset();
            }
        } alTerminar{this, efecto};
        return m_sesion->query(statement);
    }

    RightsCheck checkRightsAcross(const QString &source, Engine &destinationServer,
                                  const QString &destination, bool structure, bool data) override
    {
        // The destination's catalogs read through the other engine's own
        // queries; its literals in hexadecimal, which read alike under any
        // SQL mode of that server.
        mariadb::Catalogos enDestino(
            [&destinationServer](const QByteArray &sql) {
                return destinationServer.executeWithResults(QString::fromUtf8(sql));
            },
            [](const QString &texto) { return literalHexadecimal(texto); });
        return m_catalogos.checkRights(source, destination, structure, data, &enDestino);
    }

    QString serverKind() const override { return QStringLiteral("MariaDB/MySQL"); }

    QString serverIdentity() override
    {
        const QStringList f =
            primeraFila(consultar("SELECT @@hostname, @@port, @@datadir, VERSION()"));
        return QStringLiteral("%1, puerto %2, datos en %3 (%4)")
            .arg(f.value(0), f.value(1), f.value(2), f.value(3));
    }

    bool sameServerAs(Engine &other) override
    {
        // A lock by name is one for the whole server: taken here, the other
        // sees it held by this very session only where it is the same
        // server, whatever name, address, socket or port reached either.
        const QString marca =
            QStringLiteral("orveldata-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        std::optional<bool> mismo;
        try {
            const QStringList tomada = primeraFila(
                consultar(("SELECT GET_LOCK('" + marca + "', 0), CONNECTION_ID()").toUtf8()));
            if (tomada.value(0) == QLatin1String("1")) {
                try {
                    const QString quien =
                        primeraFila(other.executeWithResults(
                                        QStringLiteral("SELECT IS_USED_LOCK('%1')").arg(marca)))
                            .value(0);
                    mismo = quien == tomada.value(1);
                } catch (...) {
                    consultar(("DO RELEASE_LOCK('" + marca + "')").toUtf8());
                    throw;
                }
                consultar(("DO RELEASE_LOCK('" + marca + "')").toUtf8());
            }
        } catch (const ServerError &) {
            // A server that takes no such locks: told by what it says it is.
        }
        if (mismo && *mismo)
            return true;
        // Two nodes of one cluster hold the same databases: one database
        // copied from one node onto the other is copied onto itself.
        const auto cluster = [](const QueryResultData &d) {
            return d.rows.empty() ? QString() : d.rows.front().value(1);
        };
        const QString uuid = QStringLiteral("SHOW STATUS LIKE 'wsrep_cluster_state_uuid'");
        const QString esteCluster = cluster(consultar(uuid.toUtf8()));
        if (!esteCluster.isEmpty() && esteCluster == cluster(other.executeWithResults(uuid)))
            return true;
        return mismo ? false : serverIdentity() == other.serverIdentity();
    }

    ServerFeatures featuresUsed(const QString &database) override
    {
        const QString b = m_hechos->literal(database);
        const QStringList partes = {
            QStringLiteral("SELECT 'c' AS k, COLLATION_NAME AS v FROM information_schema.COLUMNS "
                           "WHERE TABLE_SCHEMA = %1"),
            QStringLiteral("SELECT 'j', CHARACTER_SET_NAME FROM information_schema.COLUMNS "
                           "WHERE TABLE_SCHEMA = %1"),
            QStringLiteral("SELECT 'c', TABLE_COLLATION FROM information_schema.TABLES WHERE "
                           "TABLE_SCHEMA = %1"),
            QStringLiteral("SELECT 'm', ENGINE FROM information_schema.TABLES WHERE "
                           "TABLE_SCHEMA = %1"),
            QStringLiteral("SELECT 't', TABLE_TYPE FROM information_schema.TABLES WHERE "
                           "TABLE_SCHEMA = %1"),
            QStringLiteral("SELECT 'c', DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
                           "WHERE SCHEMA_NAME = %1"),
            QStringLiteral("SELECT 'j', DEFAULT_CHARACTER_SET_NAME FROM "
                           "information_schema.SCHEMATA WHERE SCHEMA_NAME = %1"),
            QStringLiteral("SELECT 'c', COLLATION_CONNECTION FROM information_schema.ROUTINES "
                           "WHERE ROUTINE_SCHEMA = %1"),
            QStringLiteral("SELECT 'c', DATABASE_COLLATION FROM information_schema.ROUTINES "
                           "WHERE ROUTINE_SCHEMA = %1"),
            QStringLiteral("SELECT 'j', CHARACTER_SET_CLIENT FROM information_schema.ROUTINES "
                           "WHERE ROUTINE_SCHEMA = %1"),
            QStringLiteral("SELECT 'c', COLLATION_CONNECTION FROM information_schema.VIEWS "
                           "WHERE TABLE_SCHEMA = %1"),
            QStringLiteral("SELECT 'j', CHARACTER_SET_CLIENT FROM information_schema.VIEWS "
                           "WHERE TABLE_SCHEMA = %1"),
            QStringLiteral("SELECT 'c', COLLATION_CONNECTION FROM information_schema.TRIGGERS "
                           "WHERE EVENT_OBJECT_SCHEMA = %1"),
            QStringLiteral("SELECT 'c', DATABASE_COLLATION FROM information_schema.TRIGGERS "
                           "WHERE EVENT_OBJECT_SCHEMA = %1"),
            QStringLiteral("SELECT 'j', CHARACTER_SET_CLIENT FROM information_schema.TRIGGERS "
                           "WHERE EVENT_OBJECT_SCHEMA = %1"),
            QStringLiteral("SELECT 'c', COLLATION_CONNECTION FROM information_schema.EVENTS "
                           "WHERE EVENT_SCHEMA = %1"),
            QStringLiteral("SELECT 'c', DATABASE_COLLATION FROM information_schema.EVENTS "
                           "WHERE EVENT_SCHEMA = %1"),
            QStringLiteral("SELECT 'j', CHARACTER_SET_CLIENT FROM information_schema.EVENTS "
                           "WHERE EVENT_SCHEMA = %1")};
        QString sql = QStringLiteral("SELECT DISTINCT k, v FROM (");
        for (qsizetype i = 0; i < partes.size(); ++i)
            sql += (i ? QStringLiteral(" UNION ALL ") : QString()) + partes.at(i).arg(b);
        sql += QStringLiteral(") x WHERE v IS NOT NULL AND v <> '' ORDER BY k, v");
        ServerFeatures usadas;
        for (const QStringList &fila : consultar(sql.toUtf8()).rows) {
            const QString &v = fila.value(1);
            switch (fila.value(0).at(0).unicode()) {
            case 'c':
                usadas.collations << v;
                break;
            case 'j':
                usadas.characterSets << v;
                break;
            case 'm':
                usadas.storageEngines << v;
                break;
            default:
                if (v == QLatin1String("SEQUENCE"))
                    usadas.features << QStringLiteral("secuencias");
                else if (v == QLatin1String("SYSTEM VERSIONED"))
                    usadas.features << QStringLiteral("tablas versionadas por el sistema");
            }
        }
        return usadas;
    }

    ServerFeatures featuresOffered() override
    {
        ServerFeatures hay;
        for (const QStringList &fila : consultar("SHOW COLLATION").rows) {
            hay.collations << fila.value(0);
            if (!hay.characterSets.contains(fila.value(1)))
                hay.characterSets << fila.value(1);
        }
        for (const QStringList &fila :
             consultar("SELECT ENGINE FROM information_schema.ENGINES WHERE SUPPORT IN "
                       "('YES', 'DEFAULT')")
                 .rows)
            hay.storageEngines << fila.value(0);
        // Sequences and system-versioned tables came with MariaDB 10.3.
        const QString version = primeraFila(consultar("SELECT VERSION()")).value(0);
        if (m_hechos->isMariaDb() &&
            QVersionNumber::fromString(version) >= QVersionNumber(10, 3, 4))
            hay.features << QStringLiteral("secuencias")
                         << QStringLiteral("tablas versionadas por el sistema");
        return hay;
    }

    QStringList missingAccounts(const QStringList &accounts) override
    {
        // A definer is written user@host, split at its last @.
        QSet<QString> hay;
        for (const QStringList &fila : consultar("SELECT User, Host FROM mysql.user").rows)
            hay.insert(fila.value(0) + u'@' + fila.value(1));
        try {
            for (const QStringList &fila :
                 consultar("SELECT User, Host FROM mysql.roles_mapping").rows)
                hay.insert(fila.value(0) + u'@' + fila.value(1));
        } catch (const ServerError &) {
            // No roles here (MySQL).
        }
        QStringList faltan;
        for (const QString &cuenta : accounts)
            if (!hay.contains(cuenta) && !faltan.contains(cuenta))
                faltan << cuenta;
        return faltan;
    }

    std::vector<DefinedObject> definers(const QString &database) override
    {
        const QString b = m_hechos->literal(database);
        std::vector<DefinedObject> definidos;
        const QString sql =
            QStringLiteral(
                "SELECT ROUTINE_TYPE, ROUTINE_NAME, DEFINER FROM information_schema.ROUTINES "
                "WHERE ROUTINE_SCHEMA = %1 UNION ALL SELECT 'VIEW', TABLE_NAME, DEFINER FROM "
                "information_schema.VIEWS WHERE TABLE_SCHEMA = %1 UNION ALL SELECT 'TRIGGER', "
                "TRIGGER_NAME, DEFINER FROM information_schema.TRIGGERS WHERE "
                "EVENT_OBJECT_SCHEMA = %1 UNION ALL SELECT 'EVENT', EVENT_NAME, DEFINER FROM "
                "information_schema.EVENTS WHERE EVENT_SCHEMA = %1")
                .arg(b);
        for (const QStringList &fila : consultar(sql.toUtf8()).rows) {
            if (fila.value(2).isEmpty())
                continue;
            const QString &tipo = fila.value(0);
            const QString clase =
                tipo == QLatin1String("FUNCTION")    ? QStringLiteral("la funcion ")
                : tipo == QLatin1String("PROCEDURE") ? QStringLiteral("el procedimiento ")
                : tipo == QLatin1String("VIEW")      ? QStringLiteral("la vista ")
                : tipo == QLatin1String("TRIGGER")   ? QStringLiteral("el disparador ")
                                                     : QStringLiteral("el evento ");
            definidos.push_back({clase + fila.value(1), fila.value(2)});
        }
        return definidos;
    }

    QStringList databasesNamedIn(const QString &script) const override
    {
        return mariadb::basesNombradas(script);
    }

    QString dataDirectory() override
    {
        QString carpeta = m_sesion->query(QStringLiteral("SELECT @@datadir")).rows.at(0).value(0);
        if (!carpeta.endsWith(QLatin1Char('/')))
            carpeta += QLatin1Char('/');
        return carpeta;
    }

    void createDatabase(const DatabaseDefinition &definition) override
    {
        // Databases have no files of their own here: the file objects are
        // accepted and left aside.
        m_sesion->execute(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(definition.name));
    }

    QString quoteIdentifier(const QString &name) const override
    {
        return mariadb::quoteIdentifier(name);
    }

    QString qualifiedTable(const QString &database, const TableInfo &table) const override
    {
        return mariadb::qualifiedTable(database, table);
    }

    QString collationQuery() const override { return QStringLiteral("SHOW COLLATION"); }

    // The auto-increment column takes the source's values, 0 among them.
    // MySQL has no SET STATEMENT: there the session's mode decides.
    QString insertBatch(const QString &, const QString &insertStatement,
                        bool destinationHasIdentity) const override
    {
        if (!destinationHasIdentity || !m_hechos->isMariaDb())
            return insertStatement;
        return mariadb::conCeroPropio + insertStatement;
    }

    // The bulk load of an empty InnoDB table needs both checks off for the
    // statement; neither switch reaches past it.
    QString bulkInsertBatch(const QString &insertBatch) const override
    {
        // Not on a cluster node, whose write sets the load was not measured
        // against.
        if (!m_hechos->loadsInBulk() || writeSetLimits().cluster)
            return {};
        const QString sinComprobar =
            QStringLiteral("SET STATEMENT unique_checks = 0, foreign_key_checks = 0");
        // One SET STATEMENT holds them all: they do not nest.
        if (insertBatch.startsWith(mariadb::conCeroPropio))
            return sinComprobar + QStringLiteral(", ") +
                   insertBatch.mid(QStringLiteral("SET STATEMENT ").size());
        return sinComprobar + QStringLiteral(" FOR ") + insertBatch;
    }

    QString anyRowQuery(const QString &qualifiedTable) const override
    {
        return QStringLiteral("SELECT 1 FROM ") + qualifiedTable + QStringLiteral(" LIMIT 1");
    }

    qint64 nextAutoIncrement(const QString &database, const TableInfo &table) override
    {
        const QueryResultData r = m_sesion->query(
            QStringLiteral("SELECT AUTO_INCREMENT FROM information_schema.TABLES WHERE "
                           "TABLE_SCHEMA = ") +
            m_hechos->literal(database) + QStringLiteral(" AND TABLE_NAME = ") +
            m_hechos->literal(table.name));
        bool numero = false;
        const qint64 siguiente =
            r.rows.empty() ? -1 : r.rows.front().value(0).toLongLong(&numero);
        return numero ? siguiente : -1;
    }

    QString setAutoIncrementStatement(const QString &qualifiedTable, qint64 next) const override
    {
        return QStringLiteral("ALTER TABLE ") + qualifiedTable +
               QStringLiteral(" AUTO_INCREMENT = ") + QString::number(next);
    }

    bool checksForeignKeysPerRow() const override { return true; }

    // The server only switches every key of the session off at once.
    QString suspendForeignKeys(const std::vector<ForeignKeyInfo> &) const override
    {
        return QStringLiteral("SET FOREIGN_KEY_CHECKS = 0");
    }

    QString resumeForeignKeys(const std::vector<ForeignKeyInfo> &) const override
    {
        return QStringLiteral("SET FOREIGN_KEY_CHECKS = 1");
    }

    QString verifyForeignKey(const ForeignKeyInfo &key) const override
    {
        return mariadb::verifyForeignKey(key);
    }

    QString dropForeignKeyStatement(const ForeignKeyInfo &key) const override
    {
        return QStringLiteral("ALTER TABLE ") + quoteIdentifier(key.table.name) +
               QStringLiteral(" DROP FOREIGN KEY ") + quoteIdentifier(key.name);
    }

    bool databasesHaveFiles() const override { return false; }

    qint64 roundTrips() const override { return m_sesion->roundTrips(); }

    void wrapSession(const SessionWrapper &wrap) override { m_sesion = wrap(std::move(m_sesion)); }

    bool carriesRowsAcrossServers() const override { return true; }

    QString readExpression(const ColumnInfo &column) const override
    {
        // The text protocol writes a FLOAT with six digits, which another
        // FLOAT does not read back as the same value; the DOUBLE it widens
        // to, written in full, does.
        if (column.datatype.compare(QLatin1String("float"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("CAST(") + quoteIdentifier(column.name) +
                   QStringLiteral(" AS DOUBLE)");
        return quoteIdentifier(column.name);
    }

    void readRows(const QString &select, qint64 rowsPerBlock,
                  const std::function<bool(RowBlock &)> &block) override
    {
        m_sesion->streamRows(select, rowsPerBlock, block);
    }

    qint64 writeRows(const QString &qualifiedTable, const QString &columns,
                     bool destinationHasIdentity,
                     const std::function<bool(RowBlock &)> &next) override
    {
        return m_sesion->insertRows(insertBatch(qualifiedTable,
                                                QStringLiteral("INSERT INTO ") + qualifiedTable +
                                                    QStringLiteral(" (") + columns +
                                                    QStringLiteral(") VALUES"),
                                                destinationHasIdentity),
                                    next);
    }

private:
    mariadb::Efecto efectoDe(const QString &texto, const QSet<QString> &inocuas)
    {
        return mariadb::efectoDe(texto, inocuas, m_hechos->backslashEscapes());
    }

    void usarBase(const QString &base, bool siempre)
    {
        if (!siempre && m_baseActual && *m_baseActual == base)
            return;
        m_baseActual.reset();
        m_sesion->useDatabase(base);
        m_baseActual = base;
    }

    QueryResultData consultar(const QByteArray &sql)
    {
        return m_sesion->query(QString::fromUtf8(sql));
    }

    QueryResultData consultar(const char *sql) { return consultar(QByteArray(sql)); }

    // The facts of the connection (its escaping, its server), read where
    // the engine runs; they are fixed at the connect.
    mariadb::MariaDbSession *m_hechos;
    // Every talk with the server goes through it: the session itself, or
    // what wrapSession put around it, which owns it.
    std::unique_ptr<Session> m_sesion;
    std::atomic<bool> m_sinVerTransacciones{false}; // the login lacks PROCESS
    std::optional<QString> m_baseActual;
    mariadb::Catalogos m_catalogos{
        [this](const QByteArray &sql) { return consultar(sql); },
        [this](const QString &texto) { return m_hechos->literal(texto); },
        [this](const QByteArray &sql) { return m_sesion->queryAll(QString::fromUtf8(sql)); }};
};

} // namespace

std::unique_ptr<Engine> createMariaDbEngine(const QString &serverName)
{
    return createMariaDbEngine(mariadb::createMariaDbSession(serverName));
}

std::unique_ptr<Engine> createMariaDbEngine(std::unique_ptr<mariadb::MariaDbSession> session)
{
    return std::make_unique<MariaDbEngine>(std::move(session));
}
