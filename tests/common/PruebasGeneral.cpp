/*
 * Checks three helpers through tables of cases: a search in a list of strings, a key test on a
 * collection, and the point that centres a form on a screen. Each table feeds one parameterised
 * test that compares the helper's result with the value in the row. A last test moves a real
 * widget and compares its centre with that of its screen.
 */
#include "ColeccionClaves.h"
#include "General.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

struct CasoBusqueda
{
    const char *nombre;
    QStringList entradas;
    QString texto;
    // Position counted from 0, unlike the collection's own positions; -1 stands for no match.
    qsizetype esperado;
};

class BuscarEnLista : public ::testing::TestWithParam<CasoBusqueda>
{
};

TEST_P(BuscarEnLista, DevuelvePrimeraPosicionIgualTrasQuitarEspacios)
{
    const CasoBusqueda &caso = GetParam();
    EXPECT_EQ(buscarEnLista(caso.entradas, caso.texto), caso.esperado);
}

QStringList listaLarga()
{
    // Past the reach of a 16-bit position.
    QStringList l;
    for (int i = 0; i < 40000; ++i)
        l.append(QStringLiteral("base%1").arg(i));
    return l;
}

// The rows fix the matching rule: blanks are cut from both ends of the text and of the entry, then
// the two must be equal, letter case included. Tabs and inner blanks count as text. With {"a",
// "b", " b"} and "b" both 1 and 2 match, and the lower one is returned. A text of blanks becomes
// empty and matches an empty entry.
INSTANTIATE_TEST_SUITE_P(
    Casos, BuscarEnLista,
    ::testing::Values(
        CasoBusqueda{
            "SegundaEntradaConEspaciosAlrededor", {"pubs", "Northwind"}, "  Northwind ", 1},
        CasoBusqueda{"EntradaConEspaciosYTextoSinEllos", {"pubs", "  Northwind  "}, "Northwind", 1},
        CasoBusqueda{"SoloDifiereEnMayusculas", {"pubs", "Northwind"}, "NORTHWIND", -1},
        CasoBusqueda{"ListaVacia", {}, "pubs", -1},
        CasoBusqueda{"ListaVaciaTextoVacio", {}, "", -1},
        CasoBusqueda{"TabuladorCuentaComoTexto", {"pubs", "Northwind"}, "\tNorthwind", -1},
        CasoBusqueda{"EntradaConTabuladorNoSeRecorta", {"pubs\t"}, "pubs", -1},
        CasoBusqueda{"PrimeraDeVariasIguales", {"a", "b", " b"}, "b", 1},
        CasoBusqueda{"TextoSoloEspaciosIgualaEntradaVacia", {"x", ""}, "   ", 1},
        CasoBusqueda{"EspaciosInternosCuentan", {"mi base"}, "mibase", -1},
        CasoBusqueda{"UltimaDeUnaListaDeMasDe32767", listaLarga(), "base39999", 39999}),
    [](const ::testing::TestParamInfo<CasoBusqueda> &info) {
        // GoogleTest builds the test's name from this, so each nombre must be unique in its table
        // and hold only letters, digits and underscores.
        return std::string(info.param.nombre);
    });

struct CasoClave
{
    const char *nombre;
    QStringList claves;
    QString buscada;
    bool esperado;
};

class ExisteClave : public ::testing::TestWithParam<CasoClave>
{
};

TEST_P(ExisteClave, IgnoraMayusculasYNuncaFalla)
{
    const CasoClave &caso = GetParam();
    ColeccionClaves coleccion;
    for (const QString &c : caso.claves)
        coleccion.Add(c, c);
    // Unlike Item, which throws for a key that is absent, this must answer false, also on an empty
    // collection.
    EXPECT_EQ(existeClave(coleccion, caso.buscada), caso.esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ExisteClave,
    ::testing::Values(
        CasoClave{"ColeccionVaciaCualquierClave", {}, "Latin1_General_CI_AS", false},
        CasoClave{"ColeccionVaciaClaveVacia", {}, "", false},
        CasoClave{"MismaClave", {"Latin1_General_CI_AS"}, "Latin1_General_CI_AS", true},
        CasoClave{"OtraCaja", {"Latin1_General_CI_AS"}, "latin1_general_ci_as", true},
        CasoClave{"ClaveAusente", {"Latin1_General_CI_AS"}, "Latin1_General_CS_AS", false},
        CasoClave{"NoRecortaEspacios", {"Modern_Spanish_CI_AS"}, " Modern_Spanish_CI_AS", false}),
    [](const ::testing::TestParamInfo<CasoClave> &info) { return std::string(info.param.nombre); });

struct CasoCentrado
{
    const char *nombre;
    QRect pantalla;
    QSize forma;
    // Dots per inch. The rows expect the same formula at 96, 192 and 0, so the value must not
    // scale the result, and 0 must not break it.
    qreal ppp;
    QPoint esperado;
};

class PosicionCentrada : public ::testing::TestWithParam<CasoCentrado>
{
};

TEST_P(PosicionCentrada, PonLaFormaEnMedio)
{
    const CasoCentrado &caso = GetParam();
    EXPECT_EQ(posicionCentrada(caso.pantalla, caso.forma, caso.ppp), caso.esperado);
}

// The expected point is the screen's corner plus half of the space left over. For 1280x1024 and
// 480x320 that is (1280-480)/2 = 400 and (1024-320)/2 = 352. The second screen adds its own left
// edge, 1280 + 720. A form larger than the screen gives negative values: (640-1000)/2 = -180.
INSTANTIATE_TEST_SUITE_P(
    Casos, PosicionCentrada,
    ::testing::Values(
        CasoCentrado{"PantallaMayor", {0, 0, 1280, 1024}, {480, 320}, 96, {400, 352}},
        CasoCentrado{"FormaIgualALaPantalla", {0, 0, 800, 600}, {800, 600}, 96, {0, 0}},
        CasoCentrado{"FormaMayorQueLaPantallaQuedaNegativa",
                     {0, 0, 640, 480},
                     {1000, 700},
                     96,
                     {-180, -110}},
        CasoCentrado{
            "SegundaPantallaDesplazada", {1280, 0, 1920, 1080}, {480, 320}, 96, {1280 + 720, 380}},
        CasoCentrado{"OtraDensidadMismoCentro", {0, 0, 2560, 1440}, {960, 640}, 192, {800, 400}},
        CasoCentrado{
            "DensidadDesconocidaNoDivideEntreCero", {0, 0, 1280, 1024}, {480, 320}, 0, {400, 352}}),
    [](const ::testing::TestParamInfo<CasoCentrado> &info) {
        return std::string(info.param.nombre);
    });

TEST(CentrarForma, MueveLaVentanaAlCentroDeSuPantalla)
{
    QWidget forma;
    forma.resize(300, 200);
    centrarForma(forma);
    QScreen *pantalla = forma.screen();
    ASSERT_NE(pantalla, nullptr);
    const QRect area = pantalla->geometry();
    // One pixel of slack, since a rectangle with an even side has no middle pixel and QRect rounds
    // its centre to a whole one.
    EXPECT_NEAR(forma.frameGeometry().center().x(), area.center().x(), 1);
    EXPECT_NEAR(forma.frameGeometry().center().y(), area.center().y(), 1);
}

} // namespace
