#include "CopiaComun.h"

#include "Gemelas.h"
#include "MariaDbConnection.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <limits>

// A copy into a Galera node (a cluster of one, which enforces the same
// limits as a bigger one) whose write-set limits lie far below the tables:
// every table still copies whole, and the data phase's messages, question
// and outcomes are those of a single server.

namespace {

// Two tables of a million rows, built once for the whole server: a plain
// integer key, and an AUTO_INCREMENT key whose counter runs ahead of the
// rows (the last ones were deleted).
const QString baseGrande = QStringLiteral("galera_grande");

struct Limite
{
    const char *nombre;
    const char *poner; // a limit far below the tables' million rows
};

const Limite limites[] = {
    {"por_filas", "SET GLOBAL wsrep_max_ws_rows = 100000"},
    {"por_bytes", "SET GLOBAL wsrep_max_ws_size = 2097152"},
};

void PrintTo(const Limite &l, std::ostream *salida)
{
    *salida << l.nombre;
}

} // namespace

class PruebaGalera : public PruebaCopia
{
protected:
    void SetUp() override
    {
        PruebaCopia::SetUp();
        if (IsSkipped())
            return;
        if (m_cliente->valor(QStringLiteral("SELECT @@wsrep_on")) != QLatin1String("1"))
            GTEST_SKIP() << "el servidor de prueba no es un nodo Galera";
        construirBaseGrande();
    }

    void TearDown() override
    {
        if (m_cliente) {
            m_cliente->ejecutar(QStringLiteral("SET GLOBAL wsrep_max_ws_rows = 0; "
                                               "SET GLOBAL wsrep_max_ws_size = 2147483647; "
                                               "SET GLOBAL wsrep_desync = OFF"));
            esperarSincronizado();
        }
        PruebaCopia::TearDown();
    }

    void construirBaseGrande()
    {
        if (m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES "
                                            "WHERE TABLE_SCHEMA = '%1'")
                                 .arg(baseGrande)) == QLatin1String("2"))
            return;
        m_cliente->ejecutar(
            QStringLiteral(R"(DROP DATABASE IF EXISTS %1; CREATE DATABASE %1; USE %1;
CREATE TABLE a_plana (id INT NOT NULL PRIMARY KEY, texto VARCHAR(40), b INT NOT NULL);
INSERT INTO a_plana SELECT seq, CONCAT('fila ', seq, REPEAT('x', 20)), seq * 7 FROM seq_1_to_1000000;
CREATE TABLE b_auto (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, texto VARCHAR(40), b INT NOT NULL);
INSERT INTO b_auto (texto, b) SELECT CONCAT('auto ', seq), seq FROM seq_1_to_1000010;
DELETE FROM b_auto WHERE id > 1000000;
ANALYZE TABLE a_plana, b_auto;
)")
                .arg(baseGrande));
    }

    void esperarSincronizado()
    {
        for (int i = 0; i < 300; ++i) {
            if (m_cliente->valor(QStringLiteral(
                    "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                    "VARIABLE_NAME = 'WSREP_LOCAL_STATE_COMMENT'")) == QLatin1String("Synced"))
                return;
            QThread::msleep(100);
        }
    }

    // Copies from the big tables instead of the fixture's small source.
    void desdeLaBaseGrande() { m_ui.textoOrigen = baseGrande; }

    QString suma(const QString &base, const QString &tabla) const
    {
        const QString linea =
            m_cliente->ejecutar(QStringLiteral("CHECKSUM TABLE %1.%2")
                                    .arg(ClienteRaiz::id(base), ClienteRaiz::id(tabla)));
        return linea.section(u'\t', 1).trimmed();
    }

    QString contador(const QString &tabla) const
    {
        return m_cliente->valor(
            QStringLiteral("SELECT AUTO_INCREMENT FROM information_schema.TABLES "
                           "WHERE TABLE_SCHEMA = '%1' AND TABLE_NAME = '%2'")
                .arg(m_destino, tabla));
    }

    qint64 cuantas(const QString &tabla) const
    {
        return m_cliente
            ->valor(QStringLiteral("SELECT COUNT(*) FROM %1.%2")
                        .arg(ClienteRaiz::id(m_destino), ClienteRaiz::id(tabla)))
            .toLongLong();
    }

    void iguales()
    {
        for (const char *tabla : {"a_plana", "b_auto"}) {
            const QString t = QString::fromLatin1(tabla);
            EXPECT_EQ(suma(m_destino, t), suma(baseGrande, t)) << tabla;
            EXPECT_EQ(cuantas(t), 1000000) << tabla;
        }
    }
};

// Refilled through twins (swapped in by DDL, filled ahead), or by the
// walk's emptying (TRUNCATE) and fill.
enum class Relleno
{
    Gemelas,
    Vaciado
};

void PrintTo(Relleno r, std::ostream *salida)
{
    *salida << (r == Relleno::Gemelas ? "gemelas" : "vaciado");
}

class CopiaEnGalera : public PruebaGalera,
                      public ::testing::WithParamInterface<std::tuple<Limite, Relleno>>
{
protected:
    void SetUp() override
    {
        PruebaGalera::SetUp();
        if (IsSkipped())
            return;
        if (std::get<1>(GetParam()) == Relleno::Vaciado)
            Gemelas::fijarFilasParaGemela(std::numeric_limits<qint64>::max());
        m_cliente->ejecutar(QString::fromLatin1(std::get<0>(GetParam()).poner));
        desdeLaBaseGrande();
    }
};

TEST_P(CopiaEnGalera, CadaTablaSeCopiaEnteraYTambienSuRecopia)
{
    copiar(true, true);
    EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!Proceso terminado")});
    const QStringList mensajes = mensajesDesde(QStringLiteral("Copiando datos "));
    for (const char *tabla : {"a_plana", "b_auto"}) {
        EXPECT_TRUE(
            mensajes.contains(QStringLiteral("Eliminando datos previos  ") + QLatin1String(tabla)))
            << tabla;
        EXPECT_TRUE(mensajes.contains(QStringLiteral("Insertando datos ") + QLatin1String(tabla)))
            << tabla;
    }
    iguales();

    // "Datos" alone into the filled copy: emptying it is within the limits
    // too, and the counter stays where the DELETE would leave it.
    const QString antes = contador(QStringLiteral("b_auto"));
    m_ui.eventos.clear();
    copiar(false, true);
    EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!Proceso terminado")});
    iguales();
    EXPECT_GE(contador(QStringLiteral("b_auto")).toLongLong(), antes.toLongLong());
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES "
                                              "WHERE TABLE_SCHEMA = '%1'")
                                   .arg(m_destino)),
              QStringLiteral("2"));
}

