// Counts and seconds in the report and in the progress line: one form,
// whatever the locale the tool runs under.

#include "General.h"
#include "InformeDeCorrida.h"
#include "InterfazDeConsola.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <ostream>

namespace {

// One row of the grouping table. The name becomes the last part of the test's name, so it must be
// unique and made of letters, digits or underscores, as GoogleTest demands.
struct CasoDeCifra
{
    const char *nombre;
    qint64 n;
    const char *esperada;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CasoDeCifra. Without it a failing case would be printed as raw bytes.
void PrintTo(const CasoDeCifra &caso, std::ostream *salida)
{
    *salida << caso.nombre;
}

class Cifra : public ::testing::TestWithParam<CasoDeCifra>
{
};

// Points start at five digits: 3000 stays "3000" while 30000 becomes "30.000". The last row is the
// smallest qint64, whose magnitude does not fit in a qint64, so a plain negation would overflow on
// it.
TEST_P(Cifra, AgrupaDeATresDesdeCincoDigitos)
{
    EXPECT_EQ(cifra(GetParam().n), QString::fromUtf8(GetParam().esperada));
}

INSTANTIATE_TEST_SUITE_P(
    Cifras, Cifra,
    ::testing::Values(CasoDeCifra{"Cero", 0, "0"}, CasoDeCifra{"CuatroDigitosSinPunto", 3000, "3000"},
                      CasoDeCifra{"CincoDigitos", 30000, "30.000"},
                      CasoDeCifra{"SeisDigitos", 300000, "300.000"},
                      CasoDeCifra{"SieteDigitosDosPuntos", 3000000, "3.000.000"},
                      CasoDeCifra{"DiezDigitos", 1234567890, "1.234.567.890"},
                      CasoDeCifra{"Negativa", -1234567, "-1.234.567"},
                      CasoDeCifra{"LaMasNegativa", std::numeric_limits<qint64>::min(),
                                  "-9.223.372.036.854.775.808"}),
    [](const ::testing::TestParamInfo<CasoDeCifra> &i) { return std::string(i.param.nombre); });

TEST(CifraDecimal, LlevaComaYLosMismosPuntos)
{
    EXPECT_EQ(cifra(0.0, 2), QStringLiteral("0,00"));
    // Four digits before the comma take no point, as with whole counts, and the third decimal
    // rounds: 1234.567 gives "1234,57".
    EXPECT_EQ(cifra(1234.567, 2), QStringLiteral("1234,57"));
    EXPECT_EQ(cifra(12345.6, 2), QStringLiteral("12.345,60"));
    EXPECT_EQ(cifra(3000000.0, 2), QStringLiteral("3.000.000,00"));
    EXPECT_EQ(cifra(-12345.0, 1), QStringLiteral("-12.345,0"));
}

// The locale the tool runs under changes nothing (Qt's es_ES writes
// 3,000,000 as "3000.000", its es_AR as "3.000.000" and 3000 as "3.000").
class BajoUnLocale : public ::testing::TestWithParam<QLocale::Country>
{
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Spanish, GetParam())); }
    void TearDown() override { QLocale::setDefault(m_antes); }
    // Built with the fixture, before SetUp() runs, so it holds the default locale that TearDown()
    // puts back for the tests that follow.
    QLocale m_antes;
};

TEST_P(BajoUnLocale, ElInformeEscribeLasCifrasIgual)
{
    InformeDeCorrida informe;
    informe.tablasDelOrigen({QStringLiteral("grande"), QStringLiteral("chica")});
    // The third argument is in milliseconds: 1234567 is written as 1234,57 s, and the 50 of the
    // other table as 0,05 s.
    informe.tablaLlenada(QStringLiteral("grande"), 3000000, 1234567);
    informe.tablaLlenada(QStringLiteral("chica"), 3000, 50);
    informe.terminar();
    const QString detalles = informe.detalles();
    EXPECT_TRUE(detalles.contains(QStringLiteral("Tabla grande: 3.000.000 filas en 1234,57 s")))
        << detalles.toStdString();
    EXPECT_TRUE(detalles.contains(QStringLiteral("Tabla chica: 3000 filas en 0,05 s")))
        << detalles.toStdString();
    // The total is the sum of both tables, 3000000 + 3000, and is grouped by the same rule.
    EXPECT_TRUE(detalles.contains(QStringLiteral("Total: 2 tablas copiadas con 3.003.000 filas")))
        << detalles.toStdString();
    const QString deFallo = informe.detallesDeFallo();
    EXPECT_TRUE(deFallo.contains(QStringLiteral("  grande: llenada (3.000.000 filas)")))
        << deFallo.toStdString();
}

// The progress line writes the step's rows as the report does.
TEST_P(BajoUnLocale, LaLineaDeAvanceEscribeLasCifrasIgual)
{
    // Runs one progress step against two temporary files and returns what went to the error
    // stream. The inner block destroys the interface while both files are still open, before the
    // text is read back.
    const auto linea = [](qint64 hechas, qint64 estimadas) {
        std::FILE *salida = std::tmpfile();
        std::FILE *errores = std::tmpfile();
        EXPECT_TRUE(salida && errores);
        if (!salida || !errores)
            return QString();
        {
            InterfazDeConsola ui(false, salida, errores);
            ui.mostrarMensaje(QStringLiteral("Copiando datos de la tabla grande"));
            ui.mostrarFilas(hechas, estimadas);
            ui.mostrarAvance(0.41, 0.2);
        }
        std::rewind(errores);
        char bufer[4096] = {};
        const size_t leidos = std::fread(bufer, 1, sizeof bufer - 1, errores);
        std::fclose(salida);
        std::fclose(errores);
        return QString::fromUtf8(bufer, qsizetype(leidos));
    };
    const QString grande = linea(1234567, 3000000);
    EXPECT_TRUE(grande.contains(QStringLiteral("Tabla grande: 41%, 1.234.567 de ~3.000.000 filas")))
        << grande.toStdString();
    // The helper's message is fixed, so the table is still "grande" here. 1230 of 3000 is exactly
    // the 41% passed as 0.41.
    const QString chica = linea(1230, 3000);
    EXPECT_TRUE(chica.contains(QStringLiteral("Tabla grande: 41%, 1230 de ~3000 filas")))
        << chica.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Locales, BajoUnLocale,
                         ::testing::Values(QLocale::Spain, QLocale::Argentina),
                         [](const ::testing::TestParamInfo<QLocale::Country> &i) {
                             // Another country added to the values would also be named es_AR, and
                             // GoogleTest rejects duplicate names.
                             return i.param == QLocale::Spain ? std::string("es_ES")
                                                              : std::string("es_AR");
                         });

} // namespace
