#pragma once

#include "SQLServer.h"

#include <QString>
#include <QStringList>

#include <vector>

class InformeDeCorrida;
class Interfaz;

// Where the server cannot switch a trigger off: the destination's triggers
// dropped for the fill and created again after it. Each is recorded in the
// destination database itself before the first drop, so that a run that
// ends before (the window closed, the machine stopped) leaves them to the
// next run into it, which creates them again first and says so.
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
