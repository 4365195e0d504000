#include "MariaDbEngine.h"

#include "Hilos.h"
#include "ServerError.h"

#include <QHash>
#include <QSet>
#include <mysql.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Where the server name the user typed points: a TCP host and port, or the
// path of a local socket.
struct Destino
{
    QByteArray host;
    unsigned int puerto = 0; // 0: the library's default
    QByteArray socket;
};

// What another connection of the same login needs.
struct Acceso
{
    Destino destino;
    QByteArray usuario, clave;
};

Destino interpretarNombre(const QString &serverName)
{
    const qsizetype esquema = serverName.indexOf(QLatin1String("://"));
    const QString resto = esquema < 0 ? serverName : serverName.mid(esquema + 3);
    Destino destino;
    if (resto.startsWith(QLatin1Char('/'))) {
        destino.socket = resto.toUtf8();
        return destino;
    }
    QString host = resto;
    QString puerto;
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype cierre = host.indexOf(QLatin1Char(']'));
        if (cierre < 0)
            throw ServerError(
                QStringLiteral("El nombre del servidor '%1' no es valido").arg(serverName));
        const QString despues = host.mid(cierre + 1);
        if (despues.startsWith(QLatin1Char(':')))
            puerto = despues.mid(1);
        else if (!despues.isEmpty())
            throw ServerError(
                QStringLiteral("El nombre del servidor '%1' no es valido").arg(serverName));
        host = host.mid(1, cierre - 1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        const qsizetype dos = host.indexOf(QLatin1Char(':'));
        puerto = host.mid(dos + 1);
        host = host.left(dos);
    }
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    if (!puerto.isNull())
        destino.puerto = puertoDelServidor(puerto);
    destino.host = host.toUtf8();
    return destino;
}

// The client library's connect timeout does not cover the name lookup, which
// a name service that does not answer can make last a minute. The lookup is
// made first, on a thread of its own, and given up after the same few seconds;
// a name that resolves (or that the service refuses) then goes to the library,
// which answers in its own words.
void esperarNombre(const QByteArray &host)
{
    in6_addr numerica{};
    if (host == "localhost" || inet_pton(AF_INET, host.constData(), &numerica) == 1 ||
        inet_pton(AF_INET6, host.constData(), &numerica) == 1)
        return;
    struct Busqueda
    {
        std::mutex cerrojo;
        std::condition_variable aviso;
        bool hecha = false;
    };
    auto busqueda = std::make_shared<Busqueda>();
    std::thread([busqueda, host] {
        addrinfo pista{};
        pista.ai_socktype = SOCK_STREAM;
        addrinfo *respuesta = nullptr;
        if (getaddrinfo(host.constData(), nullptr, &pista, &respuesta) == 0)
            freeaddrinfo(respuesta);
        std::lock_guard<std::mutex> cierre(busqueda->cerrojo);
        busqueda->hecha = true;
        busqueda->aviso.notify_all();
    }).detach();
    std::unique_lock<std::mutex> espera(busqueda->cerrojo);
    if (!busqueda->aviso.wait_for(espera, std::chrono::seconds(3), [&] { return busqueda->hecha; }))
        throw ServerError(QStringLiteral("No se encontro el servidor '%1': el servicio de nombres "
                                         "no respondio en 3 segundos")
                              .arg(QString::fromUtf8(host)),
                          2005);
}

// Whether a statement's text names the object: its name appears, in any
// letter case, as a whole word (not inside a longer name), as written or as
// a quoted identifier writes it.
bool nombrado(const QString &texto, const QString &nombre)
{
    const auto deNombre = [](QChar c) {
        return c.isLetterOrNumber() || c == u'_' || c == u'$';
    };
    QString citado = nombre;
    citado.replace(QLatin1Char('`'), QLatin1String("``"));
    for (const QString &forma : {nombre, citado}) {
        if (forma.isEmpty())
            continue;
        for (qsizetype i = texto.indexOf(forma, 0, Qt::CaseInsensitive); i >= 0;
             i = texto.indexOf(forma, i + 1, Qt::CaseInsensitive)) {
            const qsizetype fin = i + forma.size();
            if ((i == 0 || !deNombre(texto.at(i - 1))) &&
                (fin >= texto.size() || !deNombre(texto.at(fin))))
                return true;
        }
    }
    return false;
}

bool esBaseDelSistema(const QString &base)
{
    static const QStringList sistema = {
        QStringLiteral("information_schema"), QStringLiteral("mysql"),
        QStringLiteral("performance_schema"), QStringLiteral("sys")};
    return sistema.contains(base, Qt::CaseInsensitive);
}

// The first two words of every statement of a batch, upper case. A word that
// cannot be told (a statement hidden in an executable comment, one that starts
// with a parenthesis) reads as "?", which counts as a change of the catalog.
QList<QPair<QString, QString>> palabrasIniciales(const QString &batch, bool barraInvertida)
{
    QList<QPair<QString, QString>> resultado;
    QStringList palabras;
    bool sinPalabras = true;
    QString actual;
    const qsizetype n = batch.size();
    auto cerrarPalabra = [&] {
        if (!actual.isEmpty()) {
            if (palabras.size() < 2)
                palabras.append(actual.toUpper());
            actual.clear();
        }
    };
    auto cerrarSentencia = [&] {
        cerrarPalabra();
        if (!palabras.isEmpty())
            resultado.append({palabras.value(0), palabras.value(1)});
        palabras.clear();
        sinPalabras = true;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = batch.at(i);
        const QChar sig = i + 1 < n ? batch.at(i + 1) : QChar();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            cerrarPalabra();
            if (palabras.size() < 2)
                palabras.append(c == QLatin1Char('`') ? QStringLiteral("`") : QStringLiteral("?"));
            sinPalabras = false;
            for (++i; i < n; ++i) {
                const QChar d = batch.at(i);
                if (barraInvertida && c != QLatin1Char('`') && d == QLatin1Char('\\')) {
                    ++i;
                } else if (d == c) {
                    if (i + 1 < n && batch.at(i + 1) == c)
                        ++i; // doubled quote inside the literal
                    else
                        break;
                }
            }
        } else if (c == QLatin1Char('#') || (c == QLatin1Char('-') && sig == QLatin1Char('-') &&
                                             (i + 2 >= n || batch.at(i + 2).isSpace()))) {
            cerrarPalabra();
            while (i < n && batch.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && sig == QLatin1Char('*')) {
            cerrarPalabra();
            const bool ejecutable = i + 2 < n && (batch.at(i + 2) == QLatin1Char('!') ||
                                                  batch.at(i + 2) == QLatin1Char('M'));
            if (ejecutable && palabras.size() < 2)
                palabras.append(QStringLiteral("?"));
            const qsizetype fin = batch.indexOf(QLatin1String("*/"), i + 2);
            i = fin < 0 ? n : fin + 1;
        } else if (c == QLatin1Char(';')) {
            cerrarSentencia();
        } else if (c.isLetterOrNumber() || c == QLatin1Char('_')) {
            actual.append(c);
            sinPalabras = false;
        } else {
            cerrarPalabra();
            if (!c.isSpace() && palabras.isEmpty())
                palabras.append(QStringLiteral("?"));
        }
    }
    cerrarSentencia();
    Q_UNUSED(sinPalabras);
    return resultado;
}

