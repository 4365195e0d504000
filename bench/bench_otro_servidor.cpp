// The copy to another server against its peers and its floor, over loopback
// and over a link with a delay.
//
//   bench_otro_servidor [--formas T1xR1,T2xR2,...] [--enlaces local,demorado]
//                       [--demora MS] [--repeticiones N] [--memoria T1xR1,T2xR2|no]
//                       [--nuestra otro|mismo|no] [--carpeta DIR]
//
// Starts a private MariaDB server, the source, and for each link a second
// one, the destination: "local" on this machine's loopback, "demorado" in a
// network namespace of its own behind an emulated wire of MS milliseconds of
// round trip (scripts/enlace-demorado.sh; 20 unless --demora). For each link
// it first measures the link itself through a sink on the destination's
// side: the time of a TCP connection (a round trip) and the bandwidth of 4
// streams together. Then, for each shape (T tables of R rows, the columns of
// bench_copia), from the same source database, each into an empty database
// of the destination:
//   - our copy: copiarBaseDeDatos, the code the window runs, with the
//     destination's server named in its options (OpcionesCopia::destino),
//     structure and data; with the statements each server was sent, per
//     table, and the copy's peak resident memory (VmHWM, reset before it);
//   - `mydumper -t 4` from the source to a folder on this machine's disk,
//     then `myloader -t 4` from it to the destination;
//   - `mariadb-dump | mariadb -h destination`;
//   - the floor, the larger of:
//       the rows' bytes (the source's rows as LOAD DATA text) sent over the
//       link by 4 TCP streams, timed until the sink has read them all;
//       the destination's own LOAD DATA of those files, on its own disk, by 4
//       clients side by side, into empty tables.
// Our copy also runs with "Estructura" alone, timed with its statements per
// table apart: the part of the run that costs round trips per table.
// A copy that fails, or whose rows do not arrive on the destination's server
// (a build whose copy cannot name another server yet), shows "-".
// --nuestra mismo runs our copy within the source's server instead, no other
// server named, for reference (its statements, its memory); no leaves it out.
// The peers and the floor always go to the link's server.
// --memoria: after the links, our copy alone over the first link for each of
// its shapes (by default 4x250000 and 4x1000000), to compare the peak
// resident memory at 1,000,000 and 4,000,000 rows; "no" skips it.
// Each step is run N times (1 unless --repeticiones), each server let settle
// before it, and medians are printed.
//
// Needs root (the namespace and the wire) and the packages vde-switch and
// vde-wirefilter for the delayed link, mydumper for its column.

#include "AjustesDePrueba.h"
#include "ColeccionClaves.h"
#include "Configuracion.h"
#include "CopiarBase.h"
#include "EnElHiloDelServidor.h"
#include "Interfaz.h"
#include "MariaDbEngine.h"
#include "MemoriaDelProceso.h"
#include "MotorEnvoltorio.h"
#include "SQLServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// ---- The sink: a process on the destination's side of the link that reads
// every connection to its end and then closes it.

