#include "CopiaComun.h"
#include "LineaDeTiempo.h"
#include "OyenteDelLanzador.h"

#include "frmProceso.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

struct CuadroVisto
{
    QMessageBox::Icon icono;
    QString texto;
    QString titulo;
};

class VentanaCopia : public PruebaCopia
{
protected:
    QString m_usuario = servidorPrueba().usuario;
    QString m_contrasena = servidorPrueba().contrasena;

    // Shown, with the private server's login and the test's two databases typed in.
    void prepararVentana(frmProceso &w)
    {
        w.show();
        w.txtOrigenServidor->setText(servidorPrueba().servidor);
        w.txtOrigenUsuario->setText(m_usuario);
        w.txtOrigenContrasena->setText(m_contrasena);
        w.cmbOrigenBase->setEditText(m_origen);
        w.cmbDestinoBase->setEditText(m_destino);
    }
};

} // namespace

// The real window, offscreen: a click on "Copiar Base de datos" with its boxes
// answered as a user would.
TEST_F(VentanaCopia, LaVentanaCopiaYTerminaConProcesoTerminado)
{
    frmProceso w(*m_configuracion);
    prepararVentana(w);
    ASSERT_TRUE(w.chkEstructura->isChecked());
    ASSERT_TRUE(w.chkDatos->isChecked());

    std::vector<CuadroVisto> cuadros;
    bool vistaDeshabilitada = false;
    QTimer contestador;
    contestador.setInterval(10);
    QObject::connect(&contestador, &QTimer::timeout, [&] {
        auto *cuadro = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!cuadro) {
            vistaDeshabilitada = vistaDeshabilitada || !w.isEnabled();
            return;
        }
        if (!cuadro->isVisible())
            return;
        cuadros.push_back({cuadro->icon(), cuadro->text(), cuadro->windowTitle()});
        QAbstractButton *boton = cuadro->button(QMessageBox::Yes);
        if (!boton)
            boton = cuadro->button(QMessageBox::Ok);
        ASSERT_NE(boton, nullptr);
        boton->click();
    });
    contestador.start();

    w.cmdCopiar->click();
    contestador.stop();

    ASSERT_EQ(cuadros.size(), 2u);
    EXPECT_EQ(cuadros[0].icono, QMessageBox::Question);
    EXPECT_EQ(cuadros[0].texto,
              QStringLiteral("Este proceso es irreversible, esta usted seguro de  continuar"));
    EXPECT_EQ(cuadros[1].icono, QMessageBox::Warning);
    EXPECT_EQ(cuadros[1].texto, QStringLiteral("Proceso terminado"));
    EXPECT_EQ(cuadros[1].titulo, QStringLiteral("orveldata"));
    EXPECT_TRUE(w.isEnabled());
    EXPECT_TRUE(vistaDeshabilitada);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(w.lblMsg->text().startsWith(QStringLiteral("Insertando datos ")))
        << w.lblMsg->text().toStdString();
    EXPECT_EQ(filas(m_destino, QStringLiteral("clientes")),
              filas(m_origen, QStringLiteral("clientes")));
    EXPECT_EQ(filas(m_destino, QStringLiteral("pedidos")),
              filas(m_origen, QStringLiteral("pedidos")));
    EXPECT_GT(w.colCollates.Count(), 100);
    EXPECT_TRUE(w.oServidor && w.oServidor->Connected());
}

namespace {

// The window, with every status message it was given kept in order.
class VentanaQueAnota : public frmProceso
{
public:
    using frmProceso::frmProceso;
    QStringList mensajes;
    void mostrarMensaje(const QString &texto) override
    {
        mensajes << texto;
        frmProceso::mostrarMensaje(texto);
    }
};

// A source table whose copy takes the server some seconds.
class VentanaConTablaGrande : public VentanaCopia
{
protected:
    void SetUp() override
    {
        VentanaCopia::SetUp();
        if (IsSkipped())
            return;
        m_cliente->ejecutar(QStringLiteral("USE %1; CREATE TABLE grande (id INT PRIMARY KEY, a "
                                           "INT, b VARCHAR(60)); INSERT INTO grande SELECT seq, "
                                           "seq * 7, REPEAT('x', 50) FROM seq_1_to_2000000;")
                                .arg(ClienteRaiz::id(m_origen)));
    }

