/*
 * Drives the destination-server dialog and the main window by clicking their buttons, then checks
 * lists, labels, message boxes and saved settings. Dialog tests queue an action with a zero timer
 * and then block in pedirServidorDestino, whose event loop runs that action. Window tests share a
 * fixture that owns a temporary settings folder, the window and the marker databases to drop; its
 * abrir must run before nombrar or conectarVentana, which use the window it makes. In that fixture
 * the dialog is replaced by a hook returning a prepared answer, except in the last test, which
 * puts the real one back.
 */
#include "AjustesDePrueba.h"
#include "Apariencia.h"
#include "BasesDePrueba.h"
#include "Configuracion.h"
#include "SQLServer.h"
#include "ServidorPrueba.h"
#include "frmProceso.h"
#include "frmServidorDestino.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

// The destination on another server, named from the main window: the dialog,
// the window's states with none, one and a cleared one, and what is
// remembered. Both private servers are real.

bool operator==(const CamposConexion &a, const CamposConexion &b)
{
    // The password takes part too, so a test that expects equal fields also fails when only the
    // password was lost or changed.
    return a.servidor == b.servidor && a.usuario == b.usuario && a.contrasena == b.contrasena;
}

// GoogleTest calls this when a comparison fails, so the fields show up readable in the test log.
void PrintTo(const CamposConexion &c, std::ostream *salida)
{
    // Never the password: only whether there is one.
    *salida << "{" << c.servidor.toStdString() << ", " << c.usuario.toStdString() << ", "
            << (c.contrasena.isEmpty() ? "sin contraseña" : "con contraseña") << "}";
}

// It stands outside the anonymous namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, in the namespace of the printed type.
void PrintTo(const QString &texto, std::ostream *salida)
{
    *salida << '"' << texto.toStdString() << '"';
}