void borrar(QByteArray &secreto)
{
    std::fill(secreto.begin(), secreto.end(), '\0');
    secreto.clear();
}

// A new connection to the server the name points at; on failure the handle
// holds the library's error (mysql_errno is not 0). esperaRespuesta, when
// not 0, bounds in seconds every later wait for the server's answer.
MYSQL *abrirConexion(const Destino &destino, QByteArray usuario, QByteArray clave,
                     unsigned int espera, unsigned int esperaRespuesta = 0)
{
    MYSQL *mysql = mysql_init(nullptr);
    if (!mysql)
        throw ServerError(QStringLiteral("No hay memoria para una conexion nueva"));
    // Seconds: a connect gives up within a few.
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &espera);
    if (esperaRespuesta) {
        mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &esperaRespuesta);
        mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &esperaRespuesta);
    }
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const my_bool no = 0;
    // Files stay on the client: the server may not ask for one.
    mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &no);
    // TLS whenever the server offers it; without a CA to check against the
    // certificate is not verified, and a server without TLS is still reached
    // in clear.
    mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
    mysql_ssl_set(mysql, nullptr, nullptr, nullptr, nullptr, nullptr);
    // "localhost" would make the library take the default socket and ignore
    // the port; the HOST[:PORT] form always means TCP.
    const unsigned int protocolo =
        destino.socket.isEmpty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
    mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocolo);
    mysql_real_connect(mysql, destino.socket.isEmpty() ? destino.host.constData() : nullptr,
                       usuario.constData(), clave.constData(), nullptr, destino.puerto,
                       destino.socket.isEmpty() ? nullptr : destino.socket.constData(),
                       CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS);
    borrar(clave);
    return mysql;
}

QString enTexto(__int128 valor)
{
    return valor < 0 ? QString::number(qint64(valor)) : QString::number(quint64(valor));
}

// How often an idle connection is pinged: a third of the shortest idle limit
// the server sets for a session (0 is no limit), within 0.5 s and 60 s.
int intervaloDeLatido(const QueryResultData &limites)
{
    qint64 menor = 0;
    for (const QStringList &fila : limites.rows) {
        const qint64 segundos = fila.value(1).toLongLong();
        if (segundos > 0 && (menor == 0 || segundos < menor))
            menor = segundos;
    }
    if (menor == 0)
        return 60000;
    return int(std::clamp<qint64>(menor * 1000 / 3, 500, 60000));
}

// The connection that stops the statements of an engine and of the
// connections it opened for filling side by side. It is opened with the
// engine's own, so that a close reaches the server even when the login has
// no connection left to open by then, and kept alive by a ping well within
// the server's idle limits; one lost anyway is opened again when needed.
class Cancelador
{
public:
    explicit Cancelador(const Acceso &acceso) : m_acceso(acceso)
    {
        abrir();
        try {
            m_latido = iniciarHilo([this] { latir(); });
        } catch (const std::exception &) {
            // Without its beat, a connection lost is opened again at the kill.
        }
    }
    ~Cancelador()
    {
        {
            std::lock_guard<std::mutex> cierre(m_cerrojo);
            m_fin = true;
        }
        m_aviso.notify_all();
        if (m_latido.joinable())
            m_latido.join();
        if (m_mysql)
            mysql_close(m_mysql);
        borrar(m_acceso.clave);
    }
    Cancelador(const Cancelador &) = delete;
    Cancelador &operator=(const Cancelador &) = delete;

    int intervaloMs() const { return m_intervaloMs; }

    // Stops the statement the server's thread `hilo` runs, if it runs one;
    // false when the kill could not be sent (no connection could be had).
    bool detener(unsigned long hilo)
    {
        const QByteArray kill = "KILL QUERY " + QByteArray::number(qulonglong(hilo));
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        for (int intento = 0; intento < 2; ++intento) {
            if (!m_mysql)
                abrirSinCerrojo();
            if (!m_mysql)
                return false;
            if (mysql_real_query(m_mysql, kill.constData(), (unsigned long)kill.size()) == 0)
                return true;
            // Lost since (a server restart, a network cut): once more, anew.
            mysql_close(m_mysql);
            m_mysql = nullptr;
        }
        return false;
    }

    // Whether the server's thread has taken a kill: its command reads
    // "Killed" until the statement is gone. False when it cannot be told.
    bool detenido(unsigned long hilo)
    {
        const QByteArray sql = "SELECT COMMAND FROM information_schema.PROCESSLIST WHERE ID = " +
                               QByteArray::number(qulonglong(hilo));
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        if (!m_mysql || mysql_real_query(m_mysql, sql.constData(), (unsigned long)sql.size()) != 0)
            return false;
        MYSQL_RES *resultado = mysql_store_result(m_mysql);
        if (!resultado)
            return false;
        MYSQL_ROW fila = mysql_fetch_row(resultado);
        const bool muerto = !fila || (fila[0] && qstrcmp(fila[0], "Killed") == 0);
        mysql_free_result(resultado);
        return muerto;
    }

private:
    void abrir()
    {
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        abrirSinCerrojo();
    }

    void abrirSinCerrojo()
    {
        // Its pings and kills answer within seconds, or the connection counts
        // as lost: a close must never wait on a network that went silent.
        MYSQL *mysql = abrirConexion(m_acceso.destino, m_acceso.usuario, m_acceso.clave, 2, 5);
        if (mysql_errno(mysql)) {
            mysql_close(mysql);
            return;
        }
        static const char limites[] =
            "SHOW SESSION VARIABLES WHERE Variable_name IN ('wait_timeout', "
            "'idle_transaction_timeout', 'idle_write_transaction_timeout', "
            "'idle_readonly_transaction_timeout')";
        if (mysql_real_query(mysql, limites, sizeof limites - 1) == 0) {
            if (MYSQL_RES *resultado = mysql_store_result(mysql)) {
                QueryResultData datos;
                while (MYSQL_ROW fila = mysql_fetch_row(resultado))
                    datos.rows.push_back({QString::fromUtf8(fila[0]), QString::fromUtf8(fila[1])});
                mysql_free_result(resultado);
                m_intervaloMs = intervaloDeLatido(datos);
            }
        }
        m_mysql = mysql;
    }

    void latir()
    {
        std::unique_lock<std::mutex> cierre(m_cerrojo);
        while (!m_aviso.wait_for(cierre, std::chrono::milliseconds(m_intervaloMs.load()),
                                 [this] { return m_fin; }))
            if (m_mysql && mysql_ping(m_mysql) != 0) {
                mysql_close(m_mysql);
                m_mysql = nullptr;
                abrirSinCerrojo();
            }
    }

    Acceso m_acceso;
    std::mutex m_cerrojo;
    std::condition_variable m_aviso;
    MYSQL *m_mysql = nullptr;
    std::atomic<int> m_intervaloMs{1000}; // until the server's limits are read
    bool m_fin = false;
    std::thread m_latido;
};

} // namespace

