#pragma once

#include "Engine.h"
#include "EsperaAtendida.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Connections a copy run opens beside its own, at most: the server's
// INSERT ... SELECT statements gain up to about this many side by side.
constexpr int ConexionesAparte = 8;
// The smallest share of a table worth a statement and a connection of its own.
constexpr qint64 FilasPorParte = 100000;

// Tables emptied and filled ahead of the walk that reports them, on
// connections of their own. Each piece of a table (the whole table, or one
// range of its key) runs its DELETE and its INSERT in a transaction on one
// connection and stays uncommitted until the walk reaches the table; the
// table is then committed whole or rolled back whole. A table the walk never
// reaches (the user stopped the phase, or the run failed) is left as it was:
// closing the connections rolls it back.
//
// Pieces start in the order they were queued, and a table has no more
// pieces than there are connections: the table the walk waits for always
// has every piece running or done.
class LlenadoAparte
{
public:
    // Opens up to `conexiones` connections beside the engine's (fewer where
    // the server refuses some); none where the engine offers none, and then
    // nothing is filled apart.
    LlenadoAparte(Engine &motor, int conexiones);
    // Stops what still runs and closes the connections.
    ~LlenadoAparte();
    LlenadoAparte(const LlenadoAparte &) = delete;
    LlenadoAparte &operator=(const LlenadoAparte &) = delete;

    int conexiones() const { return int(m_trabajadores.size()); }

    struct Pieza
    {
        QString borrar;   // the DELETE of the piece's rows in the destination, if any
        QString insertar; // the batch that fills them
    };
    // Queues a table's pieces (at most conexiones()), run in the database
    // `base`; returns the number terminar takes.
    int encolar(const QString &base, std::vector<Pieza> piezas);

    struct Resultado
    {
        enum class Estado
        {
            Bien,            // every piece committed
            FalloAlInsertar, // rolled back; the table holds its previous rows
            FalloAlBorrar,   // rolled back, before any row went in
        } estado = Estado::Bien;
        std::exception_ptr error; // the first failure, in time
    };
    // Waits until every piece of the table has emptied its rows, serving the
    // caller's event loop; the first failure of a DELETE, or none.
    std::exception_ptr esperarBorrado(int tabla);
    // Waits for every piece of the table, serving the caller's event loop.
    // When all went well they are committed; on the first failure the pieces
    // still running are stopped, and every piece is rolled back.
    Resultado terminar(int tabla);

private:
    enum class Paso
    {
        Encolada,
        Corriendo,
        Hecha,   // its statements ran; its transaction waits for the walk
        Fallida, // its statements stopped at a failure; so does its transaction
        Cerrada,
    };
    enum class Decision
    {
        Ninguna,
        Confirmar,
        Deshacer,
    };
    struct Estado
    {
        QString base;
        Pieza pieza;
        Paso paso = Paso::Encolada;
        Decision decision = Decision::Ninguna;
        bool abandonada = false;
        bool borrada = false;
        bool falloAlBorrar = false;
        qint64 ordenDelFallo = 0;
        std::exception_ptr error;
        int trabajador = -1;
    };
    struct Trabajador
    {
        std::unique_ptr<Engine> motor;
        std::thread hilo;
    };

    void trabajar(int indice);
    void avisar(); // under m_cerrojo
    void esperar(std::unique_lock<std::mutex> &cierre, const std::function<bool()> &listo);

    std::vector<Trabajador> m_trabajadores;
    std::mutex m_cerrojo;
    std::condition_variable m_cambio; // the connections' threads wait on it
    EsperaAtendida m_espera;          // the caller waits on it
    std::deque<int> m_cola;           // pieces not yet started, in order
    std::vector<Estado> m_piezas;
    std::vector<std::vector<int>> m_deLaTabla;
    qint64 m_fallos = 0;
    int m_vivos = 0;
    bool m_parar = false;
};
