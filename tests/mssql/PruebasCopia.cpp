/*
 * Runs the database copy and the database creation against canned server answers and checks the
 * SQL text they send. The fixture fills a list of rules, each pairing a text fragment with the
 * rows or the error to give back. The code under test then runs, and the tests read the recorded
 * batches in m_estado->enviados and the questions, warnings and errors recorded in m_ui. Rules are
 * tried in list order, so a test that needs another answer puts its rule at the front before it
 * starts the run. Nearly every expectation compares exact text, so a changed space in a generated
 * script shows up here.
 */
#include "Catalogo.h"
#include "CopiaGrabada.h"
#include "CrearBase.h"
#include "Texto.h"

#include <gtest/gtest.h>

using namespace catalogo_prueba;

// The application's copy run and creation over the SQL Server engine, with the
// recording transport under it: the statements and batches a SQL Server
// would receive, in order.
namespace {

// Builds the catalogue that both databases report: two user tables and one system table. The
// columns of clientes cover an identity, a collated text, a row version and a computed column,
// which are the kinds the script and the insert list treat differently.
Base origen()
{
    Base b;
    b.tabla(1, QStringLiteral("clientes"))
        .tabla(2, QStringLiteral("sysrscols"), QStringLiteral("sys"), QStringLiteral("S "), true)
        .tabla(3, QStringLiteral("notas"))
        .columna(1, 1, QStringLiteral("id"),
                 {{"is_identity", "1"}, {"seed_value", "1"}, {"increment_value", "1"}})
        .columna(1, 2, QStringLiteral("nombre"),
                 {{"type_name", "varchar"},
                  {"base_type_name", "varchar"},
                  {"max_length", "40"},
                  {"collation_name", "Modern_Spanish_CI_AS"}})
        .columna(1, 3, QStringLiteral("version"),
                 {{"type_name", "timestamp"}, {"base_type_name", "timestamp"}})
        .columna(1, 4, QStringLiteral("doble"),
                 {{"is_computed", "1"}, {"computed_definition", "([id]*(2))"}})
        .columna(3, 1, QStringLiteral("texto"),
                 {{"type_name", "nvarchar"},
                  {"base_type_name", "nvarchar"},
                  {"max_length", "-1"},
                  {"collation_name", "Latin1_General_CI_AS"},
                  {"is_nullable", "1"}})
        .clave(1, QStringLiteral("PK_clientes"), QStringLiteral("PK"), 1, 1, QStringLiteral("id"));
    // The text runs AS and BEGIN together on purpose: the copy has to send it as "AS BEGIN", which
    // the structure test looks for.
    b.funciones.fila({"20", "doblar", "dbo", "FN",
                      "CREATE FUNCTION doblar(@x int) RETURNS int ASBEGIN RETURN 2*@x END", "1",
                      "1"});
    // Here the name and the closing word are joined, "sp_precioas", and the script sent must read
    // "sp_precio as".
    b.procedimientos.fila(
        {"21", "sp_precio", "dbo", "P ", "CREATE PROCEDURE sp_precio AS EXEC sp_precioas", "1",
         "1"});
    return b;
}

// Fixture with a full set of answers for a copy from Origen to Destino. Tests derived from it only
// add the rules in which they differ.
class CopiaSobreSqlServer : public CopiaGrabada
{
protected:
    void SetUp() override
    {
        CopiaGrabada::SetUp();
        // Rules added here go behind one another, so the first that matches a text answers it. A
        // rule appended later in a test has effect only if none of these matches first.
        m_estado->responder(QStringLiteral("'ProductVersion'"),
                            Vista({"version"}).fila({"16.0.1000.6"}));
        m_estado->responder(QStringLiteral("fn_helpcollations"),
                            Vista({"Name", "Description"})
                                .fila({"Latin1_General_CI_AS", "x"})
                                .fila({"Modern_Spanish_CI_AS", "y"}));
        responderBases();
        m_estado->responder(QStringLiteral("FROM sys.databases ORDER BY name"),
                            Vista({"name"}).fila({"Destino"}).fila({"master"}).fila({"Origen"}));
        // Both databases describe the same objects, so every table of the source already exists in
        // the destination and the drop step has something to do.
        origen().responder(*m_estado, QStringLiteral("Origen"));
        origen().responder(*m_estado, QStringLiteral("Destino"));
    }

