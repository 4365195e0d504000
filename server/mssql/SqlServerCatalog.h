#pragma once

#include "Engine.h"

#include <QHash>
#include <QString>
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
    int generatedAlwaysType = 0;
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

struct Table
{
    qint64 objectId = 0;
    TableInfo info;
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

// The queries, one per kind of object for the whole database.
QString tablesQuery(const QString &database);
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

// Rows to objects; columns are read by name, so extra or missing columns of
// other server versions do no harm.
std::vector<Table> readTables(const QueryResultData &rows);
void readColumns(const QueryResultData &rows, QHash<qint64, Table *> &tables);
void readKeys(const QueryResultData &rows, QHash<qint64, Table *> &tables);
void readChecks(const QueryResultData &rows, QHash<qint64, Table *> &tables);
void readForeignKeys(const QueryResultData &rows, QHash<qint64, Table *> &tables);
void readIndexes(const QueryResultData &rows, QHash<qint64, Table *> &tables);
// Alias types by user_type_id.
QHash<qint64, AliasType> readAliasTypes(const QueryResultData &rows);
std::vector<Module> readModules(const QueryResultData &rows);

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
QString scriptTable(const Table &t, qint64 flags, const QStringList &foreignKeysLeftOut = {});
// ALTER TABLE statements that add the named foreign keys as the source has them.
QString scriptForeignKeys(const Table &t, const QStringList &names);
// Throws ScriptUnavailableError when the module has no readable definition.
// defaultSchema: the schema a name without one goes to for this login.
QString scriptModule(const Module &m, bool isFunction, qint64 flags,
                     const QString &defaultSchema = QStringLiteral("dbo"));

} // namespace catalogo
