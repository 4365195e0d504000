#include "ServerError.h"
#include "SilencioDeRed.h"
#include "SqlServerTransport.h"
#include "SqlServerDialect.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's wide characters are UTF-16");

struct Diagnostic
{
    QString state;
    int native = 0;
    QString text;
};

const SQLWCHAR *wide(const QString &s)
{
    return reinterpret_cast<const SQLWCHAR *>(s.utf16());
}

QString fromWide(const SQLWCHAR *s, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(s), length);
}

// Every record at once: the next call on the handle discards them.
void readDiagnostics(SQLSMALLINT type, SQLHANDLE handle, std::vector<Diagnostic> &out)
{
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::vector<SQLWCHAR> text(1024);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text.data(),
                                      SQLSMALLINT(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= SQLSMALLINT(text.size())) {
            text.resize(size_t(length) + 1);
            rc = SQLGetDiagRecW(type, handle, i, state, &native, text.data(),
                                SQLSMALLINT(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            return;
        out.push_back({fromWide(state, 5), int(native),
                       tsql::stripDriverPrefixes(fromWide(
                           text.data(), std::min<qsizetype>(length, qsizetype(text.size()) - 1)))});
    }
}

bool isError(const Diagnostic &d)
{
    return !d.state.startsWith(QLatin1String("01"));
}

[[noreturn]] void fail(const QString &text, int native, bool lost)
{
    if (lost)
        throw ConexionPerdidaError(text, native);
    throw ServerError(text, native);
}

// lost: the connection is gone, and the error is thrown as such.
[[noreturn]] void throwFirstError(const std::vector<Diagnostic> &diagnostics,
                                  const QString &fallback, bool lost = false)
{
    for (const Diagnostic &d : diagnostics)
        if (d.state == QLatin1String("HYT00"))
            throw ServerError(
                QStringLiteral("Se agoto el tiempo de espera de la conexion con el servidor"));
    // The server's own message (it has a number) before the driver's summary;
    // FreeTDS numbers its own messages from 20000.
    const auto ownOfFreeTds = [](int n) { return n >= 20000 && n < 21000; };
    for (const Diagnostic &d : diagnostics)
        if (isError(d) && d.native != 0 && !ownOfFreeTds(d.native))
            fail(d.text, d.native, lost);
    for (const Diagnostic &d : diagnostics)
        if (isError(d) && d.native != 0)
            fail(d.text, d.native, lost);
    for (const Diagnostic &d : diagnostics)
        if (isError(d))
            fail(d.text, d.native, lost);
    if (!diagnostics.empty())
        fail(diagnostics.front().text, diagnostics.front().native, lost);
    fail(fallback, 0, lost);
}

// A connect runs on a thread of its own: FreeTDS applies the login timeout to
// the TCP connect and the first answer but can wait forever for a server that
// accepted and then stays silent. The caller stops waiting at the deadline;
// a connect that ends later cleans up after itself.
struct ConnectAttempt
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLRETURN rc = SQL_ERROR;
    std::vector<Diagnostic> diagnostics;
};

void freeHandles(SQLHENV env, SQLHDBC dbc, bool connected)
{
    if (dbc != SQL_NULL_HDBC) {
        if (connected)
            SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, env);
}

SQLHENV newEnvironment()
{
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw ServerError(QStringLiteral("No se pudo iniciar ODBC"));
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return env;
}

class OdbcTransport : public SqlServerTransport
{
public:
    explicit OdbcTransport(std::function<void()> beforeRegistering)
        : m_beforeRegistering(std::move(beforeRegistering))
    {
    }
    ~OdbcTransport() override { freeHandles(m_env, m_dbc, true); }

    std::vector<OdbcDriverEntry> drivers() override
    {
        SQLHENV env = newEnvironment();
        std::vector<OdbcDriverEntry> r;
        SQLUSMALLINT direction = SQL_FETCH_FIRST;
        for (;;) {
            SQLWCHAR name[512];
            SQLWCHAR attributes[4096];
            SQLSMALLINT nameLength = 0, attributesLength = 0;
            const SQLRETURN rc = SQLDriversW(env, direction, name, 512, &nameLength, attributes,
                                             4096, &attributesLength);
            if (!SQL_SUCCEEDED(rc))
                break;
            direction = SQL_FETCH_NEXT;
            OdbcDriverEntry e;
            e.name = fromWide(name, std::min<qsizetype>(nameLength, 511));
            // Attributes come as key=value items, each ended by a NUL.
            const SQLWCHAR *p = attributes;
            const SQLWCHAR *end = attributes + std::min<qsizetype>(attributesLength, 4095);
            while (p < end && *p) {
                qsizetype n = 0;
                while (p + n < end && p[n])
                    ++n;
                const QString item = fromWide(p, n);
                if (item.startsWith(QLatin1String("Driver="), Qt::CaseInsensitive))
                    e.library = item.mid(7);
                p += n + 1;
            }
            r.push_back(e);
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return r;
    }

    void connect(const QString &connectionString, int loginTimeoutSeconds) override
    {
        freeHandles(m_env, m_dbc, true);
        m_env = SQL_NULL_HENV;
        m_dbc = SQL_NULL_HDBC;

        auto attempt = std::make_shared<ConnectAttempt>();
        attempt->env = newEnvironment();
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, attempt->env, &attempt->dbc))) {
            freeHandles(attempt->env, SQL_NULL_HDBC, false);
            throw ServerError(QStringLiteral("No se pudo iniciar ODBC"));
        }
        SQLSetConnectAttr(attempt->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(SQLULEN(loginTimeoutSeconds)), 0);

        std::thread([attempt, connectionString] {
            // The driver hands out no socket: the TCP sockets that appear in
            // the process while it connects are its connection's. FreeTDS
            // sets keepalive itself (40 s idle, 2 s between probes, the
            // system's count: about a minute) but nothing for what it sends,
            // which the system would retry for about fifteen minutes; the
            // connection gets the same watch as every other of the tool.
            const std::vector<SocketTcp> antes = socketsTcp();
            const SQLRETURN rc = SQLDriverConnectW(
                attempt->dbc, nullptr, const_cast<SQLWCHAR *>(wide(connectionString)), SQL_NTS,
                nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
            if (SQL_SUCCEEDED(rc))
                vigilarSocketsNuevos(antes);
            std::vector<Diagnostic> diagnostics;
            if (rc != SQL_SUCCESS)
                readDiagnostics(SQL_HANDLE_DBC, attempt->dbc, diagnostics);
            std::lock_guard lock(attempt->mutex);
            attempt->rc = rc;
            attempt->diagnostics = std::move(diagnostics);
            attempt->finished = true;
            if (attempt->abandoned)
                freeHandles(attempt->env, attempt->dbc, SQL_SUCCEEDED(rc));
            attempt->done.notify_all();
        }).detach();

        std::unique_lock lock(attempt->mutex);
        const auto deadline = std::chrono::seconds(loginTimeoutSeconds) + std::chrono::seconds(2);
        if (!attempt->done.wait_for(lock, deadline, [&] { return attempt->finished; })) {
            attempt->abandoned = true;
            throw ServerError(
                QStringLiteral("Se agoto el tiempo de espera de la conexion con el servidor"));
        }
        if (!SQL_SUCCEEDED(attempt->rc)) {
            freeHandles(attempt->env, attempt->dbc, false);
            throwFirstError(attempt->diagnostics,
                            QStringLiteral("No se pudo conectar con el servidor"));
        }
        m_env = attempt->env;
        m_dbc = attempt->dbc;
    }

    std::vector<QueryResultData> execute(const QString &batch) override
    {
        if (m_dbc == SQL_NULL_HDBC)
            throw ServerError(QStringLiteral("No hay conexion con el servidor"));
        SQLHSTMT st = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &st))) {
            std::vector<Diagnostic> d;
            readDiagnostics(SQL_HANDLE_DBC, m_dbc, d);
            throwFirstError(d, QStringLiteral("No se pudo preparar la sentencia"));
        }
        struct Free
        {
            OdbcTransport *transport;
            SQLHSTMT st;
            ~Free()
            {
                {
                    std::lock_guard lock(transport->m_cancelMutex);
                    transport->m_running = SQL_NULL_HSTMT;
                }
                SQLFreeHandle(SQL_HANDLE_STMT, st);
            }
        } freeStatement{this, st};
        if (m_beforeRegistering)
            m_beforeRegistering();
        {
            // Registered and checked in one step under the cancel's lock: a
            // cancel either finds this statement to stop or has left its mark
            // here. Without the mark, a cancel that came after the engine's
            // own check found nothing to stop, and the batch ran to its end.
            std::lock_guard lock(m_cancelMutex);
            m_running = st;
            if (m_cancelled)
                throw errorCancelado();
        }

        std::vector<Diagnostic> diagnostics;
        std::vector<QueryResultData> results;
        SQLRETURN rc = SQLExecDirectW(st, const_cast<SQLWCHAR *>(wide(batch)), SQL_NTS);
        bool failedSilently = false;
        // Every result of the batch, so that no later statement's error is
        // lost; the bound only guards against a driver that never says it is
        // done (a batch of ours has a few statements, a GO n repeats a batch,
        // not a statement).
        constexpr int maxResults = 100000;
        for (int result = 0;; ++result) {
            if (rc == SQL_INVALID_HANDLE)
                throw ServerError(QStringLiteral("Error interno de ODBC (handle invalido)"));
            const size_t before = diagnostics.size();
            if (rc != SQL_SUCCESS && rc != SQL_NO_DATA)
                readDiagnostics(SQL_HANDLE_STMT, st, diagnostics);
            if (connectionLost(diagnostics))
                break;
            // A failure the driver reports without a record is still a failure.
            if (rc == SQL_ERROR && diagnostics.size() == before)
                failedSilently = true;
            if (SQL_SUCCEEDED(rc))
                readResultSet(st, results, diagnostics);
            // Once the driver has answered SQL_ERROR without a record, the
            // driver manager answers SQL_NO_DATA to every later call.
            if (rc == SQL_ERROR && diagnostics.size() == before)
                break;
            if (result >= maxResults)
                throw ServerError(
                    QStringLiteral("El lote devolvio mas de %1 resultados").arg(maxResults));
            rc = SQLMoreResults(st);
            if (rc == SQL_NO_DATA)
                break;
        }
        // A connection found gone is thrown as such: FreeTDS words a link
        // gone silent under a batch "Unknown error" (HY000), and says it is
        // dead only when asked.
        if (std::any_of(diagnostics.begin(), diagnostics.end(), isError))
            throwFirstError(diagnostics, {}, connectionLost(diagnostics) || isDead());
        if (failedSilently)
            fail(QStringLiteral("El servidor rechazo el lote sin dar el motivo"), 0, isDead());
        return results;
    }

    void cancel() override
    {
        // SQLCancel is the one call ODBC allows on a statement another thread
        // is executing: the server stops the batch, which then fails. The mark
        // stays for every later batch: the application is ending.
        std::lock_guard lock(m_cancelMutex);
        m_cancelled = true;
        if (m_running != SQL_NULL_HSTMT)
            SQLCancel(m_running);
    }

