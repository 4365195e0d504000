/*
 * Builds catalog rows by hand, runs them through the readers of the catalogo namespace and
 * compares the scripts they yield with the exact SQL expected. Rows are positional, so the column
 * lists at the top fix what each value means, and an object's rows are read before the rows that
 * hang on it, matched by id. The second half drives a whole Engine over a transport that records
 * what it is sent: a test connects, queues answers under a fragment of query text, calls the
 * engine and checks both the result and the queries. The state shared with that transport is what
 * lets the tests count queries and so prove what is read once and kept.
 */
#include "Catalogo.h"
#include "SQLServer.h"
#include "SqlServerCatalog.h"
#include "SqlServerEngine.h"
#include "Texto.h"

#include <gtest/gtest.h>

#include <functional>

using namespace catalogo_prueba;

// The other objects of a database (sequences, synonyms, XML schema
// collections, table types, views, triggers, view indexes, database
// triggers, extended properties): from the catalog's rows, under the views'
// documented column names, to their scripts.
namespace {

// Sequence rows give 18 values in this order. The last one, last_used_is_null, tells a sequence
// that has never given a value (1) from one that has (0), and that decides whether the script
// takes a value after creating it.
Vista secuencias()
{
    return Vista({"object_id", "name", "schema_name", "type_name", "type_schema_name",
                  "is_user_defined", "user_type_id", "precision", "start_value", "increment",
                  "minimum_value", "maximum_value", "current_value", "is_cycling", "is_cached",
                  "cache_size", "is_exhausted", "last_used_is_null"});
}

// Columns for triggers on tables and views. Database triggers have neither schema nor parent, so
// their case below declares a shorter list of its own. The type codes are two characters wide: a
// table comes as "U " with its trailing space.
Vista disparadores()
{
    return Vista({"object_id", "name", "schema_name", "parent_id", "parent_name", "parent_type",
                  "is_disabled", "is_instead_of_trigger", "definition", "uses_ansi_nulls",
                  "uses_quoted_identifier"});
}

// One row per trigger and event, tied to its trigger by object_id. A trigger on INSERT and UPDATE
// therefore has two rows, and is_first and is_last belong to the event, not to the trigger as a
// whole.
Vista eventos()
{
    return Vista({"object_id", "type", "type_desc", "is_first", "is_last"});
}

// One row per column of an index: the first five values describe the column, the rest repeat the
// index and its view.
Vista indicesDeVista()
{
    return Vista({"key_ordinal", "index_column_id", "is_descending_key", "is_included_column",
                  "column_name", "index_type", "view_name", "schema_name", "object_id", "name",
                  "index_id", "type", "is_unique", "ignore_dup_key", "is_primary_key",
                  "fill_factor", "is_padded", "is_disabled", "is_hypothetical", "has_filter",
                  "filter_definition"});
}

// The class column says what major_id and minor_id point at, and so which of the name columns a
// row has to fill: object and column names for class 1, parameter for 2, index for 7, table type
// for 8, XML collection for 10.
Vista propiedades()
{
    return Vista({"class", "major_id", "minor_id", "name", "value_type", "value_precision",
                  "value_scale", "value_max_length", "value_is_null", "value_text",
                  "object_type", "object_name", "object_schema", "parent_id", "parent_type",
                  "parent_name", "parent_schema", "column_name", "parameter_name", "index_name",
                  "type_name", "type_schema", "type_column_name", "xml_name", "xml_schema",
                  "database_trigger_name"});
}

// A property row: class, ids, name, nvarchar text value, then the names.
QStringList propiedad(const QString &clase, const QString &mayor, const QString &menor,
                      const QString &valor, const Valores &nombres)
{
    // Works on a copy, as the caller's map often serves several rows. The class, the ids and the
    // text are set from the arguments; name, value_type and value_is_null are defaults that give
    // way to what the caller put in the map.
    Valores v = nombres;
    v.insert("class", clase);
    v.insert("major_id", mayor);
    v.insert("minor_id", menor);
    if (!v.contains("name"))
        v.insert("name", "MS_Description");
    if (!v.contains("value_type"))
        v.insert("value_type", "nvarchar");
    v.insert("value_text", valor);
    if (!v.contains("value_is_null"))
        v.insert("value_is_null", "0");
    // Lays the named values out in the column order of propiedades(), so callers can name just the
    // columns that matter to them, in whatever order.
    return fila(propiedades().datos.columns, v);
}

// --- Scripts of each kind --------------------------------------------------------

struct CasoScript
{
    const char *nombre;
    // A function and not a ready string, so that reading and scripting happen inside the test: a
    // throw then fails that one case instead of breaking the static initialization of the table.
    std::function<QString()> script;
    const char *esperado;
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it the struct would
// be shown as raw bytes.
void PrintTo(const CasoScript &c, std::ostream *salida)
{
    *salida << c.nombre;
}

class ScriptDeObjeto : public ::testing::TestWithParam<CasoScript>
{
};

TEST_P(ScriptDeObjeto, TextoExacto)
{
    // The whole text is compared, line breaks and GO included, so a change of spacing in a script
    // is a failure here too.
    EXPECT_EQ(t(GetParam().script()), std::string(GetParam().esperado));
}

// Reads one sequence from one row. Passing false for conLastUsedValue tells the reader that the
// server has no such column, in which case the row's last value is left blank. The parameter fila
// hides the free function of that name inside this body; v.fila is the member and is not affected.
catalogo::Object unaSecuencia(const QStringList &fila, bool conLastUsedValue = true)
{
    Vista v = secuencias();
    v.fila(fila);
    return catalogo::readSequences(v, conLastUsedValue).at(0);
}

// Rows of a database's trigger catalog, then its events.
std::vector<catalogo::Object> losDisparadores(const Vista &filas, const Vista &suyos,
                                              ObjectKind clase = ObjectKind::Trigger)
{
    // Triggers come first: the event reader fills in the objects already in d, matching by
    // object_id, and adds the names and the first or last marks to them in place. The kind passed
    // here is what later makes the script one of a table trigger or of a database trigger.
    std::vector<catalogo::Object> d = catalogo::readTriggers(filas, clase);
    catalogo::readTriggerEvents(suyos, d);
    return d;
}

// A table type goes by two ids: 257 is the type itself, 901 the hidden table that holds its
// columns, keys and checks. The rows below hang on 901.
catalogo::TableType unTipoDeTabla()
{
    Vista tipos({"user_type_id", "type_table_object_id", "name", "schema_name",
                 "is_memory_optimized"});
    tipos.fila({"257", "901", "lineas", "ventas", "0"});
    std::vector<catalogo::TableType> r = catalogo::readTableTypes(tipos);
    // The map points into r, so r must not grow or be moved while the readers write through it.
    // The caller gets a copy, made after the last reader is done.
    QHash<qint64, catalogo::Table *> porId{{901, &r.at(0).table}};
    Base b;
    // The length of codigo is in bytes: 20 at two bytes a character comes out as nvarchar(10). The
    // trailing true on the UQ key makes its column descending. Default, keys and check carry names
    // of the kind the server invents, so that the case can show none of them reaching the script.
    b.columna(901, 1, QStringLiteral("id"))
        .columna(901, 2, QStringLiteral("codigo"),
                 {{"type_name", "nvarchar"},
                  {"base_type_name", "nvarchar"},
                  {"max_length", "20"},
                  {"collation_name", "Latin1_General_CI_AS"},
                  {"is_nullable", "1"}})
        .columna(901, 3, QStringLiteral("cantidad"),
                 {{"default_name", "DF__lineas__cant__1A2B"}, {"default_definition", "((1))"}})
        .clave(901, QStringLiteral("PK__lineas__3213E83F"), QStringLiteral("PK"), 1, 1,
               QStringLiteral("id"))
        .clave(901, QStringLiteral("UQ__lineas__40F9A206"), QStringLiteral("UQ"), 2, 1,
               QStringLiteral("codigo"), true)
        .check(901, QStringLiteral("CK__lineas__cant__1B3C"), QStringLiteral("([cantidad]>(0))"));
    catalogo::readColumns(b.columnas, porId);
    catalogo::readKeys(b.claves, porId);
    catalogo::readChecks(b.checks, porId);
    return r.at(0);
}

// In the cases that pass 4 as flags the expected text has the creation and no drop;
// ScriptFunctionFlags puts a guarded drop, or for a sequence an ALTER branch, ahead of it;
// ScriptDrops leaves the drop alone. Objects in ventas may get a line that makes the schema first,
// those in dbo do not.
const CasoScript casosScript[] = {
    // Used up to 42: it arrives at 42 and takes it, so its next is the source's next.
    {"SecuenciaUsadaLlegaASuValorActualYLoToma",
     [] {
         // Start 1, increment 1, current 42, already used. The CREATE keeps the declared START
         // WITH 1 and a separate RESTART moves it to 42; the last batch then uses 42 up, so the
         // first value handed out afterwards is 43.
         return catalogo::scriptSequence(
             unaSecuencia({"11", "numeros", "dbo", "int", "sys", "0", "56", "10", "1", "1",
                           "-2147483648", "2147483647", "42", "0", "1", "", "0", "0"}),
             ScriptFunctionFlags);
     },
     // One of the same type may be taken by a default there: altered, not dropped.
     "IF EXISTS (SELECT 1 FROM sys.sequences WHERE object_id = OBJECT_ID(N'[dbo].[numeros]') AND "
     "user_type_id = TYPE_ID(N'int'))\n"
     "    ALTER SEQUENCE [dbo].[numeros] RESTART WITH 42 INCREMENT BY 1 MINVALUE -2147483648 "
     "MAXVALUE 2147483647 NO CYCLE CACHE\n"
     "ELSE\n"
     "BEGIN\n"
     "    IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[numeros]') AND "
     "type = N'SO') DROP SEQUENCE [dbo].[numeros]\n"
     "    CREATE SEQUENCE [dbo].[numeros] AS int START WITH 1 INCREMENT BY 1 MINVALUE -2147483648 "
     "MAXVALUE 2147483647 NO CYCLE CACHE\n"
     "    ALTER SEQUENCE [dbo].[numeros] RESTART WITH 42\n"
     "END\n"
     "GO\n"
     "DECLARE @tomado sql_variant = NEXT VALUE FOR [dbo].[numeros]\n"
     "GO\n"},
    {"SecuenciaSinUsarDescendenteCiclicaSinCacheEnDecimal",
     [] {
         // Current and start are both 100 and nothing was ever taken, so there is neither a
         // RESTART nor a value to use up: the copy begins with 100 and counts down by 5. The
         // precision of 12 shows in the type because it is decimal, and the apostrophe needs no
         // doubling inside brackets.
         return catalogo::scriptSequence(
             unaSecuencia({"12", "cuenta'atras", "ventas", "decimal", "sys", "0", "106", "12",
                           "100", "-5", "0", "100", "100", "1", "0", "", "0", "1"}),
             4);
     },
     "IF SCHEMA_ID(N'ventas') IS NULL EXEC(N'CREATE SCHEMA [ventas]')\n"
     "CREATE SEQUENCE [ventas].[cuenta'atras] AS decimal(12, 0) START WITH 100 INCREMENT BY -5 "
     "MINVALUE 0 MAXVALUE 100 CYCLE NO CACHE\n"
     "GO\n"},
    // ALTER SEQUENCE ... RESTART WITH 7 since: 7 is its next value.
    {"SecuenciaReiniciadaSinUsarEmpiezaDondeQuedo",
     [] {
         // Start 1 but current 7, never used. The RESTART is needed because the two differ, and no
         // value is taken, as 7 is still to be given. A cache size of 50 is written out, where the
         // cases with a blank size get a bare CACHE.
         return catalogo::scriptSequence(
             unaSecuencia({"13", "s", "dbo", "bigint", "sys", "0", "127", "19", "1", "1", "1",
                           "1000", "7", "0", "1", "50", "0", "1"}),
             4);
     },
     "CREATE SEQUENCE [dbo].[s] AS bigint START WITH 1 INCREMENT BY 1 MINVALUE 1 MAXVALUE 1000 "
     "NO CYCLE CACHE 50\n"
     "ALTER SEQUENCE [dbo].[s] RESTART WITH 7\n"
     "GO\n"},
    // Before 2017 the server cannot tell a sequence never used: it counts as
    // used, which skips one value at worst and never gives a copied one again.
    {"SinLastUsedValueLaSecuenciaCuentaComoUsada",
     [] {
         // Current equals start, so no RESTART is written, yet the value is taken: the copy's
         // first number is 2. The flag is_user_defined is 1, which turns the type into the
         // two-part [dbo].[contador] instead of a bare type name.
         return catalogo::scriptSequence(
             unaSecuencia({"14", "s", "dbo", "contador", "dbo", "1", "300", "10", "1", "1", "1",
                           "99", "1", "0", "1", "", "0", ""},
                          false),
             4);
     },
     "CREATE SEQUENCE [dbo].[s] AS [dbo].[contador] START WITH 1 INCREMENT BY 1 MINVALUE 1 "
     "MAXVALUE 99 NO CYCLE CACHE\n"
     "GO\n"
     "DECLARE @tomado sql_variant = NEXT VALUE FOR [dbo].[s]\n"
     "GO\n"},
    // A sequence kept by its ALTER keeps its properties: each is updated
    // where it is there.
    {"SecuenciaConPropiedadQuePuedeEstarYa",
     [] {
         catalogo::Object s =
             unaSecuencia({"16", "s", "dbo", "int", "sys", "0", "56", "10", "1", "1", "1", "9",
                           "1", "0", "1", "", "0", "1"});
         Vista p = propiedades();
         // The major id 16 is the sequence's object_id, which is how the property is found again
         // through objectKey(16). Minor id 0 means the object itself and not a part of it.
         p.fila(propiedad("1", "16", "0", "Folios",
                          {{"object_type", "SO"}, {"object_name", "s"}, {"object_schema", "dbo"}}));
         // section() cuts away all up to the first GO, the batch that makes or alters the
         // sequence, to compare the property alone. That works because this sequence is unused and
         // at its start, so no batch that takes a value comes in between.
         return catalogo::scriptSequence(
             s, ScriptFunctionFlags,
             catalogo::readExtendedProperties(p).value(catalogo::objectKey(16)))
             .section(QStringLiteral("GO\n"), 1);
     },
     "IF EXISTS (SELECT 1 FROM sys.fn_listextendedproperty(N'MS_Description', N'SCHEMA', N'dbo', "
     "N'SEQUENCE', N's', NULL, NULL))\n"
     "    EXEC sys.sp_updateextendedproperty @name = N'MS_Description', @value = N'Folios', "
     "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'SEQUENCE', @level1name = "
     "N's'\n"
     "ELSE\n"
     "    EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Folios', "
     "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'SEQUENCE', @level1name = "
     "N's'\n"
     "GO\n"},
    {"SoloElDropSinLaCreacion",
     [] {
         // With nothing to create afterwards there is no ALTER branch: the test on the type of the
         // sequence is gone and just its existence is checked.
         return catalogo::scriptSequence(
             unaSecuencia({"15", "s", "dbo", "int", "sys", "0", "56", "10", "1", "1", "1", "9",
                           "1", "0", "1", "", "0", "1"}),
             ScriptDrops);
     },
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[s]') AND type = "
     "N'SO') DROP SEQUENCE [dbo].[s]\n"
     "GO\n"},
    {"SinonimoConSuBaseTalCual",
     [] {
         Vista v({"object_id", "name", "schema_name", "base_object_name"});
         // The base name arrives from the catalog already in brackets and goes into the script as
         // it is. Quoting it again would turn the three parts into one odd name.
         v.fila({"20", "clientes", "dbo", "[Origen].[dbo].[clientes]"});
         return catalogo::scriptSynonym(catalogo::readSynonyms(v).at(0), ScriptFunctionFlags);
     },
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[clientes]') AND "
     "type = N'SN') DROP SYNONYM [dbo].[clientes]\n"
     "CREATE SYNONYM [dbo].[clientes] FOR [Origen].[dbo].[clientes]\n"
     "GO\n"},
    {"ColeccionDeEsquemasXmlConTodosSusEspacios",
     [] {
         Vista v({"xml_collection_id", "name", "schema_name", "definition"});
         // The definition holds two schemas one after the other, and both must go in the same
         // CREATE. It ends up inside an N'...' literal, so the apostrophe of urn:o'k is doubled
         // there, while the double quotes stay.
         v.fila({"65536", "Facturas", "dbo",
                 "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                 "targetNamespace=\"urn:f\"><xsd:element name=\"f\" "
                 "type=\"xsd:string\"/></xsd:schema><xsd:schema "
                 "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:o'k\"/>"});
         return catalogo::scriptXmlSchemaCollection(catalogo::readXmlSchemaCollections(v).at(0),
                                                    ScriptFunctionFlags);
     },
     // One a column of the destination uses stays.
     "DECLARE @coleccion int\n"
     "SELECT @coleccion = x.xml_collection_id FROM sys.xml_schema_collections AS x JOIN "
     "sys.schemas AS s ON s.schema_id = x.schema_id WHERE x.name = N'Facturas' AND s.name = "
     "N'dbo'\n"
     "IF @coleccion IS NOT NULL\n"
     "    AND NOT EXISTS (SELECT 1 FROM sys.columns WHERE xml_collection_id = @coleccion)\n"
     "    AND NOT EXISTS (SELECT 1 FROM sys.all_parameters WHERE xml_collection_id = "
     "@coleccion)\n"
     "    AND NOT EXISTS (SELECT 1 FROM sys.sql_expression_dependencies WHERE referenced_class = "
     "10 AND referenced_id = @coleccion)\n"
     "BEGIN\n"
     "    DROP XML SCHEMA COLLECTION [dbo].[Facturas]\n"
     "    SET @coleccion = NULL\n"
     "END\n"
     "IF @coleccion IS NULL\n"
     "    CREATE XML SCHEMA COLLECTION [dbo].[Facturas] AS N'<xsd:schema "
     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:f\"><xsd:element "
     "name=\"f\" type=\"xsd:string\"/></xsd:schema><xsd:schema "
     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:o''k\"/>'\n"
     "GO\n"},
    // The server names a table type's constraints itself: they go unnamed.
    {"TipoDeTablaConClavesChecksYDefaultsSinNombres",
     [] { return catalogo::scriptTableType(unTipoDeTabla(), ScriptFunctionFlags); },
     "IF SCHEMA_ID(N'ventas') IS NULL EXEC(N'CREATE SCHEMA [ventas]')\n"
     "IF TYPE_ID(N'[ventas].[lineas]') IS NOT NULL\n"
     "    AND NOT EXISTS (SELECT 1 FROM sys.all_parameters WHERE user_type_id = "
     "TYPE_ID(N'[ventas].[lineas]'))\n"
     "    AND NOT EXISTS (SELECT 1 FROM sys.sql_expression_dependencies WHERE referenced_class = 6 "
     "AND referenced_id = TYPE_ID(N'[ventas].[lineas]'))\n"
     "    DROP TYPE [ventas].[lineas]\n"
     "IF TYPE_ID(N'[ventas].[lineas]') IS NULL\n"
     "CREATE TYPE [ventas].[lineas] AS TABLE (\n"
     "    [id] int NOT NULL,\n"
     "    [codigo] nvarchar(10) COLLATE Latin1_General_CI_AS NULL,\n"
     "    [cantidad] int DEFAULT ((1)) NOT NULL,\n"
     "    PRIMARY KEY CLUSTERED ([id] ASC),\n"
     "    UNIQUE NONCLUSTERED ([codigo] DESC),\n"
     "    CHECK ([cantidad]>(0))\n"
     ")\n"
     "GO\n"},
    // Saved with QUOTED_IDENTIFIER OFF, renamed since: made under the same
    // settings and today's name, then the session's settings back.
    {"VistaConSusAjustesYSuNombreDeHoy",
     [] {
         Vista v = vistas();
         // The stored text still says ventas.viejos while the catalog says activos: the script
         // must rename the head, or it would create the old name after dropping the new one. The
         // setting matters to the body too, since with QUOTED_IDENTIFIER ON "a" would be a column
         // and no longer a string.
         v.fila({"30", "activos", "ventas", "CREATE VIEW ventas.viejos AS SELECT \"a\" AS x", "1",
                 "0", "0"});
         return catalogo::scriptView(catalogo::readViews(v).at(0), ScriptFunctionFlags,
                                     QStringLiteral("dbo"));
     },
     "IF SCHEMA_ID(N'ventas') IS NULL EXEC(N'CREATE SCHEMA [ventas]')\n"
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[ventas].[activos]') AND "
     "type = N'V') DROP VIEW [ventas].[activos]\n"
     "SET ANSI_NULLS ON\n"
     "SET QUOTED_IDENTIFIER OFF\n"
     "GO\n"
     "CREATE VIEW [ventas].[activos] AS SELECT \"a\" AS x\n"
     "GO\n"
     "SET ANSI_NULLS ON\n"
     "SET QUOTED_IDENTIFIER ON\n"
     "GO\n"},
    // First for INSERT, last for UPDATE, disabled: each in its own batch after the CREATE.
    {"DisparadorConSuLugarYApagado",
     [] {
         Vista d = disparadores();
         // The closing bracket in the name is doubled wherever it is in brackets, also within the
         // N'...' argument of sp_settriggerorder, which holds a bracketed name. The name in the
         // text already agrees with the catalog, so the CREATE passes through unchanged.
         d.fila({"40", "tr_a]b", "ventas", "7", "pedidos", "U ", "1", "0",
                 "CREATE TRIGGER [tr_a]]b] ON ventas.pedidos AFTER INSERT, UPDATE AS SELECT 1",
                 "1", "1"});
         Vista e = eventos();
         // Each row with a mark gives one call to sp_settriggerorder for its own statement type.
         // These calls and the DISABLE name the trigger, so they can run only once the CREATE has.
         e.fila({"40", "1", "INSERT", "1", "0"}).fila({"40", "2", "UPDATE", "0", "1"});
         return catalogo::scriptTrigger(losDisparadores(d, e).at(0), 4);
     },
     "SET ANSI_NULLS ON\n"
     "SET QUOTED_IDENTIFIER ON\n"
     "GO\n"
     "CREATE TRIGGER [tr_a]]b] ON ventas.pedidos AFTER INSERT, UPDATE AS SELECT 1\n"
     "GO\n"
     "EXEC sys.sp_settriggerorder @triggername = N'[ventas].[tr_a]]b]', @order = N'First', "
     "@stmttype = N'INSERT'\n"
     "GO\n"
     "EXEC sys.sp_settriggerorder @triggername = N'[ventas].[tr_a]]b]', @order = N'Last', "
     "@stmttype = N'UPDATE'\n"
     "GO\n"
     "DISABLE TRIGGER [ventas].[tr_a]]b] ON [ventas].[pedidos]\n"
     "GO\n"},
    {"DisparadorInsteadOfDeUnaVistaConDrop",
     [] {
         Vista d = disparadores();
         // The parent is a view, type "V ". With an event that is neither first nor last and the
         // trigger enabled, nothing follows the CREATE. The drop looks for both TR and TA, the
         // codes of SQL and CLR triggers.
         d.fila({"41", "en_lugar", "dbo", "30", "activos", "V ", "0", "1",
                 "CREATE TRIGGER en_lugar ON dbo.activos INSTEAD OF DELETE AS SELECT 1", "1",
                 "1"});
         Vista e = eventos();
         e.fila({"41", "3", "DELETE", "0", "0"});
         return catalogo::scriptTrigger(losDisparadores(d, e).at(0), ScriptFunctionFlags);
     },
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[en_lugar]') AND "
     "type IN (N'TR', N'TA')) DROP TRIGGER [dbo].[en_lugar]\n"
     "SET ANSI_NULLS ON\n"
     "SET QUOTED_IDENTIFIER ON\n"
     "GO\n"
     "CREATE TRIGGER en_lugar ON dbo.activos INSTEAD OF DELETE AS SELECT 1\n"
     "GO\n"},
    {"DisparadorDeLaBaseApagadoYPrimero",
     [] {
         // Database triggers are not in sys.objects, hence the check on sys.triggers with
         // parent_class 0 and the DROP and DISABLE that say ON DATABASE. No schema is written
         // anywhere.
         Vista d({"object_id", "name", "is_disabled", "is_instead_of_trigger", "definition",
                  "uses_ansi_nulls", "uses_quoted_identifier"});
         d.fila({"50", "auditar", "1", "0",
                 "CREATE TRIGGER auditar ON DATABASE FOR CREATE_TABLE, DROP_TABLE AS SELECT 1",
                 "1", "1"});
         Vista e = eventos();
         // Just the first of the two events is marked, so there is a single order call. It must
         // carry @namespace = N'DATABASE', without which the procedure looks for a trigger on a
         // table or view.
         e.fila({"50", "21", "CREATE_TABLE", "1", "0"}).fila({"50", "23", "DROP_TABLE", "0", "0"});
         return catalogo::scriptTrigger(losDisparadores(d, e, ObjectKind::DatabaseTrigger).at(0),
                                        ScriptFunctionFlags);
     },
     "IF EXISTS (SELECT 1 FROM sys.triggers WHERE parent_class = 0 AND name = N'auditar') DROP "
     "TRIGGER [auditar] ON DATABASE\n"
     "SET ANSI_NULLS ON\n"
     "SET QUOTED_IDENTIFIER ON\n"
     "GO\n"
     "CREATE TRIGGER auditar ON DATABASE FOR CREATE_TABLE, DROP_TABLE AS SELECT 1\n"
     "GO\n"
     "EXEC sys.sp_settriggerorder @triggername = N'auditar', @order = N'First', @stmttype = "
     "N'CREATE_TABLE', @namespace = N'DATABASE'\n"
     "GO\n"
     "DISABLE TRIGGER [auditar] ON DATABASE\n"
     "GO\n"},
    {"IndiceDeVistaConLosAjustesQuePide",
     [] {
         Vista v = indicesDeVista();
         // Type 1 with is_unique 1 gives UNIQUE CLUSTERED, and the zeros after it leave the index
         // without a WITH or WHERE clause. The SET lines come ahead of the CREATE because SQL
         // Server refuses an index on a view when the session has other values for them.
         v.fila({"1", "1", "0", "0", "id", "1", "activos", "ventas", "30", "IX_activos", "1",
                 "1", "1", "0", "0", "0", "0", "0", "0", "0", ""});
         return catalogo::scriptViewIndex(catalogo::readViewIndexes(v).at(0),
                                          ScriptFunctionFlags);
     },
     "IF EXISTS (SELECT 1 FROM sys.indexes WHERE object_id = OBJECT_ID(N'[ventas].[activos]') "
     "AND name = N'IX_activos') DROP INDEX [IX_activos] ON [ventas].[activos]\n"
     "SET ANSI_NULLS, ANSI_PADDING, ANSI_WARNINGS, ARITHABORT, CONCAT_NULL_YIELDS_NULL, "
     "QUOTED_IDENTIFIER ON\n"
     "SET NUMERIC_ROUNDABORT OFF\n"
     "CREATE UNIQUE CLUSTERED INDEX [IX_activos] ON [ventas].[activos] ([id] ASC)\n"
     "GO\n"},
};

// The name of each case becomes part of the test's name, so it must be unique in the table and
// made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Objetos, ScriptDeObjeto, ::testing::ValuesIn(casosScript),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST(ScriptDeObjetoSinTexto, NoSePuedeGenerarYLoDice)
{
    Vista v = vistas();
    v.fila({"31", "secreta", "dbo", "", "1", "1", "0"}); // WITH ENCRYPTION: definition NULL
    const catalogo::Object vista = catalogo::readViews(v).at(0);
    // Flag 4 asks for the creation, which cannot be written without the definition. It has to
    // throw, so that the caller learns of it instead of getting a script that quietly leaves the
    // view out.
    EXPECT_THROW(catalogo::scriptView(vista, 4, QStringLiteral("dbo")), ScriptUnavailableError);
    // Its drop needs no text.
    EXPECT_TRUE(catalogo::scriptView(vista, ScriptDrops, QStringLiteral("dbo"))
                    .startsWith(QStringLiteral("IF EXISTS")));
}

// --- Facts the copy orders by ----------------------------------------------------

TEST(HechosDeLasVistas, LeeLasVistasYUnaVistaLigadaRetieneLasTablasDeLasLigadasQueLee)
{
    // The last value of each row is the schema-binding mark. Views 1, 2 and 4 have it; view 3,
    // libre, does not, and view 4 reads from it.
    Vista v = vistas();
    v.fila({"1", "resumen", "dbo", "CREATE VIEW resumen WITH SCHEMABINDING AS SELECT 1", "1", "1",
            "1"})
        .fila({"2", "detalle", "dbo", "CREATE VIEW detalle WITH SCHEMABINDING AS SELECT 1", "1",
               "1", "1"})
        .fila({"3", "libre", "dbo", "CREATE VIEW libre AS SELECT 1", "1", "1", "0"})
        .fila({"4", "sobre_libre", "ventas", "CREATE VIEW sobre_libre WITH SCHEMABINDING AS", "1",
               "1", "1"});
    // Each row says that the view with the first id uses the object with the second; the type
    // tells views, which make an order among views, from tables, which a bound view holds.
    Vista d = dependencias();
    d.fila({"1", "2", "detalle", "dbo", "V "})
        .fila({"1", "10", "clientes", "dbo", "U "})
        .fila({"2", "11", "pedidos", "ventas", "U "})
        .fila({"2", "10", "clientes", "dbo", "U "})
        .fila({"3", "12", "lineas", "dbo", "U "})
        .fila({"4", "3", "libre", "dbo", "V "})
        .fila({"99", "10", "clientes", "dbo", "U "}); // not a view of the list
    // The views are read first and their dependencies are then added to that same list. The row
    // for 99 finds no view there and must be passed over without harm to the others.
    std::vector<catalogo::Object> lista = catalogo::readViews(v);
    catalogo::readViewDependencies(d, lista);
    // Flattens the tables to schema.name in their order, so the checks below also pin the order in
    // which they were gathered.
    auto nombres = [](const std::vector<TableInfo> &tablas) {
        QStringList r;
        for (const TableInfo &x : tablas)
            r << x.schema + QLatin1Char('.') + x.name;
        return r;
    };
    // Only views count as read: resumen also uses the table clientes, yet reads holds just
    // detalle.
    ASSERT_EQ(lista.at(0).info.reads.size(), 1u);
    EXPECT_EQ(t(lista.at(0).info.reads.at(0).name), "detalle");
    // Its own table clientes comes first, then what it gets through detalle. That view holds
    // pedidos and clientes, and clientes, already there, is not listed twice.
    EXPECT_EQ(nombres(lista.at(0).info.boundTables),
              (QStringList{QStringLiteral("dbo.clientes"), QStringLiteral("ventas.pedidos")}));
    EXPECT_EQ(nombres(lista.at(1).info.boundTables),
              (QStringList{QStringLiteral("ventas.pedidos"), QStringLiteral("dbo.clientes")}));
    // A view that is not schema-bound holds nothing; nor does one through it.
    EXPECT_TRUE(lista.at(2).info.boundTables.empty());
    // View 4 is marked as bound, but the walk stops at libre, which is not, so the table lineas
    // behind it is not held. The dependency itself stays in reads, and with it the order between
    // the two views.
    EXPECT_TRUE(lista.at(3).info.boundTables.empty());
    EXPECT_EQ(t(lista.at(3).info.reads.at(0).schema), "dbo");
}

TEST(HechosDeLosDisparadores, SuTablaCuandoComoAQueEventosYSiEstaEncendido)
{
    Vista d = disparadores();
    // One trigger on a table and one on a view, opposite in both marks: 40 is enabled and fires
    // after, 41 is disabled and fires instead of its statement.
    d.fila({"40", "a", "ventas", "7", "pedidos", "U ", "0", "0", "CREATE TRIGGER a", "1", "1"})
        .fila({"41", "b", "dbo", "30", "activos", "V ", "1", "1", "CREATE TRIGGER b", "1", "1"});
    Vista e = eventos();
    // The two rows of trigger 40 end up in one event text, joined by a comma with no space and in
    // the order of the rows. Row 41 must not leak into it.
    e.fila({"40", "1", "INSERT", "0", "0"})
        .fila({"40", "2", "UPDATE", "0", "0"})
        .fila({"41", "3", "DELETE", "0", "0"});
    const std::vector<catalogo::Object> lista = losDisparadores(d, e);
    const ObjectInfo &a = lista.at(0).info;
    EXPECT_EQ(a.kind, ObjectKind::Trigger);
    EXPECT_EQ(t(a.parent.name), "pedidos");
    EXPECT_EQ(t(a.parent.schema), "ventas");
    EXPECT_EQ(t(a.timing), "AFTER");
    EXPECT_EQ(t(a.event), "INSERT,UPDATE");
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.order, 0) << "SQL Server keeps only first and last, in the script";
    const ObjectInfo &b = lista.at(1).info;
    EXPECT_EQ(t(b.timing), "INSTEAD OF");
    EXPECT_EQ(t(b.event), "DELETE");
    // The field is the reverse of the catalog's is_disabled, which is 1 for this trigger.
    EXPECT_FALSE(b.enabled);
}

// --- Drops -----------------------------------------------------------------------

struct CasoDrop
{
    const char *nombre;
    ObjectInfo objeto;
    // The exact statement, with no GO or line break after it. It is empty for a kind of object
    // that SQL Server does not have.
    const char *drop;
};

class DropDeObjeto : public ::testing::TestWithParam<CasoDrop>
{
};

TEST_P(DropDeObjeto, SoloSiExiste)
{
    // Unlike the scripts above, a drop is made from an ObjectInfo alone, without catalog rows or
    // ids, so kind, name, schema and parent must be enough to find the object.
    EXPECT_EQ(t(catalogo::dropObject(GetParam().objeto)), std::string(GetParam().drop));
}

// Fields not set here keep their defaults. Among them is enabled, which starts out true: the tests
// that switch triggers off count on it.
ObjectInfo objeto(ObjectKind clase, const char *nombre, const char *esquema,
                  TableInfo padre = {})
{
    ObjectInfo o;
    o.kind = clase;
    o.name = QString::fromUtf8(nombre);
    o.schema = QString::fromUtf8(esquema);
    o.parent = padre;
    return o;
}

// The two ways of quoting are kept apart by the names. v'1 is doubled inside N'...' but not in
// brackets, and ix]1 is the other way round. A trigger with no schema of its own takes its
// table's, here ventas, and an index is found through its parent view.
const CasoDrop casosDrop[] = {
    {"Vista", objeto(ObjectKind::View, "v'1", "dbo"),
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[v''1]') AND type "
     "= N'V') DROP VIEW [dbo].[v'1]"},
    {"DisparadorEnElEsquemaDeSuTabla",
     objeto(ObjectKind::Trigger, "tr", "",
            {QStringLiteral("t"), QStringLiteral("ventas"), TableKind::User}),
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[ventas].[tr]') AND "
     "type IN (N'TR', N'TA')) DROP TRIGGER [ventas].[tr]"},
    {"Sinonimo", objeto(ObjectKind::Synonym, "s", "dbo"),
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[s]') AND type = "
     "N'SN') DROP SYNONYM [dbo].[s]"},
    {"TipoDeTabla", objeto(ObjectKind::TableType, "tt", "ventas"),
     "IF TYPE_ID(N'[ventas].[tt]') IS NOT NULL DROP TYPE [ventas].[tt]"},
    {"IndiceDeVista",
     objeto(ObjectKind::ViewIndex, "ix]1", "dbo",
            {QStringLiteral("v"), QStringLiteral("dbo"), TableKind::User}),
     "IF EXISTS (SELECT 1 FROM sys.indexes WHERE object_id = OBJECT_ID(N'[dbo].[v]') AND name = "
     "N'ix]1') DROP INDEX [ix]]1] ON [dbo].[v]"},
    {"DisparadorDeLaBase", objeto(ObjectKind::DatabaseTrigger, "d", ""),
     "IF EXISTS (SELECT 1 FROM sys.triggers WHERE parent_class = 0 AND name = N'd') DROP TRIGGER "
     "[d] ON DATABASE"},
    {"EventoNoExisteEnSqlServer", objeto(ObjectKind::Event, "e", ""), ""},
};

// The same prefix as for the scripts is fine, as the fixture's name is part of the full test name
// and keeps the two sets apart.
INSTANTIATE_TEST_SUITE_P(Objetos, DropDeObjeto, ::testing::ValuesIn(casosDrop),
                         [](const auto &info) { return std::string(info.param.nombre); });

// --- Extended properties -----------------------------------------------------------

TEST(PropiedadesExtendidas, CadaUnaConLaRutaDeSuObjetoYSuValorEnSuTipo)
{
    Vista p = propiedades();
    // Names shared by the rows about the table itself. Rows that need more copy this map first, so
    // a column name or a value type added for one does not reach the next.
    const Valores tabla{{"object_type", "U "}, {"object_name", "clientes"},
                        {"object_schema", "dbo"}};
    // The order of these rows is the order of the statements in the batch checked below. Minor id
    // 0 is the table and minor id 2 one of its columns, named by column_name.
    p.fila(propiedad("1", "1", "0", "Los clientes", tabla))
        .fila(propiedad("1", "1", "2", "O'Neil", [&] {
            Valores v = tabla;
            v.insert("column_name", "nombre");
            return v;
        }()))
        .fila(propiedad("1", "1", "0", "5",
                        [&] {
                            Valores v = tabla;
                            v.insert("name", "Version");
                            // The value arrives as text whatever its type. Naming the type makes
                            // the script convert it, CONVERT(int, N'5'), so that the copied
                            // property is an int again and not a string.
                            v.insert("value_type", "int");
                            return v;
                        }()))
        .fila(propiedad("1", "1", "0", "0x0A0B",
                        [&] {
                            Valores v = tabla;
                            v.insert("name", "Firma");
                            v.insert("value_type", "varbinary");
                            // Two bytes, as in 0x0A0B, give varbinary(2). The expected conversion
                            // uses style 1, which reads the text as hexadecimal with its 0x
                            // prefix; the default style would store the characters themselves.
                            v.insert("value_max_length", "2");
                            return v;
                        }()))
        .fila(propiedad("1", "1", "0", "",
                        [&] {
                            Valores v = tabla;
                            v.insert("name", "Vacia");
                            // This mark is what tells a NULL value from an empty text, so the
                            // script passes a plain NULL and no literal.
                            v.insert("value_is_null", "1");
                            return v;
                        }()))
        .fila(propiedad("1", "60", "0", "Del jefe",
                        {{"object_type", "F "}, {"object_name", "FK_jefe"},
                         {"object_schema", "dbo"}, {"parent_id", "1"}, {"parent_type", "U "},
                         {"parent_name", "clientes"}, {"parent_schema", "dbo"}}))
        .fila(propiedad("1", "61", "0", "Clave",
                        {{"object_type", "PK"}, {"object_name", "PK_clientes"},
                         {"object_schema", "dbo"}, {"parent_id", "1"}, {"parent_type", "U "},
                         {"parent_name", "clientes"}, {"parent_schema", "dbo"}}))
        .fila(propiedad("1", "40", "0", "Audita",
                        {{"object_type", "TR"}, {"object_name", "tr"}, {"object_schema", "dbo"},
                         {"parent_id", "30"}, {"parent_type", "V "}, {"parent_name", "activos"},
                         {"parent_schema", "dbo"}}))
        .fila(propiedad("2", "20", "1", "El numero",
                        {{"object_type", "FN"}, {"object_name", "doblar"},
                         {"object_schema", "dbo"}, {"parameter_name", "@x"}}))
        .fila(propiedad("8", "257", "2", "Codigo",
                        {{"type_name", "lineas"}, {"type_schema", "ventas"},
                         {"type_column_name", "codigo"}}))
        .fila(propiedad("7", "30", "1", "Indice",
                        {{"object_type", "V "}, {"object_name", "activos"},
                         {"object_schema", "dbo"}, {"index_name", "IX_activos"}}))
        .fila(propiedad("10", "65536", "0", "Facturas",
                        {{"xml_name", "Facturas"}, {"xml_schema", "dbo"}}))
        .fila(propiedad("1", "50", "0", "Audita la base", {{"database_trigger_name", "auditar"}}));
    // Properties are grouped by the key of what they travel with. Those of the constraints 60 and
    // 61 go under their table, objectKey(1), whereas the trigger 40, which has a parent as well,
    // keeps a key of its own because it has its own script.
    const catalogo::ExtendedProperties todas = catalogo::readExtendedProperties(p);

    // The table's, its column's and constraints', but the key left out.
    const std::vector<catalogo::ExtendedProperty> deLaTabla = todas.value(catalogo::objectKey(1));
    // The list names foreign keys scripted apart, so the property of FK_jefe must not be here: its
    // constraint would not exist yet. @valor is declared once, just before the first value that
    // needs a conversion, and then reused, since a second DECLARE in the same batch would be an
    // error.
    EXPECT_EQ(t(catalogo::extendedPropertiesBatch(
                  catalogo::tableProperties(deLaTabla, {QStringLiteral("FK_jefe")}))),
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Los "
              "clientes', @level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', "
              "@level1name = N'clientes'\n"
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'O''Neil', "
              "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', @level1name "
              "= N'clientes', @level2type = N'COLUMN', @level2name = N'nombre'\n"
              "DECLARE @valor sql_variant\n"
              "SET @valor = CONVERT(int, N'5')\n"
              "EXEC sys.sp_addextendedproperty @name = N'Version', @value = @valor, @level0type = "
              "N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', @level1name = "
              "N'clientes'\n"
              "SET @valor = CONVERT(varbinary(2), N'0x0A0B', 1)\n"
              "EXEC sys.sp_addextendedproperty @name = N'Firma', @value = @valor, @level0type = "
              "N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', @level1name = "
              "N'clientes'\n"
              "EXEC sys.sp_addextendedproperty @name = N'Vacia', @value = NULL, @level0type = "
              "N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', @level1name = "
              "N'clientes'\n"
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Clave', "
              "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', @level1name "
              "= N'clientes', @level2type = N'CONSTRAINT', @level2name = N'PK_clientes'");
    // The counterpart of the call above, with the same list: what that one leaves out, this one
    // returns, so that between them no property is lost or written twice.
    EXPECT_EQ(t(catalogo::extendedPropertiesBatch(
                  catalogo::foreignKeyProperties(deLaTabla, {QStringLiteral("FK_jefe")}))),
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Del jefe', "
              "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', @level1name "
              "= N'clientes', @level2type = N'CONSTRAINT', @level2name = N'FK_jefe'");

    // Each of the others goes with the script of what it belongs to.
    const auto unaDe = [&](const QString &clave) {
        // Anything but exactly one property under the key gives a text that matches no script, so
        // both a lost row and one filed under the wrong key show up as a failure.
        const std::vector<catalogo::ExtendedProperty> r = todas.value(clave);
        return r.size() == 1 ? t(catalogo::extendedPropertiesBatch(r)) : std::string("<ninguna>");
    };
    // The path follows the parent: this trigger hangs on a view, so level 1 is VIEW and not TABLE.
    EXPECT_EQ(unaDe(catalogo::objectKey(40)),
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Audita', "
              "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'VIEW', @level1name "
              "= N'activos', @level2type = N'TRIGGER', @level2name = N'tr'");
    // Filed under the function, whose id is the major one; the parameter goes in level 2 with its
    // @ kept.
    EXPECT_EQ(unaDe(catalogo::objectKey(20)),
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'El numero', "
              "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'FUNCTION', "
              "@level1name = N'doblar', @level2type = N'PARAMETER', @level2name = N'@x'");
    // Types are numbered apart from objects, so the same number can be in use in both. A key of
    // its own keeps the type 257 from being taken for an object 257.
    EXPECT_EQ(unaDe(catalogo::typeKey(257)),
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Codigo', "
              "@level0type = N'SCHEMA', @level0name = N'ventas', @level1type = N'TYPE', "
              "@level1name = N'lineas', @level2type = N'COLUMN', @level2name = N'codigo'");
    // For class 7 the minor id is the index_id, which is unique just within its view. The key
    // therefore needs both numbers, 30 and 1.
    EXPECT_EQ(unaDe(catalogo::viewIndexKey(30, 1)),
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Indice', "
              "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'VIEW', @level1name "
              "= N'activos', @level2type = N'INDEX', @level2name = N'IX_activos'");
    EXPECT_EQ(unaDe(catalogo::xmlCollectionKey(65536)),
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Facturas', "
              "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'XML SCHEMA "
              "COLLECTION', @level1name = N'Facturas'");
    // The row has no object names, only database_trigger_name. The path starts at TRIGGER in level
    // 0, with no schema above it.
    EXPECT_EQ(unaDe(catalogo::objectKey(50)),
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Audita la "
              "base', @level0type = N'TRIGGER', @level0name = N'auditar'");
}

// --- The engine over the recording transport ---------------------------------------

class ObjetosDelMotor : public ::testing::Test
{
protected:
    // Shared with the transport, which the engine owns: through this pointer a test can still
    // queue answers and look at the queries once the transport has been handed over.
    std::shared_ptr<TransporteGrabador::Estado> m_estado =
        std::make_shared<TransporteGrabador::Estado>();
    // Null until conectar() runs, so a test must call that before it touches the engine.
    std::unique_ptr<Engine> m_motor;

