#include "frmProceso.h"

#include "Apariencia.h"
#include "Conectar.h"
#include "Configuracion.h"
#include "CopiarBase.h"
#include "CrearBase.h"
#include "General.h"
#include "SQLServer.h"
#include "frmBase.h"
#include "frmServidorDestino.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QThread>

#include <cstdlib>

namespace {

const QColor fondo(145, 200, 255);

// A check box that takes a click anywhere in its rectangle, not only on its
// indicator and caption: the whole box is the control.
class CasillaEntera : public QCheckBox
{
public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint &punto) const override { return rect().contains(punto); }
};

// Counts an action from its click to its end. Meanwhile the status line is
// painted at the paint rate: the action's server calls run apart, and the
// window's thread serves its events in every wait for them.
class EnAccion
{
public:
    EnAccion(int &contador, LineaDeEstado &linea) : m_contador(contador), m_linea(linea)
    {
        ++m_contador;
        m_linea.alRitmoDePintura(true);
    }
    ~EnAccion()
    {
        m_linea.alRitmoDePintura(false);
        --m_contador;
    }
    EnAccion(const EnAccion &) = delete;
    EnAccion &operator=(const EnAccion &) = delete;

private:
    int &m_contador;
    LineaDeEstado &m_linea;
};

} // namespace

frmProceso::frmProceso(Configuracion &configuracion, QWidget *padre)
    : QWidget(padre), m_configuracion(configuracion)
{
    setObjectName(QStringLiteral("frmProceso"));
    QScreen *pantalla = screen() ? screen() : QGuiApplication::primaryScreen();
    if (pantalla && pantalla->logicalDotsPerInch() > 0)
        m_puntosPorPulgada = pantalla->logicalDotsPerInch();

    pedirBase = [this] { return pedirNuevaBase(this); };
    pedirDestino = [this](const CamposConexion &actual) {
        return pedirServidorDestino(actual, this);
    };
    terminarAplicacion = [this] {
        QCoreApplication::exit(0);
        // An action runs inside its own click and would go on after the
        // window has gone; the application ends now, as asked.
        if (m_accionesEnCurso > 0)
            std::_Exit(0);
    };

    crearControles();
    fijarOrdenDeTabulacion();
    cargar();
}

frmProceso::~frmProceso() = default;

int frmProceso::pixeles(int twips) const
{
    return qRound(twips * m_puntosPorPulgada / 1440.0);
}

QRect frmProceso::rectangulo(int izquierda, int arriba, int ancho, int alto) const
{
    return QRect(pixeles(izquierda), pixeles(arriba), pixeles(ancho), pixeles(alto));
}

