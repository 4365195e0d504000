/*
 * Exercises the settings store through its public calls: values go in with escribir and come back
 * through leer or restaurarCampos, mostly from a second Configuracion built on the same Ubicacion,
 * so the check does not lean on the object that wrote them. ConCarpeta supplies the paths, and
 * crudo and fijarCrudo go round the store to inspect or damage the INI text itself. The key that
 * protects passwords sits in a file for most tests. Those under EnLlavero keep it in the Secret
 * Service instead and are skipped when none answers.
 */
#include "Configuracion.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using GuardaClave = Configuracion::GuardaClave;

// The Ñ and the ú take different bytes in UTF-8 and Latin-1, so a search for this password in a
// file has to try both encodings.
const QString contrasenaClara = QStringLiteral("s3creto-Ñandú#42");

// Every test gets a folder of its own for the settings and the key.
class ConCarpeta : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test, and the folder is deleted along with it, so no
    // settings or key pass from one test to the next.
    QTemporaryDir carpeta;

    // Two calls with the same arguments name the same store, which is how a test reopens it as a
    // later start would. Changing only archivoClave gives a store with the same INI file under a
    // different key.
    Configuracion::Ubicacion ubicacion(GuardaClave guarda = GuardaClave::Archivo,
                                       const QString &archivoClave = QStringLiteral("clave")) const
    {
        Configuracion::Ubicacion u;
        // QTemporaryDir makes only the top folder. The conf subfolder does not exist yet, so the
        // first write also depends on it being created on the way.
        u.archivo = carpeta.filePath(QStringLiteral("conf/orveldata.ini"));
        u.archivoClave = carpeta.filePath(archivoClave);
        u.guardaClave = guarda;
        return u;
    }

    QByteArray bytesDe(const QString &ruta) const
    {
        QFile f(ruta);
        // A file that is missing and one that is empty both come back as an empty array; a test
        // that cares about the difference must check it separately.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll();
    }

    // The raw stored text, bypassing the store's protection.
    QString crudo(const QString &nombre) const
    {
        // The name is in the section/key form of QSettings, such as origen/contrasena. The path
        // comes from the default ubicacion(), which serves for stores with another key file too,
        // since they share the INI.
        return QSettings(ubicacion().archivo, QSettings::IniFormat).value(nombre).toString();
    }
    void fijarCrudo(const QString &nombre, const QString &valor) const
    {
        QSettings s(ubicacion().archivo, QSettings::IniFormat);
        s.setValue(nombre, valor);
        // Writes the change out now, so that a store opened next finds the altered text.
        s.sync();
    }
};

TEST_F(ConCarpeta, PrimerInicioLosCincoCamposVacios)
{
    ASSERT_TRUE(carpeta.isValid());
    const Configuracion configuracion(ubicacion());
    const CamposGuardados campos = restaurarCampos(configuracion);
    EXPECT_TRUE(campos.servidor.isEmpty());
    EXPECT_TRUE(campos.usuario.isEmpty());
    EXPECT_TRUE(campos.contrasena.isEmpty());
    EXPECT_TRUE(campos.baseOrigen.isEmpty());
    EXPECT_TRUE(campos.baseDestino.isEmpty());
    // Reading creates nothing: no key, no file.
    EXPECT_FALSE(QFileInfo::exists(ubicacion().archivo));
    EXPECT_FALSE(QFileInfo::exists(ubicacion().archivoClave));
}

// The name is given twice, as written and as read, so that a case can ask for a value in a
// different letter case from the one it was saved in.
struct CasoIdaVuelta
{
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // what gtest accepts there: letters, digits and underscores.
    const char *nombre;
    QString seccionEscrita, claveEscrita, seccionLeida, claveLeida, valor;
};

class IdaVuelta : public ConCarpeta, public ::testing::WithParamInterface<CasoIdaVuelta>
{
};

