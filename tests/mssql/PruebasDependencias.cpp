/*
 * Checks the order in which a structure run drops and re-creates objects that depend on one
 * another, and the cases in which it must refuse to start. The first part runs the whole copy
 * through CopiaConDependencias: a test registers special answers, then the server's version and
 * two catalogues, runs the copy, and compares positions in the recorded batches. The version text
 * decides whether dependencies come from the server's catalogue views or are read from the
 * objects' own text. The later part drops the copy run and calls the engine and the functions of
 * catalogo directly, mostly with tables of cases.
 */
#include "Catalogo.h"
#include "CopiaGrabada.h"
#include "SqlServerCatalog.h"
#include "Texto.h"

#include <gtest/gtest.h>

using namespace catalogo_prueba;

// What a structure run drops and in which order, and what it reads another
// way on Babelfish for PostgreSQL (a T-SQL server whose catalog differs from
// SQL Server's), over the recording transport: the statements either server
// would receive.
namespace {

// Both servers report the same version number in these tests, so this product text is what tells
// them apart.
const QString babelfish = QStringLiteral(
    "Babelfish for PostgreSQL with SQL Server Compatibility - 12.0.2000.8\n"
    "Oct 22 2023 17:48:32\nCopyright (c) Amazon Web Services\nPostgreSQL 16.1 on "
    "x86_64-pc-linux-gnu (Babelfish 4.3.0)");
const QString sqlServer = QStringLiteral(
    "Microsoft SQL Server 2022 (RTM-CU12) (KB5033663) - 16.0.4115.5 (X64)");

// A digest as Babelfish appends it to an index's name.
const QString digest = QStringLiteral("c58461c3b5b3ab3e93fb1e4be4f0e3b0");

// Header of the rows that say which table calls which function. A row such as {"2", "20",
// "contar", "dbo"} means that table 2 calls dbo.contar, whose id is 20.
Vista usosDeFunciones()
{
    return Vista({"table_id", "function_id", "function_name", "function_schema"});
}

// Rows are filled by position, so a row for this header needs its twenty values in exactly this
// order.
Vista indices()
{
    return Vista({"key_ordinal", "index_column_id", "is_descending_key", "is_included_column",
                  "column_name", "index_type", "object_id", "name", "index_id", "type",
                  "is_unique", "ignore_dup_key", "is_primary_key", "is_unique_constraint",
                  "fill_factor", "is_padded", "is_disabled", "is_hypothetical", "has_filter",
                  "filter_definition"});
}

// Header for the sequences as Babelfish tells them. The order matters to the test that fills it:
// start, increment, minimum and maximum follow the type and its precision.
Vista secuenciasDeInformationSchema()
{
    return Vista({"schema_name", "name", "type_name", "precision", "start_value", "increment",
                  "minimum_value", "maximum_value", "cycle_option"});
}

// dbo.clientes (1) and dbo.pedidos (2), which refers to it by a foreign key
// unless told otherwise.
Base dosTablas(bool conLlave = true)
{
    // Ids count as well as names here: the dependency rows in the tests point to 1 for clientes
    // and 2 for pedidos.
    Base b;
    b.tabla(1, QStringLiteral("clientes"))
        .tabla(2, QStringLiteral("pedidos"))
        .columna(1, 1, QStringLiteral("id"))
        .columna(2, 1, QStringLiteral("id"))
        .columna(2, 2, QStringLiteral("cliente"))
        .clave(1, QStringLiteral("PK_clientes"), QStringLiteral("PK"), 1, 1, QStringLiteral("id"));
    // Without the key nothing links the two tables, so a test can be sure that the order it sees
    // comes from another dependency.
    if (conLlave)
        b.foranea(2, 11, QStringLiteral("FK_pedidos_clientes"), QStringLiteral("dbo"),
                 QStringLiteral("clientes"), 0, 0, 1, QStringLiteral("cliente"),
                 QStringLiteral("id"));
    return b;
}

// For Origen this gives "[Origen].sys.", which limits a rule to the catalogue of one database.
QString prefijo(const QString &base)
{
    return QLatin1Char('[') + base + QStringLiteral("].sys.");
}

// Fixture for structure runs between catalogues chosen by each test. The usual order is
// responderAntes for special answers, servidor for the rest, copiarEstructura, and then the
// questions about what was sent.
class CopiaConDependencias : public CopiaGrabada
{
protected:
    // The server's answers: its version, the two databases, and each
    // database's catalog (the rules given before these win).
    void servidor(const QString &version, const Base &origen, const Base &destino)
    {
        // The run learns which server it is talking to from the second column, so this is where a
        // test picks Babelfish or SQL Server.
        m_estado->responder(QStringLiteral("'ProductVersion'"),
                            Vista({"version", "product"}).fila({"16.0.4115.5", version}));
        m_estado->responder(QStringLiteral("fn_helpcollations"),
                            Vista({"Name", "Description"}).fila({"Latin1_General_CI_AS", "x"}));
        responderBases();
        origen.responder(*m_estado, QStringLiteral("Origen"));
        destino.responder(*m_estado, QStringLiteral("Destino"));
    }

    // Leaving out the rows keeps the recorded batches to catalogue reads and changes of structure,
    // which is what primero and nadaCambio search.
    void copiarEstructura()
    {
        OpcionesCopia opciones;
        opciones.estructura = true;
        opciones.datos = false;
        copiar(opciones);
    }

