#include "ContextoCopia.h"

#include "Collates.h"
#include "Interfaz.h"
#include "LlenadoAparte.h"
#include "OrdenDependencias.h"
#include "SQLServer.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <utility>

namespace {

constexpr int TablaDeUsuario = 8;

using Parches = std::initializer_list<std::pair<QString, QString>>;

const Parches parchesFunciones = {{QStringLiteral("ASBEGIN"), QStringLiteral("AS BEGIN")}};
const Parches parchesProcedimientos = {{QStringLiteral("ASBEGIN"), QStringLiteral("AS BEGIN")},
                                       {QStringLiteral("sp_precioas"), QStringLiteral("sp_precio as")},
                                       {QStringLiteral("XCUREND"), QStringLiteral("XCUR END")}};

// A table or module as the catalog names it: the schema where the engine has
// one, and the name.
QString claveDe(const QString &schema, const QString &name)
{
    return schema + QChar(0x1f) + name;
}

QString claveDe(const TableInfo &t)
{
    return claveDe(t.schema, t.name);
}

QString nombreVisible(const TableInfo &t)
{
    return t.schema.isEmpty() ? t.name : t.schema + QLatin1Char('.') + t.name;
}

// The question of a table or module that failed; true when the user goes on.
bool preguntarSiSigue(Interfaz &ui, const QString &sObjeto, const std::exception &error)
{
    return ui.preguntar(QStringLiteral("Ocurrio un error al copiar ") + sObjeto +
                            QStringLiteral(" ") + descripcionError(error) +
                            QStringLiteral(", desea continuar"),
                        Interfaz::Respuesta::Si) == Interfaz::Respuesta::Si;
}

// Scripts one function or procedure, patches it by its fixed replacements
// (all occurrences, exact letter case, in the order given) and runs it in the
// destination. A module the server keeps no text for is put to the user:
// Yes leaves it out, No ends the run with its error.
template <typename Modulo>
void crearModulo(Interfaz &ui, Modulo &oModulo, Database &oBaseDestino, const QString &sClase,
                 qint64 flags, Parches parches)
{
    QString sScript;
    try {
        sScript = oModulo.Script(flags, QString(), 0);
    } catch (const ScriptUnavailableError &e) {
        if (preguntarSiSigue(ui, sClase + oModulo.Name(), e))
            return;
        throw;
    }
    for (const auto &[buscado, puesto] : parches)
        sScript.replace(buscado, puesto, Qt::CaseSensitive);
    oBaseDestino.ExecuteImmediate(sScript, 0);
}

// The functions pass and the procedures pass: every member of the collection,
// in the source's order, is created in the destination, with a yield after
// each; those already created for a table are passed over.
template <typename Coleccion>
void copiarModulos(Interfaz &ui, Coleccion &coleccion, Database &oBaseDestino,
                   const QString &sPaso, const QString &sPrefijo, const QString &sClase,
                   qint64 flags, Parches parches, const QSet<QString> &yaCreados = {})
{
    ui.mostrarMensaje(sPaso);
    const int cuantos = coleccion.Count();
    for (int posicion = 1; posicion <= cuantos; ++posicion) {
        const auto oModulo = coleccion.Item(posicion);
        if (yaCreados.contains(claveDe(oModulo->Owner(), oModulo->Name()))) {
            ui.ceder();
            continue;
        }
        ui.mostrarMensaje(sPrefijo + oModulo->Name());
        crearModulo(ui, *oModulo, oBaseDestino, sClase, flags, parches);
        ui.ceder();
    }
}

// The tables of a collection, taken once, and the walk over them: the user
// tables in the order given, every other table at its own position.
struct TablasDeLaBase
{
    std::vector<std::shared_ptr<Table>> todas;
    std::vector<int> deUsuario;       // positions in todas
    std::vector<int> indiceDeUsuario; // per position in todas: index in deUsuario, or -1
    QHash<QString, int> porClave;     // key -> index in deUsuario

