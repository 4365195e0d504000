#pragma once

#include "SQLServer.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// The databases a test makes on a real server are dropped when it ends,
// passed, failed or skipped midway: a server the tests ran on is left as
// they found it.

// Drops the database, if it is there, through servidor, a connection that is
// not inside it. sacarSesiones: the server refuses to drop a database
// another session is still inside (SQL Server, 3702), and one may be: the
// test's own, the copy's, one a cancel left behind; they are put out first.
// Throws the server's error when the drop fails.
void borrarBaseDePrueba(SQLServer &servidor, const QString &base, bool sacarSesiones);

// Every database of the list, from a connection conectar opens for the
// purpose: the test's may be cancelled, or inside one of them. A database
// left on the server fails the test, naming it.
void borrarBasesDePrueba(const std::function<std::shared_ptr<SQLServer>()> &conectar,
                         const QStringList &bases, bool sacarSesiones);
