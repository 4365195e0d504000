#include "MariaDbConnection.h"

#include "Engine.h"
#include "Hilos.h"
#include "ServerError.h"
#include "SilencioDeRed.h"

#include <errmsg.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace mariadb {

namespace {

// How often an idle connection is pinged: a third of the shortest idle limit
// the server sets for a session (0 is no limit), within 0.5 s and 60 s.
int intervaloDeLatido(const QueryResultData &limites)
{
    // 0 means no limit found yet. Limits of 28800 and 60 give 20000 ms; a limit of 1 gives 333,
    // raised to 500.
    qint64 menor = 0;
    for (const QStringList &fila : limites.rows) {
        // The wsrep_ rows arrive in the same result but hold switches, counts and sizes; read as
        // seconds they could shorten the beat.
        if (fila.value(0).startsWith(QLatin1String("wsrep_"), Qt::CaseInsensitive))
            continue;
        const qint64 segundos = fila.value(1).toLongLong();
        if (segundos > 0 && (menor == 0 || segundos < menor))
            menor = segundos;
    }
    if (menor == 0)
        return 60000;
    // The product stays in 64 bits until it is clamped, so a huge limit cannot overflow the int.
    return int(std::clamp<qint64>(menor * 1000 / 3, 500, 60000));
}

} // namespace

// Rows may come in any order, since wsrep_on is judged after the loop. Names are compared in lower
// case.
Engine::WriteSetLimits limitesDeEscritura(const QueryResultData &variables)
{
    Engine::WriteSetLimits limites;
    for (const QStringList &fila : variables.rows) {
        const QString nombre = fila.value(0).toLower();
        const QString valor = fila.value(1);
        if (nombre == QLatin1String("wsrep_on"))
            limites.cluster = valor.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0 ||
                              valor == QLatin1String("1");
        else if (nombre == QLatin1String("wsrep_max_ws_rows"))
            limites.maxRows = valor.toLongLong();
        else if (nombre == QLatin1String("wsrep_max_ws_size"))
            limites.maxBytes = valor.toLongLong();
        else if (nombre == QLatin1String("wsrep_trx_fragment_size"))
            limites.streaming = true; // Galera 4: streaming replication
    }
    // With wsrep_on off or absent, sizes already read are dropped and the defaults go back.
    if (!limites.cluster)
        return {};
    return limites;
}

// An empty text means the node takes writes; otherwise it says why not. ON with "Donor/Desynced"
// gives "Donor/Desynced"; OFF with "Initialized" gives "Initialized, wsrep_ready = OFF". A result
// without rows gives "desconocido, wsrep_ready = OFF", so it is not read as ready.
QString estadoDelNodo(const QueryResultData &estado)
{
    QString listo, comentario;
    for (const QStringList &fila : estado.rows) {
        if (fila.value(0).compare(QLatin1String("wsrep_ready"), Qt::CaseInsensitive) == 0)
            listo = fila.value(1);
        else if (fila.value(0).compare(QLatin1String("wsrep_local_state_comment"),
                                       Qt::CaseInsensitive) == 0)
            comentario = fila.value(1);
    }
    // A node takes writes when ready and synced; a donor that keeps
    // serving (rsync blocks it, mariabackup does not) reads Donor/Desynced.
    if (listo.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0 &&
        comentario.compare(QLatin1String("Synced"), Qt::CaseInsensitive) == 0)
        return {};
    if (comentario.isEmpty())
        comentario = QStringLiteral("desconocido");
    return listo.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0
               ? comentario
               : comentario + QStringLiteral(", wsrep_ready = ") +
                     (listo.isEmpty() ? QStringLiteral("OFF") : listo);
}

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
        // After the bracket only nothing or a colon with a port may follow; "[::1]x" throws.
        const QString despues = host.mid(cierre + 1);
        if (despues.startsWith(QLatin1Char(':')))
            puerto = despues.mid(1);
        else if (!despues.isEmpty())
            throw ServerError(
                QStringLiteral("El nombre del servidor '%1' no es valido").arg(serverName));
        host = host.mid(1, cierre - 1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        // Exactly one colon splits host from port. A bare IPv6 address such as ::1 has more and is
        // kept whole as the host.
        const qsizetype dos = host.indexOf(QLatin1Char(':'));
        puerto = host.mid(dos + 1);
        host = host.left(dos);
    }
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    // Null means no port was written. "db:" leaves an empty text that is not null, so it still
    // goes to puertoDelServidor.
    if (!puerto.isNull())
        destino.puerto = puertoDelServidor(puerto);
    destino.host = host.toUtf8();
    return destino;
}

