#include "frmServidorDestino.h"

#include "Apariencia.h"
#include "General.h"
#include "frmBase.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

namespace {

struct Twips
{
    int izquierda, arriba, ancho, alto;
};

// As in the new-database dialog: the fields and their labels bold, the
// buttons and the hint in the window's plain font.
QFont fuenteVentana()
{
    QFont fuente = fuenteAplicacion();
    fuente.setBold(false);
    return fuente;
}

} // namespace

frmServidorDestino::frmServidorDestino(const CamposConexion &actual, QWidget *padre)
    : QDialog(padre)
{
    setObjectName(QStringLiteral("frmServidorDestino"));
    // The same frame as the main window: resizable, with minimise and maximise.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Servidor Destino"));
    setWindowIcon(padre ? padre->window()->windowIcon() : iconoAplicacion());

    QPalette paleta = palette();
    paleta.setColor(QPalette::Window, QColor(145, 200, 255));
    paleta.setColor(QPalette::WindowText, Qt::black);
    setPalette(paleta);
    setAutoFillBackground(true);
    setFont(fuenteVentana());

    const QScreen *pantalla =
        padre && padre->screen() ? padre->screen() : QGuiApplication::primaryScreen();
    const qreal ppp = pantalla ? pantalla->logicalDotsPerInch() : 96.0;
    const auto px = [ppp](int twips) { return twipsAPixeles(twips, ppp); };
    const auto colocar = [&px](QWidget *control, Twips t) {
        control->setGeometry(px(t.izquierda), px(t.arriba), px(t.ancho), px(t.alto));
    };
    const auto caja = [&](const char *nombre, Twips lugar) {
        auto *t = new QLineEdit(this);
        t->setObjectName(QString::fromLatin1(nombre));
        t->setFont(fuenteAplicacion());
        colocar(t, lugar);
        return t;
    };
    const auto boton = [&](const QString &texto, const char *nombre, Twips lugar) {
        auto *b = new QPushButton(texto, this);
        b->setObjectName(QString::fromLatin1(nombre));
        // Enter in a text box does not confirm on its own; only a click does.
        b->setAutoDefault(false);
        colocar(b, lugar);
        return b;
    };
    const auto etiqueta = [&](int indice, const QString &texto, Twips lugar) {
        auto *l = new QLabel(texto, this);
        l->setObjectName(QStringLiteral("lblLabels(%1)").arg(indice));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setFont(fuenteAplicacion());
        colocar(l, lugar);
        lblLabels[std::size_t(indice)] = l;
        return l;
    };

    // Created in tab order, so the focus chain is already right.
    txtServidor = caja("txtServidor", {1485, 300, 5775, 345});
    txtUsuario = caja("txtUsuario", {1485, 930, 2325, 345});
    txtContrasena = caja("txtContrasena", {1485, 1320, 2325, 345});
    mostrarConAsteriscos(*txtContrasena);
    cmdQuitar = boton(QStringLiteral("Quitar"), "cmdQuitar", {120, 1875, 1755, 465});
    cmdQuitar->setToolTip(QStringLiteral("La base destino queda en el mismo servidor del origen"));
    cmdAceptar = boton(QStringLiteral("Aceptar"), "cmdAceptar", {3660, 1875, 1755, 465});
    cmdSalir = boton(QStringLiteral("Salir"), "cmdSalir", {5505, 1875, 1755, 465});

    etiqueta(0, QStringLiteral("Servidor"), {60, 360, 1320, 270});
    etiqueta(1, QStringLiteral("&Usuario"), {60, 990, 1320, 270});
    etiqueta(2, QStringLiteral("&Contraseña"), {60, 1380, 1320, 270});
    lblLabels[1]->setBuddy(txtUsuario);
    lblLabels[2]->setBuddy(txtContrasena);

    const QString vacio =
        QStringLiteral("Deje este campo vacio si la base destino esta en el mismo servidor");
    txtServidor->setToolTip(vacio);
    Label1 = new QLabel(vacio, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFocusPolicy(Qt::NoFocus);
    Label1->move(px(1470), px(690));
    Label1->adjustSize();

    txtServidor->setText(actual.servidor);
    txtUsuario->setText(actual.usuario);
    txtContrasena->setText(actual.contrasena);
    txtServidor->setFocus();

    connect(cmdAceptar, &QPushButton::clicked, this, &frmServidorDestino::cmdAceptar_Click);
    connect(cmdQuitar, &QPushButton::clicked, this, &frmServidorDestino::cmdQuitar_Click);
    connect(cmdSalir, &QPushButton::clicked, this, &frmServidorDestino::cmdSalir_Click);

    // The inside of the frame; nothing follows a resize.
    resize(px(7380), px(2490));
    centrarForma(*this);
}

void frmServidorDestino::showEvent(QShowEvent *evento)
{
    // The frame is only known once the window exists on the screen.
    if (!m_centrada) {
        m_centrada = true;
        centrarForma(*this);
    }
    QDialog::showEvent(evento);
}

CamposConexion frmServidorDestino::campos() const
{
    // A login or password without a server names nothing.
    if (txtServidor->text().isEmpty())
        return {};
    return {txtServidor->text(), txtUsuario->text(), txtContrasena->text()};
}

void frmServidorDestino::cmdAceptar_Click()
{
    bSucess = true;
    accept();
}

void frmServidorDestino::cmdQuitar_Click()
{
    txtServidor->clear();
    txtUsuario->clear();
    txtContrasena->clear();
    bSucess = true;
    accept();
}

void frmServidorDestino::cmdSalir_Click()
{
    bSucess = false;
    reject();
}

std::optional<CamposConexion> pedirServidorDestino(const CamposConexion &actual, QWidget *padre)
{
    frmServidorDestino forma(actual, padre);
    forma.setWindowModality(Qt::ApplicationModal);
    forma.exec();
    // The close box and Escape end here too, with bSucess still false.
    if (!forma.bSucess)
        return std::nullopt;
    return forma.campos();
}
