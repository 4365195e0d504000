/*
 * Paints a progress band under a label's text, its width worked out afresh from the stored
 * fraction and the current label width.
 */
#include "LineaDeEstado.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

void LineaDeEstado::fijarFraccion(double fraccion)
{
    const double nueva = fraccion < 0 ? -1.0 : std::min(fraccion, 1.0);
    if (nueva == m_fraccion)
        return;
    // Measured before the fraction changes: at 400 pixels, 0.500 to 0.501 stays at 200 and paints
    // nothing.
    const int antes = anchoDeLaBanda();
    m_fraccion = nueva;
    // Only a band that moves by a pixel is painted again.
    if (anchoDeLaBanda() != antes)
        update();
}

int LineaDeEstado::anchoDeLaBanda() const
{
    return m_fraccion <= 0 ? 0 : int(std::lround(m_fraccion * width()));
}

void LineaDeEstado::paintEvent(QPaintEvent *evento)
{
    if (const int ancho = anchoDeLaBanda(); ancho > 0) {
        const QColor fondo = palette().color(backgroundRole());
        const QColor letra = palette().color(foregroundRole());
        // Per channel: from 0 towards 255 gives 89.
        const auto mezcla = [](int de, int con) {
            return int(std::lround(de + (con - de) * MezclaDeLaBanda));
        };
        // This painter ends with the block, before QLabel opens its own on the same widget.
        QPainter pintor(this);
        pintor.fillRect(QRect(0, 0, ancho, height()),
                        QColor(mezcla(fondo.red(), letra.red()), mezcla(fondo.green(), letra.green()),
                               mezcla(fondo.blue(), letra.blue())));
    }
    QLabel::paintEvent(evento);
}