// Bounds the wait for a name lookup to 3 seconds, because getaddrinfo takes no timeout and cannot
// be cancelled. The answer is thrown away: a lookup that fails in time returns normally, and only
// one that is late throws.
void esperarNombre(const QByteArray &host)
{
    // An in6_addr has room for the 4 bytes of an IPv4 address too, so one buffer serves both
    // tests.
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
    // Shared with the thread, which is detached and may still be inside getaddrinfo after this
    // function has thrown; locals held by reference would be gone by then.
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
    // The predicate is tested before waiting, so a lookup that finished first is not missed.
    std::unique_lock<std::mutex> espera(busqueda->cerrojo);
    if (!busqueda->aviso.wait_for(espera, std::chrono::seconds(3), [&] { return busqueda->hecha; }))
        throw ServerError(QStringLiteral("No se encontro el servidor '%1': el servicio de nombres "
                                         "no respondio en 3 segundos")
                              .arg(QString::fromUtf8(host)),
                          2005);
}

void borrar(QByteArray &secreto)
{
    std::fill(secreto.begin(), secreto.end(), '\0');
    secreto.clear();
}

MYSQL *abrirConexion(const Destino &destino, QByteArray usuario, QByteArray clave,
                     unsigned int espera, unsigned int esperaRespuesta)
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
    const my_bool si = 1;
    if (!destino.socket.isEmpty()) {
        // A local socket: TLS when the server offers it, nothing to verify.
        mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
        mysql_ssl_set(mysql, nullptr, nullptr, nullptr, nullptr, nullptr);
    } else if (destino.cifrado == Destino::Cifrado::Verificado) {
        // No CA named: OpenSSL's default authorities (the system's, or what
        // SSL_CERT_FILE / SSL_CERT_DIR name), and the host name checked. A
        // server without TLS is refused here; the connect decides then.
        mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &si);
        mysql_ssl_set(mysql, nullptr, nullptr, nullptr, nullptr, nullptr);
    } else if (destino.cifrado == Destino::Cifrado::Fijado) {
        // Exactly the accepted certificate, whatever its issuer or name: the
        // library compares its fingerprint (this library takes SHA-1 only)
        // and refuses a server that offers no TLS.
        mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
        mysql_ssl_set(mysql, nullptr, nullptr, nullptr, nullptr, nullptr);
        mysql_optionsv(mysql, MARIADB_OPT_TLS_PEER_FP, destino.huellaFijada.constData());
    }
    // "localhost" would make the library take the default socket and ignore
    // the port; the HOST[:PORT] form always means TCP.
    const unsigned int protocolo =
        destino.socket.isEmpty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
    mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocolo);
    if (mysql_real_connect(mysql, destino.socket.isEmpty() ? destino.host.constData() : nullptr,
                           usuario.constData(), clave.constData(), nullptr, destino.puerto,
                           destino.socket.isEmpty() ? nullptr : destino.socket.constData(),
                           CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS))
        vigilarSilencio(int(mysql_get_socket(mysql)));
    borrar(clave);
    return mysql;
}

