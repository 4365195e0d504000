/*
 * Reads how to reach the private test servers from the connection file in each one's folder, and
 * holds a lock file through which test processes take turns. A folder goes in and a ServidorPrueba
 * comes out, either disponible or with motivo saying what stopped it. Each server is looked up
 * once per process, on first use, and later calls return that same result, even if the server has
 * started since.
 */
#include "ServidorPrueba.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

ServidorPrueba leerServidor(const char *variable, const char *fixture, QString carpeta)
{
    ServidorPrueba servidor;
    if (carpeta.isEmpty()) {
        servidor.motivo = QStringLiteral("%1 no esta definida: estas pruebas usan el servidor "
                                         "privado que arranca ctest (fixture %2)")
                              .arg(QLatin1String(variable), QLatin1String(fixture));
        return servidor;
    }
    // Set before the file is opened, so the folder is known even when the server turns out
    // unavailable.
    servidor.carpeta = QDir(carpeta).absolutePath();
    QFile archivo(servidor.carpeta + QStringLiteral("/conexion"));
    if (!archivo.open(QIODevice::ReadOnly | QIODevice::Text)) {
        servidor.motivo = QStringLiteral("no hay servidor privado en %1 (%2): arranquelo con "
                                         "scripts/private-server.sh start %1")
                              .arg(servidor.carpeta, archivo.errorString());
        return servidor;
    }
    QTextStream lector(&archivo);
    while (!lector.atEnd()) {
        const QString linea = lector.readLine();
        const qsizetype igual = linea.indexOf(QLatin1Char('='));
        // Drops lines with no '=' or nothing before it. The first '=' splits the line, so
        // "contrasena=a=b" gives the value "a=b".
        if (igual <= 0)
            continue;
        const QString clave = linea.left(igual);
        const QString valor = linea.mid(igual + 1);
        if (clave == QLatin1String("servidor"))
            servidor.servidor = valor;
        else if (clave == QLatin1String("usuario"))
            servidor.usuario = valor;
        else if (clave == QLatin1String("contrasena"))
            servidor.contrasena = valor;
        else if (clave == QLatin1String("socket"))
            servidor.socket = valor;
        else if (clave == QLatin1String("autoridad"))
            // The test authority that signed the server's certificate: the
            // tests, and the processes they start, trust it as the system's.
            qputenv("SSL_CERT_FILE", valor.toLocal8Bit());
    }
    // Only these two are required; a missing password or socket just stays empty.
    if (servidor.servidor.isEmpty() || servidor.usuario.isEmpty()) {
        servidor.motivo = QStringLiteral("el archivo %1 no dice a que servidor conectarse")
                              .arg(archivo.fileName());
        return servidor;
    }
    servidor.disponible = true;
    return servidor;
}

} // namespace

const ServidorPrueba &servidorPrueba()
{
    static const ServidorPrueba servidor =
        leerServidor("ORVELDATA_TEST_SERVER_DIR", "servidor_prueba",
                     qEnvironmentVariable("ORVELDATA_TEST_SERVER_DIR"));
    return servidor;
}

const ServidorPrueba &otroServidorPrueba()
{
    static const ServidorPrueba servidor = [] {
        // ctest starts it in the folder beside the first server's.
        QString carpeta = qEnvironmentVariable("ORVELDATA_TEST_OTHER_SERVER_DIR");
        const QString primero = qEnvironmentVariable("ORVELDATA_TEST_SERVER_DIR");
        // With the first folder at /t/uno this leads to /t/servidor-otro. With neither variable
        // set, carpeta stays empty and leerServidor gives the reason.
        if (carpeta.isEmpty() && !primero.isEmpty())
            carpeta = primero + QStringLiteral("/../servidor-otro");
        return leerServidor("ORVELDATA_TEST_OTHER_SERVER_DIR", "dos_servidores", carpeta);
    }();
    return servidor;
}

CerrojoDeTransacciones::CerrojoDeTransacciones(bool exclusivo)
{
    const QByteArray ruta =
        (servidorPrueba().carpeta + QStringLiteral("/transacciones.cerrojo")).toLocal8Bit();
    // O_CLOEXEC keeps programs the test launches from inheriting the descriptor, which would hold
    // the lock past the destructor's close.
    m_archivo = ::open(ruta.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_archivo >= 0)
        ::flock(m_archivo, exclusivo ? LOCK_EX : LOCK_SH);
}

CerrojoDeTransacciones::~CerrojoDeTransacciones()
{
    if (m_archivo >= 0)
        ::close(m_archivo); // releases the lock
}
