#include "LimitesDelCluster.h"

#include "InformeDeCorrida.h"
#include "SQLServer.h"
#include "TablasDeLaCopia.h"

#include <algorithm>
#include <limits>

void LimitesDelCluster::medir(Engine &motor, Engine &motorOrigen,
                              const Engine::WriteSetLimits &limites, const QString &sBaseOrigen,
                              const QString &sBaseDestino, const QHash<QString, int> &comunes,
                              const std::vector<PlanDeTabla *> &planes,
                              const std::vector<ForeignKeyInfo> &llavesDestino,
                              const QSet<QString> &puedenGemela, InformeDeCorrida &informe)
{
    if (!limites.cluster || comunes.isEmpty())
        return;
    // Half of each limit: the source may grow while it is read.
    const qint64 filasDelLimite = limites.maxRows > 0 ? limites.maxRows / 2 : 0;
    const qint64 bytesDelLimite = limites.maxBytes > 0 ? limites.maxBytes / 2 : 0;
    // Fragments cost nothing below their size: with them, every statement
    // keeps within the bytes limit whatever its size, and no estimate of
    // the bytes decides anything.
    const bool enFragmentos = bytesDelLimite > 0 && limites.streaming;
    QHash<QString, Engine::TableSize> origen, destino;
    try {
        for (const Engine::TableSize &t : motorOrigen.tableSizes(sBaseOrigen))
            origen.insert(claveDe(t.table), t);
        for (const Engine::TableSize &t : motor.tableSizes(sBaseDestino))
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
        for (auto it = comunes.cbegin(); it != comunes.cend(); ++it) {
            const PlanDeTabla &tabla = *planes[size_t(it.value())];
            if (!destino.value(claveDe(tabla.destino->info())).replicated)
                continue;
            enOrigen.emplace_back(it.key(), tabla.sFuente);
            if (!planes[size_t(it.value())]->creada)
                enDestino.emplace_back(it.key(), tabla.sDestino);
            else
                contadasDestino.insert(it.key(), 0);
        }
        try {
            contadasOrigen.insert(contarFilas(motorOrigen, enOrigen));
            contadasDestino.insert(contarFilas(motor, enDestino));
        } catch (const std::exception &) {
            // The estimates decide, and the server tells what exceeds.
        }
    }
    // A table some key refers to is truncated only while no row refers to
    // it; one whose own triggers fire on the DELETE is never truncated.
    for (const ForeignKeyInfo &fk : llavesDestino) {
        const int madre =
            fk.referencedDatabase.isEmpty() ? comunes.value(claveDe(fk.referenced), -1) : -1;
        if (madre >= 0)
            planes[size_t(madre)]->referida = true;
    }
    QSet<QString> conDisparadores;
    try {
        for (const TableInfo &t : motor.tablesTiedByTriggers(sBaseDestino))
            conDisparadores.insert(claveDe(t));
    } catch (const std::exception &) {
        for (const QString &clave : comunes.keys())
            conDisparadores.insert(clave);
    }
    QHash<QString, QStringList> notas;
    // Without fragments, the bytes a statement writes are those estimated.
    const auto excede = [&](qint64 filas, qint64 bytesPorFila, bool *porFilas) {
        *porFilas = filasDelLimite > 0 && filas > filasDelLimite;
        return *porFilas ||
               (!enFragmentos && bytesDelLimite > 0 && filas * bytesPorFila > bytesDelLimite);
    };
    const auto filasPorTramo = [&](qint64 bytesPorFila) {
        qint64 filas = filasDelLimite > 0 ? filasDelLimite : std::numeric_limits<qint64>::max();
        if (bytesDelLimite > 0 && !enFragmentos)
            filas = std::min(filas, bytesDelLimite / std::max<qint64>(1, bytesPorFila));
        return std::max<qint64>(1, filas);
    };
    for (auto it = comunes.cbegin(); it != comunes.cend(); ++it) {
        PlanDeTabla &tabla = *planes[size_t(it.value())];
        const QString sTabla = planes[size_t(it.value())]->nombre;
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
            tabla.filasPorBorrado = filasPorTramo(a.rowBytes);
        }
        if (!excede(filasDe, std::max(a.rowBytes, de.rowBytes), &porFilas))
            continue;
        try {
            // One after another: each commits on its own.
            Engine::TramoBounds limitesDelTramo;
            limitesDelTramo.maxRows = filasPorTramo(std::max(a.rowBytes, de.rowBytes));
            tabla.tramos = motor.keyRanges(sBaseOrigen, planes[size_t(it.value())]->origen,
                                           sBaseDestino, tabla.destino->info(), limitesDelTramo);
        } catch (const std::exception &) {
            tabla.tramos.clear();
        }
        // A fill that fails after some tramos leaves their rows to empty.
        if (!tabla.tramos.isEmpty()) {
            // A table the run has just created is filled into a twin too:
            // there its tramos may run ahead of the walk, side by side with
            // other tables.
            if (puedenGemela.contains(claveDe(tabla.destino->info())))
                tabla.gemela = true;
            tabla.truncar = !conDisparadores.contains(claveDe(tabla.destino->info()));
            tabla.filasPorBorrado = filasPorTramo(std::max(a.rowBytes, de.rowBytes));
        }
        if (tabla.tramos.isEmpty())
            tabla.fueraDeLimite =
                porFilas
                    ? QStringLiteral("La tabla tiene unas %1 filas y el cluster no admite mas de "
                                     "%2 en una transaccion (wsrep_max_ws_rows), y no tiene una "
                                     "clave entera por la cual copiarla en partes")
                          .arg(filasDe)
                          .arg(limites.maxRows)
                    : QStringLiteral("La tabla ocupa unos %1 bytes y el cluster no admite mas de "
                                     "%2 en una transaccion (wsrep_max_ws_size), y no tiene una "
                                     "clave entera por la cual copiarla en partes")
                          .arg(filasDe * std::max(a.rowBytes, de.rowBytes))
                          .arg(limites.maxBytes);
    }
    informe.notasDeTablas(notas);
}

QHash<QString, qint64>
LimitesDelCluster::contarFilas(Engine &motor,
                               const std::vector<std::pair<QString, QString>> &tablas)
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
        const QueryResultData datos = motor.executeWithResults(QStringLiteral("SELECT ") +
                                                               cuentas.join(QStringLiteral(", ")));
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
