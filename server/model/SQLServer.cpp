#include "SQLServer.h"

#include "EnElHiloDelServidor.h"
#include "MariaDbEngine.h"
#include "SqlServerEngine.h"

namespace {

EngineFactory &fabricaActual()
{
    static EngineFactory fabrica;
    return fabrica;
}

std::unique_ptr<Engine> motorPorOmision(const QString &serverName)
{
    if (serverName.startsWith(QLatin1String("mariadb://"), Qt::CaseInsensitive) ||
        serverName.startsWith(QLatin1String("mysql://"), Qt::CaseInsensitive))
        return createMariaDbEngine(serverName);
    return createSqlServerEngine(serverName);
}

[[noreturn]] void sinConexion()
{
    throw ServerError(QStringLiteral("No hay conexion con el servidor"));
}

} // namespace

std::unique_ptr<Engine> createEngine(const QString &serverName)
{
    // A copy: a factory may replace itself while it runs (a one-shot wrapper).
    const EngineFactory fabrica = fabricaActual();
    return fabrica ? fabrica(serverName) : motorPorOmision(serverName);
}

EngineFactory setEngineFactory(EngineFactory factory)
{
    EngineFactory anterior = std::move(fabricaActual());
    fabricaActual() = std::move(factory);
    return anterior;
}

// --- SQLServer --------------------------------------------------------------

std::shared_ptr<SQLServer> SQLServer::create()
{
    return std::shared_ptr<SQLServer>(new SQLServer());
}

void SQLServer::Connect(const QString &server, const QString &login, const QString &password)
{
    // A failed connect leaves the object unconnected, whatever it held before.
    m_engine.reset();
    m_databases.reset();
    std::unique_ptr<Engine> creado = createEngine(server);
    if (!creado)
        throw ServerError(QStringLiteral("No se reconoce el tipo de servidor de '%1'").arg(server));
    if (EnElHiloDelServidor::activas())
        creado->wrapSession(&sesionEnSuHilo);
    std::shared_ptr<Engine> motor = std::move(creado);
    m_conectando = motor;
    struct AlTerminar
    {
        std::shared_ptr<Engine> &conectando;
        ~AlTerminar() { conectando.reset(); }
    } alTerminar{m_conectando};
    motor->connect(server, login, password);
    m_engine = std::move(motor);
    m_databases.reset(new class Databases(m_engine));
}

void SQLServer::Cancel()
{
    if (m_conectando)
        m_conectando->cancel();
    if (m_engine)
        m_engine->cancel();
}

bool SQLServer::Connected() const
{
    return m_engine != nullptr;
}

std::shared_ptr<Databases> SQLServer::Databases()
{
    if (!m_databases)
        sinConexion();
    return m_databases;
}

std::shared_ptr<QueryResults> SQLServer::ExecuteWithResults(const QString &statement)
{
    return std::shared_ptr<QueryResults>(new QueryResults(engine().executeWithResults(statement)));
}

std::shared_ptr<Registry> SQLServer::Registry()
{
    return std::shared_ptr<class Registry>(new class Registry(engine().dataDirectory()));
}

Engine &SQLServer::engine() const
{
    if (!m_engine)
        sinConexion();
    return *m_engine;
}

// --- Databases --------------------------------------------------------------

const QStringList &Databases::names()
{
    if (!m_loaded) {
        m_names = m_engine->databases();
        m_loaded = true;
    }
    return m_names;
}

int Databases::Count()
{
    // Count is where the list is read afresh; the positions that follow refer
    // to that reading, so a walk costs one query, not one per database.
    m_loaded = false;
    return int(names().size());
}

std::shared_ptr<Database> Databases::Item(int position)
{
    const QStringList &lista = names();
    if (position < 1 || position > lista.size())
        throw ServerError(QStringLiteral("No existe la base de datos numero %1 (hay %2)")
                              .arg(position)
                              .arg(lista.size()));
    std::shared_ptr<Database> base(new Database());
    base->m_engine = m_engine;
    base->m_name = lista.at(position - 1);
    return base;
}

std::shared_ptr<Database> Databases::Item(const QString &name)
{
    std::shared_ptr<Database> base(new Database());
    base->m_name = m_engine->resolveDatabase(name);
    base->m_engine = m_engine;
    return base;
}

void Databases::Add(const std::shared_ptr<Database> &database)
{
    if (!database)
        throw ServerError(QStringLiteral("No se indico la base de datos a agregar"));
    if (database->m_engine)
        throw ServerError(
            QStringLiteral("La base de datos '%1' ya esta en el servidor").arg(database->m_name));
    DatabaseDefinition definition;
    definition.name = database->m_name;
    if (database->m_fileGroups)
        for (const auto &archivo :
             database->m_fileGroups->Item(QStringLiteral("PRIMARY"))->DBFiles()->files())
            definition.dataFiles.push_back(archivo->settings());
    if (database->m_transactionLog)
        for (const auto &archivo : database->m_transactionLog->LogFiles()->files())
            definition.logFiles.push_back(archivo->settings());
    m_loaded = false;
    m_engine->createDatabase(definition);
    database->m_engine = m_engine;
}

// --- QueryResults, Registry -------------------------------------------------

int QueryResults::Rows() const
{
    return int(m_data.rows.size());
}

int QueryResults::Columns() const
{
    return int(m_data.columns.size());
}

QString QueryResults::GetColumnString(int row, int column) const
{
    if (row < 1 || row > Rows())
        throw ServerError(
            QStringLiteral("No existe la fila %1 del resultado (hay %2)").arg(row).arg(Rows()));
    const QStringList &fila = m_data.rows[size_t(row - 1)];
    if (column < 1 || column > fila.size())
        throw ServerError(QStringLiteral("No existe la columna %1 del resultado (hay %2)")
                              .arg(column)
                              .arg(fila.size()));
    return fila.at(column - 1);
}

QString Registry::DataDirectory() const
{
    return m_dataDirectory;
}
