/*
 * Runs the tool's executable as a child process against a live database server and checks what it
 * leaves behind: its exit status, both output streams, its JSON report and the tables on the
 * server. The base fixture gives a test a temporary home folder and two databases named after it.
 * argumentos builds the command line, entorno the environment, and correr turns both into a
 * Corrida to check. A separate client prepares the rows beforehand and reads the outcome
 * afterwards, so the tool's own word is compared with the server's. The parameterized fixtures
 * send tables of cases down the same path.
 */
#include "ClienteRaiz.h"
#include "Configuracion.h"
#include "ServidorPrueba.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

// GoogleTest finds this by argument-dependent lookup, so it has to be in QString's own namespace,
// the global one, and not in the anonymous namespace below. With it a failed EXPECT_EQ shows
// quoted text and not a generic rendering of the characters.
inline void PrintTo(const QString &texto, std::ostream *salida)
{
    *salida << '"' << texto.toStdString() << '"';
}

namespace {

// Generous: only a hang fails on it.
constexpr int kSinColgarse = 180000;

// What correr hands back. The two outputs are read after the process ends, cmdline shortly after
// it starts, so a test can look at all of them at leisure.
struct Corrida
{
    // Stays -1 unless the process ended by itself. Exit codes on Unix go from 0 to 255, so a
    // crashed or killed run can't be mistaken for an expected status.
    int estado = -1;
    QString salida;  // standard output
    QString errores; // standard error
    QString cmdline; // the process's arguments, as ps shows them, read while it ran
};

// How the run gets its password.
enum class Contrasena
{
    // Passed by entorno in ORVELDATA_CONTRASENA; argumentos adds nothing for it.
    Variable,
    // argumentos writes the file with mode 0600 and names it on the command line, while entorno
    // leaves the variable unset, so the file is what the run has to use.
    Archivo,
    // The same file with mode 0644, which the run must refuse.
    ArchivoDeOtros,
    // Neither variable nor file: for the help and version runs, which have to work without a
    // login.
    Ninguna,
    // Sets the variable to a wrong password, so the command line is valid and the failure comes
    // from connecting.
    Errada
};

// The tool's executable run as a process: no display, no Qt platform, a home
// folder of its own (so no settings of the user's), no session bus (no
// keyring: the saved password is skipped without a word).
class PruebaLineaDeOrdenes : public ::testing::Test
{
protected:
    // Prepares the home folder, the client and the two databases, in that order. A test body can
    // count on m_cliente, m_origen and m_destino being set, because GoogleTest skips the body when
    // SetUp fails fatally or skips.
    void SetUp() override
    {
        REQUIERE_SERVIDOR_PRUEBA();
        ASSERT_TRUE(m_casa.isValid());
        m_cliente = std::make_unique<ClienteRaiz>(servidorPrueba().socket);
        const auto *prueba = ::testing::UnitTest::GetInstance()->current_test_info();
        // For a parameterized test, name() also holds the case: "TerminaConSuEstado/Completa"
        // becomes "terminaconsuestado_completa". With nothing but lowercase letters, digits and
        // underscores left, the name can go into the SQL texts below without escaping.
        QString nombre = QString::fromLatin1(prueba->name()).toLower();
        nombre.replace(QRegularExpression(QStringLiteral("[^a-z0-9]")), QStringLiteral("_"));
        // Keeps the end, where the case's name is, so cases of one test get different databases.
        // With the six characters of the prefix the name has at most 46, under MariaDB's limit of
        // 64. Two tests whose names share their last 40 characters would share their databases.
        nombre = nombre.right(40);
        m_origen = QStringLiteral("cli_o_") + nombre;
        m_destino = QStringLiteral("cli_d_") + nombre;
        m_cliente->recrear({m_origen, m_destino});
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp failed or skipped, and then the client may not
        // have been made.
        if (m_cliente)
            m_cliente->eliminar({m_origen, m_destino});
    }