INSTANTIATE_TEST_SUITE_P(Limites, CopiaEnGalera,
                         ::testing::Combine(::testing::ValuesIn(limites),
                                            ::testing::Values(Relleno::Gemelas, Relleno::Vaciado)),
                         [](const ::testing::TestParamInfo<std::tuple<Limite, Relleno>> &info) {
                             return std::string(std::get<0>(info.param).nombre) +
                                    (std::get<1>(info.param) == Relleno::Gemelas ? "_gemelas"
                                                                                 : "_vaciado");
                         });

// Tables copied right after they were filled, before the server has
// recalculated their statistics (it does so at most every ten seconds;
// STATS_AUTO_RECALC = 0 keeps them so for the whole test): their size reads
// one page, so a row's estimated length is 0, and where the rows limit is
// set their row count reads a thousand, as a sampled estimate may. Each
// table still copies whole, and so does its re-copy into the filled copy,
// whose statistics the server keeps as stale. The auto-increment table
// holds a key 0, which arrives as 0 through fragments and tramos too.
struct Recien
{
    const Limite *limite;
    bool pocasFilas; // the row counts read far below the rows
    Relleno relleno;
};

void PrintTo(const Recien &r, std::ostream *salida)
{
    *salida << r.limite->nombre << (r.relleno == Relleno::Gemelas ? "_gemelas" : "_vaciado");
}

class RecienLlenadas : public PruebaGalera, public ::testing::WithParamInterface<Recien>
{
protected:
    // The persistent statistics of the two tables, as the server then reads
    // them: it reads them again when it opens a table anew, as a rename does.
    void pocasFilasEn(const QString &base)
    {
        m_cliente->ejecutar(
            QStringLiteral("UPDATE mysql.innodb_table_stats SET n_rows = 1000 WHERE "
                           "database_name = '%1' AND table_name IN ('a_plana', 'b_auto'); "
                           "RENAME TABLE %2.a_plana TO %2.a_plana_, %2.a_plana_ TO %2.a_plana, "
                           "%2.b_auto TO %2.b_auto_, %2.b_auto_ TO %2.b_auto;")
                .arg(base, ClienteRaiz::id(base)));
    }

