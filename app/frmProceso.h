#pragma once

#include "ColeccionClaves.h"
#include "Conectar.h"
#include "CopiarBase.h"
#include "CrearBase.h"
#include "EntradaDelLanzador.h"
#include "Interfaz.h"
#include "LineaDeEstado.h"
#include "EnElHiloDelServidor.h"

#include <QMessageBox>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class Configuracion;
class SQLServer;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The application's main window: the connection and database fields, the
// buttons that start every action and the status line. It is also the UI port
// the actions report through.
class frmProceso : public QWidget, public Interfaz
{
    Q_OBJECT
public:
    explicit frmProceso(Configuracion &configuracion, QWidget *padre = nullptr);
    ~frmProceso() override;

    // Window state, alive until the application ends.
    std::shared_ptr<SQLServer> oServidor;
    // The destination's server, when the destination is named on another
    // one: connected by "Conectar" or when it is named while connected.
    std::shared_ptr<SQLServer> oServidorDestino;
    ColeccionClaves colCollates;

    // The controls, under their own names. lblLabels holds indices 0, 1, 2, 6
    // and 7; the others are empty.
    std::array<QLabel *, 8> lblLabels{};
    QLineEdit *txtOrigenServidor = nullptr;
    QLineEdit *txtOrigenUsuario = nullptr;
    QLineEdit *txtOrigenContrasena = nullptr;
    QPushButton *cmdOrigenConectar = nullptr;
    QComboBox *cmbOrigenBase = nullptr;
    QComboBox *cmbDestinoBase = nullptr;
    QPushButton *cmdCrearBase = nullptr;
    QGroupBox *Frame1 = nullptr;
    QCheckBox *chkEstructura = nullptr;
    QCheckBox *chkDatos = nullptr;
    LineaDeEstado *lblMsg = nullptr;
    QPushButton *cmdCopiar = nullptr;
    QPushButton *cmdSalir = nullptr;
    QLabel *imgLogo = nullptr;
    QLabel *lblCompanyProduct = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label1 = nullptr;
    // Beside "Crear Base", the button that names the destination's server;
    // under "Base Destino", which server that is, shown only when one is named.
    QPushButton *cmdDestinoServidor = nullptr;
    QLabel *lblDestinoServidor = nullptr;
    // Beside the server box: the link to the server is not encrypted.
    QLabel *imgEnlace = nullptr;

    // How "Crear Base" asks for the new database; the dialog frmBase unless
    // a test puts something else here.
    PedirNuevaBase pedirBase;
    // How the destination's server is named; the dialog frmServidorDestino,
    // filled with the current one, unless a test puts something else here.
    std::function<std::optional<CamposConexion>(const CamposConexion &)> pedirDestino;
    // The destination's server as named and remembered; servidor empty when
    // the destination is on the source's server.
    const CamposConexion &servidorDestino() const { return m_destino; }
    // What "Copiar Base de datos" hands to the run, from the window's fields.
    OpcionesCopia opcionesCopia() const;
    // How the application ends; QCoreApplication::exit unless a test watches it.
    std::function<void()> terminarAplicacion;

    // Interfaz
    void mostrarMensaje(const QString &texto) override;
    Respuesta preguntar(const QString &texto, Respuesta porOmision) override;
    Respuesta confiarEnCertificado(const QString &texto) override;
    void marcarEnlace(const QString &motivo) override;
    void mostrarError(const QString &texto) override;
    void mostrarAdvertencia(const QString &texto) override;
    void mostrarError(const QString &texto, const QString &linea,
                      const QString &detalles) override;
    void mostrarAdvertencia(const QString &texto, const QString &linea,
                            const QString &detalles) override;
    void mostrarInformacion(const QString &texto) override;
    void mostrarAceptar(const QString &texto) override;
    // From any thread: on the window's own it is shown at once, from another
    // it goes to the window's thread, and one that arrives after a later one
    // is dropped.
    void mostrarAvance(double tabla, double corrida) override;
    void relojDeArena() override;
    void cursorNormal() override;
    void habilitarVentana(bool habilitada) override;
    void ceder() override;
    QStringList entradas(Lista lista) const override;
    QString texto(Lista lista) const override;
    void fijarTexto(Lista lista, const QString &texto) override;
    void vaciar(Lista lista) override;
    void agregar(Lista lista, const QString &entrada) override;

    // Twips (1/1440 inch) to pixels at the window's logical dots per inch.
    int pixeles(int twips) const;

protected:
    void closeEvent(QCloseEvent *evento) override;
    void showEvent(QShowEvent *evento) override;

private:
    void crearControles();
    void fijarOrdenDeTabulacion();
    void cargar();
    void terminar();
    bool accionEnCurso() const;
    CamposConexion camposConexion() const;

    void cmdOrigenConectar_Click();
    void cmdCopiar_Click();
    void cmdCrearBase_Click();
    void cmdSalir_Click();
    void cmdDestinoServidor_Click();
    void mostrarServidorDestino();

    QComboBox *lista(Lista l) const;
    // A modal box of the application, or nothing once it is ending.
    QMessageBox::StandardButton cuadro(QMessageBox::Icon icono, const QString &texto,
                                       QMessageBox::StandardButtons botones,
                                       QMessageBox::StandardButton porOmision,
                                       const QString &linea = {}, const QString &detalles = {});
    QRect rectangulo(int izquierda, int arriba, int ancho, int alto) const;
    void aplicarAvance(quint64 orden, double tabla, double corrida);

    // While the window lives, every server call runs off its thread: the
    // window repaints and answers the desktop through the longest statement.
    EnElHiloDelServidor m_enElHiloDelServidor;
    Configuracion &m_configuracion;
    CamposConexion m_destino;
    qreal m_puntosPorPulgada = 96;
    // Actions in progress: an end requested meanwhile cannot wait for them.
    int m_accionesEnCurso = 0;
    bool m_centradaConMarco = false;
    bool m_terminando = false;
    EntradaDelLanzador m_lanzador;
    std::atomic<quint64> m_avancesPedidos{0};
    quint64 m_avanceMostrado = 0; // the last one shown, in the order asked
};