    // What was sent from the first text containing a fragment on.
    QStringList desde(const QString &fragmento) const
    {
        // The batch that matches is part of the result, so index 0 is the one holding the
        // fragment. Without a match the list is empty, which is why callers assert a size before
        // they use at().
        const QStringList &e = m_estado->enviados;
        for (int i = 0; i < e.size(); ++i)
            if (e.at(i).contains(fragmento))
                return e.mid(i);
        return {};
    }
};

// Follows one whole copy, structure and then rows, and pins down the order of the batches as well
// as their text.
TEST_F(CopiaSobreSqlServer, LaCopiaEnviaLaConsultaDeColacionesLosScriptsSinColacionYLasFilas)
{
    copiar();
    // value(0) gives an empty string when no warning was recorded, so a failed run shows as a
    // mismatch with its errors printed beside it, not as an index out of range.
    ASSERT_EQ(t(m_ui.textos(InterfazGrabadora::Tipo::Advertencia).value(0)), "Proceso terminado")
        << t(m_ui.textos(InterfazGrabadora::Tipo::Error).join(QStringLiteral(" | ")));
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("fn_helpcollations")),
              QStringList{QStringLiteral("select * from ::fn_helpcollations()")});

    // Structure, in the destination: the tables' batches without their
    // collation clauses, then the function and the procedure, patched.
    const QStringList estructura = desde(QStringLiteral("USE [Destino]"));
    // Guards the at() calls below. The list begins at the change of database, so 1 and 2 are the
    // drop and creation of clientes and 4 is the creation of notas.
    ASSERT_GE(estructura.size(), 12);
    EXPECT_EQ(t(estructura.at(0)), "USE [Destino]");
    EXPECT_EQ(
        t(estructura.at(1)),
        "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[clientes]') "
        "AND type = N'U') DROP TABLE [dbo].[clientes]");
    // Each column shows one rule. The identity takes its seed and increment, (1, 1); varchar keeps
    // its length of 40 and leaves two spaces where the collation clause was; timestamp is written
    // as rowversion; the computed column has only its expression, with no type or nullability.
    EXPECT_EQ(t(estructura.at(2)), "CREATE TABLE [dbo].[clientes] (\n"
                                   "    [id] int IDENTITY(1, 1) NOT NULL,\n"
                                   "    [nombre] varchar(40)  NOT NULL,\n"
                                   "    [version] rowversion NOT NULL,\n"
                                   "    [doble] AS ([id]*(2)),\n"
                                   "    CONSTRAINT [PK_clientes] PRIMARY KEY CLUSTERED ([id] ASC)\n"
                                   ")");
    // A max_length of -1 is written as nvarchar(max), and is_nullable gives NULL. The double space
    // is again the place of the removed collation.
    EXPECT_TRUE(estructura.at(4).startsWith(
        QStringLiteral("CREATE TABLE [dbo].[notas] (\n    [texto] nvarchar(max)  NULL")))
        << t(estructura.at(4));
    for (const QString &lote : estructura)
        EXPECT_FALSE(lote.contains(QStringLiteral("sysrscols")))
            << "una tabla del sistema no se copia";
    // filter() keeps the batches that contain the text, so a size of 1 proves two things: the
    // function was sent with its repaired text, and it was sent once.
    EXPECT_EQ(estructura
                  .filter(QStringLiteral(
                      "CREATE FUNCTION doblar(@x int) RETURNS int AS BEGIN RETURN 2*@x END"))
                  .size(),
              1);
    EXPECT_EQ(
        estructura.filter(QStringLiteral("CREATE PROCEDURE sp_precio AS EXEC sp_precio as")).size(),
        1);

    // Data: every user table emptied and refilled by one statement each.
    // The destination's columns are read once, for all its tables, at the
    // first of them. Then come the catalog reads of the objects made after
    // the rows (none here).
    QStringList datos = desde(QStringLiteral("DELETE FROM"));
    // Five batches are expected from the first DELETE on: delete clientes, read the destination's
    // columns, insert clientes, delete notas, insert notas. Whatever follows may only read.
    ASSERT_GE(datos.size(), 5);
    for (const QString &lectura : datos.mid(5))
        EXPECT_TRUE(lectura.startsWith(QStringLiteral("SELECT "))) << t(lectura);
    datos = datos.mid(0, 5);
    EXPECT_TRUE(datos.at(1).contains(QStringLiteral("FROM [Destino].sys.columns AS c\n")))
        << t(datos.at(1));
    // With the catalogue read taken out, the four left alternate delete and insert, so indices 0
    // and 1 belong to clientes and 2 and 3 to notas.
    datos.removeAt(1);
    EXPECT_EQ(t(datos.at(0)), "DELETE FROM [Destino].[dbo].[clientes]");
    // The column list leaves out version and doble, because SQL Server accepts no explicit value
    // for a rowversion or a computed column. IDENTITY_INSERT can be ON for one table per session,
    // so the batch turns it OFF on both paths, and THROW passes the error on after the clean-up.
    // The count is read straight after the insert, inside the same sp_executesql text, since
    // ROWCOUNT_BIG() tells only of the last statement.
    EXPECT_EQ(t(datos.at(1)), "SET IDENTITY_INSERT [dbo].[clientes] ON;\n"
                              "BEGIN TRY\n"
                              "    EXEC sys.sp_executesql N'INSERT INTO [Destino].[dbo].[clientes] "
                              "([id],[nombre]) SELECT [id],[nombre] FROM "
                              "[Origen].[dbo].[clientes]\n"
                              "SELECT ROWCOUNT_BIG() AS [filas_insertadas_orveldata]';\n"
                              "END TRY\n"
                              "BEGIN CATCH\n"
                              "    SET IDENTITY_INSERT [dbo].[clientes] OFF;\n"
                              "    THROW;\n"
                              "END CATCH;\n"
                              "SET IDENTITY_INSERT [dbo].[clientes] OFF;");
    EXPECT_EQ(t(datos.at(2)), "DELETE FROM [Destino].[dbo].[notas]");
    // notas has no identity column, so its insert goes out without the IDENTITY_INSERT wrapper.
    EXPECT_EQ(t(datos.at(3)),
              "INSERT INTO [Destino].[dbo].[notas] ([texto]) SELECT [texto] FROM "
              "[Origen].[dbo].[notas]\n"
              "SELECT ROWCOUNT_BIG() AS [filas_insertadas_orveldata]");
}

