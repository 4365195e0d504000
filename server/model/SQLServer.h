#pragma once

#include "Engine.h"
#include "ServerError.h"

#include <QString>
#include <memory>
#include <vector>

// The management layer: the server objects the application works with,
// engine-neutral. Objects are shared and released with their last holder;
// positions in collections start at 1; every failure throws ServerError.
// Member functions carry the objects' own names, so the class types are
// written with `class` where a member of the same name hides them.

class Databases;
class Database;
class Tables;
class Table;
class Columns;
class Column;
class UserDefinedFunctions;
class UserDefinedFunction;
class StoredProcedures;
class StoredProcedure;
class QueryResults;
class Registry;
class FileGroups;
class FileGroup;
class DBFiles;
class DBFile;
class TransactionLog;
class LogFiles;
class LogFile;

// Script flags the application passes (the values of the script-type enumeration).
constexpr qint64 ScriptTableFlags = 0x1C801005;
constexpr qint64 ScriptFunctionFlags = 5;
constexpr qint64 ScriptProcedureFlags = 0x80001005;
// The drop of the object alone, without its creation.
constexpr qint64 ScriptDrops = 0x1;

class SQLServer : public std::enable_shared_from_this<SQLServer>
{
public:
    static std::shared_ptr<SQLServer> create();

    // Picks the engine from the server name and connects with a timeout of a
    // few seconds.
    void Connect(const QString &server, const QString &login, const QString &password);
    bool Connected() const;
    // Stops the statement the server runs for this object, from any thread,
    // and refuses every later call.
    void Cancel();

    std::shared_ptr<class Databases> Databases();
    std::shared_ptr<class QueryResults> ExecuteWithResults(const QString &statement);
    std::shared_ptr<class Registry> Registry();

    // The connected engine; throws when not connected.
    Engine &engine() const;

private:
    SQLServer() = default;
    std::shared_ptr<Engine> m_engine;
    std::shared_ptr<Engine> m_conectando; // while Connect runs
    std::shared_ptr<class Databases> m_databases;
};

class Databases
{
public:
    int Count();
    std::shared_ptr<Database> Item(int position);
    std::shared_ptr<Database> Item(const QString &name);
    // Creates the database on the server from a new Database object.
    void Add(const std::shared_ptr<Database> &database);

private:
    friend class SQLServer;
    explicit Databases(std::shared_ptr<Engine> engine) : m_engine(std::move(engine)) {}
    const QStringList &names();
    std::shared_ptr<Engine> m_engine;
    // The list as the last Count read it; positions refer to it.
    QStringList m_names;
    bool m_loaded = false;
};

class Database
{
public:
    // A new database object, not yet on the server.
    static std::shared_ptr<Database> create();

    QString Name() const;
    void SetName(const QString &name);

    std::shared_ptr<class Tables> Tables();
    std::shared_ptr<class UserDefinedFunctions> UserDefinedFunctions();
    std::shared_ptr<class StoredProcedures> StoredProcedures();
    void ExecuteImmediate(const QString &batch, int executionKind = 0);
    // Another connection changed the database's tables: its catalog and
    // collections are read again when next asked for.
    void Refresh();

    // The dependencies between the database's objects, each one catalog read:
    // every foreign key, and the functions its tables call.
    std::vector<ForeignKeyInfo> EnumForeignKeys();
    std::vector<TableFunctionUse> EnumFunctionsUsedByTables();
    // The database's other objects of one kind (views, triggers, sequences
    // ...), as the engine lists them, and the script of one of them.
    std::vector<ObjectInfo> EnumObjects(ObjectKind kind);
    QString ScriptObject(const ObjectInfo &object, qint64 scriptType = 0);
    // The sequences its tables' defaults take.
    std::vector<TableSequenceUse> EnumSequencesUsedByTables();

    std::shared_ptr<class FileGroups> FileGroups();
    std::shared_ptr<class TransactionLog> TransactionLog();

    // The owner's engine; throws when the object is not on a server.
    Engine &engine() const;

private:
    friend class Databases;
    Database();
    std::shared_ptr<Engine> m_engine; // empty for a new object
    QString m_name;
    std::shared_ptr<class Tables> m_tables;
    std::shared_ptr<class UserDefinedFunctions> m_functions;
    std::shared_ptr<class StoredProcedures> m_procedures;
    std::shared_ptr<class FileGroups> m_fileGroups;
    std::shared_ptr<class TransactionLog> m_transactionLog;
};

