#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Interfaz;
class SQLServer;

// The fields of the new-database dialog, as typed.
struct DatosNuevaBase
{
    QString nombre;
    QString archivoDatos;
    QString archivoLog;
};

// Shows the new-database dialog modally; empty when it was cancelled.
using PedirNuevaBase = std::function<std::optional<DatosNuevaBase>()>;

// "Crear Base": checks for a connected server, asks for the fields, then
// creates the database and reloads the destination list.
void crearBase(std::shared_ptr<SQLServer> &oServidor, Interfaz &ui, const PedirNuevaBase &pedir);
