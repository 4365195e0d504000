/*
 * Runs the database layer against live MariaDB and SQL Server servers and checks that both behave
 * alike through the same objects. A fixture picks its target, connects, creates databases named
 * after the running test, and drops them at the end. Most tests build a source database, take
 * scripts from its catalog, run them in a second database and compare catalogs, rows or error
 * codes. Where a target records a known difference, the test skips and names it instead of
 * failing. Handles to databases must be released before the cleanup, because a database with an
 * open connection may refuse to be dropped.
 */
#include "BasesDePrueba.h"
#include "Objetivos.h"
#include "SQLServer.h"

#include <QHash>
#include <iostream>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

// The engine contract: every operation the application uses of the layer,
// run against each reachable server through the engine-neutral objects only.

namespace {

// GoogleTest streams take a std::string but not a QString, so failure messages pass through here.
// The result is UTF-8, which keeps accented names readable in the report.
std::string texto(const QString &s)
{
    return s.toStdString();
}

// A database name of this test alone: tests of the suite run at the same
// time on the one server.
QString nombreDePrueba(const QString &sufijo = {})
{
    // GoogleTest returns null here when no test is running, so this function may be called only
    // from a test body or a fixture's SetUp and TearDown, not from a static initializer or a
    // suite's instantiation.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // For a parameterized test the suite name carries the instantiation prefix and the test name
    // carries the parameter. "Motores/ContratoMotor" and "ItemPorPosicion.../MariaDB" therefore
    // give different database names for the two engines.
    QString nombre =
        QStringLiteral("ctr_%1_%2")
            .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    nombre = nombre.toLower();
    // GoogleTest puts a slash between the parts of a parameterized name; that slash, like anything
    // else outside ASCII letters and digits, becomes an underscore. The result is a plain name, so
    // tests that are not about quoting do not depend on it.
    for (QChar &c : nombre)
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            c = QLatin1Char('_');
    // Keeps the end of the name, where the test and the engine stand, and drops the shared start.
    // The longest suffix used here, "_no_existe", has 10 characters, so the result reaches 62 at
    // most and fits MariaDB's limit of 64. Two tests whose last 52 characters agree would share a
    // database.
    return nombre.right(52) + sufijo;
}

// The names that the placeholders of the fixture's DDL expand to. They are kept unquoted here and
// quoted when ddl() inserts them, so a test can replace any of them with a name that needs quoting
// and still compare it with what the catalog returns.
struct Nombres
{
    QString padre = QStringLiteral("padre");
    QString hija = QStringLiteral("hija");
    QString vista = QStringLiteral("vista");
    QString funcion = QStringLiteral("doblar");
    QString procedimiento = QStringLiteral("sumar_uno");
    QString columna = QStringLiteral("nombre");
};

// Holds the connection and the helpers without deriving from ::testing::Test. Each fixture can
// then combine it with the GoogleTest base it needs: a plain test, or one parameterized by an
// engine name, a tuple or a case from a table.
class BaseDeContrato
{
protected:
    // Points at the entry that objetivo() returns by reference, and is not owned. It is null until
    // a SetUp has run, and the other helpers read it without checking.
    const Objetivo *m_objetivo = nullptr;
    // Stays null when the target is not available. limpiar() relies on that to know that there is
    // nothing to drop.
    std::shared_ptr<SQLServer> m_servidor;
    // The databases to drop at the end. A name is added before the database is created, so one
    // whose creation fails halfway is still cleaned up.
    QStringList m_basesCreadas;

    // Returns false, without connecting, when the target is not reachable; the caller then skips
    // with the target's reason. A connection that fails on an available target throws ServerError
    // out of SetUp, so it counts as a failure and not as a skip.
    bool preparar(const QString &motor)
    {
        m_objetivo = &objetivo(motor);
        if (!m_objetivo->disponible)
            return false;
        m_servidor = conectar();
        return true;
    }

    // Gives a new connection on each call. Tests use a second one to start with nothing read from
    // the catalog, or to have a connection they can cancel without losing m_servidor.
    std::shared_ptr<SQLServer> conectar() const
    {
        auto servidor = SQLServer::create();
        servidor->Connect(m_objetivo->servidor, m_objetivo->usuario, m_objetivo->contrasena);
        return servidor;
    }

    void limpiar()
    {
        // GoogleTest calls TearDown even when SetUp skipped, so this must cope with a fixture that
        // never connected.
        if (!m_servidor)
            return;
        // Off the test's connection first: it may still be inside a database
        // it made.
        m_servidor.reset();
        // The test's own connection is gone by now, so the helper receives a function that opens
        // new ones instead of a connection to reuse.
        borrarBasesDePrueba([this] { return conectar(); }, m_basesCreadas,
                            m_objetivo->baseEnUsoNoSeBorra);
    }

    // Quotes by the rules of the connected engine, so one test text serves both. It needs a live
    // m_servidor and cannot be used after limpiar().
    QString q(const QString &nombre) const { return m_servidor->engine().quoteIdentifier(nombre); }

    void borrarBase(const QString &base)
    {
        borrarBaseDePrueba(*m_servidor, base, m_objetivo->baseEnUsoNoSeBorra);
    }

    // A new, empty database made through Databases.Add.
    std::shared_ptr<Database> crearBase(const QString &nombre)
    {
        // The name depends only on the test, so a run that was cut short may have left a database
        // with the same name. Without this drop, Add would fail because the database exists.
        borrarBase(nombre);
        auto nueva = Database::create();
        nueva->SetName(nombre);
        m_basesCreadas.append(nombre);
        m_servidor->Databases()->Add(nueva);
        // Returns the object the collection finds by name, not the one passed to Add. This also
        // checks that the new database is visible at once through the same connection.
        return m_servidor->Databases()->Item(nombre);
    }

    // Replaces the placeholders one after another and quotes each name on the way in. Since later
    // replacements also run over text already inserted, no name may itself contain one of these
    // placeholders. The text is taken by value because replace() changes it in place.
    QString ddl(QString texto, const Nombres &n) const
    {
        texto.replace(QLatin1String("%PADRE%"), q(n.padre));
        texto.replace(QLatin1String("%HIJA%"), q(n.hija));
        texto.replace(QLatin1String("%VISTA%"), q(n.vista));
        texto.replace(QLatin1String("%FUNC%"), q(n.funcion));
        texto.replace(QLatin1String("%PROC%"), q(n.procedimiento));
        texto.replace(QLatin1String("%COL%"), q(n.columna));
        return texto;
    }

    // The fixture database: two tables (one refers to the other), a view, a
    // function and a procedure.
    std::shared_ptr<Database> crearBaseConObjetos(const QString &nombre,
                                                  const Nombres &n = Nombres())
    {
        // The order matters: ddlTablas brings the two tables and also the view, which is why tests
        // that run it alone can read the view. The function and the procedure come afterwards from
        // ddlRutinas.
        auto base = crearBase(nombre);
        base->ExecuteImmediate(ddl(m_objetivo->ddlTablas, n));
        base->ExecuteImmediate(ddl(m_objetivo->ddlRutinas, n));
        return base;
    }

    // Reads the first cell of the first row as text. The query runs on the server connection and
    // not inside a test database, so callers must give table names qualified with their database.
    QString unValor(const QString &consulta)
    {
        auto resultado = m_servidor->ExecuteWithResults(consulta);
        // GetColumnString throws for a row that is not there. The marker makes an empty result
        // show up as an ordinary failed comparison, with the expected value next to it.
        if (resultado->Rows() < 1)
            return QStringLiteral("<sin filas>");
        return resultado->GetColumnString(1, 1);
    }

    // The user tables (type 8) in the collection's order; a server may list
    // tables of its own in every database besides.
    static QStringList nombresDeTablas(Database &base)
    {
        QStringList nombres;
        auto tablas = base.Tables();
        // These collections count from 1, and Item(0) is an error. The loops in this code
        // therefore run from 1 up to and including Count().
        for (int i = 1; i <= tablas->Count(); ++i)
            if (tablas->Item(i)->TypeOf() == 8)
                nombres.append(tablas->Item(i)->Name());
        return nombres;
    }

    // Takes the collection instead of the database, so that a test can hold on to one collection
    // and see whether its contents change after a batch.
    static int tablasDeUsuario(Tables &tablas)
    {
        int cantidad = 0;
        for (int i = 1, n = tablas.Count(); i <= n; ++i)
            if (tablas.Item(i)->TypeOf() == 8)
                ++cantidad;
        return cantidad;
    }
};

// The parameter is the engine's name, which SetUp hands to objetivo() to find the server. The same
// test bodies run for both engines, and what may differ between them is read from m_objetivo.
class ContratoMotor : public BaseDeContrato, public ::testing::TestWithParam<QString>
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies can use m_servidor
        // without checking it.
        if (!preparar(GetParam()))
            GTEST_SKIP() << texto(m_objetivo->motivo);
    }
    void TearDown() override { limpiar(); }
};

// GoogleTest appends this to the test's name and accepts only letters, digits and underscores,
// without repeats. The engine names used as parameters meet that rule.
std::string nombreDeMotor(const ::testing::TestParamInfo<QString> &info)
{
    return info.param.toStdString();
}

} // namespace

// Reaches its assertion only after ruling out the cases in which the answer would say nothing
// about encryption: no query for this engine, a server without TLS, or a login that may not read
// the session's row. Each of these skips with its own reason.
TEST_P(ContratoMotor, LaConexionVaCifradaCuandoElServidorOfreceTls)
{
    const Objetivo &o = *m_objetivo;
    if (o.consultaTlsEnUso.isEmpty())
        GTEST_SKIP() << "sin consulta de TLS para " << texto(o.motor);
    // Asks first whether the server offers TLS at all. A target without such a query goes straight
    // to the check of its session, so an unencrypted session there is not excused at this point.
    if (!o.consultaTlsOfrecido.isEmpty() && unValor(o.consultaTlsOfrecido) != QLatin1String("YES"))
        GTEST_SKIP() << "el servidor no ofrece TLS (falta openssl para su certificado)";
    // Declared outside the try block because the checks after it need the result. The catch block
    // either fails or skips, and both leave the test, so the pointer is set whenever execution
    // continues.
    std::shared_ptr<QueryResults> enUso;
    try {
        enUso = m_servidor->ExecuteWithResults(o.consultaTlsEnUso);
    } catch (const ServerError &error) {
        // The server's words differ (SQL Server's 297 and 300, PostgreSQL's
        // under Babelfish); all of them say "permission".
        if (o.permisoTlsEnUso.isEmpty() ||
            !error.Description().contains(QLatin1String("permission"), Qt::CaseInsensitive))
            FAIL() << "la consulta de TLS fallo: " << texto(error.Description());
        GTEST_SKIP() << texto(o.permisoTlsEnUso) << ": " << texto(error.Description());
    }
    // A server may hide the row instead of refusing the query. That is excused only where the
    // target names a permission for it; elsewhere an empty result fails at the next assertion.
    if (enUso->Rows() < 1 && !o.permisoTlsEnUso.isEmpty())
        GTEST_SKIP() << texto(o.permisoTlsEnUso) << ": la consulta no da la fila de esta sesion";
    ASSERT_GE(enUso->Rows(), 1) << texto(o.consultaTlsEnUso);
    if (enUso->GetColumnString(1, 1).isEmpty())
        SALTAR_SI_DIFIERE(o, "tls");
    // The query's first column is expected to hold something only when the session is encrypted,
    // so any text that is not empty passes. No particular cipher or protocol is required.
    EXPECT_FALSE(enUso->GetColumnString(1, 1).isEmpty()) << "la sesion va sin cifrar";
}

TEST_P(ContratoMotor, ListaLasBasesDelServidorEnSuOrdenConLasDelSistema)
{
    crearBase(nombreDePrueba());
    auto bases = m_servidor->Databases();
    QStringList lista;
    // The count is read once and reused, because other tests create and drop databases on the same
    // server during the loop.
    const int cantidad = bases->Count();
    for (int i = 1; i <= cantidad; ++i)
        lista.append(bases->Item(i)->Name());

    QStringList delServidor;
    auto resultado = m_servidor->ExecuteWithResults(m_objetivo->consultaBases);
    for (int fila = 1; fila <= resultado->Rows(); ++fila)
        delServidor.append(resultado->GetColumnString(fila, 1));
    // The two lists are read at different moments, so a database of another test may appear in
    // only one of them. The comparison is therefore about the order of the names they share and
    // not about equality.
    EXPECT_TRUE(mismoOrdenEnLoComun(lista, delServidor))
        << texto(lista.join(QLatin1Char(' '))) << "\n"
        << texto(delServidor.join(QLatin1Char(' ')));
    // System databases must be listed like any other. Only "model" is excused, and only where the
    // target records that difference.
    for (const QString &sistema : m_objetivo->basesDelSistema)
        if (sistema != QLatin1String("model") || !m_objetivo->diferencias.contains("model")) {
            EXPECT_TRUE(lista.contains(sistema)) << texto(sistema);
        }
    // A count of exactly one catches both a missing database and one that is listed twice.
    EXPECT_EQ(lista.count(nombreDePrueba()), 1);
}

TEST_P(ContratoMotor, ItemPorPosicionYPorNombreDanLaMismaBase)
{
    crearBase(nombreDePrueba());
    auto bases = m_servidor->Databases();
    const int cantidad = bases->Count();
    // Zero can stand for "not found" because positions start at 1. The assertion after the loop
    // turns it into a failure.
    int posicion = 0;
    for (int i = 1; i <= cantidad; ++i)
        if (bases->Item(i)->Name() == nombreDePrueba())
            posicion = i;
    ASSERT_GT(posicion, 0);
    EXPECT_EQ(bases->Item(QString(nombreDePrueba()))->Name(), nombreDePrueba());
    EXPECT_THROW(bases->Item(0), ServerError);
    EXPECT_THROW(bases->Item(cantidad + 1), ServerError);
}

TEST_P(ContratoMotor, UnaBaseDesconocidaFallaConElMensajeDelServidor)
{
    // The suffix gives a name that no test creates, so the lookup fails even while other tests are
    // adding databases.
    const QString nombre = nombreDePrueba(QStringLiteral("_no_existe"));
    try {
        m_servidor->Databases()->Item(nombre);
        FAIL() << "Item de una base inexistente no fallo";
    } catch (const ServerError &error) {
        EXPECT_EQ(error.NativeCode(), m_objetivo->codigoBaseDesconocida);
        // The expected text is a template with a place for the name. This shows that the server's
        // message arrives complete, including the name that was asked for.
        EXPECT_TRUE(error.Description().contains(m_objetivo->textoBaseDesconocida.arg(nombre)))
            << texto(error.Description());
        // ODBC drivers put bracketed component names in front of a message. A description that
        // starts with a bracket would mean that the prefix reached the user together with the
        // server's words.
        EXPECT_FALSE(error.Description().startsWith(QLatin1Char('[')))
            << texto(error.Description());
    }
    // An empty name must fail as well, and not fall back to some default database.
    EXPECT_THROW(m_servidor->Databases()->Item(QString()), ServerError);
}

TEST_P(ContratoMotor, LasTablasDeUsuarioTienenTipo8YLasVistasNoSonTablas)
{
    auto base = crearBaseConObjetos(nombreDePrueba());
    auto tablas = base->Tables();
    const int cantidad = tablas->Count();
    // A server that keeps tables of its own in every database lists more than the two of the
    // fixture, so only a lower bound can be checked there. Elsewhere the count must be exact.
    if (m_objetivo->tablasDelSistemaEnCadaBase &&
        !m_objetivo->diferencias.contains(QStringLiteral("tablasDelSistema")))
        ASSERT_GT(cantidad, 2);
    else
        ASSERT_EQ(cantidad, 2);
    EXPECT_EQ(tablasDeUsuario(*tablas), 2);
    EXPECT_EQ(nombresDeTablas(*base),
              (QStringList{QStringLiteral("hija"), QStringLiteral("padre")}));
    // The fixture's view sits in the same database as the tables, so it would turn up here if the
    // catalog query did not tell the two apart.
    for (int i = 1; i <= cantidad; ++i)
        EXPECT_NE(tablas->Item(i)->Name(), QStringLiteral("vista"));
    EXPECT_THROW(tablas->Item(0), ServerError);
    EXPECT_THROW(tablas->Item(cantidad + 1), ServerError);
}

