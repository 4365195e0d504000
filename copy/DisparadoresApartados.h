#pragma once

#include "SQLServer.h"

#include <QString>
#include <QStringList>

#include <vector>

class Interfaz;

// Triggers of the destination kept from firing while their tables are
// refilled, where the server cannot switch a trigger off: each one's
// creation is saved, the trigger dropped, and after the fill created again
// from what was saved, in its place among its table's triggers. What is
// saved is written to a file of the user's before the first drop, and
// removed once every trigger is back; a run that ends before (the window
// closed, the tool or the machine stopped) leaves it for the next run into
// the same destination, which creates them again first.
class DisparadoresApartados
{
public:
    DisparadoresApartados(Interfaz &ui, Database &oDestino, const QString &sServidor);

    // The triggers a run left out: created again where their table exists
    // and they do not.
    void reponerPendientes();
    // Saves and drops the triggers given (the destination's own).
    void apartar(const std::vector<ObjectInfo> &disparadores);
    // Creates again every trigger apartar dropped. A trigger that fails is
    // told in a warning and stays saved for the next run.
    void reponer();

    // The file of the destination's saved triggers.
    static QString archivoDe(const QString &sServidor, const QString &sBase);

private:
    struct Apartado
    {
        ObjectInfo disparador;
        QString sScript;
        QStringList grupo; // its table, timing and event's triggers, in order
    };

    void guardar() const;
    void leer();

    Interfaz &m_ui;
    Database &m_oDestino;
    QString m_sArchivo;
    std::vector<Apartado> m_apartados;
};
