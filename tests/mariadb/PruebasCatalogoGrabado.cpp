/*
 * Exercises the engine's table listing without a server, by scripting the one answer it needs and
 * then counting what was sent. The fixture hands the engine a session that writes into a state
 * shared with the test, so each test calls the engine and then reads that state. The parameterized
 * tests put a batch between two listings, and the number of catalog reads tells whether the first
 * listing was kept.
 */
#include "MariaDbEngine.h"
#include "SesionGrabada.h"

#include <gtest/gtest.h>

// The MariaDB catalog's read of a database's tables, over a recorded session:
// the statement it sends, what it makes of the answer, and when it reads
// again.

namespace {

// Five rows, of which the listing is expected to keep two: the base table and the system-versioned
// one.
QueryResultData tablasDelServidor()
{
    QueryResultData datos;
    datos.columns = {QStringLiteral("TABLE_NAME"), QStringLiteral("TABLE_TYPE")};
    datos.rows = {{QStringLiteral("clientes"), QStringLiteral("BASE TABLE")},
                  {QStringLiteral("historia"), QStringLiteral("SYSTEM VERSIONED")},
                  {QStringLiteral("numeros"), QStringLiteral("SEQUENCE")},
                  {QStringLiteral("resumen"), QStringLiteral("VIEW")},
                  {QStringLiteral("#orvel#clientes"), QStringLiteral("BASE TABLE")}};
    return datos;
}

class CatalogoGrabado : public ::testing::Test
{
protected:
    // Held here as well as by the session, since the engine takes ownership of the session and the
    // tests still need its record.
    std::shared_ptr<SesionGrabada::Estado> m_estado = std::make_shared<SesionGrabada::Estado>();
    std::unique_ptr<Engine> m_motor;

    void SetUp() override
    {
        // Matched by fragment alone, so a listing of any database gets these same rows; a text
        // without the fragment gets an empty result.
        m_estado->responder(QStringLiteral("FROM information_schema.TABLES"), tablasDelServidor());
        m_motor = createMariaDbEngine(std::make_unique<SesionGrabada>(m_estado));
        m_motor->connect(QString(), QStringLiteral("u"), QStringLiteral("p"));
    }

    QStringList lecturasDeTablas() const
    {
        return m_estado->enviadosCon(QStringLiteral("FROM information_schema.TABLES"));
    }
};

TEST_F(CatalogoGrabado, LasTablasSeLeenEnUnaConsultaYSinVistasSecuenciasNiGemelas)
{
    const std::vector<TableInfo> tablas = m_motor->tables(QStringLiteral("tienda"));

    ASSERT_EQ(lecturasDeTablas(),
              QStringList{QStringLiteral("SELECT TABLE_NAME, TABLE_TYPE FROM "
                                         "information_schema.TABLES WHERE TABLE_SCHEMA = "
                                         "'tienda' ORDER BY TABLE_NAME")});
    // Stops the test here on a wrong count, before the indexing below.
    ASSERT_EQ(tablas.size(), 2u);
    EXPECT_EQ(tablas[0].name, QStringLiteral("clientes"));
    EXPECT_EQ(tablas[1].name, QStringLiteral("historia"));
    EXPECT_EQ(tablas[0].typeOf, TableKind::User);
    EXPECT_EQ(tablas[1].typeOf, TableKind::User);
    EXPECT_EQ(m_motor->systemVersionedTables(QStringLiteral("tienda")).size(), 1u);
    // Served from memory afterwards.
    m_motor->tables(QStringLiteral("tienda"));
    // Still one read after two listings and the system-versioned query.
    EXPECT_EQ(lecturasDeTablas().size(), 1);
}

TEST_F(CatalogoGrabado, ElNombreDeLaBaseViajaComoLiteralEscapado)
{
    m_motor->tables(QStringLiteral("o'hara"));

    ASSERT_EQ(lecturasDeTablas().size(), 1);
    // The C++ literal stands for 'o\'hara', the quote escaped by the session's own literal().
    EXPECT_TRUE(lecturasDeTablas().front().contains(QStringLiteral("TABLE_SCHEMA = 'o\\'hara'")))
        << lecturasDeTablas().front().toStdString();
}

// A batch run in the database, and whether the catalog read before it still
// serves the next read of its tables.
struct Lote
{
    const char *nombre;
    QString texto;
    bool seLeeDeNuevo;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Lote.
void PrintTo(const Lote &lote, std::ostream *os)
{
    *os << lote.nombre;
}

class CatalogoTrasUnLote : public CatalogoGrabado, public ::testing::WithParamInterface<Lote>
{
};

TEST_P(CatalogoTrasUnLote, SeLeeDeNuevoSoloSiElLotePudoCambiarLaEstructura)
{
    // Fills the memory the batch may invalidate; without this listing both kinds of batch would
    // end with one read.
    m_motor->tables(QStringLiteral("tienda"));
    m_motor->executeImmediate(QStringLiteral("tienda"), GetParam().texto);
    m_motor->tables(QStringLiteral("tienda"));

    EXPECT_EQ(lecturasDeTablas().size(), GetParam().seLeeDeNuevo ? 2 : 1);
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("USE `tienda`")).size(), 1);
}

// Each nombre becomes part of a test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lotes, CatalogoTrasUnLote,
    ::testing::Values(
        Lote{"UnInsertSoloCambiaFilas",
             QStringLiteral("INSERT INTO `clientes` VALUES (1)"), false},
        Lote{"UnDeleteSoloCambiaFilas", QStringLiteral("DELETE FROM `clientes`"), false},
        Lote{"UnaTablaCreadaCambiaElCatalogo",
             QStringLiteral("CREATE TABLE `nueva` (a INT)"), true},
        Lote{"UnaTablaBorradaCambiaElCatalogo", QStringLiteral("DROP TABLE `clientes`"), true}),
    [](const ::testing::TestParamInfo<Lote> &info) { return std::string(info.param.nombre); });

} // namespace
