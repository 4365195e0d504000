#pragma once

#include "Engine.h"
#include "EsperaAtendida.h"

#include <QHash>
#include <QString>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The structure phase's creations of the tables the destination lacks, on
// side connections ahead of the walk that reports them. They change no table
// the destination had; those created ahead of a walk that ends before their
// turn are the caller's to drop (detener lists them). A creation waits for
// those of the tables its keys refer to, and after a failure none starts.
class CreacionAparte
{
public:
    struct Creacion
    {
        int tabla = -1;          // the number the walk gives it
        QString script;          // run in the destination as it is
        std::vector<int> madres; // the tables (numbers) it refers to, given earlier
    };

    // Opens the connections and starts the creations; none where fewer than
    // two are given or no connection can be had (aparte is then false for all).
    CreacionAparte(Engine &motor, const QString &sBaseDestino, std::vector<Creacion> creaciones);
    // detener, then the connections closed.
    ~CreacionAparte();
    CreacionAparte(const CreacionAparte &) = delete;
    CreacionAparte &operator=(const CreacionAparte &) = delete;

    int conexiones() const { return int(m_conexiones.size()); }
    bool aparte(int tabla) const;
    // Waits for the table's creation, serving the caller's event loop: its
    // failure, or none. The table is then the walk's. Nothing where the
    // creation never started (the walk creates the table itself).
    std::optional<std::exception_ptr> esperar(int tabla);
    // No creation starts any more, and those under way are waited for. The
    // tables created that esperar has not taken, in the order given.
    std::vector<int> detener();
    // The connections, idle once detener has returned, for the caller to use.
    std::vector<std::unique_ptr<Engine>> soltarConexiones() { return std::move(m_conexiones); }

private:
    enum class Estado
    {
        EnCola,
        Creando,
        Creada,
        Fallida,
        Descartada, // never started
    };
    struct Pendiente
    {
        Creacion creacion;
        Estado estado = Estado::EnCola;
        std::exception_ptr error;
        bool tomada = false; // by esperar
    };

    void trabajar(Engine &motor);
    int indice(int tabla) const;
    void avisar(); // under m_cerrojo

    QString m_sBaseDestino;
    std::vector<Pendiente> m_pendientes;
    QHash<int, int> m_indices; // table -> its place in m_pendientes
    std::vector<std::unique_ptr<Engine>> m_conexiones;
    std::vector<std::thread> m_hilos;

    std::mutex m_cerrojo;
    std::condition_variable m_cambio; // the connections' threads wait on it
    EsperaAtendida m_espera;          // the walk waits on it
    size_t m_siguiente = 0;           // the first of m_pendientes not yet started
    bool m_parar = false;
};
