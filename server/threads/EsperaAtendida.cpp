#include "EsperaAtendida.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

void EsperaAtendida::esperar(std::unique_lock<std::mutex> &cierre,
                             const std::function<bool()> &listo, bool atender)
{
    atender = atender && QCoreApplication::instance();
    while (!listo()) {
        if (!atender) {
            m_cambio.wait(cierre);
            continue;
        }
        // Published before the mutex is let go: a change made after this
        // point posts its quit to this loop, and a posted quit is seen once
        // the loop runs.
        QEventLoop espera;
        m_espera = &espera;
        cierre.unlock();
        espera.exec();
        cierre.lock();
        m_espera = nullptr;
    }
}

void EsperaAtendida::esperarDesdeLaVentana(std::unique_lock<std::mutex> &cierre,
                                           const std::function<bool()> &listo)
{
    bool (*const activas)() = s_enElHilo.load();
    esperar(cierre, listo,
            activas && activas() && QCoreApplication::instance() &&
                QThread::currentThread() == QCoreApplication::instance()->thread());
}

void EsperaAtendida::fijarHiloDelServidor(bool (*activas)())
{
    s_enElHilo = activas;
}

void EsperaAtendida::avisar()
{
    m_cambio.notify_all();
    if (m_espera) {
        QPointer<QEventLoop> espera = m_espera;
        QMetaObject::invokeMethod(
            espera.data(),
            [espera] {
                if (espera)
                    espera->quit();
            },
            Qt::QueuedConnection);
    }
}
