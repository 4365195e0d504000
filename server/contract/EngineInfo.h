#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// What the engine contract reads and gives: the plain facts about a server's
// objects, with no behaviour of their own.

// A table's kind, by the library's numbers (Table::TypeOf gives them): a user
// table; one the server brings; one that holds a system-versioned table's
// history, which that table's script creates (SQL Server).
enum class TableKind : int
{
    User = 8,
    System = 2,
    History = 0x400,
};

struct TableInfo
{
    QString name;
    QString schema; // owner; empty where the engine has none
    TableKind typeOf = TableKind::User;
};

struct ColumnInfo
{
    QString name;
    QString datatype;           // the server's type name ("timestamp" for a row version)
    bool identity = false;      // SQL Server identity / MariaDB auto_increment
    bool serverFilled = false;  // computed, generated or row-version: never inserted
};

struct ModuleInfo
{
    QString name;
    QString schema;
};

// A foreign key of a table, to a table of the same database or, where the
// engine allows it, of another one.
struct ForeignKeyInfo
{
    QString name;
    TableInfo table;      // the table that holds the key
    TableInfo referenced; // the table it refers to
    QString referencedDatabase; // empty: the key's own database
    QStringList columns, referencedColumns;
    bool trusted = true;  // the server vouches that every row satisfies it
};

// A function that a table's computed columns, checks or defaults call: it
// has to exist before the table can be created.
struct TableFunctionUse
{
    TableInfo table;
    ModuleInfo function;
};

// The objects of a database besides its tables, functions and procedures,
// by kind, in the order a copy creates them: the kinds a table or module
// may use first, then views, then what fires on rows or on its own.
enum class ObjectKind {
    Sequence,            // a default may take its next value
    XmlSchemaCollection, // SQL Server: types xml columns
    TableType,           // SQL Server: user-defined table types, for parameters
    Synonym,             // SQL Server
    View,
    Trigger,             // DML trigger of a table, or of a view (INSTEAD OF)
    ViewIndex,           // SQL Server: an index on a view
    DatabaseTrigger,     // SQL Server: DDL trigger of the database
    Event,               // MariaDB: scheduled event
};

struct ObjectInfo
{
    ObjectKind kind = ObjectKind::View;
    QString name;
    QString schema;   // empty where the engine has none
    TableInfo parent; // Trigger: its table or view; ViewIndex: its view
    // View: the views of the same database it reads (schema and name), as
    // the server's own dependency facts tell; a view missing from them is
    // settled by retrying its creation after the others.
    std::vector<ModuleInfo> reads;
    // Trigger: when and on what it fires, and its place among the triggers
    // of the same table, timing and event (from 1, where the engine keeps
    // an order; 0 otherwise).
    QString timing; // BEFORE, AFTER, INSTEAD OF
    QString event;  // INSERT, UPDATE, DELETE; several joined by commas
    int order = 0;
    bool enabled = true; // SQL Server triggers can be disabled
    QString definer;     // MariaDB: the account the object runs as
    // The tables whose drop the object does not survive, or that refuse
    // their drop while it exists (SQL Server: a schema-bound view or
    // function); empty where a table's re-creation leaves it working.
    std::vector<TableInfo> boundTables;
    // View: the views and functions of its database whose drop it refuses
    // while it exists (SQL Server: those a schema-bound view reads).
    std::vector<ModuleInfo> boundModules;
};

// A view or function that refuses, while it exists, the drop of the tables,
// views and functions it reads (SQL Server: one WITH SCHEMABINDING), with
// what it reads so.
struct BindingModule
{
    ModuleInfo module;
    bool view = false; // a view; otherwise a function
    std::vector<TableInfo> tables;
    std::vector<ModuleInfo> modules; // views and functions of its database
};

// A sequence whose next value a table's default takes.
struct TableSequenceUse
{
    TableInfo table;
    ObjectInfo sequence;
};

struct QueryResultData
{
    QStringList columns;
    std::vector<QStringList> rows; // NULL reads as empty text
};

struct FileSettings
{
    QString name;
    QString physicalName;
    int size = 0;           // megabytes; 0 leaves the server's default
    int fileGrowth = -1;    // -1 leaves the server's default
    int fileGrowthType = 0; // 0 megabytes, 1 percent
    bool primaryFile = false;
};

struct DatabaseDefinition
{
    QString name;
    std::vector<FileSettings> dataFiles; // of the PRIMARY file group
    std::vector<FileSettings> logFiles;
};
