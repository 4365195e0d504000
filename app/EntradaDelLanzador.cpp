/*
 * Broadcasts the run's progress over D-Bus, leaving out steps too small to see. mostrar compares
 * each part with the last one handed to enviar, which records it and sends the signal.
 */
#include "EntradaDelLanzador.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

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
        if (m_visible)
            enviar(m_enviada, false);
        return;
    }
    // A launcher draws a few hundred pixels at most: a thousandth is enough.
    if (m_visible && (parte == m_enviada || (std::abs(parte - m_enviada) < 0.001 && parte < 1)))
        return;
    // Small steps add up, being measured from the last recorded part: after 0.5, 0.5006 is dropped
    // and 0.5012 goes out.
    enviar(parte, true);
}

void EntradaDelLanzador::enviar(double parte, bool visible)
{
    // Recorded before the bus check, so a part missed for want of a bus counts as shown.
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
