#pragma once

#include "Engine.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <any>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// A database's catalog as read in bulk from the catalog views, and the
// scripts generated from it.
namespace catalogo {

struct Column
{
    int columnId = 0;
    QString name;
    QString typeName;     // sys.types.name (the alias name for an alias type)
    QString baseTypeName; // the system type under an alias type
    QString typeSchema;
    bool userDefinedType = false;
    bool assemblyType = false;
    int maxLength = 0;
    int precision = 0;
    int scale = 0;
    QString collation;
    bool nullable = true;
    bool identity = false;
    QString seed, increment;
    bool identityNotForReplication = false;
    bool computed = false;
    QString computedDefinition;
    bool persisted = false;
    bool rowGuid = false;
    bool sparse = false;
    // 1 ROW START, 2 ROW END (a system-time period's columns); 7 and 8
    // TRANSACTION_ID START and END, 9 and 10 SEQUENCE_NUMBER START and END.
    int generatedAlwaysType = 0;
    bool hidden = false; // left out of SELECT *
    QString defaultName, defaultDefinition;
    int xmlCollectionId = 0;
    bool xmlDocument = false;
    QString xmlCollectionSchema, xmlCollectionName;
    qint64 userTypeId = 0;

    // Computed, row version or generated: the server fills it.
    bool serverFilled() const;
    // The type name this column reports ("timestamp" for a row version).
    QString datatype() const;
};

struct KeyColumn
{
    QString name;
    bool descending = false;
};

struct Key
{
    QString name;
    bool primary = true;
    bool clustered = true;
    bool ignoreDupKey = false;
    std::vector<KeyColumn> columns;
};

struct Check
{
    QString name;
    QString definition;
    bool disabled = false;
    bool notForReplication = false;
    bool notTrusted = false; // rows the source holds need not satisfy it
};

struct ForeignKey
{
    QString name;
    QString referencedSchema, referencedTable;
    std::vector<QString> columns, referencedColumns;
    int onDelete = 0, onUpdate = 0;
    bool disabled = false;
    bool notForReplication = false;
    bool notTrusted = false;
};

// An index that no key constraint stands for: created after the table.
struct IndexColumn
{
    QString name;
    bool descending = false;
    bool included = false;
};

struct Index
{
    QString name;
    bool unique = false;
    bool clustered = false;
    bool ignoreDupKey = false;
    QString filter; // the WHERE of a filtered index
    int fillFactor = 0;
    bool padIndex = false;
    bool disabled = false;
    std::vector<IndexColumn> columns;
};

// A user-defined alias type (CREATE TYPE ... FROM base).
struct AliasType
{
    QString schema, name;
    QString baseTypeName;
    int maxLength = 0, precision = 0, scale = 0;
    bool nullable = true;
};

// The typeOf of a table that holds a system-versioned table's history: not
// a user table (8), for the copy creates it with its table, empty, and
// never fills it.
constexpr TableKind HistoryTableTypeOf = TableKind::History;

struct Table
{
    qint64 objectId = 0;
    TableInfo info;
    // sys.tables.temporal_type: 0 none, 1 a history table, 2 system-versioned.
    int temporalType = 0;
    // A system-versioned table's history table, as the source names it.
    qint64 historyTableId = 0;
    TableInfo history;
    // HISTORY_RETENTION_PERIOD: a number of units (3 DAY, 4 WEEK, 5 MONTH,
    // 6 YEAR); a unit of -1 (or none read) is INFINITE, the default.
    int historyRetentionPeriod = 0;
    int historyRetentionUnit = -1;
    // The PERIOD FOR SYSTEM_TIME columns (column_id), 0 without a period.
    int periodStartColumnId = 0, periodEndColumnId = 0;
    std::vector<Column> columns;
    std::vector<Key> keys;
    std::vector<Check> checks;
    std::vector<ForeignKey> foreignKeys;
    std::vector<Index> indexes;
    std::vector<AliasType> aliasTypes; // those its columns use
};

struct Module
{
    qint64 objectId = 0;
    ModuleInfo info;
    QString type; // FN, IF, TF, FS, FT; P, PC, RF
    QString definition;
    bool definitionIsNull = true;
    bool ansiNulls = true;
    bool quotedIdentifier = true;
    std::vector<AliasType> aliasTypes; // those its parameters use
};

// An extended property (MS_Description and the like) of an object or of a
// part of one, with the path sp_addextendedproperty takes to it.
struct ExtendedProperty
{
    QString name;
    QString value;     // as text: binary as 0x..., dates in style 121
    QString valueType; // the value's base type; empty with a NULL value
    int precision = 0, scale = 0, maxLength = 0;
    bool valueIsNull = false;
    QStringList levels; // type and name pairs: SCHEMA, s, TABLE, t, COLUMN, c
    // A property of a foreign key, which may be added apart from its table.
    QString foreignKey;
};

// Whose script carries a property: the object (O:object_id), a type
// (T:user_type_id), an XML schema collection (X:id), an index of a view
// (I:object_id:index_id).
using ExtendedProperties = QHash<QString, std::vector<ExtendedProperty>>;
QString objectKey(qint64 objectId);
QString typeKey(qint64 userTypeId);
QString xmlCollectionKey(qint64 id);
QString viewIndexKey(qint64 objectId, qint64 indexId);

struct TriggerEvent
{
    QString type; // INSERT, UPDATE, DELETE; CREATE_TABLE ... for a DDL trigger
    bool first = false;
    bool last = false;
};

struct SequenceFacts
{
    QString typeName; // as written after AS
    QString typeIdName; // as TYPE_ID takes it: int, decimal, [dbo].[alias]
    int precision = 0;  // of a decimal or numeric type; 0 otherwise
    QString start, increment, minimum, maximum, current;
    bool cycling = false;
    bool cached = true;
    QString cacheSize; // empty: the server's default size
    bool exhausted = false;
    // Whether the server reports last_used_value (2017 on), and whether it
    // is NULL there: the sequence never gave a value. Without it a sequence
    // counts as used, which at worst skips one value.
    bool lastUsedKnown = false;
    bool lastUsedIsNull = true;
    bool used() const;
};

// An object of the database besides tables, functions and procedures, with
// what its script needs.
struct Object
{
    qint64 objectId = 0; // object_id; user_type_id of a table type; index_id of a view index
    ObjectInfo info;
    // A trigger's table or view, a view index's view; a sequence's alias type.
    qint64 parentId = 0;
    // Views, triggers: the stored text and the two settings saved with it.
    QString definition;
    bool definitionIsNull = true;
    bool ansiNulls = true;
    bool quotedIdentifier = true;
    bool schemaBound = false;
    std::vector<TriggerEvent> events;
    SequenceFacts sequence;
    QString baseObject;           // a synonym's base_object_name
    bool memoryOptimized = false; // a table type
    std::vector<AliasType> aliasTypes; // those its columns or type use
};

// The queries, one per kind of object for the whole database. The tables
// with their temporal facts; withPeriods also reads sys.periods, which
// servers before 2016 lack.
QString tablesQuery(const QString &database, bool withPeriods);
QString columnsQuery(const QString &database);
QString keysQuery(const QString &database);
QString checksQuery(const QString &database);
QString foreignKeysQuery(const QString &database);
QString indexesQuery(const QString &database);
QString aliasTypesQuery(const QString &database);
// The alias types each module's parameters use: object_id and the type's ids.
QString moduleTypesQuery(const QString &database);
// The functions each table calls from its computed columns, checks and defaults.
QString tableFunctionsQuery(const QString &database);
QString functionsQuery(const QString &database);
QString proceduresQuery(const QString &database);

// The other objects, each kind in one query (table types and triggers in a
// fixed few). The XML schema collections are read from inside their
// database, for XML_SCHEMA_NAMESPACE reads the current one.
QString sequencesQuery(const QString &database, bool withLastUsedValue);
QString synonymsQuery(const QString &database);
QString xmlSchemaCollectionsQuery();
QString tableTypesQuery(const QString &database);
QString tableTypeColumnsQuery(const QString &database);
QString tableTypeKeysQuery(const QString &database);
QString tableTypeChecksQuery(const QString &database);
QString viewsQuery(const QString &database);
// What each view reads: views and tables of the database, by id.
QString viewDependenciesQuery(const QString &database);
QString triggersQuery(const QString &database);
QString databaseTriggersQuery(const QString &database);
QString triggerEventsQuery(const QString &database);
QString viewIndexesQuery(const QString &database);
// The schema-bound views and functions and what each reads: tables, views
// and functions of the database.
QString bindingModulesQuery(const QString &database);
std::vector<BindingModule> readBindingModules(const QueryResultData &rows);
// The sequences each table's defaults take.
QString tableSequencesQuery(const QString &database);
QString extendedPropertiesQuery(const QString &database);

// Rows to objects; columns are read by name, so extra or missing columns of
// other server versions do no harm. A history table gets HistoryTableTypeOf,
// and its table the history's name.
std::vector<Table> readTables(const QueryResultData &rows);
void readColumns(const QueryResultData &rows, QHash<qint64, Table *> &tables);
void readKeys(const QueryResultData &rows, QHash<qint64, Table *> &tables);
void readChecks(const QueryResultData &rows, QHash<qint64, Table *> &tables);
void readForeignKeys(const QueryResultData &rows, QHash<qint64, Table *> &tables);
void readIndexes(const QueryResultData &rows, QHash<qint64, Table *> &tables);
// Alias types by user_type_id.
QHash<qint64, AliasType> readAliasTypes(const QueryResultData &rows);
std::vector<Module> readModules(const QueryResultData &rows);
std::vector<Object> readSequences(const QueryResultData &rows, bool lastUsedKnown);
std::vector<Object> readSynonyms(const QueryResultData &rows);
std::vector<Object> readXmlSchemaCollections(const QueryResultData &rows);
// The types, each with its columns, keys and checks in a Table whose
// objectId is the type's table object (type_table_object_id).
struct TableType
{
    Object object;
    Table table;
};
std::vector<TableType> readTableTypes(const QueryResultData &rows);
std::vector<Object> readViews(const QueryResultData &rows);
// Fills each view's reads (the views it reads) and, for a schema-bound view,
// its boundTables: the tables it reads, and those of the schema-bound views
// it reads, which refuse their drop while it stands.
void readViewDependencies(const QueryResultData &rows, std::vector<Object> &views);
// Babelfish for PostgreSQL, whose catalog differs from SQL Server's where
// the functions below say. Its views always hold what they read (the
// PostgreSQL views under them bind their tables, views and functions), and
// its sys.sql_expression_dependencies is empty: each view is taken as
// schema-bound, reading every table, view and function of the database that
// its text names (outside strings and comments), a superset of what it reads.
struct NamedObject
{
    QString schema, name;
    char type = 'U'; // U table, V view, F function
};
void readViewDependenciesFromText(std::vector<Object> &views,
                                  const std::vector<NamedObject> &objects);
// The name the user gave an index that Babelfish keeps under its own: the
// name, the table's name and a 32-digit hexadecimal MD5 digest, cut where
// the first two are longer than PostgreSQL's 63-character names allow (the
// table's part first; a name itself longer than 31 characters then arrives
// cut too). Letter case is the server's (lower case), which names compare
// without. Any other name is returned as it is.
QString babelfishIndexName(const QString &stored, const QString &table);
// What in a stored expression (a check, default or computed column) is of
// the server's own dialect, which it does not take back in T-SQL: ~~ and
// ~~* (its LIKE), !~~, ::, or COLLATE with a "quoted" name; empty when none.
QString foreignExpressionForm(const QString &expression);
// The sequences whose next value a default takes, as [schema, name] pairs
// (the schema empty where the text names none): NEXT VALUE FOR s, or the
// server's own nextval('s').
std::vector<std::pair<QString, QString>> sequencesNamedBy(const QString &expression);
// The functions of the list that an expression names (outside strings and
// comments): what a table's checks, defaults and computed columns call,
// where the server tells no dependency (Babelfish).
std::vector<ModuleInfo> functionsNamedBy(const QString &expression,
                                         const std::vector<ModuleInfo> &functions);
// Babelfish: INFORMATION_SCHEMA.SEQUENCES of the current database, for
// sys.sequences lists none there; the rows to Objects. The current value is
// not told: a sequence starts at its start value.
QString informationSchemaSequencesQuery();
std::vector<Object> readInformationSchemaSequences(const QueryResultData &rows);
std::vector<Object> readTriggers(const QueryResultData &rows, ObjectKind kind);
// Adds each trigger's events, and its event text (INSERT,UPDATE).
void readTriggerEvents(const QueryResultData &rows, std::vector<Object> &triggers);
// View indexes, clustered first; each Object's objectId is the index_id,
// parentId the view's object_id.
struct ViewIndex
{
    Object object;
    Index index;
};
std::vector<ViewIndex> readViewIndexes(const QueryResultData &rows);
ExtendedProperties readExtendedProperties(const QueryResultData &rows);

// Script flags the engine honours (the rest of a flag word is ignored).
constexpr qint64 ScriptDrops = 0x1;
constexpr qint64 ScriptPrimaryObject = 0x4;
constexpr qint64 ScriptPrimaryKey = 0x10000000;
constexpr qint64 ScriptForeignKeys = 0x08000000;
constexpr qint64 ScriptUniqueKeys = 0x04000000;

QString columnType(const Column &c);
QString columnDefinition(const Column &c);
// Drop-if-exists of the table alone, then the alias types its columns use,
// its CREATE TABLE with its columns, keys, checks and its own foreign keys
// (but those left out), then its other indexes; nothing of other tables.
// The properties given (those of tableProperties) follow in a batch of their own.
// A table keeps its system-time period; a system-versioned one is created
// versioned into a history table of the source's name, which the server
// creates empty, and its drop switches the destination's versioning off and
// drops its history too, in one transaction.
QString scriptTable(const Table &t, qint64 flags, const QStringList &foreignKeysLeftOut = {},
                    const std::vector<ExtendedProperty> &properties = {});
// ALTER TABLE statements that add the named foreign keys as the source has
// them, and the properties of those keys.
QString scriptForeignKeys(const Table &t, const QStringList &names,
                          const std::vector<ExtendedProperty> &properties = {});
// Throws ScriptUnavailableError when the module has no readable definition.
// defaultSchema: the schema a name without one goes to for this login.
QString scriptModule(const Module &m, bool isFunction, qint64 flags,
                     const QString &defaultSchema = QStringLiteral("dbo"),
                     const std::vector<ExtendedProperty> &properties = {});

// The batch that adds the properties (empty text when there are none);
// with mayExist, one the object already has is updated instead.
QString extendedPropertiesBatch(const std::vector<ExtendedProperty> &properties,
                                bool mayExist = false);
// The properties of a table's script: the table's, its columns', its
// constraints' and indexes', but those of the foreign keys left out.
std::vector<ExtendedProperty> tableProperties(const std::vector<ExtendedProperty> &all,
                                              const QStringList &foreignKeysLeftOut);
// Those of the named foreign keys alone.
std::vector<ExtendedProperty> foreignKeyProperties(const std::vector<ExtendedProperty> &all,
                                                   const QStringList &names);

// The scripts of the other objects: with ScriptDrops the object's drop, if
// it exists, first; with ScriptPrimaryObject its creation. Views and
// triggers throw ScriptUnavailableError when the server gives no text.
// Where the server refuses the drop of an object in use (a sequence a
// table's default takes, a table type of a parameter, an XML schema
// collection of a column), the script with both flags keeps one in use: a
// sequence of the same type is altered to the source's settings and value,
// a table type or collection stays as it is.
QString scriptSequence(const Object &o, qint64 flags,
                       const std::vector<ExtendedProperty> &properties = {});
QString scriptSynonym(const Object &o, qint64 flags,
                      const std::vector<ExtendedProperty> &properties = {});
QString scriptXmlSchemaCollection(const Object &o, qint64 flags,
                                  const std::vector<ExtendedProperty> &properties = {});
QString scriptTableType(const TableType &t, qint64 flags,
                        const std::vector<ExtendedProperty> &properties = {});
QString scriptView(const Object &o, qint64 flags, const QString &defaultSchema,
                   const std::vector<ExtendedProperty> &properties = {});
// A DML trigger (its first/last place per event and its disabled state
// kept), or a DDL trigger of the database.
QString scriptTrigger(const Object &o, qint64 flags,
                      const std::vector<ExtendedProperty> &properties = {});
QString scriptViewIndex(const ViewIndex &v, qint64 flags,
                        const std::vector<ExtendedProperty> &properties = {});
// Drops the object if it exists; empty for a kind SQL Server has not.
QString dropObject(const ObjectInfo &o);
// The batch, run in the destination, that brings its sequence up to at
// least the source's next value and never down.
QString raiseSequence(const QString &sourceDatabase, const ObjectInfo &sequence,
                      bool withLastUsedValue);

// The catalogs of the databases one connection reaches, read in bulk as
// first asked for and kept until a batch may have changed them, and the
// scripts made from them. Every read goes through the engine's query, so it
// counts as a round trip and a cancel stops it; the engine's methods of the
// same names answer from here.
class Catalog
{
public:
    // query: runs a statement, its first result set back; use: makes the
    // database the connection's current one; cancelled: whether the run was
    // cancelled, which no missing catalog view hides.
    using Query = std::function<QueryResultData(const QString &statement)>;
    using Use = std::function<void(const QString &database)>;
    using Cancelled = std::function<bool()>;
    Catalog(Query query, Use use, Cancelled cancelled);

