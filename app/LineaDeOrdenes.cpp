/*
 * Runs the copy and the creation of a database from a terminal, with the same routines the window
 * calls. A verb's arguments are parsed and checked, then its passwords are looked up, and only
 * then is a server contacted, so wrong usage and refusals end before any connection. The console
 * object stands in for the window: it gives the routines the base names, takes their messages and
 * keeps how the run ended, which becomes the exit status. Signals arrive through a global pipe and
 * cancel the statement through the shared server pointers, which is why the calls are served by
 * another thread while the event loop runs here.
 */
#include "LineaDeOrdenes.h"

#include "ColeccionClaves.h"
#include "Conectar.h"
#include "Configuracion.h"
#include "CopiarBase.h"
#include "CrearBase.h"
#include "InterfazDeConsola.h"
#include "EnElHiloDelServidor.h"
#include "SQLServer.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ORVELDATA_VERSION
// Must stay a string literal: it is joined to its neighbours at compile time, as in "orveldata "
// "0" "\n".
#define ORVELDATA_VERSION "0"
#endif

namespace {

// The default variable for obtenerContrasena(). The destination has its own, so that one server's
// password is not tried on the other.
const QString kVariableContrasena = QStringLiteral("ORVELDATA_CONTRASENA");
// The destination's server's password, where it is another server.
const QString kVariableContrasenaDestino = QStringLiteral("ORVELDATA_CONTRASENA_DESTINO");

// Writes UTF-8 whatever the locale. Flushing on each call keeps the order of the two outputs when
// both are sent to the same file.
void escribir(std::FILE *f, const QString &texto)
{
    const QByteArray bytes = texto.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fflush(f);
}

// Carries notices as well as failures, such as which password was used, so that standard output is
// left to the report and the help.
void error(const QString &texto)
{
    escribir(stderr, QStringLiteral("orveldata: ") + texto + u'\n');
}

// These numbers repeat EstadoDeSalida by hand: a status changed in the enum must be changed here
// too.
const char *const kEstados =
    "Estado de salida:\n"
    "  0   la copia termino completa (o la base se creo)\n"
    "  1   la copia termino, con tablas que fallaron o que no existen en el destino,\n"
    "      u objetos que no se copiaron\n"
    "  2   se nego antes de cambiar nada (la misma base, aun con otro nombre del\n"
    "      servidor; servidores de distinto tipo; permisos, referencias, lo que falta\n"
    "      en el servidor de destino; la base ya existe, archivo de contrasena\n"
    "      inseguro ...)\n"
    "  3   fallo o se detuvo a medias (una tabla fallo sin --seguir, un error del\n"
    "      servidor, una senal); el informe dice el estado de cada tabla\n"
    "  4   no se pudo conectar al servidor\n"
    "  64  uso incorrecto de la linea de ordenes\n";

// The order told here is the order in which obtenerContrasena() returns them, although it checks
// the file first.
const char *const kContrasena =
    "Contrasena (nunca en la linea de ordenes), la primera que haya de:\n"
    "  1. la que la ventana guardo para ese servidor y usuario;\n"
    "  2. --archivo-contrasena ARCHIVO, su primera linea; solo su dueno puede\n"
    "     leerlo (chmod 600), si no se niega;\n"
    "  3. la variable de entorno ORVELDATA_CONTRASENA.\n"
    "Se dice en la salida de errores cual se uso, nunca su valor.\n";

const char *const kContrasenaDestino =
    "La del servidor de destino (--servidor-destino), de los mismos lugares: la que\n"
    "la ventana guardo para ese servidor y usuario, --archivo-contrasena-destino\n"
    "ARCHIVO, o la variable de entorno ORVELDATA_CONTRASENA_DESTINO.\n";

// Reached when --help is the first argument. After a verb, analizar() prints that verb's own text
// instead.
QString ayudaGeneral()
{
    return QStringLiteral(
               "Uso: orveldata [copiar|crear] [OPCIONES]\n"
               "\n"
               "Sin orden abre la ventana. Con una orden trabaja sin ventana ni pantalla:\n"
               "  copiar   copia la estructura y/o los datos de una base en otra\n"
               "  crear    crea una base nueva\n"
               "\n"
               "  orveldata copiar --help    las opciones de la copia\n"
               "  orveldata crear --help     las opciones de la creacion\n"
               "  -V, --version              muestra la version\n"
               "\n") +
           QString::fromUtf8(kEstados);
}

// Written by hand, since the parser's options carry no descriptions: an option added in copiar()
// shows up here only if it is added to this text as well.
QString ayudaCopiar()
{
    return QStringLiteral(
               "Uso: orveldata copiar -s SERVIDOR -u USUARIO --origen BASE --destino BASE "
               "[OPCIONES]\n"
               "\n"
               "Copia la base de origen en la de destino, en el mismo servidor o en otro, como\n"
               "el boton \"Copiar Base de datos\" de la ventana. La confirmacion va implicita en\n"
               "la orden.\n"
               "\n"
               "  -s, --servidor SERVIDOR     el servidor, como en la ventana\n"
               "                              (mariadb://equipo:puerto, equipo\\instancia ...)\n"
               "  -u, --usuario USUARIO       el usuario\n"
               "      --origen BASE           la base de origen\n"
               "      --destino BASE          la base de destino\n"
               "      --servidor-destino SERVIDOR\n"
               "                              el servidor de la base de destino, si es otro\n"
               "                              (del mismo tipo que el de origen)\n"
               "      --usuario-destino USUARIO\n"
               "                              el usuario en ese servidor (sin ella, el mismo)\n"
               "      --archivo-contrasena-destino ARCHIVO\n"
               "                              lee la contrasena de ese servidor de ARCHIVO\n"
               "      --estructura            copia la estructura\n"
               "      --datos                 copia los datos\n"
               "                              (sin ninguna de las dos: ambas)\n"
               "      --seguir                si una tabla u objeto falla, sigue con el resto;\n"
               "                              sin ella la copia se detiene en la primera falla\n"
               "      --archivo-contrasena ARCHIVO\n"
               "                              lee la contrasena de ARCHIVO (solo de su dueno)\n"
               "      --informe-json ARCHIVO  escribe tambien el informe en JSON: una entrada\n"
               "                              por tabla y objeto, con estado, filas, tiempo y\n"
               "                              el mensaje del servidor\n"
               "  -h, --help                  muestra esta ayuda\n"
               "  -V, --version               muestra la version\n"
               "\n"
               "El informe (los detalles del ultimo cuadro de la ventana) va a la salida\n"
               "estandar; el avance, los avisos y los errores, con el texto del servidor, a la\n"
               "de errores. SIGINT o SIGTERM detienen la copia y la sentencia en el servidor,\n"
               "como cerrar la ventana.\n"
               "\n") +
           QString::fromUtf8(kContrasena) + QString::fromUtf8(kContrasenaDestino) + u'\n' +
           QString::fromUtf8(kEstados);
}

// As with the copy's help, this text and the options declared in crear() must be kept in step by
// hand.
QString ayudaCrear()
{
    return QStringLiteral(
               "Uso: orveldata crear -s SERVIDOR -u USUARIO --nombre BASE [OPCIONES]\n"
               "\n"
               "Crea una base nueva, como el boton \"Crear Base\" de la ventana.\n"
               "\n"
               "  -s, --servidor SERVIDOR     el servidor, como en la ventana\n"
               "  -u, --usuario USUARIO       el usuario\n"
               "      --nombre BASE           el nombre de la base nueva\n"
               "      --archivo-datos RUTA    el archivo de datos (SQL Server); sin ella, el\n"
               "                              valor por omision\n"
               "      --archivo-log RUTA      el archivo LOG (SQL Server); sin ella, el valor\n"
               "                              por omision\n"
               "      --archivo-contrasena ARCHIVO\n"
               "                              lee la contrasena de ARCHIVO (solo de su dueno)\n"
               "  -h, --help                  muestra esta ayuda\n"
               "  -V, --version               muestra la version\n"
               "\n") +
           QString::fromUtf8(kContrasena) + u'\n' + QString::fromUtf8(kEstados);
}

// The password for the login, from the first place that has one; which one
// is told on standard error, never the value. Empty optional: refused.
std::optional<QString> obtenerContrasena(const QString &servidor, const QString &usuario,
                                         const QString &archivo,
                                         const QString &variable = kVariableContrasena)
{
    // Checked even where the saved one is used: a file others can read is
    // a fault to tell at once, not on the night the saved one is gone.
    std::optional<QString> deArchivo;
    // From here on a bad file ends the run even if another password could be found. No file given
    // leaves deArchivo without a value.
    if (!archivo.isEmpty()) {
        const QByteArray ruta = QFile::encodeName(archivo);
        // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link. The checks
        // that follow are made on the open descriptor, so the file judged is the one read, even if
        // the path is replaced meanwhile.
        const int fd = ::open(ruta.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            error(QStringLiteral("no se pudo abrir el archivo de contrasena %1").arg(archivo));
            return std::nullopt;
        }
        struct stat datos
        {
        };
        // A directory can be opened for reading too, so the type has to be checked here.
        if (::fstat(fd, &datos) != 0 || !S_ISREG(datos.st_mode)) {
            ::close(fd);
            error(
                QStringLiteral("el archivo de contrasena %1 no es un archivo comun").arg(archivo));
            return std::nullopt;
        }
        // Any permission bit for group or others refuses the file: 0640 leaves 0040 under the mask
        // and is refused, while 0600 and 0400 leave zero. The owner must be the effective user, so
        // root is refused another user's file as well.
        if ((datos.st_mode & (S_IRWXG | S_IRWXO)) != 0 || datos.st_uid != ::geteuid()) {
            ::close(fd);
            error(QStringLiteral("el archivo de contrasena %1 lo pueden leer o cambiar otros "
                                 "usuarios; se niega (chmod 600 y que sea suyo)")
                      .arg(archivo));
            return std::nullopt;
        }
        QFile f;
        // Once this open succeeds f owns the descriptor and closes it; when it fails the
        // descriptor is still ours, hence the close by hand below.
        if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            error(QStringLiteral("no se pudo leer el archivo de contrasena %1").arg(archivo));
            return std::nullopt;
        }
        QByteArray linea = f.readLine();
        // Takes off the line ending of either kind, "abc\r\n" giving "abc". Spaces are kept, as
        // they may belong to the password.
        while (linea.endsWith('\n') || linea.endsWith('\r'))
            linea.chop(1);
        // Set even when the line is empty: an empty file counts as an empty password given, not as
        // no file.
        deArchivo = QString::fromUtf8(linea);
    }

