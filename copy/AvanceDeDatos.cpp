#include "AvanceDeDatos.h"

#include "Hilos.h"
#include "Interfaz.h"
#include "TablasDeLaCopia.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace {

// Until its statement is over a step is not done, whatever the estimate says.
constexpr double HastaElFin = 0.99;

QHash<QString, qint64> porClave(const std::vector<std::pair<TableInfo, qint64>> &filas)
{
    QHash<QString, qint64> r;
    for (const auto &[tabla, cuantas] : filas)
        r.insert(claveDe(tabla), cuantas);
    return r;
}

} // namespace

AvanceDeDatos::AvanceDeDatos(Interfaz &ui, Engine &motorOrigen, Engine &motor,
                             const QString &sBaseOrigen, const QString &sBaseDestino,
                             const std::vector<Tabla> &tablas)
    : m_ui(ui), m_motor(motor), m_sBaseDestino(sBaseDestino)
{
    QHash<QString, qint64> origen, destino;
    QSet<QString> sinTransacciones;
    try {
        origen = porClave(motorOrigen.estimatedRows(sBaseOrigen));
        m_conFilas = !origen.isEmpty();
        if (m_conFilas) {
            destino = porClave(motor.estimatedRows(sBaseDestino));
            for (const TableInfo &t : motor.tablesWithoutTransactions(sBaseDestino))
                sinTransacciones.insert(claveDe(t));
        }
    } catch (const std::exception &) {
        // Without the estimates there is nothing to weigh rows against.
        m_conFilas = false;
    }
    m_tablas.resize(tablas.size());
    for (size_t i = 0; i < tablas.size(); ++i) {
        Estado &e = m_tablas[i];
        e.participa = tablas[i].participa;
        e.destino = tablas[i].destino;
        e.previas = std::max<qint64>(0, destino.value(claveDe(tablas[i].destino)));
        e.nuevas = std::max<qint64>(0, origen.value(claveDe(tablas[i].origen)));
        e.conPrevias = destino.contains(claveDe(tablas[i].destino));
        e.conNuevas = origen.contains(claveDe(tablas[i].origen));
        e.medible = m_conFilas && !sinTransacciones.contains(claveDe(tablas[i].destino));
    }
    if (m_conFilas) {
        try {
            m_hilo = iniciarHilo([this] { leer(); });
        } catch (const std::exception &) {
            // Without the thread the steps show only their ends.
        }
    }
    std::lock_guard<std::mutex> cierre(m_cerrojo);
    mostrar();
}

qint64 AvanceDeDatos::estimadas(int tabla, Paso paso) const
{
    const Estado &e = m_tablas[size_t(tabla)];
    if (paso == Paso::Vaciado)
        return e.conPrevias ? e.previas : -1;
    return e.conNuevas ? e.nuevas : -1;
}

AvanceDeDatos::~AvanceDeDatos()
{
    {
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        m_fin = true;
    }
    m_cambio.notify_all();
    if (m_hilo.joinable())
        m_hilo.join();
    std::lock_guard<std::mutex> cierre(m_cerrojo);
    m_paso = PasoEnCurso{};
    m_terminada = true;
    mostrar();
}

void AvanceDeDatos::empezar(int tabla, Paso paso, Escritores escritores, const QString &gemela)
{
    std::lock_guard<std::mutex> cierre(m_cerrojo);
    const quint64 numero = m_paso.numero + 1;
    m_paso = PasoEnCurso{};
    m_paso.numero = numero;
    m_paso.tabla = tabla;
    m_paso.paso = paso;
    m_paso.escritores = std::move(escritores);
    m_paso.dondeEscribe = m_tablas[size_t(tabla)].destino;
    if (!gemela.isEmpty())
        m_paso.dondeEscribe.name = gemela;
    m_paso.medido = m_sePuedeLeer && m_hilo.joinable() && m_tablas[size_t(tabla)].medible;
    m_paso.abierto = true;
    mostrar();
}

void AvanceDeDatos::terminarPaso(bool completo)
{
    std::lock_guard<std::mutex> cierre(m_cerrojo);
    m_paso.abierto = false;
    if (m_paso.tabla < 0 || !completo)
        return;
    Estado &tabla = m_tablas[size_t(m_paso.tabla)];
    (m_paso.paso == Paso::Vaciado ? tabla.vaciadas : tabla.llenadas) =
        double(m_paso.paso == Paso::Vaciado ? tabla.previas : tabla.nuevas);
    m_paso.parte = 1;
    mostrar();
}

