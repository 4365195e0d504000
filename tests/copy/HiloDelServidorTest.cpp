/*
 * Runs database copies by clicking the copy button of a real frmProceso and then checks which
 * thread each noted statement went out on. Each test puts an engine factory in place that wraps
 * the real session or transport in a class that notes the thread in a shared Registro and then
 * forwards the call. A timer answers the message boxes while the click is still running, and
 * esperarHilos judges the record once it returns. The order matters: the window's thread id goes
 * into the Registro and the factory is swapped before the window exists, and the earlier factory
 * is put back afterwards.
 */
#include "CopiaComun.h"

#include "AjustesDePrueba.h"

#include "EnElHiloDelServidor.h"
#include "MariaDbEngine.h"
#include "MariaDbSession.h"
#include "Catalogo.h"
#include "SqlServerEngine.h"
#include "SqlServerTransport.h"
#include "TransporteGrabador.h"

#include "frmProceso.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <mutex>
#include <thread>

// A whole copy through the window (offscreen): every statement an engine's
// session sends, its catalog's reads among them, runs off the window's
// thread; those of the run's own session all on one thread, the server's.

namespace {

// Where each statement went from, as the sessions under an engine note it.
struct Registro
{
    // Guards the lists below, since sessions on several threads may add to them at once.
    std::mutex cerrojo;
    std::vector<std::thread::id> principal; // the engine's own session
    std::vector<std::thread::id> aparte;    // the sessions opened beside it
    QStringList enGui;                      // statements sent from the window's thread
    // Must be set before any session notes a call: anotar compares against it, and a default id
    // matches no running thread, so enGui would stay empty whatever happened.
    std::thread::id gui;

    // Runs on the caller's own thread, before the call is forwarded, so a statement that then
    // throws is still on record.
    void anotar(bool delPrincipal, const QString &texto)
    {
        const std::thread::id hilo = std::this_thread::get_id();
        std::lock_guard<std::mutex> cierre(cerrojo);
        (delPrincipal ? principal : aparte).push_back(hilo);
        // Only the first 120 characters are kept, enough to recognise the statement in a failure
        // message without printing a whole batch of rows.
        if (hilo == gui)
            enGui.append(texto.left(120));
    }
};

// The real MariaDB session, noting the thread of every call that talks to
// the server; the sessions it opens beside are noted too.
class SesionQueAnota : public mariadb::MariaDbSession
{
public:
    // Takes ownership of the real session but shares the record, which the test reads after the
    // sessions may be gone. The flag principal picks the list this session's calls land in.
    SesionQueAnota(std::unique_ptr<mariadb::MariaDbSession> real,
                   std::shared_ptr<Registro> registro, bool principal)
        : m_real(std::move(real)), m_registro(std::move(registro)), m_principal(principal)
    {
    }

    void connect(const QString &s, const QString &l, const QString &p) override
    {
        m_registro->anotar(m_principal, QStringLiteral("(connect)"));
        m_real->connect(s, l, p);
    }
    void useDatabase(const QString &d) override
    {
        m_registro->anotar(m_principal, QStringLiteral("USE ") + d);
        m_real->useDatabase(d);
    }
    void execute(const QString &sql) override
    {
        m_registro->anotar(m_principal, sql);
        m_real->execute(sql);
    }
    QueryResultData query(const QString &sql) override
    {
        m_registro->anotar(m_principal, sql);
        return m_real->query(sql);
    }
    std::vector<QueryResultData> queryAll(const QString &sql) override
    {
        m_registro->anotar(m_principal, sql);
        return m_real->queryAll(sql);
    }
    std::vector<std::unique_ptr<Session>> openParallelSessions(int n) override
    {
        // Opening the extra sessions is noted against the session that opens them; what they do
        // later goes to aparte.
        m_registro->anotar(m_principal, QStringLiteral("(openParallelSessions)"));
        std::vector<std::unique_ptr<Session>> abiertas;
        // Each opened session is wrapped in turn, or its statements would go unnoted. Ownership
        // passes from s through release() into the new wrapper. The static_cast is unchecked and
        // relies on the MariaDB session opening only sessions of its own kind.
        for (std::unique_ptr<Session> &s : m_real->openParallelSessions(n))
            abiertas.push_back(std::make_unique<SesionQueAnota>(
                std::unique_ptr<mariadb::MariaDbSession>(
                    static_cast<mariadb::MariaDbSession *>(s.release())),
                m_registro, false));
        return abiertas;
    }
    // From here on the calls are forwarded without a note, so they count neither as statements
    // from the window's thread nor as a change of thread. A cancel pressed in the window, for one,
    // leaves no trace in the record.
    qint64 affectedRows() const override { return m_real->affectedRows(); }
    void interrupt() override { m_real->interrupt(); }
    void clearInterrupt() override { m_real->clearInterrupt(); }
    void cancel() override { m_real->cancel(); }
    void keepAlive() override { m_real->keepAlive(); }
    int keepAliveIntervalMs() const override { return m_real->keepAliveIntervalMs(); }
    qint64 sessionId() const override { return m_real->sessionId(); }
    qint64 roundTrips() const override { return m_real->roundTrips(); }