    // Where the first batch sent that contains the fragment is; -1 for none.
    qsizetype primero(const QString &fragmento) const
    {
        // A text that was never sent gives -1, which is less than any real position. An order
        // check therefore needs its first position asserted to be 0 or more, or a missing batch
        // would pass for an early one.
        const QStringList &e = m_estado->enviados;
        for (qsizetype i = 0; i < e.size(); ++i)
            if (e.at(i).contains(fragmento))
                return i;
        return -1;
    }

    // Tells whether the run was refused in time. It looks for the three words anywhere in a batch,
    // in capitals and followed by a space, so a change wrapped inside a longer batch counts too.
    bool nadaCambio() const
    {
        for (const QString &e : m_estado->enviados)
            if (e.contains(QLatin1String("DROP ")) || e.contains(QLatin1String("CREATE ")) ||
                e.contains(QLatin1String("ALTER ")))
                return false;
        return true;
    }

    // A refusal is reported as a warning, like the normal end of a run, so the tests compare the
    // full text of the warnings and not just their number.
    QStringList avisos() const { return m_ui.textos(InterfazGrabadora::Tipo::Advertencia); }
    QStringList errores() const { return m_ui.textos(InterfazGrabadora::Tipo::Error); }

    // Inserting at the front makes the rule win over those from servidor, whether it is called
    // before or after. Of two rules added this way, the later one is tried first.
    void responderAntes(const QString &fragmento, const QueryResultData &filas)
    {
        m_estado->reglas.insert(m_estado->reglas.begin(),
                                TransporteGrabador::Regla{fragmento, {filas}, std::nullopt});
    }
};

// Views over both tables, v_lector reading v_base, in both databases; on
// Babelfish neither is schema-bound by its text, and the server tells no
// dependency.
TEST_F(CopiaConDependencias, EnBabelfishLasVistasQueSeReemplazanSeSueltanAntesQueLasTablas)
{
    // The text of v_base names one table with its schema and the other in brackets without one,
    // and v_lector names only v_base. All three links have to be found in the text, since the flag
    // for schema binding is 0 and no dependency rows are given.
    Vista v = vistas();
    v.fila({"30", "v_base", "dbo",
            "CREATE VIEW v_base AS SELECT c.id, p.id AS pedido FROM dbo.clientes AS c JOIN "
            "[pedidos] AS p ON p.cliente = c.id",
            "1", "1", "0"})
        .fila({"31", "v_lector", "dbo", "CREATE VIEW v_lector AS SELECT id FROM v_base", "1", "1",
               "0"});
    // Both databases list the views, so the run replaces them and does not see them as belonging
    // to the destination alone.
    for (const char *base : {"Origen", "Destino"})
        responderAntes(prefijo(QString::fromLatin1(base)) + QStringLiteral("views AS v"), v);
    servidor(babelfish, dosTablas(), dosTablas());
    copiarEstructura();
    ASSERT_EQ(errores(), QStringList());
    ASSERT_EQ(avisos(), QStringList{QStringLiteral("Proceso terminado")});

    // Readers first, then what they read, then the tables; each view made
    // again after them.
    const qsizetype lector = primero(QStringLiteral("DROP VIEW [dbo].[v_lector]"));
    const qsizetype base = primero(QStringLiteral("DROP VIEW [dbo].[v_base]"));
    const qsizetype tabla = primero(QStringLiteral("DROP TABLE"));
    // Starts the chain of comparisons: once the first position is known to be real, each later one
    // is larger and so real too.
    ASSERT_GE(lector, 0);
    EXPECT_LT(lector, base);
    EXPECT_LT(base, tabla);
    EXPECT_LT(tabla, primero(QStringLiteral("CREATE VIEW v_base")));
    // Creation goes the opposite way to dropping: v_lector cannot be made before the view it reads
    // exists.
    EXPECT_LT(primero(QStringLiteral("CREATE VIEW v_base")),
              primero(QStringLiteral("CREATE VIEW v_lector")));
}

// A view of the destination alone that holds what the run drops: the run
// is refused before anything changes, naming the view and what it holds.
struct VistaPropia
{
    // Used as the name of the test, so only letters, digits and underscores.
    const char *nombre;
    // The product text handed to servidor, which settles how the dependency has to be discovered.
    QString version;
    const char *definicion;
    bool ligada;          // is_schema_bound
    bool dependenciaDeVista; // the server tells it reads v_base
    // The whole warning expected, naming the view, what it holds and that nothing was changed.
    const char *aviso;
};

class RechazoPorVistaPropia : public CopiaConDependencias,
                              public ::testing::WithParamInterface<VistaPropia>
{
};

// One body for both servers: the flags of the case decide whether the dependency is told by the
// catalogue or has to be read from the view's text.
TEST_P(RechazoPorVistaPropia, NadaCambiaYElAvisoLaNombra)
{
    const VistaPropia &c = GetParam();
    // v_base is in both databases, so the run replaces it. The view propia is added to the
    // destination's list alone; the run would not make it again, so it may not drop it either.
    Vista compartida = vistas();
    compartida.fila({"30", "v_base", "dbo", "CREATE VIEW v_base AS SELECT 1 AS uno", "1", "1",
                     "0"});
    Vista delDestino = compartida;
    delDestino.fila({"40", "propia", "dbo", QString::fromLatin1(c.definicion), "1", "1",
                     c.ligada ? "1" : "0"});
    responderAntes(prefijo(QStringLiteral("Origen")) + QStringLiteral("views AS v"), compartida);
    responderAntes(prefijo(QStringLiteral("Destino")) + QStringLiteral("views AS v"), delDestino);
    // The row reads as view 40, propia, depending on object 30, v_base. It is given only in the
    // SQL Server case; on Babelfish the same link must come from the text.
    if (c.dependenciaDeVista)
        responderAntes(QStringLiteral("FROM [Destino].sys.sql_expression_dependencies AS d\n"
                                      "JOIN [Destino].sys.views"),
                       dependencias().fila({"40", "30", "v_base", "dbo", "V "}));
    servidor(c.version, dosTablas(), dosTablas());
    copiarEstructura();
    EXPECT_EQ(errores(), QStringList());
    EXPECT_EQ(avisos(), QStringList{QString::fromLatin1(c.aviso)});
    // The refusal has to come before the first change, not halfway through, or the destination
    // would be left without some of its objects. The batches are printed if that fails.
    EXPECT_TRUE(nadaCambio()) << t(m_estado->enviados.join(QStringLiteral("\n----\n")));
}

// The first case writes [Clientes] while the table is clientes, so names in a text must match
// without regard to case. The second reaches a view and not a table, and the third is the
// schema-bound view that SQL Server itself reports.
const VistaPropia vistasPropias[] = {
    {"BabelfishSobreUnaTablaQueSeReemplaza", babelfish,
     "CREATE VIEW propia AS SELECT id FROM [dbo].[Clientes]", false, false,
     "La vista dbo.propia del destino depende de la tabla dbo.clientes, que el proceso "
     "reemplaza; no se realizo ningun cambio"},
    {"BabelfishSobreUnaVistaQueSeReemplaza", babelfish,
     "CREATE VIEW propia AS SELECT uno FROM v_base", false, false,
     "La vista dbo.propia del destino depende de la vista dbo.v_base, que el proceso "
     "reemplaza; no se realizo ningun cambio"},
    {"SqlServerLigadaAUnaVistaQueSeReemplaza", sqlServer,
     "CREATE VIEW propia WITH SCHEMABINDING AS SELECT uno FROM dbo.v_base", true, true,
     "La vista dbo.propia del destino depende de la vista dbo.v_base, que el proceso "
     "reemplaza; no se realizo ningun cambio"},
};

INSTANTIATE_TEST_SUITE_P(Dependencias, RechazoPorVistaPropia, ::testing::ValuesIn(vistasPropias),
                         [](const ::testing::TestParamInfo<VistaPropia> &i) {
                             return std::string(i.param.nombre);
                         });

// Header for schema-bound links: the first three columns describe the object that holds, the last
// three what it holds.
Vista ligados()
{
    return Vista({"module_name", "module_schema", "module_type", "referenced_name",
                  "referenced_schema", "referenced_type"});
}

// Identifies the read of schema-bound objects in the destination. Only this database needs an
// answer, because that is where things are dropped.
const QString ligadosDelDestino =
    QStringLiteral("FROM [Destino].sys.sql_modules AS m\nJOIN [Destino].sys.objects AS o ON "
                   "o.object_id = m.object_id AND o.type IN ('V', 'FN', 'IF', 'TF')");

// Gives the functions consecutive ids from 20 in the order of the list: for {doblar, contar},
// doblar is 20 and contar 21. Dependency rows that use an id rely on this order.
Base conFunciones(const QStringList &nombres)
{
    Base b = dosTablas();
    int id = 20;
    for (const QString &n : nombres)
        b.funciones.fila({QString::number(id++), n, "dbo", "FN",
                          QStringLiteral("CREATE FUNCTION ") + n +
                              QStringLiteral("() RETURNS int WITH SCHEMABINDING AS BEGIN RETURN "
                                             "(SELECT COUNT(*) FROM dbo.clientes) END"),
                          "1", "1"});
    return b;
}

// A schema-bound view or function of the destination alone (SQL Server)
// that holds a table the run re-creates or a function it replaces.
struct LigadoPropio
{
    // Name of the test made from this case.
    const char *nombre;
    QStringList referencia; // a row of what it holds
    // The refusal expected, word for word, including whether it speaks of a view or a function and
    // of a table or a function.
    const char *aviso;
};

class RechazoPorLigadoPropio : public CopiaConDependencias,
                               public ::testing::WithParamInterface<LigadoPropio>
{
};

// The holder exists in the destination alone, so dropping it would lose it, and leaving it would
// block the drop of what it holds. The run must stop before it changes anything.
TEST_P(RechazoPorLigadoPropio, NadaCambiaYElAvisoLoNombra)
{
    responderAntes(ligadosDelDestino, ligados().fila(GetParam().referencia));
    // doblar is in both databases and gets replaced; contar is only in the destination and would
    // not be made again. That difference is what turns the link into a refusal.
    Base origen = conFunciones({QStringLiteral("doblar")});
    Base destino = conFunciones({QStringLiteral("doblar"), QStringLiteral("contar")});
    servidor(sqlServer, origen, destino);
    copiarEstructura();
    EXPECT_EQ(errores(), QStringList());
    EXPECT_EQ(avisos(), QStringList{QString::fromLatin1(GetParam().aviso)});
    EXPECT_TRUE(nadaCambio()) << t(m_estado->enviados.join(QStringLiteral("\n----\n")));
}

// The three cases cover a function holding a table, a function holding another function, and a
// view holding a function. The types carry a trailing space where they have one letter, "U " and
// "V ", as sys.objects keeps them in two characters.
const LigadoPropio ligadosPropios[] = {
    {"FuncionSobreUnaTablaQueSeReemplaza", {"contar", "dbo", "FN", "clientes", "dbo", "U "},
     "La funcion dbo.contar del destino depende de la tabla dbo.clientes, que el proceso "
     "reemplaza; no se realizo ningun cambio"},
    {"FuncionSobreUnaFuncionQueSeReemplaza", {"contar", "dbo", "FN", "doblar", "dbo", "FN"},
     "La funcion dbo.contar del destino depende de la funcion dbo.doblar, que el proceso "
     "reemplaza; no se realizo ningun cambio"},
    {"VistaSobreUnaFuncionQueSeReemplaza", {"propia", "dbo", "V ", "doblar", "dbo", "FN"},
     "La vista dbo.propia del destino depende de la funcion dbo.doblar, que el proceso "
     "reemplaza; no se realizo ningun cambio"},
};

INSTANTIATE_TEST_SUITE_P(Dependencias, RechazoPorLigadoPropio, ::testing::ValuesIn(ligadosPropios),
                         [](const ::testing::TestParamInfo<LigadoPropio> &i) {
                             return std::string(i.param.nombre);
                         });

// A schema-bound function the run replaces that holds a table it re-creates
// goes before the table, and is made again with the other functions.
TEST_F(CopiaConDependencias, UnaFuncionLigadaQueSeReemplazaSeSueltaAntesQueSuTabla)
{
    // The same row as in the refusals above, but here contar is in the source as well. The run can
    // make it again, so it may drop it.
    responderAntes(ligadosDelDestino, ligados().fila({"contar", "dbo", "FN", "clientes", "dbo", "U "}));
    const Base b = conFunciones({QStringLiteral("contar")});
    servidor(sqlServer, b, b);
    copiarEstructura();
    ASSERT_EQ(errores(), QStringList());
    ASSERT_EQ(avisos(), QStringList{QStringLiteral("Proceso terminado")});
    const qsizetype funcion = primero(QStringLiteral("DROP FUNCTION [dbo].[contar]"));
    ASSERT_GE(funcion, 0);
    // SQL Server will not drop a table that a schema-bound object refers to, so the function has
    // to go first. On the way back the table comes first, because a schema-bound function cannot
    // be created over a table that is missing.
    EXPECT_LT(funcion, primero(QStringLiteral("DROP TABLE [dbo].[clientes]")));
    EXPECT_LT(primero(QStringLiteral("CREATE TABLE [dbo].[clientes]")),
              primero(QStringLiteral("CREATE FUNCTION contar")));
}

// The same function called by the check of a table that refers to its
// table: the caller goes, then the function, then the table it holds.
TEST_F(CopiaConDependencias, UnaFuncionLigadaQueLlamaUnaTablaSeSueltaEntreLaTablaYLaQueRetiene)
{
    // Two links meet in contar: it holds clientes, and the rule below makes pedidos, table 2, call
    // it. Each forbids dropping its target first, which leaves one possible order.
    responderAntes(ligadosDelDestino, ligados().fila({"contar", "dbo", "FN", "clientes", "dbo", "U "}));
    // arg() replaces every %1, so the database name lands in both lines of the fragment.
    for (const char *base : {"Origen", "Destino"})
        responderAntes(QStringLiteral("FROM [%1].sys.sql_expression_dependencies AS d\n"
                                      "JOIN [%1].sys.objects AS o")
                           .arg(QString::fromLatin1(base)),
                       usosDeFunciones().fila({"2", "20", "contar", "dbo"}));
    const Base b = conFunciones({QStringLiteral("contar")});
    servidor(sqlServer, b, b);
    copiarEstructura();
    ASSERT_EQ(errores(), QStringList());
    // The order required is pedidos, contar, clientes. A run that dropped all functions before or
    // after all tables would fail one of the two comparisons.
    const qsizetype llamadora = primero(QStringLiteral("DROP TABLE [dbo].[pedidos]"));
    const qsizetype funcion = primero(QStringLiteral("DROP FUNCTION [dbo].[contar]"));
    ASSERT_GE(llamadora, 0);
    EXPECT_LT(llamadora, funcion);
    EXPECT_LT(funcion, primero(QStringLiteral("DROP TABLE [dbo].[clientes]")));
}

// A schema-bound function that reads a schema-bound view that reads a
// table: the function, the view, then the table.
TEST_F(CopiaConDependencias, UnaFuncionQueLeeUnaVistaLigadaSeSueltaAntesQueElla)
{
    // The flag for schema binding is 1 here, so SQL Server keeps v_base from being altered or
    // dropped under the function that reads it.
    Vista v = vistas();
    v.fila({"30", "v_base", "dbo", "CREATE VIEW v_base WITH SCHEMABINDING AS SELECT id FROM "
            "dbo.clientes", "1", "1", "1"});
    for (const char *base : {"Origen", "Destino"})
        responderAntes(prefijo(QString::fromLatin1(base)) + QStringLiteral("views AS v"), v);
    // The chain is told by two rows, total to v_base and v_base to clientes. The function's own
    // text names only the table, so the link to the view can come from nowhere but these rows.
    responderAntes(ligadosDelDestino, ligados()
                                          .fila({"total", "dbo", "FN", "v_base", "dbo", "V "})
                                          .fila({"v_base", "dbo", "V ", "clientes", "dbo", "U "}));
    const Base b = conFunciones({QStringLiteral("total")});
    servidor(sqlServer, b, b);
    copiarEstructura();
    ASSERT_EQ(errores(), QStringList());
    const qsizetype funcion = primero(QStringLiteral("DROP FUNCTION [dbo].[total]"));
    const qsizetype vista = primero(QStringLiteral("DROP VIEW [dbo].[v_base]"));
    ASSERT_GE(funcion, 0);
    // Dropping follows the chain from its far end: a function before a view here, though in other
    // runs the functions that hold nothing have no such need.
    EXPECT_LT(funcion, vista);
    EXPECT_LT(vista, primero(QStringLiteral("DROP TABLE")));
}

// A view of the destination alone that only names the tables in strings
// and comments holds nothing the run drops.
TEST_F(CopiaConDependencias, EnBabelfishUnNombreEnUnTextoOComentarioNoAtaLaVista)
{
    // Each name appears where it must not count: clientes in a block comment, pedidos in a string,
    // [clientes] after a line comment. Taking one of them for a reference would refuse a run that
    // has no obstacle.
    Vista delDestino = vistas();
    delDestino.fila({"40", "propia", "dbo",
                     "CREATE VIEW propia AS /* clientes */ SELECT 'pedidos' AS x -- [clientes]",
                     "1", "1", "0"});
    responderAntes(prefijo(QStringLiteral("Destino")) + QStringLiteral("views AS v"), delDestino);
    servidor(babelfish, dosTablas(), dosTablas());
    copiarEstructura();
    EXPECT_EQ(errores(), QStringList());
    // The normal closing warning is the proof here, since a refusal would have put its own text in
    // the same place.
    EXPECT_EQ(avisos(), QStringList{QStringLiteral("Proceso terminado")});
}

// A table the run re-creates that calls a function the run replaces holds
// the function: the table goes first, then the function is made again. SQL
// Server tells the call; on Babelfish the check's text names the function.
class TablaQueLlamaUnaFuncion : public CopiaConDependencias,
                                public ::testing::WithParamInterface<bool>
{
};

// Runs once per server with the same expected order; only the source of the dependency changes.
TEST_P(TablaQueLlamaUnaFuncion, SeSueltaAntesQueLaFuncion)
{
    const bool enBabelfish = GetParam();
    // No key refers to it: only the function holds it.
    Base b = dosTablas(false);
    b.funciones.fila({"20", "doblar", "dbo", "FN",
                      "CREATE FUNCTION doblar(@x int) RETURNS int AS BEGIN RETURN 2*@x END", "1",
                      "1"});
    // On Babelfish the call is found in the check's text, "dbo.doblar(id)". On SQL Server no check
    // is added, and the rows say that table 1 calls function 20.
    if (enBabelfish)
        b.check(1, QStringLiteral("CK_clientes_doble"), QStringLiteral("((dbo.doblar(id) > 0))"));
    else
        for (const char *base : {"Origen", "Destino"})
            responderAntes(QStringLiteral("FROM [%1].sys.sql_expression_dependencies AS d\n"
                                          "JOIN [%1].sys.objects AS o")
                               .arg(QString::fromLatin1(base)),
                           usosDeFunciones().fila({"1", "20", "doblar", "dbo"}));
    servidor(enBabelfish ? babelfish : sqlServer, b, b);
    copiarEstructura();
    ASSERT_EQ(errores(), QStringList());
    // The function must be dropped after the table that uses it and before that table is made
    // again, so it falls between the two batches for clientes.
    const qsizetype tabla = primero(QStringLiteral("DROP TABLE [dbo].[clientes]"));
    const qsizetype funcion = primero(QStringLiteral("DROP FUNCTION [dbo].[doblar]"));
    ASSERT_GE(tabla, 0);
    ASSERT_GE(funcion, 0);
    EXPECT_LT(tabla, funcion);
    EXPECT_LT(funcion, primero(QStringLiteral("CREATE TABLE [dbo].[clientes]")));
}

// Bool() yields false and then true, and the lambda turns them into the names SqlServer and
// Babelfish.
INSTANTIATE_TEST_SUITE_P(Dependencias, TablaQueLlamaUnaFuncion, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "Babelfish" : "SqlServer");
                         });

