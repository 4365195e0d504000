/*
 * Tests the dialog that asks for a new database's name and its two file paths: its layout, its
 * focus order, and what pedirNuevaBase returns for each way of closing it. That call blocks until
 * the dialog closes, so a test first calls cuandoAparezca, whose timer runs in the dialog's own
 * event loop and works the fields and buttons from inside. A warning box blocks in the same way,
 * so responderCuadro must be called before the click that opens it. What the callbacks see is kept
 * in local variables and checked once the dialog is gone.
 */
#include "frmBase.h"

#include <QApplication>
#include <QFontInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The tooltip expected on both path fields, with the same wording as the two labels under them.
const QString kPorOmision = QStringLiteral("Deje este campo vacio si quiere el valor por omision");

// Needs the application object to exist, so it is called from inside the tests and not while
// static data is being built.
qreal ppp()
{
    return QGuiApplication::primaryScreen()->logicalDotsPerInch();
}

// A twip is 1/1440 of an inch. At 96 dots per inch a pixel is 15 twips, so a height of 345 gives
// 23.
int px(int twips)
{
    return qRound(twips * ppp() / 1440.0);
}

// Waits, through the event loop, for a modal window that `es` accepts and
// hands it to `accion`. Gives up after about ten seconds, closing whatever
// modal window is up so that the test fails instead of hanging.
void cuandoAparezca(std::function<bool(QWidget *)> es, std::function<void(QWidget *)> accion)
{
    // It has no parent; whichever way the wait ends, it deletes itself.
    auto *reloj = new QTimer;
    // Shared because the lambda holds its captures as constant copies, and a plain number could
    // not be increased from one tick to the next.
    auto vueltas = std::make_shared<int>(0);
    reloj->setInterval(10);
    // Copies both functions, since cuandoAparezca returns long before the first tick. Whatever the
    // caller's functions hold by reference must still be alive then.
    QObject::connect(reloj, &QTimer::timeout, [=] {
        QWidget *w = QApplication::activeModalWidget();
        if (w && es(w)) {
            // Stopped before the action runs: the action may click a button that opens another
            // modal window, whose event loop would let this timer fire again.
            reloj->stop();
            reloj->deleteLater();
            accion(w);
        } else if (++*vueltas > 1000) {
            reloj->stop();
            reloj->deleteLater();
            ADD_FAILURE() << "the expected modal window never opened";
            // Closing the window ends the call that was blocked on it, and the test can go on to
            // its own checks.
            if (w)
                w->close();
        }
    });
    reloj->start();
}

bool esFrmBase(QWidget *w)
{
    return qobject_cast<frmBase *>(w) != nullptr;
}

// While a box is open over the dialog it is the active modal window, so this tells the box from
// the form behind it.
bool esCuadro(QWidget *w)
{
    return qobject_cast<QMessageBox *>(w) != nullptr;
}

// A count of 0 after the test means that no box was answered.
struct Cuadro
{
    QString titulo, texto;
    QMessageBox::Icon icono = QMessageBox::NoIcon;
    int veces = 0;
};

// Reads the box that opens and answers it with its OK button.
void responderCuadro(Cuadro &visto)
{
    cuandoAparezca(esCuadro, [&visto](QWidget *w) {
        auto *cuadro = qobject_cast<QMessageBox *>(w);
        visto.titulo = cuadro->windowTitle();
        visto.texto = cuadro->text();
        visto.icono = cuadro->icon();
        ++visto.veces;
        cuadro->button(QMessageBox::Ok)->click();
    });
}

// ---- Layout -----------------------------------------------------------

enum class Fuente { CamposNegrita, Ventana };

struct Control
{
    // The name findChild looks up, and also the name of the test case.
    const char *nombre; // object name
    const char *texto;  // caption or initial text
    int izquierda, arriba, ancho, alto; // twips
    Fuente fuente;
    bool ajustaTexto; // sizes itself to its text from its top-left corner
};