    // The one the window saved, when it was saved for this server and login.
    {
        Configuracion guardada;
        // "destino": where the window keeps the destination's other server.
        for (const QString &seccion :
             {QStringLiteral("conexion"), QStringLiteral("origen"), QStringLiteral("destino")}) {
            // Both must match to the letter. The same server written in another way, with its port
            // for example, does not find the saved password.
            if (guardada.leer(seccion, QStringLiteral("server")) != servidor ||
                guardada.leer(seccion, QStringLiteral("usuario")) != usuario)
                continue;
            // Where the keyring is not there the value reads as empty.
            const QString valor = guardada.leer(seccion, QStringLiteral("contrasena"));
            // An empty value does not end the search: a later section may hold the password for
            // the same server and login.
            if (!valor.isEmpty()) {
                error(QStringLiteral("contrasena: la que guardo la ventana para %1 y %2")
                          .arg(servidor, usuario));
                return valor;
            }
        }
    }
    // Tests whether a file was given, not whether it had text, so an empty first line still comes
    // before the environment variable.
    if (deArchivo) {
        error(QStringLiteral("contrasena: del archivo %1").arg(archivo));
        return deArchivo;
    }
    // A variable that is set but empty counts as an empty password, and is told as such, unlike
    // one that is not set.
    if (qEnvironmentVariableIsSet(qPrintable(variable))) {
        error(QStringLiteral("contrasena: de la variable de entorno %1").arg(variable));
        return qEnvironmentVariable(qPrintable(variable));
    }
    error(QStringLiteral("contrasena: ninguna (ni guardada, ni archivo, ni %1); "
                         "se intenta sin ella")
              .arg(variable));
    // An empty string, not an empty optional: the caller goes on and tries the login without a
    // password.
    return QString();
}

