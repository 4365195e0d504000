/*
 * Broadcasts the run's progress as a D-Bus signal, at a limited rate. mostrar decides whether a
 * part is sent now, kept for the single-shot timer or dropped; enviar is the one way out and
 * records what was sent, which mostrar compares with the next part.
 */
#include "EntradaDelLanzador.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

EntradaDelLanzador::EntradaDelLanzador()
{
    m_turno.setSingleShot(true);
    m_turno.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_turno, &QTimer::timeout, [this] { enviar(m_pendiente, true); });
}

QString EntradaDelLanzador::nombreDeLaEntrada()
{
    return QStringLiteral("example.orveldata.OrvelData");
}

QString EntradaDelLanzador::uriDeLaAplicacion()
{
    return QStringLiteral("application://") + nombreDeLaEntrada() + QStringLiteral(".desktop");
}

QString EntradaDelLanzador::rutaDelObjeto()
{
    return QStringLiteral("/example/orveldata/OrvelData");
}

void EntradaDelLanzador::mostrar(double parte)
{
    if (parte < 0) {
        m_turno.stop();
        if (m_visible)
            enviar(m_enviada, false);
        return;
    }
    // A launcher draws a few hundred pixels at most: a thousandth is enough.
    if (m_visible && !m_turno.isActive() &&
        (parte == m_enviada || (std::abs(parte - m_enviada) < 0.001 && parte < 1)))
        return;
    // Before the first signal the interval counts as over.
    const qint64 desde = m_ultimoEnvio.isValid() ? m_ultimoEnvio.elapsed() : IntervaloMs;
    if (m_visible && parte > 0 && parte < 1 && desde < IntervaloMs) {
        // A part told 30 ms after the last signal waits 70 ms; later ones replace the value
        // without restarting the timer, so a steady stream cannot put it off.
        m_pendiente = parte;
        if (!m_turno.isActive())
            m_turno.start(int(IntervaloMs - desde));
        return;
    }
    enviar(parte, true);
}

void EntradaDelLanzador::enviar(double parte, bool visible)
{
    // Anything sent now outdates a waiting part, which would otherwise follow it.
    m_turno.stop();
    m_ultimoEnvio.start();
    m_enviada = parte;
    m_visible = visible;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage senal = QDBusMessage::createSignal(
        rutaDelObjeto(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
        QStringLiteral("Update"));
    senal << uriDeLaAplicacion()
          << QVariantMap{{QStringLiteral("progress"), std::max(0.0, parte)},
                         {QStringLiteral("progress-visible"), visible}};
    bus.send(senal);
}
