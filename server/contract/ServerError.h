#pragma once

#include <QString>
#include <stdexcept>

// The one error every operation of the management layer raises: the server's
// own message text (no driver prefixes) and its native code.
class ServerError : public std::runtime_error
{
public:
    explicit ServerError(const QString &description, int nativeCode = 0)
        : std::runtime_error(description.toStdString()), m_description(description),
          m_nativeCode(nativeCode)
    {
    }

    const QString &Description() const { return m_description; }
    int NativeCode() const { return m_nativeCode; }

private:
    QString m_description;
    int m_nativeCode;
};

// A module whose text the server does not give (encrypted, CLR, or hidden
// from this login): it cannot be scripted, but the rest of the copy can go on.
class ScriptUnavailableError : public ServerError
{
public:
    using ServerError::ServerError;
};

// A connection found gone (the server died, or went silent) while it waited
// for an answer or sent: the statement it was given may still run on the
// server, and be finished there, committed where it was its own transaction.
class ConexionPerdidaError : public ServerError
{
public:
    using ServerError::ServerError;
};

inline bool esConexionPerdida(const std::exception &error)
{
    return dynamic_cast<const ConexionPerdidaError *>(&error) != nullptr;
}

// What every call of an engine whose work was cancelled answers.
inline ServerError errorCancelado()
{
    return ServerError(QStringLiteral("Se cancelo la operacion: la aplicacion termina"));
}

// The description an error box shows: the server's own text for a server
// error, the message of any other failure.
inline QString descripcionError(const std::exception &error)
{
    if (const auto *servidor = dynamic_cast<const ServerError *>(&error))
        return servidor->Description();
    return QString::fromUtf8(error.what());
}