    explicit TablasDeLaBase(Tables &tablas)
    {
        const int cuantas = tablas.Count();
        todas.reserve(size_t(cuantas));
        indiceDeUsuario.assign(size_t(cuantas), -1);
        for (int posicion = 1; posicion <= cuantas; ++posicion) {
            todas.push_back(tablas.Item(posicion));
            if (todas.back()->TypeOf() == TablaDeUsuario) {
                porClave.insert(claveDe(todas.back()->info()), int(deUsuario.size()));
                indiceDeUsuario[size_t(posicion - 1)] = int(deUsuario.size());
                deUsuario.push_back(posicion - 1);
            }
        }
    }

    const std::shared_ptr<Table> &usuario(int i) const { return todas[size_t(deUsuario[size_t(i)])]; }

    // The positions of todas in walking order.
    std::vector<int> recorrido(const std::vector<int> &ordenDeUsuario) const
    {
        std::vector<int> r;
        r.reserve(todas.size());
        size_t siguiente = 0;
        for (int i = 0; i < int(todas.size()); ++i)
            r.push_back(todas[size_t(i)]->TypeOf() == TablaDeUsuario
                            ? deUsuario[size_t(ordenDeUsuario[siguiente++])]
                            : i);
        return r;
    }
};

// The foreign keys between the tables of a list, as references between
// their indices; keys of or to other tables are left aside.
struct ReferenciasEntre
{
    std::vector<Referencia> referencias;
    std::vector<ForeignKeyInfo> llaves; // the key of each reference

    ReferenciasEntre(const std::vector<ForeignKeyInfo> &todas, const QHash<QString, int> &indice)
    {
        for (const ForeignKeyInfo &fk : todas) {
            const int hija = indice.value(claveDe(fk.table), -1);
            const int madre = indice.value(claveDe(fk.referenced), -1);
            if (hija < 0 || madre < 0)
                continue;
            referencias.push_back({hija, madre});
            llaves.push_back(fk);
        }
    }