// The counterpart of the test above: the table that calls the function is not in the source, so
// the run will not drop it, the function cannot be replaced, and the run is refused.
TEST_F(CopiaConDependencias, UnaTablaPropiaQueLlamaUnaFuncionQueSeReemplazaRechazaLaCorrida)
{
    Base origen = dosTablas();
    origen.funciones.fila({"20", "doblar", "dbo", "FN",
                           "CREATE FUNCTION doblar(@x int) RETURNS int AS BEGIN RETURN 2*@x END",
                           "1", "1"});
    // The copy is taken before extra is added, so the databases differ in that one table and the
    // function is in both.
    Base destino = origen;
    destino.tabla(3, QStringLiteral("extra")).columna(3, 1, QStringLiteral("id"));
    // Table 3 is extra, calling function 20, doblar. The rule names [Destino], as the source has
    // no such table.
    responderAntes(QStringLiteral("FROM [Destino].sys.sql_expression_dependencies AS d\n"
                                  "JOIN [Destino].sys.objects AS o"),
                   usosDeFunciones().fila({"3", "20", "doblar", "dbo"}));
    servidor(sqlServer, origen, destino);
    copiarEstructura();
    EXPECT_EQ(errores(), QStringList());
    EXPECT_EQ(avisos(), QStringList{QStringLiteral(
                            "La tabla dbo.extra del destino usa la funcion dbo.doblar, que el "
                            "proceso reemplaza; no se realizo ningun cambio")});
    EXPECT_TRUE(nadaCambio());
}