// The report tells each table's rows as its insert counted them: the count
// its batch returns; where a batch returns none, that the rows were copied.
TEST_F(CopiaSobreSqlServer, ElInformeDiceLasFilasQueContoCadaInsercion)
{
    // Goes to the front so that it is tried before the fixture's rules. The fragment spans the
    // line break between the insert's source table and its count, so it matches the insert of
    // clientes and nothing sent for notas, which is left without a count.
    m_estado->reglas.insert(
        m_estado->reglas.begin(),
        TransporteGrabador::Regla{QStringLiteral("[Origen].[dbo].[clientes]\nSELECT ROWCOUNT_BIG()"),
                                  {Vista({"filas_insertadas_orveldata"}).fila({"12345"})},
                                  std::nullopt});
    copiar();
    ASSERT_EQ(t(m_ui.textos(InterfazGrabadora::Tipo::Advertencia).value(0)), "Proceso terminado");
    QString detalles;
    // The report travels in the details of a warning. If there were several warnings, the last
    // one's details would be kept.
    for (const auto &e : m_ui.eventos)
        if (e.tipo == InterfazGrabadora::Tipo::Advertencia)
            detalles = e.detalles;
    EXPECT_TRUE(detalles.contains(QStringLiteral("Tabla clientes: 12.345 filas en "))) << t(detalles);
    EXPECT_TRUE(detalles.contains(QStringLiteral("Tabla notas: filas copiadas en "))) << t(detalles);
    // The total counts both tables but adds up only the rows that were reported: 12345 from
    // clientes and nothing from notas, written with a dot for the thousands.
    EXPECT_TRUE(detalles.contains(QStringLiteral("2 tablas copiadas con 12.345 filas"))) << t(detalles);
}

