#include "LineaDeEstado.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

LineaDeEstado::LineaDeEstado(const QString &texto, QWidget *padre) : QLabel(texto, padre)
{
    m_turno.setSingleShot(true);
    m_turno.setTimerType(Qt::PreciseTimer);
    connect(&m_turno, &QTimer::timeout, this, &LineaDeEstado::pintarPendiente);
}

void LineaDeEstado::mostrar(const QString &texto)
{
    if (retenida()) {
        m_texto = texto;
        m_hayTexto = true;
        return;
    }
    // A text still held gives way to this one; a band held goes with it.
    m_turno.stop();
    m_pendiente = m_hayTexto = false;
    if (m_hayFraccion) {
        m_hayFraccion = false;
        m_fraccion = m_fraccionRetenida;
    }
    setText(texto);
    repaint();
}

void LineaDeEstado::fijarFraccion(double fraccion)
{
    const double nueva = fraccion < 0 ? -1.0 : std::min(fraccion, 1.0);
    // Never painted on its own while a paint is held: the message that
    // follows a band step is painted with it.
    if (m_alRitmo && (m_pendiente || retenida())) {
        m_fraccionRetenida = nueva;
        m_hayFraccion = true;
        return;
    }
    if (nueva == m_fraccion)
        return;
    const int antes = anchoDeLaBanda();
    m_fraccion = nueva;
    // Only a band that moves by a pixel is painted again; with the next
    // message, where one follows within the event loop's turn.
    if (anchoDeLaBanda() != antes)
        update();
}

void LineaDeEstado::alRitmoDePintura(bool alRitmo)
{
    if (!alRitmo)
        pintarPendiente();
    m_alRitmo = alRitmo;
}

void LineaDeEstado::pintarPendiente()
{
    if (!m_pendiente)
        return;
    m_pendiente = false;
    m_turno.stop();
    if (m_hayTexto) {
        m_hayTexto = false;
        setText(m_texto);
    }
    if (m_hayFraccion) {
        m_hayFraccion = false;
        m_fraccion = m_fraccionRetenida;
    }
    repaint();
}

bool LineaDeEstado::retenida()
{
    if (!m_alRitmo)
        return false;
    const qint64 desde =
        m_ultimaPintura.isValid() ? m_ultimaPintura.elapsed() : IntervaloDePinturaMs;
    if (desde >= IntervaloDePinturaMs)
        return false;
    if (!m_pendiente) {
        m_pendiente = true;
        m_turno.start(int(IntervaloDePinturaMs - desde));
    }
    return true;
}

int LineaDeEstado::anchoDeLaBanda() const
{
    return m_fraccion <= 0 ? 0 : int(std::lround(m_fraccion * width()));
}

void LineaDeEstado::paintEvent(QPaintEvent *evento)
{
    m_ultimaPintura.start();
    if (const int ancho = anchoDeLaBanda(); ancho > 0) {
        const QColor fondo = palette().color(backgroundRole());
        const QColor letra = palette().color(foregroundRole());
        const auto mezcla = [](int de, int con) {
            return int(std::lround(de + (con - de) * MezclaDeLaBanda));
        };
        QPainter pintor(this);
        pintor.fillRect(QRect(0, 0, ancho, height()),
                        QColor(mezcla(fondo.red(), letra.red()), mezcla(fondo.green(), letra.green()),
                               mezcla(fondo.blue(), letra.blue())));
    }
    QLabel::paintEvent(evento);
}
