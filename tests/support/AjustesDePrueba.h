#pragma once

#include "Configuracion.h"

#include <QTemporaryDir>

// A settings store of a test's own: the INI file and the key file in the
// test's folder, never the user's.
inline Configuracion::Ubicacion ubicacionDePrueba(const QTemporaryDir &carpeta)
{
    Configuracion::Ubicacion u;
    u.archivo = carpeta.filePath(QStringLiteral("orveldata.ini"));
    u.archivoClave = carpeta.filePath(QStringLiteral("clave"));
    u.guardaClave = Configuracion::GuardaClave::Archivo;
    return u;
}