    // What the run finds in the catalog: the estimated rows, and the length
    // of a row, of each of the two tables.
    QStringList estadisticas(const QString &base) const
    {
        return m_cliente->columna(
            QStringLiteral("SELECT CONCAT(TABLE_ROWS, ' ', AVG_ROW_LENGTH) FROM "
                           "information_schema.TABLES WHERE TABLE_SCHEMA = '%1' AND "
                           "TABLE_NAME IN ('a_plana', 'b_auto') ORDER BY TABLE_NAME")
                .arg(base));
    }

    void comoElOrigen()
    {
        for (const char *tabla : {"a_plana", "b_auto"}) {
            const QString t = QString::fromLatin1(tabla);
            EXPECT_EQ(suma(m_destino, t), suma(m_origen, t)) << tabla;
        }
        EXPECT_EQ(cuantas(QStringLiteral("b_auto")), 1000001);
        EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT texto FROM %1.b_auto WHERE id = 0")
                                       .arg(ClienteRaiz::id(m_destino))),
                  QStringLiteral("cero"));
    }
};

TEST_P(RecienLlenadas, SeCopianEnterasAunqueSusEstadisticasNoLoDigan)
{
    const Recien &caso = GetParam();
    if (caso.relleno == Relleno::Vaciado)
        Gemelas::fijarFilasParaGemela(std::numeric_limits<qint64>::max());
    m_cliente->ejecutar(QStringLiteral(R"(USE %1;
CREATE TABLE a_plana LIKE %2.a_plana;
ALTER TABLE a_plana STATS_AUTO_RECALC = 0;
INSERT INTO a_plana SELECT * FROM %2.a_plana;
CREATE TABLE b_auto LIKE %2.b_auto;
ALTER TABLE b_auto STATS_AUTO_RECALC = 0;
SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO');
INSERT INTO b_auto SELECT * FROM %2.b_auto;
INSERT INTO b_auto VALUES (0, 'cero', 0);
)")
                            .arg(ClienteRaiz::id(m_origen), baseGrande));
    if (caso.pocasFilas)
        pocasFilasEn(m_origen);
    // The case holds: what the statistics say is far from the tables.
    const QStringList antes = estadisticas(m_origen);
    ASSERT_EQ(antes.size(), 2);
    for (const QString &linea : antes) {
        if (caso.pocasFilas)
            EXPECT_EQ(linea.section(u' ', 0, 0), QStringLiteral("1000")) << linea.toStdString();
        else
            EXPECT_EQ(linea.section(u' ', 1, 1), QStringLiteral("0")) << linea.toStdString();
    }
    m_cliente->ejecutar(QString::fromLatin1(caso.limite->poner));

    copiar(true, true);

    EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!Proceso terminado")});
    comoElOrigen();

    // "Datos" alone into the filled copy, whose statistics are as stale.
    if (caso.pocasFilas)
        pocasFilasEn(m_destino);
    for (const QString &linea : estadisticas(m_destino)) {
        if (caso.pocasFilas)
            EXPECT_EQ(linea.section(u' ', 0, 0), QStringLiteral("1000")) << linea.toStdString();
        else
            EXPECT_EQ(linea.section(u' ', 1, 1), QStringLiteral("0")) << linea.toStdString();
    }
    m_ui.eventos.clear();
    copiar(false, true);
    EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!Proceso terminado")});
    comoElOrigen();
}

const Recien recien[] = {
    {&limites[1], false, Relleno::Gemelas},
    {&limites[1], false, Relleno::Vaciado},
    {&limites[0], true, Relleno::Gemelas},
    {&limites[0], true, Relleno::Vaciado},
};

INSTANTIATE_TEST_SUITE_P(Limites, RecienLlenadas, ::testing::ValuesIn(recien),
                         [](const ::testing::TestParamInfo<Recien> &info) {
                             return std::string(info.param.limite->nombre) +
                                    (info.param.relleno == Relleno::Gemelas ? "_gemelas"
                                                                            : "_vaciado");
                         });

