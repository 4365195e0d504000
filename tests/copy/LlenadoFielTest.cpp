// What the data phase leaves, side by side or one statement at a time: the
// same rows after every answer, no row kept against a key that was off, and
// the connections it uses kept within the login's limits and alive while
// they wait.

#include "CopiaComun.h"

#include "Hilos.h"
#include "LlenadoAparte.h"
#include "EnElHiloDelServidor.h"
#include "MariaDbSession.h"
#include "MariaDbEngine.h"
#include "MotorEnvoltorio.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <cstdlib>
#include <thread>

namespace {

using Tipo = InterfazGrabadora::Tipo;
using Respuesta = Interfaz::Respuesta;

struct CasoFiel
{
    const char *nombre;
    const char *origen;  // statements run in the source
    const char *destino; // statements run in each destination
    std::vector<Respuesta> respuestas; // after the confirmation
    // What each table of the destination holds afterwards: "tabla=filas",
    // rows as the client prints them, one a line.
    std::vector<const char *> quedan;
    // The boxes after the confirmation, in order: "?texto" a question that
    // starts so, "!texto" a warning that starts so.
    std::vector<const char *> cuadros;
    const char *fragmento = nullptr; // a text the first box after the confirmation holds
};

class LlenadoFiel : public PruebaCopia, public ::testing::WithParamInterface<CasoFiel>
{
protected:
    void SetUp() override
    {
        PruebaCopia::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_cliente->recrear({m_origen, m_destino});
        m_serie = m_destino + QStringLiteral("_s");
        m_cliente->recrear({m_serie});
    }
    void TearDown() override
    {
        if (m_cliente && !m_serie.isEmpty())
            m_cliente->eliminar({m_serie});
        PruebaCopia::TearDown();
    }

    QString en(const QString &base, const char *sentencias) const
    {
        return QStringLiteral("USE %1;\n").arg(ClienteRaiz::id(base)) +
               QString::fromUtf8(sentencias).replace(QStringLiteral("$ORIGEN"),
                                                     ClienteRaiz::id(m_origen));
    }