// Tells a broken connection from an error the server itself answered, such as an unknown thread
// id. After the first kind the server may still hold the session.
bool esPerdida(unsigned int error)
{
    // Over TLS a read or write that fails reports the TLS layer's error.
    return error == CR_SERVER_GONE_ERROR || error == CR_SERVER_LOST ||
           error == CR_SERVER_LOST_EXTENDED || error == CR_SSL_CONNECTION_ERROR;
}

// Must be called while connected, as the socket is needed for the port. Port 0 marks a session
// that is not over TCP, which recordar then leaves out.
Sesion sesionDe(MYSQL *mysql)
{
    const int socket = int(mysql_get_socket(mysql));
    return {mysql_thread_id(mysql), esSocketTcp(socket) ? puertoDe(socket, false) : quint16(0)};
}

namespace {

// The sessions remembered for a server and login (Sesiones), in this process.
struct Recordada
{
    QByteArray llave;
    Sesion sesion;
};
// Guards g_recordadas, which every connection of the process shares; it is not held during a
// query.
std::mutex g_cerrojoRecordadas;
std::vector<Recordada> g_recordadas;

// The line breaks keep the parts apart: db, 3307 and ana give "db\n3307\nana". The socket path is
// not part of it, since sessions without a port are not remembered.
QByteArray llaveDe(const Acceso &acceso)
{
    return acceso.destino.host + '\n' + QByteArray::number(acceso.destino.puerto) + '\n' +
           acceso.usuario;
}

} // namespace

Sesiones::Sesiones(const Acceso &acceso) : m_llave(llaveDe(acceso)) {}

// The mark stays set, so later sessions closed through this object are remembered as well: on a
// network that lost one, the goodbye of another may not arrive either.
void Sesiones::perdida(const Sesion &sesion)
{
    m_perdida = true;
    recordar(sesion);
}

// Takes over the handle, which is freed here and must not be used afterwards.
void Sesiones::cerrar(MYSQL *mysql, const Sesion &sesion)
{
    if (m_perdida)
        recordar(sesion);
    mysql_close(mysql);
}

void Sesiones::recordar(const Sesion &sesion)
{
    // A session over a local socket ends with its client's process, and one
    // without a port could not be told from another session afterwards.
    if (sesion.hilo == 0 || sesion.puerto == 0)
        return;
    std::lock_guard<std::mutex> cierre(g_cerrojoRecordadas);
    // A session reported lost and then closed comes here twice; the same key and thread number
    // keep one entry.
    for (const Recordada &r : g_recordadas)
        if (r.llave == m_llave && r.sesion.hilo == sesion.hilo)
            return;
    g_recordadas.push_back({m_llave, sesion});
}

