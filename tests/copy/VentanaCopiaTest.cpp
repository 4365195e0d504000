#include "CopiaComun.h"

#include "frmProceso.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

struct CuadroVisto
{
    QMessageBox::Icon icono;
    QString texto;
    QString titulo;
};

class VentanaCopia : public PruebaCopia
{
};

} // namespace

// The real window, offscreen: a click on "Copiar Base de datos" with its boxes
// answered as a user would.
TEST_F(VentanaCopia, LaVentanaCopiaYTerminaConProcesoTerminado)
{
    frmProceso w(*m_configuracion);
    w.show();
    w.txtOrigenServidor->setText(servidorPrueba().servidor);
    w.txtOrigenUsuario->setText(servidorPrueba().usuario);
    w.txtOrigenContrasena->setText(servidorPrueba().contrasena);
    w.cmbOrigenBase->setEditText(m_origen);
    w.cmbDestinoBase->setEditText(m_destino);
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
