#include "Objetivos.h"
#include "SQLServer.h"
#include "ServidorPrueba.h"
#include "VigilanciaDePrueba.h"

#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

// What only the MariaDB engine has: the forms of its server names, and which
// batches drop its cached catalog.

namespace {

std::string texto(const QString &s)
{
    return s.toStdString();
}

QString puertoDePrueba()
{
    static const QRegularExpression puerto(QStringLiteral(":(\\d+)$"));
    return puerto.match(servidorPrueba().servidor).captured(1);
}

struct FormaDelNombre
{
    const char *caso;
    // A function and not a text, because the table is built when the program starts, while the
    // port and the socket are asked for when the test runs.
    QString (*nombre)();
};

void PrintTo(const FormaDelNombre &f, std::ostream *salida)
{
    *salida << f.caso;
}

const FormaDelNombre formasValidas[] = {
    {"MariaDbConIpYPuerto",
     [] { return QStringLiteral("mariadb://127.0.0.1:") + puertoDePrueba(); }},
    {"MysqlConIpYPuerto", [] { return QStringLiteral("mysql://127.0.0.1:") + puertoDePrueba(); }},
    {"EsquemaEnMayusculas",
     [] { return QStringLiteral("MariaDB://127.0.0.1:") + puertoDePrueba(); }},
    // "localhost" with a port is TCP to that port, not the default socket.
    {"LocalhostConPuertoEsTcp",
     [] { return QStringLiteral("mariadb://localhost:") + puertoDePrueba(); }},
    {"RutaDeSocket", [] { return QStringLiteral("mariadb://") + servidorPrueba().socket; }},
};

class FormasValidas : public ::testing::TestWithParam<FormaDelNombre>
{
};

} // namespace

TEST_P(FormasValidas, ConectaYListaLasBases)
{
    REQUIERE_SERVIDOR_PRUEBA();
    const ServidorPrueba &p = servidorPrueba();
    auto servidor = SQLServer::create();
    servidor->Connect(GetParam().nombre(), p.usuario, p.contrasena);
    ASSERT_TRUE(servidor->Connected());
    EXPECT_GT(servidor->Databases()->Count(), 2);
}

INSTANTIATE_TEST_SUITE_P(MariaDb, FormasValidas, ::testing::ValuesIn(formasValidas),
                         [](const ::testing::TestParamInfo<FormaDelNombre> &i) {
                             return std::string(i.param.caso);
                         });

namespace {

struct FormaInvalida
{
    const char *caso;
    const char *nombre;
    // The start of the description, not the whole of it: the client library may add its own detail
    // after the socket's path.
    const char *mensaje;
};

void PrintTo(const FormaInvalida &f, std::ostream *salida)
{
    *salida << f.caso;
}

// The port has to be checked as a whole and before it is narrowed: 70000 cut to 16 bits would
// become 4464, and reading just the leading digits of "33a" would give 33, both of them ports one
// could really try.
const FormaInvalida formasInvalidas[] = {
    {"PuertoCero", "mariadb://127.0.0.1:0", "El puerto '0' del servidor no es valido"},
    {"PuertoMayorQue65535", "mariadb://127.0.0.1:70000",
     "El puerto '70000' del servidor no es valido"},
    {"PuertoConLetras", "mariadb://127.0.0.1:33a", "El puerto '33a' del servidor no es valido"},
    {"PuertoConEspacioFinal", "mariadb://127.0.0.1:3306 ",
     "El puerto '3306 ' del servidor no es valido"},
    {"CorcheteSinCerrar", "mariadb://[::1:3306",
     "El nombre del servidor 'mariadb://[::1:3306' no es valido"},
    {"SocketQueNoExiste", "mariadb:///no/hay/tal.sock",
     "Can't connect to local server through socket '/no/hay/tal.sock'"},
};

class FormasInvalidas : public ::testing::TestWithParam<FormaInvalida>
{
};

} // namespace

