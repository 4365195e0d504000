/*
 * Checks what conectar leaves in the window, in the server pointer and in the saved settings, run
 * against a live private server. The fixture gives each test a temporary configuration and an
 * interface that records events, and conectar fills both. Expected values come from outside that
 * path: a second connection lists the databases, and a fresh Configuracion reads the settings
 * back. The failure cases share one parameterized body, which connects properly first so that
 * there is earlier state to compare with. The engine factory is shared beyond the fixture, so it
 * is reset after every test.
 */
#include "AjustesDePrueba.h"
#include "Conectar.h"
#include "Configuracion.h"
#include "InterfazGrabadora.h"
#include "MotorEnvoltorio.h"
#include "Objetivos.h"
#include "SQLServer.h"
#include "ServidorPrueba.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// "Conectar" through the UI port on the private server.

namespace {

using Tipo = InterfazGrabadora::Tipo;
using Lista = Interfaz::Lista;

// The real engine, made to fail the Nth reading of the database list: the
// failure comes after the connect and the emptying of the lists.
class MotorQueFallaAlListar : public MotorEnvoltorio
{
public:
    using MotorEnvoltorio::MotorEnvoltorio;
    // No count is kept: each call throws, so the first listing made through this engine already
    // fails.
    QStringList databases() override
    {
        throw ServerError(QStringLiteral("Lost connection to server during query"), 2013);
    }
};

class Conectar : public ::testing::Test
{
protected:
    QTemporaryDir m_carpeta;
    // Declared after m_carpeta, so it is destroyed before the temporary folder its location comes
    // from.
    std::unique_ptr<Configuracion> m_configuracion;
    InterfazGrabadora m_ui;
    std::shared_ptr<SQLServer> m_oServidor;

    void SetUp() override
    {
        REQUIERE_SERVIDOR_PRUEBA();
        m_configuracion = std::make_unique<Configuracion>(ubicacion());
    }
    // A test that stops before its engine is created would otherwise leave the failing factory in
    // place for the next test.
    void TearDown() override { setEngineFactory({}); }

    Configuracion::Ubicacion ubicacion() const { return ubicacionDePrueba(m_carpeta); }

    static CamposConexion camposBuenos()
    {
        const ServidorPrueba &p = servidorPrueba();
        return {p.servidor, p.usuario, p.contrasena};
    }

    // What a later start of the tool reads back.
    CamposConexion guardados() const
    {
        const Configuracion leida(ubicacion());
        return {leida.leer(QStringLiteral("origen"), QStringLiteral("server")),
                leida.leer(QStringLiteral("origen"), QStringLiteral("usuario")),
                leida.leer(QStringLiteral("origen"), QStringLiteral("contrasena"))};
    }

    static QStringList basesDelServidor()
    {
        auto servidor = SQLServer::create();
        const CamposConexion c = camposBuenos();
        servidor->Connect(c.servidor, c.usuario, c.contrasena);
        QStringList nombres;
        auto resultado = servidor->ExecuteWithResults(QStringLiteral("SHOW DATABASES"));
        // Rows and columns count from 1, so the last row is Rows() itself: three databases are
        // read as rows 1, 2 and 3.
        for (int fila = 1; fila <= resultado->Rows(); ++fila)
            nombres.append(resultado->GetColumnString(fila, 1));
        return nombres;
    }
};

} // namespace