void frmProceso::crearControles()
{
    setWindowTitle(QStringLiteral("Orvel Data - Copia de base de datos"));
    setWindowIcon(iconoAplicacion());
    setFont(fuenteAplicacion());

    QPalette paleta = palette();
    paleta.setColor(QPalette::Window, fondo);
    paleta.setColor(QPalette::WindowText, Qt::black);
    setPalette(paleta);
    setAutoFillBackground(true);
    // The client area; the frame the platform adds goes around it.
    setGeometry(rectangulo(1650, 1755, 6945, 4740));

    auto etiqueta = [this](int indice, const QString &texto, QRect r) {
        auto *l = new QLabel(texto, this);
        l->setObjectName(QStringLiteral("lblLabels(%1)").arg(indice));
        // Captions sit at the top of their box, level with the fields' text.
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setGeometry(r);
        lblLabels[std::size_t(indice)] = l;
        return l;
    };
    auto caja = [this](const char *nombre, QRect r) {
        auto *t = new QLineEdit(this);
        t->setObjectName(QString::fromLatin1(nombre));
        t->setGeometry(r);
        return t;
    };
    auto boton = [](const char *nombre, const QString &texto, QRect r, QWidget *padre) {
        auto *b = new QPushButton(texto, padre);
        b->setObjectName(QString::fromLatin1(nombre));
        b->setGeometry(r);
        b->setAutoDefault(false);
        return b;
    };
    auto desplegable = [this](const char *nombre, QRect r) {
        auto *c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(nombre));
        c->setEditable(true);
        // Typing a name must not add it to the list.
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setGeometry(r);
        return c;
    };
    // Labels that size themselves keep their corner; the right-aligned one
    // keeps its right edge, where its text is aligned.
    auto ajustada = [this](const char *nombre, const QString &texto, QRect r,
                           Qt::Alignment alineacion, qreal puntos = 0) {
        auto *l = new QLabel(texto, this);
        l->setObjectName(QString::fromLatin1(nombre));
        l->setAlignment(alineacion | Qt::AlignTop);
        if (puntos > 0) {
            QFont f = l->font();
            f.setPointSizeF(puntos);
            l->setFont(f);
        }
        const QSize justo = l->sizeHint();
        const int izquierda =
            (alineacion & Qt::AlignRight) ? r.right() + 1 - justo.width() : r.left();
        l->setGeometry(izquierda, r.top(), justo.width(), justo.height());
        return l;
    };

    etiqueta(2, QStringLiteral("Servidor"), rectangulo(180, 270, 1080, 270));
    txtOrigenServidor = caja("txtOrigenServidor", rectangulo(1440, 210, 2325, 345));
    imgEnlace = new QLabel(this);
    imgEnlace->setObjectName(QStringLiteral("imgEnlace"));
    imgEnlace->setGeometry(rectangulo(3840, 247, 270, 270));
    imgEnlace->setAlignment(Qt::AlignCenter);
    imgEnlace->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(imgEnlace->size()));
    imgEnlace->hide();
    etiqueta(0, QStringLiteral("&Usuario"), rectangulo(180, 615, 1080, 270));
    txtOrigenUsuario = caja("txtOrigenUsuario", rectangulo(1440, 600, 2325, 345));
    etiqueta(1, QStringLiteral("&Contraseña"), rectangulo(180, 1005, 1080, 270));
    txtOrigenContrasena = caja("txtOrigenContrasena", rectangulo(1440, 990, 2325, 345));
    mostrarConAsteriscos(*txtOrigenContrasena);

    cmdOrigenConectar = boton("cmdOrigenConectar", QStringLiteral("Conectar"),
                              rectangulo(390, 1560, 1755, 465), this);

    etiqueta(6, QStringLiteral("Base &Origen"), rectangulo(180, 2250, 1080, 270));
    cmbOrigenBase = desplegable("cmbOrigenBase", rectangulo(1440, 2250, 2955, 315));
    etiqueta(7, QStringLiteral("Base &Destino"), rectangulo(180, 2610, 1080, 270));
    cmbDestinoBase = desplegable("cmbDestinoBase", rectangulo(1440, 2610, 2955, 315));
    cmdCrearBase = boton("cmdCrearBase", QStringLiteral("Crear Base"),
                         rectangulo(4530, 2580, 1755, 375), this);
    cmdDestinoServidor = boton("cmdDestinoServidor", QStringLiteral("..."),
                               rectangulo(6360, 2580, 510, 375), this);
    cmdDestinoServidor->setToolTip(QStringLiteral("Servidor de la base destino"));

    Frame1 = new QGroupBox(QStringLiteral("Copiar"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(rectangulo(60, 3120, 6855, 645));
    Frame1->setAutoFillBackground(true);
    // A single line with the caption sitting on it, as a frame is drawn on
    // the window's own background.
    Frame1->setStyleSheet(
        QStringLiteral(
            "QGroupBox#Frame1 { background-color: rgb(145, 200, 255); border: 1px solid rgb(95, "
            "125, 160);"
            " margin-top: %1px; }"
            "QGroupBox#Frame1::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: %2px; padding: 0px 2px; }")
            .arg(QFontMetrics(font()).height() / 2)
            .arg(pixeles(90)));
    // Inside the frame, positions are the frame's own.
    chkEstructura = new CasillaEntera(QStringLiteral("Estructura"), Frame1);
    chkEstructura->setObjectName(QStringLiteral("chkEstructura"));
    chkEstructura->setGeometry(rectangulo(540, 300, 1875, 225));
    chkEstructura->setChecked(true);
    chkDatos = new CasillaEntera(QStringLiteral("Datos"), Frame1);
    chkDatos->setObjectName(QStringLiteral("chkDatos"));
    chkDatos->setGeometry(rectangulo(4770, 300, 1815, 225));
    chkDatos->setChecked(true);

    lblMsg = new LineaDeEstado(QStringLiteral("."), this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->setGeometry(rectangulo(60, 3840, 6855, 315));
    lblMsg->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblMsg->setAutoFillBackground(true);
    QPalette paletaMsg = lblMsg->palette();
    paletaMsg.setColor(QPalette::Window, Qt::black);
    paletaMsg.setColor(QPalette::WindowText, QColor(255, 255, 0));
    lblMsg->setPalette(paletaMsg);

    cmdCopiar = boton("cmdCopiar", QStringLiteral("Copiar Base de datos"),
                      rectangulo(180, 4290, 2175, 375), this);
    cmdSalir = boton("cmdSalir", QStringLiteral("Salir"), rectangulo(5130, 4290, 1755, 375), this);

    imgLogo = new QLabel(this);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setGeometry(rectangulo(4830, 120, 1575, 1215));
    imgLogo->setFrameShape(QFrame::Box);
    imgLogo->setLineWidth(1);
    imgLogo->setScaledContents(true);
    imgLogo->setPixmap(logoAplicacion());

    lblCompanyProduct = ajustada("lblCompanyProduct", nombreFabricante(),
                                 rectangulo(4590, 1410, 2025, 210), Qt::AlignLeft);
    Label3 = ajustada("Label3", webFabricante(), rectangulo(4410, 1650, 2430, 240), Qt::AlignRight,
                      9.75);
    Label1 =
        ajustada("Label1", correoFabricante(), rectangulo(4680, 1980, 1950, 210), Qt::AlignLeft);

    // In the strip between the destination's row and the frame's line; over
    // the frame's upper margin, where nothing else is drawn.
    lblDestinoServidor = new QLabel(this);
    lblDestinoServidor->setObjectName(QStringLiteral("lblDestinoServidor"));
    lblDestinoServidor->setGeometry(rectangulo(1440, 2940, 5430, 210));
    lblDestinoServidor->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDestinoServidor->hide();
    lblDestinoServidor->raise();

    // Each label's access key goes to the field it names.
    lblLabels[0]->setBuddy(txtOrigenUsuario);
    lblLabels[1]->setBuddy(txtOrigenContrasena);
    lblLabels[6]->setBuddy(cmbOrigenBase);
    lblLabels[7]->setBuddy(cmbDestinoBase);

    connect(cmdOrigenConectar, &QPushButton::clicked, this, &frmProceso::cmdOrigenConectar_Click);
    connect(cmdCopiar, &QPushButton::clicked, this, &frmProceso::cmdCopiar_Click);
    connect(cmdCrearBase, &QPushButton::clicked, this, &frmProceso::cmdCrearBase_Click);
    connect(cmdSalir, &QPushButton::clicked, this, &frmProceso::cmdSalir_Click);
    connect(cmdDestinoServidor, &QPushButton::clicked, this,
            &frmProceso::cmdDestinoServidor_Click);
}

void frmProceso::fijarOrdenDeTabulacion()
{
    // Labels, the frame and the status line never take the focus, so only
    // these take part in the order.
    const QWidget *orden[] = {
        cmdSalir,          cmbOrigenBase,  cmdOrigenConectar, txtOrigenUsuario, txtOrigenContrasena,
        txtOrigenServidor, cmbDestinoBase, cmdCrearBase,      cmdDestinoServidor, cmdCopiar,
        chkEstructura,     chkDatos};
    for (std::size_t i = 0; i + 1 < std::size(orden); ++i)
        setTabOrder(const_cast<QWidget *>(orden[i]), const_cast<QWidget *>(orden[i + 1]));
    cmdSalir->setFocus();
}

void frmProceso::cargar()
{
    colCollates.vaciar();
    centrarForma(*this);
    const CamposGuardados campos = restaurarCampos(m_configuracion);
    txtOrigenServidor->setText(campos.servidor);
    txtOrigenUsuario->setText(campos.usuario);
    txtOrigenContrasena->setText(campos.contrasena);
    cmbOrigenBase->setEditText(campos.baseOrigen);
    cmbDestinoBase->setEditText(campos.baseDestino);
    // The login and password only where a server is named: with none, the
    // load reads what it always read.
    m_destino.servidor = m_configuracion.leer(QStringLiteral("destino"), QStringLiteral("server"));
    if (!m_destino.servidor.isEmpty()) {
        m_destino.usuario =
            m_configuracion.leer(QStringLiteral("destino"), QStringLiteral("usuario"));
        m_destino.contrasena =
            m_configuracion.leer(QStringLiteral("destino"), QStringLiteral("contrasena"));
    }
    mostrarServidorDestino();
}

void frmProceso::mostrarServidorDestino()
{
    if (m_destino.servidor.isEmpty()) {
        lblDestinoServidor->clear();
        lblDestinoServidor->setToolTip({});
        lblDestinoServidor->hide();
        return;
    }
    const QString texto = QStringLiteral("Servidor destino: ") + m_destino.servidor;
    lblDestinoServidor->setText(lblDestinoServidor->fontMetrics().elidedText(
        texto, Qt::ElideMiddle, lblDestinoServidor->width()));
    lblDestinoServidor->setToolTip(texto);
    lblDestinoServidor->show();
}

void frmProceso::terminar()
{
    if (m_terminando)
        return;
    m_terminando = true;
    hide();
    // The statement the server runs for an action stops first: ending the
    // process alone would leave it running there.
    if (oServidor)
        oServidor->Cancel();
    if (oServidorDestino)
        oServidorDestino->Cancel();
    if (terminarAplicacion)
        terminarAplicacion();
}

bool frmProceso::accionEnCurso() const
{
    // Saving a password to the keyring runs a local event loop while the
    // window is still enabled; a second click then must not start another
    // action inside the first.
    return m_accionesEnCurso > 0;
}

void frmProceso::showEvent(QShowEvent *evento)
{
    QWidget::showEvent(evento);
    // The frame is known only once the window is shown: centre it again then,
    // so a window manager's title bar and borders are counted.
    if (!m_centradaConMarco && !evento->spontaneous()) {
        m_centradaConMarco = true;
        centrarForma(*this);
    }
}

void frmProceso::closeEvent(QCloseEvent *evento)
{
    evento->accept();
    terminar();
}

void frmProceso::cmdSalir_Click()
{
    terminar();
}

// The three actions report their own failures in the error box; the clicks
// only gather the fields and hand them over.
CamposConexion frmProceso::camposConexion() const
{
    return {txtOrigenServidor->text(), txtOrigenUsuario->text(), txtOrigenContrasena->text()};
}

void frmProceso::cmdOrigenConectar_Click()
{
    if (accionEnCurso())
        return;
    EnAccion accion(m_accionesEnCurso, *lblMsg);
    conectar(oServidor, oServidorDestino, camposConexion(), m_destino, *this, m_configuracion);
}

void frmProceso::cmdCopiar_Click()
{
    if (accionEnCurso())
        return;
    EnAccion accion(m_accionesEnCurso, *lblMsg);
    // The run's destination server, where it is another one, replaces the
    // window's as the run's own server replaces oServidor, so a close stops
    // the statements of both.
    copiarBaseDeDatos(oServidor, colCollates, opcionesCopia(), *this, m_configuracion,
                      &oServidorDestino);
}

OpcionesCopia frmProceso::opcionesCopia() const
{
    OpcionesCopia opciones;
    opciones.conexion = camposConexion();
    opciones.destino = m_destino;
    opciones.estructura = chkEstructura->isChecked();
    opciones.datos = chkDatos->isChecked();
    return opciones;
}

void frmProceso::cmdCrearBase_Click()
{
    if (accionEnCurso())
        return;
    EnAccion accion(m_accionesEnCurso, *lblMsg);
    // The new database goes where the destination is, and the destination's
    // list is reloaded from that server.
    std::shared_ptr<SQLServer> &servidor =
        m_destino.servidor.isEmpty() ? oServidor : oServidorDestino;
    crearBase(servidor, *this, pedirBase);
}

void frmProceso::cmdDestinoServidor_Click()
{
    if (accionEnCurso())
        return;
    EnAccion accion(m_accionesEnCurso, *lblMsg);
    const std::optional<CamposConexion> nuevo = pedirDestino(m_destino);
    if (!nuevo)
        return;
    try {
        // Remembered as named, as the connection fields are; emptied values
        // leave no login or password behind.
        m_configuracion.escribir(QStringLiteral("destino"), QStringLiteral("server"),
                                 nuevo->servidor);
        m_configuracion.escribir(QStringLiteral("destino"), QStringLiteral("usuario"),
                                 nuevo->usuario);
        m_configuracion.escribir(QStringLiteral("destino"), QStringLiteral("contrasena"),
                                 nuevo->contrasena);
    } catch (const std::exception &error) {
        mostrarError(descripcionError(error));
        return;
    }
    m_destino = *nuevo;
    mostrarServidorDestino();
    if (oServidor && oServidor->Connected())
        listarDestino(oServidor, oServidorDestino, m_destino, *this);
    else
        oServidorDestino.reset();
}

// --- The UI port -----------------------------------------------------------

void frmProceso::mostrarMensaje(const QString &texto)
{
    lblMsg->mostrar(texto);
}

namespace {

QMessageBox::StandardButton mostrarCuadro(QWidget *padre, QMessageBox::Icon icono,
                                          const QString &texto,
                                          QMessageBox::StandardButtons botones,
                                          QMessageBox::StandardButton porOmision,
                                          const QString &linea, const QString &detalles)
{
    QMessageBox cuadro(icono, tituloAplicacion(), texto, botones, padre);
    cuadro.setDefaultButton(porOmision);
    // A report: its text can be selected and copied like the details'.
    if (!linea.isEmpty())
        cuadro.setInformativeText(linea);
    if (!detalles.isEmpty()) {
        cuadro.setDetailedText(detalles);
        cuadro.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Wide enough for a report's lines, which carry the server's messages.
        if (auto *rejilla = qobject_cast<QGridLayout *>(cuadro.layout()))
            rejilla->addItem(new QSpacerItem(560, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                             rejilla->rowCount(), 0, 1, rejilla->columnCount());
    }
    cuadro.setWindowModality(Qt::ApplicationModal);
    return QMessageBox::StandardButton(cuadro.exec());
}

} // namespace

QMessageBox::StandardButton frmProceso::cuadro(QMessageBox::Icon icono, const QString &texto,
                                               QMessageBox::StandardButtons botones,
                                               QMessageBox::StandardButton porOmision,
                                               const QString &linea, const QString &detalles)
{
    // The application is ending: an action still on its way out shows nothing.
    if (m_terminando)
        return porOmision;
    // The box comes over the run's last message, whatever its paint waited for.
    lblMsg->pintarPendiente();
    return mostrarCuadro(this, icono, texto, botones, porOmision, linea, detalles);
}

Interfaz::Respuesta frmProceso::preguntar(const QString &texto, Respuesta porOmision)
{
    // The application is ending: an action still on its way out asks nothing.
    if (m_terminando)
        return Respuesta::No;
    const auto boton =
        cuadro(QMessageBox::Question, texto, QMessageBox::Yes | QMessageBox::No,
               porOmision == Respuesta::Si ? QMessageBox::Yes : QMessageBox::No);
    return boton == QMessageBox::Yes ? Respuesta::Si : Respuesta::No;
}

Interfaz::Respuesta frmProceso::confiarEnCertificado(const QString &texto)
{
    return preguntar(texto, Respuesta::No);
}

void frmProceso::marcarEnlace(const QString &motivo)
{
    imgEnlace->setToolTip(motivo);
    imgEnlace->setAccessibleName(motivo);
    imgEnlace->setVisible(!motivo.isEmpty());
}

void frmProceso::mostrarError(const QString &texto)
{
    cuadro(QMessageBox::Critical, texto, QMessageBox::Ok, QMessageBox::Ok);
}

void frmProceso::mostrarAdvertencia(const QString &texto)
{
    cuadro(QMessageBox::Warning, texto, QMessageBox::Ok, QMessageBox::Ok);
}

void frmProceso::mostrarError(const QString &texto, const QString &linea, const QString &detalles)
{
    cuadro(QMessageBox::Critical, texto, QMessageBox::Ok, QMessageBox::Ok, linea, detalles);
}

void frmProceso::mostrarAdvertencia(const QString &texto, const QString &linea,
                                    const QString &detalles)
{
    cuadro(QMessageBox::Warning, texto, QMessageBox::Ok, QMessageBox::Ok, linea, detalles);
}

void frmProceso::mostrarInformacion(const QString &texto)
{
    cuadro(QMessageBox::Information, texto, QMessageBox::Ok, QMessageBox::Ok);
}

void frmProceso::mostrarAceptar(const QString &texto)
{
    cuadro(QMessageBox::NoIcon, texto, QMessageBox::Ok, QMessageBox::Ok);
}

void frmProceso::mostrarAvance(double tabla, double corrida)
{
    const quint64 orden = ++m_avancesPedidos;
    if (QThread::currentThread() == thread()) {
        aplicarAvance(orden, tabla, corrida);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, orden, tabla, corrida] { aplicarAvance(orden, tabla, corrida); },
        Qt::QueuedConnection);
}

void frmProceso::aplicarAvance(quint64 orden, double tabla, double corrida)
{
    if (orden <= m_avanceMostrado)
        return;
    m_avanceMostrado = orden;
    lblMsg->fijarFraccion(tabla);
    m_lanzador.mostrar(corrida);
}

void frmProceso::relojDeArena()
{
    // The pointer is a state, not a stack: one "normal" undoes any number of
    // "hourglass".
    if (QApplication::overrideCursor())
        QApplication::changeOverrideCursor(Qt::WaitCursor);
    else
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

void frmProceso::cursorNormal()
{
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void frmProceso::habilitarVentana(bool habilitada)
{
    setEnabled(habilitada);
}

void frmProceso::ceder()
{
    QCoreApplication::processEvents();
}

QComboBox *frmProceso::lista(Lista l) const
{
    return l == Lista::Origen ? cmbOrigenBase : cmbDestinoBase;
}

QStringList frmProceso::entradas(Lista l) const
{
    QComboBox *c = lista(l);
    QStringList r;
    r.reserve(c->count());
    for (int i = 0; i < c->count(); ++i)
        r.append(c->itemText(i));
    return r;
}

QString frmProceso::texto(Lista l) const
{
    return lista(l)->currentText();
}

void frmProceso::fijarTexto(Lista l, const QString &texto)
{
    lista(l)->setEditText(texto);
}

void frmProceso::vaciar(Lista l)
{
    QComboBox *c = lista(l);
    c->clear();
    c->clearEditText();
}

void frmProceso::agregar(Lista l, const QString &entrada)
{
    QComboBox *c = lista(l);
    // Adding the first entry would select it and replace the typed text;
    // adding entries never changes the text.
    const QString escrito = c->currentText();
    const int actual = c->currentIndex();
    c->addItem(entrada);
    if (c->currentIndex() != actual) {
        c->setCurrentIndex(actual);
        c->setEditText(escrito);
    }
}
