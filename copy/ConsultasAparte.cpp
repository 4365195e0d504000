/*
 * Pairs a batch of queries with a queue of indices into it, so that queries taken in order may be
 * answered in any order, and reduces the answers to one bool.
 */
#include "ConsultasAparte.h"

#include "Engine.h"

#include <algorithm>

void ConsultasAparte::pedir(const QStringList &consultas)
{
    m_consultas.clear();
    m_porConsultar.clear();
    for (const QString &sql : consultas) {
        m_porConsultar.push_back(m_consultas.size());
        m_consultas.push_back({sql});
    }
}

std::pair<size_t, QString> ConsultasAparte::tomar()
{
    // The queue must not be empty here: hayPorConsultar is asked first, under the same lock.
    const size_t k = m_porConsultar.front();
    m_porConsultar.pop_front();
    return {k, m_consultas[k].sql};
}

void ConsultasAparte::anotar(size_t consulta, bool encontro)
{
    // The number is valid only until the next pedir or terminar, which empty the vector it
    // indexes.
    m_consultas[consulta].hecha = true;
    m_consultas[consulta].encontro = encontro;
}

bool ConsultasAparte::hechas() const
{
    return std::all_of(m_consultas.begin(), m_consultas.end(),
                       [](const Consulta &c) { return c.hecha; });
}

bool ConsultasAparte::terminar()
{
    // Of three queries, two answered "0" and one never taken give true; an empty batch gives
    // false.
    const bool alguna = std::any_of(m_consultas.begin(), m_consultas.end(),
                                    [](const Consulta &c) { return !c.hecha || c.encontro; });
    m_consultas.clear();
    m_porConsultar.clear();
    return alguna;
}

bool ConsultasAparte::encuentra(Engine &motor, const QString &sql)
{
    try {
        const QueryResultData datos = motor.executeWithResults(sql);
        // No rows counts as found too.
        return datos.rows.empty() || datos.rows.front().value(0) != QLatin1String("0");
    } catch (const std::exception &) {
        // Told as found: the walk then does without what it asked.
        return true;
    }
}
