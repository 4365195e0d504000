#include "AjustesDePrueba.h"
#include "Conectar.h"
#include "ConfianzaGuardada.h"
#include "Configuracion.h"
#include "Engine.h"
#include "InterfazGrabadora.h"
#include "MariaDbEngine.h"
#include "SQLServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Whom "Conectar" trusts, on private servers of the test's own, started with
// certificates the test makes: verified by an authority, accepted once by the
// user, changed, or no TLS at all.

namespace {

using Tipo = InterfazGrabadora::Tipo;
using R = Interfaz::Respuesta;

const QString guion = QStringLiteral(ORVELDATA_FUENTE "/scripts/private-server.sh");

QString ejecutar(const QString &programa, const QStringList &argumentos, bool *bien = nullptr)
{
    QProcess proceso;
    proceso.setProcessChannelMode(QProcess::MergedChannels);
    proceso.start(programa, argumentos);
    proceso.waitForFinished(240000);
    if (bien)
        *bien = proceso.exitStatus() == QProcess::NormalExit && proceso.exitCode() == 0;
    return QString::fromUtf8(proceso.readAll());
}

// A certificate and its key, made by openssl for 127.0.0.1.
struct Certificado
{
    QString certificado, clave;

    QString huella() const
    {
        // "sha256 Fingerprint=AB:CD:..."
        const QString salida = ejecutar(QStringLiteral("openssl"),
                                        {QStringLiteral("x509"), QStringLiteral("-in"), certificado,
                                         QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                         QStringLiteral("-sha256")});
        return salida.section(u'=', 1).trimmed();
    }
};

// A private server in a folder of its own, stopped at the end.
class ServidorPropio
{
public:
    explicit ServidorPropio(QString carpeta) : m_carpeta(std::move(carpeta)) {}
    ~ServidorPropio()
    {
        ejecutar(QStringLiteral("bash"), {guion, QStringLiteral("stop"), m_carpeta});
    }

    // Starts (again, on the same port once it has one) with the options.
    bool iniciar(const QStringList &opciones, QString *salida)
    {
        QStringList argumentos{guion, QStringLiteral("start"), m_carpeta};
        if (!m_puerto.isEmpty())
            argumentos << m_puerto;
        bool bien = false;
        *salida = ejecutar(QStringLiteral("bash"), argumentos + opciones, &bien);
        if (!bien)
            return false;
        QFile conexion(m_carpeta + QStringLiteral("/conexion"));
        if (!conexion.open(QIODevice::ReadOnly))
            return false;
        for (const QString &linea : QString::fromUtf8(conexion.readAll()).split(u'\n')) {
            const QString valor = linea.section(u'=', 1);
            if (linea.startsWith(QLatin1String("servidor=")))
                campos.servidor = valor;
            else if (linea.startsWith(QLatin1String("usuario=")))
                campos.usuario = valor;
            else if (linea.startsWith(QLatin1String("contrasena=")))
                campos.contrasena = valor;
            else if (linea.startsWith(QLatin1String("puerto=")))
                m_puerto = valor;
        }
        return true;
    }

    CamposConexion campos;

private:
    QString m_carpeta;
    QString m_puerto;
};

class Tls : public ::testing::Test
{
protected:
    QTemporaryDir m_carpeta;
    std::unique_ptr<Configuracion> m_configuracion;
    InterfazGrabadora m_ui;
    std::shared_ptr<SQLServer> m_oServidor;
    std::unique_ptr<ServidorPropio> m_servidor;
    QByteArray m_confiadas;

    void SetUp() override
    {
        ASSERT_TRUE(m_carpeta.isValid());
        m_configuracion = std::make_unique<Configuracion>(ubicacionDePrueba(m_carpeta));
        usarConfianzaGuardada(ubicacionDePrueba(m_carpeta));
        // Only the system's authorities, unless a case adds its own.
        m_confiadas = qgetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_FILE");
        m_servidor =
            std::make_unique<ServidorPropio>(m_carpeta.filePath(QStringLiteral("servidor")));
    }

    void TearDown() override
    {
        m_oServidor.reset();
        m_servidor.reset();
        establecerFuenteDeConfianza({});
        if (m_confiadas.isEmpty())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", m_confiadas);
    }

    QString ruta(const QString &nombre) const { return m_carpeta.filePath(nombre); }