// A row near the end of a million breaks a check of the destination: the
// table ends without rows, the question is asked once with the server's
// message, and a No leaves the later table as it was.
class FilaQueFallaTarde
    : public PruebaGalera,
      public ::testing::WithParamInterface<std::tuple<Interfaz::Respuesta, Relleno>>
{
};

TEST_P(FilaQueFallaTarde, LaTablaQuedaVaciaYSePreguntaUnaVez)
{
    const auto [respuesta, relleno] = GetParam();
    if (relleno == Relleno::Vaciado)
        Gemelas::fijarFilasParaGemela(std::numeric_limits<qint64>::max());
    m_cliente->ejecutar(QStringLiteral(R"(USE %1;
CREATE TABLE a_plana LIKE %2.a_plana;
ALTER TABLE a_plana ADD CONSTRAINT tope CHECK (b < 6999000);
INSERT INTO a_plana VALUES (1, 'previa', 1), (2, 'previa', 2);
CREATE TABLE b_auto LIKE %2.b_auto;
INSERT INTO b_auto (texto, b) VALUES ('previa', 1), ('previa', 2), ('previa', 3);
)")
                            .arg(ClienteRaiz::id(m_destino), baseGrande));
    const QString bAntes = suma(m_destino, QStringLiteral("b_auto"));
    m_cliente->ejecutar(QString::fromLatin1(limites[0].poner));
    desdeLaBaseGrande();

    copiar(false, true, {Respuesta::Si, respuesta});

    const QStringList preguntas = PruebaCopia::preguntas();
    ASSERT_EQ(preguntas.size(), 1) << cuadros().join(u'\n').toStdString();
    EXPECT_TRUE(preguntas.front().startsWith(
        QStringLiteral("?Ocurrio un error al copiar la tabla a_plana ")));
    EXPECT_TRUE(preguntas.front().contains(QStringLiteral("CONSTRAINT `tope` failed")))
        << preguntas.front().toStdString();
    EXPECT_TRUE(preguntas.front().endsWith(QStringLiteral(", desea continuar")));
    EXPECT_EQ(cuantas(QStringLiteral("a_plana")), 0);
    if (respuesta == Respuesta::Si)
        EXPECT_EQ(suma(m_destino, QStringLiteral("b_auto")),
                  suma(baseGrande, QStringLiteral("b_auto")));
    else
        EXPECT_EQ(suma(m_destino, QStringLiteral("b_auto")), bAntes);
    // No twin is left behind.
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES "
                                              "WHERE TABLE_SCHEMA = '%1'")
                                   .arg(m_destino)),
              QStringLiteral("2"));
}

INSTANTIATE_TEST_SUITE_P(
    Respuestas, FilaQueFallaTarde,
    ::testing::Combine(::testing::Values(Interfaz::Respuesta::Si, Interfaz::Respuesta::No),
                       ::testing::Values(Relleno::Gemelas, Relleno::Vaciado)),
    [](const ::testing::TestParamInfo<std::tuple<Interfaz::Respuesta, Relleno>> &info) {
        return std::string(std::get<0>(info.param) == Interfaz::Respuesta::Si ? "si" : "no") +
               (std::get<1>(info.param) == Relleno::Gemelas ? "_gemelas" : "_vaciado");
    });

