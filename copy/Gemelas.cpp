#include "Gemelas.h"

#include "TablasDeLaCopia.h"

#include <algorithm>
#include <atomic>

namespace {

// The destination's rows, by the server's estimate, from which a twin
// refills a table faster than the DELETE empties it.
std::atomic<qint64> g_filasParaGemela{10000};

} // namespace

qint64 Gemelas::fijarFilasParaGemela(qint64 filas)
{
    return g_filasParaGemela.exchange(filas);
}

QSet<QString> Gemelas::decidir(Engine &motor, Engine &motorOrigen, const QString &sBaseOrigen,
                               const QString &sBaseDestino, const QHash<QString, int> &comunes,
                               const std::vector<PlanDeTabla *> &planes,
                               const std::vector<Referencia> &referencias,
                               const QSet<QString> &creadas, bool cluster)
{
    QSet<QString> puedenGemela;
    // A table the run has just created is empty already: it goes through a
    // twin only where it is a big child (below). One far below the rows from
    // which a twin pays off takes none, and where every table is either, the
    // twins' catalog (some 85 ms for 1,000 tables) is not read.
    std::vector<bool> conLlaves(planes.size(), false);
    for (const Referencia &r : referencias)
        conLlaves[size_t(r.hija)] = true;
    const auto pequena = [](qint64 filas) { return filas >= 0 && filas < g_filasParaGemela; };
    if (std::all_of(comunes.cbegin(), comunes.cend(),
                    [&](int i) {
                        return planes[size_t(i)]->creada && (cluster || !conLlaves[size_t(i)]);
                    }) ||
        std::all_of(comunes.cbegin(), comunes.cend(), [&](int i) {
            return planes[size_t(i)]->creada
                       ? !cluster && (!conLlaves[size_t(i)] || pequena(planes[size_t(i)]->filas))
                       : pequena(planes[size_t(i)]->filasEnDestino);
        }))
        return puedenGemela;
    std::vector<Engine::TwinTable> gemelas;
    try {
        gemelas = motor.tablesWithTwins(sBaseDestino);
    } catch (const std::exception &) {
        return puedenGemela; // every table is emptied by its DELETE
    }
    // A twin costs a create, a swap and a drop, some milliseconds; the
    // DELETE it spares costs about a microsecond and a half a row (16
    // tables of 125,000 rows, refilled in 5.4 s by the DELETE and 2.5 s by
    // twins, against 1,000 tables of 10 rows, 1.3 s by the DELETE and 13.9
    // s by twins). Below some ten thousand rows the DELETE is the faster.
    QHash<QString, qint64> estimadas, delOrigen;
    if (!gemelas.empty()) {
        try {
            for (const auto &[tabla, filas] : motor.estimatedRows(sBaseDestino))
                estimadas.insert(claveDe(tabla), filas);
            if (!creadas.isEmpty())
                for (const auto &[tabla, filas] : motorOrigen.estimatedRows(sBaseOrigen))
                    delOrigen.insert(claveDe(tabla), filas);
        } catch (const std::exception &) {
            // Without estimates every table that may go through a twin does.
        }
    }
    for (const Engine::TwinTable &g : gemelas) {
        const int i = comunes.value(claveDe(g.table), -1);
        // A table the run has just created is empty already; one whose
        // triggers are switched off for its statements keeps them.
        if (i < 0 || !planes[size_t(i)]->apagados.empty())
            continue;
        if (creadas.contains(claveDe(g.table))) {
            if (cluster) {
                if (!g.referenced && !g.ownKeys)
                    puedenGemela.insert(claveDe(g.table));
                continue;
            }
            // Filled in a transaction of its own, a table with keys waits
            // for the walk to commit the tables they refer to, and its
            // connection with it, before anyone can check its rows. Filled
            // into its twin, which nobody else sees, it commits ahead, its
            // connection is free for the next table, and the walk checks
            // its rows and puts it in place as it does a refilled table.
            // Below some ten thousand rows the twin's create, swap and drop
            // cost more than the wait.
            if (!g.ownKeys || delOrigen.value(claveDe(g.table), -1) < g_filasParaGemela)
                continue;
        } else {
            const qint64 filas = estimadas.value(claveDe(g.table), -1);
            if (filas >= 0 && filas < g_filasParaGemela)
                continue;
        }
        // The swap of a referenced table, or of one with keys of its own,
        // moves keys of several tables by statements of their own, which a
        // cluster replicates one by one (not measured there): such a table
        // is emptied within the limits instead.
        if (cluster && (g.referenced || g.ownKeys)) {
            planes[size_t(i)]->referida = g.referenced;
            continue;
        }
        planes[size_t(i)]->gemela = true;
        planes[size_t(i)]->referida = g.referenced;
        planes[size_t(i)]->propias = g.ownKeys;
    }
    return puedenGemela;
}
