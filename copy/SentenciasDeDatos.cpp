/*
 * Builds the text of the data copy's statements and runs none of them. One walk over the catalog
 * picks the columns and the caller decides how each is written, so lists made from the same table
 * match position by position.
 */
#include "SentenciasDeDatos.h"

#include "SQLServer.h"

QString listaDeColumnas(Table &oTabla, const std::function<QString(const Column &)> &texto,
                        bool *conIdentidad)
{
    bool identidad = false;
    QString lista;
    const auto columnas = oTabla.Columns();
    const int cuantas = columnas->Count();
    for (int posicion = 1; posicion <= cuantas; ++posicion) {
        const auto oColumna = columnas->Item(posicion);
        // Row versions, computed and generated columns cannot be inserted;
        // the engine marks them. The type name alone would not do: a
        // MariaDB TIMESTAMP is called "timestamp" and holds ordinary values.
        if (oColumna->ServerFilled())
            continue;
        // Tests the text, not the position: with a computed first column, then a and b, the list
        // is still a,b without a leading comma.
        if (!lista.isEmpty())
            lista += u',';
        lista += texto(*oColumna);
        identidad = identidad || oColumna->Identity();
    }
    if (conIdentidad)
        *conIdentidad = identidad;
    return lista;
}

QString columnasDe(Table &oTabla, const Engine &motor, bool *conIdentidad)
{
    return listaDeColumnas(
        oTabla, [&](const Column &oColumna) { return motor.quoteIdentifier(oColumna.Name()); },
        conIdentidad);
}

QString sentenciaDeInsercion(const Engine &motor, const QString &sDestino, const QString &sFuente,
                             const QString &columnas, bool conIdentidad, const QString &condicion)
{
    // One list serves both sides, so the source must have each column under the destination's
    // name.
    QString sInsert = QStringLiteral("INSERT INTO ") + sDestino + QStringLiteral(" (") + columnas +
                      QStringLiteral(") SELECT ") + columnas + QStringLiteral(" FROM ") + sFuente;
    if (!condicion.isEmpty())
        sInsert += QStringLiteral(" WHERE ") + condicion;
    return motor.insertBatch(sDestino, sInsert, conIdentidad);
}
