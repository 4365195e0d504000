// Tables the destination lacks are created ahead of the structure phase's
// walk, on connections of their own: the same source copied twice into the
// same destination, once by the real engine and once through a wrapper that
// opens no other connection (every table created in turn), shows the same
// messages and boxes and leaves the same destination, a run that a refused
// creation ends midway included.

#include "CopiaComun.h"

#include "MariaDbEngine.h"
#include "MotorEnvoltorio.h"

#include <QStringList>

#include <memory>
#include <mutex>

namespace {

// The batches that connections beside the run's own ran, shared by them.
struct LotesAparte
{
    std::mutex cerrojo;
    QStringList lotes;
};

// A connection beside the run's, keeping the batches it runs.
class MotorQueAnota : public MotorEnvoltorio
{
public:
    MotorQueAnota(std::unique_ptr<Engine> real, std::shared_ptr<LotesAparte> lotes)
        : MotorEnvoltorio(std::move(real)), m_lotes(std::move(lotes))
    {
    }
    void executeImmediate(const QString &d, const QString &b) override
    {
        {
            std::lock_guard<std::mutex> cierre(m_lotes->cerrojo);
            m_lotes->lotes.append(b);
        }
        m_real->executeImmediate(d, b);
    }

private:
    std::shared_ptr<LotesAparte> m_lotes;
};

// The real engine, whose connections beside its own are kept an eye on.
class MotorQueVigila : public MotorEnvoltorio
{
public:
    MotorQueVigila(std::unique_ptr<Engine> real, std::shared_ptr<LotesAparte> lotes)
        : MotorEnvoltorio(std::move(real)), m_lotes(std::move(lotes))
    {
    }
    std::vector<std::unique_ptr<Engine>> openParallelConnections(int n) override
    {
        std::vector<std::unique_ptr<Engine>> otras;
        for (auto &otra : m_real->openParallelConnections(n))
            otras.push_back(std::make_unique<MotorQueAnota>(std::move(otra), m_lotes));
        return otras;
    }

private:
    std::shared_ptr<LotesAparte> m_lotes;
};

class PruebaEstructuraAparte : public PruebaCopia
{
protected:
    void TearDown() override
    {
        if (m_cliente)
            m_cliente->eliminar({otra()});
        PruebaCopia::TearDown();
    }

    // What one run showed and left.
    struct Corrida
    {
        QStringList mensajes, cuadros;
        QString destino;
        QStringList creadasAparte; // the tables whose creation went beside
    };

    // The destination put back to `inicial`, then one structure and data run
    // through the real engine (aparte) or one that creates every table in turn.
    Corrida correr(bool aparte, const QString &inicial)
    {
        m_cliente->recrear({m_destino});
        if (!inicial.isEmpty())
            m_cliente->ejecutar(QStringLiteral("USE %1;\n").arg(ClienteRaiz::id(m_destino)) +
                                inicial);
        auto lotes = std::make_shared<LotesAparte>();
        if (aparte)
            cambiarFabrica([lotes](const QString &servidor) {
                return std::unique_ptr<Engine>(
                    std::make_unique<MotorQueVigila>(createMariaDbEngine(servidor), lotes));
            });
        else
            fallarEn({});
        m_ui.eventos.clear();
        copiar(true, true);
        Corrida c{m_ui.mensajes(), cuadros(), m_cliente->fotografia(m_destino), {}};
        // The data phase's twins are created LIKE their tables: not counted.
        for (const QString &lote : lotes->lotes)
            if (lote.contains(QStringLiteral("CREATE TABLE `")) &&
                !lote.contains(QStringLiteral(" LIKE ")))
                c.creadasAparte << lote.section(QStringLiteral("CREATE TABLE `"), 1).section(
                    QLatin1Char('`'), 0, 0);
        c.creadasAparte.sort();
        return c;
    }

    void cambiarFabrica(EngineFactory fabrica)
    {
        EngineFactory anterior = setEngineFactory(std::move(fabrica));
        if (!m_fabricaCambiada) {
            m_fabricaAnterior = std::move(anterior);
            m_fabricaCambiada = true;
        }
    }

    // n tables t01.. of a few rows each, and what the test adds.
    void origenDe(int n, const QString &mas)
    {
        m_cliente->recrear({m_origen});
        m_cliente->ejecutar(QStringLiteral("USE %1;\n").arg(ClienteRaiz::id(m_origen)) +
                            tablasPequenas(n, 2, QStringLiteral("('a'), ('b')")) + mas);
    }

