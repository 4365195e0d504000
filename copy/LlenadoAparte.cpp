#include "LlenadoAparte.h"

#include "Hilos.h"
#include "SQLServer.h"
#include "SentenciasDeDatos.h"
#include "TablasDeLaCopia.h"
#include "TransvaseDeFilas.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

std::atomic<qint64> g_filasPorTramo{FilasPorTramo};
std::atomic<qint64> g_filasParaCargaAGranel{FilasParaCargaAGranel};

} // namespace

std::pair<qint64, qint64> LlenadoAparte::fijarUmbrales(qint64 filasPorTramo,
                                                       qint64 filasParaCargaAGranel)
{
    return {g_filasPorTramo.exchange(filasPorTramo),
            g_filasParaCargaAGranel.exchange(filasParaCargaAGranel)};
}

LlenadoAparte::Tramo LlenadoAparte::tramo(QString vaciar, QString llenar)
{
    Tramo t;
    t.vaciar = std::move(vaciar);
    t.llenar = std::move(llenar);
    return t;
}

LlenadoAparte::LlenadoAparte(Engine &motor, const QString &sBaseOrigen, const QString &sBaseDestino,
                             const std::vector<PlanDeTabla *> &tablas,
                             const std::vector<ForeignKeyInfo> &llavesDestino,
                             std::vector<std::unique_ptr<Engine>> abiertas, Engine *origen)
    : m_motor(motor), m_origen(origen), m_sBaseDestino(sBaseDestino)
{
    if (tablas.empty())
        return;
    // A table that keys tie to others is filled apart only into its twin,
    // which has no keys and which no key refers to, or by a bulk load whose
    // keys the walk checks at its turn.
    QSet<QString> porLlaves, atadas;
    for (const ForeignKeyInfo &fk : llavesDestino) {
        porLlaves.insert(claveDe(fk.table));
        if (fk.referencedDatabase.isEmpty())
            porLlaves.insert(claveDe(fk.referenced));
    }
    try {
        for (const TableInfo &t : motor.tablesTiedByTriggers(sBaseDestino))
            atadas.insert(claveDe(t));
        // A rollback cannot give such a table its rows back.
        for (const TableInfo &t : motor.tablesWithoutTransactions(sBaseDestino))
            atadas.insert(claveDe(t));
    } catch (const std::exception &) {
        return; // a trigger unseen could tie any table to another
    }
    QHash<QString, qint64> estimadas;
    // Rows that travel through the tool come by inserts of their own.
    const bool hayCarga = !origen && !motor.bulkInsertBatch(QString()).isEmpty();
    if (hayCarga && std::any_of(tablas.begin(), tablas.end(),
                                [](const PlanDeTabla *t) { return t->creada || t->gemela; })) {
        try {
            for (const auto &[tabla, filas] : motor.estimatedRows(sBaseOrigen))
                estimadas.insert(claveDe(tabla), filas);
        } catch (const std::exception &) {
            // Without estimates every table created empty is loaded in bulk.
        }
    }
    // A twin is empty as well when its fill starts.
    const auto grande = [&](const PlanDeTabla &t) {
        const qint64 desde = g_filasParaCargaAGranel;
        return estimadas.value(claveDe(t.origen), desde) >= desde;
    };
    const auto aGranel = [&](const PlanDeTabla &t) { return hayCarga && t.creada && grande(t); };
    const auto gemelaAGranel = [&](const PlanDeTabla &t) {
        return hayCarga && t.gemela && t.tramos.isEmpty() && grande(t);
    };

    // The tables that may go apart, and the tramos of its key that fill
    // each table itself, or none (one statement).
    std::vector<std::pair<PlanDeTabla *, QStringList>> candidatas;
    size_t tramos = 0;
    for (PlanDeTabla *t : tablas) {
        const QString clave = claveDe(t->destino->info());
        if (atadas.contains(clave))
            continue;
        QStringList tramosDeLlave;
        if (porLlaves.contains(clave)) {
            // Into its twin; or by a bulk load, which checks none of its
            // keys, so that its rows wait for no other table's transaction.
            if (!t->gemela && (!aGranel(*t) || !t->llavesAlFinal))
                continue;
        } else {
            try {
                Engine::TramoBounds limites;
                limites.sideBySide = ConexionesAparte;
                limites.minRows = g_filasPorTramo;
                // Through the tool the source's server cuts its own table;
                // its keys are those the structure copy gave the destination.
                tramosDeLlave = origen ? origen->keyRanges(sBaseOrigen, t->origen, sBaseOrigen,
                                                           t->origen, limites)
                                       : motor.keyRanges(sBaseOrigen, t->origen, sBaseDestino,
                                                         t->destino->info(), limites);
            } catch (const std::exception &) {
                // Not split: filled by one statement, as it would be anyway.
            }
        }
        tramos += std::max<qsizetype>(1, tramosDeLlave.size());
        candidatas.emplace_back(t, std::move(tramosDeLlave));
    }
    if (tramos < 2)
        return;
    // Small tables need only a few: a connection costs more to open than
    // they take to fill. Those already open are used all the same.
    qint64 filas = 0;
    for (const auto &[t, tramosDeLlave] : candidatas)
        filas = t->filas < 0 || filas < 0 ? -1 : filas + t->filas;
    const qint64 yaAbiertas = std::count_if(abiertas.begin(), abiertas.end(),
                                            [](const auto &otra) { return otra != nullptr; });
    qint64 cuantas = std::min<qint64>(ConexionesAparte, qint64(tramos));
    if (filas >= 0)
        cuantas = std::min(cuantas, std::max({qint64(ConexionesParaPocasFilas),
                                              filas / FilasPorTramo + 1, yaAbiertas}));
    abrirConexiones(int(cuantas), std::move(abiertas));
    if (m_conexiones.empty())
        return;

    for (auto &[plan, tramosDeLlave] : candidatas) {
        bool conIdentidad = false;
        QString columnas;
        try {
            columnas = columnasDe(*plan->destino, motor, &conIdentidad);
        } catch (const std::exception &) {
            continue; // filled by the walk, where the failure is reported
        }
        if (columnas.isEmpty())
            continue;
        const bool sinLlaves = porLlaves.contains(claveDe(plan->destino->info())) && !plan->gemela;
        const QString sDestino = motor.qualifiedTable(sBaseDestino, plan->destino->info());
        const QString sFuente = motor.qualifiedTable(sBaseOrigen, plan->origen);
        // A table never has more tramos than there are connections.
        if (tramosDeLlave.size() > conexiones() || tramosDeLlave.size() < 2 ||
            !plan->tramos.isEmpty())
            tramosDeLlave.clear();
        const QString fragmentos =
            plan->fragmentos > 0 ? motor.streamingStatement(plan->fragmentos) : QString();
        const QString antes = fragmentos.isEmpty() ? QString() : fragmentos + QStringLiteral(";\n");
        TablaAparte t;
        t.plan = plan;
        plan->sinLlaves = sinLlaves;
        // Its twin is created where the DELETE would run: the creation
        // commits, and the table itself is not touched.
        plan->llenado = !tramosDeLlave.isEmpty()     ? PlanDeTabla::Llenado::AparteEnTramos
                        : plan->gemela && !sinLlaves ? PlanDeTabla::Llenado::AparteEnGemela
                                                     : PlanDeTabla::Llenado::Aparte;
        const TableInfo &info = plan->destino->info();
        if (plan->llenado == PlanDeTabla::Llenado::AparteEnGemela) {
            // Nobody else sees the twin: its tramos may commit ahead of
            // the walk, and a No drops it with them.
            const QString sGemela = motor.twinTable(sBaseDestino, info);
            QStringList llenar;
            for (const QString &condicion : plan->tramos)
                llenar << sentenciaDeInsercion(motor, sGemela, sFuente, columnas, conIdentidad,
                                               condicion);
            if (llenar.isEmpty())
                llenar << sentenciaDeInsercion(motor, sGemela, sFuente, columnas, conIdentidad);
            t.porEncolar.push_back(tramo(motor.createTwinStatement(sBaseDestino, info),
                                         antes + llenar.join(QStringLiteral(";\n"))));
            t.porEncolar.back().sinTransaccion = true;
            if (origen)
                porElCliente(t.porEncolar.back(), lecturaDeFilas(*plan->destino, *origen, sFuente),
                             sGemela, columnas, conIdentidad);
            if (gemelaAGranel(*plan)) {
                Tramo &gemela = t.porEncolar.back();
                gemela.aGranel = motor.bulkInsertBatch(gemela.llenar);
                gemela.sDestino = sGemela;
                gemela.destino = {motor.twinName(info), info.schema, info.typeOf};
                gemela.conIdentidad = conIdentidad;
            }
        } else if (plan->llenado == PlanDeTabla::Llenado::Aparte) {
            t.porEncolar.push_back(
                // Fragments from the transaction's first statement on:
                // the DELETE's rows may be the most of its write set.
                tramo(plan->creada ? QString() : antes + QStringLiteral("DELETE FROM ") + sDestino,
                      (plan->creada ? antes : QString()) +
                          sentenciaDeInsercion(motor, sDestino, sFuente, columnas, conIdentidad)));
            if (origen)
                porElCliente(t.porEncolar.back(), lecturaDeFilas(*plan->destino, *origen, sFuente),
                             sDestino, columnas, conIdentidad);
            if (aGranel(*plan)) {
                Tramo &entero = t.porEncolar.back();
                entero.aGranel = motor.bulkInsertBatch(entero.llenar);
                entero.sDestino = sDestino;
                entero.destino = info;
                entero.conIdentidad = conIdentidad;
                entero.sinLlaves = sinLlaves;
            }
        }
        // Each tramo in fragments of its own: they cost nothing below their size.
        for (const QString &condicion : tramosDeLlave) {
            t.porEncolar.push_back(
                tramo(QString(), antes + sentenciaDeInsercion(motor, sDestino, sFuente, columnas,
                                                              conIdentidad, condicion)));
            if (origen)
                porElCliente(t.porEncolar.back(),
                             lecturaDeFilas(*plan->destino, *origen, sFuente, condicion), sDestino,
                             columnas, conIdentidad);
        }
        m_tablas.push_back(std::move(t));
    }
    try {
        m_latido = iniciarHilo([this] { latir(); });
    } catch (const std::exception &) {
        // Without the beat, connections the server drops as idle fail their
        // tables, which are then reported as any failed table is.
    }
    std::lock_guard<std::mutex> cierre(m_cerrojo);
    encolarHastaLaSiguienteEnTramos();
}