// Guards against a catalogue query per table. The source has two user tables, and each read below
// is still expected once.
TEST_F(CopiaSobreSqlServer, LasLecturasDelCatalogoCrecenConLasBasesNoConLasTablas)
{
    copiar();
    // The source's columns once for all its tables; the destination's once,
    // in the data phase, after its scripts had changed it.
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("FROM [Origen].sys.columns AS c\n")).size(), 1);
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("FROM [Destino].sys.columns AS c\n")).size(), 1);
    // The fragment takes in the joins as well, to single out the query that lists the objects from
    // others that also read sys.objects.
    EXPECT_EQ(m_estado
                  ->enviadosCon(QStringLiteral(
                      "FROM [Origen].sys.objects AS o\nJOIN [Origen].sys.schemas AS s "
                      "ON s.schema_id = o.schema_id\nLEFT JOIN [Origen].sys.tables AS t"))
                  .size(),
              1);
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("[Origen].sys.key_constraints")).size(), 1);
}

// A function the server keeps no text for (WITH ENCRYPTION): put to the user
// as a table's failure is; Yes leaves it out, No ends the run with its error.
struct CasoCifrado
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores, as GoogleTest requires.
    const char *nombre;
    // The answer given when the run asks whether to go on without the function.
    Interfaz::Respuesta respuesta;
};

class ModuloCifrado : public CopiaSobreSqlServer,
                      public ::testing::WithParamInterface<CasoCifrado>
{
};

// Runs the same failure with both answers. The question must be the same in each; only what
// happens afterwards differs.
TEST_P(ModuloCifrado, SePreguntaYLaRespuestaDecide)
{
    Base b = origen();
    b.funciones.fila({"22", "secreta", "dbo", "FN", "", "1", "1"});
    Vista funciones = b.funciones;
    // The fragment names [Origen], so only the source's list of functions gains secreta. The
    // destination keeps answering with the fixture's rows.
    m_estado->reglas.insert(
        m_estado->reglas.begin(),
        TransporteGrabador::Regla{QStringLiteral("[Origen].sys.sql_modules AS m ON m.object_id = "
                                                 "o.object_id\nWHERE o.type IN ('FN'"),
                                  {funciones},
                                  std::nullopt});
    m_ui.respuestas.push_back(GetParam().respuesta);
    copiar();

    const QStringList preguntas = m_ui.textos(InterfazGrabadora::Tipo::Pregunta);
    // The second question is the one about the function. The assertion also protects the at(1)
    // that follows.
    ASSERT_EQ(preguntas.size(), 2);
    EXPECT_EQ(t(preguntas.at(1)),
              "Ocurrio un error al copiar la funcion secreta (el servidor no entrega el texto de "
              "[dbo].[secreta]: esta cifrado, es CLR o el usuario no tiene permiso VIEW "
              "DEFINITION), desea continuar");
    EXPECT_EQ(m_ui.textos(InterfazGrabadora::Tipo::Pregunta).size(), 2);
    // Going on leaves no error behind: the run ends with its usual closing warning, as if the
    // function had not been listed.
    if (GetParam().respuesta == Interfaz::Respuesta::Si) {
        EXPECT_EQ(m_ui.textos(InterfazGrabadora::Tipo::Error), QStringList());
        EXPECT_EQ(m_ui.textos(InterfazGrabadora::Tipo::Advertencia),
                  QStringList{QStringLiteral("Proceso terminado")});
        // The procedures after it, and the rows, are still copied.
        EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("CREATE PROCEDURE sp_precio")).size(), 1);
        EXPECT_FALSE(m_estado->enviadosCon(QStringLiteral("INSERT INTO [Destino]")).isEmpty());
    } else {
        // Stopping reports one error that names the function and gives no closing warning. The
        // procedures come later in the run, so none may have been sent, and the last progress
        // message is still that of secreta.
        ASSERT_EQ(m_ui.textos(InterfazGrabadora::Tipo::Error).size(), 1);
        EXPECT_TRUE(m_ui.textos(InterfazGrabadora::Tipo::Error).at(0).contains(
            QStringLiteral("[dbo].[secreta]")));
        EXPECT_EQ(m_ui.textos(InterfazGrabadora::Tipo::Advertencia), QStringList());
        EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("CREATE PROCEDURE sp_precio")).size(), 0);
        EXPECT_EQ(t(m_ui.ultimoMensaje()), "Funcion secreta");
    }
}

