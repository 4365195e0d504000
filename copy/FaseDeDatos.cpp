#include "FaseDeDatos.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "PasosDeTabla.h"
#include "InformeDeCorrida.h"
#include "Interfaz.h"
#include "SentenciasDeDatos.h"

FaseDeDatos::FaseDeDatos(Interfaz &ui, Database &oOrigen, Database &oDestino,
                         const QString &sBaseOrigen, const QString &sBaseDestino,
                         InformeDeCorrida &informe)
    : m_ui(ui), m_informe(informe), m_oDestino(oDestino), m_motor(oDestino.engine()),
      m_sBaseOrigen(sBaseOrigen), m_sBaseDestino(sBaseDestino), m_origen(*oOrigen.Tables()),
      m_porFila(m_motor.checksForeignKeysPerRow()), m_limites(m_motor.writeSetLimits())
{
    m_informe.tablasDelOrigen(m_origen.nombresDeUsuario());
    {
        QStringList versionadas;
        for (const TableInfo &t : oOrigen.engine().systemVersionedTables(oOrigen.Name()))
            versionadas << t.name;
        m_informe.tablasVersionadas(versionadas);
    }
    // Whether each table is in the destination, asked once: the walk tells
    // the answers in its own order.
    const int cuantas = int(m_origen.deUsuario.size());
    m_tablas.resize(size_t(cuantas));
    const auto tablasDestino = m_oDestino.Tables();
    for (int i = 0; i < cuantas; ++i) {
        const TableInfo &t = m_origen.usuario(i)->info();
        TablaDeDatos &tabla = m_tablas[size_t(i)];
        tabla.numero = i;
        tabla.nombre = m_origen.usuario(i)->Name();
        tabla.origen = t;
        if (!existeTabla(m_oDestino, t.name, t.schema))
            continue;
        tabla.destino = tablasDestino->Item(t.name, t.schema);
        // Each side is named with its own schema where the engine has
        // schemas, so a table outside the default one is the one addressed.
        tabla.sDestino = m_motor.qualifiedTable(m_sBaseDestino, tabla.destino->info());
        tabla.sFuente = m_motor.qualifiedTable(m_sBaseOrigen, t);
        m_comunes.insert(claveDe(t), i);
    }
    if (!m_comunes.isEmpty())
        m_llavesDestino = m_oDestino.EnumForeignKeys();
    m_entre = std::make_unique<ReferenciasEntre>(m_llavesDestino, m_comunes);
    m_llenado = ordenarPorDependencias(cuantas, m_entre->referencias);
}

void FaseDeDatos::apagar(const std::vector<ObjectInfo> &disparadores)
{
    for (const ObjectInfo &d : disparadores) {
        const int i = m_comunes.value(claveDe(d.parent), -1);
        if (i >= 0)
            m_tablas[size_t(i)].apagados.push_back(d);
    }
}

void FaseDeDatos::copiar()
{
    std::vector<AvanceDeDatos::Tabla> delAvance(m_tablas.size());
    for (size_t i = 0; i < m_tablas.size(); ++i)
        if (m_tablas[i].destino)
            delAvance[i] = {true, m_tablas[i].origen, m_tablas[i].destino->info()};
    m_avance = std::make_unique<AvanceDeDatos>(m_ui, m_oDestino.engine(), m_sBaseOrigen,
                                               m_sBaseDestino, delAvance);
    try {
        planear();
        leerGemelas();
        medirLimites();
        vaciarLasAtadas();
        std::vector<PlanDeTabla *> aLlenar;
        for (int i : m_llenado.orden) {
            // A table whose triggers are switched off for its statements
            // is filled on this connection, where the switch is made.
            TablaDeDatos &tabla = m_tablas[size_t(i)];
            if (!tabla.destino || !tabla.apagados.empty() || tabla.limitada())
                continue;
            aLlenar.push_back(&tabla);
        }
        m_aparte = std::make_unique<LlenadoAparte>(m_oDestino.engine(), m_sBaseOrigen,
                                                   m_sBaseDestino, aLlenar, m_llavesDestino,
                                                   std::move(m_abiertas));

        for (int posicion : m_origen.recorrido(m_llenado.orden)) {
            const QString sTabla = m_origen.todas[size_t(posicion)]->Name();
            m_ui.mostrarMensaje(QStringLiteral("Copiando datos de la tabla ") + sTabla);
            const int i = m_origen.indiceDeUsuario[size_t(posicion)];
            if (i >= 0) {
                m_ui.mostrarMensaje(QStringLiteral("Validando existencia en el destino ") +
                                    sTabla);
                if (!m_tablas[size_t(i)].destino)
                    m_informe.tablaFaltante(sTabla);
                else if (!copiarTabla(i))
                    break;
                m_tablas[size_t(i)].terminada = true;
                m_avance->terminarTabla(i);
            }
            m_ui.ceder();
        }
        m_avance.reset();
        quitarGemelasPendientes();
        terminarPendientes();
        quitarFragmentos();
    } catch (...) {
        m_avance.reset();
        // The run ends with its error; even so, no row is left in place
        // against a key that was off for it.
        try {
            quitarGemelasPendientes();
            terminarPendientes();
        } catch (...) {
            // The run's own error is the one told.
        }
        quitarFragmentos();
        throw;
    }
}