void LlenadoAparte::porElCliente(Tramo &t, QString lectura, const QString &sDestino,
                                 const QString &columnas, bool conIdentidad)
{
    t.lectura = std::move(lectura);
    t.sDestino = sDestino;
    t.columnas = columnas;
    t.conIdentidad = conIdentidad;
    t.enviadas = std::make_shared<std::atomic<qint64>>(0);
}

qint64 LlenadoAparte::transvasarTramo(Conexion &conexion, const Tramo &tramo, const QString &abrir)
{
    Engine &motor = *conexion.motor;
    // A tramo outside a transaction (a twin's) takes one all the same: its
    // rows come by many inserts, and a failed one leaves none of them.
    const QString propia = tramo.sinTransaccion ? motor.beginTransactionStatement() : QString();
    if (!propia.isEmpty())
        motor.executeImmediate(m_sBaseDestino, propia);
    else if (tramo.vaciar.isEmpty() && !abrir.isEmpty())
        motor.executeImmediate(m_sBaseDestino, abrir);
    try {
        const qint64 filas = transvasar(*conexion.lector, motor, tramo.lectura, tramo.sDestino,
                                        tramo.columnas, tramo.conIdentidad, tramo.enviadas.get());
        if (!propia.isEmpty())
            motor.executeImmediate(m_sBaseDestino, QStringLiteral("COMMIT"));
        return filas;
    } catch (...) {
        if (!propia.isEmpty()) {
            try {
                motor.clearInterrupt();
                motor.executeImmediate(m_sBaseDestino, QStringLiteral("ROLLBACK"));
            } catch (const std::exception &) {
                // Lost: the server rolls it back with the session.
            }
        }
        throw;
    }
}