    bool tomaParte(int tabla) const
    {
        for (const Referencia &r : referencias)
            if (r.hija != r.madre && (r.hija == tabla || r.madre == tabla))
                return true;
        return false;
    }
};

// Runs one statement with foreign keys suspended, and always resumes them.
void conLlavesSuspendidas(Database &oBase, const std::vector<ForeignKeyInfo> &llaves,
                          const std::function<void()> &sentencia)
{
    if (llaves.empty()) {
        sentencia();
        return;
    }
    const Engine &motor = oBase.engine();
    oBase.ExecuteImmediate(motor.suspendForeignKeys(llaves), 0);
    try {
        sentencia();
    } catch (...) {
        oBase.ExecuteImmediate(motor.resumeForeignKeys(llaves), 0);
        throw;
    }
    oBase.ExecuteImmediate(motor.resumeForeignKeys(llaves), 0);
}

// The destination's column list, as obtenerColumnas gives it; throws what
// the catalog read throws.
QString columnasDe(Table &oTabla, const Engine &motor, bool *conIdentidad)
{
    bool identidad = false;
    QString lista;
    const auto columnas = oTabla.Columns();
    const int cuantas = columnas->Count();
    for (int posicion = 1; posicion <= cuantas; ++posicion) {
        const auto oColumna = columnas->Item(posicion);
        // Row versions, computed and generated columns cannot be inserted;
        // the engine marks them. The type name alone would not do: a
        // MariaDB TIMESTAMP is called "timestamp" and holds ordinary values.
        if (oColumna->ServerFilled())
            continue;
        if (!lista.isEmpty())
            lista += u',';
        lista += motor.quoteIdentifier(oColumna->Name());
        identidad = identidad || oColumna->Identity();
    }
    if (conIdentidad)
        *conIdentidad = identidad;
    return lista;
}

// The statement that fills a destination table from the source table, or
// the part of them a key range selects.
QString sentenciaDeInsercion(const Engine &motor, const QString &sDestino, const QString &sFuente,
                             const QString &columnas, bool conIdentidad,
                             const QString &condicion = QString())
{
    QString sInsert = QStringLiteral("INSERT INTO ") + sDestino + QStringLiteral(" (") + columnas +
                      QStringLiteral(") SELECT ") + columnas + QStringLiteral(" FROM ") + sFuente;
    if (!condicion.isEmpty())
        sInsert += QStringLiteral(" WHERE ") + condicion;
    return motor.insertBatch(sDestino, sInsert, conIdentidad);
}

// The tables filled side by side on connections of their own: those in the
// destination that no foreign key and no trigger there ties to other
// tables' rows, so that filling them together with the rest changes nothing
// but the time.
//
// A table in one piece is emptied and filled ahead of the walk, in a
// transaction the walk commits when it reaches the table. A big table split
// into key ranges is emptied in turn by the run's own DELETE and then filled
// by its ranges at once: a range's DELETE would stop at the first row of the
// next range, which that range's open transaction holds. So a split table is
// where the tables ahead wait: the ones after it are queued only once it is
// done, and it finds every connection free.
class TablasAdelantadas
{
public:
    TablasAdelantadas(Database &oDestino, const QString &sBaseOrigen, const QString &sBaseDestino,
                      const TablasDeLaBase &origen, const std::vector<int> &orden,
                      const std::vector<bool> &existe,
                      const std::vector<ForeignKeyInfo> &llavesDestino, Tables &tablasDestino)
        : m_sBaseDestino(sBaseDestino)
    {
        m_deLaTabla.assign(existe.size(), -1);
        if (std::find(existe.begin(), existe.end(), true) == existe.end())
            return;
        Engine &motor = oDestino.engine();
        QSet<QString> atadas;
        for (const ForeignKeyInfo &fk : llavesDestino) {
            atadas.insert(claveDe(fk.table));
            atadas.insert(claveDe(fk.referenced));
        }
        try {
            for (const TableInfo &t : motor.tablesWithTriggers(sBaseDestino))
                atadas.insert(claveDe(t));
        } catch (const std::exception &) {
            return; // a trigger unseen could tie any table to another
        }

        struct Candidata
        {
            int tabla;
            std::shared_ptr<Table> destino;
            QStringList rangos;
        };
        std::vector<Candidata> candidatas;
        size_t piezas = 0;
        for (int i : orden) {
            if (!existe[size_t(i)])
                continue;
            const TableInfo &fuente = origen.usuario(i)->info();
            auto oTabla = tablasDestino.Item(fuente.name, fuente.schema);
            if (atadas.contains(claveDe(oTabla->info())))
                continue;
            Candidata c{i, oTabla, {}};
            try {
                c.rangos = motor.keyRanges(sBaseOrigen, fuente, sBaseDestino, oTabla->info(),
                                           ConexionesAparte, FilasPorParte);
            } catch (const std::exception &) {
                // Not split: filled by one statement, as it would be anyway.
            }
            piezas += std::max<qsizetype>(1, c.rangos.size());
            candidatas.push_back(std::move(c));
        }
        if (piezas < 2)
            return;
        m_llenado = std::make_unique<LlenadoAparte>(
            motor, int(std::min<size_t>(ConexionesAparte, piezas)));
        if (m_llenado->conexiones() == 0) {
            m_llenado.reset();
            return;
        }

        for (Candidata &c : candidatas) {
            bool conIdentidad = false;
            QString columnas;
            try {
                columnas = columnasDe(*c.destino, motor, &conIdentidad);
            } catch (const std::exception &) {
                continue; // filled in turn, where the failure is reported
            }
            if (columnas.isEmpty())
                continue;
            const QString sDestino = motor.qualifiedTable(sBaseDestino, c.destino->info());
            const QString sFuente =
                motor.qualifiedTable(sBaseOrigen, origen.usuario(c.tabla)->info());
            // A table never has more pieces than there are connections.
            if (c.rangos.size() > m_llenado->conexiones() || c.rangos.size() < 2)
                c.rangos.clear();
            Trabajo t;
            t.partida = !c.rangos.isEmpty();
            if (!t.partida)
                t.piezas.push_back(
                    {QStringLiteral("DELETE FROM ") + sDestino,
                     sentenciaDeInsercion(motor, sDestino, sFuente, columnas, conIdentidad)});
            for (const QString &condicion : c.rangos)
                t.piezas.push_back({QString(), sentenciaDeInsercion(motor, sDestino, sFuente,
                                                                    columnas, conIdentidad,
                                                                    condicion)});
            m_deLaTabla[size_t(c.tabla)] = int(m_trabajos.size());
            m_trabajos.push_back(std::move(t));
        }
        adelantar();
    }