    // Starts the engine as if against a server of the given version, which decides what it may ask
    // for: with 10.50, for instance, the sequence query goes without last_used_value.
    void conectar(const char *version = "16.0.4105.2")
    {
        // The answer has to be in place before connect(), which asks for it on the way in.
        m_estado->responder(QStringLiteral("'ProductVersion'"),
                            Vista({"version"}).fila({QString::fromLatin1(version)}));
        m_motor = createSqlServerEngine(QStringLiteral("db1"),
                                        std::make_unique<TransporteGrabador>(m_estado));
        m_motor->connect(QStringLiteral("db1"), QStringLiteral("sa"), QStringLiteral("x"));
        // Forgets the queries made while connecting, so that the counts in the tests cover only
        // what they do themselves.
        m_estado->enviados.clear();
    }
};

TEST_F(ObjetosDelMotor, CadaClaseSeLeeUnaVezYSusScriptsSalenDeLoLeido)
{
    conectar();
    const QString p = QStringLiteral("[Ventas].sys.");
    Vista v = vistas();
    v.fila({"30", "activos", "dbo", "CREATE VIEW activos AS SELECT 1 AS id", "1", "1", "0"});
    m_estado->responder(p + QStringLiteral("views AS v"), v);
    Vista d = disparadores();
    d.fila({"40", "tr", "dbo", "1", "clientes", "U ", "0", "0",
            "CREATE TRIGGER tr ON clientes AFTER INSERT AS SELECT 1", "1", "1"});
    // The fragment runs across a line break of the query. Laying that query out differently is
    // enough to stop this answer from being found.
    m_estado->responder(p + QStringLiteral("triggers AS tr\nJOIN"), d);
    Vista e = eventos();
    e.fila({"40", "1", "INSERT", "0", "0"});
    m_estado->responder(p + QStringLiteral("trigger_events"), e);
    Vista s = secuencias();
    s.fila({"11", "numeros", "dbo", "int", "sys", "0", "56", "10", "1", "1", "1", "9", "1", "0",
            "1", "", "0", "1"});
    m_estado->responder(p + QStringLiteral("sequences AS sq"), s);
    m_estado->responder(p + QStringLiteral("extended_properties"),
                        Vista(propiedades())
                            .fila(propiedad("1", "30", "0", "Activos",
                                            {{"object_type", "V "},
                                             {"object_name", "activos"},
                                             {"object_schema", "dbo"}})));

    // The second round asks for the same lists and scripts again. It must be served from what the
    // first one read, or the count below would go past seven.
    for (int vuelta = 0; vuelta < 2; ++vuelta)
        for (ObjectKind clase : {ObjectKind::View, ObjectKind::Trigger, ObjectKind::Sequence})
            for (const ObjectInfo &o : m_motor->objects(QStringLiteral("Ventas"), clase))
                m_motor->scriptObject(QStringLiteral("Ventas"), o, ScriptFunctionFlags);
    // Views and what they read; triggers and their events; sequences; the
    // properties; the login's default schema: one query each.
    EXPECT_EQ(m_estado->enviados.size(), 7) << t(m_estado->enviados.join(QStringLiteral("\n--\n")));
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("last_used_value")).size(), 1);
    // Asked for without a drop, the script still brings the view's properties, in a batch of their
    // own after the GO that closes the settings.
    const QString vista = m_motor->scriptObject(
        QStringLiteral("Ventas"), m_motor->objects(QStringLiteral("Ventas"), ObjectKind::View).at(0),
        4);
    EXPECT_TRUE(vista.endsWith(QStringLiteral(
        "GO\nEXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Activos', "
        "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'VIEW', @level1name = "
        "N'activos'\nGO\n")))
        << t(vista);
    // A name not in the list read from the database is an error. An empty script would pass for a
    // view with nothing to copy.
    EXPECT_THROW(m_motor->scriptObject(QStringLiteral("Ventas"),
                                       objeto(ObjectKind::View, "otra", "dbo"), 4),
                 ServerError);
    // A change of structure reads them again.
    m_motor->executeImmediate(QStringLiteral("Ventas"), QStringLiteral("DROP VIEW activos"));
    // Taken after the DROP has run, so its own trip is already in the figure and the growth below
    // can come only from listing the views again.
    const qint64 antes = m_motor->roundTrips();
    m_motor->objects(QStringLiteral("Ventas"), ObjectKind::View);
    EXPECT_GT(m_motor->roundTrips(), antes);
}