void LlenadoAparte::abrirConexiones(int cuantas, std::vector<std::unique_ptr<Engine>> abiertas)
{
    std::vector<std::unique_ptr<Engine>> otras = std::move(abiertas);
    otras.erase(std::remove(otras.begin(), otras.end(), nullptr), otras.end());
    if (int(otras.size()) < cuantas) {
        try {
            for (std::unique_ptr<Engine> &otra :
                 m_motor.openParallelConnections(cuantas - int(otras.size())))
                otras.push_back(std::move(otra));
        } catch (const std::exception &) {
            // Without them the run's own connection does the work.
        }
    }
    // Where rows travel through the tool, each connection reads on one of
    // its own to the source: never more than the source's server gives.
    std::vector<std::unique_ptr<Engine>> lectores;
    if (m_origen) {
        try {
            lectores = m_origen->openParallelConnections(
                std::min(cuantas, int(std::count_if(otras.begin(), otras.end(),
                                                    [](const auto &o) { return o != nullptr; }))));
        } catch (const std::exception &) {
            // None: the walk fills every table.
        }
        cuantas = std::min(cuantas, int(lectores.size()));
    }
    for (std::unique_ptr<Engine> &otra : otras)
        if (otra && int(m_conexiones.size()) < cuantas) {
            const qint64 sesion = otra->sessionId();
            m_conexiones.push_back({std::move(otra),
                                    m_origen ? std::move(lectores[m_conexiones.size()]) : nullptr,
                                    std::thread(), sesion});
        }
    // A thread the system will not start leaves its connection unused: the
    // ones that did start serve every table.
    for (size_t i = 0; i < m_conexiones.size(); ++i) {
        try {
            std::lock_guard<std::mutex> cierre(m_cerrojo);
            m_conexiones[i].hilo = iniciarHilo([this, i] { trabajar(int(i)); });
            ++m_vivas;
        } catch (const std::exception &) {
            m_conexiones.resize(i);
            break;
        }
    }
}

