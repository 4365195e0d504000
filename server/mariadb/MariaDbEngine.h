#pragma once

#include "Engine.h"

#include <memory>

namespace mariadb {
class MariaDbSession;
}

// MariaDB/MySQL over the MariaDB client library. serverName is the name the
// user typed: mariadb://HOST[:PORT], mysql://HOST[:PORT] or a socket form.
std::unique_ptr<Engine> createMariaDbEngine(const QString &serverName);

// The same engine over a session of the caller's choice (tests record what
// is sent through it).
std::unique_ptr<Engine> createMariaDbEngine(std::unique_ptr<mariadb::MariaDbSession> session);

// The WHERE conditions that cut an integer key whose values run from
// minimo to maximo into up to `tramos` tramos of equal width (fewer when the
// key has fewer values): the first without a lower bound, the last without an
// upper one, so every value, inside the two ends or beyond them, is in
// exactly one. Empty for fewer than two tramos or ends that are not integers.
QStringList tramosDeLlave(const QString &columna, const QString &minimo, const QString &maximo,
                          qint64 tramos);