TEST_P(ContratoMotor, LasTablasDelSistemaTienenOtroCodigo)
{
    SALTAR_SI_DIFIERE(*m_objetivo, "tablasDelSistema");
    auto base = m_servidor->Databases()->Item(m_objetivo->baseConTablasDelSistema);
    auto tablas = base->Tables();
    // Without this, an empty collection would pass: the loop below would make no comparison at
    // all.
    ASSERT_GT(tablas->Count(), 0);
    for (int i = 1; i <= tablas->Count(); ++i)
        EXPECT_NE(tablas->Item(i)->TypeOf(), 8) << texto(tablas->Item(i)->Name());
}

// A server's own comparison may ignore case or trailing blanks, depending on the collation, and
// would then accept "PADRE" or "padre " for this table. The lookup must not, since the name it
// returns is used to build scripts.
TEST_P(ContratoMotor, ItemDeTablaPorNombreEsExacto)
{
    auto base = crearBaseConObjetos(nombreDePrueba());
    auto tablas = base->Tables();
    EXPECT_EQ(tablas->Item(QStringLiteral("padre"))->Name(), QStringLiteral("padre"));
    EXPECT_THROW(tablas->Item(QStringLiteral("PADRE")), ServerError);
    EXPECT_THROW(tablas->Item(QStringLiteral("padre ")), ServerError);
    EXPECT_THROW(tablas->Item(QStringLiteral("vista")), ServerError);
}

TEST_P(ContratoMotor, ElScriptDeUnaTablaLaRecreaEnOtraBaseConSusColaciones)
{
    auto origen = crearBaseConObjetos(nombreDePrueba(QStringLiteral("_o")));
    auto destino = crearBase(nombreDePrueba(QStringLiteral("_d")));
    const QString scriptHija =
        origen->Tables()->Item(QStringLiteral("hija"))->Script(ScriptTableFlags, {}, {}, 0);
    const QString scriptPadre =
        origen->Tables()->Item(QStringLiteral("padre"))->Script(ScriptTableFlags, {}, {}, 0);
    // The flags ask for a drop ahead of the create. Later steps rely on it when they run the same
    // script over a table that already exists.
    EXPECT_TRUE(scriptPadre.contains(m_objetivo->prefijoDrop, Qt::CaseInsensitive))
        << texto(scriptPadre);
    EXPECT_TRUE(scriptPadre.contains(m_objetivo->clausulaCollate)) << texto(scriptPadre);
    // Each table's script holds its own foreign keys and no other table's.
    EXPECT_TRUE(scriptHija.contains(QStringLiteral("FOREIGN KEY"))) << texto(scriptHija);
    // If the parent's script also mentioned the child, it could not run first in an empty
    // database, and the order used below would be impossible.
    EXPECT_FALSE(scriptPadre.contains(QStringLiteral("FOREIGN KEY"))) << texto(scriptPadre);
    EXPECT_FALSE(scriptPadre.contains(QStringLiteral("hija"))) << texto(scriptPadre);

    // The referenced table first, then the one that refers to it.
    destino->ExecuteImmediate(scriptPadre);
    destino->ExecuteImmediate(scriptHija);
    EXPECT_EQ(nombresDeTablas(*destino),
              (QStringList{QStringLiteral("hija"), QStringLiteral("padre")}));
    if (!m_objetivo->diferencias.contains(QStringLiteral("nombresDePorOmision"))) {
        // Scripting the copy must give the same text as the original, which shows that nothing was
        // lost on the way. It also shows that Script() without arguments equals the call with
        // ScriptTableFlags. Targets that record a difference in default names are left out.
        EXPECT_EQ(destino->Tables()->Item(QStringLiteral("padre"))->Script(), scriptPadre)
            << "el script del destino difiere del original";
        EXPECT_EQ(destino->Tables()->Item(QStringLiteral("hija"))->Script(), scriptHija)
            << "el script del destino difiere del original";
    }
    // A table nothing refers to is dropped and re-created by its script.
    Engine &motor = m_servidor->engine();
    // The schema is left empty in this TableInfo; the engine turns the name into a full one. It
    // has to include the database, because unValor() queries outside any test database.
    const QString padre =
        motor.qualifiedTable(destino->Name(), {QStringLiteral("padre"), {}, TableKind::User});
    const QString hija =
        motor.qualifiedTable(destino->Name(), {QStringLiteral("hija"), {}, TableKind::User});
    destino->ExecuteImmediate(QStringLiteral("INSERT INTO %1 (%2) VALUES ('uno')")
                                  .arg(padre, q(QStringLiteral("nombre"))));
    // Takes the parent's key from the table itself instead of writing a number, so the row
    // satisfies the foreign key whatever id the server gave.
    destino->ExecuteImmediate(
        QStringLiteral("INSERT INTO %1 (id, padre) SELECT 1, MAX(id) FROM %2").arg(hija, padre));
    ASSERT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") + hija), QStringLiteral("1"));
    // The child's script drops the table and creates it again, so its count goes from 1 to 0. The
    // parent keeps its single row, which shows that the script touched nothing but its own table.
    destino->ExecuteImmediate(scriptHija);
    EXPECT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") + hija), QStringLiteral("0"));
    EXPECT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") + padre), QStringLiteral("1"));
}

// Tables are created in the order they are given: a foreign key to a table
// not created yet, or the drop of a table another one refers to, fails with
// the server's own error and leaves every table as it was.
TEST_P(ContratoMotor, UnaClaveAjenaAUnaTablaQueFaltaDetieneElScriptConElMensajeDelServidor)
{
    auto origen = crearBaseConObjetos(nombreDePrueba(QStringLiteral("_o")));
    auto destino = crearBase(nombreDePrueba(QStringLiteral("_d")));
    const QString scriptHija = origen->Tables()->Item(QStringLiteral("hija"))->Script();
    const QString scriptPadre = origen->Tables()->Item(QStringLiteral("padre"))->Script();

    // Running the child first is deliberate: its foreign key names a table that does not exist
    // yet. FAIL() leaves the test if the server accepts the script anyway.
    try {
        destino->ExecuteImmediate(scriptHija);
        FAIL() << "una tabla que refiere a otra que falta se creo\n" << texto(scriptHija);
    } catch (const ServerError &error) {
        if (!m_objetivo->diferencias.contains(QStringLiteral("codigosDeError"))) {
            EXPECT_EQ(error.NativeCode(), m_objetivo->codigoReferidaInexistente)
                << texto(error.Description());
        }
        EXPECT_FALSE(error.Description().isEmpty());
        EXPECT_FALSE(error.Description().startsWith(QLatin1Char('[')))
            << texto(error.Description());
    }
    // The refused script must leave nothing behind, not even a child table without its key, since
    // the correct order is tried next in the same database.
    EXPECT_EQ(nombresDeTablas(*destino), QStringList());

    destino->ExecuteImmediate(scriptPadre);
    destino->ExecuteImmediate(scriptHija);
    const QString padre = m_servidor->engine().qualifiedTable(
        destino->Name(), {QStringLiteral("padre"), {}, TableKind::User});
    destino->ExecuteImmediate(QStringLiteral("INSERT INTO %1 (%2) VALUES ('queda')")
                                  .arg(padre, q(QStringLiteral("nombre"))));
    try {
        // The parent exists now and the child refers to it, so the drop at the start of this
        // script is what the server must refuse.
        destino->ExecuteImmediate(scriptPadre);
        FAIL() << "se borro una tabla a la que otra refiere";
    } catch (const ServerError &error) {
        EXPECT_EQ(error.NativeCode(), m_objetivo->codigoBorrarReferida)
            << texto(error.Description());
        EXPECT_FALSE(error.Description().startsWith(QLatin1Char('[')))
            << texto(error.Description());
    }
    EXPECT_EQ(nombresDeTablas(*destino),
              (QStringList{QStringLiteral("hija"), QStringLiteral("padre")}));
    // The row inserted above is still there. If the drop had gone through and the create had
    // followed, the table would be listed as before but its count would be 0.
    EXPECT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") + padre), QStringLiteral("1"));
}

TEST_P(ContratoMotor, LasColumnasDicenNombreTipoIdentidadYSiLasLlenaElServidor)
{
    auto base = crearBaseConObjetos(nombreDePrueba());
    auto columnas = base->Tables()->Item(QStringLiteral("padre"))->Columns();
    const auto &esperadas = m_objetivo->columnasPadre;
    // Stops here on a mismatch, because the loop indexes the expected list by the collection's
    // position.
    ASSERT_EQ(columnas->Count(), int(esperadas.size()));
    for (int i = 1; i <= columnas->Count(); ++i) {
        auto columna = columnas->Item(i);
        // The collection counts from 1 and the vector from 0, so column 1 is compared with
        // esperadas[0].
        const ColumnaEsperada &e = esperadas[size_t(i - 1)];
        EXPECT_EQ(columna->Name(), e.nombre);
        EXPECT_EQ(columna->Datatype(), e.tipo) << texto(e.nombre);
        EXPECT_EQ(columna->Identity(), e.identidad) << texto(e.nombre);
        EXPECT_EQ(columna->ServerFilled(), e.delServidor) << texto(e.nombre);
    }
    EXPECT_THROW(columnas->Item(0), ServerError);
    EXPECT_EQ(base->Tables()->Item(QStringLiteral("hija"))->Columns()->Count(), 2);
}

// Copies the routines by script and then calls them, since a script that runs without error could
// still create something that does not work. The calls name the destination database, so the
// source's routines cannot answer in their place.
TEST_P(ContratoMotor, FuncionesYProcedimientosTienenScriptsQueFuncionanEnOtraBase)
{
    auto origen = crearBaseConObjetos(nombreDePrueba(QStringLiteral("_o")));
    auto destino = crearBase(nombreDePrueba(QStringLiteral("_d")));
    auto funciones = origen->UserDefinedFunctions();
    auto procedimientos = origen->StoredProcedures();
    ASSERT_EQ(funciones->Count(), 1);
    ASSERT_EQ(procedimientos->Count(), 1);
    EXPECT_EQ(funciones->Item(1)->Name(), QStringLiteral("doblar"));
    EXPECT_EQ(procedimientos->Item(1)->Name(), QStringLiteral("sumar_uno"));
    EXPECT_THROW(funciones->Item(2), ServerError);

    const QString scriptFuncion = funciones->Item(1)->Script(ScriptFunctionFlags, {}, 0);
    const QString scriptProcedimiento =
        procedimientos->Item(1)->Script(ScriptProcedureFlags, {}, 0);
    for (int vez = 0; vez < 2; ++vez) { // the second time the drop clears the way
        destino->ExecuteImmediate(scriptFuncion);
        destino->ExecuteImmediate(scriptProcedimiento);
    }
    // doblar turns 21 into 42 and sumar_uno turns 41 into 42. The counts that follow are still 1
    // after two runs, so the second run replaced the routines instead of adding to them.
    EXPECT_EQ(
        unValor(m_objetivo->llamarFuncion(q(destino->Name()), q(QStringLiteral("doblar")), 21)),
        QStringLiteral("42"));
    EXPECT_EQ(unValor(m_objetivo->llamarProcedimiento(q(destino->Name()),
                                                      q(QStringLiteral("sumar_uno")), 41)),
              QStringLiteral("42"));
    EXPECT_EQ(destino->UserDefinedFunctions()->Count(), 1);
    EXPECT_EQ(destino->StoredProcedures()->Count(), 1);
}