[[noreturn]] void sumidero(const char *direccion)
{
    const int escucha = ::socket(AF_INET, SOCK_STREAM, 0);
    int uno = 1;
    ::setsockopt(escucha, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    if (::inet_pton(AF_INET, direccion, &dir.sin_addr) != 1 ||
        ::bind(escucha, reinterpret_cast<sockaddr *>(&dir), sizeof dir) != 0 ||
        ::listen(escucha, 64) != 0) {
        std::perror("sumidero");
        std::exit(1);
    }
    socklen_t largo = sizeof dir;
    ::getsockname(escucha, reinterpret_cast<sockaddr *>(&dir), &largo);
    std::printf("%d\n", int(ntohs(dir.sin_port)));
    std::fflush(stdout);
    for (;;) {
        const int c = ::accept(escucha, nullptr, nullptr);
        if (c < 0)
            continue;
        std::thread([c] {
            static thread_local char basura[1 << 16];
            while (::read(c, basura, sizeof basura) > 0) {
            }
            ::close(c);
        }).detach();
    }
}

int conectar(const QString &host, int puerto)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_port = htons(quint16(puerto));
    ::inet_pton(AF_INET, host.toLatin1().constData(), &dir.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr *>(&dir), sizeof dir) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// BYTES in STREAMS connections side by side, from their connect until the
// sink has read each to its end: seconds, or -1 when a connection failed.
double enviar(const QString &host, int puerto, qint64 bytes, int flujos)
{
    std::atomic<bool> bien{true};
    QElapsedTimer reloj;
    reloj.start();
    std::vector<std::thread> hilos;
    for (int k = 0; k < flujos; ++k)
        hilos.emplace_back([&, k] {
            const qint64 parte = bytes / flujos + (k < bytes % flujos ? 1 : 0);
            const int s = conectar(host, puerto);
            if (s < 0) {
                bien = false;
                return;
            }
            static thread_local char ceros[1 << 16] = {};
            qint64 resta = parte;
            while (resta > 0) {
                const ssize_t n = ::write(s, ceros, size_t(std::min<qint64>(resta, sizeof ceros)));
                if (n <= 0) {
                    bien = false;
                    break;
                }
                resta -= n;
            }
            // The sink closes once it has read everything.
            ::shutdown(s, SHUT_WR);
            char b;
            while (::read(s, &b, 1) > 0) {
            }
            ::close(s);
        });
    for (std::thread &h : hilos)
        h.join();
    return bien ? double(reloj.nsecsElapsed()) / 1e9 : -1;
}

// The time of a TCP connection's handshake: one round trip.
double idaYVuelta(const QString &host, int puerto)
{
    QElapsedTimer reloj;
    reloj.start();
    const int s = conectar(host, puerto);
    const double t = double(reloj.nsecsElapsed()) / 1e9;
    if (s >= 0)
        ::close(s);
    return s >= 0 ? t : -1;
}

// ---- The servers.

struct Servidor
{
    QString servidor; // mariadb://HOST:PORT, as typed in the window
    QString usuario, contrasena, socket, host;
    int puerto = 0;
    QString red;      // the network namespace it is in, if any
    QString opciones; // a client options file with its login (owner only)
};

QStringList g_paradas; // what stops every server and link started, in reverse order

void pararTodo()
{
    while (!g_paradas.isEmpty())
        QProcess::execute(QStringLiteral("bash"), {QStringLiteral("-c"), g_paradas.takeLast()});
}

[[noreturn]] void abortar(const QString &texto)
{
    std::fprintf(stderr, "bench_otro_servidor: %s\n", qPrintable(texto));
    pararTodo();
    std::exit(1);
}

Servidor leerConexion(const QString &carpeta)
{
    QFile archivo(carpeta + QStringLiteral("/conexion"));
    if (!archivo.open(QIODevice::ReadOnly | QIODevice::Text))
        abortar(QStringLiteral("no se pudo leer ") + archivo.fileName());
    Servidor s;
    QTextStream lector(&archivo);
    while (!lector.atEnd()) {
        const QString linea = lector.readLine();
        const qsizetype igual = linea.indexOf(u'=');
        const QString clave = linea.left(igual), valor = linea.mid(igual + 1);
        if (clave == QStringLiteral("servidor"))
            s.servidor = valor;
        else if (clave == QStringLiteral("usuario"))
            s.usuario = valor;
        else if (clave == QStringLiteral("contrasena"))
            s.contrasena = valor;
        else if (clave == QStringLiteral("socket"))
            s.socket = valor;
        else if (clave == QStringLiteral("puerto"))
            s.puerto = valor.toInt();
        else if (clave == QStringLiteral("red"))
            s.red = valor;
        else if (clave == QStringLiteral("autoridad"))
            // The bench's authority signed the server's certificate: the
            // copies trust it as the system's, and connect verified.
            qputenv("SSL_CERT_FILE", valor.toLocal8Bit());
    }
    s.host = s.servidor.section(QStringLiteral("://"), 1).section(u':', 0, 0);
    // The clients' login on the destination goes in a file, never on a command line.
    s.opciones = carpeta + QStringLiteral("/cliente.cnf");
    QFile cnf(s.opciones);
    if (!cnf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        abortar(QStringLiteral("no se pudo escribir ") + s.opciones);
    cnf.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    for (const char *grupo : {"client", "myloader"})
        cnf.write(QStringLiteral("[%1]\nuser=%2\npassword=%3\n")
                      .arg(QLatin1String(grupo), s.usuario, s.contrasena)
                      .toUtf8());
    return s;
}

QString g_fuente = QStringLiteral(ORVELDATA_FUENTE);

double tuberia(const QString &orden, bool abortarSiFalla = true)
{
    QProcess p;
    QElapsedTimer reloj;
    reloj.start();
    p.start(QStringLiteral("bash"),
            {QStringLiteral("-o"), QStringLiteral("pipefail"), QStringLiteral("-c"), orden});
    p.waitForFinished(-1);
    const double segundos = double(reloj.nsecsElapsed()) / 1e9;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (abortarSiFalla)
            abortar(orden + QStringLiteral(": ") + QString::fromUtf8(p.readAllStandardError()));
        std::fprintf(stderr, "fallo: %s: %s\n", qPrintable(orden),
                     qPrintable(QString::fromUtf8(p.readAllStandardError())));
        return -1;
    }
    return segundos;
}

QProcess *iniciarCliente(const Servidor &s, const QString &sentencias)
{
    auto *p = new QProcess;
    p->start(QStringLiteral("mariadb"),
             {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + s.socket,
              QStringLiteral("-uroot"), QStringLiteral("-N"), QStringLiteral("-B")});
    p->write(sentencias.toUtf8());
    p->closeWriteChannel();
    return p;
}

QString terminarCliente(QProcess *p)
{
    p->waitForFinished(-1);
    const QString salida = QString::fromUtf8(p->readAllStandardOutput());
    const bool bien = p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
    const QString error = QString::fromUtf8(p->readAllStandardError());
    delete p;
    if (!bien)
        abortar(QStringLiteral("mariadb: ") + error);
    return salida;
}

// Statements run as root through the server's socket: the bench's own
// preparation and checks, never timed across the link.
QString cliente(const Servidor &s, const QString &sentencias)
{
    return terminarCliente(iniciarCliente(s, sentencias));
}

// Lets the server write out what the previous step left dirty.
void sosegar(const Servidor &s)
{
    cliente(s, QStringLiteral("SET GLOBAL innodb_max_dirty_pages_pct_lwm = 0; "
                              "SET GLOBAL innodb_max_dirty_pages_pct = 0;"));
    for (int i = 0; i < 600; ++i) {
        const QString sucias =
            cliente(s, QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                      "WHERE VARIABLE_NAME = 'INNODB_BUFFER_POOL_PAGES_DIRTY'"));
        if (sucias.trimmed().toLongLong() < 10)
            break;
        QThread::msleep(100);
    }
    cliente(s, QStringLiteral("SET GLOBAL innodb_max_dirty_pages_pct = 90;"));
}

