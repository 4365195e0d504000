/*
 * Runs a copy against a recorded server whose answer to the rights batch is scripted, and checks
 * that a lacking right stops the run before any change, while an unknown one only reaches the
 * report. Small Vista helpers build the batch's result sets; a test strings them together in the
 * server's order and registers them as the reply to the query that holds "AS login_permisos". The
 * rules in m_estado have to be in place before copiar() runs. The outcome is then read from two
 * records: m_ui for the events shown to the user and m_estado for the queries sent. The last test
 * makes no run and looks only at the text of the query.
 */
#include "Catalogo.h"
#include "CopiaGrabada.h"
#include "SqlServerRights.h"
#include "Texto.h"

#include <gtest/gtest.h>

using namespace catalogo_prueba;

// The rights a copy run needs on SQL Server, read before any change in one
// batch of HAS_PERMS_BY_NAME, as a login's effective rights would answer it.
namespace {

using Tipo = InterfazGrabadora::Tipo;

// dbo.clientes (an identity key) and dbo.notas, a function and a procedure,
// in both databases.
Base base()
{
    // The first number ties the rows together: columna(3, 1, ...) belongs to tabla(3, "notas").
    // Only clientes has an identity column, so it is the table whose refill needs ALTER, and notas
    // serves as the contrast. The expected messages spell out these names, so renaming one here
    // means changing them too.
    Base b;
    b.tabla(1, QStringLiteral("clientes"))
        .tabla(3, QStringLiteral("notas"))
        .columna(1, 1, QStringLiteral("id"),
                 {{"is_identity", "1"}, {"seed_value", "1"}, {"increment_value", "1"}})
        .columna(1, 2, QStringLiteral("nombre"),
                 {{"type_name", "varchar"}, {"base_type_name", "varchar"}, {"max_length", "40"}})
        .columna(3, 1, QStringLiteral("texto"),
                 {{"type_name", "nvarchar"}, {"base_type_name", "nvarchar"}, {"max_length", "80"}})
        .clave(1, QStringLiteral("PK_clientes"), QStringLiteral("PK"), 1, 1, QStringLiteral("id"));
    b.funciones.fila({"20", "doblar", "dbo", "FN",
                      "CREATE FUNCTION doblar(@x int) RETURNS int AS BEGIN RETURN 2*@x END", "1",
                      "1"});
    // The type is written "P " with a trailing blank because sys.objects keeps it as char(2); "U "
    // for tables follows the same rule further down.
    b.procedimientos.fila(
        {"21", "sp_total", "dbo", "P ", "CREATE PROCEDURE sp_total AS SELECT 1", "1", "1"});
    return b;
}

// The batch's answers, part by part: each a result set under the columns
// the query names, in the order the server sends them.
Vista sesion(const char *sysadmin)
{
    // The name copiador in the expected messages comes from this row. A "1" for sysadmin ends the
    // batch here, so a case with sesion("1") lists no other set.
    return Vista({"login_permisos", "sysadmin"}).fila({"copiador", sysadmin});
}

// With "1" the cases go straight on to the source's part; with "0" the lists of database and
// schema rights follow this set.
Vista duenioDestino(const char *es) { return Vista({"db_owner_destino"}).fila({es}); }

// With es "0" a set from objetosOrigen() comes next; with "1" nothing does. verDefiniciones is a
// separate answer, which a login that is not db_owner may still hold, so it is "1" unless a case
// is about the text of functions and procedures.
Vista duenioOrigen(const char *es, const char *verDefiniciones = "1")
{
    return Vista({"db_owner_origen", "VIEW DEFINITION"}).fila({es, verDefiniciones});
}

// The destination's database rights as fn_my_permissions lists them: all
// those a copy may need, but the ones left out.
Vista permisosDeLaBase(const QStringList &sinEstos = {})
{
    // One row per right held, so a lack shows as an absent row and not as a "0".
    // permisosDeLaBase({"CREATE TABLE"}) therefore returns the other names and says nothing of
    // tables.
    Vista v({"permiso_destino"});
    for (const char *p : {"CREATE TABLE", "CREATE FUNCTION", "CREATE PROCEDURE", "CREATE VIEW",
                          "CREATE TYPE", "CREATE SYNONYM", "CREATE XML SCHEMA COLLECTION",
                          "CREATE SCHEMA", "ALTER ANY DATABASE DDL TRIGGER", "CONNECT"})
        if (!sinEstos.contains(QLatin1String(p)))
            v.fila({p});
    return v;
}

// The schema dbo with ALTER, DELETE and INSERT held, but the ones left out;
// a schema with no right at all comes once, without one.
Vista esquemas(const QStringList &sinEstos = {})
{
    // esquemas({"ALTER"}) gives dbo with DELETE, INSERT and SELECT, then ventas with an empty
    // right. The ventas row is added whatever is left out, so the list is never empty and a lack
    // in dbo has to be told from the rows of dbo itself.
    Vista v({"esquema_destino", "permiso"});
    for (const char *p : {"ALTER", "DELETE", "INSERT", "SELECT"})
        if (!sinEstos.contains(QLatin1String(p)))
            v.fila({"dbo", p});
    return v.fila({"ventas", ""});
}

// Here each right has its own column with three possible answers: "1" is held, "0" is lacking and
// "" means the server does not say, which leads to a line in the report and not to a refusal. A
// table with no row adds no refusal in the cases below. The set belongs to refills only; a
// structure copy goes by the schema's rights.
Vista objetosDestino() { return Vista({"objeto_destino", "name", "type", "DELETE", "INSERT", "ALTER"}); }
// SELECT decides whether a table's rows can be read, VIEW DEFINITION whether the text of a
// function can. Without rows nothing counts as lacking at the source.
Vista objetosOrigen() { return Vista({"objeto_origen", "name", "type", "SELECT", "VIEW DEFINITION"}); }

// One scripted answer and the outcome it must lead to. There are three outcomes: rechazo filled
// means the run is refused; both rechazo and enElInforme empty means it ends with nothing to tell;
// enElInforme alone means it ends and its report holds that line. When rechazo is filled the test
// returns before it looks at enElInforme. The cases fill the fields by position, so their order
// matters.
struct CasoDePermisos
{
    const char *nombre;
    bool estructura, datos;
    std::vector<QueryResultData> respuesta; // empty: the read fails
    // The refusal's lines (the first one is its text); none: the run goes on.
    QStringList rechazo;
    // A line the report of a run that went on holds.
    QString enElInforme;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes instead of by its name.
void PrintTo(const CasoDePermisos &c, std::ostream *os)
{
    *os << c.nombre;
}

// Sets up the server's rules from the case's parameter, so the test body only has to choose the
// options and run the copy.
class PermisosEnSqlServer : public CopiaGrabada,
                            public ::testing::WithParamInterface<CasoDePermisos>
{
protected:
    void SetUp() override
    {
        CopiaGrabada::SetUp();
        // Rules already registered are dropped, so that the rights batch gets the case's answer
        // and no other.
        m_estado->reglas.clear();
        const CasoDePermisos &c = GetParam();
        // An empty respuesta makes the whole batch fail. No sesion row arrives then, which is why
        // the report expected by UnaLecturaQueFalla names the user sa and not copiador, followed
        // by the error text given here.
        if (c.respuesta.empty())
            m_estado->fallar(QStringLiteral("AS login_permisos"),
                             QStringLiteral("Could not find stored procedure 'sp_executesql'."),
                             2812);
        else
            m_estado->responder(QStringLiteral("AS login_permisos"), c.respuesta);
        m_estado->responder(QStringLiteral("'ProductVersion'"),
                            Vista({"version"}).fila({"16.0.1000.6"}));
        responderBases();
        // Both databases answer with the same catalog, so each table of the source has its
        // counterpart in the destination and a refill has something to empty and fill.
        base().responder(*m_estado, QStringLiteral("Origen"));
        base().responder(*m_estado, QStringLiteral("Destino"));
    }

    // What was sent that changes the destination (the rights' batch names
    // rights, not statements).
    QStringList cambios() const
    {
        // Matches by fragments of text, case included. The rights batch is left out because it
        // names rights such as CREATE FUNCTION, which would read as changes. A kind of change
        // whose text holds none of the fragments goes unseen, so a new one must be added to the
        // list for the checks on refusals to cover it.
        QStringList r;
        for (const QString &e : m_estado->enviados)
            for (const char *cambio : {"DROP TABLE", "CREATE TABLE [", "DELETE FROM",
                                       "INSERT INTO", "CREATE FUNCTION", "CREATE PROCEDURE",
                                       "ALTER TABLE", "IDENTITY_INSERT"})
                if (e.contains(QLatin1String(cambio)) &&
                    !e.contains(QLatin1String("AS login_permisos"))) {
                    r << e;
                    // A batch can hold several fragments, such as IDENTITY_INSERT together with
                    // INSERT INTO; stopping at the first keeps it from being listed twice.
                    break;
                }
        return r;
    }
};

TEST_P(PermisosEnSqlServer, LoQueFaltaSeRechazaAntesDeCambiarNadaYLoQueNoSeSabeSeDice)
{
    const CasoDePermisos &c = GetParam();
    OpcionesCopia opciones;
    opciones.estructura = c.estructura;
    opciones.datos = c.datos;
    copiar(opciones);

    // A refusal and a finished run both arrive as an Advertencia, and so does a run whose rights
    // could not be read. None of them may show up as an Error.
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    // The rights are read once, in one batch.
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("AS login_permisos")).size(), 1);
    const std::vector<InterfazGrabadora::Evento> &eventos = m_ui.eventos;
    const auto advertencia =
        std::find_if(eventos.begin(), eventos.end(), [](const InterfazGrabadora::Evento &e) {
            return e.tipo == Tipo::Advertencia;
        });
    // Has to be an ASSERT: the lines below dereference the iterator, which must not happen at
    // end().
    ASSERT_NE(advertencia, eventos.end());
    if (!c.rechazo.isEmpty()) {
        EXPECT_EQ(t(advertencia->texto),
                  t(c.rechazo.front() + QStringLiteral("; no se realizo ningun cambio")));
        // One lacking right is told in the text alone; with several, the text keeps the first, the
        // short line gives the count and the details list them all. SinAlterNiDeleteNiSelect has
        // DELETE lacking on two tables, ALTER on one and SELECT on one. The two DELETE share a
        // sentence, so it reads "Faltan 3 permisos" and not 4.
        if (c.rechazo.size() > 1) {
            EXPECT_EQ(t(advertencia->linea),
                      t(QStringLiteral("Faltan %1 permisos: vea los detalles")
                            .arg(c.rechazo.size())));
            EXPECT_EQ(t(advertencia->detalles), t(c.rechazo.join(u'\n')));
        }
        EXPECT_EQ(cambios(), QStringList());
        return;
    }
    // An unexpected refusal would fail here, and the streamed details then show which rights it
    // asked for.
    ASSERT_EQ(t(advertencia->texto), "Proceso terminado") << t(advertencia->detalles);
    // Proves that the run did copy, and also that cambios() recognises real changes, without which
    // its empty list after a refusal would mean little.
    EXPECT_FALSE(cambios().isEmpty());
    if (c.enElInforme.isEmpty()) {
        EXPECT_EQ(t(advertencia->linea), "");
    } else {
        // The line only counts what could not be checked, and the reason stands in the details.
        // These are split and compared by whole lines, so a sentence with anything added before or
        // after it does not match.
        EXPECT_EQ(t(advertencia->linea),
                  "Hubo 1 clase de objetos que el usuario no puede ver: vea los detalles");
        EXPECT_TRUE(advertencia->detalles.split(u'\n').contains(c.enElInforme))
            << t(c.enElInforme) << "\nen:\n"
            << t(advertencia->detalles);
    }
}

