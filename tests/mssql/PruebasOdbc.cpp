#include "ServerError.h"
#include "SqlServerEngine.h"
#include "SqlServerTransport.h"
#include "Texto.h"
#include "VigilanciaDePrueba.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

// The real ODBC path (unixODBC and FreeTDS) against listeners on the loopback
// interface that this test opens itself: one that accepts and never answers,
// and one that answers the first TDS exchange and keeps the login packet, so
// the test sees the user and password exactly as they left the machine. A
// cancel that lands at the worst moment is tried on a real T-SQL server, when
// one is named.
namespace {

class Escucha
{
public:
    enum class Modo
    {
        Mudo,
        Tds
    };

    explicit Escucha(Modo modo) : m_modo(modo)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in dir{};
        dir.sin_family = AF_INET;
        dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        dir.sin_port = 0;
        ::bind(m_socket, reinterpret_cast<sockaddr *>(&dir), sizeof(dir));
        ::listen(m_socket, 16);
        socklen_t largo = sizeof(dir);
        ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&dir), &largo);
        m_puerto = ntohs(dir.sin_port);
        m_hilo = std::thread([this] { atender(); });
    }
    ~Escucha()
    {
        m_fin = true;
        m_hilo.join();
        for (int c : m_clientes)
            ::close(c);
        ::close(m_socket);
    }

    int puerto() const { return m_puerto; }
    int conexiones() const { return m_conexiones; }
    QString usuario() const
    {
        std::lock_guard l(m_mutex);
        return m_usuario;
    }
    QString contrasena() const
    {
        std::lock_guard l(m_mutex);
        return m_contrasena;
    }

private:
    void atender()
    {
        while (!m_fin) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept(m_socket, nullptr, nullptr);
            if (c < 0)
                continue;
            ++m_conexiones;
            if (m_modo == Modo::Mudo) {
                m_clientes.push_back(c);
                continue;
            }
            conversar(c);
            ::close(c);
        }
    }

    bool leer(int c, std::vector<unsigned char> &destino, size_t cuantos)
    {
        destino.resize(cuantos);
        size_t hecho = 0;
        while (hecho < cuantos && !m_fin) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(c, destino.data() + hecho, cuantos - hecho, 0);
            if (n <= 0)
                return false;
            hecho += size_t(n);
        }
        return hecho == cuantos;
    }

    // One TDS packet: its type and payload.
    bool paquete(int c, int &tipo, std::vector<unsigned char> &carga)
    {
        std::vector<unsigned char> cabecera;
        if (!leer(c, cabecera, 8))
            return false;
        tipo = cabecera[0];
        const size_t largo = size_t(cabecera[2]) << 8 | cabecera[3];
        return largo >= 8 && leer(c, carga, largo - 8);
    }

    void conversar(int c)
    {
        int tipo = 0;
        std::vector<unsigned char> carga;
        if (!paquete(c, tipo, carga))
            return;
        if (tipo == 0x12) {
            // PRELOGIN answer: a version and "encryption not supported".
            const unsigned char respuesta[] = {4,    1,  0,  26,   0,    0, 1, 0, // header
                                               0,    0,  11, 0,    6, // VERSION at 11, 6 bytes
                                               1,    0,  17, 0,    1, // ENCRYPTION at 17, 1 byte
                                               0xff, 15, 0,  0x07, 0xd0, 0, 0, 2};
            ::send(c, respuesta, sizeof(respuesta), MSG_NOSIGNAL);
            if (!paquete(c, tipo, carga))
                return;
        }
        if (tipo != 0x10 || carga.size() < 48)
            return;
        // LOGIN7: offsets and lengths (in characters) after 36 fixed bytes;
        // the password's bytes have their halves swapped and are XORed with 0xA5.
        auto campo = [&](int i, bool oculto) {
            const size_t pos = 36 + size_t(4 * i);
            const size_t inicio = size_t(carga[pos]) | size_t(carga[pos + 1]) << 8;
            const size_t chars = size_t(carga[pos + 2]) | size_t(carga[pos + 3]) << 8;
            std::u16string texto;
            for (size_t k = 0; k < chars && inicio + 2 * k + 1 < carga.size(); ++k) {
                unsigned char a = carga[inicio + 2 * k], b = carga[inicio + 2 * k + 1];
                if (oculto) {
                    a ^= 0xA5;
                    b ^= 0xA5;
                    a = static_cast<unsigned char>((a >> 4) | (a << 4));
                    b = static_cast<unsigned char>((b >> 4) | (b << 4));
                }
                texto.push_back(char16_t(a | b << 8));
            }
            return QString::fromStdU16String(texto);
        };
        std::lock_guard l(m_mutex);
        m_usuario = campo(1, false);
        m_contrasena = campo(2, true);
    }

    Modo m_modo;
    int m_socket = -1;
    int m_puerto = 0;
    std::atomic<bool> m_fin{false};
    std::atomic<int> m_conexiones{0};
    std::vector<int> m_clientes;
    std::thread m_hilo;
    mutable std::mutex m_mutex;
    QString m_usuario, m_contrasena;
};