    // Yes to the confirmation, OK to any other box.
    static void contestar()
    {
        auto *cuadro = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!cuadro || !cuadro->isVisible())
            return;
        QAbstractButton *boton = cuadro->button(QMessageBox::Yes);
        if (!boton)
            boton = cuadro->button(QMessageBox::Ok);
        if (boton)
            boton->click();
    }

    // What this test's window has running on the server: statements of the
    // tool's login in or about the test's databases (other tests use the same
    // login on the same server at the same time).
    QString deLaVentana() const
    {
        return QStringLiteral("FROM information_schema.PROCESSLIST WHERE USER = '%1' AND COMMAND "
                              "<> 'Sleep' AND (DB IN ('%2', '%3') OR INFO LIKE '%%%2%%' OR INFO "
                              "LIKE '%%%3%%')")
            .arg(m_usuario, m_origen, m_destino);
    }
    int sentenciasDeLaHerramienta() const
    {
        return m_cliente->valor(QStringLiteral("SELECT COUNT(*) ") + deLaVentana()).toInt();
    }
};

} // namespace

TEST_F(VentanaConTablaGrande, LaVentanaRespondeDuranteLaCopiaDeUnaTablaGrande)
{
    // The same run without a window, for its messages.
    copiar(true, true);
    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    const QStringList esperados = m_ui.mensajes();

    VentanaQueAnota w(*m_configuracion);
    prepararVentana(w);
    QTimer contestador;
    contestador.setInterval(10);
    QObject::connect(&contestador, &QTimer::timeout, &contestar);
    contestador.start();

    // A beat every 20 ms; during the big table's insert, the longest wait
    // between two beats tells how long the window went without its events.
    QElapsedTimer reloj;
    reloj.start();
    qint64 anterior = -1;
    qint64 peorEspera = 0;
    int latidosDuranteLaInsercion = 0;
    QTimer latido;
    latido.setInterval(20);
    QObject::connect(&latido, &QTimer::timeout, [&] {
        const qint64 ahora = reloj.elapsed();
        const bool insertando = w.lblMsg->text() == QStringLiteral("Insertando datos grande");
        if (insertando && anterior >= 0) {
            peorEspera = std::max(peorEspera, ahora - anterior);
            ++latidosDuranteLaInsercion;
        }
        anterior = insertando ? ahora : -1;
    });
    latido.start();

    w.cmdCopiar->click();
    latido.stop();
    contestador.stop();

    EXPECT_GE(latidosDuranteLaInsercion, 25) << "la insercion de la tabla grande fue muy corta";
    EXPECT_LE(peorEspera, 200) << "la ventana estuvo " << peorEspera << " ms sin atender eventos";
    EXPECT_EQ(w.mensajes, esperados);
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM %1.grande")
                                   .arg(ClienteRaiz::id(m_destino))),
              QStringLiteral("2000000"));
}

namespace {

bool entreLosExtremos(double v)
{
    return v > 0 && v < 1;
}

} // namespace

