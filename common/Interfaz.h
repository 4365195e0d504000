#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// What the copy, connect and creation logic may touch of the main window:
// the status line, the five message-box styles, the wait cursor, enabling the
// window, the two database lists and the yield to the event loop. The window
// implements it with widgets; tests implement it with a recorder.
class Interfaz
{
public:
    enum class Respuesta { Si, No };
    enum class Lista { Origen, Destino };

    virtual ~Interfaz() = default;

    // Status line: shows the text and repaints it at once.
    virtual void mostrarMensaje(const QString &texto) = 0;

    // Message boxes, all modal with the caption "orveldata".
    virtual Respuesta preguntar(const QString &texto, Respuesta porOmision) = 0; // question Yes/No
    virtual void mostrarError(const QString &texto) = 0;       // critical icon, OK
    virtual void mostrarAdvertencia(const QString &texto) = 0; // exclamation icon, OK
    virtual void mostrarInformacion(const QString &texto) = 0; // information icon, OK
    virtual void mostrarAceptar(const QString &texto) = 0;     // plain OK, no icon
    // The error and exclamation boxes with, under their text, one short line
    // (empty: none) and the standard details area holding a report that can
    // be selected and copied.
    virtual void mostrarError(const QString &texto, const QString &linea, const QString &detalles)
    {
        Q_UNUSED(linea);
        Q_UNUSED(detalles);
        mostrarError(texto);
    }
    virtual void mostrarAdvertencia(const QString &texto, const QString &linea,
                                    const QString &detalles)
    {
        Q_UNUSED(linea);
        Q_UNUSED(detalles);
        mostrarAdvertencia(texto);
    }

    // Progress of a run, from any thread: tabla, the part of the table under
    // way that is done (0 to 1), or negative for none, which clears the
    // status line's band; corrida, the part of the whole run that is done,
    // or negative when no run is under way.
    virtual void mostrarAvance(double tabla, double corrida)
    {
        Q_UNUSED(tabla);
        Q_UNUSED(corrida);
    }

    // Beside mostrarAvance, from any thread, where the step's rows are read:
    // the rows of the step under way so far, as its band weighs them (its
    // part done times the server's estimate), and that estimate.
    virtual void mostrarFilas(qint64 hechas, qint64 estimadas)
    {
        Q_UNUSED(hechas);
        Q_UNUSED(estimadas);
    }

    // The run's report as a record, just before the box whose details tell
    // it as text: one entry per table and per object, with its state, rows,
    // time and the server's message. The window shows the text alone.
    virtual void mostrarInforme(const QJsonObject &informe) { Q_UNUSED(informe); }

    // Whether to trust a server's certificate that cannot be verified: a
    // question Yes/No, No by default. A port that cannot ask the user (the
    // command line) answers No, whatever it answers to other questions.
    virtual Respuesta confiarEnCertificado(const QString &texto)
    {
        Q_UNUSED(texto);
        return Respuesta::No;
    }

    // The mark beside the server box: why the link to the server is not
    // encrypted, as its tooltip; empty removes it.
    virtual void marcarEnlace(const QString &motivo) { Q_UNUSED(motivo); }

    // Application-wide wait cursor ("hourglass") and back to the normal pointer.
    virtual void relojDeArena() = 0;
    virtual void cursorNormal() = 0;

    virtual void habilitarVentana(bool habilitada) = 0;

    // Lets the event loop repaint and serve system requests.
    virtual void ceder() = 0;

    // The two editable database lists.
    virtual QStringList entradas(Lista lista) const = 0;
    virtual QString texto(Lista lista) const = 0;
    virtual void fijarTexto(Lista lista, const QString &texto) = 0;
    // Empties every entry and the edit text.
    virtual void vaciar(Lista lista) = 0;
    virtual void agregar(Lista lista, const QString &entrada) = 0;
};
