#pragma once

#include "SilencioDeRed.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <ostream>
#include <vector>

// How one TCP socket of the process is set to notice a peer gone silent, as
// the system reports it.
struct VigilanciaDeSocket
{
    bool keepalive = false;
    int inactivo = 0, intervalo = 0, sondas = 0; // seconds, seconds, probes
    unsigned int esperaMs = 0;                   // TCP_USER_TIMEOUT
};

// Every TCP socket of the process connected to that port of the peer.
inline std::vector<VigilanciaDeSocket> vigilanciaHacia(quint16 puertoRemoto)
{
    std::vector<VigilanciaDeSocket> r;
    for (const SocketTcp &s : socketsTcp()) {
        if (puertoDe(s.descriptor, true) != puertoRemoto)
            continue;
        VigilanciaDeSocket v;
        int si = 0;
        socklen_t largo = sizeof si;
        getsockopt(s.descriptor, SOL_SOCKET, SO_KEEPALIVE, &si, &largo);
        v.keepalive = si != 0;
        largo = sizeof v.inactivo;
        getsockopt(s.descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &v.inactivo, &largo);
        largo = sizeof v.intervalo;
        getsockopt(s.descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &v.intervalo, &largo);
        largo = sizeof v.sondas;
        getsockopt(s.descriptor, IPPROTO_TCP, TCP_KEEPCNT, &v.sondas, &largo);
        largo = sizeof v.esperaMs;
        getsockopt(s.descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &v.esperaMs, &largo);
        r.push_back(v);
    }
    return r;
}

// Whether the socket gives up on a peer silent for SegundosDeSilencio, while
// it waits and while it sends.
inline bool vigilado(const VigilanciaDeSocket &v)
{
    return v.keepalive && v.inactivo + v.intervalo * v.sondas == SegundosDeSilencio &&
           v.esperaMs == unsigned(SegundosDeSilencio) * 1000u;
}

inline std::ostream &operator<<(std::ostream &salida, const VigilanciaDeSocket &v)
{
    return salida << "keepalive " << v.keepalive << ", " << v.inactivo << " s, " << v.intervalo
                  << " s x " << v.sondas << ", envios " << v.esperaMs << " ms";
}