// The batch inserts a row marked 'antes', then fails, and would insert one marked 'despues'. The
// checks pin down both sides: what ran before the failure stays, and nothing after it runs.
TEST_P(ContratoMotor, UnLoteSeDetieneEnLaPrimeraSentenciaQueFallaConElMensajeDelServidor)
{
    auto base = crearBaseConObjetos(nombreDePrueba());
    const QString tabla = m_servidor->engine().qualifiedTable(
        base->Name(), {QStringLiteral("padre"), {}, TableKind::User});
    try {
        base->ExecuteImmediate(ddl(m_objetivo->loteConFallaEnMedio, Nombres()));
        FAIL() << "el lote no fallo";
    } catch (const ServerError &error) {
        EXPECT_EQ(error.NativeCode(), m_objetivo->codigoFallaEnMedio) << texto(error.Description());
        EXPECT_FALSE(error.Description().isEmpty());
        EXPECT_FALSE(error.Description().startsWith(QLatin1Char('[')))
            << texto(error.Description());
    }
    const QString nombre = q(QStringLiteral("nombre"));
    EXPECT_EQ(
        unValor(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = 'antes'").arg(tabla, nombre)),
        QStringLiteral("1"));
    EXPECT_EQ(
        unValor(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = 'despues'").arg(tabla, nombre)),
        QStringLiteral("0"));
    // The connection is still usable after the failure.
    base->ExecuteImmediate(QStringLiteral("DELETE FROM %1 WHERE %2 = 'antes'").arg(tabla, nombre));
    // Three is the number of rows the fixture puts in the table. Once 'antes' is deleted, only
    // those remain.
    EXPECT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") + tabla), QStringLiteral("3"));
}

// Measures the catalog cache by counting statements sent to the server. A batch that only changes
// rows must leave the cache in use, while a CREATE TABLE must make the same collection object show
// the new table.
TEST_P(ContratoMotor, UnLoteQueCambiaLaEstructuraRenuevaElCatalogoYUnoDeFilasNo)
{
    auto base = crearBaseConObjetos(nombreDePrueba());
    auto tablas = base->Tables();
    ASSERT_EQ(tablasDeUsuario(*tablas), 2);
    Engine &motor = m_servidor->engine();
    // Taken after the table list has been read, so the difference covers only the columns. Reading
    // those of two tables may cost one statement at most, which means that the first request
    // brings them for the whole database.
    const qint64 antes = motor.roundTrips();
    tablas->Count();
    base->Tables()->Item(QStringLiteral("hija"))->Columns()->Count();
    base->Tables()->Item(QStringLiteral("padre"))->Columns()->Count();
    const qint64 catalogoLeido = motor.roundTrips();
    const QString tabla =
        motor.qualifiedTable(base->Name(), {QStringLiteral("hija"), {}, TableKind::User});
    base->ExecuteImmediate(
        QStringLiteral("DELETE FROM %1;\nINSERT INTO %1 (id, padre) VALUES (5, 2)").arg(tabla));
    // Taken after the batch has run, so its own cost is not counted. From here on, listing tables
    // and columns must not send anything.
    const qint64 trasFilas = motor.roundTrips();
    EXPECT_EQ(tablasDeUsuario(*tablas), 2);
    base->Tables()->Item(QStringLiteral("padre"))->Columns()->Count();
    EXPECT_EQ(motor.roundTrips(), trasFilas) << "un lote de filas no debe releer el catalogo";
    EXPECT_LE(catalogoLeido - antes, 1) << "las columnas de toda la base se leen de una vez";

    base->ExecuteImmediate(
        QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY)").arg(q(QStringLiteral("nueva"))));
    // This is the collection obtained before the table existed. It has to notice the change
    // without being fetched again from the database object.
    EXPECT_EQ(tablasDeUsuario(*tablas), 3);
    EXPECT_EQ(tablas->Item(QStringLiteral("nueva"))->Columns()->Count(), 1);
}

TEST_P(ContratoMotor, ExecuteWithResultsDaFilasColumnasYTextos)
{
    auto resultado = m_servidor->ExecuteWithResults(
        QStringLiteral("SELECT 1 AS a, 'dos' AS b, NULL AS c UNION ALL SELECT 3, 'ñandú', 'x'"));
    ASSERT_EQ(resultado->Rows(), 2);
    ASSERT_EQ(resultado->Columns(), 3);
    EXPECT_EQ(resultado->GetColumnString(1, 1), QStringLiteral("1"));
    EXPECT_EQ(resultado->GetColumnString(1, 2), QStringLiteral("dos"));
    // A NULL arrives as a null QString. QString compares null and empty as equal, so this check
    // does not tell a NULL from an empty text.
    EXPECT_EQ(resultado->GetColumnString(1, 3), QString());
    EXPECT_EQ(resultado->GetColumnString(2, 2), QStringLiteral("ñandú"));
    // The valid cells are rows 1 to 2 and columns 1 to 3. One step outside on either side must
    // throw instead of returning an empty text that looks like data.
    EXPECT_THROW(resultado->GetColumnString(3, 1), ServerError);
    EXPECT_THROW(resultado->GetColumnString(1, 4), ServerError);
    EXPECT_THROW(resultado->GetColumnString(0, 1), ServerError);
    EXPECT_THROW(m_servidor->ExecuteWithResults(
                     QStringLiteral("SELECT * FROM tabla_que_no_existe_en_ninguna")),
                 ServerError);
}

TEST_P(ContratoMotor, LaConsultaDeColacionesListaLasDelServidor)
{
    auto resultado = m_servidor->ExecuteWithResults(m_servidor->engine().collationQuery());
    ASSERT_GT(resultado->Rows(), 10);
    QStringList nombres;
    for (int fila = 1; fila <= resultado->Rows(); ++fila)
        nombres.append(resultado->GetColumnString(fila, 1));
    EXPECT_TRUE(nombres.contains(m_objetivo->colacionConocida));
}

// Callers build file paths by joining this folder and a file name directly, as the next test does,
// so the final separator is part of the contract. Either slash is accepted, because the path
// belongs to the server's system.
TEST_P(ContratoMotor, RegistryDaLaCarpetaDeDatosTerminadaEnSeparador)
{
    SALTAR_SI_DIFIERE(*m_objetivo, "carpetaDeDatos");
    const QString carpeta = m_servidor->Registry()->DataDirectory();
    ASSERT_FALSE(carpeta.isEmpty());
    EXPECT_TRUE(carpeta.endsWith(QLatin1Char('/')) || carpeta.endsWith(QLatin1Char('\\')))
        << texto(carpeta);
}

TEST_P(ContratoMotor, AddCreaLaBaseConSusArchivosYRechazaUnaQueYaExiste)
{
    SALTAR_SI_DIFIERE(*m_objetivo, "carpetaDeDatos");
    const QString nombre = nombreDePrueba();
    // This test does not go through crearBase(), because it needs its own file settings. It
    // therefore repeats the two precautions: drop what is left of an earlier run, and record the
    // name before creating.
    borrarBase(nombre);
    m_basesCreadas.append(nombre);
    const QString carpeta = m_servidor->Registry()->DataDirectory();
    auto nueva = Database::create();
    nueva->SetName(nombre);
    auto datos = DBFile::create();
    datos->SetName(nombre);
    datos->SetPhysicalName(carpeta + nombre + QStringLiteral("_Data.mdf"));
    datos->SetPrimaryFile(1);
    // From SQL Server 2016 on the primary file holds a copy of model's 8 MB.
    datos->SetSize(16);
    datos->SetFileGrowth(1);
    // The files hang from the new Database object before Add is called, because Add is the step
    // that sends them to the server.
    nueva->FileGroups()->Item(QStringLiteral("PRIMARY"))->DBFiles()->Add(datos);
    auto registro = LogFile::create();
    registro->SetName(nombre + QStringLiteral("Log"));
    registro->SetPhysicalName(carpeta + nombre + QStringLiteral("_Log.ldf"));
    registro->SetSize(8);
    registro->SetFileGrowth(1);
    nueva->TransactionLog()->LogFiles()->Add(registro);
    EXPECT_THROW(nueva->Tables(), ServerError) << "una base nueva aun no esta en el servidor";

    auto bases = m_servidor->Databases();
    // Reads the count again on each call. Using the same collection before and after Add shows
    // that the collection itself is renewed.
    auto lista = [&bases] {
        QStringList nombres;
        for (int i = 1, n = bases->Count(); i <= n; ++i)
            nombres.append(bases->Item(i)->Name());
        return nombres;
    };
    EXPECT_EQ(lista().count(nombre), 0);
    bases->Add(nueva);
    EXPECT_EQ(lista().count(nombre), 1);
    // Engines whose databases are not made of files must say so. The test expects false for
    // MariaDB and true for the other target.
    EXPECT_EQ(m_servidor->engine().databasesHaveFiles(),
              m_objetivo->motor != QLatin1String("MariaDB"));
    // No user table yet; a server may list tables of its own in every database.
    EXPECT_EQ(nombresDeTablas(*bases->Item(nombre)), QStringList());

    // The second object carries only the name. The server has to refuse it for the name alone,
    // with its own code for a database that exists.
    auto otra = Database::create();
    otra->SetName(nombre);
    try {
        bases->Add(otra);
        FAIL() << "Add de una base existente no fallo";
    } catch (const ServerError &error) {
        EXPECT_EQ(error.NativeCode(), m_objetivo->codigoBaseExistente)
            << texto(error.Description());
    }
}

// Follows the steps of a data copy: create the table from its script, list the columns that can be
// written, and run one INSERT ... SELECT that names both databases.
TEST_P(ContratoMotor, UnaCopiaEntreBasesConNombresCalificadosConservaLosValores)
{
    auto origen = crearBaseConObjetos(nombreDePrueba(QStringLiteral("_o")));
    auto destino = crearBase(nombreDePrueba(QStringLiteral("_d")));
    destino->ExecuteImmediate(origen->Tables()->Item(QStringLiteral("padre"))->Script());
    Engine &motor = m_servidor->engine();
    auto tabla = destino->Tables()->Item(QStringLiteral("padre"));
    QStringList columnas;
    bool identidad = false;
    auto lista = tabla->Columns();
    for (int i = 1; i <= lista->Count(); ++i) {
        auto c = lista->Item(i);
        // One identity column is enough to set the flag. insertBatch needs it because SQL Server
        // rejects explicit identity values unless that is switched on for the table.
        identidad = identidad || c->Identity();
        // Columns that the server fills, such as computed ones, cannot be written, so they are
        // left out of the list. Their values are still compared below, through the sum.
        if (!c->ServerFilled())
            columnas.append(motor.quoteIdentifier(c->Name()));
    }
    const QString hacia = motor.qualifiedTable(destino->Name(), tabla->info());
    const QString desde = motor.qualifiedTable(origen->Name(), tabla->info());
    // Passing the three values in one arg() call replaces them in a single pass. Chained calls
    // would search the inserted names again for place markers. %2 appears twice, so the columns
    // are written and read in the same order.
    const QString insercion = QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3")
                                  .arg(hacia, columnas.join(QLatin1Char(',')), desde);
    destino->ExecuteImmediate(motor.insertBatch(hacia, insercion, identidad));
    // The sum mixes the id with the computed column, so a changed key or a wrong computed value in
    // the copy would normally alter the total.
    const QString suma = QStringLiteral("SELECT SUM(id * 10 + doble) FROM ");
    EXPECT_EQ(unValor(suma + hacia), unValor(suma + desde));
    EXPECT_EQ(unValor(QStringLiteral("SELECT MAX(id) FROM ") + hacia), QStringLiteral("3"));
}

// How many statements a walk over a database costs: every table scripted,
// its columns read, and every table looked up among all the others (the
// shape of the copy's existence test).
qint64 viajesDeUnRecorrido(const std::shared_ptr<SQLServer> &servidor, const QString &nombreBase)
{
    // The engine keeps a running count of statements, so the cost of the walk is the difference
    // between its end and its start.
    Engine &motor = servidor->engine();
    const qint64 inicio = motor.roundTrips();
    auto bases = servidor->Databases();
    bases->Count();
    auto base = bases->Item(nombreBase);
    auto tablas = base->Tables();
    const int cantidad = tablas->Count();
    for (int i = 1; i <= cantidad; ++i) {
        auto tabla = tablas->Item(i);
        if (tabla->TypeOf() != 8)
            continue;
        tabla->Script();
        auto columnas = tabla->Columns();
        for (int c = 1; c <= columnas->Count(); ++c)
            columnas->Item(c)->Name();
        // For the table at position k this reads k names. With 40 tables that adds up to 820
        // reads, against 55 with 10. If a read of Item() cost a statement, the total would grow
        // with the square.
        for (int j = 1; j <= cantidad; ++j)
            if (tablas->Item(j)->Name() == tabla->Name())
                break;
    }
    return motor.roundTrips() - inicio;
}

TEST_P(ContratoMotor, LasConsultasDeUnRecorridoNoCrecenConElCuadradoDeLasTablas)
{
    QHash<int, qint64> viajes;
    for (int cantidad : {10, 40}) {
        const QString nombre = nombreDePrueba(QStringLiteral("_%1").arg(cantidad));
        auto base = crearBase(nombre);
        QStringList sentencias;
        for (int i = 1; i <= cantidad; ++i)
            sentencias.append(
                QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, v INT, w VARCHAR(10))")
                    .arg(q(QStringLiteral("t%1").arg(i, 4, 10, QLatin1Char('0')))));
        base->ExecuteImmediate(sentencias.join(QStringLiteral(";\n")));
        // A new connection starts with nothing cached. Walking over m_servidor instead would hide
        // the cost of what it has already read.
        viajes[cantidad] = viajesDeUnRecorrido(conectar(), nombre);
    }
    RecordProperty("viajes_10_tablas", int(viajes[10]));
    RecordProperty("viajes_40_tablas", int(viajes[40]));
    // Linear growth: 30 more tables cost at most three times what 10 cost;
    // a cost in the square of the tables would be fifteen times as much.
    EXPECT_LE(viajes[40] - viajes[10], 3 * viajes[10]) << viajes[10] << " y " << viajes[40];
}

// --- The other objects: sequences, views, triggers ---------------------------

namespace {

// A target's DDL may come in several parts, separated by a line that holds only two dashes. Text
// without such a line comes back as a single part.
QStringList partesDe(const QString &ddl)
{
    return ddl.split(QStringLiteral("\n--\n"));
}

// Keeps the order of the list, because several tests compare it with the order in which views must
// be created or triggers fire.
QStringList nombresDe(const std::vector<ObjectInfo> &objetos)
{
    QStringList nombres;
    for (const ObjectInfo &o : objetos)
        nombres << o.name;
    return nombres;
}

} // namespace

// Adds a source database with a sequence, views, triggers and two more tables, built on the common
// fixture. Servers that cannot list what these tests compare are skipped in SetUp, so the bodies
// need no checks for that.
class ObjetosDelContrato : public ContratoMotor
{
protected:
    void SetUp() override
    {
        ContratoMotor::SetUp();
        // A skip in the parent's SetUp only returns from that function. Without this test the code
        // below would go on with no connection.
        if (IsSkipped())
            return;
        m_origen = crearBaseConObjetos(nombreDePrueba(QStringLiteral("_o")));
        // A server that is not SQL Server but speaks its dialect names its differences.
        const bool babelfish = !m_objetivo->diferencias.isEmpty();
        const QStringList partes = partesDe(m_objetivo->ddlObjetos);
        for (qsizetype i = 0; i < partes.size(); ++i) {
            // Only one refusal is tolerated: "not currently supported" in the last part. An error
            // in an earlier part, or any other text, goes on and fails the test, because the
            // objects would be incomplete.
            try {
                m_origen->ExecuteImmediate(ddl(partes.at(i), Nombres()));
            } catch (const ServerError &e) {
                // The last part gives the triggers their order, where the
                // server keeps it apart from the trigger.
                if (i + 1 < partes.size() || !e.Description().contains(QStringLiteral("not currently supported")))
                    throw;
                m_sinOrden = e.Description().toStdString();
            }
        }
        if (babelfish && m_origen->EnumObjects(ObjectKind::Sequence).empty())
            GTEST_SKIP() << "Babelfish: sys.sequences no lista las secuencias";
        // Views come in order, so position 1 is vista_doble, which reads vista. If its list of
        // views is empty, the server does not record dependencies, and the tests that depend on
        // them cannot say anything.
        if (babelfish && m_origen->EnumObjects(ObjectKind::View).at(1).reads.empty())
            GTEST_SKIP() << "Babelfish: sys.sql_expression_dependencies esta vacia";
    }
    void TearDown() override
    {
        m_origen.reset(); // its connection would keep the database in use
        ContratoMotor::TearDown();
    }

    // Qualifies the name with the database, because queries through m_servidor do not run inside
    // either of the two.
    QString tabla(Database &base, const QString &nombre)
    {
        return m_servidor->engine().qualifiedTable(base.Name(),
                                                   TableInfo{nombre, {}, TableKind::User});
    }

    // The destination as a structure copy leaves it: the fixture's tables,
    // then the source's sequence, tables, views and triggers from their scripts.
    std::shared_ptr<Database> copiarObjetos()
    {
        // The steps follow what each object needs. The sequence comes before boleto, whose default
        // takes values from it; the tables come before the views that read them; and the triggers
        // come last.
        auto destino = crearBase(nombreDePrueba(QStringLiteral("_d")));
        destino->ExecuteImmediate(ddl(m_objetivo->ddlTablas, Nombres()));
        Engine &motor = m_servidor->engine();
        // Scripts may name the source database inside their text. This changes those mentions to
        // the destination, since otherwise a copied view or trigger would go on using the source's
        // tables.
        const auto aDestino = [&](const QString &script) {
            return motor.retargetDatabase(script, m_origen->Name(), destino->Name());
        };
        for (int vez = 0; vez < 2; ++vez) // the second time the drops clear the way
            for (const ObjectInfo &o : m_origen->EnumObjects(ObjectKind::Sequence))
                destino->ExecuteImmediate(aDestino(m_origen->ScriptObject(o, 5)));
        for (const char *t : {"boleto", "bitacora"})
            destino->ExecuteImmediate(
                aDestino(m_origen->Tables()->Item(QString::fromLatin1(t))->Script()));
        for (int vez = 0; vez < 2; ++vez)
            for (const ObjectInfo &o : m_origen->EnumObjects(ObjectKind::View))
                destino->ExecuteImmediate(aDestino(m_origen->ScriptObject(o, 5)));
        QString anterior;
        for (const ObjectInfo &o : m_origen->EnumObjects(ObjectKind::Trigger)) {
            // Triggers are created one by one in the order they are listed, and each is given the
            // name of the one before it so that it fires after that one. For the first, the name
            // is empty.
            destino->ExecuteImmediate(
                motor.placeTrigger(aDestino(m_origen->ScriptObject(o, 5)), anterior, {}));
            anterior = o.name;
        }
        return destino;
    }

    std::shared_ptr<Database> m_origen;
    // Empty where the server keeps an order for triggers. Otherwise it holds the server's message,
    // and the tests then compare what the triggers wrote without depending on who wrote first.
    std::string m_sinOrden; // the server's refusal of a trigger order, where it has none
};

TEST_P(ObjetosDelContrato, SeListanConLoQueElServidorSabeDeEllos)
{
    EXPECT_EQ(nombresDe(m_origen->EnumObjects(ObjectKind::Sequence)), QStringList{"folio"});
    const auto vistas = m_origen->EnumObjects(ObjectKind::View);
    ASSERT_EQ(nombresDe(vistas), (QStringList{"vista", "vista_doble"}));
    // Dependencies list views and not tables: vista_doble reports vista, while vista itself, which
    // reads no other view, reports nothing.
    ASSERT_EQ(vistas[1].reads.size(), 1u);
    EXPECT_EQ(vistas[1].reads[0].name, QStringLiteral("vista"));
    EXPECT_TRUE(vistas[0].reads.empty());

    // Triggers in their firing order within each table, timing and event.
    const auto disparadores = m_origen->EnumObjects(ObjectKind::Trigger);
    // Where the server accepted an order, the names must come in it. Where it refused, only the
    // number of triggers is certain.
    if (m_sinOrden.empty())
        ASSERT_EQ(nombresDe(disparadores), (QStringList{"primero", "segundo"}));
    else
        ASSERT_EQ(disparadores.size(), 2u);
    for (const ObjectInfo &d : disparadores) {
        EXPECT_EQ(d.parent.name, QStringLiteral("padre"));
        EXPECT_EQ(d.timing, QStringLiteral("AFTER"));
        EXPECT_EQ(d.event, QStringLiteral("INSERT"));
        EXPECT_TRUE(d.enabled);
    }

    // The link runs through a column default: boleto takes its number from folio. A copy needs
    // this to create the sequence before the table.
    const auto usos = m_origen->EnumSequencesUsedByTables();
    ASSERT_EQ(usos.size(), 1u);
    EXPECT_EQ(usos[0].table.name, QStringLiteral("boleto"));
    EXPECT_EQ(usos[0].sequence.name, QStringLiteral("folio"));
}

TEST_P(ObjetosDelContrato, SusScriptsLosRecreanEnOtraBaseSinLeerLaDeOrigen)
{
    auto destino = copiarObjetos();
    EXPECT_EQ(nombresDe(destino->EnumObjects(ObjectKind::Trigger)),
              nombresDe(m_origen->EnumObjects(ObjectKind::Trigger)));

    // The triggers write the destination's table, in their order; the
    // source's stays as it was.
    const QString bitacora = tabla(*destino, QStringLiteral("bitacora"));
    // Counted before the insert, so that the later comparison shows whether a trigger in the
    // destination wrote into the source's table.
    const QString cuantasEnElOrigen =
        unValor(QStringLiteral("SELECT COUNT(*) FROM ") + tabla(*m_origen, QStringLiteral("bitacora")));
    destino->ExecuteImmediate(QStringLiteral("INSERT INTO %1 (%2) VALUES ('cuatro')")
                                  .arg(tabla(*destino, QStringLiteral("padre")), q("nombre")));
    // With an order kept, sorting by id shows who wrote first. Without one, sorting by the text
    // gives a fixed result, since "primero" comes before "segundo". The 4 in both messages is the
    // id of the new row, after the fixture's three.
    auto escritas = m_servidor->ExecuteWithResults(
        QStringLiteral("SELECT m FROM %1 ORDER BY %2").arg(bitacora, m_sinOrden.empty() ? "id" : "m"));
    ASSERT_EQ(escritas->Rows(), 2);
    EXPECT_EQ(escritas->GetColumnString(1, 1), QStringLiteral("primero 4"));
    EXPECT_EQ(escritas->GetColumnString(2, 1), QStringLiteral("segundo 4"));
    if (!m_sinOrden.empty())
        std::cout << "[ AVISO ] el orden de los disparadores no se prueba: " << m_sinOrden << "\n";
    EXPECT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") +
                      tabla(*m_origen, QStringLiteral("bitacora"))),
              cuantasEnElOrigen);

    // The sequence goes on from the source's next value.
    destino->ExecuteImmediate(QStringLiteral("INSERT INTO %1 (padre) VALUES (9)")
                                  .arg(tabla(*destino, QStringLiteral("boleto"))));
    // The source had already used its values up to 101, so the first one drawn in the copy is 102.
    // A sequence that started over would repeat numbers that exist in the source.
    EXPECT_EQ(unValor(QStringLiteral("SELECT n FROM %1 WHERE padre = 9")
                          .arg(tabla(*destino, QStringLiteral("boleto")))),
              QStringLiteral("102"));

    // The views read the destination: 4 rows there, 3 in the source.
    EXPECT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") +
                      tabla(*destino, QStringLiteral("vista_doble"))),
              QStringLiteral("4"));
    // The extra row was inserted only in the destination. Both counts are needed: a copied view
    // that still read the source would give 3 twice.
    EXPECT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") +
                      tabla(*m_origen, QStringLiteral("vista_doble"))),
              QStringLiteral("3"));
}