// SIGINT and SIGTERM reach the event loop through a pipe; the copy's server
// calls run on the server's thread (EnElHiloDelServidor), so the loop is served through them.
int g_tuboSenales[2] = {-1, -1};

// Runs in the middle of whatever the thread was doing, so it does nothing but write(), which is
// allowed in a handler. The errno it may change is put back, since the interrupted code may be
// about to read its own. The pipe does not block: were it full, the byte would be dropped rather
// than the process hung.
extern "C" void alRecibirSenal(int senal)
{
    const int guardado = errno;
    const unsigned char byte = static_cast<unsigned char>(senal);
    [[maybe_unused]] const ssize_t escritos = ::write(g_tuboSenales[1], &byte, 1);
    errno = guardado;
}

// Turns signals into calls on the event loop: the handler writes the signal's number to the pipe,
// and the notifier reads it and calls m_detener, which may therefore do what a handler may not. It
// needs the QCoreApplication to exist already and the loop to be served. The pipe is global, so
// there must be one of these at a time.
class Senales
{
public:
    // detener: called on the application's thread for every signal, with the
    // count so far.
    explicit Senales(std::function<void(int, int)> detener) : m_detener(std::move(detener))
    {
        // Without the pipe no handler is installed, and the signals keep the action they had.
        // O_NONBLOCK is also what ends the read loop below once the pipe is empty.
        if (::pipe2(g_tuboSenales, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_aviso = std::make_unique<QSocketNotifier>(g_tuboSenales[0], QSocketNotifier::Read);
        QObject::connect(m_aviso.get(), &QSocketNotifier::activated, [this] {
            unsigned char byte = 0;
            // Empties the pipe on each activation: two signals that came before the loop got here
            // give two calls, with counts 1 and 2.
            while (::read(g_tuboSenales[0], &byte, 1) == 1)
                m_detener(int(byte), ++m_cuantas);
        });
        struct sigaction accion
        {
        };
        accion.sa_handler = alRecibirSenal;
        sigemptyset(&accion.sa_mask);
        // System calls interrupted by the signal are resumed where the system allows it, instead
        // of failing with EINTR inside the libraries.
        accion.sa_flags = SA_RESTART;
        // Installed last, when the pipe and its notifier are ready to take what the handler
        // writes.
        sigaction(SIGINT, &accion, nullptr);
        sigaction(SIGTERM, &accion, nullptr);
    }

private:
    // Declared before the notifier, so destroyed after it: no activation can find the function
    // gone.
    std::function<void(int, int)> m_detener;
    std::unique_ptr<QSocketNotifier> m_aviso;
    int m_cuantas = 0;
};

// Two signals are handled, so whatever is not SIGINT is SIGTERM.
QString nombreDeSenal(int senal)
{
    return senal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
}

// Without a default case, a compiler that checks switches points out a new Final left unhandled
// here. Such a value, like a run that never reached an end, gives SalidaAMedias, so it cannot pass
// for success.
int estadoDe(InterfazDeConsola::Final final)
{
    switch (final) {
    case InterfazDeConsola::Final::Completa:
    case InterfazDeConsola::Final::Creada:
        return SalidaCompleta;
    case InterfazDeConsola::Final::ConFallas:
        return SalidaConFallas;
    case InterfazDeConsola::Final::Rechazada:
        return SalidaRechazada;
    case InterfazDeConsola::Final::SinConexion:
        return SalidaSinConexion;
    case InterfazDeConsola::Final::AMedias:
    case InterfazDeConsola::Final::SinTerminar:
        break;
    }
    return SalidaAMedias;
}

// The word for the JSON report's "resultado", which scripts may compare: treat these strings as
// fixed. The default stands for SalidaAMedias; usage errors return before there is a report.
QString descripcionDeSalida(int estado)
{
    switch (estado) {
    case SalidaCompleta:
        return QStringLiteral("completa");
    case SalidaConFallas:
        return QStringLiteral("con_fallas");
    case SalidaRechazada:
        return QStringLiteral("rechazada");
    case SalidaSinConexion:
        return QStringLiteral("sin_conexion");
    default:
        return QStringLiteral("a_medias");
    }
}

// The settings the run writes (the fields it was given) go to a store of
// its own: a scheduled run neither changes what the window restores nor
// keeps a password there.
struct AjustesDeLaCorrida
{
    // Declared first because the paths below are made from it, and so destroyed last: the folder
    // is removed after the Configuracion that uses files in it.
    QTemporaryDir carpeta;
    std::unique_ptr<Configuracion> configuracion;

    AjustesDeLaCorrida()
    {
        Configuracion::Ubicacion u;
        u.archivo = carpeta.filePath(QStringLiteral("orveldata.ini"));
        u.archivoClave = carpeta.filePath(QStringLiteral("clave"));
        // The key is kept in the file named above, inside the temporary folder.
        u.guardaClave = Configuracion::GuardaClave::Archivo;
        configuracion = std::make_unique<Configuracion>(u);
    }
};

struct Comunes
{
    // leerComunes() fills these by position, so their order matters.
    QString servidor, usuario, archivoContrasena;
};

// An option not given and one given as empty both read as an empty string, so -s "" is refused
// like a missing -s. The password file may be empty, which means none.
std::optional<Comunes> leerComunes(const QCommandLineParser &p)
{
    Comunes c{p.value(QStringLiteral("servidor")), p.value(QStringLiteral("usuario")),
              p.value(QStringLiteral("archivo-contrasena"))};
    if (c.servidor.isEmpty() || c.usuario.isEmpty()) {
        error(QStringLiteral("faltan --servidor y --usuario; vea --help"));
        return std::nullopt;
    }
    return c;
}

// The empty second argument is the description, left out because the help is written by hand. The
// third, a value's name, is what makes an option take a value; help and version have none and are
// plain switches.
QList<QCommandLineOption> opcionesComunes()
{
    return {
        QCommandLineOption(QStringList{QStringLiteral("s"), QStringLiteral("servidor")}, {},
                           QStringLiteral("servidor")),
        QCommandLineOption(QStringList{QStringLiteral("u"), QStringLiteral("usuario")}, {},
                           QStringLiteral("usuario")),
        QCommandLineOption(QStringLiteral("archivo-contrasena"), {}, QStringLiteral("archivo")),
        QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}),
        QCommandLineOption(QStringList{QStringLiteral("V"), QStringLiteral("version")}),
    };
}

