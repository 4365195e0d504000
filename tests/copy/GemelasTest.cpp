// A filled table refilled through a twin leaves what the DELETE and INSERT
// leave: the same source copied three ways, each into a destination that
// held other rows: tables filled ahead into their twins (the real engine),
// one table at a time with an empty twin swapped in (a wrapper, which opens
// no other connection), and the DELETE (a wrapper that offers no twin).

#include "CopiaComun.h"

#include "Gemelas.h"

#include "MariaDbEngine.h"
#include "MariaDbDialect.h"
#include "MotorEnvoltorio.h"

#include <QStringList>

#include <iostream>
#include <memory>
#include <ostream>
#include <utility>

namespace {

using Tipo = InterfazGrabadora::Tipo;
using Respuesta = Interfaz::Respuesta;

// The real engine, with or without twins, keeping every batch it runs.
class MotorQueAnota : public MotorEnvoltorio
{
public:
    MotorQueAnota(std::unique_ptr<Engine> real, bool gemelas, std::shared_ptr<QStringList> lotes)
        : MotorEnvoltorio(std::move(real)), m_gemelas(gemelas), m_lotes(std::move(lotes))
    {
    }
    std::vector<TwinTable> tablesWithTwins(const QString &d) override
    {
        return m_gemelas ? m_real->tablesWithTwins(d) : std::vector<TwinTable>();
    }
    void executeImmediate(const QString &d, const QString &b) override
    {
        m_lotes->append(b);
        m_real->executeImmediate(d, b);
    }

private:
    bool m_gemelas;
    std::shared_ptr<QStringList> m_lotes;
};

enum class Camino
{
    Adelantado, // the real engine: tables filled ahead into their twins
    EnSerie,    // one at a time, an empty twin swapped in
    Borrado,    // one at a time, the DELETE
};

class PruebaGemelas : public PruebaCopia
{
protected:
    void SetUp() override
    {
        PruebaCopia::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_bases = {m_destino, m_destino + QStringLiteral("_s"), m_destino + QStringLiteral("_b")};
        m_cliente->recrear(QStringList{m_origen} + m_bases);
    }
    void TearDown() override
    {
        if (m_cliente) {
            if (!m_bases.isEmpty())
                m_cliente->eliminar(m_bases.mid(1));
            if (!m_lector.isEmpty())
                m_cliente->ejecutar(
                    QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1'").arg(m_lector));
        }
        PruebaCopia::TearDown();
    }

    QString en(const QString &base, const QString &sentencias) const
    {
        return QStringLiteral("USE %1;\n").arg(ClienteRaiz::id(base)) +
               QString(sentencias)
                   .replace(QStringLiteral("$ORIGEN"), ClienteRaiz::id(m_origen))
                   .replace(QStringLiteral("$BASE"), ClienteRaiz::id(base))
                   .replace(QStringLiteral("$LECTOR"), m_lector);
    }
    void enCadaDestino(const QString &sentencias) const
    {
        for (const QString &base : m_bases)
            m_cliente->ejecutar(en(base, sentencias));
    }

    // A "Datos" run into the destination of the way given; its batches where
    // a wrapper ran them.
    QStringList copiarPor(Camino camino, std::deque<Respuesta> respuestas = {Respuesta::Si})
    {
        auto lotes = std::make_shared<QStringList>();
        EngineFactory anterior;
        if (camino == Camino::Adelantado) {
            anterior = setEngineFactory({});
        } else {
            const bool gemelas = camino == Camino::EnSerie;
            anterior = setEngineFactory([gemelas, lotes](const QString &servidor) {
                return std::unique_ptr<Engine>(
                    std::make_unique<MotorQueAnota>(createMariaDbEngine(servidor), gemelas, lotes));
            });
        }
        if (!m_fabricaCambiada) {
            m_fabricaAnterior = anterior;
            m_fabricaCambiada = true;
        }
        m_ui = InterfazGrabadora();
        m_ui.textoOrigen = m_origen;
        m_ui.textoDestino = m_bases.at(int(camino));
        m_oServidor.reset();
        copiar(false, true, std::move(respuestas));
        setEngineFactory({});
        return *lotes;
    }

    // A database beside the destination whose table `lejana` refers to the
    // destination's `madre`, holding one row (its key column as given).
    QString crearLejana(const char *madre) const
    {
        const QString otra = m_bases.at(1) + QStringLiteral("_h");
        m_cliente->recrear({otra});
        m_cliente->ejecutar(
            en(otra, QStringLiteral("CREATE TABLE lejana (id INT PRIMARY KEY, m INT, CONSTRAINT "
                                    "lejana_m FOREIGN KEY (m) REFERENCES %1.madre (id));"
                                    "INSERT INTO lejana VALUES (1, %2);")
                         .arg(ClienteRaiz::id(m_bases.at(1)), QString::fromUtf8(madre))));
        return otra;
    }

    // What a refill must leave as the DELETE leaves it, for one table.
    QString estado(const QString &base, const QString &tabla) const
    {
        return m_cliente->ejecutar(
                   QStringLiteral("SELECT * FROM %1.%2 ORDER BY 1")
                       .arg(ClienteRaiz::id(base), ClienteRaiz::id(tabla))) +
               crearTabla(base, tabla).section(u'\t', 1) +
               m_cliente->ejecutar(QStringLiteral("SELECT Table_name, Table_priv, Column_priv "
                                                  "FROM mysql.tables_priv WHERE Db = '%1' "
                                                  "ORDER BY Table_name")
                                       .arg(base));
    }

    QString gemelasQueQuedan(const QString &base) const
    {
        return m_cliente->ejecutar(
            QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA "
                           "= '%1' AND TABLE_NAME LIKE '#orvel#%%' ORDER BY 1")
                .arg(base));
    }

