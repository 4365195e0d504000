#pragma once

#include "ConfianzaTls.h"
#include "Configuracion.h"

// The certificates the user accepted, and the servers that must offer TLS,
// as the user's settings keep them (seccionDelServidor).

ConfianzaTls confianzaGuardada(const Configuracion &configuracion, const QString &servidor);

// Every connect of this process reads them from the store at ubicacion, at
// the moment it connects.
void usarConfianzaGuardada(const Configuracion::Ubicacion &ubicacion);

// Remembers the certificate for the server name as typed.
void aceptarCertificado(Configuracion &configuracion, const QString &servidor,
                        const CertificadoTls &certificado);