namespace {

CamposConexion camposDe(const ServidorPrueba &s)
{
    return {s.servidor, s.usuario, s.contrasena};
}

// Opens a new connection on each call, separate from the window's, so a check made through it does
// not depend on the state of the window under test.
std::shared_ptr<SQLServer> conectado(const ServidorPrueba &s)
{
    auto servidor = SQLServer::create();
    servidor->Connect(s.servidor, s.usuario, s.contrasena);
    return servidor;
}

QStringList basesDe(const ServidorPrueba &s)
{
    auto servidor = conectado(s);
    QStringList nombres;
    auto resultado = servidor->ExecuteWithResults(QStringLiteral("SHOW DATABASES"));
    // Rows and columns of the result count from 1, so the last row is Rows() itself and the
    // database name is column 1.
    for (int fila = 1; fila <= resultado->Rows(); ++fila)
        nombres.append(resultado->GetColumnString(fila, 1));
    return nombres;
}

// Gives the entries in list order, so comparing two results also compares their order. Text typed
// into the edit field is not an entry and does not appear here.
QStringList entradasDe(const QComboBox *lista)
{
    QStringList r;
    for (int i = 0; i < lista->count(); ++i)
        r.append(lista->itemText(i));
    return r;
}

// A message box seen while the window acted, and answered at once.
struct CuadroVisto
{
    QMessageBox::Icon icono;
    QString texto;
};

// Answers every message box that opens while it lives, keeping what each said.
class Contestador
{
public:
    Contestador()
    {
        // A modal box blocks the code that opened it but runs its own event loop, and this timer
        // keeps firing there. Polling every 5 ms lets a test click a button in one plain call and
        // get control back once the box has been answered.
        m_reloj.setInterval(5);
        QObject::connect(&m_reloj, &QTimer::timeout, [this] {
            auto *cuadro = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Other modal widgets are left alone, since the cast gives null for them. The mark
            // stops a later tick from recording the same box twice if it is still the active one
            // after being answered.
            if (!cuadro || cuadro->property("contestado").toBool())
                return;
            cuadro->setProperty("contestado", true);
            // Icon and text are copied before done() closes the box, so the tests can read them
            // when the box no longer exists.
            vistos.push_back({cuadro->icon(), cuadro->text()});
            cuadro->done(QMessageBox::Ok);
        });
        // The lambda holds this object's address. The timer is a member declared after vistos, so
        // it is destroyed first and no tick can reach a vector that is already gone.
        m_reloj.start();
    }
    // In the order the boxes opened. Tests check the count as well as the text, so an unexpected
    // extra box fails them.
    std::vector<CuadroVisto> vistos;

private:
    QTimer m_reloj;
};

class ConServidorDestino : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite and needs the QApplication to exist already, as
    // qApp is dereferenced. Tests written with plain TEST or TEST_P on another fixture make this
    // call themselves.
    static void SetUpTestSuite() { prepararAplicacion(*qApp); }

    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs, with
        // m_ventana still null.
        ASSERT_TRUE(m_carpeta.isValid());
        m_configuracion = std::make_unique<Configuracion>(ubicacionDePrueba(m_carpeta));
    }

    void TearDown() override
    {
        // The window goes before the databases are dropped. Left to the fixture's destructor, it
        // would go only after TearDown had finished.
        m_ventana.reset();
        // Each entry carries its own server, because one test can create databases on both. The
        // pointer is copied into s since a structured binding cannot be captured directly before
        // C++20.
        for (const auto &[servidor, bases] : m_creadas)
            borrarBasesDePrueba([s = servidor] { return conectado(*s); }, bases, false);
    }

    // Replaces any earlier window. The hooks are set before show(), so they are in place before a
    // test can click anything.
    frmProceso &abrir()
    {
        m_ventana = std::make_unique<frmProceso>(*m_configuracion);
        m_ventana->terminarAplicacion = [] {};
        // Stands in for the dialog: it keeps the fields the window passed, for later checks, and
        // returns the answer stored at the moment of the call, not the one at the moment the hook
        // was set.
        m_ventana->pedirDestino = [this](const CamposConexion &actual) {
            m_actualAlPedir = actual;
            return m_respuestaDelDialogo;
        };
        // Needed for the visibility checks: isVisible() is false for a child of a window that has
        // not been shown, so a label would seem hidden whatever its state.
        m_ventana->show();
        return *m_ventana;
    }

    // What the dialog answers when the window opens it.
    void nombrar(const std::optional<CamposConexion> &respuesta)
    {
        // The answer must be stored before the click, which calls the hook before it returns. An
        // empty optional means the dialog was left without a decision, while a CamposConexion with
        // empty fields means the named server is removed.
        m_respuestaDelDialogo = respuesta;
        m_ventana->cmdDestinoServidor->click();
    }

    void conectarVentana(const CamposConexion &campos)
    {
        // Goes through the visible fields and the button, as a user would. The work is done within
        // click(), so the caller can check the lists on its next line.
        m_ventana->txtOrigenServidor->setText(campos.servidor);
        m_ventana->txtOrigenUsuario->setText(campos.usuario);
        m_ventana->txtOrigenContrasena->setText(campos.contrasena);
        m_ventana->cmdOrigenConectar->click();
    }

    // A database of its own on one server only, dropped at the end. Other
    // tests make and drop theirs meanwhile on the same servers, so a list is
    // told by these marks, never compared whole with a later read.
    QString crearBaseEn(const ServidorPrueba &s, const QString &prefijo)
    {
        // The process id keeps test processes running at the same time apart: prefix solo_otro in
        // process 4321 gives solo_otro_4321. Two calls with the same prefix and server in one
        // process would clash.
        const QString nombre =
            QStringLiteral("%1_%2").arg(prefijo).arg(QCoreApplication::applicationPid());
        // Noted before the creation, so TearDown still tries to drop it if the statement below
        // fails halfway. Only the address of s is kept, so the server description must outlive the
        // test.
        m_creadas.push_back({&s, {nombre}});
        // The statement needs some database object to run through, and mysql is the system one.
        // The temporary connection lives until the end of this whole expression.
        conectado(s)
            ->Databases()
            ->Item(QStringLiteral("mysql"))
            ->ExecuteImmediate(QStringLiteral("CREATE DATABASE `%1`").arg(nombre));
        return nombre;
    }

    // Reads through a new Configuracion on the same folder, not through the object the window was
    // given, so a value has to have been saved to be seen here.
    QString leer(const char *seccion, const char *clave) const
    {
        const Configuracion leida(ubicacionDePrueba(m_carpeta));
        return leida.leer(QString::fromLatin1(seccion), QString::fromLatin1(clave));
    }

    // Declared first and so destroyed last: the folder is removed only after the window and the
    // settings object that use it.
    QTemporaryDir m_carpeta;
    std::unique_ptr<Configuracion> m_configuracion;
    std::unique_ptr<frmProceso> m_ventana;
    std::optional<CamposConexion> m_respuestaDelDialogo;
    // Empty until the window first asks for a destination, so tests assert that it is set before
    // reading through it.
    std::optional<CamposConexion> m_actualAlPedir;
    // One server and the databases to drop there. A name may be listed for a server where it is
    // not meant to be created, as the test of Crear Base does.
    std::vector<std::pair<const ServidorPrueba *, QStringList>> m_creadas;
};