    static bool algunoContiene(const QStringList &lotes, const QString &texto)
    {
        return std::any_of(lotes.begin(), lotes.end(),
                           [&](const QString &l) { return l.contains(texto); });
    }

    void crearLector()
    {
        m_lector = QStringLiteral("lector_") + m_destino.right(8);
        m_cliente->ejecutar(QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1';"
                                           "CREATE USER '%1'@'127.0.0.1';")
                                .arg(m_lector));
    }

    // A run filled ahead, answering Yes, with the server's general log on
    // for it; the times between which the log holds its statements.
    std::pair<QString, QString> copiarAdelantadaConRegistro()
    {
        const RegistroGeneral registro(*m_cliente);
        const QString desde = m_cliente->valor(QStringLiteral("SELECT NOW(6)"));
        copiarPor(Camino::Adelantado, {Respuesta::Si, Respuesta::Si});
        const QString hasta = m_cliente->valor(QStringLiteral("SELECT NOW(6)"));
        return {desde, hasta};
    }

    QStringList m_bases; // in the order of Camino
    QString m_lector;
};

struct CasoIgual
{
    const char *nombre;
    const char *origen;
    const char *destino; // run in each destination
    std::vector<Respuesta> respuestas;
    std::vector<const char *> tablas; // whose state the three ways leave alike
    std::vector<const char *> cuadros; // the boxes after the confirmation, as they start
    std::vector<const char *> relevadas; // the tables the two ways with twins swap
    // Texts among the batches of the way one table at a time with twins.
    std::vector<const char *> enLosLotes = {};
    // Each refused afterwards in every destination, with the server's message.
    std::vector<const char *> rechazadas = {};
};

class RellenoIgual : public PruebaGemelas, public ::testing::WithParamInterface<CasoIgual>
{
};

TEST_P(RellenoIgual, LasTresManerasDejanLoMismo)
{
    const CasoIgual &caso = GetParam();
    m_cliente->ejecutar(en(m_origen, QString::fromUtf8(caso.origen)));
    crearLector();
    enCadaDestino(QString::fromUtf8(caso.destino));
    std::deque<Respuesta> respuestas{Respuesta::Si};
    respuestas.insert(respuestas.end(), caso.respuestas.begin(), caso.respuestas.end());

    // The server's own number of each table: a swapped table is another.
    const auto numeros = [&](const QString &base) {
        return m_cliente->ejecutar(QStringLiteral("SELECT NAME, TABLE_ID FROM "
                                                  "information_schema.INNODB_SYS_TABLES WHERE "
                                                  "NAME LIKE '%1/%%' ORDER BY NAME")
                                       .arg(base))
            .split(u'\n', Qt::SkipEmptyParts);
    };
    QStringList antes[3];
    for (int c : {0, 1, 2})
        antes[c] = numeros(m_bases.at(c));
    QStringList vistos[3];
    QStringList lotes[3];
    for (Camino c : {Camino::Adelantado, Camino::EnSerie, Camino::Borrado}) {
        lotes[int(c)] = copiarPor(c, respuestas);
        vistos[int(c)] = cuadros().replaceInStrings(m_bases.at(int(c)), m_destino);
    }
    EXPECT_TRUE(algunoContiene(lotes[int(Camino::EnSerie)], QStringLiteral("RENAME T")));
    for (const char *texto : caso.enLosLotes)
        EXPECT_TRUE(algunoContiene(lotes[int(Camino::EnSerie)],
                                   en(m_bases.at(1), QString::fromUtf8(texto)).section(u'\n', 1)))
            << texto << "\n" << lotes[int(Camino::EnSerie)].join(u'\n').toStdString();
    EXPECT_FALSE(algunoContiene(lotes[int(Camino::Borrado)], QStringLiteral("#orvel#")));
    ASSERT_EQ(vistos[0].size(), qsizetype(caso.cuadros.size())) << vistos[0].join(u'\n').toStdString();
    for (size_t k = 0; k < caso.cuadros.size(); ++k)
        EXPECT_TRUE(QString(vistos[0].at(qsizetype(k)))
                        .replace(ClienteRaiz::id(m_destino), QStringLiteral("$BASE"))
                        .startsWith(QString::fromUtf8(caso.cuadros[k])))
            << vistos[0].at(qsizetype(k)).toStdString();
    EXPECT_EQ(vistos[0], vistos[2]);
    EXPECT_EQ(vistos[1], vistos[2]);
    for (const char *t : caso.tablas) {
        const QString tabla = QString::fromUtf8(t);
        const QString esperado =
            estado(m_bases.at(2), tabla).replace(m_bases.at(2), QStringLiteral("$BASE"));
        for (int c : {0, 1})
            EXPECT_EQ(estado(m_bases.at(c), tabla).replace(m_bases.at(c), QStringLiteral("$BASE")),
                      esperado)
                << tabla.toStdString() << " por el camino " << c;
    }
    for (const QString &base : m_bases)
        EXPECT_EQ(gemelasQueQuedan(base), QString()) << base.toStdString();
    for (const QString &base : m_bases)
        for (const char *rechazada : caso.rechazadas) {
            auto motor = createMariaDbEngine(servidorPrueba().servidor);
            motor->connect(QString(), servidorPrueba().usuario, servidorPrueba().contrasena);
            try {
                motor->executeImmediate(base, en(base, QString::fromUtf8(rechazada)));
                ADD_FAILURE() << "entro en " << base.toStdString() << ": " << rechazada;
            } catch (const ServerError &e) {
                EXPECT_EQ(e.NativeCode(), 1452) << e.Description().toStdString();
            }
        }
    QStringList relevadas;
    for (const char *t : caso.relevadas)
        relevadas << QString::fromUtf8(t);
    for (int c : {0, 1, 2}) {
        const QStringList despues = numeros(m_bases.at(c));
        for (const QString &fila : antes[c]) {
            const QString tabla = fila.section(u'\t', 0, 0).section(u'/', 1).section(u'#', 0, 0);
            EXPECT_EQ(!despues.contains(fila), c < 2 && relevadas.contains(tabla))
                << tabla.toStdString() << " por el camino " << c;
        }
    }
}

