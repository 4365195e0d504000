#pragma once

#include "EngineInfo.h"
#include "ServerError.h"
#include "Session.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// What an engine (MariaDB/MySQL, SQL Server) provides under the
// engine-neutral objects of SQLServer.h. Everything that differs between
// servers lives behind these functions, never in `if (engine == ...)` in the
// callers. Every failure throws ServerError.

class Engine
{
public:
    virtual ~Engine() = default;

    virtual void connect(const QString &server, const QString &login, const QString &password) = 0;

    // The server's databases, system ones included, in the server's order.
    virtual QStringList databases() = 0;
    // The server's own spelling of a database name; throws the server's kind of
    // "unknown database" error when there is none.
    virtual QString resolveDatabase(const QString &name) = 0;

    // Catalog reads, each one query (or a fixed few) for the whole database.
    virtual std::vector<TableInfo> tables(const QString &database) = 0;
    virtual std::vector<ColumnInfo> columns(const QString &database, const TableInfo &table) = 0;
    virtual std::vector<ModuleInfo> functions(const QString &database) = 0;
    virtual std::vector<ModuleInfo> procedures(const QString &database) = 0;

    // Every foreign key of the database, one catalog read.
    virtual std::vector<ForeignKeyInfo> foreignKeys(const QString &database) = 0;
    // The functions the database's tables call, one catalog read; empty where
    // tables cannot call functions of their own.
    virtual std::vector<TableFunctionUse> functionsUsedByTables(const QString &database) = 0;
    // The views and functions of the database that hold what they read, one
    // catalog read; empty where none does, or where objects(View) tells it
    // all (each view's boundTables and boundModules).
    virtual std::vector<BindingModule> bindingModules(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }

    // The table's script; the foreign keys named in foreignKeysLeftOut are
    // left out, for scriptForeignKeys to add once the tables they refer to exist.
    virtual QString scriptTable(const QString &database, const TableInfo &table, qint64 flags,
                                const QStringList &foreignKeysLeftOut = {}) = 0;
    // The scripts of the tables given, read ahead in as few round trips as
    // the engine allows, for scriptTable to take until the database's
    // catalog is read again; a table the reading missed is read by
    // scriptTable itself. Does nothing where each script is made anyway.
    virtual void prefetchTableScripts(const QString &database, const std::vector<TableInfo> &tables)
    {
        Q_UNUSED(database);
        Q_UNUSED(tables);
    }
    // Another connection changed the database's tables: what this engine
    // keeps of its catalog is read again when next asked for.
    virtual void forgetCatalog(const QString &database) { Q_UNUSED(database); }
    // The statements that add those foreign keys to the table, as the source has them.
    virtual QString scriptForeignKeys(const QString &database, const TableInfo &table,
                                      const QStringList &names) = 0;
    virtual QString scriptFunction(const QString &database, const ModuleInfo &f, qint64 flags) = 0;
    virtual QString scriptProcedure(const QString &database, const ModuleInfo &p, qint64 flags) = 0;

    // Runs a batch in the database's context; the first failing statement
    // throws with the server's message. Drops that database's cached catalog
    // unless the batch only changes rows.
    virtual void executeImmediate(const QString &database, const QString &batch) = 0;
    // Server level, no database context.
    virtual QueryResultData executeWithResults(const QString &statement) = 0;
    // The rows the last executeImmediate changed, its statements' counts
    // added up, as the server tells them; -1 where the engine cannot tell.
    // At least the inserts of insertBatch are counted.
    virtual qint64 affectedRows() const { return -1; }

    // Stops the statement the server is running for this engine, from any
    // thread, and refuses every later call: the application is ending.
    // Never touches anything but this engine's own statement.
    virtual void cancel() = 0;

    // Directory prefix of default database file paths, ending in a separator.
    virtual QString dataDirectory() = 0;
    virtual void createDatabase(const DatabaseDefinition &definition) = 0;