// Babelfish gives a check back in its own dialect: the run is refused
// before anything changes, naming the table and the check.
TEST_F(CopiaConDependencias, EnBabelfishUnCheckEnSuPropioDialectoRechazaLaCorrida)
{
    Base b = dosTablas();
    // ~~* is PostgreSQL's operator for LIKE without regard to case, which T-SQL cannot parse.
    // Sending the text back would make the creation of the table fail after the old one had been
    // dropped.
    b.check(1, QStringLiteral("CK_clientes_id"),
            QStringLiteral("((id ~~* '[0-9][0-9][0-9]' COLLATE \"bbf_unicode_cp1_ci_as\"))"));
    // The destination is empty, so nothing there can cause the refusal; it comes from the source's
    // check alone.
    servidor(babelfish, b, Base());
    copiarEstructura();
    EXPECT_EQ(errores(), QStringList());
    EXPECT_EQ(avisos(),
              QStringList{QStringLiteral(
                  "El servidor entrega la restriccion CHECK [CK_clientes_id] de la tabla "
                  "[dbo].[clientes] en su propio dialecto (~~*), que no acepta de vuelta; no se "
                  "realizo ningun cambio")});
    EXPECT_TRUE(nadaCambio());
}

// Babelfish's sys.sequences lists none: the sequence a default names is
// read from INFORMATION_SCHEMA.SEQUENCES and created before its table; one
// that is not there either refuses the run before anything changes.
TEST_F(CopiaConDependencias, EnBabelfishLaSecuenciaQueTomaUnValorPorOmisionSeCreaAntes)
{
    Base b = dosTablas();
    // dosTablas has already added the columns, and adding them again would list each one twice.
    // They are cleared and entered anew so that pedidos.id can carry its default; the keys stay.
    b.columnas.datos.rows.clear();
    b.columna(1, 1, QStringLiteral("id"))
        .columna(2, 1, QStringLiteral("id"),
                 {{"default_name", "DF_pedidos_id"},
                  {"default_definition", "(NEXT VALUE FOR [dbo].[sec_pedido])"}})
        .columna(2, 2, QStringLiteral("cliente"));
    // By position: type int, precision 10, start 100, increment 5, minimum 1, maximum 2147483647,
    // and 0 for no cycle.
    responderAntes(QStringLiteral("FROM INFORMATION_SCHEMA.SEQUENCES"),
                   secuenciasDeInformationSchema().fila(
                       {"dbo", "sec_pedido", "int", "10", "100", "5", "1", "2147483647", "0"}));
    servidor(babelfish, b, Base());
    copiarEstructura();
    ASSERT_EQ(errores(), QStringList());
    // The values of the row reach the script unchanged, and the final 0 becomes NO CYCLE. The
    // precision is not written, as the type int already fixes it.
    const qsizetype secuencia = primero(
        QStringLiteral("CREATE SEQUENCE [dbo].[sec_pedido] AS int START WITH 100 INCREMENT BY 5 "
                       "MINVALUE 1 MAXVALUE 2147483647 NO CYCLE CACHE"));
    ASSERT_GE(secuencia, 0) << t(m_estado->enviados.join(QStringLiteral("\n----\n")));
    // The default of pedidos names the sequence, so the table's script can only work once the
    // sequence is there.
    EXPECT_LT(secuencia, primero(QStringLiteral("CREATE TABLE [dbo].[pedidos]")));
    // It starts anew: no value is taken from it.
    EXPECT_EQ(primero(QStringLiteral("DECLARE @tomado")), -1);
}