// Parses the verb's options; a value to return when the run ends here.
std::optional<int> analizar(QCommandLineParser &p, const QStringList &argumentos,
                            const QString &ayuda)
{
    // With this mode -servidor is read as --servidor. The cost is that a short option's value
    // cannot be glued to it: -sequipo would be the unknown option "sequipo", and -s equipo is
    // needed.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // parse() rather than process(), which would print its own message and end the process with a
    // status of its own instead of SalidaUso.
    if (!p.parse(argumentos)) {
        QString texto = p.errorText();
        // The final stop goes so that the sentence can continue: "... 'x'." becomes "... 'x'; vea
        // --help".
        if (texto.endsWith(u'.'))
            texto.chop(1);
        error(texto + QStringLiteral("; vea --help"));
        return SalidaUso;
    }
    // Answered before the callers look for required options, so that a verb with --help alone
    // works.
    if (p.isSet(QStringLiteral("help"))) {
        escribir(stdout, ayuda);
        return SalidaCompleta;
    }
    if (p.isSet(QStringLiteral("version"))) {
        escribir(stdout, QStringLiteral("orveldata " ORVELDATA_VERSION "\n"));
        return SalidaCompleta;
    }
    if (p.positionalArguments().size() > 1) {
        error(
            QStringLiteral("argumento de mas: %1; vea --help").arg(p.positionalArguments().at(1)));
        return SalidaUso;
    }
    return std::nullopt;
}

