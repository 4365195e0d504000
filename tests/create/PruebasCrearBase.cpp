/*
 * Runs crearBase against a live MariaDB server, with a recording interface in place of the windows
 * and a scripted answer in place of the dialog. A test usually calls conectar, which fills both
 * lists, and then crear, which notes the engine's round-trip count when the dialog would open; the
 * test then reads the recorded boxes, messages and lists. A second connection, as root, shows what
 * the server really holds and drops the test databases before and after each test. The last
 * fixture replaces the engine factory to record the definition sent, and must do so before
 * conectar.
 */
#include "CrearBase.h"
#include "InterfazGrabadora.h"
#include "MariaDbEngine.h"
#include "MotorEnvoltorio.h"
#include "ServidorPrueba.h"

#include "SQLServer.h"

#include <QCoreApplication>
#include <QStringList>
#include <gtest/gtest.h>
#include <mysql.h>

#include <memory>
#include <optional>

namespace {

using Tipo = InterfazGrabadora::Tipo;
using Lista = Interfaz::Lista;

// Every database a test of this suite makes starts with it. ctest runs each
// test in a process of its own, alongside other tests, so the process id
// keeps them apart and each cleanup drops only its own.
const QString &prefijo()
{
    // Built on the first call and kept for the process: process 43 gives crearbase_43_. The
    // closing underscore matters to the cleanup, which compares beginnings: without it, process 43
    // would also drop the databases of process 432.
    static const QString p = QStringLiteral("crearbase_%1_").arg(QCoreApplication::applicationPid());
    return p;
}

// Compared for equality with the warning crearBase shows, so a change of wording there has to be
// repeated here.
const QString kArchivosPropios = QStringLiteral(
    "Este servidor no usa archivos propios por base de datos; deje vacios los campos de archivo");

// The server as root through its socket, apart from the code under test.
class Raiz
{
public:
    // A failed login is recorded as a test failure but does not throw, so the object is still
    // built.
    Raiz()
    {
        // The character set has to be chosen before connecting. It matches the UTF-8 conversions
        // in ejecutar and bases, which names such as añoÜñandú depend on.
        m_conexion = mysql_init(nullptr);
        mysql_options(m_conexion, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        // Held in a variable because the connect call takes a pointer into these bytes.
        const QByteArray socket = servidorPrueba().socket.toUtf8();
        if (!mysql_real_connect(m_conexion, "localhost", "root", nullptr, nullptr, 0,
                                socket.constData(), 0))
            ADD_FAILURE() << "root login: " << mysql_error(m_conexion);
    }
    ~Raiz() { mysql_close(m_conexion); }

    // Doubles the backticks inside the name and puts one at each end, so a`b becomes `a``b`.
    // Quotes and backslashes have no special meaning between backticks and stay as they are.
    static QString citar(const QString &nombre)
    {
        QString r = nombre;
        r.replace(QLatin1Char('`'), QStringLiteral("``"));
        return QLatin1Char('`') + r + QLatin1Char('`');
    }

    // A refused statement is recorded as a failure of the running test, and the test goes on.
    void ejecutar(const QString &sentencia)
    {
        const QByteArray texto = sentencia.toUtf8();
        if (mysql_real_query(m_conexion, texto.constData(), texto.size()) != 0) {
            ADD_FAILURE() << sentencia.toStdString() << ": " << mysql_error(m_conexion);
            return;
        }
        // Rows a statement returns must be read before the connection accepts another one. A
        // statement without rows gives null here, and there is nothing to free.
        if (MYSQL_RES *r = mysql_store_result(m_conexion))
            mysql_free_result(r);
    }

    // Asks the server anew at each call, so two calls can differ when other tests run alongside. A
    // failed query records a failure and returns an empty list.
    QStringList bases()
    {
        QStringList r;
        if (mysql_query(m_conexion, "SHOW DATABASES") != 0) {
            ADD_FAILURE() << mysql_error(m_conexion);
            return r;
        }
        // The row pointers belong to this result; fromUtf8 copies each name out before the result
        // is freed.
        MYSQL_RES *resultado = mysql_store_result(m_conexion);
        while (MYSQL_ROW fila = mysql_fetch_row(resultado))
            r.append(QString::fromUtf8(fila[0]));
        mysql_free_result(resultado);
        return r;
    }

    // Walks a list already read in full, so dropping databases on the same connection does not
    // disturb the loop.
    void borrarLasDePrueba()
    {
        for (const QString &b : bases())
            if (b.startsWith(prefijo()))
                ejecutar(QStringLiteral("DROP DATABASE ") + citar(b));
    }

private:
    MYSQL *m_conexion = nullptr;
};

// The dialog's answer, and whether it was asked.
struct Dialogo
{
    // No value stands for a cancelled dialog.
    std::optional<DatosNuevaBase> respuesta;
    int veces = 0;
    std::function<void()> alAbrir; // runs when the dialog would open