    QString m_serie;
};

TEST_P(LlenadoFiel, DejaLoQueDejaUnaSentenciaPorTablaTrasCadaRespuesta)
{
    const CasoFiel &caso = GetParam();
    m_cliente->ejecutar(en(m_origen, caso.origen));
    for (const QString &destino : {m_destino, m_serie})
        m_cliente->ejecutar(en(destino, caso.destino));

    std::deque<Respuesta> respuestas{Respuesta::Si};
    respuestas.insert(respuestas.end(), caso.respuestas.begin(), caso.respuestas.end());
    copiar(false, true, respuestas);
    const QStringList aparte = cuadros();

    // The same run through a wrapper, which opens no other connection: one
    // table and one statement at a time.
    fallarEn({});
    m_ui = InterfazGrabadora();
    m_ui.textoOrigen = m_origen;
    m_ui.textoDestino = m_serie;
    copiar(false, true, respuestas);
    // The server's messages name the database; the two destinations differ there only.
    const QStringList enSerie = cuadros().replaceInStrings(m_serie, m_destino);

    EXPECT_EQ(aparte, enSerie);
    ASSERT_EQ(aparte.size(), caso.cuadros.size()) << aparte.join(u'\n').toStdString();
    for (size_t k = 0; k < caso.cuadros.size(); ++k)
        EXPECT_TRUE(aparte.at(qsizetype(k)).startsWith(QString::fromUtf8(caso.cuadros[k])))
            << aparte.at(qsizetype(k)).toStdString();
    if (caso.fragmento) {
        EXPECT_TRUE(aparte.value(0).contains(QString::fromUtf8(caso.fragmento)))
            << aparte.value(0).toStdString();
    }
    for (const char *queda : caso.quedan) {
        const QString texto = QString::fromUtf8(queda);
        const QString tabla = texto.section(u'=', 0, 0);
        const QString esperadas = texto.section(u'=', 1);
        EXPECT_EQ(filas(m_destino, tabla), esperadas) << tabla.toStdString();
        EXPECT_EQ(filas(m_serie, tabla), esperadas) << tabla.toStdString() << " (en serie)";
    }
}

// Two plain tables beside the case's own, so that there is something to fill
// side by side.
#define OTRAS_ORIGEN                                                                               \
    "CREATE TABLE c_otra (id INT PRIMARY KEY); INSERT INTO c_otra VALUES (1), (2);"                \
    "CREATE TABLE d_otra (id INT PRIMARY KEY); INSERT INTO d_otra VALUES (3);"
#define OTRAS_DESTINO                                                                              \
    "CREATE TABLE c_otra (id INT PRIMARY KEY); INSERT INTO c_otra VALUES (7);"                     \
    "CREATE TABLE d_otra (id INT PRIMARY KEY); INSERT INTO d_otra VALUES (8);"

// A table that refers to itself, with a source row whose parent is not there
// (loaded with the checks off).
#define ARBOL_ORIGEN                                                                               \
    "CREATE TABLE arbol (id INT PRIMARY KEY, padre INT, FOREIGN KEY (padre) REFERENCES arbol (id));" \
    "SET FOREIGN_KEY_CHECKS = 0; INSERT INTO arbol VALUES (1, NULL), (2, 77);"                     \
    "SET FOREIGN_KEY_CHECKS = 1;"
#define ARBOL_DESTINO                                                                              \
    "CREATE TABLE arbol (id INT PRIMARY KEY, padre INT, FOREIGN KEY (padre) REFERENCES arbol (id));" \
    "INSERT INTO arbol VALUES (5, NULL);"

const std::vector<CasoFiel> casosFieles = {
        // A No at the first table leaves every later one as it was, a MyISAM
        // table too, which no rollback could give its rows back.
        CasoFiel{"tabla_myisam_tras_un_no",
                 "CREATE TABLE a_falla (id INT PRIMARY KEY, b INT);"
                 "INSERT INTO a_falla VALUES (1, 0), (2, 999);"
                 "CREATE TABLE b_myisam (id INT PRIMARY KEY); INSERT INTO b_myisam VALUES (1), (2);"
                 OTRAS_ORIGEN,
                 "CREATE TABLE a_falla (id INT PRIMARY KEY, b INT, CONSTRAINT b_chico CHECK (b < 999));"
                 "INSERT INTO a_falla VALUES (50, 1);"
                 "CREATE TABLE b_myisam (id INT PRIMARY KEY) ENGINE=MyISAM;"
                 "INSERT INTO b_myisam VALUES (100);" OTRAS_DESTINO,
                 {Respuesta::No},
                 {"a_falla=", "b_myisam=100\n", "c_otra=7\n", "d_otra=8\n"},
                 {"?Ocurrio un error al copiar la tabla a_falla ", "!Proceso terminado"},
                 "b_chico"},
        // A trigger of the destination writes into z_registro: that table is
        // filled when its turn comes, after the trigger's rows, which its
        // DELETE then removes. Filled ahead, it would keep them.
        CasoFiel{"disparador_que_escribe_otra_tabla",
                 "CREATE TABLE a_disparo (id INT PRIMARY KEY); INSERT INTO a_disparo VALUES (1), (2);"
                 "CREATE TABLE z_registro (v INT); INSERT INTO z_registro VALUES (1), (2);"
                 OTRAS_ORIGEN,
                 "CREATE TABLE a_disparo (id INT PRIMARY KEY);"
                 "CREATE TABLE z_registro (v INT, UNIQUE (v)); INSERT INTO z_registro VALUES (5);"
                 "CREATE TRIGGER anota AFTER INSERT ON a_disparo FOR EACH ROW "
                 "INSERT INTO z_registro VALUES (NEW.id + 100);" OTRAS_DESTINO,
                 {},
                 {"a_disparo=1\n2\n", "z_registro=1\n2\n", "c_otra=1\n2\n", "d_otra=3\n"},
                 {"!Proceso terminado"}},
        // The keys were off for emp's rows (it refers to itself); its key to
        // dept, a table only the destination has, is checked too: the row
        // with dept 99 breaks it, and emp ends without rows.
        CasoFiel{"llave_a_una_tabla_solo_del_destino",
                 "CREATE TABLE emp (id INT PRIMARY KEY, jefe INT, dept INT,"
                 " FOREIGN KEY (jefe) REFERENCES emp (id));"
                 "INSERT INTO emp VALUES (1, NULL, 1), (2, 1, 99);" OTRAS_ORIGEN,
                 "CREATE TABLE dept (id INT PRIMARY KEY); INSERT INTO dept VALUES (1);"
                 "CREATE TABLE emp (id INT PRIMARY KEY, jefe INT, dept INT,"
                 " CONSTRAINT emp_jefe FOREIGN KEY (jefe) REFERENCES emp (id),"
                 " CONSTRAINT emp_dept FOREIGN KEY (dept) REFERENCES dept (id));" OTRAS_DESTINO,
                 {Respuesta::Si},
                 {"emp=", "dept=1\n", "c_otra=1\n2\n", "d_otra=3\n"},
                 {"?Ocurrio un error al copiar la tabla emp ", "!Proceso terminado"},
                 "`emp_dept`"},
        // A row of arbol refers to a row that is not there: after either
        // answer arbol is empty, as its failed insert would have left it.
        CasoFiel{"llave_propia_que_falla_si",
                 ARBOL_ORIGEN OTRAS_ORIGEN, ARBOL_DESTINO OTRAS_DESTINO,
                 {Respuesta::Si},
                 {"arbol=", "c_otra=1\n2\n", "d_otra=3\n"},
                 {"?Ocurrio un error al copiar la tabla arbol ", "!Proceso terminado"},
                 "FOREIGN KEY (`padre`)"},
        CasoFiel{"llave_propia_que_falla_no",
                 ARBOL_ORIGEN OTRAS_ORIGEN, ARBOL_DESTINO OTRAS_DESTINO,
                 {Respuesta::No},
                 {"arbol=", "c_otra=7\n", "d_otra=8\n"},
                 {"?Ocurrio un error al copiar la tabla arbol ", "!Proceso terminado"}},
        // a_ciclo and c_ciclo refer to each other: a_ciclo is filled first
        // with its keys off, and its key to c_ciclo waits for c_ciclo. The
        // user stops at b_falla, before c_ciclo: the key is checked all the
        // same, a_ciclo's row refers to nothing, a_ciclo ends empty and a
        // warning tells so.
        CasoFiel{"llave_pendiente_tras_un_no",
                 "CREATE TABLE a_ciclo (id INT PRIMARY KEY, c INT);"
                 "CREATE TABLE c_ciclo (id INT PRIMARY KEY, a INT,"
                 " FOREIGN KEY (a) REFERENCES a_ciclo (id));"
                 "ALTER TABLE a_ciclo ADD FOREIGN KEY (c) REFERENCES c_ciclo (id);"
                 "CREATE TABLE b_falla (id INT PRIMARY KEY, a INT, v INT,"
                 " FOREIGN KEY (a) REFERENCES a_ciclo (id));"
                 "SET FOREIGN_KEY_CHECKS = 0; INSERT INTO a_ciclo VALUES (1, 1);"
                 "INSERT INTO c_ciclo VALUES (1, 1); INSERT INTO b_falla VALUES (1, 1, 999);"
                 "SET FOREIGN_KEY_CHECKS = 1;" OTRAS_ORIGEN,
                 "CREATE TABLE a_ciclo (id INT PRIMARY KEY, c INT);"
                 "CREATE TABLE c_ciclo (id INT PRIMARY KEY, a INT,"
                 " CONSTRAINT c_a FOREIGN KEY (a) REFERENCES a_ciclo (id));"
                 "ALTER TABLE a_ciclo ADD CONSTRAINT a_c FOREIGN KEY (c) REFERENCES c_ciclo (id);"
                 "CREATE TABLE b_falla (id INT PRIMARY KEY, a INT, v INT CHECK (v < 999),"
                 " FOREIGN KEY (a) REFERENCES a_ciclo (id));" OTRAS_DESTINO,
                 {Respuesta::No},
                 {"a_ciclo=", "b_falla=", "c_ciclo="},
                 {"?Ocurrio un error al copiar la tabla b_falla ",
                  "!Ocurrio un error al copiar la tabla a_ciclo Cannot add or update a child row",
                  "!Proceso terminado"}}};

INSTANTIATE_TEST_SUITE_P(Llenado, LlenadoFiel, ::testing::ValuesIn(casosFieles),
                         [](const auto &info) { return std::string(info.param.nombre); });

void PrintTo(const CasoFiel &caso, std::ostream *salida)
{
    *salida << caso.nombre;
}

// The engine fails the statement that follows the first one holding a text,
// as a server that goes away at that moment would.
class MotorQueFallaTras : public MotorEnvoltorio
{
public:
    MotorQueFallaTras(std::unique_ptr<Engine> real, QString tras)
        : MotorEnvoltorio(std::move(real)), m_tras(std::move(tras))
    {
    }
    void executeImmediate(const QString &d, const QString &b) override
    {
        if (m_siguiente) {
            m_siguiente = false;
            m_hecho = true;
            throw ServerError(MotorQueFalla::TextoFalla, 9999);
        }
        m_real->executeImmediate(d, b);
        m_siguiente = !m_hecho && b.contains(m_tras);
    }

private:
    QString m_tras;
    bool m_siguiente = false, m_hecho = false;
};

// The run fails right after a_ciclo was filled with its keys off: the error
// box ends it, and before it a_ciclo's key is checked all the same. Its row
// refers to a c_ciclo row that never came, so a_ciclo ends without rows, and
// a warning says so.
TEST_F(PruebaCopia, UnaLlavePendienteSeVerificaAunqueLaCorridaFalle)
{
    const CasoFiel &caso = *std::find_if(
        casosFieles.begin(), casosFieles.end(),
        [](const CasoFiel &c) { return qstrcmp(c.nombre, "llave_pendiente_tras_un_no") == 0; });
    m_cliente->recrear({m_origen, m_destino});
    const auto en = [](const QString &base, const char *sentencias) {
        return QStringLiteral("USE %1;\n").arg(ClienteRaiz::id(base)) + QString::fromUtf8(sentencias);
    };
    m_cliente->ejecutar(en(m_origen, caso.origen));
    m_cliente->ejecutar(en(m_destino, caso.destino));
    const QString insercion = QStringLiteral("INSERT INTO %1.`a_ciclo`").arg(ClienteRaiz::id(m_destino));
    m_fabricaAnterior = setEngineFactory([insercion](const QString &servidor) {
        return std::unique_ptr<Engine>(
            std::make_unique<MotorQueFallaTras>(createMariaDbEngine(servidor), insercion));
    });
    m_fabricaCambiada = true;

    copiar(false, true);

    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList{MotorQueFalla::TextoFalla});
    const QStringList avisos = m_ui.textos(Tipo::Advertencia);
    ASSERT_EQ(avisos.size(), 1) << avisos.join(u'\n').toStdString();
    EXPECT_TRUE(avisos.at(0).startsWith(
        QStringLiteral("Ocurrio un error al copiar la tabla a_ciclo Cannot add or update a child row")))
        << avisos.at(0).toStdString();
    EXPECT_EQ(filas(m_destino, QStringLiteral("a_ciclo")), QString());
}

