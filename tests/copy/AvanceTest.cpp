// How far the data phase has got, as the UI port is told: the band of the
// step under way, read from the server while a big table is emptied (by its
// DELETE, or a twin swapped in) and filled on each of the ways a table is
// filled, and the run's part done.

#include "CopiaComun.h"
#include "LineaDeTiempo.h"

#include "MariaDbEngine.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace {

constexpr int FilasGrandes = 1000000;

struct CasoDeAvance
{
    const char *nombre;
    const char *columnas; // the big table's, and its options
    const char *atadura;  // the destination's, besides: a key that ties it, say
    bool conProcess;      // the login may see other sessions' transactions
    bool conGemelas;      // the login may refill tables through twins
    bool leeFilas;        // the band shows rows, rather than the tables done
    bool borraFilas;      // the table is emptied by its DELETE, whose rows are read
    bool otroLector = false; // another client asks for the transactions every 20 ms
};

void PrintTo(const CasoDeAvance &caso, std::ostream *salida)
{
    *salida << caso.nombre;
}

// A refill of the destination (data only): the big table there holds the
// source's rows, so that it is emptied before it is filled; a small table
// beside it.
class AvanceDeLaFase : public PruebaCopia, public ::testing::WithParamInterface<CasoDeAvance>
{
protected:
    void SetUp() override
    {
        PruebaCopia::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const CasoDeAvance &caso = GetParam();
        m_cliente->recrear({m_origen, m_destino});
        m_cliente->ejecutar(
            QStringLiteral("USE %1; CREATE TABLE chica (id INT PRIMARY KEY); INSERT INTO chica "
                           "VALUES (1), (2), (3); CREATE TABLE grande (%2); INSERT INTO grande "
                           "(id, a, b) SELECT seq, seq * 7, REPEAT('x', 50) FROM seq_1_to_%3; "
                           "ANALYZE TABLE chica, grande;")
                .arg(ClienteRaiz::id(m_origen), QLatin1String(caso.columnas))
                .arg(FilasGrandes));
        m_cliente->ejecutar(
            QStringLiteral("USE %1; CREATE TABLE chica LIKE %2.chica; CREATE TABLE grande LIKE "
                           "%2.grande; INSERT INTO grande SELECT * FROM %2.grande; %3 "
                           "ANALYZE TABLE chica, grande;")
                .arg(ClienteRaiz::id(m_destino), ClienteRaiz::id(m_origen),
                     QLatin1String(caso.atadura)));
        if (caso.conProcess && caso.conGemelas)
            return; // the test's own login
        // Twins need LOCK TABLES on the destination, besides the rest, and
        // to see every key of every database (a global SELECT).
        m_login = QStringLiteral("avance_") + m_destino.right(12);
        m_cliente->ejecutar(
            QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1'; CREATE USER '%1'@'127.0.0.1' "
                           "IDENTIFIED BY 'Clave.De.Prueba1'; GRANT ALL ON %2.* TO "
                           "'%1'@'127.0.0.1'; GRANT %3 ON %4.* TO '%1'@'127.0.0.1'; %5")
                .arg(m_login, ClienteRaiz::id(m_origen),
                     caso.conGemelas
                         ? QStringLiteral("ALL")
                         : QStringLiteral("SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, INDEX, "
                                          "ALTER, CREATE VIEW, SHOW VIEW, TRIGGER, REFERENCES"),
                     ClienteRaiz::id(m_destino),
                     QStringLiteral("GRANT %1 ON *.* TO '%2'@'127.0.0.1';")
                         .arg(caso.conProcess && caso.conGemelas ? QStringLiteral("PROCESS, SELECT")
                              : caso.conProcess                  ? QStringLiteral("PROCESS")
                              : caso.conGemelas                  ? QStringLiteral("SELECT")
                                                                 : QStringLiteral("USAGE"),
                              m_login)));
        m_opciones.conexion.usuario = m_login;
        m_opciones.conexion.contrasena = QStringLiteral("Clave.De.Prueba1");
    }
    void TearDown() override
    {
        if (m_cliente && !m_login.isEmpty())
            m_cliente->ejecutar(
                QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1'").arg(m_login));
        PruebaCopia::TearDown();
    }

    QString m_login;
};