    // The returned function keeps a pointer to this object, which must outlive it. The answer is
    // read when the function runs, after alAbrir, not when pedir is called.
    PedirNuevaBase pedir()
    {
        return [this] {
            ++veces;
            if (alAbrir)
                alAbrir();
            return respuesta;
        };
    }
};

// The empty defaults stand for both path fields left blank.
DatosNuevaBase campos(const QString &nombre, const QString &datos = {}, const QString &log = {})
{
    return DatosNuevaBase{nombre, datos, log};
}

// The root connection is kept apart from oServidor so that looking at the server does not add to
// the round trips counted on the engine under test.
class CrearBasePrueba : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIERE_SERVIDOR_PRUEBA();
        m_raiz = std::make_unique<Raiz>();
        // Process ids come round again, so a run that was killed may have left databases with this
        // same prefix.
        m_raiz->borrarLasDePrueba();
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp ended early on a skip, and then there is no root
        // connection to use.
        if (m_raiz)
            m_raiz->borrarLasDePrueba();
    }

    // Connects and fills both lists the way "Conectar" does.
    void conectar()
    {
        const ServidorPrueba &s = servidorPrueba();
        oServidor = SQLServer::create();
        oServidor->Connect(s.servidor, s.usuario, s.contrasena);
        const std::shared_ptr<Databases> bases = oServidor->Databases();
        // One reading, as "Conectar" does: other suites change the list meanwhile.
        const int cuantas = bases->Count();
        // Items are numbered from 1, so the last one is number cuantas.
        for (int i = 1; i <= cuantas; ++i) {
            ui.agregar(Lista::Origen, bases->Item(i)->Name());
            ui.agregar(Lista::Destino, bases->Item(i)->Name());
        }
        // A chosen source, so that a test can tell whether the creation changed it; origenAntes
        // serves the same purpose for the list.
        ui.textoOrigen = QStringLiteral("mysql");
        origenAntes = ui.listaOrigen;
    }

    // Statements sent after the dialog closed.
    qint64 enviadasTrasElDialogo() const
    {
        // Subtracts the count crear noted as the dialog opened: 7 then and 7 now gives 0, nothing
        // sent. It has a meaning only after a crear on an open connection that reached the dialog.
        return oServidor->engine().roundTrips() - m_idasAlCerrar;
    }

    // The count is taken inside the dialog's callback, so anything crearBase sends before asking
    // is left out of it.
    void crear(const std::optional<DatosNuevaBase> &respuesta)
    {
        dialogo.respuesta = respuesta;
        dialogo.alAbrir = [this] {
            // The engine is consulted only on an open connection; the tests without one leave the
            // mark at 0.
            if (oServidor && oServidor->Connected())
                m_idasAlCerrar = oServidor->engine().roundTrips();
        };
        crearBase(oServidor, ui, dialogo.pedir());
    }

