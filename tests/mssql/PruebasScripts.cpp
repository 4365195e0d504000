/*
 * Checks, character by character, the T-SQL text produced from catalog rows for columns, tables,
 * functions and procedures. Table tests build a Base fixture, turn its row sets into
 * catalogo::Table values through leer, and compare the output of columnDefinition or scriptTable
 * with a literal; module tests take a Vista row through readModules to scriptModule. The last
 * tests fill the Table structures by hand, so they exercise the script writer without the readers.
 * The parameterized suites draw their cases from constant arrays, where a new feature usually
 * needs just one more entry. The expected batches are compared as text and are not run.
 */
#include "Catalogo.h"
#include "SQLServer.h"
#include "SqlServerCatalog.h"
#include "Texto.h"

#include <gtest/gtest.h>

using namespace catalogo_prueba;

namespace {

// The tables of a fixture as the engine reads them.
std::vector<catalogo::Table> leer(const Base &b)
{
    // The tables have to be read first, because the other four readers are given no vector, just
    // the map from object id to table, and can add their rows only to tables already registered in
    // it.
    std::vector<catalogo::Table> tablas = catalogo::readTables(b.tablas);
    // The map holds raw pointers to the elements of tablas. From here until the return the vector
    // must not grow, shrink or be reordered, or the readers would write through dangling pointers.
    QHash<qint64, catalogo::Table *> porId;
    for (catalogo::Table &x : tablas)
        porId.insert(x.objectId, &x);
    catalogo::readColumns(b.columnas, porId);
    catalogo::readKeys(b.claves, porId);
    catalogo::readChecks(b.checks, porId);
    catalogo::readForeignKeys(b.foraneas, porId);
    return tablas;
}

// --- One column, every feature -------------------------------------------------

struct CasoColumna
{
    // Becomes the last part of the test's name, so it must be unique within the array and made of
    // ASCII letters and digits; GoogleTest rejects a repeated name or one with spaces or
    // punctuation.
    const char *nombre;
    // Held as UTF-8 bytes and decoded with fromUtf8 in the test; one case has an ñ in its name,
    // which a Latin-1 conversion would garble.
    const char *columna;
    // Catalog values that replace the fixture's defaults. With none given the column is a non-null
    // int, as the first case shows. Lengths are in bytes, as the catalog stores them: 100 for
    // nvarchar must come out as nvarchar(50) and 10 for nchar as nchar(5), while 40 for varchar
    // stays 40 and -1 turns into max.
    Valores valores;
    // The full column clause, in a fixed order: name, type, then COLLATE, IDENTITY or GENERATED
    // ALWAYS, then the default constraint, then NULL or NOT NULL, with ROWGUIDCOL last. A computed
    // column has its expression in place of the type and carries no collation, even when the
    // catalog row reports one.
    const char *definicion;
    // The name datatype() must return. Cases that keep the default int column leave this and the
    // next field out, so a case that sets delServidor has to spell the type out too.
    const char *tipo = "int";
    // True for rowversion, computed and GENERATED ALWAYS columns. Identity columns stay false
    // although the server normally numbers them, so code that relies on serverFilled() must treat
    // identity separately.
    bool delServidor = false;
};

// Adds no state; it exists to tie the parameter type to the suite name used by TEST_P and the
// instantiation below.
class DefinicionDeColumna : public ::testing::TestWithParam<CasoColumna>
{
};

TEST_P(DefinicionDeColumna, DesdeLasFilasDeSysColumns)
{
    const CasoColumna &c = GetParam();
    Base b;
    // The first number of columna is the object id given to tabla, and it is what joins the column
    // row to its table; the second is the column's own id.
    b.tabla(1, QStringLiteral("tabla")).columna(1, 1, QString::fromUtf8(c.columna), c.valores);
    const std::vector<catalogo::Table> tablas = leer(b);
    // ASSERT rather than EXPECT here and on the next check: both results are indexed right after,
    // and indexing an empty vector would be undefined behaviour instead of a failed test.
    ASSERT_EQ(tablas.size(), 1u);
    ASSERT_EQ(tablas[0].columns.size(), 1u);
    const catalogo::Column &col = tablas[0].columns[0];
    EXPECT_EQ(t(catalogo::columnDefinition(col)), std::string(c.definicion));
    // Checked apart from the definition because the two can differ: a timestamp column is declared
    // as rowversion but still reports timestamp, and an alias column reports the alias's name
    // without its schema, not its base type.
    EXPECT_EQ(t(col.datatype()), std::string(c.tipo));
    EXPECT_EQ(col.serverFilled(), c.delServidor);
}

// Which size figures are printed depends on the type. decimal takes precision and scale (18 and 4
// give decimal(18, 4)), datetime2 and datetimeoffset take the scale alone, and float, real, money
// and ntext take none although their rows carry figures. Seeds have to travel as text:
// 10000000000000000000000 does not fit in 64 bits. A computed column shows nullability just in the
// persisted case, as PERSISTED NOT NULL. The generated_always_type values 1, 2, 7 and 10 select
// row start, row end, transaction id start and sequence number end.
const CasoColumna casosColumna[] = {
    {"EnteroNoNulo", "id", {}, "[id] int NOT NULL"},
    {"Nulable", "n", {{"is_nullable", "1"}}, "[n] int NULL"},
    {"VarcharConColacion",
     "nombre",
     {{"type_name", "varchar"},
      {"base_type_name", "varchar"},
      {"max_length", "40"},
      {"collation_name", "Modern_Spanish_CI_AS"}},
     "[nombre] varchar(40) COLLATE Modern_Spanish_CI_AS NOT NULL",
     "varchar"},
    {"NvarcharLongitudEnCaracteres",
     "n",
     {{"type_name", "nvarchar"},
      {"base_type_name", "nvarchar"},
      {"max_length", "100"},
      {"collation_name", "Latin1_General_CI_AS"},
      {"is_nullable", "1"}},
     "[n] nvarchar(50) COLLATE Latin1_General_CI_AS NULL",
     "nvarchar"},
    {"NvarcharMax",
     "n",
     {{"type_name", "nvarchar"},
      {"base_type_name", "nvarchar"},
      {"max_length", "-1"},
      {"collation_name", "SQL_Latin1_General_CP1_CI_AS"}},
     "[n] nvarchar(max) COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL",
     "nvarchar"},
    {"NcharYCharFijos",
     "c",
     {{"type_name", "nchar"},
      {"base_type_name", "nchar"},
      {"max_length", "10"},
      {"collation_name", "Latin1_General_BIN"}},
     "[c] nchar(5) COLLATE Latin1_General_BIN NOT NULL",
     "nchar"},
    {"VarbinaryMaxSinColacion",
     "b",
     {{"type_name", "varbinary"},
      {"base_type_name", "varbinary"},
      {"max_length", "-1"},
      {"is_nullable", "1"}},
     "[b] varbinary(max) NULL",
     "varbinary"},
    {"Binary",
     "b",
     {{"type_name", "binary"}, {"base_type_name", "binary"}, {"max_length", "16"}},
     "[b] binary(16) NOT NULL",
     "binary"},
    {"TextYNtextConColacion",
     "x",
     {{"type_name", "ntext"},
      {"base_type_name", "ntext"},
      {"max_length", "16"},
      {"collation_name", "Modern_Spanish_CS_AS"},
      {"is_nullable", "1"}},
     "[x] ntext COLLATE Modern_Spanish_CS_AS NULL",
     "ntext"},
    {"DecimalPrecisionYEscala",
     "importe",
     {{"type_name", "decimal"},
      {"base_type_name", "decimal"},
      {"max_length", "9"},
      {"precision", "18"},
      {"scale", "4"}},
     "[importe] decimal(18, 4) NOT NULL",
     "decimal"},
    {"Datetime2Escala",
     "cuando",
     {{"type_name", "datetime2"},
      {"base_type_name", "datetime2"},
      {"max_length", "7"},
      {"precision", "23"},
      {"scale", "3"}},
     "[cuando] datetime2(3) NOT NULL",
     "datetime2"},
    {"TimeYDatetimeoffset",
     "hora",
     {{"type_name", "datetimeoffset"},
      {"base_type_name", "datetimeoffset"},
      {"max_length", "10"},
      {"precision", "34"},
      {"scale", "7"}},
     "[hora] datetimeoffset(7) NOT NULL",
     "datetimeoffset"},
    {"FloatDoble",
     "f",
     {{"type_name", "float"},
      {"base_type_name", "float"},
      {"max_length", "8"},
      {"precision", "53"}},
     "[f] float NOT NULL",
     "float"},
    {"Real",
     "r",
     {{"type_name", "real"}, {"base_type_name", "real"}, {"max_length", "4"}, {"precision", "24"}},
     "[r] real NOT NULL",
     "real"},
    {"Money",
     "m",
     {{"type_name", "money"},
      {"base_type_name", "money"},
      {"max_length", "8"},
      {"precision", "19"},
      {"scale", "4"}},
     "[m] money NOT NULL",
     "money"},
    {"IdentidadConSemillaEIncremento",
     "id",
     {{"is_identity", "1"}, {"seed_value", "100"}, {"increment_value", "5"}},
     "[id] int IDENTITY(100, 5) NOT NULL"},
    {"IdentidadDecimalGrandeNoParaReplicacion",
     "id",
     {{"type_name", "numeric"},
      {"base_type_name", "numeric"},
      {"precision", "38"},
      {"scale", "0"},
      {"is_identity", "1"},
      {"seed_value", "10000000000000000000000"},
      {"increment_value", "1"},
      {"identity_not_for_replication", "1"}},
     "[id] numeric(38, 0) IDENTITY(10000000000000000000000, 1) NOT FOR REPLICATION NOT NULL",
     "numeric"},
    {"VersionDeFilaEsTimestamp",
     "version",
     {{"type_name", "timestamp"}, {"base_type_name", "timestamp"}, {"max_length", "8"}},
     "[version] rowversion NOT NULL",
     "timestamp",
     true},
    {"Calculada",
     "doble",
     {{"is_computed", "1"}, {"computed_definition", "([id]*(2))"}, {"is_nullable", "1"}},
     "[doble] AS ([id]*(2))",
     "int",
     true},
    {"CalculadaPersistidaNoNula",
     "total",
     {{"is_computed", "1"},
      {"computed_definition", "([a]+[b])"},
      {"is_persisted", "1"},
      {"is_nullable", "0"}},
     "[total] AS ([a]+[b]) PERSISTED NOT NULL",
     "int",
     true},
    {"CalculadaDeTextoNoLlevaColacion",
     "nombre_completo",
     {{"type_name", "nvarchar"},
      {"base_type_name", "nvarchar"},
      {"max_length", "202"},
      {"collation_name", "Modern_Spanish_CI_AS"},
      {"is_computed", "1"},
      {"computed_definition", "(([a]+N' ')+[b])"},
      {"is_nullable", "1"}},
     "[nombre_completo] AS (([a]+N' ')+[b])",
     "nvarchar",
     true},
    {"GeneradaSiempreLaLlenaElServidor",
     "desde",
     {{"type_name", "datetime2"},
      {"base_type_name", "datetime2"},
      {"scale", "7"},
      {"generated_always_type", "1"}},
     "[desde] datetime2(7) GENERATED ALWAYS AS ROW START NOT NULL",
     "datetime2",
     true},
    {"FinDelPeriodoOculta",
     "hasta",
     {{"type_name", "datetime2"},
      {"base_type_name", "datetime2"},
      {"scale", "3"},
      {"generated_always_type", "2"},
      {"is_hidden", "1"}},
     "[hasta] datetime2(3) GENERATED ALWAYS AS ROW END HIDDEN NOT NULL",
     "datetime2",
     true},
    {"IdDeTransaccionDelLibroMayor",
     "transaccion",
     {{"type_name", "bigint"},
      {"base_type_name", "bigint"},
      {"max_length", "8"},
      {"precision", "19"},
      {"generated_always_type", "7"},
      {"is_hidden", "1"}},
     "[transaccion] bigint GENERATED ALWAYS AS TRANSACTION_ID START HIDDEN NOT NULL",
     "bigint",
     true},
    {"NumeroDeSecuenciaFinal",
     "secuencia",
     {{"type_name", "bigint"},
      {"base_type_name", "bigint"},
      {"max_length", "8"},
      {"precision", "19"},
      {"generated_always_type", "10"},
      {"is_nullable", "1"}},
     "[secuencia] bigint GENERATED ALWAYS AS SEQUENCE_NUMBER END NULL",
     "bigint",
     true},
    {"DefaultConNombre",
     "estado",
     {{"default_name", "DF_tabla_estado"}, {"default_definition", "((0))"}},
     "[estado] int CONSTRAINT [DF_tabla_estado] DEFAULT ((0)) NOT NULL"},
    {"RowguidcolConNewid",
     "guid",
     {{"type_name", "uniqueidentifier"},
      {"base_type_name", "uniqueidentifier"},
      {"max_length", "16"},
      {"is_rowguidcol", "1"},
      {"default_name", "DF_guid"},
      {"default_definition", "(newid())"}},
     "[guid] uniqueidentifier CONSTRAINT [DF_guid] DEFAULT (newid()) NOT NULL ROWGUIDCOL",
     "uniqueidentifier"},
    // The table's script creates the alias type first.
    {"TipoAliasConservaSuNombre",
     "telefono",
     {{"type_name", "telefono"},
      {"base_type_name", "varchar"},
      {"type_schema_name", "dbo"},
      {"is_user_defined", "1"},
      {"max_length", "20"},
      {"collation_name", "Modern_Spanish_CI_AS"},
      {"is_nullable", "1"}},
     "[telefono] [dbo].[telefono] COLLATE Modern_Spanish_CI_AS NULL",
     "telefono"},
    {"TipoClrDeUsuarioConSuEsquema",
     "punto",
     {{"type_name", "Punto"},
      {"base_type_name", ""},
      {"type_schema_name", "geo"},
      {"is_user_defined", "1"},
      {"is_assembly_type", "1"},
      {"max_length", "-1"},
      {"is_nullable", "1"}},
     "[punto] [geo].[Punto] NULL",
     "Punto"},
    {"SysnameConColacion",
     "objeto",
     {{"type_name", "sysname"},
      {"base_type_name", "nvarchar"},
      {"max_length", "256"},
      {"collation_name", "SQL_Latin1_General_CP1_CI_AS"}},
     "[objeto] sysname COLLATE SQL_Latin1_General_CP1_CI_AS NOT NULL",
     "sysname"},
    {"XmlTipadoPorColeccion",
     "doc",
     {{"type_name", "xml"},
      {"base_type_name", "xml"},
      {"max_length", "-1"},
      {"xml_collection_id", "65536"},
      {"is_xml_document", "1"},
      {"xml_collection_schema", "dbo"},
      {"xml_collection_name", "Facturas"},
      {"is_nullable", "1"}},
     "[doc] xml(DOCUMENT [dbo].[Facturas]) NULL",
     "xml"},
    {"Dispersa", "s", {{"is_sparse", "1"}, {"is_nullable", "1"}}, "[s] int SPARSE NULL"},
    {"NombreConCorcheteComillaYEnie", "a]b'ñ", {}, "[a]]b'ñ] int NOT NULL"},
};

// The lambda makes each case addressable by name, for example
// Columnas/DefinicionDeColumna.DesdeLasFilasDeSysColumns/Money, which a test filter can pick;
// without it the cases would be numbered and would shift whenever one is inserted.
INSTANTIATE_TEST_SUITE_P(Columnas, DefinicionDeColumna, ::testing::ValuesIn(casosColumna),
                         [](const auto &info) { return std::string(info.param.nombre); });

// --- Whole table scripts ----------------------------------------------------------

struct CasoTabla
{
    // Used as the test name's suffix, under the same uniqueness and character rules as in
    // CasoColumna.
    const char *nombre;
    // A function rather than a finished fixture, so the catalog is built inside the running test,
    // each case gets a fresh one, and several cases can share a builder: padreEHija serves both
    // the child and the parent case.
    std::function<Base()> catalogo;
    int tabla; // position in the fixture's tables
    // The whole script, with line breaks and GO separators included, so a change in spacing alone
    // makes the case fail.
    const char *script;
};

class ScriptDeTabla : public ::testing::TestWithParam<CasoTabla>
{
};

TEST_P(ScriptDeTabla, TextoExacto)
{
    // The Base returned by catalogo() is a temporary that is destroyed at the end of this
    // statement. The tables are used after that, so they must own their data and not point back
    // into the fixture's rows.
    const std::vector<catalogo::Table> tablas = leer(GetParam().catalogo());
    // at() throws on a position outside the fixture, and a negative position cast to size_t
    // becomes huge and throws as well, so a wrong index fails the case instead of reading past the
    // end. ScriptTableFlags yields both the drop and the creation.
    EXPECT_EQ(t(catalogo::scriptTable(tablas.at(size_t(GetParam().tabla)), ScriptTableFlags)),
              std::string(GetParam().script));
}

// The plainest table: an identity column and a clustered primary key whose generated-looking name
// must be kept as it is, not left for the server to invent again.
Base clientes()
{
    Base b;
    b.tabla(1, QStringLiteral("clientes"))
        .columna(1, 1, QStringLiteral("id"),
                 {{"is_identity", "1"}, {"seed_value", "1"}, {"increment_value", "1"}})
        .columna(1, 2, QStringLiteral("nombre"),
                 {{"type_name", "varchar"},
                  {"base_type_name", "varchar"},
                  {"max_length", "40"},
                  {"collation_name", "Modern_Spanish_CI_AS"}})
        .clave(1, QStringLiteral("PK__clientes__3213E83F"), QStringLiteral("PK"), 1, 1,
               QStringLiteral("id"));
    return b;
}

// Exercises how constraints are grouped and placed. Column ids jump from 3 to 5, as they do after
// a column has been dropped, so an id gives an order but must not be used as an index into the
// columns.
Base conClavesCompuestasYChecks()
{
    Base b;
    // Each clave call adds one row per key column, and rows with the same constraint name merge
    // into one key: PK_lineas has two rows, with ordinals 1 and 2. The number before the ordinal
    // is the index type, 1 for CLUSTERED and 2 for NONCLUSTERED, and a final true makes the column
    // DESC. The final true of check marks a disabled constraint, which has to leave CREATE TABLE
    // and come back as two ALTER TABLE statements.
    b.tabla(7, QStringLiteral("lineas"))
        .columna(7, 1, QStringLiteral("pedido"))
        .columna(7, 2, QStringLiteral("linea"),
                 {{"type_name", "smallint"}, {"base_type_name", "smallint"}, {"max_length", "2"}})
        .columna(7, 3, QStringLiteral("codigo"),
                 {{"type_name", "nvarchar"},
                  {"base_type_name", "nvarchar"},
                  {"max_length", "20"},
                  {"collation_name", "Latin1_General_CI_AS"}})
        .columna(7, 5, QStringLiteral("cantidad"),
                 {{"default_name", "DF_lineas_cantidad"}, {"default_definition", "((1))"}})
        .clave(7, QStringLiteral("PK_lineas"), QStringLiteral("PK"), 2, 1, QStringLiteral("pedido"))
        .clave(7, QStringLiteral("PK_lineas"), QStringLiteral("PK"), 2, 2, QStringLiteral("linea"),
               true)
        .clave(7, QStringLiteral("UQ_lineas_codigo"), QStringLiteral("UQ"), 1, 1,
               QStringLiteral("codigo"))
        .check(7, QStringLiteral("CK_lineas_cantidad"), QStringLiteral("([cantidad]>(0))"))
        .check(7, QStringLiteral("CK_lineas_vieja"), QStringLiteral("([linea]<(1000))"), true);
    return b;
}

// Two foreign keys from one table to the same parent, one enabled and one disabled, so that the
// enabled one is expected inside CREATE TABLE and the disabled one after it. The two numbers after
// the referenced table are the delete and update actions: 1, 0 gives ON DELETE CASCADE with no
// update clause, and 2, 3 gives ON DELETE SET NULL ON UPDATE SET DEFAULT.
Base padreEHija()
{
    Base b;
    // The order of the tabla calls fixes the positions that tests use: hija is 0 and padre is 1,
    // in casosTabla and in NoDependeDeLasOtrasTablasDeLaBase alike. Swapping them would make those
    // tests look at the wrong table.
    b.tabla(1, QStringLiteral("hija"))
        .tabla(2, QStringLiteral("padre"))
        .columna(1, 1, QStringLiteral("id"))
        .columna(1, 2, QStringLiteral("padre"))
        .columna(2, 1, QStringLiteral("id"))
        .clave(1, QStringLiteral("PK_hija"), QStringLiteral("PK"), 1, 1, QStringLiteral("id"))
        .clave(2, QStringLiteral("PK_padre"), QStringLiteral("PK"), 1, 1, QStringLiteral("id"))
        .check(1, QStringLiteral("CK_hija_id"), QStringLiteral("([id]>(0))"))
        // In the query's order: by name.
        .foranea(1, 51, QStringLiteral("fk_hija_padre_vieja"), QStringLiteral("dbo"),
                 QStringLiteral("padre"), 2, 3, 1, QStringLiteral("padre"), QStringLiteral("id"),
                 true)
        .foranea(1, 50, QStringLiteral("fk_padre"), QStringLiteral("dbo"), QStringLiteral("padre"),
                 1, 0, 1, QStringLiteral("padre"), QStringLiteral("id"));
    return b;
}

// Names that need both kinds of escaping. Inside brackets a ] is doubled, and inside an N'...'
// literal a quote is doubled. The table name therefore appears as [Año ]]'x] in the DROP statement
// but as [Año ]]''x] within OBJECT_ID, where both rules apply at once.
Base nombresRaros()
{
    Base b;
    // The optional third argument is the schema. The other fixtures that leave it out land in dbo,
    // for which the scripts contain no CREATE SCHEMA line.
    b.tabla(3, QStringLiteral("Año ]'x"), QStringLiteral("ventas'ñ"))
        .columna(3, 1, QStringLiteral("cód]igo"),
                 {{"type_name", "char"},
                  {"base_type_name", "char"},
                  {"max_length", "3"},
                  {"collation_name", "Modern_Spanish_CI_AS"}})
        .clave(3, QStringLiteral("PK ]'ñ"), QStringLiteral("PK"), 1, 1, QStringLiteral("cód]igo"));
    return b;
}

// A key that points at its own table can stay inside CREATE TABLE, because the primary key it
// needs is declared in the same statement. Both actions are 0, so no ON DELETE or ON UPDATE clause
// is expected.
Base autoReferencia()
{
    Base b;
    b.tabla(4, QStringLiteral("empleados"))
        .columna(4, 1, QStringLiteral("id"))
        .columna(4, 2, QStringLiteral("jefe"), {{"is_nullable", "1"}})
        .clave(4, QStringLiteral("PK_empleados"), QStringLiteral("PK"), 1, 1, QStringLiteral("id"))
        .foranea(4, 60, QStringLiteral("FK_jefe"), QStringLiteral("dbo"),
                 QStringLiteral("empleados"), 0, 0, 1, QStringLiteral("jefe"),
                 QStringLiteral("id"));
    return b;
}

// A system-versioned table whose period starts at a visible column and ends
// at a hidden one, its history in another schema under a name of its own.
Base versionada()
{
    // The shared fixture brings the current table under id 1 and its history under id 2; the ids
    // passed to columna and cambiarTabla in this and the next builder depend on that.
    Base b = Base::preciosVersionados();
    const Valores importe = {{"type_name", "decimal"},
                             {"base_type_name", "decimal"},
                             {"max_length", "9"},
                             {"precision", "10"},
                             {"scale", "2"}};
    // The column goes into both tables because the server demands that a history table match the
    // columns of its current table. Its id is 4, after the id column and the two period columns,
    // so it is scripted last.
    b.columna(1, 4, QStringLiteral("importe"), importe)
        .columna(2, 4, QStringLiteral("importe"), importe);
    return b;
}

// Its versioning switched off: the period stays, and so do the generated
// columns; the former history is a table of its own.
Base conPeriodoSinVersionar()
{
    // Both rows have to change. Table 1 loses its versioned state and its link to the history, and
    // table 2 must stop being marked as history, or it would not be read as an ordinary user
    // table.
    Base b = versionada();
    b.cambiarTabla(1, {{"temporal_type", "0"}, {"history_table_id", ""}})
        .cambiarTabla(2, {{"temporal_type", "0"}});
    return b;
}

// In a schema of its own, with the history the server named for it and a
// retention period of six months.
Base versionadaConRetencion()
{
    // The ids passed to versionada are the current table, its history, and the two period columns,
    // so 2 and 3 must match the ids of valido_desde and valido_hasta below. Retention 6 with unit
    // 5 becomes HISTORY_RETENTION_PERIOD = 6 MONTHS. The history table gets no columns here, since
    // the current table's script needs just its schema and name.
    Base b;
    b.tabla(5, QStringLiteral("pedidos"), QStringLiteral("ventas"))
        .tabla(6, QStringLiteral("MSSQL_TemporalHistoryFor_5"), QStringLiteral("ventas"))
        .versionada(5, 6, 2, 3)
        .cambiarTabla(5,
                      {{"history_retention_period", "6"}, {"history_retention_period_unit", "5"}})
        .columna(5, 1, QStringLiteral("numero"))
        .columna(5, 2, QStringLiteral("valido_desde"), columnaDePeriodo(1, true, 2))
        .columna(5, 3, QStringLiteral("valido_hasta"), columnaDePeriodo(2, true, 2))
        .clave(5, QStringLiteral("PK_pedidos"), QStringLiteral("PK"), 1, 1,
               QStringLiteral("numero"));
    return b;
}

// Inside CREATE TABLE the order is columns, keys, checks, foreign keys, period; disabled
// constraints follow as ALTER statements. A versioned drop is one batch because @historial does
// not outlive a GO. It reads the history's name before switching versioning off, as the link is
// gone afterwards, and also drops a table bearing the source's history name, which may differ from
// the destination's. nvarchar(517) fits two QUOTENAME results of up to 258 characters and the dot:
// 258 + 1 + 258.
const CasoTabla casosTabla[] = {
    {"ClavePrimariaAgrupadaEIdentidad", clientes, 0,
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[clientes]') AND "
     "type = N'U') "
     "DROP TABLE [dbo].[clientes]\n"
     "GO\n"
     "CREATE TABLE [dbo].[clientes] (\n"
     "    [id] int IDENTITY(1, 1) NOT NULL,\n"
     "    [nombre] varchar(40) COLLATE Modern_Spanish_CI_AS NOT NULL,\n"
     "    CONSTRAINT [PK__clientes__3213E83F] PRIMARY KEY CLUSTERED ([id] ASC)\n"
     ")\n"
     "GO\n"},
    {"ClaveCompuestaNoAgrupadaUnicaYChecks", conClavesCompuestasYChecks, 0,
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[lineas]') AND type "
     "= N'U') "
     "DROP TABLE [dbo].[lineas]\n"
     "GO\n"
     "CREATE TABLE [dbo].[lineas] (\n"
     "    [pedido] int NOT NULL,\n"
     "    [linea] smallint NOT NULL,\n"
     "    [codigo] nvarchar(10) COLLATE Latin1_General_CI_AS NOT NULL,\n"
     "    [cantidad] int CONSTRAINT [DF_lineas_cantidad] DEFAULT ((1)) NOT NULL,\n"
     "    CONSTRAINT [PK_lineas] PRIMARY KEY NONCLUSTERED ([pedido] ASC, [linea] DESC),\n"
     "    CONSTRAINT [UQ_lineas_codigo] UNIQUE CLUSTERED ([codigo] ASC),\n"
     "    CONSTRAINT [CK_lineas_cantidad] CHECK ([cantidad]>(0))\n"
     ")\n"
     "ALTER TABLE [dbo].[lineas] WITH NOCHECK ADD CONSTRAINT [CK_lineas_vieja] CHECK "
     "([linea]<(1000))\n"
     "ALTER TABLE [dbo].[lineas] NOCHECK CONSTRAINT [CK_lineas_vieja]\n"
     "GO\n"},
    {"LaHijaLlevaSusClavesForaneasTrasLaPrimariaYLosChecks", padreEHija, 0,
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[hija]') AND type = "
     "N'U') "
     "DROP TABLE [dbo].[hija]\n"
     "GO\n"
     "CREATE TABLE [dbo].[hija] (\n"
     "    [id] int NOT NULL,\n"
     "    [padre] int NOT NULL,\n"
     "    CONSTRAINT [PK_hija] PRIMARY KEY CLUSTERED ([id] ASC),\n"
     "    CONSTRAINT [CK_hija_id] CHECK ([id]>(0)),\n"
     "    CONSTRAINT [fk_padre] FOREIGN KEY ([padre]) REFERENCES [dbo].[padre] ([id]) "
     "ON DELETE CASCADE\n"
     ")\n"
     "ALTER TABLE [dbo].[hija] WITH NOCHECK ADD CONSTRAINT [fk_hija_padre_vieja] FOREIGN KEY "
     "([padre]) REFERENCES [dbo].[padre] ([id]) ON DELETE SET NULL ON UPDATE SET DEFAULT\n"
     "ALTER TABLE [dbo].[hija] NOCHECK CONSTRAINT [fk_hija_padre_vieja]\n"
     "GO\n"},
    // A table other tables refer to: its drop is its own alone, so while they
    // still refer to it the server refuses the drop.
    {"ElPadreNoTocaLasClavesQueLoNombran", padreEHija, 1,
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[padre]') AND type "
     "= N'U') "
     "DROP TABLE [dbo].[padre]\n"
     "GO\n"
     "CREATE TABLE [dbo].[padre] (\n"
     "    [id] int NOT NULL,\n"
     "    CONSTRAINT [PK_padre] PRIMARY KEY CLUSTERED ([id] ASC)\n"
     ")\n"
     "GO\n"},
    {"AutoReferenciaDentroDeSuCreateTable", autoReferencia, 0,
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[empleados]') AND "
     "type = N'U') "
     "DROP TABLE [dbo].[empleados]\n"
     "GO\n"
     "CREATE TABLE [dbo].[empleados] (\n"
     "    [id] int NOT NULL,\n"
     "    [jefe] int NULL,\n"
     "    CONSTRAINT [PK_empleados] PRIMARY KEY CLUSTERED ([id] ASC),\n"
     "    CONSTRAINT [FK_jefe] FOREIGN KEY ([jefe]) REFERENCES [dbo].[empleados] ([id])\n"
     ")\n"
     "GO\n"},
    {"EsquemaPropioYNombresConCorcheteComillaYEnie", nombresRaros, 0,
     "IF SCHEMA_ID(N'ventas''ñ') IS NULL EXEC(N'CREATE SCHEMA [ventas''ñ]')\n"
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[ventas''ñ].[Año ]]''x]') "
     "AND type = N'U') "
     "DROP TABLE [ventas'ñ].[Año ]]'x]\n"
     "GO\n"
     "CREATE TABLE [ventas'ñ].[Año ]]'x] (\n"
     "    [cód]]igo] char(3) COLLATE Modern_Spanish_CI_AS NOT NULL,\n"
     "    CONSTRAINT [PK ]]'ñ] PRIMARY KEY CLUSTERED ([cód]]igo] ASC)\n"
     ")\n"
     "GO\n"},
    // Its drop switches the destination's versioning off and takes its
    // history with it, in one transaction; it is created versioned into a
    // history of the source's name, which the server makes empty.
    {"VersionadaConPeriodoVisibleYOcultoEHistorialEnOtroEsquema", versionada, 0,
     "BEGIN TRANSACTION\n"
     "DECLARE @historial nvarchar(517)\n"
     "SELECT @historial = QUOTENAME(SCHEMA_NAME(h.schema_id)) + N'.' + QUOTENAME(h.name)\n"
     "FROM sys.tables AS v JOIN sys.tables AS h ON h.object_id = v.history_table_id\n"
     "WHERE v.object_id = OBJECT_ID(N'[dbo].[precios]') AND v.temporal_type = 2\n"
     "IF @historial IS NOT NULL ALTER TABLE [dbo].[precios] SET (SYSTEM_VERSIONING = OFF)\n"
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[precios]') AND "
     "type = N'U') DROP TABLE [dbo].[precios]\n"
     "IF @historial IS NOT NULL EXEC (N'DROP TABLE ' + @historial)\n"
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = "
     "OBJECT_ID(N'[archivo].[precios_antes]') "
     "AND type = N'U') DROP TABLE [archivo].[precios_antes]\n"
     "COMMIT TRANSACTION\n"
     "GO\n"
     "IF SCHEMA_ID(N'archivo') IS NULL EXEC(N'CREATE SCHEMA [archivo]')\n"
     "CREATE TABLE [dbo].[precios] (\n"
     "    [id] int NOT NULL,\n"
     "    [desde] datetime2(7) GENERATED ALWAYS AS ROW START NOT NULL,\n"
     "    [hasta] datetime2(7) GENERATED ALWAYS AS ROW END HIDDEN NOT NULL,\n"
     "    [importe] decimal(10, 2) NOT NULL,\n"
     "    CONSTRAINT [PK_precios] PRIMARY KEY CLUSTERED ([id] ASC),\n"
     "    PERIOD FOR SYSTEM_TIME ([desde], [hasta])\n"
     ") WITH (SYSTEM_VERSIONING = ON (HISTORY_TABLE = [archivo].[precios_antes], "
     "DATA_CONSISTENCY_CHECK = ON))\n"
     "GO\n"},
    {"PeriodoSinVersionarSeBorraComoCualquierTabla", conPeriodoSinVersionar, 0,
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[precios]') AND "
     "type = N'U') DROP TABLE [dbo].[precios]\n"
     "GO\n"
     "CREATE TABLE [dbo].[precios] (\n"
     "    [id] int NOT NULL,\n"
     "    [desde] datetime2(7) GENERATED ALWAYS AS ROW START NOT NULL,\n"
     "    [hasta] datetime2(7) GENERATED ALWAYS AS ROW END HIDDEN NOT NULL,\n"
     "    [importe] decimal(10, 2) NOT NULL,\n"
     "    CONSTRAINT [PK_precios] PRIMARY KEY CLUSTERED ([id] ASC),\n"
     "    PERIOD FOR SYSTEM_TIME ([desde], [hasta])\n"
     ")\n"
     "GO\n"},
    {"VersionadaConRetencionYHistorialEnSuEsquema", versionadaConRetencion, 0,
     "IF SCHEMA_ID(N'ventas') IS NULL EXEC(N'CREATE SCHEMA [ventas]')\n"
     "BEGIN TRANSACTION\n"
     "DECLARE @historial nvarchar(517)\n"
     "SELECT @historial = QUOTENAME(SCHEMA_NAME(h.schema_id)) + N'.' + QUOTENAME(h.name)\n"
     "FROM sys.tables AS v JOIN sys.tables AS h ON h.object_id = v.history_table_id\n"
     "WHERE v.object_id = OBJECT_ID(N'[ventas].[pedidos]') AND v.temporal_type = 2\n"
     "IF @historial IS NOT NULL ALTER TABLE [ventas].[pedidos] SET (SYSTEM_VERSIONING = OFF)\n"
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[ventas].[pedidos]') AND "
     "type = N'U') DROP TABLE [ventas].[pedidos]\n"
     "IF @historial IS NOT NULL EXEC (N'DROP TABLE ' + @historial)\n"
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = "
     "OBJECT_ID(N'[ventas].[MSSQL_TemporalHistoryFor_5]') AND type = N'U') DROP TABLE "
     "[ventas].[MSSQL_TemporalHistoryFor_5]\n"
     "COMMIT TRANSACTION\n"
     "GO\n"
     "CREATE TABLE [ventas].[pedidos] (\n"
     "    [numero] int NOT NULL,\n"
     "    [valido_desde] datetime2(2) GENERATED ALWAYS AS ROW START HIDDEN NOT NULL,\n"
     "    [valido_hasta] datetime2(2) GENERATED ALWAYS AS ROW END HIDDEN NOT NULL,\n"
     "    CONSTRAINT [PK_pedidos] PRIMARY KEY CLUSTERED ([numero] ASC),\n"
     "    PERIOD FOR SYSTEM_TIME ([valido_desde], [valido_hasta])\n"
     ") WITH (SYSTEM_VERSIONING = ON (HISTORY_TABLE = [ventas].[MSSQL_TemporalHistoryFor_5], "
     "DATA_CONSISTENCY_CHECK = ON, HISTORY_RETENTION_PERIOD = 6 MONTHS))\n"
     "GO\n"},
};

