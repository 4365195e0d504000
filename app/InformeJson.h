#pragma once

#include <QJsonObject>
#include <QString>

// The report of a run, as the details of its last box tell it, turned into
// one entry per table and per object: its state, rows, time and the server's
// message where it failed. detalles: the text of that box's details (the
// run's lines and totals, or, after a failure, the lines up to it and each
// table's state in the destination).
QJsonObject informeEnJson(const QString &detalles);
