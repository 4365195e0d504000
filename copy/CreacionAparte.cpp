/*
 * Creates tables in the destination on several connections at once while the caller walks the same
 * tables in its own order. The constructor fills a queue and starts a thread for each connection;
 * each thread takes the next table, waits for its parents and runs its script. The walk collects
 * each result through esperar, and detener ends the threads. Once they run, m_cerrojo guards the
 * states, the queue position and the stop flag.
 */
#include "CreacionAparte.h"

#include "Hilos.h"
#include "LlenadoAparte.h"

#include <algorithm>

CreacionAparte::CreacionAparte(Engine &motor, const QString &sBaseDestino,
                               std::vector<Creacion> creaciones)
    : m_sBaseDestino(sBaseDestino)
{
    // A lone table gains nothing from a second connection. With the index left empty, esperar
    // answers nullopt and the walk creates the table itself.
    if (creaciones.size() < 2)
        return;
    try {
        m_conexiones = motor.openParallelConnections(
            int(std::min<size_t>(ConexionesAparte, creaciones.size())));
    } catch (const std::exception &) {
        // The walk creates every table on the run's connection.
    }
    m_conexiones.erase(std::remove(m_conexiones.begin(), m_conexiones.end(), nullptr),
                       m_conexiones.end());
    if (m_conexiones.empty())
        return;
    m_pendientes.reserve(creaciones.size());
    for (Creacion &c : creaciones) {
        // Maps the caller's number to a queue place: tables 4, 7 and 2 get 0, 1 and 2. Parents
        // must be queued too, and earlier, since trabajar uses their place unchecked.
        m_indices.insert(c.tabla, int(m_pendientes.size()));
        Pendiente p;
        p.creacion = std::move(c);
        m_pendientes.push_back(std::move(p));
    }
    // A thread the system will not start leaves its connection unused.
    for (const std::unique_ptr<Engine> &conexion : m_conexiones) {
        try {
            m_hilos.push_back(iniciarHilo([this, otra = conexion.get()] { trabajar(*otra); }));
        } catch (const std::exception &) {
            break;
        }
    }
    // Without threads a queued table would be waited for without end, so the queue is emptied.
    if (m_hilos.empty()) {
        m_pendientes.clear();
        m_indices.clear();
        m_conexiones.clear();
    }
}

CreacionAparte::~CreacionAparte()
{
    // The threads use the connections by reference, so they are joined before these are freed.
    detener();
    m_conexiones.clear();
}

int CreacionAparte::indice(int tabla) const
{
    return m_indices.value(tabla, -1);
}

bool CreacionAparte::aparte(int tabla) const
{
    return indice(tabla) >= 0;
}

void CreacionAparte::trabajar(Engine &motor)
{
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    while (!m_parar && m_siguiente < m_pendientes.size()) {
        const size_t n = m_siguiente++;
        // The tables it refers to were started before it: they are under
        // way or done.
        const auto madresListas = [&] {
            // A failed or discarded parent also counts as ready, but m_parar is then already set
            // under the same lock, so the child is discarded below.
            return std::none_of(m_pendientes[n].creacion.madres.begin(),
                                m_pendientes[n].creacion.madres.end(), [&](int madre) {
                                    const Estado e = m_pendientes[size_t(indice(madre))].estado;
                                    return e == Estado::EnCola || e == Estado::Creando;
                                });
        };
        m_cambio.wait(cierre, [&] { return m_parar || madresListas(); });
        if (m_parar) {
            // The closing loop starts at m_siguiente, already past this table, so it is discarded
            // here.
            m_pendientes[n].estado = Estado::Descartada;
            avisar();
            break;
        }
        m_pendientes[n].estado = Estado::Creando;
        const QString script = m_pendientes[n].creacion.script;
        // The server works without the lock, so other threads and the walk can go on.
        cierre.unlock();
        std::exception_ptr error;
        try {
            motor.executeImmediate(m_sBaseDestino, script);
        } catch (...) {
            error = std::current_exception();
        }
        cierre.lock();
        m_pendientes[n].estado = error ? Estado::Fallida : Estado::Creada;
        m_pendientes[n].error = error;
        // The walk stops at this table: nothing after it is to change.
        if (error)
            m_parar = true;
        avisar();
    }
    // What no thread will start any more.
    for (size_t n = m_siguiente; m_parar && n < m_pendientes.size(); ++n)
        m_pendientes[n].estado = Estado::Descartada;
    avisar();
}

// Gives nullopt when the caller must create the table itself, a null pointer when it is created,
// and otherwise the error to rethrow.
std::optional<std::exception_ptr> CreacionAparte::esperar(int tabla)
{
    const int n = indice(tabla);
    if (n < 0)
        return std::nullopt;
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    Pendiente &p = m_pendientes[size_t(n)];
    m_espera.esperarDesdeLaVentana(
        cierre, [&] { return p.estado != Estado::EnCola && p.estado != Estado::Creando; });
    // Keeps detener from listing this table as a leftover.
    p.tomada = true;
    if (p.estado == Estado::Descartada)
        return std::nullopt;
    return p.error;
}

std::vector<int> CreacionAparte::detener()
{
    {
        // The lock must be released before the joins, as the threads need it to finish. A script
        // under way is completed, not cut short.
        std::unique_lock<std::mutex> cierre(m_cerrojo);
        m_parar = true;
        avisar();
    }
    for (std::thread &hilo : m_hilos)
        hilo.join();
    m_hilos.clear();
    std::vector<int> sinTomar;
    // If 0, 1 and 2 were created and only 0 was awaited, this returns 1 and 2.
    for (const Pendiente &p : m_pendientes)
        if (p.estado == Estado::Creada && !p.tomada)
            sinTomar.push_back(p.creacion.tabla);
    return sinTomar;
}

void CreacionAparte::avisar()
{
    // Two kinds of waiter: threads waiting for parents, and the walk inside esperar.
    m_cambio.notify_all();
    m_espera.avisar();
}