    std::unique_ptr<Raiz> m_raiz;
    std::shared_ptr<SQLServer> oServidor;
    InterfazGrabadora ui;
    Dialogo dialogo;
    QStringList origenAntes;
    qint64 m_idasAlCerrar = 0;
};

// Here oServidor is still a null pointer, since conectar was not called.
TEST_F(CrearBasePrueba, AntesDeConectarAvisaSinAbrirElDialogo)
{
    crear(campos(prefijo() + QStringLiteral("nunca")));
    EXPECT_EQ(dialogo.veces, 0);
    // Stops the test when the count is wrong, because the next lines index the first event.
    ASSERT_EQ(ui.eventos.size(), 1u);
    EXPECT_EQ(ui.eventos[0].tipo, Tipo::Informacion);
    EXPECT_EQ(ui.eventos[0].texto, QStringLiteral("Inicie la conexion al servidor primero"));
}

// Unlike the null pointer above, the object exists but Connect was never called on it.
TEST_F(CrearBasePrueba, UnServidorSinConectarCuentaComoSinConexion)
{
    oServidor = SQLServer::create();
    crear(campos(prefijo() + QStringLiteral("nunca")));
    EXPECT_EQ(dialogo.veces, 0);
    EXPECT_EQ(ui.textos(Tipo::Informacion),
              QStringList{QStringLiteral("Inicie la conexion al servidor primero")});
    EXPECT_TRUE(ui.textos(Tipo::Error).isEmpty());
}

// The added letter makes the password wrong. Connect throws and leaves behind an object that
// exists without a connection, which must get the same notice.
TEST_F(CrearBasePrueba, UnaConexionFallidaCuentaComoSinConexion)
{
    const ServidorPrueba &s = servidorPrueba();
    oServidor = SQLServer::create();
    EXPECT_THROW(oServidor->Connect(s.servidor, s.usuario, s.contrasena + QStringLiteral("x")),
                 ServerError);
    crear(campos(prefijo() + QStringLiteral("nunca")));
    EXPECT_EQ(dialogo.veces, 0);
    EXPECT_EQ(ui.textos(Tipo::Informacion),
              QStringList{QStringLiteral("Inicie la conexion al servidor primero")});
}

// Filling the lists in conectar records no event, so an empty record shows that crearBase showed
// nothing after the cancel.
TEST_F(CrearBasePrueba, CancelarElDialogoNoHaceNada)
{
    conectar();
    crear(std::nullopt);
    EXPECT_EQ(dialogo.veces, 1);
    EXPECT_TRUE(ui.eventos.empty());
    EXPECT_EQ(enviadasTrasElDialogo(), 0);
}

// The destination list alone decides "already there": trimmed, letter case kept.
struct EnLaLista
{
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char *caso;
    const char *entrada;  // in the destination list, not on the server
    const char *escrito;  // typed in the dialog
};

// GoogleTest finds this through the type's namespace and prints the case name instead of the raw
// bytes of the structure.
void PrintTo(const EnLaLista &p, std::ostream *os)
{
    *os << p.caso;
}

class NombreEnLaLista : public CrearBasePrueba, public ::testing::WithParamInterface<EnLaLista>
{
};

// The name is put in the list and not on the server, so the refusal can only come from the list.
// No message and no round trip show that it came before any attempt to create.
TEST_P(NombreEnLaLista, SeRechazaSinLlegarAlServidor)
{
    conectar();
    const QString entrada = prefijo() + QString::fromUtf8(GetParam().entrada);
    // The typed text carries its own %1 because blanks may stand before the prefix, which simple
    // joining could not give.
    const QString escrito = QString::fromUtf8(GetParam().escrito).arg(prefijo());
    ui.agregar(Lista::Destino, entrada);
    const QStringList destinoAntes = ui.listaDestino;

    crear(campos(escrito));

    ASSERT_EQ(ui.cuadros().size(), 1u);
    EXPECT_EQ(ui.cuadros()[0].tipo, Tipo::Advertencia);
    EXPECT_EQ(ui.cuadros()[0].texto, QStringLiteral("La base ya existe"));
    EXPECT_TRUE(ui.mensajes().isEmpty());
    EXPECT_EQ(enviadasTrasElDialogo(), 0);
    EXPECT_EQ(ui.listaDestino, destinoAntes);
    EXPECT_FALSE(m_raiz->bases().contains(entrada));
}