TEST_F(ObjetosDelMotor, UnaClaseQueElServidorNoTieneNoListaNadaYOtroErrorSigue)
{
    // SQL Server 2008: no sys.sequences, and no last_used_value to ask for.
    conectar("10.50.6000.34");
    // Error 208 means that the object does not exist. For a catalog view this is read as a server
    // that lacks the kind, and the list is empty; the uses by tables come out empty in the same
    // way.
    m_estado->fallar(QStringLiteral("sys.sequences"),
                     QStringLiteral("Invalid object name 'sys.sequences'."), 208);
    EXPECT_TRUE(m_motor->objects(QStringLiteral("Ventas"), ObjectKind::Sequence).empty());
    EXPECT_TRUE(m_motor->sequencesUsedByTables(QStringLiteral("Ventas")).empty());
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("last_used_value")).size(), 0);
    // Error 229 is a denied permission and must reach the caller. Taken for an empty list, it
    // would make a copy leave the synonyms out without a word.
    m_estado->fallar(QStringLiteral("sys.synonyms"),
                     QStringLiteral("The SELECT permission was denied"), 229);
    EXPECT_THROW(m_motor->objects(QStringLiteral("Ventas"), ObjectKind::Synonym), ServerError);
    EXPECT_TRUE(m_motor->objects(QStringLiteral("Ventas"), ObjectKind::Event).empty());
}