AvanceDeDatos::Escritores FaseDeDatos::escritoresPropios() const
{
    // Its statements commit on their own, one transaction each.
    return [this] {
        Escritor propio;
        propio.estado = Escritor::Estado::Escribiendo;
        propio.sesion = m_motor.sessionId();
        return std::vector<Escritor>{propio};
    };
}

AvanceDeDatos::Escritores FaseDeDatos::escritoresAparte(int i, AvanceDeDatos::Paso paso)
{
    LlenadoAparte *aparte = m_aparte.get();
    return [aparte, i, paso] { return aparte->escritores(i, paso == AvanceDeDatos::Paso::Vaciado); };
}

void FaseDeDatos::planear()
{
    // Created empty by the run's structure phase, which ends the run on any
    // table it cannot create: it holds no row to delete.
    const bool borraCreadas = m_motor.deletesFromCreatedTables();
    for (TablaDeDatos &tabla : m_tablas) {
        tabla.creada = !borraCreadas && m_creadas.contains(claveDe(tabla.origen));
        tabla.filas = m_avance->estimadas(tabla.numero, AvanceDeDatos::Paso::Llenado);
    }
    // Rows that refer to rows not there yet (a key to a table filled later,
    // or to itself where the server checks each row) arrive with the
    // table's keys suspended. Each of its keys is checked afterwards, the
    // ones the server may have switched off with them included. A key that
    // the fill order does not close waits for no table filled later: its
    // rows may come in unchecked and be checked at its turn.
    std::vector<bool> cierra(m_tablas.size(), false);
    std::vector<std::vector<ForeignKeyInfo>> propias(m_tablas.size());
    for (size_t j = 0; j < m_entre->referencias.size(); ++j) {
        const Referencia &r = m_entre->referencias[j];
        TablaDeDatos &hija = m_tablas[size_t(r.hija)];
        propias[size_t(r.hija)].push_back(m_entre->llaves[j]);
        hija.llavesDespues =
            hija.llavesDespues || (m_llenado.cierraCiclo[j] && (r.hija != r.madre || m_porFila));
        if (m_llenado.cierraCiclo[j] || r.hija == r.madre)
            cierra[size_t(r.hija)] = true;
    }
    for (size_t i = 0; i < m_tablas.size(); ++i) {
        m_tablas[i].llavesAlFinal = !cierra[i];
        if (m_tablas[i].llavesDespues)
            m_tablas[i].suspender = std::move(propias[i]);
    }
}

namespace {

// The destination's rows, by the server's estimate, from which a twin
// refills a table faster than the DELETE empties it.
std::atomic<qint64> g_filasParaGemela{10000};

} // namespace

qint64 FaseDeDatos::fijarFilasParaGemela(qint64 filas)
{
    return g_filasParaGemela.exchange(filas);
}

void FaseDeDatos::leerGemelas()
{
    // A table the run has just created is empty already: it goes through a
    // twin only where it is a big child (below). One far below the rows from
    // which a twin pays off takes none, and where every table is either, the
    // twins' catalog (some 85 ms for 1,000 tables) is not read.
    std::vector<bool> conLlaves(m_tablas.size(), false);
    for (const Referencia &r : m_entre->referencias)
        conLlaves[size_t(r.hija)] = true;
    const auto pequena = [this](int i, AvanceDeDatos::Paso paso) {
        const qint64 filas = m_avance->estimadas(i, paso);
        return filas >= 0 && filas < g_filasParaGemela;
    };
    if (std::all_of(m_comunes.cbegin(), m_comunes.cend(),
                    [&](int i) {
                        return m_tablas[size_t(i)].creada &&
                               (m_limites.cluster || !conLlaves[size_t(i)]);
                    }) ||
        std::all_of(m_comunes.cbegin(), m_comunes.cend(), [&](int i) {
            return m_tablas[size_t(i)].creada
                       ? !m_limites.cluster &&
                             (!conLlaves[size_t(i)] || pequena(i, AvanceDeDatos::Paso::Llenado))
                       : pequena(i, AvanceDeDatos::Paso::Vaciado);
        }))
        return;
    std::vector<Engine::TwinTable> gemelas;
    try {
        gemelas = m_oDestino.engine().tablesWithTwins(m_sBaseDestino);
    } catch (const std::exception &) {
        return; // every table is emptied by its DELETE
    }
    // A twin costs a create, a swap and a drop, some milliseconds; the
    // DELETE it spares costs about a microsecond and a half a row (16
    // tables of 125,000 rows, refilled in 5.4 s by the DELETE and 2.5 s by
    // twins, against 1,000 tables of 10 rows, 1.3 s by the DELETE and 13.9
    // s by twins). Below some ten thousand rows the DELETE is the faster.
    QHash<QString, qint64> estimadas, delOrigen;
    if (!gemelas.empty()) {
        try {
            for (const auto &[tabla, filas] : m_oDestino.engine().estimatedRows(m_sBaseDestino))
                estimadas.insert(claveDe(tabla), filas);
            if (!m_creadas.isEmpty())
                for (const auto &[tabla, filas] : m_oDestino.engine().estimatedRows(m_sBaseOrigen))
                    delOrigen.insert(claveDe(tabla), filas);
        } catch (const std::exception &) {
            // Without estimates every table that may go through a twin does.
        }
    }
    for (const Engine::TwinTable &g : gemelas) {
        const int i = m_comunes.value(claveDe(g.table), -1);
        // A table the run has just created is empty already; one whose
        // triggers are switched off for its statements keeps them.
        if (i < 0 || !m_tablas[size_t(i)].apagados.empty())
            continue;
        if (m_creadas.contains(claveDe(g.table))) {
            if (m_limites.cluster) {
                if (!g.referenced && !g.ownKeys)
                    m_puedenGemela.insert(claveDe(g.table));
                continue;
            }
            // Filled in a transaction of its own, a table with keys waits
            // for the walk to commit the tables they refer to, and its
            // connection with it, before anyone can check its rows. Filled
            // into its twin, which nobody else sees, it commits ahead, its
            // connection is free for the next table, and the walk checks
            // its rows and puts it in place as it does a refilled table.
            // Below some ten thousand rows the twin's create, swap and drop
            // cost more than the wait.
            if (!g.ownKeys || delOrigen.value(claveDe(g.table), -1) < g_filasParaGemela)
                continue;
        } else {
            const qint64 filas = estimadas.value(claveDe(g.table), -1);
            if (filas >= 0 && filas < g_filasParaGemela)
                continue;
        }
        // The swap of a referenced table, or of one with keys of its own,
        // moves keys of several tables by statements of their own, which a
        // cluster replicates one by one (not measured there): such a table
        // is emptied within the limits instead.
        if (m_limites.cluster && (g.referenced || g.ownKeys)) {
            m_tablas[size_t(i)].referida = g.referenced;
            continue;
        }
        m_tablas[size_t(i)].gemela = true;
        m_tablas[size_t(i)].referida = g.referenced;
        m_tablas[size_t(i)].propias = g.ownKeys;
    }
}

