#pragma once

#include <QString>
#include <string>

// Qt text as GoogleTest prints it when a comparison fails.
inline std::string t(const QString &s)
{
    return s.toStdString();
}
