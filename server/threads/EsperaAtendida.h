#pragma once

#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class QEventLoop;

// A wait for something other threads make true, under a mutex the waiter and
// those threads share. Where asked, the waiting thread keeps serving its Qt
// event loop meanwhile, so that a window stays alive through the wait.
class EsperaAtendida
{
public:
    // Entered and left with `cierre` held; returns once listo() is true. With
    // atender (and an application to serve), the thread's events are served
    // until then; otherwise it just sleeps.
    void esperar(std::unique_lock<std::mutex> &cierre, const std::function<bool()> &listo,
                 bool atender);
    // The same, serving the events where the caller is the application's
    // thread and the server calls run on the server's thread (EnElHiloDelServidor): a window's
    // thread waiting for the connections beside its own.
    void esperarDesdeLaVentana(std::unique_lock<std::mutex> &cierre,
                               const std::function<bool()> &listo);
    // Whether the server calls run on the server's thread now. The thread policy that runs
    // them so (EnElHiloDelServidor) sets it; the wait only asks it, and knows
    // nothing of who answers.
    static void fijarHiloDelServidor(bool (*activas)());
    // Called with the same mutex held, after changing what listo() reads.
    void avisar();

private:
    std::condition_variable m_cambio;
    QPointer<QEventLoop> m_espera; // the loop the waiter serves, while it does
    static inline std::atomic<bool (*)()> s_enElHilo{nullptr};
};