// An auto-increment key, generated columns, a check, an index, partitions,
// a grant and a view; the destination's counter above the source's largest
// id, or below it.
#define CUENTA_ORIGEN                                                                              \
    "CREATE TABLE cuenta (id INT AUTO_INCREMENT PRIMARY KEY, v INT, doble INT AS (v * 2) VIRTUAL,"  \
    " triple INT AS (v * 3) PERSISTENT, KEY (v));"                                                  \
    "INSERT INTO cuenta (id, v) VALUES (1, 10), (5, 50), (9, 90);"                                  \
    "CREATE TABLE otra (id INT PRIMARY KEY); INSERT INTO otra VALUES (1), (2);"
#define CUENTA_DESTINO(contador)                                                                   \
    "CREATE TABLE cuenta (id INT AUTO_INCREMENT PRIMARY KEY, v INT, doble INT AS (v * 2) VIRTUAL,"  \
    " triple INT AS (v * 3) PERSISTENT, KEY (v), CONSTRAINT v_chico CHECK (v < 999))"              \
    " AUTO_INCREMENT = " contador " COMMENT 'de la casa' PARTITION BY HASH (id) PARTITIONS 3;"      \
    "INSERT INTO cuenta (id, v) VALUES (2, 20), (3, 30);"                                           \
    "CREATE TABLE otra (id INT PRIMARY KEY) ROW_FORMAT=COMPACT; INSERT INTO otra VALUES (7);"       \
    "GRANT SELECT, INSERT ON $BASE.cuenta TO '$LECTOR'@'127.0.0.1';"                                \
    "GRANT SELECT (id) ON $BASE.otra TO '$LECTOR'@'127.0.0.1';"                                      \
    "CREATE VIEW ve AS SELECT id, doble FROM cuenta;"

const std::vector<CasoIgual> casosIguales = {
    CasoIgual{"contador_por_encima", CUENTA_ORIGEN, CUENTA_DESTINO("40"), {},
              {"cuenta", "otra", "ve"}, {"!Proceso terminado"}, {"cuenta", "otra"}},
    CasoIgual{"contador_por_debajo", CUENTA_ORIGEN, CUENTA_DESTINO("4"), {},
              {"cuenta", "otra", "ve"}, {"!Proceso terminado"}, {"cuenta", "otra"}},
    // A row breaks the destination's check: the table ends empty, with the
    // counter the DELETE leaves, after one question with the server's message.
    CasoIgual{"fallo_del_llenado_si",
              CUENTA_ORIGEN "INSERT INTO cuenta (id, v) VALUES (70, 999);", CUENTA_DESTINO("4"),
              {Respuesta::Si},
              {"cuenta", "otra"},
              {"?Ocurrio un error al copiar la tabla cuenta CONSTRAINT `v_chico` failed for ",
               "!Proceso terminado"},
              {"cuenta", "otra"}},
    // A No at the first table: the one after it keeps its rows and its
    // definition, and its twin, filled ahead, is dropped.
    CasoIgual{"no_antes_de_su_turno",
              CUENTA_ORIGEN "INSERT INTO cuenta (id, v) VALUES (70, 999);", CUENTA_DESTINO("4"),
              {Respuesta::No},
              {"cuenta", "otra"},
              {"?Ocurrio un error al copiar la tabla cuenta ", "!Proceso terminado"},
              {"cuenta"}},
};

// A parent that refers to itself, its child with an auto-increment key, a
// grant and a view, and the child's child; a table whose key refers to a
// table only the destination has, emptied at its turn, and one without
// keys. The destination's child counter above the source's largest id, or
// below it, and its key's clause its own.
#define FAMILIA_ORIGEN(nieta)                                                                      \
    "CREATE TABLE madre (id INT PRIMARY KEY, jefe INT, CONSTRAINT madre_jefe FOREIGN KEY (jefe)"   \
    " REFERENCES madre (id)); INSERT INTO madre VALUES (1, NULL), (2, 1), (3, 1);"                 \
    "CREATE TABLE hija (id INT AUTO_INCREMENT PRIMARY KEY, m INT, CONSTRAINT hija_m FOREIGN KEY"   \
    " (m) REFERENCES madre (id)); INSERT INTO hija VALUES (1, 1), (5, 2), (9, NULL);"              \
    "CREATE TABLE nieta (id INT PRIMARY KEY, h INT, KEY (h)" nieta ");"                            \
    "INSERT INTO nieta VALUES (1, 5), (2, 9);"                                                     \
    "CREATE TABLE suelta (id INT PRIMARY KEY, a INT); INSERT INTO suelta VALUES (1, 1);"           \
    "CREATE TABLE otra (id INT PRIMARY KEY); INSERT INTO otra VALUES (1), (2);"