void AvanceDeDatos::terminarTabla(int tabla)
{
    std::lock_guard<std::mutex> cierre(m_cerrojo);
    m_tablas[size_t(tabla)].terminada = true;
    if (m_paso.tabla == tabla) {
        const quint64 numero = m_paso.numero;
        m_paso = PasoEnCurso{};
        m_paso.numero = numero;
    }
    mostrar();
}

void AvanceDeDatos::leer()
{
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    for (;;) {
        m_cambio.wait_for(cierre, std::chrono::milliseconds(IntervaloMs), [this] { return m_fin; });
        if (m_fin)
            return;
        if (!m_paso.abierto || !m_paso.medido)
            continue;
        const quint64 numero = m_paso.numero;
        const Paso paso = m_paso.paso;
        const Estado tabla = m_tablas[size_t(m_paso.tabla)];
        const TableInfo dondeEscribe = m_paso.dondeEscribe;
        const Escritores escritores = m_paso.escritores;
        qint64 escritas = m_paso.escritas;
        qint64 servidorDesde = m_paso.servidorDesde;
        // The writers and the server are asked without the lock: the walk
        // never waits for a read.
        cierre.unlock();
        const std::vector<Escritor> quienes = escritores();
        const bool alguno = std::any_of(quienes.begin(), quienes.end(), [](const Escritor &e) {
            return e.estado == Escritor::Estado::Escribiendo;
        });
        // Nobody writing: nothing begun, or every share over and its
        // count gone with its transaction; the walk tells the end.
        const std::optional<qint64> filas =
            alguno ? filasHechas(tabla, dondeEscribe, paso, quienes, escritas, servidorDesde)
                   : std::optional<qint64>();
        cierre.lock();
        if (m_fin)
            return;
        if (!alguno || numero != m_paso.numero || !m_paso.abierto)
            continue;
        m_paso.escritas = escritas;
        m_paso.servidorDesde = servidorDesde;
        if (!filas) {
            // Nothing can be read: from now on, the tables done.
            m_sePuedeLeer = false;
            m_paso.medido = false;
            mostrar();
            continue;
        }
        const qint64 estimadas = paso == Paso::Vaciado ? tabla.previas : tabla.nuevas;
        anotarParte(double(*filas) / double(std::max<qint64>(1, estimadas)));
    }
}

std::optional<qint64> AvanceDeDatos::filasHechas(const Estado &tabla, const TableInfo &dondeEscribe,
                                                 Paso paso, const std::vector<Escritor> &escritores,
                                                 qint64 &leidas, qint64 &servidorDesde)
{
    const bool aGranel = std::any_of(escritores.begin(), escritores.end(), [](const Escritor &e) {
        return e.estado == Escritor::Estado::Escribiendo && e.aGranel;
    });
    std::optional<qint64> filas = filasDeLasSesiones(tabla, dondeEscribe, paso, escritores, leidas);
    if (!aGranel)
        return filas;
    // A bulk load moves neither count: the server's does. Other sessions'
    // writes meanwhile count in it too, so that it may run ahead; the band
    // still stops short of the end until the load is over.
    const std::optional<qint64> delServidor = filasDelServidor(servidorDesde);
    if (!delServidor)
        return filas;
    return filas ? std::max(*filas, *delServidor) : delServidor;
}

std::optional<qint64> AvanceDeDatos::filasDelServidor(qint64 &servidorDesde)
{
    const qint64 ahora = m_motor.rowsWrittenByServer();
    if (ahora < 0)
        return std::nullopt;
    if (servidorDesde < 0 || ahora < servidorDesde)
        servidorDesde = ahora;
    return ahora - servidorDesde;
}

