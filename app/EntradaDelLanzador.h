#pragma once

#include <QString>

// The application's entry in the desktop's launcher (a dock or task bar):
// the run's part done shown on its icon, through the launcher entry signal
// on the session bus (com.canonical.Unity.LauncherEntry.Update), which
// names the installed desktop entry. Without a session bus nothing is sent.
class EntradaDelLanzador
{
public:
    // The installed desktop entry's name (its file's, without ".desktop"),
    // and the entry as the signal names it.
    static QString nombreDeLaEntrada();
    static QString uriDeLaAplicacion();
    static QString rutaDelObjeto();

    // 0 to 1 shows the part done; negative hides it.
    void mostrar(double parte);

private:
    void enviar(double parte, bool visible);

    double m_enviada = -1;
    bool m_visible = false;
};