    // Whether the table is filled apart, and whether in key ranges (then
    // emptied in turn by the run).
    bool aparte(int tabla) const { return m_deLaTabla[size_t(tabla)] >= 0; }
    bool partida(int tabla) const { return aparte(tabla) && trabajo(tabla).partida; }

    // Waits until the table is emptied; the failure of its DELETE, or none.
    std::exception_ptr esperarBorrado(int tabla)
    {
        return m_llenado->esperarBorrado(trabajo(tabla).numero);
    }

    // Waits for the table's rows: those of a split table are queued now, and
    // the tables after it once it is done.
    LlenadoAparte::Resultado terminar(int tabla)
    {
        Trabajo &t = trabajo(tabla);
        if (t.partida)
            t.numero = m_llenado->encolar(m_sBaseDestino, std::move(t.piezas));
        const LlenadoAparte::Resultado resultado = m_llenado->terminar(t.numero);
        if (t.partida) {
            m_siguiente = size_t(m_deLaTabla[size_t(tabla)]) + 1;
            adelantar();
        }
        return resultado;
    }

private:
    struct Trabajo
    {
        bool partida = false;
        std::vector<LlenadoAparte::Pieza> piezas;
        int numero = -1; // in m_llenado, once queued
    };

    Trabajo &trabajo(int tabla) { return m_trabajos[size_t(m_deLaTabla[size_t(tabla)])]; }
    const Trabajo &trabajo(int tabla) const
    {
        return m_trabajos[size_t(m_deLaTabla[size_t(tabla)])];
    }

    // Queues the tables in one piece up to the next split table.
    void adelantar()
    {
        for (; m_siguiente < m_trabajos.size() && !m_trabajos[m_siguiente].partida; ++m_siguiente)
            m_trabajos[m_siguiente].numero =
                m_llenado->encolar(m_sBaseDestino, std::move(m_trabajos[m_siguiente].piezas));
    }

    QString m_sBaseDestino;
    std::unique_ptr<LlenadoAparte> m_llenado;
    std::vector<Trabajo> m_trabajos; // in the walk's order
    std::vector<int> m_deLaTabla;    // per user table: index in m_trabajos, or -1
    size_t m_siguiente = 0;          // the first of m_trabajos not yet queued
};

} // namespace

ContextoCopia::ContextoCopia(Interfaz &ui, const ColeccionClaves &colCollates, QString sBaseOrigen,
                             QString sBaseDestino, std::shared_ptr<Database> oBaseOrigen,
                             std::shared_ptr<Database> oBaseDestino)
    : m_ui(ui), m_colCollates(colCollates), m_sBaseOrigen(std::move(sBaseOrigen)),
      m_sBaseDestino(std::move(sBaseDestino)), m_oBaseOrigen(std::move(oBaseOrigen)),
      m_oBaseDestino(std::move(oBaseDestino))
{
}

bool ContextoCopia::referenciasPermitenCopiar()
{
    if (m_referenciasVistas)
        return true;
    m_referenciasVistas = true;
    // The tables the run replaces (structure) or empties (data) are the
    // destination's tables named as a source user table.
    QSet<QString> reemplazadas;
    for (const TableInfo &t : m_oBaseOrigen->engine().tables(m_oBaseOrigen->Name()))
        if (t.typeOf == TablaDeUsuario)
            reemplazadas.insert(claveDe(t));
    for (const ForeignKeyInfo &fk : m_oBaseDestino->EnumForeignKeys()) {
        if (reemplazadas.contains(claveDe(fk.table)) ||
            !reemplazadas.contains(claveDe(fk.referenced)))
            continue;
        m_ui.mostrarAdvertencia(QStringLiteral("La tabla ") + nombreVisible(fk.table) +
                                QStringLiteral(" del destino hace referencia a la tabla ") +
                                nombreVisible(fk.referenced) +
                                QStringLiteral(", que el proceso reemplaza; no se realizo "
                                               "ningun cambio"));
        return false;
    }
    return true;
}