// The second case has the blanks in the typed name and the third in the list's entry; both match,
// so both sides have to be trimmed before they are compared.
INSTANTIATE_TEST_SUITE_P(
    Casos, NombreEnLaLista,
    ::testing::Values(EnLaLista{"Igual", "lista", "%1lista"},
                      EnLaLista{"ConEspaciosAlrededor", "lista", "  %1lista  "},
                      EnLaLista{"EntradaConEspacios", "lista  ", "%1lista"}),
    [](const ::testing::TestParamInfo<EnLaLista> &i) { return std::string(i.param.caso); });

// The database is made after conectar filled the lists, so the list does not know it and only the
// server can refuse it.
TEST_F(CrearBasePrueba, UnaBaseDelServidorAusenteDeLaListaLlegaAlServidorQueLaRechaza)
{
    conectar();
    const QString nombre = prefijo() + QStringLiteral("existe");
    m_raiz->ejecutar(QStringLiteral("CREATE DATABASE ") + Raiz::citar(nombre));
    const QStringList destinoAntes = ui.listaDestino;
    ASSERT_FALSE(destinoAntes.contains(nombre));

    crear(campos(nombre));

    ASSERT_EQ(ui.cuadros().size(), 1u);
    EXPECT_EQ(ui.cuadros()[0].tipo, Tipo::Error);
    EXPECT_EQ(ui.cuadros()[0].texto,
              QStringLiteral("Can't create database '%1'; database exists").arg(nombre));
    // Only the first message appears: the error ends the run before the lists are loaded again.
    EXPECT_EQ(ui.mensajes(), QStringList{QStringLiteral("Agregando la base")});
    EXPECT_EQ(ui.listaDestino, destinoAntes);
}

// The lower case name exists in the list alone and the upper case one is really created. The
// server never holds both, so the result does not hang on whether it tells letter case apart.
TEST_F(CrearBasePrueba, OtraMayusculaEsOtroNombreParaLaLista)
{
    conectar();
    const QString enLista = prefijo() + QStringLiteral("caso");
    ui.agregar(Lista::Destino, enLista);
    const QString nombre = prefijo() + QStringLiteral("CASO");

    crear(campos(nombre));

    EXPECT_EQ(ui.textos(Tipo::Informacion), QStringList{QStringLiteral("Base agregada con exito")});
    EXPECT_TRUE(m_raiz->bases().contains(nombre));
}

// The dialog only refuses an empty name; whatever else the server will not
// take comes back as its own message in the one error box.
struct Rechazado
{
    const char *caso;
    const char *nombre; // %1: this test's prefix
};

void PrintTo(const Rechazado &p, std::ostream *os)
{
    *os << p.caso;
}

class NombreQueElServidorRechaza : public CrearBasePrueba,
                                   public ::testing::WithParamInterface<Rechazado>
{
};

// The message must quote the name exactly as typed, blanks included, which shows that it was not
// trimmed on its way to the server.
TEST_P(NombreQueElServidorRechaza, MuestraSuMensajeEnLaCajaDeError)
{
    conectar();
    // A name without %1, such as the one of blanks, comes out of arg unchanged; Qt only logs a
    // warning.
    const QString nombre = QString::fromUtf8(GetParam().nombre).arg(prefijo());
    const QStringList destinoAntes = ui.listaDestino;

    crear(campos(nombre));

    ASSERT_EQ(ui.cuadros().size(), 1u);
    EXPECT_EQ(ui.cuadros()[0].tipo, Tipo::Error);
    EXPECT_EQ(ui.cuadros()[0].texto, QStringLiteral("Incorrect database name '%1'").arg(nombre));
    EXPECT_EQ(ui.mensajes(), QStringList{QStringLiteral("Agregando la base")});
    EXPECT_EQ(ui.listaDestino, destinoAntes);
}

