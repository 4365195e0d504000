/*
 * Tests the SQL Server engine through its Engine interface with no server behind it: a recording
 * transport stands in for the ODBC connection. The test and the transport share one state object.
 * Canned rows and errors go into it keyed by a fragment of SQL text, and the connection string and
 * every statement sent come out of it. Most tests connect, load a small made-up catalog as
 * answers, call the engine, then compare both the result and the exact statements or their number.
 * Answers must be in place before the call that needs them, and those for the version query before
 * connecting.
 */
#include "Catalogo.h"
#include "ConfianzaTls.h"
#include "SQLServer.h"
#include "SqlServerEngine.h"
#include "Texto.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

using namespace catalogo_prueba;

namespace {

class MotorSqlServer : public ::testing::Test
{
protected:
    // Held by both the fixture and the transport. The transport is moved into the engine, so this
    // shared pointer is the test's only way to feed it answers and read what it sent.
    std::shared_ptr<TransporteGrabador::Estado> m_estado =
        std::make_shared<TransporteGrabador::Estado>();
    std::unique_ptr<Engine> m_motor;

    void SetUp() override
    {
        // The 2 is the wait that ConectaConFreeTdsYEspera finds again as segundosDeEspera.
        m_motor = createSqlServerEngine(QStringLiteral("db1"),
                                        std::make_unique<TransporteGrabador>(m_estado),
                                        SqlServerOptions{2});
    }
    // Connecting already sends the version query, so the record is cleared here and each test can
    // count its own statements from zero. A test that needs a given server version must register
    // that answer before calling this, because the query isn't sent again later.
    void conectar()
    {
        m_motor->connect(QStringLiteral("db1,1433"), QStringLiteral("sa"), QStringLiteral("x;y"));
        m_estado->enviados.clear();
    }
};

TEST_F(MotorSqlServer, ConectaConFreeTdsYEspera)
{
    // The password contains = and ;, which separate keys in a connection string. The braces around
    // each value keep them part of the password. The instance name after the backslash stays in
    // Server, and with no comma in the name no Port is written.
    m_motor->connect(QStringLiteral("db1\\SQL2019"), QStringLiteral("sa"), QStringLiteral("c=l;a"));
    EXPECT_EQ(t(m_estado->cadenaConexion),
              "Driver={FreeTDS};Server={db1\\SQL2019};UID={sa};PWD={c=l;a};"
              "APP={Orvel Data};ClientCharset={UTF-8};Encryption={request};");
    EXPECT_EQ(m_estado->segundosDeEspera, 2);
    EXPECT_EQ(m_estado->enviados,
              QStringList{QStringLiteral(
                  "SET XACT_ABORT ON; SET NOCOUNT ON;\n"
                  "SELECT CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')) AS version,\n"
                  "    CONVERT(nvarchar(300), @@VERSION) AS product")});
}

// A server whose settings require TLS gets FreeTDS's "require", so one that
// does not encrypt is refused; the certificate is checked by neither driver,
// and the window's mark says so.
TEST_F(MotorSqlServer, ExigirTlsPideCifradoYLaMarcaDiceQueElCertificadoNoSeVerifica)
{
    // The source is set through a free function and not on the engine, so it would outlive this
    // test. The guard below puts an empty one back however the test ends.
    establecerFuenteDeConfianza([](const QString &servidor) {
        ConfianzaTls c;
        // Compared with the name exactly as it is given to connect, port included. In the
        // connection string the same name is split at the comma: db1,1433 becomes Server={db1} and
        // Port={1433}.
        c.exigirTls = servidor == QLatin1String("db1,1433");
        return c;
    });
    const auto alTerminar = qScopeGuard([] { establecerFuenteDeConfianza({}); });
    m_motor->connect(QStringLiteral("db1,1433"), QStringLiteral("sa"), QStringLiteral("x"));
    EXPECT_EQ(t(m_estado->cadenaConexion),
              "Driver={FreeTDS};Server={db1};Port={1433};UID={sa};PWD={x};"
              "APP={Orvel Data};ClientCharset={UTF-8};Encryption={require};");
    EXPECT_TRUE(avisoDelEnlace(QStringLiteral("db1,1433"))
                    .startsWith(QStringLiteral("El certificado de SQL Server no se verifica")));

    // The same engine connects again, now to a server for which the source leaves the default
    // settings. The string must go back to "request", so the requirement is looked up on each
    // connection and not remembered from the last one.
    m_motor->connect(QStringLiteral("db2"), QStringLiteral("sa"), QStringLiteral("x"));
    EXPECT_TRUE(m_estado->cadenaConexion.endsWith(QStringLiteral("Encryption={request};")));
}

TEST_F(MotorSqlServer, ConectaConElControladorDeMicrosoftCuandoEstaInstalado)
{
    // With this driver in the list the engine picks it over FreeTDS and the keys change with it:
    // Encrypt and TrustServerCertificate in place of Encryption, and no ClientCharset.
    m_estado->controladores.push_back(
        {QStringLiteral("ODBC Driver 18 for SQL Server"), QStringLiteral("/opt/m.so")});
    // A closing brace would end the value early, so it is doubled inside the braces: a}b is sent
    // as {a}}b}.
    m_motor->connect(QStringLiteral("db1"), QStringLiteral("sa"), QStringLiteral("a}b"));
    EXPECT_EQ(t(m_estado->cadenaConexion),
              "Driver={ODBC Driver 18 for SQL Server};Server={db1};UID={sa};"
              "PWD={a}}b};APP={Orvel Data};Encrypt={yes};TrustServerCertificate={yes};");
}

TEST_F(MotorSqlServer, UnaConexionFallidaDaElMensajeDelServidor)
{
    m_estado->errorAlConectar = ServerError(QStringLiteral("Login failed for user 'sa'."), 18456);
    // A try block and not EXPECT_THROW, since the number and the text of the error are both
    // checked. FAIL returns from the test if connect does not throw.
    try {
        m_motor->connect(QStringLiteral("db1"), QStringLiteral("sa"), QStringLiteral("mal"));
        FAIL();
    } catch (const ServerError &e) {
        EXPECT_EQ(e.NativeCode(), 18456);
        EXPECT_EQ(t(e.Description()), "Login failed for user 'sa'.");
    }
    // Not even the version query goes out after a refused login.
    EXPECT_TRUE(m_estado->enviados.isEmpty());
}

TEST_F(MotorSqlServer, BasesConLasDelSistemaEnOrdenDeNombre)
{
    conectar();
    // The fragment picks the statement that gets these rows. The names come back in the order the
    // server gave them; the sorting is left to the ORDER BY checked below.
    m_estado->responder(QStringLiteral("sys.databases"),
                        Vista({"name"}).fila({"master"}).fila({"model"}).fila({"Ventas"}));
    EXPECT_EQ(m_motor->databases(), (QStringList{QStringLiteral("master"), QStringLiteral("model"),
                                                 QStringLiteral("Ventas")}));
    EXPECT_EQ(m_estado->enviados,
              QStringList{QStringLiteral("SELECT name FROM sys.databases ORDER BY name")});
}

TEST_F(MotorSqlServer, ResolverUnaBaseDaSuNombreEnElServidorConElNombreComoLiteral)
{
    conectar();
    // The answer is spelled differently from the question on purpose: asked for o'neil, the engine
    // must return the server's O'Neil and not echo its argument. The quote in the name is doubled
    // inside the literal.
    m_estado->responder(QStringLiteral("WHERE name = N'o''neil'"),
                        Vista({"name"}).fila({"O'Neil"}));
    EXPECT_EQ(t(m_motor->resolveDatabase(QStringLiteral("o'neil"))), "O'Neil");
    EXPECT_EQ(t(m_estado->enviados.last()),
              "SELECT name FROM sys.databases WHERE name = N'o''neil'");
    // No row is registered for this name and no failure either, so error 911 is raised by the
    // engine itself when the query finds nothing. The name goes unchanged into the message, while
    // in the statement its quote is doubled and the rest stays inside the literal.
    try {
        m_motor->resolveDatabase(QStringLiteral("nada']; DROP DATABASE x --"));
        FAIL();
    } catch (const ServerError &e) {
        EXPECT_EQ(e.NativeCode(), 911);
        EXPECT_EQ(t(e.Description()), "Database 'nada']; DROP DATABASE x --' does not exist. Make "
                                      "sure that the name is entered correctly.");
    }
    EXPECT_EQ(t(m_estado->enviados.last()),
              "SELECT name FROM sys.databases WHERE name = N'nada'']; DROP DATABASE x --'");
}

// A small catalog with each kind of table the engine tells apart. The first number is the object
// id, which ties columns and keys to their table: clientes has three columns and a primary key,
// pedidos has one column in another schema. The two tables marked true are the ones that come with
// the server, one of type S and one of type U.
Base ventas()
{
    Base b;
    b.tabla(1, QStringLiteral("clientes"))
        .tabla(2, QStringLiteral("sysrscols"), QStringLiteral("sys"), QStringLiteral("S "), true)
        .tabla(3, QStringLiteral("dtproperties"), QStringLiteral("dbo"), QStringLiteral("U "), true)
        .tabla(4, QStringLiteral("pedidos"), QStringLiteral("compras"))
        .columna(1, 1, QStringLiteral("id"),
                 {{"is_identity", "1"}, {"seed_value", "1"}, {"increment_value", "1"}})
        .columna(1, 2, QStringLiteral("version"),
                 {{"type_name", "timestamp"}, {"base_type_name", "timestamp"}})
        .columna(1, 3, QStringLiteral("doble"),
                 {{"is_computed", "1"}, {"computed_definition", "([id]*(2))"}})
        .columna(4, 1, QStringLiteral("numero"))
        .clave(1, QStringLiteral("PK_clientes"), QStringLiteral("PK"), 1, 1, QStringLiteral("id"));
    return b;
}

TEST_F(MotorSqlServer, TablasConTipo8SoloLasDeUsuario)
{
    conectar();
    ventas().responder(*m_estado, QStringLiteral("Ventas"));
    const std::vector<TableInfo> tablas = m_motor->tables(QStringLiteral("Ventas"));
    // ASSERT and not EXPECT, because the lines below index into the vector and must not run if it
    // is shorter.
    ASSERT_EQ(tablas.size(), 4u);
    EXPECT_EQ(t(tablas[0].name), "clientes");
    EXPECT_EQ(tablas[0].typeOf, TableKind::User);
    EXPECT_EQ(tablas[1].typeOf, TableKind::System) << "tabla del sistema";
    // The type column alone is not enough here: dtproperties is a U like clientes, and only its
    // shipped mark makes it a system table.
    EXPECT_EQ(tablas[2].typeOf, TableKind::System) << "tabla de usuario que trae el servidor";
    EXPECT_EQ(t(tablas[3].schema), "compras");
    EXPECT_EQ(tablas[3].typeOf, TableKind::User);
    // The catalog is read by prefixing the views with the quoted database name, so listing tables
    // needs no USE and leaves the current database as it was.
    EXPECT_TRUE(
        m_estado->enviados.first().contains(QStringLiteral("FROM [Ventas].sys.objects AS o")));
}

// SQL Server fills every table by one statement: whatever its keys and
// rows, no table is cut into tramos, for either use, and nothing is asked
// of the server for it.
struct CasoDeTramos
{
    // Used both as the suffix of the test's name and as what PrintTo writes.
    const char *nombre;
    // A plain function pointer, so the lambdas in the table of cases must not capture anything.
    // Each call builds a new catalog.
    Base (*base)();
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const CasoDeTramos &c, std::ostream *salida)
{
    *salida << c.nombre;
}

// Builds table t with object id 1 and columns c1 up to the given number, all int and not nullable:
// 2 gives c1 and c2. The keys are added by the caller under the same id 1.
Base tablaConColumnas(int columnas)
{
    Base b;
    b.tabla(1, QStringLiteral("t"));
    for (int c = 1; c <= columnas; ++c)
        b.columna(1, c, QStringLiteral("c%1").arg(c),
                  {{"type_name", "int"}, {"base_type_name", "int"}, {"is_nullable", "0"}});
    return b;
}

const CasoDeTramos casosDeTramos[] = {
    {"primaria_entera",
     [] {
         Base b = tablaConColumnas(2);
         b.clave(1, QStringLiteral("PK_t"), QStringLiteral("PK"), 1, 1, QStringLiteral("c1"));
         return b;
     }},
    {"primaria_compuesta",
     [] {
         Base b = tablaConColumnas(2);
         // Two rows with one key name make one key of two columns; the last number is the column's
         // place in it, 1 for c1 and 2 for c2.
         b.clave(1, QStringLiteral("PK_t"), QStringLiteral("PK"), 1, 1, QStringLiteral("c1"))
             .clave(1, QStringLiteral("PK_t"), QStringLiteral("PK"), 1, 2, QStringLiteral("c2"));
         return b;
     }},
    {"sin_llave", [] { return tablaConColumnas(2); }},
    {"unica_sin_primaria",
     [] {
         Base b = tablaConColumnas(2);
         b.clave(1, QStringLiteral("UQ_t"), QStringLiteral("UQ"), 2, 1, QStringLiteral("c1"));
         return b;
     }},
};

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class TramosEnSqlServer : public MotorSqlServer, public ::testing::WithParamInterface<CasoDeTramos>
{
};

TEST_P(TramosEnSqlServer, NingunaTablaSeCortaNiSePreguntaPorElla)
{
    conectar();
    GetParam().base().responder(*m_estado, QStringLiteral("Ventas"));
    const std::vector<TableInfo> tablas = m_motor->tables(QStringLiteral("Ventas"));
    ASSERT_EQ(tablas.size(), 1u);
    // Listing the tables has sent its own query. Clearing after it means that whatever is recorded
    // from here on was sent by keyRanges.
    m_estado->enviados.clear();
    // This local hides the text helper t() for the rest of the test.
    const TableInfo &t = tablas.front();
    const QString b = QStringLiteral("Ventas");
    // Side by side, as the side fill asks; and within a ceiling, as a cluster's limits do.
    EXPECT_EQ(m_motor->keyRanges(b, t, b, t, {8, 1, 0}), QStringList());
    EXPECT_EQ(m_motor->keyRanges(b, t, b, t, {0, 0, 1}), QStringList());
    EXPECT_EQ(m_estado->enviados, QStringList());
}

// The last argument builds the test names. They must be unique and hold only letters, digits and
// underscores, so a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Tramos, TramosEnSqlServer, ::testing::ValuesIn(casosDeTramos),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(MotorSqlServer, ColumnasConIdentidadYLasQueLlenaElServidor)
{
    conectar();
    ventas().responder(*m_estado, QStringLiteral("Ventas"));
    // The columns are found by schema and table name. Of the three, the timestamp and the computed
    // one count as filled by the server; the identity column does not, and carries its own flag
    // instead.
    const std::vector<ColumnInfo> c =
        m_motor->columns(QStringLiteral("Ventas"),
                         {QStringLiteral("clientes"), QStringLiteral("dbo"), TableKind::User});
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(t(c[0].name), "id");
    EXPECT_TRUE(c[0].identity);
    EXPECT_FALSE(c[0].serverFilled);
    EXPECT_EQ(t(c[1].datatype), "timestamp");
    EXPECT_TRUE(c[1].serverFilled);
    EXPECT_TRUE(c[2].serverFilled);
    EXPECT_EQ(m_motor
                  ->columns(QStringLiteral("Ventas"),
                            {QStringLiteral("pedidos"), QStringLiteral("compras"), TableKind::User})
                  .size(),
              1u);
}

// A system-versioned table, its history in another schema, and a plain table.
Base conHistorial()
{
    // The ready-made catalog uses ids 1 and 2 for the versioned table and its history, so the
    // plain table takes 3.
    Base b = Base::preciosVersionados();
    b.tabla(3, QStringLiteral("productos")).columna(3, 1, QStringLiteral("id"));
    return b;
}

TEST_F(MotorSqlServer, UnaTablaVersionadaSeListaSinSuHistorialYSuPeriodoLoLlenaElServidor)
{
    // Registered before conectar, which is when the version is asked. With a version that has
    // sys.periods the engine joins that view in its table query.
    m_estado->responder(QStringLiteral("'ProductVersion'"),
                        Vista({"version"}).fila({"16.0.4105.2"}));
    conectar();
    conHistorial().responder(*m_estado, QStringLiteral("Ventas"));
    const std::vector<TableInfo> tablas = m_motor->tables(QStringLiteral("Ventas"));
    ASSERT_EQ(tablas.size(), 3u);
    EXPECT_EQ(tablas[0].typeOf, TableKind::User);
    // The history table is still in the list, three tables in all, but not as a user table, so
    // code that picks user tables passes over it.
    EXPECT_NE(tablas[1].typeOf, TableKind::User) << "el historial lo crea el script de su tabla";
    EXPECT_EQ(tablas[2].typeOf, TableKind::User);
    const std::vector<TableInfo> versionadas =
        m_motor->systemVersionedTables(QStringLiteral("Ventas"));
    ASSERT_EQ(versionadas.size(), 1u);
    EXPECT_EQ(t(versionadas[0].schema + QLatin1Char('.') + versionadas[0].name), "dbo.precios");
    // The temporal facts come with the tables, in the one query.
    EXPECT_EQ(m_estado->enviados.size(), 1) << t(m_estado->enviados.join(QStringLiteral("\n--\n")));
    EXPECT_TRUE(m_estado->enviados.first().contains(
        QStringLiteral("LEFT JOIN [Ventas].sys.periods AS pe ON pe.object_id = o.object_id")));
    const std::vector<ColumnInfo> c = m_motor->columns(QStringLiteral("Ventas"), versionadas[0]);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_FALSE(c[0].serverFilled);
    EXPECT_TRUE(c[1].serverFilled) << "inicio del periodo";
    EXPECT_TRUE(c[2].serverFilled) << "fin del periodo, oculto";
    // No rows are registered for this database, so it has no tables and none that are versioned.
    EXPECT_TRUE(m_motor->systemVersionedTables(QStringLiteral("Otra")).empty());
}

struct CasoSinPeriodos
{
    const char *nombre;
    // The text the server answers to the version query; its first number decides whether
    // sys.periods is tried: 12 is SQL Server 2014, before temporal tables, and 16 is after 2016.
    const char *version;
    bool fallaSysPeriods; // the server reports 2016 or later and lacks the view
};

// One body for two ways of having no sys.periods: the version says so, or the server says
// otherwise and the query fails.
class TablasSinPeriodos : public MotorSqlServer,
                          public ::testing::WithParamInterface<CasoSinPeriodos>
{
};

TEST_P(TablasSinPeriodos, SeLeenSinSysPeriodsYUnaVezSabidoNoSeVuelveAPedir)
{
    m_estado->responder(QStringLiteral("'ProductVersion'"),
                        Vista({"version"}).fila({QString::fromLatin1(GetParam().version)}));
    // An error that says the view is missing makes the engine read the tables again without it.
    // Compare OtroErrorAlLeerSysPeriodsSigue, where another error on the same view is passed on.
    if (GetParam().fallaSysPeriods)
        m_estado->fallar(QStringLiteral("sys.periods"),
                         QStringLiteral("relation \"sys.periods\" does not exist"), 33557097);
    conectar();
    Base b = conHistorial();
    // Type 0 makes the versioned table and its history ordinary ones, as a server without periods
    // would report them.
    b.cambiarTabla(1, {{"temporal_type", "0"}}).cambiarTabla(2, {{"temporal_type", "0"}});
    b.responder(*m_estado, QStringLiteral("Ventas"));
    b.responder(*m_estado, QStringLiteral("Otra"));
    EXPECT_EQ(m_motor->tables(QStringLiteral("Ventas")).size(), 3u);
    EXPECT_EQ(m_motor->tables(QStringLiteral("Otra")).size(), 3u);
    EXPECT_TRUE(m_motor->systemVersionedTables(QStringLiteral("Ventas")).empty());
    // When the view is missing, the query for Ventas tries it once and fails, and the one for Otra
    // already leaves it out: one mention, not two. With the older version it is never tried, so
    // there are none.
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("sys.periods")).size(),
              GetParam().fallaSysPeriods ? 1 : 0);
    // The column list runs straight into FROM, with no period columns between: the plain form of
    // the query, sent once for the second database.
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("t.*\nFROM [Otra].sys.objects")).size(), 1);
}

