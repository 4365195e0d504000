#include "LlenadoAparte.h"

#include "LlamadasAparte.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

LlenadoAparte::LlenadoAparte(Engine &motor, int conexiones)
{
    std::vector<std::unique_ptr<Engine>> otras;
    try {
        otras = motor.openParallelConnections(conexiones);
    } catch (const std::exception &) {
        // Without them the run's own connection does the work.
    }
    for (std::unique_ptr<Engine> &otra : otras)
        if (otra && int(m_trabajadores.size()) < conexiones)
            m_trabajadores.push_back({std::move(otra), std::thread()});
    m_vivos = int(m_trabajadores.size());
    for (int i = 0; i < int(m_trabajadores.size()); ++i)
        m_trabajadores[size_t(i)].hilo = std::thread([this, i] { trabajar(i); });
}

LlenadoAparte::~LlenadoAparte()
{
    std::vector<Engine *> corriendo;
    {
        std::unique_lock<std::mutex> cierre(m_cerrojo);
        m_parar = true;
        for (Estado &e : m_piezas)
            if (e.paso == Paso::Corriendo) {
                e.abandonada = true;
                corriendo.push_back(m_trabajadores[size_t(e.trabajador)].motor.get());
            }
        m_cambio.notify_all();
    }
    for (Engine *motor : corriendo)
        motor->interrupt();
    {
        std::unique_lock<std::mutex> cierre(m_cerrojo);
        esperar(cierre, [this] { return m_vivos == 0; });
    }
    for (Trabajador &t : m_trabajadores)
        t.hilo.join();
    // Closing each connection rolls back what it left uncommitted.
    m_trabajadores.clear();
}

int LlenadoAparte::encolar(const QString &base, std::vector<Pieza> piezas)
{
    std::lock_guard<std::mutex> cierre(m_cerrojo);
    const int tabla = int(m_deLaTabla.size());
    m_deLaTabla.emplace_back();
    for (Pieza &pieza : piezas) {
        Estado e;
        e.base = base;
        e.pieza = std::move(pieza);
        m_deLaTabla.back().push_back(int(m_piezas.size()));
        m_cola.push_back(int(m_piezas.size()));
        m_piezas.push_back(std::move(e));
    }
    m_cambio.notify_all();
    return tabla;
}

void LlenadoAparte::trabajar(int indice)
{
    Engine &motor = *m_trabajadores[size_t(indice)].motor;
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    for (;;) {
        m_cambio.wait(cierre, [this] { return m_parar || !m_cola.empty(); });
        if (m_parar)
            break;
        const int n = m_cola.front();
        m_cola.pop_front();
        m_piezas[size_t(n)].paso = Paso::Corriendo;
        m_piezas[size_t(n)].trabajador = indice;
        const QString base = m_piezas[size_t(n)].base;
        const Pieza pieza = m_piezas[size_t(n)].pieza;
        cierre.unlock();

        // A piece stopped between two statements begins no other.
        const auto seguir = [&] {
            std::lock_guard<std::mutex> mismo(m_cerrojo);
            return !m_piezas[size_t(n)].abandonada;
        };
        std::exception_ptr error;
        bool borrando = true;
        try {
            motor.executeImmediate(base, motor.beginTransactionStatement());
            if (!pieza.borrar.isEmpty() && seguir())
                motor.executeImmediate(base, pieza.borrar);
            borrando = false;
            cierre.lock();
            m_piezas[size_t(n)].borrada = true;
            avisar();
            cierre.unlock();
            if (seguir())
                motor.executeImmediate(base, pieza.insertar);
        } catch (...) {
            error = std::current_exception();
        }

        cierre.lock();
        Estado &e = m_piezas[size_t(n)];
        e.paso = error ? Paso::Fallida : Paso::Hecha;
        e.error = error;
        e.falloAlBorrar = error && borrando;
        e.ordenDelFallo = error ? ++m_fallos : 0;
        avisar();
        m_cambio.wait(cierre,
                      [&] { return m_parar || m_piezas[size_t(n)].decision != Decision::Ninguna; });
        if (m_parar)
            break;
        const Decision decision = m_piezas[size_t(n)].decision;
        cierre.unlock();
        std::exception_ptr alCerrar;
        try {
            motor.executeImmediate(base, decision == Decision::Confirmar
                                             ? QStringLiteral("COMMIT")
                                             : QStringLiteral("ROLLBACK"));
        } catch (...) {
            alCerrar = std::current_exception();
        }
        cierre.lock();
        Estado &cerrada = m_piezas[size_t(n)];
        if (alCerrar && !cerrada.error) {
            cerrada.error = alCerrar;
            cerrada.ordenDelFallo = ++m_fallos;
        }
        cerrada.paso = Paso::Cerrada;
        avisar();
    }
    --m_vivos;
    avisar();
}