LlenadoAparte::~LlenadoAparte()
{
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    m_parar = true;
    avisar();
    std::vector<int> abiertos;
    for (int n = 0; n < int(m_tramos.size()); ++n)
        abiertos.push_back(n);
    detener(cierre, abiertos);
    esperar(cierre, [this] { return m_vivas == 0; });
    cierre.unlock();
    for (Conexion &c : m_conexiones)
        c.hilo.join();
    if (m_latido.joinable())
        m_latido.join();
    // Closing each connection rolls back what it left uncommitted.
    m_conexiones.clear();
}

const LlenadoAparte::TablaAparte *LlenadoAparte::buscar(int tabla) const
{
    for (const TablaAparte &t : m_tablas)
        if (t.plan->numero == tabla)
            return &t;
    return nullptr;
}

LlenadoAparte::TablaAparte &LlenadoAparte::de(int tabla)
{
    return *const_cast<TablaAparte *>(buscar(tabla));
}

void LlenadoAparte::encolar(TablaAparte &t)
{
    for (Tramo &tramo : t.porEncolar) {
        t.tramos.push_back(int(m_tramos.size()));
        m_cola.push_back(int(m_tramos.size()));
        m_tramos.push_back(std::move(tramo));
    }
    t.porEncolar.clear();
    m_cambio.notify_all();
}

void LlenadoAparte::encolarHastaLaSiguienteEnTramos()
{
    for (; m_siguiente < m_tablas.size() && !m_tablas[m_siguiente].enTramos(); ++m_siguiente)
        encolar(m_tablas[m_siguiente]);
}

