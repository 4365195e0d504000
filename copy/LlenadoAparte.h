#pragma once

#include "AvanceDeDatos.h"
#include "ConsultasAparte.h"
#include "Engine.h"
#include "EsperaAtendida.h"
#include "PlanDeTabla.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class Table;

// Side connections a run opens at most: the server's INSERT ... SELECT
// statements gain up to about this many side by side.
constexpr int ConexionesAparte = 8;
// The smallest share of a table worth a statement and a connection of its own.
constexpr qint64 FilasPorTramo = 100000;
// The side connections for small tables (one more each FilasPorTramo rows):
// each costs about 23 ms to open over TLS, more than such tables take.
constexpr int ConexionesParaPocasFilas = 3;
// The source's estimated rows from which a table created empty is loaded in
// bulk: below, its two more round trips cost about what the load saves.
constexpr qint64 FilasParaCargaAGranel = 10000;

// The data phase's tables filled on side connections, ahead of the walk
// that reports them, so that they change nothing but the time. A table goes
// apart only where nothing ties its rows to another table's (no trigger, no
// key, a rollback undoes its writes), unless it is filled into its twin or
// loaded in bulk with its keys left for the walk. Its tramos (the whole
// table, or slices of its key, never more than the connections) each run in
// a transaction of their own that waits for the walk: committed together
// when the walk reaches the table, rolled back together otherwise, so that a
// table the walk never reaches keeps the rows it had.
class LlenadoAparte
{
public:
    // Picks the tables filled apart among `tablas` (in the walk's order),
    // opens the connections they need (taking first those given, opened
    // beside motor and idle) and starts the whole tables. With `origen`,
    // the rows travel through the tool (TransvaseDeFilas.h): each
    // connection to the destination reads on one of its own to the source,
    // opened beside `origen`, and a table is never loaded in bulk. Where the
    // destination's triggers cannot be seen, or no connection can be had,
    // none is.
    LlenadoAparte(Engine &motor, const QString &sBaseOrigen, const QString &sBaseDestino,
                  const std::vector<PlanDeTabla *> &tablas,
                  const std::vector<ForeignKeyInfo> &llavesDestino,
                  std::vector<std::unique_ptr<Engine>> abiertas = {}, Engine *origen = nullptr);
    // Stops what still runs and closes the connections, which rolls back
    // every transaction not yet committed.
    ~LlenadoAparte();
    LlenadoAparte(const LlenadoAparte &) = delete;
    LlenadoAparte &operator=(const LlenadoAparte &) = delete;

    // The rows from which a table is split into tramos of its key (FilasPorTramo)
    // and a table created empty is loaded in bulk (FilasParaCargaAGranel);
    // returns the previous. Tests lower them to reach both with small tables.
    static std::pair<qint64, qint64> fijarUmbrales(qint64 filasPorTramo,
                                                   qint64 filasParaCargaAGranel);

    int conexiones() const { return int(m_conexiones.size()); }

    struct Resultado
    {
        std::exception_ptr error; // the first failure, in time; none when all went well
        bool alVaciar = false;    // it came from the DELETE, before any row went in
        qint64 filas = -1;        // the rows its inserts counted; -1 where untold
    };
    // Waits until a whole table is emptied, serving the caller's event loop;
    // the failure of its DELETE, or none.
    std::exception_ptr esperarVaciado(int tabla);
    // Waits for the table's rows, serving the caller's event loop: a table
    // in tramos is queued now, and the tables after it once it is done.
    // When all went well its tramos are committed; on the first failure the
    // others are stopped (those not begun never start), and all are rolled
    // back, which leaves the rows the table had before.
    Resultado terminar(int tabla);

    // For the progress, from any thread: who writes the table's rows at
    // this moment, for its emptying (a whole table) or for its filling.
    std::vector<Escritor> escritores(int tabla, bool vaciado);