// Three inserts take 102, 103 and 104 in the source, so its next value is 105. The destination is
// raised to 105 and uses 105 and 106. The second raise finds the source still at 105, and the
// destination must go on with 107 instead of repeating 105.
TEST_P(ObjetosDelContrato, UnaSecuenciaSeAlcanzaYNuncaRetrocede)
{
    auto destino = copiarObjetos();
    Engine &motor = m_servidor->engine();
    const ObjectInfo folio = m_origen->EnumObjects(ObjectKind::Sequence).at(0);
    const QString boleto = tabla(*destino, QStringLiteral("boleto"));
    // The source moves on to 105; the destination is brought there, then past
    // it by a row of its own, and a second raise leaves it there.
    for (int i = 0; i < 3; ++i)
        m_origen->ExecuteImmediate(QStringLiteral("INSERT INTO %1 (padre) VALUES (0)")
                                       .arg(tabla(*m_origen, QStringLiteral("boleto"))));
    destino->ExecuteImmediate(motor.raiseSequence(m_origen->Name(), folio, destino->Name()));
    destino->ExecuteImmediate(QStringLiteral("INSERT INTO %1 (padre) VALUES (1)").arg(boleto));
    destino->ExecuteImmediate(QStringLiteral("INSERT INTO %1 (padre) VALUES (2)").arg(boleto));
    destino->ExecuteImmediate(motor.raiseSequence(m_origen->Name(), folio, destino->Name()));
    destino->ExecuteImmediate(QStringLiteral("INSERT INTO %1 (padre) VALUES (3)").arg(boleto));
    auto valores =
        m_servidor->ExecuteWithResults(QStringLiteral("SELECT n FROM %1 ORDER BY n").arg(boleto));
    ASSERT_EQ(valores->Rows(), 3);
    EXPECT_EQ(valores->GetColumnString(1, 1), QStringLiteral("105"));
    EXPECT_EQ(valores->GetColumnString(3, 1), QStringLiteral("107"));
}

// Compares two sizes and not absolute numbers, so costs that do not depend on the number of views
// cancel out. The fixture's own view is present in both cases and cancels as well.
TEST_P(ObjetosDelContrato, LeerLasVistasCuestaUnaLecturaMasUnaPorVista)
{
    QHash<int, qint64> viajes;
    for (int cantidad : {5, 20}) {
        auto base = crearBase(nombreDePrueba(QStringLiteral("_%1").arg(cantidad)));
        base->ExecuteImmediate(ddl(m_objetivo->ddlTablas, Nombres()));
        for (int i = 1; i <= cantidad; ++i)
            base->ExecuteImmediate(
                ddl(QStringLiteral("CREATE VIEW %1 AS SELECT id FROM %VISTA%")
                        .arg(q(QStringLiteral("v%1").arg(i))),
                    Nombres()));
        auto servidor = conectar();
        // The database is looked up before the counter is read, so that only listing and scripting
        // the views are measured, on a connection that has cached none of them.
        auto otra = servidor->Databases()->Item(base->Name());
        const qint64 antes = servidor->engine().roundTrips();
        for (const ObjectInfo &v : otra->EnumObjects(ObjectKind::View))
            otra->ScriptObject(v, 5);
        otra->EnumObjects(ObjectKind::View); // kept, not read again
        viajes[cantidad] = servidor->engine().roundTrips() - antes;
    }
    // Going from 5 to 20 views adds 15 views, and so may add 15 statements at most. One extra
    // query for each view would already make it 30.
    EXPECT_LE(viajes[20] - viajes[5], 15) << viajes[5] << " y " << viajes[20];
}

INSTANTIATE_TEST_SUITE_P(Motores, ObjetosDelContrato,
                         ::testing::Values(QStringLiteral("MariaDB"), QStringLiteral("SqlServer")),
                         nombreDeMotor);

// The window closes in the middle of a statement: Cancel, from the thread
// that waits, stops it on the server within a moment, and the object takes
// no further call.
TEST_P(ContratoMotor, CancelDetieneLaSentenciaEnCursoYNoAceptaOtra)
{
    auto base = crearBase(nombreDePrueba());
    // The statement runs on a connection of its own, because Cancel leaves that object unusable
    // and m_servidor is still needed for the last check and for the cleanup.
    auto servidor = conectar();
    auto enServidor = servidor->Databases()->Item(base->Name());
    const auto inicio = std::chrono::steady_clock::now();
    std::thread larga([&] {
        // Whether the stopped statement reports an error is the server's
        // business (a stopped sleep may just return): what counts is the time.
        try {
            enServidor->ExecuteImmediate(m_objetivo->sentenciaLarga);
        } catch (const ServerError &) {
        }
    });
    // Gives the thread time to send the statement. A Cancel that came first would test something
    // else: stopping a connection that is idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    servidor->Cancel();
    // Joined before anything is checked, so the elapsed time includes the return of the stopped
    // statement and the thread no longer uses the connection.
    larga.join();
    const double segundos =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    RecordProperty("segundos", QString::number(segundos, 'f', 2).toStdString());
    // The limit means something only if sentenciaLarga would run for longer than five seconds when
    // left alone.
    EXPECT_LT(segundos, 5.0);
    // A cancelled object must refuse further calls instead of quietly connecting again, since the
    // window that owned it is closing.
    EXPECT_THROW(servidor->ExecuteWithResults(QStringLiteral("SELECT 1")), ServerError);
    // Another connection of the same login is untouched.
    EXPECT_EQ(unValor(QStringLiteral("SELECT 1")), QStringLiteral("1"));
}

// These strings do two jobs: objetivo() looks up the server by them, and nombreDeMotor puts them
// in the test's name.
INSTANTIATE_TEST_SUITE_P(Motores, ContratoMotor,
                         ::testing::Values(QStringLiteral("MariaDB"), QStringLiteral("SqlServer")),
                         nombreDeMotor);

// --- Names that need quoting -------------------------------------------------

namespace {

// A plain label for the test's name, next to the difficult name itself as UTF-8 bytes. They are
// separate because GoogleTest does not accept the special characters in a test name.
struct NombreRaro
{
    const char *caso;
    const char *nombre;
};

// Each entry aims at one way of quoting: the backtick that MariaDB doubles, the closing bracket
// that SQL Server doubles, blanks, and letters outside ASCII. The last one holds characters that
// have a meaning in an ODBC connection string: braces, semicolon and equals sign.
const NombreRaro nombresRaros[] = {
    {"ComillaInvertida", "co`mi``lla"},  {"Espacio", "con espacio"},
    {"CorcheteDeCierre", "cor]che]]te"}, {"LetrasNoAscii", "año_Ñandú_çé"},
    {"TodoJunto", "x` ]ñ'\"y"},          {"LlavesYSignos", "ll{a}}ve;x=1"},
};

// GoogleTest finds this function by the argument's type, so it must stay in the same namespace as
// the struct. Without it, a failure would show the raw bytes of the parameter.
void PrintTo(const NombreRaro &n, std::ostream *salida)
{
    *salida << n.caso;
}

class NombresConComillas : public BaseDeContrato,
                           public ::testing::TestWithParam<std::tuple<QString, NombreRaro>>
{
protected:
    void SetUp() override
    {
        if (!preparar(std::get<0>(GetParam())))
            GTEST_SKIP() << texto(m_objetivo->motivo);
    }
    void TearDown() override { limpiar(); }
    // The literals are UTF-8 in the source, and decoding them as such is what keeps a name like
    // the one with ñ intact.
    QString raro() const { return QString::fromUtf8(std::get<1>(GetParam()).nombre); }
};

std::string nombreDeCaso(const ::testing::TestParamInfo<std::tuple<QString, NombreRaro>> &info)
{
    return std::get<0>(info.param).toStdString() + "_" + std::get<1>(info.param).caso;
}

} // namespace

// Puts one difficult name in the databases, tables, column, view and routines at once, and then
// goes through listing, scripting, calling and copying. What the catalog returns must equal the
// unquoted name, character by character.
TEST_P(NombresConComillas, RecorrenCadaOperacion)
{
    const QString r = raro();
    // The three conditions that follow leave out combinations a target is known not to support,
    // each under its own label, before any database is created.
    if (r.contains(QLatin1Char(']')))
        SALTAR_SI_DIFIERE(*m_objetivo, "corcheteDoblado");
    if (std::any_of(r.begin(), r.end(), [](QChar c) { return c.unicode() > 127; }))
        SALTAR_SI_DIFIERE(*m_objetivo, "baseNoAscii");
    // Every database of this test has a space in its name.
    SALTAR_SI_DIFIERE(*m_objetivo, "modulosEnBaseConEspacio");
    Nombres n;
    n.padre = r + QStringLiteral(" padre");
    n.hija = r + QStringLiteral(" hija");
    n.vista = r + QStringLiteral(" vista");
    n.funcion = r + QStringLiteral(" doblar");
    n.procedimiento = r + QStringLiteral(" sumar");
    n.columna = r + QStringLiteral(" col");
    // These two names do not come from nombreDePrueba(), because the difficult text must be in the
    // database name as well. For "con espacio" the source is "ctr_qcon espacio o". The different
    // entries of the list keep parallel tests apart.
    const QString nombreOrigen = QStringLiteral("ctr_q%1 o").arg(r);
    const QString nombreDestino = QStringLiteral("ctr_q%1 d").arg(r);

    auto origen = crearBaseConObjetos(nombreOrigen, n);
    auto destino = crearBase(nombreDestino);

    // The database: listed, found by name, spelled as created.
    QStringList bases;
    auto coleccion = m_servidor->Databases();
    // One reading of the list: other suites create and drop theirs meanwhile.
    const int cantidad = coleccion->Count();
    for (int i = 1; i <= cantidad; ++i)
        bases.append(coleccion->Item(i)->Name());
    EXPECT_TRUE(bases.contains(nombreOrigen));
    EXPECT_EQ(coleccion->Item(nombreOrigen)->Name(), nombreOrigen);

    // Tables, columns, scripts.
    EXPECT_EQ(origen->Tables()->Item(n.padre)->Name(), n.padre);
    auto columnas = origen->Tables()->Item(n.padre)->Columns();
    ASSERT_GE(columnas->Count(), 2);
    // The fixture's text column is the second one, after the id, and it carries the difficult name
    // here.
    EXPECT_EQ(columnas->Item(2)->Name(), n.columna);
    // The referenced table first: a foreign key needs its table in place.
    for (const QString &tabla : {n.padre, n.hija})
        destino->ExecuteImmediate(origen->Tables()->Item(tabla)->Script());
    EXPECT_EQ(nombresDeTablas(*destino), nombresDeTablas(*origen));
    EXPECT_EQ(destino->Tables()->Item(n.padre)->Columns()->Item(2)->Name(), n.columna);

    // Functions and procedures.
    ASSERT_EQ(origen->UserDefinedFunctions()->Count(), 1);
    EXPECT_EQ(origen->UserDefinedFunctions()->Item(1)->Name(), n.funcion);
    EXPECT_EQ(origen->StoredProcedures()->Item(1)->Name(), n.procedimiento);
    destino->ExecuteImmediate(origen->UserDefinedFunctions()->Item(1)->Script());
    destino->ExecuteImmediate(origen->StoredProcedures()->Item(1)->Script());
    // doblar gives 8 for 4 and the procedure gives 5. The calls contain both the difficult
    // database name and the difficult routine name.
    EXPECT_EQ(unValor(m_objetivo->llamarFuncion(q(nombreDestino), q(n.funcion), 4)),
              QStringLiteral("8"));
    EXPECT_EQ(unValor(m_objetivo->llamarProcedimiento(q(nombreDestino), q(n.procedimiento), 4)),
              QStringLiteral("5"));

    // Rows across the two databases, as the data copy names them.
    Engine &motor = m_servidor->engine();
    const TableInfo padre = destino->Tables()->Item(n.padre)->info();
    const QString hacia = motor.qualifiedTable(nombreDestino, padre);
    // The same table description serves both databases. Only the database part of the qualified
    // name changes.
    const QString desde = motor.qualifiedTable(nombreOrigen, padre);
    destino->ExecuteImmediate(QStringLiteral("DELETE FROM ") + hacia);
    const QString columna = q(n.columna);
    destino->ExecuteImmediate(motor.insertBatch(
        hacia, QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(hacia, columna, desde),
        true));
    // The fixture has one row with this text. Finding it exactly once shows that the copy reached
    // the right table and column.
    EXPECT_EQ(
        unValor(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = 'dos'").arg(hacia, columna)),
        QStringLiteral("1"));
}

// Combines each engine with each name: 2 by 6, so 12 tests, each with its own pair of databases.
INSTANTIATE_TEST_SUITE_P(Motores, NombresConComillas,
                         ::testing::Combine(::testing::Values(QStringLiteral("MariaDB"),
                                                              QStringLiteral("SqlServer")),
                                            ::testing::ValuesIn(nombresRaros)),
                         nombreDeCaso);

// --- Connections that fail -----------------------------------------------------

namespace {

// A local port where nothing listens: bound, then let go.
int puertoCerrado()
{
    // Binding to port 0 makes the system choose a free port, and getsockname tells which one.
    // After the close nothing listens there, so a connection is refused at once. Nothing reserves
    // the port afterwards, so it should be used right away.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in direccion{};
    direccion.sin_family = AF_INET;
    direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&direccion), sizeof direccion);
    socklen_t largo = sizeof direccion;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&direccion), &largo);
    ::close(s);
    // The socket address holds the port in network byte order, while nombreServidor() needs it as
    // an ordinary number.
    return ntohs(direccion.sin_port);
}

