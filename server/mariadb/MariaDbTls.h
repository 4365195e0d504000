#pragma once

#include "ConfianzaTls.h"
#include "MariaDbConnection.h"

#include <QByteArray>
#include <QString>

// What a connect makes of the server's TLS, beside the client library: the
// library verifies, and pins an accepted certificate; when it refuses, the
// tool reads the certificate itself to say which one it was.
namespace mariadb {

// What the server presents when asked for TLS, read by the tool itself: the
// server's greeting, the protocol's TLS request, then the handshake, whose
// certificate is read and never trusted.
struct Sondeo
{
    bool respondio = false; // a greeting came
    bool ofreceTls = false;
    CertificadoTls certificado; // when it offers TLS and the handshake ended
    QString error;              // why nothing could be read
};

Sondeo sondearTls(const Destino &destino, int segundos);

// The certificate as the tool shows it, from its DER bytes.
CertificadoTls certificadoDe(const QByteArray &der);

// The SHA-1 fingerprint the client library pins (hexadecimal).
QByteArray huellaSha1(const QByteArray &der);

// The library's refusal without its prefix.
QString motivoDeTls(const QString &errorDeLaBiblioteca);

} // namespace mariadb
