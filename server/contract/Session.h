#pragma once

#include "EngineInfo.h"
#include "RowBlock.h"
#include "ServerError.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

// The one road to a server: one connection and what is sent over it. An
// engine and its catalog reach the server through their session alone, so
// that what wraps the session (the server's thread, a recording in tests)
// sees every statement. Every failure throws ServerError with the server's
// own message.
class Session
{
public:
    virtual ~Session() = default;

    // server: the name the user typed; empty for the one the session was
    // made for.
    virtual void connect(const QString &server, const QString &login, const QString &password) = 0;
    // Later statements run in this database; the server answers for a name
    // it does not hold.
    virtual void useDatabase(const QString &database) = 0;

    // Sends a text of one or more statements and walks every result: the
    // first statement that fails throws, so no later error is lost.
    virtual void execute(const QString &sql) = 0;
    // The same, keeping the first result set (empty where none has rows).
    virtual QueryResultData query(const QString &sql) = 0;
    // The same, keeping every result set, in order.
    virtual std::vector<QueryResultData> queryAll(const QString &sql) = 0;
    // Rows the last statement sent changed; -1 where it is not known.
    virtual qint64 affectedRows() const = 0;

    // From another thread: stops the statement under way, or fails the next
    // one before it is sent; clearInterrupt lets later statements run.
    virtual void interrupt() {}
    virtual void clearInterrupt() {}
    // From another thread, for good: every later statement fails with
    // errorCancelado(), and so do those of the sessions opened beside.
    virtual void cancel() = 0;

    // Keeps an idle connection open (from another thread: a busy one is let be).
    virtual void keepAlive() {}
    virtual int keepAliveIntervalMs() const { return 60000; }

    // The server's number for this connection; -1 where it has none.
    virtual qint64 sessionId() const { return -1; }
    // Statements sent to the server so far: for tests and benchmarks.
    virtual qint64 roundTrips() const = 0;

    // Rows carried through the tool, for a destination that cannot read
    // the source. Both calls take every value as the bytes the server
    // stores (no character set conversion) and TIMESTAMP values in UTC, and
    // leave the connection as they found it.
    //
    // Runs one SELECT and hands its rows on as they arrive, in blocks of at
    // most rowsPerBlock, never the whole result in memory; `block` returns
    // false to stop the read there.
    virtual void streamRows(const QString &select, qint64 rowsPerBlock,
                            const std::function<bool(RowBlock &)> &block)
    {
        Q_UNUSED(select);
        Q_UNUSED(rowsPerBlock);
        Q_UNUSED(block);
        throw ServerError(QStringLiteral("Este servidor no lee filas para otro servidor"));
    }
    // Inserts every block `next` fills (false: no more) by `insert`, a
    // statement that ends at VALUES, each block in one round trip; stops at
    // the first statement the server refuses. The rows inserted.
    virtual qint64 insertRows(const QString &insert, const std::function<bool(RowBlock &)> &next)
    {
        Q_UNUSED(insert);
        Q_UNUSED(next);
        throw ServerError(QStringLiteral("Este servidor no recibe filas de otro servidor"));
    }

    // Up to `count` more connections with the same login, each used by a
    // thread of its own; fewer (none) where the server cannot give them.
    virtual std::vector<std::unique_ptr<Session>> openParallelSessions(int count)
    {
        (void)count;
        return {};
    }
};