// The value is read twice: by the object that wrote it and, once that one is destroyed, by a new
// one. A value held only in the first object would pass the first check and fail the second.
TEST_P(IdaVuelta, LoEscritoSeLeeEnOtroArranque)
{
    const CasoIdaVuelta &caso = GetParam();
    {
        Configuracion configuracion(ubicacion());
        configuracion.escribir(caso.seccionEscrita, caso.claveEscrita, caso.valor);
        EXPECT_EQ(configuracion.leer(caso.seccionLeida, caso.claveLeida), caso.valor);
    }
    const Configuracion siguiente(ubicacion());
    EXPECT_EQ(siguiente.leer(caso.seccionLeida, caso.claveLeida), caso.valor);
}

// Sections and keys match in any letter case: what is written to ORIGEN/Usuario is read from
// origen/USUARIO. The odd values carry characters with a meaning in INI syntax, such as = ; [ ]
// quotes and a line break, which must come back unchanged. The empty password must survive
// protection too, and not turn into an error.
INSTANTIATE_TEST_SUITE_P(
    Casos, IdaVuelta,
    ::testing::Values(CasoIdaVuelta{"Servidor", "origen", "server", "origen", "server",
                                    "mariadb://127.0.0.1:3306"},
                      CasoIdaVuelta{"DestinoSeLeeComoDestinoEnMayuscula", "destino", "base",
                                    "Destino", "base", "pubs_copia"},
                      CasoIdaVuelta{"SeccionYClaveEnCualquierCaja", "ORIGEN", "Usuario", "origen",
                                    "USUARIO", "sa"},
                      CasoIdaVuelta{"ContrasenaProtegida", "origen", "contrasena", "origen",
                                    "contrasena", contrasenaClara},
                      CasoIdaVuelta{"ContrasenaDeConexion", "conexion", "contrasena", "Conexion",
                                    "Contrasena", "otra=;}{clave"},
                      CasoIdaVuelta{"ContrasenaVacia", "origen", "contrasena", "origen",
                                    "contrasena", ""},
                      CasoIdaVuelta{"TextoConSaltoYComillas", "origen", "base", "origen", "base",
                                    "mi \"base\"\n; [x]=y"}),
    [](const ::testing::TestParamInfo<CasoIdaVuelta> &info) {
        return std::string(info.param.nombre);
    });

// Unlike a first start, the file exists here. Three kinds of absence must read as empty without
// throwing: a plain key, a protected key and a whole section.
TEST_F(ConCarpeta, ValorNuncaEscritoSeLeeVacio)
{
    Configuracion configuracion(ubicacion());
    configuracion.escribir("origen", "server", "srv");
    EXPECT_TRUE(configuracion.leer("origen", "usuario").isEmpty());
    EXPECT_TRUE(configuracion.leer("origen", "contrasena").isEmpty());
    EXPECT_TRUE(configuracion.leer("otra", "server").isEmpty());
}

// The conexion section uses the same key names as origen, so a restore that mixed up the two would
// fill servidor, usuario or contrasena here.
TEST_F(ConCarpeta, LoDeConexionNuncaLlegaALaVentana)
{
    {
        Configuracion configuracion(ubicacion());
        configuracion.escribir("conexion", "server", "servidor-de-la-copia");
        configuracion.escribir("conexion", "usuario", "usuario-de-la-copia");
        configuracion.escribir("conexion", "contrasena", contrasenaClara);
    }
    const CamposGuardados campos = restaurarCampos(Configuracion(ubicacion()));
    EXPECT_TRUE(campos.servidor.isEmpty());
    EXPECT_TRUE(campos.usuario.isEmpty());
    EXPECT_TRUE(campos.contrasena.isEmpty());
    EXPECT_TRUE(campos.baseOrigen.isEmpty());
    EXPECT_TRUE(campos.baseDestino.isEmpty());
}

