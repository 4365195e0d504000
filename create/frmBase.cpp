#include "frmBase.h"

frmBase::frmBase(QWidget *padre) : QDialog(padre) {}

std::optional<DatosNuevaBase> pedirNuevaBase(QWidget *)
{
    return std::nullopt;
}