void LlenadoAparte::trabajar(int conexion)
{
    Engine &motor = *m_conexiones[size_t(conexion)].motor;
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    for (;;) {
        ++m_libres;
        m_cambio.wait(
            cierre, [this] { return m_parar || !m_cola.empty() || m_consultas.hayPorConsultar(); });
        --m_libres;
        if (m_parar)
            break;
        if (m_consultas.hayPorConsultar()) {
            const auto [k, sql] = m_consultas.tomar();
            cierre.unlock();
            const bool encontro = ConsultasAparte::encuentra(motor, sql);
            cierre.lock();
            m_consultas.anotar(k, encontro);
            avisar();
            continue;
        }
        const int n = m_cola.front();
        m_cola.pop_front();
        m_tramos[size_t(n)].estado =
            m_tramos[size_t(n)].vaciar.isEmpty() ? Estado::Llenando : Estado::Vaciando;
        m_tramos[size_t(n)].conexion = conexion;
        const QString vaciar = m_tramos[size_t(n)].vaciar;
        const QString llenar = m_tramos[size_t(n)].llenar;
        const bool enTransaccion = !m_tramos[size_t(n)].sinTransaccion;
        const Tramo deLaCola = m_tramos[size_t(n)];
        cierre.unlock();

        // A tramo told to stop begins no other statement; one told while
        // its statement is starting is stopped by the engine's interrupt.
        const auto sigue = [&] {
            std::lock_guard<std::mutex> mismo(m_cerrojo);
            return !m_parar && m_tramos[size_t(n)].decision != Decision::Deshacer;
        };
        std::exception_ptr error;
        bool alVaciar = true;
        try {
            const QString abrir = enTransaccion ? motor.beginTransactionStatement() : QString();
            // The transaction's start and the DELETE go in one round trip:
            // a failure of either is a failure before the fill.
            qint64 borradas = 0;
            if (!vaciar.isEmpty() && sigue()) {
                motor.executeImmediate(m_sBaseDestino,
                                       abrir.isEmpty() ? vaciar
                                                       : abrir + QStringLiteral(";\n") + vaciar);
                borradas = motor.affectedRows();
            }
            alVaciar = false;
            {
                std::lock_guard<std::mutex> mismo(m_cerrojo);
                m_tramos[size_t(n)].borradas = borradas;
                m_tramos[size_t(n)].estado = Estado::Llenando;
                avisar();
            }
            if (sigue()) {
                qint64 filas = -1;
                if (!deLaCola.aGranel.isEmpty() && enTransaccion) {
                    filas = llenarAGranel(motor, deLaCola, abrir, sigue);
                } else if (!deLaCola.aGranel.isEmpty()) {
                    filas = llenarGemelaAGranel(motor, deLaCola, sigue);
                } else if (!deLaCola.lectura.isEmpty()) {
                    filas = transvasarTramo(m_conexiones[size_t(conexion)], deLaCola, abrir);
                } else {
                    // Without a DELETE, the transaction begins with the fill.
                    motor.executeImmediate(m_sBaseDestino,
                                           vaciar.isEmpty() && !abrir.isEmpty()
                                               ? abrir + QStringLiteral(";\n") + llenar
                                               : llenar);
                    filas = motor.affectedRows();
                }
                std::lock_guard<std::mutex> mismo(m_cerrojo);
                m_tramos[size_t(n)].filas = filas;
            }
        } catch (...) {
            error = std::current_exception();
        }

        cierre.lock();
        Tramo &hecho = m_tramos[size_t(n)];
        hecho.estado = error ? Estado::Fallido : Estado::Lleno;
        if (error)
            hecho.fallo = Fallo{error, ++m_fallos, alVaciar};
        avisar();
        // An interrupt aimed at this tramo may still be on its way: the
        // transaction is closed only once none is, so that none can reach
        // the next tramo's statements. A tramo outside a transaction has
        // nothing to close, and its connection takes the next tramo at once
        // instead of waiting for the walk: its twin waits for it alone.
        m_cambio.wait(cierre, [&] {
            return m_parar ||
                   ((!enTransaccion || m_tramos[size_t(n)].decision != Decision::Pendiente) &&
                    m_interrumpiendo == 0);
        });
        if (m_parar)
            break;
        if (!enTransaccion) {
            cierre.unlock();
            motor.clearInterrupt();
            cierre.lock();
            m_tramos[size_t(n)].estado = Estado::Cerrado;
            avisar();
            continue;
        }
        const Decision decision = m_tramos[size_t(n)].decision;
        cierre.unlock();
        std::exception_ptr alCerrar;
        try {
            motor.clearInterrupt();
            if (enTransaccion)
                motor.executeImmediate(m_sBaseDestino, decision == Decision::Confirmar
                                                           ? QStringLiteral("COMMIT")
                                                           : QStringLiteral("ROLLBACK"));
        } catch (...) {
            alCerrar = std::current_exception();
        }
        cierre.lock();
        Tramo &cerrado = m_tramos[size_t(n)];
        if (alCerrar && !cerrado.fallo)
            cerrado.fallo = Fallo{alCerrar, ++m_fallos, false};
        cerrado.estado = Estado::Cerrado;
        avisar();
    }
    --m_vivas;
    avisar();
}