QStringList rangosDeLlave(const QString &columna, const QString &minimo, const QString &maximo,
                          qint64 partes)
{
    bool bien = false;
    __int128 desde = 0, hasta = 0;
    if (minimo.startsWith(u'-'))
        desde = minimo.toLongLong(&bien);
    else
        desde = __int128(minimo.toULongLong(&bien));
    bool bienHasta = false;
    if (maximo.startsWith(u'-'))
        hasta = maximo.toLongLong(&bienHasta);
    else
        hasta = __int128(maximo.toULongLong(&bienHasta));
    if (!bien || !bienHasta || hasta < desde)
        return {};
    // Equal spans of the key's values between its two ends; the first range
    // has no lower bound and the last no upper one, so rows beyond either end
    // (of the destination, or new in the source) fall in one of them too.
    const __int128 valores = hasta - desde + 1;
    const __int128 cuantas = std::min<__int128>(partes, valores);
    if (cuantas < 2)
        return {};
    QStringList condiciones;
    QString anterior;
    for (__int128 i = 1; i < cuantas; ++i) {
        const QString limite = enTexto(desde + valores * i / cuantas);
        condiciones.append(anterior.isEmpty()
                               ? columna + QStringLiteral(" < ") + limite
                               : columna + QStringLiteral(" >= ") + anterior +
                                     QStringLiteral(" AND ") + columna + QStringLiteral(" < ") +
                                     limite);
        anterior = limite;
    }
    condiciones.append(columna + QStringLiteral(" >= ") + anterior);
    return condiciones;
}

namespace {

class MariaDbEngine : public Engine
{
public:
    explicit MariaDbEngine(QString serverName) : m_serverName(std::move(serverName)) {}
    ~MariaDbEngine() override
    {
        if (m_madre) {
            std::lock_guard<std::mutex> cierre(m_madre->cerrojo);
            m_madre->lista.erase(std::remove(m_madre->lista.begin(), m_madre->lista.end(), this),
                                 m_madre->lista.end());
        }
        cerrar();
        borrar(m_acceso.clave);
    }

    void connect(const QString &server, const QString &login, const QString &password) override
    {
        const Destino destino = interpretarNombre(server.isEmpty() ? m_serverName : server);
        if (destino.socket.isEmpty())
            esperarNombre(destino.host);
        conectar({destino, login.toUtf8(), password.toUtf8()}, true);
    }

    void cancel() override
    {
        m_cancelado = true;
        m_interrumpir = true;
        {
            std::lock_guard<std::mutex> cierre(m_hijas->cerrojo);
            for (MariaDbEngine *hija : m_hijas->lista)
                hija->cancel();
        }
        interrupt();
    }

    std::vector<std::unique_ptr<Engine>> openParallelConnections(int count) override
    {
        const QueryResultData ajustes = consultar(
            "SELECT @@log_bin, @@binlog_format, @@max_user_connections, @@max_connections, "
            "(SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = "
            "SUBSTRING_INDEX(USER(), '@', 1))");
        // Statement-based logging refuses writes from sessions that read
        // without locks; such a server fills one table at a time.
        if (count < 1 || ajustes.rows.empty() ||
            (ajustes.rows.front().value(0) == QLatin1String("1") &&
             ajustes.rows.front().value(1).compare(QLatin1String("STATEMENT"),
                                                   Qt::CaseInsensitive) == 0))
            return {};
        // Never more than the login's limit and the server's leave free: a
        // connection refused halfway would only be one fewer, but one taken
        // from the server's last ones is one another client cannot have.
        // The session's value of the login's limit is the account's own.
        const QStringList &fila = ajustes.rows.front();
        const qint64 porUsuario = fila.value(2).toLongLong();
        if (porUsuario > 0)
            count = int(std::min<qint64>(count, porUsuario - fila.value(4).toLongLong()));
        const QueryResultData abiertasEnElServidor =
            consultar("SHOW GLOBAL STATUS LIKE 'Threads_connected'");
        if (!abiertasEnElServidor.rows.empty())
            count = int(std::min<qint64>(count, fila.value(3).toLongLong() -
                                                    abiertasEnElServidor.rows.front()
                                                        .value(1)
                                                        .toLongLong()));
        if (count < 1)
            return {};
        Acceso acceso = accesoActual();
        // Each connects on a thread of its own: the handshakes overlap. A
        // thread the system will not start is one connection fewer.
        std::vector<std::unique_ptr<MariaDbEngine>> hijas(static_cast<size_t>(count));
        std::vector<std::thread> hilos;
        for (auto &hija : hijas) {
            try {
                hilos.push_back(iniciarHilo([&] {
                    auto nueva = std::make_unique<MariaDbEngine>(m_serverName);
                    nueva->m_cancelador = m_cancelador;
                    try {
                        nueva->conectar(acceso, false);
                        // Reads of the source then take no locks, and an insert
                        // waits for no gap another range's transaction holds.
                        nueva->ejecutar(
                            "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED", nullptr);
                        hija = std::move(nueva);
                    } catch (const std::exception &) {
                        // Refused (the server's connection limit, say): one fewer.
                    }
                }));
            } catch (const std::exception &) {
                break;
            }
        }
        for (std::thread &hilo : hilos)
            hilo.join();
        borrar(acceso.clave);
        std::vector<std::unique_ptr<Engine>> abiertas;
        std::lock_guard<std::mutex> cierre(m_hijas->cerrojo);
        for (auto &hija : hijas) {
            if (!hija)
                continue;
            m_hijas->lista.push_back(hija.get());
            hija->m_madre = m_hijas;
            if (m_cancelado)
                hija->cancel();
            abiertas.push_back(std::move(hija));
        }
        return abiertas;
    }

    QString beginTransactionStatement() const override
    {
        return QStringLiteral("START TRANSACTION");
    }

    std::vector<TableInfo> tablesTiedByTriggers(const QString &database) override
    {
        // The catalog shows a trigger only to a login that holds the TRIGGER
        // privilege on its table: without it on the whole database, an empty
        // list would prove nothing.
        if (consultar("SELECT 1 FROM information_schema.USER_PRIVILEGES WHERE PRIVILEGE_TYPE = "
                      "'TRIGGER' UNION ALL SELECT 1 FROM information_schema.SCHEMA_PRIVILEGES "
                      "WHERE PRIVILEGE_TYPE = 'TRIGGER' AND TABLE_SCHEMA = " +
                      literal(database))
                .rows.empty())
            throw ServerError(
                QStringLiteral("El usuario no puede ver los disparadores de '%1'").arg(database));
        const QueryResultData disparadores = consultar(
            "SELECT EVENT_OBJECT_TABLE, ACTION_STATEMENT, DEFINER = CURRENT_USER() FROM "
            "information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = " +
            literal(database));
        if (disparadores.rows.empty())
            return {};
        // A trigger runs with its definer's rights, and may call a routine
        // this login cannot even see. Where another login defined one, every
        // routine must be visible.
        const bool ajenos =
            std::any_of(disparadores.rows.begin(), disparadores.rows.end(),
                        [](const QStringList &fila) { return fila.value(2) != QLatin1String("1"); });
        if (ajenos) {
            try {
                consultar("SELECT 1 FROM mysql.proc LIMIT 0");
            } catch (const ServerError &) {
                throw ServerError(QStringLiteral("El usuario no puede ver las rutinas que los "
                                                 "disparadores de '%1' pueden usar")
                                      .arg(database));
            }
        }
        QSet<QString> atadas;
        QString alcance; // every text a trigger's statements may run
        for (const QStringList &fila : disparadores.rows) {
            atadas.insert(fila.value(0));
            alcance += fila.value(1) + QLatin1Char('\n');
        }
        // A trigger may write through a routine it calls (and those it calls
        // in turn) or through a view; here dynamic SQL is not allowed, so
        // what it can write is named in one of those texts. The routines and
        // views of every database whose name those texts hold join them
        // until no new one does. A name only has to appear: a table that a
        // text merely mentions is taken as written, which costs time only.
        const QueryResultData otros = consultar(
            "SELECT ROUTINE_NAME, ROUTINE_DEFINITION FROM information_schema.ROUTINES UNION ALL "
            "SELECT TABLE_NAME, VIEW_DEFINITION FROM information_schema.VIEWS");
        std::vector<bool> leido(otros.rows.size(), false);
        for (bool crecio = true; crecio;) {
            crecio = false;
            for (size_t i = 0; i < otros.rows.size(); ++i) {
                if (leido[i] || !nombrado(alcance, otros.rows[i].value(0)))
                    continue;
                // A routine or view whose text the login may not read could
                // write anything.
                if (otros.rows[i].value(1).isEmpty())
                    throw ServerError(QStringLiteral("El usuario no puede ver el texto de '%1', "
                                                     "que un disparador de '%2' puede usar")
                                          .arg(otros.rows[i].value(0), database));
                alcance += otros.rows[i].value(1) + QLatin1Char('\n');
                leido[i] = true;
                crecio = true;
            }
        }
        std::vector<TableInfo> tablas;
        for (const TableInfo &t : tables(database))
            if (atadas.contains(t.name) || nombrado(alcance, t.name))
                tablas.push_back(t);
        return tablas;
    }

