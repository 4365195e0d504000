#include "EnElHiloDelServidor.h"

#include "EsperaAtendida.h"

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace {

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
            m_pendientes.push_back([estado, trabajo] {
                std::exception_ptr error;
                try {
                    trabajo();
                } catch (...) {
                    error = std::current_exception();
                }
                std::lock_guard<std::mutex> cierre(estado->cerrojo);
                estado->hecho = true;
                estado->error = error;
                estado->espera.avisar();
            });
        }
        m_hay.notify_one();
        std::unique_lock<std::mutex> cierre(estado->cerrojo);
        estado->espera.esperar(cierre, [&] { return estado->hecho; }, true);
        if (estado->error)
            std::rethrow_exception(estado->error);
    }

private:
    HiloDelServidor()
        : m_hilo([this] {
              for (;;) {
                  std::function<void()> trabajo;
                  {
                      std::unique_lock<std::mutex> cierre(m_cerrojo);
                      m_hay.wait(cierre, [this] { return !m_pendientes.empty(); });
                      trabajo = std::move(m_pendientes.front());
                      m_pendientes.pop_front();
                  }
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

    std::mutex m_cerrojo;
    std::condition_variable m_hay;
    std::deque<std::function<void()>> m_pendientes;
    std::thread m_hilo;
    std::thread::id m_idDelHilo;
};

template <typename R> R enSuHilo(const std::function<R()> &llamada)
{
    R resultado{};
    HiloDelServidor::uno().ejecutar([&] { resultado = llamada(); });
    return resultado;
}

inline void enSuHilo(const std::function<void()> &llamada)
{
    HiloDelServidor::uno().ejecutar(llamada);
}

// Every call that talks to the server goes to the server's thread. The
// cancel and the interrupt, which must reach a statement under way, the
// keep-alive, which finds a busy connection busy, and the counters stay on
// the caller's.
class SesionEnSuHilo : public Session
{
public:
    explicit SesionEnSuHilo(std::unique_ptr<Session> real) : m_real(std::move(real)) {}
    ~SesionEnSuHilo() override
    {
        // The session closes its connection where it made its calls.
        Session *sesion = m_real.release();
        enSuHilo([sesion] { delete sesion; });
    }

    void connect(const QString &s, const QString &l, const QString &p) override
    {
        enSuHilo([&] { m_real->connect(s, l, p); });
    }
    void useDatabase(const QString &d) override
    {
        enSuHilo([&] { m_real->useDatabase(d); });
    }
    void execute(const QString &sql) override
    {
        enSuHilo([&] { m_real->execute(sql); });
    }
    QueryResultData query(const QString &sql) override
    {
        return enSuHilo<QueryResultData>([&] { return m_real->query(sql); });
    }
    std::vector<QueryResultData> queryAll(const QString &sql) override
    {
        return enSuHilo<std::vector<QueryResultData>>([&] { return m_real->queryAll(sql); });
    }
    // The block callbacks run on the server's thread too, between the
    // session's own reads and writes.
    void streamRows(const QString &sql, qint64 filas,
                    const std::function<bool(RowBlock &)> &bloque) override
    {
        enSuHilo([&] { m_real->streamRows(sql, filas, bloque); });
    }
    qint64 insertRows(const QString &insert,
                      const std::function<bool(RowBlock &)> &siguiente) override
    {
        return enSuHilo<qint64>([&] { return m_real->insertRows(insert, siguiente); });
    }
    // The new sessions' own calls are made by the threads that use them.
    std::vector<std::unique_ptr<Session>> openParallelSessions(int n) override
    {
        return enSuHilo<std::vector<std::unique_ptr<Session>>>(
            [&] { return m_real->openParallelSessions(n); });
    }

    qint64 affectedRows() const override { return m_real->affectedRows(); }
    void interrupt() override { m_real->interrupt(); }
    void clearInterrupt() override { m_real->clearInterrupt(); }
    void cancel() override { m_real->cancel(); }
    void keepAlive() override { m_real->keepAlive(); }
    int keepAliveIntervalMs() const override { return m_real->keepAliveIntervalMs(); }
    qint64 sessionId() const override { return m_real->sessionId(); }
    qint64 roundTrips() const override { return m_real->roundTrips(); }

private:
    std::unique_ptr<Session> m_real;
};

} // namespace

EnElHiloDelServidor::EnElHiloDelServidor()
{
    EsperaAtendida::fijarHiloDelServidor(&EnElHiloDelServidor::activas);
    ++g_activas;
}

EnElHiloDelServidor::~EnElHiloDelServidor()
{
    --g_activas;
}

bool EnElHiloDelServidor::activas()
{
    return g_activas > 0;
}

std::unique_ptr<Session> sesionEnSuHilo(std::unique_ptr<Session> sesion)
{
    return std::make_unique<SesionEnSuHilo>(std::move(sesion));
}