    // Starts from the system's environment, so that libraries and paths still resolve, and takes
    // out what could change a run's outcome. A password variable set in the tester's own shell is
    // removed too; otherwise the cases with a file or no password would pick it up.
    QProcessEnvironment entorno(Contrasena contrasena) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char *v :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
              "XDG_RUNTIME_DIR", "ORVELDATA_CONTRASENA"})
            e.remove(QString::fromLatin1(v));
        // These three must agree with the paths ContrasenaGuardada writes to, since the tool has
        // to find there what that test saved.
        e.insert(QStringLiteral("HOME"), m_casa.path());
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), m_casa.filePath(QStringLiteral(".config")));
        e.insert(QStringLiteral("XDG_DATA_HOME"), m_casa.filePath(QStringLiteral(".local/share")));
        if (contrasena == Contrasena::Variable)
            e.insert(QStringLiteral("ORVELDATA_CONTRASENA"), servidorPrueba().contrasena);
        if (contrasena == Contrasena::Errada)
            e.insert(QStringLiteral("ORVELDATA_CONTRASENA"), QStringLiteral("no-es-esta"));
        // Removed before the loop that follows, so the run sees a destination password just when
        // the test put one in m_masEntorno.
        e.remove(QStringLiteral("ORVELDATA_CONTRASENA_DESTINO"));
        // Last, so that a test's own variables win over everything set above.
        for (const auto &[nombre, valor] : m_masEntorno)
            e.insert(nombre, valor);
        return e;
    }

    // Builds the usual copy command, with extra at the end. For the two file cases it also writes
    // the password file into the home folder, so the same Contrasena has to be given here and to
    // correr: this one handles the file, entorno the variable.
    QStringList argumentos(Contrasena contrasena, QStringList extra) const
    {
        QStringList a{QStringLiteral("copiar"),
                      QStringLiteral("--servidor"),
                      servidorPrueba().servidor,
                      QStringLiteral("--usuario"),
                      servidorPrueba().usuario,
                      QStringLiteral("--origen"),
                      m_origen,
                      QStringLiteral("--destino"),
                      m_destino};
        if (contrasena == Contrasena::Archivo || contrasena == Contrasena::ArchivoDeOtros) {
            const QString ruta = m_casa.filePath(QStringLiteral("contrasena"));
            QFile f(ruta);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The file ends in a line break, as one written with an editor would. The complete
            // copy that logs in with it shows that the break is not taken as part of the password.
            f.write(servidorPrueba().contrasena.toUtf8() + '\n');
            f.close();
            // Set explicitly, so the mode doesn't depend on the umask of whoever runs the tests:
            // 0600 for the owner's file, 0644 for the one others can read.
            f.setPermissions(contrasena == Contrasena::Archivo
                                 ? QFile::ReadOwner | QFile::WriteOwner
                                 : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                       QFile::ReadOther);
            a << QStringLiteral("--archivo-contrasena") << ruta;
        }
        // Extra options come after the usual ones, so a repeated option is seen second. The case
        // of the same server by its socket relies on that: its --destino follows the one given
        // above.
        return a + extra;
    }

    // Starts the tool; mientras runs while it is under way, with its pid.
    Corrida correr(const QStringList &args, Contrasena contrasena,
                   const std::function<void(QProcess &)> &mientras = {})
    {
        QProcess p;
        p.setProcessEnvironment(entorno(contrasena));
        p.start(QStringLiteral(ORVELDATA_EJECUTABLE), args);
        // EXPECT and not ASSERT, here and in the other helpers that return a value: GoogleTest's
        // ASSERT macros return nothing, so they compile just in functions that return void.
        EXPECT_TRUE(p.waitForStarted(30000));
        Corrida c;
        // Read before mientras and before the wait, because the arguments under /proc are gone
        // once the process has ended.
        c.cmdline = argumentosVistos(p);
        // Runs in this thread, between the start and the wait. The time it takes doesn't count
        // against the limit of the wait below, which starts afresh.
        if (mientras)
            mientras(p);
        EXPECT_TRUE(p.waitForFinished(kSinColgarse)) << "la herramienta no termino";
        // The expectation above doesn't stop the function, so a hung process is killed here and
        // waited for. Otherwise it could go on working in databases that TearDown is about to
        // drop.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        // exitCode has a meaning just after a normal exit. A tool that died of SIGTERM instead of
        // handling it gives -1, and so fails the signal tests that expect 3.
        c.estado = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        c.salida = QString::fromUtf8(p.readAllStandardOutput());
        c.errores = QString::fromUtf8(p.readAllStandardError());
        return c;
    }

    // What ps shows of the process: read once the process runs the tool.
    static QString argumentosVistos(QProcess &p)
    {
        // Between fork and exec, /proc can still show the arguments of the test program itself,
        // hence the repeated reading until the tool's subcommand appears. The limit is ten
        // seconds.
        QDeadlineTimer limite(10000);
        while (!limite.hasExpired() && p.state() == QProcess::Running) {
            std::ifstream f(QStringLiteral("/proc/%1/cmdline").arg(p.processId()).toStdString(),
                            std::ios::binary);
            std::string todo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            // The system ends each argument with a zero byte, the last one included. Turned into
            // spaces, "tool\0copiar\0--help\0" reads "tool copiar --help ", so a subcommand has a
            // space on both sides and a path that merely contains the word doesn't match.
            std::replace(todo.begin(), todo.end(), '\0', ' ');
            const QString texto = QString::fromStdString(todo);
            if (texto.contains(QStringLiteral(" copiar ")) ||
                texto.contains(QStringLiteral(" crear ")))
                return texto;
            QThread::msleep(10);
        }
        // Reached when no subcommand was seen, as with --version. The tests that look for a
        // password in cmdline have to bear in mind that an empty text contains none.
        return {};
    }

    QJsonObject leerJson(const QString &ruta) const
    {
        // A missing or malformed file gives an empty object. Callers see that as absent values,
        // which is why they read numbers with a default of -1 where 0 would be a valid answer.
        QFile f(ruta);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << ruta.toStdString();
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    static QJsonObject entradaDe(const QJsonObject &informe, const QString &tabla)
    {
        // Compares the whole name and returns the first match, or an empty object when the report
        // doesn't list the table; its fields then read as empty texts.
        for (const QJsonValue &v : informe.value(QStringLiteral("tablas")).toArray())
            if (v.toObject().value(QStringLiteral("nombre")).toString() == tabla)
                return v.toObject();
        return {};
    }

    // Two tables; the first one's rows break a check of the destination's
    // table, so a data-only copy fails on it and the second one is next.
    void tablaQueFalla()
    {
        // Row (2, 50) breaks CHECK (v < 10) while (1, 5) meets it, so the failure comes from the
        // data and not from the structure. b_bien has three good rows, and its count in the
        // destination tells whether the run went on: 0 or 3.
        m_cliente->ejecutar(
            QStringLiteral(
                "USE %1; CREATE TABLE a_falla (id INT PRIMARY KEY, v INT);"
                "INSERT INTO a_falla VALUES (1, 5), (2, 50);"
                "CREATE TABLE b_bien (id INT PRIMARY KEY, v INT);"
                "INSERT INTO b_bien VALUES (1, 1), (2, 2), (3, 3);"
                "USE %2; CREATE TABLE a_falla (id INT PRIMARY KEY, v INT, CHECK (v < 10));"
                "CREATE TABLE b_bien (id INT PRIMARY KEY, v INT);")
                .arg(ClienteRaiz::id(m_origen), ClienteRaiz::id(m_destino)));
    }

    QString contar(const QString &base, const QString &tabla) const
    {
        // The count comes back as text, so tests compare it with strings such as "0" or with
        // QString::number.
        return m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM %1.%2")
                                    .arg(ClienteRaiz::id(base), ClienteRaiz::id(tabla)));
    }

    // The run's home folder. QTemporaryDir deletes it with the fixture, and with it the password
    // files, settings and reports written there.
    QTemporaryDir m_casa;
    std::unique_ptr<ClienteRaiz> m_cliente;
    QString m_origen, m_destino;
    // Read by entorno when correr starts the process, so it must be filled before that call.
    std::vector<std::pair<QString, QString>> m_masEntorno; // more variables for the run
};

