#pragma once

#include "Engine.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

// The login's effective rights for a copy run, read in one batch from
// HAS_PERMS_BY_NAME in each database, and what a run of each kind needs of
// them, as the statements the engine sends need them.
namespace catalogo {

// The batch: the login and whether it is sysadmin; unless it is, in the
// destination (db_owner, the database's and each schema's effective rights
// as fn_my_permissions lists them, and with data alone each table's and
// sequence's DELETE, INSERT and ALTER that it lacks) and in the source
// (db_owner, the database's VIEW DEFINITION, and each object's SELECT and
// VIEW DEFINITION that it lacks). Each database's part answers apart: one
// that fails says so in a result of its own.
QString rightsQuery(const QString &source, const QString &destination, bool structure, bool data);

// A right as the server tells it: held, lacking, or not told (an object's
// HAS_PERMS_BY_NAME of NULL: a right or class this server does not know).
enum class Held { Yes, No, Unknown };

struct ObjectRights
{
    QString schema, name, type; // type: sys.objects.type, trimmed
    QHash<QString, Held> rights;
};

struct DatabaseRights
{
    bool read = false;     // the part answered
    QString error;         // its error, where it failed
    bool owner = false;    // db_owner: every right in it
    QHash<QString, Held> database; // the destination's: those held
    // Every schema the login sees, with the rights held on it (none read in
    // the source).
    QHash<QString, QHash<QString, Held>> schemas;
    // Only the objects that lack a right or whose right is not told.
    std::vector<ObjectRights> objects;
};

struct RightsRead
{
    QString login;
    bool sysadmin = false;
    DatabaseRights destination, source;
};

RightsRead readRights(const std::vector<QueryResultData> &results);

// What the run will make and fill, from the engine's catalog reads.
struct RunFacts
{
    QString source, destination;
    bool structure = false, data = false;
    // Structure: the schemas its tables and objects go into, and what kinds
    // it creates.
    QStringList schemas;
    bool tables = false, functions = false, procedures = false, views = false, types = false,
         synonyms = false, xmlCollections = false, databaseTriggers = false;
    // Data: the tables refilled, as [schema, name] of the destination.
    std::vector<TableInfo> refilled;
    // Data alone: the destination's tables whose fill needs ALTER on them,
    // each with why (IDENTITY_INSERT, triggers off, keys of a cycle).
    std::vector<std::pair<TableInfo, QString>> altered;
    // Data alone: the destination's sequences the run raises.
    std::vector<ObjectInfo> sequences;
};

// The missing rights, each said in a sentence that names the object, the
// account and the right; the rights the server did not tell, in `unseen`.
Engine::RightsCheck judgeRights(const RightsRead &read, const RunFacts &facts);

} // namespace catalogo