TEST_F(ObjetosDelMotor, LasColeccionesXmlSeLeenDesdeDentroDeSuBase)
{
    conectar();
    // XML_SCHEMA_NAMESPACE looks in the current database and cannot be pointed at another by a
    // prefix, so the engine has to move into the database before it asks.
    m_estado->responder(QStringLiteral("XML_SCHEMA_NAMESPACE"),
                        Vista({"xml_collection_id", "name", "schema_name", "definition"})
                            .fila({"65536", "f", "dbo", "<xsd:schema/>"}));
    ASSERT_EQ(m_motor->objects(QStringLiteral("Ven]tas"), ObjectKind::XmlSchemaCollection).size(),
              1u);
    // The USE and the query, in that order. The bracket in Ven]tas is doubled in the name.
    ASSERT_EQ(m_estado->enviados.size(), 2);
    EXPECT_EQ(t(m_estado->enviados.at(0)), "USE [Ven]]tas]");
}

TEST_F(ObjetosDelMotor, LasSecuenciasDeLasTablasConSuTabla)
{
    conectar();
    Base b;
    b.tabla(1, QStringLiteral("pedidos"), QStringLiteral("ventas"));
    b.responder(*m_estado, QStringLiteral("Ventas"));
    // The rows give the table by id alone. Id 1 is found among the tables answered by b and
    // becomes ventas.pedidos; id 77 is not there, so its row is dropped and one use is left.
    m_estado->responder(
        QStringLiteral("default_constraints AS dc"),
        Vista({"table_id", "sequence_id", "sequence_name", "sequence_schema"})
            .fila({"1", "11", "numeros", "dbo"})
            .fila({"77", "11", "numeros", "dbo"})); // a table no longer listed
    const std::vector<TableSequenceUse> usos =
        m_motor->sequencesUsedByTables(QStringLiteral("Ventas"));
    ASSERT_EQ(usos.size(), 1u);
    EXPECT_EQ(t(usos[0].table.name), "pedidos");
    EXPECT_EQ(t(usos[0].table.schema), "ventas");
    // The kind is filled in too, so the sequence can be handed as it is to the engine's other
    // calls on objects.
    EXPECT_EQ(usos[0].sequence.kind, ObjectKind::Sequence);
    EXPECT_EQ(t(usos[0].sequence.name), "numeros");
}

