#pragma once

#include "SQLServer.h"

#include <QString>
#include <QStringList>

#include <vector>

class InformeDeCorrida;
class Interfaz;

// Triggers of the destination kept from firing while their tables are
// refilled, where the server cannot switch a trigger off: each one's
// creation, its place among its table's triggers and the modes it was
// created under are recorded in the destination database itself
// (Engine::recordTriggersStatement), written and read back before the first
// drop; then the triggers are dropped, and after the fill created again from
// the record, which goes once every trigger is back. A run that ends before
// (the window closed, the tool or the machine stopped) leaves the record for
// the next run into the same destination, whoever runs it and from wherever,
// which creates them again first and says so in its report.
class DisparadoresQuitados
{
public:
    DisparadoresQuitados(Interfaz &ui, Database &oDestino, const QString &sServidor,
                         InformeDeCorrida *informe = nullptr);

    // The triggers a run left out: created again where their table exists
    // and they do not.
    void reponerPendientes();
    // Records and drops the triggers given (the destination's own); nothing
    // is dropped unless the record holds every one of them.
    void quitar(const std::vector<ObjectInfo> &disparadores);
    // Creates again every trigger quitar dropped. A trigger that fails is
    // told in a warning and stays recorded for the next run.
    void reponer();

    // The file an earlier version of the tool saved the destination's
    // triggers in; still read once, then removed.
    static QString archivoDe(const QString &sServidor, const QString &sBase);

private:
    // Creates them again; returns those created.
    QStringList reponer(const std::vector<Engine::SetAsideTrigger> &quitados);
    std::vector<Engine::SetAsideTrigger> leerArchivo() const;

    Interfaz &m_ui;
    Database &m_oDestino;
    InformeDeCorrida *m_informe;
    QString m_sArchivo;
    std::vector<Engine::SetAsideTrigger> m_quitados;
};