// ValuesIn takes the array whole, so a case added to casosTabla runs without any further
// registration.
INSTANTIATE_TEST_SUITE_P(Tablas, ScriptDeTabla, ::testing::ValuesIn(casosTabla),
                         [](const auto &info) { return std::string(info.param.nombre); });

// Guards the rule that a table's script is a function of that table alone, whatever else was read
// or scripted with it.
TEST(ScriptDeTablaSola, NoDependeDeLasOtrasTablasDeLaBase)
{
    // The same table read alone and among tables that refer to it.
    Base sola;
    // Repeats the parent's rows from padreEHija exactly. If the parent changes there, it must
    // change here too, or the comparison below fails for a reason unrelated to independence.
    sola.tabla(2, QStringLiteral("padre"))
        .columna(2, 1, QStringLiteral("id"))
        .clave(2, QStringLiteral("PK_padre"), QStringLiteral("PK"), 1, 1, QStringLiteral("id"));
    const std::vector<catalogo::Table> conHija = leer(padreEHija());
    const QString padre = catalogo::scriptTable(conHija.at(1), ScriptTableFlags);
    // The result is dropped on purpose: scripting the child between two scripts of the parent
    // shows that scriptTable keeps no state from one call that would alter the next.
    catalogo::scriptTable(conHija.at(0), ScriptTableFlags);
    EXPECT_EQ(t(catalogo::scriptTable(conHija.at(1), ScriptTableFlags)), t(padre));
    EXPECT_EQ(t(catalogo::scriptTable(leer(sola).at(0), ScriptTableFlags)), t(padre));
    // Neither the parent's name nor its key contains the word, so any occurrence would mean that
    // the child's foreign keys had leaked into the parent's drop or creation.
    EXPECT_FALSE(padre.contains(QStringLiteral("hija"))) << t(padre);
}