// The destination's sequence goes up to the source's next value, read when
// the batch runs; never down, in either direction of counting.
TEST_F(ObjetosDelMotor, SubirUnaSecuenciaLeeAmbasAlCorrerYNoLaBaja)
{
    conectar();
    // Returns the text of a batch without running it. The source is reached by its database's
    // name, while the destination is the database in which the batch runs.
    const QString lote = m_motor->raiseSequence(
        QStringLiteral("Orig'en"), objeto(ObjectKind::Sequence, "num'eros", "dbo"),
        QStringLiteral("Destino"));
    // With an increment of 1, a used source at 42 gives 43 and a used destination at 10 gives 11,
    // so it restarts with 43. If the maximum is 100 and the source has used it, 101 is past the
    // end: the copy restarts with 100 and takes it. The statement is built as text because RESTART
    // WITH accepts a constant and no variable, and decimal(38, 0) has room for every integer type.
    EXPECT_EQ(
        t(lote),
        "DECLARE @origen decimal(38, 0), @destino decimal(38, 0), @paso decimal(38, 0),\n"
        "    @minimo decimal(38, 0), @maximo decimal(38, 0), @sentencia nvarchar(max);\n"
        "SELECT @origen = CONVERT(decimal(38, 0), q.current_value) + CASE WHEN q.last_used_value "
        "IS NOT NULL THEN CONVERT(decimal(38, 0), q.increment) ELSE 0 END\n"
        "FROM [Orig'en].sys.sequences AS q JOIN [Orig'en].sys.schemas AS e ON e.schema_id = "
        "q.schema_id\n"
        "WHERE q.name = N'num''eros' AND e.name = N'dbo';\n"
        "SELECT @destino = CONVERT(decimal(38, 0), q.current_value) + CASE WHEN q.last_used_value "
        "IS NOT NULL THEN CONVERT(decimal(38, 0), q.increment) ELSE 0 END,\n"
        "    @paso = CONVERT(decimal(38, 0), q.increment),\n"
        "    @minimo = CONVERT(decimal(38, 0), q.minimum_value),\n"
        "    @maximo = CONVERT(decimal(38, 0), q.maximum_value)\n"
        "FROM sys.sequences AS q JOIN sys.schemas AS e ON e.schema_id = q.schema_id\n"
        "WHERE q.name = N'num''eros' AND e.name = N'dbo';\n"
        "IF @origen IS NOT NULL AND @destino IS NOT NULL\n"
        "    AND ((@paso > 0 AND @origen > @destino) OR (@paso < 0 AND @origen < @destino))\n"
        "BEGIN\n"
        "    -- Past its last value the source is spent: so is the copy, once it\n"
        "    -- has given that value.\n"
        "    IF @origen > @maximo OR @origen < @minimo\n"
        "        SET @sentencia = N'ALTER SEQUENCE [dbo].[num''eros] RESTART WITH ' + "
        "CONVERT(nvarchar(40), CASE WHEN @paso > 0 THEN @maximo ELSE @minimo END)\n"
        "            + N'; DECLARE @tomado sql_variant = NEXT VALUE FOR [dbo].[num''eros];';\n"
        "    ELSE\n"
        "        SET @sentencia = N'ALTER SEQUENCE [dbo].[num''eros] RESTART WITH ' + "
        "CONVERT(nvarchar(40), @origen);\n"
        "    EXEC sys.sp_executesql @sentencia;\n"
        "END");
}