std::unique_ptr<Engine> motorReal(int segundos)
{
    return createSqlServerEngine(QStringLiteral("127.0.0.1"), createOdbcTransport(),
                                 SqlServerOptions{segundos});
}

TEST(ConexionOdbc, UnServidorQueAceptaYNoRespondeNoDejaEsperandoParaSiempre)
{
    Escucha mudo(Escucha::Modo::Mudo);
    auto motor = motorReal(1);
    try {
        motor->connect(QStringLiteral("127.0.0.1,%1").arg(mudo.puerto()), QStringLiteral("sa"),
                       QStringLiteral("x"));
        FAIL() << "la conexion no fallo";
    } catch (const ServerError &e) {
        RecordProperty("mensaje", t(e.Description()));
        EXPECT_FALSE(e.Description().isEmpty());
        EXPECT_FALSE(e.Description().startsWith(QLatin1Char('['))) << t(e.Description());
    }
    EXPECT_GE(mudo.conexiones(), 1) << "la conexion no llego a la escucha";
}

TEST(ConexionOdbc, UsuarioYContrasenaLleganIntactosConPuntoYComaEIgual)
{
    Escucha tds(Escucha::Modo::Tds);
    auto motor = motorReal(3);
    const QString usuario = QStringLiteral("us;er=1");
    const QString clave = QStringLiteral("a;b=c;Server=otro{ñ");
    EXPECT_THROW(motor->connect(QStringLiteral("127.0.0.1,%1").arg(tds.puerto()), usuario, clave),
                 ServerError);
    EXPECT_EQ(t(tds.usuario()), t(usuario));
    EXPECT_EQ(t(tds.contrasena()), t(clave));
}

TEST(ConexionOdbc, UnaLlaveDeCierreNoSaleDelEquipoConFreeTds)
{
    Escucha tds(Escucha::Modo::Tds);
    auto motor = motorReal(3);
    try {
        motor->connect(QStringLiteral("127.0.0.1,%1").arg(tds.puerto()), QStringLiteral("sa"),
                       QStringLiteral("a};UID=otro"));
        FAIL() << "la conexion no fallo";
    } catch (const ServerError &e) {
        EXPECT_TRUE(e.Description().contains(QStringLiteral("FreeTDS"))) << t(e.Description());
    }
    EXPECT_EQ(tds.conexiones(), 0);
}

TEST(ConexionOdbc, UnPuertoCerradoFallaConUnMensajeSinPrefijos)
{
    Escucha cerrado(Escucha::Modo::Mudo);
    const int puerto = cerrado.puerto();
    auto motor = motorReal(2);
    // A port nobody listens on: the first one above the listener's, tried until free.
    for (int p = puerto + 1; p < puerto + 50; ++p) {
        try {
            motor->connect(QStringLiteral("127.0.0.1,%1").arg(p), QStringLiteral("sa"),
                           QStringLiteral("x"));
        } catch (const ServerError &e) {
            EXPECT_FALSE(e.Description().isEmpty());
            EXPECT_FALSE(e.Description().startsWith(QLatin1Char('['))) << t(e.Description());
            return;
        }
    }
    FAIL() << "ninguna conexion fallo";
}