// The checks run from cheap to costly: usage first, with status 64, then the passwords, with
// status 2, and then the run itself, whose end is read from ui.
int copiar(const QStringList &argumentos)
{
    QCommandLineParser p;
    p.addOptions(opcionesComunes());
    p.addOptions({
        QCommandLineOption(QStringLiteral("origen"), {}, QStringLiteral("base")),
        QCommandLineOption(QStringLiteral("destino"), {}, QStringLiteral("base")),
        QCommandLineOption(QStringLiteral("estructura")),
        QCommandLineOption(QStringLiteral("datos")),
        QCommandLineOption(QStringLiteral("seguir")),
        QCommandLineOption(QStringLiteral("informe-json"), {}, QStringLiteral("archivo")),
        QCommandLineOption(QStringLiteral("servidor-destino"), {}, QStringLiteral("servidor")),
        QCommandLineOption(QStringLiteral("usuario-destino"), {}, QStringLiteral("usuario")),
        QCommandLineOption(QStringLiteral("archivo-contrasena-destino"), {},
                           QStringLiteral("archivo")),
    });
    if (const auto fin = analizar(p, argumentos, ayudaCopiar()))
        return *fin;
    const std::optional<Comunes> comunes = leerComunes(p);
    if (!comunes)
        return SalidaUso;
    const QString origen = p.value(QStringLiteral("origen"));
    const QString destino = p.value(QStringLiteral("destino"));
    if (origen.isEmpty() || destino.isEmpty()) {
        error(QStringLiteral("faltan --origen y --destino; vea --help"));
        return SalidaUso;
    }
    const QString archivoJson = p.value(QStringLiteral("informe-json"));
    const QString servidorDestino = p.value(QStringLiteral("servidor-destino"));
    // Asks whether the option was given, not whether it has text: an explicitly empty user is not
    // replaced by the origin's, and is refused below.
    const QString usuarioDestino = p.isSet(QStringLiteral("usuario-destino"))
                                       ? p.value(QStringLiteral("usuario-destino"))
                                       : comunes->usuario;
    // Also refuses --servidor-destino given as empty. A script whose variable was not set would
    // otherwise copy, unnoticed, into a base of that name on the origin's server.
    if (servidorDestino.isEmpty() && (p.isSet(QStringLiteral("usuario-destino")) ||
                                      p.isSet(QStringLiteral("archivo-contrasena-destino")) ||
                                      p.isSet(QStringLiteral("servidor-destino")))) {
        error(QStringLiteral("--usuario-destino y --archivo-contrasena-destino van con "
                             "--servidor-destino; vea --help"));
        return SalidaUso;
    }
    if (!servidorDestino.isEmpty() && usuarioDestino.isEmpty()) {
        error(QStringLiteral("falta el usuario del servidor de destino; vea --help"));
        return SalidaUso;
    }

    // No value means the password file was refused, and the run ends here. An empty password is a
    // value and goes on.
    const std::optional<QString> contrasena =
        obtenerContrasena(comunes->servidor, comunes->usuario, comunes->archivoContrasena);
    if (!contrasena)
        return SalidaRechazada;

    OpcionesCopia opciones;
    opciones.conexion = {comunes->servidor, comunes->usuario, *contrasena};
    // For a copy within one server opciones.destino stays as it was constructed.
    if (!servidorDestino.isEmpty()) {
        const std::optional<QString> contrasenaDestino = obtenerContrasena(
            servidorDestino, usuarioDestino, p.value(QStringLiteral("archivo-contrasena-destino")),
            kVariableContrasenaDestino);
        if (!contrasenaDestino)
            return SalidaRechazada;
        opciones.destino = {servidorDestino, usuarioDestino, *contrasenaDestino};
    }
    const bool estructura = p.isSet(QStringLiteral("estructura"));
    const bool datos = p.isSet(QStringLiteral("datos"));
    // Naming neither part means both. With --estructura alone, estructura is true and datos is
    // false || !true, false; with neither, each is true through the other's absence; with both,
    // both are true.
    opciones.estructura = estructura || !datos;
    opciones.datos = datos || !estructura;

    InterfazDeConsola ui(p.isSet(QStringLiteral("seguir")));
    // The options carry no base names: the copy gets them from the interface's two lists, as it
    // does from the window's.
    ui.fijarTexto(Interfaz::Lista::Origen, origen);
    ui.fijarTexto(Interfaz::Lista::Destino, destino);

    AjustesDeLaCorrida ajustes;
    // Empty until the copy connects, and filled by it. The lambdas below capture these pointers by
    // reference so as to see the servers that are there when a signal comes.
    std::shared_ptr<SQLServer> oServidor;
    std::shared_ptr<SQLServer> oServidorDestino; // where it is another server
    ColeccionClaves colCollates;
    // As closing the window: the statement under way stops on the server
    // and every later call is refused, so the run ends with its report.
    bool detenida = false;
    const auto cancelar = [&] {
        if (oServidor)
            oServidor->Cancel();
        if (oServidorDestino)
            oServidorDestino->Cancel();
    };
    // A signal may come before a connection exists, when there is nothing to cancel. Cancelling
    // again at each message also reaches a server put in place after it.
    ui.alMostrarMensaje = [&] {
        if (detenida)
            cancelar();
    };
    // Declared after all that its function captures, so it is destroyed before them. The first
    // signal lets copiarBaseDeDatos() return by itself, so its report is still written; the second
    // does not wait.
    Senales senales([&](int senal, int cuantas) {
        detenida = true;
        ui.detener();
        cancelar();
        if (cuantas == 1) {
            error(QStringLiteral("%1: se detiene la copia y la sentencia en el servidor")
                      .arg(nombreDeSenal(senal)));
            return;
        }
        // The statement was stopped above; nothing of the run is left on
        // the server, and nothing more is waited for.
        error(QStringLiteral("%1 otra vez: se termina sin esperar el informe")
                  .arg(nombreDeSenal(senal)));
        // _exit() does not flush the C streams, so output still held in them would be lost without
        // this.
        std::fflush(nullptr);
        ::_exit(SalidaAMedias);
    });

    {
        // The block sets how long the server calls run on their own thread. Both servers are
        // released inside it, while that thread's object still exists.
        EnElHiloDelServidor enElHilo;
        copiarBaseDeDatos(oServidor, colCollates, opciones, ui, *ajustes.configuracion,
                          &oServidorDestino);
        oServidor.reset();
        oServidorDestino.reset();
    }
    const int estado = estadoDe(ui.final());

    // Written for whatever end the copy had, a refusal or a failed connection included. The
    // returns above, for wrong usage or a refused password file, come before this and leave no
    // report.
    if (!archivoJson.isEmpty()) {
        QJsonObject informe = ui.informe();
        informe.insert(QStringLiteral("origen"), origen);
        informe.insert(QStringLiteral("destino"), destino);
        if (!servidorDestino.isEmpty())
            informe.insert(QStringLiteral("servidor_destino"), servidorDestino);
        informe.insert(QStringLiteral("resultado"), descripcionDeSalida(estado));
        informe.insert(QStringLiteral("estado_de_salida"), estado);
        if (detenida)
            informe.insert(QStringLiteral("detenida_por_senal"), true);
        if (estado != SalidaCompleta && !ui.textoDeError().isEmpty())
            informe.insert(QStringLiteral("error"), ui.textoDeError());
        // The target is replaced at commit(), so a report from an earlier run stays whole if this
        // one cannot be written. That failure is told but does not change the exit status, which
        // speaks of the copy.
        QSaveFile f(archivoJson);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(QJsonDocument(informe).toJson(QJsonDocument::Indented)) < 0 || !f.commit())
            error(QStringLiteral("no se pudo escribir el informe JSON en %1").arg(archivoJson));
    }
    return estado;
}

