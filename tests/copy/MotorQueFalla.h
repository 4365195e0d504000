#pragma once

#include "MariaDbDialect.h"
#include "MotorEnvoltorio.h"
#include "ServerError.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

// The message of every failure the wrappers provoke.
inline const QString textoDeFallaProvocada = QStringLiteral("Falla provocada por la prueba");

// Every statement a whole run sends to the server, on its own connection and
// on those it opens beside it, numbered in the one order in which they
// start: statement `fallar` fails as the server would refuse it, without
// being sent; after statement `cortarTras` returns, its connection is cut
// from outside (`cortar` is given its session), so that the next statement
// on it meets a lost link. A batch counts as its statements, each sent on
// its own; a catalog read of the engine (its tables, keys, tramos...) counts
// as one. The progress's reads and the pings, which run on timers, are not
// counted.
struct SentenciasDeLaCorrida
{
    int fallar = 0;     // 0: none
    int cortarTras = 0; // 0: none
    int codigo = 1105;  // the error number the failing statement gets
    std::function<void(qint64 sesion)> cortar;

    // What was seen, under the mutex.
    std::mutex cerrojo;
    std::vector<QString> textos;  // each statement, in order
    QString fallida, cortada;     // the statement that failed, the one after which the link went

    int empezar(const QString &texto)
    {
        std::lock_guard<std::mutex> cierre(cerrojo);
        textos.push_back(texto);
        const int n = int(textos.size());
        if (n == fallar) {
            fallida = texto;
            throw ServerError(textoDeFallaProvocada, codigo);
        }
        return n;
    }
    void terminar(int n, const Engine &motor)
    {
        if (n != cortarTras || !cortar)
            return;
        {
            std::lock_guard<std::mutex> cierre(cerrojo);
            cortada = textos[size_t(n - 1)];
        }
        cortar(motor.sessionId());
    }
    int cuantas()
    {
        std::lock_guard<std::mutex> cierre(cerrojo);
        return int(textos.size());
    }
};