#define FAMILIA_DESTINO(contador)                                                                  \
    "CREATE TABLE madre (id INT PRIMARY KEY, jefe INT, CONSTRAINT madre_jefe FOREIGN KEY (jefe)"   \
    " REFERENCES madre (id)); INSERT INTO madre VALUES (1, NULL), (7, 1);"                         \
    "CREATE TABLE hija (id INT AUTO_INCREMENT PRIMARY KEY, m INT, CONSTRAINT hija_m FOREIGN KEY"   \
    " (m) REFERENCES madre (id) ON DELETE CASCADE ON UPDATE SET NULL) AUTO_INCREMENT = " contador  \
    "; INSERT INTO hija VALUES (2, 7), (3, 1);"                                                    \
    "CREATE TABLE nieta (id INT PRIMARY KEY, h INT, KEY (h), CONSTRAINT nieta_h FOREIGN KEY (h)"   \
    " REFERENCES hija (id)); INSERT INTO nieta VALUES (4, 3);"                                     \
    "CREATE TABLE ajena (id INT PRIMARY KEY); INSERT INTO ajena VALUES (1), (2);"                  \
    "CREATE TABLE suelta (id INT PRIMARY KEY, a INT, CONSTRAINT suelta_a FOREIGN KEY (a)"          \
    " REFERENCES ajena (id)); INSERT INTO suelta VALUES (5, 2);"                                   \
    "CREATE TABLE otra (id INT PRIMARY KEY) ROW_FORMAT=COMPACT; INSERT INTO otra VALUES (7);"      \
    "GRANT SELECT, INSERT ON $BASE.hija TO '$LECTOR'@'127.0.0.1';"                                 \
    "CREATE VIEW vh AS SELECT id, m FROM hija;"
#define FAMILIA_TABLAS {"madre", "hija", "nieta", "suelta", "otra", "vh"}
// Its key goes onto the twin with the rename, and the keys are still there.
#define FAMILIA_LOTES                                                                              \
    {"ADD CONSTRAINT `hija_m` FOREIGN KEY IF NOT EXISTS (`m`) REFERENCES `madre` (`id`) ON DELETE " \
     "CASCADE ON UPDATE SET NULL, ALGORITHM = INPLACE",                                            \
     "ADD CONSTRAINT `madre_jefe` FOREIGN KEY IF NOT EXISTS (`jefe`) REFERENCES `madre` (`id`), "  \
     "ALGORITHM = INPLACE",                                                                        \
     "ADD CONSTRAINT `suelta_a` FOREIGN KEY IF NOT EXISTS (`a`) REFERENCES `ajena` (`id`), "       \
     "ALGORITHM = INPLACE"}
#define FAMILIA_RECHAZADAS                                                                         \
    {"INSERT INTO hija VALUES (NULL, 8)", "INSERT INTO nieta VALUES (9, 4)",                       \
     "INSERT INTO suelta VALUES (9, 3)", "INSERT INTO madre VALUES (9, 8)"}
#define NIETA_LLAVE ", CONSTRAINT nieta_h FOREIGN KEY (h) REFERENCES hija (id)"

const std::vector<CasoIgual> casosFamilia = {
    CasoIgual{"familia_contador_por_encima", FAMILIA_ORIGEN(NIETA_LLAVE), FAMILIA_DESTINO("40"),
              {}, FAMILIA_TABLAS, {"!Proceso terminado"},
              {"madre", "hija", "nieta", "suelta", "otra"}, FAMILIA_LOTES, FAMILIA_RECHAZADAS},
    CasoIgual{"familia_contador_por_debajo", FAMILIA_ORIGEN(NIETA_LLAVE), FAMILIA_DESTINO("4"),
              {}, FAMILIA_TABLAS, {"!Proceso terminado"},
              {"madre", "hija", "nieta", "suelta", "otra"}, FAMILIA_LOTES, FAMILIA_RECHAZADAS},
    // A row of the child's child refers to a row of the child that the
    // source lacks (the source has no such key): the server's own refusal,
    // naming the table and its key, asked once; the table ends empty.
    CasoIgual{"nieta_sin_su_hija_si",
              FAMILIA_ORIGEN("") "INSERT INTO nieta VALUES (3, 77);", FAMILIA_DESTINO("4"),
              {Respuesta::Si}, FAMILIA_TABLAS,
              {"?Ocurrio un error al copiar la tabla nieta Cannot add or update a child row: a "
               "foreign key constraint fails ($BASE.`nieta`, CONSTRAINT "
               "`nieta_h` FOREIGN KEY (`h`) REFERENCES `hija` (`id`))",
               "!Proceso terminado"},
              {"madre", "hija", "nieta", "suelta", "otra"}, FAMILIA_LOTES, FAMILIA_RECHAZADAS},
    // The same row in a source whose key it breaks, put there without
    // checks; a No: the tables after it keep their rows and definitions,
    // the one a key to a table the run leaves alone holds included.
    CasoIgual{"nieta_sin_su_hija_no",
              FAMILIA_ORIGEN(NIETA_LLAVE) "SET FOREIGN_KEY_CHECKS = 0; INSERT INTO nieta VALUES "
                                          "(3, 77); SET FOREIGN_KEY_CHECKS = 1;",
              FAMILIA_DESTINO("4"), {Respuesta::No}, FAMILIA_TABLAS,
              {"?Ocurrio un error al copiar la tabla nieta Cannot add or update a child row: a "
               "foreign key constraint fails ($BASE.`nieta`, CONSTRAINT "
               "`nieta_h` FOREIGN KEY (`h`) REFERENCES `hija` (`id`))",
               "!Proceso terminado"},
              {"madre", "hija", "nieta"}, {}, FAMILIA_RECHAZADAS},
};

INSTANTIATE_TEST_SUITE_P(Familia, RellenoIgual, ::testing::ValuesIn(casosFamilia),
                         [](const auto &info) { return std::string(info.param.nombre); });

INSTANTIATE_TEST_SUITE_P(Gemelas, RellenoIgual, ::testing::ValuesIn(casosIguales),
                         [](const auto &info) { return std::string(info.param.nombre); });

void PrintTo(const CasoIgual &caso, std::ostream *salida)
{
    *salida << caso.nombre;
}