// Kept in twips so that the table does not depend on the screen; each test converts to pixels when
// it runs. For the two labels that fit their text, the width and height given here are not
// checked.
const Control kControles[] = {
    {"lblLabels_3", "Nombre", 60, 360, 1320, 270, Fuente::CamposNegrita, false},
    {"txtNombre", "", 1485, 300, 2325, 345, Fuente::CamposNegrita, false},
    {"lblLabels_5", "Archivo Datos", 60, 705, 1320, 270, Fuente::CamposNegrita, false},
    {"txtFileData", "", 1485, 690, 6405, 345, Fuente::CamposNegrita, false},
    {"Label1", "Deje este campo vacio si quiere el valor por omision", 1470, 1080, 3660, 195,
     Fuente::Ventana, true},
    {"lblLabels_0", "Archivo LOG", 60, 1335, 1320, 270, Fuente::CamposNegrita, false},
    {"txtFileLog", "", 1485, 1320, 6405, 345, Fuente::CamposNegrita, false},
    {"Label2", "Deje este campo vacio si quiere el valor por omision", 1470, 1740, 3660, 195,
     Fuente::Ventana, true},
    {"cmdAceptar", "Aceptar", 4260, 2190, 1755, 465, Fuente::Ventana, false},
    {"cmdSalir", "Salir", 6120, 2190, 1755, 465, Fuente::Ventana, false},
};

// Tries the kinds of control the table holds; another kind gives an empty string.
QString textoDe(QWidget *w)
{
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *t = qobject_cast<QLineEdit *>(w))
        return t->text();
    if (auto *b = qobject_cast<QPushButton *>(w))
        return b->text();
    return {};
}

void PrintTo(const Control &c, std::ostream *os)
{
    *os << c.nombre;
}

class DisposicionFrmBase : public ::testing::TestWithParam<Control>
{
};

TEST_P(DisposicionFrmBase, TextoLugarYFuente)
{
    const Control &c = GetParam();
    frmBase forma;
    auto *w = forma.findChild<QWidget *>(QString::fromLatin1(c.nombre));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(textoDe(w), QString::fromUtf8(c.texto));
    EXPECT_EQ(w->pos(), QPoint(px(c.izquierda), px(c.arriba)));
    if (c.ajustaTexto) {
        // Sized to the text: all of it shows on one line.
        const QFontMetrics medidas(w->font());
        EXPECT_GE(w->width(), medidas.horizontalAdvance(textoDe(w)));
        EXPECT_GE(w->height(), medidas.height());
        // Less than or equal to two lines' height, together with a width that holds the whole
        // text, rules out a label that wrapped.
        EXPECT_LE(w->height(), 2 * medidas.height());
    } else {
        EXPECT_EQ(w->size(), QSize(px(c.ancho), px(c.alto)));
    }

    // QFontInfo tells which font the system really found, while the widget's own font only tells
    // what was asked for.
    const QFontInfo fuente(w->font());
    EXPECT_EQ(fuente.family(), QStringLiteral("Liberation Sans")); // what Arial resolves to
    EXPECT_DOUBLE_EQ(w->font().pointSizeF(), 8.25);
    EXPECT_EQ(w->font().bold(), c.fuente == Fuente::CamposNegrita);
    if (auto *l = qobject_cast<QLabel *>(w)) {
        EXPECT_FALSE(l->autoFillBackground()) << "labels are transparent";
    }
}

INSTANTIATE_TEST_SUITE_P(Controles, DisposicionFrmBase, ::testing::ValuesIn(kControles),
                         [](const ::testing::TestParamInfo<Control> &i) {
                             return std::string(i.param.nombre);
                         });