// %1 is the right, %2 what it is needed on and %3 the purpose. The cases fill the three with a
// single arg call, which replaces them in one pass, so a percent sign inside an argument would not
// be taken for a place to fill.
const QString enDestino = QStringLiteral("El usuario copiador no tiene el permiso %1 en %2 de la "
                                         "base Destino, que hace falta para %3");

// Each answer follows the batch: session, destination, source. In UnaBaseQueNoSeDejaLeer the
// destination's sets give way to one row with the error, and the source's part still follows, as
// each database is read apart. Cases with estructura on carry no objetosDestino(), and those that
// only refill do. The lambda at the end turns nombre into the test's name, so it must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Permisos, PermisosEnSqlServer,
    ::testing::Values(
        // sysadmin answers the whole batch on its own.
        CasoDePermisos{"Sysadmin", true, true, {sesion("1")}, {}, {}},
        CasoDePermisos{"DbOwnerEnLasDos",
                       true,
                       true,
                       {sesion("0"), duenioDestino("1"), duenioOrigen("1")},
                       {},
                       {}},
        CasoDePermisos{
            "SinCreateTableParaLaEstructura",
            true,
            false,
            {sesion("0"), duenioDestino("0"), permisosDeLaBase({"CREATE TABLE"}),
             esquemas(), duenioOrigen("1")},
            {QStringLiteral("El usuario copiador no tiene el permiso CREATE TABLE en la base "
                            "Destino, que hace falta para reemplazar sus tablas")},
            {}},
        CasoDePermisos{"SinAlterEnElEsquemaParaLaEstructura",
                       true,
                       false,
                       {sesion("0"), duenioDestino("0"), permisosDeLaBase(), esquemas({"ALTER"}),
                        duenioOrigen("1")},
                       {enDestino.arg(QStringLiteral("ALTER"), QStringLiteral("el esquema dbo"),
                                      QStringLiteral("reemplazar las tablas y objetos del "
                                                     "origen que van en el"))},
                       {}},
        // A schema the login has no right on is not listed; dbo is never created.
        CasoDePermisos{"SinNingunPermisoEnDbo",
                       true,
                       false,
                       {sesion("0"), duenioDestino("0"), permisosDeLaBase(),
                        Vista({"esquema_destino", "permiso"}).fila({"ventas", "ALTER"}),
                        duenioOrigen("1")},
                       {enDestino.arg(QStringLiteral("ALTER"), QStringLiteral("el esquema dbo"),
                                      QStringLiteral("reemplazar las tablas y objetos del "
                                                     "origen que van en el"))},
                       {}},
        // Tables re-created lose their own grants: those of the schema count.
        CasoDePermisos{"SinDeleteEnElEsquemaParaEstructuraYDatos",
                       true,
                       true,
                       {sesion("0"), duenioDestino("0"), permisosDeLaBase(),
                        esquemas({"DELETE"}), duenioOrigen("1")},
                       {enDestino.arg(QStringLiteral("DELETE"), QStringLiteral("el esquema dbo"),
                                      QStringLiteral("vaciar sus tablas"))},
                       {}},
        CasoDePermisos{"SinDeleteEnUnaTablaParaDatos",
                       false,
                       true,
                       {sesion("0"), duenioDestino("0"), permisosDeLaBase(), esquemas(),
                        objetosDestino().fila({"dbo", "notas", "U ", "0", "1", "1"}),
                        duenioOrigen("1")},
                       {enDestino.arg(QStringLiteral("DELETE"),
                                      QStringLiteral("la tabla [dbo].[notas]"),
                                      QStringLiteral("vaciarla"))},
                       {}},
        // ALTER only where the fill needs it: the identity key's table, not notas.
        CasoDePermisos{"SinAlterDondeSeLlenaLaIdentidad",
                       false,
                       true,
                       {sesion("0"), duenioDestino("0"), permisosDeLaBase(), esquemas(),
                        objetosDestino()
                            .fila({"dbo", "clientes", "U ", "1", "1", "0"})
                            .fila({"dbo", "notas", "U ", "1", "1", "0"}),
                        duenioOrigen("1")},
                       {enDestino.arg(QStringLiteral("ALTER"),
                                      QStringLiteral("la tabla [dbo].[clientes]"),
                                      QStringLiteral("llenar su columna de identidad con los "
                                                     "valores del origen (SET IDENTITY_INSERT)"))},
                       {}},
        CasoDePermisos{"SinAlterNiDeleteNiSelect",
                       false,
                       true,
                       {sesion("0"), duenioDestino("0"), permisosDeLaBase(), esquemas(),
                        objetosDestino()
                            .fila({"dbo", "clientes", "U ", "0", "1", "0"})
                            .fila({"dbo", "notas", "U ", "0", "1", "0"}),
                        duenioOrigen("0"),
                        objetosOrigen().fila({"dbo", "clientes", "U ", "0", "0"})},
                       {enDestino.arg(QStringLiteral("DELETE"),
                                      QStringLiteral("las tablas [dbo].[clientes] y [dbo].[notas]"),
                                      QStringLiteral("vaciarlas")),
                        enDestino.arg(QStringLiteral("ALTER"),
                                      QStringLiteral("la tabla [dbo].[clientes]"),
                                      QStringLiteral("llenar su columna de identidad con los "
                                                     "valores del origen (SET IDENTITY_INSERT)")),
                        QStringLiteral("El usuario copiador no tiene el permiso SELECT en la "
                                       "tabla [dbo].[clientes] de la base Origen, que hace falta "
                                       "para leer sus filas")},
                       {}},
        CasoDePermisos{
            "SinViewDefinitionEnElOrigen",
            true,
            false,
            {sesion("0"), duenioDestino("1"), duenioOrigen("0", "0"),
             objetosOrigen().fila({"dbo", "doblar", "FN", "1", "0"})},
            {QStringLiteral("El servidor no entrega al usuario copiador el texto de la funcion "
                            "[dbo].[doblar] del origen: hace falta el permiso VIEW DEFINITION")},
            {}},
        // Not told is not lacking: the run goes on, and its report says so.
        CasoDePermisos{"UnaLecturaQueFalla",
                       true,
                       true,
                       {},
                       {},
                       QStringLiteral("Permisos sin comprobar: no se pudieron leer los del "
                                      "usuario sa: Could not find stored procedure "
                                      "'sp_executesql'.")},
        CasoDePermisos{"UnaBaseQueNoSeDejaLeer",
                       true,
                       true,
                       {sesion("0"),
                        Vista({"permisos_sin_leer", "mensaje"})
                            .fila({"destino", "The server principal \"copiador\" is not able to "
                                              "access the database \"Destino\" under the current "
                                              "security context."}),
                        duenioOrigen("1")},
                       {},
                       QStringLiteral("Permisos sin comprobar: no se pudieron leer los del "
                                      "usuario copiador en la base Destino: The server principal "
                                      "\"copiador\" is not able to access the database "
                                      "\"Destino\" under the current security context.")},
        CasoDePermisos{"UnPermisoQueElServidorNoDice",
                       false,
                       true,
                       {sesion("0"), duenioDestino("0"), permisosDeLaBase(), esquemas(),
                        objetosDestino().fila({"dbo", "notas", "U ", "", "1", "1"}),
                        duenioOrigen("1")},
                       {},
                       QStringLiteral("Permisos sin comprobar: el servidor no dice si el usuario "
                                      "copiador tiene el permiso DELETE en la tabla [dbo].[notas] "
                                      "de la base Destino")}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Two tables that refer to each other: a refill switches a key of each off
// and checks it again, by ALTER TABLE on both; a third table outside the
// cycle needs no ALTER.
TEST_F(CopiaGrabada, UnRellenoConUnCicloDeLlavesPideAlterEnSusTablas)
{
    Base b;
    // c_depto.responsable points to d_persona and d_persona.depto points back to c_depto, which
    // closes the cycle. No column is marked as an identity, so IDENTITY_INSERT gives no second
    // reason to ask for ALTER.
    b.tabla(1, QStringLiteral("c_depto"))
        .tabla(2, QStringLiteral("d_persona"))
        .tabla(3, QStringLiteral("notas"))
        .columna(1, 1, QStringLiteral("id"))
        .columna(1, 2, QStringLiteral("responsable"), {{"is_nullable", "1"}})
        .columna(2, 1, QStringLiteral("id"))
        .columna(2, 2, QStringLiteral("depto"))
        .columna(3, 1, QStringLiteral("id"))
        .foranea(1, 11, QStringLiteral("fk_dep_responsable"), QStringLiteral("dbo"),
                 QStringLiteral("d_persona"), 0, 0, 1, QStringLiteral("responsable"),
                 QStringLiteral("id"))
        .foranea(2, 12, QStringLiteral("fk_per_depto"), QStringLiteral("dbo"),
                 QStringLiteral("c_depto"), 0, 0, 1, QStringLiteral("depto"), QStringLiteral("id"));
    m_estado->reglas.clear();
    // ALTER is "0" on all three tables, yet the refusal must name only two. That shows the choice
    // is made from the foreign keys and not simply from the zeros in the answer.
    m_estado->responder(
        QStringLiteral("AS login_permisos"),
        {sesion("0"), duenioDestino("0"), permisosDeLaBase(), esquemas(),
         objetosDestino()
             .fila({"dbo", "c_depto", "U ", "1", "1", "0"})
             .fila({"dbo", "d_persona", "U ", "1", "1", "0"})
             .fila({"dbo", "notas", "U ", "1", "1", "0"}),
         duenioOrigen("1")});
    responderBases();
    b.responder(*m_estado, QStringLiteral("Origen"));
    b.responder(*m_estado, QStringLiteral("Destino"));
    OpcionesCopia opciones;
    opciones.estructura = false;
    copiar(opciones);

    // The whole list is compared, so the refusal must be the only warning; a "Proceso terminado"
    // after it would fail.
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia),
              QStringList{QStringLiteral("El usuario copiador no tiene el permiso ALTER en las "
                                         "tablas [dbo].[c_depto] y [dbo].[d_persona] de la base "
                                         "Destino, que hace falta para suspender y volver a "
                                         "comprobar las llaves foraneas que cierran un ciclo "
                                         "entre sus tablas; no se realizo ningun cambio")});
    // The test runs on the plain CopiaGrabada fixture, which has no cambios(), so it looks
    // directly for the two statements a refill of this cycle would send.
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("DELETE FROM")), QStringList());
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("ALTER TABLE")), QStringList());
}

