#include "frmBase.h"

#include "General.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QtMath>

namespace {

const QString kPorOmision = QStringLiteral("Deje este campo vacio si quiere el valor por omision");

struct Twips
{
    int izquierda, arriba, ancho, alto;
};

QFont fuenteCampos()
{
    QFont fuente(QStringLiteral("Arial"));
    fuente.setPointSizeF(8.25);
    fuente.setBold(true);
    return fuente;
}

// The window's own font, which the buttons and the two hint labels keep.
QFont fuenteVentana()
{
    QFont fuente(QStringLiteral("Arial"));
    fuente.setPointSizeF(8.25);
    return fuente;
}

} // namespace

int twipsAPixeles(int twips, qreal puntosPorPulgada)
{
    return qRound(twips * puntosPorPulgada / 1440.0);
}

frmBase::frmBase(QWidget *padre) : QDialog(padre)
{
    // The resources live in a static library, so they are registered by hand.
    Q_INIT_RESOURCE(create);

    // The same frame as the main window: resizable, with minimise and maximise.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Nueva Base de datos"));
    // The application's icon where it has one; ours only for a dialog opened
    // on its own.
    QIcon icono = padre ? padre->window()->windowIcon() : QApplication::windowIcon();
    if (icono.isNull())
        icono = QIcon(QStringLiteral(":/create/base.png"));
    setWindowIcon(icono);

    QPalette paleta = palette();
    paleta.setColor(QPalette::Window, QColor(145, 200, 255));
    setPalette(paleta);
    setAutoFillBackground(true);
    setFont(fuenteVentana());

    const QScreen *pantalla = padre && padre->screen() ? padre->screen() : QGuiApplication::primaryScreen();
    const qreal ppp = pantalla ? pantalla->logicalDotsPerInch() : 96.0;
    const auto px = [ppp](int twips) { return twipsAPixeles(twips, ppp); };
    const auto colocar = [&px](QWidget *control, Twips t) {
        control->setGeometry(px(t.izquierda), px(t.arriba), px(t.ancho), px(t.alto));
    };

    const auto etiqueta = [&](const QString &texto, const QString &nombre) {
        auto *l = new QLabel(texto, this);
        l->setObjectName(nombre);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setFocusPolicy(Qt::NoFocus);
        return l;
    };
    const auto caja = [&](const QString &nombre) {
        auto *t = new QLineEdit(this);
        t->setObjectName(nombre);
        t->setFont(fuenteCampos());
        return t;
    };
    const auto boton = [&](const QString &texto, const QString &nombre) {
        auto *b = new QPushButton(texto, this);
        b->setObjectName(nombre);
        // Enter in a text box does not confirm on its own; only a click does.
        b->setAutoDefault(false);
        return b;
    };

    // Created in tab order, so the focus chain is already right.
    txtNombre = caja(QStringLiteral("txtNombre"));
    colocar(txtNombre, {1485, 300, 2325, 345});
    txtFileData = caja(QStringLiteral("txtFileData"));
    colocar(txtFileData, {1485, 690, 6405, 345});
    txtFileData->setToolTip(kPorOmision);
    txtFileLog = caja(QStringLiteral("txtFileLog"));
    colocar(txtFileLog, {1485, 1320, 6405, 345});
    txtFileLog->setToolTip(kPorOmision);
    cmdAceptar = boton(QStringLiteral("Aceptar"), QStringLiteral("cmdAceptar"));
    colocar(cmdAceptar, {4260, 2190, 1755, 465});
    cmdSalir = boton(QStringLiteral("Salir"), QStringLiteral("cmdSalir"));
    colocar(cmdSalir, {6120, 2190, 1755, 465});

    const struct
    {
        int indice;
        const char *texto;
        Twips lugar;
    } campos[] = {
        {5, "Archivo Datos", {60, 705, 1320, 270}},
        {3, "Nombre", {60, 360, 1320, 270}},
        {0, "Archivo LOG", {60, 1335, 1320, 270}},
    };
    for (const auto &c : campos) {
        QLabel *l = etiqueta(QString::fromLatin1(c.texto), QStringLiteral("lblLabels_%1").arg(c.indice));
        l->setFont(fuenteCampos());
        colocar(l, c.lugar);
        m_lblLabels[c.indice] = l;
    }

    // The two hints size themselves to their text from their top-left corner.
    Label1 = etiqueta(kPorOmision, QStringLiteral("Label1"));
    Label1->move(px(1470), px(1080));
    Label1->adjustSize();
    Label2 = etiqueta(kPorOmision, QStringLiteral("Label2"));
    Label2->move(px(1470), px(1740));
    Label2->adjustSize();

    setTabOrder(txtNombre, txtFileData);
    setTabOrder(txtFileData, txtFileLog);
    setTabOrder(txtFileLog, cmdAceptar);
    setTabOrder(cmdAceptar, cmdSalir);
    txtNombre->setFocus();

    connect(cmdAceptar, &QPushButton::clicked, this, &frmBase::cmdAceptar_Click);
    connect(cmdSalir, &QPushButton::clicked, this, &frmBase::cmdSalir_Click);

    // The table gives the inside of the frame; nothing follows a resize.
    move(px(1650), px(1755));
    resize(px(8040), px(2865));
    centrarForma(*this);
}

void frmBase::showEvent(QShowEvent *evento)
{
    // The frame is only known once the window exists on the screen; centre
    // again then, before it is first drawn, so the whole window is centred.
    if (!m_centrada) {
        m_centrada = true;
        centrarForma(*this);
    }
    QDialog::showEvent(evento);
}

QLabel *frmBase::lblLabels(int indice) const
{
    const auto it = m_lblLabels.find(indice);
    return it == m_lblLabels.end() ? nullptr : it->second;
}

void frmBase::cmdAceptar_Click()
{
    // Only emptiness is checked: a name of spaces goes on, and so do the paths.
    if (txtNombre->text().isEmpty()) {
        QMessageBox aviso(QMessageBox::Warning, QStringLiteral("orveldata"),
                          QStringLiteral("Indique el nombre"), QMessageBox::Ok, this);
        aviso.exec();
        return;
    }
    bSucess = true;
    accept();
}

void frmBase::cmdSalir_Click()
{
    bSucess = false;
    reject();
}

std::optional<DatosNuevaBase> pedirNuevaBase(QWidget *padre)
{
    frmBase forma(padre);
    forma.setWindowModality(Qt::ApplicationModal);
    forma.exec();
    // The close box and Escape end here too, with bSucess still false.
    if (!forma.bSucess)
        return std::nullopt;
    return DatosNuevaBase{forma.txtNombre->text(), forma.txtFileData->text(),
                          forma.txtFileLog->text()};
}