    // A new connection: what the server's version and kind tell of its
    // catalog (Babelfish's differs); nothing read is kept.
    void onConnect(int majorVersion, bool babelfish);
    // The database, or every one, is read afresh next time.
    void forget(const QString &database);
    void clear();

    std::vector<TableInfo> tables(const QString &database);
    std::vector<TableInfo> systemVersionedTables(const QString &database);
    std::vector<ColumnInfo> columns(const QString &database, const TableInfo &table);
    std::vector<ModuleInfo> functions(const QString &database);
    std::vector<ModuleInfo> procedures(const QString &database);
    std::vector<ForeignKeyInfo> foreignKeys(const QString &database);
    std::vector<TableFunctionUse> functionsUsedByTables(const QString &database);
    std::vector<BindingModule> bindingModules(const QString &database);
    QString scriptTable(const QString &database, const TableInfo &table, qint64 flags,
                        const QStringList &foreignKeysLeftOut);
    // Babelfish: the tables whose stored expressions it gives in its own
    // dialect are told now, before a run changes anything. SQL Server gives
    // every script as it is: nothing is read ahead.
    void prefetchTableScripts(const QString &database, const std::vector<TableInfo> &tables);
    QString scriptForeignKeys(const QString &database, const TableInfo &table,
                              const QStringList &names);
    QString scriptFunction(const QString &database, const ModuleInfo &f, qint64 flags);
    QString scriptProcedure(const QString &database, const ModuleInfo &p, qint64 flags);
    // The other objects, each kind as its row of the kinds' table reads,
    // scripts and drops it; none of a kind SQL Server has not.
    std::vector<ObjectInfo> objects(const QString &database, ObjectKind kind);
    QString scriptObject(const QString &database, const ObjectInfo &object, qint64 flags);
    std::vector<TableSequenceUse> sequencesUsedByTables(const QString &database);
    QString raiseSequence(const QString &sourceDatabase, const ObjectInfo &source);