bool FaseDeDatos::relevar(int i, bool llena)
{
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    if (!tabla.gemela)
        return false;
    Engine &motor = m_oDestino.engine();
    const TableInfo &t = tabla.destino->info();
    Engine::TwinSwap relevo;
    try {
        if (!llena)
            m_oDestino.ExecuteImmediate(motor.createTwinStatement(m_sBaseDestino, t), 0);
        // The DELETE would refuse, or cascade into, rows that refer to a
        // row the twin lacks, and the INSERT would refuse a row of the twin
        // that refers to a row its keys do not find: they are left to do so.
        if ((!tabla.referida || !motor.twinLeavesOrphans(m_sBaseDestino, t)) &&
            (!llena || !tabla.propias || tabla.llavesDespues || !gemelaRompeLlaves(i)))
            relevo = motor.swapTwinSteps(m_sBaseDestino, t, tabla.referida, tabla.propias);
    } catch (const std::exception &) {
        // The twin could not be made: nothing changed, and the DELETE does
        // the work.
    }
    if (relevo.steps.isEmpty()) {
        quitarGemela(i);
        return false;
    }
    tabla.gemela = false;
    m_relevosAnotados = m_relevosAnotados || relevo.recorded;
    m_informe.tablaEnCurso(m_tablas[size_t(i)].nombre);
    qsizetype paso = 0;
    try {
        for (; paso < relevo.steps.size(); ++paso)
            m_oDestino.ExecuteImmediate(relevo.steps.at(paso), 0);
    } catch (const std::exception &e) {
        if (paso < relevo.swap || (paso == relevo.swap && !esConexionPerdida(e))) {
            // Refused before the twin took the table's place (a reader holds
            // the table, a key the server will not take): only the twin and
            // its record changed, and the DELETE does the work.
            try {
                m_oDestino.ExecuteImmediate(relevo.undo, 0);
            } catch (const std::exception &) {
                // Left for the next run, which sweeps it.
            }
            return false;
        }
        if (paso > relevo.swap)
            // The table holds the new rows, keyed; what is left (the old
            // table's drop, keys that take back their names) is in the
            // database's record, which the next run finishes.
            return true;
        // Lost on the swap itself, which the server may still have made or
        // not: the table is either, as the next run finds it.
        m_informe.tablaFallida(m_tablas[size_t(i)].nombre, descripcionError(e), std::nullopt, true);
        throw;
    }
    return true;
}

bool FaseDeDatos::gemelaRompeLlaves(int i)
{
    // The check reads every row of the twin: with connections free it is
    // cut by spans of the twin's key, which they read side by side.
    constexpr qint64 FilasPorComprobacion = 20000;
    const TableInfo &t = m_tablas[size_t(i)].destino->info();
    const int libres = m_aparte ? m_aparte->libres() : 0;
    if (libres >= 2) {
        const QStringList consultas =
            m_oDestino.engine().twinKeyChecks(m_sBaseDestino, t, libres, FilasPorComprobacion);
        if (consultas.size() >= 2)
            return m_aparte->algunaEncuentra(consultas);
    }
    return m_oDestino.engine().twinBreaksKeys(m_sBaseDestino, t);
}

bool FaseDeDatos::gemelaVacia(int i)
{
    const QString sGemela =
        m_motor.twinTable(m_sBaseDestino, m_tablas[size_t(i)].destino->info());
    try {
        return m_oDestino.engine().executeWithResults(m_motor.anyRowQuery(sGemela)).rows.empty();
    } catch (const std::exception &) {
        return false;
    }
}