    // Dialect of the statements the application composes itself.
    virtual QString quoteIdentifier(const QString &name) const = 0;
    // A table of another database named in a statement (`[db]..[t]`, `db`.`t`).
    virtual QString qualifiedTable(const QString &database, const TableInfo &table) const = 0;
    virtual QString collationQuery() const = 0;
    // The batch that fills a table with insertStatement; on SQL Server it wraps
    // the insert in IDENTITY_INSERT ON/OFF when the table has an identity column.
    virtual QString insertBatch(const QString &qualifiedDestination, const QString &insertStatement,
                                bool destinationHasIdentity) const = 0;
    // A fill, on a connection of its own, of a table that is empty when it
    // starts and that has no keys to other tables nor triggers: the batch
    // that lets the server load it in bulk (one undo record, sorted index
    // builds, the table locked until the end of the transaction), or empty
    // where the server has no such load. Its checks are off for speed: a
    // duplicate key may be refused with another row's values, or not at all
    // (its rows are then dropped, though counted), so the caller tells the
    // failure by the rows that are not there, and runs insertBatch's batch
    // again to have the server's own message.
    virtual QString bulkInsertBatch(const QString &insertBatch) const
    {
        Q_UNUSED(insertBatch);
        return {};
    }
    // A query that returns a row when the table holds any.
    virtual QString anyRowQuery(const QString &qualifiedTable) const
    {
        Q_UNUSED(qualifiedTable);
        return {};
    }
    // The table's next auto-increment value, -1 where it has none, and the
    // statement that sets it back (a table without rows takes any value; the
    // statement commits what the session had begun).
    virtual qint64 nextAutoIncrement(const QString &database, const TableInfo &table)
    {
        Q_UNUSED(database);
        Q_UNUSED(table);
        return -1;
    }
    virtual QString setAutoIncrementStatement(const QString &qualifiedTable, qint64 next) const
    {
        Q_UNUSED(qualifiedTable);
        Q_UNUSED(next);
        return {};
    }
    // Foreign keys in the data copy. True where the server checks a key for
    // each row as it is inserted or deleted (a table that refers to itself
    // then needs its key suspended), false where it checks at the end of
    // each statement.
    virtual bool checksForeignKeysPerRow() const = 0;
    // Run in the keys' database, before and after one DELETE or INSERT that
    // the keys would refuse row by row; the resume always runs, even after a
    // failed statement. A resumed key is enforced again for new rows.
    virtual QString suspendForeignKeys(const std::vector<ForeignKeyInfo> &keys) const = 0;
    virtual QString resumeForeignKeys(const std::vector<ForeignKeyInfo> &keys) const = 0;
    // A batch, run in the key's database, that fails with the server's own
    // kind of message when a row breaks the key, and leaves it trusted.
    virtual QString verifyForeignKey(const ForeignKeyInfo &key) const = 0;
    // Drops the key from its table (run in the key's database).
    virtual QString dropForeignKeyStatement(const ForeignKeyInfo &key) const = 0;

