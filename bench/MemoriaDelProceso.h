#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The process's peak resident size (VmHWM), in kB; -1 where the system does
// not tell.
inline qint64 picoResidenteKb()
{
    QFile estado(QStringLiteral("/proc/self/status"));
    if (!estado.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &linea : estado.readAll().split('\n'))
        if (linea.startsWith("VmHWM:"))
            return linea.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Starts the peak anew from the present size, so that each measured step
// reports its own.
inline void reiniciarPico()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}
