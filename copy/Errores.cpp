/*
 * Picks Description() for a ServerError, and what() read as UTF-8 otherwise.
 */
#include "Errores.h"

#include "ServerError.h"

QString descripcionError(const std::exception &error)
{
    if (const auto *servidor = dynamic_cast<const ServerError *>(&error))
        return servidor->Description();
    return QString::fromUtf8(error.what());
}