void FaseDeDatos::quitarGemela(int i)
{
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    tabla.gemela = false;
    try {
        m_oDestino.ExecuteImmediate(
            m_motor.dropTwinStatement(m_sBaseDestino, tabla.destino->info()), 0);
    } catch (const std::exception &) {
        // Left for the next run, which drops it; no catalog lists it.
    }
}

void FaseDeDatos::quitarGemelasPendientes()
{
    std::vector<int> pendientes;
    for (int i = 0; i < int(m_tablas.size()); ++i)
        if (m_tablas[size_t(i)].gemela && m_aparte &&
            m_tablas[size_t(i)].llenado == PlanDeTabla::Llenado::AparteEnGemela)
            pendientes.push_back(i);
    // Their connections first: a fill still under way holds its twin.
    m_aparte.reset();
    for (int i : pendientes)
        quitarGemela(i);
}

void FaseDeDatos::medirLimites()
{
    if (!m_limites.cluster || m_comunes.isEmpty())
        return;
    // Half of each limit: the source may grow while it is read.
    const qint64 filasDelLimite = m_limites.maxRows > 0 ? m_limites.maxRows / 2 : 0;
    const qint64 bytesDelLimite = m_limites.maxBytes > 0 ? m_limites.maxBytes / 2 : 0;
    // Fragments cost nothing below their size: with them, every statement
    // keeps within the bytes limit whatever its size, and no estimate of
    // the bytes decides anything.
    const bool enFragmentos = bytesDelLimite > 0 && m_limites.streaming;
    QHash<QString, Engine::TableSize> origen, destino;
    try {
        for (const Engine::TableSize &t : m_oDestino.engine().tableSizes(m_sBaseOrigen))
            origen.insert(claveDe(t.table), t);
        for (const Engine::TableSize &t : m_oDestino.engine().tableSizes(m_sBaseDestino))
            destino.insert(claveDe(t.table), t);
    } catch (const std::exception &) {
        return; // every statement as on a single server; the server tells what fails
    }
    // The rows limit counts rows, which the server's statistics only
    // estimate (a table filled moments ago, a sampled count): they are
    // counted, on both sides, for the tables whose writes reach a write set.
    QHash<QString, qint64> contadasOrigen, contadasDestino;
    if (filasDelLimite > 0) {
        std::vector<std::pair<QString, QString>> enOrigen, enDestino; // key, table as named
        for (auto it = m_comunes.cbegin(); it != m_comunes.cend(); ++it) {
            const TablaDeDatos &tabla = m_tablas[size_t(it.value())];
            if (!destino.value(claveDe(tabla.destino->info())).replicated)
                continue;
            enOrigen.emplace_back(it.key(), tabla.sFuente);
            if (!m_tablas[size_t(it.value())].creada)
                enDestino.emplace_back(it.key(), tabla.sDestino);
            else
                contadasDestino.insert(it.key(), 0);
        }
        try {
            contadasOrigen.insert(contarFilas(enOrigen));
            contadasDestino.insert(contarFilas(enDestino));
        } catch (const std::exception &) {
            // The estimates decide, and the server tells what exceeds.
        }
    }
    // A table some key refers to is truncated only while no row refers to
    // it; one whose own triggers fire on the DELETE is never truncated.
    for (const ForeignKeyInfo &fk : m_llavesDestino) {
        const int madre =
            fk.referencedDatabase.isEmpty() ? m_comunes.value(claveDe(fk.referenced), -1) : -1;
        if (madre >= 0)
            m_tablas[size_t(madre)].referida = true;
    }
    QSet<QString> conDisparadores;
    try {
        for (const TableInfo &t : m_oDestino.engine().tablesTiedByTriggers(m_sBaseDestino))
            conDisparadores.insert(claveDe(t));
    } catch (const std::exception &) {
        for (const QString &clave : m_comunes.keys())
            conDisparadores.insert(clave);
    }
    QHash<QString, QStringList> notas;
    // Without fragments, the bytes a statement writes are those estimated.
    const auto excede = [&](qint64 filas, qint64 bytesPorFila, bool *porFilas) {
        *porFilas = filasDelLimite > 0 && filas > filasDelLimite;
        return *porFilas ||
               (!enFragmentos && bytesDelLimite > 0 && filas * bytesPorFila > bytesDelLimite);
    };
    const auto filasPorPieza = [&](qint64 bytesPorFila) {
        qint64 filas = filasDelLimite > 0 ? filasDelLimite : std::numeric_limits<qint64>::max();
        if (bytesDelLimite > 0 && !enFragmentos)
            filas = std::min(filas, bytesDelLimite / std::max<qint64>(1, bytesPorFila));
        return std::max<qint64>(1, filas);
    };
    for (auto it = m_comunes.cbegin(); it != m_comunes.cend(); ++it) {
        TablaDeDatos &tabla = m_tablas[size_t(it.value())];
        const QString sTabla = m_tablas[size_t(it.value())].nombre;
        const Engine::TableSize de = origen.value(it.key());
        const Engine::TableSize a = destino.value(claveDe(tabla.destino->info()));
        if (!a.replicated)
            notas[sTabla] << QStringLiteral("sus filas no se replican a los otros nodos del "
                                            "cluster (motor ") +
                                 a.storage + QStringLiteral(")");
        if (!a.primaryKey)
            notas[sTabla] << QStringLiteral("no tiene clave primaria: el cluster la replica mal "
                                            "y puede rechazar sus filas");
        if (!a.replicated)
            continue; // no write set holds its rows
        if (enFragmentos)
            tabla.fragmentos = bytesDelLimite / 2;
        const qint64 filasA = contadasDestino.value(it.key(), a.rows);
        const qint64 filasDe = contadasOrigen.value(it.key(), de.rows);
        bool porFilas = false;
        if (excede(filasA, std::max(a.rowBytes, de.rowBytes), &porFilas)) {
            tabla.truncar = !conDisparadores.contains(claveDe(tabla.destino->info()));
            tabla.filasPorBorrado = filasPorPieza(a.rowBytes);
        }
        if (!excede(filasDe, std::max(a.rowBytes, de.rowBytes), &porFilas))
            continue;
        try {
            tabla.tramos = m_oDestino.engine().keyPieces(
                m_sBaseOrigen, m_tablas[size_t(it.value())].origen, m_sBaseDestino,
                tabla.destino->info(), filasPorPieza(std::max(a.rowBytes, de.rowBytes)));
        } catch (const std::exception &) {
            tabla.tramos.clear();
        }
        // A fill that fails after some pieces leaves their rows to empty.
        if (!tabla.tramos.isEmpty()) {
            // A table the run has just created is filled into a twin too:
            // there its pieces may run ahead of the walk, side by side with
            // other tables.
            if (m_puedenGemela.contains(claveDe(tabla.destino->info())))
                tabla.gemela = true;
            tabla.truncar = !conDisparadores.contains(claveDe(tabla.destino->info()));
            tabla.filasPorBorrado = filasPorPieza(std::max(a.rowBytes, de.rowBytes));
        }
        if (tabla.tramos.isEmpty())
            tabla.fueraDeLimite =
                porFilas
                    ? QStringLiteral("La tabla tiene unas %1 filas y el cluster no admite mas de "
                                     "%2 en una transaccion (wsrep_max_ws_rows), y no tiene una "
                                     "clave entera por la cual copiarla en partes")
                          .arg(filasDe)
                          .arg(m_limites.maxRows)
                    : QStringLiteral("La tabla ocupa unos %1 bytes y el cluster no admite mas de "
                                     "%2 en una transaccion (wsrep_max_ws_size), y no tiene una "
                                     "clave entera por la cual copiarla en partes")
                          .arg(filasDe * std::max(a.rowBytes, de.rowBytes))
                          .arg(m_limites.maxBytes);
    }
    m_informe.notasDeTablas(notas);
}

