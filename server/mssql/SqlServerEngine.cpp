#include "SqlServerEngine.h"

#include "ServerError.h"

namespace {

// Placeholder until the SQL Server engine is built: every connect fails clearly.
class SqlServerPendiente : public Engine
{
public:
    [[noreturn]] static void pendiente()
    {
        throw ServerError(QStringLiteral("Este tipo de servidor (SQL Server) aun no esta disponible"));
    }
    void connect(const QString &, const QString &, const QString &) override { pendiente(); }
    QStringList databases() override { pendiente(); }
    QString resolveDatabase(const QString &) override { pendiente(); }
    std::vector<TableInfo> tables(const QString &) override { pendiente(); }
    std::vector<ColumnInfo> columns(const QString &, const TableInfo &) override { pendiente(); }
    std::vector<ModuleInfo> functions(const QString &) override { pendiente(); }
    std::vector<ModuleInfo> procedures(const QString &) override { pendiente(); }
    QString scriptTable(const QString &, const TableInfo &, qint64) override { pendiente(); }
    QString scriptFunction(const QString &, const ModuleInfo &, qint64) override { pendiente(); }
    QString scriptProcedure(const QString &, const ModuleInfo &, qint64) override { pendiente(); }
    void executeImmediate(const QString &, const QString &) override { pendiente(); }
    QueryResultData executeWithResults(const QString &) override { pendiente(); }
    QString dataDirectory() override { pendiente(); }
    void createDatabase(const DatabaseSpec &) override { pendiente(); }
    QString quoteIdentifier(const QString &n) const override { return n; }
    QString qualifiedTable(const QString &, const TableInfo &t) const override { return t.name; }
    QString collationQuery() const override { return {}; }
    QString insertBatch(const QString &, const QString &s, bool) const override { return s; }
    bool databasesHaveFiles() const override { return true; }
    qint64 roundTrips() const override { return 0; }
};

} // namespace

std::unique_ptr<Engine> createSqlServerEngine(const QString &)
{
    return std::make_unique<SqlServerPendiente>();
}
