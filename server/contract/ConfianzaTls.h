#pragma once

#include "ServerError.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <mutex>

// Whom a connection trusts. A certificate that chains to the system's
// authorities and names the host typed is trusted without a question; one
// that does not is trusted only once the user accepted it for that server,
// and then it is that exact certificate, on every connection of the run.

// A server's certificate as the tool shows it.
struct CertificadoTls
{
    QByteArray der;
    QString huella; // SHA-256 of der, hexadecimal pairs separated by ':'
    QString sujeto;
    QString desde, hasta; // validity, as dates
};

// What the user's settings say of one server.
struct ConfianzaTls
{
    bool exigirTls = false; // a server that offers no TLS is refused
    QByteArray certificado; // the certificate accepted for it (DER), if any
    QString comoOlvidar;    // where it is kept, for the message of a change
};

using FuenteDeConfianza = std::function<ConfianzaTls(const QString &servidor)>;

namespace confianza_detalle {
struct Estado
{
    std::mutex cerrojo;
    FuenteDeConfianza fuente;
    QHash<QString, QString> avisos;
};
inline Estado &estado()
{
    static Estado e;
    return e;
}
} // namespace confianza_detalle

// The settings every engine reads before it connects (none: nothing is
// remembered, nothing is required).
inline void establecerFuenteDeConfianza(FuenteDeConfianza fuente)
{
    auto &e = confianza_detalle::estado();
    std::lock_guard<std::mutex> cierre(e.cerrojo);
    e.fuente = std::move(fuente);
}

inline ConfianzaTls confianzaPara(const QString &servidor)
{
    auto &e = confianza_detalle::estado();
    FuenteDeConfianza fuente;
    {
        std::lock_guard<std::mutex> cierre(e.cerrojo);
        fuente = e.fuente;
    }
    return fuente ? fuente(servidor) : ConfianzaTls();
}

// What the last connect to a server (the name as typed) found of its link:
// empty when encrypted to a verified or accepted certificate, else why it is
// not (the window marks the server with it).
inline void anotarAvisoDelEnlace(const QString &servidor, const QString &aviso)
{
    auto &e = confianza_detalle::estado();
    std::lock_guard<std::mutex> cierre(e.cerrojo);
    e.avisos.insert(servidor, aviso);
}

inline QString avisoDelEnlace(const QString &servidor)
{
    auto &e = confianza_detalle::estado();
    std::lock_guard<std::mutex> cierre(e.cerrojo);
    return e.avisos.value(servidor);
}

// A connect refused because the server's certificate cannot be verified and
// none is remembered for it: the caller may ask the user, remember it and
// connect again. Its description says what the command line must say.
class CertificadoDesconocidoError : public ServerError
{
public:
    CertificadoDesconocidoError(const QString &servidor, const CertificadoTls &certificado,
                                const QString &motivo)
        : ServerError(descripcion(servidor, certificado, motivo), 2026), m_servidor(servidor),
          m_certificado(certificado), m_motivo(motivo)
    {
    }

    const QString &servidor() const { return m_servidor; }
    const CertificadoTls &certificado() const { return m_certificado; }
    const QString &motivo() const { return m_motivo; }

    // The certificate as the question and the refusal show it.
    static QString datos(const CertificadoTls &c)
    {
        return QStringLiteral("Huella SHA-256: %1\nSujeto: %2\nValido desde %3 hasta %4")
            .arg(c.huella, c.sujeto, c.desde, c.hasta);
    }

private:
    static QString descripcion(const QString &servidor, const CertificadoTls &c,
                               const QString &motivo)
    {
        return QStringLiteral("No se puede verificar el certificado del servidor '%1' (%2): no "
                              "se conecta.\n%3\nPara confiar en el, conecte una vez desde la "
                              "ventana y acepte el certificado.")
            .arg(servidor, motivo, datos(c));
    }

    QString m_servidor;
    CertificadoTls m_certificado;
    QString m_motivo;
};