void ContextoCopia::eliminarTablasReferidas(const QHash<QString, int> &deOrigen)
{
    const TablasDeLaBase destino(*m_oBaseDestino->Tables());
    QHash<QString, int> reemplazadas;
    for (int i = 0; i < int(destino.deUsuario.size()); ++i)
        if (deOrigen.contains(claveDe(destino.usuario(i)->info())))
            reemplazadas.insert(claveDe(destino.usuario(i)->info()), i);
    const ReferenciasEntre entre(m_oBaseDestino->EnumForeignKeys(), reemplazadas);
    if (entre.referencias.empty())
        return;

    // Only the tables held by a reference go early; every other table is
    // still dropped by its own script, just before it is created again.
    const OrdenDependencias orden =
        ordenarHijasPrimero(int(destino.deUsuario.size()), entre.referencias);
    const Engine &motor = m_oBaseDestino->engine();
    for (size_t j = 0; j < entre.referencias.size(); ++j) {
        const Referencia &r = entre.referencias[j];
        // Tables that refer to each other: the key goes first, then either table can.
        if (orden.cierraCiclo[j] && r.hija != r.madre)
            m_oBaseDestino->ExecuteImmediate(motor.dropForeignKeyStatement(entre.llaves[j]), 0);
    }
    std::vector<std::shared_ptr<Table>> aEliminar;
    for (int i : orden.orden)
        if (entre.tomaParte(i))
            aEliminar.push_back(destino.usuario(i));
    for (const auto &oTabla : aEliminar)
        m_oBaseDestino->ExecuteImmediate(oTabla->Script(ScriptDrops, QString(), QString(), 0),
                                         0);
}

bool ContextoCopia::copiarEstructura()
{
    m_ui.mostrarMensaje(QStringLiteral("Copiando estructura de tablas "));
    if (!referenciasPermitenCopiar())
        return false;
    const TablasDeLaBase origen(*m_oBaseOrigen->Tables());
    const int cuantas = int(origen.deUsuario.size());
    const ReferenciasEntre entre(m_oBaseOrigen->EnumForeignKeys(), origen.porClave);
    const OrdenDependencias orden = ordenarPorDependencias(cuantas, entre.referencias);

    eliminarTablasReferidas(origen.porClave);

    // A key to a table created later waits until both exist; a table's key
    // to itself stays in its script.
    std::vector<QStringList> dejadasFuera(static_cast<size_t>(cuantas));
    std::vector<size_t> esperando;
    for (size_t j = 0; j < entre.referencias.size(); ++j) {
        const Referencia &r = entre.referencias[j];
        if (orden.cierraCiclo[j] && r.hija != r.madre) {
            dejadasFuera[size_t(r.hija)].append(entre.llaves[j].name);
            esperando.push_back(j);
        }
    }

    // The functions each table calls, created just before it.
    std::map<QString, std::vector<ModuleInfo>> llamadas;
    const std::vector<TableFunctionUse> usos = m_oBaseOrigen->EnumFunctionsUsedByTables();
    std::map<QString, std::shared_ptr<UserDefinedFunction>> funcionesPorClave;
    const auto funciones = m_oBaseOrigen->UserDefinedFunctions();
    if (!usos.empty()) {
        for (const TableFunctionUse &uso : usos)
            llamadas[claveDe(uso.table)].push_back(uso.function);
        const int cuantasFunciones = funciones->Count();
        for (int posicion = 1; posicion <= cuantasFunciones; ++posicion) {
            auto oFuncion = funciones->Item(posicion);
            funcionesPorClave[claveDe(oFuncion->Owner(), oFuncion->Name())] = oFuncion;
        }
    }
    QSet<QString> funcionesCreadas;

    std::vector<bool> creada(size_t(cuantas), false);
    for (int posicion : origen.recorrido(orden.orden)) {
        const auto &oTabla = origen.todas[size_t(posicion)];
        m_ui.mostrarMensaje(QStringLiteral("Tabla ") + oTabla->Name());
        const int i = origen.indiceDeUsuario[size_t(posicion)];
        if (i >= 0) {
            for (const ModuleInfo &f : llamadas[claveDe(oTabla->info())]) {
                const auto oFuncion = funcionesPorClave.find(claveDe(f.schema, f.name));
                if (oFuncion == funcionesPorClave.end() || funcionesCreadas.contains(oFuncion->first))
                    continue;
                m_ui.mostrarMensaje(QStringLiteral("Funcion ") + oFuncion->second->Name());
                crearModulo(m_ui, *oFuncion->second, *m_oBaseDestino, QStringLiteral("la funcion "),
                            ScriptFunctionFlags, parchesFunciones);
                funcionesCreadas.insert(oFuncion->first);
            }

            m_ui.mostrarMensaje(QStringLiteral("Creando estrutura de Tabla ") + oTabla->Name());
            QString sScript =
                oTabla->Script(ScriptTableFlags, QString(), QString(), 0, dejadasFuera[size_t(i)]);
            if (sScript.contains(QStringLiteral("COLLATE"), Qt::CaseSensitive))
                sScript = quitarCollates(sScript, m_colCollates);
            m_oBaseDestino->ExecuteImmediate(sScript, 0);
            creada[size_t(i)] = true;

            for (auto j = esperando.begin(); j != esperando.end();) {
                const Referencia &r = entre.referencias[*j];
                if (!creada[size_t(r.hija)] || !creada[size_t(r.madre)]) {
                    ++j;
                    continue;
                }
                m_oBaseDestino->ExecuteImmediate(
                    origen.usuario(r.hija)->ScriptForeignKeys({entre.llaves[*j].name}), 0);
                j = esperando.erase(j);
            }
        }
        m_ui.ceder();
    }

    copiarModulos(m_ui, *funciones, *m_oBaseDestino, QStringLiteral("Copiando funciones "),
                  QStringLiteral("Funcion "), QStringLiteral("la funcion "), ScriptFunctionFlags,
                  parchesFunciones, funcionesCreadas);

    copiarModulos(m_ui, *m_oBaseOrigen->StoredProcedures(), *m_oBaseDestino,
                  QStringLiteral("Copiando procedimientos "), QStringLiteral("Procedure "),
                  QStringLiteral("el procedimiento "), ScriptProcedureFlags,
                  parchesProcedimientos);
    return true;
}

