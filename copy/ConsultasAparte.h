#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

class Engine;

// Queries run side by side on the side connections of a fill, ahead of any
// tramo not yet begun; each tells whether it found something (a value other
// than 0). It holds no lock of its own: its owner's guards every call but
// encuentra, which runs on a connection's thread without it.
class ConsultasAparte
{
public:
    // The queries to run, in place of any not yet done.
    void pedir(const QStringList &consultas);
    bool hayPorConsultar() const { return !m_porConsultar.empty(); }
    // The next query not yet begun: its number, and its text.
    std::pair<size_t, QString> tomar();
    void anotar(size_t consulta, bool encontro);
    bool hechas() const;
    // Whether any found, or was left unrun; the queries are then forgotten.
    bool terminar();

    // Runs the query on motor: whether it found something. A query that
    // fails counts as one that does.
    static bool encuentra(Engine &motor, const QString &sql);

private:
    struct Consulta
    {
        QString sql;
        bool hecha = false;
        bool encontro = false;
    };
    // Those under way, and those not yet begun.
    std::vector<Consulta> m_consultas;
    std::deque<size_t> m_porConsultar;
};