    // Tables filled side by side. An engine that cannot leaves these as they
    // are, and the data copy then runs its statements one after another on
    // this engine's connection.
    //
    // Up to `count` more connections to the same server with the same login,
    // opened at once, whose statements run while this engine's do; reads run
    // there without locking the rows they read. They are cancelled with this
    // engine, and closing one rolls back what it left uncommitted. Fewer (the
    // server refused some), or none where the engine has none to offer.
    virtual std::vector<std::unique_ptr<Engine>> openParallelConnections(int count)
    {
        Q_UNUSED(count);
        return {};
    }
    // Stops the statement under way, from any thread; when none is under
    // way, the next one this engine starts fails at once, until
    // clearInterrupt. The statement fails with the server's error; later
    // calls are served as before (unlike cancel).
    virtual void interrupt() {}
    virtual void clearInterrupt() {}
    virtual QString beginTransactionStatement() const { return QStringLiteral("BEGIN TRANSACTION"); }
    // Whether the data copy sends its DELETE to a table the run has just
    // created (it has no rows), where the statements of the data copy are
    // to be those of its text, one DELETE and one INSERT for every table.
    virtual bool deletesFromCreatedTables() const { return true; }
    // The tables of the database whose rows a trigger there may change
    // besides the row being written: the tables that own a trigger, and the
    // tables a trigger may write into. One catalog read; throws where the
    // login may not see every trigger and what it reaches.
    virtual std::vector<TableInfo> tablesTiedByTriggers(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }
    // The database's system-versioned tables: a copy is system-versioned
    // again, with the current rows only (their history stays behind). A
    // table that only holds another one's history is not a user table.
    virtual std::vector<TableInfo> systemVersionedTables(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }
    // The tables of the database whose writes no rollback can undo.
    virtual std::vector<TableInfo> tablesWithoutTransactions(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }
    // Keeps this engine's connections from being dropped as idle by the
    // server, from any thread: those not busy with a statement are pinged.
    // keepAliveIntervalMs says how often that has to happen, well within the
    // server's idle limits.
    virtual void keepAlive() {}
    virtual int keepAliveIntervalMs() const { return 60000; }
    // How a table's fill may be cut into tramos, slices of one key's values.
    struct TramoBounds
    {
        // At most this many tramos, each run in a transaction of its own
        // beside the others, uncommitted until the table's turn; 0: they
        // run one after another, as many as maxRows needs.
        int sideBySide = 0;
        // Each of at least about this many rows, by the server's estimate.
        qint64 minRows = 0;
        // Each of at most this many rows, counted (0: no ceiling). Where it
        // is set minRows is not looked at, and a table that would need more
        // tramos than sideBySide allows is not cut.
        qint64 maxRows = 0;
    };
    // How to fill the destination table from the source table in tramos
    // within `bounds`: the WHERE conditions, over one integer key column of
    // the source that the destination has, each row of the source taken by
    // exactly one of them (the first tramo has no lower bound, the last no
    // upper one). The destination table is emptied whole before. Empty
    // where one statement is better: a table too small, no key to cut, or
    // (side by side) writers into one table that the server would queue.
    virtual QStringList keyRanges(const QString &sourceDatabase, const TableInfo &source,
                                  const QString &destinationDatabase, const TableInfo &destination,
                                  const TramoBounds &bounds)
    {
        Q_UNUSED(sourceDatabase);
        Q_UNUSED(source);
        Q_UNUSED(destinationDatabase);
        Q_UNUSED(destination);
        Q_UNUSED(bounds);
        return {};
    }