// Follows the history table from reading to dropping: it gets a kind of its own, its name is
// attached to the current table, and the drop-only script covers both tables.
TEST(TablaVersionada, SuHistorialNoEsTablaDeUsuarioYSuBorradoSoloLlevaAmbas)
{
    const std::vector<catalogo::Table> tablas = leer(versionada());
    ASSERT_EQ(tablas.size(), 2u);
    EXPECT_EQ(tablas[0].info.typeOf, TableKind::User);
    EXPECT_EQ(tablas[1].info.typeOf, catalogo::HistoryTableTypeOf);
    // Protects the check above it: were the two constants equal, a history table would pass for a
    // user table and the previous lines could not tell the difference.
    EXPECT_NE(catalogo::HistoryTableTypeOf, TableKind::User);
    // The catalog row links the two tables by id; the current table must end up with the history's
    // schema and name, because that is what HISTORY_TABLE is written from.
    EXPECT_EQ(t(tablas[0].history.schema + QLatin1Char('.') + tablas[0].history.name),
              "archivo.precios_antes");
    // Dropped alone (a destination's table that others refer to, ahead of
    // its creation): the same batch as in its whole script.
    const QString soloBorrado = catalogo::scriptTable(tablas[0], ScriptDrops);
    // An empty string would also pass startsWith, so this check needs the ones below, which pin
    // the drop's opening line and its batch count.
    EXPECT_TRUE(catalogo::scriptTable(tablas[0], ScriptTableFlags).startsWith(soloBorrado))
        << t(soloBorrado);
    // One separator means one batch. A GO inside the transaction would discard the @historial
    // variable that the later statements still use.
    EXPECT_EQ(soloBorrado.count(QStringLiteral("\nGO\n")), 1);
    EXPECT_TRUE(soloBorrado.startsWith(QStringLiteral("BEGIN TRANSACTION\n"))) << t(soloBorrado);
    EXPECT_FALSE(soloBorrado.contains(QStringLiteral("CREATE"))) << t(soloBorrado);
    // Once the former history is a table of its own, it is a user table.
    EXPECT_EQ(leer(conPeriodoSinVersionar())[1].info.typeOf, TableKind::User);
}

