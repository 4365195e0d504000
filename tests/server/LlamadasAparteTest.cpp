// The engine behind the wrapper that runs server calls apart: every call that
// talks to the server reaches the engine on the server's thread, never on the
// thread that made it (the window's, whose events must keep being served).

#include "LlamadasAparte.h"
#include "MotorEnvoltorio.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Hilos = std::map<std::string, std::thread::id>;

// Notes the thread each server call reaches it on, and answers nothing of
// its own: no server is needed to tell where a call runs.
class MotorQueAnotaHilos : public MotorEnvoltorio
{
public:
    // The base class gets an engine of its own to wrap, but no override below hands its call on to
    // it, so the address given here is not contacted by them.
    explicit MotorQueAnotaHilos(std::shared_ptr<Hilos> hilos)
        : MotorEnvoltorio(createEngine(QStringLiteral("mariadb://127.0.0.1:1"))),
          m_hilos(std::move(hilos))
    {
    }

    // The text given to anotar() is the key the test looks up, so it must match the row's nombre
    // letter for letter; a mismatch shows up as a call that did not arrive.
    void connect(const QString &, const QString &, const QString &) override { anotar("connect"); }
    // anotar() returns nothing, so this is the built-in comma: the note is made first, and the
    // empty list is what the caller gets. The other overrides with a result follow the same
    // pattern.
    QStringList databases() override { return anotar("databases"), QStringList(); }
    QString resolveDatabase(const QString &) override
    {
        return anotar("resolveDatabase"), QString();
    }
    std::vector<TableInfo> tables(const QString &) override
    {
        return anotar("tables"), std::vector<TableInfo>();
    }
    std::vector<ColumnInfo> columns(const QString &, const TableInfo &) override
    {
        return anotar("columns"), std::vector<ColumnInfo>();
    }
    std::vector<ModuleInfo> functions(const QString &) override
    {
        return anotar("functions"), std::vector<ModuleInfo>();
    }
    std::vector<ModuleInfo> procedures(const QString &) override
    {
        return anotar("procedures"), std::vector<ModuleInfo>();
    }
    std::vector<ForeignKeyInfo> foreignKeys(const QString &) override
    {
        return anotar("foreignKeys"), std::vector<ForeignKeyInfo>();
    }
    // Noted here although the session test marks this call as one MariaDB answers without the
    // server: the wrapper stands in front of any engine and has to move the call whatever the
    // engine behind does with it. The same goes for forgetCatalog, bindingModules,
    // recordTriggersStatement, forgetTriggersStatement and clusterNodeUnready.
    std::vector<TableFunctionUse> functionsUsedByTables(const QString &) override
    {
        return anotar("functionsUsedByTables"), std::vector<TableFunctionUse>();
    }
    QString scriptTable(const QString &, const TableInfo &, qint64, const QStringList &) override
    {
        return anotar("scriptTable"), QString();
    }
    void prefetchTableScripts(const QString &, const std::vector<TableInfo> &) override
    {
        anotar("prefetchTableScripts");
    }
    void forgetCatalog(const QString &) override { anotar("forgetCatalog"); }
    QString scriptForeignKeys(const QString &, const TableInfo &, const QStringList &) override
    {
        return anotar("scriptForeignKeys"), QString();
    }
    QString scriptFunction(const QString &, const ModuleInfo &, qint64) override
    {
        return anotar("scriptFunction"), QString();
    }
    QString scriptProcedure(const QString &, const ModuleInfo &, qint64) override
    {
        return anotar("scriptProcedure"), QString();
    }
    void executeImmediate(const QString &, const QString &) override { anotar("executeImmediate"); }
    QueryResultData executeWithResults(const QString &) override
    {
        return anotar("executeWithResults"), QueryResultData();
    }
    QString dataDirectory() override { return anotar("dataDirectory"), QString(); }
    void createDatabase(const DatabaseDefinition &) override { anotar("createDatabase"); }
    // Gives back no engines whatever number is asked for; the row asks for 2 and drops the empty
    // answer, so no further connection has to be wrapped.
    std::vector<std::unique_ptr<Engine>> openParallelConnections(int) override
    {
        anotar("openParallelConnections");
        return {};
    }
    // The -1 is only there to return something; the test looks at the thread and ignores the
    // value.
    qint64 nextAutoIncrement(const QString &, const TableInfo &) override
    {
        return anotar("nextAutoIncrement"), -1;
    }
    std::vector<BindingModule> bindingModules(const QString &) override
    {
        return anotar("bindingModules"), std::vector<BindingModule>();
    }
    std::vector<OuterForeignKey> foreignKeysFromOtherDatabases(const QString &) override
    {
        return anotar("foreignKeysFromOtherDatabases"), std::vector<OuterForeignKey>();
    }
    RightsCheck checkRights(const QString &, const QString &, bool, bool) override
    {
        return anotar("checkRights"), RightsCheck();
    }
    std::vector<TableInfo> tablesTiedByTriggers(const QString &) override
    {
        return anotar("tablesTiedByTriggers"), std::vector<TableInfo>();
    }
    std::vector<TableInfo> systemVersionedTables(const QString &) override
    {
        return anotar("systemVersionedTables"), std::vector<TableInfo>();
    }
    std::vector<TableInfo> tablesWithoutTransactions(const QString &) override
    {
        return anotar("tablesWithoutTransactions"), std::vector<TableInfo>();
    }
    QStringList keyRanges(const QString &, const TableInfo &, const QString &, const TableInfo &,
                          int, qint64) override
    {
        return anotar("keyRanges"), QStringList();
    }
    std::vector<TwinTable> tablesWithTwins(const QString &) override
    {
        return anotar("tablesWithTwins"), std::vector<TwinTable>();
    }
    // A fixed answer like the other bool calls here: it says nothing about the table passed in.
    bool twinLeavesOrphans(const QString &, const TableInfo &) override
    {
        return anotar("twinLeavesOrphans"), true;
    }
    bool twinBreaksKeys(const QString &, const TableInfo &) override
    {
        return anotar("twinBreaksKeys"), true;
    }
    QStringList twinKeyChecks(const QString &, const TableInfo &, int, qint64) override
    {
        return anotar("twinKeyChecks"), QStringList();
    }
    // The two flags are ignored, so one row is enough for this call; in the session test the
    // engine does read them.
    TwinSwap swapTwinSteps(const QString &, const TableInfo &, bool, bool) override
    {
        return anotar("swapTwinSteps"), TwinSwap();
    }
    QString leftoverTwinsStatement(const QString &) override
    {
        return anotar("leftoverTwinsStatement"), QString();
    }
    QStringList unfinishedSwaps(const QString &) override
    {
        return anotar("unfinishedSwaps"), QStringList();
    }
    QString recordTriggersStatement(const QString &, const std::vector<SetAsideTrigger> &) override
    {
        return anotar("recordTriggersStatement"), QString();
    }
    std::vector<SetAsideTrigger> recordedTriggers(const QString &) override
    {
        return anotar("recordedTriggers"), std::vector<SetAsideTrigger>();
    }
    QString forgetTriggersStatement(const QString &, const QStringList &) override
    {
        return anotar("forgetTriggersStatement"), QString();
    }
    std::vector<std::pair<TableInfo, qint64>> estimatedRows(const QString &) override
    {
        return anotar("estimatedRows"), std::vector<std::pair<TableInfo, qint64>>();
    }
    std::vector<ObjectInfo> objects(const QString &, ObjectKind) override
    {
        return anotar("objects"), std::vector<ObjectInfo>();
    }
    QString scriptObject(const QString &, const ObjectInfo &, qint64) override
    {
        return anotar("scriptObject"), QString();
    }
    std::vector<TableSequenceUse> sequencesUsedByTables(const QString &) override
    {
        return anotar("sequencesUsedByTables"), std::vector<TableSequenceUse>();
    }
    QString raiseSequence(const QString &, const ObjectInfo &, const QString &) override
    {
        return anotar("raiseSequence"), QString();
    }
    bool mayUseDefiner(const QString &) override { return anotar("mayUseDefiner"), true; }
    QString clusterNodeUnready() override { return anotar("clusterNodeUnready"), QString(); }
    // Has its own key, apart from keyRanges, so a wrapper that turned one call into the other
    // would leave the expected key missing.
    QStringList keyPieces(const QString &, const TableInfo &, const QString &, const TableInfo &,
                          qint64) override
    {
        return anotar("keyPieces"), QStringList();
    }
    std::vector<TableSize> tableSizes(const QString &) override
    {
        return anotar("tableSizes"), std::vector<TableSize>();
    }
    bool rowsReferTo(const QString &, const TableInfo &) override
    {
        return anotar("rowsReferTo"), true;
    }

private:
    // Has to be called from inside the override itself, as it notes whichever thread is executing
    // at that moment.
    void anotar(const char *llamada)
    {
        // Guards the map while it is written. The test reads it without this lock, which is why it
        // waits until the engine has been destroyed.
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        (*m_hilos)[llamada] = std::this_thread::get_id();
    }