const CasoSinPeriodos casosSinPeriodos[] = {
    {"SqlServer2014", "12.0.6024.0", false},
    {"DiceSerDe2016YNoTieneLaVista", "16.0.4105.2", true},
};

INSTANTIATE_TEST_SUITE_P(Versiones, TablasSinPeriodos, ::testing::ValuesIn(casosSinPeriodos),
                         [](const auto &info) { return std::string(info.param.nombre); });

// A denied permission is not a missing view. Reading on without the view would list versioned
// tables as plain ones, so the error must reach the caller.
TEST_F(MotorSqlServer, OtroErrorAlLeerSysPeriodsSigue)
{
    m_estado->responder(QStringLiteral("'ProductVersion'"),
                        Vista({"version"}).fila({"16.0.4105.2"}));
    m_estado->fallar(QStringLiteral("sys.periods"),
                     QStringLiteral("The SELECT permission was denied"), 229);
    conectar();
    EXPECT_THROW(m_motor->tables(QStringLiteral("Ventas")), ServerError);
}

TEST_F(MotorSqlServer, ElCatalogoSeLeeUnaVezPorBaseYUnLoteDeFilasNoLoDescarta)
{
    conectar();
    ventas().responder(*m_estado, QStringLiteral("Ventas"));
    // Round trips are compared as differences, since connecting has already made some.
    const qint64 inicio = m_motor->roundTrips();
    // Four tables go through columns and scriptTable, yet the total below does not grow with them:
    // each query reads its part of the catalog for the whole database, and later tables are served
    // from memory.
    for (const TableInfo &tabla : m_motor->tables(QStringLiteral("Ventas"))) {
        m_motor->columns(QStringLiteral("Ventas"), tabla);
        m_motor->scriptTable(QStringLiteral("Ventas"), tabla, ScriptTableFlags);
    }
    // Tables, columns, keys, checks, indexes, foreign keys, alias types,
    // extended properties: one query each.
    EXPECT_EQ(m_motor->roundTrips() - inicio, 8);
    m_motor->executeImmediate(QStringLiteral("Ventas"),
                              QStringLiteral("DELETE FROM [Ventas]..[clientes]"));
    // Taken after the DELETE, so the statements that it sent itself are not counted against the
    // two reads that follow.
    const qint64 trasFilas = m_motor->roundTrips();
    m_motor->tables(QStringLiteral("Ventas"));
    m_motor->columns(QStringLiteral("Ventas"),
                     {QStringLiteral("clientes"), QStringLiteral("dbo"), TableKind::User});
    EXPECT_EQ(m_motor->roundTrips(), trasFilas);

    // A script changes the structure: that database is read again, another is not.
    ventas().responder(*m_estado, QStringLiteral("Otra"));
    m_motor->tables(QStringLiteral("Otra"));
    m_motor->executeImmediate(QStringLiteral("Ventas"), QStringLiteral("CREATE TABLE t (id int)"));
    const qint64 trasScript = m_motor->roundTrips();
    m_motor->tables(QStringLiteral("Otra"));
    EXPECT_EQ(m_motor->roundTrips(), trasScript);
    m_motor->tables(QStringLiteral("Ventas"));
    // One trip and not eight: only the table list is asked for here, and the other parts of the
    // catalog are read when something needs them.
    EXPECT_EQ(m_motor->roundTrips(), trasScript + 1);

    // A query at server level keeps them; a structure statement there drops them all.
    m_motor->executeWithResults(QStringLiteral("SELECT name FROM sys.databases"));
    const qint64 trasConsulta = m_motor->roundTrips();
    m_motor->tables(QStringLiteral("Otra"));
    EXPECT_EQ(m_motor->roundTrips(), trasConsulta);
    m_motor->executeWithResults(QStringLiteral("DROP DATABASE [Otra]"));
    m_motor->tables(QStringLiteral("Otra"));
    // Two trips since trasConsulta: the DROP itself and the new read of the tables of Otra.
    EXPECT_EQ(m_motor->roundTrips(), trasConsulta + 2);
}