    QString literal(const QString &t) override { return m_real->literal(t); }
    bool backslashEscapes() override { return m_real->backslashEscapes(); }
    bool isMariaDb() const override { return m_real->isMariaDb(); }
    bool loadsInBulk() const override { return m_real->loadsInBulk(); }
    Engine::WriteSetLimits writeSetLimits() const override { return m_real->writeSetLimits(); }
    bool cancelled() const override { return m_real->cancelled(); }
    int readBeside(const QByteArray &sql, QueryResultData &d) override
    {
        return m_real->readBeside(sql, d);
    }

private:
    std::unique_ptr<mariadb::MariaDbSession> m_real;
    std::shared_ptr<Registro> m_registro;
    bool m_principal;
};

// SQL Server's transport, noting the thread of every batch and connect.
class TransporteQueAnota : public SqlServerTransport
{
public:
    TransporteQueAnota(std::unique_ptr<SqlServerTransport> real, std::shared_ptr<Registro> registro)
        : m_real(std::move(real)), m_registro(std::move(registro))
    {
    }
    std::vector<OdbcDriverEntry> drivers() override { return m_real->drivers(); }
    void connect(const QString &cadena, int segundos) override
    {
        // Every call is noted as principal, because a transport cannot tell whose it is. All
        // transports sharing one Registro must therefore be used from a single thread for
        // esperarHilos to pass.
        m_registro->anotar(true, QStringLiteral("(connect)"));
        m_real->connect(cadena, segundos);
    }
    std::vector<QueryResultData> execute(const QString &batch) override
    {
        m_registro->anotar(true, batch);
        return m_real->execute(batch);
    }
    void cancel() override { m_real->cancel(); }

private:
    std::unique_ptr<SqlServerTransport> m_real;
    std::shared_ptr<Registro> m_registro;
};

// Clicks "Copiar Base de datos" on a shown window whose boxes are filled in,
// answering every box Yes (or OK); the texts of the boxes, in order.
QStringList copiarDesdeLaVentana(frmProceso &w)
{
    QStringList cuadros;
    // The boxes are modal and block the click below, so they can only be answered from inside
    // their own event loop; a timer started beforehand fires there.
    QTimer contestador;
    contestador.setInterval(10);
    QObject::connect(&contestador, &QTimer::timeout, [&] {
        auto *cuadro = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Most ticks find no box, or one not shown yet; they leave it for the next tick, 10 ms
        // later.
        if (!cuadro || !cuadro->isVisible())
            return;
        cuadros.append(cuadro->text());
        // A question is answered Yes; a notice without that button falls back to OK. Clicking
        // closes the box, so the next tick does not list it again.
        QAbstractButton *boton = cuadro->button(QMessageBox::Yes);
        if (!boton)
            boton = cuadro->button(QMessageBox::Ok);
        if (boton)
            boton->click();
    });
    contestador.start();
    // Returns only when the button's slot does. The callers count on the whole run, its final box
    // included, fitting inside this call.
    w.cmdCopiar->click();
    contestador.stop();
    return cuadros;
}

// The same through a new window over a settings store of its own, its
// boxes filled in with these connection fields and databases.
QStringList copiarDesdeUnaVentana(const QString &servidor, const QString &usuario,
                                  const QString &contrasena, const QString &origen,
                                  const QString &destino)
{
    // Declared before the store and the window so that it is destroyed after them, and the folder
    // outlives both.
    QTemporaryDir carpeta;
    Configuracion configuracion(ubicacionDePrueba(carpeta));
    frmProceso w(configuracion);
    w.show();
    w.txtOrigenServidor->setText(servidor);
    w.txtOrigenUsuario->setText(usuario);
    w.txtOrigenContrasena->setText(contrasena);
    // The database names are typed as text, so they need not be in the combo's list.
    w.cmbOrigenBase->setEditText(origen);
    w.cmbDestinoBase->setEditText(destino);
    return copiarDesdeLaVentana(w);
}

// The caller must hold registro.cerrojo. It is not taken here, and locking it a second time on the
// same thread would be undefined for a std::mutex.
void esperarHilos(const Registro &registro)
{
    // Stops here on an empty record, since front() below needs an element. The ASSERT leaves only
    // this function, not the test that called it.
    ASSERT_FALSE(registro.principal.empty()) << "ninguna sentencia paso por la sesion";
    EXPECT_TRUE(registro.enGui.isEmpty())
        << "sentencias enviadas desde el hilo de la ventana:\n"
        << registro.enGui.join(QLatin1Char('\n')).toStdString();
    // Comparing each id with the first is enough to prove they are all equal. The sessions in
    // aparte may use threads of their own and are held only to the enGui check.
    for (const std::thread::id hilo : registro.principal)
        EXPECT_EQ(hilo, registro.principal.front()) << "la sesion de la corrida cambio de hilo";
    EXPECT_NE(registro.principal.front(), registro.gui);
}

// Puts the engine factory back in TearDown, which runs even when an ASSERT ends the test early. A
// test must store what setEngineFactory returns in m_fabricaPrevia.
class HiloDelServidor : public PruebaCopia
{
protected:
    void TearDown() override
    {
        setEngineFactory(m_fabricaPrevia);
        PruebaCopia::TearDown();
    }
    EngineFactory m_fabricaPrevia;
};

} // namespace