    std::vector<TableInfo> tablesWithoutTransactions(const QString &database) override
    {
        std::vector<TableInfo> tablas;
        for (const QStringList &fila : consultar(
                 "SELECT t.TABLE_NAME FROM information_schema.TABLES t LEFT JOIN "
                 "information_schema.ENGINES e ON e.ENGINE = t.ENGINE WHERE t.TABLE_SCHEMA = " +
                 literal(database) +
                 " AND t.TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED') AND "
                 "COALESCE(e.TRANSACTIONS, 'NO') <> 'YES'")
                                           .rows) {
            TableInfo tabla;
            tabla.name = fila.value(0);
            tablas.push_back(tabla);
        }
        return tablas;
    }

    void keepAlive() override
    {
        // Only a connection no statement is using: a busy one is not idle.
        std::unique_lock<std::mutex> uso(m_uso, std::try_to_lock);
        if (uso.owns_lock() && m_mysql && !m_cancelado)
            mysql_ping(m_mysql);
    }

    int keepAliveIntervalMs() const override
    {
        return m_cancelador ? m_cancelador->intervaloMs() : 1000;
    }

    QStringList keyRanges(const QString &sourceDatabase, const TableInfo &source,
                          const QString &destinationDatabase, const TableInfo &destination,
                          int maxParts, qint64 rowsPerPart) override
    {
        if (maxParts < 2)
            return {};
        // The estimate decides how many parts; the key's two ends, read from
        // the index, where they lie.
        const qint64 partes = std::min<qint64>(
            maxParts, filasEstimadas(sourceDatabase, source) / std::max<qint64>(1, rowsPerPart));
        if (partes < 2)
            return {};
        const std::optional<QString> columna =
            columnaParaPartir(sourceDatabase, source, destinationDatabase, destination);
        if (!columna)
            return {};
        const QueryResultData datos =
            consultar("SELECT MIN(" + quoteIdentifier(*columna) + "), MAX(" +
                      quoteIdentifier(*columna) + ") FROM " +
                      qualifiedTable(sourceDatabase, source));
        if (datos.rows.empty() || datos.rows.front().value(0).isNull())
            return {};
        return rangosDeLlave(quoteIdentifier(*columna), datos.rows.front().value(0),
                             datos.rows.front().value(1), partes);
    }

    void interrupt() override
    {
        // Marked first: a statement that has not reached the server yet
        // finds the mark when it starts, and fails there.
        m_interrumpir = true;
        if (!m_enCurso)
            return;
        const quint64 sentencia = m_sentencia;
        unsigned long hilo = 0;
        {
            std::lock_guard<std::mutex> cierre(m_cerrojoCancelar);
            hilo = m_hiloDelServidor;
        }
        if (hilo == 0 || !m_cancelador)
            return;
        // The server forgets a kill that reaches a connection between two
        // statements: a statement past its mark but not yet at the server
        // would run whole. So the kill is sent again until the server's
        // thread shows it taken or the statement is over (a bounded while).
        // The stop connection opens itself again where it was lost.
        for (int vez = 0; vez < 20 && m_enCurso && m_sentencia == sentencia; ++vez) {
            if (!m_cancelador->detener(hilo))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!m_enCurso || m_sentencia != sentencia || m_cancelador->detenido(hilo))
                return;
        }
    }

    void clearInterrupt() override
    {
        if (!m_cancelado)
            m_interrumpir = false;
    }

    QStringList databases() override
    {
        QStringList bases;
        for (const QStringList &fila : consultar("SHOW DATABASES").rows)
            bases.append(fila.value(0));
        return bases;
    }

    QString resolveDatabase(const QString &name) override
    {
        // The server itself decides whether the name exists and answers with
        // its own message; the name travels as the protocol's argument, never
        // inside a statement.
        usarBase(name, true);
        return name;
    }

    std::vector<TableInfo> tables(const QString &database) override
    {
        Catalogo &catalogo = m_catalogos[database];
        if (!catalogo.tablasLeidas) {
            const QueryResultData datos =
                consultar("SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE "
                          "TABLE_SCHEMA = " +
                          literal(database) + " ORDER BY TABLE_NAME");
            const bool sistema = esBaseDelSistema(database);
            std::vector<TableInfo> tablas;
            for (const QStringList &fila : datos.rows) {
                const QString tipo = fila.value(1);
                TableInfo tabla;
                tabla.name = fila.value(0);
                if (tipo == QLatin1String("BASE TABLE") ||
                    tipo == QLatin1String("SYSTEM VERSIONED"))
                    tabla.typeOf = sistema ? 2 : 8;
                else if (tipo == QLatin1String("SYSTEM VIEW"))
                    tabla.typeOf = 2;
                else
                    continue; // views and sequences are not tables
                tablas.push_back(tabla);
            }
            Catalogo &mismo = m_catalogos[database];
            mismo.tablas = std::move(tablas);
            mismo.tablasLeidas = true;
        }
        return m_catalogos[database].tablas;
    }

    std::vector<ColumnInfo> columns(const QString &database, const TableInfo &table) override
    {
        for (int intento = 0; intento < 2; ++intento) {
            Catalogo &catalogo = m_catalogos[database];
            if (!catalogo.columnasLeidas) {
                leerColumnas(database);
                intento = 1; // a fresh reading is final
            }
            const Catalogo &leido = m_catalogos[database];
            const auto encontrada = leido.columnas.constFind(table.name);
            if (encontrada != leido.columnas.constEnd())
                return *encontrada;
            // A table created since the reading, by someone else: read again once.
            m_catalogos[database].columnasLeidas = false;
        }
        return {};
    }