TEST_F(Conectar, LlenaAmbasListasEnElOrdenDelServidorYGuardaLosTresCampos)
{
    // A leftover "vieja" would make this list differ from listaDestino, which is not seeded, and
    // would put a "Base vieja" in esperados that no recorded message matches.
    m_ui.listaOrigen = {QStringLiteral("vieja")};
    m_ui.textoOrigen = QStringLiteral("restaurada_origen");
    m_ui.textoDestino = QStringLiteral("restaurada_destino");
    conectar(m_oServidor, camposBuenos(), m_ui, *m_configuracion);

    EXPECT_TRUE(m_ui.cuadros().empty())
        << m_ui.textos(Tipo::Error).join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(m_oServidor && m_oServidor->Connected());
    // Read later and over another connection than conectar's, so a database created or dropped in
    // between can be in one list and not in the other.
    const QStringList bases = basesDelServidor();
    EXPECT_TRUE(mismoOrdenEnLoComun(m_ui.listaOrigen, bases));
    EXPECT_EQ(m_ui.listaDestino, m_ui.listaOrigen);
    // A count of exactly 1 catches a missing database as well as a repeated one.
    for (const char *sistema : {"information_schema", "mysql", "performance_schema"})
        EXPECT_EQ(m_ui.listaOrigen.count(QString::fromLatin1(sistema)), 1) << sistema;
    EXPECT_TRUE(m_ui.textoOrigen.isEmpty());
    EXPECT_TRUE(m_ui.textoDestino.isEmpty());

    // The whole sequence is compared, in order: with two databases a and b it is five messages,
    // the two openings, "Base a", "Base b" and the closing prompt.
    QStringList esperados = {QStringLiteral("Conectando ..."),
                             QStringLiteral("Consultando Bases de datos ...")};
    for (const QString &base : std::as_const(m_ui.listaOrigen))
        esperados.append(QStringLiteral("Base ") + base);
    esperados.append(QStringLiteral("Seleccione las bases de datos"));
    EXPECT_EQ(m_ui.mensajes(), esperados);
    ASSERT_FALSE(m_ui.eventos.empty());
    EXPECT_EQ(m_ui.eventos.front().tipo, Tipo::RelojDeArena);
    EXPECT_EQ(m_ui.eventos.back().tipo, Tipo::CursorNormal);
    EXPECT_FALSE(m_ui.relojActivo);

    const CamposConexion g = guardados();
    EXPECT_EQ(g.servidor, camposBuenos().servidor);
    EXPECT_EQ(g.usuario, camposBuenos().usuario);
    EXPECT_EQ(g.contrasena, camposBuenos().contrasena);
}

TEST_F(Conectar, DosVecesCadaBaseApareceUnaSolaVezConUnServidorNuevo)
{
    conectar(m_oServidor, camposBuenos(), m_ui, *m_configuracion);
    // Holding the first server keeps it alive, so the second cannot be allocated at the same
    // address and the pointer comparison means something.
    const std::shared_ptr<SQLServer> primero = m_oServidor;
    conectar(m_oServidor, camposBuenos(), m_ui, *m_configuracion);
    EXPECT_NE(m_oServidor, primero);
    EXPECT_TRUE(m_ui.cuadros().empty());
    EXPECT_TRUE(mismoOrdenEnLoComun(m_ui.listaOrigen, basesDelServidor()));
    EXPECT_EQ(m_ui.listaDestino, m_ui.listaOrigen);
    EXPECT_EQ(m_ui.listaOrigen.count(QStringLiteral("mysql")), 1);
}

