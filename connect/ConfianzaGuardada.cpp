/*
 * Keeps each server's TLS trust in a settings section of its own, writing accepted certificates as
 * base64 text and decoding them again when a connect asks for them.
 */
#include "ConfianzaGuardada.h"

ConfianzaTls confianzaGuardada(const Configuracion &configuracion, const QString &servidor)
{
    const QString seccion = seccionDelServidor(servidor);
    ConfianzaTls confianza;
    // Any letter case of "si" counts; other text, or none, leaves it false.
    confianza.exigirTls = configuracion.leer(seccion, QStringLiteral("exigirtls"))
                              .compare(QLatin1String("si"), Qt::CaseInsensitive) == 0;
    confianza.certificado = QByteArray::fromBase64(
        configuracion.leer(seccion, QStringLiteral("certificado")).toLatin1());
    confianza.comoOlvidar = QStringLiteral("borre la clave certificado de la seccion [%1] de %2")
                                .arg(seccion, configuracion.rutaArchivo());
    return confianza;
}

void usarConfianzaGuardada(const Configuracion::Ubicacion &ubicacion)
{
    // The location is captured by value because the function outlives this call. Opening the
    // settings on each request lets a certificate accepted moments ago be found.
    establecerFuenteDeConfianza([ubicacion](const QString &servidor) {
        const Configuracion configuracion(ubicacion);
        return confianzaGuardada(configuracion, servidor);
    });
}

void aceptarCertificado(Configuracion &configuracion, const QString &servidor,
                        const CertificadoTls &certificado)
{
    const QString seccion = seccionDelServidor(servidor);
    configuracion.escribir(seccion, QStringLiteral("certificado"),
                           QString::fromLatin1(certificado.der.toBase64()));
    configuracion.escribir(seccion, QStringLiteral("huella"), certificado.huella);
}