    Certificado autofirmado(const QString &nombre)
    {
        Certificado c{ruta(nombre + QStringLiteral(".pem")),
                      ruta(nombre + QStringLiteral("-clave.pem"))};
        bool bien = false;
        const QString salida =
            ejecutar(QStringLiteral("openssl"),
                     {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                      QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                      QStringLiteral("2"), QStringLiteral("-subj"),
                      QStringLiteral("/O=Pruebas/CN=127.0.0.1"), QStringLiteral("-keyout"), c.clave,
                      QStringLiteral("-out"), c.certificado},
                     &bien);
        EXPECT_TRUE(bien) << salida.toStdString();
        return c;
    }

    void iniciar(const QStringList &opciones)
    {
        QString salida;
        ASSERT_TRUE(m_servidor->iniciar(opciones, &salida)) << salida.toStdString();
    }
    void iniciarCon(const Certificado &c)
    {
        iniciar({QStringLiteral("--certificado=") + c.certificado,
                 QStringLiteral("--clave=") + c.clave});
    }

    void conectarVentana() { conectar(m_oServidor, m_servidor->campos, m_ui, *m_configuracion); }

    std::vector<InterfazGrabadora::Evento> de(Tipo tipo) const
    {
        std::vector<InterfazGrabadora::Evento> hallados;
        for (const auto &e : m_ui.eventos)
            if (e.tipo == tipo)
                hallados.push_back(e);
        return hallados;
    }

    bool conectado() const { return m_oServidor && m_oServidor->Databases()->Count() > 0; }

    QString guardado(const QString &clave) const
    {
        const Configuracion leida(ubicacionDePrueba(m_carpeta));
        return leida.leer(seccionDelServidor(m_servidor->campos.servidor), clave);
    }
};

} // namespace

// The first connection asks, with the fingerprint, subject and validity;
// Yes connects and remembers it, and the next connection asks nothing.
TEST_F(Tls, UnCertificadoQueNoSeVerificaSePreguntaUnaVezYSeRecuerda)
{
    const Certificado a = autofirmado(QStringLiteral("a"));
    iniciarCon(a);
    m_ui.respuestas = {R::Si};
    conectarVentana();

    ASSERT_EQ(de(Tipo::Pregunta).size(), 1u);
    const QString pregunta = de(Tipo::Pregunta).front().texto;
    EXPECT_TRUE(pregunta.contains(m_servidor->campos.servidor)) << pregunta.toStdString();
    EXPECT_TRUE(pregunta.contains(QStringLiteral("Huella SHA-256: ") + a.huella()))
        << pregunta.toStdString();
    EXPECT_TRUE(pregunta.contains(QStringLiteral("CN=127.0.0.1"))) << pregunta.toStdString();
    EXPECT_TRUE(pregunta.contains(QStringLiteral("Valido desde "))) << pregunta.toStdString();
    EXPECT_TRUE(pregunta.contains(QStringLiteral("self-signed certificate")))
        << pregunta.toStdString();
    EXPECT_TRUE(de(Tipo::Error).empty());
    EXPECT_FALSE(m_ui.listaOrigen.isEmpty());
    EXPECT_EQ(guardado(QStringLiteral("huella")), a.huella());
    EXPECT_TRUE(m_ui.marcas.last().isEmpty()) << "an accepted certificate encrypts";

    m_ui.eventos.clear();
    conectarVentana();
    EXPECT_TRUE(de(Tipo::Pregunta).empty());
    EXPECT_TRUE(de(Tipo::Error).empty());
    EXPECT_FALSE(m_ui.listaOrigen.isEmpty());
}

// No: nothing connects, nothing is remembered, and the next try asks again.
TEST_F(Tls, SiNoSeAceptaNoSeConectaNiSeRecuerda)
{
    iniciarCon(autofirmado(QStringLiteral("a")));
    m_ui.listaOrigen = {QStringLiteral("anterior")};
    m_ui.respuestas = {R::No};
    conectarVentana();

    EXPECT_EQ(de(Tipo::Pregunta).size(), 1u);
    EXPECT_TRUE(de(Tipo::Error).empty());
    EXPECT_EQ(m_ui.listaOrigen, QStringList{QStringLiteral("anterior")});
    EXPECT_TRUE(guardado(QStringLiteral("certificado")).isEmpty());
    EXPECT_TRUE(
        m_configuracion->leer(QStringLiteral("origen"), QStringLiteral("server")).isEmpty());
    EXPECT_FALSE(m_ui.relojActivo);
    EXPECT_EQ(de(Tipo::Mensaje).back().texto,
              QStringLiteral("No se conecto: no se acepto el certificado del servidor"));

    m_ui.eventos.clear();
    conectarVentana();
    EXPECT_EQ(de(Tipo::Pregunta).size(), 1u);
}