// A listener that completes the TCP handshake and never says a word.
struct Mudo
{
    // The system completes incoming connections for a listening socket even if the program never
    // accepts them. A client therefore connects and then waits for a greeting that does not come,
    // which is how a hung server looks.
    int socket = -1;
    int puerto = 0;
    Mudo()
    {
        socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in direccion{};
        direccion.sin_family = AF_INET;
        direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket, reinterpret_cast<sockaddr *>(&direccion), sizeof direccion);
        ::listen(socket, 8);
        socklen_t largo = sizeof direccion;
        ::getsockname(socket, reinterpret_cast<sockaddr *>(&direccion), &largo);
        puerto = ntohs(direccion.sin_port);
    }
    // The port stays open for as long as the object lives, so it must outlive the connection
    // attempt that uses it.
    ~Mudo() { ::close(socket); }
};

enum class Falla
{
    ClaveErronea,
    PuertoCerrado,
    HostDesconocido,
    ServidorMudo
};

struct CasoDeFalla
{
    const char *caso;
    Falla falla;
};

const CasoDeFalla fallas[] = {
    {"ClaveErronea", Falla::ClaveErronea},
    {"PuertoCerrado", Falla::PuertoCerrado},
    {"HostDesconocido", Falla::HostDesconocido},
    {"ServidorMudo", Falla::ServidorMudo},
};

void PrintTo(const CasoDeFalla &c, std::ostream *salida)
{
    *salida << c.caso;
}

// Sets m_objetivo directly and does not call preparar(), since a good connection is not wanted.
// m_servidor therefore stays null, and the helpers that use it are not available. There is no
// TearDown because no database is made.
class ConexionFallida : public BaseDeContrato,
                        public ::testing::TestWithParam<std::tuple<QString, CasoDeFalla>>
{
protected:
    void SetUp() override
    {
        m_objetivo = &objetivo(std::get<0>(GetParam()));
        if (!m_objetivo->disponible)
            GTEST_SKIP() << texto(m_objetivo->motivo);
    }
};

std::string nombreDeFalla(const ::testing::TestParamInfo<std::tuple<QString, CasoDeFalla>> &info)
{
    return std::get<0>(info.param).toStdString() + "_" + std::get<1>(info.param).caso;
}

} // namespace

// Each of these ends with the server's (or the client library's) own text; a
// connect that never gave up would hang the test instead of ending it.
TEST_P(ConexionFallida, TerminaConElMensajeDelServidor)
{
    const Falla falla = std::get<1>(GetParam()).falla;
    // Created for every case, although only ServidorMudo uses its port, so that it is still
    // listening when Connect runs after the switch.
    Mudo mudo;
    QString servidor = m_objetivo->servidor;
    QString clave = m_objetivo->contrasena;
    QString esperado;
    // Zero means that the code is not compared. Only the wrong password sets it, because the other
    // cases never get an answer from the server.
    int codigo = 0;
    switch (falla) {
    case Falla::ClaveErronea:
        // Adding a letter to the real password gives one that is surely different. The later check
        // looks for this altered text in the message.
        clave += QStringLiteral("x");
        esperado = m_objetivo->diferencias.contains(QStringLiteral("textoDelLogin"))
                       ? QStringLiteral("Login failed for user")
                       : m_objetivo->textoClaveErronea;
        codigo = m_objetivo->codigoClaveErronea;
        break;
    case Falla::PuertoCerrado:
        servidor = m_objetivo->nombreServidor(QStringLiteral("127.0.0.1"), puertoCerrado());
        esperado = m_objetivo->textoPuertoCerrado;
        break;
    case Falla::HostDesconocido:
        // Names ending in .invalid are reserved and never resolve, so the failure comes from the
        // name lookup and the port has no effect.
        servidor = m_objetivo->nombreServidor(QStringLiteral("nohay.invalid"), 3306);
        esperado = m_objetivo->textoHostDesconocido;
        break;
    case Falla::ServidorMudo:
        servidor = m_objetivo->nombreServidor(QStringLiteral("127.0.0.1"), mudo.puerto);
        esperado = m_objetivo->textoSinRespuesta;
        break;
    }
    auto oServidor = SQLServer::create();
    const auto inicio = std::chrono::steady_clock::now();
    try {
        oServidor->Connect(servidor, m_objetivo->usuario, clave);
        FAIL() << "la conexion no fallo";
    } catch (const ServerError &error) {
        const auto segundos =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        RecordProperty("segundos", QString::number(segundos, 'f', 2).toStdString());
        RecordProperty("mensaje", texto(error.Description()));
        EXPECT_TRUE(error.Description().contains(esperado)) << texto(error.Description());
        EXPECT_FALSE(error.Description().startsWith(QLatin1Char('[')))
            << texto(error.Description());
        // The description is shown to the user and recorded in the test report, so a client
        // library that repeats its connection text must not bring the password along.
        EXPECT_FALSE(error.Description().contains(clave)) << "el mensaje no muestra la contrasena";
        if (codigo) {
            EXPECT_EQ(error.NativeCode(), codigo);
        }
    }
    // After a failed Connect the object must report that it is not connected and refuse to work,
    // instead of staying half open.
    EXPECT_FALSE(oServidor->Connected());
    EXPECT_THROW(oServidor->Databases(), ServerError);
}

INSTANTIATE_TEST_SUITE_P(Motores, ConexionFallida,
                         ::testing::Combine(::testing::Values(QStringLiteral("MariaDB"),
                                                              QStringLiteral("SqlServer")),
                                            ::testing::ValuesIn(fallas)),
                         nombreDeFalla);

// --- SQL Server: the other objects of a database ------------------------------------
//
// Sequences, synonyms, XML schema collections, table types, views, triggers,
// view indexes, database triggers and extended properties, scripted from a
// source and run in a destination on the same server. Where a T-SQL server
// that is not SQL Server lacks a kind or a fact, the row skips naming it,
// found by trying.

namespace {

// Shared helpers for two fixtures: one that goes through a table of cases and one with separate
// tests. Both get an empty source and an empty destination on the same server, and the handles to
// both must be released before the cleanup.
class ObjetosDeSqlServer : public BaseDeContrato
{
protected:
    bool m_babelfish = false;
    std::shared_ptr<Database> m_origen, m_destino;

    bool prepararObjetos()
    {
        if (!preparar(QStringLiteral("SqlServer")))
            return false;
        // anotarDiferencias names differences only for a server that is not SQL Server.
        m_babelfish = !m_objetivo->diferencias.isEmpty();
        m_origen = crearBase(nombreDePrueba(QStringLiteral("_o")));
        m_destino = crearBase(nombreDePrueba(QStringLiteral("_d")));
        return true;
    }

    // {o} and {d} name the two databases, quoted.
    QString conBases(QString texto) const
    {
        // Both names are quoted before they are inserted, so a batch writes {o}.dbo.t without
        // quoting anything itself. It needs both databases to be open.
        return texto.replace(QLatin1String("{o}"), q(m_origen->Name()))
            .replace(QLatin1String("{d}"), q(m_destino->Name()));
    }

    // Runs a batch the row needs; where a server that is not SQL Server
    // refuses it, the row skips naming the difference.
    void ejecutarONombrar(Database &base, const QString &lote, const char *diferencia)
    {
        try {
            base.ExecuteImmediate(conBases(lote));
        } catch (const ServerError &error) {
            // The error goes on if the server is the real SQL Server, or if the case names no
            // known gap. Only a named difference turns a refusal into a skip.
            if (!m_babelfish || !diferencia)
                throw;
            GTEST_SKIP() << "Babelfish: " << diferencia << " (" << texto(error.Description())
                         << ")";
        }
    }

    // Off the databases first: their connection would keep them in use.
    void soltar()
    {
        m_origen.reset();
        m_destino.reset();
        limpiar();
    }

    // Every row of a query, one line each.
    QString filas(const QString &consulta)
    {
        // Cells are separated by tabs and rows end with a line break, so whole results can be
        // compared as one text. No rows give an empty string, which callers use as their test for
        // "nothing there". A NULL looks the same as an empty cell.
        auto r = m_servidor->ExecuteWithResults(consulta);
        QString t;
        for (int f = 1; f <= r->Rows(); ++f) {
            QStringList celdas;
            for (int c = 1; c <= r->Columns(); ++c)
                celdas << r->GetColumnString(f, c);
            t += celdas.join(QLatin1Char('\t')) + QLatin1Char('\n');
        }
        return t;
    }

    // The same query over both databases ({b} names each in turn).
    void mismasFilas(const QString &consulta)
    {
        // Works on a copy of the query, because replace() changes the string in place and the
        // marker is needed again for the second database.
        const QString o = filas(QString(consulta).replace(QLatin1String("{b}"), q(m_origen->Name())));
        const QString d =
            filas(QString(consulta).replace(QLatin1String("{b}"), q(m_destino->Name())));
        EXPECT_EQ(texto(d), texto(o)) << texto(consulta);
        // Two empty results would be equal too. This makes sure that the query found something to
        // compare.
        EXPECT_FALSE(o.isEmpty()) << texto(consulta);
    }

    // The object of the source, as its list gives it; none when not listed.
    std::vector<ObjectInfo> delOrigen(ObjectKind clase, const QString &nombre)
    {
        // Returns copies, so the result does not depend on the list it came from. The vector may
        // be empty or hold several entries if a name repeats, and callers check that its size is
        // 1.
        std::vector<ObjectInfo> r;
        for (const ObjectInfo &o : m_origen->EnumObjects(clase))
            if (o.name == nombre)
                r.push_back(o);
        return r;
    }

