/*
 * Holds in memory the files a new database is to be made of; nothing here talks to a server.
 * Setters fill a FileSpec inside each DBFile or LogFile, and spec() hands it over whole. The
 * objects are added to DBFiles, reached through the PRIMARY file group, or to LogFiles, reached
 * through the transaction log. Both lists keep shared pointers, so a file changed after Add
 * changes in the list too.
 */
#include "SQLServer.h"

// The file objects describe a new database's files. Engines whose databases
// have no files of their own receive them in the DatabaseSpec and ignore them.

std::shared_ptr<DBFile> DBFile::create()
{
    return std::shared_ptr<DBFile>(new DBFile());
}

QString DBFile::Name() const
{
    return m_spec.name;
}
void DBFile::SetName(const QString &name)
{
    m_spec.name = name;
}
QString DBFile::PhysicalName() const
{
    return m_spec.physicalName;
}
void DBFile::SetPhysicalName(const QString &path)
{
    m_spec.physicalName = path;
}
void DBFile::SetFileGrowthType(int type)
{
    m_spec.fileGrowthType = type;
}
void DBFile::SetFileGrowth(int growth)
{
    m_spec.fileGrowth = growth;
}
void DBFile::SetPrimaryFile(int primary)
{
    // Any nonzero value marks the file as primary, so 1 and -1 both do; 0 clears the mark.
    m_spec.primaryFile = primary != 0;
}
void DBFile::SetSize(int megabytes)
{
    m_spec.size = megabytes;
}
const FileSpec &DBFile::spec() const
{
    return m_spec;
}

std::shared_ptr<LogFile> LogFile::create()
{
    return std::shared_ptr<LogFile>(new LogFile());
}

QString LogFile::Name() const
{
    return m_spec.name;
}
void LogFile::SetName(const QString &name)
{
    m_spec.name = name;
}
QString LogFile::PhysicalName() const
{
    return m_spec.physicalName;
}
void LogFile::SetPhysicalName(const QString &path)
{
    m_spec.physicalName = path;
}
void LogFile::SetSize(int megabytes)
{
    m_spec.size = megabytes;
}
void LogFile::SetFileGrowth(int growth)
{
    m_spec.fileGrowth = growth;
}
const FileSpec &LogFile::spec() const
{
    return m_spec;
}

FileGroups::FileGroups() : m_primary(new FileGroup()) {}

std::shared_ptr<FileGroup> FileGroups::Item(const QString &name)
{
    // PRIMARY is the one group there is, matched in any case: "primary" finds it, an empty name
    // throws.
    if (name.compare(QLatin1String("PRIMARY"), Qt::CaseInsensitive) != 0)
        throw ServerError(QStringLiteral("El grupo de archivos '%1' no existe").arg(name));
    return m_primary;
}

// The word class is needed: inside FileGroup, DBFiles alone names the method.
FileGroup::FileGroup() : m_files(new class DBFiles()) {}

std::shared_ptr<DBFiles> FileGroup::DBFiles()
{
    return m_files;
}

int DBFiles::Count() const
{
    return int(m_files.size());
}

void DBFiles::Add(const std::shared_ptr<DBFile> &file)
{
    // Refused before the push, so Add never puts a null in the list.
    if (!file)
        throw ServerError(QStringLiteral("No se indico el archivo de datos a agregar"));
    m_files.push_back(file);
}

TransactionLog::TransactionLog() : m_files(new class LogFiles()) {}

std::shared_ptr<LogFiles> TransactionLog::LogFiles()
{
    return m_files;
}

int LogFiles::Count() const
{
    return int(m_files.size());
}

void LogFiles::Add(const std::shared_ptr<LogFile> &file)
{
    if (!file)
        throw ServerError(QStringLiteral("No se indico el archivo de registro a agregar"));
    m_files.push_back(file);
}