// A view reads the refilled table, and a grant by name reaches it.
TEST_F(PruebaGemelas, LaVistaYElPermisoDanConLaTablaNueva)
{
    m_cliente->ejecutar(en(m_origen, QStringLiteral(CUENTA_ORIGEN)));
    crearLector();
    m_cliente->ejecutar(en(m_destino, QStringLiteral(CUENTA_DESTINO("4"))));
    copiarPor(Camino::Adelantado);
    EXPECT_EQ(m_cliente->ejecutar(en(m_destino, QStringLiteral("SELECT * FROM ve ORDER BY id"))),
              QStringLiteral("1\t20\n5\t100\n9\t180\n"));
    EXPECT_TRUE(m_cliente
                    ->ejecutar(QStringLiteral("SHOW GRANTS FOR '%1'@'127.0.0.1'").arg(m_lector))
                    .contains(QStringLiteral("GRANT SELECT, INSERT ON `%1`.`cuenta`").arg(m_destino)));
}

// A small table is emptied by its DELETE, faster than a twin; a table of
// more rows than the rule takes its twin.
TEST_F(PruebaGemelas, UnaTablaChicaConservaElBorrado)
{
    Gemelas::fijarFilasParaGemela(100);
    const QString tablas = QStringLiteral(
        "CREATE TABLE chica (id INT PRIMARY KEY); INSERT INTO chica SELECT seq FROM seq_1_to_5;"
        "CREATE TABLE grande (id INT PRIMARY KEY); INSERT INTO grande SELECT seq FROM "
        "seq_1_to_300;");
    m_cliente->ejecutar(en(m_origen, tablas));
    m_cliente->ejecutar(en(m_bases.at(1), tablas + QStringLiteral("ANALYZE TABLE chica, grande;")));
    const QStringList lotes = copiarPor(Camino::EnSerie);
    EXPECT_TRUE(lotes.contains(QStringLiteral("DELETE FROM %1.`chica`").arg(ClienteRaiz::id(m_bases.at(1)))))
        << lotes.join(u'\n').toStdString();
    EXPECT_TRUE(algunoContiene(lotes, QStringLiteral("LIKE %1.`grande`").arg(ClienteRaiz::id(m_bases.at(1)))));
    EXPECT_FALSE(algunoContiene(lotes, QStringLiteral("LIKE %1.`chica`").arg(ClienteRaiz::id(m_bases.at(1)))));
    for (const QString &t : {QStringLiteral("chica"), QStringLiteral("grande")})
        EXPECT_EQ(filas(m_bases.at(1), t), filas(m_origen, t));
}

struct CasoBorrado
{
    const char *nombre;
    const char *origen;
    const char *destino;
    const char *tabla;    // the one that keeps the DELETE
    const char *quedan;   // its rows afterwards
};

class QuedaElBorrado : public PruebaGemelas, public ::testing::WithParamInterface<CasoBorrado>
{
};

// The table's DELETE is among the batches, and no twin of it.
TEST_P(QuedaElBorrado, SusSentenciasLoMuestran)
{
    const CasoBorrado &caso = GetParam();
    m_cliente->ejecutar(en(m_origen, QString::fromUtf8(caso.origen)));
    m_cliente->ejecutar(en(m_bases.at(1), QString::fromUtf8(caso.destino)));
    const QStringList lotes = copiarPor(Camino::EnSerie);
    const QString tabla = QString::fromUtf8(caso.tabla);
    EXPECT_TRUE(lotes.contains(QStringLiteral("DELETE FROM %1.%2")
                                   .arg(ClienteRaiz::id(m_bases.at(1)), ClienteRaiz::id(tabla))))
        << lotes.join(u'\n').toStdString();
    EXPECT_FALSE(algunoContiene(lotes, QStringLiteral("LIKE %1.%2").arg(ClienteRaiz::id(m_bases.at(1)),
                                                                        ClienteRaiz::id(tabla))));
    // The other table took its twin.
    EXPECT_TRUE(algunoContiene(lotes, QStringLiteral("LIKE %1.`otra`").arg(ClienteRaiz::id(m_bases.at(1)))));
    EXPECT_EQ(filas(m_bases.at(1), tabla), QString::fromUtf8(caso.quedan));
}

#define OTRA_ORIGEN "CREATE TABLE otra (id INT PRIMARY KEY); INSERT INTO otra VALUES (1);"
#define OTRA_DESTINO "CREATE TABLE otra (id INT PRIMARY KEY); INSERT INTO otra VALUES (5);"

const std::vector<CasoBorrado> casosBorrado = {
    // The destination's own trigger fires on the DELETE: the removed rows
    // are written down.
    CasoBorrado{"disparador_propio",
                "CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1);" OTRA_ORIGEN,
                "CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (8), (9);"
                "CREATE TABLE anotadas (id INT);"
                "CREATE TRIGGER al_borrar AFTER DELETE ON t FOR EACH ROW "
                "INSERT INTO anotadas VALUES (OLD.id);" OTRA_DESTINO,
                "t", "1\n"},
    CasoBorrado{"myisam",
                "CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1);" OTRA_ORIGEN,
                "CREATE TABLE t (id INT PRIMARY KEY) ENGINE=MyISAM; INSERT INTO t VALUES (8);"
                OTRA_DESTINO,
                "t", "1\n"},
    CasoBorrado{"con_historia",
                "CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1);" OTRA_ORIGEN,
                "CREATE TABLE t (id INT PRIMARY KEY) WITH SYSTEM VERSIONING;"
                "INSERT INTO t VALUES (8);" OTRA_DESTINO,
                "t", "1\n"},
};

INSTANTIATE_TEST_SUITE_P(Gemelas, QuedaElBorrado, ::testing::ValuesIn(casosBorrado),
                         [](const auto &info) { return std::string(info.param.nombre); });

void PrintTo(const CasoBorrado &caso, std::ostream *salida)
{
    *salida << caso.nombre;
}

