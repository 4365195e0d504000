#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

// The application's entry in the desktop's launcher (a dock or task bar):
// the run's part done shown on its icon, through the launcher entry signal
// on the session bus (com.canonical.Unity.LauncherEntry.Update), which
// names the installed desktop entry. Without a session bus nothing is sent.
class EntradaDelLanzador
{
public:
    EntradaDelLanzador();

    // The installed desktop entry's name (its file's, without ".desktop"),
    // and the entry as the signal names it.
    static QString nombreDeLaEntrada();
    static QString uriDeLaAplicacion();
    static QString rutaDelObjeto();

    // 0 to 1 shows the part done; negative hides it. Both ends and the
    // hiding go at once; a part within IntervaloMs of the last one sent (a
    // run of small tables tells one a table) goes when the interval ends, or
    // not at all where a later one comes first: each signal costs the
    // window's thread, and a launcher's bar moves smoothly at ten a second.
    void mostrar(double parte);

    static constexpr int IntervaloMs = 100;

private:
    void enviar(double parte, bool visible);

    double m_enviada = -1;
    bool m_visible = false;
    double m_pendiente = -1;
    QElapsedTimer m_ultimoEnvio;
    QTimer m_turno;
};