TEST_F(HiloDelServidor, EnUnaCopiaPorLaVentanaNingunaSentenciaSaleDelHiloDeLaVentana)
{
    auto registro = std::make_shared<Registro>();
    registro->gui = std::this_thread::get_id();
    // The lambda holds its own shared_ptr, so the record lives as long as the factory or any
    // session made by it.
    m_fabricaPrevia = setEngineFactory([registro](const QString &nombre) {
        return createMariaDbEngine(std::make_unique<SesionQueAnota>(
            mariadb::createMariaDbSession(nombre), registro, true));
    });

    frmProceso w(*m_configuracion);
    w.show();
    w.txtOrigenServidor->setText(servidorPrueba().servidor);
    w.txtOrigenUsuario->setText(servidorPrueba().usuario);
    w.txtOrigenContrasena->setText(servidorPrueba().contrasena);
    w.cmbOrigenBase->setEditText(m_origen);
    w.cmbDestinoBase->setEditText(m_destino);
    const QStringList cuadros = copiarDesdeLaVentana(w);

    ASSERT_FALSE(cuadros.isEmpty());
    // The last box tells a finished run from one that stopped at an error, whose thread record
    // would prove little.
    EXPECT_EQ(cuadros.back(), QStringLiteral("Proceso terminado"));
    EXPECT_EQ(filas(m_destino, QStringLiteral("pedidos")), filas(m_origen, QStringLiteral("pedidos")));
    std::lock_guard<std::mutex> cierre(registro->cerrojo);
    esperarHilos(*registro);
}

