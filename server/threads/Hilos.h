#pragma once

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

// How many more threads iniciarHilo may start; negative: no bound. Only
// tests set it (fallarHilosDespuesDe).
inline std::atomic<int> g_hilosPermitidos{-1};

// Starts a thread for the work. Throws std::system_error where the system
// cannot start one (a process at its thread limit, say), as std::thread
// does; the callers then make do with the threads they already have.
inline std::thread iniciarHilo(std::function<void()> trabajo)
{
    for (int quedan = g_hilosPermitidos.load(); quedan >= 0;) {
        if (quedan == 0)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again),
                "no se pudo iniciar un hilo");
        if (g_hilosPermitidos.compare_exchange_weak(quedan, quedan - 1))
            break;
    }
    return std::thread(std::move(trabajo));
}

// For tests: the next `cuantos` starts succeed and every later one fails, as
// on a system out of threads; a negative count lets every start succeed again.
inline void fallarHilosDespuesDe(int cuantos)
{
    g_hilosPermitidos = cuantos < 0 ? -1 : cuantos;
}
