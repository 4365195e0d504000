#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// A keyed collection of texts: items keep insertion order, are addressed by
// 1-based position or by key, and key lookup ignores letter case. It backs
// the window's colCollates.
class ColeccionClaves
{
public:
    qsizetype Count() const;
    // Throws std::out_of_range for a position outside 1..Count().
    const QString &Item(qsizetype posicion) const;
    // Throws std::out_of_range for an unknown key.
    const QString &Item(const QString &clave) const;
    bool contiene(const QString &clave) const;
    // Throws std::invalid_argument when the key is already present.
    void Add(const QString &item, const QString &clave);
    // Throws std::out_of_range for a position outside 1..Count().
    void Remove(qsizetype posicion);
    void vaciar();

private:
    // Items in order, their case-folded keys alongside, and the folded key to
    // its 0-based place.
    QStringList m_items;
    QStringList m_claves;
    QHash<QString, qsizetype> m_indice;
};