// Ends, over a connection just opened, the sessions remembered for the same server and login. They
// leave the list before any query runs, so two connections opening at once do not both take them.
void terminarSesionesRecordadas(MYSQL *mysql, const Acceso &acceso)
{
    const QByteArray llave = llaveDe(acceso);
    std::vector<Sesion> pendientes;
    {
        std::lock_guard<std::mutex> cierre(g_cerrojoRecordadas);
        for (auto r = g_recordadas.begin(); r != g_recordadas.end();) {
            if (r->llave == llave) {
                pendientes.push_back(r->sesion);
                r = g_recordadas.erase(r);
            } else {
                ++r;
            }
        }
    }
    if (pendientes.empty())
        return;
    // Only the login's own sessions, from the port each came from: after a
    // restart of the server its thread numbers start again.
    QByteArray lista;
    for (const Sesion &s : pendientes)
        lista += (lista.isEmpty() ? "" : ",") + QByteArray::number(qulonglong(s.hilo));
    const QByteArray consulta = "SELECT ID, HOST FROM information_schema.PROCESSLIST WHERE USER = "
                                "SUBSTRING_INDEX(USER(), '@', 1) AND ID IN (" +
                                lista + ")";
    MYSQL_RES *resultado = nullptr;
    if (mysql_real_query(mysql, consulta.constData(), (unsigned long)consulta.size()) != 0 ||
        !(resultado = mysql_store_result(mysql))) {
        // Nothing could be read, so the sessions go back for the next connection to try.
        std::lock_guard<std::mutex> cierre(g_cerrojoRecordadas);
        for (const Sesion &s : pendientes)
            g_recordadas.push_back({llave, s});
        return;
    }
    std::vector<unsigned long> aTerminar;
    while (MYSQL_ROW fila = mysql_fetch_row(resultado)) {
        const unsigned long hilo = std::strtoul(fila[0], nullptr, 10);
        const QByteArray host = fila[1] ? QByteArray(fila[1]) : QByteArray();
        // HOST ends in the client's port over TCP, as in "cliente:51234". The colon is part of the
        // comparison, so port 1234 does not match it. A session without a match is forgotten: it
        // has ended, or its number now belongs to another.
        for (const Sesion &s : pendientes)
            if (s.hilo == hilo && host.endsWith(':' + QByteArray::number(s.puerto)))
                aTerminar.push_back(hilo);
    }
    mysql_free_result(resultado);
    for (unsigned long hilo : aTerminar) {
        // One that ended in between answers "Unknown thread id": nothing to do.
        const QByteArray kill = "KILL CONNECTION " + QByteArray::number(qulonglong(hilo));
        mysql_real_query(mysql, kill.constData(), (unsigned long)kill.size());
    }
}

// A connect that fails does not throw: m_mysql stays null and detener tries again when a kill is
// needed.
Cancelador::Cancelador(const Acceso &acceso, std::shared_ptr<Sesiones> sesiones)
    : m_acceso(acceso), m_sesiones(std::move(sesiones))
{
    abrir();
    try {
        m_latido = iniciarHilo([this] { latir(); });
    } catch (const std::exception &) {
        // Without its beat, a connection lost is opened again at the kill.
    }
}

Cancelador::~Cancelador()
{
    {
        // The lock is released before the join, since latir needs it to wake and see m_fin;
        // joining with it held would deadlock.
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        m_fin = true;
    }
    m_aviso.notify_all();
    if (m_latido.joinable())
        m_latido.join();
    // The beat has ended by now, so the handle is closed without the lock.
    if (m_mysql)
        cerrar();
    borrar(m_acceso.clave);
}

// True means the server accepted the kill, not that the query has already stopped. A dead
// connection fails the first round, is closed, and the second round opens a new one and sends the
// kill again.
bool Cancelador::detener(unsigned long hilo)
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
        if (esPerdida(mysql_errno(m_mysql)))
            m_sesiones->perdida(m_sesion);
        // Closed after an error of either kind, so the second round starts on a fresh connection.
        cerrar();
    }
    return false;
}

// False also covers "could not be told": no connection, or a query that failed. It does not open a
// connection.
bool Cancelador::detenido(unsigned long hilo)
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
    // No row means the thread is no longer listed; "Killed" means it is marked to end but still
    // listed.
    const bool muerto = !fila || (fila[0] && qstrcmp(fila[0], "Killed") == 0);
    mysql_free_result(resultado);
    return muerto;
}

// Returns 0 when read, -1 without a connection, otherwise the error number. Rows are appended to
// datos, and an SQL NULL becomes a null QString, distinct from an empty one.
int Cancelador::leer(const QByteArray &sql, QueryResultData &datos)
{
    std::lock_guard<std::mutex> cierre(m_cerrojo);
    if (!m_mysql)
        return -1;
    if (mysql_real_query(m_mysql, sql.constData(), (unsigned long)sql.size()) != 0) {
        const int error = int(mysql_errno(m_mysql));
        // Lost (a network cut, its answer late): the next kill opens it
        // anew, and the next connect ends what the server still holds of it.
        if (esPerdida(mysql_errno(m_mysql))) {
            m_sesiones->perdida(m_sesion);
            cerrar();
        }
        return error;
    }
    MYSQL_RES *resultado = mysql_store_result(m_mysql);
    // A statement that yields no result set also comes here, with error 0, and counts as read.
    if (!resultado)
        return int(mysql_errno(m_mysql));
    const unsigned int campos = mysql_num_fields(resultado);
    while (MYSQL_ROW fila = mysql_fetch_row(resultado)) {
        QStringList valores;
        for (unsigned int c = 0; c < campos; ++c)
            valores.append(fila[c] ? QString::fromUtf8(fila[c]) : QString());
        datos.rows.push_back(std::move(valores));
    }
    mysql_free_result(resultado);
    return 0;
}