    std::vector<ModuleInfo> functions(const QString &database) override
    {
        leerRutinas(database);
        return m_catalogos[database].funciones;
    }

    std::vector<ModuleInfo> procedures(const QString &database) override
    {
        leerRutinas(database);
        return m_catalogos[database].procedimientos;
    }

    std::vector<ForeignKeyInfo> foreignKeys(const QString &database) override
    {
        Catalogo &catalogo = m_catalogos[database];
        if (!catalogo.llavesLeidas) {
            // Keys to a table of another database come with that database's
            // name: the copy leaves them alone, but checks them like the others.
            const QueryResultData datos = consultar(
                "SELECT k.TABLE_NAME, k.CONSTRAINT_NAME, k.REFERENCED_TABLE_NAME, k.COLUMN_NAME, "
                "k.REFERENCED_COLUMN_NAME, k.REFERENCED_TABLE_SCHEMA "
                "FROM information_schema.KEY_COLUMN_USAGE AS k "
                "JOIN information_schema.REFERENTIAL_CONSTRAINTS AS r "
                "ON r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND r.TABLE_NAME = k.TABLE_NAME "
                "AND r.CONSTRAINT_NAME = k.CONSTRAINT_NAME WHERE k.TABLE_SCHEMA = " +
                literal(database) + " AND k.REFERENCED_TABLE_NAME IS NOT NULL " +
                "ORDER BY k.TABLE_NAME, k.CONSTRAINT_NAME, k.ORDINAL_POSITION");
            std::vector<ForeignKeyInfo> llaves;
            for (const QStringList &fila : datos.rows) {
                if (llaves.empty() || llaves.back().table.name != fila.value(0) ||
                    llaves.back().name != fila.value(1)) {
                    ForeignKeyInfo llave;
                    llave.table.name = fila.value(0);
                    llave.name = fila.value(1);
                    llave.referenced.name = fila.value(2);
                    if (fila.value(5) != database)
                        llave.referencedDatabase = fila.value(5);
                    llaves.push_back(llave);
                }
                llaves.back().columns.append(fila.value(3));
                llaves.back().referencedColumns.append(fila.value(4));
            }
            Catalogo &mismo = m_catalogos[database];
            mismo.llaves = std::move(llaves);
            mismo.llavesLeidas = true;
        }
        return m_catalogos[database].llaves;
    }

    // Generated columns and checks cannot call stored functions here.
    std::vector<TableFunctionUse> functionsUsedByTables(const QString &) override { return {}; }

    QString scriptTable(const QString &database, const TableInfo &table, qint64 flags,
                        const QStringList &foreignKeysLeftOut) override
    {
        QString script;
        if (flags & 1)
            script += QStringLiteral("DROP TABLE IF EXISTS %1;\n").arg(quoteIdentifier(table.name));
        if (!(flags & 4))
            return script;
        // The server's own text, keys and constraints included, foreign keys
        // too: a table whose foreign key names a table not created yet, or a
        // drop of a table another one refers to, fails with the server's error.
        QStringList lineas = crearTabla(database, table).split(QLatin1Char('\n'));
        for (const QString &nombre : foreignKeysLeftOut) {
            const qsizetype i = lineaDeLlave(lineas, nombre);
            if (i < 0)
                throw sinLlave(table, nombre);
            lineas.removeAt(i);
            // The key was the last item of the list: the one before loses its comma.
            if (i < lineas.size() && lineas.at(i).startsWith(QLatin1Char(')')) &&
                lineas.at(i - 1).endsWith(QLatin1Char(',')))
                lineas[i - 1].chop(1);
        }
        return script + lineas.join(QLatin1Char('\n'));
    }

    QString scriptForeignKeys(const QString &database, const TableInfo &table,
                              const QStringList &names) override
    {
        const QStringList lineas = crearTabla(database, table).split(QLatin1Char('\n'));
        QStringList agregados;
        for (const QString &nombre : names) {
            const qsizetype i = lineaDeLlave(lineas, nombre);
            if (i < 0)
                throw sinLlave(table, nombre);
            QString definicion = lineas.at(i).trimmed();
            if (definicion.endsWith(QLatin1Char(',')))
                definicion.chop(1);
            agregados << QStringLiteral("ADD ") + definicion;
        }
        return QStringLiteral("ALTER TABLE ") + quoteIdentifier(table.name) + QLatin1Char(' ') +
               agregados.join(QStringLiteral(", "));
    }

    QString scriptFunction(const QString &database, const ModuleInfo &f, qint64 flags) override
    {
        return scriptRutina("FUNCTION", QStringLiteral("la funcion"), database, f, flags);
    }

    QString scriptProcedure(const QString &database, const ModuleInfo &p, qint64 flags) override
    {
        return scriptRutina("PROCEDURE", QStringLiteral("el procedimiento"), database, p, flags);
    }

    void executeImmediate(const QString &database, const QString &batch) override
    {
        usarBase(database, false);
        static const QSet<QString> filas = {QStringLiteral("DELETE"), QStringLiteral("INSERT"),
                                            QStringLiteral("REPLACE"), QStringLiteral("UPDATE"),
                                            QStringLiteral("SET")};
        const Efecto efecto = efectoDe(batch, filas);
        struct AlTerminar
        {
            MariaDbEngine *motor;
            const QString &base;
            const QString &batch;
            Efecto efecto;
            ~AlTerminar()
            {
                if (!efecto.soloFilas)
                    motor->olvidarCatalogos(base, batch);
                if (efecto.cambiaBase)
                    motor->m_baseActual.reset();
            }
        } alTerminar{this, database, batch, efecto};
        ejecutar(batch.toUtf8(), nullptr);
    }

    QueryResultData executeWithResults(const QString &statement) override
    {
        static const QSet<QString> lecturas = {
            QStringLiteral("SELECT"),   QStringLiteral("SHOW"),    QStringLiteral("DESC"),
            QStringLiteral("DESCRIBE"), QStringLiteral("EXPLAIN"), QStringLiteral("WITH"),
            QStringLiteral("VALUES"),   QStringLiteral("DELETE"),  QStringLiteral("INSERT"),
            QStringLiteral("REPLACE"),  QStringLiteral("UPDATE"),  QStringLiteral("SET")};
        const Efecto efecto = efectoDe(statement, lecturas);
        struct AlTerminar
        {
            MariaDbEngine *motor;
            Efecto efecto;
            ~AlTerminar()
            {
                // Without a database context of its own, a statement that may
                // change structure may have changed any database's.
                if (!efecto.soloFilas)
                    motor->m_catalogos.clear();
                if (efecto.cambiaBase)
                    motor->m_baseActual.reset();
            }
        } alTerminar{this, efecto};
        return consultar(statement.toUtf8());
    }

    QString dataDirectory() override
    {
        QString carpeta = consultar("SELECT @@datadir").rows.at(0).value(0);
        if (!carpeta.endsWith(QLatin1Char('/')))
            carpeta += QLatin1Char('/');
        return carpeta;
    }

    void createDatabase(const DatabaseDefinition &definition) override
    {
        // Databases have no files of their own here: the file objects are
        // accepted and left aside.
        ejecutar("CREATE DATABASE " + quoteIdentifier(definition.name).toUtf8(), nullptr);
    }