    // Shared with the test: the engine that owns this object is gone by the time the map is read,
    // and the test's own pointer keeps the notes alive.
    std::shared_ptr<Hilos> m_hilos;
    std::mutex m_cerrojo;
};

// One row of the test. It has no flag for calls that stay away from the server, because here every
// call is expected to reach the engine.
struct Llamada
{
    // Serves twice: as the test's name and as the key to find in the map, so changing it means
    // changing the text in the matching override too.
    const char *nombre;
    // Takes the wrapped engine by reference and drops the result; the arguments only need to be
    // valid enough to compile and be carried across.
    std::function<void(Engine &)> hacer;
};

// Lets GoogleTest show the row by name in its listings and failures instead of the bytes of the
// struct.
void PrintTo(const Llamada &l, std::ostream *salida)
{
    *salida << l.nombre;
}

// Empty because the rows share no preparation: each test builds its own engine and its own map.
class CadaLlamadaAlServidor : public ::testing::TestWithParam<Llamada>
{
};

// Makes one call through the wrapper and then asks two things of the map: that the call arrived
// under its own name, and that it arrived on another thread. For the row "tables", the override
// notes "tables" with the id it runs on, and that id is compared with the test's.
TEST_P(CadaLlamadaAlServidor, CorreEnElHiloDelServidor)
{
    // Checked first so that a test program started without an application object fails here with a
    // plain message, before a wrapper that depends on Qt's events is built.
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    auto hilos = std::make_shared<Hilos>();
    // Taken on the thread that is about to make the call, which plays the part of the window's
    // thread.
    const std::thread::id propio = std::this_thread::get_id();
    {
        // Ownership of the noting engine passes to the wrapper, so the test keeps no pointer to it
        // and can learn what happened only through the shared map.
        auto motor = motorAparte(std::make_unique<MotorQueAnotaHilos>(hilos));
        // No catch here, unlike the session test: the overrides answer directly and no real
        // catalog has to make sense of empty results, so an exception is a real failure.
        GetParam().hacer(*motor);
    }
    // Looks for this row's key alone; a call noted under any other name does not count.
    const auto hilo = hilos->find(GetParam().nombre);
    // Must be an ASSERT: with EXPECT the test would go on and dereference the end iterator in the
    // next check.
    ASSERT_NE(hilo, hilos->end()) << "la llamada no llego al motor";
    // Proves only that the call left the calling thread; it does not tell which thread served it.
    EXPECT_NE(hilo->second, propio) << "corrio en el hilo que la hizo";
}