// The generator lambda takes each case's own name, so a failure reads as the answer that was given
// and not as an index.
INSTANTIATE_TEST_SUITE_P(Cifrado, ModuloCifrado,
                         ::testing::Values(CasoCifrado{"SiLoDejaFuera", Interfaz::Respuesta::Si},
                                           CasoCifrado{"NoTerminaLaCorrida",
                                                       Interfaz::Respuesta::No}),
                         [](const auto &info) { return std::string(info.param.nombre); });

// Two tables that refer to each other: the server checks a key at the end of
// each statement, so the key that would refuse the rows is switched off for
// that statement alone, then checked against every row once both are full.
TEST_F(CopiaSobreSqlServer, DosTablasQueSeNombranEntreSiSeVacianYLlenanConUnaClaveApagada)
{
    // The cycle: c_depto.responsable points to d_persona.id, and d_persona.depto points to
    // c_depto.id. Whichever table is emptied or filled first, one key stands in the way.
    Base b;
    b.tabla(1, QStringLiteral("c_depto"))
        .tabla(2, QStringLiteral("d_persona"))
        .columna(1, 1, QStringLiteral("id"))
        .columna(1, 2, QStringLiteral("responsable"), {{"is_nullable", "1"}})
        .columna(2, 1, QStringLiteral("id"))
        .columna(2, 2, QStringLiteral("depto"))
        .foranea(1, 11, QStringLiteral("fk_dep_responsable"), QStringLiteral("dbo"),
                 QStringLiteral("d_persona"), 0, 0, 1, QStringLiteral("responsable"),
                 QStringLiteral("id"))
        .foranea(2, 12, QStringLiteral("fk_per_depto"), QStringLiteral("dbo"),
                 QStringLiteral("c_depto"), 0, 0, 1, QStringLiteral("depto"), QStringLiteral("id"));
    // The fixture's rules describe other tables under the same database names and would be tried
    // first, so they are removed before this catalogue is registered.
    m_estado->reglas.clear();
    m_estado->responder(QStringLiteral("WHERE name = N'Origen'"), Vista({"name"}).fila({"Origen"}));
    m_estado->responder(QStringLiteral("WHERE name = N'Destino'"),
                        Vista({"name"}).fila({"Destino"}));
    b.responder(*m_estado, QStringLiteral("Origen"));
    b.responder(*m_estado, QStringLiteral("Destino"));

    std::shared_ptr<SQLServer> oServidor;
    ColeccionClaves colCollates;
    OpcionesCopia opciones;
    opciones.conexion = {QStringLiteral("db1,1433"), QStringLiteral("sa"), QStringLiteral("x")};
    // With the structure phase off, the ALTER TABLE batches recorded can come only from the
    // handling of the rows.
    opciones.estructura = false;
    opciones.datos = true;
    m_ui.textoOrigen = QStringLiteral("Origen");
    m_ui.textoDestino = QStringLiteral("Destino");
    m_ui.respuestas.push_back(Interfaz::Respuesta::Si);
    copiarBaseDeDatos(oServidor, colCollates, opciones, m_ui, *m_configuracion);
    ASSERT_EQ(m_ui.textos(InterfazGrabadora::Tipo::Error), QStringList());

    // Keeps the batches that change rows or keys, in the order they were sent. The test is on the
    // start of the text, so catalogue reads that merely mention those words stay out.
    QStringList filas;
    for (const QString &e : m_estado->enviados)
        if (e.startsWith(QLatin1String("DELETE")) || e.startsWith(QLatin1String("INSERT")) ||
            e.startsWith(QLatin1String("ALTER TABLE")))
            filas << e;
    // WITH NOCHECK CHECK turns a key back on without looking at the rows already there; WITH CHECK
    // CHECK validates them. The first form is needed in mid-run because the other table is still
    // empty or half done, and the second closes the run once both have their rows. Deleting
    // c_depto is blocked by d_persona's key, inserting into it by its own, so a different key is
    // switched off each time.
    EXPECT_EQ(filas,
              (QStringList{
                  // Emptied children first: the first of the cycle with the other's key off.
                  "ALTER TABLE [dbo].[d_persona] NOCHECK CONSTRAINT [fk_per_depto]",
                  "DELETE FROM [Destino].[dbo].[c_depto]",
                  "ALTER TABLE [dbo].[d_persona] WITH NOCHECK CHECK CONSTRAINT [fk_per_depto]",
                  "DELETE FROM [Destino].[dbo].[d_persona]",
                  // Filled parents first: the first of the cycle with its own key off.
                  "ALTER TABLE [dbo].[c_depto] NOCHECK CONSTRAINT [fk_dep_responsable]",
                  "INSERT INTO [Destino].[dbo].[c_depto] ([id],[responsable]) SELECT "
                  "[id],[responsable] FROM [Origen].[dbo].[c_depto]\n"
                  "SELECT ROWCOUNT_BIG() AS [filas_insertadas_orveldata]",
                  "ALTER TABLE [dbo].[c_depto] WITH NOCHECK CHECK CONSTRAINT [fk_dep_responsable]",
                  "INSERT INTO [Destino].[dbo].[d_persona] ([id],[depto]) SELECT [id],[depto] "
                  "FROM [Origen].[dbo].[d_persona]\n"
                  "SELECT ROWCOUNT_BIG() AS [filas_insertadas_orveldata]",
                  // Both full: every key switched off is checked against the rows.
                  "ALTER TABLE [dbo].[d_persona] WITH CHECK CHECK CONSTRAINT [fk_per_depto]",
                  "ALTER TABLE [dbo].[c_depto] WITH CHECK CHECK CONSTRAINT [fk_dep_responsable]"}));
    EXPECT_EQ(m_ui.textos(InterfazGrabadora::Tipo::Advertencia),
              QStringList{QStringLiteral("Proceso terminado")});
}