// The failures: the error box with the server's text after the normal
// cursor; the status line as it was at the failure; nothing saved.
struct FallaDeConectar
{
    const char *caso;
    // A function rather than ready values, because the table is built at static initialization and
    // the good fields are only asked for when the test runs.
    CamposConexion (*campos)(const CamposConexion &buenos);
    bool motorQueFallaAlListar;
    const char *textoDelError; // contained in the box's text
    const char *ultimoMensaje;
    // True when the failure comes after the lists were emptied; false also makes the test expect a
    // server that is not connected.
    bool listasVaciadas;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FallaDeConectar.
void PrintTo(const FallaDeConectar &f, std::ostream *salida)
{
    *salida << f.caso;
}

class ConectarFalla : public Conectar, public ::testing::WithParamInterface<FallaDeConectar>
{
};

TEST_P(ConectarFalla, MuestraElErrorYNoGuardaNada)
{
    const FallaDeConectar &caso = GetParam();
    // This good connect supplies the lists, the server object and the saved fields that the
    // failing one is measured against.
    conectar(m_oServidor, camposBuenos(), m_ui, *m_configuracion);
    ASSERT_TRUE(m_ui.cuadros().empty());
    const QStringList listaAnterior = m_ui.listaOrigen;
    m_ui.textoOrigen = QStringLiteral("elegida");
    const std::shared_ptr<SQLServer> anterior = m_oServidor;
    // From here on the recorded events belong to the failing connect alone.
    m_ui.eventos.clear();

    if (caso.motorQueFallaAlListar)
        setEngineFactory([](const QString &nombre) -> std::unique_ptr<Engine> {
            setEngineFactory({}); // one engine only: the real one underneath comes from the default
            // With the lambda still installed, createEngine would come back into it instead of
            // building the real engine.
            return std::make_unique<MotorQueFallaAlListar>(createEngine(nombre));
        });
    const CamposConexion malos = caso.campos(camposBuenos());
    conectar(m_oServidor, malos, m_ui, *m_configuracion);

    const auto cuadros = m_ui.cuadros();
    ASSERT_EQ(cuadros.size(), 1u);
    EXPECT_EQ(cuadros.front().tipo, Tipo::Error);
    EXPECT_TRUE(cuadros.front().texto.contains(QString::fromUtf8(caso.textoDelError)))
        << cuadros.front().texto.toStdString();
    EXPECT_FALSE(cuadros.front().texto.contains(malos.contrasena));
    // Guards the size() - 2 below, which is unsigned and would wrap around with fewer than two
    // events.
    ASSERT_GE(m_ui.eventos.size(), 2u);
    EXPECT_EQ(m_ui.eventos[m_ui.eventos.size() - 2].tipo, Tipo::CursorNormal);
    EXPECT_EQ(m_ui.eventos.back().tipo, Tipo::Error);
    EXPECT_FALSE(m_ui.relojActivo);
    EXPECT_EQ(m_ui.ultimoMensaje(), QString::fromUtf8(caso.ultimoMensaje));

    // The window holds the new server object, not the previous one.
    ASSERT_TRUE(m_oServidor);
    EXPECT_NE(m_oServidor, anterior);
    if (caso.listasVaciadas) {
        EXPECT_TRUE(m_ui.listaOrigen.isEmpty());
        EXPECT_TRUE(m_ui.listaDestino.isEmpty());
    } else {
        EXPECT_FALSE(m_oServidor->Connected());
        // One saved list serves for both, since a successful connect leaves origin and destination
        // equal.
        EXPECT_EQ(m_ui.listaOrigen, listaAnterior);
        EXPECT_EQ(m_ui.listaDestino, listaAnterior);
        EXPECT_EQ(m_ui.textoOrigen, QStringLiteral("elegida"));
    }

    const CamposConexion g = guardados();
    EXPECT_EQ(g.servidor, camposBuenos().servidor);
    EXPECT_EQ(g.usuario, camposBuenos().usuario);
    EXPECT_EQ(g.contrasena, camposBuenos().contrasena);
}

const FallaDeConectar fallasDeConectar[] = {
    {"ClaveErronea",
     [](const CamposConexion &b) {
         return CamposConexion{b.servidor, b.usuario, b.contrasena + QStringLiteral("x")};
     },
     false, "Access denied for user", "Conectando ...", false},
    {"UsuarioConEspacioAlFinalNoSeRecorta",
     [](const CamposConexion &b) {
         // The expected text quotes the name with its space, so a trimmed name would not match. It
         // also fixes the private server's user as "orvel".
         return CamposConexion{b.servidor, b.usuario + QStringLiteral(" "), b.contrasena};
     },
     false, "Access denied for user 'orvel '", "Conectando ...", false},
    {"PuertoSinServidor",
     [](const CamposConexion &b) {
         // Relies on nothing listening on port 1 of the local machine.
         return CamposConexion{QStringLiteral("mariadb://127.0.0.1:1"), b.usuario, b.contrasena};
     },
     false, "Can't connect to server on '127.0.0.1'", "Conectando ...", false},
    {"FallaAlLeerLasBases", [](const CamposConexion &b) { return b; }, true,
     "Lost connection to server during query", "Consultando Bases de datos ...", true},
};

INSTANTIATE_TEST_SUITE_P(Casos, ConectarFalla, ::testing::ValuesIn(fallasDeConectar),
                         [](const ::testing::TestParamInfo<FallaDeConectar> &info) {
                             // Becomes the end of the test's name, as in
                             // MuestraElErrorYNoGuardaNada/ClaveErronea, so each caso must be
                             // unique and use only letters, digits or underscores.
                             return std::string(info.param.caso);
                         });