// A login of the test's own, with the rights a copy needs on its databases.
class ConLoginPropio : public PruebaCopia
{
protected:
    void TearDown() override
    {
        if (m_cliente && !m_login.isEmpty())
            m_cliente->ejecutar(
                QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1'").arg(m_login));
        PruebaCopia::TearDown();
    }

    void crearLogin(const QString &prefijo, const QString &limites = QString())
    {
        m_login = prefijo + m_destino.right(12);
        m_cliente->ejecutar(QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1';"
                                           "CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2' %3;"
                                           "GRANT ALL ON %4.* TO '%1'@'127.0.0.1';"
                                           "GRANT ALL ON %5.* TO '%1'@'127.0.0.1';")
                                .arg(m_login, m_clave, limites, ClienteRaiz::id(m_origen),
                                     ClienteRaiz::id(m_destino)));
        m_opciones.conexion.usuario = m_login;
        m_opciones.conexion.contrasena = m_clave;
    }

    QString m_login;
    const QString m_clave = QStringLiteral("Clave.De.Prueba1");
};

// Tables filled ahead wait in open transactions while a slow table is
// filled; the server drops a session idle for 3 s. The connections are
// pinged meanwhile, so every table is copied.
TEST_F(ConLoginPropio, LasConexionesQueEsperanNoSeCaenPorInactividad)
{
    crearLogin(QStringLiteral("lento_"));
    // The trigger below is root's: the login must see every routine it could call.
    m_cliente->ejecutar(
        QStringLiteral("GRANT SELECT ON mysql.proc TO '%1'@'127.0.0.1'").arg(m_login));
    const QString antes = m_cliente->valor(QStringLiteral("SELECT @@GLOBAL.init_connect"));
    // Only this login's sessions get the short limit: init_connect does not
    // run for the other tests' logins, which hold every right.
    m_cliente->ejecutar(
        QStringLiteral("SET GLOBAL init_connect = 'SET SESSION wait_timeout = IF(USER() LIKE "
                       "\"lento%\", 3, @@SESSION.wait_timeout)'"));
    m_cliente->recrear({m_origen, m_destino});
    m_cliente->ejecutar(QStringLiteral(
        "USE %1; CREATE TABLE a_lenta (id INT PRIMARY KEY); INSERT INTO a_lenta SELECT seq FROM "
        "seq_1_to_6; CREATE TABLE b_uno (id INT PRIMARY KEY); INSERT INTO b_uno VALUES (1);"
        "CREATE TABLE c_dos (id INT PRIMARY KEY); INSERT INTO c_dos VALUES (2);")
                            .arg(ClienteRaiz::id(m_origen)));
    // A second a row in a_lenta: the walk spends about 6 s in a_lenta, while b_uno
    // and c_dos wait ahead.
    m_cliente->ejecutar(QStringLiteral(
        "USE %1; CREATE TABLE a_lenta (id INT PRIMARY KEY); CREATE TABLE b_uno (id INT PRIMARY "
        "KEY); CREATE TABLE c_dos (id INT PRIMARY KEY); CREATE TRIGGER despacio BEFORE INSERT ON "
        "a_lenta FOR EACH ROW SET @espera = SLEEP(1);")
                            .arg(ClienteRaiz::id(m_destino)));

    copiar(false, true);
    m_cliente->ejecutar(QStringLiteral("SET GLOBAL init_connect = '%1'").arg(antes));

    EXPECT_EQ(m_ui.textos(Tipo::Pregunta).size(), 1) << m_ui.textos(Tipo::Pregunta).join(u'\n').toStdString();
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")});
    for (const QString &tabla : {QStringLiteral("a_lenta"), QStringLiteral("b_uno"),
                                 QStringLiteral("c_dos")})
        EXPECT_EQ(filas(m_destino, tabla), filas(m_origen, tabla)) << tabla.toStdString();
}