// Every value is different, so a field taken from the wrong place shows up: servidor would be otro
// if it came from conexion, and baseDestino would be pubs if it came from origen.
TEST_F(ConCarpeta, RestaurarLeeCadaCampoDeSuSitio)
{
    {
        Configuracion c(ubicacion());
        c.escribir("origen", "server", "srv");
        c.escribir("origen", "usuario", "usr");
        c.escribir("origen", "contrasena", contrasenaClara);
        c.escribir("origen", "base", "pubs");
        c.escribir("destino", "base", "pubs2");
        c.escribir("conexion", "server", "otro");
    }
    const CamposGuardados campos = restaurarCampos(Configuracion(ubicacion()));
    EXPECT_EQ(campos.servidor, "srv");
    EXPECT_EQ(campos.usuario, "usr");
    EXPECT_EQ(campos.contrasena, contrasenaClara);
    EXPECT_EQ(campos.baseOrigen, "pubs");
    EXPECT_EQ(campos.baseDestino, "pubs2");
}

TEST_F(ConCarpeta, ElArchivoNuncaGuardaLaContrasenaEnClaro)
{
    {
        Configuracion c(ubicacion());
        c.escribir("origen", "contrasena", contrasenaClara);
        c.escribir("conexion", "contrasena", contrasenaClara);
        // Overwrites the first password, so the search below also covers whatever a replaced value
        // might leave behind in the file.
        c.escribir("origen", "contrasena", contrasenaClara + "2");
    }
    for (const QString &ruta : {ubicacion().archivo, ubicacion().archivoClave}) {
        const QByteArray bytes = bytesDe(ruta);
        // Without this, a file that could not be read would pass every check below, since an empty
        // array contains none of the texts.
        ASSERT_FALSE(bytes.isEmpty()) << ruta.toStdString();
        EXPECT_FALSE(bytes.contains(contrasenaClara.toUtf8())) << ruta.toStdString();
        EXPECT_FALSE(bytes.contains(contrasenaClara.toLatin1())) << ruta.toStdString();
        // The plain ASCII start of the password is found even if the letters after it were stored
        // in some escaped form, which the two whole-text searches would miss.
        EXPECT_FALSE(bytes.contains("s3creto")) << ruta.toStdString();
        // Catches a password that was merely encoded and not encrypted.
        EXPECT_FALSE(bytes.contains(contrasenaClara.toUtf8().toBase64())) << ruta.toStdString();
    }
    // The non-protected values are stored as they are.
    EXPECT_TRUE(crudo("origen/contrasena").startsWith("v1:"));
}

TEST_F(ConCarpeta, ArchivoYClaveSoloParaSuDueno)
{
    Configuracion c(ubicacion());
    c.escribir("origen", "server", "srv");
    c.escribir("origen", "contrasena", contrasenaClara);
    // A further write after the password: the permissions must hold after the file has been
    // rewritten, and not just when it is first created.
    c.escribir("origen", "usuario", "usr");
    const auto soloDueno = QFile::ReadOwner | QFile::WriteOwner;
    // Qt reports the current user's own rights as ReadUser and WriteUser besides the owner's, so
    // those two are masked out. What remains must be exactly owner read and write, 0600; any
    // group, other or execute bit fails the comparison.
    EXPECT_EQ(QFile::permissions(ubicacion().archivo) & ~(QFile::ReadUser | QFile::WriteUser),
              soloDueno);
    EXPECT_EQ(QFile::permissions(ubicacion().archivoClave) & ~(QFile::ReadUser | QFile::WriteUser),
              soloDueno);
}

// One way of damaging a stored password. The function gets the raw texts of both sections and
// returns what is to be put in origen/contrasena.
struct CasoAlterado
{
    const char *nombre;
    // Turns the stored text of origen/contrasena into something else.
    QString (*alterar)(const QString &guardado, const QString &deConexion);
};

class ContrasenaAlterada : public ConCarpeta, public ::testing::WithParamInterface<CasoAlterado>
{
};

// Both passwords are written by one store under one key, so the conexion text is valid where it
// belongs. The store is closed before its file is altered, and a new one does the reading.
TEST_P(ContrasenaAlterada, SeLeeVacia)
{
    {
        Configuracion c(ubicacion());
        c.escribir("origen", "contrasena", contrasenaClara);
        c.escribir("conexion", "contrasena", "otra");
    }
    fijarCrudo("origen/contrasena",
               GetParam().alterar(crudo("origen/contrasena"), crudo("conexion/contrasena")));
    const Configuracion c(ubicacion());
    // A null QString equals an empty one, so this accepts either. What matters is that leer
    // returns normally, with no exception and no damaged text.
    EXPECT_EQ(c.leer("origen", "contrasena"), QString());
    EXPECT_EQ(restaurarCampos(c).contrasena, QString());
}

