/*
 * Builds data files, log files and database objects in memory and checks that the values set on a
 * file come back from its getters and from settings(), and that the file collections keep what
 * they are given. Database::create() already gives the PRIMARY group and the transaction log, so
 * the tests reach both collections without connecting. A small table of cases then runs one
 * parameterized test with a null file, once for data files and once for log files.
 */
#include "SQLServer.h"

#include <functional>
#include <gtest/gtest.h>

// The file objects of a new database: what they hand the engine, and the
// collections that gather them. No server involved.

namespace {

TEST(ArchivosDeBaseNueva, LosDatosDejanCadaValorEnLaDescripcionDelArchivo)
{
    auto datos = DBFile::create();
    datos->SetName(QStringLiteral("Ventas"));
    datos->SetPhysicalName(QStringLiteral("/datos/Ventas_Data.mdf"));
    datos->SetSize(3);
    datos->SetFileGrowth(10);
    datos->SetFileGrowthType(1);
    // The flag goes in as an integer and is kept as a boolean: -1 must read as true, and the 0 set
    // further down must clear a flag that is already on.
    datos->SetPrimaryFile(-1);
    EXPECT_EQ(datos->Name(), QStringLiteral("Ventas"));
    EXPECT_EQ(datos->PhysicalName(), QStringLiteral("/datos/Ventas_Data.mdf"));
    EXPECT_EQ(datos->settings().name, QStringLiteral("Ventas"));
    EXPECT_EQ(datos->settings().physicalName, QStringLiteral("/datos/Ventas_Data.mdf"));
    EXPECT_EQ(datos->settings().size, 3);
    EXPECT_EQ(datos->settings().fileGrowth, 10);
    EXPECT_EQ(datos->settings().fileGrowthType, 1);
    EXPECT_TRUE(datos->settings().primaryFile) << "cualquier valor distinto de cero es primario";
    datos->SetPrimaryFile(0);
    EXPECT_FALSE(datos->settings().primaryFile);
}

TEST(ArchivosDeBaseNueva, ElRegistroDejaCadaValorEnLaDescripcionDelArchivo)
{
    auto registro = LogFile::create();
    registro->SetName(QStringLiteral("VentasLog"));
    registro->SetPhysicalName(QStringLiteral("/datos/Ventas_Log.ldf"));
    registro->SetSize(2);
    registro->SetFileGrowth(1);
    EXPECT_EQ(registro->Name(), QStringLiteral("VentasLog"));
    EXPECT_EQ(registro->PhysicalName(), QStringLiteral("/datos/Ventas_Log.ldf"));
    EXPECT_EQ(registro->settings().name, QStringLiteral("VentasLog"));
    EXPECT_EQ(registro->settings().physicalName, QStringLiteral("/datos/Ventas_Log.ldf"));
    EXPECT_EQ(registro->settings().size, 2);
    EXPECT_EQ(registro->settings().fileGrowth, 1);
}

TEST(ArchivosDeBaseNueva, LasColeccionesGuardanLosArchivosEnElOrdenAgregado)
{
    auto base = Database::create();
    auto archivos = base->FileGroups()->Item(QStringLiteral("PRIMARY"))->DBFiles();
    auto primero = DBFile::create();
    auto segundo = DBFile::create();
    archivos->Add(primero);
    archivos->Add(segundo);
    EXPECT_EQ(archivos->Count(), 2);
    // A fatal check, since indexing a shorter vector below would read past its end.
    ASSERT_EQ(archivos->files().size(), 2u);
    // Neither file has a name, so the comparison is by pointer: the collection must hand back the
    // very objects it was given, the first one first.
    EXPECT_EQ(archivos->files()[0], primero);
    EXPECT_EQ(archivos->files()[1], segundo);

    auto registros = base->TransactionLog()->LogFiles();
    auto registro = LogFile::create();
    registros->Add(registro);
    EXPECT_EQ(registros->Count(), 1);
    ASSERT_EQ(registros->files().size(), 1u);
    EXPECT_EQ(registros->files()[0], registro);
}

struct CasoSinArchivo
{
    const char *nombre;
    // Receives the database of the running test, and goes from there to the collection the case is
    // about.
    std::function<void(const std::shared_ptr<Database> &)> agregarNada;
    const char *mensaje;
};

class AgregarSinArchivo : public ::testing::TestWithParam<CasoSinArchivo>
{
};

TEST_P(AgregarSinArchivo, FallaConSuMensajeYNoCuenta)
{
    auto base = Database::create();
    try {
        GetParam().agregarNada(base);
        // FAIL leaves the test at once, so the counts below are checked just after a ServerError
        // has been caught.
        FAIL() << "agregar un archivo vacio debe fallar";
    } catch (const ServerError &e) {
        EXPECT_EQ(e.Description().toStdString(), std::string(GetParam().mensaje));
    }
    // Both collections are counted in both cases, so a null file may not leave an entry in its own
    // collection or in the other.
    EXPECT_EQ(base->FileGroups()->Item(QStringLiteral("PRIMARY"))->DBFiles()->Count(), 0);
    EXPECT_EQ(base->TransactionLog()->LogFiles()->Count(), 0);
}

const CasoSinArchivo casosSinArchivo[] = {
    {"Datos",
     [](const std::shared_ptr<Database> &b) {
         b->FileGroups()->Item(QStringLiteral("PRIMARY"))->DBFiles()->Add(nullptr);
     },
     "No se indico el archivo de datos a agregar"},
    {"Registro",
     [](const std::shared_ptr<Database> &b) { b->TransactionLog()->LogFiles()->Add(nullptr); },
     "No se indico el archivo de registro a agregar"},
};

// The case's name becomes the end of the test's name, so it must be unique in the table and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Archivos, AgregarSinArchivo, ::testing::ValuesIn(casosSinArchivo),
                         [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
