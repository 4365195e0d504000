// Tables filled side by side on connections of their own: how a table's key
// is cut into tramos, what a failure in one tramo leaves, and that the
// result equals the one-statement copy's.

#include "CopiaComun.h"

#include "LlenadoAparte.h"
#include "MariaDbEngine.h"

#include <QRegularExpression>
#include <QStringList>
#include <QThread>

namespace {

const QString terminado = QStringLiteral("Proceso terminado");

class LlenadoAparteTest : public PruebaCopia
{
protected:
    void SetUp() override
    {
        PruebaCopia::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Each test builds the source it needs.
        m_cliente->recrear({m_origen, m_destino});
        m_motor = createMariaDbEngine(servidorPrueba().servidor);
        m_motor->connect(QString(), servidorPrueba().usuario, servidorPrueba().contrasena);
    }

    QString en(const QString &base, const QString &sentencias) const
    {
        return QStringLiteral("USE %1; ").arg(ClienteRaiz::id(base)) + sentencias;
    }

    QStringList tramos(const QString &tabla, int cuantos = ConexionesAparte,
                       qint64 filasPorTramo = FilasPorTramo)
    {
        m_cliente->ejecutar(QStringLiteral("ANALYZE TABLE %1.%2")
                                .arg(ClienteRaiz::id(m_origen), ClienteRaiz::id(tabla)));
        TableInfo t;
        t.name = tabla;
        return m_motor->keyRanges(m_origen, t, m_destino, t, {cuantos, filasPorTramo, 0});
    }

    // The rows of the table that no condition, or more than one, takes.
    int fuera(const QString &base, const QString &tabla, const QStringList &condiciones) const
    {
        return m_cliente
            ->valor(QStringLiteral("SELECT COUNT(*) FROM %1.%2 WHERE (%3) <> 1")
                        .arg(ClienteRaiz::id(base), ClienteRaiz::id(tabla),
                             QStringLiteral("(") +
                                 condiciones.join(QStringLiteral(") + (")) +
                                 QStringLiteral(")")))
            .toInt();
    }

    // The login's connections sitting in the destination, once those that
    // are closing are gone: the run's own, which the window keeps, at most.
    int conexionesEnElDestino() const
    {
        const QString consulta =
            QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = "
                           "'%1' AND DB = '%2'")
                .arg(servidorPrueba().usuario, m_destino);
        int cuantas = 0;
        for (int vuelta = 0; vuelta < 40; ++vuelta) {
            cuantas = m_cliente->valor(consulta).toInt();
            if (cuantas <= 1)
                break;
            QThread::msleep(50);
        }
        return cuantas;
    }

    std::unique_ptr<Engine> m_motor;
};

struct CasoDeTramos
{
    const char *nombre;
    const char *tipo;      // the key column's type
    const char *claves;    // the source's keys: a SELECT of one column
    const char *masAllaDe; // destination-only keys, beyond the source's ends
    int tramos;
    qint64 filasPorTramo;
    int esperadas; // conditions
};

class TramosDeLlave : public LlenadoAparteTest, public ::testing::WithParamInterface<CasoDeTramos>
{
};

TEST_P(TramosDeLlave, TomanCadaFilaUnaSolaVez)
{
    const CasoDeTramos &caso = GetParam();
    m_cliente->ejecutar(en(m_origen, QStringLiteral("CREATE TABLE t (k %1 NOT NULL PRIMARY KEY, "
                                                    "v INT); INSERT INTO t (k) %2;")
                                         .arg(QLatin1String(caso.tipo),
                                              QLatin1String(caso.claves))));
    m_cliente->ejecutar(en(m_destino, QStringLiteral("CREATE TABLE t LIKE %1.t; INSERT INTO t "
                                                     "SELECT * FROM %1.t; INSERT INTO t (k) %2;")
                                          .arg(ClienteRaiz::id(m_origen),
                                               QLatin1String(caso.masAllaDe))));

    const QStringList condiciones = tramos(QStringLiteral("t"), caso.tramos, caso.filasPorTramo);
    ASSERT_EQ(condiciones.size(), caso.esperadas) << condiciones.join(u'\n').toStdString();
    if (condiciones.isEmpty())
        return;
    EXPECT_EQ(fuera(m_origen, QStringLiteral("t"), condiciones), 0);
    EXPECT_EQ(fuera(m_destino, QStringLiteral("t"), condiciones), 0);
    // The first and the last tramo are open: rows beyond the source's ends
    // (the destination's) are in them.
    EXPECT_FALSE(condiciones.first().contains(QLatin1String(">=")));
    EXPECT_FALSE(condiciones.last().contains(QLatin1String("<")));
}