    // The connections that wait for work at this moment.
    int libres();
    // Runs the queries side by side on the connections, ahead of any tramo
    // not yet begun, and waits for them, serving the caller's event loop:
    // whether any gives a value other than 0. A query that fails counts as
    // one that does, as does one left unrun when the connections stop.
    bool algunaEncuentra(const QStringList &consultas);

private:
    enum class Estado
    {
        EnCola,
        Vaciando,
        Llenando,
        Lleno,      // its statements ran; its transaction waits for the walk
        Fallido,    // a statement failed; its transaction waits to be rolled back
        Cerrado,    // committed or rolled back
        Descartado, // stopped before it began
    };
    enum class Decision
    {
        Pendiente,
        Confirmar,
        Deshacer, // also: stop as soon as possible
    };
    struct Fallo
    {
        std::exception_ptr error;
        qint64 orden = 0; // of all failures of the phase, in time
        bool alVaciar = false;
    };
    struct Tramo
    {
        QString vaciar; // the DELETE of its rows, if it empties them itself
        QString llenar; // the batch that fills them
        // Filled outside a transaction: a twin's creation commits whatever
        // was begun, and nobody else sees the twin, so a transaction around
        // it would hold nothing.
        bool sinTransaccion = false;
        // The bulk load tried first, and what its failure needs; empty
        // where the table is filled by `llenar` alone.
        QString aGranel;
        QString sDestino;
        TableInfo destino;
        bool conIdentidad = false;
        bool sinLlaves = false;
        Estado estado = Estado::EnCola;
        Decision decision = Decision::Pendiente;
        std::optional<Fallo> fallo;
        int conexion = -1; // the connection that runs it, once begun
        qint64 borradas = 0; // by its DELETE, in its transaction; -1 unknown
        qint64 filas = -1; // as its insert counted them
        // Its rows travel through the tool: read by this SELECT on the
        // source, written into sDestino's columns.
        QString lectura;
        QString columnas;
        std::shared_ptr<std::atomic<qint64>> enviadas; // rows written so far
    };
    struct TablaAparte
    {
        const PlanDeTabla *plan; // written by the constructor alone
        bool enTramos() const { return plan->llenado == PlanDeTabla::Llenado::AparteEnTramos; }
        std::vector<Tramo> porEncolar; // until queued
        std::vector<int> tramos;       // in m_tramos, once queued
    };
    struct Conexion
    {
        std::unique_ptr<Engine> motor;
        std::unique_ptr<Engine> lector; // on the source, where rows travel through the tool
        std::thread hilo;
        qint64 sesion = -1; // the server's session of the connection
    };

    static Tramo tramo(QString vaciar, QString llenar);
    // Where the rows travel through the tool: the tramo reads `lectura` on
    // the source and writes into sDestino.
    static void porElCliente(Tramo &t, QString lectura, const QString &sDestino,
                             const QString &columnas, bool conIdentidad);
    void abrirConexiones(int cuantas, std::vector<std::unique_ptr<Engine>> abiertas);
    // The tramo's rows through the tool, on the connection's two ends.
    qint64 transvasarTramo(Conexion &conexion, const Tramo &tramo, const QString &abrir);
    void encolar(TablaAparte &t);
    void encolarHastaLaSiguienteEnTramos();
    void trabajar(int conexion);
    // The tramo's rows as its insert counted them: its bulk load, or,
    // where that failed or lost its rows, its plain insert in a new
    // transaction. `abrir` begins one.
    qint64 llenarAGranel(Engine &motor, const Tramo &tramo, const QString &abrir,
                         const std::function<bool()> &sigue);
    // Whether a bulk load that counted `filas` left rows in its table.
    bool cargada(Engine &motor, const Tramo &tramo, qint64 filas);
    // The table's auto-increment counter put back where it was before a
    // failed load (`siguiente`: none where it is not positive).
    void reponerContador(Engine &motor, const Tramo &tramo, qint64 siguiente);
    // A twin loaded in bulk, in autocommit: nobody else sees it.
    qint64 llenarGemelaAGranel(Engine &motor, const Tramo &tramo,
                               const std::function<bool()> &sigue);
    void latir();
    // Stops the tramos given: those waiting never start, those running are
    // interrupted. Entered and left with the mutex held.
    void detener(std::unique_lock<std::mutex> &cierre, const std::vector<int> &tramos);
    void avisar(); // under m_cerrojo
    void esperar(std::unique_lock<std::mutex> &cierre, const std::function<bool()> &listo);
    const TablaAparte *buscar(int tabla) const;
    TablaAparte &de(int tabla);

    Engine &m_motor;
    Engine *m_origen = nullptr;
    QString m_sBaseDestino;
    std::vector<TablaAparte> m_tablas; // in the walk's order
    size_t m_siguiente = 0;            // the first of m_tablas not yet queued
    std::vector<Conexion> m_conexiones;
    std::thread m_latido;

    std::mutex m_cerrojo;
    std::condition_variable m_cambio; // the connections' threads wait on it
    EsperaAtendida m_espera;          // the caller waits on it
    std::deque<int> m_cola;           // tramos not yet begun, in order
    ConsultasAparte m_consultas;      // those of algunaEncuentra
    int m_libres = 0; // connections waiting for work
    std::vector<Tramo> m_tramos;
    qint64 m_fallos = 0;
    int m_vivas = 0;          // connections whose thread still runs
    int m_interrumpiendo = 0; // callers sending interrupts right now
    bool m_parar = false;
};