// Shared by the rows as plain arguments. The noting engine ignores them, so they need not name
// anything that exists.
const TableInfo t{QStringLiteral("t"), QString(), 8};
const QString b = QStringLiteral("b");

// Each override above has its row here, under the same name. A call added to Engine needs both:
// without the override no note is made under its name and its row fails, and without the row
// nothing tests it.
const Llamada llamadas[] = {
    {"connect", [](Engine &m) { m.connect(QString(), QString(), QString()); }},
    {"databases", [](Engine &m) { m.databases(); }},
    {"resolveDatabase", [](Engine &m) { m.resolveDatabase(b); }},
    {"tables", [](Engine &m) { m.tables(b); }},
    {"columns", [](Engine &m) { m.columns(b, t); }},
    {"functions", [](Engine &m) { m.functions(b); }},
    {"procedures", [](Engine &m) { m.procedures(b); }},
    {"foreignKeys", [](Engine &m) { m.foreignKeys(b); }},
    {"functionsUsedByTables", [](Engine &m) { m.functionsUsedByTables(b); }},
    {"scriptTable", [](Engine &m) { m.scriptTable(b, t, 0, {}); }},
    {"prefetchTableScripts", [](Engine &m) { m.prefetchTableScripts(b, {t}); }},
    {"forgetCatalog", [](Engine &m) { m.forgetCatalog(b); }},
    {"scriptForeignKeys", [](Engine &m) { m.scriptForeignKeys(b, t, {}); }},
    {"scriptFunction", [](Engine &m) { m.scriptFunction(b, {}, 0); }},
    {"scriptProcedure", [](Engine &m) { m.scriptProcedure(b, {}, 0); }},
    {"executeImmediate", [](Engine &m) { m.executeImmediate(b, QStringLiteral("DO 0")); }},
    {"executeWithResults", [](Engine &m) { m.executeWithResults(QStringLiteral("SELECT 1")); }},
    {"dataDirectory", [](Engine &m) { m.dataDirectory(); }},
    {"createDatabase", [](Engine &m) { m.createDatabase({}); }},
    {"openParallelConnections", [](Engine &m) { m.openParallelConnections(2); }},
    {"nextAutoIncrement", [](Engine &m) { m.nextAutoIncrement(b, t); }},
    {"bindingModules", [](Engine &m) { m.bindingModules(b); }},
    {"foreignKeysFromOtherDatabases", [](Engine &m) { m.foreignKeysFromOtherDatabases(b); }},
    {"checkRights", [](Engine &m) { m.checkRights(b, b, true, true); }},
    {"tablesTiedByTriggers", [](Engine &m) { m.tablesTiedByTriggers(b); }},
    {"systemVersionedTables", [](Engine &m) { m.systemVersionedTables(b); }},
    {"tablesWithoutTransactions", [](Engine &m) { m.tablesWithoutTransactions(b); }},
    {"keyRanges", [](Engine &m) { m.keyRanges(b, t, b, t, 2, 1); }},
    {"tablesWithTwins", [](Engine &m) { m.tablesWithTwins(b); }},
    {"twinLeavesOrphans", [](Engine &m) { m.twinLeavesOrphans(b, t); }},
    {"twinBreaksKeys", [](Engine &m) { m.twinBreaksKeys(b, t); }},
    {"twinKeyChecks", [](Engine &m) { m.twinKeyChecks(b, t, 2, 1); }},
    {"swapTwinSteps", [](Engine &m) { m.swapTwinSteps(b, t, false, false); }},
    {"leftoverTwinsStatement", [](Engine &m) { m.leftoverTwinsStatement(b); }},
    {"unfinishedSwaps", [](Engine &m) { m.unfinishedSwaps(b); }},
    {"recordTriggersStatement", [](Engine &m) { m.recordTriggersStatement(b, {}); }},
    {"recordedTriggers", [](Engine &m) { m.recordedTriggers(b); }},
    {"forgetTriggersStatement", [](Engine &m) { m.forgetTriggersStatement(b, {}); }},
    {"estimatedRows", [](Engine &m) { m.estimatedRows(b); }},
    {"objects", [](Engine &m) { m.objects(b, ObjectKind::View); }},
    {"scriptObject", [](Engine &m) { m.scriptObject(b, {}, 0); }},
    {"sequencesUsedByTables", [](Engine &m) { m.sequencesUsedByTables(b); }},
    {"raiseSequence", [](Engine &m) { m.raiseSequence(b, {}, b); }},
    {"mayUseDefiner", [](Engine &m) { m.mayUseDefiner(QStringLiteral("a@b")); }},
    {"clusterNodeUnready", [](Engine &m) { m.clusterNodeUnready(); }},
    {"keyPieces", [](Engine &m) { m.keyPieces(b, t, b, t, 1); }},
    {"tableSizes", [](Engine &m) { m.tableSizes(b); }},
    {"rowsReferTo", [](Engine &m) { m.rowsReferTo(b, t); }},
};

// ValuesIn turns each element of the array into a test of its own, and the lambda supplies the
// last part of its name, so nombre must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Motor, CadaLlamadaAlServidor, ::testing::ValuesIn(llamadas),
                         [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
