#pragma once

#include "AvanceDeDatos.h"
#include "LlenadoAparte.h"
#include "OrdenDependencias.h"
#include "PlanDeTabla.h"
#include "TablasDeLaCopia.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>

#include <functional>
#include <memory>
#include <vector>

class InformeDeCorrida;
class Interfaz;

// The data phase: every user table of the source that the destination has,
// emptied there and refilled from the source, one step a function. The
// destination's keys between the tables the phase fills decide the order:
// emptied children first, filled parents first.
class FaseDeDatos
{
public:
    FaseDeDatos(Interfaz &ui, Database &oOrigen, Database &oDestino, const QString &sBaseOrigen,
                const QString &sBaseDestino, InformeDeCorrida &informe);
    // The tables the phase fills, by key: the source's user tables that the
    // destination has.
    const QHash<QString, int> &comunes() const { return m_comunes; }
    // Triggers of the destination switched off for each DELETE and INSERT
    // of their tables (where the server can switch them off).
    void apagar(const std::vector<ObjectInfo> &disparadores);
    // The tables the run's structure phase has just created, by key: empty,
    // they need no twin.
    void creadasEnLaCorrida(const QSet<QString> &claves) { m_creadas = claves; }
    // Connections opened beside the run's, idle, for the tables filled apart.
    void conexionesAbiertas(std::vector<std::unique_ptr<Engine>> abiertas)
    {
        m_abiertas = std::move(abiertas);
    }
    // The rows travel through the tool, read from the source and written
    // to the destination, even where the destination's server could read
    // the source itself: where both are on one server (a setting, a test).
    // Between two servers they always do.
    void porElCliente(bool forzado) { m_porElCliente = m_porElCliente || forzado; }
    void copiar();
    // Whether a swap wrote to the destination's record of set-aside work.
    bool relevosAnotados() const { return m_relevosAnotados; }

private:
    // A table of the source: its plan, and how far its turn has got.
    struct TablaDeDatos : PlanDeTabla
    {
        bool vaciada = false;   // emptied with the tables its keys tie it to
        bool terminada = false; // its turn is over
        QElapsedTimer reloj;    // since its turn began
    };
    // A key that was off for a statement on one of its tables: checked
    // against every row once the tables of both ends are done.
    struct LlaveSuspendida
    {
        ForeignKeyInfo llave;
        int hija;
        int madre; // -1: a table the phase does not fill
    };

    // The walk's fill of a table on a cluster node that needs a way within
    // the limits; false when the phase ends there.
    bool llenarEnLimites(int i, const QString &columnas, bool conIdentidad);
    // Runs the statement again, a few times, while the cluster aborts it on
    // a conflict with another writer.
    void ejecutarConReintentos(const QString &sLote);
    void conFragmentos(int i, const std::function<void()> &sentencias);
    // The session's statements whole again, at the end of the phase.
    void quitarFragmentos();
    void vaciarLasAtadas();
    // Each table's plan before any statement: whether it was created
    // empty, its estimate, and how its keys wait for the tables they refer to.
    void planear();
    // Every table's plan, by number.
    std::vector<PlanDeTabla *> planes();
    // One table's turn; false when the phase ends there.
    bool copiarTabla(int i);
    // enSerie: the table's INSERT run on this connection, as a table not
    // filled apart is filled; false when the phase ends there.
    bool terminarAparte(int i, const LlenadoAparte::Resultado &resultado,
                        const std::function<bool()> &enSerie);
    // The table's twin put in its place, made empty first unless it was
    // filled ahead; false, with the twin dropped and the table as it was,
    // where the swap cannot be made, would orphan rows that refer to it, or
    // the twin's rows break the table's own keys (its INSERT then meets the
    // server's own refusal).
    bool relevar(int i, bool llena);
    // Whether a row of the table's twin breaks one of the table's own keys
    // (Engine::twinBreaksKeys).
    bool gemelaRompeLlaves(int i);
    // Whether the table's twin holds no row; false where it cannot be read.
    bool gemelaVacia(int i);
    void quitarGemela(int i);
    // The twins of tables filled ahead that the walk did not swap in.
    void quitarGemelasPendientes();
    // Whether the table's rows keep every key it has, to the phase's tables
    // and to any other.
    bool cumpleSusLlaves(int i);
    // Every key of the table, to the phase's tables and to any other.
    void anotarLlavesDe(int i);
    void anotar(const LlaveSuspendida &llave);
    // Checks the keys whose two ends are done. A key that rows break leaves
    // its table without rows and is put to the user; false when the user
    // ends the phase there.
    bool verificarLlaves();
    void vaciarPorSuLlave(int i);
    // The table emptied: an empty twin swapped in where the table may take
    // one and no key is switched off for it, otherwise the phase's DELETE,
    // with the keys given switched off for it.
    void vaciar(int i, const std::vector<ForeignKeyInfo> &suspender = {},
                bool conGemela = true);
    bool informar(int i, const std::exception &error);
    // A DELETE or INSERT batch of the table, its triggers off for it.
    QString sinDisparadores(int i, const QString &sLote) const;
    // At the end of the phase, however it ends: every key still waiting is
    // checked, without questions.
    void terminarPendientes();
    // The walk's fill of a table whose rows travel through the tool: in a
    // transaction of its own, so that a failed one leaves no row, as the
    // one INSERT would; false when the phase ends there.
    bool llenarPorElCliente(int i, const QString &columnas, bool conIdentidad);
    // The source's connection the walk reads on, opened at its first use;
    // none where the source's server gives none. Between two databases of
    // one server the walk's tables then take the server's own INSERT.
    Engine *lector();
    // Who writes the rows of a step on the run's own connection, or apart.
    AvanceDeDatos::Escritores escritoresPropios() const;
    AvanceDeDatos::Escritores escritoresAparte(int i, AvanceDeDatos::Paso paso);

    Interfaz &m_ui;
    InformeDeCorrida &m_informe;
    Engine &m_motorOrigen;
    Database &m_oDestino;
    const Engine &m_motor;
    const QString &m_sBaseOrigen;
    const QString &m_sBaseDestino;
    const TablasDeLaBase m_origen;
    std::vector<TablaDeDatos> m_tablas; // per user table of the source
    QHash<QString, int> m_comunes;       // key -> the phase's tables in the destination
    std::vector<ForeignKeyInfo> m_llavesDestino;
    std::unique_ptr<ReferenciasEntre> m_entre;
    OrdenDependencias m_llenado;
    const bool m_porFila;
    std::vector<LlaveSuspendida> m_porVerificar;
    const Engine::WriteSetLimits m_limites;
    qint64 m_fragmentosPuestos = 0; // the fragments this session's statements take now
    // On a cluster node: the tables the run has just created that may be
    // filled through a twin (Engine::tablesWithTwins).
    QSet<QString> m_puedenGemela;
    bool m_preguntar = true;
    QSet<QString> m_creadas;
    std::vector<std::unique_ptr<Engine>> m_abiertas;
    std::unique_ptr<LlenadoAparte> m_aparte;
    // Declared after m_aparte, whose writers its thread reads: it goes first.
    std::unique_ptr<AvanceDeDatos> m_avance;
    bool m_relevosAnotados = false;
    bool m_porElCliente = false;
    // The source's connection the walk reads its rows on, beside the run's
    // own: the one the run's calls take is busy with the writes meanwhile.
    std::unique_ptr<Engine> m_lector;
    bool m_sinLector = false;             // its server gave none
    std::atomic<bool> m_conLector{false}; // for the progress's thread
    // Rows the walk's fill has sent, for the progress.
    std::atomic<qint64> m_enviadas{0};
};
