#pragma once

#include "Session.h"
#include "SqlServerTransport.h"

#include <atomic>
#include <memory>

struct SqlServerOptions
{
    int loginTimeoutSeconds = 5;
};

// SQL Server's session: the connection string built from the name, the
// login and the driver installed, and every batch sent over the transport
// (ODBC, or a recording one in tests). One connection; no parallel ones.
class SqlServerSession : public Session
{
public:
    SqlServerSession(std::unique_ptr<SqlServerTransport> transport, const SqlServerOptions &options);

    void connect(const QString &server, const QString &login, const QString &password) override;
    void useDatabase(const QString &database) override;
    void execute(const QString &sql) override;
    QueryResultData query(const QString &sql) override;
    std::vector<QueryResultData> queryAll(const QString &sql) override;
    // Counted by the engine from its batches' own results.
    qint64 affectedRows() const override { return -1; }
    void cancel() override;
    qint64 roundTrips() const override { return m_roundTrips; }

private:
    std::unique_ptr<SqlServerTransport> m_transport;
    SqlServerOptions m_options;
    qint64 m_roundTrips = 0;
    std::atomic<bool> m_cancelled{false};
};