TEST_F(MotorSqlServer, ExecuteImmediateCorreLoteALoteEnLaBaseYSeDetieneEnElPrimerError)
{
    conectar();
    m_estado->fallar(QStringLiteral("INSERT INTO dos"),
                     QStringLiteral("Invalid object name 'dos'."), 208);
    try {
        // The script holds three batches split by GO in either case. The second fails, so the
        // third is not sent, and the error arrives with the server's number and text. The bracket
        // in the name is doubled in the USE: Año] becomes [Año]]].
        m_motor->executeImmediate(QStringLiteral("Año]"),
                                  QStringLiteral("INSERT INTO uno VALUES (1)\nGO\n"
                                                 "INSERT INTO dos VALUES (2)\ngo\n"
                                                 "INSERT INTO tres VALUES (3)\n"));
        FAIL();
    } catch (const ServerError &e) {
        EXPECT_EQ(e.NativeCode(), 208);
        EXPECT_EQ(t(e.Description()), "Invalid object name 'dos'.");
    }
    EXPECT_EQ(m_estado->enviados, (QStringList{QStringLiteral("USE [Año]]]"),
                                               QStringLiteral("INSERT INTO uno VALUES (1)"),
                                               QStringLiteral("INSERT INTO dos VALUES (2)")}));
    // Still in that database: no second USE.
    m_motor->executeImmediate(QStringLiteral("Año]"), QStringLiteral("DELETE FROM t"));
    EXPECT_EQ(t(m_estado->enviados.last()), "DELETE FROM t");
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("USE ")).size(), 1);
    // A batch that may have moved elsewhere makes the next one go back first.
    m_motor->executeImmediate(QStringLiteral("Año]"), QStringLiteral("USE master"));
    m_motor->executeImmediate(QStringLiteral("Año]"), QStringLiteral("DELETE FROM t"));
    // The first USE opened the test; the second comes from the DELETE after USE master. The failed
    // batch and the DELETE that followed it needed none.
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("USE [Año]]]")).size(), 2);
}