// The same default without an answer for the sequence. The run cannot write a script for it and
// must stop while the destination is still whole.
TEST_F(CopiaConDependencias, EnBabelfishUnaSecuenciaQueNoSePuedeLeerRechazaLaCorrida)
{
    Base b = dosTablas();
    b.columnas.datos.rows.clear();
    b.columna(1, 1, QStringLiteral("id"))
        .columna(2, 1, QStringLiteral("id"),
                 {{"default_definition", "(NEXT VALUE FOR sec_pedido)"}})
        .columna(2, 2, QStringLiteral("cliente"));
    // No rule offers the sequence, neither here nor among the special answers, so both places
    // where it could be found come back without it.
    servidor(babelfish, b, Base());
    copiarEstructura();
    // This refusal is recorded as an error and not as a warning. The default names sec_pedido
    // without a schema, and the message completes it as [dbo].[sec_pedido].
    EXPECT_EQ(errores(), QStringList{QStringLiteral(
                             "El servidor no entrega la definicion de la secuencia "
                             "[dbo].[sec_pedido], que toma un valor por omision de la tabla "
                             "[dbo].[pedidos] en la base Origen")});
    EXPECT_TRUE(nadaCambio());
}

// --- The engine's reads -------------------------------------------------------------

class LecturasDelMotor : public ::testing::Test
{
protected:
    // Shared with the transport that the engine owns, so a test can still add rules and read what
    // was sent after handing the transport over.
    std::shared_ptr<TransporteGrabador::Estado> m_estado =
        std::make_shared<TransporteGrabador::Estado>();
    std::unique_ptr<Engine> m_motor;