// A monitor that asks the server for its transactions more often than the
// server gathers them anew, from a connection of its own, while it lives.
class LectorDeTransacciones
{
public:
    LectorDeTransacciones() : m_cerrojo(true)
    {
        m_motor = createMariaDbEngine(servidorPrueba().servidor);
        m_motor->connect(QString(), servidorPrueba().usuario, servidorPrueba().contrasena);
        m_hilo = std::thread([this] {
            while (!m_fin) {
                m_motor->executeWithResults(
                    QStringLiteral("SELECT COUNT(*) FROM information_schema.INNODB_TRX"));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~LectorDeTransacciones()
    {
        m_fin = true;
        m_hilo.join();
    }

private:
    CerrojoDeTransacciones m_cerrojo;
    std::unique_ptr<Engine> m_motor;
    std::atomic<bool> m_fin{false};
    std::thread m_hilo;
};

} // namespace

TEST_P(AvanceDeLaFase, LaBandaSubeConLasFilasDeCadaPasoYLaCorridaHastaElFin)
{
    const CasoDeAvance &caso = GetParam();
    ConLineaDeTiempo<InterfazGrabadora> ui;
    ui.textoOrigen = m_origen;
    ui.textoDestino = m_destino;
    ui.respuestas = {Respuesta::Si};
    m_opciones.estructura = false;
    m_opciones.datos = true;
    {
        std::unique_ptr<LectorDeTransacciones> lector;
        if (caso.otroLector)
            lector = std::make_unique<LectorDeTransacciones>();
        copiarBaseDeDatos(m_oServidor, m_colCollates, m_opciones, ui, *m_configuracion);
    }
    ASSERT_EQ(ui.cuadros().size(), 2u) << ui.ultimoMensaje().toStdString();
    ASSERT_EQ(ui.cuadros().back().texto, QStringLiteral("Proceso terminado"));
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM %1.grande")
                                   .arg(ClienteRaiz::id(m_destino))),
              QString::number(FilasGrandes));

    for (const QString &paso : {QStringLiteral("Eliminando datos previos  grande"),
                                QStringLiteral("Insertando datos grande")}) {
        SCOPED_TRACE(paso.toStdString());
        const std::vector<double> banda = ui.linea.bandaDurante(paso);
        ASSERT_FALSE(banda.empty());
        EXPECT_TRUE(std::is_sorted(banda.begin(), banda.end()));
        if (caso.leeFilas) {
            // Rows read from the server on the way, and the end once the
            // statement is over. A twin swapped in deletes no row.
            const bool leidas = std::any_of(banda.begin(), banda.end(),
                                            [](double v) { return v > 0 && v < 1; });
            // A step the reads did not sample at least twice on the way (a
            // loaded machine can run a short step between two reads) only
            // must not show rows where none go.
            const bool esperadas =
                paso.startsWith(QLatin1String("Insertando")) || caso.borraFilas;
            std::string valores;
            for (double v : banda)
                valores += std::to_string(v) + ' ';
            if (banda.size() >= 3)
                EXPECT_EQ(leidas, esperadas) << valores;
            else
                EXPECT_FALSE(leidas && !esperadas) << valores;
            EXPECT_EQ(banda.back(), 1.0);
        } else {
            // Nothing but the part of the two tables that are done.
            for (double v : banda)
                EXPECT_EQ(std::fmod(v * 2, 1.0), 0.0) << v;
        }
    }

    const std::vector<double> corridas = ui.linea.corridas();
    ASSERT_GE(corridas.size(), 3u);
    EXPECT_EQ(corridas.front(), 0.0);
    EXPECT_EQ(corridas.back(), -1.0); // the run is over
    const std::vector<double> enCurso(corridas.begin(), corridas.end() - 1);
    EXPECT_TRUE(std::is_sorted(enCurso.begin(), enCurso.end()));
    EXPECT_EQ(enCurso.back(), 1.0);
    if (caso.leeFilas) {
        EXPECT_TRUE(std::any_of(enCurso.begin(), enCurso.end(),
                                [](double v) { return v > 0 && v < 1; }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Avance, AvanceDeLaFase,
    ::testing::Values(
        CasoDeAvance{"en_tramos_de_su_llave", "id INT NOT NULL PRIMARY KEY, a INT, b VARCHAR(60)",
                     "", true, true, true, false},
        CasoDeAvance{"en_tramos_tras_su_delete",
                     "id INT NOT NULL PRIMARY KEY, a INT, b VARCHAR(60)", "", true, false, true,
                     true},
        CasoDeAvance{"entera_en_su_gemela_en_otra_conexion",
                     "id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, a INT, b VARCHAR(60)", "", true,
                     true, true, false},
        CasoDeAvance{"entera_con_su_delete_en_otra_conexion",
                     "id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, a INT, b VARCHAR(60)", "", true,
                     false, true, true},
        // The server then tells the same counts for as long as the monitor
        // asks: the table's own count shows the rows.
        CasoDeAvance{"en_tramos_tras_su_delete_con_otro_lector_de_transacciones",
                     "id INT NOT NULL PRIMARY KEY, a INT, b VARCHAR(60)", "", true, false, true,
                     true, true},
        CasoDeAvance{"en_la_conexion_de_la_corrida",
                     "id INT NOT NULL PRIMARY KEY, a INT, b VARCHAR(60), c INT",
                     "ALTER TABLE grande ADD CONSTRAINT grande_chica FOREIGN KEY (c) REFERENCES "
                     "chica (id);",
                     true, true, true, true},
        CasoDeAvance{"login_sin_process_en_tramos_tras_su_delete",
                     "id INT NOT NULL PRIMARY KEY, a INT, b VARCHAR(60)", "", false, false, true,
                     true},
        CasoDeAvance{"login_sin_process_en_su_gemela",
                     "id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, a INT, b VARCHAR(60)", "", false,
                     true, true, false},
        CasoDeAvance{"myisam_fuera_de_transacciones",
                     "id INT NOT NULL PRIMARY KEY, a INT, b VARCHAR(60)) ENGINE=MyISAM; SELECT (1",
                     "", true, true, false, true}),
    [](const auto &info) { return std::string(info.param.nombre); });