// Where the history table is not among the tables read (no permission on
// it), the server names the new one.
TEST(TablaVersionada, SinSuHistorialEnLaLecturaElServidorLoNombra)
{
    Base b = versionada();
    // No table in the fixture has id 99, so the lookup finds nothing, even though
    // archivo.precios_antes is still among the rows read.
    b.cambiarTabla(1, {{"history_table_id", "99"}});
    const QString script = catalogo::scriptTable(leer(b).at(0), ScriptTableFlags);
    // Matches the end of the statement in full, so it also rules out a HISTORY_TABLE or
    // DATA_CONSISTENCY_CHECK option within the parentheses.
    EXPECT_TRUE(script.contains(QStringLiteral("\n) WITH (SYSTEM_VERSIONING = ON)\nGO\n")))
        << t(script);
    // Covers three places at once: the CREATE SCHEMA line, the drop by name and the HISTORY_TABLE
    // option must all be gone when the history is unknown.
    EXPECT_FALSE(script.contains(QStringLiteral("archivo"))) << t(script);
    // The destination's own history is still dropped, because its name is looked up on the server
    // when the script runs and does not depend on what was read from the source.
    EXPECT_TRUE(script.contains(QStringLiteral("EXEC (N'DROP TABLE ' + @historial)"))) << t(script);
}