    // The version rule is registered before connect() so that its answer is ready when the engine
    // asks which server it has reached.
    void conectar(const QString &version)
    {
        m_estado->responder(QStringLiteral("'ProductVersion'"),
                            Vista({"version", "product"}).fila({"16.0.4115.5", version}));
        m_motor = createSqlServerEngine(QStringLiteral("db1"),
                                        std::make_unique<TransporteGrabador>(m_estado));
        m_motor->connect(QStringLiteral("db1"), QStringLiteral("sa"), QStringLiteral("x"));
    }
};

// Index names as the user wrote them: Babelfish keeps a non-key index under
// its name, its table's and a digest; SQL Server's stay as they are, even
// one that looks like Babelfish's.
TEST_F(LecturasDelMotor, LosIndicesLleganConElNombreQueLesDioElUsuario)
{
    for (const QString &version : {babelfish, sqlServer}) {
        SCOPED_TRACE(t(version.left(20)));
        // Each round gets a new state. Otherwise the version given for Babelfish would still be
        // first in the list and would answer for SQL Server too.
        m_estado = std::make_shared<TransporteGrabador::Estado>();
        Base b;
        b.tabla(1, QStringLiteral("authors")).columna(1, 1, QStringLiteral("au_lname"));
        // Added before the catalogue's own rules so that it wins. The stored name is the same for
        // both servers: aunmind, then the table authors, then the digest.
        m_estado->responder(QStringLiteral("i.is_primary_key = 0 AND i.is_unique_constraint = 0"),
                            indices().fila({"1", "1", "0", "0", "au_lname", "2", "1",
                                            QStringLiteral("aunmindauthors") + digest, "2", "2",
                                            "0", "0", "0", "0", "0", "0", "0", "0", "0", ""}));
        b.responder(*m_estado, QStringLiteral("pubs"));
        conectar(version);
        const QString script = m_motor->scriptTable(QStringLiteral("pubs"),
                                                    {QStringLiteral("authors"), QStringLiteral("dbo")},
                                                    ScriptTableFlags);
        // Only Babelfish composes names this way, so on SQL Server the long name is what the user
        // chose and must be scripted in full.
        const QString nombre =
            version == babelfish ? QStringLiteral("aunmind") : QStringLiteral("aunmindauthors") + digest;
        EXPECT_TRUE(script.contains(QStringLiteral("CREATE NONCLUSTERED INDEX [") + nombre +
                                    QStringLiteral("] ON [dbo].[authors] ([au_lname] ASC)")))
            << t(script);
    }
}