// --- The dialog ----------------------------------------------------------------

// Acts on the dialog once it is open, and returns what pedirServidorDestino gave.
std::optional<CamposConexion> conDialogo(const CamposConexion &actual,
                                         const std::function<void(frmServidorDestino &)> &accion)
{
    // The action is queued before the blocking call, because nothing after that call runs until
    // the dialog closes. If the active modal widget is some other one, the flag stays false and
    // the check below reports it.
    bool abierto = false;
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<frmServidorDestino *>(QApplication::activeModalWidget());
        if (!d)
            return;
        abierto = true;
        accion(*d);
    });
    auto r = pedirServidorDestino(actual, nullptr);
    EXPECT_TRUE(abierto);
    return r;
}

TEST(DialogoServidorDestino, EnEspanolConLoNombradoYLaContrasenaConAsteriscos)
{
    // This test has no fixture to prepare the application, and the texts and the password
    // character checked below are read from it afterwards.
    prepararAplicacion(*qApp);
    const CamposConexion actual{QStringLiteral("mariadb://otro:3306"), QStringLiteral("ana"),
                                QStringLiteral("s3creta")};
    frmServidorDestino d(actual);
    d.show();
    EXPECT_EQ(d.windowTitle(), "Servidor Destino");
    EXPECT_EQ(d.lblLabels[0]->text(), "Servidor");
    EXPECT_EQ(d.lblLabels[1]->text(), "&Usuario");
    EXPECT_EQ(d.lblLabels[2]->text(), "&Contraseña");
    EXPECT_EQ(d.cmdAceptar->text(), "Aceptar");
    EXPECT_EQ(d.cmdQuitar->text(), "Quitar");
    EXPECT_EQ(d.cmdSalir->text(), "Salir");
    EXPECT_EQ(d.txtServidor->text(), actual.servidor);
    EXPECT_EQ(d.txtUsuario->text(), actual.usuario);
    EXPECT_EQ(d.txtContrasena->text(), actual.contrasena);
    EXPECT_EQ(d.txtContrasena->echoMode(), QLineEdit::Password);
    // The character comes from the style in use, not from the field, so the echo mode above is not
    // enough to show that asterisks appear.
    EXPECT_EQ(d.txtContrasena->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter), u'*');
    // Everything fits inside the dialog: nothing is clipped by its edge.
    for (QWidget *c : d.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(d.rect().contains(c->geometry())) << c->objectName().toStdString();
    // The label is exactly as wide as its own text asks for; narrower would cut the text.
    EXPECT_EQ(d.Label1->width(), d.Label1->sizeHint().width());
}

struct CasoDialogo
{
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ between cases.
    const char *caso;
    // Has to end by closing the dialog, because conDialogo does not return until
    // pedirServidorDestino does.
    std::function<void(frmServidorDestino &)> accion;
    // Empty when the dialog must report no decision; a CamposConexion with empty fields when it
    // must report that no server is named.
    std::optional<CamposConexion> esperado;
};

class DialogoServidorDestinoCierra : public ::testing::TestWithParam<CasoDialogo>
{
};

TEST_P(DialogoServidorDestinoCierra, DevuelveLoQueElUsuarioDecidio)
{
    prepararAplicacion(*qApp);
    const CamposConexion antes{QStringLiteral("mariadb://antes:3306"), QStringLiteral("ana"),
                               QStringLiteral("vieja")};
    // Each case starts from the same three fields. Accepting untouched gives back antes:3306, ana
    // and vieja; removing gives three empty fields; leaving gives no value at all, though the
    // server text may have been changed.
    EXPECT_EQ(conDialogo(antes, GetParam().accion), GetParam().esperado);
}

