#pragma once

#include "Engine.h"
#include "MariaDbDialect.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace mariadb {

// The catalogs of the databases one connection reaches, read from
// information_schema and SHOW CREATE as they are first asked for and kept
// until a statement may have changed them, and the scripts made from them.
// Every read goes through the connection's own query: it counts as a round
// trip, and an interrupt or a cancel stops it as it stops the engine's own.
class Catalogos
{
public:
    // consultar: runs a query on the connection, its first result set back;
    // literal: a text as a string literal, escaped by that connection.
    using Consulta = std::function<QueryResultData(const QByteArray &sql)>;
    using Literal = std::function<QString(const QString &texto)>;
    // varias: runs several queries in one round trip, every result set back.
    using Varias = std::function<std::vector<QueryResultData>(const QByteArray &sql)>;

    Catalogos(Consulta consultar, Literal literal, Varias varias = {});

    QStringList databases();
    std::vector<TableInfo> tables(const QString &database);
    // Whether a table of the last tables() reading keeps its history.
    bool versionada(const QString &database, const QString &table);
    std::vector<ColumnInfo> columns(const QString &database, const TableInfo &table);
    std::vector<ModuleInfo> functions(const QString &database);
    std::vector<ModuleInfo> procedures(const QString &database);
    std::vector<ForeignKeyInfo> foreignKeys(const QString &database);

    // The tables a write to the database may reach through its triggers,
    // and the routines and views those call; throws where the login cannot
    // see all of what they run.
    std::vector<TableInfo> tablesTiedByTriggers(const QString &database);
    // Tables of engines that keep no transactions.
    std::vector<TableInfo> tablesWithoutTransactions(const QString &database);

    // Engine::tablesWithTwins, twinLeavesOrphans, twinBreaksKeys,
    // swapTwinSteps and leftoverTwinsStatement.
    std::vector<Engine::TwinTable> tablesWithTwins(const QString &database);
    bool twinLeavesOrphans(const QString &database, const TableInfo &table);
    bool twinBreaksKeys(const QString &database, const TableInfo &table);
    QStringList twinKeyChecks(const QString &database, const TableInfo &table, int tramos,
                              qint64 rowsPerTramo);
    Engine::TwinSwap swapTwinSteps(const QString &database, const TableInfo &table,
                                   bool referenced, bool ownKeys);
    bool rowsReferTo(const QString &database, const TableInfo &table);
    QString leftoverTwinsStatement(const QString &database);
    QStringList unfinishedSwaps(const QString &database);
    // Engine::recordTriggersStatement, recordedTriggers, forgetTriggersStatement.
    QString recordTriggersStatement(const QString &database,
                                    const std::vector<Engine::SetAsideTrigger> &triggers);
    std::vector<Engine::SetAsideTrigger> recordedTriggers(const QString &database);
    QString forgetTriggersStatement(const QString &database, const QStringList &names);

    // Engine::keyRanges: with a ceiling on the rows, the source's rows are
    // counted; without, the server's estimate decides how many tramos. The
    // ends of the key the tables share say where they lie.
    QStringList keyRanges(const QString &sourceDatabase, const TableInfo &source,
                          const QString &destinationDatabase, const TableInfo &destination,
                          const Engine::TramoBounds &bounds);

    // Engine::tableSizes and truncateStatement.
    std::vector<Engine::TableSize> tableSizes(const QString &database);
    QString truncateStatement(const QString &database, const TableInfo &table, bool referenced);

    // Engine::estimatedRows, read afresh; keyRanges then uses the same read.
    std::vector<std::pair<TableInfo, qint64>> estimatedRows(const QString &database);

    QString scriptTable(const QString &database, const TableInfo &table, qint64 flags,
                        const QStringList &foreignKeysLeftOut);
    QString scriptForeignKeys(const QString &database, const TableInfo &table,
                              const QStringList &names);
    // tipo: FUNCTION or PROCEDURE; clase: how a message names one.
    QString scriptRutina(const char *tipo, const QString &clase, const QString &database,
                         const ModuleInfo &rutina, qint64 flags);

    // Sequences, views, triggers and events, one read a kind.
    std::vector<ObjectInfo> objects(const QString &database, ObjectKind kind);
    QString scriptObject(const QString &database, const ObjectInfo &object, qint64 flags);
    std::vector<TableSequenceUse> sequencesUsedByTables(const QString &database);
    QString raiseSequence(const QString &sourceDatabase, const ObjectInfo &source,
                          const QString &destinationDatabase);
    bool mayUseDefiner(const QString &definer);
    // Engine::foreignKeysFromOtherDatabases and checkRights.
    std::vector<Engine::OuterForeignKey> foreignKeysFromOtherDatabases(const QString &database);
    // False only where the server's own list of keys shows that no key of
    // another database refers to a table of `database`.
    bool otraBasePuedeReferir(const QString &database);
    // " AND <columna> = 'database'" where no other database refers to it,
    // from the answer of this run's last check (read now if none); else
    // nothing. A key view filtered on the referenced side alone opens every
    // table of the server, and fails when one of them is under an online
    // ALTER of another session (1684); filtered on the referring side, it
    // opens the database's own tables only.
    QString soloDeLaBase(const QString &database, const char *columna);
    // enDestino: the destination's server's catalogs, where it is another
    // server; what the run needs there is asked of it.
    Engine::RightsCheck checkRights(const QString &source, const QString &destination,
                                    bool structure, bool data, Catalogos *enDestino = nullptr);

