// The session behind the wrapper that runs server calls apart: every call of
// an engine that talks to the server reaches its session on the server's
// thread, never on the thread that made it (the window's, whose events must
// keep being served).

#include "EnElHiloDelServidor.h"
#include "MariaDbEngine.h"
#include "MariaDbSession.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Hilos = std::vector<std::thread::id>;

// Notes the thread each call that would talk to the server reaches it on,
// and answers nothing of its own: no server is needed to tell where a call
// runs. The real MariaDB engine and catalog run over it.
class SesionQueAnotaHilos : public mariadb::MariaDbSession
{
public:
    // Shares ownership of the list with the test, which reads it after the engine and this session
    // are gone.
    explicit SesionQueAnotaHilos(std::shared_ptr<Hilos> hilos) : m_hilos(std::move(hilos)) {}

    // The arguments are ignored and nothing is opened, so the empty strings the table passes to
    // connect do no harm.
    void connect(const QString &, const QString &, const QString &) override { anotar(); }
    void useDatabase(const QString &) override { anotar(); }
    void execute(const QString &) override { anotar(); }
    // The comma runs anotar() first and then yields the empty result, so the thread is noted even
    // if the engine later throws over that empty answer.
    QueryResultData query(const QString &) override { return anotar(), QueryResultData(); }
    std::vector<QueryResultData> queryAll(const QString &) override
    {
        return anotar(), std::vector<QueryResultData>();
    }
    std::vector<std::unique_ptr<Session>> openParallelSessions(int) override
    {
        return anotar(), std::vector<std::unique_ptr<Session>>();
    }
    // Unlike the calls above, this one and those below leave no note: the engine may ask them from
    // either thread without failing the test, and an engine call that reaches only these counts as
    // not having reached the server.
    qint64 affectedRows() const override { return 0; }
    void cancel() override {}
    qint64 roundTrips() const override { return 0; }

    // Only adds the quotes, so b becomes 'b'; the names in the table below hold no quote of their
    // own.
    QString literal(const QString &texto) override { return QLatin1Char('\'') + texto + QLatin1Char('\''); }
    bool backslashEscapes() override { return true; }
    bool isMariaDb() const override { return true; }
    bool loadsInBulk() const override { return true; }
    Engine::WriteSetLimits writeSetLimits() const override { return {}; }
    bool cancelled() const override { return false; }
    int readBeside(const QByteArray &, QueryResultData &) override { return -1; }

private:
    // Must run on the thread that made the session call, since it takes the id of whoever is
    // executing it.
    void anotar()
    {
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        // Appends rather than replaces: one engine call may send several queries, and a single one
        // on the wrong thread has to show up.
        m_hilos->push_back(std::this_thread::get_id());
    }

    std::shared_ptr<Hilos> m_hilos;
    std::mutex m_cerrojo;
};

// One row of the test: a call to make on the engine and whether a note is expected from it.
struct Llamada
{
    const char *nombre;
    std::function<void(Engine &)> hacer;
    bool llegaAlServidor = true; // false: MariaDB answers it from what it knows
};

// GoogleTest finds this by argument lookup and prints the row by its name, as a std::function has
// no readable text.
void PrintTo(const Llamada &l, std::ostream *salida)
{
    *salida << l.nombre;
}

class CadaLlamadaAlServidor : public ::testing::TestWithParam<Llamada>
{
};

// Builds the engine over the noting session, makes one call from the test's own thread, lets the
// engine go and only then looks at the notes.
TEST_P(CadaLlamadaAlServidor, CorreEnElHiloDelServidor)
{
    // ASSERT stops the test before any engine exists when there is no application object, which Qt
    // needs to serve events on the calling thread.
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    auto hilos = std::make_shared<Hilos>();
    const std::thread::id propio = std::this_thread::get_id();
    {
        auto motor = createMariaDbEngine(std::make_unique<SesionQueAnotaHilos>(hilos));
        // The wrapping has to come before the call under test; otherwise the engine would use the
        // bare session on this very thread.
        motor->wrapSession(&sesionEnSuHilo);
        try {
            // An exception skips the rest of the call but not the checks: what was noted before it
            // is already in the shared list.
            GetParam().hacer(*motor);
        } catch (const std::exception &) {
            // Empty answers may not make sense to the engine: only where the
            // calls ran matters.
        }
    }
    // A row marked false may leave the list empty, and the loop below then has nothing to check;
    // if it does leave notes, they are held to the same rule.
    if (GetParam().llegaAlServidor)
        ASSERT_FALSE(hilos->empty()) << "la llamada no llego al servidor";
    // EXPECT goes on after a failure, so each query that ran on the calling thread is reported.
    for (const std::thread::id hilo : *hilos)
        EXPECT_NE(hilo, propio) << "corrio en el hilo que la hizo";
}

// At namespace scope, so the lambdas of the table can use them without capturing, which keeps
// every row the same shape.
const TableInfo t{QStringLiteral("t"), QString(), TableKind::User};
const QString b = QStringLiteral("b");