TEST_F(PruebaLineaDeOrdenes, UnaCopiaCompletaTerminaEnCeroYSuInformeJsonEsElDelServidor)
{
    // Three tables of different sizes and a view: 12345 + 1 + 0 rows give the total of 12.346
    // expected below, with a dot between thousands. The view must not count as a table. The
    // seq_1_to_N tables come from MariaDB's Sequence engine.
    m_cliente->ejecutar(
        QStringLiteral("USE %1; CREATE TABLE uno (id INT PRIMARY KEY, t VARCHAR(20));"
                       "INSERT INTO uno SELECT seq, CONCAT('fila ', seq) FROM seq_1_to_12345;"
                       "CREATE TABLE dos (id INT PRIMARY KEY); INSERT INTO dos VALUES (7);"
                       "CREATE TABLE vacia (id INT PRIMARY KEY);"
                       "CREATE VIEW vista AS SELECT id FROM dos;")
            .arg(ClienteRaiz::id(m_origen)));
    const QString json = m_casa.filePath(QStringLiteral("informe.json"));
    const Corrida c =
        correr(argumentos(Contrasena::Archivo, {QStringLiteral("--informe-json"), json}),
               Contrasena::Archivo);
    ASSERT_EQ(c.estado, 0) << c.errores.toStdString();
    EXPECT_TRUE(c.salida.contains(QStringLiteral("Tabla uno: 12.345 filas en")))
        << c.salida.toStdString();
    EXPECT_TRUE(c.salida.contains(QStringLiteral("Total: 3 tablas copiadas con 12.346 filas")));
    EXPECT_TRUE(c.errores.contains(QStringLiteral("contrasena: del archivo")));

    const QJsonObject informe = leerJson(json);
    // The default of -1 keeps a report without the field from passing as status 0.
    EXPECT_EQ(informe.value(QStringLiteral("estado_de_salida")).toInt(-1), 0);
    // The names come from the server and not from the report, so a table that was copied but not
    // reported, or reported but not copied, shows up as a difference.
    const QStringList tablas =
        m_cliente->columna(QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES "
                                          "WHERE TABLE_SCHEMA = '%1' AND TABLE_TYPE = 'BASE TABLE' "
                                          "ORDER BY TABLE_NAME")
                               .arg(m_destino));
    ASSERT_EQ(tablas,
              (QStringList{QStringLiteral("dos"), QStringLiteral("uno"), QStringLiteral("vacia")}));
    EXPECT_EQ(informe.value(QStringLiteral("tablas")).toArray().size(), tablas.size());
    for (const QString &t : tablas) {
        const QJsonObject e = entradaDe(informe, t);
        EXPECT_EQ(e.value(QStringLiteral("estado")).toString(), QStringLiteral("copiada"))
            << t.toStdString();
        // vacia has 0 rows, a valid count, so the default for a missing field has to be something
        // else: -1 can't equal what COUNT(*) returns.
        EXPECT_EQ(QString::number(e.value(QStringLiteral("filas")).toInteger(-1)),
                  contar(m_destino, t))
            << t.toStdString();
        EXPECT_TRUE(e.value(QStringLiteral("segundos")).isDouble());
    }
    const QJsonArray objetos = informe.value(QStringLiteral("objetos")).toArray();
    ASSERT_EQ(objetos.size(), 1);
    EXPECT_EQ(objetos[0].toObject().value(QStringLiteral("nombre")).toString(),
              QStringLiteral("vista"));
    EXPECT_EQ(objetos[0].toObject().value(QStringLiteral("estado")).toString(),
              QStringLiteral("creado"));

    // Not in the arguments ps shows, nor in anything the run wrote.
    const QString clave = servidorPrueba().contrasena;
    // Checked first, because the search for the password in an empty text would pass without
    // showing anything.
    EXPECT_FALSE(c.cmdline.isEmpty());
    EXPECT_FALSE(c.cmdline.contains(clave));
    EXPECT_FALSE(c.salida.contains(clave));
    EXPECT_FALSE(c.errores.contains(clave));
    // Searched as raw text and not field by field, so the password would be found wherever in the
    // report it was.
    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QString::fromUtf8(f.readAll()).contains(clave));
}

// --- Each exit status but those of the failed tables and the signal ---------

struct CasoDeSalida
{
    const char *nombre;
    Contrasena contrasena;
    // Receives the full usual command, --informe-json included, and returns the one to run. It is
    // a function because the database names aren't known yet when the cases are built.
    std::function<QStringList(const QStringList &)> argumentos; // from the usual ones
    int estado;
    const char *enErrores; // a text standard error holds
};

// Without this GoogleTest would print the case's bytes; the name is enough to tell which one
// failed. The other case types below have the same need.
void PrintTo(const CasoDeSalida &caso, std::ostream *salida)
{
    *salida << caso.nombre;
}

class SalidaPorCaso : public PruebaLineaDeOrdenes,
                      public ::testing::WithParamInterface<CasoDeSalida>
{
};

// Runs one case of the table below on a source with a single one-row table, then checks the status
// against three witnesses: standard error, the report if there is one, and the destination's list
// of tables.
TEST_P(SalidaPorCaso, TerminaConSuEstado)
{
    m_cliente->ejecutar(QStringLiteral("USE %1; CREATE TABLE t (id INT PRIMARY KEY);"
                                       "INSERT INTO t VALUES (1);")
                            .arg(ClienteRaiz::id(m_origen)));
    const CasoDeSalida &caso = GetParam();
    const QString json = m_casa.filePath(QStringLiteral("informe.json"));
    const Corrida c = correr(
        caso.argumentos(argumentos(caso.contrasena, {QStringLiteral("--informe-json"), json})),
        caso.contrasena);
    EXPECT_EQ(c.estado, caso.estado) << c.errores.toStdString();
    EXPECT_TRUE(c.errores.contains(QString::fromUtf8(caso.enErrores))) << c.errores.toStdString();
    // A run that reached the server writes its report with its status, and
    // the error box's text, in the server's words.
    if (QFile::exists(json)) {
        const QJsonObject informe = leerJson(json);
        // The status in the report must equal the one the process returned; scripts may read
        // either.
        EXPECT_EQ(informe.value(QStringLiteral("estado_de_salida")).toInt(-1), caso.estado);
        if (caso.estado == 4)
            EXPECT_FALSE(informe.value(QStringLiteral("error")).toString().isEmpty());
        EXPECT_FALSE(
            QJsonDocument(informe).toJson().contains(servidorPrueba().contrasena.toUtf8()));
    } else {
        // Two kinds of run may end without a report: incorrect usage, and a password file that is
        // refused. In the others a missing file is a failure, even when the connection was what
        // went wrong.
        EXPECT_TRUE(caso.estado == 64 || caso.contrasena == Contrasena::ArchivoDeOtros)
            << "sin informe JSON";
    }
    EXPECT_FALSE(c.errores.contains(servidorPrueba().contrasena));
    EXPECT_FALSE(c.salida.contains(servidorPrueba().contrasena));
    // Nothing of an unfinished run is left in the destination.
    if (caso.estado != 0) {
        // Holds for status 1 as well: with --datos the table is missing in the destination and
        // must not be created there.
        EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES "
                                                  "WHERE TABLE_SCHEMA = '%1'")
                                       .arg(m_destino)),
                  QStringLiteral("0"));
    }
}

