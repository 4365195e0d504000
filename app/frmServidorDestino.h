#pragma once

#include "Conectar.h"

#include <QDialog>

#include <array>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The modal dialog that names the server the destination database is on,
// when it is another one than the source's: its name, login and password.
// "Quitar" empties it, and so does "Aceptar" with no server: the destination
// is then on the source's server. It only collects its fields; whoever opened
// it reads them after it is hidden.
class frmServidorDestino : public QDialog
{
    Q_OBJECT
public:
    explicit frmServidorDestino(const CamposConexion &actual, QWidget *padre = nullptr);

    // True only after "Aceptar" or "Quitar".
    bool bSucess = false;

    QLineEdit *txtServidor = nullptr;
    QLineEdit *txtUsuario = nullptr;
    QLineEdit *txtContrasena = nullptr;
    QPushButton *cmdAceptar = nullptr;
    QPushButton *cmdQuitar = nullptr;
    QPushButton *cmdSalir = nullptr;
    QLabel *Label1 = nullptr;
    // 0 "Servidor", 1 "&Usuario", 2 "&Contraseña".
    std::array<QLabel *, 3> lblLabels{};

    // The fields as typed; all empty when no server is named.
    CamposConexion campos() const;

protected:
    void showEvent(QShowEvent *evento) override;

private:
    void cmdAceptar_Click();
    void cmdQuitar_Click();
    void cmdSalir_Click();

    bool m_centrada = false;
};

// Opens frmServidorDestino modally over padre, filled with actual, and
// returns its fields after "Aceptar" or "Quitar"; empty after "Salir" or the
// close box.
std::optional<CamposConexion> pedirServidorDestino(const CamposConexion &actual, QWidget *padre);
