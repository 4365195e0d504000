/*
 * Checks the tsql helpers that split scripts, classify batches and build connection strings and
 * T-SQL text. Where many inputs share one rule, a const table of cases goes through ValuesIn into
 * a TEST_P body, which calls one helper and compares its result with the case's expected value;
 * single rules and failures have their own TEST. Expected statements are compared character for
 * character, so even a changed blank or line break in a helper's output fails here. The tests
 * share only constant tables and can run in any order. The last test chains helpers: the text one
 * builds must still be recognised by another as changing only rows.
 */
#include "SqlServerDialect.h"

#include "ServerError.h"
#include "Texto.h"

#include <gtest/gtest.h>

namespace {

// --- GO lines -----------------------------------------------------------------

struct CasoGo
{
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only ASCII letters, digits or underscores, as GoogleTest demands.
    const char *nombre;
    const char *script;
    // Expected batches in execution order. A batch repeated by a count is listed once per run, so
    // "GO 3" after one INSERT gives three equal entries.
    std::vector<const char *> lotes;
};

// An empty fixture still has a purpose: its name ties the TEST_P below to its
// INSTANTIATE_TEST_SUITE_P, and its template argument sets the type that GetParam() returns.
class SeparadorGo : public ::testing::TestWithParam<CasoGo>
{
};

TEST_P(SeparadorGo, CortaSoloEnLineasGo)
{
    QStringList esperados;
    for (const char *l : GetParam().lotes)
        esperados.append(QString::fromUtf8(l));
    // Comparing whole lists checks the number of batches, their order and their exact text in one
    // go.
    EXPECT_EQ(tsql::splitBatches(QString::fromUtf8(GetParam().script)), esperados);
}

// GO separates only when it stands alone on its line, apart from blanks, a count or a line
// comment, and outside strings, brackets and block comments, which may nest. Just the one line
// break before GO is cut: "SELECT 2\r\n\nGO" leaves "SELECT 2\r\n". Batches holding nothing but
// blanks are dropped, and "GO 0" drops the batch before it. An apostrophe after -- opens no
// string, so the next GO still counts.
const CasoGo casosGo[] = {
    {"SinGoUnSoloLote", "SELECT 1\nSELECT 2", {"SELECT 1\nSELECT 2"}},
    {"GoEnMayusculas", "SELECT 1\nGO\nSELECT 2\nGO\n", {"SELECT 1", "SELECT 2"}},
    {"GoEnMinusculasYMixto",
     "SELECT 1\ngo\nSELECT 2\nGo\nSELECT 3",
     {"SELECT 1", "SELECT 2", "SELECT 3"}},
    {"GoConEspaciosYFinDeLineaWindows",
     "SELECT 1\r\n  GO  \r\nSELECT 2\r\n",
     {"SELECT 1", "SELECT 2"}},
    {"GoConComentarioDetras", "SELECT 1\nGO -- fin del lote\nSELECT 2", {"SELECT 1", "SELECT 2"}},
    {"GoConCuentaRepiteElLote",
     "INSERT t VALUES (1)\nGO 3\n",
     {"INSERT t VALUES (1)", "INSERT t VALUES (1)", "INSERT t VALUES (1)"}},
    {"GotoNoSepara", "GOTO fin\nfin:\nSELECT 1", {"GOTO fin\nfin:\nSELECT 1"}},
    {"ColumnaGoalNoSepara", "SELECT\nGOAL\nFROM t", {"SELECT\nGOAL\nFROM t"}},
    {"GoDentroDeUnaCadenaNoSepara",
     "SELECT 'a\nGO\nb'\nGO\nSELECT 2",
     {"SELECT 'a\nGO\nb'", "SELECT 2"}},
    {"CadenaConComillaDobladaYGo", "SELECT 'O''Brien\nGO\n'\nGO", {"SELECT 'O''Brien\nGO\n'"}},
    {"GoEnComentarioDeBloqueNoSepara",
     "/* uno\nGO\ndos */\nSELECT 1\nGO\nSELECT 2",
     {"/* uno\nGO\ndos */\nSELECT 1", "SELECT 2"}},
    {"ComentariosDeBloqueAnidados",
     "/* a /* b */\nGO\n*/ SELECT 1",
     {"/* a /* b */\nGO\n*/ SELECT 1"}},
    {"GoTrasComentarioDeLineaSiSepara",
     "SELECT 1 -- 'no abre cadena\nGO\nSELECT 2",
     {"SELECT 1 -- 'no abre cadena", "SELECT 2"}},
    {"GoEnNombreEntreCorchetesNoSepara",
     "SELECT [a\nGO\n]]b] FROM t",
     {"SELECT [a\nGO\n]]b] FROM t"}},
    {"GoPuntoYComaNoEsSeparador", "SELECT 1\nGO;\nSELECT 2", {"SELECT 1\nGO;\nSELECT 2"}},
    {"LotesVaciosSeDescartan", "GO\n\nGO\nSELECT 1\nGO\n   \nGO", {"SELECT 1"}},
    {"GoCeroSeparaYNoEjecutaElLote", "SELECT 1\nGO 0\nSELECT 2", {"SELECT 2"}},
    {"GoConCuentaYComentario", "SELECT 1\nGO 2 -- dos veces\nSELECT 2",
     {"SELECT 1", "SELECT 1", "SELECT 2"}},
    {"GoConComentarioPegado", "SELECT 1\ngo--fin 'x\nSELECT 2", {"SELECT 1", "SELECT 2"}},
    // The batch is the script's own text: a literal spanning lines keeps its CR LF.
    {"CadenaConCrLfIntacta", "CREATE PROCEDURE p AS SELECT 'a\r\nb'\r\nGO\r\nSELECT 1\r\n",
     {"CREATE PROCEDURE p AS SELECT 'a\r\nb'", "SELECT 1"}},
    {"FinesDeLineaDentroDelLoteIntactos", "SELECT 1\r\nSELECT 2\r\n\nGO\n",
     {"SELECT 1\r\nSELECT 2\r\n"}},
};

// Without this name generator GoogleTest would number the cases, and a failure would show an index
// instead of the case's name.
INSTANTIATE_TEST_SUITE_P(Lotes, SeparadorGo, ::testing::ValuesIn(casosGo),
                         [](const auto &info) { return std::string(info.param.nombre); });

// --- Which batches leave the catalog as it was ----------------------------------

struct CasoFilas
{
    const char *nombre;
    const char *lote;
    // The one answer expected from both changesOnlyRows and leavesStructure. A batch on which the
    // two differ, such as a plain SELECT, can't go in this table and is tested apart.
    bool soloFilas;
};

class LoteDeFilas : public ::testing::TestWithParam<CasoFilas>
{
};

TEST_P(LoteDeFilas, SeReconoce)
{
    // Changing only rows implies leaving the structure alone, so a true case must satisfy both
    // calls; the false cases alter the catalog, switch database or run a procedure, and must fail
    // both.
    EXPECT_EQ(tsql::changesOnlyRows(QString::fromUtf8(GetParam().lote)), GetParam().soloFilas);
    EXPECT_EQ(tsql::leavesStructure(QString::fromUtf8(GetParam().lote)), GetParam().soloFilas);
}

// Shows where the two predicates part: a plain SELECT leaves the structure as it was but isn't a
// batch that changes rows. It has its own suite name because GoogleTest doesn't let TEST and
// TEST_P with different fixtures share one.
TEST(ConsultaSinEstructura, UnSelectDejaElCatalogoYUnSelectIntoNo)
{
    EXPECT_TRUE(tsql::leavesStructure(QStringLiteral("select * from ::fn_helpcollations()")));
    EXPECT_FALSE(tsql::changesOnlyRows(QStringLiteral("select * from ::fn_helpcollations()")));
    // SELECT ... INTO creates its target table, so starting with SELECT isn't enough to count as
    // harmless to the catalog.
    EXPECT_FALSE(tsql::leavesStructure(QStringLiteral("SELECT * INTO [b].[dbo].[t] FROM x")));
    EXPECT_FALSE(tsql::leavesStructure(QStringLiteral("DROP DATABASE IF EXISTS [b]")));
}

// The true cases include words that could mislead a keyword search: [create] in brackets is a
// column name, and SET IDENTITY_INSERT, TRY/CATCH and sp_executesql form the wrapper that
// insertBatch writes. The false ones show that the first word doesn't settle it: an INSERT
// followed by ALTER TABLE, or a DROP behind an IF, still changes the catalog. EXEC of sp_rename is
// refused although EXEC of sp_executesql is accepted above.
const CasoFilas casosFilas[] = {
    {"Delete", "DELETE FROM [b]..[t]", true},
    {"InsertSelect", "INSERT INTO [d]..[t] ([a],[create]) SELECT [a],[create] FROM [o]..[t]", true},
    {"DeleteEInsert", "DELETE FROM t;\nINSERT INTO t (id) VALUES (5)", true},
    {"EnvolturaDeIdentidad",
     "SET IDENTITY_INSERT [d]..[t] ON;\nBEGIN TRY\n    EXEC sys.sp_executesql N'INSERT INTO x "
     "SELECT 1';\nEND TRY\nBEGIN CATCH\nEND CATCH;",
     true},
    {"CreateTable", "CREATE TABLE t (id int)", false},
    {"DropTrasIf", "IF OBJECT_ID(N'x') IS NOT NULL DROP TABLE x", false},
    {"SelectInto", "SELECT * INTO nueva FROM t", false},
    {"InsertYLuegoAlter", "INSERT INTO t VALUES (1)\nALTER TABLE t ADD c int", false},
    {"Use", "USE [otra]", false},
    {"ExecDeUnProcedimiento", "EXEC sp_rename 't', 'u'", false},
};

INSTANTIATE_TEST_SUITE_P(Catalogo, LoteDeFilas, ::testing::ValuesIn(casosFilas),
                         [](const auto &info) { return std::string(info.param.nombre); });

// --- Driver prefixes ----------------------------------------------------------------

struct CasoPrefijo
{
    const char *nombre;
    const char *mensaje;
    // What must remain once the leading driver tags are gone. It equals mensaje when there is no
    // known tag to remove.
    const char *limpio;
};

class PrefijosDelControlador : public ::testing::TestWithParam<CasoPrefijo>
{
};

TEST_P(PrefijosDelControlador, SeQuitanSoloLosConocidos)
{
    EXPECT_EQ(tsql::stripDriverPrefixes(QString::fromUtf8(GetParam().mensaje)),
              QString::fromUtf8(GetParam().limpio));
}

// Removal works on known tags at the start and stops at the first bracket that isn't one. In
// "[FreeTDS][SQL Server][dbo].[t] no existe" the first two go, while [dbo] belongs to the server's
// own text and stays. Cutting every leading bracket would lose the object's name from the message.
const CasoPrefijo casosPrefijo[] = {
    {"FreeTds", "[FreeTDS][SQL Server]Login failed for user 'sa'.", "Login failed for user 'sa'."},
    {"Microsoft18",
     "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Invalid object name 'x'.",
     "Invalid object name 'x'."},
    {"Microsoft17SinServidor", "[Microsoft][ODBC Driver 17 for SQL Server]Login timeout expired",
     "Login timeout expired"},
    {"UnixOdbc", "[unixODBC][Driver Manager]Can't open lib 'libtdsodbc.so'",
     "Can't open lib 'libtdsodbc.so'"},
    {"TextoDelServidorQueEmpiezaConCorchete", "[FreeTDS][SQL Server][dbo].[t] no existe",
     "[dbo].[t] no existe"},
    {"SinPrefijo", "Mensaje llano", "Mensaje llano"},
};

INSTANTIATE_TEST_SUITE_P(Errores, PrefijosDelControlador, ::testing::ValuesIn(casosPrefijo),
                         [](const auto &info) { return std::string(info.param.nombre); });

// --- Connection strings ----------------------------------------------------------------

struct CasoConexion
{
    const char *nombre;
    // Selects the dialect of the string: how the port is written, which encryption keywords follow
    // and how a closing brace in a value is treated.
    tsql::DriverKind tipo;
    // Goes into Driver={...} as it is, so it may be a registered driver name or the full path of
    // the library.
    const char *controlador;
    // Takes the forms "host", "host,port", "host\instance" or "host\instance,port".
    const char *servidor;
    const char *usuario;
    const char *contrasena;
    const char *cadena;
};

class CadenaDeConexion : public ::testing::TestWithParam<CasoConexion>
{
};

TEST_P(CadenaDeConexion, TextoExacto)
{
    const CasoConexion &c = GetParam();
    // The first argument is built in place from the keyword and the kind, in that order, the same
    // pair that chooseDriver returns.
    EXPECT_EQ(t(tsql::connectionString({QString::fromUtf8(c.controlador), c.tipo},
                                       QString::fromUtf8(c.servidor), QString::fromUtf8(c.usuario),
                                       QString::fromUtf8(c.contrasena))),
              std::string(c.cadena));
}

// For FreeTDS, "db1,14330" becomes Server={db1};Port={14330}, and a bare host gets port 1433. A
// named instance gets no Port, but with "db1\SQLEXPRESS,1500" the port wins and the instance is
// dropped. For the Microsoft driver the comma stays inside Server. Braces keep ; and = within a
// value, and there each closing brace is doubled: "a}b;c=d}" turns into {a}}b;c=d}}}, whose last
// brace ends the value. Opening braces stay single.
const CasoConexion casosConexion[] = {
    // FreeTDS: the port always in its own keyword, never after a comma.
    {"FreeTdsHostYPuerto", tsql::DriverKind::FreeTds, "FreeTDS", "db1,14330", "sa", "clave",
     "Driver={FreeTDS};Server={db1};Port={14330};UID={sa};PWD={clave};APP={Orvel "
     "Data};ClientCharset={UTF-8};"
     "Encryption={request};"},
    {"FreeTdsHostSoloVaAlPuerto1433", tsql::DriverKind::FreeTds, "FreeTDS", "db1", "sa", "clave",
     "Driver={FreeTDS};Server={db1};Port={1433};UID={sa};PWD={clave};APP={Orvel "
     "Data};ClientCharset={UTF-8};"
     "Encryption={request};"},
    {"FreeTdsInstanciaPorElNavegador", tsql::DriverKind::FreeTds, "FreeTDS", "db1\\SQLEXPRESS",
     "sa", "x",
     "Driver={FreeTDS};Server={db1\\SQLEXPRESS};UID={sa};PWD={x};APP={Orvel "
     "Data};ClientCharset={UTF-8};"
     "Encryption={request};"},
    {"FreeTdsInstanciaConPuertoGanaElPuerto", tsql::DriverKind::FreeTds, "FreeTDS",
     "db1\\SQLEXPRESS,1500", "sa", "x",
     "Driver={FreeTDS};Server={db1};Port={1500};UID={sa};PWD={x};APP={Orvel "
     "Data};ClientCharset={UTF-8};"
     "Encryption={request};"},
    {"FreeTdsPuntoYComaEIgualEnLaClave", tsql::DriverKind::FreeTds, "FreeTDS", "db1", "us;er=x",
     "a;b=c;Server=otro",
     "Driver={FreeTDS};Server={db1};Port={1433};UID={us;er=x};PWD={a;b=c;Server=otro};APP={Orvel "
     "Data};ClientCharset={UTF-8};"
     "Encryption={request};"},
    {"FreeTdsPorRutaDeBiblioteca", tsql::DriverKind::FreeTds,
     "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", "h", "u", "p",
     "Driver={/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so};Server={h};Port={1433};UID={u};PWD={p};"
     "APP={Orvel "
     "Data};"
     "ClientCharset={UTF-8};Encryption={request};"},
    {"MicrosoftLlaveDobladaPuntoYComaIgual", tsql::DriverKind::Microsoft,
     "ODBC Driver 18 for SQL Server", "db1,1433", "sa", "a}b;c=d}",
     "Driver={ODBC Driver 18 for SQL "
     "Server};Server={db1,1433};UID={sa};PWD={a}}b;c=d}}};APP={Orvel Data};"
     "Encrypt={yes};TrustServerCertificate={yes};"},
    {"MicrosoftLlaveQueIntentaCerrarElValor", tsql::DriverKind::Microsoft,
     "ODBC Driver 17 for SQL Server", "db1", "sa", "x};UID=admin;{",
     "Driver={ODBC Driver 17 for SQL "
     "Server};Server={db1};UID={sa};PWD={x}};UID=admin;{};APP={Orvel Data};"
     "Encrypt={yes};TrustServerCertificate={yes};"},
};

INSTANTIATE_TEST_SUITE_P(Conexion, CadenaDeConexion, ::testing::ValuesIn(casosConexion),
                         [](const auto &info) { return std::string(info.param.nombre); });

// The port gets a keyword of its own for FreeTDS, so it has to be a complete number in the TCP
// range before the string is built. The suite name differs from CadenaDeConexion because that one
// belongs to a TEST_P fixture.
TEST(CadenaDeConexionFreeTds, UnPuertoQueNoEsUnNumeroSeRechazaAntesDeConectar)
{
    // One value for each way to fail: nothing after the comma, zero, one above 65535, a letter
    // among the digits, and a number followed by text that would add a second attribute.
    for (const char *servidor : {"db1,", "db1,0", "db1,65536", "db1,14x3", "db1,1;Port=9"})
        EXPECT_THROW(tsql::connectionString({QStringLiteral("FreeTDS"), tsql::DriverKind::FreeTds},
                                            QString::fromUtf8(servidor), QStringLiteral("sa"),
                                            QStringLiteral("x")),
                     ServerError)
            << servidor;
}

// The Microsoft driver's doubling of closing braces can't be used here, so such a value raises
// ServerError instead of being escaped.
TEST(CadenaDeConexionFreeTds, UnaLlaveDeCierreSeRechazaAntesDeConectar)
{
    // FreeTDS 1.3 would read "a}};x=y" as the password "a}" plus an attribute x=y.
    for (const char *valor : {"a};x=y", "a}b", "}"}) {
        // The value is tried as the password, with a brace in the middle, before a semicolon and
        // on its own. Streaming valor tells which turn of the loop failed.
        EXPECT_THROW(tsql::connectionString({QStringLiteral("FreeTDS"), tsql::DriverKind::FreeTds},
                                            QStringLiteral("h"), QStringLiteral("sa"),
                                            QString::fromUtf8(valor)),
                     ServerError)
            << valor;
        // The same values as the server name show that the rule isn't limited to the password.
        // None holds a comma, so it isn't the port check that rejects them.
        EXPECT_THROW(tsql::connectionString({QStringLiteral("FreeTDS"), tsql::DriverKind::FreeTds},
                                            QString::fromUtf8(valor), QStringLiteral("sa"),
                                            QStringLiteral("x")),
                     ServerError)
            << valor;
    }
}

// Follows the order of preference step by step: a Microsoft driver, then a FreeTDS one, then a
// library found by path, and an exception when nothing is left.
TEST(EleccionDelControlador, MicrosoftSiEstaFreeTdsSiNoYLaBibliotecaComoUltimoRecurso)
{
    // Stands in for the check that a library path exists. Passing it as a function keeps the
    // outcome independent of what the test machine has installed.
    const auto nada = [](const QString &) { return false; };
    // FreeTDS comes first and version 17 before 18, so simply taking the first usable entry would
    // give the wrong driver.
    const std::vector<OdbcDriverEntry> ambos = {
        {QStringLiteral("FreeTDS"), QStringLiteral("libtdsodbc.so")},
        {QStringLiteral("ODBC Driver 17 for SQL Server"), QStringLiteral("/opt/x.so")},
        {QStringLiteral("ODBC Driver 18 for SQL Server"), QStringLiteral("/opt/y.so")}};
    // The keyword is the registered name, not the library path, since that is what goes into
    // Driver={...}.
    EXPECT_EQ(t(tsql::chooseDriver(ambos, nada).keyword), "ODBC Driver 18 for SQL Server");
    EXPECT_EQ(tsql::chooseDriver(ambos, nada).kind, tsql::DriverKind::Microsoft);

    // The unrelated PostgreSQL entry must be skipped, and the driver registered as "TDS" must be
    // recognised as FreeTDS. Its registered name is still the one returned.
    const std::vector<OdbcDriverEntry> tds = {
        {QStringLiteral("PostgreSQL"), QStringLiteral("psqlodbcw.so")},
        {QStringLiteral("TDS"), QStringLiteral("/usr/lib/odbc/libtdsodbc.so")}};
    EXPECT_EQ(t(tsql::chooseDriver(tds, nada).keyword), "TDS");
    EXPECT_EQ(tsql::chooseDriver(tds, nada).kind, tsql::DriverKind::FreeTds);

    // Accepts a single path, so the choice below succeeds only if the search tries the aarch64
    // directory too.
    const auto soloAarch64 = [](const QString &p) {
        return p == QLatin1String("/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so");
    };
    // With no registered drivers the path itself becomes the keyword, the form that the
    // FreeTdsPorRutaDeBiblioteca case puts into a connection string.
    EXPECT_EQ(t(tsql::chooseDriver({}, soloAarch64).keyword),
              "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so");
    // Neither a registered driver nor a library: the failure is a ServerError, the same type that
    // a rejected server or password raises.
    EXPECT_THROW(tsql::chooseDriver({}, nada), ServerError);
}

// --- CREATE DATABASE -------------------------------------------------------------------

FileSettings archivo(const char *nombre, const char *ruta, int tamano, int crecimiento, int tipo,
                 bool primario)
{
    FileSettings f;
    f.name = QString::fromUtf8(nombre);
    f.physicalName = QString::fromUtf8(ruta);
    // In megabytes. Zero leaves SIZE out of the statement, so the server decides.
    f.size = tamano;
    // -1 leaves FILEGROWTH out. Otherwise the unit comes from fileGrowthType: 1 with type 0 gives
    // "1MB", 10 with type 1 gives "10%".
    f.fileGrowth = crecimiento;
    f.fileGrowthType = tipo;
    // Matters for data files, where it decides which one is written first after ON PRIMARY. The
    // log files in the cases pass false.
    f.primaryFile = primario;
    return f;
}

struct CasoCrear
{
    const char *nombre;
    // Filled in the order name, data files, log files. The two lists have the same element type,
    // so swapping them would still compile.
    DatabaseDefinition base;
    const char *sentencia;
};

class CrearBaseDeDatos : public ::testing::TestWithParam<CasoCrear>
{
};

TEST_P(CrearBaseDeDatos, SentenciaExacta)
{
    EXPECT_EQ(t(tsql::createDatabaseStatement(GetParam().base)), std::string(GetParam().sentencia));
}

// Quoting depends on the place: in [O'Neil ]]base] only the bracket is doubled, while in N'O''Neil
// ]base' only the apostrophe is. In the last case "dos" is listed first but isn't primary, so
// "Año" has to be moved ahead of it; SQL Server takes the first file after ON PRIMARY as the
// primary one.
const CasoCrear casosCrear[] = {
    // What the creation sets: data file growth 1 MB, primary, size left to the
    // server; log file 1 MB with 1 MB growth.
    {"RutasPorOmision",
     {QStringLiteral("Ventas"),
      {archivo("Ventas", "C:\\Datos\\Ventas_Data.mdf", 0, 1, 0, true)},
      {archivo("VentasLog", "C:\\Datos\\Ventas_Log.ldf", 1, 1, 0, false)}},
     "CREATE DATABASE [Ventas]\n"
     "ON PRIMARY (NAME = N'Ventas', FILENAME = N'C:\\Datos\\Ventas_Data.mdf', FILEGROWTH = 1MB)\n"
     "LOG ON (NAME = N'VentasLog', FILENAME = N'C:\\Datos\\Ventas_Log.ldf', SIZE = 1MB, FILEGROWTH "
     "= 1MB)"},
    {"RutasEscritasConComillaYServidorLinux",
     {QStringLiteral("O'Neil ]base"),
      {archivo("O'Neil ]base", "/var/opt/mssql/data/o'neil.mdf", 0, 1, 0, true)},
      {archivo("O'Neil ]baseLog", "/var/opt/mssql/data/o'neil.ldf", 1, 1, 0, false)}},
     "CREATE DATABASE [O'Neil ]]base]\n"
     "ON PRIMARY (NAME = N'O''Neil ]base', FILENAME = N'/var/opt/mssql/data/o''neil.mdf', "
     "FILEGROWTH = 1MB)\n"
     "LOG ON (NAME = N'O''Neil ]baseLog', FILENAME = N'/var/opt/mssql/data/o''neil.ldf', SIZE = "
     "1MB, FILEGROWTH = 1MB)"},
    {"CrecimientoEnPorcentajeYValoresDelServidor",
     {QStringLiteral("Año"),
      {archivo("dos", "d:\\b.ndf", 5, -1, 0, false), archivo("Año", "d:\\a.mdf", 0, 10, 1, true)},
      {archivo("AñoLog", "d:\\a.ldf", 0, -1, 0, false)}},
     "CREATE DATABASE [Año]\n"
     "ON PRIMARY (NAME = N'Año', FILENAME = N'd:\\a.mdf', FILEGROWTH = 10%),\n"
     "    (NAME = N'dos', FILENAME = N'd:\\b.ndf', SIZE = 5MB)\n"
     "LOG ON (NAME = N'AñoLog', FILENAME = N'd:\\a.ldf')"},
};

INSTANTIATE_TEST_SUITE_P(Crear, CrearBaseDeDatos, ::testing::ValuesIn(casosCrear),
                         [](const auto &info) { return std::string(info.param.nombre); });

// --- Data directory ---------------------------------------------------------------------

TEST(CarpetaDeDatos, TerminaEnElSeparadorQueUsaElServidor)
{
    // True means the text is already a directory. One that ends in its separator must come back
    // unchanged, without a second one.
    EXPECT_EQ(
        t(tsql::directoryWithSeparator(QStringLiteral("C:\\Program Files\\MSSQL\\DATA\\"), true)),
        "C:\\Program Files\\MSSQL\\DATA\\");
    EXPECT_EQ(t(tsql::directoryWithSeparator(QStringLiteral("C:\\MSSQL\\DATA"), true)),
              "C:\\MSSQL\\DATA\\");
    // The separator is taken from the path itself, so a Linux server's directory gets a slash even
    // if the client runs on Windows.
    EXPECT_EQ(t(tsql::directoryWithSeparator(QStringLiteral("/var/opt/mssql/data"), true)),
              "/var/opt/mssql/data/");
    // False means the text is a file's path: everything after the last separator is cut and the
    // separator is kept.
    EXPECT_EQ(t(tsql::directoryWithSeparator(QStringLiteral("C:\\MSSQL\\DATA\\master.mdf"), false)),
              "C:\\MSSQL\\DATA\\");
    EXPECT_EQ(
        t(tsql::directoryWithSeparator(QStringLiteral("/var/opt/mssql/data/master.mdf"), false)),
        "/var/opt/mssql/data/");
    // A bare file name has no directory to give, and the result is empty instead of a guess.
    EXPECT_EQ(t(tsql::directoryWithSeparator(QStringLiteral("master.mdf"), false)), "");
}

// --- Quoting and the identity-insert batch ------------------------------------------------

TEST(Comillas, CorchetesYLiteralesUnicode)
{
    EXPECT_EQ(t(tsql::quoteIdentifier(QStringLiteral("a]b"))), "[a]]b]");
    // Only closing brackets are doubled. "[x]]" keeps its opening one, its two closing ones become
    // four, and the outer pair is added around them, so the text ends in five.
    EXPECT_EQ(t(tsql::quoteIdentifier(QStringLiteral("[x]]"))), "[[x]]]]]");
    EXPECT_EQ(t(tsql::literal(QStringLiteral("O'Brien"))), "N'O''Brien'");
    // Two layers in a fixed order: each part is first quoted as an identifier, B]r giving B]]r,
    // and then the whole is made a literal, which doubles the apostrophe. Doing only one of them
    // would break either the name or the string.
    EXPECT_EQ(t(tsql::objectLiteral(QStringLiteral("dbo"), QStringLiteral("O'B]r"))),
              "N'[dbo].[O''B]]r]'");
    // An empty schema stands for dbo.
    EXPECT_EQ(t(tsql::objectLiteral(QString(), QStringLiteral("t"))), "N'[dbo].[t]'");
}

// --- The name in a module's header ----------------------------------------------

struct CasoCabecera
{
    const char *nombre;
    const char *definicion;
    const char *esquema;
    const char *modulo;
    // The schema the server would assume for a name written without one. It decides whether a
    // header lacking a schema has to be completed.
    const char *esquemaPorOmision;
    const char *resultado;
};

class CabeceraDeModulo : public ::testing::TestWithParam<CasoCabecera>
{
};

// The stored text of a module can carry an old name or schema, and only its header may be
// adjusted; the body and the comments before it must come through untouched.
TEST_P(CabeceraDeModulo, NombraAlModuloComoSeLlamaHoy)
{
    const CasoCabecera &c = GetParam();
    EXPECT_EQ(t(tsql::renameModuleHeader(QString::fromUtf8(c.definicion), QString::fromUtf8(c.esquema),
                                         QString::fromUtf8(c.modulo),
                                         QString::fromUtf8(c.esquemaPorOmision))),
              std::string(c.resultado));
}

// A header that already leads to the right module keeps its text exactly, line breaks included. If
// just the schema is missing and the default is another, it is put in front: "p" becomes "[dbo].p"
// when the default is ventas. If the name or the schema differs, both parts are rewritten in
// brackets and blanks around the dot disappear, so "[dbo] . [vie]]jo]" turns into
// "[dbo].[nue]]vo]". Text that doesn't begin with a CREATE header, such as ALTER PROCEDURE, is
// returned as it came.
const CasoCabecera casosCabecera[] = {
    {"ElMismoNombreNoCambiaNada", "CREATE PROCEDURE dbo.p AS SELECT 1", "dbo", "p", "dbo",
     "CREATE PROCEDURE dbo.p AS SELECT 1"},
    {"SinEsquemaYElDeSiempreNoCambiaNada", "create proc p\r\nas select 'a\r\nb'", "dbo", "p",
     "dbo", "create proc p\r\nas select 'a\r\nb'"},
    {"SinEsquemaConOtroPorOmisionLoGana", "CREATE PROC p AS SELECT 1", "dbo", "p", "ventas",
     "CREATE PROC [dbo].p AS SELECT 1"},
    {"RenombradoConComentariosDelante",
     "-- uno\n/* dos /* anidado */ */ CREATE  FUNCTION [dbo] . [vie]]jo](@x int) RETURNS int",
     "dbo", "nue]vo", "dbo",
     "-- uno\n/* dos /* anidado */ */ CREATE  FUNCTION [dbo].[nue]]vo](@x int) RETURNS int"},
    {"CambioDeEsquema", "CREATE OR ALTER PROCEDURE \"viejo\".p AS SELECT 1", "nuevo", "p", "dbo",
     "CREATE OR ALTER PROCEDURE [nuevo].[p] AS SELECT 1"},
    {"SinCabeceraReconocibleQuedaIgual", "ALTER PROCEDURE p AS SELECT 1", "dbo", "q", "dbo",
     "ALTER PROCEDURE p AS SELECT 1"},
    {"VistaRenombradaConSusColumnas", "CREATE VIEW dbo.vieja (a, b) AS SELECT 1, 2", "dbo",
     "nueva", "dbo", "CREATE VIEW [dbo].[nueva] (a, b) AS SELECT 1, 2"},
    // A trigger lives in its table's schema: its text needs none.
    {"DisparadorSinEsquemaQuedaIgual", "CREATE TRIGGER tr ON ventas.t AFTER INSERT AS SELECT 1",
     "ventas", "tr", "ventas", "CREATE TRIGGER tr ON ventas.t AFTER INSERT AS SELECT 1"},
    {"DisparadorRenombrado", "CREATE TRIGGER ventas.viejo ON ventas.t AFTER INSERT AS SELECT 1",
     "ventas", "nuevo", "ventas",
     "CREATE TRIGGER [ventas].[nuevo] ON ventas.t AFTER INSERT AS SELECT 1"},
};

INSTANTIATE_TEST_SUITE_P(Modulos, CabeceraDeModulo, ::testing::ValuesIn(casosCabecera),
                         [](const auto &info) { return std::string(info.param.nombre); });

// With the identity flag false there is no wrapper: the count simply follows the statement. It
// must come directly after the INSERT, because ROWCOUNT_BIG() reports on the statement just before
// it.
TEST(InsercionConIdentidad, SinIdentidadEsLaSentenciaYLaCuentaDeSusFilas)
{
    const QString s = QStringLiteral("INSERT INTO [d].[dbo].[t] ([a]) SELECT [a] FROM [o].[dbo].[t]");
    EXPECT_EQ(t(tsql::insertBatch(QStringLiteral("[dbo].[t]"), s, false, true)),
              "INSERT INTO [d].[dbo].[t] ([a]) SELECT [a] FROM [o].[dbo].[t]\n"
              "SELECT ROWCOUNT_BIG() AS [filas_insertadas_orveldata]");
}

// The rows a batch's results tell through the count's column, added up;
// other results count nothing.
TEST(InsercionConIdentidad, LasFilasSeLeenDeLaColumnaDeLaCuenta)
{
    // Builds a result shaped like the one insertBatch's final SELECT returns: one column with the
    // agreed name and one row holding the count as text.
    const auto cuenta = [](const char *filas) {
        QueryResultData r;
        r.columns = QStringList{tsql::insertedRowsColumn()};
        r.rows.push_back(QStringList{QString::fromLatin1(filas)});
        return r;
    };
    // A result with a number under another column name. Its 7 must not appear in any of the totals
    // below.
    QueryResultData otra;
    otra.columns = QStringList{QStringLiteral("n")};
    otra.rows.push_back(QStringList{QStringLiteral("7")});
    // -1 means that no count was found, which callers can tell apart from 0, an INSERT that ran
    // and added nothing.
    EXPECT_EQ(tsql::insertedRows({}), -1);
    EXPECT_EQ(tsql::insertedRows({otra}), -1);
    EXPECT_EQ(tsql::insertedRows({cuenta("0")}), 0);
    // 3 + 4000000000 doesn't fit in 32 bits, so both the parsing and the sum need a 64-bit type.
    EXPECT_EQ(tsql::insertedRows({otra, cuenta("3"), cuenta("4000000000")}), 4000000003LL);
    // The second argument is a starting total: 5 + 2 = 7. If the results hold no count it comes
    // back unchanged, as the next check shows, and not as -1.
    EXPECT_EQ(tsql::insertedRows({cuenta("2")}, 5), 7);
    EXPECT_EQ(tsql::insertedRows({otra}, 5), 5);
}

// SQL Server lets only one table per session have IDENTITY_INSERT on, so leaving it on would make
// the next table's SET fail. THROW leaves the batch, which is why OFF appears both in the CATCH,
// before it, and after the block for the normal path.
TEST(InsercionConIdentidad, ApagaIdentityInsertTambienCuandoFallaYRelanzaElErrorOriginal)
{
    const QString s = QStringLiteral("INSERT INTO [d].[dbo].[t] ([id],[n]) SELECT [id],[n] FROM "
                                     "[o].[dbo].[t] WHERE [n] <> 'x'");
    // The INSERT runs through sp_executesql because TRY doesn't catch errors in resolving names at
    // its own level, but does catch them from a nested call. Its apostrophes are doubled there,
    // 'x' becoming ''x''. The count is inside the same string, right behind the INSERT whose rows
    // it reports.
    EXPECT_EQ(t(tsql::insertBatch(QStringLiteral("[dbo].[t]"), s, true, true)),
              "SET IDENTITY_INSERT [dbo].[t] ON;\n"
              "BEGIN TRY\n"
              "    EXEC sys.sp_executesql N'INSERT INTO [d].[dbo].[t] ([id],[n]) SELECT [id],[n] "
              "FROM [o].[dbo].[t] WHERE [n] <> ''x''\n"
              "SELECT ROWCOUNT_BIG() AS [filas_insertadas_orveldata]';\n"
              "END TRY\n"
              "BEGIN CATCH\n"
              "    SET IDENTITY_INSERT [dbo].[t] OFF;\n"
              "    THROW;\n"
              "END CATCH;\n"
              "SET IDENTITY_INSERT [dbo].[t] OFF;");
}

// The last argument says whether the server knows THROW. Without it the error is raised again by
// RAISERROR, which accepts variables but not function calls as arguments, hence the DECLARE and
// SELECT.
TEST(InsercionConIdentidad, SinThrowElMensajeViajaComoArgumento)
{
    const QString s = QStringLiteral("INSERT INTO [d].[dbo].[t] ([id]) SELECT [id] FROM [o].[dbo].[t]");
    // The message is passed as the argument of '%s', so a percent sign in it isn't read as a
    // format. Severities above 18 need special rights and WITH LOG, so they are lowered to 16, and
    // the state is raised to at least 1. RAISERROR doesn't end the batch; RETURN does, before the
    // final OFF.
    EXPECT_EQ(t(tsql::insertBatch(QStringLiteral("[dbo].[t]"), s, true, false)),
              "SET IDENTITY_INSERT [dbo].[t] ON;\n"
              "BEGIN TRY\n"
              "    EXEC sys.sp_executesql N'INSERT INTO [d].[dbo].[t] ([id]) SELECT [id] FROM "
              "[o].[dbo].[t]\n"
              "SELECT ROWCOUNT_BIG() AS [filas_insertadas_orveldata]';\n"
              "END TRY\n"
              "BEGIN CATCH\n"
              "    DECLARE @mensaje nvarchar(2048), @severidad int, @estado int;\n"
              "    SELECT @mensaje = ERROR_MESSAGE(), @severidad = ERROR_SEVERITY(), @estado = "
              "ERROR_STATE();\n"
              "    SET IDENTITY_INSERT [dbo].[t] OFF;\n"
              "    IF @severidad > 18 SET @severidad = 16;\n"
              "    IF @estado < 1 SET @estado = 1;\n"
              "    RAISERROR(N'%s', @severidad, @estado, @mensaje);\n"
              "    RETURN;\n"
              "END CATCH;\n"
              "SET IDENTITY_INSERT [dbo].[t] OFF;");
}

// The short form matches what the other tests pass to insertBatch as its table, "[dbo].[t]".
TEST(InsercionConIdentidad, LaTablaSeNombraSinLaBaseDeDatos)
{
    EXPECT_EQ(t(tsql::withoutDatabasePart(QStringLiteral("[d].[dbo].[t]"))), "[dbo].[t]");
    // The doubled bracket doesn't close the name, so the first dot belongs to the database's name
    // "a].b". Cutting at the first dot would leave a broken piece.
    EXPECT_EQ(t(tsql::withoutDatabasePart(QStringLiteral("[a]].b].[s].[t]"))), "[s].[t]");
    // The first part is removed without counting how many there are, so a name that has no
    // database loses its schema. Callers must pass all three parts.
    EXPECT_EQ(t(tsql::withoutDatabasePart(QStringLiteral("[s].[t]"))), "[t]");
}

// --- Names of the source database in a script ----------------------------------

struct CasoRedirigir
{
    const char *nombre;
    const char *script;
    const char *resultado;
};

// GoogleTest finds this overload through the type's namespace, so it must stay next to
// CasoRedirigir. Without it the case would be printed as raw bytes, which here are just pointers.
void PrintTo(const CasoRedirigir &c, std::ostream *salida)
{
    *salida << c.nombre;
}

class RedirigirBase : public ::testing::TestWithParam<CasoRedirigir>
{
};

// From database "Origen" to "Dest]ino".
TEST_P(RedirigirBase, SoloLaParteDeLaBaseEnNombresDeTresYCuatroPartes)
{
    // The target's name holds a closing bracket on purpose: each replacement must come out quoted
    // as [Dest]]ino], whatever quoting the source used.
    EXPECT_EQ(t(tsql::retargetDatabase(QString::fromUtf8(GetParam().script),
                                       QStringLiteral("Origen"), QStringLiteral("Dest]ino"))),
              std::string(GetParam().resultado));
}

// Position decides what a four-part name means. In a FROM list "Origen.x.y.z" begins with a linked
// server and stays, while in a SELECT list "Origen.dbo.t.c" is a column whose first part is the
// database and changes. Two-part names have no database. Comparison ignores case but needs the
// whole part, so Origen2 and [Origen.dbo] don't match. Strings, comments and @Origen are left
// alone, and double quotes count as a name or a string according to the last SET
// QUOTED_IDENTIFIER. Blanks and comments between parts survive.
const CasoRedirigir casosRedirigir[] = {
    {"TresPartesSimples", "SELECT * FROM Origen.dbo.t", "SELECT * FROM [Dest]]ino].dbo.t"},
    {"TresPartesEntreCorchetes", "SELECT * FROM [Origen].[dbo].[t]",
     "SELECT * FROM [Dest]]ino].[dbo].[t]"},
    {"SinDistinguirMayusculas", "SELECT * FROM ORIGEN.dbo.t JOIN [origen]..u ON 1 = 1",
     "SELECT * FROM [Dest]]ino].dbo.t JOIN [Dest]]ino]..u ON 1 = 1"},
    {"DobleComillaEsNombre", "SELECT * FROM \"Origen\".\"dbo\".\"t\"",
     "SELECT * FROM [Dest]]ino].\"dbo\".\"t\""},
    {"EsquemaOmitido", "EXEC Origen..p 1", "EXEC [Dest]]ino]..p 1"},
    {"CuatroPartesDeUnServidorVinculadoQuedan",
     "SELECT * FROM Remoto.Origen.dbo.t, Origen.x.y.z JOIN Origen.dbo.u ON 1 = 1",
     "SELECT * FROM Remoto.Origen.dbo.t, Origen.x.y.z JOIN [Dest]]ino].dbo.u ON 1 = 1"},
    {"CuatroPartesDeUnaColumna",
     "SELECT Origen.dbo.t.c FROM Origen.dbo.t WHERE Origen.dbo.t.c > 0 ORDER BY Origen..t.c",
     "SELECT [Dest]]ino].dbo.t.c FROM [Dest]]ino].dbo.t WHERE [Dest]]ino].dbo.t.c > 0 ORDER BY "
     "[Dest]]ino]..t.c"},
    {"TodasLasColumnasDeUnaTabla", "SELECT Origen.dbo.t.* FROM Origen.dbo.t",
     "SELECT [Dest]]ino].dbo.t.* FROM [Dest]]ino].dbo.t"},
    {"EsquemaConElNombreDeLaBase",
     "SELECT Origen.t.c FROM Origen.t JOIN Origen.Origen.u ON Origen.u.k = Origen.t.k",
     "SELECT Origen.t.c FROM Origen.t JOIN [Dest]]ino].Origen.u ON Origen.u.k = Origen.t.k"},
    {"ComentarioEntreLasPartes",
     "SELECT * FROM Origen/* la base */.dbo.t, Origen -- y\n..u, Origen./* a /* b */ */dbo.v",
     "SELECT * FROM [Dest]]ino]/* la base */.dbo.t, [Dest]]ino] -- y\n..u, "
     "[Dest]]ino]./* a /* b */ */dbo.v"},
    {"ComillasDoblesSonCadenaSinQuotedIdentifier",
     "SET ANSI_NULLS ON\nSET QUOTED_IDENTIFIER OFF\nSELECT \"Origen.dbo.t\" FROM Origen.dbo.t",
     "SET ANSI_NULLS ON\nSET QUOTED_IDENTIFIER OFF\nSELECT \"Origen.dbo.t\" FROM "
     "[Dest]]ino].dbo.t"},
    {"QuotedIdentifierDeVueltaEnUnaLista",
     "SET QUOTED_IDENTIFIER OFF\nSET ANSI_NULLS, QUOTED_IDENTIFIER ON\nSELECT * FROM \"Origen\".dbo.t",
     "SET QUOTED_IDENTIFIER OFF\nSET ANSI_NULLS, QUOTED_IDENTIFIER ON\nSELECT * FROM "
     "[Dest]]ino].dbo.t"},
    {"BlancosAlrededorDeLosPuntos", "SELECT * FROM Origen . dbo\n. t",
     "SELECT * FROM [Dest]]ino] . dbo\n. t"},
    {"LlamadaAFuncion", "SELECT Origen.dbo.doblar(2)", "SELECT [Dest]]ino].dbo.doblar(2)"},
    {"SinonimoConSuBase", "CREATE SYNONYM [dbo].[s] FOR [Origen].[dbo].[t]",
     "CREATE SYNONYM [dbo].[s] FOR [Dest]]ino].[dbo].[t]"},
    {"NombreConCorcheteDoblado", "SELECT * FROM [Ori]]gen].dbo.t",
     "SELECT * FROM [Ori]]gen].dbo.t"},
    {"DosPartesNoTienenBase", "SELECT Origen.t FROM Origen.t", "SELECT Origen.t FROM Origen.t"},
    {"OtraBaseQuedaIgual", "SELECT * FROM Origen2.dbo.t, [Origen ].dbo.t, OtraOrigen.dbo.t",
     "SELECT * FROM Origen2.dbo.t, [Origen ].dbo.t, OtraOrigen.dbo.t"},
    {"CadenasYCadenasUnicode",
     "SELECT 'Origen.dbo.t', N'Origen..t', 'it''s Origen.dbo.t' FROM Origen.dbo.t",
     "SELECT 'Origen.dbo.t', N'Origen..t', 'it''s Origen.dbo.t' FROM [Dest]]ino].dbo.t"},
    {"ComentariosDeLineaYDeBloqueAnidados",
     "-- Origen.dbo.t\n/* a /* Origen.dbo.t */ Origen.dbo.t */ SELECT 1 FROM Origen.dbo.t",
     "-- Origen.dbo.t\n/* a /* Origen.dbo.t */ Origen.dbo.t */ SELECT 1 FROM [Dest]]ino].dbo.t"},
    {"CorcheteConPuntoEsUnaParte", "SELECT * FROM [Origen.dbo].x.y",
     "SELECT * FROM [Origen.dbo].x.y"},
    {"VariablesYNumeros", "SELECT @Origen.value('.', 'int'), 1.5, 0x1F FROM Origen.s.t",
     "SELECT @Origen.value('.', 'int'), 1.5, 0x1F FROM [Dest]]ino].s.t"},
    {"TablaTemporalEnTempdb", "SELECT * FROM tempdb..#t, Origen..#u",
     "SELECT * FROM tempdb..#t, [Dest]]ino]..#u"},
};

INSTANTIATE_TEST_SUITE_P(Nombres, RedirigirBase, ::testing::ValuesIn(casosRedirigir),
                         [](const auto &info) { return std::string(info.param.nombre); });

// With equal names the script must come back identical. An ordinary replacement would still
// rewrite Origen as [Origen].
TEST(RedirigirBaseAunaMisma, DejaElScriptComoEsta)
{
    const QString s = QStringLiteral("SELECT * FROM Origen.dbo.t");
    EXPECT_EQ(tsql::retargetDatabase(s, QStringLiteral("Origen"), QStringLiteral("Origen")), s);
}

// --- Triggers off for one batch ---------------------------------------------------

TEST(DisparadoresApagados, LaTransaccionLosDevuelveAlEstadoDeAntesPorCadaSalida)
{
    // Holds a quoted value so that the expected texts show its apostrophes doubled once it is
    // nested inside N'...'.
    const QString lote = QStringLiteral("DELETE FROM [d].[dbo].[t] WHERE n = 'x'");
    const QString conThrow = tsql::withTriggersDisabled(
        QStringLiteral("[dbo].[t]"), {QStringLiteral("[dbo].[a]"), QStringLiteral("[dbo].[b]")},
        lote, true);
    // SQL Server undoes DISABLE TRIGGER with the transaction, so the ROLLBACK alone brings the
    // triggers back after an error and the CATCH needs no ENABLE. On success ENABLE comes before
    // COMMIT, so other sessions never see a committed state with them off. @@TRANCOUNT is checked
    // because the error may already have ended the transaction, and a ROLLBACK without one is
    // itself an error.
    EXPECT_EQ(t(conThrow), "BEGIN TRANSACTION;\n"
                           "BEGIN TRY\n"
                           "    DISABLE TRIGGER [dbo].[a], [dbo].[b] ON [dbo].[t];\n"
                           "    EXEC sys.sp_executesql N'DELETE FROM [d].[dbo].[t] WHERE n = "
                           "''x''';\n"
                           "    ENABLE TRIGGER [dbo].[a], [dbo].[b] ON [dbo].[t];\n"
                           "    COMMIT TRANSACTION;\n"
                           "END TRY\n"
                           "BEGIN CATCH\n"
                           "    IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION;\n"
                           "    THROW;\n"
                           "END CATCH;");
    // The form for servers without THROW saves the error in variables before rolling back, then
    // raises it with the same limits as insertBatch. It needs no RETURN, since nothing follows END
    // CATCH.
    EXPECT_EQ(t(tsql::withTriggersDisabled(QStringLiteral("[dbo].[t]"),
                                           {QStringLiteral("[dbo].[a]")}, lote, false)),
              "BEGIN TRANSACTION;\n"
              "BEGIN TRY\n"
              "    DISABLE TRIGGER [dbo].[a] ON [dbo].[t];\n"
              "    EXEC sys.sp_executesql N'DELETE FROM [d].[dbo].[t] WHERE n = ''x''';\n"
              "    ENABLE TRIGGER [dbo].[a] ON [dbo].[t];\n"
              "    COMMIT TRANSACTION;\n"
              "END TRY\n"
              "BEGIN CATCH\n"
              "    DECLARE @mensaje nvarchar(2048), @severidad int, @estado int;\n"
              "    SELECT @mensaje = ERROR_MESSAGE(), @severidad = ERROR_SEVERITY(), @estado = "
              "ERROR_STATE();\n"
              "    IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION;\n"
              "    IF @severidad > 18 SET @severidad = 16;\n"
              "    IF @estado < 1 SET @estado = 1;\n"
              "    RAISERROR(N'%s', @severidad, @estado, @mensaje);\n"
              "END CATCH;");
    // With no triggers to turn off the batch comes back as it was, without a transaction or
    // sp_executesql around it.
    EXPECT_EQ(tsql::withTriggersDisabled(QStringLiteral("[dbo].[t]"), {}, lote, true), lote);
    // The triggers end as they were: the catalog read before stays valid.
    EXPECT_TRUE(tsql::changesOnlyRows(conThrow));
    // An identity insert already carries its own TRY block and sp_executesql string, so wrapping
    // it nests one string in another and doubles the inner apostrophes again.
    const QString insercion = tsql::insertBatch(
        QStringLiteral("[dbo].[t]"),
        QStringLiteral("INSERT INTO [d].[dbo].[t] ([id]) SELECT [id] FROM [o].[dbo].[t]"), true,
        true);
    // changesOnlyRows must see through both wrappers. A false answer here would class a plain copy
    // of rows as a change to the catalog.
    EXPECT_TRUE(tsql::changesOnlyRows(tsql::withTriggersDisabled(
        QStringLiteral("[dbo].[t]"), {QStringLiteral("[dbo].[a]")}, insercion, true)));
}

} // namespace