// The fill's connections, the run's own and the one that stops statements
// stay within the login's limit of connections.
TEST_F(ConLoginPropio, LasConexionesAparteNoPasanDelLimiteDelLogin)
{
    crearLogin(QStringLiteral("tres_"), QStringLiteral("WITH MAX_USER_CONNECTIONS 3"));
    auto motor = createMariaDbEngine(servidorPrueba().servidor);
    motor->connect(QString(), m_login, m_clave);
    // The run's connection and the one kept to stop its statements: one left.
    auto otras = motor->openParallelConnections(ConexionesAparte);
    EXPECT_EQ(otras.size(), 1u);
    otras.clear();
    motor.reset();
}

// A thread the system will not start leaves fewer connections, or none; the
// copy is the same.
class SinHilos : public PruebaCopia
{
protected:
    void TearDown() override
    {
        fallarHilosDespuesDe(-1);
        PruebaCopia::TearDown();
    }
};

TEST_F(SinHilos, UnHiloQueNoArrancaDejaMenosConexionesYLaMismaCopia)
{
    m_cliente->ejecutar(QStringLiteral(
        "USE %1; CREATE TABLE t1 (id INT PRIMARY KEY); INSERT INTO t1 SELECT seq FROM seq_1_to_50;"
        "CREATE TABLE t2 LIKE t1; INSERT INTO t2 VALUES (5); CREATE TABLE t3 LIKE t1;"
        "INSERT INTO t3 SELECT seq FROM seq_1_to_3; CREATE TABLE t4 LIKE t1;")
                            .arg(ClienteRaiz::id(m_origen)));
    for (int permitidos : {0, 2, 5, 6}) {
        m_cliente->recrear({m_destino});
        m_cliente->ejecutar(QStringLiteral("USE %1; CREATE TABLE t1 LIKE %2.t1; CREATE TABLE t2 "
                                           "LIKE t1; CREATE TABLE t3 LIKE t1; CREATE TABLE t4 "
                                           "LIKE t1; INSERT INTO t4 VALUES (9);")
                                .arg(ClienteRaiz::id(m_destino), ClienteRaiz::id(m_origen)));
        m_ui = InterfazGrabadora();
        m_ui.textoOrigen = m_origen;
        m_ui.textoDestino = m_destino;
        m_oServidor.reset();
        fallarHilosDespuesDe(permitidos);
        copiar(false, true);
        fallarHilosDespuesDe(-1);
        EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")})
            << permitidos;
        for (const QString &tabla : {QStringLiteral("t1"), QStringLiteral("t2"),
                                     QStringLiteral("t3"), QStringLiteral("t4")})
            EXPECT_EQ(filas(m_destino, tabla), filas(m_origen, tabla))
                << tabla.toStdString() << " con " << permitidos << " hilos";
    }
}