// Only fills the fields; the caller chooses the button. An empty argument clears its field.
void escribir(frmServidorDestino &d, const QString &servidor, const QString &usuario,
              const QString &contrasena)
{
    d.txtServidor->setText(servidor);
    d.txtUsuario->setText(usuario);
    d.txtContrasena->setText(contrasena);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, DialogoServidorDestinoCierra,
    ::testing::Values(CasoDialogo{"AceptarDevuelveLoEscrito",
                                  [](frmServidorDestino &d) {
                                      escribir(d, QStringLiteral("mariadb://nuevo:3307"),
                                               QStringLiteral("luis"), QStringLiteral("nueva"));
                                      d.cmdAceptar->click();
                                  },
                                  CamposConexion{QStringLiteral("mariadb://nuevo:3307"),
                                                 QStringLiteral("luis"), QStringLiteral("nueva")}},
                      CasoDialogo{"AceptarSinCambiosDevuelveLoQueHabia",
                                  [](frmServidorDestino &d) { d.cmdAceptar->click(); },
                                  CamposConexion{QStringLiteral("mariadb://antes:3306"),
                                                 QStringLiteral("ana"), QStringLiteral("vieja")}},
                      // A login and password without a server name nothing: none is named.
                      CasoDialogo{"AceptarSinServidorNoNombraNinguno",
                                  [](frmServidorDestino &d) {
                                      // Only the server is cleared, so ana and vieja are still in
                                      // their fields when Aceptar is clicked, and the result must
                                      // still come back empty in all three.
                                      d.txtServidor->clear();
                                      d.cmdAceptar->click();
                                  },
                                  CamposConexion{}},
                      CasoDialogo{"QuitarVaciaTodo",
                                  [](frmServidorDestino &d) { d.cmdQuitar->click(); },
                                  CamposConexion{}},
                      CasoDialogo{"SalirNoCambiaNada",
                                  [](frmServidorDestino &d) {
                                      // The fields are changed first, so the case shows that
                                      // leaving discards edits and not merely that an untouched
                                      // dialog returns nothing.
                                      escribir(d, QStringLiteral("mariadb://nuevo:3307"), {}, {});
                                      d.cmdSalir->click();
                                  },
                                  std::nullopt},
                      CasoDialogo{"LaCajaDeCerrarNoCambiaNada",
                                  [](frmServidorDestino &d) { d.close(); }, std::nullopt}),
    [](const ::testing::TestParamInfo<CasoDialogo> &info) { return std::string(info.param.caso); });

// --- The window ----------------------------------------------------------------

TEST_F(ConServidorDestino, ElBotonVaJuntoACrearBaseYLaLineaDelServidorNoSeVeSinNinguno)
{
    frmProceso &w = abrir();
    EXPECT_EQ(w.cmdDestinoServidor->text(), "...");
    // The expected figures go through the window's own pixeles(), so they are compared in the same
    // unit as the geometry.
    EXPECT_EQ(w.cmdDestinoServidor->geometry(),
              QRect(w.pixeles(6360), w.pixeles(2580), w.pixeles(510), w.pixeles(375)));
    EXPECT_TRUE(w.rect().contains(w.cmdDestinoServidor->geometry()));
    // Clear of "Crear Base" and of the frame's line.
    EXPECT_FALSE(w.cmdDestinoServidor->geometry().intersects(w.cmdCrearBase->geometry()));
    EXPECT_FALSE(w.lblDestinoServidor->isVisible());
    EXPECT_TRUE(w.servidorDestino().servidor.isEmpty());
    EXPECT_TRUE(w.opcionesCopia().destino.servidor.isEmpty());
}

// With none named, "Conectar" is what it always was: both lists from the one
// server, nothing written under "destino".
TEST_F(ConServidorDestino, SinOtroServidorAmbasListasSonDelServidorDeOrigen)
{
    REQUIERE_DOS_SERVIDORES();
    // One marker on each server, made before connecting so that the lists read afterwards can hold
    // them. Which marker a list contains tells which server it came from.
    const QString soloOtro = crearBaseEn(otroServidorPrueba(), QStringLiteral("solo_otro"));
    const QString soloPrimero = crearBaseEn(servidorPrueba(), QStringLiteral("solo_primero"));
    frmProceso &w = abrir();
    Contestador contestador;
    conectarVentana(camposDe(servidorPrueba()));
    EXPECT_TRUE(contestador.vistos.empty());
    EXPECT_EQ(entradasDe(w.cmbDestinoBase), entradasDe(w.cmbOrigenBase));
    EXPECT_TRUE(entradasDe(w.cmbDestinoBase).contains(soloPrimero));
    EXPECT_FALSE(entradasDe(w.cmbDestinoBase).contains(soloOtro));
    EXPECT_EQ(w.lblMsg->text(), "Seleccione las bases de datos");
    EXPECT_FALSE(w.lblDestinoServidor->isVisible());
    // Null means no other server is named. After a failed connection the object exists but is not
    // connected, so the two states can be told apart.
    EXPECT_FALSE(w.oServidorDestino);
    EXPECT_TRUE(leer("destino", "server").isEmpty());
    EXPECT_TRUE(w.opcionesCopia().destino.servidor.isEmpty());
}

