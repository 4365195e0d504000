#pragma once

#include <vector>

// The order in which a list of tables is worked through so that each comes
// after the tables it refers to, as far as the references allow: among the
// tables free to go, the one first in the list goes first, so a list without
// references keeps its order. Where the references form a cycle, the first
// table of the list still waiting breaks it.
struct Referencia
{
    int hija;  // position in the list of the table that holds the key
    int madre; // position of the table it refers to (the same for a self-reference)
};

struct OrdenDependencias
{
    std::vector<int> orden; // positions in the list, in working order
    // Per reference: the table it refers to does not come before the one
    // holding it (it closes a cycle, or the table refers to itself).
    std::vector<bool> cierraCiclo;
};

OrdenDependencias ordenarPorDependencias(int cuantas, const std::vector<Referencia> &referencias);

// The same with every reference turned round: each table comes after the
// tables that refer to it (children first), as drops and deletes need.
OrdenDependencias ordenarHijasPrimero(int cuantas, const std::vector<Referencia> &referencias);