    // A database besides the two, dropped at the end.
    QString otra() const { return m_origen + QStringLiteral("_x"); }
};

// Parents and children among tables the destination lacks, a chain whose
// parent the destination has, tables that refer to each other or to
// themselves, and destination tables of their own rows and definition.
TEST_F(PruebaEstructuraAparte, MuchasTablasDicenLoMismoQueEnSerie)
{
    origenDe(24, QStringLiteral(R"(
CREATE TABLE madre (id INT PRIMARY KEY);
CREATE TABLE hija (id INT PRIMARY KEY, m INT, FOREIGN KEY (m) REFERENCES madre (id));
CREATE TABLE nieta (id INT PRIMARY KEY, h INT, FOREIGN KEY (h) REFERENCES hija (id));
CREATE TABLE jefe (id INT PRIMARY KEY);
CREATE TABLE empleado (id INT PRIMARY KEY, j INT, FOREIGN KEY (j) REFERENCES jefe (id));
CREATE TABLE uno (id INT PRIMARY KEY, otro INT);
CREATE TABLE otro (id INT PRIMARY KEY, uno INT, FOREIGN KEY (uno) REFERENCES uno (id));
ALTER TABLE uno ADD FOREIGN KEY (otro) REFERENCES otro (id);
CREATE TABLE arbol (id INT PRIMARY KEY, padre INT, FOREIGN KEY (padre) REFERENCES arbol (id));
INSERT INTO madre VALUES (1), (2);
INSERT INTO hija VALUES (1, 1), (2, 2);
INSERT INTO nieta VALUES (1, 2);
INSERT INTO jefe VALUES (1);
INSERT INTO empleado VALUES (1, 1);
INSERT INTO arbol VALUES (1, NULL), (2, 1);
)"));
    const QString inicial = QStringLiteral(R"(
CREATE TABLE t05 (id INT PRIMARY KEY, otra TEXT);
INSERT INTO t05 VALUES (7, 'del destino');
CREATE TABLE t17 (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10) NOT NULL);
INSERT INTO t17 (v) VALUES ('x'), ('y'), ('z');
CREATE TABLE jefe (id INT PRIMARY KEY);
CREATE TABLE propia (id INT PRIMARY KEY);
INSERT INTO propia VALUES (3);
)");
    const Corrida enSerie = correr(false, inicial);
    const Corrida aparte = correr(true, inicial);

    EXPECT_EQ(aparte.mensajes, enSerie.mensajes);
    EXPECT_EQ(aparte.cuadros, enSerie.cuadros);
    EXPECT_EQ(aparte.cuadros, QStringList{QStringLiteral("!Proceso terminado")});
    EXPECT_EQ(aparte.destino, enSerie.destino);
    EXPECT_TRUE(enSerie.creadasAparte.isEmpty());
    // Only what the destination lacked, and no table whose key waits for
    // another created in turn: those the destination has, a chain below
    // one of them, and the two that refer to each other.
    QStringList esperadas = {QStringLiteral("arbol"), QStringLiteral("hija"),
                             QStringLiteral("madre"), QStringLiteral("nieta")};
    for (int i = 1; i <= 24; ++i)
        if (i != 5 && i != 17)
            esperadas << QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'));
    esperadas.sort();
    EXPECT_EQ(aparte.creadasAparte, esperadas);
    EXPECT_EQ(filas(m_destino, QStringLiteral("nieta")), QStringLiteral("1\t2\n"));
}

// A table whose creation the server refuses (its key names a table of another
// database that is gone) stops the run at it with the server's own message,
// as one created in turn does: the tables before it are created (and left
// empty, as the run ends before its data phase), and after it the
// destination's tables keep their rows and definitions, and those it lacked,
// created ahead or not, are not there.
TEST_F(PruebaEstructuraAparte, UnaCreacionRechazadaDejaLoMismoQueEnSerie)
{
    m_cliente->recrear({otra()});
    origenDe(16, QStringLiteral(R"(
CREATE TABLE %1.madre (id INT PRIMARY KEY);
CREATE TABLE t08b (id INT PRIMARY KEY, m INT, FOREIGN KEY (m) REFERENCES %1.madre (id));
SET foreign_key_checks = 0;
DROP TABLE %1.madre;
)")
                     .arg(ClienteRaiz::id(otra())));
    const QString inicial = QStringLiteral(R"(
CREATE TABLE t03 (id INT PRIMARY KEY, otra TEXT);
INSERT INTO t03 VALUES (3, 'antes');
CREATE TABLE t12 (id INT PRIMARY KEY, otra TEXT);
INSERT INTO t12 VALUES (12, 'despues');
)");
    const Corrida enSerie = correr(false, inicial);
    const Corrida aparte = correr(true, inicial);

    EXPECT_EQ(aparte.mensajes, enSerie.mensajes);
    ASSERT_EQ(aparte.cuadros.size(), 1);
    EXPECT_TRUE(aparte.cuadros.front().startsWith(QStringLiteral("error ")));
    EXPECT_TRUE(aparte.cuadros.front().contains(QStringLiteral("t08b")));
    EXPECT_EQ(aparte.cuadros, enSerie.cuadros);
    EXPECT_EQ(aparte.mensajes.last(), QStringLiteral("Creando estrutura de Tabla t08b"));
    EXPECT_EQ(aparte.destino, enSerie.destino);
    EXPECT_TRUE(aparte.creadasAparte.contains(QStringLiteral("t08b")));

    const QStringList quedan = m_cliente->columna(
        QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                       "'%1' ORDER BY TABLE_NAME")
            .arg(m_destino));
    EXPECT_EQ(quedan, (QStringList{"t01", "t02", "t03", "t04", "t05", "t06", "t07", "t08",
                                   "t12"}));
    EXPECT_EQ(filas(m_destino, QStringLiteral("t03")), QString());
    EXPECT_EQ(filas(m_destino, QStringLiteral("t12")), QStringLiteral("12\tdespues\n"));
}

} // namespace