    // Refilling a filled table through a twin: a table created like it,
    // empty, under a name no user table takes, that is filled (or left
    // empty) and then takes the table's place, the old one dropped. An
    // engine that cannot offers no table, and every table is emptied by the
    // data phase's DELETE.
    //
    // The tables of the database that may be refilled so, one catalog read:
    // those whose refill through a twin leaves what the DELETE and INSERT
    // leave (no trigger, a transactional engine, no history), where the
    // login holds every right the twin needs. `referenced`: a key of some
    // table refers to it; `ownKeys`: it has keys of its own, which the twin
    // is made without and takes at the swap.
    struct TwinTable
    {
        TableInfo table;
        bool referenced = false;
        bool ownKeys = false;
    };
    virtual std::vector<TwinTable> tablesWithTwins(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }
    // The twin's name, as the server's messages write it, and the twin
    // named for a statement.
    virtual QString twinName(const TableInfo &table) const
    {
        Q_UNUSED(table);
        return {};
    }
    virtual QString twinTable(const QString &database, const TableInfo &table) const
    {
        Q_UNUSED(database);
        Q_UNUSED(table);
        return {};
    }
    // Creates the twin empty (one left there before goes first).
    virtual QString createTwinStatement(const QString &database, const TableInfo &table) const
    {
        Q_UNUSED(database);
        Q_UNUSED(table);
        return {};
    }
    // Whether a row of another table refers to a row the twin lacks, so
    // that the table's DELETE would refuse or cascade. One query besides a
    // read of the keys that refer to the table.
    virtual bool twinLeavesOrphans(const QString &database, const TableInfo &table)
    {
        Q_UNUSED(database);
        Q_UNUSED(table);
        return true;
    }
    // Whether a row of the twin refers to a row that one of the table's own
    // keys would not find (a key to the table itself looks in the twin), so
    // that the table's INSERT would have been refused. One query.
    virtual bool twinBreaksKeys(const QString &database, const TableInfo &table)
    {
        Q_UNUSED(database);
        Q_UNUSED(table);
        return true;
    }
    // twinBreaksKeys's query cut into at most `tramos` queries, each over a
    // tramo of about rowsPerTramo values of the twin's integer primary key,
    // to run side by side: each a SELECT of one value, other than 0 where a
    // row of its tramo breaks a key. One query where the twin cannot be cut;
    // none where the table has no key of its own, or the engine cannot tell.
    virtual QStringList twinKeyChecks(const QString &database, const TableInfo &table, int tramos,
                                      qint64 rowsPerTramo)
    {
        Q_UNUSED(database);
        Q_UNUSED(table);
        Q_UNUSED(tramos);
        Q_UNUSED(rowsPerTramo);
        return {};
    }
    // Puts the twin in the table's place and drops the old one, the keys of
    // other tables that refer to it then referring to the twin, and the
    // table's own keys (`ownKeys`) put on the twin under their names, as
    // they were, not checked against its rows; the twin's auto-increment
    // counter is first brought to the old table's where that is higher.
    // Steps, each run on its own and in order. Before step `swap` only the
    // twin and the record of the swap change, and a step that fails leaves
    // the table as it was (run `undo`, then the DELETE does the work); step
    // `swap` ends with the atomic change that puts the new table in the old
    // one's place, so where it fails with a server's error the table is the
    // old one (or, where only what follows that change failed, the new one,
    // which the DELETE then refills all the same): run `undo`. After it the
    // table's name holds the new table, and what is left is recorded in the
    // database (`recorded`), so that leftoverTwinsStatement finishes it where
    // the run cannot. Where a reader holds the table, the swap waits briefly
    // and fails with an error for which swapRefused is true.
    struct TwinSwap
    {
        QStringList steps;
        int swap = -1;
        QString undo;
        bool recorded = false;
    };
    virtual TwinSwap swapTwinSteps(const QString &database, const TableInfo &table,
                                   bool referenced, bool ownKeys)
    {
        Q_UNUSED(database);
        Q_UNUSED(table);
        Q_UNUSED(referenced);
        Q_UNUSED(ownKeys);
        return {};
    }
    virtual bool swapRefused(const std::exception &error) const
    {
        Q_UNUSED(error);
        return false;
    }
    // Drops the table's twin, after a swap that did not happen or a refill
    // that ended before its turn.
    virtual QString dropTwinStatement(const QString &database, const TableInfo &table) const
    {
        Q_UNUSED(database);
        Q_UNUSED(table);
        return {};
    }
    // The batch that clears what a run stopped midway left: every swap the
    // database's record holds as begun is finished (its table's name already
    // holds the new table) or, where it never got to its swap step, forgotten;
    // then every twin is dropped, except the twin of a table the database
    // lacks while keys still refer to it (a run of an earlier version stopped
    // between the old table's drop and the twin's rename), which takes its
    // place. Empty when nothing is left.
    virtual QString leftoverTwinsStatement(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }
    // The tables whose swap the database's record holds as begun.
    virtual QStringList unfinishedSwaps(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }

    // The database's own record of the triggers a run takes off while it
    // refills their tables, under a name no listing shows, so that any later
    // run into the database finds them, whoever runs it and from wherever.
    // Each keeps its creation, its place among its group's triggers, and the
    // modes the server created it under, read from the server as the record
    // is written.
    struct SetAsideTrigger
    {
        ObjectInfo trigger;
        QString script;
        QStringList group; // its table, timing and event's triggers, in order
        QString sqlMode, clientCharset, connectionCollation;
    };
    // One statement that writes them all, committed on its own; empty where
    // the engine keeps no record in the database.
    virtual QString recordTriggersStatement(const QString &database,
                                            const std::vector<SetAsideTrigger> &triggers)
    {
        Q_UNUSED(database);
        Q_UNUSED(triggers);
        return {};
    }
    virtual std::vector<SetAsideTrigger> recordedTriggers(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }
    // Drops those named from the record, and the record once it is empty
    // (none named: only the latter, where there is a record).
    virtual QString forgetTriggersStatement(const QString &database, const QStringList &names)
    {
        Q_UNUSED(database);
        Q_UNUSED(names);
        return {};
    }

    // How far the statements under way have got, read while they run, and
    // no row passes through the tool. The reads from any thread go on a
    // connection the run's statements never use (MariaDB: the one kept to
    // stop them), so that they answer while those run; an engine without
    // one reads nothing.
    //
    // The server's number for this connection's session; -1 where it has
    // none to tell.
    virtual qint64 sessionId() const { return -1; }
    // The rows the transaction under way on each session has written so far
    // (inserted, deleted or updated, by the session's statements and their
    // triggers and cascades), into tables with transactions; 0 for a
    // session with none under way, -1 where the server does not tell (the
    // login may not see other sessions, or the engine reads none).
    virtual std::vector<qint64> rowsWrittenBySessions(const std::vector<qint64> &sessions)
    {
        return std::vector<qint64>(sessions.size(), -1);
    }
    // The rows every session of the server has handed its tables to write
    // since the server started, counted as each row is handed, where a
    // transaction's own count tells nothing (a bulk load counts its table
    // once). It counts other sessions' writes too. -1 where not told.
    virtual qint64 rowsWrittenByServer() { return -1; }
    // The rows a table holds at this moment, uncommitted changes included,
    // as the server counts them while they are written: an estimate that
    // its statistics may correct, up or down. -1 where it does not tell.
    virtual qint64 rowsHeldNow(const QString &database, const TableInfo &table)
    {
        Q_UNUSED(database);
        Q_UNUSED(table);
        return -1;
    }
    // The server's estimate of the rows of every table of the database, in
    // one catalog read made now; empty where it keeps none.
    virtual std::vector<std::pair<TableInfo, qint64>> estimatedRows(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }

    // The other objects of the database. Lists and facts come from a fixed
    // few catalog reads per kind; an engine without a kind lists none.
    virtual std::vector<ObjectInfo> objects(const QString &database, ObjectKind kind)
    {
        Q_UNUSED(database);
        Q_UNUSED(kind);
        return {};
    }
    // The object's creation as the source has it: definer, security
    // context, options, and a trigger's enabled state and first/last place
    // where the engine keeps them in the object. A sequence arrives at the
    // source's current value; an event, disabled. Flags as for a
    // function's script: 1 puts the object's drop (where it exists) first,
    // 4 asks for its creation. Throws ScriptUnavailableError when the
    // server keeps no text for it.
    virtual QString scriptObject(const QString &database, const ObjectInfo &object, qint64 flags)
    {
        Q_UNUSED(database);
        Q_UNUSED(flags);
        throw ScriptUnavailableError(QStringLiteral("No se puede generar el script de ") +
                                     object.name);
    }
    // Drops the object, run in its database.
    virtual QString dropObjectStatement(const ObjectInfo &object) const
    {
        Q_UNUSED(object);
        return {};
    }
    // A script of database `from` made to work on database `to`: every name
    // qualified with `from` is qualified with `to` instead; strings, comments
    // and names of other databases stay as they are.
    virtual QString retargetDatabase(const QString &script, const QString &from,
                                     const QString &to) const
    {
        Q_UNUSED(from);
        Q_UNUSED(to);
        return script;
    }
    // A trigger's creation placed among the triggers of its table, timing
    // and event that exist when it runs: right after `follows`, or else
    // right before `precedes`, or last when both are empty. Unchanged where
    // the engine keeps no such order (or keeps it in the script itself).
    virtual QString placeTrigger(const QString &script, const QString &follows,
                                 const QString &precedes) const
    {
        Q_UNUSED(follows);
        Q_UNUSED(precedes);
        return script;
    }
    // The sequences the database's tables' defaults take, one catalog read.
    virtual std::vector<TableSequenceUse> sequencesUsedByTables(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }
    // The batch, run in the destination, that brings its sequence to at
    // least the source's next value; a sequence already beyond it stays.
    virtual QString raiseSequence(const QString &sourceDatabase, const ObjectInfo &source,
                                  const QString &destinationDatabase)
    {
        Q_UNUSED(sourceDatabase);
        Q_UNUSED(source);
        Q_UNUSED(destinationDatabase);
        return {};
    }
    // Triggers kept from firing on a table's rows. True where the server can
    // switch a trigger off: withTriggersDisabled then wraps a DELETE or
    // INSERT batch so that the triggers named are off for it and on again
    // on every way out, a failed or stopped batch included. False where a
    // trigger can only be dropped and created again.
    virtual bool disablesTriggers() const { return false; }
    virtual QString withTriggersDisabled(const TableInfo &table,
                                         const std::vector<ObjectInfo> &triggers,
                                         const QString &batch) const
    {
        Q_UNUSED(table);
        Q_UNUSED(triggers);
        return batch;
    }
    // The foreign keys of tables of other databases (the holder's database
    // in `database` of each) that refer to a table of this one: one catalog
    // read of what this login sees; empty where keys do not cross databases.
    struct OuterForeignKey
    {
        QString database;
        ForeignKeyInfo key;
    };
    virtual std::vector<OuterForeignKey> foreignKeysFromOtherDatabases(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }
    // Before any change of a copy run from `source` into `destination`
    // (structure: its tables and objects re-created; data: the tables both
    // have refilled), what this login lacks for it, by the grants the server
    // tells and the texts it hands out, each said in a sentence that names
    // the object, the account and the right. `missing`: what the run would
    // fail at or do wrong; `unseen`: kinds of the source's objects the login
    // cannot list at all, so that a copy would lack them unnoticed. Empty
    // where the engine cannot tell.
    struct RightsCheck
    {
        QStringList missing;
        QStringList unseen;
    };
    virtual RightsCheck checkRights(const QString &source, const QString &destination,
                                    bool structure, bool data)
    {
        Q_UNUSED(source);
        Q_UNUSED(destination);
        Q_UNUSED(structure);
        Q_UNUSED(data);
        return {};
    }
    // checkRights for a copy between two servers: the source on this
    // engine's server, the destination on `destinationServer`'s, an engine
    // of the same kind, each right asked of the server it is needed on.
    // Empty where the engine cannot tell.
    virtual RightsCheck checkRightsAcross(const QString &source, Engine &destinationServer,
                                          const QString &destination, bool structure, bool data)
    {
        Q_UNUSED(source);
        Q_UNUSED(destinationServer);
        Q_UNUSED(destination);
        Q_UNUSED(structure);
        Q_UNUSED(data);
        return {};
    }