TEST_F(ConServidorDestino, NombradoAntesDeConectarBaseDestinoEsDelOtroServidor)
{
    REQUIERE_DOS_SERVIDORES();
    const QString soloOtro = crearBaseEn(otroServidorPrueba(), QStringLiteral("solo_otro"));
    const QString soloPrimero = crearBaseEn(servidorPrueba(), QStringLiteral("solo_primero"));
    frmProceso &w = abrir();
    Contestador contestador;
    const CamposConexion otro = camposDe(otroServidorPrueba());

    nombrar(otro);
    ASSERT_TRUE(m_actualAlPedir);
    // The window passes what is named at present, and on this first click that is nothing.
    EXPECT_TRUE(m_actualAlPedir->servidor.isEmpty());
    // Not connected yet: nothing is listed, the window only says where.
    EXPECT_EQ(w.cmbDestinoBase->count(), 0);
    EXPECT_TRUE(w.lblDestinoServidor->isVisible());
    EXPECT_EQ(w.lblDestinoServidor->text(), "Servidor destino: " + otro.servidor);

    conectarVentana(camposDe(servidorPrueba()));
    EXPECT_TRUE(contestador.vistos.empty());
    EXPECT_TRUE(entradasDe(w.cmbOrigenBase).contains(soloPrimero));
    EXPECT_FALSE(entradasDe(w.cmbOrigenBase).contains(soloOtro));
    // The mysql database exists on both servers, so it only shows that the list was filled; the
    // two markers below show from where.
    EXPECT_TRUE(entradasDe(w.cmbDestinoBase).contains(QStringLiteral("mysql")));
    EXPECT_FALSE(entradasDe(w.cmbDestinoBase).contains(soloPrimero));
    EXPECT_TRUE(entradasDe(w.cmbDestinoBase).contains(soloOtro));
    EXPECT_EQ(w.lblMsg->text(), "Seleccione las bases de datos");
    ASSERT_TRUE(w.oServidorDestino);
    EXPECT_TRUE(w.oServidorDestino->Connected());
    // Origin and destination are checked separately, so that swapping them or using one for both
    // would fail.
    EXPECT_EQ(w.opcionesCopia().destino, otro);
    EXPECT_EQ(w.opcionesCopia().conexion, camposDe(servidorPrueba()));
}

// Named while connected, the destination's list comes from the other server
// at once; cleared, it is the source server's again, as "Conectar" leaves it.
TEST_F(ConServidorDestino, NombradoConectadoYLuegoQuitadoVuelveAlServidorDeOrigen)
{
    REQUIERE_DOS_SERVIDORES();
    const QString soloOtro = crearBaseEn(otroServidorPrueba(), QStringLiteral("solo_otro"));
    const QString soloPrimero = crearBaseEn(servidorPrueba(), QStringLiteral("solo_primero"));
    frmProceso &w = abrir();
    Contestador contestador;
    conectarVentana(camposDe(servidorPrueba()));
    // Kept to show that naming or clearing the destination leaves the origin list as it was.
    const QStringList delOrigen = entradasDe(w.cmbOrigenBase);
    ASSERT_TRUE(delOrigen.contains(soloPrimero));
    // Text typed by hand belongs to the old server's list; the check after naming expects it to be
    // gone.
    w.cmbDestinoBase->setEditText(QStringLiteral("escrita"));

    nombrar(camposDe(otroServidorPrueba()));
    EXPECT_TRUE(contestador.vistos.empty());
    EXPECT_EQ(entradasDe(w.cmbOrigenBase), delOrigen);
    EXPECT_TRUE(entradasDe(w.cmbDestinoBase).contains(soloOtro));
    EXPECT_FALSE(entradasDe(w.cmbDestinoBase).contains(soloPrimero));
    EXPECT_EQ(w.cmbDestinoBase->currentText(), "");
    EXPECT_EQ(w.lblMsg->text(), "Seleccione las bases de datos");
    EXPECT_TRUE(w.lblDestinoServidor->isVisible());

    nombrar(CamposConexion{});
    EXPECT_TRUE(contestador.vistos.empty());
    EXPECT_TRUE(entradasDe(w.cmbDestinoBase).contains(soloPrimero));
    EXPECT_FALSE(entradasDe(w.cmbDestinoBase).contains(soloOtro));
    EXPECT_EQ(entradasDe(w.cmbOrigenBase), delOrigen);
    EXPECT_EQ(w.lblMsg->text(), "Seleccione las bases de datos");
    EXPECT_FALSE(w.lblDestinoServidor->isVisible());
    EXPECT_FALSE(w.oServidorDestino);
    EXPECT_TRUE(w.opcionesCopia().destino.servidor.isEmpty());
    // Cleared, no login or password of the other server stays behind.
    EXPECT_TRUE(leer("destino", "server").isEmpty());
    EXPECT_TRUE(leer("destino", "usuario").isEmpty());
    EXPECT_TRUE(leer("destino", "contrasena").isEmpty());

    // And "Conectar" is then the single server's again.
    conectarVentana(camposDe(servidorPrueba()));
    EXPECT_EQ(entradasDe(w.cmbDestinoBase), entradasDe(w.cmbOrigenBase));
    EXPECT_FALSE(entradasDe(w.cmbDestinoBase).contains(soloOtro));
}