// ---- The shapes: those of bench_copia without indexes or references.

struct Forma
{
    int tablas = 0;
    qint64 filas = 0;
    QString nombre() const { return QStringLiteral("%1x%2").arg(tablas).arg(filas); }
};

QList<Forma> leerFormas(const QString &texto)
{
    QList<Forma> formas;
    for (const QString &f : texto.split(u',', Qt::SkipEmptyParts)) {
        const QStringList partes = f.trimmed().split(u'x');
        bool bienT = false, bienF = false;
        Forma forma;
        if (partes.size() == 2) {
            forma.tablas = partes[0].toInt(&bienT);
            forma.filas = partes[1].toLongLong(&bienF);
        }
        if (!bienT || !bienF || forma.tablas < 1 || forma.filas < 1)
            abortar(QStringLiteral("forma no valida '%1' (se espera TABLASxFILAS, como 16x125000)")
                        .arg(f));
        formas.append(forma);
    }
    return formas;
}

QString tabla(int i)
{
    return QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0'));
}

const QString g_columnas = QStringLiteral("`id`,`n`,`s`,`d`,`m`,`ts`");

QString crearTablas(const Forma &forma)
{
    QString sql;
    for (int i = 1; i <= forma.tablas; ++i)
        sql += QStringLiteral(
                   "CREATE TABLE %1 (id INT AUTO_INCREMENT PRIMARY KEY, n INT NOT NULL, "
                   "s VARCHAR(64) NOT NULL, d DATETIME NOT NULL, m DECIMAL(12,2) NOT NULL, "
                   "ts TIMESTAMP NOT NULL DEFAULT '2020-01-01 00:00:00', "
                   "g INT GENERATED ALWAYS AS (n * 2) VIRTUAL) ENGINE=InnoDB;\n")
                   .arg(tabla(i));
    return sql;
}

void crearOrigen(const Servidor &s, const QString &base, const Forma &forma)
{
    QString sql =
        QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1; USE %1;\n").arg(base);
    sql += crearTablas(forma);
    for (int i = 1; i <= forma.tablas; ++i)
        sql += QStringLiteral("INSERT INTO %1 (%3) SELECT seq, MOD(seq, 1000), "
                              "CONCAT('fila numero ', seq, ' de la tabla %1'), "
                              "'2020-01-01' + INTERVAL MOD(seq, 100000) MINUTE, seq / 7, "
                              "'2021-01-01' + INTERVAL MOD(seq, 100000) SECOND FROM seq_1_to_%2;\n")
                   .arg(tabla(i))
                   .arg(forma.filas)
                   .arg(g_columnas);
    cliente(s, sql);
}

// Every table's row count and two checksums of its rows, generated column
// included (CHECKSUM TABLE differs between equal tables with virtual columns).
QString huella(const Servidor &s, const QString &base, const Forma &forma)
{
    if (cliente(s, QStringLiteral("SELECT COUNT(*) FROM information_schema.SCHEMATA "
                                  "WHERE SCHEMA_NAME = '%1'")
                       .arg(base))
            .trimmed() != QStringLiteral("1"))
        return QStringLiteral("no existe");
    const QString hay =
        cliente(s, QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES "
                                  "WHERE TABLE_SCHEMA = '%1'")
                       .arg(base));
    if (hay.trimmed().toInt() != forma.tablas)
        return QStringLiteral("tablas: ") + hay.trimmed();
    QString consulta;
    for (int i = 1; i <= forma.tablas; ++i)
        consulta += QStringLiteral("SELECT COUNT(*), SUM(CRC32(CONCAT_WS('|', %3, g))), "
                                   "BIT_XOR(CRC32(CONCAT_WS('|', %3, g))) FROM `%1`.`%2`;")
                        .arg(base, tabla(i), g_columnas);
    return cliente(s, consulta);
}

// ---- Our copy's statements, counted per server.

std::mutex g_cuenta;
std::map<QString, qint64> g_viajesHechos;

class MotorContado;
std::set<MotorContado *> g_vivos;

// The real engine; when it goes, the statements its session sent are added
// to its server's count. Its side connections are counted alike.
class MotorContado : public MotorEnvoltorio
{
public:
    MotorContado(std::unique_ptr<Engine> real, QString servidor)
        : MotorEnvoltorio(std::move(real)), m_servidor(std::move(servidor))
    {
        std::lock_guard<std::mutex> l(g_cuenta);
        g_vivos.insert(this);
    }
    ~MotorContado() override
    {
        std::lock_guard<std::mutex> l(g_cuenta);
        g_vivos.erase(this);
        g_viajesHechos[m_servidor] += m_real->roundTrips();
    }
    std::vector<std::unique_ptr<Engine>> openParallelConnections(int n) override
    {
        std::vector<std::unique_ptr<Engine>> otras = m_real->openParallelConnections(n);
        for (std::unique_ptr<Engine> &e : otras)
            e = std::make_unique<MotorContado>(std::move(e), m_servidor);
        return otras;
    }
    const QString &servidor() const { return m_servidor; }
    qint64 viajes() const { return m_real->roundTrips(); }

private:
    QString m_servidor;
};

