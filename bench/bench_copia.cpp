// The copy run against its floor and against dump and restore.
//
//   bench_copia [--formas T1xR1[:iN][:r],T2xR2,...] [--tablas T] [--filas R1,R2,...]
//               [--indices N] [--funciones F] [--procedimientos P] [--repeticiones N]
//               [--detalle 0|1] [--autoincremento 0|1] [--avance si|no|ambos]
//               [--carpeta DIR] [--galera si|no] [--limite-filas N] [--limite-bytes N]
//               [--ventana si|no]
//
// Starts a private MariaDB server in DIR, and for each shape builds a source
// database of T tables of R rows each (an INT key, auto-increment unless
// --autoincremento 0, INT, VARCHAR, DATETIME, DECIMAL, TIMESTAMP and a
// generated column), F functions and P
// procedures. The shapes are those of --formas (TABLESxROWS each) or, without
// it, T tables of each R of --filas. A shape ending in ":iN" gives each table
// N secondary indexes (at most 5; --indices N gives them to every shape
// without its own); one ending in ":r" is referenced: every table but the last
// is the parent of the next, whose column p (equal to its id) is a foreign key
// to it. Then, for each shape, from the same run:
//   - the copy through copiarBaseDeDatos, the code the window runs, into an
//     empty destination (structure and data), with its structure and data
//     phases timed apart;
//   - the floor: the data phase's own statements (DELETE, INSERT ... SELECT per
//     table) run by the `mariadb` client into empty copies of the tables;
//   - the floor into filled tables: the same statements run by the `mariadb`
//     client into copies of the tables that already hold the rows (the tables
//     a key joins emptied first, children first, as the data phase does);
//   - `mariadb-dump | mariadb` into another empty database;
//   - `mydumper | myloader`, 4 threads each, through a fresh folder into
//     another empty database (shown as "-" when they are not installed);
//   - the re-copy: "Datos" alone through copiarBaseDeDatos into the copy's
//     destination, whose tables the copy has just filled;
//   - the copy's peak resident memory (VmHWM, reset before each copy).
// --detalle 1 also prints the last copy's data phase, each message with the
// time until the next, and each re-copy in three parts: up to its data phase,
// the phase's preparation up to the first table's turn, and the walk.
// --avance no runs the copies with the progress reads off (the engine reads
// no row counts, and the run shows only the tables done); --avance ambos runs
// each round's copy and re-copy both ways, in alternate order, and prints the
// medians of their data phases and their ratios below the table.
// --galera si starts the server as a Galera node, a cluster of its own;
// --limite-filas and --limite-bytes set its wsrep_max_ws_rows and
// wsrep_max_ws_size (a write set's limits) for each copy and re-copy.
// --ventana si also runs each round's re-copy through the real main window,
// offscreen (QT_QPA_PLATFORM=offscreen unless set), its boxes answered as
// they open, before or after the re-copy without it in alternate rounds, and
// prints both runs' medians and their ratio below the table: each run timed
// from the answer to the confirmation to the final box, which the two paths
// show alike.
// Each is run N times (in turn, the server let settle before each) and the
// medians are printed, one row per shape with the ratios between them, and
// every single time below them.

#include "AjustesDePrueba.h"
#include "ColeccionClaves.h"
#include "Configuracion.h"
#include "CopiarBase.h"
#include "Interfaz.h"
#include "EnElHiloDelServidor.h"
#include "MariaDbEngine.h"
#include "MemoriaDelProceso.h"
#include "MotorEnvoltorio.h"
#include "SQLServer.h"
#include "ServidorPrueba.h"
#include "Apariencia.h"
#include "frmProceso.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

namespace {

// The calling thread's own processor time, in nanoseconds: for the window's
// thread, the time its work adds between server calls, which the wall clock
// of a shared machine hides in its noise.
qint64 cpuDelHilo()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The window stand-in: answers Yes, keeps only when the data phase began.
class InterfazBanco : public Interfaz
{
public:
    QElapsedTimer reloj;
    qint64 inicioDatos = -1;
    qint64 inicioEstructura = -1;
    // The confirmation answered and the final box asked for: the run's span
    // as the window's is timed.
    qint64 respondida = -1;
    qint64 terminada = -1;
    qint64 cpuRespondida = 0, cpuTerminada = 0;
    QStringList errores;
    QString ultimo;

    // The data phase's messages with their times: where its time goes.
    std::vector<std::pair<qint64, QString>> linea;

    void mostrarMensaje(const QString &t) override
    {
        if (inicioDatos >= 0)
            linea.emplace_back(reloj.nsecsElapsed(), t);
        if (t == QStringLiteral("Copiando datos "))
            inicioDatos = reloj.nsecsElapsed();
        else if (t == QStringLiteral("Copiando estructura de tablas "))
            inicioEstructura = reloj.nsecsElapsed();
    }
    Respuesta preguntar(const QString &t, Respuesta) override
    {
        // The first question is the confirmation; any other is a failed table.
        if (preguntas++ > 0)
            errores.append(t);
        else {
            respondida = reloj.nsecsElapsed();
            cpuRespondida = cpuDelHilo();
        }
        return Respuesta::Si;
    }
    int preguntas = 0;
    void mostrarError(const QString &t) override { errores.append(t); }
    void mostrarAdvertencia(const QString &t) override
    {
        terminada = reloj.nsecsElapsed();
        cpuTerminada = cpuDelHilo();
        ultimo = t;
    }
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

