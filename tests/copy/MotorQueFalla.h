#pragma once

#include "MotorEnvoltorio.h"
#include "ServerError.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// A real engine wrapped so that one chosen call fails, as the server would,
// and the dialect calls the copy makes are kept for the test to look at.
// Everything else goes to the real engine unchanged.
class MotorQueFalla : public MotorEnvoltorio
{
public:
    enum class Llamada
    {
        Connect,
        ExecuteWithResults,
        ExecuteImmediate,
        Tables,
        Columns,
        Functions,
        Procedures,
        ScriptTable,
        ScriptFunction,
        ScriptProcedure,
        Lote // an ExecuteImmediate whose batch contains the object's text
    };

    struct Falla
    {
        Llamada llamada;
        int enesima = 1; // which call of that kind fails, counting from 1
        QString objeto;  // when not empty: only calls about this table/object count
        bool sinTexto = false; // a script call fails as a server that keeps no text
        int codigo = 9999;     // the server's error number it fails with
        int veces = 1;         // calls in a row that fail, from the n-th on
    };

    struct LoteInsercion
    {
        QString destino;
        QString sentencia;
        bool conIdentidad;
    };

    static inline const QString TextoFalla = QStringLiteral("Falla provocada por la prueba");

    MotorQueFalla(std::unique_ptr<Engine> real, std::vector<Falla> fallas)
        : MotorEnvoltorio(std::move(real)), m_fallas(std::move(fallas))
    {
    }

    // Batches built by insertBatch, in order; shared so the test keeps them
    // after the server object lets the engine go.
    std::shared_ptr<std::vector<LoteInsercion>> lotes =
        std::make_shared<std::vector<LoteInsercion>>();

    void connect(const QString &s, const QString &l, const QString &p) override
    {
        contar(Llamada::Connect, {});
        m_real->connect(s, l, p);
    }
    std::vector<TableInfo> tables(const QString &d) override
    {
        contar(Llamada::Tables, d);
        return m_real->tables(d);
    }
    std::vector<ColumnInfo> columns(const QString &d, const TableInfo &t) override
    {
        contar(Llamada::Columns, t.name);
        return m_real->columns(d, t);
    }
    std::vector<ModuleInfo> functions(const QString &d) override
    {
        contar(Llamada::Functions, d);
        return m_real->functions(d);
    }
    std::vector<ModuleInfo> procedures(const QString &d) override
    {
        contar(Llamada::Procedures, d);
        return m_real->procedures(d);
    }
    QString scriptTable(const QString &d, const TableInfo &t, qint64 f,
                        const QStringList &fuera) override
    {
        contar(Llamada::ScriptTable, t.name);
        return m_real->scriptTable(d, t, f, fuera);
    }
    QString scriptFunction(const QString &d, const ModuleInfo &m, qint64 f) override
    {
        contar(Llamada::ScriptFunction, m.name);
        return m_real->scriptFunction(d, m, f);
    }
    QString scriptProcedure(const QString &d, const ModuleInfo &m, qint64 f) override
    {
        contar(Llamada::ScriptProcedure, m.name);
        return m_real->scriptProcedure(d, m, f);
    }
    void executeImmediate(const QString &d, const QString &b) override
    {
        contar(Llamada::ExecuteImmediate, d);
        for (const Falla &falla : m_fallas)
            if (falla.llamada == Llamada::Lote && b.contains(falla.objeto))
                contar(Llamada::Lote, falla.objeto);
        m_real->executeImmediate(d, b);
    }
    QueryResultData executeWithResults(const QString &s) override
    {
        contar(Llamada::ExecuteWithResults, {});
        return m_real->executeWithResults(s);
    }
    QString insertBatch(const QString &q, const QString &s, bool identidad) const override
    {
        lotes->push_back({q, s, identidad});
        return m_real->insertBatch(q, s, identidad);
    }

private:
    void contar(Llamada llamada, const QString &objeto)
    {
        for (const Falla &falla : m_fallas) {
            if (falla.llamada != llamada || (!falla.objeto.isEmpty() && falla.objeto != objeto))
                continue;
            const int n = ++m_cuentas[&falla - m_fallas.data()];
            if (n >= falla.enesima && n < falla.enesima + falla.veces) {
                if (falla.sinTexto)
                    throw ScriptUnavailableError(TextoFalla);
                throw ServerError(TextoFalla, falla.codigo);
            }
        }
    }

    std::vector<Falla> m_fallas;
    std::map<std::ptrdiff_t, int> m_cuentas;
};