    QString quoteIdentifier(const QString &name) const override
    {
        QString nombre = name;
        nombre.replace(QLatin1Char('`'), QLatin1String("``"));
        return QLatin1Char('`') + nombre + QLatin1Char('`');
    }

    QString qualifiedTable(const QString &database, const TableInfo &table) const override
    {
        return quoteIdentifier(database) + QLatin1Char('.') + quoteIdentifier(table.name);
    }

    QString collationQuery() const override { return QStringLiteral("SHOW COLLATION"); }

    QString insertBatch(const QString &, const QString &insertStatement, bool) const override
    {
        return insertStatement;
    }

    bool checksForeignKeysPerRow() const override { return true; }

    // The server only switches every key of the session off at once.
    QString suspendForeignKeys(const std::vector<ForeignKeyInfo> &) const override
    {
        return QStringLiteral("SET FOREIGN_KEY_CHECKS = 0");
    }

    QString resumeForeignKeys(const std::vector<ForeignKeyInfo> &) const override
    {
        return QStringLiteral("SET FOREIGN_KEY_CHECKS = 1");
    }

    QString verifyForeignKey(const ForeignKeyInfo &key) const override
    {
        // Switching the checks back on does not look at the rows already
        // there: a row whose key columns are all set and find no row in the
        // referenced table fails as the server's own check would have.
        QStringList hijas, madres, iguales, presentes;
        for (const QString &c : key.columns)
            hijas << quoteIdentifier(c);
        for (const QString &c : key.referencedColumns)
            madres << quoteIdentifier(c);
        for (qsizetype i = 0; i < hijas.size() && i < madres.size(); ++i) {
            iguales << QStringLiteral("m.") + madres.at(i) + QStringLiteral(" = h.") + hijas.at(i);
            presentes << QStringLiteral("h.") + hijas.at(i) + QStringLiteral(" IS NOT NULL");
        }
        const QString madre =
            key.referencedDatabase.isEmpty()
                ? quoteIdentifier(key.referenced.name)
                : qualifiedTable(key.referencedDatabase, key.referenced);
        const QString mensaje =
            QStringLiteral("Cannot add or update a child row: a foreign key constraint fails "
                           "(%1, CONSTRAINT %2 FOREIGN KEY (%3) REFERENCES %4 (%5))")
                .arg(quoteIdentifier(key.table.name), quoteIdentifier(key.name),
                     hijas.join(QStringLiteral(", ")), madre, madres.join(QStringLiteral(", ")))
                .left(512);
        // The message travels as hexadecimal, so no name inside it can end the literal.
        return QStringLiteral("BEGIN NOT ATOMIC\n"
                              "  DECLARE mensaje VARCHAR(512) DEFAULT CONVERT(X'%5' USING utf8mb4);\n"
                              "  IF EXISTS (SELECT 1 FROM %1 AS h WHERE %2 AND NOT EXISTS "
                              "(SELECT 1 FROM %3 AS m WHERE %4)) THEN\n"
                              "    SIGNAL SQLSTATE '23000' SET MYSQL_ERRNO = 1452, "
                              "MESSAGE_TEXT = mensaje;\n"
                              "  END IF;\n"
                              "END")
            .arg(quoteIdentifier(key.table.name), presentes.join(QStringLiteral(" AND ")), madre,
                 iguales.join(QStringLiteral(" AND ")),
                 QString::fromLatin1(mensaje.toUtf8().toHex()));
    }

    QString dropForeignKeyStatement(const ForeignKeyInfo &key) const override
    {
        return QStringLiteral("ALTER TABLE ") + quoteIdentifier(key.table.name) +
               QStringLiteral(" DROP FOREIGN KEY ") + quoteIdentifier(key.name);
    }

    bool databasesHaveFiles() const override { return false; }

    qint64 roundTrips() const override { return m_viajes; }

private:
    struct Efecto
    {
        bool soloFilas = true;   // no statement can change a catalog
        bool cambiaBase = false; // the current database may be another afterwards
    };

    Efecto efectoDe(const QString &texto, const QSet<QString> &inocuas)
    {
        const bool barraInvertida =
            !(conexion()->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES);
        Efecto efecto;
        for (const auto &[primera, segunda] : palabrasIniciales(texto, barraInvertida)) {
            if (!inocuas.contains(primera) ||
                (primera == QLatin1String("SET") && segunda == QLatin1String("STATEMENT")))
                efecto.soloFilas = false;
            if (primera == QLatin1String("USE") || primera == QLatin1String("DROP"))
                efecto.cambiaBase = true;
        }
        return efecto;
    }

    struct Catalogo
    {
        bool tablasLeidas = false;
        std::vector<TableInfo> tablas;
        bool columnasLeidas = false;
        QHash<QString, std::vector<ColumnInfo>> columnas;
        bool llavesLeidas = false;
        std::vector<ForeignKeyInfo> llaves;
        bool filasLeidas = false;
        QHash<QString, qint64> filas; // the server's estimate of each table's rows
        bool rutinasLeidas = false;
        std::vector<ModuleInfo> funciones;
        std::vector<ModuleInfo> procedimientos;
    };

    // conCancelador: the connection that stops statements is opened too,
    // beside this one, on a thread of its own so the two handshakes overlap.
    void conectar(const Acceso &acceso, bool conCancelador)
    {
        std::lock_guard<std::mutex> uso(m_uso);
        cerrar();
        m_catalogos.clear();
        m_baseActual.reset();
        std::shared_ptr<Cancelador> cancelador;
        std::thread abriendo;
        if (conCancelador) {
            m_cancelador.reset();
            try {
                abriendo = iniciarHilo(
                    [&cancelador, acceso] { cancelador = std::make_shared<Cancelador>(acceso); });
            } catch (const std::exception &) {
                // Opened after this one, then.
            }
        }
        m_mysql = abrirConexion(acceso.destino, acceso.usuario, acceso.clave, 3);
        if (abriendo.joinable())
            abriendo.join();
        ++m_viajes;
        if (!mysql_errno(m_mysql)) {
            if (conCancelador && !cancelador)
                cancelador = std::make_shared<Cancelador>(acceso);
            if (conCancelador)
                m_cancelador = std::move(cancelador);
            // What a cancel needs to reach this connection from another one.
            std::lock_guard<std::mutex> cierre(m_cerrojoCancelar);
            borrar(m_acceso.clave);
            m_acceso = acceso;
            m_hiloDelServidor = mysql_thread_id(m_mysql);
            return;
        }
        const ServerError error = errorDelServidor();
        cerrar();
        throw error;
    }

    // The login and the server this connection reached, as the connections
    // opened beside it read them.
    Acceso accesoActual()
    {
        std::lock_guard<std::mutex> cierre(m_cerrojoCancelar);
        return m_acceso;
    }

    qint64 filasEstimadas(const QString &database, const TableInfo &table)
    {
        if (!m_catalogos[database].filasLeidas) {
            QHash<QString, qint64> filas;
            for (const QStringList &fila :
                 consultar("SELECT TABLE_NAME, TABLE_ROWS FROM information_schema.TABLES WHERE "
                           "TABLE_SCHEMA = " +
                           literal(database))
                     .rows)
                filas.insert(fila.value(0), fila.value(1).toLongLong());
            Catalogo &catalogo = m_catalogos[database];
            catalogo.filas = std::move(filas);
            catalogo.filasLeidas = true;
        }
        return m_catalogos[database].filas.value(table.name);
    }