std::exception_ptr LlenadoAparte::esperarBorrado(int tabla)
{
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    const std::vector<int> piezas = m_deLaTabla[size_t(tabla)];
    const auto pasada = [&](int n) {
        const Estado &e = m_piezas[size_t(n)];
        return e.borrada || e.paso == Paso::Fallida || e.paso == Paso::Cerrada;
    };
    esperar(cierre, [&] { return std::all_of(piezas.begin(), piezas.end(), pasada); });
    const Estado *primera = nullptr;
    for (int n : piezas) {
        const Estado &e = m_piezas[size_t(n)];
        if (e.falloAlBorrar && (!primera || e.ordenDelFallo < primera->ordenDelFallo))
            primera = &e;
    }
    return primera ? primera->error : nullptr;
}

LlenadoAparte::Resultado LlenadoAparte::terminar(int tabla)
{
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    const std::vector<int> piezas = m_deLaTabla[size_t(tabla)];
    auto algunaFallo = [&] {
        return std::any_of(piezas.begin(), piezas.end(),
                           [&](int n) { return m_piezas[size_t(n)].paso == Paso::Fallida; });
    };
    auto ninguna = [&](std::initializer_list<Paso> pasos) {
        return std::none_of(piezas.begin(), piezas.end(), [&](int n) {
            return std::find(pasos.begin(), pasos.end(), m_piezas[size_t(n)].paso) != pasos.end();
        });
    };
    esperar(cierre, [&] { return algunaFallo() || ninguna({Paso::Encolada, Paso::Corriendo}); });

    const bool fallo = algunaFallo();
    if (fallo) {
        // The others are stopped: those not begun never start, those under
        // way are interrupted and end as failures of their own.
        std::vector<Engine *> corriendo;
        for (int n : piezas) {
            Estado &e = m_piezas[size_t(n)];
            e.abandonada = true;
            if (e.paso == Paso::Encolada) {
                m_cola.erase(std::remove(m_cola.begin(), m_cola.end(), n), m_cola.end());
                e.paso = Paso::Cerrada;
            } else if (e.paso == Paso::Corriendo) {
                corriendo.push_back(m_trabajadores[size_t(e.trabajador)].motor.get());
            }
        }
        cierre.unlock();
        for (Engine *motor : corriendo)
            motor->interrupt();
        cierre.lock();
        esperar(cierre, [&] { return ninguna({Paso::Corriendo}); });
    }
    for (int n : piezas) {
        Estado &e = m_piezas[size_t(n)];
        if (e.paso == Paso::Hecha || e.paso == Paso::Fallida)
            e.decision = fallo ? Decision::Deshacer : Decision::Confirmar;
    }
    m_cambio.notify_all();
    esperar(cierre, [&] { return ninguna({Paso::Hecha, Paso::Fallida}); });

    Resultado resultado;
    const Estado *primera = nullptr;
    for (int n : piezas) {
        const Estado &e = m_piezas[size_t(n)];
        if (e.error && (!primera || e.ordenDelFallo < primera->ordenDelFallo))
            primera = &e;
    }
    if (primera) {
        resultado.error = primera->error;
        resultado.estado = primera->falloAlBorrar ? Resultado::Estado::FalloAlBorrar
                                                  : Resultado::Estado::FalloAlInsertar;
    }
    return resultado;
}

void LlenadoAparte::avisar()
{
    m_cambio.notify_all();
    m_espera.avisar();
}

void LlenadoAparte::esperar(std::unique_lock<std::mutex> &cierre,
                            const std::function<bool()> &listo)
{
    // Where the caller is a window's thread, its events are served meanwhile.
    m_espera.esperar(cierre, listo,
                     LlamadasAparte::activas() && QCoreApplication::instance() &&
                         QThread::currentThread() == QCoreApplication::instance()->thread());
}
