/*
 * Gathers collation names from the server, then uses them to strip COLLATE clauses from a script.
 * cargarCollates must fill the collection first, since quitarCollates removes only clauses whose
 * name is in it. Each name is handed in turn to quitarClausula, which edits the text in place.
 */
#include "Collates.h"

#include "ColeccionClaves.h"
#include "General.h"
#include "Interfaz.h"
#include "SQLServer.h"

namespace {

bool esParteDeNombre(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Replaces every whole clause "COLLATE <name>". A name that is the beginning
// of a longer collation name ("Latin1_General_CI_AS" in
// "Latin1_General_CI_AS_KS") must not cut that longer clause in two, which
// would leave a script the server refuses.
void quitarClausula(QString &texto, const QString &clausula)
{
    qsizetype desde = 0;
    while ((desde = texto.indexOf(clausula, desde, Qt::CaseSensitive)) >= 0) {
        const qsizetype fin = desde + clausula.size();
        // For "Latin1_General_CI_AS" found inside "Latin1_General_CI_AS_KS", the character at fin
        // is an underscore, so the clause waits for the longer name's own turn.
        if (fin < texto.size() && esParteDeNombre(texto.at(fin))) {
            desde = fin;
            continue;
        }
        // desde stays put, because the text after the clause has moved down to it.
        texto.remove(desde, clausula.size());
    }
}

} // namespace

void cargarCollates(SQLServer &oServidor, ColeccionClaves &colCollates, Interfaz &ui)
{
    try {
        while (colCollates.Count() > 0)
            colCollates.Remove(1);

        const auto resultados = oServidor.ExecuteWithResults(oServidor.engine().collationQuery());

        const QString compatibilidad = QString::fromUtf16(CollateCompatibilidad);
        if (!existeClave(colCollates, compatibilidad))
            colCollates.Add(compatibilidad, compatibilidad);

        const int filas = resultados->Rows();
        for (int fila = 1; fila <= filas; ++fila) {
            const QString nombre = resultados->GetColumnString(fila, 1);
            ui.mostrarMensaje(QStringLiteral("Collate") + nombre);
            // Add throws on a repeated key, which would end the load in the catch below.
            if (!existeClave(colCollates, nombre))
                colCollates.Add(nombre, nombre);
        }
    } catch (const std::exception &e) {
        ui.mostrarError(descripcionError(e));
    }
}

QString quitarCollates(QString texto, const ColeccionClaves &colCollates)
{
    const QString palabra = QStringLiteral("COLLATE ");
    const qsizetype cuantos = colCollates.Count();
    for (qsizetype posicion = 1; posicion <= cuantos; ++posicion) {
        // Item gives the name as it was added, not its folded key, as the case-sensitive search
        // needs.
        quitarClausula(texto, palabra + colCollates.Item(posicion));
        if (!texto.contains(palabra, Qt::CaseSensitive))
            break;
    }
    return texto;
}