    // Its script from the source, made for the destination, run there.
    void copiar(const ObjectInfo &o, qint64 flags = ScriptFunctionFlags)
    {
        // The flags decide what the script contains. The default is the same value that is used
        // for functions, and the tests count on its drop when they copy an object twice.
        m_destino->ExecuteImmediate(m_servidor->engine().retargetDatabase(
            m_origen->ScriptObject(o, flags), m_origen->Name(), m_destino->Name()));
    }
};

// GTEST_SKIP inside the helper only leaves the helper, so the macro asks again and returns from
// the test itself. It can therefore be used only in functions that return void. The do-while makes
// it behave as a single statement after an if.
#define EJECUTAR_O_NOMBRAR(base, lote, diferencia)                                                 \
    do {                                                                                           \
        ejecutarONombrar(base, lote, diferencia);                                                  \
        if (::testing::Test::IsSkipped())                                                          \
            return;                                                                                \
    } while (false)

// The object's script, run twice in the destination (the second time its
// drop goes first), leaves it as the source has it.
struct CasoObjeto
{
    // One row of the table: how to create the object in the source, what it needs in the
    // destination, and the catalog queries whose answers must match. An empty ddlDestino means
    // that nothing is needed, and a null diferencia means that no gap is known.
    const char *caso;
    ObjectKind clase;
    const char *nombre;
    const char *ddlOrigen;
    const char *ddlDestino; // what the object needs there first
    std::vector<const char *> consultas; // {b}: each database
    const char *diferencia; // what a server that is not SQL Server may lack
    // A fact of the source's catalog that such a server may not give (no
    // rows), and the difference that names it.
    const char *sonda = nullptr;
    // Goes with sonda: when that query gives no rows on a server that is not SQL Server, the test
    // skips with this text.
    const char *sinSonda = nullptr;
};

void PrintTo(const CasoObjeto &c, std::ostream *salida)
{
    *salida << c.caso;
}

class ObjetoDeSqlServer : public ObjetosDeSqlServer,
                          public ::testing::TestWithParam<CasoObjeto>
{
protected:
    void SetUp() override
    {
        if (!prepararObjetos())
            GTEST_SKIP() << texto(m_objetivo->motivo);
    }
    void TearDown() override { soltar(); }
};

// The queries select names and settings, not object ids, which differ between databases. In
// VistaQueNombraSuBase the source's table holds id 1 and the destination's id 2. The copied view
// joined to its own table counts 1 only if it reads the destination; reading the source, it would
// count 0.
const CasoObjeto casosObjeto[] = {
    {"Secuencia",
     ObjectKind::Sequence,
     "numeros",
     "CREATE SEQUENCE dbo.numeros AS bigint START WITH 10 INCREMENT BY 5 MINVALUE 0 MAXVALUE 1000 "
     "CYCLE CACHE 20\nGO\nSELECT NEXT VALUE FOR dbo.numeros\nSELECT NEXT VALUE FOR dbo.numeros",
     "",
     {"SELECT TYPE_NAME(s.user_type_id), CONVERT(nvarchar(40), s.start_value), "
      "CONVERT(nvarchar(40), s.increment), CONVERT(nvarchar(40), s.minimum_value), "
      "CONVERT(nvarchar(40), s.maximum_value), s.is_cycling, s.is_cached, s.cache_size, "
      "CONVERT(nvarchar(40), s.current_value) FROM {b}.sys.sequences AS s"},
     "sys.sequences no lista las secuencias"},
    {"Sinonimo",
     ObjectKind::Synonym,
     "sinonimo",
     "CREATE TABLE dbo.t (id int)\nGO\nCREATE SYNONYM dbo.sinonimo FOR dbo.t",
     "",
     {"SELECT name, base_object_name FROM {b}.sys.synonyms"},
     "no hay sinonimos"},
    {"ColeccionDeEsquemasXml",
     ObjectKind::XmlSchemaCollection,
     "facturas",
     "CREATE XML SCHEMA COLLECTION dbo.facturas AS N'<xsd:schema "
     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:f\"><xsd:element "
     "name=\"factura\" type=\"xsd:string\"/></xsd:schema><xsd:schema "
     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:g\"><xsd:element "
     "name=\"guia\" type=\"xsd:int\"/></xsd:schema>'",
     "",
     {"SELECT c.name, n.name, e.name FROM {b}.sys.xml_schema_collections AS c "
      "JOIN {b}.sys.xml_schema_namespaces AS n ON n.xml_collection_id = c.xml_collection_id "
      "JOIN {b}.sys.xml_schema_elements AS e ON e.xml_namespace_id = n.xml_namespace_id "
      "AND e.xml_collection_id = c.xml_collection_id WHERE c.name = N'facturas' ORDER BY e.name"},
     "no hay colecciones de esquemas XML"},
    {"TipoDeTabla",
     ObjectKind::TableType,
     "lineas",
     "CREATE TYPE dbo.lineas AS TABLE (id int PRIMARY KEY, codigo nvarchar(10) NULL UNIQUE, "
     "cantidad int NOT NULL CHECK (cantidad > 0))",
     "",
     {"SELECT c.column_id, c.name, TYPE_NAME(c.user_type_id), c.max_length, c.is_nullable "
      "FROM {b}.sys.columns AS c JOIN {b}.sys.table_types AS t ON t.type_table_object_id = "
      "c.object_id ORDER BY c.column_id",
      "SELECT k.type, i.type, c.name FROM {b}.sys.key_constraints AS k JOIN {b}.sys.table_types "
      "AS t ON t.type_table_object_id = k.parent_object_id JOIN {b}.sys.indexes AS i ON "
      "i.object_id = k.parent_object_id AND i.name = k.name JOIN {b}.sys.index_columns AS ic ON "
      "ic.object_id = i.object_id AND ic.index_id = i.index_id JOIN {b}.sys.columns AS c ON "
      "c.object_id = ic.object_id AND c.column_id = ic.column_id ORDER BY k.type",
      "SELECT COUNT(*) FROM {b}.sys.check_constraints AS k JOIN {b}.sys.table_types AS t ON "
      "t.type_table_object_id = k.parent_object_id"},
     nullptr},
    {"TipoDeTablaConDefault",
     ObjectKind::TableType,
     "lineas",
     "CREATE TYPE dbo.lineas AS TABLE (id int, cantidad int NOT NULL DEFAULT 1)",
     "",
     {"SELECT c.name, d.definition FROM {b}.sys.default_constraints AS d JOIN "
      "{b}.sys.table_types AS t ON t.type_table_object_id = d.parent_object_id JOIN "
      "{b}.sys.columns AS c ON c.object_id = d.parent_object_id AND c.column_id = "
      "d.parent_column_id"},
     nullptr,
     "SELECT 1 FROM {b}.sys.default_constraints AS d JOIN {b}.sys.table_types AS t ON "
     "t.type_table_object_id = d.parent_object_id",
     "sys.default_constraints no lista los DEFAULT de los tipos de tabla"},
    // Naming its own database: made reading the destination's table.
    {"VistaQueNombraSuBase",
     ObjectKind::View,
     "vista",
     "CREATE TABLE dbo.t (id int, nombre varchar(10))\nGO\n"
     "INSERT INTO dbo.t VALUES (1, 'uno')\nGO\n"
     "CREATE VIEW dbo.vista AS SELECT id, nombre FROM {o}.dbo.t",
     "CREATE TABLE dbo.t (id int, nombre varchar(10))\nGO\n"
     "INSERT INTO dbo.t VALUES (2, 'dos')",
     {"SELECT m.definition, m.uses_ansi_nulls, m.uses_quoted_identifier FROM "
      "{b}.sys.sql_modules AS m JOIN {b}.sys.views AS v ON v.object_id = m.object_id",
      "SELECT c.column_id, c.name, TYPE_NAME(c.user_type_id) FROM {b}.sys.columns AS c JOIN "
      "{b}.sys.views AS v ON v.object_id = c.object_id ORDER BY c.column_id",
      "SELECT COUNT(*) FROM {b}.dbo.vista AS v JOIN {b}.dbo.t AS t ON t.id = v.id"},
     nullptr},
    // Saved with QUOTED_IDENTIFIER OFF: "x" is a string in it, and stays one.
    {"VistaConQuotedIdentifierOff",
     ObjectKind::View,
     "vista",
     "SET QUOTED_IDENTIFIER OFF\nGO\n"
     "CREATE VIEW dbo.vista AS SELECT \"x\" AS marca\nGO\n"
     "SET QUOTED_IDENTIFIER ON",
     "",
     {"SELECT m.uses_ansi_nulls, m.uses_quoted_identifier FROM {b}.sys.sql_modules AS m JOIN "
      "{b}.sys.views AS v ON v.object_id = m.object_id",
      "SELECT marca FROM {b}.dbo.vista"},
     "con QUOTED_IDENTIFIER OFF un texto entre comillas dobles sigue siendo un nombre"},
    // Off, on two events: it comes back off, on the same events.
    {"DisparadorApagado",
     ObjectKind::Trigger,
     "al_cambiar",
     "CREATE TABLE dbo.t (id int)\nGO\n"
     "CREATE TRIGGER dbo.al_cambiar ON dbo.t AFTER INSERT, DELETE AS SELECT 1\nGO\n"
     "DISABLE TRIGGER dbo.al_cambiar ON dbo.t",
     "CREATE TABLE dbo.t (id int)",
     {"SELECT tr.name, OBJECT_NAME(tr.parent_id, DB_ID(N'{db}')), tr.is_disabled, "
      "tr.is_instead_of_trigger, te.type_desc FROM {b}.sys.triggers AS tr JOIN "
      "{b}.sys.trigger_events AS te ON te.object_id = tr.object_id ORDER BY te.type"},
     nullptr},
    {"DisparadorPrimeroYUltimo",
     ObjectKind::Trigger,
     "primero",
     "CREATE TABLE dbo.t (id int)\nGO\n"
     "CREATE TRIGGER dbo.primero ON dbo.t AFTER INSERT, UPDATE AS SELECT 1\nGO\n"
     "EXEC sys.sp_settriggerorder @triggername = N'dbo.primero', @order = N'First', "
     "@stmttype = N'INSERT'\n"
     "EXEC sys.sp_settriggerorder @triggername = N'dbo.primero', @order = N'Last', "
     "@stmttype = N'UPDATE'",
     "CREATE TABLE dbo.t (id int)",
     {"SELECT tr.name, te.type_desc, te.is_first, te.is_last FROM {b}.sys.triggers AS tr JOIN "
      "{b}.sys.trigger_events AS te ON te.object_id = tr.object_id ORDER BY te.type"},
     "no tiene sp_settriggerorder"},
    {"DisparadorInsteadOfDeUnaVista",
     ObjectKind::Trigger,
     "en_lugar",
     "CREATE TABLE dbo.t (id int)\nGO\nCREATE VIEW dbo.v AS SELECT id FROM dbo.t\nGO\n"
     "CREATE TRIGGER dbo.en_lugar ON dbo.v INSTEAD OF INSERT AS INSERT INTO dbo.t SELECT id * 2 "
     "FROM inserted",
     "CREATE TABLE dbo.t (id int)\nGO\nCREATE VIEW dbo.v AS SELECT id FROM dbo.t",
     {"SELECT tr.name, tr.is_instead_of_trigger, te.type_desc, o.type FROM {b}.sys.triggers AS "
      "tr JOIN {b}.sys.trigger_events AS te ON te.object_id = tr.object_id JOIN {b}.sys.objects "
      "AS o ON o.object_id = tr.parent_id"},
     nullptr},
    {"IndiceDeVista",
     ObjectKind::ViewIndex,
     "ix_suma",
     "CREATE TABLE dbo.t (id int NOT NULL, n int NOT NULL)\nGO\n"
     "CREATE VIEW dbo.v WITH SCHEMABINDING AS SELECT id, n FROM dbo.t\nGO\n"
     "CREATE UNIQUE CLUSTERED INDEX ix_suma ON dbo.v (id DESC)",
     "CREATE TABLE dbo.t (id int NOT NULL, n int NOT NULL)\nGO\n"
     "CREATE VIEW dbo.v WITH SCHEMABINDING AS SELECT id, n FROM dbo.t",
     {"SELECT i.name, i.type, i.is_unique, c.name, ic.is_descending_key FROM {b}.sys.indexes AS "
      "i JOIN {b}.sys.index_columns AS ic ON ic.object_id = i.object_id AND ic.index_id = "
      "i.index_id JOIN {b}.sys.columns AS c ON c.object_id = ic.object_id AND c.column_id = "
      "ic.column_id WHERE i.object_id = OBJECT_ID(N'{db}.dbo.v')"},
     "no hay indices sobre vistas"},
    {"DisparadorDeLaBaseApagado",
     ObjectKind::DatabaseTrigger,
     "auditar",
     "CREATE TRIGGER auditar ON DATABASE FOR CREATE_TABLE, DROP_TABLE AS SELECT 1\nGO\n"
     "DISABLE TRIGGER auditar ON DATABASE",
     "",
     {"SELECT tr.name, tr.is_disabled, te.type_desc FROM {b}.sys.triggers AS tr JOIN "
      "{b}.sys.trigger_events AS te ON te.object_id = tr.object_id WHERE tr.parent_class = 0 "
      "ORDER BY te.type"},
     "no hay disparadores DDL"},
};

std::string nombreDeCasoObjeto(const ::testing::TestParamInfo<CasoObjeto> &info)
{
    return info.param.caso;
}

} // namespace

TEST_P(ObjetoDeSqlServer, SuScriptLoDejaEnElDestinoComoEnElOrigen)
{
    const CasoObjeto &c = GetParam();
    EJECUTAR_O_NOMBRAR(*m_origen, QString::fromUtf8(c.ddlOrigen), c.diferencia);
    // Run without the macro, so a refusal here is a failure. This is preparation for the copy and
    // not the object being tested.
    if (*c.ddlDestino)
        m_destino->ExecuteImmediate(conBases(QString::fromUtf8(c.ddlDestino)));
    // Asked before the copy, because a server that does not list the fact would also produce a
    // script without it, and the comparison would fail for a reason that is already known.
    if (c.sonda && m_babelfish &&
        filas(QString::fromUtf8(c.sonda).replace(QLatin1String("{b}"), q(m_origen->Name())))
            .isEmpty())
        GTEST_SKIP() << "Babelfish: " << c.sinSonda;
    // An object that was created but is missing from the list counts as a known gap only on the
    // other kind of server. On SQL Server it fails at the assertion.
    const std::vector<ObjectInfo> listado = delOrigen(c.clase, QString::fromUtf8(c.nombre));
    if (listado.empty() && m_babelfish && c.diferencia)
        GTEST_SKIP() << "Babelfish: " << c.diferencia;
    ASSERT_EQ(listado.size(), 1u) << c.nombre << " no esta en la lista del origen";
    // Points into listado, which has to stay alive and unchanged until the end of the test.
    const ObjectInfo *objeto = &listado.front();
    EXPECT_EQ(objeto->kind, c.clase);
    copiar(*objeto);
    // Again over what the first run made: its drop goes first.
    copiar(*objeto);
    for (const char *consulta : c.consultas) {
        QString porBase = QString::fromUtf8(consulta);
        // {db} inside a literal: the database's plain name.
        const QString o = QString(porBase)
                              .replace(QLatin1String("{db}"), m_origen->Name())
                              .replace(QLatin1String("{b}"), q(m_origen->Name()));
        const QString d = QString(porBase)
                              .replace(QLatin1String("{db}"), m_destino->Name())
                              .replace(QLatin1String("{b}"), q(m_destino->Name()));
        const QString filasOrigen = filas(o);
        // A query that finds nothing in the source would make the comparison below meaningless, so
        // each one must return at least one row there.
        EXPECT_FALSE(filasOrigen.isEmpty()) << consulta;
        QString filasDestino = filas(d);
        // What names the source in the source names the destination in the copy.
        EXPECT_EQ(texto(filasDestino),
                  texto(QString(filasOrigen).replace(m_origen->Name(), m_destino->Name())))
            << consulta;
    }
    // Its drop, run in the destination, takes it away.
    m_destino->ExecuteImmediate(m_servidor->engine().dropObjectStatement(*objeto));
    bool sigue = false;
    for (const ObjectInfo &o : m_destino->EnumObjects(c.clase))
        sigue = sigue || o.name == objeto->name;
    EXPECT_FALSE(sigue);
    // Runs the drop a second time, now with nothing to drop. The statement must accept that, since
    // a script begins with it even in a destination that never had the object.
    m_destino->ExecuteImmediate(m_servidor->engine().dropObjectStatement(*objeto));
}

INSTANTIATE_TEST_SUITE_P(SqlServer, ObjetoDeSqlServer, ::testing::ValuesIn(casosObjeto),
                         nombreDeCasoObjeto);

namespace {

// For facts that do not fit the table of cases, because they need several objects, values drawn
// over time or a second connection.
class HechosDeSqlServer : public ObjetosDeSqlServer, public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!prepararObjetos())
            GTEST_SKIP() << texto(m_objetivo->motivo);
    }
    void TearDown() override { soltar(); }

    // Asking for a value uses it up, so each call moves the sequence forward. The tests depend on
    // this, and adding a call changes the numbers they expect.
    QString siguiente(const Database &base, const char *secuencia)
    {
        return unValor(QStringLiteral("SELECT NEXT VALUE FOR %1.dbo.%2")
                           .arg(q(base.Name()), QString::fromLatin1(secuencia)));
    }

    // Joins schema and name, as in dbo.t, so that a table of the same name in another schema does
    // not pass for the expected one.
    std::vector<QString> nombres(const std::vector<TableInfo> &tablas)
    {
        std::vector<QString> r;
        for (const TableInfo &t : tablas)
            r.push_back(t.schema + QLatin1Char('.') + t.name);
        return r;
    }
};

} // namespace

TEST_F(HechosDeSqlServer, UnaSecuenciaSigueEnLaCopiaDondeVaLaDelOrigenYSubirlaNuncaLaBaja)
{
    // Sets up four situations. sube gives 10, 15 and 20 to the rows, so 25 is next. baja counts
    // down and has given 100 and 90, so 80 is next. nueva has given nothing and starts at 7. corta
    // has given 1 and 2, its maximum, and is spent.
    EJECUTAR_O_NOMBRAR(
        *m_origen,
        QStringLiteral(
            "CREATE SEQUENCE dbo.sube AS int START WITH 10 INCREMENT BY 5\nGO\n"
            "CREATE SEQUENCE dbo.baja AS int START WITH 100 INCREMENT BY -10 MINVALUE 0 MAXVALUE "
            "100\nGO\n"
            "CREATE SEQUENCE dbo.nueva AS int START WITH 7\nGO\n"
            "CREATE SEQUENCE dbo.corta AS tinyint START WITH 1 MAXVALUE 2\nGO\n"
            "CREATE TABLE dbo.pedidos (id int NOT NULL DEFAULT (NEXT VALUE FOR dbo.sube), n int)\n"
            "GO\n"
            "INSERT INTO dbo.pedidos (n) VALUES (1), (2), (3)\nGO\n"
            "DECLARE @x int = NEXT VALUE FOR dbo.baja\nSET @x = NEXT VALUE FOR dbo.baja\n"
            "SET @x = NEXT VALUE FOR dbo.corta\nSET @x = NEXT VALUE FOR dbo.corta"),
        "las secuencias");
    const std::vector<ObjectInfo> secuencias = m_origen->EnumObjects(ObjectKind::Sequence);
    if (secuencias.empty() && m_babelfish)
        GTEST_SKIP() << "Babelfish: sys.sequences no lista las secuencias";
    ASSERT_EQ(secuencias.size(), 4u);
    for (const ObjectInfo &s : secuencias)
        copiar(s);

    const std::vector<TableSequenceUse> usos = m_origen->EnumSequencesUsedByTables();
    ASSERT_EQ(usos.size(), 1u);
    EXPECT_EQ(texto(usos[0].table.name), "pedidos");
    EXPECT_EQ(texto(usos[0].sequence.name), "sube");

    // Each gives the source's next value, and none given before: 25, 80, 7.
    for (const char *s : {"sube", "baja", "nueva"}) {
        // Draws one value from the copy and one from the source, so both stay level and the steps
        // below start from the same point in each.
        const QString enElDestino = siguiente(*m_destino, s);
        EXPECT_EQ(texto(enElDestino), texto(siguiente(*m_origen, s))) << s;
    }
    EXPECT_EQ(texto(unValor(QStringLiteral("SELECT MAX(id) FROM %1.dbo.pedidos")
                                .arg(q(m_origen->Name())))),
              "20");
    // A spent sequence is spent in the copy too.
    for (Database *base : {m_origen.get(), m_destino.get()})
        EXPECT_THROW(siguiente(*base, "corta"), ServerError) << texto(base->Name());

    Engine &motor = m_servidor->engine();
    const auto subir = [&](const char *nombre) {
        // Only the kind, the schema and the name are filled in. That is enough, because the
        // statement looks up the source's current value when it runs.
        ObjectInfo s;
        s.kind = ObjectKind::Sequence;
        s.name = QString::fromLatin1(nombre);
        s.schema = QStringLiteral("dbo");
        m_destino->ExecuteImmediate(
            motor.raiseSequence(m_origen->Name(), s, m_destino->Name()));
    };
    // The source went on (30, 35 taken; 70, 60): raised to its next value.
    for (int i = 0; i < 2; ++i) {
        siguiente(*m_origen, "sube");
        siguiente(*m_origen, "baja");
    }
    subir("sube");
    subir("baja");
    // baja descends, so moving it forward means going to a lower number: the source gave 70 and
    // 60, and the copy must continue at 50. A plain "take the larger value" would leave it at 70.
    EXPECT_EQ(texto(siguiente(*m_destino, "sube")), "40");
    EXPECT_EQ(texto(siguiente(*m_destino, "baja")), "50");
    // The destination is ahead (45, 50 taken): it stays there.
    siguiente(*m_destino, "sube");
    subir("sube");
    EXPECT_EQ(texto(siguiente(*m_destino, "sube")), "50");
    // Raising a spent sequence from a spent source must not make it usable again: 1 and 2 have
    // both been given.
    subir("corta");
    EXPECT_THROW(siguiente(*m_destino, "corta"), ServerError);
}