    // The column a table is split on: the first of the source's primary key
    // (or of a unique key of NOT NULL columns), an integer NOT NULL in both
    // tables, which leads every unique key of the destination, so that each
    // range's duplicate checks stay inside the range. The destination must
    // be InnoDB (other engines lock the whole table for each writer), and an
    // auto-increment column there needs the server's interleaved lock mode,
    // or each INSERT ... SELECT holds the table's counter lock to its end.
    std::optional<QString> columnaParaPartir(const QString &baseOrigen, const TableInfo &origen,
                                             const QString &baseDestino,
                                             const TableInfo &destino)
    {
        struct Columna
        {
            bool entera = false, nula = true;
        };
        struct Lado
        {
            QHash<QString, Columna> columnas;
            QHash<QString, QString> primeraDeLlave; // unique key -> its first column
            QSet<QString> llavesConNulas;           // unique keys with a nullable column
            bool innodb = false, autoincremento = false;
        } lados[2];
        static const QSet<QString> enteros = {
            QStringLiteral("tinyint"), QStringLiteral("smallint"), QStringLiteral("mediumint"),
            QStringLiteral("int"), QStringLiteral("bigint")};
        bool intercalado = false;
        // One table per query: the catalog then opens that table alone.
        const std::pair<const QString &, const TableInfo &> tablas[2] = {{baseOrigen, origen},
                                                                         {baseDestino, destino}};
        for (int l = 0; l < 2; ++l) {
            Lado &lado = lados[l];
            const QString base = literal(tablas[l].first);
            const QString tabla = literal(tablas[l].second.name);
            const QueryResultData datos = consultar(
                "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.IS_NULLABLE, c.EXTRA, t.ENGINE, "
                "s.INDEX_NAME, s.SEQ_IN_INDEX, @@innodb_autoinc_lock_mode "
                "FROM information_schema.COLUMNS c JOIN information_schema.TABLES t "
                "ON t.TABLE_SCHEMA = " + base + " AND t.TABLE_NAME = " + tabla +
                " LEFT JOIN information_schema.STATISTICS s ON s.TABLE_SCHEMA = " + base +
                " AND s.TABLE_NAME = " + tabla +
                " AND s.COLUMN_NAME = c.COLUMN_NAME AND s.NON_UNIQUE = 0 "
                "WHERE c.TABLE_SCHEMA = " + base + " AND c.TABLE_NAME = " + tabla);
            for (const QStringList &fila : datos.rows) {
                Columna &columna = lado.columnas[fila.value(0)];
                columna.entera = enteros.contains(fila.value(1).toLower());
                columna.nula = fila.value(2) != QLatin1String("NO");
                lado.autoincremento = lado.autoincremento ||
                                      fila.value(3).contains(QLatin1String("auto_increment"),
                                                             Qt::CaseInsensitive);
                lado.innodb =
                    fila.value(4).compare(QLatin1String("InnoDB"), Qt::CaseInsensitive) == 0;
                if (!fila.value(5).isNull()) {
                    if (fila.value(6) == QLatin1String("1"))
                        lado.primeraDeLlave.insert(fila.value(5), fila.value(0));
                    if (columna.nula)
                        lado.llavesConNulas.insert(fila.value(5));
                }
                intercalado = fila.value(7) == QLatin1String("2");
            }
        }
        const Lado &deOrigen = lados[0];
        const Lado &deDestino = lados[1];
        if (!deDestino.innodb || (deDestino.autoincremento && !intercalado))
            return std::nullopt;
        QString elegida = deOrigen.primeraDeLlave.value(QStringLiteral("PRIMARY"));
        if (elegida.isEmpty())
            for (auto it = deOrigen.primeraDeLlave.begin(); it != deOrigen.primeraDeLlave.end();
                 ++it)
                if (!deOrigen.llavesConNulas.contains(it.key()) &&
                    (elegida.isEmpty() || it.value() < elegida))
                    elegida = it.value();
        if (elegida.isEmpty())
            return std::nullopt;
        for (const Lado *lado : {&deOrigen, &deDestino}) {
            const auto columna = lado->columnas.constFind(elegida);
            if (columna == lado->columnas.cend() || !columna->entera || columna->nula)
                return std::nullopt;
        }
        if (deDestino.primeraDeLlave.isEmpty())
            return std::nullopt;
        for (const QString &primera : deDestino.primeraDeLlave)
            if (primera != elegida)
                return std::nullopt;
        return elegida;
    }

    void cerrar()
    {
        if (m_mysql) {
            mysql_close(m_mysql);
            m_mysql = nullptr;
        }
    }

    MYSQL *conexion()
    {
        if (m_cancelado)
            throw errorCancelado();
        if (!m_mysql)
            throw ServerError(QStringLiteral("No hay conexion con el servidor"));
        return m_mysql;
    }

    ServerError errorDelServidor() const
    {
        return ServerError(QString::fromUtf8(mysql_error(m_mysql)), int(mysql_errno(m_mysql)));
    }

    QString literal(const QString &texto)
    {
        const QByteArray bytes = texto.toUtf8();
        QByteArray escapado(bytes.size() * 2 + 1, '\0');
        const unsigned long largo =
            mysql_real_escape_string(conexion(), escapado.data(), bytes.constData(), bytes.size());
        escapado.truncate(qsizetype(largo));
        return QLatin1Char('\'') + QString::fromUtf8(escapado) + QLatin1Char('\'');
    }

    void usarBase(const QString &base, bool siempre)
    {
        if (!siempre && m_baseActual && *m_baseActual == base)
            return;
        std::lock_guard<std::mutex> uso(m_uso);
        MYSQL *mysql = conexion();
        m_baseActual.reset();
        ++m_viajes;
        if (mysql_select_db(mysql, base.toUtf8().constData()) != 0)
            throw errorDelServidor();
        m_baseActual = base;
    }

