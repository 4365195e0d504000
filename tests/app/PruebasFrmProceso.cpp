/*
 * Drives a real frmProceso as a user would and checks its layout, keyboard, status line, message
 * boxes, restored fields and ending. The ConVentana fixture gives a test a temporary folder, a
 * settings store inside it and, through abrir() or abrirActiva(), a window that reads that store
 * and whose end of the application is replaced by a counter. A message box holds its caller in a
 * nested event loop, so a test that expects one queues a timer first; the timer fires inside that
 * loop, looks at the box and closes it. The tests of the real ending build their own window,
 * without the counter.
 */
#include "AjustesDePrueba.h"
#include "Apariencia.h"
#include "Configuracion.h"
#include "frmProceso.h"
#include "LineaDeEstado.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

// A window over a settings store of its own; the application's look as the
// tool sets it, Spanish standard buttons included.
class ConVentana : public ::testing::Test
{
protected:
    // The result is kept because the button texts depend on it: the message box tests skip
    // themselves when it is false.
    static void SetUpTestSuite() { traducido = prepararAplicacion(*qApp); }

    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no window is opened over
        // a store in a folder that does not exist.
        ASSERT_TRUE(carpeta.isValid());
        configuracion = std::make_unique<Configuracion>(ubicacionDePrueba(carpeta));
    }

    // Opens the window over the fixture's store. The fields are restored while the window is being
    // built, so a test that needs saved values must write them to configuracion before this call.
    frmProceso &abrir()
    {
        ventana = std::make_unique<frmProceso>(*configuracion);
        // Replaces the real end of the application, so closing a window here is counted and the
        // test program goes on.
        ventana->terminarAplicacion = [this] { ++terminaciones; };
        return *ventana;
    }

    // Keyboard tests need the active window, since QApplication::focusWidget() is null while none
    // of the application's windows has the focus. The wait is an EXPECT because an ASSERT cannot
    // be used in a function that returns a value.
    frmProceso &abrirActiva()
    {
        frmProceso &w = abrir();
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }

    // The control that holds the focus, a list standing for its edit box.
    static QWidget *conFoco()
    {
        // An editable QComboBox gives the focus to the line edit inside it, so the tests would
        // otherwise see a nameless child instead of, say, cmbOrigenBase.
        QWidget *w = QApplication::focusWidget();
        if (w && qobject_cast<QComboBox *>(w->parentWidget()))
            return w->parentWidget();
        return w;
    }

    static inline bool traducido = false;
    // The order of these members matters: they are destroyed from last to first, so the window
    // goes before the store it was given, and the store before its folder.
    QTemporaryDir carpeta;
    std::unique_ptr<Configuracion> configuracion;
    std::unique_ptr<frmProceso> ventana;
    int terminaciones = 0;
};

// --- Layout ------------------------------------------------------------------

struct CasoControl
{
    const char *nombre;                 // the control's own name
    const char *clase;                  // the widget class that plays its kind
    QString texto;                      // caption or initial text
    // A twip is 1/1440 of an inch, so 15 of them make a pixel at 96 dots per inch. Positions are
    // relative to the control named in padre.
    int izquierda, arriba, ancho, alto; // twips
    const char *padre;                  // the control it sits in
    // How the rectangle is to be read. Fija must match it whole; SeAjusta takes only its top left
    // corner and SeAjustaADerecha its top and right edges, the size then coming from the control's
    // own sizeHint().
    enum
    {
        Fija,
        SeAjusta,
        SeAjustaADerecha
    } tamano = Fija;
};

// Makes a control's name fit for a test name by keeping only its letters and digits:
// "lblLabels(2)" becomes "lblLabels2".
std::string nombreDeCaso(const char *n)
{
    std::string r;
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // may hold.
    for (const char *p = n; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            r += *p;
    return r;
}

class Controles : public ConVentana, public ::testing::WithParamInterface<CasoControl>
{
};

// Reads the visible text whatever the widget's class. Captions keep their access key mark, so the
// table says "&Usuario"; a widget of another class gives an empty text.
QString textoDe(QWidget *w)
{
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *c = qobject_cast<QCheckBox *>(w))
        return c->text();
    if (auto *b = qobject_cast<QPushButton *>(w))
        return b->text();
    if (auto *t = qobject_cast<QLineEdit *>(w))
        return t->text();
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    return {};
}