QHash<QString, qint64>
FaseDeDatos::contarFilas(const std::vector<std::pair<QString, QString>> &tablas)
{
    // A few dozen tables a statement, each counted by a subquery of its own.
    constexpr size_t PorConsulta = 50;
    QHash<QString, qint64> contadas;
    for (size_t desde = 0; desde < tablas.size(); desde += PorConsulta) {
        const size_t hasta = std::min(tablas.size(), desde + PorConsulta);
        QStringList cuentas;
        for (size_t k = desde; k < hasta; ++k)
            cuentas << QStringLiteral("(SELECT COUNT(*) FROM ") + tablas[k].second +
                           QStringLiteral(")");
        const QueryResultData datos = m_oDestino.engine().executeWithResults(
            QStringLiteral("SELECT ") + cuentas.join(QStringLiteral(", ")));
        if (datos.rows.empty())
            throw ServerError(QStringLiteral("El servidor no conto las filas"));
        for (size_t k = desde; k < hasta; ++k) {
            bool numero = false;
            const qint64 filas = datos.rows.front().value(qsizetype(k - desde)).toLongLong(&numero);
            if (!numero)
                throw ServerError(QStringLiteral("El servidor no conto las filas"));
            contadas.insert(tablas[k].first, filas);
        }
    }
    return contadas;
}

void FaseDeDatos::ejecutarConReintentos(const QString &sLote)
{
    constexpr int intentos = 4;
    for (int intento = 1;; ++intento) {
        try {
            m_oDestino.ExecuteImmediate(sLote, 0);
            return;
        } catch (const std::exception &e) {
            if (intento == intentos || !m_motor.isWriteConflict(e))
                throw;
        }
    }
}

void FaseDeDatos::conFragmentos(int i, const std::function<void()> &sentencias)
{
    // Every table that takes fragments takes the same size, and a statement
    // below it makes none: the session keeps them from the first such
    // statement to the end of the phase, one round trip for them all.
    const qint64 fragmentos = m_tablas[size_t(i)].fragmentos;
    if (fragmentos > 0 && fragmentos != m_fragmentosPuestos) {
        m_oDestino.ExecuteImmediate(m_motor.streamingStatement(fragmentos), 0);
        m_fragmentosPuestos = fragmentos;
    }
    sentencias();
}

void FaseDeDatos::quitarFragmentos()
{
    if (m_fragmentosPuestos <= 0)
        return;
    m_fragmentosPuestos = 0;
    try {
        m_oDestino.ExecuteImmediate(m_motor.streamingStatement(0), 0);
    } catch (const std::exception &) {
        // Fragments cost nothing below their size; what follows is DDL.
    }
}

