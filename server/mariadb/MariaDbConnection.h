#pragma once

#include <QByteArray>
#include <QString>
#include <mysql.h>

struct QueryResultData;

#include <atomic>
#include <condition_variable>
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
};

// What another connection of the same login needs.
struct Acceso
{
    Destino destino;
    QByteArray usuario, clave;
};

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
// not 0, bounds in seconds every later wait for the server's answer.
MYSQL *abrirConexion(const Destino &destino, QByteArray usuario, QByteArray clave,
                     unsigned int espera, unsigned int esperaRespuesta = 0);

// The connection that stops the statements of an engine and of the
// connections it opened for filling side by side. It is opened with the
// engine's own, so that a close reaches the server even when the login has
// no connection left to open by then, and kept alive by a ping well within
// the server's idle limits; one lost anyway is opened again when needed.
class Cancelador
{
public:
    explicit Cancelador(const Acceso &acceso);
    ~Cancelador();
    Cancelador(const Cancelador &) = delete;
    Cancelador &operator=(const Cancelador &) = delete;

    // How often an idle connection of this login is to be pinged.
    int intervaloMs() const { return m_intervaloMs; }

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

    Acceso m_acceso;
    std::mutex m_cerrojo;
    std::condition_variable m_aviso;
    MYSQL *m_mysql = nullptr;
    std::atomic<int> m_intervaloMs{1000}; // until the server's limits are read
    bool m_fin = false;
    std::thread m_latido;
};

} // namespace mariadb
