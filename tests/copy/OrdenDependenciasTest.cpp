#include "OrdenDependencias.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CasoOrden
{
    const char *nombre;
    int cuantas;
    std::vector<Referencia> referencias; // {hija, madre}
    std::vector<int> orden;
    std::vector<bool> cierraCiclo;
    std::vector<int> hijasPrimero;
};

class OrdenDeTablas : public ::testing::TestWithParam<CasoOrden>
{
};

TEST_P(OrdenDeTablas, CadaTablaTrasLasQueNombraYEstable)
{
    const CasoOrden &c = GetParam();
    const OrdenDependencias r = ordenarPorDependencias(c.cuantas, c.referencias);
    EXPECT_EQ(r.orden, c.orden);
    EXPECT_EQ(r.cierraCiclo, c.cierraCiclo);
    EXPECT_EQ(ordenarHijasPrimero(c.cuantas, c.referencias).orden, c.hijasPrimero);
}

const CasoOrden casosOrden[] = {
    {"SinReferenciasQuedaElOrdenDeLaLista", 3, {}, {0, 1, 2}, {}, {0, 1, 2}},
    // 0 refers to 2: 0 comes right after 2, the rest in list order.
    {"LaHijaAntesQueSuMadreEnLaLista", 3, {{0, 2}}, {1, 2, 0}, {false}, {0, 1, 2}},
    // 0 -> 1 -> 2 -> 3, listed child first.
    {"CadenaAlReves", 4, {{0, 1}, {1, 2}, {2, 3}}, {3, 2, 1, 0}, {false, false, false},
     {0, 1, 2, 3}},
    {"LaReferenciaASiMismaNoMueveNada", 2, {{0, 0}}, {0, 1}, {true}, {0, 1}},
    // 0 <-> 1: the first of the list breaks the cycle; its key to 1 waits.
    {"DosTablasQueSeNombranEntreSi", 3, {{0, 1}, {1, 0}, {2, 0}}, {0, 1, 2},
     {true, false, false}, {2, 0, 1}},
    // The cycle 1 <-> 2 waits on 3; 0 is free.
    {"CicloQueEsperaAOtraTabla", 4, {{1, 2}, {2, 1}, {1, 3}}, {0, 3, 1, 2},
     {true, false, false}, {0, 1, 2, 3}},
    // The free tables go before the cycle 2 <-> 3.
    {"TodoJuntoConAutoreferencia", 5, {{0, 4}, {4, 4}, {2, 3}, {3, 2}, {1, 0}},
     {4, 0, 1, 2, 3}, {false, true, true, false, false}, {1, 0, 4, 2, 3}},
};

INSTANTIATE_TEST_SUITE_P(Dependencias, OrdenDeTablas, ::testing::ValuesIn(casosOrden),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST(OrdenDeTablasGrande, UnaCadenaLargaSeOrdenaEntera)
{
    // 20,000 tables, each referring to the next one in the list.
    const int n = 20000;
    std::vector<Referencia> referencias;
    for (int i = 0; i + 1 < n; ++i)
        referencias.push_back({i, i + 1});
    const OrdenDependencias r = ordenarPorDependencias(n, referencias);
    ASSERT_EQ(int(r.orden.size()), n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(r.orden[size_t(i)], n - 1 - i);
}

} // namespace