// The statements of a "Datos" run filled ahead, as the server's general log
// records them on each connection: the children are filled into their
// twins on connections of their own, and at their turn, on the run's, their
// rows are checked against their keys by one query and the twin takes the
// table's place with the keys; a child whose row refers to a row its key
// does not find is emptied and filled by its DELETE and INSERT instead,
// which the server refuses with its own message.
TEST_F(PruebaGemelas, LasHijasSeLlenanAdelantadasEnSusGemelas)
{
    m_cliente->ejecutar(en(m_origen, QStringLiteral(FAMILIA_ORIGEN(NIETA_LLAVE)
                                                        "INSERT INTO suelta VALUES (2, 3);")));
    crearLector();
    m_cliente->ejecutar(en(m_destino, QStringLiteral(FAMILIA_DESTINO("4"))));
    const auto [desde, hasta] = copiarAdelantadaConRegistro();

    const QString base = ClienteRaiz::id(m_destino);
    // The connection that ran the first statement holding the text, or "".
    const auto hilo = [&](const QString &texto) {
        return m_cliente->valor(
            QStringLiteral("SELECT thread_id FROM mysql.general_log WHERE event_time BETWEEN "
                           "'%1' AND '%2' AND command_type = 'Query' AND user_host NOT LIKE "
                           "'root[%%' AND LOCATE(FROM_BASE64('%3'), argument) > 0 ORDER BY "
                           "event_time LIMIT 1")
                .arg(desde, hasta, QString::fromLatin1(texto.toUtf8().toBase64())));
    };
    for (const char *t : {"hija", "nieta"}) {
        const QString tabla = QString::fromUtf8(t);
        const QString gemela =
            base + QStringLiteral(".") + ClienteRaiz::id(mariadb::nombreGemela(tabla));
        const QString llenado = hilo(QStringLiteral("INSERT INTO ") + gemela);
        const QString revisado = hilo(QStringLiteral("SELECT EXISTS (SELECT 1 FROM ") + gemela);
        const QString relevado = hilo(QStringLiteral(" ADD CONSTRAINT `%1_").arg(tabla));
        EXPECT_FALSE(llenado.isEmpty()) << t;
        EXPECT_FALSE(revisado.isEmpty()) << t;
        // Neither on the connection that filled the twin. (Under a loaded
        // machine the first check was once seen on another connection than
        // the first swap; which one is still to be told.)
        EXPECT_NE(llenado, revisado) << t;
        EXPECT_NE(llenado, relevado) << t;
        EXPECT_EQ(hilo(QStringLiteral("DELETE FROM %1.`%2`").arg(base, tabla)), QString()) << t;
        EXPECT_EQ(hilo(QStringLiteral("INSERT INTO %1.`%2`").arg(base, tabla)), QString()) << t;
        EXPECT_EQ(filas(m_destino, tabla), filas(m_origen, tabla)) << t;
    }
    EXPECT_FALSE(hilo(QStringLiteral("DELETE FROM %1.`suelta`").arg(base)).isEmpty());
    EXPECT_FALSE(hilo(QStringLiteral("INSERT INTO %1.`suelta`").arg(base)).isEmpty());
    EXPECT_EQ(hilo(QStringLiteral(" ADD CONSTRAINT `suelta_")), QString());
    const QStringList preguntas = m_ui.textos(Tipo::Pregunta).mid(1);
    ASSERT_EQ(preguntas.size(), 1) << preguntas.join(u'\n').toStdString();
    EXPECT_EQ(preguntas.first(),
              QStringLiteral("Ocurrio un error al copiar la tabla suelta Cannot add or update a "
                             "child row: a foreign key constraint fails (%1.`suelta`, CONSTRAINT "
                             "`suelta_a` FOREIGN KEY (`a`) REFERENCES `ajena` (`id`)), desea "
                             "continuar")
                  .arg(base));
    EXPECT_EQ(filas(m_destino, QStringLiteral("suelta")), QString());
    EXPECT_EQ(gemelasQueQuedan(m_destino), QString());
}

// A reader holds the table in an open transaction: the swap waits briefly,
// gives way, and the DELETE, which does not wait for the reader, does the work.
TEST_F(PruebaGemelas, UnLectorConLaTablaTomadaDejaElBorrado)
{
    m_cliente->ejecutar(en(m_origen, QStringLiteral("CREATE TABLE t (id INT PRIMARY KEY);"
                                                    "INSERT INTO t VALUES (1), (2);" OTRA_ORIGEN)));
    m_cliente->ejecutar(en(m_bases.at(1), QStringLiteral("CREATE TABLE t (id INT PRIMARY KEY);"
                                                         "INSERT INTO t VALUES (7);" OTRA_DESTINO)));
    auto lector = createMariaDbEngine(servidorPrueba().servidor);
    lector->connect(QString(), servidorPrueba().usuario, servidorPrueba().contrasena);
    lector->executeImmediate(m_bases.at(1), QStringLiteral("START TRANSACTION"));
    EXPECT_EQ(lector->executeWithResults(QStringLiteral("SELECT COUNT(*) FROM %1.`t`")
                                             .arg(ClienteRaiz::id(m_bases.at(1))))
                  .rows.front()
                  .value(0),
              QStringLiteral("1"));

    const QStringList lotes = copiarPor(Camino::EnSerie);
    lector->executeImmediate(m_bases.at(1), QStringLiteral("ROLLBACK"));

    const QString tabla = QStringLiteral("%1.`t`").arg(ClienteRaiz::id(m_bases.at(1)));
    EXPECT_TRUE(algunoContiene(lotes, QStringLiteral("FOR RENAME TABLE ") + tabla));
    EXPECT_TRUE(lotes.contains(QStringLiteral("DELETE FROM ") + tabla)) << lotes.join(u'\n').toStdString();
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")});
    EXPECT_EQ(filas(m_bases.at(1), QStringLiteral("t")), QStringLiteral("1\n2\n"));
    EXPECT_EQ(gemelasQueQuedan(m_bases.at(1)), QString());
}