// A collection over one of the engine's catalog lists, for one database:
// the engine's list as of m_leidaEn statements sent, read again once any
// statement has gone to the server since (the only way this connection can
// change a catalog). Walking a collection by position is then linear, where
// a fresh copy for every Item would make the copy's existence test, a walk
// inside a walk, cubic in the tables.
template <typename Info> class ColeccionDelMotor
{
public:
    virtual ~ColeccionDelMotor() = default;
    int Count();

protected:
    ColeccionDelMotor(std::shared_ptr<Engine> engine, QString database, QString coleccion)
        : m_engine(std::move(engine)), m_database(std::move(database)),
          m_coleccion(std::move(coleccion))
    {
    }
    // The engine's list as it stands now.
    virtual std::vector<Info> leer() = 0;
    const std::vector<Info> &lista();
    // Position from 1; throws outside 1..Count.
    const Info &en(int position);

    std::shared_ptr<Engine> m_engine;
    QString m_database;

private:
    QString m_coleccion; // names the collection in the out-of-range message
    std::vector<Info> m_lista;
    qint64 m_leidaEn = -1;
};

extern template class ColeccionDelMotor<TableInfo>;
extern template class ColeccionDelMotor<ColumnInfo>;
extern template class ColeccionDelMotor<ModuleInfo>;

// An object of a database's catalog, as the engine listed it.
template <typename Info> class ObjetoDelMotor
{
public:
    QString Name() const { return m_info.name; }
    QString Owner() const { return m_info.schema; }

protected:
    ObjetoDelMotor(std::shared_ptr<Engine> engine, QString database, Info info)
        : m_engine(std::move(engine)), m_database(std::move(database)), m_info(std::move(info))
    {
    }

    std::shared_ptr<Engine> m_engine;
    QString m_database;
    Info m_info;
};

class Tables : public ColeccionDelMotor<TableInfo>
{
public:
    std::shared_ptr<Table> Item(int position);
    // Exact name; throws when the database has no such table.
    std::shared_ptr<Table> Item(const QString &name);
    // Exact name in the owner's schema (any schema when the owner is empty).
    std::shared_ptr<Table> Item(const QString &name, const QString &owner);

private:
    friend class Database;
    Tables(std::shared_ptr<Engine> engine, QString database)
        : ColeccionDelMotor(std::move(engine), std::move(database), QStringLiteral("Tables"))
    {
    }
    std::vector<TableInfo> leer() override;
};

class Table : public ObjetoDelMotor<TableInfo>
{
public:
    int TypeOf() const; // 8: user table
    // The foreign keys named in foreignKeysLeftOut stay out of the script;
    // ScriptForeignKeys adds them later.
    QString Script(qint64 scriptType = ScriptTableFlags, const QString &scriptFilePath = {},
                   const QString &newName = {}, qint64 script2Type = 0,
                   const QStringList &foreignKeysLeftOut = {});
    QString ScriptForeignKeys(const QStringList &names);
    std::shared_ptr<class Columns> Columns();
    // The database this table belongs to, as named on the server.
    QString DatabaseName() const;
    const TableInfo &info() const;

private:
    friend class Tables;
    Table(std::shared_ptr<Engine> engine, QString database, TableInfo info)
        : ObjetoDelMotor(std::move(engine), std::move(database), std::move(info))
    {
    }
};

class Columns : public ColeccionDelMotor<ColumnInfo>
{
public:
    std::shared_ptr<Column> Item(int position);

private:
    friend class Table;
    Columns(std::shared_ptr<Engine> engine, QString database, TableInfo table)
        : ColeccionDelMotor(std::move(engine), std::move(database), QStringLiteral("Columns")),
          m_table(std::move(table))
    {
    }
    std::vector<ColumnInfo> leer() override;
    TableInfo m_table;
};

class Column
{
public:
    QString Name() const;
    QString Datatype() const;
    bool Identity() const;
    // Computed, generated or row-version: the server fills it itself.
    bool ServerFilled() const;
    const ColumnInfo &info() const;

private:
    friend class Columns;
    explicit Column(ColumnInfo info) : m_info(std::move(info)) {}
    ColumnInfo m_info;
};

class UserDefinedFunctions : public ColeccionDelMotor<ModuleInfo>
{
public:
    std::shared_ptr<UserDefinedFunction> Item(int position);

private:
    friend class Database;
    UserDefinedFunctions(std::shared_ptr<Engine> engine, QString database)
        : ColeccionDelMotor(std::move(engine), std::move(database),
                            QStringLiteral("UserDefinedFunctions"))
    {
    }
    std::vector<ModuleInfo> leer() override;
};