// A computed column, a check or a default that calls a function: the
// function is created just before its table, and not again with the others.
TEST_F(CopiaSobreSqlServer, LaFuncionQueLlamaUnaTablaSeCreaAntesQueElla)
{
    // Says that table 1, clientes, calls function 20, doblar. Only the source is given this
    // answer, since the order of creation is taken from there.
    m_estado->reglas.insert(
        m_estado->reglas.begin(),
        TransporteGrabador::Regla{
            QStringLiteral("FROM [Origen].sys.sql_expression_dependencies"),
            {Vista({"table_id", "function_id", "function_name", "function_schema"})
                 .fila({"1", "20", "doblar", "dbo"})},
            std::nullopt});
    copiar();
    ASSERT_EQ(m_ui.textos(InterfazGrabadora::Tipo::Error), QStringList());

    const QStringList m = m_ui.mensajes();
    // The progress messages must read: Tabla clientes, Funcion doblar, Creando estrutura de Tabla
    // clientes. The function is thus announced inside the work on its table, and the count of 1
    // shows that the later pass over the functions skips it.
    const qsizetype funcion = m.indexOf(QStringLiteral("Funcion doblar"));
    ASSERT_GE(funcion, 0);
    EXPECT_EQ(m.at(funcion - 1), QStringLiteral("Tabla clientes"));
    EXPECT_EQ(m.at(funcion + 1), QStringLiteral("Creando estrutura de Tabla clientes"));
    EXPECT_EQ(m.count(QStringLiteral("Funcion doblar")), 1);
    EXPECT_TRUE(m.contains(QStringLiteral("Copiando funciones ")));

    const QStringList e = m_estado->enviados;
    // Both positions start at -1. If the table were never created, the comparison below would
    // fail, because the function's position is known to be 0 or more by then.
    qsizetype crearFuncion = -1, crearTabla = -1;
    for (qsizetype i = 0; i < e.size(); ++i) {
        if (e.at(i).startsWith(QLatin1String("CREATE FUNCTION doblar")))
            crearFuncion = i;
        if (e.at(i).startsWith(QLatin1String("CREATE TABLE [dbo].[clientes]")))
            crearTabla = i;
    }
    ASSERT_GE(crearFuncion, 0);
    EXPECT_LT(crearFuncion, crearTabla);
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("CREATE FUNCTION doblar")).size(), 1);
}

