#pragma once

#include <QLabel>

// The status line: a label whose text sits over a band that grows from the
// left with the part done of the step under way, drawn in the line's own
// colours (a blend of its text's and its background's), so that the text
// stays readable over it.
class LineaDeEstado : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

    // 0 to 1; negative clears the band.
    void fijarFraccion(double fraccion);
    // The band's part of the line, negative when there is none.
    double fraccion() const { return m_fraccion; }

    // The band's colour: this much of the text's colour over the background's.
    static constexpr double MezclaDeLaBanda = 0.35;

protected:
    void paintEvent(QPaintEvent *evento) override;

private:
    int anchoDeLaBanda() const;

    double m_fraccion = -1;
};