// A table the run cannot keep within the rows limit (no key to copy it in
// tramos, and fragments do not lift that limit) is put to the user before its
// statement runs, naming the limit; the report tells the tables the cluster
// does not replicate, and those without a primary key.
TEST_F(PruebaGalera, UnaTablaSinClaveSobreElLimiteSePreguntaAntesDeSuSentencia)
{
    m_cliente->ejecutar(QStringLiteral(R"(USE %1;
CREATE TABLE sin_clave (v INT, texto VARCHAR(20));
INSERT INTO sin_clave SELECT seq, 'sin clave' FROM seq_1_to_120000;
CREATE TABLE propia (id INT NOT NULL PRIMARY KEY) ENGINE=MyISAM;
INSERT INTO propia VALUES (1), (2);
ANALYZE TABLE sin_clave;
)")
                            .arg(ClienteRaiz::id(m_origen)));
    m_cliente->ejecutar(QString::fromLatin1(limites[0].poner));

    copiar(true, true, {Respuesta::Si, Respuesta::Si});

    const QStringList preguntas = PruebaCopia::preguntas();
    ASSERT_EQ(preguntas.size(), 1) << cuadros().join(u'\n').toStdString();
    EXPECT_TRUE(preguntas.front().startsWith(
        QStringLiteral("?Ocurrio un error al copiar la tabla sin_clave La tabla tiene unas ")));
    EXPECT_TRUE(preguntas.front().contains(QStringLiteral(
        "el cluster no admite mas de 100000 en una transaccion (wsrep_max_ws_rows)")))
        << preguntas.front().toStdString();
    EXPECT_EQ(cuantas(QStringLiteral("sin_clave")), 0);
    EXPECT_EQ(filas(m_origen, QStringLiteral("clientes")),
              filas(m_destino, QStringLiteral("clientes")));

    QString detalles;
    for (const auto &e : m_ui.eventos)
        if (e.texto == QLatin1String("Proceso terminado"))
            detalles = e.detalles;
    EXPECT_TRUE(detalles.contains(QStringLiteral("Tabla propia: 2 filas")))
        << detalles.toStdString();
    EXPECT_TRUE(detalles.contains(
        QStringLiteral("; sus filas no se replican a los otros nodos del cluster (motor MyISAM)")))
        << detalles.toStdString();
    EXPECT_TRUE(detalles.contains(QStringLiteral(
        "; no tiene clave primaria: el cluster la replica mal y puede rechazar sus filas")))
        << detalles.toStdString();
}

// The same table, within the limit, whose row count the statistics put far
// above it: it is copied, not refused for a size it does not have.
TEST_F(PruebaGalera, UnaTablaSinClaveQueCabeSeCopiaAunqueSusEstadisticasDiganMas)
{
    m_cliente->ejecutar(QStringLiteral(R"(USE %1;
CREATE TABLE sin_clave (v INT, texto VARCHAR(20)) STATS_AUTO_RECALC = 0;
INSERT INTO sin_clave SELECT seq, 'sin clave' FROM seq_1_to_1000;
ANALYZE TABLE sin_clave;
UPDATE mysql.innodb_table_stats SET n_rows = 120000 WHERE database_name = '%2'
  AND table_name = 'sin_clave';
RENAME TABLE sin_clave TO sin_clave_, sin_clave_ TO sin_clave;
)")
                            .arg(ClienteRaiz::id(m_origen), m_origen));
    ASSERT_EQ(m_cliente->valor(QStringLiteral("SELECT TABLE_ROWS FROM information_schema.TABLES "
                                              "WHERE TABLE_SCHEMA = '%1' AND TABLE_NAME = "
                                              "'sin_clave'")
                                   .arg(m_origen)),
              QStringLiteral("120000"));
    m_cliente->ejecutar(QString::fromLatin1(limites[0].poner));

    copiar(true, true);

    EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!Proceso terminado")});
    EXPECT_EQ(cuantas(QStringLiteral("sin_clave")), 1000);
}

// A node that is not synced with its cluster is refused before any change,
// its state named.
TEST_F(PruebaGalera, UnNodoSinSincronizarSeRechazaAlEmpezar)
{
    prepararDestinoConTablas();
    const QString antes = m_cliente->fotografia(m_destino);
    m_cliente->ejecutar(QStringLiteral("SET GLOBAL wsrep_desync = ON"));

    copiar(false, true);

    EXPECT_EQ(cuadros(),
              QStringList{QStringLiteral("!El servidor es un nodo de un cluster que no esta "
                                         "sincronizado con el resto (estado: Donor/Desynced); no "
                                         "se copio nada")});
    EXPECT_EQ(m_cliente->fotografia(m_destino), antes);
}

// A tramo that the cluster aborts on a conflict with another writer (the
// deadlock's error, 1213) is run again, a few times; one that keeps failing
// is put to the user like any failed table, and the table ends without rows.
class TramoEnConflicto : public PruebaGalera, public ::testing::WithParamInterface<int>
{
};

