#pragma once

#include <QString>
#include <exception>

// The description an error box shows: the server's own text for a server
// error, the message of any other failure.
QString descripcionError(const std::exception &error);