bool LlenadoAparte::cargada(Engine &motor, const Tramo &tramo, qint64 filas)
{
    // A load whose check failed late drops its rows and tells nothing.
    return filas <= 0 || !motor.executeWithResults(motor.anyRowQuery(tramo.sDestino)).rows.empty();
}

void LlenadoAparte::reponerContador(Engine &motor, const Tramo &tramo, qint64 siguiente)
{
    if (siguiente <= 0)
        return;
    try {
        motor.executeImmediate(m_sBaseDestino,
                               motor.setAutoIncrementStatement(tramo.sDestino, siguiente));
    } catch (const std::exception &) {
        // A login without ALTER keeps the counter the load left: the
        // insert's own message matters more than its counter.
    }
}

qint64 LlenadoAparte::llenarGemelaAGranel(Engine &motor, const Tramo &tramo,
                                          const std::function<bool()> &sigue)
{
    // Outside a transaction: a failed load leaves the twin as empty as it
    // was, and one whose check failed late, empty after all; the plain
    // insert then fills it, or fails with its own message, from the counter
    // the twin had before the load.
    const qint64 siguiente =
        tramo.conIdentidad ? motor.nextAutoIncrement(m_sBaseDestino, tramo.destino) : -1;
    try {
        motor.executeImmediate(m_sBaseDestino, tramo.aGranel);
        const qint64 filas = motor.affectedRows();
        if (cargada(motor, tramo, filas))
            return filas;
    } catch (const std::exception &e) {
        if (esConexionPerdida(e) || !sigue())
            throw;
    }
    reponerContador(motor, tramo, siguiente);
    motor.executeImmediate(m_sBaseDestino, tramo.llenar);
    return motor.affectedRows();
}

qint64 LlenadoAparte::llenarAGranel(Engine &motor, const Tramo &tramo, const QString &abrir,
                                    const std::function<bool()> &sigue)
{
    // Read before the load: a failed load may have raised it.
    const qint64 siguiente =
        tramo.conIdentidad ? motor.nextAutoIncrement(m_sBaseDestino, tramo.destino) : -1;
    std::exception_ptr error;
    qint64 filas = -1;
    try {
        motor.executeImmediate(m_sBaseDestino, tramo.vaciar.isEmpty()
                                                   ? abrir + QStringLiteral(";\n") + tramo.aGranel
                                                   : tramo.aGranel);
        filas = motor.affectedRows();
        if (cargada(motor, tramo, filas))
            return filas;
    } catch (const std::exception &e) {
        if (esConexionPerdida(e))
            throw;
        // Its message may name another row than the insert's would.
        error = std::current_exception();
    }
    // Told to stop: the transaction is rolled back all the same.
    if (!sigue()) {
        if (error)
            std::rethrow_exception(error);
        return filas;
    }
    // Nothing of the transaction stays: a table the run has just created
    // has nothing to delete.
    motor.executeImmediate(m_sBaseDestino, QStringLiteral("ROLLBACK"));
    reponerContador(motor, tramo, siguiente);
    motor.executeImmediate(m_sBaseDestino, tramo.vaciar.isEmpty()
                                               ? abrir
                                               : abrir + QStringLiteral(";\n") + tramo.vaciar);
    if (!tramo.sinLlaves) {
        motor.executeImmediate(m_sBaseDestino, tramo.llenar);
        return motor.affectedRows();
    }
    // Its keys stay unchecked, as in the load: the rows they refer to may
    // wait in another transaction, which waits for the walk.
    motor.executeImmediate(m_sBaseDestino, motor.suspendForeignKeys({}));
    std::exception_ptr alLlenar;
    try {
        motor.executeImmediate(m_sBaseDestino, tramo.llenar);
        filas = motor.affectedRows();
    } catch (...) {
        alLlenar = std::current_exception();
    }
    motor.executeImmediate(m_sBaseDestino, motor.resumeForeignKeys({}));
    if (alLlenar)
        std::rethrow_exception(alLlenar);
    return filas;
}