    // After a batch that may have changed a catalog: the database it ran in
    // and every other database it names are read afresh next time.
    void olvidarCatalogos(const QString &base, const QString &batch);
    // Engine::prefetchTableScripts.
    void leerCreaciones(const QString &database, const std::vector<TableInfo> &tables);
    // Every database is read afresh next time.
    void clear();
    // A new connection, maybe to another server: nothing read is kept.
    void alConectar();

private:
    // A key of another table that refers to this one: the referring table,
    // the key's name, its columns and the columns they refer to, in order.
    struct LlaveQueRefiere
    {
        QString hija, nombre;
        QStringList columnas, referidas;
        QString base, tabla; // the child's database and name, unquoted
    };
    std::vector<LlaveQueRefiere> llavesQueRefierenA(const QString &database,
                                                    const TableInfo &table);
    struct Catalogo
    {
        bool tablasLeidas = false;
        std::vector<TableInfo> tablas;
        QSet<QString> versionadas;
        bool columnasLeidas = false;
        QHash<QString, std::vector<ColumnInfo>> columnas;
        bool llavesLeidas = false;
        std::vector<ForeignKeyInfo> llaves;
        bool filasLeidas = false;
        QHash<QString, qint64> filas; // the server's estimate of each table's rows
        bool rutinasLeidas = false;
        std::vector<ModuleInfo> funciones;
        std::vector<ModuleInfo> procedimientos;
        QHash<int, std::vector<ObjectInfo>> objetos; // by kind, once read
        QHash<QString, QString> creaciones; // SHOW CREATE TABLE, read ahead, by table
    };

    // The session's account (user@host) and its rights, read now.
    struct Sesion
    {
        QString cuenta;
        Permisos permisos;
    };
    Sesion sesion();
    // Whether the database holds the record of set-aside work, and the
    // statements that drop entries from it (and it, once empty).
    bool hayRegistro(const QString &database);
    QString olvidarEnRegistro(const QString &database, const QString &clase,
                              const QStringList &nombres);

    QueryResultData consultar(const QByteArray &sql);
    QueryResultData consultar(const QString &sql);
    QueryResultData consultar(const char *sql);
    QString literal(const QString &texto);

    void leerFilas(const QString &database);
    qint64 filasEstimadas(const QString &database, const TableInfo &table);
    // aLaPar: the tramos run side by side; sola: the key is that column alone.
    std::optional<QString> columnaDeTramos(const QString &baseOrigen, const TableInfo &origen,
                                           const QString &baseDestino, const TableInfo &destino,
                                           bool aLaPar, bool sola);
    QString columnaUnica(const QByteArray &sql, int columna, const QString &clase,
                         const QString &nombre);
    // The first row of the query, which must hold a value in `columna`.
    QStringList filaUnica(const QByteArray &sql, int columna, const QString &clase,
                          const QString &nombre);
    // This connection's sql_mode, read once.
    QString modoDeLaSesion();
    QString crearTabla(const QString &database, const TableInfo &table);
    // Whether any of the conditions holds, by one query; true where the
    // server tells nothing.
    bool algunaEs(const QStringList &condiciones);
    // Whether the query's one value is other than 0; true where it gives none.
    bool encuentra(const QString &consulta);
    // "ADD CONSTRAINT ..." of each foreign key named, as SHOW CREATE TABLE
    // writes it.
    QStringList agregarLlaves(const QString &database, const TableInfo &table,
                              const QStringList &names);
    void leerColumnas(const QString &database);
    void leerRutinas(const QString &database);
    std::vector<ObjectInfo> leerObjetos(const QString &database, ObjectKind kind);
    // The next value the sequence would hand out past its cache.
    QString siguienteDe(const QString &database, const QString &secuencia);

    Consulta m_consultar;
    Varias m_varias;
    Literal m_literal;
    QHash<QString, Catalogo> m_catalogos;
    // By database: whether a key of another database may refer to it, as
    // the last check before a change found. Structure changes leave it: only
    // another database's DDL changes it, and each run checks again.
    QHash<QString, bool> m_refieren;
    std::optional<QString> m_modoDeSesion;
};

} // namespace mariadb