// The rows of the last batch are those its inserts' counts return, added up;
// a batch that returns none, or fails, tells none.
TEST_F(MotorSqlServer, LasFilasAfectadasSonLasQueCuentaLaInsercionDelUltimoLote)
{
    conectar();
    // -1 means that no count is known, which is different from an insert of 0 rows.
    EXPECT_EQ(m_motor->affectedRows(), -1);
    const TableInfo t{QStringLiteral("t"), QStringLiteral("dbo"), TableKind::User};
    const QString hacia = m_motor->qualifiedTable(QStringLiteral("d"), t);
    const QString insercion = QStringLiteral("INSERT INTO ") + hacia +
                              QStringLiteral(" ([a]) SELECT [a] FROM [o].[dbo].[t]");
    // The fragment is the SELECT part of the insert, so it matches the batch built with or without
    // identity. The count comes back as a row in a column of this name, here 3.
    m_estado->responder(QStringLiteral("SELECT [a] FROM [o].[dbo].[t]"),
                        Vista({"filas_insertadas_orveldata"}).fila({"3"}));
    for (bool identidad : {false, true}) {
        m_motor->executeImmediate(QStringLiteral("d"),
                                  m_motor->insertBatch(hacia, insercion, identidad));
        EXPECT_EQ(m_motor->affectedRows(), 3) << identidad;
    }
    // Two of them in one script add up.
    m_motor->executeImmediate(QStringLiteral("d"),
                              m_motor->insertBatch(hacia, insercion, false) +
                                  QStringLiteral("\nGO\n") +
                                  m_motor->insertBatch(hacia, insercion, true));
    EXPECT_EQ(m_motor->affectedRows(), 6);
    // The 6 from the previous script must not linger: a DELETE returns no such row, so the count
    // goes back to -1.
    m_motor->executeImmediate(QStringLiteral("d"), QStringLiteral("DELETE FROM ") + hacia);
    EXPECT_EQ(m_motor->affectedRows(), -1);
    // Sets the count to 3 again, so that the -1 after the failure below shows a reset and not a
    // value left by the DELETE.
    m_motor->executeImmediate(QStringLiteral("d"),
                              m_motor->insertBatch(hacia, insercion, false));
    // The column list ([b]) keeps this failure off the earlier inserts, which all name ([a]).
    m_estado->fallar(QStringLiteral("INSERT INTO [d].[dbo].[t] ([b])"),
                     QStringLiteral("Invalid column name 'b'."), 207);
    EXPECT_THROW(m_motor->executeImmediate(
                     QStringLiteral("d"),
                     m_motor->insertBatch(hacia,
                                          QStringLiteral("INSERT INTO ") + hacia +
                                              QStringLiteral(" ([b]) SELECT [b] FROM [o].[dbo].[t]"),
                                          false)),
                 ServerError);
    EXPECT_EQ(m_motor->affectedRows(), -1);
}