TEST(ScriptDeTablaColaciones, CadaClausulaEsCollateUnEspacioYElNombre)
{
    // The copy strips exactly "COLLATE " + name; nothing else may spell the clause.
    const std::vector<catalogo::Table> tablas = leer(conClavesCompuestasYChecks());
    const QString script = catalogo::scriptTable(tablas[0], ScriptTableFlags);
    // Of the four columns just codigo has a collation, so one occurrence is expected. Together
    // with the next count it shows that every COLLATE in the script has the exact form the copy
    // removes.
    EXPECT_EQ(script.count(QStringLiteral("COLLATE")), 1);
    // The space after the name is part of the pattern: it proves that the name ends there and is
    // followed directly by the nullability.
    EXPECT_EQ(script.count(QStringLiteral("COLLATE Latin1_General_CI_AS ")), 1);
}

// --- Functions and procedures ----------------------------------------------------------

struct CasoModulo
{
    const char *nombre;
    // One catalog row in the column order of cabeceraModulos(): object id, name, schema, type,
    // definition, and the ANSI_NULLS and QUOTED_IDENTIFIER settings as 1 or 0. The type is written
    // "P " with its trailing blank because the catalog column is two characters wide.
    QStringList fila;
    // Selects the object types listed in the drop's condition and the verb, DROP FUNCTION or DROP
    // PROCEDURE. It has to agree with the type in fila, since the test passes it on without
    // deriving it from the row.
    bool esFuncion;
    const char *script;
};