bool FaseDeDatos::llenarEnLimites(int i, const QString &columnas, bool conIdentidad)
{
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    const QString &sTabla = tabla.nombre;
    try {
        if (!tabla.fueraDeLimite.isEmpty())
            throw ServerError(tabla.fueraDeLimite);
        qint64 filas = 0;
        conFragmentos(i, [&] {
            // Each piece commits on its own, and only now that the walk is
            // here: a No before leaves the table as it was.
            for (const QString &condicion :
                 tabla.tramos.isEmpty() ? QStringList{QString()} : tabla.tramos) {
                ejecutarConReintentos(
                    sinDisparadores(i, sentenciaDeInsercion(m_motor, tabla.sDestino, tabla.sFuente,
                                                            columnas, conIdentidad, condicion)));
                const qint64 contadas = m_motor.affectedRows();
                filas = filas < 0 || contadas < 0 ? -1 : filas + contadas;
            }
        });
        m_informe.tablaLlenada(sTabla, filas, tabla.reloj.elapsed());
        m_avance->terminarPaso(true);
        return true;
    } catch (const std::exception &e) {
        // The pieces committed before the failure go: the table ends as its
        // one failed statement would have left it, without rows.
        if (!tabla.tramos.isEmpty())
            vaciar(i);
        const bool seguir = preguntarSiSigue(m_ui, QStringLiteral("la tabla ") + sTabla, e);
        m_informe.tablaFallida(sTabla, descripcionError(e), seguir, esConexionPerdida(e));
        return seguir;
    }
}

void FaseDeDatos::vaciarLasAtadas()
{
    // Tables held by a reference to or from another table are emptied
    // first, children first; keys of children still full are suspended.
    const ReferenciasEntre &entre = *m_entre;
    if (entre.referencias.empty())
        return;
    const int cuantas = int(m_tablas.size());
    const OrdenDependencias vaciado = ordenarHijasPrimero(cuantas, entre.referencias);
    for (int i : vaciado.orden) {
        if (!entre.tomaParte(i))
            continue;
        std::vector<ForeignKeyInfo> suspender;
        for (size_t j = 0; j < entre.referencias.size(); ++j) {
            const Referencia &r = entre.referencias[j];
            if (r.madre == i && vaciado.cierraCiclo[j] && (r.hija != r.madre || m_porFila)) {
                suspender.push_back(entre.llaves[j]);
                anotar({entre.llaves[j], r.hija, r.madre});
            }
        }
        m_avance->empezar(i, AvanceDeDatos::Paso::Vaciado, escritoresPropios());
        m_ui.mostrarMensaje(QStringLiteral("Eliminando datos previos  ") +
                            m_tablas[size_t(i)].nombre);
        const bool gemela = m_tablas[size_t(i)].gemela;
        if (m_tablas[size_t(i)].creada)
            m_informe.tablaVaciada(m_tablas[size_t(i)].nombre);
        else
            vaciar(i, suspender);
        m_avance->terminarPaso(true);
        m_tablas[size_t(i)].vaciada = true;
        // Emptied, it is still filled into a twin of its own where it can
        // be: the twin, without keys, is tied to no other table's rows.
        m_tablas[size_t(i)].gemela = gemela;
    }
}

bool FaseDeDatos::copiarTabla(int i)
{
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    const QString &sTabla = tabla.nombre;
    tabla.reloj.start();
    const std::vector<ForeignKeyInfo> &suspender = tabla.suspender;

    const bool aparte = tabla.aparte();
    if (!tabla.vaciada) {
        const bool vaciadaAparte = aparte && tabla.llenado != PlanDeTabla::Llenado::AparteEnTramos;
        m_avance->empezar(i, AvanceDeDatos::Paso::Vaciado,
                          vaciadaAparte ? escritoresAparte(i, AvanceDeDatos::Paso::Vaciado)
                                        : escritoresPropios());
        m_ui.mostrarMensaje(QStringLiteral("Eliminando datos previos  ") + sTabla);
        if (tabla.creada) {
            m_informe.tablaVaciada(sTabla);
        } else if (vaciadaAparte) {
            // A failed delete ends the run, and its table stays as it was;
            // a twin that could not be made leaves the table to its DELETE.
            if (const std::exception_ptr error = m_aparte->esperarVaciado(i))
                if (tabla.llenado != PlanDeTabla::Llenado::AparteEnGemela)
                    std::rethrow_exception(error);
        } else {
            vaciar(i, suspender);
        }
        m_avance->terminarPaso(true);
    }

    m_ui.mostrarMensaje(QStringLiteral("Obteniendo columnas del destino ") +
                        tabla.destino->Name());
    bool conIdentidad = false;
    const QString columnas = obtenerColumnas(*tabla.destino, m_motor, m_ui, &conIdentidad);

    // A table filled ahead into its twin has its rows counted there.
    m_avance->empezar(i, AvanceDeDatos::Paso::Llenado,
                      aparte ? escritoresAparte(i, AvanceDeDatos::Paso::Llenado)
                             : escritoresPropios(),
                      tabla.llenado == PlanDeTabla::Llenado::AparteEnGemela
                          ? m_motor.twinName(tabla.destino->info())
                          : QString());
    m_ui.mostrarMensaje(QStringLiteral("Insertando datos ") + sTabla);
    if (tabla.llavesDespues)
        anotarLlavesDe(i);
    const auto enSerie = [&] {
        bool sigue = true;
        conLlavesSuspendidas(m_oDestino, suspender, [&] {
            if (tabla.limitada()) {
                sigue = llenarEnLimites(i, columnas, conIdentidad);
                return;
            }
            conFragmentos(i, [&] {
                sigue = ::copiarTabla(
                    m_oDestino,
                    sinDisparadores(i, sentenciaDeInsercion(m_motor, tabla.sDestino, tabla.sFuente,
                                                            columnas, conIdentidad)),
                    sTabla, m_ui, &m_informe, &tabla.reloj,
                    [this] { m_avance->terminarPaso(true); });
            });
        });
        return sigue;
    };
    m_informe.tablaEnCurso(sTabla);
    const bool seguir = aparte ? terminarAparte(i, m_aparte->terminar(i), enSerie) : enSerie();
    m_avance->terminarPaso(false);
    tabla.terminada = true;
    return seguir && verificarLlaves();
}

