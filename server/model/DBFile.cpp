#include "SQLServer.h"

// The file objects describe a new database's files. Engines whose databases
// have no files of their own receive them in the DatabaseDefinition and ignore them.

QString ArchivoNuevo::Name() const
{
    return m_spec.name;
}
void ArchivoNuevo::SetName(const QString &name)
{
    m_spec.name = name;
}
QString ArchivoNuevo::PhysicalName() const
{
    return m_spec.physicalName;
}
void ArchivoNuevo::SetPhysicalName(const QString &path)
{
    m_spec.physicalName = path;
}
void ArchivoNuevo::SetSize(int megabytes)
{
    m_spec.size = megabytes;
}
void ArchivoNuevo::SetFileGrowth(int growth)
{
    m_spec.fileGrowth = growth;
}
const FileSettings &ArchivoNuevo::settings() const
{
    return m_spec;
}

std::shared_ptr<DBFile> DBFile::create()
{
    return std::shared_ptr<DBFile>(new DBFile());
}
void DBFile::SetFileGrowthType(int type)
{
    m_spec.fileGrowthType = type;
}
void DBFile::SetPrimaryFile(int primary)
{
    m_spec.primaryFile = primary != 0;
}

std::shared_ptr<LogFile> LogFile::create()
{
    return std::shared_ptr<LogFile>(new LogFile());
}

template <typename Archivo> int ArchivosNuevos<Archivo>::Count() const
{
    return int(m_files.size());
}

template <typename Archivo> void ArchivosNuevos<Archivo>::Add(const std::shared_ptr<Archivo> &file)
{
    if (!file)
        throw ServerError(m_faltaArchivo);
    m_files.push_back(file);
}

template class ArchivosNuevos<DBFile>;
template class ArchivosNuevos<LogFile>;

FileGroups::FileGroups() : m_primary(new FileGroup()) {}

std::shared_ptr<FileGroup> FileGroups::Item(const QString &name)
{
    if (name.compare(QLatin1String("PRIMARY"), Qt::CaseInsensitive) != 0)
        throw ServerError(QStringLiteral("El grupo de archivos '%1' no existe").arg(name));
    return m_primary;
}

FileGroup::FileGroup() : m_files(new class DBFiles()) {}

std::shared_ptr<DBFiles> FileGroup::DBFiles()
{
    return m_files;
}

DBFiles::DBFiles() : ArchivosNuevos(QStringLiteral("No se indico el archivo de datos a agregar")) {}

TransactionLog::TransactionLog() : m_files(new class LogFiles()) {}

std::shared_ptr<LogFiles> TransactionLog::LogFiles()
{
    return m_files;
}

LogFiles::LogFiles()
    : ArchivosNuevos(QStringLiteral("No se indico el archivo de registro a agregar"))
{
}
