#pragma once

#include "Engine.h"

#include <QByteArray>
#include <QString>
#include <mysql.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The connections of the MariaDB engine: where a server name points, how a
// connection is opened, and the one that stops statements.
namespace mariadb {

// Where the server name the user typed points: a TCP host and port, or the
// path of a local socket.
struct Destino
{
    QByteArray host;
    unsigned int puerto = 0; // 0: the library's default
    QByteArray socket;

    // How a link over TCP is secured; the first connection of a connect
    // decides it (MariaDbTls.h) and every other one takes the same. A local
    // socket crosses no network: it is taken as it comes.
    enum class Cifrado
    {
        Verificado, // TLS, its certificate verified against the system's authorities
        Fijado,     // TLS, to exactly the certificate the user accepted
        SinCifrar,  // the server offers no TLS
    };
    Cifrado cifrado = Cifrado::Verificado;
    QByteArray huellaFijada; // SHA-1 of the accepted certificate, for Fijado
};

// What another connection of the same login needs.
struct Acceso
{
    Destino destino;
    QByteArray usuario, clave;
};

// A Galera node's write-set limits, from its variables (wsrep_on,
// wsrep_max_ws_rows, wsrep_max_ws_size, wsrep_trx_fragment_size) as
// SHOW VARIABLES lists them; none where wsrep_on is not ON.
Engine::WriteSetLimits limitesDeEscritura(const QueryResultData &variables);
// From its status (wsrep_ready, wsrep_local_state_comment): empty for a node
// that takes writes, else its state as the server names it.
QString estadoDelNodo(const QueryResultData &estado);

// Where the server name the user typed points (the forms createMariaDbEngine
// lists; an IPv6 host goes in brackets). Throws ServerError where the
// brackets or the port are not valid.
Destino interpretarNombre(const QString &serverName);

// The client library's connect timeout does not cover the name lookup, which
// a name service that does not answer can make last a minute. The lookup is
// made first, on a thread of its own, and given up after the same few seconds;
// a name that resolves (or that the service refuses) then goes to the library,
// which answers in its own words.
void esperarNombre(const QByteArray &host);

// Overwrites a secret before letting it go.
void borrar(QByteArray &secreto);

// A new connection to the server the name points at; on failure the handle
// holds the library's error (mysql_errno is not 0). esperaRespuesta, when
// not 0, bounds in seconds every later wait for the server's answer. Over
// TCP the connection notices a server gone silent (SilencioDeRed.h), so no
// wait of the connection is endless, even without esperaRespuesta.
MYSQL *abrirConexion(const Destino &destino, QByteArray usuario, QByteArray clave,
                     unsigned int espera, unsigned int esperaRespuesta = 0);

// Whether the library's error number, on a connection that was open, says
// the connection is gone.
bool esPerdida(unsigned int error);

// A connection's session as the server holds it: the server's thread and the
// client's port the server sees it coming from. No port: not over TCP.
struct Sesion
{
    unsigned long hilo = 0;
    quint16 puerto = 0;
};

// The session of a connection just opened.
Sesion sesionDe(MYSQL *mysql);

// The sessions that the connections of one connect hold on the server: the
// engine's own, the stop connection and those opened beside it. A network
// gone silent takes every goodbye with it, so once one of them is lost each
// one closed after it may still be on the server, its transaction open and
// its locks held, as may the lost one. All of them are remembered, in this
// process, for the next connection to the same server with the same login,
// which ends those still there (terminarSesionesRecordadas).
class Sesiones
{
public:
    explicit Sesiones(const Acceso &acceso);

    // A connection of them was lost: its session is remembered at once.
    void perdida(const Sesion &sesion);
    // Closes one of them; its session is remembered when one was lost.
    void cerrar(MYSQL *mysql, const Sesion &sesion);

private:
    void recordar(const Sesion &sesion);

    QByteArray m_llave; // the server and the login
    std::atomic<bool> m_perdida{false};
};

// Ends, with KILL CONNECTION through the connection given (just opened to
// the same server with the same login), the sessions of this process's
// earlier connections that Sesiones remembers, if the server still holds
// them under this login and from the same client port; their transactions
// roll back and their locks go. Those it cannot tell about (the connection
// failed meanwhile) stay remembered. Errors go no further.
void terminarSesionesRecordadas(MYSQL *mysql, const Acceso &acceso);

// The connection that stops the statements of an engine and of the
// connections it opened for filling side by side. It is opened with the
// engine's own, so that a close reaches the server even when the login has
// no connection left to open by then, and kept alive by a ping well within
// the server's idle limits; one lost anyway is opened again when needed.
class Cancelador
{
public:
    Cancelador(const Acceso &acceso, std::shared_ptr<Sesiones> sesiones);
    ~Cancelador();
    Cancelador(const Cancelador &) = delete;
    Cancelador &operator=(const Cancelador &) = delete;

    // How often an idle connection of this login is to be pinged.
    int intervaloMs() const { return m_intervaloMs; }
    // The node's write-set limits, read with the idle limits.
    Engine::WriteSetLimits limites() const;

    // Stops the statement the server's thread `hilo` runs, if it runs one;
    // false when the kill could not be sent (no connection could be had).
    bool detener(unsigned long hilo);

    // Whether the server's thread has taken a kill: its command reads
    // "Killed" until the statement is gone. False when it cannot be told.
    bool detenido(unsigned long hilo);

    // A short read of the server's own state (progress, never rows) on this
    // connection, which is idle but for its pings and kills: a kill waits
    // at most for one such read. Only while the connection is open: a read
    // never opens it again, so it takes no connection of the login's.
    // Returns the server's error number (0: read; -1: no connection).
    int leer(const QByteArray &sql, QueryResultData &datos);

private:
    void abrir();
    void abrirSinCerrojo();
    void latir();

    void cerrar();

    Acceso m_acceso;
    std::shared_ptr<Sesiones> m_sesiones;
    std::mutex m_cerrojo;
    std::condition_variable m_aviso;
    MYSQL *m_mysql = nullptr;
    Sesion m_sesion;
    std::atomic<int> m_intervaloMs{1000}; // until the server's limits are read
    mutable std::mutex m_cerrojoLimites;
    Engine::WriteSetLimits m_limites;
    bool m_fin = false;
    std::thread m_latido;
};

} // namespace mariadb