void LlenadoAparte::latir()
{
    // The shortest of the engines' intervals: they share the server's limits.
    int intervalo = m_motor.keepAliveIntervalMs();
    for (const Conexion &c : m_conexiones)
        intervalo = std::min(intervalo, c.motor->keepAliveIntervalMs());
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    while (!m_cambio.wait_for(cierre, std::chrono::milliseconds(intervalo),
                              [this] { return m_parar; })) {
        cierre.unlock();
        // Only connections idle at this moment are pinged: a transaction
        // waiting for the walk, or the run's own connection waiting for it.
        m_motor.keepAlive();
        for (const Conexion &c : m_conexiones)
            c.motor->keepAlive();
        cierre.lock();
    }
}

void LlenadoAparte::detener(std::unique_lock<std::mutex> &cierre, const std::vector<int> &tramos)
{
    std::vector<Engine *> corriendo;
    for (int n : tramos) {
        Tramo &t = m_tramos[size_t(n)];
        if (t.estado == Estado::EnCola) {
            m_cola.erase(std::remove(m_cola.begin(), m_cola.end(), n), m_cola.end());
            t.estado = Estado::Descartado;
        } else if (t.estado == Estado::Vaciando || t.estado == Estado::Llenando) {
            t.decision = Decision::Deshacer;
            corriendo.push_back(m_conexiones[size_t(t.conexion)].motor.get());
        }
    }
    if (corriendo.empty())
        return;
    ++m_interrumpiendo;
    cierre.unlock();
    for (Engine *motor : corriendo)
        motor->interrupt();
    cierre.lock();
    --m_interrumpiendo;
    avisar();
}

std::exception_ptr LlenadoAparte::esperarVaciado(int tabla)
{
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    const std::vector<int> tramos = de(tabla).tramos;
    esperar(cierre, [&] {
        return std::none_of(tramos.begin(), tramos.end(), [&](int n) {
            const Estado e = m_tramos[size_t(n)].estado;
            return e == Estado::EnCola || e == Estado::Vaciando;
        });
    });
    for (int n : tramos) {
        const std::optional<Fallo> &fallo = m_tramos[size_t(n)].fallo;
        if (fallo && fallo->alVaciar)
            return fallo->error;
    }
    return nullptr;
}

