/*
 * Runs calls to a database server on one dedicated thread while the calling thread waits and keeps
 * its Qt event loop served. motorAparte wraps an engine in MotorAparte, whose methods package the
 * same call on the wrapped engine as a closure; aparte hands it to HiloDelServidor, whose thread
 * takes closures from a queue in order. The result is written into the caller's stack frame and an
 * exception is carried back and rethrown there, so callers see an ordinary blocking call.
 * Separately, a counter of live LlamadasAparte objects tells whether the mode is on.
 */
#include "LlamadasAparte.h"

#include "EsperaAtendida.h"
#include "MotorEnvoltorio.h"

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// A count rather than a flag, so overlapping LlamadasAparte objects work: with two alive,
// destroying one leaves 1 and activas() stays true.
std::atomic<int> g_activas{0};

// One thread for every server call of the process: calls come one at a time
// from the thread that waits for them, so they never overlap.
class HiloDelServidor
{
public:
    static HiloDelServidor &uno()
    {
        // Never destroyed: its thread waits on it until the process ends.
        static HiloDelServidor *hilo = new HiloDelServidor;
        return *hilo;
    }

    // Runs the work there; meanwhile the caller's event loop is served.
    void ejecutar(const std::function<void()> &trabajo)
    {
        // Two cases run in place, on the calling thread: work asked for from the server's own
        // thread, and a process with no Qt application object, which has no event loop to serve.
        // Exceptions then reach the caller directly, without the capture below.
        if (std::this_thread::get_id() == m_idDelHilo || !QCoreApplication::instance()) {
            trabajo();
            return;
        }
        struct Estado
        {
            std::mutex cerrojo;
            bool hecho = false;
            std::exception_ptr error;
            EsperaAtendida espera;
        };
        // Shared with the call: the process may end with the call under way.
        auto estado = std::make_shared<Estado>();
        {
            std::lock_guard<std::mutex> cierre(m_cerrojo);
            // The closure copies the std::function, but what that function captured by reference
            // still lives in the caller's frame. That holds only because ejecutar does not return
            // before hecho is true.
            m_pendientes.push_back([estado, trabajo] {
                std::exception_ptr error;
                try {
                    trabajo();
                } catch (...) {
                    // An exception leaving a std::thread's function would end the process through
                    // std::terminate, so it is kept here and travels back to the caller.
                    error = std::current_exception();
                }
                // The flag and the error are set under the lock the caller tests them with, so the
                // caller cannot check hecho, miss the notice and then wait for good.
                std::lock_guard<std::mutex> cierre(estado->cerrojo);
                estado->hecho = true;
                estado->error = error;
                estado->espera.avisar();
            });
        }
        m_hay.notify_one();
        std::unique_lock<std::mutex> cierre(estado->cerrojo);
        // Events served during this wait may start another call from the same thread. It queues
        // behind the current one, and this ejecutar cannot return until the inner one has, because
        // the inner one sits above it on the stack.
        estado->espera.esperar(cierre, [&] { return estado->hecho; }, true);
        if (estado->error)
            std::rethrow_exception(estado->error);
    }

private:
    // The thread starts in the initialiser list, before the body has stored m_idDelHilo. The order
    // works because the id is read only in ejecutar, which is reached through uno(), and that
    // hands out the object once construction has ended.
    HiloDelServidor()
        : m_hilo([this] {
              for (;;) {
                  // Declared inside the loop so that each pass destroys the finished closure and
                  // its share of the call's Estado; outside, the last one would stay alive until
                  // the next call.
                  std::function<void()> trabajo;
                  {
                      std::unique_lock<std::mutex> cierre(m_cerrojo);
                      // The predicate covers spurious wake-ups and a notify_one sent while this
                      // thread was busy: a non-empty queue is seen without waiting.
                      m_hay.wait(cierre, [this] { return !m_pendientes.empty(); });
                      trabajo = std::move(m_pendientes.front());
                      m_pendientes.pop_front();
                  }
                  // Runs with m_cerrojo released, so more work can be queued during a long call.
                  trabajo();
              }
          })
    {
        // A call made from the server's thread itself runs there at once: it
        // would otherwise wait for itself. The id is kept before the detach,
        // which leaves the thread object without one.
        m_idDelHilo = m_hilo.get_id();
        // The process may end with a call under way (the window closed in the
        // middle of a run); the thread must not keep it from ending.
        m_hilo.detach();
    }

