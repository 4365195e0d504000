/*
 * Orders tables by counting the parents each one still waits for and repeatedly taking the lowest
 * position with none left. Once all are placed, a second pass compares their places to mark the
 * references the order leaves unsatisfied. Children-first order is the same walk over swapped
 * references.
 */
#include "OrdenDependencias.h"

#include <cstddef>
#include <set>

using std::size_t;

OrdenDependencias ordenarPorDependencias(int cuantas, const std::vector<Referencia> &referencias)
{
    std::vector<int> pendientes(size_t(cuantas), 0);
    std::vector<std::vector<int>> hijas(static_cast<size_t>(cuantas));
    for (const Referencia &r : referencias) {
        // A self-reference would leave its table waiting on itself.
        if (r.hija == r.madre || r.hija < 0 || r.madre < 0 || r.hija >= cuantas ||
            r.madre >= cuantas)
            continue;
        ++pendientes[size_t(r.hija)];
        hijas[size_t(r.madre)].push_back(r.hija);
    }

    std::set<int> libres, sinColocar;
    for (int i = 0; i < cuantas; ++i) {
        sinColocar.insert(i);
        if (pendientes[size_t(i)] == 0)
            libres.insert(i);
    }

    OrdenDependencias resultado;
    resultado.orden.reserve(size_t(cuantas));
    while (!sinColocar.empty()) {
        // Nothing free means the rest waits on a cycle: its first table goes.
        const int siguiente = libres.empty() ? *sinColocar.begin() : *libres.begin();
        libres.erase(siguiente);
        sinColocar.erase(siguiente);
        resultado.orden.push_back(siguiente);
        // A repeated reference is counted and listed once per entry, so it cancels out. A table
        // placed early to break a cycle can reach zero here later, and sinColocar keeps it from
        // being placed twice.
        for (int hija : hijas[size_t(siguiente)])
            if (--pendientes[size_t(hija)] == 0 && sinColocar.count(hija))
                libres.insert(hija);
    }

    std::vector<int> lugar(size_t(cuantas), 0);
    for (size_t i = 0; i < resultado.orden.size(); ++i)
        lugar[size_t(resultado.orden[i])] = int(i);
    resultado.cierraCiclo.reserve(referencias.size());
    for (const Referencia &r : referencias) {
        const bool valida = r.hija >= 0 && r.madre >= 0 && r.hija < cuantas && r.madre < cuantas;
        resultado.cierraCiclo.push_back(valida &&
                                        lugar[size_t(r.madre)] >= lugar[size_t(r.hija)]);
    }
    return resultado;
}

OrdenDependencias ordenarHijasPrimero(int cuantas, const std::vector<Referencia> &referencias)
{
    std::vector<Referencia> vueltas;
    vueltas.reserve(referencias.size());
    for (const Referencia &r : referencias)
        vueltas.push_back({r.madre, r.hija});
    // The flags keep the caller's reference order, but true now means the table holding the key
    // does not come before the one it refers to.
    return ordenarPorDependencias(cuantas, vueltas);
}