// A referenced parent and its child: the parent takes its twin, and
// afterwards the child's key is on the refilled parent and still refuses an
// orphan, with the server's message. (A child in another database refuses
// the run before any change: the next test.)
TEST_F(PruebaGemelas, LasLlavesDeLasHijasQuedanEnLaTablaRellenada)
{
    m_cliente->ejecutar(en(m_origen, QStringLiteral(
        "CREATE TABLE madre (id INT PRIMARY KEY, v INT); INSERT INTO madre VALUES (1, 1), (2, 2);"
        "CREATE TABLE hija (id INT PRIMARY KEY, m INT, CONSTRAINT hija_m FOREIGN KEY (m) "
        "REFERENCES madre (id)); INSERT INTO hija VALUES (10, 2);")));
    m_cliente->ejecutar(en(m_bases.at(1), QStringLiteral(
        "CREATE TABLE madre (id INT PRIMARY KEY, v INT); INSERT INTO madre VALUES (1, 9), (3, 9);"
        "CREATE TABLE hija (id INT PRIMARY KEY, m INT, CONSTRAINT hija_m FOREIGN KEY (m) "
        "REFERENCES madre (id)); INSERT INTO hija VALUES (30, 3);")));
    const QStringList lotes = copiarPor(Camino::EnSerie);
    const QString madre = ClienteRaiz::id(m_bases.at(1)) + QStringLiteral(".`madre`");
    EXPECT_TRUE(algunoContiene(lotes, QStringLiteral("FOR RENAME TABLE ") + madre))
        << lotes.join(u'\n').toStdString();
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")});
    EXPECT_EQ(filas(m_bases.at(1), QStringLiteral("madre")), QStringLiteral("1\t1\n2\t2\n"));
    EXPECT_EQ(filas(m_bases.at(1), QStringLiteral("hija")), QStringLiteral("10\t2\n"));
    EXPECT_EQ(m_cliente->ejecutar(QStringLiteral(
                  "SELECT CONSTRAINT_SCHEMA, TABLE_NAME, REFERENCED_TABLE_NAME FROM "
                  "information_schema.REFERENTIAL_CONSTRAINTS WHERE UNIQUE_CONSTRAINT_SCHEMA = "
                  "'%1' ORDER BY 1, 2").arg(m_bases.at(1))),
              QStringLiteral("%1\thija\tmadre\n").arg(m_bases.at(1)));
    for (const QString &huerfana :
         {QStringLiteral("INSERT INTO %1.hija VALUES (11, 3)").arg(ClienteRaiz::id(m_bases.at(1)))}) {
        auto motor = createMariaDbEngine(servidorPrueba().servidor);
        motor->connect(QString(), servidorPrueba().usuario, servidorPrueba().contrasena);
        try {
            motor->executeImmediate(m_bases.at(1), huerfana);
            ADD_FAILURE() << "la huerfana entro: " << huerfana.toStdString();
        } catch (const ServerError &e) {
            EXPECT_TRUE(e.Description().startsWith(
                QStringLiteral("Cannot add or update a child row: a foreign key constraint fails")))
                << e.Description().toStdString();
        }
    }
}

// A table of another database refers to the parent, one of its rows to a
// parent the source lacks, the other to none: the parent's DELETE would be
// refused midway, its drop too, and a swap would leave that row orphaned.
// The run is refused before any change, naming the table and its database.
TEST_F(PruebaGemelas, UnaTablaDeOtraBaseQueLaRefiereRechazaLaCorridaAntesDeCambiarNada)
{
    m_cliente->ejecutar(en(m_origen, QStringLiteral(
        "CREATE TABLE madre (id INT PRIMARY KEY); INSERT INTO madre VALUES (1);")));
    m_cliente->ejecutar(en(m_bases.at(1), QStringLiteral(
        "CREATE TABLE madre (id INT PRIMARY KEY); INSERT INTO madre VALUES (1), (3);")));
    const QString otra = crearLejana("3");
    m_cliente->ejecutar(en(otra, QStringLiteral("INSERT INTO lejana VALUES (2, NULL);")));
    const QString antes = m_cliente->fotografia(m_bases.at(1)) + m_cliente->fotografia(otra);

    const QStringList lotes = copiarPor(Camino::EnSerie);
    const QString madre = ClienteRaiz::id(m_bases.at(1)) + QStringLiteral(".`madre`");
    EXPECT_FALSE(lotes.contains(QStringLiteral("DELETE FROM ") + madre)) << lotes.join(u'\n').toStdString();
    EXPECT_FALSE(algunoContiene(lotes, QStringLiteral("FOR DROP TABLE ") + madre));
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia),
              QStringList{QStringLiteral("La tabla lejana de la base ") + otra +
                          QStringLiteral(" hace referencia a la tabla madre del destino, que el "
                                         "proceso reemplaza; no se realizo ningun cambio")});
    EXPECT_EQ(m_cliente->fotografia(m_bases.at(1)) + m_cliente->fotografia(otra), antes);
    EXPECT_EQ(gemelasQueQuedan(m_bases.at(1)), QString());
    m_cliente->eliminar({otra});
}

// A big child's twin is checked against its key in tramos of its primary key,
// side by side on the connections that filled the twins: the tramos see every
// row, the first and the last and a negative key among them, so an orphan
// anywhere still sends the table to its DELETE and INSERT, which the server
// refuses with its own message.
struct CasoRepartido
{
    const char *nombre;
    int huerfana; // the seq of the child's row that refers to no parent; 0: none
};

class RevisionRepartida : public PruebaGemelas,
                          public ::testing::WithParamInterface<CasoRepartido>
{
};

