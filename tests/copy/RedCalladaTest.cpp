// A network that goes silent in the middle of a copy, and a statement that
// lasts longer than it takes to notice one. These run only inside a network
// namespace of their own (scripts/red-aislada.sh), where the private server
// listens on the namespace's loopback and nftables may drop every packet.

#include "CopiaComun.h"

#include "SQLServer.h"
#include "frmProceso.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Seconds the copy's INSERT ... SELECT has been waiting when the link drops.
constexpr qint64 SegundosAntesDelCorte = 10;
// A run reports the loss within this many seconds: the bound it keeps.
constexpr qint64 SegundosParaAvisar = 90;
// How the client library words a connection it lost: while a statement
// waits, when the next one finds it gone, and over TLS, where the TLS layer
// reports the system's error ("Connection timed out").
const char *const palabrasDeLaBiblioteca[] = {"Lost connection to server", "Server has gone away",
                                              "TLS/SSL error: Connection timed out"};
// A statement well beyond the detection of a silent network.
constexpr qint64 SegundosDeLaSentenciaLarga = 150;

// nftables of the test's own namespace: every packet that arrives is dropped,
// so that nothing the client or the server sends ever reaches the other end,
// and no one says so.
bool nft(const QStringList &argumentos)
{
    QProcess proceso;
    proceso.start(QStringLiteral("nft"), argumentos);
    proceso.waitForFinished(10000);
    return proceso.exitStatus() == QProcess::NormalExit && proceso.exitCode() == 0;
}

bool cortarLaRed()
{
    return nft({QStringLiteral("add"), QStringLiteral("table"), QStringLiteral("inet"),
                QStringLiteral("corte")}) &&
           nft({QStringLiteral("add"), QStringLiteral("chain"), QStringLiteral("inet"),
                QStringLiteral("corte"), QStringLiteral("entrada"),
                QStringLiteral("{ type filter hook input priority 0; policy drop; }")});
}

bool repararLaRed()
{
    return nft({QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"),
                QStringLiteral("corte")});
}

// A root session of the `mariadb` client over the server's socket (nftables
// leaves local sockets alone) that holds the source's big table locked for
// writing: the copy's INSERT ... SELECT then waits inside the statement for
// as long as the test needs, on any machine, and sends nothing meanwhile.
class Cerrojo
{
public:
    Cerrojo(const QString &socket, const QString &tabla)
    {
        m_cliente.start(QStringLiteral("mariadb"),
                        {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + socket,
                         QStringLiteral("-uroot"), QStringLiteral("-N"), QStringLiteral("-B"),
                         QStringLiteral("--unbuffered")});
        m_cliente.write(
            QStringLiteral("LOCK TABLES %1 WRITE; SELECT 'tomado';\n").arg(tabla).toUtf8());
        QByteArray salida;
        while (!salida.contains("tomado") && m_cliente.waitForReadyRead(20000))
            salida += m_cliente.readAllStandardOutput();
        m_tomado = salida.contains("tomado");
    }
    ~Cerrojo() { soltar(); }
    bool tomado() const { return m_tomado; }
    void soltar()
    {
        if (m_cliente.state() == QProcess::NotRunning)
            return;
        m_cliente.write("UNLOCK TABLES;\n");
        m_cliente.closeWriteChannel();
        m_cliente.waitForFinished(20000);
    }

private:
    QProcess m_cliente;
    bool m_tomado = false;
};

// A session of the tool's login that is not the tool's: it must outlive the
// end of the tool's old sessions.
class Testigo
{
public:
    explicit Testigo(const ServidorPrueba &servidor)
    {
        const QUrl url(servidor.servidor);
        const unsigned int protocolo = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(m_mysql, MYSQL_OPT_PROTOCOL, &protocolo);
        if (mysql_real_connect(m_mysql, url.host().toUtf8().constData(),
                               servidor.usuario.toUtf8().constData(),
                               servidor.contrasena.toUtf8().constData(), nullptr,
                               unsigned(url.port()), nullptr, 0))
            m_hilo = mysql_thread_id(m_mysql);
    }
    ~Testigo() { mysql_close(m_mysql); }
    unsigned long hilo() const { return m_hilo; }

private:
    MYSQL *m_mysql = mysql_init(nullptr);
    unsigned long m_hilo = 0;
};

struct CuadroVisto
{
    QMessageBox::Icon icono;
    QString texto;
    qint64 ms; // since the click
    QString detalles;
};

// What a click on "Copiar Base de datos" showed, ms counted from the click.
struct CopiaVista
{
    std::vector<CuadroVisto> cuadros;
    std::vector<qint64> latidos; // each time the window served its timer
    qint64 insertandoDesde = -1; // the server began the big table's INSERT
};