struct NombreDeIndice
{
    const char *caso;
    // The name as the server stores it, the table it belongs to, and the name the user should see.
    QString guardado, tabla, esperado;
};

class NombreDeIndiceEnBabelfish : public ::testing::TestWithParam<NombreDeIndice>
{
};

// Calls the function directly, without an engine, so the limits of the rule can be tried one by
// one.
TEST_P(NombreDeIndiceEnBabelfish, QuitaLaTablaYElResumen)
{
    EXPECT_EQ(t(catalogo::babelfishIndexName(GetParam().guardado, GetParam().tabla)),
              t(GetParam().esperado));
}

// A name is shortened only if it ends in the table's name and a digest of 32 lower-case
// hexadecimal digits. In the cut case, 25 characters of index name, the 6 of "estoqu" and the 32
// of the digest make 63, so a leading piece of ESTOQUE_EMPRESA has to be enough. The table is
// compared without regard to case. The last four cases come back untouched: no digest, no table
// before it, nothing left once both are removed, or a digest in capitals.
const NombreDeIndice nombresDeIndice[] = {
    {"NombreCorto", QStringLiteral("aunmindauthors") + digest, QStringLiteral("authors"),
     QStringLiteral("aunmind")},
    {"TablaEnMayusculas", QStringLiteral("titleidindtitleauthor") + digest,
     QStringLiteral("TitleAuthor"), QStringLiteral("titleidind")},
    // Past 63 characters the table's part is cut.
    {"TablaCortada",
     QStringLiteral("ix_estoque_empresa_codigoestoquab8ae8734a5c39898c705577384d1f72"),
     QStringLiteral("ESTOQUE_EMPRESA"), QStringLiteral("ix_estoque_empresa_codigo")},
    {"SinResumen", QStringLiteral("IX_clientes_nombre"), QStringLiteral("clientes"),
     QStringLiteral("IX_clientes_nombre")},
    {"ResumenSinLaTabla", QStringLiteral("ix_") + digest, QStringLiteral("clientes"),
     QStringLiteral("ix_") + digest},
    {"SoloLaTablaYElResumen", QStringLiteral("clientes") + digest, QStringLiteral("clientes"),
     QStringLiteral("clientes") + digest},
    {"ResumenConMayusculas", QStringLiteral("ixclientes") + digest.toUpper(),
     QStringLiteral("clientes"), QStringLiteral("ixclientes") + digest.toUpper()},
};

INSTANTIATE_TEST_SUITE_P(Babelfish, NombreDeIndiceEnBabelfish, ::testing::ValuesIn(nombresDeIndice),
                         [](const ::testing::TestParamInfo<NombreDeIndice> &i) {
                             return std::string(i.param.caso);
                         });

struct Expresion
{
    const char *caso;
    const char *texto;
    const char *forma; // empty: plain T-SQL
};

class ExpresionGuardada : public ::testing::TestWithParam<Expresion>
{
};

// The function returns the foreign piece itself, not a yes or no, so that a refusal can quote it
// to the user.
TEST_P(ExpresionGuardada, SuFormaAjenaSeReconoceFueraDeTextosYComentarios)
{
    EXPECT_EQ(t(catalogo::foreignExpressionForm(QString::fromLatin1(GetParam().texto))),
              GetParam().forma);
}

// Where a text has both a foreign operator and a quoted collation, the operator that comes first
// is returned. ~~* is told apart from ~~, and !~~ is reported by its first two characters, "!~". A
// collation counts only in double quotes, since the bare form is T-SQL. The same marks inside a
// string, a comment or a bracketed name do not count.
const Expresion expresiones[] = {
    {"LikeDeSqlServer", "([au_id] like '[0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]')", ""},
    {"LikeSinMayusculas", "((au_id ~~* '[0-9]' COLLATE \"bbf_unicode_cp1_ci_as\"))", "~~*"},
    {"LikeConMayusculas", "((zip ~~ '[0-9]'))", "~~"},
    {"NotLike", "((zip !~~ '[0-9]'))", "!~"},
    {"Conversion", "((pub_id)::bpchar = '1389')", "::"},
    {"ColacionEntreComillas", "((city = 'x' COLLATE \"bbf_unicode_cp1_ci_as\"))",
     "COLLATE \"bbf_unicode_cp1_ci_as\""},
    {"ColacionDeSqlServer", "([city]='x' COLLATE Latin1_General_CI_AS)", ""},
    {"EnUnTexto", "([nota]<>'a ~~* b :: c')", ""},
    {"EnUnComentario", "([x]>(0)) /* ~~* */ -- ::", ""},
    {"EnUnNombre", "([a::b]>(0))", ""},
    {"MetodoDeUnTipo", "(geometry::Point((1),(2),(0)).STX>(0))", "::"},
};