TEST_F(HechosDeSqlServer, UnaVistaDiceQueVistasLeeYUnaLigadaLasTablasQueRetiene)
{
    // Builds a chain: libre reads sobre_ligada, which reads ligada, which reads the table. The two
    // in the middle are bound to what they read, and libre is not.
    m_origen->ExecuteImmediate(QStringLiteral(
        "CREATE TABLE dbo.t (id int NOT NULL)\nGO\n"
        "CREATE VIEW dbo.ligada WITH SCHEMABINDING AS SELECT id FROM dbo.t\nGO\n"
        "CREATE VIEW dbo.sobre_ligada WITH SCHEMABINDING AS SELECT id FROM dbo.ligada\nGO\n"
        "CREATE VIEW dbo.libre AS SELECT id FROM dbo.sobre_ligada"));
    QHash<QString, ObjectInfo> vistas;
    for (const ObjectInfo &v : m_origen->EnumObjects(ObjectKind::View))
        vistas.insert(v.name, v);
    ASSERT_EQ(vistas.size(), 3);
    if (m_babelfish && vistas.value(QStringLiteral("libre")).reads.empty())
        GTEST_SKIP() << "Babelfish: sys.sql_expression_dependencies esta vacia y "
                        "sys.sql_modules.is_schema_bound es 0 en una vista WITH SCHEMABINDING";
    const auto lee = [&](const char *vista) {
        std::vector<QString> r;
        for (const ModuleInfo &m : vistas.value(QString::fromLatin1(vista)).reads)
            r.push_back(m.schema + QLatin1Char('.') + m.name);
        return r;
    };
    EXPECT_EQ(lee("ligada"), std::vector<QString>{});
    EXPECT_EQ(lee("sobre_ligada"), std::vector<QString>{QStringLiteral("dbo.ligada")});
    EXPECT_EQ(lee("libre"), std::vector<QString>{QStringLiteral("dbo.sobre_ligada")});
    const std::vector<QString> t{QStringLiteral("dbo.t")};
    EXPECT_EQ(nombres(vistas.value(QStringLiteral("ligada")).boundTables), t);
    // sobre_ligada does not mention the table; it holds it through ligada. The list must follow
    // the chain, because both views have to go before the table can be dropped.
    EXPECT_EQ(nombres(vistas.value(QStringLiteral("sobre_ligada")).boundTables), t);
    // libre reads a bound view without being bound itself, so it does not keep the table from
    // being dropped and must not be listed as if it did.
    EXPECT_TRUE(vistas.value(QStringLiteral("libre")).boundTables.empty());
    // What the fact says: the table's drop is refused while they stand.
    EXPECT_THROW(m_origen->ExecuteImmediate(QStringLiteral("DROP TABLE dbo.t")), ServerError);
}

TEST_F(HechosDeSqlServer, UnDisparadorDiceSuTablaCuandoDisparaConQueEventosYSiEstaEncendido)
{
    // Uses a schema other than dbo, so that a reader which assumes dbo is noticed. One trigger
    // covers two events, one is switched off, and one belongs to a view.
    m_origen->ExecuteImmediate(QStringLiteral(
        "CREATE SCHEMA ventas\nGO\n"
        "CREATE TABLE ventas.pedidos (id int)\nGO\n"
        "CREATE VIEW ventas.v AS SELECT id FROM ventas.pedidos\nGO\n"
        "CREATE TRIGGER ventas.al_escribir ON ventas.pedidos AFTER INSERT, UPDATE AS SELECT 1\nGO\n"
        "CREATE TRIGGER ventas.apagado ON ventas.pedidos AFTER DELETE AS SELECT 1\nGO\n"
        "DISABLE TRIGGER ventas.apagado ON ventas.pedidos\nGO\n"
        "CREATE TRIGGER ventas.en_lugar ON ventas.v INSTEAD OF DELETE AS SELECT 1"));
    QHash<QString, ObjectInfo> d;
    for (const ObjectInfo &o : m_origen->EnumObjects(ObjectKind::Trigger))
        d.insert(o.name, o);
    ASSERT_EQ(d.size(), 3);
    const ObjectInfo &a = d[QStringLiteral("al_escribir")];
    EXPECT_EQ(texto(a.schema), "ventas");
    EXPECT_EQ(texto(a.parent.schema + QLatin1Char('.') + a.parent.name), "ventas.pedidos");
    EXPECT_EQ(texto(a.timing), "AFTER");
    // Several events come as one text joined by commas, with INSERT ahead of UPDATE and without
    // blanks.
    EXPECT_EQ(texto(a.event), "INSERT,UPDATE");
    EXPECT_TRUE(a.enabled);
    EXPECT_FALSE(d[QStringLiteral("apagado")].enabled);
    EXPECT_EQ(texto(d[QStringLiteral("apagado")].event), "DELETE");
    const ObjectInfo &e = d[QStringLiteral("en_lugar")];
    EXPECT_EQ(texto(e.timing), "INSTEAD OF");
    EXPECT_EQ(texto(e.parent.name), "v");
    // SQL Server has no scheduled events of the kind MariaDB has. Asking for them must give an
    // empty list and not an error.
    EXPECT_TRUE(m_origen->EnumObjects(ObjectKind::Event).empty());
}

// The copy's own rows do not fire the destination's triggers; the triggers
// are on again after the batch, whether it ran, failed or was stopped, and
// a failure reaches the caller as the server gave it.
TEST_F(HechosDeSqlServer, ConSusDisparadoresApagadosUnLoteNoLosDisparaYQuedanEncendidos)
{
    // The same tables go to both databases, and both have an identity column. otra is there only
    // to show later that the switch for explicit identity values was released.
    const QString tablas = QStringLiteral(
        "CREATE TABLE dbo.t (id int IDENTITY(1, 1) PRIMARY KEY, v int)\nGO\n"
        "CREATE TABLE dbo.otra (id int IDENTITY(1, 1) PRIMARY KEY)\nGO\n");
    m_origen->ExecuteImmediate(tablas + QStringLiteral("INSERT INTO dbo.t (v) VALUES (1), (2)"));
    m_destino->ExecuteImmediate(
        tablas + QStringLiteral("CREATE TABLE dbo.bitacora (n int)\nGO\n"
                                "CREATE TRIGGER dbo.anota ON dbo.t AFTER INSERT, DELETE AS "
                                "INSERT INTO dbo.bitacora VALUES (1)\nGO\n"
                                "CREATE TRIGGER dbo.dormido ON dbo.t AFTER INSERT AS "
                                "INSERT INTO dbo.bitacora VALUES (2)\nGO\n"
                                "DISABLE TRIGGER dbo.dormido ON dbo.t"));
    Engine &motor = m_servidor->engine();
    const TableInfo t{QStringLiteral("t"), QStringLiteral("dbo"), TableKind::User};
    // The list includes the trigger that is already off. withTriggersDisabled receives it together
    // with its state, so it can switch back on only what was on before.
    const std::vector<ObjectInfo> disparadores = m_destino->EnumObjects(ObjectKind::Trigger);
    ASSERT_EQ(disparadores.size(), 2u);
    ASSERT_TRUE(motor.disablesTriggers());
    const QString hacia = motor.qualifiedTable(m_destino->Name(), t);
    const QString insercion = motor.insertBatch(
        hacia,
        QStringLiteral("INSERT INTO %1 ([id],[v]) SELECT [id],[v] FROM %2")
            .arg(hacia, motor.qualifiedTable(m_origen->Name(), t)),
        true);
    const QString apagado = motor.withTriggersDisabled(t, disparadores, insercion);
    // Returns is_disabled as text, so "0" means that the trigger is on, in spite of the lambda's
    // name. The same holds for dormido, where "1" is the expected answer.
    const auto encendido = [&] {
        return unValor(QStringLiteral("SELECT is_disabled FROM %1.sys.triggers WHERE name = "
                                      "N'anota'")
                           .arg(q(m_destino->Name())));
    };
    // The one that was off before stays off.
    const auto dormido = [&] {
        return texto(unValor(QStringLiteral("SELECT is_disabled FROM %1.sys.triggers WHERE name "
                                            "= N'dormido'")
                                 .arg(q(m_destino->Name()))));
    };
    const QString bitacora = QStringLiteral("SELECT COUNT(*) FROM %1.dbo.bitacora").arg(q(m_destino->Name()));

    m_destino->ExecuteImmediate(apagado);
    EXPECT_EQ(texto(unValor(QStringLiteral("SELECT COUNT(*) FROM ") + hacia)), "2");
    // The insert's own count reaches the caller through both wrappers.
    EXPECT_EQ(motor.affectedRows(), 2);
    // anota writes a row when it fires, so an empty log after two inserted rows shows that it was
    // off during the batch.
    EXPECT_EQ(texto(unValor(bitacora)), "0");
    EXPECT_EQ(texto(encendido()), "0");
    EXPECT_EQ(dormido(), "1");

    // The same rows again: the server's own error, as without the switch.
    ServerError sinApagar(QString(), 0), conApagado(QString(), 0);
    try {
        m_destino->ExecuteImmediate(insercion);
    } catch (const ServerError &e) {
        sinApagar = e;
    }
    try {
        m_destino->ExecuteImmediate(apagado);
        ADD_FAILURE() << "una clave repetida entro";
    } catch (const ServerError &e) {
        conApagado = e;
    }
    EXPECT_EQ(conApagado.NativeCode(), sinApagar.NativeCode());
    EXPECT_EQ(texto(conApagado.Description()), texto(sinApagar.Description()));
    EXPECT_EQ(texto(encendido()), "0");
    // The wrapped batch uses a transaction, and a failure inside it must not leave that open.
    // Later statements on this connection would otherwise join it and be lost in a rollback.
    EXPECT_EQ(texto(unValor(QStringLiteral("SELECT @@TRANCOUNT"))), "0");
    // IDENTITY_INSERT is off again: another table may take it.
    m_destino->ExecuteImmediate(QStringLiteral("SET IDENTITY_INSERT dbo.otra ON\n"
                                               "SET IDENTITY_INSERT dbo.otra OFF"));

    // anota also fires on DELETE, so the same wrapper has to keep it silent while the table is
    // emptied. The table is then empty for the next step.
    m_destino->ExecuteImmediate(
        motor.withTriggersDisabled(t, disparadores, QStringLiteral("DELETE FROM ") + hacia));
    EXPECT_EQ(texto(unValor(bitacora)), "0");
    // A batch stopped in the middle, its connection closed: rolled back,
    // the trigger with it.
    {
        // Uses its own connection because Cancel ends its use. Closing it is also what makes the
        // server undo the open transaction.
        auto otro = conectar();
        auto destino = otro->Databases()->Item(m_destino->Name());
        std::thread larga([&] {
            try {
                destino->ExecuteImmediate(motor.withTriggersDisabled(
                    t, disparadores,
                    insercion + QStringLiteral("\n") + m_objetivo->sentenciaLarga));
            } catch (const ServerError &) {
            }
        });
        // Long enough for the insert to finish and the long statement to start, so the stop falls
        // between switching the triggers off and switching them on.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        otro->Cancel();
        larga.join();
    }
    EXPECT_EQ(texto(encendido()), "0");
    EXPECT_EQ(dormido(), "1");
    // The table was emptied just before, so 0 shows that the rows inserted by the stopped batch
    // were undone along with the change to the trigger.
    EXPECT_EQ(texto(unValor(QStringLiteral("SELECT COUNT(*) FROM ") + hacia)), "0");
    // And it fires again for rows of others; the one off does not.
    m_destino->ExecuteImmediate(QStringLiteral("INSERT INTO dbo.t (v) VALUES (3)"));
    // One row comes from anota alone. If the batches had switched dormido on, the count would be
    // 2.
    EXPECT_EQ(texto(unValor(bitacora)), "1");
}

TEST_F(HechosDeSqlServer, UnSinonimoDeSuPropiaBaseNombraLaDelDestinoYUnoDeOtraQuedaIgual)
{
    const QString tabla = QStringLiteral("CREATE TABLE dbo.t (id int)\nGO\n");
    // Only the destination's table gets rows. A synonym that still pointed at the source would
    // count 0 instead of 2.
    m_destino->ExecuteImmediate(tabla + QStringLiteral("INSERT INTO dbo.t VALUES (1), (2)"));
    EJECUTAR_O_NOMBRAR(*m_origen,
                       tabla + QStringLiteral("CREATE SYNONYM dbo.propio FOR {o}.dbo.t\nGO\n"
                                              "CREATE SYNONYM dbo.ajeno FOR otra_base.dbo.t"),
                       "no hay sinonimos");
    for (const ObjectInfo &s : m_origen->EnumObjects(ObjectKind::Synonym))
        copiar(s);
    // propio named the source and now names the destination, with its parts quoted. ajeno names a
    // third database and keeps the text exactly as it was written.
    EXPECT_EQ(texto(filas(QStringLiteral("SELECT name, base_object_name FROM %1.sys.synonyms "
                                         "ORDER BY name")
                              .arg(q(m_destino->Name())))),
              texto(QStringLiteral("ajeno\totra_base.dbo.t\npropio\t%1.[dbo].[t]\n")
                        .arg(q(m_destino->Name()))));
    EXPECT_EQ(texto(unValor(QStringLiteral("SELECT COUNT(*) FROM %1.dbo.propio")
                                .arg(q(m_destino->Name())))),
              "2");
}

