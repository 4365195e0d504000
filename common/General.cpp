#include "General.h"

#include "ColeccionClaves.h"

namespace {

constexpr float twipsPorPulgada = 1440.0f;

// Only the space character is trimmed: tabs and other white space are part
// of the entry's text.
QStringView sinEspacios(QStringView texto)
{
    qsizetype inicio = 0;
    qsizetype fin = texto.size();
    while (inicio < fin && texto[inicio] == u' ')
        ++inicio;
    while (fin > inicio && texto[fin - 1] == u' ')
        --fin;
    return texto.sliced(inicio, fin - inicio);
}

} // namespace

QPoint posicionCentrada(const QRect &pantalla, const QSize &forma, qreal puntosPorPulgada)
{
    const float ppp = puntosPorPulgada > 0 ? float(puntosPorPulgada) : 96.0f;
    const float twipsPorPixel = twipsPorPulgada / ppp;

    // Top first, then left, both in twips, as the layout is measured.
    const float arriba =
        (float(pantalla.height()) * twipsPorPixel - float(forma.height()) * twipsPorPixel) / 2.0f;
    const float izquierda =
        (float(pantalla.width()) * twipsPorPixel - float(forma.width()) * twipsPorPixel) / 2.0f;

    return QPoint(pantalla.left() + qRound(izquierda / twipsPorPixel),
                  pantalla.top() + qRound(arriba / twipsPorPixel));
}

qsizetype buscarEnLista(const QStringList &entradas, const QString &texto)
{
    const QStringView buscado = sinEspacios(texto);
    // The position runs over the whole list: a 16-bit bound would wrap past
    // 32767 entries and skip the rest.
    for (qsizetype posicion = 0; posicion < entradas.size(); ++posicion) {
        if (sinEspacios(entradas.at(posicion)) == buscado)
            return posicion;
    }
    return -1;
}

bool existeClave(const ColeccionClaves &coleccion, const QString &clave)
{
    return coleccion.contiene(clave);
}

namespace {

// The digits of a whole number, grouped where it has five or more.
QString agrupada(QString digitos)
{
    if (digitos.size() >= 5)
        for (qsizetype i = digitos.size() - 3; i > 0; i -= 3)
            digitos.insert(i, u'.');
    return digitos;
}

} // namespace

QString cifra(qint64 n)
{
    // The magnitude as unsigned: the most negative count has no positive.
    const quint64 magnitud = n < 0 ? 0 - quint64(n) : quint64(n);
    const QString digitos = agrupada(QString::number(magnitud));
    return n < 0 ? u'-' + digitos : digitos;
}

QString cifra(double valor, int decimales)
{
    QString texto = QString::number(valor, 'f', decimales);
    const bool negativa = texto.startsWith(u'-');
    if (negativa)
        texto.remove(0, 1);
    const qsizetype punto = texto.indexOf(u'.');
    const QString entera = punto < 0 ? texto : texto.left(punto);
    const QString parte = agrupada(entera) + (punto < 0 ? QString() : u',' + texto.mid(punto + 1));
    return negativa ? u'-' + parte : parte;
}