TEST_P(TramoEnConflicto, SeReintentaYLuegoSePregunta)
{
    const int veces = GetParam();
    Gemelas::fijarFilasParaGemela(std::numeric_limits<qint64>::max());
    m_cliente->ejecutar(QStringLiteral("USE %1; CREATE TABLE a_plana LIKE %2.a_plana; "
                                       "CREATE TABLE b_auto LIKE %2.b_auto;")
                            .arg(ClienteRaiz::id(m_destino), baseGrande));
    m_cliente->ejecutar(QString::fromLatin1(limites[0].poner));
    desdeLaBaseGrande();
    MotorQueFalla::Falla conflicto{MotorQueFalla::Llamada::Lote, 3,
                                   QStringLiteral("INSERT INTO `%1`.`a_plana`").arg(m_destino)};
    conflicto.codigo = 1213;
    conflicto.veces = veces;
    fallarEn({conflicto});

    copiar(false, true, {Respuesta::Si, Respuesta::Si});

    if (veces < 4) {
        EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!Proceso terminado")});
        iguales();
        return;
    }
    EXPECT_EQ(cuadros(),
              (QStringList{QStringLiteral("?Ocurrio un error al copiar la tabla a_plana ") +
                               MotorQueFalla::TextoFalla + QStringLiteral(", desea continuar"),
                           QStringLiteral("!Proceso terminado")}));
    EXPECT_EQ(cuantas(QStringLiteral("a_plana")), 0);
    EXPECT_EQ(suma(m_destino, QStringLiteral("b_auto")),
              suma(baseGrande, QStringLiteral("b_auto")));
}

INSTANTIATE_TEST_SUITE_P(Veces, TramoEnConflicto, ::testing::Values(3, 4),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param < 4 ? std::string("se_reintenta")
                                                   : std::string("se_pregunta");
                         });

// A node's state as its status tells it: only a ready, synced node takes
// the run; any other is named in the refusal. Read without a server: a node
// that is joining or donating cannot be held in that state for a test.
struct EstadoDeNodo
{
    const char *caso;
    const char *listo, *comentario;
    const char *dicho; // empty: the node takes the run
};

void PrintTo(const EstadoDeNodo &e, std::ostream *salida)
{
    *salida << e.caso;
}

class EstadosDeNodo : public ::testing::TestWithParam<EstadoDeNodo>
{
};

TEST_P(EstadosDeNodo, SoloUnNodoSincronizadoTomaLaCorrida)
{
    QueryResultData estado;
    estado.rows = {
        {QStringLiteral("wsrep_local_state_comment"), QString::fromLatin1(GetParam().comentario)},
        {QStringLiteral("wsrep_ready"), QString::fromLatin1(GetParam().listo)}};
    EXPECT_EQ(mariadb::estadoDelNodo(estado), QString::fromLatin1(GetParam().dicho));
}

const EstadoDeNodo estadosDeNodo[] = {
    {"Sincronizado", "ON", "Synced", ""},
    {"Donante", "ON", "Donor/Desynced", "Donor/Desynced"},
    {"Uniendose", "OFF", "Joining", "Joining, wsrep_ready = OFF"},
    {"FueraDelComponentePrimario", "OFF", "Initialized", "Initialized, wsrep_ready = OFF"},
};

INSTANTIATE_TEST_SUITE_P(Estados, EstadosDeNodo, ::testing::ValuesIn(estadosDeNodo),
                         [](const ::testing::TestParamInfo<EstadoDeNodo> &info) {
                             return std::string(info.param.caso);
                         });

TEST(LimitesDeEscritura, SoloUnNodoConWsrepTieneLimites)
{
    QueryResultData variables;
    variables.rows = {{QStringLiteral("wait_timeout"), QStringLiteral("28800")},
                      {QStringLiteral("wsrep_max_ws_rows"), QStringLiteral("100000")},
                      {QStringLiteral("wsrep_max_ws_size"), QStringLiteral("2097152")},
                      {QStringLiteral("wsrep_on"), QStringLiteral("OFF")}};
    EXPECT_FALSE(mariadb::limitesDeEscritura(variables).cluster);
    variables.rows.back()[1] = QStringLiteral("ON");
    const Engine::WriteSetLimits limites = mariadb::limitesDeEscritura(variables);
    EXPECT_TRUE(limites.cluster);
    EXPECT_EQ(limites.maxRows, 100000);
    EXPECT_EQ(limites.maxBytes, 2097152);
    EXPECT_FALSE(limites.streaming); // Galera 3 has no fragments
    variables.rows.push_back({QStringLiteral("wsrep_trx_fragment_size"), QStringLiteral("0")});
    EXPECT_TRUE(mariadb::limitesDeEscritura(variables).streaming);
}