// An interrupt that finds no statement under way stops the next one before
// it reaches the server; clearInterrupt lets later ones run. One under way
// is stopped by the server, with its own message.
TEST_F(PruebaCopia, UnaInterrupcionEntreDosSentenciasDetieneLaSiguiente)
{
    auto motor = createMariaDbEngine(servidorPrueba().servidor);
    motor->connect(QString(), servidorPrueba().usuario, servidorPrueba().contrasena);
    motor->interrupt();
    try {
        motor->executeWithResults(QStringLiteral("SELECT 1"));
        ADD_FAILURE() << "la sentencia siguiente no se detuvo";
    } catch (const ServerError &e) {
        EXPECT_EQ(e.NativeCode(), 1317);
    }
    EXPECT_NO_THROW(motor->executeWithResults(QStringLiteral("SELECT 1")));

    std::thread interrumpe([&] {
        QThread::msleep(300);
        motor->interrupt();
    });
    try {
        motor->executeWithResults(QStringLiteral("SELECT COUNT(*) FROM mysql.seq_1_to_100000 a "
                                                 "JOIN mysql.seq_1_to_100000 b ON a.seq + b.seq = 7"));
        ADD_FAILURE() << "la sentencia en curso no se detuvo";
    } catch (const ServerError &e) {
        EXPECT_EQ(e.NativeCode(), 1317) << e.what();
    }
    interrumpe.join();
    motor->clearInterrupt();
    EXPECT_NO_THROW(motor->executeWithResults(QStringLiteral("SELECT 1")));
}