// The big table is filled in tramos of its key on connections of their own; the
// band behind the status line grows with the rows the server has written,
// and the run's part done goes out on the session bus for the launcher.
TEST_F(VentanaConTablaGrande, LaBandaYElLanzadorSubenConLasFilasEscritas)
{
    OyenteDelLanzador oyente;
    if (!oyente.escuchando())
        GTEST_SKIP() << "sin bus de sesion: scripts/with-keyring.sh da uno privado";
    const QString destino = ClienteRaiz::id(m_destino) + QStringLiteral(".grande");
    const double estimadas =
        m_cliente
            ->valor(QStringLiteral("SELECT TABLE_ROWS FROM information_schema.TABLES WHERE "
                                   "TABLE_SCHEMA = '%1' AND TABLE_NAME = 'grande'")
                        .arg(m_origen))
            .toDouble();
    ASSERT_GT(estimadas, 0);

    ConLineaDeTiempo<frmProceso> w(*m_configuracion);
    prepararVentana(w);
    QTimer contestador;
    contestador.setInterval(10);
    QObject::connect(&contestador, &QTimer::timeout, &contestar);
    contestador.start();

    // The band as the widget holds it, while the big table is filled; once,
    // the rows it stands for against the rows the destination holds then.
    std::vector<double> enElControl;
    double mostradas = -1;
    qint64 habia = -1;
    QTimer muestra;
    muestra.setInterval(20);
    QObject::connect(&muestra, &QTimer::timeout, [&] {
        if (w.lblMsg->text() != QStringLiteral("Insertando datos grande"))
            return;
        const double parte = w.lblMsg->fraccion();
        if (parte < 0)
            return;
        enElControl.push_back(parte);
        if (habia < 0 && parte > 0.2 && parte < 1) {
            mostradas = parte * estimadas;
            habia = m_cliente
                        ->valor(QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL READ "
                                               "UNCOMMITTED; SELECT COUNT(*) FROM ") +
                                destino)
                        .toLongLong();
        }
    });
    muestra.start();

    w.cmdCopiar->click();
    muestra.stop();
    contestador.stop();
    // The signals travel through the bus: the last one, which hides the
    // progress, is waited for.
    QElapsedTimer espera;
    espera.start();
    while ((oyente.vistas.empty() || oyente.vistas.back().visible) && espera.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM ") + destino),
              QStringLiteral("2000000"));

    EXPECT_TRUE(std::is_sorted(enElControl.begin(), enElControl.end()));
    EXPECT_GE(std::count_if(enElControl.begin(), enElControl.end(), entreLosExtremos), 2);
    ASSERT_GE(habia, 0) << "la banda nunca paso de un quinto";
    // Never more rows than there are: the estimate may be a little off.
    EXPECT_LE(mostradas, double(habia) + 0.02 * estimadas) << mostradas << " > " << habia;

    const std::vector<double> banda =
        w.linea.bandaDurante(QStringLiteral("Insertando datos grande"));
    ASSERT_FALSE(banda.empty());
    EXPECT_TRUE(std::is_sorted(banda.begin(), banda.end()));
    EXPECT_EQ(banda.back(), 1.0);
    EXPECT_LT(w.lblMsg->fraccion(), 0) << "la banda sigue tras la corrida";

    ASSERT_GE(oyente.vistas.size(), 3u);
    for (const OyenteDelLanzador::Vista &v : oyente.vistas)
        EXPECT_EQ(v.uri, QStringLiteral("application://example.orveldata.OrvelData.desktop"));
    EXPECT_FALSE(oyente.vistas.back().visible);
    std::vector<double> lanzador;
    for (size_t i = 0; i + 1 < oyente.vistas.size(); ++i) {
        EXPECT_TRUE(oyente.vistas[i].visible);
        lanzador.push_back(oyente.vistas[i].progreso);
    }
    EXPECT_TRUE(std::is_sorted(lanzador.begin(), lanzador.end()));
    EXPECT_EQ(lanzador.front(), 0.0);
    EXPECT_EQ(lanzador.back(), 1.0);
    EXPECT_GE(std::count_if(lanzador.begin(), lanzador.end(), entreLosExtremos), 2);
}

