/*
 * Passes the calls of the Engine interface to an engine it owns, so that a subclass can replace a
 * few of them and leave the rest reaching the real one. Arguments and results cross as given, and
 * an exception thrown inside comes out as it was, since nothing here catches. The owned pointer is
 * the only state. A call the real engine makes on itself does not come back through the wrapper,
 * so an override sees only what is asked of the wrapper. Where Engine gives a call a body of its
 * own, leaving that call out here would compile and answer with that body instead of the real
 * engine's.
 */
#pragma once

#include "Engine.h"

#include <memory>

// An engine behind a wrapper that hands every call on unchanged. A wrapper
// derives from it and overrides only the calls it changes: the tests' that
// make a real engine fail or record.
class MotorEnvoltorio : public Engine
{
public:
    // Takes ownership, and the engine dies with the wrapper. It must not be null: the forwarding
    // calls dereference it without a check.
    explicit MotorEnvoltorio(std::unique_ptr<Engine> real) : m_real(std::move(real)) {}

    void connect(const QString &s, const QString &l, const QString &p) override
    {
        m_real->connect(s, l, p);
    }
    QStringList databases() override { return m_real->databases(); }
    QString resolveDatabase(const QString &n) override { return m_real->resolveDatabase(n); }
    // The MariaDB catalog keeps this list per database after its first reading, so an override
    // that counts calls here counts questions asked, not statements sent.
    std::vector<TableInfo> tables(const QString &d) override { return m_real->tables(d); }
    std::vector<ColumnInfo> columns(const QString &d, const TableInfo &t) override
    {
        return m_real->columns(d, t);
    }
    std::vector<ModuleInfo> functions(const QString &d) override { return m_real->functions(d); }
    std::vector<ModuleInfo> procedures(const QString &d) override { return m_real->procedures(d); }
    std::vector<ForeignKeyInfo> foreignKeys(const QString &d) override
    {
        return m_real->foreignKeys(d);
    }
    std::vector<TableFunctionUse> functionsUsedByTables(const QString &d) override
    {
        return m_real->functionsUsedByTables(d);
    }
    std::vector<BindingModule> bindingModules(const QString &d) override
    {
        return m_real->bindingModules(d);
    }
    // f is a set of bits. In the MariaDB catalog 1 adds the DROP and 4 the CREATE: f = 5 gives
    // both, and f = 1 returns the DROP without reading the table. A name in fuera that is no
    // foreign key of the table throws ServerError.
    QString scriptTable(const QString &d, const TableInfo &t, qint64 f,
                        const QStringList &fuera) override
    {
        return m_real->scriptTable(d, t, f, fuera);
    }
    QString scriptForeignKeys(const QString &d, const TableInfo &t, const QStringList &n) override
    {
        return m_real->scriptForeignKeys(d, t, n);
    }
    void prefetchTableScripts(const QString &d, const std::vector<TableInfo> &t) override
    {
        m_real->prefetchTableScripts(d, t);
    }
    // Must reach the engine that holds the cached lists: an override that swallows it leaves later
    // reads answering from before a change of structure.
    void forgetCatalog(const QString &d) override { m_real->forgetCatalog(d); }
    QString scriptFunction(const QString &d, const ModuleInfo &m, qint64 f) override
    {
        return m_real->scriptFunction(d, m, f);
    }
    QString scriptProcedure(const QString &d, const ModuleInfo &m, qint64 f) override
    {
        return m_real->scriptProcedure(d, m, f);
    }
    // Nothing is returned, so an exception is the only sign of failure: an override that simulates
    // one has to throw.
    void executeImmediate(const QString &d, const QString &b) override
    {
        m_real->executeImmediate(d, b);
    }
    QueryResultData executeWithResults(const QString &s) override
    {
        return m_real->executeWithResults(s);
    }
    QString dataDirectory() override { return m_real->dataDirectory(); }
    // The wrapper takes no lock, here or in interrupt(). An override that keeps records of its own
    // and is called from several threads has to guard them itself.
    void cancel() override { m_real->cancel(); }
    void createDatabase(const DatabaseDefinition &d) override { m_real->createDatabase(d); }
    // In the const calls, const covers the pointer and not the engine behind it: the compiler
    // would not stop a const override from calling something that changes the engine.
    QString quoteIdentifier(const QString &n) const override { return m_real->quoteIdentifier(n); }
    QString qualifiedTable(const QString &d, const TableInfo &t) const override
    {
        return m_real->qualifiedTable(d, t);
    }
    QString collationQuery() const override { return m_real->collationQuery(); }
    QString insertBatch(const QString &q, const QString &s, bool identidad) const override
    {
        return m_real->insertBatch(q, s, identidad);
    }
    bool checksForeignKeysPerRow() const override { return m_real->checksForeignKeysPerRow(); }
    // Nothing is remembered between this call and resumeForeignKeys: the caller hands the keys to
    // both.
    QString suspendForeignKeys(const std::vector<ForeignKeyInfo> &k) const override
    {
        return m_real->suspendForeignKeys(k);
    }
    QString resumeForeignKeys(const std::vector<ForeignKeyInfo> &k) const override
    {
        return m_real->resumeForeignKeys(k);
    }
    QString verifyForeignKey(const ForeignKeyInfo &k) const override
    {
        return m_real->verifyForeignKey(k);
    }
    QString dropForeignKeyStatement(const ForeignKeyInfo &k) const override
    {
        return m_real->dropForeignKeyStatement(k);
    }
    // A wrapper sees every statement of a run only if the run opens no
    // connection past it: it offers none, and the run fills its tables one
    // at a time through it. The one that runs calls apart hands them on.
    std::vector<std::unique_ptr<Engine>> openParallelConnections(int) override { return {}; }
    void interrupt() override { m_real->interrupt(); }
    void clearInterrupt() override { m_real->clearInterrupt(); }
    void keepAlive() override { m_real->keepAlive(); }
    int keepAliveIntervalMs() const override { return m_real->keepAliveIntervalMs(); }
    QString beginTransactionStatement() const override
    {
        return m_real->beginTransactionStatement();
    }
    QString bulkInsertBatch(const QString &b) const override { return m_real->bulkInsertBatch(b); }
    QString anyRowQuery(const QString &t) const override { return m_real->anyRowQuery(t); }
    qint64 nextAutoIncrement(const QString &d, const TableInfo &t) override
    {
        return m_real->nextAutoIncrement(d, t);
    }
    QString setAutoIncrementStatement(const QString &t, qint64 n) const override
    {
        return m_real->setAutoIncrementStatement(t, n);
    }
    // In the MariaDB catalog an empty list is a real answer, that no table is tied: a login that
    // cannot see enough to know gets a ServerError instead. An override that returns an empty list
    // makes the same claim.
    std::vector<TableInfo> tablesTiedByTriggers(const QString &d) override
    {
        return m_real->tablesTiedByTriggers(d);
    }
    std::vector<TableInfo> tablesWithoutTransactions(const QString &d) override
    {
        return m_real->tablesWithoutTransactions(d);
    }
    // An empty list means the table is not cut. In the MariaDB catalog, with no maxRows, an
    // estimate of 450,000 rows and minRows of 100,000 ask for 4 tramos, a sideBySide of 3 lowers
    // that to 3, and fewer than 2 gives the empty list.
    QStringList keyRanges(const QString &so, const TableInfo &o, const QString &sd,
                          const TableInfo &d, const TramoBounds &b) override
    {
        return m_real->keyRanges(so, o, sd, d, b);
    }
    std::vector<TwinTable> tablesWithTwins(const QString &d) override
    {
        return m_real->tablesWithTwins(d);
    }
    QString twinName(const TableInfo &t) const override { return m_real->twinName(t); }
    QString twinTable(const QString &d, const TableInfo &t) const override
    {
        return m_real->twinTable(d, t);
    }
    QString createTwinStatement(const QString &d, const TableInfo &t) const override
    {
        return m_real->createTwinStatement(d, t);
    }
    // Reads the twin's rows, so the twin must exist and be filled by then. In the MariaDB catalog
    // a table no other one refers to gives false without a query on the rows.
    bool twinLeavesOrphans(const QString &d, const TableInfo &t) override
    {
        return m_real->twinLeavesOrphans(d, t);
    }
    bool twinBreaksKeys(const QString &d, const TableInfo &t) override
    {
        return m_real->twinBreaksKeys(d, t);
    }
    // Gives queries to run, not their answers; in the MariaDB catalog, none where the table has no
    // foreign keys. With tramos = 8, filas = 100,000 and an integer primary key spanning 350,000
    // values it asks for 3 tramos. Its twinBreaksKeys calls its own twinKeyChecks, so overriding
    // this one does not change that answer.
    QStringList twinKeyChecks(const QString &d, const TableInfo &t, int tramos,
                              qint64 filas) override
    {
        return m_real->twinKeyChecks(d, t, tramos, filas);
    }
    // Builds the swap without running it. The flags are those tablesWithTwins reports as
    // referenced and ownKeys. In the MariaDB catalog both false give one step that renames and
    // drops; either one true gives two, split just after the rename, with a record that lets a
    // later run finish or undo it.
    TwinSwap swapTwinSteps(const QString &d, const TableInfo &t, bool referida,
                           bool propias) override
    {
        return m_real->swapTwinSteps(d, t, referida, propias);
    }
    bool swapRefused(const std::exception &e) const override { return m_real->swapRefused(e); }
    QString dropTwinStatement(const QString &d, const TableInfo &t) const override
    {
        return m_real->dropTwinStatement(d, t);
    }
    QString leftoverTwinsStatement(const QString &d) override
    {
        return m_real->leftoverTwinsStatement(d);
    }
    QStringList unfinishedSwaps(const QString &d) override { return m_real->unfinishedSwaps(d); }
    // Call it while the triggers still exist: the MariaDB catalog reads their modes from the
    // server as it builds the text, and one already dropped is recorded with NULL modes. No
    // triggers give an empty text.
    QString recordTriggersStatement(const QString &d,
                                    const std::vector<SetAsideTrigger> &t) override
    {
        return m_real->recordTriggersStatement(d, t);
    }
    std::vector<SetAsideTrigger> recordedTriggers(const QString &d) override
    {
        return m_real->recordedTriggers(d);
    }
    QString forgetTriggersStatement(const QString &d, const QStringList &n) override
    {
        return m_real->forgetTriggersStatement(d, n);
    }
    qint64 sessionId() const override { return m_real->sessionId(); }
    std::vector<qint64> rowsWrittenBySessions(const std::vector<qint64> &s) override
    {
        return m_real->rowsWrittenBySessions(s);
    }
    qint64 rowsWrittenByServer() override { return m_real->rowsWrittenByServer(); }
    qint64 rowsHeldNow(const QString &d, const TableInfo &t) override
    {
        return m_real->rowsHeldNow(d, t);
    }
    std::vector<std::pair<TableInfo, qint64>> estimatedRows(const QString &d) override
    {
        return m_real->estimatedRows(d);
    }
    // A kind the MariaDB catalog does not know gives an empty list here, while scriptObject throws
    // ScriptUnavailableError for it.
    std::vector<ObjectInfo> objects(const QString &d, ObjectKind k) override
    {
        return m_real->objects(d, k);
    }
    QString scriptObject(const QString &d, const ObjectInfo &o, qint64 f) override
    {
        return m_real->scriptObject(d, o, f);
    }
    QString dropObjectStatement(const ObjectInfo &o) const override
    {
        return m_real->dropObjectStatement(o);
    }
    QString retargetDatabase(const QString &s, const QString &de, const QString &a) const override
    {
        return m_real->retargetDatabase(s, de, a);
    }
    QString placeTrigger(const QString &s, const QString &tras, const QString &ante) const override
    {
        return m_real->placeTrigger(s, tras, ante);
    }
    std::vector<TableSequenceUse> sequencesUsedByTables(const QString &d) override
    {
        return m_real->sequencesUsedByTables(d);
    }
    // The MariaDB catalog reads the source's next value now and writes it into the text: if it
    // stands at 41, the statement says 41 however far the source moves before it runs.
    QString raiseSequence(const QString &so, const ObjectInfo &o, const QString &sd) override
    {
        return m_real->raiseSequence(so, o, sd);
    }
    bool disablesTriggers() const override { return m_real->disablesTriggers(); }
    bool deletesFromCreatedTables() const override
    {
        return m_real->deletesFromCreatedTables();
    }
    qint64 affectedRows() const override { return m_real->affectedRows(); }
    std::vector<TableInfo> systemVersionedTables(const QString &d) override
    {
        return m_real->systemVersionedTables(d);
    }
    QString withTriggersDisabled(const TableInfo &t, const std::vector<ObjectInfo> &d,
                                 const QString &b) const override
    {
        return m_real->withTriggersDisabled(t, d, b);
    }
    bool mayUseDefiner(const QString &d) override { return m_real->mayUseDefiner(d); }
    std::vector<OuterForeignKey> foreignKeysFromOtherDatabases(const QString &d) override
    {
        return m_real->foreignKeysFromOtherDatabases(d);
    }
    // o is the source and d the destination; e asks about structure and f about data. Two
    // neighbouring bools swapped would still compile. With both false the MariaDB catalog returns
    // an empty result without asking the server.
    RightsCheck checkRights(const QString &o, const QString &d, bool e, bool f) override
    {
        return m_real->checkRights(o, d, e, f);
    }