QStringList igual(const QStringList &a)
{
    return a;
}

// Replaces the value that follows an option, leaving its position alone: in {"--destino", "b"} the
// option is at 0 and the value at 1. The option must not be the last element. When it is absent
// the arguments come back unchanged, so a misspelled option would silently test the usual command.
QStringList con(const QStringList &a, const QString &opcion, const QString &valor)
{
    QStringList r = a;
    const int i = int(r.indexOf(opcion));
    if (i >= 0)
        r[i + 1] = valor;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Estados, SalidaPorCaso,
    ::testing::Values(
        CasoDeSalida{"Completa", Contrasena::Variable, igual, 0,
                     "contrasena: de la variable de entorno ORVELDATA_CONTRASENA"},
        CasoDeSalida{
            "DatosSinLaTablaEnElDestinoTerminaConFallas", Contrasena::Variable,
            [](const QStringList &a) { return a + QStringList{QStringLiteral("--datos")}; }, 1,
            "Hubo 1 tabla que no existe en el destino"},
        CasoDeSalida{"LaMismaBaseSeNiegaAntesDeCambiarNada", Contrasena::Variable,
                     [](const QStringList &a) {
                         // Takes the value after --origen, the test's own source database, and
                         // gives it to --destino too.
                         return con(a, QStringLiteral("--destino"),
                                    a.at(a.indexOf(QStringLiteral("--origen")) + 1));
                     },
                     2, "La base de datos de origen y la de destino son la misma"},
        CasoDeSalida{"UnArchivoDeContrasenaQueOtrosLeenSeNiega", Contrasena::ArchivoDeOtros, igual,
                     2, "lo pueden leer o cambiar otros usuarios"},
        CasoDeSalida{"UnaContrasenaErradaNoConecta", Contrasena::Errada, igual, 4, "Access denied"},
        CasoDeSalida{"UnServidorQueNoEstaNoConecta", Contrasena::Variable,
                     [](const QStringList &a) {
                         // The password is right here, so what fails is reaching a server. The
                         // expected text is just the prefix, as the rest depends on the client
                         // library and the system.
                         return con(a, QStringLiteral("--servidor"),
                                    QStringLiteral("mariadb://127.0.0.1:1"));
                     },
                     4, "error: "},
        CasoDeSalida{
            "UnaOpcionDesconocidaEsUsoIncorrecto", Contrasena::Variable,
            [](const QStringList &a) { return a + QStringList{QStringLiteral("--contrasena=x")}; },
            64, "vea --help"},
        CasoDeSalida{"SinDestinoEsUsoIncorrecto", Contrasena::Variable,
                     [](const QStringList &a) {
                         // Takes out two elements, the option and its value; leaving the value
                         // behind would make a stray argument of it and test something else.
                         QStringList r = a;
                         const int i = int(r.indexOf(QStringLiteral("--destino")));
                         r.remove(i, 2);
                         return r;
                     },
                     64, "faltan --origen y --destino"}),
    [](const ::testing::TestParamInfo<CasoDeSalida> &i) { return std::string(i.param.nombre); });

// --- The policy for a failed table, both ways --------------------------------

struct CasoDePolitica
{
    const char *nombre;
    // Adds --seguir to the run. Without it the first failure ends the copy, with status 3; with it
    // the remaining tables are copied and the status is 1.
    bool seguir;
    int estado;
    const char *filasDeLaSiguiente; // b_bien's rows in the destination
    const char *respuesta;          // the answer the report tells
};

void PrintTo(const CasoDePolitica &caso, std::ostream *salida)
{
    *salida << caso.nombre;
}

class PoliticaDeFallas : public PruebaLineaDeOrdenes,
                         public ::testing::WithParamInterface<CasoDePolitica>
{
};

// Both cases start from the same failing table and differ in one option, so a change in b_bien's
// count or in the status can come from nothing else.
TEST_P(PoliticaDeFallas, UnaTablaQueFallaDetieneOSigueSegunLaOpcion)
{
    tablaQueFalla();
    const CasoDePolitica &caso = GetParam();
    const QString json = m_casa.filePath(QStringLiteral("informe.json"));
    // --datos makes the run use the tables that tablaQueFalla created in the destination. They
    // have to be those, since the check that rejects the row exists there and not in the source.
    QStringList extra{QStringLiteral("--datos"), QStringLiteral("--informe-json"), json};
    if (caso.seguir)
        extra << QStringLiteral("--seguir");
    const Corrida c = correr(argumentos(Contrasena::Variable, extra), Contrasena::Variable);
    EXPECT_EQ(c.estado, caso.estado) << c.errores.toStdString();
    EXPECT_EQ(contar(m_destino, QStringLiteral("b_bien")),
              QString::fromUtf8(caso.filasDeLaSiguiente));
    // Row (1, 5) meets the check, yet it must not stay either: a failed table ends with no rows,
    // whether or not the run goes on.
    EXPECT_EQ(contar(m_destino, QStringLiteral("a_falla")), QStringLiteral("0"));

    // The server's words, on standard error and in the report.
    EXPECT_TRUE(c.errores.contains(QStringLiteral("CONSTRAINT"))) << c.errores.toStdString();
    const QJsonObject falla = entradaDe(leerJson(json), QStringLiteral("a_falla"));
    EXPECT_EQ(falla.value(QStringLiteral("estado")).toString(), QStringLiteral("error"));
    EXPECT_TRUE(
        falla.value(QStringLiteral("mensaje")).toString().contains(QStringLiteral("CONSTRAINT")));
    // The answer is reported as if someone had replied to a question about the failure: "se
    // respondio No" without --seguir, "se respondio Si" with it.
    EXPECT_EQ(falla.value(QStringLiteral("respuesta")).toString(),
              QString::fromUtf8(caso.respuesta));
    EXPECT_TRUE(c.salida.contains(QStringLiteral("Tabla a_falla: error: ")))
        << c.salida.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Politica, PoliticaDeFallas,
                         ::testing::Values(CasoDePolitica{"SinSeguirSeDetieneYTerminaAMedias",
                                                          false, 3, "0", "se respondio No"},
                                           CasoDePolitica{"ConSeguirCopiaElRestoYTerminaConFallas",
                                                          true, 1, "3", "se respondio Si"}),
                         [](const ::testing::TestParamInfo<CasoDePolitica> &i) {
                             return std::string(i.param.nombre);
                         });

