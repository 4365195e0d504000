#pragma once

#include "Engine.h"
#include "PlanDeTabla.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <utility>
#include <vector>

class InformeDeCorrida;

// A cluster node replicates each transaction as one write set, which it
// refuses past so many rows or bytes (Engine::WriteSetLimits). Each table's
// statements are kept within half of each limit, since the source may grow
// while it is read.
class LimitesDelCluster
{
public:
    // On a cluster node: each table's way within the limits, written into
    // its plan (planes by number, comunes their numbers by key), and what
    // the report says of tables the cluster does not replicate or
    // replicates badly. puedenGemela: the tables just created that may be
    // filled through a twin, where their tramos may run ahead of the walk.
    // motorOrigen reads the source's sizes and counts.
    static void medir(Engine &motor, Engine &motorOrigen, const Engine::WriteSetLimits &limites,
                      const QString &sBaseOrigen, const QString &sBaseDestino,
                      const QHash<QString, int> &comunes, const std::vector<PlanDeTabla *> &planes,
                      const std::vector<ForeignKeyInfo> &llavesDestino,
                      const QSet<QString> &puedenGemela, InformeDeCorrida &informe);

private:
    // The rows of each table (key, table as named), counted now; throws
    // what the server throws.
    static QHash<QString, qint64>
    contarFilas(Engine &motor, const std::vector<std::pair<QString, QString>> &tablas);
};