// A database is chosen by a quoted USE and read through [db].sys. views; its
// name never reaches the connection string, where } ; = would mean something.
TEST_F(MotorSqlServer, LaBaseSeEligeConUseYNuncaEntraEnLaCadenaDeConexion)
{
    conectar();
    // Holds a character that matters to each syntax: } ; = for the connection string and ] for a
    // quoted name. Only ] is doubled, in the USE as well as in the prefix of the views.
    const QString base = QStringLiteral("x} ]y{;Database=master");
    m_motor->executeImmediate(base, QStringLiteral("DELETE FROM t"));
    m_motor->tables(base);
    EXPECT_EQ(t(m_estado->enviados.value(0)), "USE [x} ]]y{;Database=master]");
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("[x} ]]y{;Database=master].sys.objects")).size(),
              1);
    EXPECT_FALSE(m_estado->cadenaConexion.contains(QStringLiteral("master")))
        << t(m_estado->cadenaConexion);
    EXPECT_FALSE(m_estado->cadenaConexion.contains(QStringLiteral("Database")))
        << t(m_estado->cadenaConexion);
}

TEST_F(MotorSqlServer, ExecuteWithResultsDaElPrimerConjuntoDeFilas)
{
    conectar();
    m_estado->responder(QStringLiteral("fn_helpcollations"),
                        Vista({"Name", "Description"}).fila({"Modern_Spanish_CI_AS", "Spanish"}));
    // Runs the engine's own collation query, so the fragment registered above has to stay part of
    // that text.
    const QueryResultData r = m_motor->executeWithResults(m_motor->collationQuery());
    EXPECT_EQ(t(m_estado->enviados.last()), "select * from ::fn_helpcollations()");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(t(r.rows[0].at(0)), "Modern_Spanish_CI_AS");
}

