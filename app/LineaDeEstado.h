#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

// The status line: a label whose text sits over a band that grows from the
// left with the part done of the step under way, drawn in the line's own
// colours (a blend of its text's and its background's), so that the text
// stays readable over it.
class LineaDeEstado : public QLabel
{
    Q_OBJECT
public:
    explicit LineaDeEstado(const QString &texto, QWidget *padre = nullptr);

    // Shows the text, painted before this returns: the caller may keep the
    // event loop busy. At the paint rate (below), within a frame of the last
    // paint, it is held for the next one instead.
    void mostrar(const QString &texto);

    // 0 to 1; negative clears the band. Held with the text, as above.
    void fijarFraccion(double fraccion);
    // The band's part of the line as shown, negative when there is none.
    double fraccion() const { return m_fraccion; }

    // At the paint rate the line is painted at most once a frame, its text
    // and band together as last given: a run of small tables sends several
    // messages and band steps a table, far more than a screen shows, and
    // each paint is the run's time. Meant while an action's server calls run
    // off the window's thread, whose waits serve the events, so the held
    // paint comes within a frame. Leaving it, or pintarPendiente(), paints
    // at once what is held.
    void alRitmoDePintura(bool alRitmo);
    void pintarPendiente();

    // The band's colour: this much of the text's colour over the background's.
    static constexpr double MezclaDeLaBanda = 0.35;
    // A frame of a 60 Hz screen.
    static constexpr int IntervaloDePinturaMs = 16;

protected:
    void paintEvent(QPaintEvent *evento) override;

private:
    int anchoDeLaBanda() const;
    // Whether a change is held: at the paint rate, within a frame of the
    // last paint. The turn's timer then paints what is held at the frame's end.
    bool retenida();

    double m_fraccion = -1;
    bool m_alRitmo = false;
    bool m_pendiente = false;   // a paint is held for the turn's timer
    bool m_hayTexto = false;    // with it, m_texto
    bool m_hayFraccion = false; // and m_fraccionRetenida
    QString m_texto;
    double m_fraccionRetenida = -1;
    QElapsedTimer m_ultimaPintura;
    QTimer m_turno;
};