// Swaps the middle character, well away from the v1: prefix. An A becomes B and anything else
// becomes A, so the result always differs from the input. The text must not be empty, as r[0]
// would then be out of range.
QString cambiarUnCaracter(const QString &g)
{
    QString r = g;
    const qsizetype i = r.size() / 2;
    r[i] = r[i] == u'A' ? u'B' : u'A';
    return r;
}

// Besides damaged text, the list has a prefix with nothing after it, a prefix followed by
// characters outside the base64 alphabet, and a text with no prefix, which must not be taken as a
// password in clear. The last case moves an intact value from conexion to origen: it must be
// refused although the key is the right one.
INSTANTIATE_TEST_SUITE_P(
    Casos, ContrasenaAlterada,
    ::testing::Values(
        CasoAlterado{"UnCaracterCambiado",
                     [](const QString &g, const QString &) { return cambiarUnCaracter(g); }},
        CasoAlterado{"Recortada",
                     [](const QString &g, const QString &) { return g.left(g.size() - 4); }},
        CasoAlterado{"SoloElPrefijo",
                     [](const QString &, const QString &) { return QStringLiteral("v1:"); }},
        CasoAlterado{"NoEsBase64",
                     [](const QString &, const QString &) { return QStringLiteral("v1:@@@###"); }},
        CasoAlterado{"EnClaroEscritaAMano",
                     [](const QString &, const QString &) { return QStringLiteral("secreto"); }},
        CasoAlterado{"TraidaDeOtraSeccion", [](const QString &, const QString &c) { return c; }}),
    [](const ::testing::TestParamInfo<CasoAlterado> &info) {
        return std::string(info.param.nombre);
    });

TEST_F(ConCarpeta, ContrasenaDeOtroUsuarioSeLeeVacia)
{
    // Another user's store: the same file layout under another key.
    Configuracion ajena(ubicacion(GuardaClave::Archivo, QStringLiteral("clave-ajena")));
    ajena.escribir("origen", "contrasena", contrasenaClara);
    // Shows that the value is good under its own key, so the empty result below can only come from
    // the reader's side.
    EXPECT_EQ(ajena.leer("origen", "contrasena"), contrasenaClara);

    const Configuracion propia(ubicacion(GuardaClave::Archivo, QStringLiteral("clave-propia")));
    EXPECT_EQ(propia.leer("origen", "contrasena"), QString());
    // Reading someone else's value does not make a key of our own.
    EXPECT_FALSE(QFileInfo::exists(carpeta.filePath("clave-propia")));
}

TEST_F(ConCarpeta, SinArchivoDeClaveLaContrasenaSeLeeVacia)
{
    {
        Configuracion c(ubicacion());
        c.escribir("origen", "contrasena", contrasenaClara);
        c.escribir("origen", "usuario", "usr");
    }
    // The assertion also proves that the write had made a key file. Losing it costs the protected
    // values only: usuario is still readable afterwards.
    ASSERT_TRUE(QFile::remove(ubicacion().archivoClave));
    const Configuracion c(ubicacion());
    EXPECT_EQ(c.leer("origen", "contrasena"), QString());
    EXPECT_EQ(c.leer("origen", "usuario"), "usr");
}

TEST_F(ConCarpeta, ElArchivoDeClaveGuardaUnaClaveAleatoriaDe32Bytes)
{
    Configuracion c(ubicacion());
    c.escribir("origen", "contrasena", contrasenaClara);
    const QByteArray clave = bytesDe(ubicacion().archivoClave);
    EXPECT_EQ(clave.size(), 32);
    EXPECT_NE(clave, QByteArray(32, '\0'));

    // A key built into the program would have the right size as well, but then both key files
    // would be equal.
    Configuracion otra(ubicacion(GuardaClave::Archivo, QStringLiteral("otra-clave")));
    otra.escribir("origen", "contrasena", contrasenaClara);
    EXPECT_NE(bytesDe(carpeta.filePath("otra-clave")), clave);
}