class UserDefinedFunction : public ObjetoDelMotor<ModuleInfo>
{
public:
    QString Script(qint64 scriptType = ScriptFunctionFlags, const QString &scriptFilePath = {},
                   qint64 script2Type = 0);

private:
    friend class UserDefinedFunctions;
    UserDefinedFunction(std::shared_ptr<Engine> engine, QString database, ModuleInfo info)
        : ObjetoDelMotor(std::move(engine), std::move(database), std::move(info))
    {
    }
};

class StoredProcedures : public ColeccionDelMotor<ModuleInfo>
{
public:
    std::shared_ptr<StoredProcedure> Item(int position);

private:
    friend class Database;
    StoredProcedures(std::shared_ptr<Engine> engine, QString database)
        : ColeccionDelMotor(std::move(engine), std::move(database),
                            QStringLiteral("StoredProcedures"))
    {
    }
    std::vector<ModuleInfo> leer() override;
};

class StoredProcedure : public ObjetoDelMotor<ModuleInfo>
{
public:
    QString Script(qint64 scriptType = ScriptProcedureFlags, const QString &scriptFilePath = {},
                   qint64 script2Type = 0);

private:
    friend class StoredProcedures;
    StoredProcedure(std::shared_ptr<Engine> engine, QString database, ModuleInfo info)
        : ObjetoDelMotor(std::move(engine), std::move(database), std::move(info))
    {
    }
};

class QueryResults
{
public:
    int Rows() const;
    int Columns() const;
    // Row and column from 1.
    QString GetColumnString(int row, int column) const;

private:
    friend class SQLServer;
    explicit QueryResults(QueryResultData data) : m_data(std::move(data)) {}
    QueryResultData m_data;
};

class Registry
{
public:
    // Directory of the server's data files, ending in a separator.
    QString DataDirectory() const;

private:
    friend class SQLServer;
    explicit Registry(QString dataDirectory) : m_dataDirectory(std::move(dataDirectory)) {}
    QString m_dataDirectory;
};

// What a new database's data and log files have alike: the name, the path
// and the sizes, kept as the FileSettings the engine receives.
class ArchivoNuevo
{
public:
    QString Name() const;
    void SetName(const QString &name);
    QString PhysicalName() const;
    void SetPhysicalName(const QString &path);
    void SetSize(int megabytes);
    void SetFileGrowth(int growth);
    const FileSettings &settings() const;

protected:
    ArchivoNuevo() = default;
    ~ArchivoNuevo() = default;
    FileSettings m_spec;
};

class DBFile : public ArchivoNuevo
{
public:
    static std::shared_ptr<DBFile> create();
    void SetFileGrowthType(int type); // 0 megabytes, 1 percent
    void SetPrimaryFile(int primary); // nonzero: the database's primary file

private:
    DBFile() = default;
};

class LogFile : public ArchivoNuevo
{
public:
    static std::shared_ptr<LogFile> create();

private:
    LogFile() = default;
};

class FileGroups
{
public:
    // Only "PRIMARY" exists on a new database.
    std::shared_ptr<FileGroup> Item(const QString &name);

private:
    friend class Database;
    FileGroups();
    std::shared_ptr<FileGroup> m_primary;
};

class FileGroup
{
public:
    std::shared_ptr<class DBFiles> DBFiles();

private:
    friend class FileGroups;
    FileGroup();
    std::shared_ptr<class DBFiles> m_files;
};

// The files of a new database's file group or log, in the order added.
template <typename Archivo> class ArchivosNuevos
{
public:
    int Count() const;
    void Add(const std::shared_ptr<Archivo> &file);
    const std::vector<std::shared_ptr<Archivo>> &files() const { return m_files; }

protected:
    explicit ArchivosNuevos(QString faltaArchivo) : m_faltaArchivo(std::move(faltaArchivo)) {}
    ~ArchivosNuevos() = default;

private:
    QString m_faltaArchivo; // the error of an Add without a file
    std::vector<std::shared_ptr<Archivo>> m_files;
};

extern template class ArchivosNuevos<DBFile>;
extern template class ArchivosNuevos<LogFile>;

class DBFiles : public ArchivosNuevos<DBFile>
{
private:
    friend class FileGroup;
    DBFiles();
};

class TransactionLog
{
public:
    std::shared_ptr<class LogFiles> LogFiles();

private:
    friend class Database;
    TransactionLog();
    std::shared_ptr<class LogFiles> m_files;
};

class LogFiles : public ArchivosNuevos<LogFile>
{
private:
    friend class TransactionLog;
    LogFiles();
};