    // Sends a text of one or more statements and walks every result: the
    // first statement that fails throws with the server's message, so no
    // error of a later statement is lost. The first result set is kept.
    void ejecutar(const QByteArray &sql, QueryResultData *datos)
    {
        std::lock_guard<std::mutex> uso(m_uso);
        MYSQL *mysql = conexion();
        // Marked as under way before the cancel and the interrupt are looked
        // at: either of them then finds the statement running or is found
        // here first.
        ++m_sentencia;
        m_enCurso = true;
        struct Terminado
        {
            std::atomic<bool> &enCurso;
            ~Terminado() { enCurso = false; }
        } terminado{m_enCurso};
        if (m_cancelado)
            throw errorCancelado();
        if (m_interrumpir.exchange(false))
            throw ServerError(QStringLiteral("Query execution was interrupted"), 1317);
        ++m_viajes;
        if (mysql_real_query(mysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
            throw errorDelServidor();
        bool guardado = false;
        for (;;) {
            MYSQL_RES *resultado = mysql_store_result(mysql);
            if (resultado) {
                if (datos && !guardado) {
                    leerResultado(resultado, *datos);
                    guardado = true;
                }
                mysql_free_result(resultado);
            } else if (mysql_field_count(mysql) != 0) {
                throw errorDelServidor();
            }
            const int estado = mysql_next_result(mysql);
            if (estado < 0)
                break;
            if (estado > 0)
                throw errorDelServidor();
        }
    }

    static void leerResultado(MYSQL_RES *resultado, QueryResultData &datos)
    {
        const unsigned int campos = mysql_num_fields(resultado);
        const MYSQL_FIELD *definiciones = mysql_fetch_fields(resultado);
        for (unsigned int c = 0; c < campos; ++c)
            datos.columns.append(
                QString::fromUtf8(definiciones[c].name, definiciones[c].name_length));
        datos.rows.reserve(size_t(mysql_num_rows(resultado)));
        while (MYSQL_ROW fila = mysql_fetch_row(resultado)) {
            const unsigned long *largos = mysql_fetch_lengths(resultado);
            QStringList valores;
            valores.reserve(campos);
            for (unsigned int c = 0; c < campos; ++c)
                valores.append(fila[c] ? QString::fromUtf8(fila[c], qsizetype(largos[c]))
                                       : QString());
            datos.rows.push_back(std::move(valores));
        }
    }

    QueryResultData consultar(const QByteArray &sql)
    {
        QueryResultData datos;
        ejecutar(sql, &datos);
        return datos;
    }

    QueryResultData consultar(const QString &sql) { return consultar(sql.toUtf8()); }
    QueryResultData consultar(const char *sql) { return consultar(QByteArray(sql)); }

    QString columnaUnica(const QByteArray &sql, int columna, const QString &clase,
                         const QString &nombre)
    {
        const QueryResultData datos = consultar(sql);
        if (datos.rows.empty() || datos.rows.front().size() < columna ||
            datos.rows.front().at(columna - 1).isNull())
            throw ServerError(
                QStringLiteral("El servidor no entrega el texto de %1 '%2'").arg(clase, nombre));
        return datos.rows.front().at(columna - 1);
    }

    QString crearTabla(const QString &database, const TableInfo &table)
    {
        return columnaUnica("SHOW CREATE TABLE " + qualifiedTable(database, table).toUtf8(), 2,
                            QStringLiteral("la tabla"), table.name);
    }

    // The line of SHOW CREATE TABLE that declares the foreign key, or -1.
    qsizetype lineaDeLlave(const QStringList &lineas, const QString &nombre) const
    {
        const QString inicio = QStringLiteral("CONSTRAINT ") + quoteIdentifier(nombre) +
                               QStringLiteral(" FOREIGN KEY ");
        for (qsizetype i = 1; i < lineas.size(); ++i)
            if (lineas.at(i).trimmed().startsWith(inicio))
                return i;
        return -1;
    }

    static ServerError sinLlave(const TableInfo &table, const QString &nombre)
    {
        return ServerError(QStringLiteral("La tabla '%1' no tiene la llave foranea '%2'")
                               .arg(table.name, nombre));
    }

    void leerColumnas(const QString &database)
    {
        const QueryResultData datos =
            consultar("SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, EXTRA FROM "
                      "information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
                      literal(database) + " ORDER BY TABLE_NAME, ORDINAL_POSITION");
        QHash<QString, std::vector<ColumnInfo>> columnas;
        for (const QStringList &fila : datos.rows) {
            ColumnInfo columna;
            columna.name = fila.value(1);
            columna.datatype = fila.value(2);
            const QString extra = fila.value(3).toUpper();
            columna.identity = extra.contains(QLatin1String("AUTO_INCREMENT"));
            // DEFAULT_GENERATED (MySQL) only marks an expression default: the
            // column is still inserted.
            columna.serverFilled = extra.contains(QLatin1String("VIRTUAL GENERATED")) ||
                                   extra.contains(QLatin1String("STORED GENERATED")) ||
                                   extra.contains(QLatin1String("PERSISTENT GENERATED")) ||
                                   extra.contains(QLatin1String("ROW START")) ||
                                   extra.contains(QLatin1String("ROW END"));
            columnas[fila.value(0)].push_back(columna);
        }
        Catalogo &catalogo = m_catalogos[database];
        catalogo.columnas = std::move(columnas);
        catalogo.columnasLeidas = true;
    }

    void leerRutinas(const QString &database)
    {
        if (m_catalogos[database].rutinasLeidas)
            return;
        const QueryResultData datos =
            consultar("SELECT ROUTINE_NAME, ROUTINE_TYPE FROM information_schema.ROUTINES WHERE "
                      "ROUTINE_SCHEMA = " +
                      literal(database) + " ORDER BY ROUTINE_NAME");
        Catalogo &catalogo = m_catalogos[database];
        catalogo.funciones.clear();
        catalogo.procedimientos.clear();
        for (const QStringList &fila : datos.rows) {
            ModuleInfo rutina;
            rutina.name = fila.value(0);
            if (fila.value(1) == QLatin1String("FUNCTION"))
                catalogo.funciones.push_back(rutina);
            else if (fila.value(1) == QLatin1String("PROCEDURE"))
                catalogo.procedimientos.push_back(rutina);
        }
        catalogo.rutinasLeidas = true;
    }

    QString scriptRutina(const char *tipo, const QString &clase, const QString &database,
                         const ModuleInfo &rutina, qint64 flags)
    {
        const QByteArray sql =
            QByteArray("SHOW CREATE ") + tipo + ' ' +
            (quoteIdentifier(database) + QLatin1Char('.') + quoteIdentifier(rutina.name)).toUtf8();
        const QString texto = columnaUnica(sql, 3, clase, rutina.name);
        QString script;
        if (flags & 1)
            script = QStringLiteral("DROP %1 IF EXISTS %2;\n")
                         .arg(QLatin1String(tipo), quoteIdentifier(rutina.name));
        return script + texto;
    }

    // After a batch that may have changed a catalog: the database it ran in
    // and every other database it names are read afresh next time.
    void olvidarCatalogos(const QString &base, const QString &batch)
    {
        m_catalogos.remove(base);
        for (auto it = m_catalogos.begin(); it != m_catalogos.end();) {
            if (batch.contains(it.key(), Qt::CaseInsensitive))
                it = m_catalogos.erase(it);
            else
                ++it;
        }
    }

    // The connections opened for filling side by side, cancelled with this one.
    struct Hijas
    {
        std::mutex cerrojo;
        std::vector<MariaDbEngine *> lista;
    };

    QString m_serverName;
    std::shared_ptr<Hijas> m_hijas = std::make_shared<Hijas>();
    std::shared_ptr<Hijas> m_madre; // of the connection that opened this one
    MYSQL *m_mysql = nullptr;
    std::atomic<bool> m_enCurso{false};
    std::atomic<quint64> m_sentencia{0}; // statements begun, so an interrupt knows its own
    std::atomic<bool> m_cancelado{false};
    std::atomic<bool> m_interrumpir{false};
    std::mutex m_uso; // held by the statement using the connection
    std::shared_ptr<Cancelador> m_cancelador; // shared with the connections opened beside
    std::mutex m_cerrojoCancelar;
    Acceso m_acceso;
    unsigned long m_hiloDelServidor = 0;
    qint64 m_viajes = 0;
    std::optional<QString> m_baseActual;
    QHash<QString, Catalogo> m_catalogos;
};

} // namespace

std::unique_ptr<Engine> createMariaDbEngine(const QString &serverName)
{
    return std::make_unique<MariaDbEngine>(serverName);
}