// The prefix alone takes at least 12 characters, and the run of x carries the name past the 64 a
// database name may have.
INSTANTIATE_TEST_SUITE_P(
    Casos, NombreQueElServidorRechaza,
    ::testing::Values(Rechazado{"SoloEspacios", "   "}, Rechazado{"EspacioAlFinal", "%1fin "},
                      Rechazado{"DemasiadoLargo", "%1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}),
    [](const ::testing::TestParamInfo<Rechazado> &i) { return std::string(i.param.caso); });

// Names that need quoting reach the server as one identifier, unchanged.
struct NombreNuevo
{
    const char *caso;
    const char *sufijo;
};

void PrintTo(const NombreNuevo &p, std::ostream *os)
{
    *os << p.caso;
}

class CrearNombreNuevo : public CrearBasePrueba, public ::testing::WithParamInterface<NombreNuevo>
{
};

// Checks the whole successful path: the success box, the two messages in their order, the database
// on the server, and the destination list reloaded with the new name selected while the source
// side stays as it was.
TEST_P(CrearNombreNuevo, CreaRecargaLaListaYLaMuestra)
{
    conectar();
    const QString nombre = prefijo() + QString::fromUtf8(GetParam().sufijo);
    // Read through root before the creation, to prove later that the name is new and to know which
    // databases the list should hold.
    const QStringList antes = m_raiz->bases();

    crear(campos(nombre));

    ASSERT_TRUE(ui.textos(Tipo::Error).isEmpty()) << ui.textos(Tipo::Error).join('\n').toStdString();
    ASSERT_EQ(ui.cuadros().size(), 1u);
    EXPECT_EQ(ui.cuadros()[0].tipo, Tipo::Informacion);
    EXPECT_EQ(ui.cuadros()[0].texto, QStringLiteral("Base agregada con exito"));
    EXPECT_EQ(ui.mensajes(),
              (QStringList{QStringLiteral("Agregando la base"), QStringLiteral("Cargando bases ...")}));

    // The server has it under the exact name. Other suites create and drop
    // their own databases meanwhile, so only those present before and after
    // are sure to be in the reloaded list.
    const QStringList despues = m_raiz->bases();
    EXPECT_TRUE(despues.contains(nombre));
    EXPECT_FALSE(antes.contains(nombre));

    // The list holds every database once, the new one included, and shows it.
    for (const QString &base : antes) {
        // A database dropped meanwhile may rightly be absent from the list, so it is not looked
        // for.
        if (despues.contains(base)) {
            EXPECT_EQ(ui.listaDestino.count(base), 1) << base.toStdString();
        }
    }
    EXPECT_EQ(ui.listaDestino.count(nombre), 1);
    // Works on a copy because removeDuplicates changes the list; it returns how many entries it
    // took out, and 0 means that none was repeated.
    QStringList sinRepetir = ui.listaDestino;
    EXPECT_EQ(sinRepetir.removeDuplicates(), 0);
    EXPECT_EQ(ui.textoDestino, nombre);

    EXPECT_EQ(ui.listaOrigen, origenAntes);
    EXPECT_EQ(ui.textoOrigen, QStringLiteral("mysql"));
    EXPECT_TRUE(ui.textos(Tipo::RelojDeArena).isEmpty());
    EXPECT_TRUE(ui.textos(Tipo::Advertencia).isEmpty());
}

// In SentenciaIncrustada the backtick after q would close the quoted name unless doubled, and the
// rest would be read as SQL. BarraInvertida is the three characters c\d once the C++ escape is
// resolved.
INSTANTIATE_TEST_SUITE_P(
    Nombres, CrearNombreNuevo,
    ::testing::Values(NombreNuevo{"Simple", "nueva"},
                      NombreNuevo{"ComillaInversa", "a`b"},
                      NombreNuevo{"ComillaSimple", "o'k"},
                      NombreNuevo{"LetrasNoAscii", "añoÜñandú"},
                      NombreNuevo{"TodoJunto", "x`'ñé\"z"},
                      NombreNuevo{"SentenciaIncrustada", "q`; DROP DATABASE mysql; --x"},
                      NombreNuevo{"BarraInvertida", "c\\d"}),
    [](const ::testing::TestParamInfo<NombreNuevo> &i) { return std::string(i.param.caso); });

// On MariaDB a database is a folder the server manages: a typed path cannot
// be honoured, and says so before anything reaches the server.
struct RutaEscrita
{
    // In the two paths below, an empty string is a field left blank.
    const char *caso;
    const char *datos;
    const char *log;
};

void PrintTo(const RutaEscrita &p, std::ostream *os)
{
    *os << p.caso;
}

class RutaEnMariaDb : public CrearBasePrueba, public ::testing::WithParamInterface<RutaEscrita>
{
};

TEST_P(RutaEnMariaDb, SeRechazaSinLlegarAlServidor)
{
    conectar();
    // The warning depends on this answer from the engine, so the test stops here if the engine
    // does keep files per database.
    ASSERT_FALSE(oServidor->engine().databasesHaveFiles());
    const QString nombre = prefijo() + QStringLiteral("ruta");

    crear(campos(nombre, QString::fromUtf8(GetParam().datos), QString::fromUtf8(GetParam().log)));

    ASSERT_EQ(ui.cuadros().size(), 1u);
    EXPECT_EQ(ui.cuadros()[0].tipo, Tipo::Advertencia);
    EXPECT_EQ(ui.cuadros()[0].texto, kArchivosPropios);
    EXPECT_TRUE(ui.mensajes().isEmpty());
    EXPECT_EQ(enviadasTrasElDialogo(), 0);
    EXPECT_FALSE(m_raiz->bases().contains(nombre));
}

// A single blank counts as a typed path: the fields are not trimmed before deciding whether they
// are empty.
INSTANTIATE_TEST_SUITE_P(
    Rutas, RutaEnMariaDb,
    ::testing::Values(RutaEscrita{"Datos", "/srv/d.mdf", ""}, RutaEscrita{"Log", "", "/srv/l.ldf"},
                      RutaEscrita{"Ambas", "/srv/d.mdf", "/srv/l.ldf"},
                      RutaEscrita{"ConComilla", "/srv/o'k`.mdf", ""},
                      RutaEscrita{"SoloEspacios", " ", ""}),
    [](const ::testing::TestParamInfo<RutaEscrita> &i) { return std::string(i.param.caso); });

// A real MariaDB engine that records what the creation hands it and, when
// asked, fails the reads that follow the creation.
class MotorEspia : public MotorEnvoltorio
{
public:
    using MotorEnvoltorio::MotorEnvoltorio;

    // Stays empty until a creation has succeeded, so it also tells databases() that the creation
    // is over.
    std::optional<DatabaseDefinition> creada;
    bool fallarTrasCrear = false;

    // Before the creation the reads pass through, which lets conectar fill the lists even with the
    // failure switched on.
    QStringList databases() override
    {
        if (creada && fallarTrasCrear)
            throw ServerError(QStringLiteral("Lost connection to server during query"), 2013);
        return m_real->databases();
    }
    void createDatabase(const DatabaseDefinition &definition) override
    {
        // The real creation goes first: if it throws, nothing is recorded as created.
        m_real->createDatabase(definition);
        creada = definition;
    }
};

class CrearBaseConEspia : public CrearBasePrueba
{
protected:
    void SetUp() override
    {
        CrearBasePrueba::SetUp();
        // A skip inside the base SetUp returns only from that function, so it has to be asked
        // about again here.
        if (IsSkipped())
            return;
        // The factory keeps a pointer to this fixture. The spy belongs to whoever receives the
        // engine; espia only looks at it and is good while that engine lives.
        m_anterior = setEngineFactory([this](const QString &servidor) -> std::unique_ptr<Engine> {
            auto motor = std::make_unique<MotorEspia>(createMariaDbEngine(servidor));
            espia = motor.get();
            return motor;
        });
    }
    void TearDown() override
    {
        // Put back before the fixture is destroyed, since the replaced factory points to it.
        setEngineFactory(m_anterior);
        CrearBasePrueba::TearDown();
    }

    MotorEspia *espia = nullptr;
    EngineFactory m_anterior;
};

// With both paths blank, crearBase still fills in one data file and one log file, and the spy sees
// them as the engine receives them.
TEST_F(CrearBaseConEspia, LosArchivosPorOmisionYSusAjustesLleganEnOrden)
{
    conectar();
    ASSERT_NE(espia, nullptr);
    const QString nombre = prefijo() + QStringLiteral("archivos");
    // From here on this name means the data directory and hides the function, which is why the
    // database's name is built first.
    const QString prefijo = oServidor->Registry()->DataDirectory();
    ASSERT_FALSE(prefijo.isEmpty());

    crear(campos(nombre));

    ASSERT_TRUE(espia->creada.has_value());
    const DatabaseDefinition &definition = *espia->creada;
    EXPECT_EQ(definition.name, nombre);
    ASSERT_EQ(definition.dataFiles.size(), 1u);
    EXPECT_EQ(definition.dataFiles[0].name, nombre);
    // The pieces are joined without adding a separator: a directory /d/ and a name n give
    // /d/n_Data.mdf, and the log below gives /d/n_Log.ldf.
    EXPECT_EQ(definition.dataFiles[0].physicalName, prefijo + nombre + QStringLiteral("_Data.mdf"));
    EXPECT_EQ(definition.dataFiles[0].fileGrowthType, 0);
    EXPECT_EQ(definition.dataFiles[0].fileGrowth, 1);
    EXPECT_TRUE(definition.dataFiles[0].primaryFile);
    ASSERT_EQ(definition.logFiles.size(), 1u);
    EXPECT_EQ(definition.logFiles[0].name, nombre + QStringLiteral("Log"));
    EXPECT_EQ(definition.logFiles[0].physicalName, prefijo + nombre + QStringLiteral("_Log.ldf"));
    EXPECT_EQ(definition.logFiles[0].size, 1);
    EXPECT_EQ(definition.logFiles[0].fileGrowth, 1);
}

// The creation succeeds and its box is shown; then the spy makes the reading of the databases
// throw. Hence two boxes, one of success and one of error, and a database that stays.
TEST_F(CrearBaseConEspia, UnFalloTrasCrearMuestraUnErrorYNoDeshaceNada)
{
    conectar();
    ASSERT_NE(espia, nullptr);
    espia->fallarTrasCrear = true;
    const QString nombre = prefijo() + QStringLiteral("amedias");
    const QStringList destinoAntes = ui.listaDestino;

    crear(campos(nombre));

    EXPECT_EQ(ui.textos(Tipo::Informacion), QStringList{QStringLiteral("Base agregada con exito")});
    EXPECT_EQ(ui.textos(Tipo::Error),
              QStringList{QStringLiteral("Lost connection to server during query")});
    EXPECT_EQ(ui.cuadros().size(), 2u);
    EXPECT_TRUE(m_raiz->bases().contains(nombre)); // left on the server
    EXPECT_EQ(ui.listaDestino, destinoAntes);      // not emptied half way
}

} // namespace