// A system-versioned table arrives versioned, with its current rows; its
// history table is neither created nor filled as a table of its own, and the
// report says the history stays behind.
TEST_F(CopiaSobreSqlServer, UnaTablaVersionadaLlegaVersionadaYSuHistorialNoSeCopia)
{
    const Base b = Base::preciosVersionados();
    // The rules are gathered in a separate state and moved to the front as one block. They keep
    // their own order and are all tried before those of the fixture, which describe the same two
    // databases.
    TransporteGrabador::Estado catalogo;
    b.responder(catalogo, QStringLiteral("Origen"));
    b.responder(catalogo, QStringLiteral("Destino"));
    m_estado->reglas.insert(m_estado->reglas.begin(), catalogo.reglas.begin(),
                            catalogo.reglas.end());
    copiar();
    ASSERT_EQ(t(m_ui.textos(InterfazGrabadora::Tipo::Advertencia).value(0)), "Proceso terminado")
        << t(m_ui.textos(InterfazGrabadora::Tipo::Error).join(QStringLiteral(" | ")));

    const QStringList creadas = m_estado->enviadosCon(QStringLiteral("CREATE TABLE"));
    // A single CREATE TABLE is the proof that the history table gets no script of its own; SQL
    // Server makes it as part of the versioned table.
    ASSERT_EQ(creadas.size(), 1) << t(creadas.join(QStringLiteral("\n--\n")));
    // The history table's schema has to exist before the table that names it. CREATE SCHEMA must
    // be the first statement of its batch, so it is wrapped in EXEC to be conditional and share
    // the batch.
    EXPECT_TRUE(creadas.at(0).startsWith(
        QStringLiteral("IF SCHEMA_ID(N'archivo') IS NULL EXEC(N'CREATE SCHEMA [archivo]')\n"
                       "CREATE TABLE [dbo].[precios] (")))
        << t(creadas.at(0));
    EXPECT_TRUE(creadas.at(0).endsWith(
        QStringLiteral(") WITH (SYSTEM_VERSIONING = ON (HISTORY_TABLE = [archivo].[precios_antes], "
                       "DATA_CONSISTENCY_CHECK = ON))")))
        << t(creadas.at(0));
    // SQL Server refuses to drop a table while it is system-versioned, so replacing the one in the
    // destination takes this statement first.
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("SET (SYSTEM_VERSIONING = OFF)")).size(), 1);
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("DELETE FROM [Destino].[archivo]")).size(), 0);
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("INSERT INTO [Destino].[archivo]")).size(), 0);
    // The period's columns are the server's to fill.
    EXPECT_EQ(m_estado
                  ->enviadosCon(QStringLiteral("INSERT INTO [Destino].[dbo].[precios] ([id]) "
                                               "SELECT [id] FROM [Origen].[dbo].[precios]"))
                  .size(),
              1);
    QString detalles;
    for (const InterfazGrabadora::Evento &e : m_ui.eventos)
        if (e.tipo == InterfazGrabadora::Tipo::Advertencia)
            detalles = e.detalles;
    EXPECT_TRUE(detalles.contains(QStringLiteral("; su historial no se copia\n"))) << t(detalles);
    EXPECT_FALSE(detalles.contains(QStringLiteral("precios_antes"))) << t(detalles);
}

// An insert refused by the server must not end the run when the user chooses to go on: the next
// table is still copied.
TEST_F(CopiaSobreSqlServer, UnaTablaQueFallaPreguntaYConSiSigue)
{
    // The rule returns no rows but an error, and its fragment is found only in the batch that
    // fills clientes. The delete before it and all of notas go through.
    m_estado->reglas.insert(
        m_estado->reglas.begin(),
        TransporteGrabador::Regla{
            QStringLiteral("IDENTITY_INSERT [dbo].[clientes] ON"),
            {},
            ServerError(QStringLiteral("Violation of PRIMARY KEY constraint."), 50000)});
    m_ui.respuestas.push_back(Interfaz::Respuesta::Si);
    copiar();
    const QStringList preguntas = m_ui.textos(InterfazGrabadora::Tipo::Pregunta);
    ASSERT_EQ(preguntas.size(), 2);
    // The server's message is put into the question as it came, which is why its final full stop
    // stands right before the comma.
    EXPECT_EQ(t(preguntas.at(1)), "Ocurrio un error al copiar la tabla clientes Violation of "
                                  "PRIMARY KEY constraint., desea continuar");
    EXPECT_EQ(m_estado
                  ->enviadosCon(QStringLiteral("INSERT INTO [Destino].[dbo].[notas] ([texto]) "
                                               "SELECT [texto] FROM [Origen].[dbo].[notas]"))
                  .size(),
              1);
}

