#pragma once

#include <QString>
#include <memory>

class ColeccionClaves;
class Database;
class Engine;
class Interfaz;
class Table;

// True when a table of oBase has exactly that name (letter case matters). Any
// failure while walking the tables reads as false, without a message.
bool existeTabla(Database &oBase, const QString &sNombre);

// The destination's column list for the data copy: the column names as
// delimited identifiers, separated by commas, without the columns the server
// fills itself. On failure shows a plain OK box and returns the empty text.
// motor writes the identifiers; conIdentidad, when given, tells whether a
// listed column is an identity.
QString obtenerColumnas(Table &oTabla, const Engine &motor, Interfaz &ui,
                        bool *conIdentidad = nullptr);

// Runs one table's insert in the destination. True when the data phase is to
// go on: the insert worked, or it failed and the user answered Yes.
bool copiarTabla(Database &oBaseDestino, const QString &sSQL, const QString &sTabla, Interfaz &ui);

// The context of one copy run: the two names as typed and the two opened
// databases, shared by the structure and data phases.
class ContextoCopia
{
public:
    ContextoCopia(Interfaz &ui, const ColeccionClaves &colCollates, QString sBaseOrigen,
                  QString sBaseDestino, std::shared_ptr<Database> oBaseOrigen,
                  std::shared_ptr<Database> oBaseDestino);

    // Tables, then functions, then procedures, re-created in the destination.
    // Any failure throws and ends the run.
    void copiarEstructura();
    // Every user table present in both databases emptied in the destination
    // and refilled from the source by the server.
    void copiarDatos();

    const QString &sBaseOrigen() const { return m_sBaseOrigen; }
    const QString &sBaseDestino() const { return m_sBaseDestino; }

private:
    Interfaz &m_ui;
    const ColeccionClaves &m_colCollates;
    QString m_sBaseOrigen;
    QString m_sBaseDestino;
    std::shared_ptr<Database> m_oBaseOrigen;
    std::shared_ptr<Database> m_oBaseDestino;
};