// Needs no server: the names are either refused as written or lead to a socket that does not
// exist, so the user and password are mere fillers.
TEST_P(FormasInvalidas, FallanDiciendoPorQue)
{
    auto servidor = SQLServer::create();
    try {
        servidor->Connect(QString::fromUtf8(GetParam().nombre), QStringLiteral("u"),
                          QStringLiteral("p"));
        FAIL() << "la conexion no fallo";
    } catch (const ServerError &error) {
        EXPECT_TRUE(error.Description().startsWith(QString::fromUtf8(GetParam().mensaje)))
            << texto(error.Description());
    }
    // A refused name must leave the object disconnected, not just raise the error.
    EXPECT_FALSE(servidor->Connected());
}

INSTANTIATE_TEST_SUITE_P(MariaDb, FormasInvalidas, ::testing::ValuesIn(formasInvalidas),
                         [](const ::testing::TestParamInfo<FormaInvalida> &i) {
                             return std::string(i.param.caso);
                         });

// --- Which batches drop the catalog --------------------------------------------

namespace {

struct LoteYCatalogo
{
    const char *caso;
    const char *lote; // %T: the table `t`, %N: a new table's name
    // What the test expects of the next reading: true if it must go to the server again, false if
    // the cache must answer it.
    bool releeElCatalogo;
};

void PrintTo(const LoteYCatalogo &l, std::ostream *salida)
{
    *salida << l.caso;
}

const LoteYCatalogo lotes[] = {
    {"InsercionYBorrado", "DELETE FROM %T; INSERT INTO %T (id, v) VALUES (1, 'a')", false},
    {"ActualizacionYReemplazo", "UPDATE %T SET v = 'b'; REPLACE INTO %T (id, v) VALUES (2, 'c')",
     false},
    {"VariablesDeSesion", "SET @x = 1, FOREIGN_KEY_CHECKS = 1", false},
    {"PuntoYComaDentroDeUnTexto", "INSERT INTO %T (id, v) VALUES (3, ';CREATE TABLE x (i INT)')",
     false},
    {"ComentariosAlrededor", "/* filas */ INSERT INTO %T (id, v) VALUES (4, 'd'); -- fin\n", false},
    {"ComillaEscapadaEnUnTexto", "INSERT INTO %T (id, v) VALUES (5, 'it\\'s; DROP')", false},
    {"CreacionDeTabla", "CREATE TABLE %N (i INT)", true},
    {"FilasSeguidasDeEstructura", "INSERT INTO %T (id, v) VALUES (6, 'e'); CREATE TABLE %N (i INT)",
     true},
    {"SentenciaEnComentarioEjecutable", "/*!CREATE TABLE %N (i INT) */", true},
    {"SetStatementForDeUnaSentencia",
     "SET STATEMENT max_statement_time = 10 FOR CREATE TABLE %N (i INT)", true},
    {"TruncadoDeTabla", "TRUNCATE TABLE %T", true},
    // The batch's own SQL mode: here a backslash ends nothing, and the
    // string closes before the CREATE.
    {"CreacionTrasUnTextoQueTerminaEnBarraSinEscapes",
     "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'; INSERT INTO %T (id, v) VALUES (7, 'C:\\'); "
     "CREATE TABLE %N (i INT)",
     true},
};

class CatalogoTrasUnLote : public ::testing::TestWithParam<LoteYCatalogo>
{
protected:
    std::shared_ptr<SQLServer> m_servidor;
    QString m_base;

    void SetUp() override
    {
        REQUIERE_SERVIDOR_PRUEBA();
        const ServidorPrueba &p = servidorPrueba();
        m_servidor = SQLServer::create();
        m_servidor->Connect(p.servidor, p.usuario, p.contrasena);
        // Each case gets a database of its own, for example mdb_lote_truncadodetabla, so cases
        // cannot see each other's tables. The name goes into the SQL unquoted, so a case's name
        // must be a plain identifier.
        m_base = QStringLiteral("mdb_lote_") + QString::fromUtf8(GetParam().caso).toLower();
        m_servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE IF EXISTS ") + m_base);
        m_servidor->ExecuteWithResults(QStringLiteral("CREATE DATABASE ") + m_base);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped before creating the server object, and then there
        // is nothing to drop.
        if (m_servidor)
            m_servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE IF EXISTS ") + m_base);
    }
};

} // namespace