    // The catalog as read, for what the rights check tells of a run.
    const std::vector<Table> &tablesOf(const QString &database);
    const Table &tableOf(const QString &database, const TableInfo &table, bool withConstraints);
    const std::vector<Module> &modulesOf(const QString &database, bool functions);
    // Of a kind whose objects are Objects (all but table types and view indexes).
    const std::vector<Object> &objectsOf(const QString &database, ObjectKind kind);
    const std::vector<TableType> &tableTypesOf(const QString &database);

private:
    friend QString dropObject(const ObjectInfo &o);
    // The kinds of object besides tables and modules, a row each.
    struct Kinds;

    // What is kept of one database until a batch changes its structure.
    struct DatabaseCache
    {
        bool tablesRead = false;
        bool columnsRead = false;
        bool constraintsRead = false;
        bool foreignKeysRead = false;
        std::vector<Table> tables;
        QHash<qint64, Table *> byId;
        bool functionsRead = false, proceduresRead = false;
        std::vector<Module> functions, procedures;
        std::optional<QHash<qint64, AliasType>> aliasTypes;
        std::optional<QString> defaultSchema;
        std::optional<QHash<qint64, std::vector<qint64>>> moduleTypes;
        std::optional<ExtendedProperties> properties;
        // Each other kind's list (a std::vector of its row's type), once read.
        std::map<ObjectKind, std::any> objects;
        std::optional<QueryResultData> triggerEvents; // of both kinds of trigger
    };