// Nothing checks this table against Engine: a new call that talks to the server is covered only
// once it gets a row here. Names must be unique and made of letters, digits or underscores, as
// they end up in the test names.
const Llamada llamadas[] = {
    {"connect", [](Engine &m) { m.connect(QString(), QString(), QString()); }},
    {"databases", [](Engine &m) { m.databases(); }},
    {"resolveDatabase", [](Engine &m) { m.resolveDatabase(b); }},
    {"tables", [](Engine &m) { m.tables(b); }},
    {"columns", [](Engine &m) { m.columns(b, t); }},
    {"functions", [](Engine &m) { m.functions(b); }},
    {"procedures", [](Engine &m) { m.procedures(b); }},
    {"foreignKeys", [](Engine &m) { m.foreignKeys(b); }},
    {"functionsUsedByTables", [](Engine &m) { m.functionsUsedByTables(b); }, false},
    {"scriptTable", [](Engine &m) { m.scriptTable(b, t, 5, {}); }},
    {"prefetchTableScripts", [](Engine &m) { m.prefetchTableScripts(b, {t}); }},
    {"forgetCatalog", [](Engine &m) { m.forgetCatalog(b); }, false},
    {"scriptForeignKeys", [](Engine &m) { m.scriptForeignKeys(b, t, {}); }},
    {"scriptFunction", [](Engine &m) { m.scriptFunction(b, {}, 0); }},
    {"scriptProcedure", [](Engine &m) { m.scriptProcedure(b, {}, 0); }},
    {"executeImmediate", [](Engine &m) { m.executeImmediate(b, QStringLiteral("DO 0")); }},
    {"executeWithResults", [](Engine &m) { m.executeWithResults(QStringLiteral("SELECT 1")); }},
    {"dataDirectory", [](Engine &m) { m.dataDirectory(); }},
    {"createDatabase", [](Engine &m) { m.createDatabase({}); }},
    {"openParallelConnections", [](Engine &m) { m.openParallelConnections(2); }},
    {"nextAutoIncrement", [](Engine &m) { m.nextAutoIncrement(b, t); }},
    {"bindingModules", [](Engine &m) { m.bindingModules(b); }, false},
    {"foreignKeysFromOtherDatabases", [](Engine &m) { m.foreignKeysFromOtherDatabases(b); }},
    {"checkRights", [](Engine &m) { m.checkRights(b, b, true, true); }},
    {"tablesTiedByTriggers", [](Engine &m) { m.tablesTiedByTriggers(b); }},
    {"systemVersionedTables", [](Engine &m) { m.systemVersionedTables(b); }},
    {"tablesWithoutTransactions", [](Engine &m) { m.tablesWithoutTransactions(b); }},
    {"keyRanges",
     [](Engine &m) {
         // This row and the next make the same call and differ only in the last argument, built
         // from the braces; hence the separate name for the second.
         m.keyRanges(b, t, b, t, {2, 1, 0});
     }},
    {"keyRangesConTope",
     [](Engine &m) {
         m.keyRanges(b, t, b, t, {0, 0, 1});
     }},
    {"tablesWithTwins", [](Engine &m) { m.tablesWithTwins(b); }},
    {"twinLeavesOrphans", [](Engine &m) { m.twinLeavesOrphans(b, t); }},
    {"twinBreaksKeys", [](Engine &m) { m.twinBreaksKeys(b, t); }},
    {"twinKeyChecks", [](Engine &m) { m.twinKeyChecks(b, t, 2, 1); }},
    {"swapTwinSteps", [](Engine &m) { m.swapTwinSteps(b, t, true, true); }},
    {"leftoverTwinsStatement", [](Engine &m) { m.leftoverTwinsStatement(b); }},
    {"unfinishedSwaps", [](Engine &m) { m.unfinishedSwaps(b); }},
    {"recordTriggersStatement", [](Engine &m) { m.recordTriggersStatement(b, {}); }, false},
    {"recordedTriggers", [](Engine &m) { m.recordedTriggers(b); }},
    {"forgetTriggersStatement", [](Engine &m) { m.forgetTriggersStatement(b, {}); }, false},
    {"estimatedRows", [](Engine &m) { m.estimatedRows(b); }},
    {"objects", [](Engine &m) { m.objects(b, ObjectKind::View); }},
    {"scriptObject", [](Engine &m) { m.scriptObject(b, {}, 0); }},
    {"sequencesUsedByTables", [](Engine &m) { m.sequencesUsedByTables(b); }},
    {"raiseSequence", [](Engine &m) { m.raiseSequence(b, {}, b); }},
    {"mayUseDefiner", [](Engine &m) { m.mayUseDefiner(QStringLiteral("a@b")); }},
    {"clusterNodeUnready", [](Engine &m) { m.clusterNodeUnready(); }, false},
    {"tableSizes", [](Engine &m) { m.tableSizes(b); }},
    {"rowsReferTo", [](Engine &m) { m.rowsReferTo(b, t); }},
};

// Names each test after its row, as in
// Motor/CadaLlamadaAlServidor.CorreEnElHiloDelServidor/tables, so one call can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Motor, CadaLlamadaAlServidor, ::testing::ValuesIn(llamadas),
                         [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