// The server restarted with another certificate under the same name: refused,
// both fingerprints named, and no question that could let it in.
TEST_F(Tls, UnCertificadoQueCambioSeRechazaConAmbasHuellas)
{
    const Certificado a = autofirmado(QStringLiteral("a"));
    const Certificado b = autofirmado(QStringLiteral("b"));
    iniciarCon(a);
    m_ui.respuestas = {R::Si};
    conectarVentana();
    ASSERT_FALSE(m_ui.listaOrigen.isEmpty());

    iniciarCon(b);
    m_ui.eventos.clear();
    m_ui.respuestas = {R::Si, R::Si};
    m_ui.listaOrigen = {QStringLiteral("anterior")};
    conectarVentana();

    EXPECT_TRUE(de(Tipo::Pregunta).empty());
    ASSERT_EQ(de(Tipo::Error).size(), 1u);
    const QString error = de(Tipo::Error).front().texto;
    EXPECT_TRUE(error.contains(a.huella())) << error.toStdString();
    EXPECT_TRUE(error.contains(b.huella())) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("olvide el certificado aceptado")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(seccionDelServidor(m_servidor->campos.servidor)))
        << error.toStdString();
    EXPECT_EQ(m_ui.listaOrigen, QStringList{QStringLiteral("anterior")});
    EXPECT_EQ(guardado(QStringLiteral("huella")), a.huella()) << "the accepted one stays";

    // Forgotten as the message says, the new one is asked for.
    m_configuracion->escribir(seccionDelServidor(m_servidor->campos.servidor),
                              QStringLiteral("certificado"), QString());
    m_ui.eventos.clear();
    m_ui.respuestas = {R::Si};
    conectarVentana();
    ASSERT_EQ(de(Tipo::Pregunta).size(), 1u);
    EXPECT_TRUE(de(Tipo::Pregunta).front().texto.contains(b.huella()));
    EXPECT_FALSE(m_ui.listaOrigen.contains(QStringLiteral("anterior")));
}

// A certificate from an authority the system trusts, naming the host typed,
// connects without a question and is not remembered; the same certificate
// under a name it does not carry is asked about.
TEST_F(Tls, UnCertificadoDeUnaAutoridadDeConfianzaNoPregunta)
{
    const QString autoridad = ruta(QStringLiteral("autoridad"));
    iniciar({QStringLiteral("--autoridad=") + autoridad});
    qputenv("SSL_CERT_FILE", (autoridad + QStringLiteral("/autoridad.pem")).toLocal8Bit());
    conectarVentana();
    EXPECT_TRUE(de(Tipo::Pregunta).empty());
    EXPECT_TRUE(de(Tipo::Error).empty());
    EXPECT_FALSE(m_ui.listaOrigen.isEmpty());
    EXPECT_TRUE(guardado(QStringLiteral("certificado")).isEmpty());
    EXPECT_TRUE(m_ui.marcas.last().isEmpty());

    // Without the authority it is a certificate like any other.
    qunsetenv("SSL_CERT_FILE");
    m_ui.eventos.clear();
    conectarVentana();
    ASSERT_EQ(de(Tipo::Pregunta).size(), 1u);
    EXPECT_TRUE(
        de(Tipo::Pregunta).front().texto.contains(QStringLiteral("unable to get local issuer")))
        << de(Tipo::Pregunta).front().texto.toStdString();
}