// Connects and creates as two steps, where the copy makes its own connection. Either way the
// status comes from what ui recorded, except that a failed connection returns at once.
int crear(const QStringList &argumentos)
{
    QCommandLineParser p;
    p.addOptions(opcionesComunes());
    p.addOptions({
        QCommandLineOption(QStringLiteral("nombre"), {}, QStringLiteral("base")),
        QCommandLineOption(QStringLiteral("archivo-datos"), {}, QStringLiteral("ruta")),
        QCommandLineOption(QStringLiteral("archivo-log"), {}, QStringLiteral("ruta")),
    });
    if (const auto fin = analizar(p, argumentos, ayudaCrear()))
        return *fin;
    const std::optional<Comunes> comunes = leerComunes(p);
    if (!comunes)
        return SalidaUso;
    // Filled by position: name, data file, log file. A path not given stays empty, which the help
    // describes as the default.
    DatosNuevaBase campos{p.value(QStringLiteral("nombre")),
                          p.value(QStringLiteral("archivo-datos")),
                          p.value(QStringLiteral("archivo-log"))};
    if (campos.nombre.isEmpty()) {
        // The dialog's own answer to an empty name.
        error(QStringLiteral("Indique el nombre (--nombre)"));
        return SalidaUso;
    }
    const std::optional<QString> contrasena =
        obtenerContrasena(comunes->servidor, comunes->usuario, comunes->archivoContrasena);
    if (!contrasena)
        return SalidaRechazada;

    InterfazDeConsola ui(false);
    AjustesDeLaCorrida ajustes;
    std::shared_ptr<SQLServer> oServidor;
    // Here the first signal already ends the process: there is no report by table to wait for,
    // unlike in the copy.
    Senales senales([&](int senal, int) {
        ui.detener();
        if (oServidor)
            oServidor->Cancel();
        error(QStringLiteral("%1: se detiene").arg(nombreDeSenal(senal)));
        std::fflush(nullptr);
        ::_exit(SalidaAMedias);
    });
    {
        EnElHiloDelServidor enElHilo;
        conectar(oServidor, {comunes->servidor, comunes->usuario, *contrasena}, ui,
                 *ajustes.configuracion);
        // Looks at the server as well as at the recorded end, so that crearBase() is not called
        // without a live connection.
        if (ui.final() == InterfazDeConsola::Final::SinConexion || !oServidor ||
            !oServidor->Connected())
            return SalidaSinConexion;
        // Takes the place of the window's dialog, and answers with the same fields whenever it is
        // asked.
        crearBase(oServidor, ui, [&] { return std::optional<DatosNuevaBase>(campos); });
        oServidor.reset();
    }
    return estadoDe(ui.final());
}

} // namespace