    WriteSetLimits writeSetLimits() const override { return m_real->writeSetLimits(); }
    QString clusterNodeUnready() override { return m_real->clusterNodeUnready(); }
    QString streamingStatement(qint64 b) const override { return m_real->streamingStatement(b); }
    std::vector<TableSize> tableSizes(const QString &d) override { return m_real->tableSizes(d); }
    QString truncateStatement(const QString &d, const TableInfo &t, bool referida) const override
    {
        return m_real->truncateStatement(d, t, referida);
    }
    // In the MariaDB catalog a row with a NULL among its key columns does not count, nor do the
    // table's references to itself.
    bool rowsReferTo(const QString &d, const TableInfo &t) override
    {
        return m_real->rowsReferTo(d, t);
    }
    QString deletePieceStatement(const QString &t, qint64 filas) const override
    {
        return m_real->deletePieceStatement(t, filas);
    }
    // The exception goes on by reference and so keeps its real type, which a dynamic_cast inside
    // the engine needs.
    bool isWriteConflict(const std::exception &e) const override
    {
        return m_real->isWriteConflict(e);
    }
    bool databasesHaveFiles() const override { return m_real->databasesHaveFiles(); }
    qint64 roundTrips() const override { return m_real->roundTrips(); }
    void wrapSession(const SessionWrapper &w) override { m_real->wrapSession(w); }
    bool carriesRowsAcrossServers() const override { return m_real->carriesRowsAcrossServers(); }
    QString readExpression(const ColumnInfo &c) const override { return m_real->readExpression(c); }
    // The callback is handed straight down, so blocks do not stop in the wrapper. An override can
    // pass a callback of its own around b to watch the rows or fail at a chosen block.
    void readRows(const QString &s, qint64 n, const std::function<bool(RowBlock &)> &b) override
    {
        m_real->readRows(s, n, b);
    }
    qint64 writeRows(const QString &t, const QString &c, bool i,
                     const std::function<bool(RowBlock &)> &n) override
    {
        return m_real->writeRows(t, c, i, n);
    }

    // otro goes on as given: if it is a wrapper too, the real engine receives that wrapper, not
    // the engine inside it. The same holds for sameServerAs.
    RightsCheck checkRightsAcross(const QString &o, Engine &otro, const QString &d, bool e,
                                  bool f) override
    {
        return m_real->checkRightsAcross(o, otro, d, e, f);
    }
    QString serverKind() const override { return m_real->serverKind(); }
    QString serverIdentity() override { return m_real->serverIdentity(); }
    bool sameServerAs(Engine &otro) override { return m_real->sameServerAs(otro); }
    ServerFeatures featuresUsed(const QString &d) override { return m_real->featuresUsed(d); }
    ServerFeatures featuresOffered() override { return m_real->featuresOffered(); }
    QStringList missingAccounts(const QStringList &c) override
    {
        return m_real->missingAccounts(c);
    }
    std::vector<DefinedObject> definers(const QString &d) override { return m_real->definers(d); }
    QStringList databasesNamedIn(const QString &s) const override
    {
        return m_real->databasesNamedIn(s);
    }

protected:
    // Protected so that an override can still reach the real engine after doing its own part. A
    // subclass that moves it out leaves every forwarding call with a null pointer.
    std::unique_ptr<Engine> m_real;
};