TEST_F(ObjetosDelMotor, LosDisparadoresSeApaganConElEsquemaDeSuTabla)
{
    conectar("10.50.6000.34"); // no THROW before 2012
    EXPECT_TRUE(m_motor->disablesTriggers());
    EXPECT_TRUE(m_motor->mayUseDefiner(QStringLiteral("alguien")));
    const QString lote = m_motor->withTriggersDisabled(
        {QStringLiteral("pedidos"), QStringLiteral("ventas"), TableKind::User},
        {objeto(ObjectKind::Trigger, "a", ""), objeto(ObjectKind::Trigger, "b", "ventas")},
        QStringLiteral("DELETE FROM [Destino].[ventas].[pedidos]"));
    // The trigger a comes with no schema and gets ventas from the table; otherwise it would be
    // looked up in the login's default schema. Both go in a single statement.
    EXPECT_TRUE(lote.contains(
        QStringLiteral("DISABLE TRIGGER [ventas].[a], [ventas].[b] ON [ventas].[pedidos];")))
        << t(lote);
    EXPECT_TRUE(lote.contains(QStringLiteral("RAISERROR"))) << t(lote);
    // The order is the script's: nothing to place.
    EXPECT_EQ(t(m_motor->placeTrigger(QStringLiteral("CREATE TRIGGER x"), QStringLiteral("a"),
                                      QString())),
              "CREATE TRIGGER x");
}

