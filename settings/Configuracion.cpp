/*
 * Keeps settings as section and key pairs in an INI file and stores the value of the password key
 * encrypted. escribir and leer build one lower-case name from section and key; for the password
 * they go through proteger and desproteger, which share the secret key that obtenerClave finds in
 * the desktop keyring or in a key file and then caches. Writing may create that key, reading never
 * does. Failed writes throw, while a password that cannot be decrypted reads as empty. The
 * remaining functions derive a section name for a server, test the keyring and restore a set of
 * saved fields.
 */
#include "Configuracion.h"

#include <qt6keychain/keychain.h>
#include <sodium.h>

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clave = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

// Names the settings file and the key file's folder, and also goes into the data each password is
// authenticated with: with another value, passwords already stored no longer decrypt.
const QString aplicacion = QStringLiteral("orveldata");
const QString entradaLlavero = QStringLiteral("clave-configuracion");
// Compared with a lower-cased key, so it must stay in lower case.
const QString claveProtegida = QStringLiteral("contrasena");
const QByteArray prefijoCifrado = QByteArrayLiteral("v1:");

constexpr QFile::Permissions soloDueno = QFile::ReadOwner | QFile::WriteOwner;

// sodium_init returns 0 the first time and 1 if already done; only a negative result is a failure.
// The static keeps the result, so after a failure each later call throws again without retrying.
void iniciarSodium()
{
    static const int resultado = sodium_init();
    if (resultado < 0)
        throw std::runtime_error("No se pudo iniciar la biblioteca de cifrado.");
}

std::runtime_error errorDe(const QString &texto)
{
    return std::runtime_error(texto.toStdString());
}

