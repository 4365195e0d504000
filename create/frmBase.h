#pragma once

#include "CrearBase.h"

#include <QDialog>
#include <map>

class QLineEdit;
class QPushButton;
class QLabel;

// Twips (1440 to the inch) to pixels at the given logical dots per inch.
int twipsAPixeles(int twips, qreal puntosPorPulgada);

// The modal dialog that names a new database and, optionally, the paths of
// its data and log files. It only collects and checks its fields; whoever
// opened it reads them after it is hidden.
class frmBase : public QDialog
{
    Q_OBJECT
public:
    explicit frmBase(QWidget *padre = nullptr);

    // True only after "Aceptar" with a name.
    bool bSucess = false;

    QLineEdit *txtNombre = nullptr;
    QLineEdit *txtFileData = nullptr;
    QLineEdit *txtFileLog = nullptr;
    QPushButton *cmdAceptar = nullptr;
    QPushButton *cmdSalir = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;

    // The label array by its index: 3 "Nombre", 5 "Archivo Datos", 0 "Archivo LOG".
    QLabel *lblLabels(int indice) const;

protected:
    void showEvent(QShowEvent *evento) override;

private:
    void cmdAceptar_Click();
    void cmdSalir_Click();

    std::map<int, QLabel *> m_lblLabels;
    bool m_centrada = false;
};

// Opens frmBase modally over padre and returns its fields after a valid
// "Aceptar"; empty after "Salir" or the close box.
std::optional<DatosNuevaBase> pedirNuevaBase(QWidget *padre);