    // A copy between two servers. The kind of server, as a message names
    // it ("MariaDB/MySQL", "SQL Server"): a copy goes between two of a kind.
    virtual QString serverKind() const = 0;
    // Who the server is, read from the server itself, never from the name
    // typed: as a message tells it.
    virtual QString serverIdentity() = 0;
    // Whether `other`, an engine of the same kind, is connected to the very
    // server this one is, under whatever name each was reached: asked of
    // both servers.
    virtual bool sameServerAs(Engine &other) = 0;
    // What the database's objects need of the server they are created on,
    // each as the server names it, and what this server offers of each
    // kind; `features`: what some servers of the kind lack (sequences,
    // tables that keep their history ...), in a message's words. Empty
    // where the engine cannot tell.
    struct ServerFeatures
    {
        QStringList collations, characterSets, storageEngines, features;
    };
    virtual ServerFeatures featuresUsed(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }
    virtual ServerFeatures featuresOffered() { return {}; }
    // The accounts an object runs as (definers, owners), as the server
    // writes them, that it has no such account for; throws where this
    // login may not read the server's accounts.
    virtual QStringList missingAccounts(const QStringList &accounts)
    {
        Q_UNUSED(accounts);
        return {};
    }
    // The definers (or owners) of the database's objects: each kind and
    // name, in a message's words, with its account.
    struct DefinedObject
    {
        QString object; // "la vista v", "el procedimiento p"
        QString account;
    };
    virtual std::vector<DefinedObject> definers(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }
    // The databases a script names as qualifiers of other names, each once,
    // in the order met.
    virtual QStringList databasesNamedIn(const QString &script) const
    {
        Q_UNUSED(script);
        return {};
    }

    // Whether this login may create an object that runs as `definer`
    // (MariaDB); true where objects carry no definer.
    virtual bool mayUseDefiner(const QString &definer)
    {
        Q_UNUSED(definer);
        return true;
    }

    // A node of a synchronous cluster (Galera) replicates each transaction
    // as one write set, and refuses one above its limits. Read at connect;
    // all zero on a server that is no such node.
    struct WriteSetLimits
    {
        bool cluster = false;
        qint64 maxRows = 0;     // rows a write set may hold; 0: no limit
        qint64 maxBytes = 0;    // bytes a write set may hold; 0: no limit
        bool streaming = false; // a transaction may be replicated in fragments
    };
    virtual WriteSetLimits writeSetLimits() const { return {}; }
    // Read now: empty when the node takes writes, else its state as the
    // server names it (a node that is not synced with its cluster).
    virtual QString clusterNodeUnready() { return {}; }
    // The statement that has this session's later transactions replicated
    // in fragments of about `fragmentBytes` each (0: whole again). A
    // fragment is a write set of its own: the bytes limit applies to it,
    // the rows limit still to the whole transaction.
    virtual QString streamingStatement(qint64 fragmentBytes) const
    {
        Q_UNUSED(fragmentBytes);
        return {};
    }
    // The bytes a row of each table of the database takes, by the server's
    // estimate, and whether each is replicated and has a primary key: one
    // catalog read.
    struct TableSize
    {
        TableInfo table;
        qint64 rows = 0;
        qint64 rowBytes = 0;
        QString storage;        // its storage engine, as the server names it
        bool replicated = true; // its writes reach the cluster's other nodes
        bool primaryKey = true;
    };
    virtual std::vector<TableSize> tableSizes(const QString &database)
    {
        Q_UNUSED(database);
        return {};
    }
    // Empties the table without a row in any write set, its auto-increment
    // counter kept where a DELETE would keep it. `referenced`: keys of other
    // tables refer to it (none of their rows may refer to a row of it).
    virtual QString truncateStatement(const QString &database, const TableInfo &table,
                                      bool referenced) const
    {
        Q_UNUSED(database);
        Q_UNUSED(table);
        Q_UNUSED(referenced);
        return {};
    }
    // Whether a row of a table whose key refers to the table refers to one
    // of its rows (a row with its key set), as for twinLeavesOrphans.
    virtual bool rowsReferTo(const QString &database, const TableInfo &table)
    {
        Q_UNUSED(database);
        Q_UNUSED(table);
        return true;
    }
    // Deletes at most `maxRows` rows of the table, committed on their own.
    virtual QString deletePieceStatement(const QString &qualifiedTable, qint64 maxRows) const
    {
        Q_UNUSED(qualifiedTable);
        Q_UNUSED(maxRows);
        return {};
    }
    // The statement failed on a conflict with another writer (a deadlock,
    // or the cluster aborting it for another node's write): run again, it
    // may succeed.
    virtual bool isWriteConflict(const std::exception &error) const
    {
        Q_UNUSED(error);
        return false;
    }