TEST_F(ConServidorDestino, SalirDelDialogoNoCambiaNada)
{
    REQUIERE_DOS_SERVIDORES();
    frmProceso &w = abrir();
    conectarVentana(camposDe(servidorPrueba()));
    // The click comes while connected, when a real answer would reload the list at once, so an
    // unchanged list means the empty answer was ignored.
    const QStringList antes = entradasDe(w.cmbDestinoBase);
    nombrar(std::nullopt);
    EXPECT_EQ(entradasDe(w.cmbDestinoBase), antes);
    EXPECT_FALSE(w.lblDestinoServidor->isVisible());
    EXPECT_TRUE(leer("destino", "server").isEmpty());
}

// Remembered as the connection fields are: the next start names the same
// server, and the password is in no file in clear.
TEST_F(ConServidorDestino, SeRecuerdaConLaContrasenaProtegida)
{
    // Nothing has to listen at this address: the window is not connected, so naming a server only
    // stores and shows it. That is why this test does not require the two servers.
    const CamposConexion otro{QStringLiteral("mariadb://127.0.0.1:3399"), QStringLiteral("copias"),
                              QStringLiteral("Cl4ve-del-otro")};
    abrir();
    nombrar(otro);
    EXPECT_EQ(leer("destino", "server"), otro.servidor);
    EXPECT_EQ(leer("destino", "usuario"), otro.usuario);
    // Reading the setting gives the password back in clear, so this shows it can be recovered but
    // not how it is stored; the loop over the files checks that.
    EXPECT_EQ(leer("destino", "contrasena"), otro.contrasena);
    for (const QString &nombre : QDir(m_carpeta.path()).entryList(QDir::Files)) {
        QFile archivo(m_carpeta.filePath(nombre));
        ASSERT_TRUE(archivo.open(QIODevice::ReadOnly));
        EXPECT_FALSE(archivo.readAll().contains(otro.contrasena.toUtf8())) << nombre.toStdString();
    }

    // Imitates a restart: the old window goes before the settings object it was built with is
    // replaced, and the new pair shares only the folder with the old one.
    m_ventana.reset();
    m_configuracion = std::make_unique<Configuracion>(ubicacionDePrueba(m_carpeta));
    frmProceso &otra = abrir();
    EXPECT_EQ(otra.servidorDestino(), otro);
    EXPECT_TRUE(otra.lblDestinoServidor->isVisible());
    EXPECT_EQ(otra.lblDestinoServidor->text(), "Servidor destino: " + otro.servidor);
    EXPECT_EQ(otra.opcionesCopia().destino, otro);
    // The main fields are not touched by it.
    EXPECT_TRUE(otra.txtOrigenServidor->text().isEmpty());
    EXPECT_TRUE(otra.txtOrigenContrasena->text().isEmpty());
    // The dialog opens with what is remembered.
    nombrar(std::nullopt);
    ASSERT_TRUE(m_actualAlPedir);
    EXPECT_EQ(*m_actualAlPedir, otro);
}