// A refill switches off, for a table's fill, the triggers the copy brought
// (those the source has too), by ALTER on the table; a trigger of the
// destination's own, or one already off, is left alone and needs nothing.
struct CasoDeDisparador
{
    const char *nombre;
    // Whether the source answers with the same trigger, which is what marks it as brought by the
    // copy.
    bool enElOrigen;
    // The trigger's state in the destination; the source's is always on.
    bool apagado;
    // True only for a trigger that is in the source and still on in the destination, since that is
    // the one the fill would have to switch off.
    bool rechaza;
};

// Adds nothing but the parameter: the rules depend on values built in the test itself, so they are
// registered there and not in a SetUp.
class DisparadoresDelRelleno : public CopiaGrabada,
                               public ::testing::WithParamInterface<CasoDeDisparador>
{
};

void PrintTo(const CasoDeDisparador &c, std::ostream *os)
{
    *os << c.nombre;
}

TEST_P(DisparadoresDelRelleno, PidenAlterSoloLosQueLaCopiaApaga)
{
    const CasoDeDisparador &c = GetParam();
    m_estado->reglas.clear();
    // ALTER on notas is "0" in every case, and notas has no identity column, so the trigger alone
    // decides whether that lack matters.
    m_estado->responder(
        QStringLiteral("AS login_permisos"),
        {sesion("0"), duenioDestino("0"), permisosDeLaBase(), esquemas(),
         objetosDestino()
             .fila({"dbo", "notas", "U ", "1", "1", "0"}),
         duenioOrigen("1")});
    responderBases();
    // Parent 3 is the id of notas in base(), and object 40 joins the trigger to its row in the
    // events below. If either number changes on one side only, the trigger no longer belongs to
    // the table or loses its event.
    const auto disparador = [&](bool apagado) {
        return Vista({"object_id", "name", "schema_name", "parent_id", "parent_name",
                      "parent_type", "is_disabled", "is_instead_of_trigger", "definition",
                      "uses_ansi_nulls", "uses_quoted_identifier"})
            .fila({"40", "auditar", "dbo", "3", "notas", "U ", apagado ? "1" : "0", "0",
                   "CREATE TRIGGER auditar ON notas AFTER INSERT AS SELECT 1", "1", "1"});
    };
    const Vista eventos = Vista({"object_id", "type", "type_desc", "is_first", "is_last"})
                              .fila({"40", "1", "INSERT", "0", "0"});
    // The fragment runs over a line break of the query, so laying that query out differently would
    // leave this rule without a match.
    m_estado->responder(QStringLiteral("[Destino].sys.triggers AS tr\nJOIN"),
                        disparador(c.apagado));
    m_estado->responder(QStringLiteral("[Destino].sys.trigger_events"), eventos);
    if (c.enElOrigen) {
        m_estado->responder(QStringLiteral("[Origen].sys.triggers AS tr\nJOIN"),
                            disparador(false));
        m_estado->responder(QStringLiteral("[Origen].sys.trigger_events"), eventos);
    }
    base().responder(*m_estado, QStringLiteral("Origen"));
    base().responder(*m_estado, QStringLiteral("Destino"));
    OpcionesCopia opciones;
    opciones.estructura = false;
    copiar(opciones);

    const QStringList avisos = m_ui.textos(Tipo::Advertencia);
    // Stops here unless there is exactly one warning, since front() on an empty list is undefined.
    ASSERT_EQ(avisos.size(), 1);
    if (c.rechaza) {
        EXPECT_EQ(t(avisos.front()),
                  t(enDestino.arg(QStringLiteral("ALTER"), QStringLiteral("la tabla [dbo].[notas]"),
                                  QStringLiteral("apagar, mientras se llena, los disparadores "
                                                 "que trajo la copia")) +
                    QStringLiteral("; no se realizo ningun cambio")));
        EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("DELETE FROM")), QStringList());
    } else {
        // The run ends although ALTER is lacking, and no DISABLE TRIGGER was sent: the right is
        // not asked for because it is not used.
        EXPECT_EQ(t(avisos.front()), "Proceso terminado");
        EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("DISABLE TRIGGER")), QStringList());
    }
}