// With the same key and the same password, the stored text must still change from one write to the
// next, or equal passwords could be told by their equal texts. The first text is copied before the
// second write replaces it.
TEST_F(ConCarpeta, DosEscriturasDeLaMismaContrasenaDifieren)
{
    Configuracion c(ubicacion());
    c.escribir("origen", "contrasena", contrasenaClara);
    const QString primera = crudo("origen/contrasena");
    c.escribir("origen", "contrasena", contrasenaClara);
    EXPECT_NE(crudo("origen/contrasena"), primera);
}

TEST(Configuracion, EscrituraImposibleLanzaConDescripcion)
{
    Configuracion::Ubicacion u;
    // The kernel lets nobody create folders under /proc, not even root, so the write fails
    // whatever user runs the tests.
    u.archivo = QStringLiteral("/proc/orveldata-no-existe/orveldata.ini");
    u.archivoClave = QStringLiteral("/proc/orveldata-no-existe/clave");
    u.guardaClave = GuardaClave::Archivo;
    // Built outside the try block: opening a store on an impossible path must not throw, and the
    // failure belongs to the write.
    Configuracion c(u);
    try {
        c.escribir("origen", "server", "srv");
        FAIL() << "la escritura debía fallar";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf("No se pudo"), -1) << e.what();
    }
    // The password also needs a key, whose file lies in the same impossible folder; the exception
    // type must be the same on this route.
    EXPECT_THROW(c.escribir("origen", "contrasena", contrasenaClara), std::runtime_error);
}

// Compares only the ends of the paths, since the beginning depends on who runs the test. No
// Configuracion is built on them, so the user's own settings stay out of it.
TEST(Configuracion, LaDelUsuarioVaBajoOrveldata)
{
    const Configuracion::Ubicacion u = Configuracion::ubicacionDelUsuario();
    EXPECT_TRUE(u.archivo.endsWith("/orveldata/orveldata.ini")) << u.archivo.toStdString();
    EXPECT_TRUE(u.archivoClave.endsWith("/orveldata/clave")) << u.archivoClave.toStdString();
    EXPECT_EQ(u.guardaClave, GuardaClave::Automatica);
}

// Puts an environment variable out of the way for the length of a test.
class SinVariable
{
public:
    // Whether the variable existed is noted before it is removed, because qgetenv gives an empty
    // array both for an unset variable and for an empty one. Only the pointer to the name is kept,
    // so it must outlive the object, as a literal does. The change affects the whole process.
    explicit SinVariable(const char *nombre)
        : m_nombre(nombre), m_habia(qEnvironmentVariableIsSet(nombre))
    {
        m_valor = qgetenv(nombre);
        qunsetenv(nombre);
    }
    ~SinVariable()
    {
        if (m_habia)
            qputenv(m_nombre, m_valor);
    }

private:
    const char *m_nombre;
    bool m_habia;
    QByteArray m_valor;
};

TEST_F(ConCarpeta, AutomaticaSinSesionDeEscritorioGuardaLaClaveEnArchivo)
{
    // Both variables have to go: a D-Bus client without a bus address may still find the session
    // bus by its socket under XDG_RUNTIME_DIR.
    SinVariable bus("DBUS_SESSION_BUS_ADDRESS");
    SinVariable tiempo("XDG_RUNTIME_DIR");
    {
        Configuracion c(ubicacion(GuardaClave::Automatica));
        c.escribir("origen", "contrasena", contrasenaClara);
    }
    // The 32 bytes in the file show that the automatic choice fell back to it, and the new store
    // below must make the same choice to read the password.
    EXPECT_EQ(bytesDe(ubicacion().archivoClave).size(), 32);
    EXPECT_EQ(Configuracion(ubicacion(GuardaClave::Automatica)).leer("origen", "contrasena"),
              contrasenaClara);
    QString motivo;
    EXPECT_FALSE(Configuracion::llaveroDisponible(QStringLiteral("orveldata-prueba"), &motivo));
    EXPECT_FALSE(motivo.isEmpty());
}

