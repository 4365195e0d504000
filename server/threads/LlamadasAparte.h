#pragma once

#include "Session.h"

#include <memory>

// While a LlamadasAparte lives, every engine a server object connects runs its
// session's calls on a thread of its own, and the thread that made the call
// keeps serving its Qt event loop until the call returns: a window stays
// alive through a long statement. The calls keep their order and their
// results, errors included; the logic that makes them does not change.
class LlamadasAparte
{
public:
    LlamadasAparte();
    ~LlamadasAparte();
    LlamadasAparte(const LlamadasAparte &) = delete;
    LlamadasAparte &operator=(const LlamadasAparte &) = delete;

    static bool activas();
};

// The session behind a wrapper that runs its calls to the server apart, as
// above. An engine's every read and statement goes through its session, so
// none of them can run on the window's thread.
std::unique_ptr<Session> sesionAparte(std::unique_ptr<Session> sesion);