// The folder of a private file: created owner-only when it does not exist;
// an existing folder is the user's and is left as it is.
void prepararCarpeta(const QString &archivo)
{
    const QString carpeta = QFileInfo(archivo).absolutePath();
    if (QDir(carpeta).exists())
        return;
    if (!QDir().mkpath(carpeta))
        throw errorDe(QStringLiteral("No se pudo crear la carpeta %1.").arg(carpeta));
    QFile::setPermissions(carpeta, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Creates the file owner-only before anything is written to it, so that
// there is never a moment when others can read it.
void crearPrivado(const QString &archivo)
{
    prepararCarpeta(archivo);
    const QByteArray ruta = QFile::encodeName(archivo);
    // There is no O_TRUNC, so settings already in the file survive.
    const int fd = ::open(ruta.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw errorDe(QStringLiteral("No se pudo crear el archivo %1.").arg(archivo));
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

// Runs one keyring job to its end; the jobs only report through the event loop.
void ejecutar(QKeychain::Job &trabajo)
{
    QEventLoop bucle;
    // This signal ends exec below. Until then the loop also serves the thread's other events, so
    // other slots may run in the middle of a settings call.
    QObject::connect(&trabajo, &QKeychain::Job::finished, &bucle, &QEventLoop::quit);
    // The jobs live on their callers' stacks; with auto-delete left on, the library would call
    // delete on them.
    trabajo.setAutoDelete(false);
    // Never let the library keep the secret in a plain settings file.
    trabajo.setInsecureFallback(false);
    trabajo.start();
    bucle.exec();
}

// Tells a keyring without the entry from one that gave no usable answer, because obtenerClave
// writes a new key only in the first case or over an entry of the wrong size.
struct LecturaLlavero
{
    enum class Estado
    {
        Encontrada,
        NoExiste,
        Inaccesible
    } estado;
    QByteArray datos;
    QString motivo;
};

LecturaLlavero leerLlavero(const QString &servicio, const QString &entrada)
{
    QKeychain::ReadPasswordJob trabajo(servicio);
    trabajo.setKey(entrada);
    ejecutar(trabajo);
    if (trabajo.error() == QKeychain::NoError)
        return {LecturaLlavero::Estado::Encontrada, trabajo.binaryData(), {}};
    if (trabajo.error() == QKeychain::EntryNotFound)
        return {LecturaLlavero::Estado::NoExiste, {}, {}};
    return {LecturaLlavero::Estado::Inaccesible, {}, trabajo.errorString()};
}

bool escribirLlavero(const QString &servicio, const QString &entrada, const QByteArray &datos,
                     QString *motivo)
{
    QKeychain::WritePasswordJob trabajo(servicio);
    trabajo.setKey(entrada);
    trabajo.setBinaryData(datos);
    ejecutar(trabajo);
    if (trabajo.error() != QKeychain::NoError) {
        if (motivo)
            *motivo = trabajo.errorString();
        return false;
    }
    return true;
}

void borrarLlavero(const QString &servicio, const QString &entrada)
{
    QKeychain::DeletePasswordJob trabajo(servicio);
    trabajo.setKey(entrada);
    ejecutar(trabajo);
}

Clave claveNueva()
{
    Clave clave;
    crypto_aead_xchacha20poly1305_ietf_keygen(clave.data());
    return clave;
}

// Accepts exactly the key size, 32 bytes: 31 or 33 give nullopt, never a truncated or padded key.
std::optional<Clave> claveDeBytes(const QByteArray &bytes)
{
    if (bytes.size() != qsizetype(sizeof(Clave)))
        return std::nullopt;
    Clave clave;
    std::copy(bytes.cbegin(), bytes.cend(), clave.begin());
    return clave;
}

QByteArray bytesDeClave(const Clave &clave)
{
    return QByteArray(reinterpret_cast<const char *>(clave.data()), qsizetype(clave.size()));
}

// A missing, unreadable or wrong-sized file gives nullopt alike. The caller cannot tell them
// apart, but O_EXCL in escribirArchivoClave can: an existing file that holds no valid key makes
// creation fail instead of being replaced.
std::optional<Clave> leerArchivoClave(const QString &archivo)
{
    QFile f(archivo);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return claveDeBytes(f.readAll());
}

void escribirArchivoClave(const QString &archivo, const Clave &clave)
{
    prepararCarpeta(archivo);
    const QByteArray ruta = QFile::encodeName(archivo);
    // O_EXCL: a key file that appeared meanwhile is never overwritten, or the
    // passwords protected under it would be lost.
    const int fd =
        ::open(ruta.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw errorDe(QStringLiteral("No se pudo crear el archivo de clave %1.").arg(archivo));
    // A short write counts as failure, and fsync comes before success is reported, so the key is
    // on disk before a password encrypted with it is stored.
    const ssize_t escritos = ::write(fd, clave.data(), clave.size());
    const bool bien = escritos == ssize_t(clave.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // A partial file left behind would be rejected by leerArchivoClave and would make later O_EXCL
    // creations fail.
    if (!bien) {
        QFile::remove(archivo);
        throw errorDe(QStringLiteral("No se pudo escribir el archivo de clave %1.").arg(archivo));
    }
}

// Without a session bus there is no Secret Service to ask, and asking would
// make the D-Bus library start a bus of its own that outlives the tool.
bool haySesionDeEscritorio()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString tiempoDeEjecucion = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !tiempoDeEjecucion.isEmpty() &&
           QFileInfo::exists(tiempoDeEjecucion + QStringLiteral("/bus"));
}

// Section "Destino" with key "Base" gives "destino/base", so case does not matter; QSettings takes
// the part before the slash as the group.
QString nombreInterno(const QString &seccion, const QString &clave)
{
    return seccion.toLower() + u'/' + clave.toLower();
}

// The value is bound to its section and key, so a protected value moved to
// another place does not decrypt there either.
QByteArray datosAsociados(const QString &nombre)
{
    return aplicacion.toUtf8() + ':' + nombre.toUtf8();
}

} // namespace

struct Configuracion::Datos
{
    Ubicacion ubicacion;
    std::unique_ptr<QSettings> ajustes;
    std::optional<Clave> clave;

    ~Datos()
    {
        if (clave)
            sodium_memzero(clave->data(), clave->size());
    }

    // The key that protects the passwords; created on first need. Empty when
    // it can neither be found nor kept.
    std::optional<Clave> &obtenerClave(bool crear);
    QString proteger(const QString &nombre, const QString &valor);
    QString desproteger(const QString &nombre, const QString &guardado);
};

// Looks in the cache, then the keyring, then the key file. With crear true it makes a key if none
// is found, and so either returns one or throws. The reference is to the cached member, and a new
// key is assigned to it only after it was stored, so a key that was not kept is never used.
std::optional<Clave> &Configuracion::Datos::obtenerClave(bool crear)
{
    if (clave)
        return clave;

    const GuardaClave guarda = ubicacion.guardaClave;
    // Llavero uses only the keyring. Automatica tries it when there is a desktop session and also
    // allows the file. Any other setting uses the file alone.
    const bool usaLlavero = guarda == GuardaClave::Llavero ||
                            (guarda == GuardaClave::Automatica && haySesionDeEscritorio());
    const bool usaArchivo = guarda != GuardaClave::Llavero;

    LecturaLlavero lectura{LecturaLlavero::Estado::Inaccesible, {}, {}};
    if (usaLlavero) {
        lectura = leerLlavero(ubicacion.servicioLlavero, entradaLlavero);
        if (lectura.estado == LecturaLlavero::Estado::Encontrada) {
            clave = claveDeBytes(lectura.datos);
            if (clave)
                return clave;
        }
    }
    if (usaArchivo) {
        clave = leerArchivoClave(ubicacion.archivoClave);
        if (clave)
            return clave;
    }
    // A new key could not decrypt an existing value, so a read stops here with an empty optional.
    if (!crear)
        return clave;

    const Clave nueva = claveNueva();
    QString motivo = lectura.motivo;
    // An inaccessible keyring may hold a key that just could not be read, so nothing is written to
    // it. Under Automatica the new key then goes to the file; under Llavero the error below is
    // thrown.
    if (usaLlavero && lectura.estado != LecturaLlavero::Estado::Inaccesible &&
        escribirLlavero(ubicacion.servicioLlavero, entradaLlavero, bytesDeClave(nueva), &motivo)) {
        clave = nueva;
        return clave;
    }
    if (!usaArchivo)
        throw errorDe(QStringLiteral("No se pudo guardar la clave en el llavero del escritorio: %1")
                          .arg(motivo));
    escribirArchivoClave(ubicacion.archivoClave, nueva);
    clave = nueva;
    return clave;
}

QString Configuracion::Datos::proteger(const QString &nombre, const QString &valor)
{
    iniciarSodium();
    const std::optional<Clave> &k = obtenerClave(true);
    const QByteArray claro = valor.toUtf8();
    const QByteArray asociados = datosAsociados(nombre);

    // Layout: 24-byte nonce, then the ciphertext, as long as the text, with its 16-byte tag. "abc"
    // takes 24 + 3 + 16 = 43 bytes, which is 60 characters in base64 and 63 with the prefix.
    QByteArray cifrado(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + claro.size() +
                           crypto_aead_xchacha20poly1305_ietf_ABYTES,
                       Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(cifrado.data());
    // One key must not repeat a nonce, and with 24 random bytes a repeat is negligibly likely.
    // Saving the same password twice therefore gives different text.
    randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long largo = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &largo,
        reinterpret_cast<const unsigned char *>(claro.constData()), claro.size(),
        reinterpret_cast<const unsigned char *>(asociados.constData()), asociados.size(), nullptr,
        nonce, k->data());
    return QString::fromLatin1(prefijoCifrado + cifrado.toBase64());
}

QString Configuracion::Datos::desproteger(const QString &nombre, const QString &guardado)
{
    if (guardado.isEmpty())
        return {};
    const QByteArray texto = guardado.toLatin1();
    if (!texto.startsWith(prefijoCifrado))
        return {};
    const auto decodificado = QByteArray::fromBase64Encoding(
        texto.mid(prefijoCifrado.size()), QByteArray::AbortOnBase64DecodingErrors);
    if (!decodificado)
        return {};
    const QByteArray &cifrado = *decodificado;
    // 40 bytes, the size of an encrypted empty text. Anything shorter would make the size of claro
    // below negative.
    constexpr qsizetype minimo =
        crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
    if (cifrado.size() < minimo)
        return {};

    try {
        iniciarSodium();
        const std::optional<Clave> &k = obtenerClave(false);
        if (!k)
            return {};
        const QByteArray asociados = datosAsociados(nombre);
        const auto *nonce = reinterpret_cast<const unsigned char *>(cifrado.constData());
        QByteArray claro(cifrado.size() - minimo, Qt::Uninitialized);
        unsigned long long largo = 0;
        // The 43-byte example passes 19 bytes here, tag included, and yields 3. A result other
        // than 0 means the tag does not match: another key, changed bytes, or a value stored under
        // another name.
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(
                reinterpret_cast<unsigned char *>(claro.data()), &largo, nullptr,
                nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
                cifrado.size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
                reinterpret_cast<const unsigned char *>(asociados.constData()), asociados.size(),
                nonce, k->data()) != 0)
            return {};
        return QString::fromUtf8(claro.constData(), qsizetype(largo));
    } catch (const std::exception &) {
        // A value that cannot be unprotected reads as empty, whatever the cause.
        return {};
    }
}

Configuracion::Ubicacion Configuracion::ubicacionDelUsuario()
{
    Ubicacion u;
    u.archivo =
        QSettings(QSettings::IniFormat, QSettings::UserScope, aplicacion, aplicacion).fileName();
    u.archivoClave = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' +
                     aplicacion + QStringLiteral("/clave");
    return u;
}

Configuracion::Configuracion() : Configuracion(ubicacionDelUsuario()) {}

Configuracion::Configuracion(const Ubicacion &ubicacion) : m_datos(std::make_unique<Datos>())
{
    m_datos->ubicacion = ubicacion;
    m_datos->ajustes = std::make_unique<QSettings>(ubicacion.archivo, QSettings::IniFormat);
}

Configuracion::~Configuracion() = default;

QString Configuracion::rutaArchivo() const
{
    return m_datos->ubicacion.archivo;
}

// A missing setting reads as empty, just like a password that cannot be decrypted. Reading a
// password may query the keyring and run an event loop, although the method is const.
QString Configuracion::leer(const QString &seccion, const QString &clave) const
{
    const QString nombre = nombreInterno(seccion, clave);
    const QString valor = m_datos->ajustes->value(nombre).toString();
    if (clave.toLower() == claveProtegida)
        return m_datos->desproteger(nombre, valor);
    return valor;
}

void Configuracion::escribir(const QString &seccion, const QString &clave, const QString &valor)
{
    const QString nombre = nombreInterno(seccion, clave);
    // Protected before the settings file is touched: if no key can be obtained, the exception
    // leaves the stored settings as they were.
    const QString guardado =
        clave.toLower() == claveProtegida ? m_datos->proteger(nombre, valor) : valor;

    const QString archivo = m_datos->ubicacion.archivo;
    crearPrivado(archivo);
    QSettings &ajustes = *m_datos->ajustes;
    ajustes.setValue(nombre, guardado);
    ajustes.sync();
    if (ajustes.status() != QSettings::NoError)
        throw errorDe(QStringLiteral("No se pudo guardar la configuración en %1.").arg(archivo));
    // The file may have been replaced by a new one; keep it owner-only.
    if (QFile::permissions(archivo) != soloDueno && !QFile::setPermissions(archivo, soloDueno))
        throw errorDe(QStringLiteral("No se pudo proteger el archivo %1.").arg(archivo));
}

void Configuracion::borrarSeccion(const QString &seccion)
{
    QSettings &ajustes = *m_datos->ajustes;
    // Lower-cased as in nombreInterno, or the group would not be found. The name must not be
    // empty: QSettings would then remove every setting.
    ajustes.remove(seccion.toLower());
    ajustes.sync();
    if (ajustes.status() != QSettings::NoError)
        throw errorDe(QStringLiteral("No se pudo guardar la configuración en %1.")
                          .arg(m_datos->ubicacion.archivo));
}

// Names that differ only in case share a section. DB\SQL,1433 becomes servidor.db_5csql_2c1433.
// The underscore itself is escaped, as _5f, so two different lower-case names never give the same
// section.
QString seccionDelServidor(const QString &servidor)
{
    // Only letters, digits, '.' and '-' as they are: QSettings would read a
    // '/' as a group and escape the rest in its own way.
    QString seccion = QStringLiteral("servidor.");
    for (const char c : servidor.toLower().toUtf8()) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')
            seccion += QLatin1Char(c);
        else
            seccion += QStringLiteral("_%1").arg(uint(quint8(c)), 2, 16, QLatin1Char('0'));
    }
    return seccion;
}

bool Configuracion::llaveroDisponible(const QString &servicio, QString *motivo)
{
    if (!haySesionDeEscritorio()) {
        if (motivo)
            *motivo = QStringLiteral("no hay sesión de D-Bus");
        return false;
    }
    // An entry of its own, so that the probe does not touch the real key.
    const QString entrada = QStringLiteral("prueba-de-llavero");
    const QByteArray muestra = QByteArrayLiteral("orveldata");
    if (!escribirLlavero(servicio, entrada, muestra, motivo))
        return false;
    const LecturaLlavero lectura = leerLlavero(servicio, entrada);
    // Removal is asked for before the comparison, so that it happens whether or not the probe
    // succeeds.
    borrarLlavero(servicio, entrada);
    if (lectura.estado != LecturaLlavero::Estado::Encontrada || lectura.datos != muestra) {
        if (motivo)
            *motivo = lectura.motivo.isEmpty()
                          ? QStringLiteral("el llavero no devolvió lo guardado")
                          : lectura.motivo;
        return false;
    }
    return true;
}

// Fields never saved come back empty. The password passes through desproteger, so this may wait
// for the keyring.
CamposGuardados restaurarCampos(const Configuracion &configuracion)
{
    CamposGuardados campos;
    campos.servidor = configuracion.leer(QStringLiteral("origen"), QStringLiteral("server"));
    campos.usuario = configuracion.leer(QStringLiteral("origen"), QStringLiteral("usuario"));
    campos.contrasena = configuracion.leer(QStringLiteral("origen"), QStringLiteral("contrasena"));
    campos.baseOrigen = configuracion.leer(QStringLiteral("origen"), QStringLiteral("base"));
    campos.baseDestino = configuracion.leer(QStringLiteral("Destino"), QStringLiteral("base"));
    return campos;
}