// The prefix Permisos is used for the other suite too; the names do not clash because the suite's
// name is part of the full one.
INSTANTIATE_TEST_SUITE_P(Permisos, DisparadoresDelRelleno,
                         ::testing::Values(CasoDeDisparador{"LoTrajoLaCopia", true, false, true},
                                           CasoDeDisparador{"SoloDelDestino", false, false, false},
                                           CasoDeDisparador{"YaApagado", true, true, false}),
                         [](const auto &info) { return std::string(info.param.nombre); });

// Where the login is neither sysadmin nor db_owner, what the run makes and
// fills is told by the catalog reads the run makes anyway: nothing is read
// twice.
TEST_F(CopiaGrabada, LosHechosDeLaCorridaSonLasLecturasQueYaHace)
{
    const auto enviados = [&](std::vector<QueryResultData> permisos) {
        // Both runs share m_estado and m_ui. Without clearing them the second list would also hold
        // the first run's queries, and the check on the warnings would find two.
        m_estado->enviados.clear();
        m_estado->reglas.clear();
        m_estado->responder(QStringLiteral("AS login_permisos"), std::move(permisos));
        responderBases();
        base().responder(*m_estado, QStringLiteral("Origen"));
        base().responder(*m_estado, QStringLiteral("Destino"));
        m_ui.eventos.clear();
        copiar();
        // An ASSERT would not compile here, as it returns void and this lambda returns a list.
        EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")});
        QStringList e = m_estado->enviados;
        // Sorted so that only what was sent counts, not its order. Repeated queries stay in the
        // list, so one read twice still shows as a difference.
        e.sort();
        return e;
    };
    // The sysadmin run is the measure, as it needs no facts about tables to judge the rights. The
    // other login goes through every part of the batch with nothing lacking. The text of the batch
    // is in both lists as well and must be equal: it is the server that skips the parts, not the
    // client.
    const QStringList deSysadmin = enviados({sesion("1")});
    const QStringList deOtro = enviados({sesion("0"), duenioDestino("0"), permisosDeLaBase(),
                                         esquemas(), duenioOrigen("0"), objetosOrigen()});
    // Implied by the next check, but a difference in number is easier to read than two long lists.
    EXPECT_EQ(deOtro.size(), deSysadmin.size());
    EXPECT_EQ(deOtro, deSysadmin);
}

