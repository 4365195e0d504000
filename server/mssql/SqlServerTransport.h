#pragma once

#include "Engine.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

// An ODBC driver as the driver manager lists it (odbcinst.ini).
struct OdbcDriverEntry
{
    QString name;    // the section name, e.g. "FreeTDS"
    QString library; // its Driver= attribute
};

// The thin layer under the SQL Server engine: one connection, one batch at a
// time. The engine builds every text it sends; tests replace this with a
// recording transport and check those texts. Every failure throws ServerError
// with the server's message, driver prefixes removed.
class SqlServerTransport
{
public:
    virtual ~SqlServerTransport() = default;

    virtual std::vector<OdbcDriverEntry> drivers() = 0;
    // Gives up after loginTimeoutSeconds (plus a small margin) even when the
    // driver itself would wait forever.
    virtual void connect(const QString &connectionString, int loginTimeoutSeconds) = 0;
    // Runs one batch and drains every result of it; the result sets that have
    // columns, in order. The first error of the batch is thrown after all of
    // its results were read.
    virtual std::vector<QueryResultData> execute(const QString &batch) = 0;
    // Asks the server, from another thread, to stop the batch under way. For
    // good: a batch that starts after it fails with errorCancelado() before
    // it is sent.
    virtual void cancel() {}
};

// beforeRegistering, when given, runs in every execute at the last moment a
// cancel still finds no statement to stop: tests hold a batch there to land a
// cancel in that moment, which otherwise lasts a few instructions.
std::unique_ptr<SqlServerTransport>
createOdbcTransport(std::function<void()> beforeRegistering = {});