    // Declaration order matters: members are built in this order, and the thread started by m_hilo
    // uses the mutex, the condition and the queue at once. Moving m_hilo above them would let it
    // touch unbuilt members.
    std::mutex m_cerrojo;
    std::condition_variable m_hay;
    std::deque<std::function<void()>> m_pendientes;
    std::thread m_hilo;
    std::thread::id m_idDelHilo;
};

// For calls that return a value. R must be named at the call, since it cannot be deduced from a
// lambda, and must be default-constructible and assignable. If the call throws, ejecutar rethrows
// and the default value is never returned.
template <typename R> R aparte(const std::function<R()> &llamada)
{
    R resultado{};
    HiloDelServidor::uno().ejecutar([&] { resultado = llamada(); });
    return resultado;
}

// Chosen when no type is named: deduction fails for the template above, leaving this overload.
inline void aparte(const std::function<void()> &llamada)
{
    HiloDelServidor::uno().ejecutar(llamada);
}

// Every call that talks to the server goes to the server's thread; the
// dialect, which only builds text, the cancel, which must reach a call under
// way, and the progress reads, which go on a connection of their own to
// measure that call while it runs, stay on the caller's.
class MotorAparte : public MotorEnvoltorio
{
public:
    using MotorEnvoltorio::MotorEnvoltorio;
    // release() empties m_real first, so the engine is deleted once, by the closure, and not by
    // the base class on the caller's thread.
    ~MotorAparte() override
    {
        // The engine closes its connection where it made its calls.
        Engine *motor = m_real.release();
        aparte([motor] { delete motor; });
    }