TEST_P(CatalogoTrasUnLote, SeReleeSoloSiElLotePuedeCambiarLaEstructura)
{
    auto base = m_servidor->Databases()->Item(m_base);
    base->ExecuteImmediate(QStringLiteral("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40))"));
    auto tablas = base->Tables();
    // These two readings fill the cache with the tables and with the columns. Without them the
    // readings after the batch would go to the server in every case, and the cases that expect no
    // round trip would fail.
    ASSERT_EQ(tablas->Count(), 1);
    ASSERT_EQ(tablas->Item(1)->Columns()->Count(), 2);

    QString lote = QString::fromUtf8(GetParam().lote);
    // %T becomes the table that already exists and %N one that does not, both quoted, so the cases
    // need not know the names.
    lote.replace(QLatin1String("%T"), QStringLiteral("`t`"))
        .replace(QLatin1String("%N"), QStringLiteral("`nueva`"));
    base->ExecuteImmediate(lote);
    Engine &motor = m_servidor->engine();
    // Taken after the batch, so the trips of the batch itself are not counted as a rereading.
    const qint64 antes = motor.roundTrips();
    // Asks again through the collection obtained before the batch: it must notice by itself that
    // its contents are out of date.
    const int cantidad = tablas->Count();
    tablas->Item(1)->Columns()->Count();
    const bool releido = motor.roundTrips() > antes;
    EXPECT_EQ(releido, GetParam().releeElCatalogo);
    // The name "nueva" enters a batch through %N alone, and the batches that use %N create that
    // table: 2 tables then, and 1 otherwise. The text ';CREATE TABLE x' creates nothing, so that
    // case stays at 1.
    const bool hayNueva = texto(lote).find("nueva") != std::string::npos;
    EXPECT_EQ(cantidad, hayNueva ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(MariaDb, CatalogoTrasUnLote, ::testing::ValuesIn(lotes),
                         [](const ::testing::TestParamInfo<LoteYCatalogo> &i) {
                             return std::string(i.param.caso);
                         });

// An object's script sets the modes the server recorded for it and the
// session's back after it; where its creation fails the session's come
// back all the same, for the statements after it.
TEST(ModosDeUnObjeto, UnaCreacionQueFallaDejaLaSesionComoEstaba)
{
    REQUIERE_SERVIDOR_PRUEBA();
    const ServidorPrueba &p = servidorPrueba();
    auto servidor = SQLServer::create();
    servidor->Connect(p.servidor, p.usuario, p.contrasena);
    servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE IF EXISTS mdb_modos"));
    servidor->ExecuteWithResults(QStringLiteral("CREATE DATABASE mdb_modos"));
    const auto modos = [&] {
        const QueryResultData r = servidor->engine().executeWithResults(QStringLiteral(
            "SELECT @@SESSION.sql_mode, @@SESSION.character_set_client, "
            "@@SESSION.collation_connection"));
        return r.rows.at(0).join(u'|').toStdString();
    };
    const std::string antes = modos();
    auto base = servidor->Databases()->Item(QStringLiteral("mdb_modos"));
    base->ExecuteImmediate(QStringLiteral(
        "SET SESSION sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES', SESSION collation_connection = "
        "'latin1_german1_ci'; CREATE FUNCTION f() RETURNS VARCHAR(20) RETURN 'C:\\'; "
        "SET SESSION sql_mode = DEFAULT, SESSION collation_connection = 'utf8mb4_general_ci'"));
    ASSERT_EQ(modos(), antes);
    const QString script = base->UserDefinedFunctions()->Item(1)->Script(4);
    EXPECT_THROW(base->ExecuteImmediate(script), ServerError); // it exists already
    EXPECT_EQ(modos(), antes);
    base->ExecuteImmediate(QStringLiteral("DROP FUNCTION f"));
    base->ExecuteImmediate(script);
    EXPECT_EQ(modos(), antes);
    EXPECT_EQ(servidor->engine()
                  .executeWithResults(QStringLiteral(
                      "SELECT HEX(mdb_modos.f()), SQL_MODE, COLLATION_CONNECTION FROM "
                      "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = 'mdb_modos'"))
                  .rows.at(0)
                  .join(u'|'),
              QStringLiteral("433A5C|ANSI_QUOTES,NO_BACKSLASH_ESCAPES|latin1_german1_ci"));
    servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE mdb_modos"));
}

// A batch that names another database drops that database's catalog too.
TEST(CatalogoDeOtraBase, SeReleeCuandoUnLoteLaNombra)
{
    REQUIERE_SERVIDOR_PRUEBA();
    const ServidorPrueba &p = servidorPrueba();
    auto servidor = SQLServer::create();
    servidor->Connect(p.servidor, p.usuario, p.contrasena);
    for (const char *b : {"mdb_otra_a", "mdb_otra_b"}) {
        servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE IF EXISTS ") + QLatin1String(b));
        servidor->ExecuteWithResults(QStringLiteral("CREATE DATABASE ") + QLatin1String(b));
    }
    auto a = servidor->Databases()->Item(QStringLiteral("mdb_otra_a"));
    auto b = servidor->Databases()->Item(QStringLiteral("mdb_otra_b"));
    // Puts the empty list of the second database in the cache. Without this reading the count
    // after the batch would be a first reading and would prove nothing.
    EXPECT_EQ(b->Tables()->Count(), 0);
    // Sent through the first database while the table goes into the second, so dropping the
    // catalog of the database that ran the batch is not enough.
    a->ExecuteImmediate(QStringLiteral("CREATE TABLE mdb_otra_b.t (i INT)"));
    EXPECT_EQ(b->Tables()->Count(), 1);
    for (const char *nombre : {"mdb_otra_a", "mdb_otra_b"})
        servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE ") + QLatin1String(nombre));
}

// A structure change sent through ExecuteWithResults is seen as well.
TEST(CatalogoDeOtraBase, SeReleeTrasUnaSentenciaDeEstructuraDelServidor)
{
    REQUIERE_SERVIDOR_PRUEBA();
    const ServidorPrueba &p = servidorPrueba();
    auto servidor = SQLServer::create();
    servidor->Connect(p.servidor, p.usuario, p.contrasena);
    servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE IF EXISTS mdb_ewr"));
    servidor->ExecuteWithResults(QStringLiteral("CREATE DATABASE mdb_ewr"));
    // The same collection answers all the counts below, so a stale list would still say 0 after
    // the table is created.
    auto tablas = servidor->Databases()->Item(QStringLiteral("mdb_ewr"))->Tables();
    EXPECT_EQ(tablas->Count(), 0);
    servidor->ExecuteWithResults(QStringLiteral("CREATE TABLE mdb_ewr.t (i INT)"));
    EXPECT_EQ(tablas->Count(), 1);
    servidor->ExecuteWithResults(QStringLiteral("ALTER TABLE mdb_ewr.t ADD COLUMN j INT"));
    EXPECT_EQ(tablas->Item(1)->Columns()->Count(), 2);
    servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE mdb_ewr"));
}

// Every connection of a run over TCP notices a server gone silent, while it
// waits and while it sends: the engine's own, the one kept to stop its
// statements and those opened to fill tables side by side. Over a local
// socket there is no TCP connection to watch.
TEST(SilencioDelServidor, CadaConexionTcpDeLaCorridaLoAdvierte)
{
    REQUIERE_SERVIDOR_PRUEBA();
    const ServidorPrueba &p = servidorPrueba();
    const quint16 puerto = quint16(puertoDePrueba().toUInt());
    // The test counts sockets by the port they go to, so a connection left open by an earlier test
    // would spoil the sum below.
    ASSERT_TRUE(vigilanciaHacia(puerto).empty());
    auto servidor = SQLServer::create();
    servidor->Connect(p.servidor, p.usuario, p.contrasena);
    auto otras = servidor->engine().openParallelConnections(3);
    ASSERT_EQ(otras.size(), 3u);
    const std::vector<VigilanciaDeSocket> sockets = vigilanciaHacia(puerto);
    // Five in all: the engine's own connection, the one kept to stop its statements, and the three
    // opened here.
    EXPECT_EQ(sockets.size(), 2u + otras.size());
    for (const VigilanciaDeSocket &v : sockets)
        EXPECT_TRUE(vigilado(v)) << v;
    // The extra connections go first and then the server. None may remain, which also brings the
    // count back to zero for the local part.
    otras.clear();
    servidor.reset();
    EXPECT_TRUE(vigilanciaHacia(puerto).empty());

    auto local = SQLServer::create();
    local->Connect(QStringLiteral("mariadb://") + p.socket, p.usuario, p.contrasena);
    EXPECT_GT(local->Databases()->Count(), 2);
    // Checked while the local session is still open, to show that it really goes through the
    // socket and not over TCP to the same port.
    EXPECT_TRUE(vigilanciaHacia(puerto).empty());
}

namespace {

struct LoginDeAvance
{
    const char *caso;
    bool conProcess; // may see other sessions' transactions
};

void PrintTo(const LoginDeAvance &l, std::ostream *salida)
{
    *salida << l.caso;
}

} // namespace

// The progress reads, on a transaction left open by a connection opened
// beside: what it wrote, read from the first connection while the other
// holds it, and the table's own count; a login without PROCESS reads the
// count alone.
class LecturasDeAvance : public ::testing::TestWithParam<LoginDeAvance>
{
protected:
    void SetUp() override
    {
        REQUIERE_SERVIDOR_PRUEBA();
        const ServidorPrueba &p = servidorPrueba();
        m_base = QStringLiteral("mdb_avance_") + QString::fromUtf8(GetParam().caso);
        // The flag prints as 1 or 0, so the two cases use the logins mdb_avance_1 and mdb_avance_0
        // and do not share permissions.
        m_login = QStringLiteral("mdb_avance_") + QString::number(GetParam().conProcess);
        m_raiz = SQLServer::create();
        m_raiz->Connect(p.servidor, p.usuario, p.contrasena);
        // Taken by value because replace() changes the text in place, and the elements of the list
        // are constant.
        for (QString sentencia :
             {QStringLiteral("DROP DATABASE IF EXISTS {base}"),
              QStringLiteral("CREATE DATABASE {base}"),
              QStringLiteral("CREATE TABLE {base}.t (id INT PRIMARY KEY, v INT)"),
              QStringLiteral("DROP USER IF EXISTS '{login}'@'127.0.0.1'"),
              QStringLiteral("CREATE USER '{login}'@'127.0.0.1' IDENTIFIED BY 'Clave.De.Prueba1'"),
              QStringLiteral("GRANT ALL ON {base}.* TO '{login}'@'127.0.0.1'")})
            m_raiz->ExecuteWithResults(
                sentencia.replace(QLatin1String("{base}"), m_base)
                    .replace(QLatin1String("{login}"), m_login));
        // PROCESS is a permission of the whole server, so it is granted on *.*; the GRANT ALL on
        // the test's database does not include it.
        if (GetParam().conProcess)
            m_raiz->ExecuteWithResults(
                QStringLiteral("GRANT PROCESS ON *.* TO '%1'@'127.0.0.1'").arg(m_login));
        m_servidor = SQLServer::create();
        m_servidor->Connect(p.servidor, m_login, QStringLiteral("Clave.De.Prueba1"));
    }
    void TearDown() override
    {
        // The tested session closes before its database and its login are dropped. The
        // administrator's pointer is null when SetUp stopped early, and then nothing was created.
        m_servidor.reset();
        if (!m_raiz)
            return;
        m_raiz->ExecuteWithResults(QStringLiteral("DROP DATABASE IF EXISTS ") + m_base);
        m_raiz->ExecuteWithResults(
            QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1'").arg(m_login));
    }

    QString m_base, m_login;
    std::shared_ptr<SQLServer> m_raiz, m_servidor;
};

TEST_P(LecturasDeAvance, LeenLoQueEscribeOtraConexionMientrasLoTiene)
{
    Engine &motor = m_servidor->engine();
    std::vector<std::unique_ptr<Engine>> otras = motor.openParallelConnections(1);
    ASSERT_EQ(otras.size(), 1u);
    Engine &otra = *otras.front();
    // The progress is asked for by session number, so the number must be known and must differ
    // from the reader's own.
    ASSERT_GT(otra.sessionId(), 0);
    ASSERT_NE(otra.sessionId(), motor.sessionId());

    otra.executeImmediate(m_base, otra.beginTransactionStatement());
    // seq_1_to_1000 is a table that MariaDB's sequence engine makes up on the spot, with the
    // numbers 1 to 1000. The transaction stays open until the ROLLBACK at the end.
    otra.executeImmediate(m_base, QStringLiteral("INSERT INTO t SELECT seq, seq FROM seq_1_to_1000"));
    EXPECT_EQ(otra.affectedRows(), 1000);
    otra.executeImmediate(m_base, QStringLiteral("DELETE FROM t WHERE id <= 10"));
    EXPECT_EQ(otra.affectedRows(), 10);

    // A session without a transaction under way has written nothing; one
    // the server does not know, neither. The server tells transactions as
    // they stood when it was asked last, unless that was more than a tenth
    // of a second before (anyone's asking counts): so the reads are spaced.
    const std::vector<qint64> esperadas = GetParam().conProcess
                                              ? std::vector<qint64>{1010, 0, 0}
                                              : std::vector<qint64>{-1, -1, -1};
    // Starts empty, which differs from both expected lists, so the loop below reads at least once.
    std::vector<qint64> escritas;
    // A named object lasts to the end of the test and so covers all the retries; an unnamed one
    // would be gone before the loop began.
    const CerrojoDeTransacciones fresco(false);
    // Stops at the first reading that agrees. At worst it makes 20 readings with 19 waits of 150
    // ms, just under three seconds, each wait longer than the tenth of a second during which the
    // server may repeat an old answer.
    for (int vez = 0; vez < 20 && escritas != esperadas; ++vez) {
        if (vez > 0)
            QThread::msleep(150);
        // One answer per session, in the order asked: the writer, the reader itself, and a number
        // that no session has. The writer's 1000 insertions and 10 deletions add up to 1010 rows
        // written. Without PROCESS the answer is -1 for all three, which keeps "cannot tell" apart
        // from 0, "nothing written".
        escritas = motor.rowsWrittenBySessions({otra.sessionId(), motor.sessionId(), 999999999});
    }
    EXPECT_EQ(escritas, esperadas);
    // The table's count is the server's estimate: a row or so off at times,
    // as its statistics look again.
    TableInfo t;
    t.name = QStringLiteral("t");
    // Rows held, not rows written: 1000 less the 10 deleted is 990, and anything from 970 to 1010
    // passes. The rows are not committed, yet the other session's count must already include them,
    // with PROCESS or without it.
    EXPECT_NEAR(motor.rowsHeldNow(m_base, t), 990, 20);
    const auto estimadas = motor.estimatedRows(m_base);
    // The database has a single table, so one entry is expected; the check is fatal because
    // front() needs it to exist.
    ASSERT_EQ(estimadas.size(), 1u);
    EXPECT_EQ(estimadas.front().first.name, QStringLiteral("t"));
    EXPECT_NEAR(estimadas.front().second, 990, 20);

    // Once the transaction is undone the estimate must fall back to about 0, so the count follows
    // the table down as well as up.
    otra.executeImmediate(m_base, QStringLiteral("ROLLBACK"));
    EXPECT_NEAR(motor.rowsHeldNow(m_base, t), 0, 20);
}

// Both logins run the same test body; the flag changes what SetUp grants and which answers are
// expected for the rows written.
INSTANTIATE_TEST_SUITE_P(MariaDb, LecturasDeAvance,
                         ::testing::Values(LoginDeAvance{"login_con_process", true},
                                           LoginDeAvance{"login_sin_process", false}),
                         [](const ::testing::TestParamInfo<LoginDeAvance> &i) {
                             return std::string(i.param.caso);
                         });

// The catalog reads of a refill (the keys that refer to a destination's
// tables, its twins, its key slices) open only the database's own tables
// where no other database refers to it: a read filtered on the referenced
// side alone, or one view joined to another by its columns, opens every table
// of the server, slow on a server of thousands, and refused (1684) while
// another session's DDL holds any one of them. Where another database does
// refer, the read still finds its keys. Counted by the session's own count of
// tables opened and definitions read, over tables of another database made
// just before the read, that nothing has opened yet.
namespace {

struct LecturaDeLlaves
{
    const char *caso;
    // The read, over the destination `d` with parent `p` and child `c`.
    QString (*leer)(Engine &motor, const QString &d);
};

void PrintTo(const LecturaDeLlaves &l, std::ostream *salida)
{
    *salida << l.caso;
}

const TableInfo padre{QStringLiteral("p"), QString(), TableKind::User};

const LecturaDeLlaves lecturasDeLlaves[] = {
    {"TablasConGemela",
     [](Engine &m, const QString &d) {
         QStringList t;
         for (const Engine::TwinTable &g : m.tablesWithTwins(d))
             t << g.table.name + (g.referenced ? QStringLiteral("*") : QString());
         return t.join(u',');
     }},
    {"HuerfanasDeLaGemela",
     [](Engine &m, const QString &d) { return QString::number(m.twinLeavesOrphans(d, padre)); }},
    {"FilasQueLaRefieren",
     [](Engine &m, const QString &d) { return QString::number(m.rowsReferTo(d, padre)); }},
    {"PasosDelRelevo",
     [](Engine &m, const QString &d) {
         return m.swapTwinSteps(d, padre, true, false).steps.join(u'\n');
     }},
    {"GemelasQueQuedan", [](Engine &m, const QString &d) { return m.leftoverTwinsStatement(d); }},
    // Read on a cluster, for its limits.
    {"TramosEnElCluster",
     [](Engine &m, const QString &d) {
         return m.keyRanges(d, padre, d, padre, {0, 0, 1}).join(u'|');
     }},
    {"TamanosDeTablas",
     [](Engine &m, const QString &d) {
         QStringList t;
         for (const Engine::TableSize &s : m.tableSizes(d))
             t << s.table.name;
         return t.join(u',');
     }},
};

class LecturasDeLlaves : public ::testing::TestWithParam<LecturaDeLlaves>
{
protected:
    std::shared_ptr<SQLServer> m_servidor;
    QString m_base, m_otra, m_tercera;

    void SetUp() override
    {
        REQUIERE_SERVIDOR_PRUEBA();
        const ServidorPrueba &p = servidorPrueba();
        m_servidor = SQLServer::create();
        m_servidor->Connect(p.servidor, p.usuario, p.contrasena);
        const QString caso = QString::fromUtf8(GetParam().caso).toLower();
        // Each test of the case has databases of its own: they run side by side.
        const QString prueba = QString::fromUtf8(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_base = QStringLiteral("mdb_llaves_") + prueba.left(4).toLower() + u'_' + caso;
        m_otra = m_base + QStringLiteral("_otra");
        m_tercera = m_base + QStringLiteral("_refiere");
        for (const QString &b : {m_tercera, m_otra, m_base})
            m_servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE IF EXISTS %1; "
                                                          "CREATE DATABASE %1")
                                               .arg(b));
        Engine &motor = m_servidor->engine();
        m_servidor->ExecuteWithResults(
            QStringLiteral("CREATE TABLE %1.p (id INT PRIMARY KEY) ENGINE=InnoDB; "
                           "CREATE TABLE %1.c (id INT PRIMARY KEY, p INT, FOREIGN KEY (p) "
                           "REFERENCES %1.p (id)) ENGINE=InnoDB; "
                           "INSERT INTO %1.p VALUES (1); INSERT INTO %1.c VALUES (1, 1); "
                           "CREATE TABLE %2 LIKE %1.p")
                .arg(m_base, motor.twinTable(m_base, padre)));
    }
    void TearDown() override
    {
        if (m_servidor)
            for (const QString &b : {m_tercera, m_otra, m_base}) // referrers first
                m_servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE IF EXISTS ") + b);
    }
    // The tables the session opened, and the definitions it read: a read
    // of columns opens no table, but reads each one's definition.
    qint64 abiertas()
    {
        qint64 n = 0;
        for (const QStringList &fila :
             m_servidor->engine()
                 .executeWithResults(QStringLiteral(
                     "SHOW SESSION STATUS WHERE Variable_name IN ('Opened_tables', "
                     "'Opened_table_definitions')"))
                 .rows)
            n += fila.value(1).toLongLong();
        return n;
    }
    // The tables the read opens, past those it opened the time before,
    // with 30 tables of another database, with keys, made in between.
    qint64 abreDeMas(const QString &serie)
    {
        Engine &motor = m_servidor->engine();
        GetParam().leer(motor, m_base);
        QString crear;
        for (int i = 0; i < 30; ++i)
            crear += QStringLiteral("CREATE TABLE %1.%2%3 (id INT PRIMARY KEY, r INT, "
                                    "FOREIGN KEY (r) REFERENCES %1.%2%3 (id)) ENGINE=InnoDB;\n")
                         .arg(m_otra, serie)
                         .arg(i);
        m_servidor->ExecuteWithResults(crear);
        const qint64 antes = abiertas();
        GetParam().leer(motor, m_base);
        return abiertas() - antes;
    }
};

} // namespace

TEST_P(LecturasDeLlaves, NoAbrenLasTablasDeOtrasBasesSiNingunaLaRefiere)
{
    // The destination's own tables were opened by the first read.
    EXPECT_LT(abreDeMas(QStringLiteral("a")), 30);
}

TEST_P(LecturasDeLlaves, LeenLasDeOtraBaseQueLaRefiere)
{
    m_servidor->ExecuteWithResults(
        QStringLiteral("CREATE TABLE %1.fuera (id INT PRIMARY KEY, p INT, CONSTRAINT de_fuera "
                       "FOREIGN KEY (p) REFERENCES %2.p (id)) ENGINE=InnoDB; "
                       "INSERT INTO %1.fuera VALUES (7, 1)")
            .arg(m_tercera, m_base));
    Engine &motor = m_servidor->engine();
    // The check before any change reads which databases refer, as a run does.
    ASSERT_FALSE(motor.foreignKeysFromOtherDatabases(m_base).empty());
    const QString leido = GetParam().leer(motor, m_base);
    const QString caso = QString::fromUtf8(GetParam().caso);
    if (caso == QLatin1String("TablasConGemela"))
        EXPECT_TRUE(leido.split(u',').contains(QStringLiteral("p*"))) << leido.toStdString();
    else if (caso == QLatin1String("PasosDelRelevo"))
        EXPECT_TRUE(leido.contains(QStringLiteral("de_fuera"))) << leido.toStdString();
    else if (caso == QLatin1String("HuerfanasDeLaGemela") ||
             caso == QLatin1String("FilasQueLaRefieren"))
        EXPECT_EQ(leido, QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(MariaDb, LecturasDeLlaves, ::testing::ValuesIn(lecturasDeLlaves),
                         [](const ::testing::TestParamInfo<LecturaDeLlaves> &i) {
                             return std::string(i.param.caso);
                         });