    QueryResultData query(const QString &statement);
    // A catalog read of something the server may lack: nothing when it
    // says it has no such view, column or function.
    std::optional<QueryResultData> optionalQuery(const QString &statement);
    void use(const QString &database);

    DatabaseCache &tablesCache(const QString &database);
    void readForeignKeys(const QString &database, DatabaseCache &c);
    const QHash<qint64, AliasType> &aliasTypesOf(const QString &database, DatabaseCache &c);
    // Where a name without a schema goes for this login.
    const QString &defaultSchemaOf(const QString &database);
    // The extended properties a script carries, one read for the database.
    std::vector<ExtendedProperty> propertiesOf(const QString &database, const QString &key);
    const Module &moduleOf(const QString &database, const ModuleInfo &m, bool functions);
    QString scriptModule(const QString &database, const Module &m, bool isFunction,
                         qint64 flags);
    // The kind's list, read once: a std::vector of its row's type.
    const std::any &listOf(const QString &database, ObjectKind kind);
    std::vector<NamedObject> namedObjects(const QString &database,
                                          const std::vector<Object> &views);
    void addUnlistedSequences(const QString &database, std::vector<Object> &list);
    std::vector<TableSequenceUse> sequencesNamedByDefaults(const QString &database);
    std::vector<TableFunctionUse> functionsNamedByTables(const QString &database);

    Query m_query;
    Use m_use;
    Cancelled m_cancelled;
    std::map<QString, DatabaseCache> m_caches;
    bool m_hasLastUsedValue = false; // sys.sequences.last_used_value, 2017 on
    bool m_hasPeriods = false;       // sys.periods, 2016 on
    bool m_babelfish = false;
};

} // namespace catalogo
