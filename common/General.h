#pragma once

#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QString>
#include <QStringList>

// Stateless helpers shared by the windows and the logic. This library links
// Qt Core only; centrarForma is a template so that the widget code that calls
// it brings the widget types.

// Top-left position that centres a window of the given frame size on the
// screen area, computed in twips in single precision like the windows'
// layout; a window larger than the screen gets a negative position.
QPoint posicionCentrada(const QRect &pantalla, const QSize &forma, qreal puntosPorPulgada);

// Places a window in the middle of its screen.
template <typename Forma>
void centrarForma(Forma &forma)
{
    QScreen *pantalla = forma.screen() ? forma.screen() : QGuiApplication::primaryScreen();
    if (!pantalla)
        return;
    const QPoint esquina = posicionCentrada(pantalla->geometry(), forma.frameGeometry().size(),
                                            pantalla->logicalDotsPerInch());
    forma.move(esquina);
}

// 0-based position of the first entry whose space-trimmed text equals the
// space-trimmed texto (letter case matters), or -1.
qsizetype buscarEnLista(const QStringList &entradas, const QString &texto);

// A count as every text of the tool writes it, whatever the user's locale:
// the Spanish grouping, a dot between groups of three digits from five
// digits on ("1000", "12.345", "3.000.000"). Qt's Spanish locale leaves all
// but the last dot out of a number past six digits ("3000.000").
QString cifra(qint64 n);
// A decimal the same way, with a decimal comma ("1234,57", "12.345,60").
QString cifra(double valor, int decimales);

class ColeccionClaves;
// True when the collection holds an item under clave (letter case ignored).
bool existeClave(const ColeccionClaves &coleccion, const QString &clave);