// The statements of a MariaDB batch, as the server would run them one after
// another: split at each ";" outside literals, comments and compound blocks
// (BEGIN ... END, CASE ... END). A batch whose blocks do not close is one
// statement.
inline QStringList sentenciasDelLote(const QString &lote)
{
    const std::vector<mariadb::Pieza> piezas = mariadb::piezas(lote);
    const auto palabra = [&](size_t i) {
        const mariadb::Pieza &p = piezas[i];
        if (p.clase != mariadb::Pieza::Nombre || lote.at(p.inicio) == u'`')
            return QString();
        return p.nombre.toUpper();
    };
    const auto siguiente = [&](size_t i) {
        for (++i; i < piezas.size(); ++i)
            if (piezas[i].clase != mariadb::Pieza::Espacio &&
                piezas[i].clase != mariadb::Pieza::Comentario)
                return i;
        return piezas.size();
    };
    const auto esPuntoYComa = [&](size_t i) {
        return i < piezas.size() && piezas[i].clase == mariadb::Pieza::Otro &&
               lote.mid(piezas[i].inicio, piezas[i].largo) == QLatin1String(";");
    };
    QStringList sentencias;
    int bloques = 0;
    qsizetype desde = 0;
    bool conTexto = false;
    QString anterior;
    const auto cerrar = [&](qsizetype hasta) {
        if (conTexto)
            sentencias << lote.mid(desde, hasta - desde).trimmed();
        conTexto = false;
    };
    for (size_t i = 0; i < piezas.size(); ++i) {
        const mariadb::Pieza &p = piezas[i];
        if (p.clase == mariadb::Pieza::Espacio || p.clase == mariadb::Pieza::Comentario)
            continue;
        if (esPuntoYComa(i)) {
            if (bloques == 0) {
                cerrar(p.inicio);
                desde = p.inicio + 1;
            }
            anterior.clear();
            continue;
        }
        conTexto = true;
        const QString w = palabra(i);
        const size_t j = siguiente(i);
        const QString despues = j < piezas.size() ? palabra(j) : QString();
        if (w == QLatin1String("BEGIN")) {
            // A transaction's BEGIN stands alone or takes WORK.
            if (j < piezas.size() && !esPuntoYComa(j) && despues != QLatin1String("WORK"))
                ++bloques;
        } else if (w == QLatin1String("CASE") && anterior != QLatin1String("END")) {
            ++bloques;
        } else if (w == QLatin1String("END")) {
            static const QStringList otros = {QStringLiteral("IF"), QStringLiteral("LOOP"),
                                              QStringLiteral("WHILE"), QStringLiteral("REPEAT"),
                                              QStringLiteral("FOR")};
            if (!otros.contains(despues) && --bloques < 0)
                return {lote};
        }
        anterior = w;
    }
    if (bloques != 0)
        return {lote};
    cerrar(lote.size());
    return sentencias;
}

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

    static inline const QString TextoFalla = textoDeFallaProvocada;

    MotorQueFalla(std::unique_ptr<Engine> real, std::vector<Falla> fallas)
        : MotorEnvoltorio(std::move(real)), m_fallas(std::move(fallas))
    {
    }
    // Every statement of the run counted in `corrida`, those of the
    // connections it opens beside this one too.
    MotorQueFalla(std::unique_ptr<Engine> real, std::shared_ptr<SentenciasDeLaCorrida> corrida)
        : MotorEnvoltorio(std::move(real)), m_corrida(std::move(corrida))
    {
    }

    // Batches built by insertBatch, in order; shared so the test keeps them
    // after the server object lets the engine go.
    std::shared_ptr<std::vector<LoteInsercion>> lotes =
        std::make_shared<std::vector<LoteInsercion>>();

    void connect(const QString &s, const QString &l, const QString &p) override
    {
        contar(Llamada::Connect, {});
        enviar(QStringLiteral("(conexion)"), [&] { m_real->connect(s, l, p); });
    }
    std::vector<TableInfo> tables(const QString &d) override
    {
        contar(Llamada::Tables, d);
        return enviar(QStringLiteral("(tablas de %1)").arg(d), [&] { return m_real->tables(d); });
    }
    std::vector<ColumnInfo> columns(const QString &d, const TableInfo &t) override
    {
        contar(Llamada::Columns, t.name);
        return enviar(QStringLiteral("(columnas de %1)").arg(t.name),
                      [&] { return m_real->columns(d, t); });
    }
    std::vector<ModuleInfo> functions(const QString &d) override
    {
        contar(Llamada::Functions, d);
        return enviar(QStringLiteral("(funciones de %1)").arg(d),
                      [&] { return m_real->functions(d); });
    }
    std::vector<ModuleInfo> procedures(const QString &d) override
    {
        contar(Llamada::Procedures, d);
        return enviar(QStringLiteral("(procedimientos de %1)").arg(d),
                      [&] { return m_real->procedures(d); });
    }
    QString scriptTable(const QString &d, const TableInfo &t, qint64 f,
                        const QStringList &fuera) override
    {
        contar(Llamada::ScriptTable, t.name);
        return enviar(QStringLiteral("(script de %1)").arg(t.name),
                      [&] { return m_real->scriptTable(d, t, f, fuera); });
    }
    QString scriptFunction(const QString &d, const ModuleInfo &m, qint64 f) override
    {
        contar(Llamada::ScriptFunction, m.name);
        return enviar(QStringLiteral("(script de %1)").arg(m.name),
                      [&] { return m_real->scriptFunction(d, m, f); });
    }
    QString scriptProcedure(const QString &d, const ModuleInfo &m, qint64 f) override
    {
        contar(Llamada::ScriptProcedure, m.name);
        return enviar(QStringLiteral("(script de %1)").arg(m.name),
                      [&] { return m_real->scriptProcedure(d, m, f); });
    }
    void executeImmediate(const QString &d, const QString &b) override
    {
        contar(Llamada::ExecuteImmediate, d);
        for (const Falla &falla : m_fallas)
            if (falla.llamada == Llamada::Lote && b.contains(falla.objeto))
                contar(Llamada::Lote, falla.objeto);
        if (!m_corrida) {
            m_real->executeImmediate(d, b);
            return;
        }
        qint64 filas = 0;
        m_filas = -1;
        for (const QString &sentencia : sentenciasDelLote(b)) {
            try {
                enviar(sentencia, [&] { m_real->executeImmediate(d, sentencia); });
            } catch (const ServerError &e) {
                // A COMMIT the server refuses leaves no transaction open.
                if (e.Description() == TextoFalla &&
                    sentencia.compare(QLatin1String("COMMIT"), Qt::CaseInsensitive) == 0)
                    m_real->executeImmediate(d, QStringLiteral("ROLLBACK"));
                throw;
            }
            const qint64 estas = m_real->affectedRows();
            filas = filas < 0 || estas < 0 ? -1 : filas + estas;
            m_filas = filas;
        }
    }
    QueryResultData executeWithResults(const QString &s) override
    {
        contar(Llamada::ExecuteWithResults, {});
        return enviar(s, [&] { return m_real->executeWithResults(s); });
    }
    QString insertBatch(const QString &q, const QString &s, bool identidad) const override
    {
        lotes->push_back({q, s, identidad});
        return m_real->insertBatch(q, s, identidad);
    }

    // The other calls that talk to the server, counted in a run's statements.
    QStringList databases() override
    {
        return enviar(QStringLiteral("(bases)"), [&] { return m_real->databases(); });
    }
    QString resolveDatabase(const QString &n) override
    {
        return enviar(QStringLiteral("(base %1)").arg(n), [&] { return m_real->resolveDatabase(n); });
    }
    std::vector<ForeignKeyInfo> foreignKeys(const QString &d) override
    {
        return enviar(QStringLiteral("(llaves de %1)").arg(d), [&] { return m_real->foreignKeys(d); });
    }
    std::vector<TableFunctionUse> functionsUsedByTables(const QString &d) override
    {
        return enviar(QStringLiteral("(funciones de las tablas de %1)").arg(d),
                      [&] { return m_real->functionsUsedByTables(d); });
    }
    QString scriptForeignKeys(const QString &d, const TableInfo &t, const QStringList &n) override
    {
        return enviar(QStringLiteral("(llaves de %1)").arg(t.name),
                      [&] { return m_real->scriptForeignKeys(d, t, n); });
    }
    void prefetchTableScripts(const QString &d, const std::vector<TableInfo> &t) override
    {
        enviar(QStringLiteral("(scripts de %1)").arg(d), [&] { m_real->prefetchTableScripts(d, t); });
    }
    QString dataDirectory() override
    {
        return enviar(QStringLiteral("(carpeta de datos)"), [&] { return m_real->dataDirectory(); });
    }
    void createDatabase(const DatabaseDefinition &b) override
    {
        enviar(QStringLiteral("(crear %1)").arg(b.name), [&] { m_real->createDatabase(b); });
    }
    std::vector<std::unique_ptr<Engine>> openParallelConnections(int n) override
    {
        if (!m_corrida)
            return {};
        std::vector<std::unique_ptr<Engine>> abiertas =
            enviar(QStringLiteral("(conexiones aparte)"),
                   [&] { return m_real->openParallelConnections(n); });
        for (auto &abierta : abiertas)
            abierta = std::make_unique<MotorQueFalla>(std::move(abierta), m_corrida);
        return abiertas;
    }
    qint64 affectedRows() const override { return m_corrida ? m_filas : m_real->affectedRows(); }
    qint64 nextAutoIncrement(const QString &d, const TableInfo &t) override
    {
        return enviar(QStringLiteral("(contador de %1)").arg(t.name),
                      [&] { return m_real->nextAutoIncrement(d, t); });
    }
    std::vector<TableInfo> tablesTiedByTriggers(const QString &d) override
    {
        return enviar(QStringLiteral("(tablas con disparadores de %1)").arg(d),
                      [&] { return m_real->tablesTiedByTriggers(d); });
    }
    std::vector<TableInfo> tablesWithoutTransactions(const QString &d) override
    {
        return enviar(QStringLiteral("(tablas sin transacciones de %1)").arg(d),
                      [&] { return m_real->tablesWithoutTransactions(d); });
    }
    QStringList keyRanges(const QString &so, const TableInfo &o, const QString &sd,
                          const TableInfo &de, const TramoBounds &b) override
    {
        return enviar(QStringLiteral("(tramos de %1)").arg(o.name),
                      [&] { return m_real->keyRanges(so, o, sd, de, b); });
    }
    std::vector<TwinTable> tablesWithTwins(const QString &d) override
    {
        return enviar(QStringLiteral("(gemelas de %1)").arg(d),
                      [&] { return m_real->tablesWithTwins(d); });
    }
    bool twinLeavesOrphans(const QString &d, const TableInfo &t) override
    {
        return enviar(QStringLiteral("(huerfanas de %1)").arg(t.name),
                      [&] { return m_real->twinLeavesOrphans(d, t); });
    }
    bool twinBreaksKeys(const QString &d, const TableInfo &t) override
    {
        return enviar(QStringLiteral("(llaves de la gemela de %1)").arg(t.name),
                      [&] { return m_real->twinBreaksKeys(d, t); });
    }
    QStringList twinKeyChecks(const QString &d, const TableInfo &t, int tramos,
                              qint64 filas) override
    {
        return enviar(QStringLiteral("(revisiones de %1)").arg(t.name),
                      [&] { return m_real->twinKeyChecks(d, t, tramos, filas); });
    }
    TwinSwap swapTwinSteps(const QString &d, const TableInfo &t, bool referida,
                           bool propias) override
    {
        return enviar(QStringLiteral("(relevo de %1)").arg(t.name),
                      [&] { return m_real->swapTwinSteps(d, t, referida, propias); });
    }
    QStringList unfinishedSwaps(const QString &d) override
    {
        return enviar(QStringLiteral("(relevos sin terminar de %1)").arg(d),
                      [&] { return m_real->unfinishedSwaps(d); });
    }
    std::vector<OuterForeignKey> foreignKeysFromOtherDatabases(const QString &d) override
    {
        return enviar(QStringLiteral("(llaves de otras bases a %1)").arg(d),
                      [&] { return m_real->foreignKeysFromOtherDatabases(d); });
    }
    RightsCheck checkRights(const QString &o, const QString &d, bool e, bool f) override
    {
        return enviar(QStringLiteral("(permisos)"), [&] { return m_real->checkRights(o, d, e, f); });
    }
    std::vector<SetAsideTrigger> recordedTriggers(const QString &d) override
    {
        return enviar(QStringLiteral("(disparadores quitados de %1)").arg(d),
                      [&] { return m_real->recordedTriggers(d); });
    }
    QString leftoverTwinsStatement(const QString &d) override
    {
        return enviar(QStringLiteral("(gemelas sobrantes de %1)").arg(d),
                      [&] { return m_real->leftoverTwinsStatement(d); });
    }
    std::vector<std::pair<TableInfo, qint64>> estimatedRows(const QString &d) override
    {
        return enviar(QStringLiteral("(filas estimadas de %1)").arg(d),
                      [&] { return m_real->estimatedRows(d); });
    }
    std::vector<ObjectInfo> objects(const QString &d, ObjectKind k) override
    {
        return enviar(QStringLiteral("(objetos %1 de %2)").arg(int(k)).arg(d),
                      [&] { return m_real->objects(d, k); });
    }
    QString scriptObject(const QString &d, const ObjectInfo &o, qint64 f) override
    {
        return enviar(QStringLiteral("(script de %1)").arg(o.name),
                      [&] { return m_real->scriptObject(d, o, f); });
    }
    std::vector<TableSequenceUse> sequencesUsedByTables(const QString &d) override
    {
        return enviar(QStringLiteral("(secuencias de %1)").arg(d),
                      [&] { return m_real->sequencesUsedByTables(d); });
    }
    QString raiseSequence(const QString &so, const ObjectInfo &o, const QString &sd) override
    {
        return enviar(QStringLiteral("(secuencia %1)").arg(o.name),
                      [&] { return m_real->raiseSequence(so, o, sd); });
    }
    std::vector<TableInfo> systemVersionedTables(const QString &d) override
    {
        return enviar(QStringLiteral("(versionadas de %1)").arg(d),
                      [&] { return m_real->systemVersionedTables(d); });
    }
    bool mayUseDefiner(const QString &d) override
    {
        return enviar(QStringLiteral("(definidor %1)").arg(d),
                      [&] { return m_real->mayUseDefiner(d); });
    }
    QString clusterNodeUnready() override
    {
        return enviar(QStringLiteral("(estado del nodo)"),
                      [&] { return m_real->clusterNodeUnready(); });
    }
    std::vector<TableSize> tableSizes(const QString &d) override
    {
        return enviar(QStringLiteral("(tamanos de %1)").arg(d),
                      [&] { return m_real->tableSizes(d); });
    }
    bool rowsReferTo(const QString &d, const TableInfo &t) override
    {
        return enviar(QStringLiteral("(referidas de %1)").arg(t.name),
                      [&] { return m_real->rowsReferTo(d, t); });
    }

private:
    // A call to the server, counted among the run's statements where this
    // engine counts them.
    template <typename F>
    auto enviar(const QString &texto, F &&llamada) -> decltype(llamada())
    {
        if (!m_corrida)
            return llamada();
        const int n = m_corrida->empezar(texto);
        if constexpr (std::is_void_v<decltype(llamada())>) {
            llamada();
            m_corrida->terminar(n, *m_real);
        } else {
            auto resultado = llamada();
            m_corrida->terminar(n, *m_real);
            return resultado;
        }
    }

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
    std::shared_ptr<SentenciasDeLaCorrida> m_corrida;
    qint64 m_filas = -1;
};