// Decides on the first argument alone, from the raw argv, so it can be asked before any Qt
// application object exists. With no arguments, or with an option such as -s ahead of the verb,
// the answer is the window.
bool esLineaDeOrdenes(int argc, char **argv)
{
    if (argc < 2)
        return false;
    const QByteArray primero(argv[1]);
    return primero == "copiar" || primero == "crear" || primero == "--help" || primero == "-h" ||
           primero == "--version" || primero == "-V";
}

int ejecutarLineaDeOrdenes(int argc, char **argv)
{
    // A QCoreApplication needs no display, which is what lets this run under cron. It has to come
    // before the translator, the signals' notifier and the server calls.
    QCoreApplication aplicacion(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orveldata"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVELDATA_VERSION));
    // Qt's own texts (the parser's errors) in Spanish, where installed.
    QTranslator traductor;
    // A missing translation is no error: the parser's messages then stay in English.
    if (traductor.load(QStringLiteral("qtbase_es"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&traductor);

    QStringList argumentos = QCoreApplication::arguments();
    // value() gives an empty string where there is no such argument, instead of failing as an
    // index would.
    const QString orden = argumentos.value(1);
    if (orden == QStringLiteral("--version") || orden == QStringLiteral("-V")) {
        escribir(stdout, QStringLiteral("orveldata " ORVELDATA_VERSION "\n"));
        return SalidaCompleta;
    }
    if (orden == QStringLiteral("--help") || orden == QStringLiteral("-h")) {
        escribir(stdout, ayudaGeneral());
        return SalidaCompleta;
    }
    // The verb stands where the parser expects the program's name.
    argumentos.removeAt(0);
    // For example {"orveldata", "copiar", "-s", "x"} becomes {"orveldata copiar", "-s", "x"}. The
    // parser skips the first entry, so the verb is not taken for an argument.
    argumentos[0] = QStringLiteral("orveldata ") + orden;
    try {
        // Whatever is not "copiar" goes to crear(): this counts on esLineaDeOrdenes() having let
        // through none but the known words.
        return orden == QStringLiteral("copiar") ? copiar(argumentos) : crear(argumentos);
    } catch (const std::exception &e) {
        // An exception may come from any point of the run, after changes too, so the status is the
        // one for a run stopped midway. No JSON report is written when the copy ends this way.
        error(QStringLiteral("error: ") + QString::fromUtf8(e.what()));
        return SalidaAMedias;
    }
}