TEST_F(HechosDeSqlServer, LasPropiedadesExtendidasLleganConSuValorYSuTipo)
{
    // The place for the value takes an SQL expression and not a text, so a caller can pass a
    // quoted string or a variable. The last place is either empty or the level below, such as a
    // column.
    const QString propiedad = QStringLiteral(
        "EXEC sys.sp_addextendedproperty @name = N'%1', @value = %2, @level0type = N'SCHEMA', "
        "@level0name = N'dbo', @level1type = N'%3', @level1name = N'%4'%5\nGO\n");
    const QString columna = QStringLiteral(", @level2type = N'%1', @level2name = N'%2'");
    const QString tabla = QStringLiteral("CREATE TABLE dbo.t (id int PRIMARY KEY, nombre "
                                         "nvarchar(10))\nGO\n");
    m_destino->ExecuteImmediate(tabla);
    // One value contains an apostrophe, which the script has to double again. Version is passed
    // through an int variable, declared in the same batch because a GO would end its scope, so
    // that the property is stored as a number and not as text.
    EJECUTAR_O_NOMBRAR(
        *m_origen,
        tabla + QStringLiteral("CREATE VIEW dbo.v AS SELECT id FROM dbo.t\nGO\n"
                               "CREATE FUNCTION dbo.doblar(@x int) RETURNS int AS BEGIN RETURN "
                               "@x * 2 END\nGO\n") +
            propiedad.arg(QStringLiteral("MS_Description"), QStringLiteral("N'Las t''s'"),
                          QStringLiteral("TABLE"), QStringLiteral("t"), QString()) +
            propiedad.arg(QStringLiteral("MS_Description"), QStringLiteral("N'El nombre'"),
                          QStringLiteral("TABLE"), QStringLiteral("t"),
                          columna.arg(QStringLiteral("COLUMN"), QStringLiteral("nombre"))) +
            QStringLiteral("DECLARE @n int = 7\n") +
            propiedad.arg(QStringLiteral("Version"), QStringLiteral("@n"), QStringLiteral("TABLE"),
                          QStringLiteral("t"), QString()) +
            propiedad.arg(QStringLiteral("MS_Description"), QStringLiteral("N'Vista'"),
                          QStringLiteral("VIEW"), QStringLiteral("v"), QString()) +
            propiedad.arg(QStringLiteral("MS_Description"), QStringLiteral("N'Su id'"),
                          QStringLiteral("VIEW"), QStringLiteral("v"),
                          columna.arg(QStringLiteral("COLUMN"), QStringLiteral("id"))) +
            propiedad.arg(QStringLiteral("MS_Description"), QStringLiteral("N'Dobla'"),
                          QStringLiteral("FUNCTION"), QStringLiteral("doblar"), QString()),
        "sp_addextendedproperty en vistas y funciones");
    // The properties travel inside the script of the object they belong to. The table's script
    // brings its own and those of its columns, and the view and the function bring theirs.
    m_destino->ExecuteImmediate(m_origen->Tables()->Item(QStringLiteral("t"))->Script());
    const std::vector<ObjectInfo> vista = delOrigen(ObjectKind::View, QStringLiteral("v"));
    ASSERT_EQ(vista.size(), 1u);
    copiar(vista.front());
    m_destino->ExecuteImmediate(m_origen->UserDefinedFunctions()->Item(1)->Script());
    // Also compares the base type of the value: 7 as a number and '7' as text would look the same
    // once converted. minor_id shows that a column's property stayed on its column.
    mismasFilas(QStringLiteral(
        "SELECT o.name, ep.class, ep.minor_id, ep.name, CONVERT(nvarchar(4000), ep.value), "
        "CONVERT(nvarchar(128), SQL_VARIANT_PROPERTY(ep.value, 'BaseType')) FROM "
        "{b}.sys.extended_properties AS ep JOIN {b}.sys.objects AS o ON o.object_id = "
        "ep.major_id ORDER BY o.name, ep.class, ep.minor_id, ep.name"));
}

// Properties below an object that is not a table or view: a function's
// parameter, a table's trigger, a table type's column.
TEST_F(HechosDeSqlServer, LasPropiedadesDeParametrosDisparadoresYTiposDeTablaTambienLlegan)
{
    // Here the second level is always present, because each property hangs from something inside
    // the object: a parameter, a trigger or a column.
    const QString propiedad = QStringLiteral(
        "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'%1', "
        "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'%2', @level1name = "
        "N'%3', @level2type = N'%4', @level2name = N'%5'\nGO\n");
    const QString tabla = QStringLiteral("CREATE TABLE dbo.t (id int)\nGO\n");
    m_destino->ExecuteImmediate(tabla);
    m_origen->ExecuteImmediate(
        tabla + QStringLiteral("CREATE FUNCTION dbo.doblar(@x int) RETURNS int AS BEGIN RETURN "
                               "@x * 2 END\nGO\n"
                               "CREATE TRIGGER dbo.anota ON dbo.t AFTER INSERT AS SELECT 1\nGO\n"
                               "CREATE TYPE dbo.lineas AS TABLE (codigo int)"));
    // Run as separate batches, so a server that lacks one of these levels skips with its message
    // at the first one it refuses.
    for (const QString &lote :
         {propiedad.arg(QStringLiteral("El numero"), QStringLiteral("FUNCTION"),
                        QStringLiteral("doblar"), QStringLiteral("PARAMETER"),
                        QStringLiteral("@x")),
          propiedad.arg(QStringLiteral("Anota"), QStringLiteral("TABLE"), QStringLiteral("t"),
                        QStringLiteral("TRIGGER"), QStringLiteral("anota")),
          propiedad.arg(QStringLiteral("Su codigo"), QStringLiteral("TYPE"),
                        QStringLiteral("lineas"), QStringLiteral("COLUMN"),
                        QStringLiteral("codigo"))})
        EJECUTAR_O_NOMBRAR(*m_origen, lote, "sp_addextendedproperty bajo funciones, "
                                            "disparadores y tipos de tabla");
    m_destino->ExecuteImmediate(m_origen->UserDefinedFunctions()->Item(1)->Script());
    for (ObjectKind clase : {ObjectKind::Trigger, ObjectKind::TableType})
        for (const ObjectInfo &o : m_origen->EnumObjects(clase))
            copiar(o);
    mismasFilas(QStringLiteral(
        "SELECT ep.class, ep.minor_id, ep.name, CONVERT(nvarchar(4000), ep.value) FROM "
        "{b}.sys.extended_properties AS ep ORDER BY ep.class, CONVERT(nvarchar(4000), "
        "ep.value)"));
}

// A second copy over the same destination: a table type its procedure's
// parameter takes cannot be dropped, nor a sequence its table's default
// takes. Their scripts keep the one in use (the sequence brought to the
// source's settings and value) instead of failing.
TEST_F(HechosDeSqlServer, UnTipoDeTablaEnUsoEnElDestinoQuedaAlCopiarDeNuevo)
{
    m_origen->ExecuteImmediate(QStringLiteral(
        "CREATE TYPE dbo.lineas AS TABLE (id int)\nGO\n"
        "CREATE PROCEDURE dbo.contar @t dbo.lineas READONLY AS SELECT COUNT(*) AS n FROM @t"));
    const std::vector<ObjectInfo> tipos = m_origen->EnumObjects(ObjectKind::TableType);
    ASSERT_EQ(tipos.size(), 1u);
    copiar(tipos.front());
    m_destino->ExecuteImmediate(m_origen->StoredProcedures()->Item(1)->Script());
    // The procedure now uses the type, so the server refuses to drop it. The script must notice
    // that and keep the type, instead of failing or making a second one.
    copiar(tipos.front());
    // Calls the procedure with a table of that type, to show that the two still belong together
    // after the second copy.
    m_destino->ExecuteImmediate(QStringLiteral("DECLARE @t dbo.lineas\n"
                                               "INSERT INTO @t VALUES (1), (2)\n"
                                               "EXEC dbo.contar @t"));
    EXPECT_EQ(texto(unValor(QStringLiteral("SELECT COUNT(*) FROM %1.sys.table_types")
                                .arg(q(m_destino->Name())))),
              "1");
}

TEST_F(HechosDeSqlServer, UnaSecuenciaEnUsoEnElDestinoSeAlcanzaAlCopiarDeNuevo)
{
    // The row takes 100, so the first copy starts at 110. The source then uses 110 and 120, and
    // after the second copy both must give 130. The sequence cannot be replaced in the
    // destination, because boleto's default uses it.
    m_origen->ExecuteImmediate(QStringLiteral(
        "CREATE SEQUENCE dbo.folio AS int START WITH 100 INCREMENT BY 10\nGO\n"
        "CREATE TABLE dbo.boleto (n int NOT NULL DEFAULT (NEXT VALUE FOR dbo.folio), m int)\nGO\n"
        "INSERT INTO dbo.boleto (m) VALUES (1)"));
    const std::vector<ObjectInfo> secuencias = m_origen->EnumObjects(ObjectKind::Sequence);
    if (secuencias.empty() && m_babelfish)
        GTEST_SKIP() << "Babelfish: sys.sequences no lista las secuencias";
    ASSERT_EQ(secuencias.size(), 1u);
    copiar(secuencias.front());
    m_destino->ExecuteImmediate(m_origen->Tables()->Item(QStringLiteral("boleto"))->Script());
    // The source moves on (110, 120); the second copy's script brings the
    // destination's to it.
    m_origen->ExecuteImmediate(QStringLiteral("INSERT INTO dbo.boleto (m) VALUES (2), (3)"));
    copiar(secuencias.front());
    EXPECT_EQ(texto(siguiente(*m_destino, "folio")), texto(siguiente(*m_origen, "folio")));
}

// A system-versioned table, its period starting at a visible column and
// ending at a hidden one, its history in another schema under a name of its
// own. Its script, run in the destination over an earlier copy that brought
// the history as a plain table, and again over itself, makes it versioned
// into an empty history of the same name; the rows the data phase's insert
// brings are the current ones. Where the server has no temporal tables, the
// row skips naming it.
TEST_F(HechosDeSqlServer, UnaTablaVersionadaLlegaVersionadaConSusFilasYSuHistorialVacio)
{
    // The update moves the old row 1 to the history, and the delete moves row 2 there. The source
    // ends with rows 1 and 3 as current and two rows in its history.
    EJECUTAR_O_NOMBRAR(
        *m_origen,
        QStringLiteral(
            "CREATE SCHEMA archivo\nGO\n"
            "CREATE TABLE dbo.precios (id int NOT NULL PRIMARY KEY, importe decimal(10, 2) NOT "
            "NULL,\n"
            "    desde datetime2 GENERATED ALWAYS AS ROW START NOT NULL,\n"
            "    hasta datetime2 GENERATED ALWAYS AS ROW END HIDDEN NOT NULL,\n"
            "    PERIOD FOR SYSTEM_TIME (desde, hasta))\n"
            "    WITH (SYSTEM_VERSIONING = ON (HISTORY_TABLE = archivo.precios_antes))\nGO\n"
            "INSERT INTO dbo.precios (id, importe) VALUES (1, 10), (2, 20), (3, 30)\nGO\n"
            "UPDATE dbo.precios SET importe = 11 WHERE id = 1\nGO\n"
            "DELETE FROM dbo.precios WHERE id = 2"),
        "sin tablas temporales");
    Engine &motor = m_servidor->engine();
    // Returns -1 when the table is not listed. Since -1 also differs from 8, a check that a table
    // is listed but is not a user table needs both comparisons, as below.
    const auto tipoDe = [&](const Database &base, const char *nombre) {
        for (const TableInfo &t : motor.tables(base.Name()))
            if (t.name == QLatin1String(nombre))
                return int(t.typeOf);
        return -1;
    };
    EXPECT_EQ(tipoDe(*m_origen, "precios"), 8);
    EXPECT_NE(tipoDe(*m_origen, "precios_antes"), 8);
    EXPECT_NE(tipoDe(*m_origen, "precios_antes"), -1);
    EXPECT_EQ(nombres(motor.systemVersionedTables(m_origen->Name())),
              std::vector<QString>{QStringLiteral("dbo.precios")});
    const TableInfo precios{QStringLiteral("precios"), QStringLiteral("dbo"), TableKind::User};
    // The server writes both period columns, the hidden one included. A data copy must leave them
    // out, because an insert that gave them values would be refused.
    QStringList delServidor;
    for (const ColumnInfo &c : motor.columns(m_origen->Name(), precios))
        if (c.serverFilled)
            delServidor << c.name;
    EXPECT_EQ(delServidor, (QStringList{QStringLiteral("desde"), QStringLiteral("hasta")}));

    // An earlier copy brought the history as a table of its own.
    m_destino->ExecuteImmediate(
        QStringLiteral("CREATE SCHEMA archivo\nGO\n"
                       "CREATE TABLE archivo.precios_antes (id int, importe decimal(10, 2))\nGO\n"
                       "INSERT INTO archivo.precios_antes VALUES (9, 9)"));
    // The destination already has an ordinary table under the history's name, with a row in it.
    // The script has to clear it away, or the new versioned table would meet a table that does not
    // fit.
    const QString script = m_origen->Tables()->Item(QStringLiteral("precios"))->Script();
    m_destino->ExecuteImmediate(script);
    // Again over itself: the drop switches its versioning off first.
    m_destino->ExecuteImmediate(script);
    const QString hacia = motor.qualifiedTable(m_destino->Name(), precios);
    // The id is an ordinary key here and not an identity column, so the last argument is false.
    m_destino->ExecuteImmediate(motor.insertBatch(
        hacia,
        QStringLiteral("INSERT INTO %1 ([id],[importe]) SELECT [id],[importe] FROM %2")
            .arg(hacia, motor.qualifiedTable(m_origen->Name(), precios)),
        false));

    // Follows the link from the table to its history and to its period, so it shows that
    // versioning is on, that the history kept its schema and name, and which columns bound the
    // period.
    mismasFilas(QStringLiteral(
        "SELECT t.name, t.temporal_type, hs.name, h.name, h.temporal_type, p.name, cs.name, "
        "ce.name FROM {b}.sys.tables AS t JOIN {b}.sys.tables AS h ON h.object_id = "
        "t.history_table_id JOIN {b}.sys.schemas AS hs ON hs.schema_id = h.schema_id JOIN "
        "{b}.sys.periods AS p ON p.object_id = t.object_id JOIN {b}.sys.columns AS cs ON "
        "cs.object_id = t.object_id AND cs.column_id = p.start_column_id JOIN {b}.sys.columns "
        "AS ce ON ce.object_id = t.object_id AND ce.column_id = p.end_column_id"));
    mismasFilas(QStringLiteral(
        "SELECT c.column_id, c.name, TYPE_NAME(c.user_type_id), c.scale, c.is_nullable, "
        "c.generated_always_type, c.is_hidden FROM {b}.sys.columns AS c JOIN {b}.sys.tables AS t "
        "ON t.object_id = c.object_id WHERE t.name = N'precios' ORDER BY c.column_id"));
    mismasFilas(QStringLiteral("SELECT id, importe FROM {b}.dbo.precios ORDER BY id"));
    // The history starts again at the copy.
    const QString historial = QStringLiteral("SELECT COUNT(*) FROM %1.archivo.precios_antes");
    EXPECT_EQ(texto(unValor(historial.arg(q(m_origen->Name())))), "2");
    // The source's history has two rows and the copy's has none. The row placed there before the
    // script is gone too, so the old plain table was not reused.
    EXPECT_EQ(texto(unValor(historial.arg(q(m_destino->Name())))), "0");
    EXPECT_NE(tipoDe(*m_destino, "precios_antes"), 8);
    // Versioned, it keeps the rows an update replaces.
    m_destino->ExecuteImmediate(QStringLiteral("UPDATE dbo.precios SET importe = 12 WHERE id = 1"));
    // The update replaces one row, and its former version must appear in the history. This shows
    // that versioning works and is not only declared.
    EXPECT_EQ(texto(unValor(historial.arg(q(m_destino->Name())))), "1");

    // Its drop alone takes both away.
    m_destino->ExecuteImmediate(
        m_origen->Tables()->Item(QStringLiteral("precios"))->Script(ScriptDrops));
    EXPECT_EQ(tipoDe(*m_destino, "precios"), -1);
    EXPECT_EQ(tipoDe(*m_destino, "precios_antes"), -1);
}