// --- A signal in the middle of a large table --------------------------------

struct CasoDeSenal
{
    const char *nombre;
    int senal;
    int cuantas;     // sent one after the other
    bool conInforme; // the report of the run is written (a second signal does not wait for it)
};

void PrintTo(const CasoDeSenal &caso, std::ostream *salida)
{
    *salida << caso.nombre;
}

class Senal : public PruebaLineaDeOrdenes, public ::testing::WithParamInterface<CasoDeSenal>
{
};

// Interrupts the copy while the server is filling the big table, then checks two things: that the
// process ended in order, with its status and messages, and that the server isn't left working on
// the statement. Ending a client doesn't by itself guarantee that its running statement stops.
TEST_P(Senal, EnMedioDeUnaTablaGrandeDetieneSuSentenciaEnElServidor)
{
    const CasoDeSenal &caso = GetParam();
    // Two million rows of 200 characters are about 400 MB of text, so that the fill lasts long
    // enough to be caught by a look every 20 ms.
    constexpr int kFilas = 2000000;
    m_cliente->ejecutar(
        QStringLiteral(
            "USE %1; CREATE TABLE chica (id INT PRIMARY KEY); INSERT INTO chica VALUES (1);"
            "CREATE TABLE grande (id INT PRIMARY KEY, t VARCHAR(200));"
            "INSERT INTO grande SELECT seq, REPEAT('x', 200) FROM seq_1_to_%2;")
            .arg(ClienteRaiz::id(m_origen))
            .arg(kFilas));
    // Counts the statements of the tool's login that name both the destination and grande.
    // QString::arg leaves "%%" as it is, and LIKE takes two wildcards as one. This query holds
    // both words itself, so it would count itself if m_cliente used the same login as the tool.
    const QString deLaHerramienta =
        QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '%1' "
                       "AND INFO LIKE '%%%2%%grande%%'")
            .arg(servidorPrueba().usuario, m_destino);
    const QString json = m_casa.filePath(QStringLiteral("informe.json"));
    // Tells a run that was signalled from one that was not because the statement didn't show up in
    // time; without it the second would fail on its status, with a misleading message.
    bool enviada = false;
    const Corrida c =
        correr(argumentos(Contrasena::Variable, {QStringLiteral("--informe-json"), json}),
               Contrasena::Variable, [&](QProcess &p) {
                   // Once the server runs the big table's fill, and while it does.
                   QDeadlineTimer limite(kSinColgarse);
                   // Polls the server and not the tool's output, because the signal must arrive
                   // while the statement is really running there.
                   while (!limite.hasExpired() && p.state() == QProcess::Running) {
                       if (m_cliente->valor(deLaHerramienta).toInt() > 0) {
                           // Sent without a pause, so that with two signals the second comes while
                           // the tool is still dealing with the first.
                           for (int i = 0; i < caso.cuantas; ++i)
                               ::kill(pid_t(p.processId()), caso.senal);
                           enviada = true;
                           return;
                       }
                       QThread::msleep(20);
                   }
               });
    ASSERT_TRUE(enviada) << "la tabla grande no llego a copiarse: " << c.errores.toStdString();
    // 3 is the status of a copy left half done, the same as when a failed table stops it.
    EXPECT_EQ(c.estado, 3) << c.errores.toStdString();
    const QString nombre =
        caso.senal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
    // The message has to name the signal that was sent, so SIGINT and SIGTERM can't share a fixed
    // text.
    EXPECT_TRUE(c.errores.contains(nombre + QStringLiteral(": se detiene la copia")))
        << c.errores.toStdString();
    if (caso.conInforme) {
        // The state of each table in the destination, as the error box tells it.
        EXPECT_TRUE(c.salida.contains(QStringLiteral("Estado de las tablas en el destino")))
            << c.salida.toStdString();
        EXPECT_TRUE(c.salida.contains(QStringLiteral("  grande: "))) << c.salida.toStdString();
        const QJsonObject informe = leerJson(json);
        // A missing field reads as 0 here, which still differs from 3.
        EXPECT_EQ(informe.value(QStringLiteral("estado_de_salida")).toInt(), 3);
        EXPECT_FALSE(entradaDe(informe, QStringLiteral("grande"))
                         .value(QStringLiteral("estado_en_destino"))
                         .toString()
                         .isEmpty());
    }
    // Once the server has rolled back what the stopped statement wrote, none
    // of the tool's is left there, and the big table did not get the rows a
    // statement left to run would have finished.
    QDeadlineTimer limite(kSinColgarse);
    // Waits again, with a limit of its own, as undoing the rows written so far can take the server
    // much longer than the process takes to exit.
    while (!limite.hasExpired() && m_cliente->valor(deLaHerramienta).toInt() > 0)
        QThread::msleep(50);
    // Asked once more because the loop also ends when the limit runs out.
    EXPECT_EQ(m_cliente->valor(deLaHerramienta), QStringLiteral("0"));
    // Unequal to 2000000 and not equal to 0: the test leaves open what state the table is left in,
    // as long as it isn't the complete copy.
    EXPECT_NE(contar(m_destino, QStringLiteral("grande")), QString::number(kFilas));
}

INSTANTIATE_TEST_SUITE_P(
    Senales, Senal,
    ::testing::Values(CasoDeSenal{"Sigterm", SIGTERM, 1, true},
                      CasoDeSenal{"Sigint", SIGINT, 1, true},
                      CasoDeSenal{"DosSigtermNoDejanLaSentencia", SIGTERM, 2, false}),
    [](const ::testing::TestParamInfo<CasoDeSenal> &i) { return std::string(i.param.nombre); });