bool FaseDeDatos::terminarAparte(int i, const LlenadoAparte::Resultado &resultado,
                                 const std::function<bool()> &enSerie)
{
    const TablaDeDatos &tabla = m_tablas[size_t(i)];
    const QString &sTabla = tabla.nombre;
    const bool enGemela = tabla.llenado == PlanDeTabla::Llenado::AparteEnGemela;
    if (enGemela && (resultado.alVaciar || (!resultado.error && !relevar(i, true)))) {
        // The twin could not be made, or not swapped in: the table is
        // emptied and filled as a table not filled apart is.
        quitarGemela(i);
        vaciar(i, {}, false);
        return enSerie();
    }
    if (!resultado.error && tabla.sinLlaves && !cumpleSusLlaves(i)) {
        // Its rows came in unchecked, and one breaks a key: the table is
        // filled again as the one statement would fill it, which refuses
        // them with the server's own message.
        std::vector<ForeignKeyInfo> suspender;
        for (size_t j = 0; j < m_entre->referencias.size(); ++j)
            if (m_entre->referencias[j].madre == i)
                suspender.push_back(m_entre->llaves[j]);
        vaciar(i, suspender);
        return enSerie();
    }
    if (!resultado.error) {
        m_informe.tablaLlenada(sTabla, resultado.filas, m_tablas[size_t(i)].reloj.elapsed());
        m_avance->terminarPaso(true);
        return true;
    }
    if (resultado.alVaciar)
        std::rethrow_exception(resultado.error);
    // Rolled back whole, the table holds its previous rows again; emptied,
    // it holds what the one failed statement would have left. A twin whose
    // insert failed is that table: empty, its counter where the failed
    // insert left it.
    // A twin filled in pieces holds those committed before the failure, and
    // one loaded in bulk may hold its rows where what failed came after the
    // load (the read that checks it): an empty one takes the table's place
    // instead.
    if (!enGemela || !relevar(i, m_tablas[size_t(i)].tramos.isEmpty() && gemelaVacia(i)))
        vaciar(i);
    try {
        std::rethrow_exception(resultado.error);
    } catch (const std::exception &e) {
        // The server's message names the twin where it names the table:
        // it is told as the table's own insert would have told it.
        const auto *servidor = dynamic_cast<const ServerError *>(&e);
        const QString sGemela = m_motor.twinName(m_tablas[size_t(i)].destino->info());
        const ServerError error(
            enGemela ? descripcionError(e).replace(sGemela,
                                                   m_tablas[size_t(i)].destino->info().name)
                     : descripcionError(e),
            servidor ? servidor->NativeCode() : 0);
        const bool seguir = preguntarSiSigue(m_ui, QStringLiteral("la tabla ") + sTabla, error);
        m_informe.tablaFallida(sTabla, descripcionError(error), seguir, esConexionPerdida(e));
        return seguir;
    }
}

bool FaseDeDatos::cumpleSusLlaves(int i)
{
    const QString propia = claveDe(m_tablas[size_t(i)].destino->info());
    for (const ForeignKeyInfo &fk : m_llavesDestino) {
        if (claveDe(fk.table) != propia)
            continue;
        try {
            m_oDestino.ExecuteImmediate(m_motor.verifyForeignKey(fk), 0);
        } catch (const std::exception &) {
            return false;
        }
    }
    return true;
}

void FaseDeDatos::anotar(const LlaveSuspendida &llave)
{
    for (const LlaveSuspendida &ya : m_porVerificar)
        if (ya.hija == llave.hija && ya.llave.name == llave.llave.name)
            return;
    m_porVerificar.push_back(llave);
}

void FaseDeDatos::anotarLlavesDe(int i)
{
    const QString propia = claveDe(m_tablas[size_t(i)].destino->info());
    for (const ForeignKeyInfo &fk : m_llavesDestino) {
        if (claveDe(fk.table) != propia)
            continue;
        const int madre =
            fk.referencedDatabase.isEmpty() ? m_comunes.value(claveDe(fk.referenced), -1) : -1;
        anotar({fk, i, madre});
    }
}

