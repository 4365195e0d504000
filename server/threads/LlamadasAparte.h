#pragma once

#include "Engine.h"

#include <memory>

// While a LlamadasAparte lives, every engine a server object connects runs its
// server calls on a thread of its own, and the thread that made the call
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

// The engine behind a wrapper that runs its server calls apart, as above.
std::unique_ptr<Engine> motorAparte(std::unique_ptr<Engine> motor);