// The JSON report names each table as the run does, whatever its name holds:
// a table named with ": " in it is one entry, with the state in the
// destination that the text gives it.
TEST_F(PruebaLineaDeOrdenes, ElInformeJsonNombraCadaTablaComoLaCorrida)
{
    // Text lines have the form "  name: state", so cutting "  c: d: state" at the first ": " would
    // give a table called "c". A report built by cutting the text that way would fail this test.
    m_cliente->ejecutar(
        QStringLiteral("USE %1; CREATE TABLE `c: d` (id INT PRIMARY KEY);"
                       "INSERT INTO `c: d` VALUES (1);"
                       "CREATE TABLE grande (id INT PRIMARY KEY, t VARCHAR(200));"
                       "INSERT INTO grande SELECT seq, REPEAT('x', 200) FROM seq_1_to_1000000;")
            .arg(ClienteRaiz::id(m_origen)));
    const QString deLaHerramienta =
        QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '%1' "
                       "AND INFO LIKE '%%%2%%grande%%'")
            .arg(servidorPrueba().usuario, m_destino);
    const QString json = m_casa.filePath(QStringLiteral("informe.json"));
    bool enviada = false;
    // Stopped in grande's fill, so that the report tells each table's state.
    const Corrida c =
        correr(argumentos(Contrasena::Variable, {QStringLiteral("--informe-json"), json}),
               Contrasena::Variable, [&](QProcess &p) {
                   QDeadlineTimer limite(kSinColgarse);
                   while (!limite.hasExpired() && p.state() == QProcess::Running) {
                       if (m_cliente->valor(deLaHerramienta).toInt() > 0) {
                           ::kill(pid_t(p.processId()), SIGTERM);
                           // Set just after the signal, so the assertion below can rely on the run
                           // having been interrupted during grande's fill.
                           enviada = true;
                           return;
                       }
                       QThread::msleep(20);
                   }
               });
    ASSERT_TRUE(enviada) << "la tabla grande no llego a copiarse: " << c.errores.toStdString();
    ASSERT_EQ(c.estado, 3) << c.errores.toStdString();
    // With MultilineOption, ^ and $ match at each line of the output and not just at its ends. The
    // name is written out in full in the pattern, so the group captures what follows it up to the
    // end of the line: the state alone.
    const QRegularExpression estado(QStringLiteral("^  c: d: (.+)$"),
                                    QRegularExpression::MultilineOption);
    const QString enElTexto = estado.match(c.salida).captured(1);
    // No match gives an empty text, which would equal the empty value of a missing JSON field in
    // the last check. Stopping here keeps two absences from passing as agreement.
    ASSERT_FALSE(enElTexto.isEmpty()) << c.salida.toStdString();

    const QJsonObject informe = leerJson(json);
    QStringList nombres;
    for (const QJsonValue &v : informe.value(QStringLiteral("tablas")).toArray())
        nombres << v.toObject().value(QStringLiteral("nombre")).toString();
    // Sorted so the comparison doesn't depend on the report's order. Comparing the whole list also
    // catches an extra entry, such as one for half of a split name.
    nombres.sort();
    EXPECT_EQ(nombres, (QStringList{QStringLiteral("c: d"), QStringLiteral("grande")}));
    EXPECT_EQ(entradaDe(informe, QStringLiteral("c: d"))
                  .value(QStringLiteral("estado_en_destino"))
                  .toString(),
              enElTexto);
}

// --- The password the window saved -------------------------------------------

struct CasoDeGuardada
{
    const char *nombre;
    // Decides both the login and the password saved: the run's own pair, or "otro" with a password
    // that would not work.
    bool paraEsteUsuario; // saved for the run's server and login, or another login
    const char *enErrores;
};

void PrintTo(const CasoDeGuardada &caso, std::ostream *salida)
{
    *salida << caso.nombre;
}

class ContrasenaGuardada : public PruebaLineaDeOrdenes,
                           public ::testing::WithParamInterface<CasoDeGuardada>
{
};

// The variable holds the right password in both cases, so both runs must end in 0 and the status
// alone can't tell which one was used; the line on standard error does. The first case also shows
// that a saved password comes before the variable.
TEST_P(ContrasenaGuardada, SeUsaSoloLaDeEseServidorYUsuario)
{
    const CasoDeGuardada &caso = GetParam();
    m_cliente->ejecutar(QStringLiteral("USE %1; CREATE TABLE t (id INT PRIMARY KEY);")
                            .arg(ClienteRaiz::id(m_origen)));
    // Where the window keeps it for this home, sealed under the user's key
    // file (no keyring in the run's environment).
    {
        Configuracion::Ubicacion u;
        // Both paths hang from the folders entorno gives as XDG_CONFIG_HOME and XDG_DATA_HOME. If
        // either side changes alone, the run finds nothing saved and the first case fails.
        u.archivo = m_casa.filePath(QStringLiteral(".config/orveldata/orveldata.ini"));
        u.archivoClave = m_casa.filePath(QStringLiteral(".local/share/orveldata/clave"));
        u.guardaClave = Configuracion::GuardaClave::Archivo;
        // Lives in its own block, so it is destroyed before the tool starts and the two don't have
        // the settings open at once.
        Configuracion ventana(u);
        ventana.escribir(QStringLiteral("origen"), QStringLiteral("server"),
                         servidorPrueba().servidor);
        // The server is the run's own in both cases, so the login is what must rule the saved
        // password out.
        ventana.escribir(QStringLiteral("origen"), QStringLiteral("usuario"),
                         caso.paraEsteUsuario ? servidorPrueba().usuario : QStringLiteral("otro"));
        // For another login, a password this one's would fail with.
        ventana.escribir(QStringLiteral("origen"), QStringLiteral("contrasena"),
                         caso.paraEsteUsuario ? servidorPrueba().contrasena
                                              : QStringLiteral("la-de-otro"));
    }
    const Corrida c = correr(argumentos(Contrasena::Variable, {}), Contrasena::Variable);
    EXPECT_EQ(c.estado, 0) << c.errores.toStdString();
    EXPECT_TRUE(c.errores.contains(QString::fromUtf8(caso.enErrores))) << c.errores.toStdString();
    EXPECT_FALSE(c.errores.contains(servidorPrueba().contrasena));
    EXPECT_FALSE(c.salida.contains(servidorPrueba().contrasena));
}

INSTANTIATE_TEST_SUITE_P(Guardadas, ContrasenaGuardada,
                         ::testing::Values(CasoDeGuardada{"ParaEsteServidorYUsuarioSeUsa", true,
                                                          "contrasena: la que guardo la ventana"},
                                           CasoDeGuardada{"ParaOtroUsuarioNoSeUsa", false,
                                                          "contrasena: de la variable de entorno"}),
                         [](const ::testing::TestParamInfo<CasoDeGuardada> &i) {
                             return std::string(i.param.nombre);
                         });