bool FaseDeDatos::verificarLlaves()
{
    const auto hecha = [this](int t) { return t < 0 || m_tablas[size_t(t)].terminada; };
    for (size_t k = 0; k < m_porVerificar.size();) {
        const LlaveSuspendida suspendida = m_porVerificar[k];
        if (!hecha(suspendida.hija) || !hecha(suspendida.madre)) {
            ++k;
            continue;
        }
        m_porVerificar.erase(m_porVerificar.begin() + qsizetype(k));
        if (!suspendida.llave.trusted)
            continue; // the source's rows never had to satisfy it
        try {
            m_oDestino.ExecuteImmediate(m_motor.verifyForeignKey(suspendida.llave), 0);
        } catch (const std::exception &e) {
            vaciarPorSuLlave(suspendida.hija);
            if (!informar(suspendida.hija, e))
                return false;
        }
    }
    return true;
}

void FaseDeDatos::vaciarPorSuLlave(int i)
{
    // The table ends as its failed insert would have left it: without rows.
    // The keys that refer to it are off for that DELETE, so that nothing
    // cascades into the tables already done, nor do they refuse it; their
    // rows are then checked against it in turn, and emptied the same way
    // when they referred to rows that are gone.
    std::vector<ForeignKeyInfo> suspender;
    for (size_t j = 0; j < m_entre->referencias.size(); ++j) {
        const Referencia &r = m_entre->referencias[j];
        if (r.madre != i)
            continue;
        suspender.push_back(m_entre->llaves[j]);
        if (r.hija != i && m_tablas[size_t(r.hija)].terminada)
            anotar({m_entre->llaves[j], r.hija, i});
    }
    vaciar(i, suspender);
}

void FaseDeDatos::vaciar(int i, const std::vector<ForeignKeyInfo> &suspender, bool conGemela)
{
    // A key switched off for the DELETE would be on again for the swap,
    // except the table's own to itself, whose rows go with the old table.
    const bool aOtras =
        std::any_of(suspender.begin(), suspender.end(), [&](const ForeignKeyInfo &k) {
            return !k.referencedDatabase.isEmpty() || claveDe(k.referenced) != claveDe(k.table);
        });
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    m_informe.tablaEnCurso(m_tablas[size_t(i)].nombre);
    if (!conGemela || aOtras || !relevar(i, false))
        conLlavesSuspendidas(m_oDestino, suspender, [&] {
            // No write set holds a TRUNCATE's rows; where one cannot be
            // made (rows of other tables refer to the table, or its own
            // triggers fire on the DELETE), DELETEs of a few rows each.
            if (tabla.truncar && tabla.apagados.empty() &&
                (!tabla.referida ||
                 !m_oDestino.engine().rowsReferTo(m_sBaseDestino, tabla.destino->info()))) {
                try {
                    m_oDestino.ExecuteImmediate(m_motor.truncateStatement(m_sBaseDestino,
                                                                          tabla.destino->info(),
                                                                          tabla.referida),
                                                0);
                    return;
                } catch (const std::exception &) {
                    // Refused (a key of another database refers to it): it
                    // is as it was, and the DELETEs do the work.
                    if (tabla.filasPorBorrado <= 0)
                        throw;
                }
            }
            conFragmentos(i, [&] {
                if (tabla.filasPorBorrado > 0) {
                    const QString sBorrar = sinDisparadores(
                        i, m_motor.deletePieceStatement(tabla.sDestino, tabla.filasPorBorrado));
                    do
                        ejecutarConReintentos(sBorrar);
                    while (m_motor.affectedRows() >= tabla.filasPorBorrado);
                    return;
                }
                m_oDestino.ExecuteImmediate(
                    sinDisparadores(i, QStringLiteral("DELETE FROM ") + tabla.sDestino), 0);
            });
        });
    m_informe.tablaVaciada(m_tablas[size_t(i)].nombre);
}

QString FaseDeDatos::sinDisparadores(int i, const QString &sLote) const
{
    const TablaDeDatos &tabla = m_tablas[size_t(i)];
    if (tabla.apagados.empty())
        return sLote;
    return m_motor.withTriggersDisabled(tabla.destino->info(), tabla.apagados, sLote);
}

bool FaseDeDatos::informar(int i, const std::exception &error)
{
    const QString sTabla = m_tablas[size_t(i)].nombre;
    const QString sObjeto = QStringLiteral("la tabla ") + sTabla;
    if (m_preguntar) {
        m_preguntar = preguntarSiSigue(m_ui, sObjeto, error);
        m_informe.tablaFallida(sTabla, descripcionError(error), m_preguntar,
                               esConexionPerdida(error));
        return m_preguntar;
    }
    // The phase is already over: what happened is told all the same.
    m_ui.mostrarAdvertencia(QStringLiteral("Ocurrio un error al copiar ") + sObjeto +
                            QStringLiteral(" ") + descripcionError(error));
    m_informe.tablaFallida(sTabla, descripcionError(error), std::nullopt,
                           esConexionPerdida(error));
    return true;
}

void FaseDeDatos::terminarPendientes()
{
    m_preguntar = false;
    for (TablaDeDatos &t : m_tablas)
        t.terminada = true;
    verificarLlaves();
}