// A second node joins the test's node by a state transfer (rsync), on
// loopback: the rows a copy writes on the first node are on the second.
TEST_F(PruebaGalera, LasFilasCopiadasLleganAlOtroNodo)
{
    QTemporaryDir carpeta;
    ASSERT_TRUE(carpeta.isValid());
    const QString guion = QStringLiteral(ORVELDATA_FUENTE "/scripts/private-server.sh");
    QProcess unirse;
    unirse.setProcessChannelMode(QProcess::MergedChannels);
    unirse.start(QStringLiteral("bash"),
                 {guion, QStringLiteral("start"), carpeta.path(),
                  QStringLiteral("--galera-join=") + servidorPrueba().carpeta});
    ASSERT_TRUE(unirse.waitForFinished(240000));
    const auto parar = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("bash"), {guion, QStringLiteral("stop"), carpeta.path()});
    });
    if (unirse.exitCode() != 0)
        GTEST_SKIP() << "no se pudo unir un segundo nodo: " << unirse.readAll().toStdString();
    QFile conexion(carpeta.filePath(QStringLiteral("conexion")));
    ASSERT_TRUE(conexion.open(QIODevice::ReadOnly));
    QString socket;
    for (const QString &linea : QString::fromUtf8(conexion.readAll()).split(u'\n'))
        if (linea.startsWith(QLatin1String("socket=")))
            socket = linea.mid(7);
    const ClienteRaiz otro(socket);
    EXPECT_EQ(otro.ejecutar(QStringLiteral("SHOW STATUS LIKE 'wsrep_cluster_size'")).trimmed(),
              QStringLiteral("wsrep_cluster_size\t2"));

    m_cliente->ejecutar(QString::fromLatin1(limites[0].poner));
    desdeLaBaseGrande();
    copiar(true, true);

    EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!Proceso terminado")});
    for (const char *tabla : {"a_plana", "b_auto"}) {
        const QString t = QString::fromLatin1(tabla);
        const QString enElOtro =
            // A causal read: it waits until the node has applied every
            // write set the cluster had committed when it began.
            otro.ejecutar(QStringLiteral("SET SESSION wsrep_sync_wait = 1; CHECKSUM TABLE %1.%2")
                              .arg(ClienteRaiz::id(m_destino), ClienteRaiz::id(t)))
                .section(u'\t', 1)
                .trimmed();
        EXPECT_EQ(enElOtro, suma(baseGrande, t)) << tabla;
    }
}

// A parent that other tables' keys refer to, above the rows limit, refilled
// by "Datos" alone: its children are emptied first, so it is truncated (no
// twin: its swap would take LOCK TABLES), and filled in tramos; the keys stay
// on the children and keep refusing orphans.
TEST_F(PruebaGalera, UnaMadreGrandeSeVaciaYSeLlenaDentroDelLimite)
{
    const QString tablas = QStringLiteral(R"(USE %1;
CREATE TABLE madre (id INT NOT NULL PRIMARY KEY, texto VARCHAR(20));
CREATE TABLE hija (id INT NOT NULL PRIMARY KEY, madre INT NOT NULL,
  CONSTRAINT fk_hija_madre FOREIGN KEY (madre) REFERENCES madre (id));
INSERT INTO madre SELECT seq, 'madre' FROM seq_1_to_120000;
INSERT INTO hija SELECT seq, seq * 100 FROM seq_1_to_1000;
ANALYZE TABLE madre, hija;
)");
    m_cliente->ejecutar(tablas.arg(ClienteRaiz::id(m_origen)));
    m_cliente->ejecutar(
        tablas.arg(ClienteRaiz::id(m_destino)) +
        QStringLiteral("DELETE FROM hija WHERE id > 10; UPDATE madre SET texto = 'vieja';"));
    m_cliente->ejecutar(QString::fromLatin1(limites[0].poner));

    copiar(false, true);

    EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!Proceso terminado")});
    for (const char *tabla : {"madre", "hija"})
        EXPECT_EQ(suma(m_destino, QString::fromLatin1(tabla)),
                  suma(m_origen, QString::fromLatin1(tabla)))
            << tabla;
    bool bien = true;
    m_cliente->ejecutar(
        QStringLiteral("INSERT INTO %1.hija VALUES (5000, 999999)").arg(ClienteRaiz::id(m_destino)),
        &bien);
    EXPECT_FALSE(bien) << "the key no longer refuses an orphan";
}