// Closed with the run's own login, and with logins that may hold three
// connections (the run's, the one kept for stopping its statements, and one
// to fill a table apart) or two (the big table is then filled by the run's
// own connection, in a statement the server would commit on its own). The
// stop must reach the server in every case.
class CierreConLogin : public VentanaConTablaGrande, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        VentanaConTablaGrande::SetUp();
        if (IsSkipped() || HasFatalFailure() || GetParam() == 0)
            return;
        m_usuario = QStringLiteral("limite_") + m_destino.right(12);
        m_contrasena = QStringLiteral("Clave.De.Prueba1");
        m_cliente->ejecutar(
            QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1';"
                           "CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2' WITH "
                           "MAX_USER_CONNECTIONS %3; GRANT ALL ON %4.* TO '%1'@'127.0.0.1';"
                           "GRANT ALL ON %5.* TO '%1'@'127.0.0.1';"
                           // Routines defined by root would need root's rights to copy.
                           "USE %4; DROP FUNCTION doble_de; DROP PROCEDURE contar_clientes;")
                .arg(m_usuario, m_contrasena, QString::number(GetParam()),
                     ClienteRaiz::id(m_origen), ClienteRaiz::id(m_destino)));
    }
    void TearDown() override
    {
        if (m_cliente && GetParam() != 0)
            m_cliente->ejecutar(
                QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1'").arg(m_usuario));
        VentanaConTablaGrande::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Cierre, CierreConLogin, ::testing::Values(0, 3, 2),
                         [](const auto &info) {
                             return info.param == 0   ? std::string("login_de_la_prueba")
                                    : info.param == 3 ? std::string("login_de_tres_conexiones")
                                                      : std::string("login_de_dos_conexiones");
                         });

TEST_P(CierreConLogin, CerrarEnMedioDeUnaInsercionLaDetieneEnElServidor)
{
    const QString origenAntes = m_cliente->fotografia(m_origen);
    frmProceso w(*m_configuracion);
    prepararVentana(w);
    bool terminada = false;
    w.terminarAplicacion = [&terminada] { terminada = true; };

    QElapsedTimer reloj;
    qint64 cerradaEn = -1;
    QTimer contestador;
    contestador.setInterval(10);
    QStringList vistos;
    QObject::connect(&contestador, &QTimer::timeout, [&] {
        if (auto *c = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            if (vistos.isEmpty() || vistos.back() != c->text())
                vistos << c->text();
        contestar();
        // Inside the big table's INSERT ... SELECT, the window closes. The
        // server then rolls back what the statement had written, which takes
        // about as long as writing it did: early enough for that to be short.
        if (w.lblMsg->text() == QStringLiteral("Insertando datos grande") && cerradaEn < 0) {
            if (!reloj.isValid())
                reloj.start();
            else if (reloj.elapsed() > 300) {
                cerradaEn = reloj.elapsed();
                w.close();
            }
        }
    });
    contestador.start();
    w.cmdCopiar->click();
    contestador.stop();

    ASSERT_GE(cerradaEn, 0) << "la copia termino antes de poder cerrar la ventana: "
                            << vistos.join(u'\n').toStdString();
    EXPECT_TRUE(terminada);
    EXPECT_TRUE(w.isHidden());
    // Nothing of the tool is left running on the server after the close. The
    // wait is a bound against a hang on a loaded machine, not a measure: a
    // statement that was not stopped would commit its rows (below).
    while (sentenciasDeLaHerramienta() > 0 && reloj.elapsed() - cerradaEn < 30000)
        QThread::msleep(50);
    EXPECT_EQ(sentenciasDeLaHerramienta(), 0)
        << (reloj.elapsed() - cerradaEn) << " ms\n"
        << m_cliente
               ->ejecutar(QStringLiteral("SELECT ID, COMMAND, STATE, TIME_MS, LEFT(INFO, 80) ") +
                          deLaVentana())
               .toStdString();
    // The statement was stopped whole: the table it filled holds nothing.
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM %1.grande")
                                   .arg(ClienteRaiz::id(m_destino))),
              QStringLiteral("0"));
    EXPECT_EQ(m_cliente->fotografia(m_origen), origenAntes);
}
