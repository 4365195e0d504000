#pragma once

#include "Session.h"

#include <memory>

// While a EnElHiloDelServidor lives, every engine a server object connects runs its
// session's calls on a thread of its own, and the thread that made the call
// keeps serving its Qt event loop until the call returns: a window stays
// alive through a long statement. The calls keep their order and their
// results, errors included; the logic that makes them does not change.
class EnElHiloDelServidor
{
public:
    EnElHiloDelServidor();
    ~EnElHiloDelServidor();
    EnElHiloDelServidor(const EnElHiloDelServidor &) = delete;
    EnElHiloDelServidor &operator=(const EnElHiloDelServidor &) = delete;

    static bool activas();
};

// The session behind a wrapper that runs its calls to the server on the server's thread, as
// above. An engine's every read and statement goes through its session, so
// none of them can run on the window's thread.
std::unique_ptr<Session> sesionEnSuHilo(std::unique_ptr<Session> sesion);
