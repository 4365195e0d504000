#pragma once

#include <QString>
#include <memory>

// The per-user settings store of the application "orveldata": text values
// addressed by section and key, names compared without regard to letter case.
// Values under the key "contrasena" are protected (authenticated encryption
// under a per-user key) before they are written and unprotected after they
// are read; one that does not decrypt reads as the empty text.
class Configuracion
{
public:
    // The user's own store (QSettings, INI, per user).
    Configuracion();
    ~Configuracion();
    Configuracion(const Configuracion &) = delete;
    Configuracion &operator=(const Configuracion &) = delete;

    QString leer(const QString &seccion, const QString &clave) const;
    // Throws std::runtime_error (with a Spanish description) when the value
    // cannot be stored.
    void escribir(const QString &seccion, const QString &clave, const QString &valor);

private:
    struct Datos;
    std::unique_ptr<Datos> m_datos;
};

// The five fields the main window restores at load.
struct CamposGuardados
{
    QString servidor;
    QString usuario;
    QString contrasena;
    QString baseOrigen;
    QString baseDestino;
};

// Reads, in order: "origen"/"server", "origen"/"usuario", "origen"/"contrasena",
// "origen"/"base", "Destino"/"base".
CamposGuardados restaurarCampos(const Configuracion &configuracion);
