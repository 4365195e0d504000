#include "CopiaComun.h"

#include <functional>
#include <optional>

// The round trips a copy makes for each table, as the server's general log
// records them: a copy of 2N small tables against one of N, so that what
// the run sends once (the connection, the catalogs, the functions) cancels
// out and only what each table costs is left.
class PruebaViajes : public PruebaCopia
{
protected:
    void SetUp() override
    {
        PruebaCopia::SetUp();
        if (IsSkipped())
            return;
        m_registro.emplace(*m_cliente);
    }

    void TearDown() override
    {
        m_registro.reset();
        PruebaCopia::TearDown();
    }

    // A source of `cuantas` tables of three rows each; the destination empty.
    void origenDe(int cuantas)
    {
        m_cliente->recrear({m_origen, m_destino});
        m_cliente->ejecutar(QStringLiteral("USE %1;\n").arg(ClienteRaiz::id(m_origen)) +
                            tablasPequenas(cuantas, 3, QStringLiteral("('a'), ('b'), ('c')")));
    }

    // The round trips the run's connections (every connection that named
    // the destination) made while the run went on: statements and changes
    // of database. (A prepared statement run inside a batch is logged too,
    // as "Execute", without a round trip of its own.) Each connection opened
    // to fill side by side sets its isolation and its database once; those
    // two are left out, so that the count does not depend on how many
    // connections the server let the run open.
    qint64 viajesDe(const std::function<void()> &corrida)
    {
        const QString desde = m_cliente->valor(QStringLiteral("SELECT NOW(6)"));
        corrida();
        const QString hasta = m_cliente->valor(QStringLiteral("SELECT NOW(6)"));
        const QString deLaCorrida =
            QStringLiteral("event_time BETWEEN '%1' AND '%2' AND user_host NOT LIKE 'root[%%' AND "
                           "thread_id IN (SELECT thread_id FROM mysql.general_log WHERE "
                           "event_time BETWEEN '%1' AND '%2' AND LOCATE('%3', argument) > 0)")
                .arg(desde, hasta, m_destino);
        const qint64 viajes =
            m_cliente
                ->valor(QStringLiteral("SELECT COUNT(*) FROM mysql.general_log WHERE %1 AND "
                                       "command_type IN ('Query', 'Init DB')")
                            .arg(deLaCorrida))
                .toLongLong();
        const qint64 aparte =
            m_cliente
                ->valor(QStringLiteral("SELECT COUNT(*) FROM mysql.general_log WHERE %1 AND "
                                       "argument LIKE 'SET SESSION TRANSACTION ISOLATION LEVEL%%'")
                            .arg(deLaCorrida))
                .toLongLong();
        return viajes - 2 * aparte;
    }

    // The round trips each table adds to a run.
    double porTabla(bool estructura, int cuantas)
    {
        qint64 cuenta[2] = {0, 0};
        for (int vez = 0; vez < 2; ++vez) {
            origenDe(cuantas * (vez + 1));
            // Data alone finds the tables filled, as a re-copy does.
            if (!estructura)
                copiar(true, true);
            cuenta[vez] = viajesDe([&] { copiar(estructura, true); });
            EXPECT_TRUE(huboMensaje(QStringLiteral("Copiando datos de la tabla t001")));
            EXPECT_EQ(filas(m_destino, QStringLiteral("t001")),
                      QStringLiteral("1\ta\n2\tb\n3\tc\n"));
        }
        return double(cuenta[1] - cuenta[0]) / cuantas;
    }

    std::optional<RegistroGeneral> m_registro;
};

// A structure and data run into an empty destination: each table's drop and
// create (one batch, on a connection beside the run's, in the destination,
// which stays its current database; the scripts are read two hundred to a
// round trip), and, filled ahead, its transaction begun together with its
// fill (the table was just created: nothing to delete), and its commit.
// "Datos" alone into filled tables:
// each table's twin created, filled outside a transaction (nobody else sees
// it) and swapped in. One test for both, since the log it reads is the
// server's own, switched on and off for the whole server.
TEST_F(PruebaViajes, CadaTablaCuestaSoloLosViajesQueTrabajan)
{
    const double copia = porTabla(true, 10);
    std::printf("estructura y datos: %.2f viajes por tabla\n", copia);
    EXPECT_LE(copia, 3.0);

    const double recopia = porTabla(false, 10);
    std::printf("datos en tablas llenas: %.2f viajes por tabla\n", recopia);
    EXPECT_LE(recopia, 3.0);
}