INSTANTIATE_TEST_SUITE_P(
    Llenado, TramosDeLlave,
    ::testing::Values(
        CasoDeTramos{"claves_con_huecos", "INT",
                     "SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 1000 UNION "
                     "ALL SELECT 1000000 UNION ALL SELECT seq FROM seq_2000_to_2100",
                     "VALUES (-5), (0), (2000000000)", 4, 1, 4},
        CasoDeTramos{"claves_negativas", "BIGINT",
                     "SELECT -seq FROM seq_1_to_1000 UNION ALL SELECT seq FROM seq_1_to_1000",
                     "VALUES (-9223372036854775808), (9223372036854775807)", 4, 1, 4},
        CasoDeTramos{"una_sola_fila", "INT", "VALUES (42)", "VALUES (41), (43)", 8, 1, 0},
        CasoDeTramos{"justo_el_tamano_de_cuatro_tramos", "INT", "SELECT seq FROM seq_1_to_40",
                     "VALUES (0), (41)", 8, 10, 4},
        CasoDeTramos{"una_fila_menos_que_cuatro_tramos", "INT", "SELECT seq FROM seq_1_to_39",
                     "VALUES (0), (41)", 8, 10, 3},
        CasoDeTramos{"menos_valores_que_tramos", "SMALLINT", "VALUES (7), (8), (9)",
                     "VALUES (-32768), (32767)", 8, 1, 3},
        CasoDeTramos{"sin_signo_hasta_el_ultimo_valor", "BIGINT UNSIGNED",
                     "VALUES (0), (9223372036854775808), (18446744073709551615)",
                     "VALUES (1), (18446744073709551614)", 3, 1, 3},
        CasoDeTramos{"demasiado_chica", "INT", "SELECT seq FROM seq_1_to_100", "VALUES (0)", 8, 100,
                     0}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Tables whose tramos the server would not fill side by side, or that tramos
// could not cover: one statement.
TEST_F(LlenadoAparteTest, SinTramosDondeNoSePuedeCortarBien)
{
    const QString filas = QStringLiteral(" SELECT seq, seq FROM seq_1_to_1000");
    struct Caso
    {
        const char *tabla;
        QString origen, destino;
    };
    const QString modo = m_cliente->valor(QStringLiteral("SELECT @@innodb_autoinc_lock_mode"));
    const std::vector<Caso> casos = {
        {"texto", QStringLiteral("k VARCHAR(10) NOT NULL PRIMARY KEY, v INT"), QString()},
        {"unica_secundaria", QStringLiteral("k INT NOT NULL PRIMARY KEY, v INT"),
         QStringLiteral("k INT NOT NULL PRIMARY KEY, v INT, UNIQUE (v)")},
        {"myisam", QStringLiteral("k INT NOT NULL PRIMARY KEY, v INT"),
         QStringLiteral("k INT NOT NULL PRIMARY KEY, v INT) ENGINE=MyISAM; SELECT (1")},
        {"nula_en_el_destino", QStringLiteral("k INT NOT NULL PRIMARY KEY, v INT"),
         QStringLiteral("k INT NULL, v INT, UNIQUE (k)")},
        {"sin_llave", QStringLiteral("k INT NOT NULL, v INT"), QString()},
        {"autoincremento", QStringLiteral("k INT NOT NULL AUTO_INCREMENT PRIMARY KEY, v INT"),
         QString()},
    };
    for (const Caso &caso : casos) {
        const QString tabla = QLatin1String(caso.tabla);
        m_cliente->ejecutar(en(m_origen, QStringLiteral("CREATE TABLE %1 (%2); INSERT INTO %1 %3")
                                             .arg(tabla, caso.origen, filas)));
        m_cliente->ejecutar(en(m_destino, caso.destino.isEmpty()
                                              ? QStringLiteral("CREATE TABLE %1 LIKE %2.%1")
                                                    .arg(tabla, ClienteRaiz::id(m_origen))
                                              : QStringLiteral("CREATE TABLE %1 (%2)")
                                                    .arg(tabla, caso.destino)));
        // Where the server hands out auto-increment values without a table
        // lock, writers into one table do run side by side.
        const bool corta = tabla == QLatin1String("autoincremento") && modo == QLatin1String("2");
        EXPECT_EQ(tramos(tabla, 4, 1).isEmpty(), !corta) << caso.tabla;
    }
}

// Which tables are cut into tramos, and on which column, for each use: side
// by side (at most 4 tramos of at least 10 rows, by the estimate) and with a
// ceiling (at most 30 rows a tramo, counted), 100 rows a table unless the
// case says otherwise. "" where one statement fills it.
struct CasoDeColumna
{
    const char *nombre;
    const char *columnas; // those the rows fill, each with the row's number
    const char *origen;   // the source's columns and keys
    const char *destino;  // the destination's, or nullptr: created LIKE the source
    int filas;
    const char *aLaPar;
    const char *conTope;
};

void PrintTo(const CasoDeColumna &c, std::ostream *salida)
{
    *salida << c.nombre;
}

class ColumnaDeLosTramos : public LlenadoAparteTest,
                           public ::testing::WithParamInterface<CasoDeColumna>
{
protected:
    // The column the conditions cut, or "" where there are none.
    static std::string columnaDe(const QStringList &condiciones)
    {
        if (condiciones.isEmpty())
            return {};
        static const QRegularExpression columna(QStringLiteral("^`([^`]+)`"));
        return columna.match(condiciones.first()).captured(1).toStdString();
    }
};

TEST_P(ColumnaDeLosTramos, SeCortanPorLaQueSuUsoAdmite)
{
    const CasoDeColumna &caso = GetParam();
    const QString origen = QLatin1String(caso.origen);
    const QStringList columnas = QString::fromLatin1(caso.columnas).split(u',');
    const QStringList valores(columnas.size(), QStringLiteral("seq"));
    m_cliente->ejecutar(
        en(m_origen, QStringLiteral("CREATE TABLE t (%1);").arg(origen) +
                         (caso.filas > 0 ? QStringLiteral("INSERT INTO t (%1) SELECT %2 FROM "
                                                          "seq_1_to_%3")
                                               .arg(columnas.join(u','), valores.join(u','))
                                               .arg(caso.filas)
                                         : QString())));
    m_cliente->ejecutar(en(
        m_destino,
        caso.destino ? QStringLiteral("CREATE TABLE t (%1)").arg(QLatin1String(caso.destino))
                     : QStringLiteral("CREATE TABLE t LIKE %1.t").arg(ClienteRaiz::id(m_origen))));
    m_cliente->ejecutar(QStringLiteral("ANALYZE TABLE %1.t").arg(ClienteRaiz::id(m_origen)));
    TableInfo t;
    t.name = QStringLiteral("t");
    const QStringList aLaPar = m_motor->keyRanges(m_origen, t, m_destino, t, {4, 10, 0});
    const QStringList conTope = m_motor->keyRanges(m_origen, t, m_destino, t, {0, 0, 30});
    EXPECT_EQ(columnaDe(aLaPar), caso.aLaPar) << aLaPar.join(u'\n').toStdString();
    EXPECT_EQ(columnaDe(conTope), caso.conTope) << conTope.join(u'\n').toStdString();
    for (const QStringList *condiciones : {&aLaPar, &conTope})
        if (!condiciones->isEmpty())
            EXPECT_EQ(fuera(m_origen, QStringLiteral("t"), *condiciones), 0);
    if (!conTope.isEmpty()) {
        EXPECT_EQ(conTope.size(), 4) << conTope.join(u'\n').toStdString();
        for (const QString &condicion : conTope)
            EXPECT_LE(m_cliente
                          ->valor(QStringLiteral("SELECT COUNT(*) FROM %1.t WHERE %2")
                                      .arg(ClienteRaiz::id(m_origen), condicion))
                          .toInt(),
                      30)
                << condicion.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Llenado, ColumnaDeLosTramos,
    ::testing::Values(
        CasoDeColumna{"primaria_entera", "k,v", "k INT NOT NULL PRIMARY KEY, v INT", nullptr, 100,
                      "k", "k"},
        // Side by side a tramo of the first column is enough; a ceiling
        // needs a key of one column, which bounds the rows in a tramo.
        CasoDeColumna{"primaria_compuesta", "a,b",
                      "a INT NOT NULL, b INT NOT NULL, PRIMARY KEY (a, b)", nullptr, 100, "a", ""},
        CasoDeColumna{"primaria_compuesta_y_unica_entera", "a,b,id",
                      "a INT NOT NULL, b INT NOT NULL, id INT NOT NULL, PRIMARY KEY (a, b), "
                      "UNIQUE (id)",
                      nullptr, 100, "", "id"},
        CasoDeColumna{"sin_llave", "k,v", "k INT NOT NULL, v INT", nullptr, 100, "", ""},
        CasoDeColumna{"unica_sin_primaria", "k,v", "k INT NOT NULL, v INT, UNIQUE (k)", nullptr,
                      100, "k", "k"},
        CasoDeColumna{"unica_que_admite_nulos", "k,v", "k INT NULL, v INT, UNIQUE (k)", nullptr,
                      100, "", ""},
        CasoDeColumna{"vacia", "k,v", "k INT NOT NULL PRIMARY KEY, v INT", nullptr, 0, "", ""},
        CasoDeColumna{"bajo_el_umbral", "k,v", "k INT NOT NULL PRIMARY KEY, v INT", nullptr, 15, "",
                      ""},
        // A duplicate of the destination's other unique key across two
        // tramos side by side would wait for the other's commit; one after
        // another the server refuses it at once.
        CasoDeColumna{"otra_unica_en_el_destino", "k,v", "k INT NOT NULL PRIMARY KEY, v INT",
                      "k INT NOT NULL PRIMARY KEY, v INT, UNIQUE (v)", 100, "", "k"},
        CasoDeColumna{"primaria_de_texto_y_unica_entera", "c,id",
                      "c VARCHAR(10) NOT NULL PRIMARY KEY, id INT NOT NULL, UNIQUE (id)",
                      "c VARCHAR(10) NOT NULL, id INT NOT NULL, UNIQUE (id)", 100, "id", "id"},
        CasoDeColumna{"la_unica_del_origen_que_el_destino_tiene", "x,y",
                      "x INT NOT NULL, y INT NOT NULL, UNIQUE ux (x), UNIQUE uy (y)",
                      "x INT NOT NULL, y INT NOT NULL, UNIQUE (y)", 100, "y", "x"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// With a ceiling, an unsigned key whose values lie beyond the largest signed
// integer is cut like any other: dense, then sparse.
TEST_F(LlenadoAparteTest, ConTopeUnaLlaveSinSignoGrandeSeCorta)
{
    for (const char *paso : {"1", "1000"}) {
        m_cliente->ejecutar(en(
            m_origen,
            QStringLiteral(
                "DROP TABLE IF EXISTS t; CREATE TABLE t (k BIGINT UNSIGNED NOT NULL PRIMARY KEY);"
                "INSERT INTO t SELECT 18446744073709551615 - seq * %1 FROM seq_0_to_99")
                .arg(QLatin1String(paso))));
        m_cliente->ejecutar(en(m_destino, QStringLiteral("DROP TABLE IF EXISTS t; CREATE TABLE t "
                                                         "LIKE %1.t")
                                              .arg(ClienteRaiz::id(m_origen))));
        TableInfo t;
        t.name = QStringLiteral("t");
        const QStringList conTope = m_motor->keyRanges(m_origen, t, m_destino, t, {0, 0, 30});
        ASSERT_EQ(conTope.size(), 4) << paso << "\n" << conTope.join(u'\n').toStdString();
        EXPECT_EQ(fuera(m_origen, QStringLiteral("t"), conTope), 0) << paso;
        for (const QString &condicion : conTope)
            EXPECT_LE(m_cliente
                          ->valor(QStringLiteral("SELECT COUNT(*) FROM %1.t WHERE %2")
                                      .arg(ClienteRaiz::id(m_origen), condicion))
                          .toInt(),
                      30)
                << condicion.toStdString();
    }
}

// A source whose big table is split, with a row that the destination's check
// refuses in its last tramo, and a smaller table after it.
class FalloEnUnTramo : public LlenadoAparteTest,
                       public ::testing::WithParamInterface<Interfaz::Respuesta>
{
};

TEST_P(FalloEnUnTramo, VaciaLaTablaYPreguntaUnaVez)
{
    m_cliente->ejecutar(en(m_origen, QStringLiteral(
        "CREATE TABLE grande (id INT NOT NULL PRIMARY KEY, b INT NOT NULL);"
        "INSERT INTO grande SELECT seq, IF(seq = 250000, 999, 0) FROM seq_1_to_250000;"
        "CREATE TABLE zeta (id INT NOT NULL PRIMARY KEY); INSERT INTO zeta VALUES (1), (2);")));
    m_cliente->ejecutar(en(m_destino, QStringLiteral(
        "CREATE TABLE grande (id INT NOT NULL PRIMARY KEY, b INT NOT NULL,"
        " CONSTRAINT b_chico CHECK (b < 999));"
        "INSERT INTO grande SELECT seq, 1 FROM seq_1_to_10;"
        "CREATE TABLE zeta (id INT NOT NULL PRIMARY KEY); INSERT INTO zeta VALUES (100);")));
    const QStringList condiciones = tramos(QStringLiteral("grande"));
    ASSERT_GE(condiciones.size(), 2) << "la tabla grande no se parte";

    copiar(false, true, {Respuesta::Si, GetParam()});

    const auto cuadros = m_ui.cuadros();
    ASSERT_EQ(cuadros.size(), 3u);
    EXPECT_EQ(cuadros[1].tipo, Tipo::Pregunta);
    EXPECT_TRUE(cuadros[1].texto.startsWith(
        QStringLiteral("Ocurrio un error al copiar la tabla grande ")))
        << cuadros[1].texto.toStdString();
    EXPECT_TRUE(cuadros[1].texto.contains(QStringLiteral("b_chico")))
        << cuadros[1].texto.toStdString();
    EXPECT_FALSE(cuadros[1].texto.contains(QStringLiteral("interrupted")));
    EXPECT_TRUE(cuadros[1].texto.endsWith(QStringLiteral(", desea continuar")));
    EXPECT_EQ(cuadros[2].texto, terminado);
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());

    // What the one failed statement leaves: nothing.
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM %1.grande")
                                   .arg(ClienteRaiz::id(m_destino))),
              QStringLiteral("0"));
    // After a No the table after it is left as it was; after a Yes, copied.
    EXPECT_EQ(filas(m_destino, QStringLiteral("zeta")),
              GetParam() == Respuesta::No ? QStringLiteral("100\n")
                                          : filas(m_origen, QStringLiteral("zeta")));
    EXPECT_EQ(huboMensaje(QStringLiteral("Copiando datos de la tabla zeta")),
              GetParam() == Respuesta::Si);
    EXPECT_LE(conexionesEnElDestino(), 1);
}

INSTANTIATE_TEST_SUITE_P(Llenado, FalloEnUnTramo,
                         ::testing::Values(Interfaz::Respuesta::Si, Interfaz::Respuesta::No),
                         [](const auto &info) {
                             return std::string(info.param == Interfaz::Respuesta::Si ? "Si"
                                                                                       : "No");
                         });

// The same source copied side by side, and one table and one statement at a
// time (through a wrapper, which opens no other connection), into two
// destinations that held other rows.
TEST_F(LlenadoAparteTest, DejaLoMismoQueUnaSentenciaPorTabla)
{
    m_cliente->ejecutar(en(m_origen, QStringLiteral(
        "CREATE TABLE autonum (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, v VARCHAR(20),"
        " g INT AS (id * 2) VIRTUAL) AUTO_INCREMENT = 5000;"
        "INSERT INTO autonum (id, v) VALUES (3, 'tres'), (40, 'cuarenta'), (41, NULL);"
        "CREATE TABLE partida (k BIGINT NOT NULL PRIMARY KEY, v INT, s INT AS (v + 1) STORED,"
        " ts TIMESTAMP NOT NULL DEFAULT '2001-01-01 00:00:00');"
        "INSERT INTO partida (k, v, ts) SELECT CAST(seq AS SIGNED) - 125000, seq MOD 97,"
        " '2020-01-01' + INTERVAL seq SECOND FROM seq_1_to_250001;"
        "CREATE TABLE sin_llave (a INT, b TEXT); INSERT INTO sin_llave VALUES (2, 'x'), (2, 'x'),"
        " (NULL, NULL);")));
    const QString destinoSerie = m_destino + QStringLiteral("_s");
    m_cliente->recrear({destinoSerie});
    for (const QString &destino : {m_destino, destinoSerie})
        m_cliente->ejecutar(en(destino, QStringLiteral(
            "CREATE TABLE autonum LIKE %1.autonum; ALTER TABLE autonum AUTO_INCREMENT = 10;"
            "INSERT INTO autonum (id, v) VALUES (1, 'vieja');"
            "CREATE TABLE partida LIKE %1.partida;"
            "INSERT INTO partida (k, v) VALUES (-200000, 1), (0, 1), (300000, 1);"
            "CREATE TABLE sin_llave LIKE %1.sin_llave; INSERT INTO sin_llave VALUES (9, 'vieja');")
                                            .arg(ClienteRaiz::id(m_origen))));
    ASSERT_GE(tramos(QStringLiteral("partida")).size(), 2) << "la tabla partida no se parte";

    copiar(false, true);
    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    const QStringList mensajes = m_ui.mensajes();
    EXPECT_LE(conexionesEnElDestino(), 1);

    fallarEn({});
    m_ui = InterfazGrabadora();
    m_ui.textoOrigen = m_origen;
    m_ui.textoDestino = destinoSerie;
    copiar(false, true);
    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(m_ui.mensajes(), mensajes);

    for (const QString &tabla :
         {QStringLiteral("autonum"), QStringLiteral("partida"), QStringLiteral("sin_llave")}) {
        const QString orden = tabla == QLatin1String("sin_llave") ? QStringLiteral("a, b")
                                                                  : QString();
        EXPECT_EQ(filas(m_destino, tabla, orden), filas(m_origen, tabla, orden)) << tabla.toStdString();
        EXPECT_EQ(filas(m_destino, tabla, orden), filas(destinoSerie, tabla, orden))
            << tabla.toStdString();
        const QString contador = QStringLiteral(
            "SELECT AUTO_INCREMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = '%1' AND "
            "TABLE_NAME = '%2'");
        EXPECT_EQ(m_cliente->valor(contador.arg(m_destino, tabla)),
                  m_cliente->valor(contador.arg(destinoSerie, tabla)))
            << tabla.toStdString();
    }
    m_cliente->eliminar({destinoSerie});
}

// A structure and data run loads the tables it creates in bulk where it
// fills them side by side. The bulk load checks a duplicate only when it
// sorts its rows, and may then name another row than the duplicate or drop
// its rows without a word; what the run leaves must still be what one plain
// statement per table leaves: the same rows, question, table definition and
// counter, and the table after it as it was after a No. The same source is
// copied into a second destination one table and one statement at a time
// (through a wrapper, which opens no other connection).
struct CasoDeCarga
{
    const char *nombre;
    const char *grande;     // builds the source's table grande
    const char *enPregunta; // in the one question it asks; empty: it asks none
    Interfaz::Respuesta respuesta;
};

class CargaAGranel : public LlenadoAparteTest, public ::testing::WithParamInterface<CasoDeCarga>
{
protected:
    qint64 cargasAGranel() const
    {
        return m_cliente
            ->valor(QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                   "WHERE VARIABLE_NAME = 'INNODB_BULK_OPERATIONS'"))
            .toLongLong();
    }
    // The case's table grande, then zeta and yota after it, big enough by
    // the server's estimates to be loaded in bulk.
    void crearOrigen(const CasoDeCarga &caso)
    {
        m_cliente->ejecutar(en(m_origen, QString::fromUtf8(caso.grande) + QStringLiteral(
            "CREATE TABLE zeta (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, v INT);"
            "INSERT INTO zeta (v) SELECT seq FROM seq_1_to_20000;"
            "CREATE TABLE yota LIKE zeta; INSERT INTO yota SELECT * FROM zeta;"
            "ANALYZE TABLE madre, grande, yota, zeta;")));
    }
    // The same run into the destination side by side, then into destinoSerie
    // one statement at a time: the boxes of both are the same (the server's
    // messages name the database); the first run's boxes.
    QStringList copiarDeAmbasManeras(bool estructura, const QString &destinoSerie,
                                     const std::deque<Respuesta> &respuestas)
    {
        const qint64 cargasAntes = cargasAGranel();
        m_ui = InterfazGrabadora();
        m_ui.textoOrigen = m_origen;
        m_ui.textoDestino = m_destino;
        copiar(estructura, true, respuestas);
        const QStringList cuadrosAparte = cuadros();
        EXPECT_LE(conexionesEnElDestino(), 1);
        EXPECT_GT(cargasAGranel(), cargasAntes) << "ninguna tabla se cargo a granel";

        fallarEn({});
        m_ui = InterfazGrabadora();
        m_ui.textoOrigen = m_origen;
        m_ui.textoDestino = destinoSerie;
        copiar(estructura, true, respuestas);
        EXPECT_EQ(cuadrosAparte.join(u'\n'),
                  cuadros().join(u'\n').replace(destinoSerie, m_destino));
        return cuadrosAparte;
    }
    static QStringList preguntasDeGrande(const QStringList &cuadros)
    {
        return cuadros.filter(QRegularExpression(
            QStringLiteral("^\\?Ocurrio un error al copiar la tabla grande ")));
    }
};

// The source's latin1_bin column becomes case-insensitive in the copy (its
// collation is left out), so 'N7' repeats 'n7' there.
const char *const unicaRepetida =
    "CREATE TABLE grande (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " nombre VARCHAR(20) CHARACTER SET latin1 COLLATE latin1_bin NOT NULL,"
    " n INT NOT NULL, UNIQUE KEY u_nombre (nombre), KEY i_n (n));"
    "INSERT INTO grande (id, nombre, n) SELECT seq, IF(seq = 200000, 'N7', CONCAT('n', seq)),"
    " seq MOD 101 FROM seq_1_to_300000;";

TEST_P(CargaAGranel, DejaLoMismoQueElInsertDeCadaTabla)
{
    const CasoDeCarga &caso = GetParam();
    crearOrigen(caso);
    const QString destinoSerie = m_destino + QStringLiteral("_s");
    m_cliente->recrear({destinoSerie});
    const std::deque<Respuesta> respuestas{Respuesta::Si, caso.respuesta, caso.respuesta};

    const QStringList cuadrosAparte = copiarDeAmbasManeras(true, destinoSerie, respuestas);
    const QStringList preguntas = preguntasDeGrande(cuadrosAparte);
    if (*caso.enPregunta) {
        ASSERT_EQ(preguntas.size(), 1) << cuadrosAparte.join(u'\n').toStdString();
        EXPECT_TRUE(preguntas[0].contains(QString::fromUtf8(caso.enPregunta)))
            << preguntas[0].toStdString();
        // What the failed statement leaves: nothing.
        EXPECT_EQ(filas(m_destino, QStringLiteral("grande")), QString());
    } else {
        EXPECT_EQ(preguntas, QStringList());
        EXPECT_EQ(filas(m_destino, QStringLiteral("grande")),
                  filas(m_origen, QStringLiteral("grande")));
    }
    // After a No the tables after it are as the run created them: empty.
    const bool sigue = !*caso.enPregunta || caso.respuesta == Respuesta::Si;
    for (const QString &tabla : {QStringLiteral("yota"), QStringLiteral("zeta")})
        EXPECT_EQ(filas(m_destino, tabla), sigue ? filas(m_origen, tabla) : QString())
            << tabla.toStdString();
    QStringList tablas{QStringLiteral("grande"), QStringLiteral("yota"), QStringLiteral("zeta")};
    if (QString::fromUtf8(caso.grande).contains(QStringLiteral("TABLE madre")))
        tablas << QStringLiteral("madre");
    for (const QString &tabla : std::as_const(tablas)) {
        EXPECT_EQ(filas(m_destino, tabla), filas(destinoSerie, tabla)) << tabla.toStdString();
        // The definition, auto-increment counter included.
        EXPECT_EQ(crearTabla(m_destino, tabla), crearTabla(destinoSerie, tabla))
            << tabla.toStdString();
    }
    m_cliente->eliminar({destinoSerie});
}

// Into tables the run finds in the destination, the rows go into twins, which
// are empty when their fill starts and are loaded in bulk the same way: what
// "Datos" alone leaves is again what one plain statement per table leaves.
TEST_P(CargaAGranel, EnLasGemelasDejaLoMismoQueElInsertDeCadaTabla)
{
    const CasoDeCarga &caso = GetParam();
    crearOrigen(caso);
    const QString destinoSerie = m_destino + QStringLiteral("_s");
    m_cliente->recrear({destinoSerie});
    // The structure as a run leaves it, in both, with rows of their own.
    copiar(true, false);
    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    QStringList tablas{QStringLiteral("grande"), QStringLiteral("yota"), QStringLiteral("zeta")};
    if (QString::fromUtf8(caso.grande).contains(QStringLiteral("TABLE madre")))
        tablas.prepend(QStringLiteral("madre"));
    for (const QString &tabla : std::as_const(tablas))
        // Its name, then its statement.
        m_cliente->ejecutar(
            en(destinoSerie, crearTabla(m_destino, tabla).section(QLatin1Char('\t'), 1)));
    for (const QString &destino : {m_destino, destinoSerie})
        m_cliente->ejecutar(en(destino, QStringLiteral(
            "INSERT INTO zeta (v) SELECT seq FROM seq_1_to_30;"
            "INSERT INTO yota (v) SELECT seq FROM seq_1_to_40;")));
    const std::deque<Respuesta> respuestas{Respuesta::Si, caso.respuesta, caso.respuesta};
    const auto antes = [&](const QString &tabla) { return filas(m_destino, tabla); };
    const QString zetaAntes = antes(QStringLiteral("zeta")), yotaAntes = antes(QStringLiteral("yota"));

    const QStringList cuadrosAparte = copiarDeAmbasManeras(false, destinoSerie, respuestas);
    const QStringList preguntas = preguntasDeGrande(cuadrosAparte);
    ASSERT_EQ(preguntas.size(), *caso.enPregunta ? 1 : 0) << cuadrosAparte.join(u'\n').toStdString();
    if (*caso.enPregunta) {
        EXPECT_TRUE(preguntas[0].contains(QString::fromUtf8(caso.enPregunta)))
            << preguntas[0].toStdString();
        EXPECT_EQ(filas(m_destino, QStringLiteral("grande")), QString());
    }
    // After a No the tables after it keep their rows.
    const bool sigue = !*caso.enPregunta || caso.respuesta == Respuesta::Si;
    EXPECT_EQ(filas(m_destino, QStringLiteral("zeta")),
              sigue ? filas(m_origen, QStringLiteral("zeta")) : zetaAntes);
    EXPECT_EQ(filas(m_destino, QStringLiteral("yota")),
              sigue ? filas(m_origen, QStringLiteral("yota")) : yotaAntes);
    for (const QString &tabla : std::as_const(tablas)) {
        EXPECT_EQ(filas(m_destino, tabla), filas(destinoSerie, tabla)) << tabla.toStdString();
        EXPECT_EQ(crearTabla(m_destino, tabla), crearTabla(destinoSerie, tabla))
            << tabla.toStdString();
    }
    m_cliente->eliminar({destinoSerie});
}

// A table the run has just created and loads in bulk moves neither its
// transaction's count nor its own until the load is over; the band of its
// fill still moves while the load runs. Without a key to split it by,
// grande is loaded whole, by one statement.
TEST_F(LlenadoAparteTest, LaBandaDeUnaCargaAGranelAvanza)
{
    m_cliente->ejecutar(en(m_origen, QStringLiteral(
        "CREATE TABLE grande (id INT NOT NULL, nombre VARCHAR(40) NOT NULL,"
        " n INT NOT NULL, KEY i_n (n));"
        "INSERT INTO grande SELECT seq, CONCAT('fila numero ', seq), seq MOD 1000"
        " FROM seq_1_to_1000000;"
        "CREATE TABLE chica (id INT NOT NULL PRIMARY KEY); INSERT INTO chica VALUES (1), (2);"
        "ANALYZE TABLE grande, chica;")));
    const qint64 cargasAntes =
        m_cliente
            ->valor(QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                   "WHERE VARIABLE_NAME = 'INNODB_BULK_OPERATIONS'"))
            .toLongLong();

    copiar(true, true);

    ASSERT_EQ(preguntas(), QStringList());
    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    ASSERT_GT(m_cliente
                  ->valor(QStringLiteral("SELECT VARIABLE_VALUE FROM "
                                         "information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
                                         "'INNODB_BULK_OPERATIONS'"))
                  .toLongLong(),
              cargasAntes)
        << "grande no se cargo a granel";
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM %1.grande")
                                   .arg(ClienteRaiz::id(m_destino)))
                  .toLongLong(),
              1000000);
    // chica's estimate is a few rows; grande's, hundreds of thousands.
    bool aMitad = false;
    QStringList leidas;
    for (const auto &[hechas, estimadas] : m_ui.filasMostradas)
        if (estimadas >= 100000) {
            aMitad = aMitad || (hechas > 0 && hechas < estimadas);
            leidas << QStringLiteral("%1/%2").arg(hechas).arg(estimadas);
        }
    EXPECT_TRUE(aMitad) << "filas de grande mostradas: " << leidas.join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Llenado, CargaAGranel,
    ::testing::Values(
        CasoDeCarga{"SinRepetidas",
                    "CREATE TABLE grande (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
                    " nombre VARCHAR(20) NOT NULL, n INT NOT NULL, UNIQUE KEY u_nombre (nombre),"
                    " KEY i_n (n));"
                    "INSERT INTO grande (id, nombre, n) SELECT seq, CONCAT('n', seq), seq MOD 101"
                    " FROM seq_1_to_300000;",
                    "", Interfaz::Respuesta::Si},
        CasoDeCarga{"RepetidaEnUnicaSi", unicaRepetida,
                    "Duplicate entry 'N7' for key 'u_nombre'", Interfaz::Respuesta::Si},
        CasoDeCarga{"RepetidaEnUnicaNo", unicaRepetida,
                    "Duplicate entry 'N7' for key 'u_nombre'", Interfaz::Respuesta::No},
        // Read in the source's order, 'N7' comes first and 'n7' repeats it.
        CasoDeCarga{"RepetidaEnPrimariaNo",
                    "CREATE TABLE grande (nombre VARCHAR(20) CHARACTER SET latin1 COLLATE"
                    " latin1_bin NOT NULL PRIMARY KEY, n INT NOT NULL);"
                    "INSERT INTO grande SELECT IF(seq = 200000, 'N7', CONCAT('n', seq)), seq"
                    " FROM seq_1_to_300000;",
                    "Duplicate entry 'n7' for key 'PRIMARY'", Interfaz::Respuesta::No},
        // A table with keys of its own is filled with its checks on.
        CasoDeCarga{"HijaSinMadreNo",
                    "CREATE TABLE madre (id INT NOT NULL PRIMARY KEY);"
                    "INSERT INTO madre SELECT seq FROM seq_1_to_1000;"
                    "CREATE TABLE grande (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
                    " m INT NOT NULL, CONSTRAINT fk_madre FOREIGN KEY (m) REFERENCES madre (id));"
                    "SET foreign_key_checks = 0;"
                    "INSERT INTO grande (id, m) SELECT seq, IF(seq = 200000, 5000, 1 + seq MOD 1000)"
                    " FROM seq_1_to_300000;"
                    "SET foreign_key_checks = 1;",
                    "a foreign key constraint fails", Interfaz::Respuesta::No},
        // The same, its mother big enough to be loaded in bulk beside it.
        CasoDeCarga{"HijaSinMadreGrandeSi",
                    "CREATE TABLE madre (id INT NOT NULL PRIMARY KEY);"
                    "INSERT INTO madre SELECT seq FROM seq_1_to_20000;"
                    "CREATE TABLE grande (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
                    " m INT NOT NULL, CONSTRAINT fk_madre FOREIGN KEY (m) REFERENCES madre (id));"
                    "SET foreign_key_checks = 0;"
                    "INSERT INTO grande (id, m) SELECT seq, IF(seq = 200000, 50000, 1 + seq MOD"
                    " 20000) FROM seq_1_to_300000;"
                    "SET foreign_key_checks = 1;",
                    "a foreign key constraint fails", Interfaz::Respuesta::Si},
        // A mother that fails leaves her daughter's rows without theirs.
        CasoDeCarga{"MadreRepetidaSi",
                    "CREATE TABLE madre (id INT NOT NULL PRIMARY KEY, nombre VARCHAR(20) CHARACTER"
                    " SET latin1 COLLATE latin1_bin NOT NULL, UNIQUE KEY u_madre (nombre));"
                    "INSERT INTO madre SELECT seq, IF(seq = 15000, 'N7', CONCAT('n', seq))"
                    " FROM seq_1_to_20000;"
                    "CREATE TABLE grande (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
                    " m INT NOT NULL, CONSTRAINT fk_madre FOREIGN KEY (m) REFERENCES madre (id));"
                    "INSERT INTO grande (id, m) SELECT seq, 1 + seq MOD 20000"
                    " FROM seq_1_to_300000;",
                    "a foreign key constraint fails", Interfaz::Respuesta::Si}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace

namespace {

// Triggers tie a table's rows to other tables, so the run must see them all:
// the tables that own one and the tables they write into, directly or
// through a routine they call. A login that may not see every trigger of
// the destination gets an error (and the run then fills one table at a
// time), never an empty list.
TEST_F(LlenadoAparteTest, LosDisparadoresSeVenTodosONingunaListaVale)
{
    m_cliente->ejecutar(en(m_destino, QStringLiteral(
        "CREATE TABLE con_disparador (id INT PRIMARY KEY); CREATE TABLE registro (id INT);"
        "CREATE TABLE sin_disparador (id INT PRIMARY KEY);"
        "CREATE TABLE por_rutina (id INT); CREATE TABLE Por_Vista (id INT);"
        "CREATE VIEW vista_de AS SELECT id FROM Por_Vista;"
        "CREATE PROCEDURE anotar_mas(i INT) INSERT INTO por_rutina VALUES (i);"
        "\nDELIMITER //\n"
        "CREATE TRIGGER anota AFTER INSERT ON con_disparador FOR EACH ROW BEGIN "
        "INSERT INTO registro VALUES (NEW.id); CALL anotar_mas(NEW.id);"
        " INSERT INTO VISTA_DE VALUES (NEW.id); END//\n"
        "DELIMITER ;\n")));
    QStringList nombres;
    for (const TableInfo &t : m_motor->tablesTiedByTriggers(m_destino))
        nombres.append(t.name);
    nombres.sort();
    EXPECT_EQ(nombres, QStringList({QStringLiteral("Por_Vista"), QStringLiteral("con_disparador"),
                                    QStringLiteral("por_rutina"), QStringLiteral("registro")}))
        << nombres.join(u' ').toStdString();

    const QString usuario = QStringLiteral("sin_trigger_") + m_destino.right(14);
    const QString clave = QStringLiteral("Clave.De.Prueba1");
    m_cliente->ejecutar(QStringLiteral(
        "DROP USER IF EXISTS '%1'@'127.0.0.1'; CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2';"
        "GRANT SELECT, INSERT, DELETE ON %3.* TO '%1'@'127.0.0.1';")
                            .arg(usuario, clave, ClienteRaiz::id(m_destino)));
    auto limitado = createMariaDbEngine(servidorPrueba().servidor);
    limitado->connect(QString(), usuario, clave);
    EXPECT_THROW(limitado->tablesTiedByTriggers(m_destino), ServerError);
    limitado.reset();
    m_cliente->ejecutar(QStringLiteral("DROP USER '%1'@'127.0.0.1'").arg(usuario));
}

} // namespace