Engine::WriteSetLimits Cancelador::limites() const
{
    // A lock of its own, because m_cerrojo may be held for seconds while a ping or a kill waits on
    // the network.
    std::lock_guard<std::mutex> cierre(m_cerrojoLimites);
    return m_limites;
}

void Cancelador::abrir()
{
    std::lock_guard<std::mutex> cierre(m_cerrojo);
    abrirSinCerrojo();
}

// Call with m_cerrojo held and m_mysql null, or the old handle would be overwritten unclosed. On a
// failed connect m_mysql stays null.
void Cancelador::abrirSinCerrojo()
{
    // Its pings and kills answer within seconds, or the connection counts
    // as lost: a close must never wait on a network that went silent.
    MYSQL *mysql = abrirConexion(m_acceso.destino, m_acceso.usuario, m_acceso.clave, 2, 5);
    if (mysql_errno(mysql)) {
        mysql_close(mysql);
        return;
    }
    const Sesion sesion = sesionDe(mysql);
    terminarSesionesRecordadas(mysql, m_acceso);
    // The node's write-set limits come with the idle limits, in the same
    // round trip.
    static const char limites[] =
        "SHOW SESSION VARIABLES WHERE Variable_name IN ('wait_timeout', "
        "'idle_transaction_timeout', 'idle_write_transaction_timeout', "
        "'idle_readonly_transaction_timeout', 'wsrep_on', 'wsrep_max_ws_rows', "
        "'wsrep_max_ws_size', 'wsrep_trx_fragment_size')";
    // If this read fails, the earlier interval and limits stay and the connection is still used.
    // The -1 leaves out the closing zero byte.
    if (mysql_real_query(mysql, limites, sizeof limites - 1) == 0) {
        if (MYSQL_RES *resultado = mysql_store_result(mysql)) {
            QueryResultData datos;
            while (MYSQL_ROW fila = mysql_fetch_row(resultado))
                datos.rows.push_back({QString::fromUtf8(fila[0]), QString::fromUtf8(fila[1])});
            mysql_free_result(resultado);
            m_intervaloMs = intervaloDeLatido(datos);
            std::lock_guard<std::mutex> limitesLeidos(m_cerrojoLimites);
            m_limites = limitesDeEscritura(datos);
        }
    }
    m_mysql = mysql;
    m_sesion = sesion;
}

// Needs a handle that is not null. Setting it to null is what tells detener to open another.
void Cancelador::cerrar()
{
    m_sesiones->cerrar(m_mysql, m_sesion);
    m_mysql = nullptr;
}

void Cancelador::latir()
{
    // wait_for gives the lock up while it sleeps, so kills get in between beats, but a ping holds
    // it. The interval is read anew each round, so one learned on reopening applies from the next
    // wait.
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    while (!m_aviso.wait_for(cierre, std::chrono::milliseconds(m_intervaloMs.load()),
                             [this] { return m_fin; }))
        if (m_mysql && mysql_ping(m_mysql) != 0) {
            if (esPerdida(mysql_errno(m_mysql)))
                m_sesiones->perdida(m_sesion);
            // If opening again fails, m_mysql is null and later beats do nothing until detener
            // opens a connection.
            cerrar();
            abrirSinCerrojo();
        }
}

} // namespace mariadb