// The server, login and password of the T-SQL server that
// ORVELDATA_TEST_MSSQL="server;login;password" names; empty when it names none.
QStringList sqlServerDePrueba()
{
    const QStringList partes = qEnvironmentVariable("ORVELDATA_TEST_MSSQL").split(QLatin1Char(';'));
    if (partes.size() < 3 || partes.at(0).isEmpty())
        return {};
    return {partes.at(0), partes.at(1), partes.mid(2).join(QLatin1Char(';'))};
}

const char *const sinSqlServer =
    "ORVELDATA_TEST_MSSQL no nombra un SQL Server (\"servidor;usuario;contrasena\")";

// The driver's connection notices a server gone silent like the MariaDB
// ones: FreeTDS's own keepalive (40 s idle, 2 s between probes) is replaced,
// and what it sends gives up too, which FreeTDS leaves to the system.
TEST(ConexionOdbc, LaConexionConUnSqlServerAdvierteUnServidorCallado)
{
    const QStringList partes = sqlServerDePrueba();
    if (partes.isEmpty())
        GTEST_SKIP() << sinSqlServer;
    const QString servidor = partes.at(0);
    const QString puerto = servidor.contains(QLatin1Char(','))
                               ? servidor.section(QLatin1Char(','), 1)
                               : QStringLiteral("1433");
    if (servidor.contains(QLatin1Char('\\')))
        GTEST_SKIP() << "el puerto de una instancia con nombre no se conoce de antemano";
    auto motor = createSqlServerEngine(servidor, createOdbcTransport());
    motor->connect(servidor, partes.at(1), partes.at(2));
    const std::vector<VigilanciaDeSocket> sockets = vigilanciaHacia(quint16(puerto.toUInt()));
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_TRUE(vigilado(sockets.front())) << sockets.front();
    EXPECT_EQ(motor->executeWithResults(QStringLiteral("SELECT 1")).rows.size(), 1u);
}

// A cancel that lands after the engine checked for one and before the
// transport registered the batch's statement, against the T-SQL server that
// ORVELDATA_TEST_MSSQL="server;login;password" names. The transport's hook
// holds the batch at that moment until the cancel has returned.
TEST(CancelEnSqlServer, UnCancelAntesDeQueElLoteSeRegistreLoDetieneIgual)
{
    const QStringList partes = sqlServerDePrueba();
    if (partes.isEmpty())
        GTEST_SKIP() << sinSqlServer;
    std::atomic<bool> sostener{false};
    std::promise<void> enElHueco, cancelado;
    std::future<void> loteEnElHueco = enElHueco.get_future();
    const std::shared_future<void> trasCancelar = cancelado.get_future().share();
    const auto esperarAlCancel = [&] {
        if (sostener.exchange(false)) {
            enElHueco.set_value();
            trasCancelar.wait();
        }
    };
    auto motor = createSqlServerEngine(partes.at(0), createOdbcTransport(esperarAlCancel));
    motor->connect(partes.at(0), partes.at(1), partes.at(2));

    sostener = true;
    QString resultado;
    std::thread lote([&] {
        try {
            motor->executeWithResults(QStringLiteral("SELECT 1"));
            resultado = QStringLiteral("el lote corrio entero");
        } catch (const ServerError &e) {
            resultado = e.Description();
        }
        // A batch that never reached the hook must not leave the test waiting.
        if (sostener.exchange(false))
            enElHueco.set_value();
    });
    loteEnElHueco.wait();
    motor->cancel();
    cancelado.set_value();
    lote.join();
    EXPECT_EQ(t(resultado), t(errorCancelado().Description()));
}

} // namespace
