/*
 * Checks that quitarCollates deletes the COLLATE clauses whose collation is in a given catalogue
 * and leaves the rest of the script untouched. Each case supplies a catalogue, a script and the
 * exact expected text; one parameterised test loads the catalogue into a ColeccionClaves and
 * compares the result.
 */
#include "Collates.h"

#include "ColeccionClaves.h"

#include <gtest/gtest.h>

namespace {

struct CasoQuitar
{
    const char *nombre;
    QStringList collates; // the catalogue, in order
    QString script;
    QString esperado;
};

class QuitarCollates : public ::testing::TestWithParam<CasoQuitar>
{
};

const QString compatibilidad = QString::fromUtf16(CollateCompatibilidad);

} // namespace

TEST_P(QuitarCollates, QuitaSoloLasClausulasDelCatalogo)
{
    const CasoQuitar &caso = GetParam();
    ColeccionClaves colCollates;
    // Each name is added as both item and key, in the order of the case, which matters where one
    // name is the beginning of another.
    for (const QString &c : caso.collates)
        colCollates.Add(c, c);
    EXPECT_EQ(quitarCollates(caso.script, colCollates), caso.esperado);
}

// A clause is the word COLLATE in capitals, one space and a listed name in its exact case; the
// spaces around it stay, so "(10) COLLATE X NULL" becomes "(10)  NULL" with two. A name must match
// to its end: with Latin1_General_CI_AS listed first, the _KS clause must still go whole, not
// leave "_KS" behind, while a closing parenthesis does end a name. The table option with "=" does
// not have this form and stays.
INSTANTIATE_TEST_SUITE_P(
    Collates, QuitarCollates,
    ::testing::Values(
        CasoQuitar{"sin_clausula_queda_igual",
                   {compatibilidad, "latin1_bin"},
                   "CREATE TABLE t (a INT)",
                   "CREATE TABLE t (a INT)"},
        CasoQuitar{"la_de_compatibilidad_se_va_aunque_el_servidor_no_la_liste",
                   {compatibilidad},
                   "[a] varchar (10) COLLATE Compatibility_52_c0a_30003 NULL",
                   "[a] varchar (10)  NULL"},
        CasoQuitar{"los_espacios_alrededor_quedan",
                   {compatibilidad, "latin1_bin"},
                   "`n` varchar(40) CHARACTER SET latin1 COLLATE latin1_bin NOT NULL",
                   "`n` varchar(40) CHARACTER SET latin1  NOT NULL"},
        CasoQuitar{"dos_collates_distintos_se_van_los_dos",
                   {compatibilidad, "SQL_Latin1_General_CP1_CI_AS", "Modern_Spanish_CI_AS"},
                   "[a] char(1) COLLATE Modern_Spanish_CI_AS, [b] char(1) COLLATE "
                   "SQL_Latin1_General_CP1_CI_AS",
                   "[a] char(1) , [b] char(1) "},
        CasoQuitar{"todas_las_apariciones_de_uno",
                   {"latin1_bin"},
                   "a COLLATE latin1_bin, b COLLATE latin1_bin",
                   "a , b "},
        CasoQuitar{"collate_desconocido_se_queda",
                   {compatibilidad, "latin1_bin"},
                   "a COLLATE utf8mb4_bin, b COLLATE latin1_bin",
                   "a COLLATE utf8mb4_bin, b "},
        CasoQuitar{
            "catalogo_vacio_no_quita_nada", {}, "a COLLATE latin1_bin", "a COLLATE latin1_bin"},
        CasoQuitar{"otra_letra_no_se_quita",
                   {"latin1_bin"},
                   "a collate latin1_bin, b COLLATE LATIN1_BIN",
                   "a collate latin1_bin, b COLLATE LATIN1_BIN"},
        CasoQuitar{"dos_espacios_tras_la_palabra_no_se_quita",
                   {"latin1_bin"},
                   "a COLLATE  latin1_bin",
                   "a COLLATE  latin1_bin"},
        CasoQuitar{"la_opcion_de_tabla_con_igual_se_queda",
                   {"utf8mb4_general_ci"},
                   ") DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci",
                   ") DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci"},
        CasoQuitar{"un_nombre_que_empieza_otro_no_lo_corta",
                   {"Latin1_General_CI_AS", "Latin1_General_CI_AS_KS"},
                   "a COLLATE Latin1_General_CI_AS_KS, b COLLATE Latin1_General_CI_AS)",
                   "a , b )"},
        CasoQuitar{"el_nombre_largo_fuera_del_catalogo_queda_entero",
                   {"Latin1_General_CI_AS"},
                   "a COLLATE Latin1_General_CI_AS_KS NULL",
                   "a COLLATE Latin1_General_CI_AS_KS NULL"},
        CasoQuitar{"la_clausula_al_final_del_texto", {"latin1_bin"}, "a COLLATE latin1_bin", "a "}),
    [](const ::testing::TestParamInfo<CasoQuitar> &info) {
        // The case name becomes part of the test's name, so it must be unique and hold only ASCII
        // letters, digits and underscores, as GoogleTest requires.
        return std::string(info.param.nombre);
    });