TEST_P(Controles, EstaConSuTextoPosicionYTamano)
{
    const CasoControl &caso = GetParam();
    frmProceso &w = abrir();
    // findChild() searches at any depth, so it also finds the check boxes inside Frame1; the
    // direct parent is checked on its own below.
    auto *control = w.findChild<QWidget *>(QString::fromLatin1(caso.nombre));
    ASSERT_NE(control, nullptr) << caso.nombre;
    EXPECT_TRUE(control->inherits(caso.clase)) << control->metaObject()->className();
    EXPECT_EQ(control->parentWidget()->objectName(), QString::fromLatin1(caso.padre));
    EXPECT_EQ(textoDe(control), caso.texto);

    // The expected rectangle goes through the window's own conversion, so the test holds at other
    // screen resolutions too. At 96 dots per inch, 180 twips are 12 pixels.
    const QRect esperado(w.pixeles(caso.izquierda), w.pixeles(caso.arriba), w.pixeles(caso.ancho),
                         w.pixeles(caso.alto));
    const QRect real = control->geometry();
    switch (caso.tamano) {
    case CasoControl::Fija:
        EXPECT_EQ(real, esperado);
        break;
    case CasoControl::SeAjusta:
        EXPECT_EQ(real.topLeft(), esperado.topLeft());
        EXPECT_EQ(real.size(), control->sizeHint());
        break;
    // The label grows to the left: its right edge stays where the table puts it, whatever width
    // the text needs.
    case CasoControl::SeAjustaADerecha:
        EXPECT_EQ(real.top(), esperado.top());
        EXPECT_EQ(real.right(), esperado.right());
        EXPECT_EQ(real.size(), control->sizeHint());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, Controles,
    ::testing::Values(
        CasoControl{"lblLabels(2)", "QLabel", "Servidor", 180, 270, 1080, 270, "frmProceso"},
        CasoControl{"txtOrigenServidor", "QLineEdit", "", 1440, 210, 2325, 345, "frmProceso"},
        CasoControl{"lblLabels(0)", "QLabel", "&Usuario", 180, 615, 1080, 270, "frmProceso"},
        CasoControl{"txtOrigenUsuario", "QLineEdit", "", 1440, 600, 2325, 345, "frmProceso"},
        CasoControl{"lblLabels(1)", "QLabel", "&Contraseña", 180, 1005, 1080, 270, "frmProceso"},
        CasoControl{"txtOrigenContrasena", "QLineEdit", "", 1440, 990, 2325, 345, "frmProceso"},
        CasoControl{"cmdOrigenConectar", "QPushButton", "Conectar", 390, 1560, 1755, 465,
                    "frmProceso"},
        CasoControl{"lblLabels(6)", "QLabel", "Base &Origen", 180, 2250, 1080, 270, "frmProceso"},
        CasoControl{"cmbOrigenBase", "QComboBox", "", 1440, 2250, 2955, 315, "frmProceso"},
        CasoControl{"lblLabels(7)", "QLabel", "Base &Destino", 180, 2610, 1080, 270, "frmProceso"},
        CasoControl{"cmbDestinoBase", "QComboBox", "", 1440, 2610, 2955, 315, "frmProceso"},
        CasoControl{"cmdCrearBase", "QPushButton", "Crear Base", 4530, 2580, 1755, 375,
                    "frmProceso"},
        CasoControl{"Frame1", "QGroupBox", "Copiar", 60, 3120, 6855, 645, "frmProceso"},
        CasoControl{"chkEstructura", "QCheckBox", "Estructura", 540, 300, 1875, 225, "Frame1"},
        CasoControl{"chkDatos", "QCheckBox", "Datos", 4770, 300, 1815, 225, "Frame1"},
        CasoControl{"lblMsg", "QLabel", ".", 60, 3840, 6855, 315, "frmProceso"},
        CasoControl{"cmdCopiar", "QPushButton", "Copiar Base de datos", 180, 4290, 2175, 375,
                    "frmProceso"},
        CasoControl{"cmdSalir", "QPushButton", "Salir", 5130, 4290, 1755, 375, "frmProceso"},
        CasoControl{"imgLogo", "QLabel", "", 4830, 120, 1575, 1215, "frmProceso"},
        CasoControl{"lblCompanyProduct", "QLabel", "Orvel Data", 4590, 1410, 2025, 210,
                    "frmProceso", CasoControl::SeAjusta},
        CasoControl{"Label3", "QLabel", "www.orveldata.example", 4410, 1650, 2430, 240,
                    "frmProceso", CasoControl::SeAjustaADerecha},
        CasoControl{"Label1", "QLabel", "soporte@orveldata.example", 4680, 1980, 1950, 210,
                    "frmProceso", CasoControl::SeAjusta}),
    [](const ::testing::TestParamInfo<CasoControl> &info) {
        // Two controls whose names differed only in punctuation would get the same test name here,
        // which GoogleTest rejects.
        return nombreDeCaso(info.param.nombre);
    });

TEST_F(ConVentana, LaVentanaTieneSuTituloTamanoIconoYSaleCentrada)
{
    frmProceso &w = abrir();
    EXPECT_EQ(w.windowTitle(), "Orvel Data - Copia de base de datos");
    // The table's size is the client area's.
    EXPECT_EQ(w.geometry().size(), QSize(w.pixeles(6945), w.pixeles(4740)));
    EXPECT_FALSE(w.windowIcon().isNull());
    // The frame, title bar included, is what gets centred. One pixel of slack covers the rounding
    // when the window and the screen differ in parity.
    const QRect pantalla = w.screen()->geometry();
    EXPECT_NEAR(w.frameGeometry().center().x(), pantalla.center().x(), 1);
    EXPECT_NEAR(w.frameGeometry().center().y(), pantalla.center().y(), 1);
    // The platform's own frame: resizable, with minimise and maximise.
    EXPECT_FALSE(w.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    EXPECT_EQ(w.minimumSize(), QSize(0, 0));
}

TEST_F(ConVentana, QuinceTwipsSonUnPixelA96PuntosPorPulgada)
{
    frmProceso &w = abrir();
    // The figures below hold at 96 dots per inch alone; on another screen the test is skipped, not
    // failed.
    if (w.screen()->logicalDotsPerInch() != 96)
        GTEST_SKIP() << "la pantalla no tiene 96 puntos por pulgada";
    EXPECT_EQ(w.pixeles(1440), 96);
    // 6945 / 15 = 463 and 4740 / 15 = 316, both without remainder, so rounding plays no part in
    // the window's size.
    EXPECT_EQ(w.pixeles(6945), 463);
    EXPECT_EQ(w.pixeles(4740), 316);
}

TEST_F(ConVentana, ColoresDeLaVentanaElMarcoYLaLineaDeEstado)
{
    frmProceso &w = abrir();
    const QColor celeste(145, 200, 255);
    EXPECT_EQ(w.palette().color(QPalette::Window), celeste);
    EXPECT_EQ(w.Frame1->palette().color(QPalette::Window), celeste);
    // A child QLabel does not paint its palette's Window colour unless it fills its background, so
    // the black checked next would not be seen without this.
    EXPECT_TRUE(w.lblMsg->autoFillBackground());
    EXPECT_EQ(w.lblMsg->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(w.lblMsg->palette().color(QPalette::WindowText), QColor(255, 255, 0));
    EXPECT_TRUE(w.lblMsg->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(w.lblCompanyProduct->palette().color(QPalette::WindowText), QColor(Qt::black));
    // Transparent labels paint no background of their own.
    for (QLabel *l : {w.lblLabels[0], w.lblLabels[1], w.lblLabels[2], w.lblLabels[6],
                      w.lblLabels[7], w.lblCompanyProduct, w.Label3, w.Label1})
        EXPECT_FALSE(l->autoFillBackground()) << l->objectName().toStdString();
    EXPECT_TRUE(w.Label3->alignment() & Qt::AlignRight);
}

TEST_F(ConVentana, LetraArialNegritaEnTodosLosControles)
{
    frmProceso &w = abrir();
    // Lists the window's descendants but not the window itself. Qt builds some controls from inner
    // widgets, and those without a name are passed over.
    for (QWidget *c : w.findChildren<QWidget *>(QString(), Qt::FindChildrenRecursively)) {
        if (c->objectName().isEmpty())
            continue; // the parts of a control
        const QFont f = c->font();
        const qreal puntos = c == w.Label3 ? 9.75 : 8.25;
        EXPECT_DOUBLE_EQ(f.pointSizeF(), puntos) << c->objectName().toStdString();
        EXPECT_TRUE(f.bold()) << c->objectName().toStdString();
        // QFontInfo gives the font actually matched and not the one asked for. Liberation Sans is
        // accepted because it commonly stands in for Arial where Arial is not installed.
        const QString familia = QFontInfo(f).family();
        EXPECT_TRUE(familia == "Arial" || familia == "Liberation Sans")
            << c->objectName().toStdString() << ": " << familia.toStdString();
    }
    // Message boxes take the application's font.
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), 8.25);
    EXPECT_TRUE(QApplication::font().bold());
}

TEST_F(ConVentana, ContrasenaConAsteriscosCasillasMarcadasYLogo)
{
    frmProceso &w = abrir();
    EXPECT_EQ(w.txtOrigenContrasena->echoMode(), QLineEdit::Password);
    // Asks the style the box really uses, passing the box itself, so a style set for this widget
    // alone is taken into account. The hint is the character's code, hence the comparison with an
    // int.
    EXPECT_EQ(w.txtOrigenContrasena->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter,
                                                        nullptr, w.txtOrigenContrasena),
              int(u'*'));
    EXPECT_TRUE(w.chkEstructura->isChecked());
    EXPECT_TRUE(w.chkDatos->isChecked());
    EXPECT_TRUE(w.cmbOrigenBase->isEditable());
    EXPECT_TRUE(w.cmbDestinoBase->isEditable());
    EXPECT_FALSE(w.imgLogo->pixmap().isNull());
    EXPECT_TRUE(w.imgLogo->hasScaledContents());
    EXPECT_EQ(w.imgLogo->frameShape(), QFrame::Box);
    EXPECT_EQ(w.imgLogo->lineWidth(), 1);
}

// A click anywhere in a check box's rectangle, its right end included, toggles
// it: the whole rectangle is the control, not only its indicator and caption.
TEST_F(ConVentana, LasCasillasCambianConUnClicEnCualquierPuntoDeSuRectangulo)
{
    frmProceso &w = abrir();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    struct Casilla
    {
        QCheckBox *casilla;
        int izquierda, arriba, ancho, alto; // twips, inside Frame1
    };
    for (const Casilla &c : {Casilla{w.chkEstructura, 540, 300, 1875, 225},
                             Casilla{w.chkDatos, 4770, 300, 1815, 225}}) {
        SCOPED_TRACE(c.casilla->objectName().toStdString());
        EXPECT_EQ(c.casilla->geometry(),
                  QRect(w.pixeles(c.izquierda), w.pixeles(c.arriba), w.pixeles(c.ancho),
                        w.pixeles(c.alto)));
        // Close to the right edge at mid height: the columns run from 0 to width - 1, so width - 2
        // is the last but one, well past a short caption such as "Datos".
        const QPoint cercaDelBorde(c.casilla->width() - 2, c.casilla->height() / 2);
        const bool antes = c.casilla->isChecked();
        QTest::mouseClick(c.casilla, Qt::LeftButton, {}, cercaDelBorde);
        EXPECT_NE(c.casilla->isChecked(), antes);
        // The second click must undo the first, which shows that a click toggles the box and does
        // not merely set it.
        QTest::mouseClick(c.casilla, Qt::LeftButton, {}, cercaDelBorde);
        EXPECT_EQ(c.casilla->isChecked(), antes);
    }
}

// --- Keyboard ----------------------------------------------------------------

TEST_F(ConVentana, ElFocoEmpiezaEnSalirYRecorreElOrdenDeTabulacion)
{
    frmProceso &w = abrirActiva();
    ASSERT_EQ(conFoco(), w.cmdSalir);
    // The start, cmdSalir, is also the last entry, so the twelve Tabs go once round and prove that
    // the order closes on itself.
    const std::vector<QWidget *> orden = {
        w.cmbOrigenBase,     w.cmdOrigenConectar, w.txtOrigenUsuario,     w.txtOrigenContrasena,
        w.txtOrigenServidor, w.cmbDestinoBase,    w.cmdCrearBase,         w.cmdDestinoServidor,
        w.cmdCopiar,         w.chkEstructura,     w.chkDatos,             w.cmdSalir};
    for (QWidget *siguiente : orden) {
        // The key goes to the widget that really has the focus, which for a list is its inner edit
        // box; conFoco() then names the list for the comparison.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(conFoco(), siguiente)
            << "se esperaba " << siguiente->objectName().toStdString() << ", está en "
            << (conFoco() ? conFoco()->objectName().toStdString() : "nada");
    }
}

// An access key and the control that must have the focus after it. For the two lists, destino is
// the list and not its edit box, as conFoco() reports it.
struct CasoTecla
{
    const char *nombre;
    Qt::Key tecla;
    const char *destino;
};

class TeclasDeAcceso : public ConVentana, public ::testing::WithParamInterface<CasoTecla>
{
};

TEST_P(TeclasDeAcceso, LlevanCadaEtiquetaASuCampo)
{
    frmProceso &w = abrirActiva();
    // The letter is the one after the & in the label's caption: Alt+O for "Base &Origen". A label
    // takes no focus and hands it to its buddy, so a label without one would fail here.
    QTest::keyClick(&w, GetParam().tecla, Qt::AltModifier);
    ASSERT_NE(conFoco(), nullptr);
    EXPECT_EQ(conFoco()->objectName(), QString::fromLatin1(GetParam().destino));
}

INSTANTIATE_TEST_SUITE_P(
    Etiquetas, TeclasDeAcceso,
    ::testing::Values(CasoTecla{"Usuario", Qt::Key_U, "txtOrigenUsuario"},
                      CasoTecla{"Contrasena", Qt::Key_C, "txtOrigenContrasena"},
                      CasoTecla{"BaseOrigen", Qt::Key_O, "cmbOrigenBase"},
                      CasoTecla{"BaseDestino", Qt::Key_D, "cmbDestinoBase"}),
    [](const ::testing::TestParamInfo<CasoTecla> &info) { return std::string(info.param.nombre); });

TEST_F(ConVentana, NingunaEtiquetaNiElMarcoTomanElFoco)
{
    frmProceso &w = abrir();
    for (QWidget *c :
         {static_cast<QWidget *>(w.lblMsg), static_cast<QWidget *>(w.Frame1),
          static_cast<QWidget *>(w.imgLogo), static_cast<QWidget *>(w.lblCompanyProduct),
          static_cast<QWidget *>(w.Label3), static_cast<QWidget *>(w.Label1)})
        EXPECT_EQ(c->focusPolicy(), Qt::NoFocus) << c->objectName().toStdString();
}

// --- Status line -------------------------------------------------------------

// Notes what the status line showed each time it was painted.
class Pintadas : public QObject
{
public:
    QStringList textos;
    bool eventFilter(QObject *objeto, QEvent *evento) override
    {
        if (evento->type() == QEvent::Paint)
            textos.append(static_cast<QLabel *>(objeto)->text());
        // False lets the event go on to the label; true would swallow the paint and the line would
        // not be drawn.
        return false;
    }
};

TEST_F(ConVentana, LaLineaDeEstadoMuestraElUltimoMensajeAlMomento)
{
    frmProceso &w = abrir();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Serves the paints still pending from showing the window, so that they are not noted as
    // answers to the messages below.
    QCoreApplication::processEvents();
    Pintadas pintadas;
    w.lblMsg->installEventFilter(&pintadas);

    // No event loop runs between the messages, as inside a long action.
    w.mostrarMensaje(QStringLiteral("Conectando..."));
    // The list must match exactly: the message was painted once, and inside the call itself, as
    // nothing else has run since.
    EXPECT_EQ(pintadas.textos, QStringList{"Conectando..."});
    w.mostrarMensaje(QStringLiteral("Copiando tabla clientes"));
    EXPECT_EQ(pintadas.textos, (QStringList{"Conectando...", "Copiando tabla clientes"}));
    EXPECT_EQ(w.lblMsg->text(), "Copiando tabla clientes");

    // It keeps its last message until the next one.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.lblMsg->text(), "Copiando tabla clientes");
    // The filter is a local object, so it is taken off before it goes out of scope.
    w.lblMsg->removeEventFilter(&pintadas);
}

// Notes the text and the band the status line showed each time it was painted.
class PasosPintados : public QObject
{
public:
    std::vector<std::pair<QString, double>> pasos;
    bool eventFilter(QObject *objeto, QEvent *evento) override
    {
        if (evento->type() == QEvent::Paint) {
            auto *linea = static_cast<LineaDeEstado *>(objeto);
            pasos.emplace_back(linea->text(), linea->fraccion());
        }
        return false;
    }
};

// At the paint rate, as through an action, a run of small tables gives far
// more steps than are painted: whatever is painted is one step's message
// with that step's own band (each band is given just before its message),
// and what the line shows in the end, and when a box opens, is the last.
TEST_F(ConVentana, AlRitmoDePinturaCadaPinturaEsUnPasoEnteroYElUltimoQuedaALaVista)
{
    frmProceso &w = abrir();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    PasosPintados pintados;
    w.lblMsg->installEventFilter(&pintados);

    // The band that belongs to each text. It starts with the window's initial "." and its band of
    // -1, in case that is painted before the first step.
    std::map<QString, double> bandaDe{{QStringLiteral("."), -1.0}};
    w.lblMsg->alRitmoDePintura(true);
    for (int i = 0; i < 300; ++i) {
        const QString texto = QStringLiteral("Insertando datos t%1").arg(i);
        // Seven bands in turn, from 0 to 6/7, so two consecutive steps never share one and a mix
        // of neighbours is caught: step 10 has 3/7 and step 11 has 4/7.
        bandaDe[texto] = (i % 7) / 7.0;
        w.lblMsg->fijarFraccion(bandaDe[texto]);
        w.mostrarMensaje(texto);
        // Now and then the events are served, as in a wait for the server.
        if (i % 25 == 0)
            QTest::qWait(20);
    }
    // A box opens with the line's last step still held.
    w.mostrarMensaje(QStringLiteral("Penultimo"));
    // Follows at once, with no events served in between, so it may still be waiting for its turn
    // to be painted when the box opens.
    w.mostrarMensaje(QStringLiteral("Ultimo"));
    // No new band was given for these two messages, so they keep that of step 299: 299 % 7 is 5,
    // hence 5/7.
    bandaDe[QStringLiteral("Penultimo")] = bandaDe[QStringLiteral("Ultimo")] =
        bandaDe[QStringLiteral("Insertando datos t299")];
    QString pintadoAlAbrir;
    // Queued before the box opens and run by the box's own event loop. It notes what had been
    // painted by then, before closing the box makes the window paint again.
    QTimer::singleShot(0, [&] {
        if (!pintados.pasos.empty())
            pintadoAlAbrir = pintados.pasos.back().first;
        if (auto *cuadro = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            cuadro->done(0);
    });
    w.mostrarAdvertencia(QStringLiteral("Proceso terminado"));
    w.lblMsg->alRitmoDePintura(false);
    w.lblMsg->removeEventFilter(&pintados);

    EXPECT_EQ(pintadoAlAbrir.toStdString(), "Ultimo");
    ASSERT_FALSE(pintados.pasos.empty());
    for (const auto &[texto, banda] : pintados.pasos) {
        // The text must be known before its band is looked up: operator[] would add an unknown
        // text with a band of 0 and hide the fault.
        ASSERT_TRUE(bandaDe.count(texto)) << texto.toStdString();
        // An exact comparison of doubles is right here, since the band is expected back as it was
        // given, with no arithmetic on it.
        EXPECT_EQ(banda, bandaDe[texto]) << texto.toStdString();
    }
    EXPECT_EQ(pintados.pasos.back().first.toStdString(), "Ultimo");
    EXPECT_EQ(w.lblMsg->text(), "Ultimo");
    EXPECT_EQ(w.lblMsg->fraccion(), bandaDe[QStringLiteral("Ultimo")]);
}

// --- Message boxes -------------------------------------------------------------

struct CasoCuadro
{
    const char *nombre;
    std::function<Interfaz::Respuesta(frmProceso &)> mostrar;
    QMessageBox::Icon icono;
    QStringList botones; // their texts, in Spanish
    QString porOmision;  // the default button's text
    QString pulsar;      // the button the user presses
    // For boxes that return nothing this is No, the fixed value sinRespuesta() gives.
    Interfaz::Respuesta respuesta;
};

class Cuadros : public ConVentana, public ::testing::WithParamInterface<CasoCuadro>
{
};

TEST_P(Cuadros, ModalesConTituloOrveldataIconoYBotonesEnEspanol)
{
    if (!traducido)
        GTEST_SKIP() << "no se encontró qtbase_es.qm (paquete qt6-translations-l10n)";
    const CasoCuadro &caso = GetParam();
    frmProceso &w = abrir();
    w.show();

    bool visto = false;
    QString titulo, texto, omision;
    QStringList botones;
    QMessageBox::Icon icono = QMessageBox::NoIcon;
    Qt::WindowModality modalidad = Qt::NonModal;
    // Must be queued before the box is opened, because mostrar() does not return until the box
    // closes. What is seen is copied into locals, as the box may be gone by the time it is
    // checked.
    QTimer::singleShot(0, [&] {
        auto *cuadro = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!cuadro)
            return;
        visto = true;
        titulo = cuadro->windowTitle();
        texto = cuadro->text();
        icono = cuadro->icon();
        modalidad = cuadro->windowModality();
        omision =
            cuadro->defaultButton() ? cuadro->defaultButton()->text().remove(u'&') : QString();
        QAbstractButton *elegido = nullptr;
        for (QAbstractButton *b : cuadro->buttons()) {
            // The access key mark is removed, so a button whose text is "&Aceptar" compares as
            // "Aceptar".
            const QString t = b->text().remove(u'&');
            botones.append(t);
            if (t == caso.pulsar)
                elegido = b;
        }
        // Without the wanted button the box is still closed, so the test goes on to fail at the
        // list of buttons instead of hanging.
        if (elegido)
            elegido->click();
        else
            cuadro->done(0);
    });
    const Interfaz::Respuesta r = caso.mostrar(w);

    ASSERT_TRUE(visto) << "no apareció ningún cuadro modal";
    EXPECT_EQ(titulo, "orveldata");
    EXPECT_EQ(texto, "Texto del cuadro");
    EXPECT_EQ(icono, caso.icono);
    EXPECT_EQ(modalidad, Qt::ApplicationModal);
    // Both lists are sorted because the order of the buttons in a QMessageBox depends on the
    // platform.
    botones.sort();
    QStringList esperados = caso.botones;
    esperados.sort();
    EXPECT_EQ(botones, esperados);
    EXPECT_EQ(omision, caso.porOmision);
    EXPECT_EQ(r, caso.respuesta);
}

// Gives the methods that return nothing the shape CasoCuadro::mostrar needs, by calling the one
// passed in and answering a fixed No.
Interfaz::Respuesta sinRespuesta(void (frmProceso::*m)(const QString &), frmProceso &w)
{
    (w.*m)(QStringLiteral("Texto del cuadro"));
    return Interfaz::Respuesta::No;
}

using R = Interfaz::Respuesta;

// Among the questions, the default and the pressed button differ in some rows, so an answer taken
// from the default instead of the click would fail.
INSTANTIATE_TEST_SUITE_P(
    Estilos, Cuadros,
    ::testing::Values(
        CasoCuadro{
            "PreguntaSiPorOmisionContestaSi",
            [](frmProceso &w) { return w.preguntar(QStringLiteral("Texto del cuadro"), R::Si); },
            QMessageBox::Question,
            {"Sí", "No"},
            "Sí",
            "Sí",
            R::Si},
        CasoCuadro{
            "PreguntaNoPorOmisionContestaSi",
            [](frmProceso &w) { return w.preguntar(QStringLiteral("Texto del cuadro"), R::No); },
            QMessageBox::Question,
            {"Sí", "No"},
            "No",
            "Sí",
            R::Si},
        CasoCuadro{
            "PreguntaContestaNo",
            [](frmProceso &w) { return w.preguntar(QStringLiteral("Texto del cuadro"), R::Si); },
            QMessageBox::Question,
            {"Sí", "No"},
            "Sí",
            "No",
            R::No},
        CasoCuadro{"CertificadoNoPorOmisionContestaSi",
                   [](frmProceso &w) {
                       // This call takes no default from its caller: the box itself must offer No,
                       // so that pressing Enter does not accept a certificate.
                       return w.confiarEnCertificado(QStringLiteral("Texto del cuadro"));
                   },
                   QMessageBox::Question,
                   {"Sí", "No"},
                   "No",
                   "Sí",
                   R::Si},
        CasoCuadro{"Error",
                   [](frmProceso &w) { return sinRespuesta(&frmProceso::mostrarError, w); },
                   QMessageBox::Critical,
                   {"Aceptar"},
                   "Aceptar",
                   "Aceptar",
                   R::No},
        CasoCuadro{"Advertencia",
                   [](frmProceso &w) { return sinRespuesta(&frmProceso::mostrarAdvertencia, w); },
                   QMessageBox::Warning,
                   {"Aceptar"},
                   "Aceptar",
                   "Aceptar",
                   R::No},
        CasoCuadro{"Informacion",
                   [](frmProceso &w) { return sinRespuesta(&frmProceso::mostrarInformacion, w); },
                   QMessageBox::Information,
                   {"Aceptar"},
                   "Aceptar",
                   "Aceptar",
                   R::No},
        CasoCuadro{"AceptarSinIcono",
                   [](frmProceso &w) { return sinRespuesta(&frmProceso::mostrarAceptar, w); },
                   QMessageBox::NoIcon,
                   {"Aceptar"},
                   "Aceptar",
                   "Aceptar",
                   R::No}),
    [](const ::testing::TestParamInfo<CasoCuadro> &info) {
        return std::string(info.param.nombre);
    });

// --- Cursor, enabling, lists -------------------------------------------------

// The mark beside the server box: shown with its reason as the tooltip, right
// of the box and clear of it, and gone when the reason is.
TEST_F(ConVentana, LaMarcaDelEnlaceVaJuntoAlServidorConSuMotivo)
{
    frmProceso &w = abrir();
    w.show();
    EXPECT_FALSE(w.imgEnlace->isVisible());
    w.marcarEnlace(QStringLiteral("La conexion con el servidor no va cifrada"));
    EXPECT_TRUE(w.imgEnlace->isVisible());
    EXPECT_EQ(w.imgEnlace->toolTip(), QStringLiteral("La conexion con el servidor no va cifrada"));
    // The mark is compared with the server box as laid out: it starts past its right edge and
    // above its bottom, and must not run into the logo beside it.
    const QRect caja = w.txtOrigenServidor->geometry();
    EXPECT_GT(w.imgEnlace->geometry().left(), caja.right());
    EXPECT_LT(w.imgEnlace->geometry().top(), caja.bottom());
    EXPECT_FALSE(w.imgEnlace->geometry().intersects(w.imgLogo->geometry()));
    // An empty reason is the way to take the mark away; there is no separate call for it here.
    w.marcarEnlace({});
    EXPECT_FALSE(w.imgEnlace->isVisible());
}

TEST_F(ConVentana, RelojDeArenaYCursorNormal)
{
    frmProceso &w = abrir();
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    w.relojDeArena();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Asked for twice and undone once on purpose. Qt keeps override cursors on a stack, so a
    // second one pushed without care would leave the hourglass after cursorNormal().
    w.relojDeArena();
    w.cursorNormal();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ConVentana, DeshabilitadaNingunControlAceptaEntrada)
{
    frmProceso &w = abrir();
    w.habilitarVentana(false);
    // Controls of different kinds, and one inside Frame1, so that disabling must reach nested
    // children as well.
    for (QWidget *c :
         {static_cast<QWidget *>(w.cmdSalir), static_cast<QWidget *>(w.txtOrigenServidor),
          static_cast<QWidget *>(w.cmbDestinoBase), static_cast<QWidget *>(w.chkDatos),
          static_cast<QWidget *>(w.cmdCopiar)})
        EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    w.habilitarVentana(true);
    EXPECT_TRUE(w.cmdSalir->isEnabled());
    EXPECT_TRUE(w.chkDatos->isEnabled());
}

TEST_F(ConVentana, LasListasSeLlenanSinCambiarElTextoEscrito)
{
    frmProceso &w = abrir();
    using L = Interfaz::Lista;
    // The text is set while the list is still empty. A QComboBox makes the first item added to an
    // empty list its current one, so without care "master" would replace "pubs".
    w.fijarTexto(L::Origen, QStringLiteral("pubs"));
    w.agregar(L::Origen, QStringLiteral("master"));
    w.agregar(L::Origen, QStringLiteral("pubs"));
    EXPECT_EQ(w.entradas(L::Origen), (QStringList{"master", "pubs"}));
    EXPECT_EQ(w.texto(L::Origen), "pubs");
    EXPECT_EQ(w.cmbOrigenBase->currentText(), "pubs");

    w.vaciar(L::Destino);
    w.agregar(L::Destino, QStringLiteral("tempdb"));
    // The same rule for an empty text: the first entry must not be taken as the user's choice.
    EXPECT_EQ(w.texto(L::Destino), "");
    EXPECT_EQ(w.entradas(L::Destino), QStringList{"tempdb"});
    EXPECT_TRUE(w.entradas(L::Origen).size() == 2);

    // Emptying a list clears its text as well as its entries, unlike filling it, which leaves the
    // text alone.
    w.vaciar(L::Origen);
    EXPECT_TRUE(w.entradas(L::Origen).isEmpty());
    EXPECT_EQ(w.texto(L::Origen), "");
}

// --- Load ----------------------------------------------------------------------

TEST_F(ConVentana, PrimerArranqueCamposVacios)
{
    frmProceso &w = abrir();
    EXPECT_TRUE(w.txtOrigenServidor->text().isEmpty());
    EXPECT_TRUE(w.txtOrigenUsuario->text().isEmpty());
    EXPECT_TRUE(w.txtOrigenContrasena->text().isEmpty());
    EXPECT_TRUE(w.cmbOrigenBase->currentText().isEmpty());
    EXPECT_TRUE(w.cmbDestinoBase->currentText().isEmpty());
    // Opening the window makes no connection: there are no collations yet and no server object.
    EXPECT_EQ(w.colCollates.Count(), 0);
    EXPECT_EQ(w.oServidor, nullptr);
}

TEST_F(ConVentana, AlCargarRestauraLoGuardadoYNadaDeConexion)
{
    configuracion->escribir("origen", "server", "mariadb://127.0.0.1:3307");
    configuracion->escribir("origen", "usuario", "operador");
    configuracion->escribir("origen", "contrasena", "clave del operador");
    configuracion->escribir("origen", "base", "ventas");
    // Written as "destino" although restaurarCampos() asks for "Destino"; the store compares names
    // without regard to case, so the value is still found.
    configuracion->escribir("destino", "base", "ventas_copia");
    // A section the window must not read. Its values differ from those under "origen", so a mix-up
    // would show in the fields below.
    configuracion->escribir("conexion", "server", "otro-servidor");
    configuracion->escribir("conexion", "usuario", "otro-usuario");
    configuracion->escribir("conexion", "contrasena", "otra clave");

    frmProceso &w = abrir();
    EXPECT_EQ(w.txtOrigenServidor->text(), "mariadb://127.0.0.1:3307");
    EXPECT_EQ(w.txtOrigenUsuario->text(), "operador");
    EXPECT_EQ(w.txtOrigenContrasena->text(), "clave del operador");
    EXPECT_EQ(w.cmbOrigenBase->currentText(), "ventas");
    EXPECT_EQ(w.cmbDestinoBase->currentText(), "ventas_copia");
    // Restoring sets only the text of the lists.
    EXPECT_EQ(w.cmbOrigenBase->count(), 0);
    EXPECT_EQ(w.cmbDestinoBase->count(), 0);
}

// --- The end -------------------------------------------------------------------

TEST_F(ConVentana, SalirTerminaLaAplicacion)
{
    frmProceso &w = abrir();
    w.show();
    QTest::mouseClick(w.cmdSalir, Qt::LeftButton);
    // Exactly one: the button also hides the window, and the two together must not end the
    // application twice.
    EXPECT_EQ(terminaciones, 1);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(ConVentana, CerrarLaVentanaTerminaLaAplicacionYNuncaSeRechaza)
{
    frmProceso &w = abrir();
    w.show();
    QCloseEvent cierre;
    // Sent directly and not through close(), so that the test can read from the event itself
    // whether the window accepted it. sendEvent() returns once it has been handled.
    QApplication::sendEvent(&w, &cierre);
    EXPECT_TRUE(cierre.isAccepted());
    EXPECT_EQ(terminaciones, 1);
}

TEST_F(ConVentana, CerrarConLaVentanaDeshabilitadaTambienTermina)
{
    frmProceso &w = abrir();
    w.show();
    // As during a long action: disabling stops the controls but must not stop the window from
    // closing.
    w.habilitarVentana(false);
    EXPECT_TRUE(w.close());
    EXPECT_EQ(terminaciones, 1);
}

// The real end: the application's event loop returns.
struct CasoFin
{
    const char *nombre;
    // A plain function pointer, so the lambdas in the table must capture nothing.
    void (*pedir)(frmProceso &);
};

class FinDeLaAplicacion : public ConVentana, public ::testing::WithParamInterface<CasoFin>
{
};

// Runs the application's real event loop and expects the window to end it with code 0. The window
// is built without abrir(), which would put the counter in place of the real ending.
TEST_P(FinDeLaAplicacion, ElBucleDeEventosTermina)
{
    // This window ends the application its own way.
    auto ventanaReal = std::make_unique<frmProceso>(*configuracion);
    ventanaReal->show();
    frmProceso *real = ventanaReal.get();
    auto pedir = GetParam().pedir;
    // Queued now and served once exec() is running, since a request to quit made before the loop
    // starts would have no effect. With the window as context, the call is dropped if the window
    // is gone.
    QTimer::singleShot(0, real, [real, pedir] { pedir(*real); });
    // Should the window not end the loop, this ends it with another code so the
    // test fails instead of hanging.
    QTimer guarda;
    guarda.setSingleShot(true);
    QObject::connect(&guarda, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    // Thirty seconds is a ceiling for a failure and not a wait: when the window ends the loop,
    // exec() returns at once.
    guarda.start(30000);
    EXPECT_EQ(QApplication::exec(), 0);
    // The window object is still alive here, held by ventanaReal, so closing it must have hidden
    // it.
    EXPECT_FALSE(real->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Peticiones, FinDeLaAplicacion,
    ::testing::Values(CasoFin{"BotonSalir", [](frmProceso &w) { w.cmdSalir->click(); }},
                      CasoFin{"CuadroDeCierre", [](frmProceso &w) { w.close(); }}),
    [](const ::testing::TestParamInfo<CasoFin> &info) { return std::string(info.param.nombre); });

} // namespace

namespace {

// "Crear Base" before any connect reaches the creation, which answers with a
// box and never asks for the new database.
TEST_F(ConVentana, CrearBaseSinConexionAvisaYNoPideLaBase)
{
    frmProceso &w = abrir();
    w.show();
    int pedidas = 0;
    // Stands in for the dialog that asks for the new database. It counts the calls and returns an
    // empty optional, so a call made by mistake does not block the test.
    w.pedirBase = [&pedidas] {
        ++pedidas;
        return std::optional<DatosNuevaBase>();
    };
    bool visto = false;
    QMessageBox::Icon icono = QMessageBox::NoIcon;
    QString titulo;
    QTimer::singleShot(0, [&] {
        if (auto *cuadro = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            visto = true;
            icono = cuadro->icon();
            titulo = cuadro->windowTitle();
            cuadro->done(0);
        }
    });
    // Returns only after the box has been closed by the timer above, so the values can be checked
    // straight away.
    w.cmdCrearBase->click();
    EXPECT_TRUE(visto);
    EXPECT_EQ(icono, QMessageBox::Information);
    EXPECT_EQ(titulo, "orveldata");
    EXPECT_EQ(pedidas, 0);
}

// A click while another action is still inside its own click (here the copy
// waiting at its confirmation) starts nothing: each action runs to its end.
TEST_F(ConVentana, UnClicDuranteOtraAccionNoEmpiezaOtra)
{
    frmProceso &w = abrir();
    w.show();
    int pedidas = 0;
    w.pedirBase = [&pedidas] {
        ++pedidas;
        return std::optional<DatosNuevaBase>();
    };
    // The confirmation's handler clicks the other buttons; a second timer
    // answers No to any box that opens meanwhile, so a second action that did
    // start shows up as a count rather than a hang.
    int cuadros = 0;
    // Empty until the first box is seen. The watching timer compares against it so as not to
    // answer the confirmation itself.
    QMessageBox *confirmacion = nullptr;
    QTimer atento;
    atento.setInterval(5);
    QObject::connect(&atento, &QTimer::timeout, [&] {
        auto *cuadro = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Passes over the confirmation and a box already answered. The mark is needed because the
        // timer may fire again before a box that was told to close has gone, which would count it
        // twice.
        if (!cuadro || cuadro == confirmacion || cuadro->property("visto").toBool())
            return;
        cuadro->setProperty("visto", true);
        ++cuadros;
        cuadro->done(QMessageBox::No);
    });
    QTimer::singleShot(0, [&] {
        confirmacion = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!confirmacion)
            return;
        ++cuadros;
        // Started before the clicks: a second action that did start would sit inside its own box,
        // within click(), and the lines after it would not run until that box was answered.
        atento.start();
        w.cmdOrigenConectar->click();
        w.cmdCrearBase->click();
        w.cmdCopiar->click();
        // Answering No ends the copy that was waiting, and lets the outer click return.
        confirmacion->done(QMessageBox::No);
    });
    w.cmdCopiar->click();
    atento.stop();
    // Just the copy's own confirmation. Each further action that opened a box would add one.
    EXPECT_EQ(cuadros, 1);
    // Still the window's initial text: neither the refused copy nor the ignored clicks left a
    // message.
    EXPECT_EQ(w.lblMsg->text(), ".");
    EXPECT_EQ(pedidas, 0);
}

// Closing the window while an action waits in one of its boxes ends the
// process there and then: the action does not go on behind a hidden window.
TEST_F(ConVentana, CerrarEnMedioDeUnaAccionTerminaElProcesoAlMomento)
{
    // In this style the child process starts the test program afresh and runs this test up to the
    // statement, instead of continuing from a bare fork, which is unreliable once a program has
    // other threads. GoogleTest restores the flag after the test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, with a window of its own that keeps the real ending. The
    // close comes while the click waits in the "Crear Base" box. Code 0 means the process ended
    // there; code 3 would mean that the click returned and the action went on.
    EXPECT_EXIT(
        {
            frmProceso w(*configuracion);
            w.show();
            QTimer::singleShot(0, &w, [&w] { w.close(); });
            w.cmdCrearBase->click();
            // Only reached if the close did not end the process.
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