private:
    bool isDead() const
    {
        SQLUINTEGER dead = SQL_CD_FALSE;
        const SQLRETURN rc = SQLGetConnectAttr(m_dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
        return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
    }

    static bool connectionLost(const std::vector<Diagnostic> &diagnostics)
    {
        for (const Diagnostic &d : diagnostics)
            if (d.state.startsWith(QLatin1String("08")))
                return true;
        return false;
    }

    static void readResultSet(SQLHSTMT st, std::vector<QueryResultData> &results,
                              std::vector<Diagnostic> &diagnostics)
    {
        SQLSMALLINT columnCount = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(st, &columnCount)) || columnCount <= 0)
            return;
        QueryResultData data;
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columnCount); ++c) {
            SQLWCHAR name[512];
            SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeColW(st, c, name, 512, &nameLength, &type, &size, &digits, &nullable);
            data.columns.append(fromWide(name, std::min<qsizetype>(nameLength, 511)));
        }
        for (;;) {
            const SQLRETURN rc = SQLFetch(st);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc)) {
                readDiagnostics(SQL_HANDLE_STMT, st, diagnostics);
                break;
            }
            QStringList row;
            for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columnCount); ++c)
                row.append(readValue(st, c, diagnostics));
            data.rows.push_back(std::move(row));
        }
        results.push_back(std::move(data));
    }

    // Long values come in pieces; NULL reads as empty text.
    static QString readValue(SQLHSTMT st, SQLUSMALLINT column, std::vector<Diagnostic> &diagnostics)
    {
        QString value;
        constexpr SQLLEN chunkChars = 4096;
        SQLWCHAR buffer[chunkChars + 1];
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc =
                SQLGetData(st, column, SQL_C_WCHAR, buffer, sizeof(buffer), &indicator);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc)) {
                readDiagnostics(SQL_HANDLE_STMT, st, diagnostics);
                break;
            }
            if (indicator == SQL_NULL_DATA)
                return {};
            const bool truncated =
                indicator == SQL_NO_TOTAL || indicator > SQLLEN(chunkChars * sizeof(SQLWCHAR));
            const qsizetype chars =
                truncated ? chunkChars : qsizetype(indicator / SQLLEN(sizeof(SQLWCHAR)));
            value += fromWide(buffer, chars);
            if (rc == SQL_SUCCESS || !truncated)
                break;
        }
        return value;
    }

    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    const std::function<void()> m_beforeRegistering;
    std::mutex m_cancelMutex;
    SQLHSTMT m_running = SQL_NULL_HSTMT;
    bool m_cancelled = false; // under m_cancelMutex
};

} // namespace

std::unique_ptr<SqlServerTransport> createOdbcTransport(std::function<void()> beforeRegistering)
{
    return std::make_unique<OdbcTransport>(std::move(beforeRegistering));
}