class ScriptDeModulo : public ::testing::TestWithParam<CasoModulo>
{
};

TEST_P(ScriptDeModulo, TextoExacto)
{
    // The header must be in place before the row is added, as it gives the row's values their
    // column names.
    Vista v(cabeceraModulos());
    v.fila(GetParam().fila);
    const std::vector<catalogo::Module> m = catalogo::readModules(v);
    ASSERT_EQ(m.size(), 1u);
    // The kind goes in twice, as the boolean and through the flags, and both are taken from the
    // same field so that they cannot contradict each other.
    EXPECT_EQ(t(catalogo::scriptModule(m[0], GetParam().esFuncion,
                                       GetParam().esFuncion ? ScriptFunctionFlags
                                                            : ScriptProcedureFlags)),
              std::string(GetParam().script));
}

// The definition is kept as stored, including \r\n and a final line break, which is why the second
// case shows a blank line before GO. Just its name may be rewritten: viejo becomes [dbo].[nuevo],
// and alta stored in rrhh becomes [rrhh].alta, while doblar in dbo stays unqualified. SET lines
// get their own batch because CREATE PROCEDURE and CREATE FUNCTION must open theirs. Settings that
// were OFF are put back to ON afterwards, as they would otherwise last for the rest of the
// session.
const CasoModulo casosModulo[] = {
    {"FuncionEscalar",
     {"10", "doblar", "dbo", "FN",
      "CREATE FUNCTION doblar(@x INT) RETURNS INT AS BEGIN RETURN @x * 2 END", "1", "1"},
     true,
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[doblar]') AND type "
     "IN "
     "(N'FN', N'IF', N'TF', N'FS', N'FT')) DROP FUNCTION [dbo].[doblar]\n"
     "SET ANSI_NULLS ON\n"
     "SET QUOTED_IDENTIFIER ON\n"
     "GO\n"
     "CREATE FUNCTION doblar(@x INT) RETURNS INT AS BEGIN RETURN @x * 2 END\n"
     "GO\n"},
    {"ProcedimientoConAjustesApagadosLosRestaura",
     {"11", "sp_precio", "dbo", "P ", "create procedure sp_precio as\nselect \"x\" = 1\n", "0",
      "0"},
     false,
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[sp_precio]') AND "
     "type IN "
     "(N'P', N'PC', N'RF')) DROP PROCEDURE [dbo].[sp_precio]\n"
     "SET ANSI_NULLS OFF\n"
     "SET QUOTED_IDENTIFIER OFF\n"
     "GO\n"
     "create procedure sp_precio as\nselect \"x\" = 1\n\n"
     "GO\n"
     "SET ANSI_NULLS ON\n"
     "SET QUOTED_IDENTIFIER ON\n"
     "GO\n"},
    {"ProcedimientoDeOtroEsquemaConComilla",
     {"12", "alta'ñ", "rrhh", "P ", "CREATE PROCEDURE rrhh.[alta'ñ] AS SELECT 1", "1", "1"},
     false,
     "IF SCHEMA_ID(N'rrhh') IS NULL EXEC(N'CREATE SCHEMA [rrhh]')\n"
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[rrhh].[alta''ñ]') AND "
     "type IN "
     "(N'P', N'PC', N'RF')) DROP PROCEDURE [rrhh].[alta'ñ]\n"
     "SET ANSI_NULLS ON\n"
     "SET QUOTED_IDENTIFIER ON\n"
     "GO\n"
     "CREATE PROCEDURE rrhh.[alta'ñ] AS SELECT 1\n"
     "GO\n"},
    // sp_rename leaves the old name in the text: the module is created under
    // its name of today, so the next run's drop finds it.
    {"ModuloRenombradoTomaSuNombreDeHoy",
     {"14", "nuevo", "dbo", "P ", "/* alta */\r\nCREATE PROCEDURE dbo.viejo\r\nAS SELECT 1", "1",
      "1"},
     false,
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[nuevo]') AND "
     "type IN "
     "(N'P', N'PC', N'RF')) DROP PROCEDURE [dbo].[nuevo]\n"
     "SET ANSI_NULLS ON\n"
     "SET QUOTED_IDENTIFIER ON\n"
     "GO\n"
     "/* alta */\r\nCREATE PROCEDURE [dbo].[nuevo]\r\nAS SELECT 1\n"
     "GO\n"},
    // Created without a schema by a user whose default schema was rrhh.
    {"SinEsquemaEnElTextoGanaElSuyo",
     {"15", "alta", "rrhh", "P ", "CREATE PROCEDURE alta AS SELECT 1", "1", "1"},
     false,
     "IF SCHEMA_ID(N'rrhh') IS NULL EXEC(N'CREATE SCHEMA [rrhh]')\n"
     "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[rrhh].[alta]') AND "
     "type IN "
     "(N'P', N'PC', N'RF')) DROP PROCEDURE [rrhh].[alta]\n"
     "SET ANSI_NULLS ON\n"
     "SET QUOTED_IDENTIFIER ON\n"
     "GO\n"
     "CREATE PROCEDURE [rrhh].alta AS SELECT 1\n"
     "GO\n"},
};