// --- Without a window ---------------------------------------------------------

TEST_F(PruebaLineaDeOrdenes, LaAyudaDiceLosEstadosDeSalidaSinPantalla)
{
    // Goes straight to correr, without argumentos, since help has to answer with no server,
    // databases or password on the command line.
    const Corrida c =
        correr({QStringLiteral("copiar"), QStringLiteral("--help")}, Contrasena::Ninguna);
    EXPECT_EQ(c.estado, 0);
    for (const char *texto :
         {"Estado de salida:", "  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  64 ",
          "--archivo-contrasena", "--seguir", "--informe-json", "--servidor-destino",
          "--usuario-destino", "--archivo-contrasena-destino", "ORVELDATA_CONTRASENA_DESTINO"})
        EXPECT_TRUE(c.salida.contains(QString::fromUtf8(texto))) << texto;
    // Another run of its own, as --version takes no subcommand.
    const Corrida v = correr({QStringLiteral("--version")}, Contrasena::Ninguna);
    EXPECT_EQ(v.estado, 0);
    EXPECT_TRUE(v.salida.startsWith(QStringLiteral("orveldata ")));
}

TEST_F(PruebaLineaDeOrdenes, CrearAgregaLaBaseYNiegaUnaQueYaExiste)
{
    // SetUp prepared this database, and the first run needs the name free. TearDown drops it
    // again, which also covers the one the tool creates.
    m_cliente->eliminar({m_destino});
    const QStringList args{QStringLiteral("crear"),
                           QStringLiteral("-s"),
                           servidorPrueba().servidor,
                           QStringLiteral("-u"),
                           servidorPrueba().usuario,
                           QStringLiteral("--nombre"),
                           m_destino};
    // The login goes by the short options -s and -u here, which the copy tests don't use.
    const Corrida nueva = correr(args, Contrasena::Variable);
    EXPECT_EQ(nueva.estado, 0) << nueva.errores.toStdString();
    EXPECT_TRUE(nueva.errores.contains(QStringLiteral("Base agregada con exito")));
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.SCHEMATA "
                                              "WHERE SCHEMA_NAME = '%1'")
                                   .arg(m_destino)),
              QStringLiteral("1"));
    // The very same arguments again: what changed in between is that the database now exists, so
    // status 2 can come from nothing else.
    const Corrida otra = correr(args, Contrasena::Variable);
    EXPECT_EQ(otra.estado, 2);
    EXPECT_TRUE(otra.errores.contains(QStringLiteral("La base ya existe")));
}

// --- Another destination server ----------------------------------------------

// How the run gets the destination's server's password.
enum class ContrasenaDestino
{
    Variable,
    Archivo,
    ArchivoDeOtros,
    Errada
};

// One case with two servers. The source's password always goes in the usual variable; what varies
// is how the destination's is given and which options name its server.
struct CasoOtroServidor
{
    const char *nombre;
    // Handled in the test body and not by argumentos or entorno, which know just the source's
    // password.
    ContrasenaDestino contrasena;
    // More options, from the destination's server and login, with {origen}
    // and {socket} replaced.
    QStringList (*opciones)();
    int estado;
    const char *enErrores;
    // Makes the test compare and photograph the source's server instead of the second one. The
    // checks for status 0 read from the second server, so a case with this set has to expect a
    // refusal.
    bool mismoServidor = false; // the destination's server is the source's by another name
};

void PrintTo(const CasoOtroServidor &caso, std::ostream *salida)
{
    *salida << caso.nombre;
}

class OtroServidorDestino : public PruebaLineaDeOrdenes,
                            public ::testing::WithParamInterface<CasoOtroServidor>
{
protected:
    // Adds a second server to the base fixture, with databases of the same two names on both. That
    // way a copy sent to the wrong server would find a database waiting there, and the test would
    // see it.
    void SetUp() override
    {
        REQUIERE_DOS_SERVIDORES();
        PruebaLineaDeOrdenes::SetUp();
        // A skip or a fatal failure inside the base SetUp returns from that function alone, so it
        // has to be asked about here before going on to use the second server.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_otro = std::make_unique<ClienteRaiz>(otroServidorPrueba().socket);
        m_otro->recrear({m_origen, m_destino});
    }
    void TearDown() override
    {
        // Null when SetUp stopped early. The base TearDown is called in any case, as it cleans up
        // the first server and checks its own client.
        if (m_otro)
            m_otro->eliminar({m_origen, m_destino});
        PruebaLineaDeOrdenes::TearDown();
    }
    std::unique_ptr<ClienteRaiz> m_otro;
};