// The batch itself: each database's part in its own context and apart from
// the other, both skipped for sysadmin; literals escaped.
TEST(ConsultaDePermisos, CadaBaseEnSuContextoYAparte)
{
    // Each name carries a character that is special in one kind of quoting: the bracket has to be
    // doubled inside [ ], while the apostrophe stays as it is there and would be doubled only
    // inside a literal.
    const QString q = catalogo::rightsQuery(QStringLiteral("Or'igen"), QStringLiteral("Des]tino"),
                                            false, true);
    // IS_SRVROLEMEMBER can return NULL, and NULL = 0 is not true in SQL. ISNULL turns it into 0,
    // so a login whose role is not known still has its rights read.
    EXPECT_TRUE(q.startsWith(QStringLiteral(
        "SELECT SUSER_SNAME() AS login_permisos, IS_SRVROLEMEMBER(N'sysadmin') AS sysadmin;\n"
        "IF ISNULL(IS_SRVROLEMEMBER(N'sysadmin'), 0) = 0\n")))
        << t(q);
    // Calling sp_executesql through the database's name runs the text in that database, which
    // IS_MEMBER needs because it looks at the current one. The text is itself a literal, so
    // N'db_owner' appears with its quotes doubled.
    EXPECT_TRUE(q.contains(QStringLiteral("EXEC [Des]]tino].sys.sp_executesql N'SELECT "
                                          "IS_MEMBER(N''db_owner'') AS db_owner_destino;")))
        << t(q);
    EXPECT_TRUE(q.contains(QStringLiteral("EXEC [Or'igen].sys.sp_executesql N'SELECT "
                                          "IS_MEMBER(N''db_owner'') AS db_owner_origen")))
        << t(q);
    // One CATCH for each database, so an error in one part does not take the other's answers with
    // it.
    EXPECT_EQ(q.count(QStringLiteral("BEGIN CATCH")), 2);
    // A refill alone reads each table's rights; a structure copy, the schema's.
    EXPECT_TRUE(q.contains(QStringLiteral("AS objeto_destino")));
    EXPECT_FALSE(catalogo::rightsQuery(QStringLiteral("a"), QStringLiteral("b"), true, true)
                     .contains(QStringLiteral("AS objeto_destino")));
}

} // namespace