INSTANTIATE_TEST_SUITE_P(Babelfish, ExpresionGuardada, ::testing::ValuesIn(expresiones),
                         [](const ::testing::TestParamInfo<Expresion> &i) {
                             return std::string(i.param.caso);
                         });

struct SecuenciaNombrada
{
    const char *caso;
    const char *texto;
    QStringList nombres; // schema.name, in order
};

class SecuenciaDeUnValorPorOmision : public ::testing::TestWithParam<SecuenciaNombrada>
{
};

// Joins each pair as schema.name and compares whole lists, so the order and the absence of repeats
// are checked as well.
TEST_P(SecuenciaDeUnValorPorOmision, SeLeeDeSuTexto)
{
    QStringList nombres;
    for (const auto &[esquema, nombre] :
         catalogo::sequencesNamedBy(QString::fromLatin1(GetParam().texto)))
        nombres << esquema + QLatin1Char('.') + nombre;
    EXPECT_EQ(nombres, GetParam().nombres);
}

// A name without a schema keeps that part empty, giving ".sec_pedido", and a database in front is
// dropped. In the case with three uses, a appears twice but is listed once, at its first place,
// before x y.b. The nextval form holds its name inside a string and is still read, while NEXT
// VALUE FOR inside a string is not.
const SecuenciaNombrada secuenciasNombradas[] = {
    {"ConEsquema", "(NEXT VALUE FOR [dbo].[sec_pedido])", {QStringLiteral("dbo.sec_pedido")}},
    {"SinEsquema", "(next value for sec_pedido)", {QStringLiteral(".sec_pedido")}},
    {"ConLaBase", "(NEXT VALUE FOR [ventas].[dbo].[sec])", {QStringLiteral("dbo.sec")}},
    {"DosVeces", "(NEXT VALUE FOR a + NEXT VALUE FOR [x y].b + NEXT VALUE FOR a)",
     {QStringLiteral(".a"), QStringLiteral("x y.b")}},
    {"FormaDelServidor", "(nextval('dbo.sec_pedido'))", {QStringLiteral("dbo.sec_pedido")}},
    {"EnUnTexto", "('NEXT VALUE FOR sec')", {}},
    {"OtroValor", "(getdate())", {}},
};

INSTANTIATE_TEST_SUITE_P(Babelfish, SecuenciaDeUnValorPorOmision,
                         ::testing::ValuesIn(secuenciasNombradas),
                         [](const ::testing::TestParamInfo<SecuenciaNombrada> &i) {
                             return std::string(i.param.caso);
                         });

// Babelfish's views hold every table, view and function their text names.
TEST(VistasDeBabelfish, CadaVistaAtaLoQueNombraSuTexto)
{
    // v_lector reads [V_BASE] in capitals and also names itself in its CREATE VIEW, so the match
    // must ignore case and a view must not be bound to itself.
    Vista v = vistas();
    v.fila({"30", "v_base", "dbo", "CREATE VIEW v_base AS SELECT dbo.doblar(id) FROM clientes",
            "1", "1", "0"})
        .fila({"31", "v_lector", "dbo", "CREATE VIEW [dbo].[v_lector] AS SELECT * FROM [V_BASE]",
               "1", "1", "0"});
    std::vector<catalogo::Object> lista = catalogo::readViews(v);
    // The second argument lists what may be recognised, with U for a table, V for a view and F for
    // a function. No view names pedidos, so it must not turn up in the results.
    catalogo::readViewDependenciesFromText(
        lista, {{QStringLiteral("dbo"), QStringLiteral("clientes"), 'U'},
                {QStringLiteral("dbo"), QStringLiteral("pedidos"), 'U'},
                {QStringLiteral("dbo"), QStringLiteral("v_base"), 'V'},
                {QStringLiteral("dbo"), QStringLiteral("v_lector"), 'V'},
                {QStringLiteral("dbo"), QStringLiteral("doblar"), 'F'}});
    // Reduces a list of references to their names, so that the different lists can be compared in
    // the same way.
    const auto nombres = [](const auto &lista) {
        QStringList r;
        for (const auto &x : lista)
            r << x.name;
        return r;
    };
    EXPECT_EQ(nombres(lista.at(0).info.boundTables), QStringList{QStringLiteral("clientes")});
    EXPECT_EQ(nombres(lista.at(0).info.boundModules), QStringList{QStringLiteral("doblar")});
    // Through the view it reads, its table too.
    EXPECT_EQ(nombres(lista.at(1).info.boundTables), QStringList{QStringLiteral("clientes")});
    EXPECT_EQ(nombres(lista.at(1).info.reads), QStringList{QStringLiteral("v_base")});
    // Tables are passed on from the view that is read, but modules are not: doblar is bound to
    // v_base only, and v_lector has just v_base.
    EXPECT_EQ(nombres(lista.at(1).info.boundModules), QStringList{QStringLiteral("v_base")});
}

} // namespace