// The statements sent to SERVIDOR since the count was last emptied.
qint64 viajesA(const QString &servidor)
{
    std::lock_guard<std::mutex> l(g_cuenta);
    qint64 n = g_viajesHechos[servidor];
    for (MotorContado *m : g_vivos)
        if (m->servidor() == servidor)
            n += m->viajes();
    return n;
}

void vaciarViajes()
{
    std::lock_guard<std::mutex> l(g_cuenta);
    g_viajesHechos.clear();
    // Engines still alive from an earlier run start again from their count now.
    for (MotorContado *m : g_vivos)
        g_viajesHechos[m->servidor()] -= m->viajes();
}

// ---- The window stand-in: answers Yes, keeps the errors and the last box.

class InterfazBanco : public Interfaz
{
public:
    QStringList errores;
    QString ultimo;
    QString origen, destino;
    int preguntas = 0;

    void mostrarMensaje(const QString &) override {}
    Respuesta preguntar(const QString &t, Respuesta) override
    {
        if (preguntas++ > 0)
            errores.append(t);
        return Respuesta::Si;
    }
    void mostrarError(const QString &t) override { errores.append(t); }
    void mostrarAdvertencia(const QString &t) override { ultimo = t; }
    void mostrarInformacion(const QString &) override {}
    void mostrarAceptar(const QString &t) override { errores.append(t); }
    void relojDeArena() override {}
    void cursorNormal() override {}
    void habilitarVentana(bool) override {}
    void ceder() override { QCoreApplication::processEvents(); }
    QStringList entradas(Lista) const override { return {}; }
    QString texto(Lista l) const override { return l == Lista::Origen ? origen : destino; }
    void fijarTexto(Lista l, const QString &t) override
    {
        (l == Lista::Origen ? origen : destino) = t;
    }
    void vaciar(Lista) override {}
    void agregar(Lista, const QString &) override {}
};

QString version(const QString &programa)
{
    if (QStandardPaths::findExecutable(programa).isEmpty())
        return {};
    QProcess p;
    p.start(programa, {QStringLiteral("--version")});
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
}

