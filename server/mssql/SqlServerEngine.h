#pragma once

#include "Engine.h"
#include "SqlServerSession.h"

#include <memory>

// Microsoft SQL Server over ODBC (unixODBC; FreeTDS's driver by default).
// serverName: HOST, HOST\INSTANCE or HOST,PORT.
std::unique_ptr<Engine> createSqlServerEngine(const QString &serverName);

// The same engine over a transport of the caller's choice (tests record what
// is sent through it).
std::unique_ptr<Engine> createSqlServerEngine(const QString &serverName,
                                              std::unique_ptr<SqlServerTransport> transport,
                                              const SqlServerOptions &options = {});