// The keyring path: the key lives in the Secret Service, never in a file.
class EnLlavero : public ConCarpeta
{
protected:
    // The process number keeps runs at the same time apart. Tests within one process share the
    // name, so each must remove its key before the next begins.
    QString servicio =
        QStringLiteral("orveldata-prueba-%1").arg(QCoreApplication::applicationPid());

    void SetUp() override
    {
        QString motivo;
        if (!Configuracion::llaveroDisponible(servicio, &motivo))
            GTEST_SKIP() << "no responde ningún Secret Service (" << motivo.toStdString()
                         << "); scripts/with-keyring.sh arranca uno";
    }
    // gtest calls this even when SetUp skipped the test or the body failed. The job's result is
    // not looked at, so having no key to delete is no failure.
    void TearDown() override
    {
        QKeychain::DeletePasswordJob borrar(servicio);
        // The job lives on the stack; left to delete itself on finishing, as it does by default,
        // it would be destroyed twice.
        borrar.setAutoDelete(false);
        borrar.setKey(QStringLiteral("clave-configuracion"));
        QEventLoop bucle;
        // The job reports its end by a signal, so a local event loop waits for it. The connection
        // is made before start so that the signal cannot be missed.
        QObject::connect(&borrar, &QKeychain::Job::finished, &bucle, &QEventLoop::quit);
        borrar.start();
        bucle.exec();
    }
    // Keeps the paths of ubicacion(), key file included, so a test can check there that no key
    // file was made.
    Configuracion::Ubicacion enLlavero(GuardaClave guarda) const
    {
        Configuracion::Ubicacion u = ubicacion(guarda);
        u.servicioLlavero = servicio;
        return u;
    }
};

TEST_F(EnLlavero, LaContrasenaVuelveYNoHayArchivoDeClave)
{
    {
        Configuracion c(enLlavero(GuardaClave::Llavero));
        c.escribir("origen", "contrasena", contrasenaClara);
    }
    const Configuracion c(enLlavero(GuardaClave::Llavero));
    EXPECT_EQ(c.leer("origen", "contrasena"), contrasenaClara);
    EXPECT_FALSE(QFileInfo::exists(ubicacion().archivoClave));
    EXPECT_FALSE(bytesDe(ubicacion().archivo).contains("s3creto"));
}

// Written in automatic mode but read in keyring-only mode: the password comes back only if the key
// really went to the keyring.
TEST_F(EnLlavero, AutomaticaPrefiereElLlavero)
{
    {
        Configuracion c(enLlavero(GuardaClave::Automatica));
        c.escribir("conexion", "contrasena", contrasenaClara);
    }
    EXPECT_FALSE(QFileInfo::exists(ubicacion().archivoClave));
    const Configuracion soloLlavero(enLlavero(GuardaClave::Llavero));
    EXPECT_EQ(soloLlavero.leer("conexion", "contrasena"), contrasenaClara);
}

// A key file already there wins over a keyring that answers. Were a new keyring key preferred,
// passwords saved under the file's key would no longer be readable.
TEST_F(EnLlavero, AutomaticaSigueUsandoUnArchivoDeClaveQueYaExiste)
{
    {
        Configuracion c(ubicacion(GuardaClave::Archivo));
        c.escribir("origen", "contrasena", contrasenaClara);
    }
    const Configuracion c(enLlavero(GuardaClave::Automatica));
    EXPECT_EQ(c.leer("origen", "contrasena"), contrasenaClara);
}

// The right key is in the file, yet keyring mode must not fall back to it; the password reads as
// empty.
TEST_F(EnLlavero, ClaveDelLlaveroNoAbreLoDelArchivo)
{
    {
        Configuracion c(ubicacion(GuardaClave::Archivo));
        c.escribir("origen", "contrasena", contrasenaClara);
    }
    const Configuracion c(enLlavero(GuardaClave::Llavero));
    EXPECT_EQ(c.leer("origen", "contrasena"), QString());
}

} // namespace
