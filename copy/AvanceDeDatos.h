#pragma once

#include "Engine.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class Interfaz;

// One writer of the rows of a step, as it stands when asked.
struct Escritor
{
    enum class Estado
    {
        Esperando,   // not begun: nothing written yet
        Escribiendo, // its session's open transaction holds what it wrote
        Hecho,       // its share of the step is over
    };
    Estado estado = Estado::Esperando;
    qint64 sesion = -1; // the server's session that writes
    qint64 desde = 0;   // rows its transaction had written before the step; -1 unknown
    // A bulk load, whose transaction and table count none of its rows
    // until it ends: the server's own count of rows written stands in.
    bool aGranel = false;
    // Rows the tool itself has sent to the server for it (they travel
    // through the tool): counted exactly, nothing read. None: the server
    // writes them.
    const std::atomic<qint64> *enviadas = nullptr;
};

// How far the data phase has got, told through the UI port: the step on
// the status line (a table emptied, or filled) and the whole run. A thread
// of its own reads, on a connection of the engine's own, the rows each
// writer's transaction has written (or the rows the table holds), weighed
// against the server's estimates read when the phase begins. Neither figure
// goes back, and a step shows as done only once its statement is over.
class AvanceDeDatos
{
public:
    // A table of the phase, under the number the phase gives it.
    struct Tabla
    {
        bool participa = false; // the phase empties and fills it
        TableInfo origen, destino;
    };
    enum class Paso
    {
        Vaciado,
        Llenado
    };
    using Escritores = std::function<std::vector<Escritor>()>;

    // Reads the estimates (on the caller's thread: before any statement of
    // the phase) and starts the thread that reads the rows.
    // motorOrigen: the source's engine, the destination's where both
    // databases are on one server.
    AvanceDeDatos(Interfaz &ui, Engine &motorOrigen, Engine &motor, const QString &sBaseOrigen,
                  const QString &sBaseDestino, const std::vector<Tabla> &tablas);
    // Stops the thread; the band is cleared, and the run keeps the part done.
    ~AvanceDeDatos();
    AvanceDeDatos(const AvanceDeDatos &) = delete;
    AvanceDeDatos &operator=(const AvanceDeDatos &) = delete;

    // The step begins: its writers, asked at every read, say who writes it;
    // gemela names the table its rows go to, where that is a twin of the
    // table rather than the table itself.
    void empezar(int tabla, Paso paso, Escritores escritores, const QString &gemela = {});
    // The step is over: completed (its statement went through), the band is
    // full; otherwise it stays where it was.
    void terminarPaso(bool completo);
    // The table's turn is over.
    void terminarTabla(int tabla);
    // The server's estimate, read when the phase began, of the rows the
    // step deletes (the destination's) or inserts (the source's); -1 where
    // none could be read.
    qint64 estimadas(int tabla, Paso paso) const;

    // How often the rows are read.
    static constexpr int IntervaloMs = 250;

private:
    struct Estado
    {
        bool participa = false;
        bool medible = false; // its writes are counted in transactions
        TableInfo destino;
        qint64 previas = 0, nuevas = 0;             // the two estimates
        bool conPrevias = false, conNuevas = false; // the server gave them
        double vaciadas = 0, llenadas = 0;
        bool terminada = false;
    };
    struct PasoEnCurso
    {
        int tabla = -1;
        Paso paso = Paso::Vaciado;
        Escritores escritores;
        TableInfo dondeEscribe;    // the table its rows go to
        bool abierto = false;      // begun and not yet over
        bool medido = false;       // its rows are read
        qint64 escritas = -1;      // the writers' rows as last read
        qint64 servidorDesde = -1; // the server's rows written when a bulk load was first seen
        double parte = 0;
        quint64 numero = 0; // steps begun, so that a late read knows its own
    };

    void leer();
    // The rows of the step done so far; none where nothing can be read.
    // leidas: the writers' rows as read before, and now.
    std::optional<qint64> filasHechas(const Estado &tabla, const TableInfo &dondeEscribe, Paso paso,
                                      const std::vector<Escritor> &escritores, qint64 &leidas,
                                      qint64 &servidorDesde);
    // The writers' own rows: their transactions', or the table's count.
    std::optional<qint64> filasDeLasSesiones(const Estado &tabla, const TableInfo &dondeEscribe,
                                             Paso paso, const std::vector<Escritor> &escritores,
                                             qint64 &leidas);
    // The rows the server has written since a bulk load of the step was
    // first seen; none before that, or where the server does not tell.
    std::optional<qint64> filasDelServidor(qint64 &servidorDesde);
    // The table's own count, as rows of the step.
    std::optional<qint64> filasDeLaTabla(const Estado &tabla, const TableInfo &dondeEscribe,
                                         Paso paso);
    void anotarParte(double parte); // under m_cerrojo
    void mostrar();                 // under m_cerrojo
    double corrida() const;         // under m_cerrojo
    double tablasHechas() const;    // under m_cerrojo

    Interfaz &m_ui;
    Engine &m_motor;
    QString m_sBaseDestino;
    std::vector<Estado> m_tablas;
    bool m_conFilas = false; // the estimates were read

    std::mutex m_cerrojo;
    std::condition_variable m_cambio;
    PasoEnCurso m_paso;
    bool m_sePuedeLeer = true; // no read has come back empty-handed
    double m_mostradaTabla = -2, m_mostradaCorrida = -2;
    bool m_fin = false;       // the thread is to stop
    bool m_terminada = false; // the phase is over
    std::thread m_hilo;
};