// A name too long for the window is cut in its middle, whole in the tooltip;
// nothing reaches past the window's edge.
TEST_F(ConServidorDestino, UnNombreLargoSeAcortaSinSalirseDeLaVentana)
{
    frmProceso &w = abrir();
    // 10 characters of scheme, 120 of name and 5 of port make 135, too many for the label, while
    // both ends stay recognisable.
    const QString largo =
        QStringLiteral("mariadb://") + QString(120, u'x') + QStringLiteral(":3306");
    nombrar(CamposConexion{largo, {}, {}});
    EXPECT_TRUE(w.rect().contains(w.lblDestinoServidor->geometry()));
    // The label fits the shortened text whole, so the cut was made in the text itself and not by
    // the label's edge. The surviving port below shows that the end was kept.
    EXPECT_LE(w.lblDestinoServidor->sizeHint().width(), w.lblDestinoServidor->width());
    EXPECT_TRUE(w.lblDestinoServidor->text().startsWith("Servidor destino: "));
    EXPECT_TRUE(w.lblDestinoServidor->text().endsWith(":3306"));
    EXPECT_EQ(w.lblDestinoServidor->toolTip(), "Servidor destino: " + largo);
}

struct FallaDelOtro
{
    const char *caso;
    // Makes the faulty fields from the correct ones when the test runs, so the table holds no
    // details of the real server.
    std::function<CamposConexion(const CamposConexion &)> campos;
    // A fragment looked for within the message, since the rest of the text can vary with login and
    // host.
    const char *textoDelError;
    bool yaConectado; // named while connected, rather than at "Conectar"
};

class FallaAlConectarElOtro : public ConServidorDestino,
                              public ::testing::WithParamInterface<FallaDelOtro>
{
};

// The other server's own message in the error box, the status line on the
// step that failed, the lists and the saved fields as they were.
TEST_P(FallaAlConectarElOtro, MuestraElErrorDelServidorYNoTocaLasListas)
{
    REQUIERE_DOS_SERVIDORES();
    const FallaDelOtro &caso = GetParam();
    frmProceso &w = abrir();
    Contestador contestador;
    conectarVentana(camposDe(servidorPrueba()));
    ASSERT_TRUE(contestador.vistos.empty());
    const QStringList antes = entradasDe(w.cmbDestinoBase);
    // Typed so the test can show that a failed connection does not reset what the user had in the
    // origin field.
    w.cmbOrigenBase->setEditText(QStringLiteral("elegida"));
    const CamposConexion malos = caso.campos(camposDe(otroServidorPrueba()));

    if (caso.yaConectado) {
        nombrar(malos);
    } else {
        nombrar(malos);
        // The window is already connected, so naming the faulty server opens an error box by
        // itself. That one is dropped, and the single box counted below is the one from Conectar.
        contestador.vistos.clear();
        conectarVentana(camposDe(servidorPrueba()));
    }

    ASSERT_EQ(contestador.vistos.size(), 1u);
    EXPECT_EQ(contestador.vistos[0].icono, QMessageBox::Critical);
    EXPECT_TRUE(contestador.vistos[0].texto.contains(QString::fromUtf8(caso.textoDelError)))
        << contestador.vistos[0].texto.toStdString();
    EXPECT_FALSE(contestador.vistos[0].texto.contains(malos.contrasena));
    EXPECT_EQ(w.lblMsg->text(), "Conectando al servidor destino ...");
    EXPECT_EQ(entradasDe(w.cmbDestinoBase), antes);
    // Both lists are compared with the same copy because no other server was named when it was
    // taken, so origin and destination held the same entries.
    EXPECT_EQ(entradasDe(w.cmbOrigenBase), antes);
    EXPECT_EQ(w.cmbOrigenBase->currentText(), "elegida");
    // No override cursor may remain: one left behind by the failure would stay over the whole
    // application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(w.oServidorDestino);
    // The object stays although the connection failed, in step with the server remaining named.
    EXPECT_FALSE(w.oServidorDestino->Connected());
    // Still named: the window says where the destination is meant to be.
    EXPECT_TRUE(w.lblDestinoServidor->isVisible());
    EXPECT_EQ(w.opcionesCopia().destino, malos);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, FallaAlConectarElOtro,
    ::testing::Values(
        FallaDelOtro{
            "ClaveErroneaAlConectar",
            [](const CamposConexion &b) {
                // Server and login stay correct, so it is the password that gets refused.
                return CamposConexion{b.servidor, b.usuario, b.contrasena + QStringLiteral("x")};
            },
            "Access denied for user", false},
        FallaDelOtro{
            "ClaveErroneaAlNombrarlo",
            [](const CamposConexion &b) {
                return CamposConexion{b.servidor, b.usuario, b.contrasena + QStringLiteral("x")};
            },
            "Access denied for user", true},
        FallaDelOtro{"PuertoSinServidorAlNombrarlo",
                     [](const CamposConexion &b) {
                         return CamposConexion{QStringLiteral("mariadb://127.0.0.1:1"), b.usuario,
                                               b.contrasena};
                     },
                     "Can't connect to server on '127.0.0.1'", true}),
    [](const ::testing::TestParamInfo<FallaDelOtro> &info) {
        return std::string(info.param.caso);
    });