// A trigger already off stays out of the switch: the ENABLE after the batch
// would turn it on. With none left on, the batch goes as it is.
TEST_F(ObjetosDelMotor, UnDisparadorYaApagadoNoSeEnciendeDespuesDelLote)
{
    conectar();
    // Sits in the list next to an enabled trigger, to show that each is judged by its own mark and
    // not the list as a whole.
    ObjectInfo apagado = objeto(ObjectKind::Trigger, "apagado", "dbo");
    apagado.enabled = false;
    const TableInfo tabla{QStringLiteral("pedidos"), QStringLiteral("dbo"), TableKind::User};
    const QString borrar = QStringLiteral("DELETE FROM [Destino].[dbo].[pedidos]");
    const QString lote = m_motor->withTriggersDisabled(
        tabla, {objeto(ObjectKind::Trigger, "a", "dbo"), apagado}, borrar);
    EXPECT_TRUE(lote.contains(QStringLiteral("DISABLE TRIGGER [dbo].[a] ON [dbo].[pedidos];")))
        << t(lote);
    // The ENABLE must name exactly the triggers that the DISABLE did, so that the batch leaves the
    // table as it found it.
    EXPECT_TRUE(lote.contains(QStringLiteral("ENABLE TRIGGER [dbo].[a] ON [dbo].[pedidos];")))
        << t(lote);
    EXPECT_FALSE(lote.contains(QStringLiteral("apagado"))) << t(lote);
    EXPECT_EQ(t(m_motor->withTriggersDisabled(tabla, {apagado}, borrar)), t(borrar));
}

