// Values that a table's column would change on their way in arrive as the
// source holds them, along every path a table's rows take.

#include "CopiaComun.h"

#include "Gemelas.h"

#include <limits>

namespace {

// How the rows reach the destination.
enum class Camino
{
    Creadas,         // Estructura y Datos: tables the run creates empty
    CreadasAGranel,  // the same, big enough for the bulk load
    LlenasPorDelete, // Datos alone into filled tables, emptied by DELETE
    LlenasPorGemela, // the same, refilled through twins
    EnSerie,         // through a wrapper: one table, one statement at a time
};

struct CasoCero
{
    const char *nombre;
    Camino camino;
};

void PrintTo(const CasoCero &caso, std::ostream *salida)
{
    *salida << caso.nombre;
}

class CeroAutoincremental : public PruebaCopia, public ::testing::WithParamInterface<CasoCero>
{
protected:
    QString contador(const QString &base, const QString &tabla) const
    {
        return m_cliente->valor(
            QStringLiteral("SELECT AUTO_INCREMENT FROM information_schema.TABLES "
                           "WHERE TABLE_SCHEMA = '%1' AND TABLE_NAME = '%2'")
                .arg(base, tabla));
    }
};

// A source whose auto-increment key holds 0, as the server keeps it under
// NO_AUTO_VALUE_ON_ZERO, and a child that refers to that row: the 0 stays 0
// (it would otherwise take the next value, and the child's row be refused),
// the session's other modes are left as they are, and the counter ends
// where the source's is.
TEST_P(CeroAutoincremental, LlegaComoCeroYSuHijaLoEncuentra)
{
    const CasoCero &caso = GetParam();
    const bool grande = caso.camino == Camino::CreadasAGranel;
    m_cliente->ejecutar(
        QStringLiteral(R"(USE %1;
SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO');
CREATE TABLE cuenta (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, nombre VARCHAR(20) NOT NULL);
INSERT INTO cuenta VALUES (0, 'caja'), (1, 'banco'), (2, 'clientes');
%2
CREATE TABLE movimiento (id INT NOT NULL PRIMARY KEY, cuenta INT NOT NULL,
  CONSTRAINT movimiento_cuenta FOREIGN KEY (cuenta) REFERENCES cuenta (id));
INSERT INTO movimiento VALUES (1, 0), (2, 2), (3, 0);
ANALYZE TABLE cuenta, movimiento;
)")
            .arg(ClienteRaiz::id(m_origen),
                 grande ? QStringLiteral("INSERT INTO cuenta SELECT seq, CONCAT('cuenta ', seq) "
                                         "FROM seq_3_to_12000;")
                        : QString()));
    const bool estructura = caso.camino == Camino::Creadas || grande;
    if (!estructura)
        m_cliente->ejecutar(QStringLiteral(R"(USE %1;
CREATE TABLE cuenta LIKE %2.cuenta;
INSERT INTO cuenta VALUES (1, 'vieja');
CREATE TABLE movimiento LIKE %2.movimiento;
ALTER TABLE movimiento ADD CONSTRAINT movimiento_cuenta FOREIGN KEY (cuenta) REFERENCES cuenta (id);
INSERT INTO movimiento VALUES (9, 1);
)")
                                .arg(ClienteRaiz::id(m_destino), ClienteRaiz::id(m_origen)));
    if (caso.camino == Camino::LlenasPorDelete)
        Gemelas::fijarFilasParaGemela(std::numeric_limits<qint64>::max());
    if (caso.camino == Camino::EnSerie)
        fallarEn({});
    // Only the tables of the case.
    m_cliente->ejecutar(QStringLiteral("USE %1; DROP TABLE pedidos, clientes, `raro``nombre`, "
                                       "Mayus; DROP FUNCTION doble_de; DROP PROCEDURE "
                                       "contar_clientes;")
                            .arg(ClienteRaiz::id(m_origen)));

    copiar(estructura, true);

    EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!Proceso terminado")});
    for (const char *tabla : {"cuenta", "movimiento"})
        EXPECT_EQ(filas(m_destino, QString::fromLatin1(tabla)),
                  filas(m_origen, QString::fromLatin1(tabla)))
            << tabla;
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT nombre FROM %1.cuenta WHERE id = 0")
                                   .arg(ClienteRaiz::id(m_destino))),
              QStringLiteral("caja"));
    EXPECT_EQ(contador(m_destino, QStringLiteral("cuenta")),
              contador(m_origen, QStringLiteral("cuenta")));
    // A row given 0 afterwards takes the next value, as before the copy.
    m_cliente->ejecutar(QStringLiteral("INSERT INTO %1.cuenta VALUES (0, 'nueva')")
                            .arg(ClienteRaiz::id(m_destino)));
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT id FROM %1.cuenta WHERE nombre = 'nueva'")
                                   .arg(ClienteRaiz::id(m_destino))),
              contador(m_origen, QStringLiteral("cuenta")));
}

const CasoCero casosCero[] = {
    {"tablas_creadas", Camino::Creadas},
    {"tablas_creadas_cargadas_a_granel", Camino::CreadasAGranel},
    {"tablas_llenas_vaciadas_por_delete", Camino::LlenasPorDelete},
    {"tablas_llenas_por_gemela", Camino::LlenasPorGemela},
    {"una_sentencia_a_la_vez", Camino::EnSerie},
};

INSTANTIATE_TEST_SUITE_P(Caminos, CeroAutoincremental, ::testing::ValuesIn(casosCero),
                         [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
