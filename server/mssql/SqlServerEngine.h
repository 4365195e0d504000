#pragma once

#include "Engine.h"

#include <memory>

// Microsoft SQL Server over ODBC (unixODBC; FreeTDS's driver by default).
// serverName: HOST, HOST\INSTANCE or HOST,PORT.
std::unique_ptr<Engine> createSqlServerEngine(const QString &serverName);