    // Pattern for the methods below: the lambda captures the parameters by reference, which is
    // valid because aparte returns only when the call has ended, and an error thrown by the engine
    // comes out here.
    void connect(const QString &s, const QString &l, const QString &p) override
    {
        aparte([&] { m_real->connect(s, l, p); });
    }
    QStringList databases() override
    {
        return aparte<QStringList>([&] { return m_real->databases(); });
    }
    QString resolveDatabase(const QString &n) override
    {
        return aparte<QString>([&] { return m_real->resolveDatabase(n); });
    }
    std::vector<TableInfo> tables(const QString &d) override
    {
        return aparte<std::vector<TableInfo>>([&] { return m_real->tables(d); });
    }
    std::vector<ColumnInfo> columns(const QString &d, const TableInfo &t) override
    {
        return aparte<std::vector<ColumnInfo>>([&] { return m_real->columns(d, t); });
    }
    std::vector<ModuleInfo> functions(const QString &d) override
    {
        return aparte<std::vector<ModuleInfo>>([&] { return m_real->functions(d); });
    }
    std::vector<ModuleInfo> procedures(const QString &d) override
    {
        return aparte<std::vector<ModuleInfo>>([&] { return m_real->procedures(d); });
    }
    std::vector<ForeignKeyInfo> foreignKeys(const QString &d) override
    {
        return aparte<std::vector<ForeignKeyInfo>>([&] { return m_real->foreignKeys(d); });
    }
    std::vector<TableFunctionUse> functionsUsedByTables(const QString &d) override
    {
        return aparte<std::vector<TableFunctionUse>>(
            [&] { return m_real->functionsUsedByTables(d); });
    }
    std::vector<BindingModule> bindingModules(const QString &d) override
    {
        return aparte<std::vector<BindingModule>>([&] { return m_real->bindingModules(d); });
    }
    QString scriptTable(const QString &d, const TableInfo &t, qint64 f,
                        const QStringList &fuera) override
    {
        return aparte<QString>([&] { return m_real->scriptTable(d, t, f, fuera); });
    }
    QString scriptForeignKeys(const QString &d, const TableInfo &t, const QStringList &n) override
    {
        return aparte<QString>([&] { return m_real->scriptForeignKeys(d, t, n); });
    }
    void prefetchTableScripts(const QString &d, const std::vector<TableInfo> &t) override
    {
        aparte([&] { m_real->prefetchTableScripts(d, t); });
    }
    // Goes through the queue although it returns nothing, so forgetting cannot overlap another
    // call queued on that thread.
    void forgetCatalog(const QString &d) override
    {
        aparte([&] { m_real->forgetCatalog(d); });
    }
    QString scriptFunction(const QString &d, const ModuleInfo &m, qint64 f) override
    {
        return aparte<QString>([&] { return m_real->scriptFunction(d, m, f); });
    }
    QString scriptProcedure(const QString &d, const ModuleInfo &m, qint64 f) override
    {
        return aparte<QString>([&] { return m_real->scriptProcedure(d, m, f); });
    }
    void executeImmediate(const QString &d, const QString &b) override
    {
        aparte([&] { m_real->executeImmediate(d, b); });
    }
    QueryResultData executeWithResults(const QString &s) override
    {
        return aparte<QueryResultData>([&] { return m_real->executeWithResults(s); });
    }
    QString dataDirectory() override
    {
        return aparte<QString>([&] { return m_real->dataDirectory(); });
    }
    void createDatabase(const DatabaseDefinition &d) override
    {
        aparte([&] { m_real->createDatabase(d); });
    }
    // The new connection's own calls are made by the threads that use it.
    std::vector<std::unique_ptr<Engine>> openParallelConnections(int n) override
    {
        // A vector of unique_ptr cannot be copied, so aparte's assignment moves it. The engines
        // are returned as the real one made them, without a MotorAparte around them.
        return aparte<std::vector<std::unique_ptr<Engine>>>(
            [&] { return m_real->openParallelConnections(n); });
    }
    std::vector<TableInfo> tablesTiedByTriggers(const QString &d) override
    {
        return aparte<std::vector<TableInfo>>([&] { return m_real->tablesTiedByTriggers(d); });
    }
    std::vector<TableInfo> tablesWithoutTransactions(const QString &d) override
    {
        return aparte<std::vector<TableInfo>>(
            [&] { return m_real->tablesWithoutTransactions(d); });
    }
    std::vector<TwinTable> tablesWithTwins(const QString &d) override
    {
        return aparte<std::vector<TwinTable>>([&] { return m_real->tablesWithTwins(d); });
    }
    bool twinLeavesOrphans(const QString &d, const TableInfo &t) override
    {
        return aparte<bool>([&] { return m_real->twinLeavesOrphans(d, t); });
    }
    bool twinBreaksKeys(const QString &d, const TableInfo &t) override
    {
        return aparte<bool>([&] { return m_real->twinBreaksKeys(d, t); });
    }
    QStringList twinKeyChecks(const QString &d, const TableInfo &t, int partes,
                              qint64 filas) override
    {
        return aparte<QStringList>([&] { return m_real->twinKeyChecks(d, t, partes, filas); });
    }
    TwinSwap swapTwinSteps(const QString &d, const TableInfo &t, bool referida,
                           bool propias) override
    {
        return aparte<TwinSwap>([&] { return m_real->swapTwinSteps(d, t, referida, propias); });
    }
    QString leftoverTwinsStatement(const QString &d) override
    {
        return aparte<QString>([&] { return m_real->leftoverTwinsStatement(d); });
    }
    QStringList unfinishedSwaps(const QString &d) override
    {
        return aparte<QStringList>([&] { return m_real->unfinishedSwaps(d); });
    }
    QString recordTriggersStatement(const QString &d,
                                    const std::vector<SetAsideTrigger> &t) override
    {
        return aparte<QString>([&] { return m_real->recordTriggersStatement(d, t); });
    }
    std::vector<SetAsideTrigger> recordedTriggers(const QString &d) override
    {
        return aparte<std::vector<SetAsideTrigger>>([&] { return m_real->recordedTriggers(d); });
    }
    QString forgetTriggersStatement(const QString &d, const QStringList &n) override
    {
        return aparte<QString>([&] { return m_real->forgetTriggersStatement(d, n); });
    }
    std::vector<ObjectInfo> objects(const QString &d, ObjectKind k) override
    {
        return aparte<std::vector<ObjectInfo>>([&] { return m_real->objects(d, k); });
    }
    QString scriptObject(const QString &d, const ObjectInfo &o, qint64 f) override
    {
        return aparte<QString>([&] { return m_real->scriptObject(d, o, f); });
    }
    std::vector<TableSequenceUse> sequencesUsedByTables(const QString &d) override
    {
        return aparte<std::vector<TableSequenceUse>>(
            [&] { return m_real->sequencesUsedByTables(d); });
    }
    QString raiseSequence(const QString &so, const ObjectInfo &o, const QString &sd) override
    {
        return aparte<QString>([&] { return m_real->raiseSequence(so, o, sd); });
    }
    std::vector<TableInfo> systemVersionedTables(const QString &d) override
    {
        return aparte<std::vector<TableInfo>>([&] { return m_real->systemVersionedTables(d); });
    }
    bool mayUseDefiner(const QString &d) override
    {
        return aparte<bool>([&] { return m_real->mayUseDefiner(d); });
    }
    std::vector<OuterForeignKey> foreignKeysFromOtherDatabases(const QString &d) override
    {
        return aparte<std::vector<OuterForeignKey>>(
            [&] { return m_real->foreignKeysFromOtherDatabases(d); });
    }
    RightsCheck checkRights(const QString &o, const QString &d, bool e, bool f) override
    {
        return aparte<RightsCheck>([&] { return m_real->checkRights(o, d, e, f); });
    }
    std::vector<std::pair<TableInfo, qint64>> estimatedRows(const QString &d) override
    {
        return aparte<std::vector<std::pair<TableInfo, qint64>>>(
            [&] { return m_real->estimatedRows(d); });
    }
    QStringList keyRanges(const QString &so, const TableInfo &o, const QString &sd,
                          const TableInfo &d, int partes, qint64 filas) override
    {
        return aparte<QStringList>([&] { return m_real->keyRanges(so, o, sd, d, partes, filas); });
    }
    qint64 nextAutoIncrement(const QString &d, const TableInfo &t) override
    {
        return aparte<qint64>([&] { return m_real->nextAutoIncrement(d, t); });
    }
    QString clusterNodeUnready() override
    {
        return aparte<QString>([&] { return m_real->clusterNodeUnready(); });
    }
    QStringList keyPieces(const QString &so, const TableInfo &o, const QString &sd,
                          const TableInfo &d, qint64 filas) override
    {
        return aparte<QStringList>([&] { return m_real->keyPieces(so, o, sd, d, filas); });
    }
    std::vector<TableSize> tableSizes(const QString &d) override
    {
        return aparte<std::vector<TableSize>>([&] { return m_real->tableSizes(d); });
    }
    bool rowsReferTo(const QString &d, const TableInfo &t) override
    {
        return aparte<bool>([&] { return m_real->rowsReferTo(d, t); });
    }
};

} // namespace

LlamadasAparte::LlamadasAparte()
{
    // Hands over a pointer to the function rather than a value, so whoever calls it gets the count
    // of that moment. Each construction passes the same pointer, and the destructor does not
    // withdraw it.
    EsperaAtendida::fijarLlamadasAparte(&LlamadasAparte::activas);
    ++g_activas;
}

LlamadasAparte::~LlamadasAparte()
{
    --g_activas;
}

bool LlamadasAparte::activas()
{
    return g_activas > 0;
}

// Takes ownership of the engine and wraps it whether or not activas() is true; that choice is the
// caller's. Destroying the wrapper destroys the engine.
std::unique_ptr<Engine> motorAparte(std::unique_ptr<Engine> motor)
{
    return std::make_unique<MotorAparte>(std::move(motor));
}