// A call that reaches the wrapper from the server's own thread runs there at
// once, instead of waiting for that thread forever.
class SesionQueLlama : public Session
{
public:
    Session *otra = nullptr;
    void connect(const QString &, const QString &, const QString &) override {}
    void useDatabase(const QString &) override {}
    void execute(const QString &) override {}
    QueryResultData query(const QString &sql) override { return otra->query(sql); }
    std::vector<QueryResultData> queryAll(const QString &) override { return {}; }
    qint64 affectedRows() const override { return -1; }
    void cancel() override {}
    qint64 roundTrips() const override { return 0; }
};

TEST(EnElHiloDelServidor, UnaLlamadaDesdeElHiloDelServidorNoLoEspera)
{
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    EnElHiloDelServidor activas;
    auto interior = sesionEnSuHilo(mariadb::createMariaDbSession(QStringLiteral("mariadb://127.0.0.1:1")));
    auto *llama = new SesionQueLlama;
    llama->otra = interior.get();
    auto exterior = sesionEnSuHilo(std::unique_ptr<Session>(llama));
    // A wait that never ends is a failure: the process ends itself.
    std::atomic<bool> hecho{false};
    std::thread vigia([&] {
        for (int i = 0; i < 100 && !hecho; ++i)
            QThread::msleep(100);
        if (!hecho) {
            fprintf(stderr, "la llamada espero al hilo del servidor desde el mismo hilo\n");
            std::_Exit(1);
        }
    });
    // Without a connection the call fails; what matters is that it returns.
    EXPECT_THROW(exterior->query(QStringLiteral("SHOW DATABASES")), ServerError);
    hecho = true;
    vigia.join();
}

} // namespace