LlenadoAparte::Resultado LlenadoAparte::terminar(int tabla)
{
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    TablaAparte &t = de(tabla);
    if (t.enTramos())
        encolar(t);
    const std::vector<int> tramos = t.tramos;
    const auto alguno = [&](std::initializer_list<Estado> estados) {
        return std::any_of(tramos.begin(), tramos.end(), [&](int n) {
            return std::find(estados.begin(), estados.end(), m_tramos[size_t(n)].estado) !=
                   estados.end();
        });
    };
    esperar(cierre, [&] {
        return alguno({Estado::Fallido}) ||
               !alguno({Estado::EnCola, Estado::Vaciando, Estado::Llenando});
    });

    // A tramo outside a transaction is closed as soon as it fails.
    const bool fallo = std::any_of(tramos.begin(), tramos.end(),
                                   [&](int n) { return m_tramos[size_t(n)].fallo.has_value(); });
    if (fallo) {
        detener(cierre, tramos);
        esperar(cierre, [&] { return !alguno({Estado::Vaciando, Estado::Llenando}); });
    }
    for (int n : tramos) {
        Tramo &tramo = m_tramos[size_t(n)];
        if (tramo.estado == Estado::Lleno || tramo.estado == Estado::Fallido)
            tramo.decision = fallo ? Decision::Deshacer : Decision::Confirmar;
    }
    m_cambio.notify_all();
    esperar(cierre, [&] { return !alguno({Estado::Lleno, Estado::Fallido}); });

    Resultado resultado;
    const Fallo *primero = nullptr;
    for (int n : tramos) {
        const std::optional<Fallo> &f = m_tramos[size_t(n)].fallo;
        if (f && (!primero || f->orden < primero->orden))
            primero = &*f;
    }
    if (primero) {
        resultado.error = primero->error;
        resultado.alVaciar = primero->alVaciar;
    }
    resultado.filas = 0;
    for (int n : tramos)
        resultado.filas = m_tramos[size_t(n)].filas < 0 || resultado.filas < 0
                              ? -1
                              : resultado.filas + m_tramos[size_t(n)].filas;
    if (t.enTramos()) {
        m_siguiente = size_t(&t - m_tablas.data()) + 1;
        encolarHastaLaSiguienteEnTramos();
    }
    return resultado;
}

std::vector<Escritor> LlenadoAparte::escritores(int tabla, bool vaciado)
{
    std::lock_guard<std::mutex> cierre(m_cerrojo);
    const TablaAparte *t = buscar(tabla);
    if (!t)
        return {};
    // Not queued yet: its tramos wait.
    std::vector<Escritor> quienes(t->porEncolar.size());
    for (const int n : t->tramos) {
        const Tramo &tramo = m_tramos[size_t(n)];
        Escritor e;
        switch (tramo.estado) {
        case Estado::EnCola:
            break;
        case Estado::Vaciando:
            e.estado = vaciado ? Escritor::Estado::Escribiendo : Escritor::Estado::Esperando;
            break;
        case Estado::Lleno:
            // A whole table is filled; a tramo's transaction, still open,
            // holds its rows, and the table's other tramos may still run.
            if (!t->enTramos()) {
                e.estado = Escritor::Estado::Hecho;
                break;
            }
            [[fallthrough]];
        case Estado::Llenando:
            // Its transaction holds the DELETE's rows too.
            e.estado = vaciado ? Escritor::Estado::Hecho : Escritor::Estado::Escribiendo;
            e.desde = tramo.borradas;
            e.aGranel = !tramo.aGranel.isEmpty();
            break;
        default:
            e.estado = Escritor::Estado::Hecho;
        }
        if (e.estado == Escritor::Estado::Escribiendo)
            e.sesion = m_conexiones[size_t(tramo.conexion)].sesion;
        if (!vaciado)
            e.enviadas = tramo.enviadas.get();
        if (vaciado)
            e.desde = 0;
        quienes.push_back(e);
    }
    return quienes;
}

int LlenadoAparte::libres()
{
    std::lock_guard<std::mutex> cierre(m_cerrojo);
    return m_libres;
}

bool LlenadoAparte::algunaEncuentra(const QStringList &consultas)
{
    std::unique_lock<std::mutex> cierre(m_cerrojo);
    m_consultas.pedir(consultas);
    avisar();
    esperar(cierre, [this] { return m_vivas == 0 || m_consultas.hechas(); });
    return m_consultas.terminar();
}

void LlenadoAparte::avisar()
{
    m_cambio.notify_all();
    m_espera.avisar();
}

void LlenadoAparte::esperar(std::unique_lock<std::mutex> &cierre,
                            const std::function<bool()> &listo)
{
    m_espera.esperarDesdeLaVentana(cierre, listo);
}