bool ContextoCopia::copiarDatos()
{
    m_ui.mostrarMensaje(QStringLiteral("Copiando datos "));
    if (!referenciasPermitenCopiar())
        return false;
    Database &oDestino = *m_oBaseDestino;
    const Engine &motor = oDestino.engine();
    const TablasDeLaBase origen(*m_oBaseOrigen->Tables());
    const int cuantas = int(origen.deUsuario.size());

    // The destination's keys between the tables the phase fills decide the
    // order: emptied children first, filled parents first.
    const auto tablasDestino = oDestino.Tables();
    // Whether each table is in the destination, asked once: the walk below
    // tells the answers in its own order.
    QHash<QString, int> comunes;
    std::vector<bool> existe(static_cast<size_t>(cuantas), false);
    for (int i = 0; i < cuantas; ++i) {
        const TableInfo &t = origen.usuario(i)->info();
        existe[size_t(i)] = existeTabla(oDestino, t.name, t.schema);
        if (existe[size_t(i)])
            comunes.insert(claveDe(t), i);
    }
    const std::vector<ForeignKeyInfo> llavesDestino =
        comunes.isEmpty() ? std::vector<ForeignKeyInfo>() : oDestino.EnumForeignKeys();
    const ReferenciasEntre entre(llavesDestino, comunes);
    const OrdenDependencias llenado = ordenarPorDependencias(cuantas, entre.referencias);
    const bool porFila = motor.checksForeignKeysPerRow();

    // Keys switched off along the way, enforced again at once but verified
    // against the existing rows only when both of their tables are filled.
    std::vector<size_t> porVerificar;
    std::vector<bool> terminada(size_t(cuantas), false);
    auto agregarPorVerificar = [&](size_t j) {
        if (std::find(porVerificar.begin(), porVerificar.end(), j) == porVerificar.end())
            porVerificar.push_back(j);
    };
    auto destinoDe = [&](int i) {
        const TableInfo &t = origen.usuario(i)->info();
        return motor.qualifiedTable(m_sBaseDestino, tablasDestino->Item(t.name, t.schema)->info());
    };

    // Tables held by a reference to or from another table are emptied
    // first, children first; keys of children still full are suspended.
    std::vector<bool> vaciada(size_t(cuantas), false);
    if (!entre.referencias.empty()) {
        const OrdenDependencias vaciado = ordenarHijasPrimero(cuantas, entre.referencias);
        for (int i : vaciado.orden) {
            if (!entre.tomaParte(i))
                continue;
            std::vector<ForeignKeyInfo> suspender;
            for (size_t j = 0; j < entre.referencias.size(); ++j) {
                const Referencia &r = entre.referencias[j];
                if (r.madre == i && vaciado.cierraCiclo[j] && (r.hija != r.madre || porFila)) {
                    suspender.push_back(entre.llaves[j]);
                    agregarPorVerificar(j);
                }
            }
            m_ui.mostrarMensaje(QStringLiteral("Eliminando datos previos  ") +
                                origen.usuario(i)->Name());
            conLlavesSuspendidas(oDestino, suspender, [&] {
                oDestino.ExecuteImmediate(QStringLiteral("DELETE FROM ") + destinoDe(i), 0);
            });
            vaciada[size_t(i)] = true;
        }
    }

    TablasAdelantadas adelantadas(oDestino, m_sBaseOrigen, m_sBaseDestino, origen, llenado.orden,
                                  existe, llavesDestino, *tablasDestino);

    // After a table is done: the keys whose two tables are both done are
    // verified; a key that rows break is put to the user as its table's failure.
    bool preguntar = true;
    auto verificar = [&]() -> bool {
        for (auto j = porVerificar.begin(); j != porVerificar.end();) {
            const Referencia &r = entre.referencias[*j];
            if (!terminada[size_t(r.hija)] || !terminada[size_t(r.madre)]) {
                ++j;
                continue;
            }
            const ForeignKeyInfo llave = entre.llaves[*j];
            j = porVerificar.erase(j);
            if (!llave.trusted)
                continue; // the source's rows never had to satisfy it
            try {
                oDestino.ExecuteImmediate(motor.verifyForeignKey(llave), 0);
            } catch (const std::exception &e) {
                if (preguntar && !preguntarSiSigue(m_ui, QStringLiteral("la tabla ") +
                                                             origen.usuario(r.hija)->Name(),
                                                   e))
                    return false;
            }
        }
        return true;
    };
    auto terminarPendientes = [&] {
        preguntar = false;
        std::fill(terminada.begin(), terminada.end(), true);
        verificar();
    };

    for (int posicion : origen.recorrido(llenado.orden)) {
        const auto &oOrigen = origen.todas[size_t(posicion)];
        const QString sTabla = oOrigen->Name();
        m_ui.mostrarMensaje(QStringLiteral("Copiando datos de la tabla ") + sTabla);
        const int i = origen.indiceDeUsuario[size_t(posicion)];
        if (i >= 0) {
            m_ui.mostrarMensaje(QStringLiteral("Validando existencia en el destino ") + sTabla);
            if (existe[size_t(i)]) {
                const auto oTabla = tablasDestino->Item(sTabla, oOrigen->Owner());
                // Each side is named with its own schema where the engine has
                // schemas, so a table outside the default one is the one addressed.
                const QString sDestino = motor.qualifiedTable(m_sBaseDestino, oTabla->info());
                const QString sFuente = motor.qualifiedTable(m_sBaseOrigen, oOrigen->info());

                // Rows that refer to rows not there yet (a key to a table filled
                // later, or to itself where the server checks each row) arrive
                // with every key of the table suspended; each key is verified
                // once the table it refers to is filled.
                std::vector<ForeignKeyInfo> propias;
                std::vector<size_t> referenciasPropias;
                bool hacenFalta = false;
                for (size_t j = 0; j < entre.referencias.size(); ++j) {
                    const Referencia &r = entre.referencias[j];
                    if (r.hija != i)
                        continue;
                    propias.push_back(entre.llaves[j]);
                    referenciasPropias.push_back(j);
                    hacenFalta = hacenFalta ||
                                 (llenado.cierraCiclo[j] && (r.hija != r.madre || porFila));
                }

                const std::vector<ForeignKeyInfo> suspender =
                    hacenFalta ? propias : std::vector<ForeignKeyInfo>();

                const bool aparte = adelantadas.aparte(i);
                if (!vaciada[size_t(i)]) {
                    m_ui.mostrarMensaje(QStringLiteral("Eliminando datos previos  ") + sTabla);
                    if (aparte && !adelantadas.partida(i)) {
                        // A failed delete ends the run, and its table stays as it was.
                        if (const std::exception_ptr error = adelantadas.esperarBorrado(i))
                            std::rethrow_exception(error);
                    } else {
                        conLlavesSuspendidas(oDestino, suspender, [&] {
                            oDestino.ExecuteImmediate(QStringLiteral("DELETE FROM ") + sDestino,
                                                      0);
                        });
                    }
                }

                m_ui.mostrarMensaje(QStringLiteral("Obteniendo columnas del destino ") +
                                    oTabla->Name());
                bool conIdentidad = false;
                const QString columnas = obtenerColumnas(*oTabla, motor, m_ui, &conIdentidad);

                m_ui.mostrarMensaje(QStringLiteral("Insertando datos ") + sTabla);
                if (hacenFalta)
                    for (size_t j : referenciasPropias)
                        agregarPorVerificar(j);
                bool seguir = true;
                if (aparte)
                    seguir = terminarAdelantada(adelantadas.terminar(i), sDestino, sTabla);
                else
                    conLlavesSuspendidas(oDestino, suspender, [&] {
                        seguir = copiarTabla(
                            oDestino,
                            sentenciaDeInsercion(motor, sDestino, sFuente, columnas, conIdentidad),
                            sTabla, m_ui);
                    });
                terminada[size_t(i)] = true;
                if (!seguir || !verificar()) {
                    terminarPendientes();
                    return true;
                }
            } else {
                terminada[size_t(i)] = true;
            }
        }
        m_ui.ceder();
    }
    terminarPendientes();
    return true;
}