// A server that offers no TLS connects, and the window marks it; with the
// server's "exigirtls" set it is refused.
TEST_F(Tls, UnServidorSinTlsConectaConLaMarcaOSeRechazaSiSeExige)
{
    iniciar({QStringLiteral("--sin-tls")});
    conectarVentana();
    EXPECT_TRUE(de(Tipo::Pregunta).empty());
    EXPECT_TRUE(de(Tipo::Error).empty());
    EXPECT_FALSE(m_ui.listaOrigen.isEmpty());
    ASSERT_FALSE(m_ui.marcas.isEmpty());
    EXPECT_EQ(
        m_ui.marcas.last(),
        QStringLiteral("La conexion con el servidor no va cifrada: el servidor no ofrece TLS"));

    m_configuracion->escribir(seccionDelServidor(m_servidor->campos.servidor),
                              QStringLiteral("exigirtls"), QStringLiteral("si"));
    m_ui.eventos.clear();
    m_ui.listaOrigen = {QStringLiteral("anterior")};
    conectarVentana();
    ASSERT_EQ(de(Tipo::Error).size(), 1u);
    EXPECT_EQ(de(Tipo::Error).front().texto,
              QStringLiteral("El servidor '%1' no ofrece TLS, y su configuracion lo exige: no se "
                             "conecta sin cifrar")
                  .arg(m_servidor->campos.servidor));
    EXPECT_EQ(m_ui.listaOrigen, QStringList{QStringLiteral("anterior")});
    EXPECT_TRUE(m_ui.marcas.last().isEmpty()) << "no connection, no mark";
}

// A server whose certificate was accepted that then offers no TLS is not
// reached in clear.
TEST_F(Tls, UnServidorConCertificadoAceptadoQueDejaElTlsSeRechaza)
{
    const Certificado a = autofirmado(QStringLiteral("a"));
    iniciarCon(a);
    m_ui.respuestas = {R::Si};
    conectarVentana();
    ASSERT_FALSE(m_ui.listaOrigen.isEmpty());

    iniciar({QStringLiteral("--sin-tls")});
    m_ui.eventos.clear();
    conectarVentana();
    ASSERT_EQ(de(Tipo::Error).size(), 1u);
    EXPECT_TRUE(de(Tipo::Error).front().texto.contains(QStringLiteral("ya no ofrece TLS")));
    EXPECT_TRUE(de(Tipo::Error).front().texto.contains(a.huella()));
}

