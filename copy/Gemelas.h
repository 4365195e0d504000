#pragma once

#include "Engine.h"
#include "OrdenDependencias.h"
#include "PlanDeTabla.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <vector>

// Which of the data phase's tables are refilled through a twin: a copy of
// the table without keys, filled and then swapped in, where its DELETE
// would cost more than the twin's create, swap and drop.
class Gemelas
{
public:
    // Marks the plans of the tables that go through a twin (and what their
    // swap moves: the keys that refer to them, their own); planes holds the
    // phase's plans by number, comunes their numbers by key. On a cluster
    // node: the tables the run has just created that may still be filled
    // through a twin, by key (their way within the limits decides).
    // motorOrigen reads the source's estimates.
    static QSet<QString> decidir(Engine &motor, Engine &motorOrigen, const QString &sBaseOrigen,
                                 const QString &sBaseDestino, const QHash<QString, int> &comunes,
                                 const std::vector<PlanDeTabla *> &planes,
                                 const std::vector<Referencia> &referencias,
                                 const QSet<QString> &creadas, bool cluster);

    // The destination's estimated rows from which a filled table is refilled
    // through a twin (below, its DELETE is faster); returns the previous.
    // Tests lower it to reach twins with small tables.
    static qint64 fijarFilasParaGemela(qint64 filas);
};