    QString origen, destino;
};

// The real main window, offscreen: every box it opens is answered as soon
// as it shows (Yes to a question, the only button otherwise), and the run's
// span is noted around the real boxes. Everything else is the window's own.
class VentanaDelBanco : public frmProceso
{
public:
    using frmProceso::frmProceso;

    QElapsedTimer reloj;
    qint64 respondida = -1;
    qint64 terminada = -1;
    qint64 cpuRespondida = 0, cpuTerminada = 0;
    int preguntas = 0;
    QStringList errores;
    QString ultimo;

    // Datos alone from ORIGEN into DESTINO, as a click on "Copiar" runs it.
    void recopiar(const ServidorPrueba &servidor, const QString &origen, const QString &destino)
    {
        txtOrigenServidor->setText(servidor.servidor);
        txtOrigenUsuario->setText(servidor.usuario);
        txtOrigenContrasena->setText(servidor.contrasena);
        fijarTexto(Lista::Origen, origen);
        fijarTexto(Lista::Destino, destino);
        chkEstructura->setChecked(false);
        chkDatos->setChecked(true);
        respondida = terminada = -1;
        preguntas = 0;
        errores.clear();
        ultimo.clear();
        reloj.start();
        cmdCopiar->click();
    }

    Respuesta preguntar(const QString &t, Respuesta porOmision) override
    {
        // The first question is the confirmation; any other is a failed table.
        if (preguntas++ > 0)
            errores.append(t);
        responder(QMessageBox::Yes);
        const Respuesta r = frmProceso::preguntar(t, porOmision);
        if (preguntas == 1) {
            respondida = reloj.nsecsElapsed();
            cpuRespondida = cpuDelHilo();
        }
        return r;
    }
    void mostrarError(const QString &t) override
    {
        errores.append(t);
        responder(QMessageBox::Ok);
        frmProceso::mostrarError(t);
    }
    void mostrarError(const QString &t, const QString &l, const QString &d) override
    {
        errores.append(t);
        responder(QMessageBox::Ok);
        frmProceso::mostrarError(t, l, d);
    }
    void mostrarAdvertencia(const QString &t) override
    {
        terminada = reloj.nsecsElapsed();
        cpuTerminada = cpuDelHilo();
        ultimo = t;
        responder(QMessageBox::Ok);
        frmProceso::mostrarAdvertencia(t);
    }
    void mostrarAdvertencia(const QString &t, const QString &l, const QString &d) override
    {
        terminada = reloj.nsecsElapsed();
        cpuTerminada = cpuDelHilo();
        ultimo = t;
        responder(QMessageBox::Ok);
        frmProceso::mostrarAdvertencia(t, l, d);
    }
    void mostrarInformacion(const QString &t) override
    {
        errores.append(t);
        responder(QMessageBox::Ok);
        frmProceso::mostrarInformacion(t);
    }
    void mostrarAceptar(const QString &t) override
    {
        errores.append(t);
        responder(QMessageBox::Ok);
        frmProceso::mostrarAceptar(t);
    }

private:
    // Presses the button once the box's own loop runs.
    static void responder(QMessageBox::StandardButton boton)
    {
        QTimer::singleShot(0, [boton] {
            if (auto *cuadro = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                cuadro->done(boton);
        });
    }
};

// The real engine, with its progress reads on or off: everything else,
// the connections filled side by side included, is the real engine's.
class MotorDelBanco : public MotorEnvoltorio
{
public:
    MotorDelBanco(std::unique_ptr<Engine> real, bool conAvance)
        : MotorEnvoltorio(std::move(real)), m_conAvance(conAvance)
    {
    }
    std::vector<std::unique_ptr<Engine>> openParallelConnections(int n) override
    {
        return m_real->openParallelConnections(n);
    }
    std::vector<qint64> rowsWrittenBySessions(const std::vector<qint64> &s) override
    {
        return m_conAvance ? m_real->rowsWrittenBySessions(s) : std::vector<qint64>(s.size(), -1);
    }
    qint64 rowsWrittenByServer() override
    {
        return m_conAvance ? m_real->rowsWrittenByServer() : -1;
    }
    qint64 rowsHeldNow(const QString &d, const TableInfo &t) override
    {
        return m_conAvance ? m_real->rowsHeldNow(d, t) : -1;
    }
    std::vector<std::pair<TableInfo, qint64>> estimatedRows(const QString &d) override
    {
        return m_conAvance ? m_real->estimatedRows(d) : std::vector<std::pair<TableInfo, qint64>>();
    }

private:
    bool m_conAvance;
};

void leerAvance(bool conAvance)
{
    setEngineFactory([conAvance](const QString &servidor) -> std::unique_ptr<Engine> {
        return std::make_unique<MotorDelBanco>(createMariaDbEngine(servidor), conAvance);
    });
}

QString g_guion;
QString g_carpeta;

[[noreturn]] void abortar(const QString &texto)
{
    std::fprintf(stderr, "bench_copia: %s\n", qPrintable(texto));
    if (!g_carpeta.isEmpty())
        QProcess::execute(QStringLiteral("bash"), {g_guion, QStringLiteral("stop"), g_carpeta});
    std::exit(1);
}

QString g_socket;

// Runs statements through the `mariadb` client as root; returns the elapsed seconds.
double cliente(const QString &sentencias, QString *salida = nullptr)
{
    QProcess p;
    QElapsedTimer reloj;
    reloj.start();
    p.start(QStringLiteral("mariadb"),
            {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + g_socket,
             QStringLiteral("-uroot"), QStringLiteral("-N"), QStringLiteral("-B")});
    p.write(sentencias.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const double segundos = double(reloj.nsecsElapsed()) / 1e9;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        abortar(QStringLiteral("mariadb: ") + QString::fromUtf8(p.readAllStandardError()));
    if (salida)
        *salida = QString::fromUtf8(p.readAllStandardOutput());
    return segundos;
}

double tuberia(const QString &orden)
{
    QProcess p;
    QElapsedTimer reloj;
    reloj.start();
    p.start(QStringLiteral("bash"),
            {QStringLiteral("-o"), QStringLiteral("pipefail"), QStringLiteral("-c"), orden});
    p.waitForFinished(-1);
    const double segundos = double(reloj.nsecsElapsed()) / 1e9;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        abortar(orden + QStringLiteral(": ") + QString::fromUtf8(p.readAllStandardError()));
    return segundos;
}

QString tabla(int i)
{
    return QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0'));
}

// One database to build and copy: so many tables of so many rows each,
// with so many secondary indexes, and each table but the last the parent of
// the next where it is referenced.
struct Forma
{
    int tablas;
    qint64 filas;
    int indices = -1; // -1: those of --indices
    bool referida = false;

    QString nombre() const
    {
        QString n = QStringLiteral("%1x%2").arg(tablas).arg(filas);
        if (indices > 0)
            n += QStringLiteral(":i%1").arg(indices);
        if (referida)
            n += QStringLiteral(":r");
        return n;
    }
};

QString columnas(const Forma &forma)
{
    return forma.referida ? QStringLiteral("`id`,`n`,`s`,`d`,`m`,`ts`,`p`")
                          : QStringLiteral("`id`,`n`,`s`,`d`,`m`,`ts`");
}

bool g_autoincremento = true;

// The secondary indexes a table of the shape may carry, in the order given.
const char *const g_indices[] = {"KEY i_n (n)", "KEY i_s (s)", "KEY i_d (d, m)", "KEY i_ts (ts)",
                                 "KEY i_m (m)"};
constexpr int g_maxIndices = int(sizeof g_indices / sizeof *g_indices);

// The tables of the shape, empty, in BASE (the current database).
QString crearTablas(const Forma &forma)
{
    QString sql;
    for (int i = 1; i <= forma.tablas; ++i) {
        QString extra;
        for (int k = 0; k < forma.indices; ++k)
            extra += QStringLiteral(", ") + QLatin1String(g_indices[k]);
        if (forma.referida)
            extra += i > 1 ? QStringLiteral(", p INT NOT NULL, CONSTRAINT fk_%1 FOREIGN KEY (p) "
                                            "REFERENCES %2 (id)")
                                 .arg(tabla(i), tabla(i - 1))
                           : QStringLiteral(", p INT NOT NULL");
        sql += QStringLiteral(
                   "CREATE TABLE %1 (id INT NOT NULL %2 PRIMARY KEY, n INT NOT NULL, "
                   "s VARCHAR(60) NOT NULL, d DATETIME NOT NULL, m DECIMAL(12,2) NOT NULL, "
                   "ts TIMESTAMP NOT NULL DEFAULT '2020-01-01 00:00:00', "
                   "g INT GENERATED ALWAYS AS (n * 2) VIRTUAL%3) ENGINE=InnoDB;\n")
                   .arg(tabla(i), g_autoincremento ? QStringLiteral("AUTO_INCREMENT") : QString(),
                        extra);
    }
    return sql;
}

void crearOrigen(const QString &base, const Forma &forma, int funciones, int procedimientos)
{
    const int tablas = forma.tablas;
    QString sql =
        QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1; USE %1;\n").arg(base);
    sql += crearTablas(forma);
    // Parents before children, so that every key finds its row.
    for (int i = 1; i <= tablas; ++i)
        sql += QStringLiteral(
                   "INSERT INTO %1 (%3) SELECT seq, MOD(seq, 1000), "
                   "CONCAT('fila numero ', seq, ' de la tabla %1'), "
                   "'2020-01-01' + INTERVAL MOD(seq, 100000) MINUTE, seq / 7, "
                   "'2021-01-01' + INTERVAL MOD(seq, 100000) SECOND%4 FROM seq_1_to_%2;\n")
                   .arg(tabla(i))
                   .arg(forma.filas)
                   .arg(columnas(forma), forma.referida ? QStringLiteral(", seq") : QString());
    sql += QStringLiteral("DELIMITER //\n");
    for (int i = 1; i <= funciones; ++i)
        sql +=
            QStringLiteral("CREATE FUNCTION f%1(x INT) RETURNS INT DETERMINISTIC RETURN x + %1//\n")
                .arg(i);
    for (int i = 1; i <= procedimientos; ++i)
        sql += QStringLiteral(
                   "CREATE PROCEDURE p%1(OUT n INT) BEGIN SELECT COUNT(*) INTO n FROM %2; END//\n")
                   .arg(i)
                   .arg(tabla(1 + (i - 1) % tablas));
    sql += QStringLiteral("DELIMITER ;\n");
    cliente(sql);
}

// Lets the server write out what the previous step left dirty, so that each
// timed step starts from the same quiet server instead of paying for the
// one before it.
void sosegar()
{
    cliente(QStringLiteral("SET GLOBAL innodb_max_dirty_pages_pct_lwm = 0; "
                           "SET GLOBAL innodb_max_dirty_pages_pct = 0;"));
    for (int i = 0; i < 600; ++i) {
        QString sucias;
        cliente(QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                               "WHERE VARIABLE_NAME = 'INNODB_BUFFER_POOL_PAGES_DIRTY'"),
                &sucias);
        if (sucias.trimmed().toLongLong() < 10)
            break;
        QThread::msleep(100);
    }
    cliente(QStringLiteral("SET GLOBAL innodb_max_dirty_pages_pct = 90; "
                           "SET GLOBAL innodb_max_dirty_pages_pct_lwm = 0;"));
}

// The data phase's statements for the shape: each table emptied and filled
// in turn, or, where keys join the tables, all of them emptied first,
// children first, and then filled, parents first.
QString sentenciasDelPiso(const QString &origen, const QString &destino, const Forma &forma)
{
    const auto borrar = [&](int i) {
        return QStringLiteral("DELETE FROM `%1`.`%2`;\n").arg(destino, tabla(i));
    };
    const auto llenar = [&](int i) {
        return QStringLiteral("INSERT INTO `%1`.`%3` (%4) SELECT %4 FROM `%2`.`%3`;\n")
            .arg(destino, origen, tabla(i), columnas(forma));
    };
    QString sql;
    if (forma.referida) {
        for (int i = forma.tablas; i >= 1; --i)
            sql += borrar(i);
        for (int i = 1; i <= forma.tablas; ++i)
            sql += llenar(i);
    } else {
        for (int i = 1; i <= forma.tablas; ++i)
            sql += borrar(i) + llenar(i);
    }
    return sql;
}

// Runs the statements, timed by the server itself, so that the client's
// start and login are not counted.
double cronometrar(const QString &preparar, const QString &sql)
{
    QString marcas;
    cliente(preparar + QStringLiteral("SELECT UNIX_TIMESTAMP(SYSDATE(6));\n") + sql +
                QStringLiteral("SELECT UNIX_TIMESTAMP(SYSDATE(6));\n"),
            &marcas);
    const QStringList dos = marcas.split(u'\n', Qt::SkipEmptyParts);
    if (dos.size() != 2)
        abortar(QStringLiteral("el piso no devolvio sus dos marcas: ") + marcas);
    return dos[1].toDouble() - dos[0].toDouble();
}

// Empty tables like the source's, made right before the data phase's
// statements as the structure phase makes them before the copy's; only the
// statements are timed.
double piso(const QString &origen, const QString &destino, const Forma &forma)
{
    cliente(QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1;").arg(destino));
    sosegar();
    return cronometrar(QStringLiteral("USE %1;\n").arg(destino) + crearTablas(forma),
                       sentenciasDelPiso(origen, destino, forma));
}

// The same statements into tables that already hold the source's rows, as a
// re-copy finds them; only the statements are timed.
double pisoLleno(const QString &origen, const QString &destino, const Forma &forma)
{
    cliente(QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1; USE %1;\n")
                .arg(destino) +
            crearTablas(forma) + sentenciasDelPiso(origen, destino, forma));
    sosegar();
    return cronometrar(QString(), sentenciasDelPiso(origen, destino, forma));
}

// "16x125000,16x125000:i3,16x125000:r,1000x10": a list of TABLESxROWS, each
// with its own secondary indexes (":iN") and referenced (":r") where it says so.
QList<Forma> leerFormas(const QString &texto)
{
    QList<Forma> formas;
    for (const QString &f : texto.split(u',', Qt::SkipEmptyParts)) {
        QStringList marcas = f.trimmed().split(u':');
        const QStringList partes = marcas.takeFirst().split(u'x');
        bool bienTablas = false, bienFilas = false;
        Forma forma{partes.size() == 2 ? partes[0].toInt(&bienTablas) : 0,
                    partes.size() == 2 ? partes[1].toLongLong(&bienFilas) : 0};
        bool bienMarcas = true;
        for (const QString &m : std::as_const(marcas)) {
            bool bien = false;
            if (m == QStringLiteral("r"))
                forma.referida = true;
            else if (m.startsWith(u'i') && (forma.indices = m.mid(1).toInt(&bien), bien) &&
                     forma.indices >= 0 && forma.indices <= g_maxIndices)
                continue;
            else
                bienMarcas = false;
        }
        if (!bienTablas || !bienFilas || !bienMarcas || forma.tablas < 1 || forma.filas < 1)
            abortar(QStringLiteral("forma no valida '%1' (se espera TABLASxFILAS, como 16x125000, "
                                   "con :iN para N indices (hasta %2) y :r para tablas referidas)")
                        .arg(f)
                        .arg(g_maxIndices));
        formas.append(forma);
    }
    return formas;
}

// The first line `PROGRAMA --version` prints, or an empty string when it is
// not on PATH or does not run.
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

} // namespace

int main(int argc, char **argv)
{
    // Through the window the process is a widget application, as the tool is;
    // without it, a plain one.
    bool ventana = false;
    for (int i = 1; i + 1 < argc; i += 2)
        if (qstrcmp(argv[i], "--ventana") == 0)
            ventana = qstrcmp(argv[i + 1], "si") == 0;
    if (ventana && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> laAplicacion =
        ventana ? std::make_unique<QApplication>(argc, argv)
                : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication &aplicacion = *laAplicacion;
    if (ventana)
        prepararAplicacion(static_cast<QApplication &>(aplicacion));
    QStandardPaths::setTestModeEnabled(true);
    // As in the window: the server calls run off the thread that waits.
    EnElHiloDelServidor enElHilo;

    int tablasPedidas = 4;
    QList<qint64> filas = {25000, 250000};
    QList<Forma> formas;
    int indices = 0;
    int funciones = 20;
    int procedimientos = 20;
    int repeticiones = 3;
    bool detallar = false;
    QString avance = QStringLiteral("si");
    QString carpeta = QStringLiteral(ORVELDATA_BINARIOS "/bench-servidor");
    bool galera = false;
    QStringList limites;
    const QStringList args = aplicacion.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString &a = args[i];
        const QString &v = args[i + 1];
        if (a == QStringLiteral("--formas"))
            formas = leerFormas(v);
        else if (a == QStringLiteral("--tablas"))
            tablasPedidas = v.toInt();
        else if (a == QStringLiteral("--filas")) {
            filas.clear();
            for (const QString &f : v.split(u','))
                filas.append(f.toLongLong());
        } else if (a == QStringLiteral("--indices")) {
            indices = v.toInt();
            if (indices < 0 || indices > g_maxIndices)
                abortar(QStringLiteral("--indices va de 0 a %1").arg(g_maxIndices));
        } else if (a == QStringLiteral("--funciones"))
            funciones = v.toInt();
        else if (a == QStringLiteral("--procedimientos"))
            procedimientos = v.toInt();
        else if (a == QStringLiteral("--repeticiones"))
            repeticiones = std::max(1, v.toInt());
        else if (a == QStringLiteral("--detalle"))
            detallar = v.toInt() != 0;
        else if (a == QStringLiteral("--autoincremento"))
            g_autoincremento = v.toInt() != 0;
        else if (a == QStringLiteral("--avance")) {
            avance = v;
            if (avance != QStringLiteral("si") && avance != QStringLiteral("no") &&
                avance != QStringLiteral("ambos"))
                abortar(QStringLiteral("--avance es si, no o ambos"));
        } else if (a == QStringLiteral("--galera"))
            galera = v == QStringLiteral("si");
        else if (a == QStringLiteral("--limite-filas"))
            limites << QStringLiteral("SET GLOBAL wsrep_max_ws_rows = %1").arg(v.toLongLong());
        else if (a == QStringLiteral("--limite-bytes"))
            limites << QStringLiteral("SET GLOBAL wsrep_max_ws_size = %1").arg(v.toLongLong());
        else if (a == QStringLiteral("--carpeta"))
            carpeta = v;
        else if (a == QStringLiteral("--ventana")) {
            if (v != QStringLiteral("si") && v != QStringLiteral("no"))
                abortar(QStringLiteral("--ventana es si o no"));
        }
        else
            abortar(QStringLiteral("opcion desconocida ") + a);
    }
    // --formas, when given, stands for --tablas and --filas.
    if (formas.isEmpty()) {
        if (tablasPedidas < 1 || filas.isEmpty())
            abortar(QStringLiteral("hace falta al menos una tabla y un tamano"));
        for (const qint64 f : filas)
            formas.append({tablasPedidas, f});
    }
    for (Forma &forma : formas)
        if (forma.indices < 0)
            forma.indices = indices;

    const QString guion = QStringLiteral(ORVELDATA_FUENTE "/scripts/private-server.sh");
    // Its certificate signed by an authority of its own, which servidorPrueba
    // then has this process trust: the copies connect verified.
    tuberia(QStringLiteral("bash '%1' start '%2'%3 --autoridad='%2-autoridad' >/dev/null")
                .arg(guion, carpeta, galera ? QStringLiteral(" --galera") : QString()));
    g_guion = guion;
    g_carpeta = carpeta;
    qputenv("ORVELDATA_TEST_SERVER_DIR", carpeta.toUtf8());
    const ServidorPrueba &servidor = servidorPrueba();
    if (!servidor.disponible)
        abortar(servidor.motivo);
    g_socket = servidor.socket;

    // Fixed buffer pool and redo log sizes, so that runs on different machines compare.
    cliente(QStringLiteral("SET GLOBAL innodb_buffer_pool_size = 536870912; "
                           "SET GLOBAL innodb_log_file_size = 67108864;"));
    QString ajustes;
    cliente(QStringLiteral("SELECT @@version, @@innodb_buffer_pool_size, @@innodb_log_file_size, "
                           "@@wsrep_on, @@wsrep_max_ws_rows, @@wsrep_max_ws_size"),
            &ajustes);
    std::printf("servidor: %s", qPrintable(ajustes.replace(u'\t', u' ')));
    std::printf("funciones=%d procedimientos=%d llave=%s avance=%s ventana=%s\n", funciones,
                procedimientos, g_autoincremento ? "INT AUTO_INCREMENT" : "INT",
                qPrintable(avance), ventana ? "si" : "no");
    if (avance == QStringLiteral("no"))
        leerAvance(false);
    // Without both programs the run goes on, and their column shows "-".
    const QString versionMydumper = version(QStringLiteral("mydumper"));
    const QString versionMyloader = version(QStringLiteral("myloader"));
    const bool hayMydumper = !versionMydumper.isEmpty() && !versionMyloader.isEmpty();
    if (hayMydumper)
        std::printf("%s; %s\n", qPrintable(versionMydumper), qPrintable(versionMyloader));
    else
        std::printf(
            "nota: mydumper o myloader no esta en el PATH o no arranca (paquete mydumper de "
            "Debian); "
            "las columnas myloader_s y copia/myloader saldran como \"-\"\n");
    std::printf("\n%-20s %10s %9s %12s %9s %10s %9s %12s %9s %10s %14s %18s %15s %10s %10s "
                "%9s %9s\n",
                "forma", "filas", "copia_s", "estructura_s", "datos_s", "recopia_s", "piso_s", "pisolleno_s",
                "dump_s", "myloader_s", "recopia/copia", "pisolleno/recopia", "myloader/copia",
                "datos/piso", "dump/copia", "pico_kB", "estado");

    QTemporaryDir ajustesDir;
    Configuracion configuracion(ubicacionDePrueba(ajustesDir));
    std::shared_ptr<SQLServer> oServidor;
    ColeccionClaves colCollates;
    const qint64 picoInicial = picoResidenteKb();
    // One window for the whole run, as a user copies again and again.
    std::unique_ptr<VentanaDelBanco> laVentana;
    if (ventana) {
        laVentana = std::make_unique<VentanaDelBanco>(configuracion);
        laVentana->terminarAplicacion = [] {};
        laVentana->show();
        QCoreApplication::processEvents();
    }

    const QString origen = QStringLiteral("bench_origen");
    const QString destino = QStringLiteral("bench_destino");
    const QString destinoPiso = QStringLiteral("bench_piso");
    const QString destinoPisoLleno = QStringLiteral("bench_piso_lleno");
    const QString destinoDump = QStringLiteral("bench_dump");
    const QString destinoMy = QStringLiteral("bench_myloader");
    const auto mediana = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const auto lista = [](const std::vector<double> &v) {
        QStringList r;
        for (double x : v)
            r.append(QString::number(x, 'f', 3));
        return r.join(u' ');
    };
    QStringList detalle;
    QStringList linea;
    QStringList partesRecopia;
    for (const Forma &forma : std::as_const(formas)) {
        const int tablas = forma.tablas;
        const qint64 porTabla = forma.filas;
        crearOrigen(origen, forma, funciones, procedimientos);

        std::vector<double> copias, estructuras, datos, recopias, pisos, pisosLlenos, dumps, mys;
        std::vector<double> datosSinAvance, recopiasSinAvance;
        std::vector<double> porLaVentana, sinLaVentana, cpuPorLaVentana, cpuSinLaVentana;
        qint64 pico = 0;
        bool bien = true;
        // One copy into an empty destination, then the same rows again into
        // the tables it has just filled: the copy's whole time and its data
        // phase's, and the re-copy's, in seconds.
        struct Tiempos
        {
            double copia, estructura, datos, recopia;
        };
        const auto limitar = [&](bool puestos) {
            if (limites.isEmpty())
                return;
            cliente(puestos ? limites.join(QStringLiteral("; ")) + u';'
                            : QStringLiteral("SET GLOBAL wsrep_max_ws_rows = 0; "
                                             "SET GLOBAL wsrep_max_ws_size = 2147483647;"));
        };
        // The re-copy through the window, timed as the one without it.
        const auto porVentana = [&] {
            sosegar();
            laVentana->recopiar(servidor, origen, destino);
            if (!laVentana->errores.isEmpty() ||
                laVentana->ultimo != QStringLiteral("Proceso terminado") ||
                laVentana->respondida < 0 || laVentana->terminada < 0) {
                bien = false;
                std::fprintf(stderr, "la recopia por la ventana fallo: %s\n",
                             qPrintable(laVentana->errores.join(QStringLiteral(" | "))));
                return;
            }
            porLaVentana.push_back(double(laVentana->terminada - laVentana->respondida) / 1e9);
            cpuPorLaVentana.push_back(
                double(laVentana->cpuTerminada - laVentana->cpuRespondida) / 1e9);
        };
        // With the window, it re-copies before the re-copy without it in
        // even rounds and after it in odd ones.
        const auto copiarUnaVez = [&](bool ultima, bool conVentana, bool ventanaPrimero) {
            cliente(QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1;").arg(destino));
            InterfazBanco ui;
            ui.origen = origen;
            ui.destino = destino;
            OpcionesCopia opciones;
            opciones.conexion = {servidor.servidor, servidor.usuario, servidor.contrasena};
            sosegar();
            // The node's limits hold for the copies alone: the floor, the
            // dump and the source's own build would only fail under them.
            limitar(true);
            reiniciarPico();
            ui.reloj.start();
            copiarBaseDeDatos(oServidor, colCollates, opciones, ui, configuracion);
            const qint64 fin = ui.reloj.nsecsElapsed();
            pico = std::max(pico, picoResidenteKb());
            if (!ui.errores.isEmpty() || ui.ultimo != QStringLiteral("Proceso terminado")) {
                bien = false;
                std::fprintf(stderr, "la copia fallo: %s\n",
                             qPrintable(ui.errores.join(QStringLiteral(" | "))));
            }
            if (detallar && ultima) {
                linea.clear();
                for (size_t i = 0; i < ui.linea.size(); ++i) {
                    const qint64 hasta = i + 1 < ui.linea.size() ? ui.linea[i + 1].first : fin;
                    linea.append(QStringLiteral("  %1 s  %2")
                                     .arg(double(hasta - ui.linea[i].first) / 1e9, 0, 'f', 4)
                                     .arg(ui.linea[i].second));
                }
            }

            // The same rows again into the tables just filled.
            if (conVentana && ventanaPrimero)
                porVentana();
            InterfazBanco otra;
            otra.origen = origen;
            otra.destino = destino;
            opciones.estructura = false;
            sosegar();
            otra.reloj.start();
            copiarBaseDeDatos(oServidor, colCollates, opciones, otra, configuracion);
            const double recopia = double(otra.reloj.nsecsElapsed()) / 1e9;
            if (conVentana) {
                sinLaVentana.push_back(double(otra.terminada - otra.respondida) / 1e9);
                cpuSinLaVentana.push_back(double(otra.cpuTerminada - otra.cpuRespondida) / 1e9);
                if (!ventanaPrimero)
                    porVentana();
            }
            limitar(false);
            // Where the re-copy's time goes: up to the data phase, its
            // preparation up to the first table's turn, and its walk.
            if (detallar && otra.inicioDatos >= 0 && !otra.linea.empty())
                partesRecopia.append(
                    QStringLiteral("  %1x%2: hasta la fase %3 s, preparacion %4 s, recorrido %5 s")
                        .arg(tablas)
                        .arg(porTabla)
                        .arg(double(otra.inicioDatos) / 1e9, 0, 'f', 3)
                        .arg(double(otra.linea.front().first - otra.inicioDatos) / 1e9, 0, 'f', 3)
                        .arg(recopia - double(otra.linea.front().first) / 1e9, 0, 'f', 3));
            if (!otra.errores.isEmpty() || otra.ultimo != QStringLiteral("Proceso terminado")) {
                bien = false;
                std::fprintf(stderr, "la recopia fallo: %s\n",
                             qPrintable(otra.errores.join(QStringLiteral(" | "))));
            }
            return Tiempos{double(fin) / 1e9, double(ui.inicioDatos - ui.inicioEstructura) / 1e9,
                           double(fin - ui.inicioDatos) / 1e9, recopia};
        };
        for (int vuelta = 1; vuelta <= repeticiones; ++vuelta) {
            // The floor goes before the copy in odd rounds and after it in even
            // ones, so that neither always follows the other.
            if (vuelta % 2 == 1)
                pisos.push_back(piso(origen, destinoPiso, forma));

            // Both ways: the copies without progress go second in odd rounds
            // and first in even ones. Those with progress are the table's.
            const bool ambos = avance == QStringLiteral("ambos");
            const auto sinAvance = [&] {
                leerAvance(false);
                const Tiempos t = copiarUnaVez(false, false, false);
                datosSinAvance.push_back(t.datos);
                recopiasSinAvance.push_back(t.recopia);
                leerAvance(true);
            };
            if (ambos && vuelta % 2 == 0)
                sinAvance();
            if (ambos)
                leerAvance(true);
            const Tiempos t = copiarUnaVez(vuelta == repeticiones, ventana, vuelta % 2 == 0);
            copias.push_back(t.copia);
            estructuras.push_back(t.estructura);
            datos.push_back(t.datos);
            recopias.push_back(t.recopia);
            if (ambos && vuelta % 2 == 1)
                sinAvance();

            if (vuelta % 2 == 0)
                pisos.push_back(piso(origen, destinoPiso, forma));
            pisosLlenos.push_back(pisoLleno(origen, destinoPisoLleno, forma));

            cliente(
                QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1;").arg(destinoDump));
            sosegar();
            const QString raiz = QStringLiteral("--no-defaults --socket='%1' -uroot").arg(g_socket);
            dumps.push_back(
                tuberia(QStringLiteral("mariadb-dump %1 --routines --single-transaction %2 | "
                                       "mariadb %1 %3")
                            .arg(raiz, origen, destinoDump)));

            if (hayMydumper) {
                cliente(QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1;")
                            .arg(destinoMy));
                // A new folder each round, on the same disk as the server's
                // data; it goes when the round ends.
                QTemporaryDir volcado(carpeta + QStringLiteral("/mydumper-XXXXXX"));
                if (!volcado.isValid())
                    abortar(QStringLiteral("no se pudo crear la carpeta del volcado en ") +
                            carpeta);
                sosegar();
                mys.push_back(
                    tuberia(QStringLiteral("mydumper -S '%1' -u root -B %2 -R -t 4 -o '%3' && "
                                           "myloader -S '%1' -u root -t 4 -B %4 -d '%3' -o")
                                .arg(g_socket, origen, volcado.path(), destinoMy)));
            }
        }

        // All the copies hold the same rows. (CHECKSUM TABLE is no use here:
        // it differs between tables of equal content when there are virtual columns.)
        const auto huella = [&](const QString &base) {
            QString consulta;
            for (int i = 1; i <= tablas; ++i)
                consulta +=
                    QStringLiteral(
                        "SELECT COUNT(*), SUM(CRC32(CONCAT_WS('|', %3, g))), "
                        "BIT_XOR(CRC32(CONCAT_WS('|', %3, g))) FROM %1.%2;")
                        .arg(base, tabla(i), columnas(forma));
            QString r;
            cliente(consulta, &r);
            return r;
        };
        const QString esperada = huella(origen);
        const bool iguales = huella(destino) == esperada && huella(destinoPiso) == esperada &&
                             huella(destinoPisoLleno) == esperada &&
                             huella(destinoDump) == esperada &&
                             (!hayMydumper || huella(destinoMy) == esperada);

        const double copia = mediana(copias);
        const double fase = mediana(datos);
        const double recopia = mediana(recopias);
        const double suelo = mediana(pisos);
        const double sueloLleno = mediana(pisosLlenos);
        const double dump = mediana(dumps);
        const double my = hayMydumper ? mediana(mys) : 0;
        const QByteArray myTexto = hayMydumper ? QByteArray::number(my, 'f', 3) : "-";
        const QByteArray myCopiaTexto = hayMydumper ? QByteArray::number(my / copia, 'f', 2) : "-";
        std::printf("%-20s %10lld %9.3f %12.3f %9.3f %10.3f %9.3f %12.3f %9.3f %10s %14.2f %18.2f "
                    "%15s %10.3f %10.2f %9lld %9s\n",
                    qPrintable(forma.nombre()), (long long)(porTabla * tablas), copia,
                    mediana(estructuras), fase,
                    recopia, suelo, sueloLleno, dump, myTexto.constData(), recopia / copia,
                    sueloLleno / recopia, myCopiaTexto.constData(), fase / suelo, dump / copia,
                    (long long)pico, bien && iguales ? "bien" : (bien ? "difieren" : "fallo"));
        std::fflush(stdout);
        QString tiempos =
            QStringLiteral("%1: copia [%2] estructura [%3] datos [%4] recopia [%5] piso [%6] "
                           "pisolleno [%7] dump [%8]")
                .arg(forma.nombre(), lista(copias), lista(estructuras), lista(datos),
                     lista(recopias), lista(pisos), lista(pisosLlenos), lista(dumps));
        if (hayMydumper)
            tiempos += QStringLiteral(" myloader [%1]").arg(lista(mys));
        if (!datosSinAvance.empty())
            tiempos +=
                QStringLiteral("\n  avance: datos con [%1] sin [%2]; recopia con [%3] sin [%4]; "
                               "medianas con/sin: datos %5, recopia %6")
                    .arg(lista(datos), lista(datosSinAvance), lista(recopias),
                         lista(recopiasSinAvance))
                    .arg(fase / mediana(datosSinAvance), 0, 'f', 4)
                    .arg(recopia / mediana(recopiasSinAvance), 0, 'f', 4);
        if (!porLaVentana.empty())
            tiempos += QStringLiteral("\n  ventana: recopia por la ventana [%1] sin ella [%2]; "
                                      "medianas por la ventana/sin ella: %3")
                           .arg(lista(porLaVentana), lista(sinLaVentana))
                           .arg(mediana(porLaVentana) / mediana(sinLaVentana), 0, 'f', 4) +
                       QStringLiteral("\n  ventana: tiempo de procesador del hilo de la ventana, "
                                      "por la ventana [%1] sin ella [%2]")
                           .arg(lista(cpuPorLaVentana), lista(cpuSinLaVentana));
        detalle.append(tiempos);
        cliente(QStringLiteral("DROP DATABASE %1; DROP DATABASE %2; DROP DATABASE %3; "
                               "DROP DATABASE %4; DROP DATABASE IF EXISTS %5; DROP DATABASE %6;")
                    .arg(origen, destino, destinoPiso, destinoDump, destinoMy, destinoPisoLleno));
    }
    std::printf("\npico residente antes de la primera copia: %lld kB\n", (long long)picoInicial);
    std::printf(
        "medianas de %d vueltas; cada vuelta: piso y copia (en orden alterno), recopia, piso en "
        "tablas llenas, dump y mydumper, cada uno con el servidor sosegado antes.\n"
        "forma: TABLASxFILAS por tabla, :iN con N indices secundarios por tabla, :r con cada "
        "tabla salvo la ultima madre de la siguiente por una llave foranea;\n"
        "filas: las de todas sus tablas juntas;\n"
        "copia_s: la corrida entera de copiarBaseDeDatos (conexion, collates, estructura y "
        "datos);\n"
        "estructura_s: su fase de estructura, hasta el comienzo de la de datos;\n"
        "datos_s: su fase de datos; recopia_s: \"Datos\" solo, por copiarBaseDeDatos, en las "
        "tablas que la copia acaba de llenar;\n"
        "piso_s: las mismas sentencias de la fase de datos por el "
        "cliente mariadb, en tablas vacias;\n"
        "pisolleno_s: las mismas sentencias por el cliente mariadb en tablas que ya tienen las "
        "filas (las que une una llave, vaciadas antes, hijas primero);\n"
        "dump_s: mariadb-dump | mariadb;\n"
        "myloader_s: mydumper -R (volcado en una carpeta nueva) y luego myloader en una base "
        "vacia, 4 hilos cada uno (\"-\" si no estan);\n"
        "recopia/copia: recopia_s / copia_s; pisolleno/recopia: pisolleno_s / recopia_s (mas "
        "de 1: la recopia es mas rapida); myloader/copia: myloader_s / copia_s (mas de 1: la "
        "copia es mas rapida);\n"
        "datos/piso: datos_s / piso_s; dump/copia: dump_s / copia_s;\n"
        "pico_kB: VmHWM de la copia (el mayor de las vueltas).\n",
        repeticiones);
    for (const QString &d : detalle)
        std::printf("%s\n", qPrintable(d));
    if (detallar) {
        std::printf("\nfase de datos de la ultima copia, tiempo tras cada mensaje:\n");
        for (const QString &l : linea)
            std::printf("%s\n", qPrintable(l));
        std::printf("\nrecopias, por partes:\n");
        for (const QString &l : partesRecopia)
            std::printf("%s\n", qPrintable(l));
    }

    tuberia(QStringLiteral("bash '%1' stop '%2'").arg(guion, carpeta));
    return 0;
}
