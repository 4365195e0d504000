#pragma once

#include "CrearBase.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QLabel;

// The modal dialog that names a new database and, optionally, the paths of
// its data and log files. It only collects and checks its fields.
class frmBase : public QDialog
{
    Q_OBJECT
public:
    explicit frmBase(QWidget *padre = nullptr);

    bool bSucess = false;

    QLineEdit *txtNombre = nullptr;
    QLineEdit *txtFileData = nullptr;
    QLineEdit *txtFileLog = nullptr;
    QPushButton *cmdAceptar = nullptr;
    QPushButton *cmdSalir = nullptr;
};

// Opens frmBase over padre and returns its fields after a valid "Aceptar".
std::optional<DatosNuevaBase> pedirNuevaBase(QWidget *padre);