struct CasoCarpeta
{
    const char *nombre;
    // The server's answer, in the order of the columns named in the test: the instance's data
    // path, then the two places where the path of master's file may come from.
    QStringList fila;
    const char *carpeta;
};

// Does not use the MotorSqlServer fixture: each case builds its own engine with default options
// and asks for the folder without calling connect first.
class CarpetaDeDatosDelMotor : public ::testing::TestWithParam<CasoCarpeta>
{
};

TEST_P(CarpetaDeDatosDelMotor, DeLaRutaPorOmisionODelArchivoDeMaster)
{
    auto estado = std::make_shared<TransporteGrabador::Estado>();
    auto motor =
        createSqlServerEngine(QStringLiteral("h"), std::make_unique<TransporteGrabador>(estado));
    estado->responder(QStringLiteral("InstanceDefaultDataPath"),
                      Vista({"instance_default_data_path", "master_file", "master_database_file"})
                          .fila(GetParam().fila));
    EXPECT_EQ(t(motor->dataDirectory()), std::string(GetParam().carpeta));
    EXPECT_TRUE(estado->enviados.last().contains(
        QStringLiteral("sys.master_files WHERE database_id = 1 AND file_id = 1")));
}

const CasoCarpeta casosCarpeta[] = {
    {"RutaDeLaInstancia",
     {"C:\\Program Files\\MSSQL15\\MSSQL\\DATA\\", "C:\\x\\master.mdf", ""},
     "C:\\Program Files\\MSSQL15\\MSSQL\\DATA\\"},
    {"RutaLinuxSinSeparadorFinal", {"/var/opt/mssql/data", "", ""}, "/var/opt/mssql/data/"},
    {"ServidorAntiguoPorElArchivoDeMaster",
     {"", "D:\\SQL\\Data\\master.mdf", ""},
     "D:\\SQL\\Data\\"},
    {"SinPermisoSobreMasterFiles", {"", "", "/srv/mssql/master.mdf"}, "/srv/mssql/"},
};

