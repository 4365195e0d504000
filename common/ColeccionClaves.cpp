/*
 * Keeps an ordered list of texts, a parallel list of folded keys and a hash from folded key to
 * 0-based place. Keys are folded on the way in and at lookup, so two that differ only in case
 * collide. Add and Remove must change all three together, or a key would lead to the wrong text.
 */
#include "ColeccionClaves.h"

#include <stdexcept>

namespace {

QString plegar(const QString &clave)
{
    return clave.toCaseFolded();
}

void comprobarPosicion(qsizetype posicion, qsizetype cuenta)
{
    if (posicion < 1 || posicion > cuenta)
        throw std::out_of_range("posición fuera de la colección");
}

} // namespace

qsizetype ColeccionClaves::Count() const
{
    return m_items.size();
}

const QString &ColeccionClaves::Item(qsizetype posicion) const
{
    comprobarPosicion(posicion, m_items.size());
    return m_items.at(posicion - 1);
}

const QString &ColeccionClaves::Item(const QString &clave) const
{
    const auto encontrado = m_indice.constFind(plegar(clave));
    if (encontrado == m_indice.cend())
        throw std::out_of_range("clave inexistente en la colección");
    return m_items.at(encontrado.value());
}

bool ColeccionClaves::contiene(const QString &clave) const
{
    return m_indice.contains(plegar(clave));
}

void ColeccionClaves::Add(const QString &item, const QString &clave)
{
    const QString plegada = plegar(clave);
    if (m_indice.contains(plegada))
        throw std::invalid_argument("la clave ya existe en la colección");
    // The size before the append is the new item's place: with two items held, the third gets 2.
    m_indice.insert(plegada, m_items.size());
    m_items.append(item);
    m_claves.append(plegada);
}

void ColeccionClaves::Remove(qsizetype posicion)
{
    comprobarPosicion(posicion, m_items.size());
    const qsizetype indice = posicion - 1;
    // The hash entry goes first, while m_claves still holds the key that finds it.
    m_indice.remove(m_claves.at(indice));
    m_items.removeAt(indice);
    m_claves.removeAt(indice);
    // Items after the removed one move up by one place.
    for (qsizetype i = indice; i < m_claves.size(); ++i)
        m_indice[m_claves.at(i)] = i;
}

void ColeccionClaves::vaciar()
{
    m_items.clear();
    m_claves.clear();
    m_indice.clear();
}