// The size leaves out the window frame: 8040 by 2865 twips is 536 by 191 pixels at 96 dots per
// inch.
TEST(FrmBase, VentanaTituloTamanoFondoEIcono)
{
    frmBase forma;
    EXPECT_EQ(forma.windowTitle(), QStringLiteral("Nueva Base de datos"));
    EXPECT_EQ(forma.size(), QSize(px(8040), px(2865))); // the inside of the frame
    EXPECT_TRUE(forma.autoFillBackground());
    EXPECT_EQ(forma.palette().color(QPalette::Window), QColor(145, 200, 255));
    EXPECT_FALSE(forma.windowIcon().isNull());
    EXPECT_FALSE(forma.bSucess);
    const Qt::WindowFlags marco = forma.windowFlags();
    EXPECT_TRUE(marco.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(marco.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(marco.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(marco.testFlag(Qt::WindowContextHelpButtonHint));
}

// Equal cache keys mean that the dialog shares the parent's icon itself, not another one that
// looks like it.
TEST(FrmBase, TomaElIconoDeLaVentanaPrincipal)
{
    QWidget principal;
    QPixmap dibujo(16, 16);
    dibujo.fill(Qt::red);
    principal.setWindowIcon(QIcon(dibujo));
    frmBase forma(&principal);
    EXPECT_EQ(forma.windowIcon().cacheKey(), principal.windowIcon().cacheKey());
}

// Fixed pixel numbers, to check the conversion without going through px: 6405 / 15 = 427 wide and
// 1485 / 15 = 99 from the left. The font's 8.25 points give 8.25 * 96 / 72 = 11 pixels.
TEST(FrmBase, QuinceTwipsPorPixelA96Ppp)
{
    if (ppp() != 96.0)
        GTEST_SKIP() << "the screen is not at 96 dpi";
    frmBase forma;
    EXPECT_EQ(forma.size(), QSize(536, 191));
    EXPECT_EQ(forma.txtFileData->geometry(), QRect(99, 46, 427, 23));
    EXPECT_EQ(forma.cmdSalir->geometry(), QRect(408, 146, 117, 31));
    EXPECT_EQ(QFontInfo(forma.txtNombre->font()).pixelSize(), 11);
}

// The index is the number at the end of the object's name, so 3, 5 and 0 exist; an index without a
// label gives null.
TEST(FrmBase, ArrayDeEtiquetasPorIndice)
{
    frmBase forma;
    ASSERT_NE(forma.lblLabels(3), nullptr);
    ASSERT_NE(forma.lblLabels(5), nullptr);
    ASSERT_NE(forma.lblLabels(0), nullptr);
    EXPECT_EQ(forma.lblLabels(3)->text(), QStringLiteral("Nombre"));
    EXPECT_EQ(forma.lblLabels(5)->text(), QStringLiteral("Archivo Datos"));
    EXPECT_EQ(forma.lblLabels(0)->text(), QStringLiteral("Archivo LOG"));
    EXPECT_EQ(forma.lblLabels(1), nullptr);
}

TEST(FrmBase, AyudasEnLasDosRutas)
{
    frmBase forma;
    EXPECT_EQ(forma.txtFileData->toolTip(), kPorOmision);
    EXPECT_EQ(forma.txtFileLog->toolTip(), kPorOmision);
    EXPECT_TRUE(forma.txtNombre->toolTip().isEmpty());
}

// One pixel of slack, because the space left over may be odd: a frame 191 high on a screen of 1080
// leaves 889, which cannot be split evenly.
TEST(FrmBase, CentradaEnLaPantalla)
{
    frmBase forma;
    forma.show();
    const QRect pantalla = forma.screen()->geometry();
    const QRect marco = forma.frameGeometry();
    EXPECT_LE(std::abs(marco.center().x() - pantalla.center().x()), 1);
    EXPECT_LE(std::abs(marco.center().y() - pantalla.center().y()), 1);
}

// ---- Focus ------------------------------------------------------------

TEST(FrmBase, ElFocoEmpiezaEnElNombreYSigueElOrdenDeTabulacion)
{
    frmBase forma;
    forma.show();
    // The focus is only looked at once the window is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&forma));
    EXPECT_EQ(forma.focusWidget(), forma.txtNombre);

    // Starts after the name field and ends on it again, so the five steps prove that the tab order
    // closes its circle.
    const QWidget *orden[] = {forma.txtFileData, forma.txtFileLog, forma.cmdAceptar,
                              forma.cmdSalir, forma.txtNombre};
    for (const QWidget *siguiente : orden) {
        QTest::keyClick(forma.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(forma.focusWidget(), siguiente)
            << "got " << forma.focusWidget()->objectName().toStdString();
    }
    // Labels never take the focus.
    for (QLabel *l : forma.findChildren<QLabel *>())
        EXPECT_EQ(l->focusPolicy(), Qt::NoFocus) << l->objectName().toStdString();
}

// ---- Confirm and cancel -------------------------------------------------

TEST(FrmBase, AceptarSinNombreAvisaYConservaLasRutas)
{
    Cuadro visto;
    bool seguiaAbierta = false;
    QString datos, log;
    cuandoAparezca(esFrmBase, [&](QWidget *w) {
        auto *forma = qobject_cast<frmBase *>(w);
        forma->txtFileData->setText(QStringLiteral("/srv/datos/a.mdf"));
        forma->txtFileLog->setText(QStringLiteral("/srv/log/a.ldf"));
        // Must come before the click, which does not return until somebody answers the box.
        responderCuadro(visto);
        forma->cmdAceptar->click(); // returns once the box is answered
        // Noted while the dialog is still open; after the call returns there is no form left to
        // ask.
        seguiaAbierta = forma->isVisible() && !forma->bSucess;
        datos = forma->txtFileData->text();
        log = forma->txtFileLog->text();
        // The refused confirmation left the dialog open, so it has to be closed here for
        // pedirNuevaBase to return.
        forma->cmdSalir->click();
    });
    EXPECT_FALSE(pedirNuevaBase(nullptr).has_value());
    EXPECT_EQ(visto.veces, 1);
    EXPECT_EQ(visto.texto, QStringLiteral("Indique el nombre"));
    EXPECT_EQ(visto.titulo, QStringLiteral("orveldata"));
    EXPECT_EQ(visto.icono, QMessageBox::Warning);
    EXPECT_TRUE(seguiaAbierta);
    EXPECT_EQ(datos, QStringLiteral("/srv/datos/a.mdf"));
    EXPECT_EQ(log, QStringLiteral("/srv/log/a.ldf"));
}

TEST(FrmBase, SalirTrasEscribirUnNombreCancela)
{
    // Starts with the value the test does not want, so a callback that never ran would be noticed.
    bool sucess = true;
    cuandoAparezca(esFrmBase, [&](QWidget *w) {
        auto *forma = qobject_cast<frmBase *>(w);
        QTest::keyClicks(forma->txtNombre, QStringLiteral("ventas"));
        forma->cmdSalir->click();
        sucess = forma->bSucess;
    });
    EXPECT_FALSE(pedirNuevaBase(nullptr).has_value());
    EXPECT_FALSE(sucess);
}

// The name is filled in so that the empty result comes from the way of closing and not from a
// missing name.
TEST(FrmBase, LaCasillaDeCierreCancela)
{
    bool cerrada = false;
    cuandoAparezca(esFrmBase, [&](QWidget *w) {
        auto *forma = qobject_cast<frmBase *>(w);
        forma->txtNombre->setText(QStringLiteral("ventas"));
        cerrada = forma->close();
    });
    EXPECT_FALSE(pedirNuevaBase(nullptr).has_value());
    EXPECT_TRUE(cerrada);
}

// The three pieces typed join into one name with a blank at each end, a backtick and a quote, and
// all of it must come back.
TEST(FrmBase, AceptarConNombreDevuelveLosCamposTalCual)
{
    bool sucess = false;
    cuandoAparezca(esFrmBase, [&](QWidget *w) {
        auto *forma = qobject_cast<frmBase *>(w);
        QTest::keyClicks(forma->txtNombre, QStringLiteral(" A"));
        forma->txtNombre->insert(QStringLiteral("ño")); // the key table is ASCII only
        QTest::keyClicks(forma->txtNombre, QStringLiteral(" `x' "));
        forma->txtFileData->setText(QStringLiteral("C:\\datos\\o'k.mdf"));
        forma->cmdAceptar->click();
        sucess = forma->bSucess;
    });
    const std::optional<DatosNuevaBase> campos = pedirNuevaBase(nullptr);
    ASSERT_TRUE(campos.has_value());
    EXPECT_TRUE(sucess);
    EXPECT_EQ(campos->nombre, QStringLiteral(" Año `x' ")); // no trimming
    EXPECT_EQ(campos->archivoDatos, QStringLiteral("C:\\datos\\o'k.mdf"));
    // Qt treats a null string and an empty one as equal, so either passes for the untouched field.
    EXPECT_EQ(campos->archivoLog, QString());
}

// The dialog refuses only an empty name; a name of blanks passes here, and the server is the one
// that turns it down.
TEST(FrmBase, UnNombreDeEspaciosSeAcepta)
{
    cuandoAparezca(esFrmBase, [&](QWidget *w) {
        auto *forma = qobject_cast<frmBase *>(w);
        forma->txtNombre->setText(QStringLiteral("   "));
        forma->cmdAceptar->click();
    });
    const std::optional<DatosNuevaBase> campos = pedirNuevaBase(nullptr);
    ASSERT_TRUE(campos.has_value());
    EXPECT_EQ(campos->nombre, QStringLiteral("   "));
}

// Both facts are copied out inside the callback, while the dialog exists. The answer itself is not
// looked at, since the test only cancels.
TEST(FrmBase, ModalSobreLaVentanaPrincipal)
{
    QWidget principal;
    principal.show();
    bool modal = false;
    QWidget *padre = nullptr;
    cuandoAparezca(esFrmBase, [&](QWidget *w) {
        modal = w->isModal();
        padre = w->parentWidget();
        qobject_cast<frmBase *>(w)->cmdSalir->click();
    });
    pedirNuevaBase(&principal);
    EXPECT_TRUE(modal);
    EXPECT_EQ(padre, &principal);
}

} // namespace
