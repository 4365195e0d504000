#pragma once

#include "Engine.h"
#include "Session.h"

#include <memory>

namespace mariadb {

// MariaDB/MySQL's session over the client library: the contract's road to
// the server, with the facts of the connection that the engine's texts
// depend on. Tests put a recorded one in its place.
// The sessions it opens in parallel are MariaDbSessions too.
class MariaDbSession : public Session
{
public:
    // A text literal, escaped for the connection's character set.
    virtual QString literal(const QString &text) = 0;
    // Whether a backslash escapes inside a literal: the session's SQL mode.
    virtual bool backslashEscapes() = 0;
    // The server is MariaDB (not MySQL).
    virtual bool isMariaDb() const = 0;
    // The server loads an empty InnoDB table in bulk (MariaDB 10.6 on).
    virtual bool loadsInBulk() const = 0;
    // The node's write-set limits, read at the connect.
    virtual Engine::WriteSetLimits writeSetLimits() const = 0;
    // Whether cancel() was called on this session or the one that opened it.
    virtual bool cancelled() const = 0;
    // A short read of the server's own state (progress, never rows) beside
    // this session, on the connection that stops statements: it runs while
    // a statement of this one does, from any thread. Returns the server's
    // error number (0: read; -1: no connection to read on).
    virtual int readBeside(const QByteArray &sql, QueryResultData &data) = 0;
};

// The session to the server a name points at (the forms createMariaDbEngine
// lists).
std::unique_ptr<MariaDbSession> createMariaDbSession(const QString &serverName);

} // namespace mariadb