INSTANTIATE_TEST_SUITE_P(Modulos, ScriptDeModulo, ::testing::ValuesIn(casosModulo),
                         [](const auto &info) { return std::string(info.param.nombre); });

// Without a definition no creation can be written, so the writer must raise an error; returning
// the drop alone would delete the destination's module and put nothing back.
TEST(ScriptDeModuloCifrado, NoSePuedeGenerarYLoDice)
{
    Vista v(cabeceraModulos());
    v.fila({"13", "secreto", "dbo", "P ", "", "1", "1"}); // definition NULL: WITH ENCRYPTION
    const std::vector<catalogo::Module> m = catalogo::readModules(v);
    // A try block instead of EXPECT_THROW, because the message is examined as well. An exception
    // of another type is not caught here and fails the test through GoogleTest.
    try {
        catalogo::scriptModule(m.at(0), false, ScriptProcedureFlags);
        FAIL() << "un modulo cifrado no tiene script";
    } catch (const ScriptUnavailableError &e) {
        // The message must carry the schema-qualified, bracketed name, so the user can tell which
        // module could not be scripted.
        EXPECT_TRUE(e.Description().contains(QStringLiteral("[dbo].[secreto]")))
            << t(e.Description());
    }
}

} // namespace

namespace {

// The indexes no constraint stands for, and the alias types the columns
// use, as the table's script carries them.
TEST(ScriptDeTablaConIndicesYTiposAlias, CreaElTipoAntesYLosIndicesDespues)
{
    // Built by hand because the Base fixtures above supply no indexes or alias types; fields that
    // are not set keep the defaults of the structures.
    catalogo::Table tabla;
    tabla.info = {QStringLiteral("t"), QStringLiteral("dbo"), TableKind::User};
    catalogo::Column id;
    id.name = QStringLiteral("id");
    id.typeName = QStringLiteral("int");
    id.nullable = false;
    // Nullability is left at its default, which is expected to print as NULL. The alias type
    // itself is created NOT NULL, so the script has to state the column's own nullability to
    // override it.
    catalogo::Column codigo;
    codigo.name = QStringLiteral("codigo");
    codigo.typeName = QStringLiteral("codigo");
    codigo.typeSchema = QStringLiteral("dbo");
    // This flag makes the type print as [dbo].[codigo]; the name equals the column's, so the two
    // can be told apart in the script just by the schema prefix.
    codigo.userDefinedType = true;
    tabla.columns = {id, codigo};
    // A primary key that is not clustered, which leaves the table's single clustered slot free for
    // IX_t_codigo.
    tabla.keys.push_back({QStringLiteral("PK_t"), true, false, false, {{QStringLiteral("id"), false}}});
    // The length is in bytes here too: 40 gives nvarchar(20). The final false is the type's
    // nullability and prints as NOT NULL.
    tabla.aliasTypes.push_back(
        {QStringLiteral("dbo"), QStringLiteral("codigo"), QStringLiteral("nvarchar"), 40, 0, 0, false});
    catalogo::Index agrupado;
    agrupado.name = QStringLiteral("IX_t_codigo");
    agrupado.clustered = true;
    agrupado.columns = {{QStringLiteral("codigo"), false, false}};
    catalogo::Index filtrado;
    // The bracket in the name must be doubled in CREATE INDEX just as in table names, giving
    // [UX_t]]x].
    filtrado.name = QStringLiteral("UX_t]x");
    filtrado.unique = true;
    filtrado.filter = QStringLiteral("([codigo] IS NOT NULL)");
    filtrado.fillFactor = 80;
    // The first flag of an index column is descending and the second is included: id becomes [id]
    // DESC in the key, and codigo moves to the INCLUDE list, where no direction is printed.
    filtrado.columns = {{QStringLiteral("id"), true, false}, {QStringLiteral("codigo"), false, true}};
    tabla.indexes = {agrupado, filtrado};

    // The type is created between the drop and CREATE TABLE, since the column refers to it, and
    // under a TYPE_ID test because other tables may already use it. The indexes come after the
    // table, in the same batch. WITH (FILLFACTOR = 80) appears just for the index that set it.
    EXPECT_EQ(t(catalogo::scriptTable(tabla, ScriptTableFlags)),
              "IF EXISTS (SELECT 1 FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[t]') AND "
              "type = N'U') DROP TABLE [dbo].[t]\n"
              "GO\n"
              "IF TYPE_ID(N'[dbo].[codigo]') IS NULL CREATE TYPE [dbo].[codigo] FROM nvarchar(20) "
              "NOT NULL\n"
              "CREATE TABLE [dbo].[t] (\n"
              "    [id] int NOT NULL,\n"
              "    [codigo] [dbo].[codigo] NULL,\n"
              "    CONSTRAINT [PK_t] PRIMARY KEY NONCLUSTERED ([id] ASC)\n"
              ")\n"
              "CREATE CLUSTERED INDEX [IX_t_codigo] ON [dbo].[t] ([codigo] ASC)\n"
              "CREATE UNIQUE NONCLUSTERED INDEX [UX_t]]x] ON [dbo].[t] ([id] DESC) INCLUDE "
              "([codigo]) WHERE ([codigo] IS NOT NULL) WITH (FILLFACTOR = 80)\n"
              "GO\n");
}

// A key left out of the table's script comes back as its own statement,
// trusted or not as in the source.
TEST(ScriptDeTablaSinUnaClave, LaClaveDejadaFueraSeAgregaAparte)
{
    // Both the table a and the key's target are reduced to names; the referenced table b is not
    // built at all, so the foreign key text has to come from the key alone.
    catalogo::Table tabla;
    tabla.info = {QStringLiteral("a"), QStringLiteral("dbo"), TableKind::User};
    catalogo::Column b;
    b.name = QStringLiteral("b");
    b.typeName = QStringLiteral("int");
    tabla.columns = {b};
    catalogo::ForeignKey f;
    f.name = QStringLiteral("fk_a_b");
    f.referencedSchema = QStringLiteral("dbo");
    f.referencedTable = QStringLiteral("b");
    f.columns = {QStringLiteral("b")};
    f.referencedColumns = {QStringLiteral("id")};
    // A copy that differs in name and notTrusted alone, so any other difference between the two
    // expected statements comes from that flag.
    catalogo::ForeignKey vieja = f;
    vieja.name = QStringLiteral("fk_vieja");
    vieja.notTrusted = true;
    tabla.foreignKeys = {f, vieja};

    // The third argument lists the foreign keys to leave out. They must vanish from CREATE TABLE
    // and from the ALTER statements after it, which is why the next check looks for the clause
    // anywhere in the script.
    const QString script =
        catalogo::scriptTable(tabla, ScriptTableFlags, {QStringLiteral("fk_a_b"), QStringLiteral("fk_vieja")});
    EXPECT_FALSE(script.contains(QStringLiteral("FOREIGN KEY"))) << t(script);
    // WITH CHECK is written out so that existing rows are validated when the key is added; the
    // notTrusted one gets WITH NOCHECK. No NOCHECK CONSTRAINT line follows it, unlike the disabled
    // keys above, because a key can be unvalidated and still enabled. The statements are joined by
    // one line break, with no GO and no break at the end, so the caller has to add its own
    // separator.
    EXPECT_EQ(t(catalogo::scriptForeignKeys(tabla, {QStringLiteral("fk_a_b"), QStringLiteral("fk_vieja")})),
              "ALTER TABLE [dbo].[a] WITH CHECK ADD CONSTRAINT [fk_a_b] FOREIGN KEY ([b]) "
              "REFERENCES [dbo].[b] ([id])\n"
              "ALTER TABLE [dbo].[a] WITH NOCHECK ADD CONSTRAINT [fk_vieja] FOREIGN KEY ([b]) "
              "REFERENCES [dbo].[b] ([id])");
    // An unknown name must throw and not yield an empty text, or a key left out under a misspelled
    // name would be lost without notice.
    EXPECT_THROW(catalogo::scriptForeignKeys(tabla, {QStringLiteral("otra")}), ServerError);
}

} // namespace
