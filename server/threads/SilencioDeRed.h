#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// How a TCP connection of the tool notices a server that went silent (a
// cable pulled, a firewall dropping everything, a machine gone without a
// word): without it, a statement waits for its answer, and a send for its
// acknowledgement, as long as the system lets it, which on Linux is about
// fifteen minutes for a send and forever for an answer.
//
// While a connection waits, the system asks the server's side every few
// seconds (TCP keepalive probes); the server's system answers even while the
// server works on a long statement, so a statement that is merely long is
// never cut. While it sends, what goes unacknowledged counts
// (TCP_USER_TIMEOUT). Either way the connection fails once the server has
// said nothing for SegundosDeSilencio seconds, with the client library's
// own words for a lost connection.
constexpr int SegundosDeSilencio = 30;
// Quiet seconds before the first keepalive probe, and between probes.
constexpr int SegundosAntesDeSondear = 10;
constexpr int SegundosEntreSondas = 5;

// Whether the descriptor is a TCP socket (IPv4 or IPv6).
inline bool esSocketTcp(int descriptor)
{
    int tipo = 0;
    socklen_t largo = sizeof tipo;
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &tipo, &largo) != 0 || tipo != SOCK_STREAM)
        return false;
    sockaddr_storage local{};
    largo = sizeof local;
    return getsockname(descriptor, reinterpret_cast<sockaddr *>(&local), &largo) == 0 &&
           (local.ss_family == AF_INET || local.ss_family == AF_INET6);
}

// Sets the watch above on a TCP socket; false, and nothing set, for any
// other descriptor (a local socket's peer cannot go silent that way).
inline bool vigilarSilencio(int descriptor)
{
    if (descriptor < 0 || !esSocketTcp(descriptor))
        return false;
    const int si = 1;
    const int antes = SegundosAntesDeSondear;
    const int entre = SegundosEntreSondas;
    const int sondas = (SegundosDeSilencio - antes) / entre;
    const unsigned int milisegundos = SegundosDeSilencio * 1000u;
    return setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &si, sizeof si) == 0 &&
           setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &antes, sizeof antes) == 0 &&
           setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &entre, sizeof entre) == 0 &&
           setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &sondas, sizeof sondas) == 0 &&
           setsockopt(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &milisegundos,
                      sizeof milisegundos) == 0;
}

// The port of one end of a TCP socket (0 when it cannot be told).
inline quint16 puertoDe(int descriptor, bool remoto)
{
    sockaddr_storage direccion{};
    socklen_t largo = sizeof direccion;
    auto *d = reinterpret_cast<sockaddr *>(&direccion);
    if ((remoto ? getpeername(descriptor, d, &largo) : getsockname(descriptor, d, &largo)) != 0)
        return 0;
    if (direccion.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&direccion)->sin_port);
    if (direccion.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&direccion)->sin6_port);
    return 0;
}

// A TCP socket the process holds: its descriptor and the system's number
// for the socket itself, which tells a new socket from an old one that
// happens to get a descriptor closed meanwhile.
struct SocketTcp
{
    int descriptor = -1;
    unsigned long long inodo = 0;
};

// Every TCP socket the process holds right now.
inline std::vector<SocketTcp> socketsTcp()
{
    std::vector<SocketTcp> sockets;
    DIR *carpeta = opendir("/proc/self/fd");
    if (!carpeta)
        return sockets;
    const int propio = dirfd(carpeta);
    while (const dirent *entrada = readdir(carpeta)) {
        char *fin = nullptr;
        const long descriptor = std::strtol(entrada->d_name, &fin, 10);
        if (fin == entrada->d_name || *fin != '\0' || descriptor == propio)
            continue;
        const QByteArray ruta = QByteArray("/proc/self/fd/") + entrada->d_name;
        char destino[64] = {};
        const ssize_t largo = readlink(ruta.constData(), destino, sizeof destino - 1);
        if (largo <= 0 || std::strncmp(destino, "socket:[", 8) != 0 ||
            !esSocketTcp(int(descriptor)))
            continue;
        sockets.push_back({int(descriptor), std::strtoull(destino + 8, nullptr, 10)});
    }
    closedir(carpeta);
    return sockets;
}

// Sets the watch on every TCP socket the process holds that is not among
// `antes`: for a driver that hands out no socket of its own, what it opened
// while connecting. Returns how many.
inline int vigilarSocketsNuevos(const std::vector<SocketTcp> &antes)
{
    int vigilados = 0;
    for (const SocketTcp &s : socketsTcp()) {
        const bool viejo = std::any_of(antes.begin(), antes.end(), [&](const SocketTcp &a) {
            return a.descriptor == s.descriptor && a.inodo == s.inodo;
        });
        if (!viejo && vigilarSilencio(s.descriptor))
            ++vigilados;
    }
    return vigilados;
}
