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
    // Where the per-user key that protects the passwords is kept.
    enum class GuardaClave
    {
        Automatica, // the desktop keyring where one answers, otherwise the key file
        Llavero,    // the desktop keyring only
        Archivo,    // the owner-only key file only
    };

    // Where a store lives; the user's own by default. Tests point it at a
    // folder of their own and pick the key's keeper.
    struct Ubicacion
    {
        QString archivo;      // the INI file
        QString archivoClave; // the key file, when the key is kept in a file
        GuardaClave guardaClave = GuardaClave::Automatica;
        QString servicioLlavero = QStringLiteral("orveldata"); // keyring service name
    };

    static Ubicacion ubicacionDelUsuario();

    // The user's own store (QSettings, INI, per user, under "orveldata").
    Configuracion();
    explicit Configuracion(const Ubicacion &ubicacion);
    ~Configuracion();
    Configuracion(const Configuracion &) = delete;
    Configuracion &operator=(const Configuracion &) = delete;

    QString leer(const QString &seccion, const QString &clave) const;
    // Throws std::runtime_error (with a Spanish description) when the value
    // cannot be stored.
    void escribir(const QString &seccion, const QString &clave, const QString &valor);

    // Removes every value of a section.
    void borrarSeccion(const QString &seccion);

    QString rutaArchivo() const;

    // True when a Secret Service answers and stores and returns an entry
    // under the service; otherwise false, with the reason in motivo.
    static bool llaveroDisponible(const QString &servicio, QString *motivo = nullptr);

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

// The section that holds what is kept of one server beside the connection
// fields: "certificado", the certificate accepted for it (DER, base64),
// "huella", its SHA-256 for a reader of the file, and "exigirtls" ("si": a
// server that offers no TLS is refused). One section per server name as
// typed, with what a section name cannot hold written as _XX.
QString seccionDelServidor(const QString &servidor);