// "Crear Base" makes the destination where the destination is: on the other
// server, whose list it then reloads; the source's server is left alone.
TEST_F(ConServidorDestino, CrearBaseConOtroServidorLaCreaEnElOtro)
{
    REQUIERE_DOS_SERVIDORES();
    const QString soloPrimero = crearBaseEn(servidorPrueba(), QStringLiteral("solo_primero"));
    const QString nueva =
        QStringLiteral("nueva_en_otro_%1").arg(QCoreApplication::applicationPid());
    // Listed for both servers before the click. If the window made the database on the wrong one,
    // the test would fail but TearDown would still drop it.
    m_creadas.push_back({&otroServidorPrueba(), {nueva}});
    m_creadas.push_back({&servidorPrueba(), {nueva}});
    frmProceso &w = abrir();
    Contestador contestador;
    nombrar(camposDe(otroServidorPrueba()));
    conectarVentana(camposDe(servidorPrueba()));
    // Replaces the question for the new database's data with a fixed answer. It refers to the
    // local name, which is still alive during the click below.
    w.pedirBase = [&nueva] { return std::optional<DatosNuevaBase>(DatosNuevaBase{nueva, {}, {}}); };
    w.cmdCrearBase->click();

    ASSERT_EQ(contestador.vistos.size(), 1u);
    EXPECT_EQ(contestador.vistos[0].texto, "Base agregada con exito");
    // Both servers are asked over new connections, so the result does not rest on what the
    // window's own lists say.
    EXPECT_TRUE(basesDe(otroServidorPrueba()).contains(nueva));
    EXPECT_FALSE(basesDe(servidorPrueba()).contains(nueva));
    EXPECT_TRUE(entradasDe(w.cmbDestinoBase).contains(nueva));
    EXPECT_FALSE(entradasDe(w.cmbDestinoBase).contains(soloPrimero));
    EXPECT_EQ(w.cmbDestinoBase->currentText(), nueva);
    EXPECT_FALSE(entradasDe(w.cmbOrigenBase).contains(nueva));
}

// The button opens the real dialog, filled with what is named; what it
// accepts is what the window then names.
TEST_F(ConServidorDestino, ElBotonAbreElDialogoDeVerdad)
{
    const CamposConexion otro{QStringLiteral("mariadb://127.0.0.1:3399"), QStringLiteral("copias"),
                              QStringLiteral("clave")};
    frmProceso &w = abrir();
    // Puts the real dialog back in place of the prepared answer that abrir installs, with the
    // window as its parent.
    w.pedirDestino = [&w](const CamposConexion &actual) {
        return pedirServidorDestino(actual, &w);
    };
    QString titulo;
    // Queued before the click for the same reason as in conDialogo. If the dialog never opened,
    // titulo would stay empty and its check would fail.
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<frmServidorDestino *>(QApplication::activeModalWidget());
        if (!d)
            return;
        titulo = d->windowTitle();
        escribir(*d, otro.servidor, otro.usuario, otro.contrasena);
        d->cmdAceptar->click();
    });
    // Returns only after the queued action has accepted the dialog, so the window's new state can
    // be checked straight away.
    w.cmdDestinoServidor->click();
    EXPECT_EQ(titulo, "Servidor Destino");
    EXPECT_EQ(w.servidorDestino(), otro);
    EXPECT_EQ(w.lblDestinoServidor->text(), "Servidor destino: " + otro.servidor);
}

} // namespace