bool existeTabla(Database &oBase, const QString &sNombre)
{
    return existeTabla(oBase, sNombre, QString());
}

bool existeTabla(Database &oBase, const QString &sNombre, const QString &sPropietario)
{
    // The lookup by name matches exactly as a walk over the positions would,
    // without taking every table of the collection once per table copied.
    try {
        return oBase.Tables()->Item(sNombre, sPropietario) != nullptr;
    } catch (const std::exception &) {
        return false;
    }
}

bool ContextoCopia::terminarAdelantada(const LlenadoAparte::Resultado &resultado,
                                      const QString &sDestino, const QString &sTabla)
{
    if (!resultado.error)
        return true;
    if (resultado.estado == LlenadoAparte::Resultado::Estado::FalloAlBorrar)
        std::rethrow_exception(resultado.error);
    // Rolled back whole, the table holds its previous rows again; emptied,
    // it holds what the one failed statement would have left.
    m_oBaseDestino->ExecuteImmediate(QStringLiteral("DELETE FROM ") + sDestino, 0);
    try {
        std::rethrow_exception(resultado.error);
    } catch (const std::exception &e) {
        return preguntarSiSigue(m_ui, QStringLiteral("la tabla ") + sTabla, e);
    }
}

QString obtenerColumnas(Table &oTabla, const Engine &motor, Interfaz &ui, bool *conIdentidad)
{
    try {
        return columnasDe(oTabla, motor, conIdentidad);
    } catch (const std::exception &) {
        ui.mostrarAceptar(QStringLiteral("Error al obtener las columnas de la tabla ") +
                          oTabla.Name());
        if (conIdentidad)
            *conIdentidad = false;
        return QString();
    }
}

bool copiarTabla(Database &oBaseDestino, const QString &sSQL, const QString &sTabla, Interfaz &ui)
{
    try {
        oBaseDestino.ExecuteImmediate(sSQL, 0);
        return true;
    } catch (const std::exception &e) {
        return preguntarSiSigue(ui, QStringLiteral("la tabla ") + sTabla, e);
    }
}
