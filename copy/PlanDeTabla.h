#pragma once

#include "Engine.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class Table;

// How the data phase empties and fills one table of the source: decided
// once, before the walk (the twins, the cluster's limits, the side
// connections each add their part), and read by every step after. The phase
// names a table by its number alone; the rest is here.
struct PlanDeTabla
{
    // Who fills it: the walk on the run's connection, or the side
    // connections (LlenadoAparte), whole, in tramos of its key, or ahead
    // into its twin.
    enum class Llenado
    {
        EnLaCorrida,
        Aparte,
        AparteEnTramos,
        AparteEnGemela,
    };

    int numero = -1; // its place among the source's user tables
    QString nombre;  // the source's name for it, as messages and the report say it
    TableInfo origen;
    std::shared_ptr<Table> destino;   // none: the destination lacks it
    QString sDestino, sFuente;        // named for the phase's statements
    bool creada = false;              // created empty by the run: nothing to delete
    std::vector<ObjectInfo> apagados; // its triggers, off for its statements
    // The server's estimates of its rows in the source and in the
    // destination; -1 unknown.
    qint64 filas = -1;
    qint64 filasEnDestino = -1;

    // Through its twin (Engine::createTwinStatement): while true, a twin
    // may still take its place.
    bool gemela = false;
    bool referida = false; // a key of some table refers to it
    bool propias = false;  // it has keys of its own, which its twin takes

    // Its keys to tables filled later are off for its insert and checked
    // once those are done (suspender holds them).
    bool llavesDespues = false;
    std::vector<ForeignKeyInfo> suspender;
    // None of its keys waits for a table filled after it: its fill may leave
    // them unchecked, for the walk to check at its turn.
    bool llavesAlFinal = false;

    // On a cluster node (LimitesDelCluster): filled by tramos of its key,
    // each committed on its own, or replicated in fragments of so many
    // bytes; emptied without a write set, or by DELETEs of so many rows; or,
    // where neither can be, the limit it exceeds, told before its statement.
    QStringList tramos;
    qint64 fragmentos = 0;
    bool truncar = false;
    qint64 filasPorBorrado = 0;
    QString fueraDeLimite;

    Llenado llenado = Llenado::EnLaCorrida;
    // Filled apart with its keys unchecked (a bulk load): the walk checks
    // them before it counts the table done.
    bool sinLlaves = false;

    bool aparte() const { return llenado != Llenado::EnLaCorrida; }
    // Whether its statements need a way within the cluster's limits: then
    // the walk fills it, unless ahead into its twin.
    bool limitada() const
    {
        if (!fueraDeLimite.isEmpty())
            return true;
        // Into its twin the tramos may run ahead of the walk, and the
        // twin's swap empties the table without a write set.
        if (gemela)
            return false;
        return !tramos.isEmpty() || truncar;
    }
};