// Answers the confirmation Yes and every other box with its way out: No to a
// question, OK to the rest; each box is kept with when it came.
void contestar(std::vector<CuadroVisto> &cuadros, const QElapsedTimer &reloj)
{
    auto *cuadro = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!cuadro || !cuadro->isVisible())
        return;
    cuadros.push_back({cuadro->icon(), cuadro->text(), reloj.elapsed(), cuadro->detailedText()});
    const bool confirmacion = cuadros.size() == 1;
    QAbstractButton *boton = cuadro->button(confirmacion ? QMessageBox::Yes : QMessageBox::No);
    if (!boton)
        boton = cuadro->button(QMessageBox::Ok);
    if (boton)
        boton->click();
}

// The test's source and destination on the namespace's server: the source's
// big table, and the destination's, filled apart (InnoDB, beside
// `raro``nombre`, a table no key or trigger ties) or in turn, on the run's
// own connection (MyISAM: its rows could not be rolled back).
class ConRedPropia : public PruebaCopia
{
protected:
    virtual bool llenadaAparte() const = 0;

    void SetUp() override
    {
        if (qEnvironmentVariable("ORVELDATA_RED_AISLADA") != QLatin1String("1"))
            GTEST_SKIP() << "esta prueba corta la red con nftables: solo corre dentro de una red "
                            "propia, con scripts/red-aislada.sh (ctest -L red)";
        PruebaCopia::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString origen = ClienteRaiz::id(m_origen);
        const QString destino = ClienteRaiz::id(m_destino);
        m_cliente->ejecutar(QStringLiteral("USE %1; CREATE TABLE grande (id INT PRIMARY KEY, a "
                                           "INT, b VARCHAR(60)); INSERT INTO grande SELECT seq, "
                                           "seq * 7, REPEAT('x', 50) FROM seq_1_to_20000;")
                                .arg(origen));
        prepararDestinoConTablas();
        m_cliente->ejecutar(
            QStringLiteral("USE %1; CREATE TABLE grande (id INT PRIMARY KEY, a INT, b "
                           "VARCHAR(60)) ENGINE=%2; INSERT INTO grande VALUES (-1, 0, 'antes');")
                .arg(destino,
                     llenadaAparte() ? QStringLiteral("InnoDB") : QStringLiteral("MyISAM")));
        m_origenAntes = m_cliente->fotografia(m_origen);
    }

    void prepararVentana(frmProceso &w)
    {
        w.show();
        w.txtOrigenServidor->setText(servidorPrueba().servidor);
        w.txtOrigenUsuario->setText(servidorPrueba().usuario);
        w.txtOrigenContrasena->setText(servidorPrueba().contrasena);
        w.cmbOrigenBase->setEditText(m_origen);
        w.cmbDestinoBase->setEditText(m_destino);
        w.chkEstructura->setChecked(false);
        w.chkDatos->setChecked(true);
    }

    // A click on "Copiar Base de datos" in the real window, a data-only run
    // with the source's big table locked, its boxes answered by contestar.
    // Every 50 ms, as long as the window serves its events, the server is
    // asked (twice a second) whether the big table's INSERT has begun, and
    // alLatir is told the ms since the click and since that INSERT began.
    CopiaVista copiarEnLaVentana(frmProceso &w, Cerrojo &cerrojo,
                                 const std::function<void(qint64, qint64)> &alLatir)
    {
        CopiaVista vista;
        if (!cerrojo.tomado()) {
            ADD_FAILURE() << "no se pudo bloquear la tabla grande del origen";
            return vista;
        }
        prepararVentana(w);
        QElapsedTimer reloj;
        reloj.start();
        qint64 ultimaConsulta = -1000;
        QTimer atento;
        atento.setInterval(50);
        QObject::connect(&atento, &QTimer::timeout, [&] {
            const qint64 ahora = reloj.elapsed();
            vista.latidos.push_back(ahora);
            contestar(vista.cuadros, reloj);
            if (vista.insertandoDesde < 0 && ahora - ultimaConsulta >= 500) {
                ultimaConsulta = ahora;
                if (insertandoGrande())
                    vista.insertandoDesde = ahora;
            }
            if (vista.insertandoDesde >= 0)
                alLatir(reloj.elapsed(), reloj.elapsed() - vista.insertandoDesde);
        });
        atento.start();
        w.cmdCopiar->click();
        atento.stop();
        return vista;
    }