std::optional<qint64> AvanceDeDatos::filasDeLasSesiones(const Estado &tabla,
                                                        const TableInfo &dondeEscribe, Paso paso,
                                                        const std::vector<Escritor> &escritores,
                                                        qint64 &leidas)
{
    // Rows the tool sends itself are known to the row.
    if (paso == Paso::Llenado && !escritores.empty() &&
        std::all_of(escritores.begin(), escritores.end(),
                    [](const Escritor &e) { return e.enviadas != nullptr; })) {
        qint64 suma = 0;
        for (const Escritor &e : escritores)
            suma += e.enviadas->load();
        leidas = suma;
        return suma;
    }
    std::vector<qint64> sesiones;
    bool conocidas = true;
    for (const Escritor &e : escritores)
        if (e.estado == Escritor::Estado::Escribiendo) {
            sesiones.push_back(e.sesion);
            conocidas = conocidas && e.sesion > 0 && e.desde >= 0;
        }
    if (conocidas) {
        const std::vector<qint64> escritas = m_motor.rowsWrittenBySessions(sesiones);
        qint64 suma = 0;
        size_t k = 0;
        for (const Escritor &e : escritores) {
            if (e.estado != Escritor::Estado::Escribiendo)
                continue;
            const qint64 suyas = k < escritas.size() ? escritas[k] : -1;
            ++k;
            if (suyas < 0) {
                conocidas = false;
                break;
            }
            suma += std::max<qint64>(0, suyas - e.desde);
        }
        if (conocidas) {
            const bool seMovio = suma != leidas;
            leidas = suma;
            if (seMovio)
                return suma;
            // Not moved: the statement waits, or the server tells counts it
            // gathered before (it gathers them again only when it was last
            // asked more than a tenth of a second before, by anyone, so
            // that readers asking often enough between them hold them
            // still). The table's own count tells which.
            const std::optional<qint64> deLaTabla = filasDeLaTabla(tabla, dondeEscribe, paso);
            return deLaTabla ? std::max(suma, *deLaTabla) : suma;
        }
    }
    return filasDeLaTabla(tabla, dondeEscribe, paso);
}

std::optional<qint64> AvanceDeDatos::filasDeLaTabla(const Estado &tabla,
                                                    const TableInfo &dondeEscribe, Paso paso)
{
    // It moves with every row written into it: emptied first, the table
    // holds what the step has written.
    const qint64 ahora = m_motor.rowsHeldNow(m_sBaseDestino, dondeEscribe);
    if (ahora < 0)
        return std::nullopt;
    return paso == Paso::Vaciado ? std::max<qint64>(0, tabla.previas - ahora) : ahora;
}

void AvanceDeDatos::anotarParte(double parte)
{
    m_paso.parte = std::max(m_paso.parte, std::min(parte, HastaElFin));
    Estado &tabla = m_tablas[size_t(m_paso.tabla)];
    if (m_paso.paso == Paso::Vaciado)
        tabla.vaciadas = m_paso.parte * double(tabla.previas);
    else
        tabla.llenadas = m_paso.parte * double(tabla.nuevas);
    mostrar();
}

double AvanceDeDatos::tablasHechas() const
{
    int participan = 0, hechas = 0;
    for (const Estado &e : m_tablas) {
        participan += e.participa;
        hechas += e.participa && e.terminada;
    }
    return participan ? double(hechas) / participan : 1.0;
}

double AvanceDeDatos::corrida() const
{
    if (!m_conFilas)
        return tablasHechas();
    // Each table weighs its rows to empty and to fill, and one for its turn,
    // so that an empty table counts too.
    double total = 0, hecho = 0;
    for (const Estado &e : m_tablas) {
        if (!e.participa)
            continue;
        const double peso = double(e.previas + e.nuevas + 1);
        total += peso;
        hecho += e.terminada ? peso : std::min(peso, e.vaciadas + e.llenadas);
    }
    return total > 0 ? hecho / total : 1.0;
}

void AvanceDeDatos::mostrar()
{
    // Between two tables' turns the band is cleared where rows are read,
    // and keeps showing the tables done where they are not.
    double tabla = -1;
    if (m_paso.tabla >= 0)
        tabla = m_paso.medido ? m_paso.parte : tablasHechas();
    else if (!m_terminada && !(m_conFilas && m_sePuedeLeer))
        tabla = tablasHechas();
    const double deLaCorrida = std::max(m_mostradaCorrida, corrida());
    // A change too small for any screen is not sent; the two ends always are.
    const auto cambia = [](double antes, double ahora) {
        return ahora != antes && (std::abs(ahora - antes) >= 0.0005 || ahora <= 0 || ahora >= 1);
    };
    if (!cambia(m_mostradaTabla, tabla) && !cambia(m_mostradaCorrida, deLaCorrida))
        return;
    m_mostradaTabla = tabla;
    m_mostradaCorrida = deLaCorrida;
    // The rows first: a line drawn with the band shows the rows of the same read.
    if (m_paso.tabla >= 0 && m_paso.medido) {
        const Estado &e = m_tablas[size_t(m_paso.tabla)];
        const qint64 estimadas = m_paso.paso == Paso::Vaciado ? e.previas : e.nuevas;
        m_ui.mostrarFilas(qint64(m_paso.parte * double(estimadas)), estimadas);
    }
    m_ui.mostrarAvance(tabla, deLaCorrida);
}