TEST_F(ObjetosDelMotor, ElScriptDeUnaTablaLlevaSusPropiedadesYLaClaveDejadaLasSuyas)
{
    conectar();
    Base b;
    // One table with one column and a foreign key on it, id 60, that points to padre(id). The key
    // is later left out of the table's script and asked for apart.
    b.tabla(1, QStringLiteral("hija"))
        .columna(1, 1, QStringLiteral("padre"))
        .foranea(1, 60, QStringLiteral("fk_padre"), QStringLiteral("dbo"),
                 QStringLiteral("padre"), 0, 0, 1, QStringLiteral("padre"), QStringLiteral("id"));
    b.responder(*m_estado, QStringLiteral("Ventas"));
    // One property for the column and one for the key. The key's row has no object_schema: its
    // path is built from the parent's name and schema.
    m_estado->responder(
        QStringLiteral("[Ventas].sys.extended_properties"),
        Vista(propiedades())
            .fila(propiedad("1", "1", "1", "Columna",
                            {{"object_type", "U "},
                             {"object_name", "hija"},
                             {"object_schema", "dbo"},
                             {"column_name", "padre"}}))
            .fila(propiedad("1", "60", "0", "Clave",
                            {{"object_type", "F "},
                             {"object_name", "fk_padre"},
                             {"parent_id", "1"},
                             {"parent_type", "U "},
                             {"parent_name", "hija"},
                             {"parent_schema", "dbo"}})));
    const TableInfo hija{QStringLiteral("hija"), QStringLiteral("dbo"), TableKind::User};
    // The list holds the foreign keys to leave out. The text must end with the column's property
    // right after the table's own batch, with no trace of the key or of its description.
    const QString script = m_motor->scriptTable(QStringLiteral("Ventas"), hija, ScriptTableFlags,
                                                {QStringLiteral("fk_padre")});
    EXPECT_TRUE(script.endsWith(QStringLiteral(
        ")\nGO\nEXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Columna', "
        "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', @level1name = "
        "N'hija', @level2type = N'COLUMN', @level2name = N'padre'\nGO\n")))
        << t(script);
    // The same name now asks for the key alone: its ALTER TABLE first and then its property, which
    // needs the constraint to exist.
    const QString clave =
        m_motor->scriptForeignKeys(QStringLiteral("Ventas"), hija, {QStringLiteral("fk_padre")});
    EXPECT_TRUE(clave.startsWith(QStringLiteral("ALTER TABLE [dbo].[hija] WITH CHECK ADD")));
    EXPECT_TRUE(clave.endsWith(QStringLiteral("@level2type = N'CONSTRAINT', @level2name = "
                                              "N'fk_padre'")))
        << t(clave);
    // Both calls drew on a single read of the properties, though each wrote a different part of
    // them.
    EXPECT_EQ(m_estado->enviadosCon(QStringLiteral("extended_properties")).size(), 1);
}

} // namespace