    // Whether the server runs the run's INSERT ... SELECT from the source's
    // big table (into the table itself, or into a twin that takes its place;
    // plain, or loaded in bulk under SET STATEMENT).
    bool insertandoGrande() const
    {
        return m_cliente
                   ->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                          "WHERE USER = '%1' AND (INFO LIKE 'INSERT INTO %%' OR "
                                          "INFO LIKE 'SET STATEMENT %% FOR INSERT INTO %%') AND "
                                          "INFO LIKE '%% FROM %2.%3%%'")
                               .arg(servidorPrueba().usuario, ClienteRaiz::id(m_origen),
                                    ClienteRaiz::id(QStringLiteral("grande"))))
                   .toInt() > 0;
    }

    // The sessions of the tool's login, by thread.
    QStringList sesionesDelLogin(const QString &condicion = {}) const
    {
        return m_cliente->columna(
            QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = '%1' %2 "
                           "ORDER BY ID")
                .arg(servidorPrueba().usuario, condicion));
    }

    QString m_origenAntes;
};

class RedCallada : public ConRedPropia, public ::testing::WithParamInterface<bool>
{
protected:
    bool llenadaAparte() const override { return GetParam(); }
};

// Filled apart: the table's connection and the run's wait at once.
class SentenciaLarga : public ConRedPropia
{
protected:
    bool llenadaAparte() const override { return true; }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Red, RedCallada, ::testing::Values(false, true), [](const auto &info) {
    return info.param ? std::string("tabla_llenada_aparte") : std::string("tabla_llenada_en_turno");
});

// The link drops every packet 10 s into the big table's INSERT ... SELECT:
// the run tells the loss in the client library's words within 90 s, with the
// window serving its events throughout, and leaves the source as it was. Once
// the link is back, the tool's next connect ends the run's old sessions,
// which the server still holds, and only those.
TEST_P(RedCallada, UnaRedCalladaSeAvisaYSusSesionesTerminanAlVolver)
{
    Cerrojo cerrojo(servidorPrueba().socket, ClienteRaiz::id(m_origen) + QStringLiteral(".grande"));
    frmProceso w(*m_configuracion);
    qint64 cortadaEn = -1;
    QStringList sesionesDeLaCorrida;
    bool cortada = false;
    const CopiaVista vista = copiarEnLaVentana(w, cerrojo, [&](qint64 ahora, qint64 insertando) {
        if (cortadaEn < 0 && insertando >= SegundosAntesDelCorte * 1000) {
            sesionesDeLaCorrida = sesionesDelLogin();
            cortada = cortarLaRed();
            cortadaEn = ahora;
        }
    });
    const std::vector<CuadroVisto> &cuadros = vista.cuadros;
    const std::vector<qint64> &latidos = vista.latidos;

    // What the server still holds of the tool's login, before the link is back.
    const QStringList sinCerrar = sesionesDelLogin();
    ASSERT_TRUE(repararLaRed());
    ASSERT_TRUE(cortada) << "no se pudo cortar la red";
    ASSERT_GE(vista.insertandoDesde, 0) << "la copia nunca llego a insertar la tabla grande";

    ASSERT_GE(cuadros.size(), 2u);
    EXPECT_EQ(cuadros[0].texto,
              QStringLiteral("Este proceso es irreversible, esta usted seguro de  continuar"));
    const CuadroVisto &aviso = cuadros[1];
    const qint64 msHastaElAviso = aviso.ms - cortadaEn;
    std::printf("aviso %.1f s despues del corte: %s\n", double(msHastaElAviso) / 1000,
                aviso.texto.toUtf8().constData());
    if (!aviso.detalles.isEmpty())
        std::printf("%s\n", aviso.detalles.toUtf8().constData());
    RecordProperty("ms_hasta_el_aviso", int(msHastaElAviso));
    EXPECT_LE(msHastaElAviso, SegundosParaAvisar * 1000);
    // Every box after the confirmation tells the loss in the library's words
    // and claims nothing about what the destination holds: the server may
    // still finish the statement it was given.
    for (size_t i = 1; i < cuadros.size(); ++i) {
        const QString &texto = cuadros[i].texto;
        EXPECT_TRUE(std::any_of(std::begin(palabrasDeLaBiblioteca),
                                std::end(palabrasDeLaBiblioteca),
                                [&](const char *p) { return texto.contains(QLatin1String(p)); }))
            << texto.toStdString();
        if (cuadros[i].icono == QMessageBox::Question) {
            EXPECT_TRUE(texto.startsWith(QStringLiteral("Ocurrio un error al copiar la tabla "
                                                        "grande ")) &&
                        texto.endsWith(QStringLiteral(", desea continuar")))
                << texto.toStdString();
        } else {
            EXPECT_EQ(cuadros[i].icono, QMessageBox::Critical) << texto.toStdString();
        }
        // The details tell the states the run saw, but for the statement
        // the server still had.
        const QString &detalles = cuadros[i].detalles;
        EXPECT_FALSE(detalles.contains(QStringLiteral("queda sin filas")))
            << detalles.toStdString();
        EXPECT_FALSE(detalles.contains(QStringLiteral("Estado de las tablas en el destino:")))
            << detalles.toStdString();
    }
    // In turn, the table's own statement asks its question; apart, the
    // run's connection meets the loss too when it empties the table again.
    if (!llenadaAparte()) {
        EXPECT_EQ(aviso.icono, QMessageBox::Question);
    }
    EXPECT_TRUE(w.isEnabled());

    // The window served its events all through the silence: in each tenth of
    // it at least once. The longest wait is measured, not judged.
    const qint64 inicio = cortadaEn, fin = aviso.ms;
    qint64 peor = 0;
    std::vector<bool> atendida(10, false);
    for (size_t i = 1; i < latidos.size(); ++i) {
        if (latidos[i] < inicio || latidos[i] > fin)
            continue;
        peor = std::max(peor, latidos[i] - latidos[i - 1]);
        if (fin > inicio)
            atendida[size_t(std::min<qint64>(9, (latidos[i] - inicio) * 10 / (fin - inicio)))] =
                true;
    }
    std::printf("la ventana estuvo a lo sumo %lld ms sin atender\n", (long long)peor);
    RecordProperty("ms_sin_atender", int(peor));
    EXPECT_EQ(std::count(atendida.begin(), atendida.end(), false), 0);

    // The run's sessions are still on the server: nothing of the silence
    // reached it.
    ASSERT_FALSE(sesionesDeLaCorrida.isEmpty());
    for (const QString &id : sesionesDeLaCorrida)
        EXPECT_TRUE(sinCerrar.contains(id)) << id.toStdString();

    Testigo testigo(servidorPrueba());
    ASSERT_NE(testigo.hilo(), 0u);
    // The statement's own session waits for its lock, and the server, which
    // had nothing to send it, still holds it.
    const QStringList antesDeConectar = sesionesDelLogin();
    EXPECT_TRUE(std::any_of(sesionesDeLaCorrida.begin(), sesionesDeLaCorrida.end(),
                            [&](const QString &id) { return antesDeConectar.contains(id); }));
    // A connect from the window, as the user would make once the network is back.
    w.cmdOrigenConectar->click();
    ASSERT_TRUE(w.oServidor && w.oServidor->Connected());
    const QStringList vivas = sesionesDelLogin(QStringLiteral("AND COMMAND <> 'Killed'"));
    for (const QString &id : sesionesDeLaCorrida)
        EXPECT_FALSE(vivas.contains(id)) << "la sesion " << id.toStdString() << " sigue viva";
    EXPECT_TRUE(vivas.contains(QString::number(testigo.hilo())));

    cerrojo.soltar();
    EXPECT_EQ(m_cliente->fotografia(m_origen), m_origenAntes);
}