// The same on the SQL Server engine over a recording transport: its session,
// catalog and thread wrapper are the real ones, the server's answers are the
// recording's (one table of two rows, a function and a procedure).
TEST(HiloDelServidorSqlServer, GrabadaEnUnaCopiaPorLaVentanaNingunaSentenciaSaleDelHiloDeLaVentana)
{
    using namespace catalogo_prueba;
    auto estado = std::make_shared<TransporteGrabador::Estado>();
    // Each answer is tied to a fragment of the batch's text, so changing that wording in the
    // engine means changing the fragment here.
    estado->responder(QStringLiteral("AS login_permisos"),
                      Vista({"login_permisos", "sysadmin"}).fila({"sa", "1"}));
    estado->responder(QStringLiteral("'ProductVersion'"), Vista({"version"}).fila({"16.0.1000.6"}));
    estado->responder(QStringLiteral("fn_helpcollations"),
                      Vista({"Name", "Description"}).fila({"Latin1_General_CI_AS", "x"}));
    estado->responder(QStringLiteral("WHERE name = N'Origen'"), Vista({"name"}).fila({"Origen"}));
    estado->responder(QStringLiteral("WHERE name = N'Destino'"), Vista({"name"}).fila({"Destino"}));
    estado->responder(QStringLiteral("FROM sys.databases ORDER BY name"),
                      Vista({"name"}).fila({"Destino"}).fila({"Origen"}));
    // The count reported for the insert, 2, stands for the table's two rows.
    estado->responder(QStringLiteral("filas_insertadas_orveldata"),
                      Vista({"filas_insertadas_orveldata"}).fila({"2"}));
    Base base;
    base.tabla(1, QStringLiteral("clientes"))
        .columna(1, 1, QStringLiteral("id"),
                 {{"is_identity", "1"}, {"seed_value", "1"}, {"increment_value", "1"}})
        .columna(1, 2, QStringLiteral("nombre"),
                 {{"type_name", "varchar"},
                  {"base_type_name", "varchar"},
                  {"max_length", "40"},
                  {"collation_name", "Latin1_General_CI_AS"}})
        .clave(1, QStringLiteral("PK_clientes"), QStringLiteral("PK"), 1, 1, QStringLiteral("id"));
    base.funciones.fila({"20", "doblar", "dbo", "FN",
                         "CREATE FUNCTION doblar(@x int) RETURNS int AS BEGIN RETURN 2*@x END",
                         "1", "1"});
    // The type is "P " with a trailing space because sys.objects keeps it as char(2); "FN" above
    // fills both places.
    base.procedimientos.fila(
        {"21", "sp_contar", "dbo", "P ", "CREATE PROCEDURE sp_contar AS SELECT 1", "1", "1"});
    // Both databases answer with the same catalog, so the destination already shows the table, the
    // function and the procedure.
    base.responder(*estado, QStringLiteral("Origen"));
    base.responder(*estado, QStringLiteral("Destino"));

    auto registro = std::make_shared<Registro>();
    registro->gui = std::this_thread::get_id();
    const EngineFactory previa = setEngineFactory([registro, estado](const QString &nombre) {
        return createSqlServerEngine(
            nombre, std::make_unique<TransporteQueAnota>(
                        std::make_unique<TransporteGrabador>(estado), registro));
    });
    const QStringList cuadros =
        copiarDesdeUnaVentana(QStringLiteral("db1,1433"), QStringLiteral("sa"),
                              QStringLiteral("clave"), QStringLiteral("Origen"),
                              QStringLiteral("Destino"));
    // Restored before the first ASSERT, which would otherwise leave the recording factory in place
    // for later tests.
    setEngineFactory(previa);

    ASSERT_FALSE(cuadros.isEmpty());
    EXPECT_EQ(cuadros.back(), QStringLiteral("Proceso terminado"));
    std::lock_guard<std::mutex> cierre(registro->cerrojo);
    // The run reached the rows: the insert went through the session too.
    QStringList enviados;
    {
        // The sent batches are copied under the recording's own lock, which is separate from the
        // registro's, and searched after it is released.
        std::lock_guard<std::mutex> cierreGrabacion(estado->cerrojo);
        enviados = estado->enviados;
    }
    EXPECT_FALSE(enviados.filter(QStringLiteral("INSERT INTO [Destino].[dbo].[clientes]")).isEmpty());
    esperarHilos(*registro);
}

