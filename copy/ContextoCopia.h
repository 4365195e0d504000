#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <memory>
#include <vector>

class ColeccionClaves;
class InformeDeCorrida;
class Database;
class Engine;
class Interfaz;
class ObjetosDeLaCopia;

// The context of one copy run: the two names as typed and the two opened
// databases, shared by the structure and data phases.
class ContextoCopia
{
public:
    // sServidor names the server as the user typed it.
    ContextoCopia(Interfaz &ui, const ColeccionClaves &colCollates, QString sBaseOrigen,
                  QString sBaseDestino, std::shared_ptr<Database> oBaseOrigen,
                  std::shared_ptr<Database> oBaseDestino, InformeDeCorrida &informe,
                  QString sServidor = {});
    ~ContextoCopia();

    // Triggers of the destination that an earlier run dropped for its fill
    // and could not create again (it was stopped): created again now.
    void reponerDisparadores();
    // What an earlier run left of its refills through twins (it was
    // stopped): each swap the destination's record holds finished where its
    // rename was made, undone where it was not, and each twin left dropped;
    // the report tells each table finished.
    void quitarGemelasSobrantes();
    // Drops the destination's record of set-aside work where it holds nothing.
    void quitarRegistroVacio();

    // Before any change (once per run): false, after a warning that names
    // each object, account and right, when this login lacks a right the run
    // needs on either database; what it cannot see of the source goes to the
    // report.
    bool permisosPermitenCopiar(bool estructura, bool datos);
    // Before any change, where the destination is on another server than
    // the source: false, after a warning that names each, when that server
    // lacks a collation, character set, storage engine or feature the
    // source's objects use; false when the user, asked, stops at a definer
    // account that server lacks or at a reference to a database only the
    // source's server has.
    bool servidoresPermitenCopiar(bool estructura);
    // The two databases are on two servers.
    bool entreServidores() const;

    // Sequences and the other kinds tables and modules use, then tables,
    // functions, views and procedures, re-created in the destination.
    // Tables come after the tables they refer to, and after the functions
    // they call; views after the views they read. A failed table or module
    // throws and ends the run; any other object is put to the user. False,
    // with nothing changed, when the destination's references or objects
    // forbid the run.
    bool copiarEstructura();
    // Every user table present in both databases emptied in the destination
    // (tables that others refer to after those) and refilled from the source
    // by the server (tables that others refer to first). A key switched off
    // for a statement is checked against every row afterwards; a table whose
    // rows break it ends without rows, as a failed insert leaves it, and is
    // put to the user. No trigger the copy brought fires on the copied rows,
    // and the sequences the tables' defaults take end at least at the
    // source's next value.
    bool copiarDatos();
    // What a structure copy creates once the rows are in: triggers, view
    // indexes, events, database triggers.
    void copiarObjetosFinales();

    // The data phase's rows travel through the tool, between two databases
    // of one server too (FaseDeDatos::porElCliente).
    void filasPorElCliente(bool forzado) { m_filasPorElCliente = forzado; }

    const QString &sBaseOrigen() const { return m_sBaseOrigen; }
    const QString &sBaseDestino() const { return m_sBaseDestino; }

private:
    // After a table's create script failed: the table told as dropped
    // where the server no longer has it.
    void anotarSiFalta(const QString &sEsquema, const QString &sTabla);
    // Before anything changes (once per run): false, after a warning that
    // names both tables, when a destination table the run leaves alone, or
    // a table of any other database, holds a foreign key to a table the run
    // replaces or empties.
    bool referenciasPermitenCopiar();

    // The destination tables the structure copy replaces that other tables
    // refer to, dropped children first before any table is created.
    // deOrigen: the source's user tables by key.
    void eliminarTablasReferidas(const QHash<QString, int> &deOrigen);

    Interfaz &m_ui;
    InformeDeCorrida &m_informe;
    const ColeccionClaves &m_colCollates;
    QString m_sBaseOrigen;
    QString m_sBaseDestino;
    std::shared_ptr<Database> m_oBaseOrigen;
    std::shared_ptr<Database> m_oBaseDestino;
    bool m_referenciasVistas = false;
    QSet<QString> m_creadas; // the tables this run's structure phase created, by key
    // Those the structure phase opened beside the run's, for the data phase.
    std::vector<std::unique_ptr<Engine>> m_conexionesAparte;
    qint64 m_conexionesAparteDesde = 0; // ms since the epoch, when they were left idle
    QString m_sServidor;
    bool m_filasPorElCliente = false;
    std::unique_ptr<ObjetosDeLaCopia> m_objetos;
};