TEST_P(RevisionRepartida, VeCadaFilaDeLaGemela)
{
    const CasoRepartido &caso = GetParam();
    const QString tablas = QStringLiteral(
        "CREATE TABLE madre (id INT PRIMARY KEY);"
        "CREATE TABLE hija (id INT PRIMARY KEY, m INT, CONSTRAINT hija_m FOREIGN KEY (m) "
        "REFERENCES madre (id));");
    m_cliente->ejecutar(en(m_origen, tablas + QStringLiteral(
        "INSERT INTO madre SELECT seq FROM seq_1_to_30000;"
        "SET foreign_key_checks = 0;"
        "INSERT INTO hija SELECT CAST(seq AS SIGNED) - 60000, IF(seq = %1, 99999, 1 + seq MOD 30000)"
        " FROM seq_1_to_120000;"
        "SET foreign_key_checks = 1; ANALYZE TABLE madre, hija;").arg(caso.huerfana)));
    m_cliente->ejecutar(en(m_destino, tablas + QStringLiteral(
        "INSERT INTO madre VALUES (1), (2); INSERT INTO hija VALUES (5, 2);")));
    const auto [desde, hasta] = copiarAdelantadaConRegistro();

    // Whether the check was cut depends on the connections free at the
    // child's turn, which a loaded machine changes; what the run leaves
    // does not. The tramos it ran, if any, are printed.
    const QString revision =
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1.%2 AS h WHERE ")
            .arg(ClienteRaiz::id(m_destino),
                 ClienteRaiz::id(mariadb::nombreGemela(QStringLiteral("hija"))));
    std::cout << "revision en tramos por conexion:\n"
              << m_cliente
                     ->ejecutar(QStringLiteral(
                         "SELECT thread_id, COUNT(*) FROM mysql.general_log WHERE event_time "
                         "BETWEEN '%1' AND '%2' AND command_type = 'Query' AND LOCATE(FROM_BASE64("
                         "'%3'), argument) > 0 AND argument LIKE '%% AND (`id` %%' GROUP BY "
                         "thread_id")
                                    .arg(desde, hasta,
                                         QString::fromLatin1(revision.toUtf8().toBase64())))
                     .toStdString();

    const QStringList preguntas = m_ui.textos(Tipo::Pregunta).mid(1);
    if (caso.huerfana == 0) {
        EXPECT_EQ(preguntas, QStringList());
        EXPECT_EQ(filas(m_destino, QStringLiteral("hija")), filas(m_origen, QStringLiteral("hija")));
    } else {
        ASSERT_EQ(preguntas.size(), 1) << preguntas.join(u'\n').toStdString();
        EXPECT_TRUE(preguntas.first().startsWith(QStringLiteral(
            "Ocurrio un error al copiar la tabla hija Cannot add or update a child row: a "
            "foreign key constraint fails")))
            << preguntas.first().toStdString();
        EXPECT_EQ(filas(m_destino, QStringLiteral("hija")), QString());
    }
    EXPECT_EQ(filas(m_destino, QStringLiteral("madre")), filas(m_origen, QStringLiteral("madre")));
    EXPECT_EQ(gemelasQueQuedan(m_destino), QString());
}

INSTANTIATE_TEST_SUITE_P(Gemelas, RevisionRepartida,
                         ::testing::Values(CasoRepartido{"sin_huerfana", 0},
                                           CasoRepartido{"la_primera", 1},
                                           CasoRepartido{"en_medio", 61234},
                                           CasoRepartido{"la_ultima", 120000}),
                         [](const auto &info) { return std::string(info.param.nombre); });

// What a killed run left: a twin, an old table of a swap, and a referenced
// table dropped with its twin not yet renamed. The next run drops the first
// two, puts the third in its place, and leaves the tables of the user whose
// names look alike.
TEST_F(PruebaGemelas, LoQueDejaUnaCorridaMuertaLoQuitaLaSiguiente)
{
    const QString base = m_bases.at(1);
    m_cliente->ejecutar(en(m_origen, QStringLiteral(
        "CREATE TABLE madre (id INT PRIMARY KEY); INSERT INTO madre VALUES (1);"
        "CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1);")));
    m_cliente->ejecutar(en(base, QStringLiteral(
        "CREATE TABLE madre (id INT PRIMARY KEY); INSERT INTO madre VALUES (1);"
        "CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (4);"
        "CREATE TABLE `#orvel_mio` (v INT); INSERT INTO `#orvel_mio` VALUES (1);"
        "CREATE TABLE `orvel#g1` (v INT);"
        "CREATE TABLE `%1` LIKE t; INSERT INTO `%1` VALUES (2);"
        "CREATE TABLE `%2` LIKE t;"
        "CREATE TABLE `%3` LIKE madre; INSERT INTO `%3` VALUES (1);"
        "CREATE TABLE `%4` LIKE madre; INSERT INTO `%4` VALUES (1);"
        "CREATE TABLE suelta (id INT PRIMARY KEY, m INT, FOREIGN KEY (m) REFERENCES `%4` (id));"
        "INSERT INTO suelta VALUES (1, 1);"
        "SET FOREIGN_KEY_CHECKS = 0; DROP TABLE `%4`; SET FOREIGN_KEY_CHECKS = 1;")
        .arg(mariadb::nombreGemela(QStringLiteral("t")), mariadb::nombreRelevada(QStringLiteral("t")),
             mariadb::nombreGemela(QStringLiteral("perdida")), QStringLiteral("perdida"))));

    copiarPor(Camino::EnSerie);

    EXPECT_EQ(gemelasQueQuedan(base), QString());
    EXPECT_EQ(m_cliente->ejecutar(QStringLiteral(
                  "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '%1' "
                  "ORDER BY 1").arg(base)),
              QStringLiteral("#orvel_mio\nmadre\norvel#g1\nperdida\nsuelta\nt\n"));
    EXPECT_EQ(filas(base, QStringLiteral("#orvel_mio")), QStringLiteral("1\n"));
    EXPECT_EQ(filas(base, QStringLiteral("perdida")), QStringLiteral("1\n"));
    EXPECT_EQ(filas(base, QStringLiteral("t")), QStringLiteral("1\n"));
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")});
}

} // namespace