// Adds a connected server for the creation tests, which call crearBase directly and not through
// the copy run.
class CrearSobreSqlServer : public CopiaSobreSqlServer
{
protected:
    std::shared_ptr<SQLServer> conectado()
    {
        auto s = SQLServer::create();
        s->Connect(QStringLiteral("db1"), QStringLiteral("sa"), QStringLiteral("x"));
        return s;
    }
};

// With no paths given, the file names are built from the server's data folder and the new
// database's name.
TEST_F(CrearSobreSqlServer, ConRutasVaciasUsaLaCarpetaDelServidorYElNombre)
{
    // No rule of the fixture matches this fragment, so appending is enough. The folder ends in a
    // backslash, and the file name is joined to it without another.
    m_estado->responder(QStringLiteral("InstanceDefaultDataPath"),
                        Vista({"instance_default_data_path", "master_file", "master_database_file"})
                            .fila({"C:\\Program Files\\MSSQL\\DATA\\", "", ""}));
    auto oServidor = conectado();
    crearBase(oServidor, m_ui, [] { return DatosNuevaBase{QStringLiteral("Nueva"), {}, {}}; });
    EXPECT_EQ(t(m_ui.textos(InterfazGrabadora::Tipo::Informacion).value(0)),
              "Base agregada con exito")
        << t(m_ui.textos(InterfazGrabadora::Tipo::Error).join(QStringLiteral(" | ")));
    // From Nueva come the logical names Nueva and NuevaLog and the files Nueva_Data.mdf and
    // Nueva_Log.ldf, both in the data folder.
    EXPECT_EQ(t(m_estado->enviadosCon(QStringLiteral("CREATE DATABASE")).value(0)),
              "CREATE DATABASE [Nueva]\n"
              "ON PRIMARY (NAME = N'Nueva', FILENAME = N'C:\\Program "
              "Files\\MSSQL\\DATA\\Nueva_Data.mdf', FILEGROWTH = 1MB)\n"
              "LOG ON (NAME = N'NuevaLog', FILENAME = N'C:\\Program "
              "Files\\MSSQL\\DATA\\Nueva_Log.ldf', SIZE = 1MB, "
              "FILEGROWTH = 1MB)");
}

// The same name is quoted in two ways within one statement, and mixing them up would break it.
TEST_F(CrearSobreSqlServer, RutasEscritasConComillaVanComoLiterales)
{
    auto oServidor = conectado();
    crearBase(oServidor, m_ui, [] {
        return DatosNuevaBase{QStringLiteral("O'Neil"), QStringLiteral("/datos/o'neil.mdf"),
                              QStringLiteral("/log/o'neil.ldf")};
    });
    // Inside brackets an apostrophe is an ordinary character, so [O'Neil] stays as it is. Inside
    // N'...' it would end the literal, so it is doubled: O'Neil becomes O''Neil, in the logical
    // names and in both paths.
    EXPECT_EQ(t(m_estado->enviadosCon(QStringLiteral("CREATE DATABASE")).value(0)),
              "CREATE DATABASE [O'Neil]\n"
              "ON PRIMARY (NAME = N'O''Neil', FILENAME = N'/datos/o''neil.mdf', FILEGROWTH = 1MB)\n"
              "LOG ON (NAME = N'O''NeilLog', FILENAME = N'/log/o''neil.ldf', SIZE = 1MB, "
              "FILEGROWTH = 1MB)");
    // With both paths given there is nothing to ask the server, so the query for its default
    // folder must not be sent.
    EXPECT_TRUE(m_estado->enviadosCon(QStringLiteral("InstanceDefaultDataPath")).isEmpty());
}

} // namespace