// The same on a T-SQL server named by ORVELDATA_TEST_MSSQL="server;login;password";
// skipped without one.
TEST(HiloDelServidorSqlServer, EnUnaCopiaPorLaVentanaNingunaSentenciaSaleDelHiloDeLaVentana)
{
    // An unset variable splits into one empty part, so the size check skips the test.
    const QStringList partes = qEnvironmentVariable("ORVELDATA_TEST_MSSQL").split(QLatin1Char(';'));
    if (partes.size() < 3 || partes.at(0).isEmpty())
        GTEST_SKIP() << "ORVELDATA_TEST_MSSQL no nombra un SQL Server "
                        "(\"servidor;usuario;contrasena\")";
    // Everything after the second semicolon is the password, so "srv;sa;a;b" gives "a;b".
    const QString servidor = partes.at(0), usuario = partes.at(1),
                  contrasena = partes.mid(2).join(QLatin1Char(';'));
    const QString origen = QStringLiteral("hilo_srv_o"), destino = QStringLiteral("hilo_srv_d");
    // Created and connected before the factory is swapped. Its statements go out from this thread,
    // the window's, and would show up in enGui if they were noted.
    auto preparar = SQLServer::create();
    preparar->Connect(servidor, usuario, contrasena);
    // Drops what an interrupted run may have left, so each run starts from empty databases.
    const auto recrear = [&](const QString &base) {
        const QString b = preparar->engine().quoteIdentifier(base);
        preparar->ExecuteWithResults(QStringLiteral("IF DB_ID(N'%1') IS NOT NULL DROP DATABASE %2")
                                         .arg(base, b));
        preparar->ExecuteWithResults(QStringLiteral("CREATE DATABASE ") + b);
    };
    recrear(origen);
    recrear(destino);
    // Ends in master so this connection does not stay inside the source database, which could not
    // be dropped while in use.
    preparar->ExecuteWithResults(
        QStringLiteral("USE [%1]; CREATE TABLE dbo.clientes (id INT IDENTITY PRIMARY KEY, "
                       "nombre NVARCHAR(40)); INSERT INTO dbo.clientes (nombre) VALUES (N'a'), "
                       "(N'b'); USE master")
            .arg(origen));

    auto registro = std::make_shared<Registro>();
    registro->gui = std::this_thread::get_id();
    const EngineFactory previa = setEngineFactory([registro](const QString &nombre) {
        return createSqlServerEngine(
            nombre, std::make_unique<TransporteQueAnota>(createOdbcTransport(), registro));
    });
    const QStringList cuadros =
        copiarDesdeUnaVentana(servidor, usuario, contrasena, origen, destino);
    setEngineFactory(previa);
    // Read before the databases are dropped, and checked afterwards, so a failed check leaves
    // neither of them on the server.
    const auto copiadas = preparar->ExecuteWithResults(
        QStringLiteral("SELECT COUNT(*) FROM [%1].dbo.clientes").arg(destino));
    for (const QString &base : {origen, destino})
        preparar->ExecuteWithResults(QStringLiteral("DROP DATABASE ") +
                                     preparar->engine().quoteIdentifier(base));

    ASSERT_FALSE(cuadros.isEmpty());
    EXPECT_EQ(cuadros.back(), QStringLiteral("Proceso terminado"));
    ASSERT_EQ(copiadas->Rows(), 1);
    // Positions count from 1: (1, 1) is the only cell of the single row, and 2 matches the rows
    // 'a' and 'b' inserted above.
    EXPECT_EQ(copiadas->GetColumnString(1, 1), QStringLiteral("2"));
    std::lock_guard<std::mutex> cierre(registro->cerrojo);
    esperarHilos(*registro);
}
