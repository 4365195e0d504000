/*
 * Records launcher progress signals so that a test can check what the process announced. The
 * constructor subscribes and escuchando() tells whether that worked; signals then arrive through
 * the event loop and are appended to vistas in order of arrival.
 */
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <vector>

// Listens on a connection of its own to the session bus, as a dock would,
// for the launcher entry signal this process sends (other tests' processes
// share the bus).
class OyenteDelLanzador : public QObject
{
    Q_OBJECT
public:
    struct Vista
    {
        QString uri;
        double progreso;
        bool visible;
    };

    OyenteDelLanzador()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                              QStringLiteral("oyente-del-lanzador")))
    {
        const QDBusConnection propia = QDBusConnection::sessionBus();
        // Filtering by the unique bus name of this process's shared connection keeps other senders
        // out. If either connection is down, the subscription is not attempted and the flag stays
        // false.
        m_escuchando = m_bus.isConnected() && propia.isConnected() &&
                       m_bus.connect(propia.baseService(), QString(),
                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                     QStringLiteral("Update"), this,
                                     SLOT(actualizar(QString, QVariantMap)));
    }
    ~OyenteDelLanzador() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("oyente-del-lanzador"));
    }

    bool escuchando() const { return m_escuchando; }
    std::vector<Vista> vistas;

public slots:
    void actualizar(const QString &uri, const QVariantMap &propiedades)
    {
        // A signal without "progress" is stored as -1, distinct from a real 0; a missing
        // "progress-visible" reads as false.
        vistas.push_back({uri, propiedades.value(QStringLiteral("progress"), -1).toDouble(),
                          propiedades.value(QStringLiteral("progress-visible")).toBool()});
    }

private:
    QDBusConnection m_bus;
    bool m_escuchando = false;
};