double mediana(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString lista(const std::vector<double> &v)
{
    QStringList r;
    for (double x : v)
        r.append(x < 0 ? QStringLiteral("-") : QString::number(x, 'f', 3));
    return r.join(u' ');
}

QByteArray segundos(double s)
{
    return s < 0 ? QByteArray("-") : QByteArray::number(s, 'f', 3);
}

QByteArray cociente(double a, double b)
{
    return a < 0 || b <= 0 ? QByteArray("-") : QByteArray::number(a / b, 'f', 2);
}

// One link: a destination server and how to reach it.
struct Enlace
{
    QString nombre;
    QString descripcion;
    Servidor destino;
    QProcess *sumidero = nullptr;
    int puertoSumidero = 0;
    double idaYVuelta = -1; // seconds
    double bandaMBs = -1;
};

// The sink on the destination's side: in its namespace where it has one.
void iniciarSumidero(Enlace &enlace)
{
    enlace.sumidero = new QProcess;
    const QString yo = QCoreApplication::applicationFilePath();
    if (enlace.destino.red.isEmpty())
        enlace.sumidero->start(yo, {QStringLiteral("--sumidero"), enlace.destino.host});
    else
        enlace.sumidero->start(QStringLiteral("ip"),
                               {QStringLiteral("netns"), QStringLiteral("exec"),
                                enlace.destino.red, yo, QStringLiteral("--sumidero"),
                                enlace.destino.host});
    if (!enlace.sumidero->waitForReadyRead(10000))
        abortar(QStringLiteral("el sumidero no arranco: ") +
                QString::fromUtf8(enlace.sumidero->readAllStandardError()));
    enlace.puertoSumidero = enlace.sumidero->readLine().trimmed().toInt();
}

void pararSumidero(Enlace &enlace)
{
    if (!enlace.sumidero)
        return;
    enlace.sumidero->kill();
    enlace.sumidero->waitForFinished(5000);
    delete enlace.sumidero;
    enlace.sumidero = nullptr;
}

struct Resultado
{
    double segundos = -1;
    qint64 picoKb = -1;
    double viajesOrigen = -1, viajesDestino = -1; // per table
    QString fallo;                                 // why it shows "-"
};

// Our copy of ORIGEN on the source into DESTINO on the link's server.
// With MISMO, into DESTINO on the source's own server, no other one named;
// without DATOS, "Estructura" alone.
Resultado nuestraCopia(const Servidor &fuente, const Servidor &elOtro, bool mismo,
                       const QString &origen, const QString &destino, const Forma &forma,
                       Configuracion &configuracion, bool datos = true)
{
    Resultado r;
    const Servidor &otro = mismo ? fuente : elOtro;
    // A copy that cannot name another server yet would write the source's
    // server instead: it finds no such database there and fails.
    if (!mismo)
        cliente(fuente, QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(destino));
    cliente(otro, QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1;").arg(destino));
    sosegar(fuente);
    sosegar(otro);
    InterfazBanco ui;
    ui.origen = origen;
    ui.destino = destino;
    OpcionesCopia opciones;
    opciones.datos = datos;
    opciones.conexion = {fuente.servidor, fuente.usuario, fuente.contrasena};
    if (!mismo)
        opciones.destino = {otro.servidor, otro.usuario, otro.contrasena};
    std::shared_ptr<SQLServer> oServidor;
    ColeccionClaves colCollates;
    vaciarViajes();
    reiniciarPico();
    QElapsedTimer reloj;
    reloj.start();
    copiarBaseDeDatos(oServidor, colCollates, opciones, ui, configuracion);
    const double t = double(reloj.nsecsElapsed()) / 1e9;
    r.picoKb = picoResidenteKb();
    oServidor.reset();
    r.viajesOrigen = double(viajesA(fuente.servidor)) / forma.tablas;
    r.viajesDestino = mismo ? 0 : double(viajesA(otro.servidor)) / forma.tablas;
    if (!ui.errores.isEmpty() || ui.ultimo != QStringLiteral("Proceso terminado")) {
        r.fallo = QStringLiteral("la copia no termino bien: ") +
                  (ui.errores.isEmpty() ? ui.ultimo : ui.errores.join(QStringLiteral(" | ")));
        return r;
    }
    // The structure alone leaves the tables, empty.
    const bool llegaron =
        datos ? huella(otro, destino, forma) == huella(fuente, origen, forma)
              : cliente(otro, QStringLiteral("SELECT COUNT(*), SUM(TABLE_ROWS) FROM "
                                             "information_schema.TABLES WHERE TABLE_SCHEMA = '%1'")
                                  .arg(destino))
                        .trimmed() == QStringLiteral("%1\t0").arg(forma.tablas);
    // Each step finds the destination as empty as the first one did.
    cliente(otro, QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(destino));
    if (!llegaron) {
        r.fallo = QStringLiteral("las filas no llegaron al otro servidor");
        return r;
    }
    r.segundos = t;
    return r;
}

// The rows as LOAD DATA text, one file per table in CARPETA, written by the
// source server: their total size.
qint64 volcarFilas(const Servidor &fuente, const QString &origen, const Forma &forma,
                   const QString &carpeta)
{
    QDir(carpeta).removeRecursively();
    QDir().mkpath(carpeta);
    QString sql;
    for (int i = 1; i <= forma.tablas; ++i)
        sql += QStringLiteral("SELECT %1 INTO OUTFILE '%2/%3.txt' FROM `%4`.`%3`;\n")
                   .arg(g_columnas, carpeta, tabla(i), origen);
    cliente(fuente, sql);
    qint64 bytes = 0;
    for (int i = 1; i <= forma.tablas; ++i)
        bytes += QFileInfo(carpeta + u'/' + tabla(i) + QStringLiteral(".txt")).size();
    return bytes;
}

// The destination's own LOAD DATA of those files, 4 clients side by side,
// into empty tables made beforehand.
double cargaLocal(const Servidor &otro, const QString &base, const Forma &forma,
                  const QString &carpeta)
{
    cliente(otro, QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1; USE %1;\n")
                          .arg(base) +
                      crearTablas(forma));
    sosegar(otro);
    QStringList partes(4, QStringLiteral("USE %1;\n").arg(base));
    for (int i = 1; i <= forma.tablas; ++i)
        partes[(i - 1) % 4] += QStringLiteral("LOAD DATA INFILE '%1/%2.txt' INTO TABLE %2 (%3);\n")
                                   .arg(carpeta, tabla(i), g_columnas);
    QElapsedTimer reloj;
    reloj.start();
    std::vector<QProcess *> clientes;
    for (int k = 0; k < std::min(4, forma.tablas); ++k)
        clientes.push_back(iniciarCliente(otro, partes[k]));
    for (QProcess *p : clientes)
        terminarCliente(p);
    return double(reloj.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--sumidero") == 0)
        sumidero(argv[2]);

    QCoreApplication aplicacion(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // As in the window: the server calls run off the thread that waits.
    EnElHiloDelServidor enElHilo;

    QList<Forma> formas = leerFormas(QStringLiteral("16x125000,1000x10"));
    QList<Forma> memoria = leerFormas(QStringLiteral("4x250000,4x1000000"));
    QStringList enlaces = {QStringLiteral("local"), QStringLiteral("demorado")};
    int demora = 20;
    int repeticiones = 1;
    bool nuestra = true;
    bool mismo = false;
    QString carpeta = QStringLiteral(ORVELDATA_BINARIOS "/bench-otro-servidor");
    const QStringList args = aplicacion.arguments();
    for (int i = 1; i < args.size(); i += 2) {
        const QString &a = args[i];
        if (i + 1 >= args.size())
            abortar(QStringLiteral("falta el valor de ") + a);
        const QString &v = args[i + 1];
        if (a == QStringLiteral("--formas"))
            formas = leerFormas(v);
        else if (a == QStringLiteral("--memoria"))
            memoria = v == QStringLiteral("no") ? QList<Forma>() : leerFormas(v);
        else if (a == QStringLiteral("--enlaces")) {
            enlaces = v.split(u',', Qt::SkipEmptyParts);
            for (const QString &e : std::as_const(enlaces))
                if (e != QStringLiteral("local") && e != QStringLiteral("demorado"))
                    abortar(QStringLiteral("--enlaces es una lista de local y demorado"));
        } else if (a == QStringLiteral("--demora"))
            demora = std::max(0, v.toInt());
        else if (a == QStringLiteral("--repeticiones"))
            repeticiones = std::max(1, v.toInt());
        else if (a == QStringLiteral("--nuestra")) {
            if (v != QStringLiteral("otro") && v != QStringLiteral("mismo") &&
                v != QStringLiteral("no"))
                abortar(QStringLiteral("--nuestra es otro, mismo o no"));
            nuestra = v != QStringLiteral("no");
            mismo = v == QStringLiteral("mismo");
        }
        else if (a == QStringLiteral("--carpeta"))
            carpeta = v;
        else
            abortar(QStringLiteral("opcion desconocida ") + a);
    }
    if (enlaces.isEmpty())
        abortar(QStringLiteral("hace falta al menos un enlace"));
    QDir().mkpath(carpeta);
    carpeta = QDir(carpeta).absolutePath();

    // Every copy's engine is counted.
    setEngineFactory([](const QString &servidor) -> std::unique_ptr<Engine> {
        return std::make_unique<MotorContado>(createMariaDbEngine(servidor), servidor);
    });

    const QString guion = g_fuente + QStringLiteral("/scripts/private-server.sh");
    const QString guionEnlace = g_fuente + QStringLiteral("/scripts/enlace-demorado.sh");
    // Every server's certificate signed by one authority of the bench's own.
    const QString autoridad =
        QStringLiteral("ORVELDATA_AUTORIDAD_PRUEBA='%1/autoridad' ").arg(carpeta);
    const auto arrancar = [&](const QString &dir) {
        tuberia(autoridad + QStringLiteral("bash '%1' start '%2' >/dev/null").arg(guion, dir));
        g_paradas.append(QStringLiteral("bash '%1' stop '%2'").arg(guion, dir));
        return leerConexion(dir);
    };
    const auto ajustar = [](const Servidor &s) {
        // Fixed buffer pool and redo log sizes, as bench_copia sets them.
        cliente(s, QStringLiteral("SET GLOBAL innodb_buffer_pool_size = 536870912; "
                                  "SET GLOBAL innodb_log_file_size = 67108864;"));
    };
    const Servidor fuente = arrancar(carpeta + QStringLiteral("/origen"));
    ajustar(fuente);
    std::printf("servidor: %s", qPrintable(cliente(fuente, QStringLiteral(
                                                               "SELECT @@version, "
                                                               "@@innodb_buffer_pool_size, "
                                                               "@@innodb_log_file_size"))
                                               .replace(u'\t', u' ')));
    const QString versionMydumper = version(QStringLiteral("mydumper"));
    const QString versionMyloader = version(QStringLiteral("myloader"));
    const bool hayMydumper = !versionMydumper.isEmpty() && !versionMyloader.isEmpty();
    if (hayMydumper)
        std::printf("%s; %s\n", qPrintable(versionMydumper), qPrintable(versionMyloader));
    else
        std::printf("nota: mydumper o myloader no esta en el PATH o no arranca (paquete mydumper "
                    "de Debian); su columna sale como \"-\"\n");

    QTemporaryDir ajustesDir;
    Configuracion configuracion(ubicacionDePrueba(ajustesDir));
    const QString origen = QStringLiteral("bench_origen");
    const QString destino = QStringLiteral("bench_destino");
    const QString destinoCarga = QStringLiteral("bench_carga");
    const QString destinoDump = QStringLiteral("bench_dump");
    const QString destinoMy = QStringLiteral("bench_myloader");
    const QString filas = carpeta + QStringLiteral("/filas");

    std::vector<QByteArray> tabla;
    QStringList detalle, notas;
    Enlace primero;
    bool hayPrimero = false;
    for (const QString &nombre : std::as_const(enlaces)) {
        Enlace enlace;
        enlace.nombre = nombre;
        if (nombre == QStringLiteral("local")) {
            enlace.destino = arrancar(carpeta + QStringLiteral("/otro-local"));
            enlace.descripcion = QStringLiteral("local: el otro servidor en este equipo, por el "
                                                "loopback");
        } else {
            const QString dir = carpeta + QStringLiteral("/otro-demorado");
            tuberia(autoridad + QStringLiteral("bash '%1' start '%2' %3 >/dev/null")
                                    .arg(guionEnlace, dir)
                                    .arg(demora));
            g_paradas.append(QStringLiteral("bash '%1' stop '%2'").arg(guionEnlace, dir));
            enlace.destino = leerConexion(dir);
            enlace.descripcion =
                QStringLiteral("demorado: el otro servidor en una red propia, tras un cable "
                               "emulado (vde_switch --hub --tap, wirefilter -d %1 en cada sentido)")
                    .arg(demora / 2);
        }
        ajustar(enlace.destino);
        iniciarSumidero(enlace);
        std::vector<double> idas, bandas;
        for (int k = 0; k < 5; ++k)
            idas.push_back(idaYVuelta(enlace.destino.host, enlace.puertoSumidero));
        const qint64 prueba = qint64(256) << 20;
        for (int k = 0; k < 3; ++k) {
            const double t = enviar(enlace.destino.host, enlace.puertoSumidero, prueba, 4);
            bandas.push_back(t > 0 ? double(prueba) / 1e6 / t : -1);
        }
        enlace.idaYVuelta = mediana(idas);
        enlace.bandaMBs = mediana(bandas);
        std::printf("\nenlace %s\n  destino %s; conexion TCP (ida y vuelta) %.2f ms; ancho de "
                    "banda, 4 flujos TCP de 64 MiB juntos: %.1f MB/s [%s]\n",
                    qPrintable(enlace.descripcion), qPrintable(enlace.destino.servidor),
                    enlace.idaYVuelta * 1e3, enlace.bandaMBs, qPrintable(lista(bandas)));
        std::fflush(stdout);

        for (const Forma &forma : std::as_const(formas)) {
            crearOrigen(fuente, origen, forma);
            const qint64 bytes = volcarFilas(fuente, origen, forma, filas);
            const QString esperada = huella(fuente, origen, forma);
            std::vector<double> nuestras, estructuras, mys, dumps, redes, cargas;
            Resultado ultima, ultimaEstructura;
            qint64 pico = -1;
            bool iguales = true;
            // A peer's or the floor's copy is checked and dropped before the
            // next step, so that each finds the same nearly empty buffer pool.
            const auto soltar = [&](const QString &base) {
                if (huella(enlace.destino, base, forma) != esperada)
                    iguales = false;
                cliente(enlace.destino, QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(base));
            };
            for (int vuelta = 1; vuelta <= repeticiones; ++vuelta) {
                if (nuestra) {
                    ultima = nuestraCopia(fuente, enlace.destino, mismo, origen, destino, forma,
                                          configuracion);
                    nuestras.push_back(ultima.segundos);
                    pico = std::max(pico, ultima.picoKb);
                    ultimaEstructura = nuestraCopia(fuente, enlace.destino, mismo, origen,
                                                    destino, forma, configuracion, false);
                    estructuras.push_back(ultimaEstructura.segundos);
                }
                if (hayMydumper) {
                    cliente(enlace.destino,
                            QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1;")
                                .arg(destinoMy));
                    QTemporaryDir volcado(carpeta + QStringLiteral("/mydumper-XXXXXX"));
                    if (!volcado.isValid())
                        abortar(QStringLiteral("no se pudo crear la carpeta del volcado"));
                    sosegar(fuente);
                    sosegar(enlace.destino);
                    const double t = tuberia(
                        QStringLiteral("mydumper -S '%1' -u root -B %2 -t 4 -o '%3' && "
                                       "myloader --defaults-file='%4' -h %5 -P %6 -t 4 -B %7 "
                                       "-d '%3' -o")
                            .arg(fuente.socket, origen, volcado.path(), enlace.destino.opciones,
                                 enlace.destino.host)
                            .arg(enlace.destino.puerto)
                            .arg(destinoMy),
                        false);
                    mys.push_back(t);
                    soltar(destinoMy);
                }
                cliente(enlace.destino,
                        QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1;")
                            .arg(destinoDump));
                sosegar(fuente);
                sosegar(enlace.destino);
                const double tDump = tuberia(
                    QStringLiteral("mariadb-dump --no-defaults -S '%1' -uroot --single-transaction "
                                   "%2 | mariadb --defaults-file='%3' -h %4 -P %5 %6")
                        .arg(fuente.socket, origen, enlace.destino.opciones, enlace.destino.host)
                        .arg(enlace.destino.puerto)
                        .arg(destinoDump),
                    false);
                dumps.push_back(tDump);
                soltar(destinoDump);
                redes.push_back(enviar(enlace.destino.host, enlace.puertoSumidero, bytes, 4));
                cargas.push_back(cargaLocal(enlace.destino, destinoCarga, forma, filas));
                soltar(destinoCarga);
            }
            const double n = nuestra ? mediana(nuestras) : -1;
            const double my = hayMydumper ? mediana(mys) : -1;
            const double dump = mediana(dumps);
            const double red = mediana(redes);
            const double carga = mediana(cargas);
            const double piso = std::max(red, carga);
            const auto todas = [&](const std::vector<double> &v) {
                return nuestra && std::none_of(v.begin(), v.end(), [](double x) { return x < 0; });
            };
            const bool hayNuestra = todas(nuestras);
            const bool hayEstructura = todas(estructuras);
            const auto viajes = [](bool hay, const Resultado &r) {
                return hay ? QByteArray::number(r.viajesOrigen, 'f', 1)
                                 .append(" + ")
                                 .append(QByteArray::number(r.viajesDestino, 'f', 1))
                           : QByteArray("-");
            };
            char linea[512];
            std::snprintf(
                linea, sizeof linea,
                "%-9s %-11s %9lld %8.1f %10s %13s %10s %9s %8s %8s %8s %16s %12s %12s %14s "
                "%14s %9s %8s",
                qPrintable(enlace.nombre), qPrintable(forma.nombre()),
                (long long)(forma.tablas * forma.filas), double(bytes) / 1e6,
                hayNuestra ? segundos(n).constData() : "-",
                hayEstructura ? segundos(mediana(estructuras)).constData() : "-",
                segundos(my).constData(),
                segundos(dump).constData(), segundos(red).constData(), segundos(carga).constData(),
                segundos(piso).constData(), hayNuestra ? cociente(my, n).constData() : "-",
                hayNuestra ? cociente(dump, n).constData() : "-",
                hayNuestra ? cociente(n, piso).constData() : "-",
                viajes(hayNuestra, ultima).constData(),
                viajes(hayEstructura, ultimaEstructura).constData(),
                hayNuestra ? QByteArray::number(pico).constData() : "-",
                iguales ? "bien" : "difieren");
            tabla.emplace_back(linea);
            std::printf("%s\n", linea);
            std::fflush(stdout);
            detalle.append(QStringLiteral("%1 %2: nuestra [%3] estructura [%4] myloader [%5] "
                                          "dump [%6] red [%7] carga [%8]; filas/banda %9 s")
                               .arg(enlace.nombre, forma.nombre(), lista(nuestras),
                                    lista(estructuras), lista(mys), lista(dumps), lista(redes),
                                    lista(cargas))
                               .arg(double(bytes) / 1e6 / enlace.bandaMBs, 0, 'f', 3));
            if (nuestra && !hayNuestra)
                notas.append(QStringLiteral("%1 %2: nuestra copia sale \"-\": %3")
                                 .arg(enlace.nombre, forma.nombre(), ultima.fallo));
            if (nuestra && !hayEstructura)
                notas.append(QStringLiteral("%1 %2: su estructura sola sale \"-\": %3")
                                 .arg(enlace.nombre, forma.nombre(), ultimaEstructura.fallo));
            cliente(fuente, QStringLiteral("DROP DATABASE %1;").arg(origen));
            cliente(enlace.destino,
                    QStringLiteral("DROP DATABASE IF EXISTS %1; DROP DATABASE IF EXISTS %2; "
                                   "DROP DATABASE IF EXISTS %3; DROP DATABASE IF EXISTS %4;")
                        .arg(destino, destinoCarga, destinoDump, destinoMy));
        }
        pararSumidero(enlace);
        if (!hayPrimero) {
            primero = enlace;
            hayPrimero = true;
        }
    }

    // The peak resident memory of our copy at each size, over the first link.
    QStringList picos;
    if (nuestra)
        for (const Forma &forma : std::as_const(memoria)) {
            crearOrigen(fuente, origen, forma);
            const Resultado r =
                nuestraCopia(fuente, primero.destino, mismo, origen, destino, forma,
                             configuracion);
            picos.append(QStringLiteral("  %1 (%2 filas) %3: %4")
                             .arg(forma.nombre())
                             .arg(forma.tablas * forma.filas)
                             .arg(mismo ? QStringLiteral("dentro del servidor de origen")
                                        : QStringLiteral("por el enlace ") + primero.nombre,
                                  r.segundos < 0 ? QStringLiteral("- (%1)").arg(r.fallo)
                                                 : QStringLiteral("pico %1 kB, %2 s")
                                                       .arg(r.picoKb)
                                                       .arg(r.segundos, 0, 'f', 3)));
            cliente(fuente, QStringLiteral("DROP DATABASE %1;").arg(origen));
            cliente(primero.destino, QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(destino));
        }

    std::printf("\n%-9s %-11s %9s %8s %10s %13s %10s %9s %8s %8s %8s %16s %12s %12s %14s %14s "
                "%9s %8s\n",
                "enlace", "forma", "filas", "MB_filas", "nuestra_s", "estructura_s",
                "myloader_s", "dump_s", "red_s", "carga_s", "piso_s", "myloader/nuestra",
                "dump/nuestra", "nuestra/piso", "viajes/tabla", "viajes_estr", "pico_kB",
                "estado");
    for (const QByteArray &l : tabla)
        std::printf("%s\n", l.constData());
    std::printf(
        "\nmedianas de %d vueltas.\n"
        "MB_filas: las filas como texto de LOAD DATA (10^6 bytes);\n"
        "nuestra_s: copiarBaseDeDatos, estructura y datos, %s (\"-\": no termino bien o las "
        "filas no llegaron);\n"
        "estructura_s: la misma copia con \"Estructura\" sola;\n"
        "myloader_s: mydumper -t 4 a una carpeta de este disco y luego myloader -t 4 al otro "
        "servidor;\n"
        "dump_s: mariadb-dump | mariadb -h otro;\n"
        "red_s: los bytes de las filas por el enlace, 4 flujos TCP, hasta que el otro lado los "
        "leyo;\n"
        "carga_s: LOAD DATA de los archivos de filas en el propio destino, 4 clientes a la vez, "
        "en tablas vacias;\n"
        "piso_s: el mayor de red_s y carga_s;\n"
        "myloader/nuestra, dump/nuestra: mas de 1, nuestra copia es mas rapida; nuestra/piso: "
        "cuantas veces el piso;\n"
        "viajes/tabla: sentencias de nuestra copia por tabla, al origen + al destino; "
        "viajes_estr: las de su estructura sola;\n"
        "pico_kB: VmHWM de nuestra copia; estado: bien si cada copia de los pares y del piso "
        "tiene las filas del origen.\n",
        repeticiones,
        mismo ? "dentro del servidor de origen, sin otro servidor nombrado (--nuestra mismo)"
              : "con el servidor de destino en sus opciones");
    for (const QString &d : std::as_const(detalle))
        std::printf("%s\n", qPrintable(d));
    for (const QString &n : std::as_const(notas))
        std::printf("%s\n", qPrintable(n));
    if (!picos.isEmpty()) {
        std::printf("\npico residente de nuestra copia:\n");
        for (const QString &p : std::as_const(picos))
            std::printf("%s\n", qPrintable(p));
    }
    QDir(filas).removeRecursively();
    pararTodo();
    return 0;
}