// Fills in the case's options, hands over the destination's password the way the case says, and
// takes a picture of both databases before the run. Afterwards the source must be the same, and
// the destination must have the table or be as it was.
TEST_P(OtroServidorDestino, TerminaConSuEstado)
{
    const CasoOtroServidor &caso = GetParam();
    m_cliente->ejecutar(QStringLiteral("USE %1; CREATE TABLE t (id INT PRIMARY KEY);"
                                       "INSERT INTO t VALUES (1);")
                            .arg(ClienteRaiz::id(m_origen)));
    // References, not copies: both names must point to the same server, or the password and the
    // pictures would belong to different ones.
    const ServidorPrueba &destino = caso.mismoServidor ? servidorPrueba() : otroServidorPrueba();
    const ClienteRaiz &enDestino = caso.mismoServidor ? *m_cliente : *m_otro;
    QStringList opciones;
    for (QString o : caso.opciones())
        opciones << o.replace(QLatin1String("{origen}"), m_origen)
                        .replace(QLatin1String("{socket}"), servidorPrueba().socket)
                        .replace(QLatin1String("{servidor}"), otroServidorPrueba().servidor)
                        .replace(QLatin1String("{usuario}"), otroServidorPrueba().usuario);
    switch (caso.contrasena) {
    case ContrasenaDestino::Variable:
        // Must happen before correr, which builds the environment from m_masEntorno.
        m_masEntorno.push_back(
            {QStringLiteral("ORVELDATA_CONTRASENA_DESTINO"), destino.contrasena});
        break;
    case ContrasenaDestino::Errada:
        m_masEntorno.push_back(
            {QStringLiteral("ORVELDATA_CONTRASENA_DESTINO"), QStringLiteral("no-es-esta")});
        break;
    case ContrasenaDestino::Archivo:
    case ContrasenaDestino::ArchivoDeOtros: {
        const QString ruta = m_casa.filePath(QStringLiteral("contrasena-destino"));
        QFile f(ruta);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(destino.contrasena.toUtf8() + '\n');
        f.close();
        // One bit apart from the accepted file: 0600 against 0604. Reading by others is enough for
        // a refusal, without the group having any access.
        f.setPermissions(caso.contrasena == ContrasenaDestino::Archivo
                             ? QFile::ReadOwner | QFile::WriteOwner
                             : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        opciones << QStringLiteral("--archivo-contrasena-destino") << ruta;
        break;
    }
    }
    QStringList args = argumentos(Contrasena::Variable, opciones);
    const QString json = m_casa.filePath(QStringLiteral("informe.json"));
    args << QStringLiteral("--informe-json") << json;
    // Taken right before the run, after the table was created, so that any difference later is the
    // tool's doing.
    const QString destinoAntes = enDestino.fotografia(m_destino);
    const QString origenAntes = m_cliente->fotografia(m_origen);

    const Corrida c = correr(args, Contrasena::Variable);

    EXPECT_EQ(c.estado, caso.estado) << c.errores.toStdString();
    EXPECT_TRUE(c.errores.contains(QString::fromUtf8(caso.enErrores))) << c.errores.toStdString();
    // Both passwords are searched for in each run, whichever of the two the case is about.
    for (const QString &clave : {servidorPrueba().contrasena, otroServidorPrueba().contrasena}) {
        EXPECT_FALSE(c.errores.contains(clave));
        EXPECT_FALSE(c.salida.contains(clave));
        EXPECT_FALSE(c.cmdline.contains(clave));
    }
    // Applies to every case, successful or not: copying must leave the source untouched.
    EXPECT_EQ(m_cliente->fotografia(m_origen), origenAntes);
    if (caso.estado == 0) {
        EXPECT_EQ(m_otro->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES "
                                               "WHERE TABLE_SCHEMA = '%1' AND TABLE_NAME = 't'")
                                    .arg(m_destino)),
                  QStringLiteral("1"));
        // With the rows too, they crossed.
        if (!opciones.contains(QStringLiteral("--estructura")))
            EXPECT_EQ(
                m_otro->valor(
                    QStringLiteral("SELECT COUNT(*) FROM %1.t").arg(ClienteRaiz::id(m_destino))),
                QStringLiteral("1"));
        // Nothing went to the source's server's database of that name.
        EXPECT_EQ(m_cliente->fotografia(m_destino), QString());
        EXPECT_EQ(leerJson(json).value(QStringLiteral("servidor_destino")).toString(),
                  otroServidorPrueba().servidor);
    } else if (caso.estado != 64) {
        // Incorrect usage is left out here; for the other failures the destination must be just as
        // it was before.
        EXPECT_EQ(enDestino.fotografia(m_destino), destinoAntes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    OtroServidor, OtroServidorDestino,
    ::testing::Values(
        CasoOtroServidor{"EstructuraAlOtroServidorTerminaEnCero", ContrasenaDestino::Variable,
                         [] {
                             // The markers stand for the second server's address and login. With
                             // --estructura the test leaves out the check of the rows.
                             return QStringList{
                                 QStringLiteral("--estructura"),
                                 QStringLiteral("--servidor-destino"), QStringLiteral("{servidor}"),
                                 QStringLiteral("--usuario-destino"), QStringLiteral("{usuario}")};
                         },
                         0, "contrasena: de la variable de entorno ORVELDATA_CONTRASENA_DESTINO"},
        CasoOtroServidor{"LaContrasenaDelDestinoDeUnArchivoSoloDelDueno",
                         ContrasenaDestino::Archivo,
                         [] {
                             return QStringList{QStringLiteral("--estructura"),
                                                QStringLiteral("--servidor-destino"),
                                                QStringLiteral("{servidor}")};
                         },
                         0, "contrasena: del archivo "},
        CasoOtroServidor{"UnArchivoDeContrasenaDelDestinoQueOtrosLeenSeNiega",
                         ContrasenaDestino::ArchivoDeOtros,
                         [] {
                             return QStringList{QStringLiteral("--estructura"),
                                                QStringLiteral("--servidor-destino"),
                                                QStringLiteral("{servidor}")};
                         },
                         2, "lo pueden leer o cambiar otros usuarios"},
        CasoOtroServidor{
            "ElMismoServidorPorSuSocketYLaMismaBaseSeNiega", ContrasenaDestino::Variable,
            [] {
                // The same server under another address, with the source's database as
                // destination. This --destino comes after the usual one and has to prevail; the
                // refusal then shows that servers are compared by what they are and not by how
                // they are written.
                return QStringList{QStringLiteral("--estructura"),
                                   QStringLiteral("--servidor-destino"),
                                   QStringLiteral("mariadb://{socket}"),
                                   QStringLiteral("--destino"), QStringLiteral("{origen}")};
            },
            2, "La base de datos de origen y la de destino son la misma", true},
        CasoOtroServidor{"EstructuraYDatosAlOtroServidorTerminanEnCero",
                         ContrasenaDestino::Variable,
                         [] {
                             // Without --estructura, so this is the case that also checks that the
                             // row reached the other server.
                             return QStringList{QStringLiteral("--servidor-destino"),
                                                QStringLiteral("{servidor}")};
                         },
                         0, "contrasena: de la variable de entorno ORVELDATA_CONTRASENA_DESTINO"},
        CasoOtroServidor{"UnaContrasenaDelDestinoErradaNoConecta", ContrasenaDestino::Errada,
                         [] {
                             return QStringList{QStringLiteral("--estructura"),
                                                QStringLiteral("--servidor-destino"),
                                                QStringLiteral("{servidor}")};
                         },
                         4, "Access denied"},
        CasoOtroServidor{"ElUsuarioDelDestinoSinSuServidorEsUsoIncorrecto",
                         ContrasenaDestino::Variable,
                         [] {
                             // A destination login makes no sense without its server, and must be
                             // rejected as incorrect usage instead of being ignored.
                             return QStringList{QStringLiteral("--usuario-destino"),
                                                QStringLiteral("{usuario}")};
                         },
                         64, "van con --servidor-destino"}),
    [](const ::testing::TestParamInfo<CasoOtroServidor> &i) {
        return std::string(i.param.nombre);
    });

} // namespace
