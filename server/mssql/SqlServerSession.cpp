/*
 * Sends T-SQL over a transport it owns and counts the round trips. useDatabase, execute and query
 * all end in queryAll, the one place where a batch is counted and where it is refused after a
 * cancel, so a new kind of call belongs on top of it. connect goes to the transport by itself and
 * has to come first.
 */
#include "SqlServerSession.h"

#include "ConfianzaTls.h"
#include "ServerError.h"
#include "SqlServerDialect.h"

#include <QFileInfo>

SqlServerSession::SqlServerSession(std::unique_ptr<SqlServerTransport> transport,
                                   const SqlServerOptions &options)
    : m_transport(std::move(transport)), m_options(options)
{
}

void SqlServerSession::connect(const QString &server, const QString &login,
                               const QString &password)
{
    const tsql::OdbcDriver driver = tsql::chooseDriver(
        m_transport->drivers(), [](const QString &path) { return QFileInfo::exists(path); });
    const ConfianzaTls confianza = confianzaPara(server);
    const QString text =
        tsql::connectionString(driver, server, login, password, confianza.exigirTls);
    ++m_roundTrips;
    m_transport->connect(text, m_options.loginTimeoutSeconds);
    // The drivers are not given a CA or a certificate to check (FreeTDS 1.3
    // takes them only from freetds.conf): say so beside the server.
    anotarAvisoDelEnlace(server,
                         QStringLiteral("El certificado de SQL Server no se verifica: la conexion "
                                        "puede ir cifrada, pero no se comprueba que el servidor "
                                        "sea quien dice ser"));
}

void SqlServerSession::useDatabase(const QString &database)
{
    execute(QStringLiteral("USE ") + tsql::quoteIdentifier(database));
}

void SqlServerSession::execute(const QString &sql)
{
    queryAll(sql);
}

QueryResultData SqlServerSession::query(const QString &sql)
{
    const std::vector<QueryResultData> r = queryAll(sql);
    // A batch that gives no results yields an empty QueryResultData, not an error; results after
    // the first are dropped.
    return r.empty() ? QueryResultData{} : r.front();
}

std::vector<QueryResultData> SqlServerSession::queryAll(const QString &sql)
{
    if (m_cancelled)
        throw errorCancelado();
    ++m_roundTrips;
    return m_transport->execute(sql);
}

void SqlServerSession::cancel()
{
    // The flag goes up before the transport is told, so a batch that has not yet passed queryAll's
    // check is refused there. Nothing lowers it again: a cancelled session sends no more batches.
    m_cancelled = true;
    m_transport->cancel();
}