INSTANTIATE_TEST_SUITE_P(Carpetas, CarpetaDeDatosDelMotor, ::testing::ValuesIn(casosCarpeta),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(MotorSqlServer, SinNingunaRutaLaCarpetaEsUnError)
{
    conectar();
    m_estado->responder(QStringLiteral("InstanceDefaultDataPath"),
                        Vista({"a", "b", "c"}).fila({"", "", ""}));
    EXPECT_THROW(m_motor->dataDirectory(), ServerError);
}

TEST_F(MotorSqlServer, NombresDeTablasEnLasSentenciasDeLaCopia)
{
    // These calls only build text, so the test does not connect. Each part of a name is quoted by
    // itself, with ] doubled, before the dots are added.
    EXPECT_EQ(t(m_motor->quoteIdentifier(QStringLiteral("a]b"))), "[a]]b]");
    EXPECT_EQ(t(m_motor->qualifiedTable(
                  QStringLiteral("Ven]tas"),
                  {QStringLiteral("cli]entes"), QStringLiteral("dbo"), TableKind::User})),
              "[Ven]]tas].[dbo].[cli]]entes]");
    // A table without a schema is written with dbo, so the name keeps its three parts.
    EXPECT_EQ(t(m_motor->qualifiedTable(QStringLiteral("Ventas"),
                                        {QStringLiteral("t"), QString(), TableKind::User})),
              "[Ventas].[dbo].[t]");
    EXPECT_EQ(t(m_motor->qualifiedTable(
                  QStringLiteral("Ventas"),
                  {QStringLiteral("pedidos"), QStringLiteral("compras"), TableKind::User})),
              "[Ventas].[compras].[pedidos]");
    EXPECT_TRUE(m_motor->databasesHaveFiles());
}

TEST_F(MotorSqlServer, CrearBaseEnviaLaSentenciaConSusArchivos)
{
    conectar();
    DatabaseDefinition definition;
    definition.name = QStringLiteral("Nueva");
    // No size is set for the data file, and the statement has no SIZE for it, while the log with
    // size 1 gets SIZE = 1MB. The primary mark is what places the file under ON PRIMARY.
    FileSettings datos;
    datos.name = QStringLiteral("Nueva");
    datos.physicalName = QStringLiteral("C:\\D\\Nueva_Data.mdf");
    datos.fileGrowth = 1;
    datos.primaryFile = true;
    FileSettings log;
    log.name = QStringLiteral("NuevaLog");
    log.physicalName = QStringLiteral("C:\\D\\Nueva_Log.ldf");
    log.size = 1;
    log.fileGrowth = 1;
    definition.dataFiles.push_back(datos);
    definition.logFiles.push_back(log);
    m_motor->createDatabase(definition);
    EXPECT_EQ(
        t(m_estado->enviados.last()),
        "CREATE DATABASE [Nueva]\n"
        "ON PRIMARY (NAME = N'Nueva', FILENAME = N'C:\\D\\Nueva_Data.mdf', FILEGROWTH = 1MB)\n"
        "LOG ON (NAME = N'NuevaLog', FILENAME = N'C:\\D\\Nueva_Log.ldf', SIZE = 1MB, FILEGROWTH = "
        "1MB)");
}

TEST_F(MotorSqlServer, FuncionesYProcedimientosDeUsuarioConSusScripts)
{
    conectar();
    Base b;
    // The fifth value is the module's source text, which the script must give back word for word.
    b.funciones.fila({"20", "doblar", "dbo", "FN",
                      "CREATE FUNCTION doblar(@x int) RETURNS int AS BEGIN RETURN 2*@x END", "1",
                      "1"});
    b.procedimientos.fila({"21", "sumar_uno", "dbo", "P ",
                           "CREATE PROCEDURE sumar_uno @x int AS SELECT @x + 1", "1", "1"});
    b.responder(*m_estado, QStringLiteral("Ventas"));
    const std::vector<ModuleInfo> f = m_motor->functions(QStringLiteral("Ventas"));
    const std::vector<ModuleInfo> p = m_motor->procedures(QStringLiteral("Ventas"));
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(p.size(), 1u);
    // Modules that come with the server are filtered out in the query itself, unlike tables, which
    // are listed and marked as system ones.
    EXPECT_TRUE(m_estado->enviados.at(0).contains(QStringLiteral("AND o.is_ms_shipped = 0")));
    // CREATE FUNCTION has to be the first statement of its batch, hence the GO right before it.
    EXPECT_TRUE(
        m_motor->scriptFunction(QStringLiteral("Ventas"), f[0], ScriptFunctionFlags)
            .endsWith(QStringLiteral(
                "GO\nCREATE FUNCTION doblar(@x int) RETURNS int AS BEGIN RETURN 2*@x END\nGO\n")));
    EXPECT_TRUE(m_motor->scriptProcedure(QStringLiteral("Ventas"), p[0], ScriptProcedureFlags)
                    .contains(QStringLiteral("DROP PROCEDURE [dbo].[sumar_uno]")));
    // Functions, the types of their parameters, procedures, the login's
    // default schema, the extended properties: one read each, and the
    // scripts from what was read.
    EXPECT_EQ(m_estado->enviados.size(), 5) << "los scripts salen de lo ya leido";
}

} // namespace
