#include "MariaDbTls.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStringList>

namespace mariadb {

namespace {

constexpr quint32 clienteSsl = 0x0800;     // CLIENT_SSL
constexpr quint32 protocolo41 = 0x0200;    // CLIENT_PROTOCOL_41
constexpr quint32 conexionSegura = 0x8000; // CLIENT_SECURE_CONNECTION

// Reads one packet of the protocol (3 bytes of length, 1 of sequence).
bool leerPaquete(QSslSocket &socket, int ms, QByteArray &carga)
{
    while (socket.bytesAvailable() < 4)
        if (!socket.waitForReadyRead(ms))
            return false;
    const QByteArray cabeza = socket.peek(4);
    const int largo =
        int(quint8(cabeza[0])) | int(quint8(cabeza[1])) << 8 | int(quint8(cabeza[2])) << 16;
    while (socket.bytesAvailable() < 4 + largo)
        if (!socket.waitForReadyRead(ms))
            return false;
    socket.read(4);
    carga = socket.read(largo);
    return true;
}

void ponerEntero(QByteArray &a, quint32 valor)
{
    for (int i = 0; i < 4; ++i)
        a.append(char((valor >> (8 * i)) & 0xff));
}

QString fecha(const QDateTime &momento)
{
    return momento.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

} // namespace

QByteArray huellaSha1(const QByteArray &der)
{
    return QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex().toUpper();
}

CertificadoTls certificadoDe(const QByteArray &der)
{
    CertificadoTls c;
    c.der = der;
    c.huella = QString::fromLatin1(
        QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
    const QSslCertificate certificado(der, QSsl::Der);
    if (certificado.isNull()) {
        c.sujeto = QStringLiteral("(no se puede leer)");
        return c;
    }
    QStringList partes;
    for (const QByteArray &atributo : certificado.subjectInfoAttributes())
        for (const QString &valor : certificado.subjectInfo(atributo))
            partes.append(QString::fromLatin1(atributo) + u'=' + valor);
    c.sujeto = partes.join(QStringLiteral(", "));
    c.desde = fecha(certificado.effectiveDate());
    c.hasta = fecha(certificado.expiryDate());
    return c;
}

QString motivoDeTls(const QString &error)
{
    static const QLatin1String prefijo("TLS/SSL error: ");
    return error.startsWith(prefijo) ? error.mid(prefijo.size()) : error;
}

Sondeo sondearTls(const Destino &destino, int segundos)
{
    Sondeo sondeo;
    const int ms = segundos * 1000;
    QSslSocket socket;
    socket.connectToHost(QString::fromUtf8(destino.host),
                         quint16(destino.puerto ? destino.puerto : 3306));
    QByteArray saludo;
    if (!socket.waitForConnected(ms) || !leerPaquete(socket, ms, saludo) || saludo.isEmpty()) {
        sondeo.error = socket.errorString();
        return sondeo;
    }
    sondeo.respondio = true;
    // Protocol 10: version, NUL; thread (4); scramble (8); filler (1);
    // the lower capability flags (2).
    const qsizetype finVersion = saludo.indexOf('\0', 1);
    if (quint8(saludo[0]) != 10 || finVersion < 0 ||
        saludo.size() < finVersion + 1 + 4 + 8 + 1 + 2) {
        sondeo.error = QString::fromUtf8(saludo.mid(saludo.startsWith('\xff') ? 9 : 0));
        return sondeo;
    }
    const qsizetype capacidades = finVersion + 1 + 4 + 8 + 1;
    const quint32 delServidor =
        quint32(quint8(saludo[capacidades])) | quint32(quint8(saludo[capacidades + 1])) << 8;
    if (!(delServidor & clienteSsl))
        return sondeo;
    sondeo.ofreceTls = true;
    // The TLS request: capabilities, largest packet, character set, zeros.
    QByteArray pedido;
    ponerEntero(pedido, clienteSsl | protocolo41 | conexionSegura);
    ponerEntero(pedido, 16 * 1024 * 1024);
    pedido.append(char(45)); // utf8mb4
    pedido.append(23, '\0');
    QByteArray paquete;
    paquete.append(char(pedido.size())).append('\0').append('\0').append(char(1));
    paquete.append(pedido);
    socket.write(paquete);
    // Only read: whether to trust it is the user's or the library's call.
    socket.setPeerVerifyMode(QSslSocket::QueryPeer);
    socket.ignoreSslErrors();
    socket.startClientEncryption();
    if (!socket.waitForEncrypted(ms) || socket.peerCertificate().isNull()) {
        sondeo.error = socket.errorString();
        return sondeo;
    }
    sondeo.certificado = certificadoDe(socket.peerCertificate().toDer());
    socket.abort();
    return sondeo;
}

} // namespace mariadb