// Every connection of a connect to an accepted certificate is pinned to it:
// those opened beside the engine's and the one that stops statements (the
// progress reads go on it) connect; without the certificate accepted none
// falls back to trusting, the engine's own connect is refused.
TEST_F(Tls, LasConexionesDeUnaCorridaVerificanIgual)
{
    const Certificado a = autofirmado(QStringLiteral("a"));
    iniciarCon(a);
    const CamposConexion c = m_servidor->campos;
    {
        auto motor = createMariaDbEngine(c.servidor);
        try {
            motor->connect(c.servidor, c.usuario, c.contrasena);
            FAIL() << "connected to a certificate no one accepted";
        } catch (const CertificadoDesconocidoError &e) {
            EXPECT_EQ(e.certificado().huella, a.huella());
            EXPECT_TRUE(
                e.Description().contains(QStringLiteral("conecte una vez desde la ventana")))
                << e.Description().toStdString();
        }
    }
    m_ui.respuestas = {R::Si};
    conectarVentana();
    ASSERT_FALSE(m_ui.listaOrigen.isEmpty());

    auto motor = createMariaDbEngine(c.servidor);
    motor->connect(c.servidor, c.usuario, c.contrasena);
    EXPECT_EQ(motor->openParallelConnections(2).size(), 2u);
    // Read on the stop connection: -1 when it could not be opened.
    EXPECT_EQ(motor->rowsWrittenBySessions({1}), std::vector<qint64>{0});
    const QueryResultData cifrado =
        motor->executeWithResults(QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_cipher'"));
    ASSERT_EQ(cifrado.rows.size(), 1u);
    EXPECT_FALSE(cifrado.rows.front().value(1).isEmpty());
}

// The command line cannot ask: an unknown certificate is refused, even with
// --seguir, with its fingerprint and how to trust it; once accepted (from
// the window, into the same settings) the command connects.
TEST_F(Tls, LaLineaDeOrdenesRechazaUnCertificadoDesconocidoYUsaElAceptado)
{
    const Certificado a = autofirmado(QStringLiteral("a"));
    iniciarCon(a);
    const QString casa = ruta(QStringLiteral("casa"));
    QDir().mkpath(casa + QStringLiteral("/config/orveldata"));
    QFile clave(ruta(QStringLiteral("contrasena")));
    ASSERT_TRUE(clave.open(QIODevice::WriteOnly));
    clave.write(m_servidor->campos.contrasena.toUtf8());
    clave.close();
    clave.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const auto copiar = [&](int *estado) {
        QProcess proceso;
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        entorno.insert(QStringLiteral("HOME"), casa);
        entorno.insert(QStringLiteral("XDG_CONFIG_HOME"), casa + QStringLiteral("/config"));
        entorno.insert(QStringLiteral("XDG_DATA_HOME"), casa + QStringLiteral("/datos"));
        entorno.remove(QStringLiteral("DISPLAY"));
        entorno.remove(QStringLiteral("WAYLAND_DISPLAY"));
        entorno.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        proceso.setProcessEnvironment(entorno);
        proceso.start(QStringLiteral(ORVELDATA_EJECUTABLE),
                      {QStringLiteral("copiar"), QStringLiteral("-s"), m_servidor->campos.servidor,
                       QStringLiteral("-u"), m_servidor->campos.usuario, QStringLiteral("--origen"),
                       QStringLiteral("no_existe_o"), QStringLiteral("--destino"),
                       QStringLiteral("no_existe_d"), QStringLiteral("--seguir"),
                       QStringLiteral("--archivo-contrasena"), ruta(QStringLiteral("contrasena"))});
        proceso.waitForFinished(120000);
        *estado = proceso.exitCode();
        return QString::fromUtf8(proceso.readAllStandardError());
    };

    int estado = 0;
    const QString rechazo = copiar(&estado);
    EXPECT_NE(estado, 0);
    EXPECT_TRUE(
        rechazo.contains(QStringLiteral("No se puede verificar el certificado del servidor")))
        << rechazo.toStdString();
    EXPECT_TRUE(rechazo.contains(QStringLiteral("Huella SHA-256: ") + a.huella()))
        << rechazo.toStdString();
    EXPECT_TRUE(rechazo.contains(QStringLiteral("conecte una vez desde la ventana")))
        << rechazo.toStdString();

    Configuracion::Ubicacion suya;
    suya.archivo = casa + QStringLiteral("/config/orveldata/orveldata.ini");
    suya.archivoClave = casa + QStringLiteral("/datos/orveldata/clave");
    suya.guardaClave = Configuracion::GuardaClave::Archivo;
    Configuracion configuracion(suya);
    CertificadoTls aceptado;
    QFile pem(a.certificado);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    aceptado.der = QSslCertificate(pem.readAll(), QSsl::Pem).toDer();
    aceptarCertificado(configuracion, m_servidor->campos.servidor, aceptado);
    const QString despues = copiar(&estado);
    EXPECT_FALSE(despues.contains(QStringLiteral("certificado"))) << despues.toStdString();
    EXPECT_TRUE(despues.contains(QStringLiteral("no_existe_o"))) << despues.toStdString();
}

// With the destination on a server of its own, "Conectar" asks about each
// server's certificate the same way, and the mark beside the server names
// the destination's server when its link is the one not encrypted.
TEST_F(Tls, ConElDestinoEnOtroServidorCadaUnoSeVerificaIgual)
{
    iniciarCon(autofirmado(QStringLiteral("a")));
    ServidorPropio otro(ruta(QStringLiteral("otro")));
    QString salida;
    ASSERT_TRUE(otro.iniciar({QStringLiteral("--sin-tls")}, &salida)) << salida.toStdString();
    std::shared_ptr<SQLServer> oServidorDestino;
    m_ui.respuestas = {R::Si};
    conectar(m_oServidor, oServidorDestino, m_servidor->campos, otro.campos, m_ui,
             *m_configuracion);

    ASSERT_EQ(de(Tipo::Pregunta).size(), 1u);
    EXPECT_TRUE(de(Tipo::Pregunta).front().texto.contains(m_servidor->campos.servidor));
    EXPECT_TRUE(de(Tipo::Error).empty());
    EXPECT_FALSE(m_ui.listaDestino.isEmpty());
    EXPECT_EQ(m_ui.marcas.last(),
              QStringLiteral("Servidor destino '%1': La conexion con el servidor no va cifrada: el "
                             "servidor no ofrece TLS")
                  .arg(otro.campos.servidor));

    // No for the source's certificate: neither server is connected.
    m_configuracion->borrarSeccion(seccionDelServidor(m_servidor->campos.servidor));
    m_ui.eventos.clear();
    m_ui.respuestas = {R::No};
    m_ui.listaDestino = {QStringLiteral("anterior")};
    conectar(m_oServidor, oServidorDestino, m_servidor->campos, otro.campos, m_ui,
             *m_configuracion);
    EXPECT_EQ(de(Tipo::Pregunta).size(), 1u);
    EXPECT_EQ(m_ui.listaDestino, QStringList{QStringLiteral("anterior")});
}
