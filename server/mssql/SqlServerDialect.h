#pragma once

#include "Engine.h"
#include "SqlServerTransport.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// The T-SQL and ODBC texts of the SQL Server engine, as pure functions.
namespace tsql {

// [name] with every ] doubled.
QString quoteIdentifier(const QString &name);
// N'text' with every ' doubled.
QString literal(const QString &text);
// The name of an object inside an N'...' literal, for OBJECT_ID: N'[s].[o]'.
QString objectLiteral(const QString &schema, const QString &name);
QString schemaQualified(const QString &schema, const QString &name);

// Splits a script on its GO lines the way the command-line tools do: a GO
// inside a string, a quoted name or a comment separates nothing; "GO n" runs
// the batch n times. Batches of white space only are dropped.
QStringList splitBatches(const QString &script);

// True when every statement of the batch only changes rows (INSERT, DELETE,
// UPDATE ... and the identity-insert wrapper): the catalog stays valid.
bool changesOnlyRows(const QString &batch);
// The same, queries (SELECT without INTO) allowed too.
bool leavesStructure(const QString &batch);
// True when the batch may change the connection's current database.
bool mayChangeDatabase(const QString &batch);

// The message without the leading [vendor][component][data source] groups
// that drivers put before it.
QString stripDriverPrefixes(const QString &message);

enum class DriverKind
{
    FreeTds,
    Microsoft
};
struct OdbcDriver
{
    QString keyword; // the value of Driver=: a section name or a library path
    DriverKind kind = DriverKind::FreeTds;
};

// Microsoft's driver (18, then 17) when installed, else FreeTDS by its
// odbcinst section, else FreeTDS's library found on disk; throws when none.
OdbcDriver chooseDriver(const std::vector<OdbcDriverEntry> &installed,
                        const std::function<bool(const QString &)> &fileExists);

// {value} with every } doubled.
QString braceQuote(const QString &value);
// Where FreeTDS is to connect: HOST (port 1433), HOST,PORT, HOST\INSTANCE
// (no port: the SQL Browser tells it), HOST\INSTANCE,PORT (the port wins).
struct FreeTdsServer
{
    QString host;
    QString port; // empty: none given
};
FreeTdsServer freeTdsServer(const QString &server);

// The full connection string; throws ServerError for a value this driver
// cannot carry safely. requireEncryption: a server that does not encrypt is
// refused (FreeTDS's "require"; Microsoft's driver always requires it).
QString connectionString(const OdbcDriver &driver, const QString &server, const QString &login,
                         const QString &password, bool requireEncryption = false);

QString createDatabaseStatement(const DatabaseDefinition &definition);

// The directory part of a path reported by the server, with its separator.
QString directoryWithSeparator(const QString &path, bool pathIsDirectory);

// [db].[s].[t] without its database part: [s].[t].
QString withoutDatabasePart(const QString &qualifiedName);

// The insert, followed by the query that returns the rows it wrote (a one-row
// result under insertedRowsColumn()), and wrapped in IDENTITY_INSERT ON/OFF
// for identityTable (named in the current database) when the destination has
// an identity column.
QString insertBatch(const QString &identityTable, const QString &insertStatement,
                    bool destinationHasIdentity, bool serverHasThrow);
// The column of that result, and the rows the results of a batch tell
// through it added to rows (-1: none counted yet); rows as it is when none
// of them does.
QString insertedRowsColumn();
qint64 insertedRows(const std::vector<QueryResultData> &results, qint64 rows = -1);

// The module's stored text under its current name: the name after CREATE
// [OR ALTER] FUNCTION|PROCEDURE|VIEW|TRIGGER becomes [schema].[name] when it names another
// object (a module renamed since it was created), and gains the schema when
// it has none and the login's default schema is another one. Otherwise, and
// when no such header can be told, the text is returned as it is.
QString renameModuleHeader(const QString &definition, const QString &schema, const QString &name,
                           const QString &defaultSchema);

// The script with every name qualified with database `from` qualified with
// `to` instead: the first part of a three-part name of an object
// (db.schema.object, db..object, a function's db.schema.f(...), a table's
// db.schema.t.*) and of a four-part column (db.schema.table.column), plain,
// [bracketed] or "quoted", compared without regard to case as the server's
// default collation compares database names. Blanks and comments may stand
// between the parts. A value's three parts (schema.table.column) and an
// object's four (server.db.schema.object: a linked server's database) name
// no database of this server and stay, as do string literals ("..." too
// after SET QUOTED_IDENTIFIER OFF), comments (which nest) and names of other
// databases. A name's place (object or value) is told by the last keyword
// before it (FROM, JOIN, INTO, EXEC, ...; SELECT, WHERE, ON, SET, ...).
QString retargetDatabase(const QString &script, const QString &from, const QString &to);

// The batch with the named triggers of the table off while it runs, inside a
// transaction: on success they are enabled again and it commits; on any
// error the rollback undoes the DISABLE with the rest and the error goes on
// as the server gave it; a connection that dies leaves the transaction to
// the server's rollback. The batch runs one level down (sp_executesql), so
// that even its compile errors reach the CATCH. Names are [schema].[name].
QString withTriggersDisabled(const QString &table, const QStringList &triggers,
                             const QString &batch, bool serverHasThrow);

} // namespace tsql