// With the link healthy, the big table's INSERT ... SELECT waits far longer
// than a silent network takes to be noticed, and the run ends as usual.
TEST_F(SentenciaLarga, TerminaConLaRedSana)
{
    Cerrojo cerrojo(servidorPrueba().socket, ClienteRaiz::id(m_origen) + QStringLiteral(".grande"));
    frmProceso w(*m_configuracion);
    qint64 sueltaEn = -1;
    const CopiaVista vista = copiarEnLaVentana(w, cerrojo, [&](qint64 ahora, qint64 insertando) {
        if (sueltaEn < 0 && insertando >= SegundosDeLaSentenciaLarga * 1000) {
            EXPECT_TRUE(insertandoGrande()) << "la sentencia ya no esta en el servidor";
            cerrojo.soltar();
            sueltaEn = ahora;
        }
    });
    const std::vector<CuadroVisto> &cuadros = vista.cuadros;

    ASSERT_GE(sueltaEn, 0) << "la copia termino antes de tiempo";
    std::printf("la insercion espero %.1f s\n", double(sueltaEn - vista.insertandoDesde) / 1000);
    ASSERT_EQ(cuadros.size(), 2u) << (cuadros.size() > 1 ? cuadros[1].texto.toStdString() : "");
    EXPECT_EQ(cuadros[1].texto, QStringLiteral("Proceso terminado"));
    EXPECT_EQ(filas(m_destino, QStringLiteral("grande")),
              filas(m_origen, QStringLiteral("grande")));
    EXPECT_EQ(m_cliente->fotografia(m_origen), m_origenAntes);
}
