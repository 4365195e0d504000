#include "TransvaseDeFilas.h"

#include "Hilos.h"
#include "SQLServer.h"
#include "SentenciasDeDatos.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// Rows a block holds at most: big enough that a round trip carries many,
// small enough that a few in flight weigh little.
constexpr qint64 FilasPorBloque = 4096;
// Blocks read ahead of the writer: the reader waits beyond them.
constexpr size_t BloquesEnVuelo = 4;

class Cola
{
public:
    // The reader's: false once the writer has stopped.
    bool poner(RowBlock &bloque)
    {
        std::unique_lock<std::mutex> cierre(m_cerrojo);
        m_cambio.wait(cierre, [&] { return m_cola.size() < BloquesEnVuelo || m_parar; });
        if (m_parar)
            return false;
        RowBlock lleno;
        lleno.columns = bloque.columns;
        std::swap(lleno, bloque);
        m_cola.push_back(std::move(lleno));
        m_cambio.notify_all();
        return true;
    }
    void terminar(std::exception_ptr error)
    {
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        m_fin = true;
        m_error = error;
        m_cambio.notify_all();
    }
    // The writer's: false at the end of the rows; the read's failure throws.
    bool tomar(RowBlock &bloque)
    {
        std::unique_lock<std::mutex> cierre(m_cerrojo);
        m_cambio.wait(cierre, [&] { return !m_cola.empty() || m_fin; });
        if (m_cola.empty()) {
            if (m_error)
                std::rethrow_exception(m_error);
            return false;
        }
        bloque = std::move(m_cola.front());
        m_cola.pop_front();
        m_cambio.notify_all();
        return true;
    }
    void parar()
    {
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        m_parar = true;
        m_cola.clear();
        m_cambio.notify_all();
    }
    bool terminada()
    {
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        return m_fin;
    }

private:
    std::mutex m_cerrojo;
    std::condition_variable m_cambio;
    std::deque<RowBlock> m_cola;
    std::exception_ptr m_error;
    bool m_fin = false;
    bool m_parar = false;
};

} // namespace

QString lecturaDeFilas(Table &oTabla, const Engine &motor, const QString &sFuente,
                       const QString &condicion)
{
    // The same columns, in the same order, as columnasDe lists them.
    const QString lista = listaDeColumnas(
        oTabla, [&](const Column &oColumna) { return motor.readExpression(oColumna.info()); });
    QString sLectura = QStringLiteral("SELECT ") + lista + QStringLiteral(" FROM ") + sFuente;
    if (!condicion.isEmpty())
        sLectura += QStringLiteral(" WHERE ") + condicion;
    return sLectura;
}

qint64 transvasar(Engine &origen, Engine &destino, const QString &lectura, const QString &sDestino,
                  const QString &columnas, bool conIdentidad, std::atomic<qint64> *enviadas)
{
    Cola cola;
    std::thread lector = iniciarHilo([&] {
        std::exception_ptr error;
        try {
            origen.readRows(lectura, FilasPorBloque,
                            [&](RowBlock &bloque) { return cola.poner(bloque); });
        } catch (...) {
            error = std::current_exception();
        }
        cola.terminar(error);
    });
    std::exception_ptr error;
    qint64 filas = 0;
    try {
        filas = destino.writeRows(sDestino, columnas, conIdentidad, [&](RowBlock &bloque) {
            if (!cola.tomar(bloque))
                return false;
            if (enviadas)
                *enviadas += bloque.rows;
            return true;
        });
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // The rest of the read would only be drained: the source's server
        // is told to stop sending.
        cola.parar();
        if (!cola.terminada())
            origen.interrupt();
    }
    lector.join();
    origen.clearInterrupt();
    if (error)
        std::rethrow_exception(error);
    return filas;
}
