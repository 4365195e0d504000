#pragma once

#include "Engine.h"

#include <memory>

// MariaDB/MySQL over the MariaDB client library. serverName is the name the
// user typed: mariadb://HOST[:PORT], mysql://HOST[:PORT] or a socket form.
std::unique_ptr<Engine> createMariaDbEngine(const QString &serverName);