    // Rows carried through the tool, from a server the destination cannot
    // read to another of the same engine: the source's engine streams them,
    // the destination's writes them, each on its own connection, the two
    // side by side. Empty or throwing where the engine cannot.
    //
    // Whether readRows and writeRows carry rows, so that a copy's data may
    // go from a server of this engine to another.
    virtual bool carriesRowsAcrossServers() const { return false; }
    // How the source's SELECT names a column so that its value arrives
    // exactly (a FLOAT as the DOUBLE that holds it, say).
    virtual QString readExpression(const ColumnInfo &column) const
    {
        return quoteIdentifier(column.name);
    }
    // Streams the rows of `select`, a block of at most rowsPerBlock at a
    // time, to `block` (false: stop reading).
    virtual void readRows(const QString &select, qint64 rowsPerBlock,
                          const std::function<bool(RowBlock &)> &block)
    {
        Q_UNUSED(select);
        Q_UNUSED(rowsPerBlock);
        Q_UNUSED(block);
        throw ServerError(QStringLiteral("Este servidor no lee filas para otro servidor"));
    }
    // Inserts into the table, its columns as `columns` lists them, every
    // block `next` fills (false: no more), as the data copy's INSERT would
    // (identity values and zeros kept); the first row it refuses throws with
    // the server's message. The rows inserted, also as affectedRows.
    virtual qint64 writeRows(const QString &qualifiedTable, const QString &columns,
                             bool destinationHasIdentity,
                             const std::function<bool(RowBlock &)> &next)
    {
        Q_UNUSED(qualifiedTable);
        Q_UNUSED(columns);
        Q_UNUSED(destinationHasIdentity);
        Q_UNUSED(next);
        throw ServerError(QStringLiteral("Este servidor no recibe filas de otro servidor"));
    }

    // False where databases have no files of their own (MariaDB/MySQL).
    virtual bool databasesHaveFiles() const = 0;

    // Statements sent to the server so far: for tests and benchmarks.
    virtual qint64 roundTrips() const = 0;

    // Puts what `wrap` makes around the engine's session: every later call
    // that talks to the server, the catalog's reads too, goes through it
    // (the server's thread, under a window).
    using SessionWrapper = std::function<std::unique_ptr<Session>(std::unique_ptr<Session>)>;
    virtual void wrapSession(const SessionWrapper &wrap) = 0;
};

// The port written in a server name (digits only, 1 to 65535); throws the
// error every engine gives for any other text.
inline unsigned int puertoDelServidor(const QString &puerto)
{
    bool bien = !puerto.isEmpty() && puerto.size() <= 5 &&
                std::all_of(puerto.begin(), puerto.end(),
                            [](QChar c) { return c >= u'0' && c <= u'9'; });
    const unsigned int valor = bien ? puerto.toUInt(&bien) : 0;
    if (!bien || valor == 0 || valor > 65535)
        throw ServerError(QStringLiteral("El puerto '%1' del servidor no es valido").arg(puerto));
    return valor;
}

// Picks the engine from the server name: "mariadb://" or "mysql://" selects
// MariaDB/MySQL; any other name is a SQL Server name.
std::unique_ptr<Engine> createEngine(const QString &serverName);

// The factory createEngine uses. Tests replace it (an engine over a recording
// transport, or a real engine wrapped to fail its Nth call); an empty factory
// restores the default. Returns the previous one.
using EngineFactory = std::function<std::unique_ptr<Engine>(const QString &serverName)>;
EngineFactory setEngineFactory(EngineFactory factory);
