#include "ContextoCopia.h"

#include "Collates.h"
#include "Interfaz.h"
#include "LlenadoAparte.h"
#include "OrdenDependencias.h"
#include "SQLServer.h"
#include "SentenciasDeDatos.h"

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
            if (!fk.referencedDatabase.isEmpty())
                continue;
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

// The data phase: every user table of the source that the destination has,
// emptied there and refilled from the source, one step a function. The
// destination's keys between the tables the phase fills decide the order:
// emptied children first, filled parents first.
class FaseDeDatos
{
public:
    FaseDeDatos(Interfaz &ui, Database &oOrigen, Database &oDestino, const QString &sBaseOrigen,
                const QString &sBaseDestino);
    void copiar();

private:
    // A table of the source, as the phase leaves it.
    struct TablaDeDatos
    {
        std::shared_ptr<Table> destino; // none: the destination lacks it
        QString sDestino, sFuente;      // named for the phase's statements
        bool vaciada = false;           // emptied with the tables its keys tie it to
        bool terminada = false;         // its turn is over
    };
    // A key that was off for a statement on one of its tables: checked
    // against every row once the tables of both ends are done.
    struct LlaveSuspendida
    {
        ForeignKeyInfo llave;
        int hija;
        int madre; // -1: a table the phase does not fill
    };

    void vaciarLasAtadas();
    // One table's turn; false when the phase ends there.
    bool copiarTabla(int i, const QString &sTabla);
    bool terminarAparte(int i, const LlenadoAparte::Resultado &resultado, const QString &sTabla);
    // Every key of the table, to the phase's tables and to any other.
    void anotarLlavesDe(int i);
    void anotar(const LlaveSuspendida &llave);
    // Checks the keys whose two ends are done. A key that rows break leaves
    // its table without rows and is put to the user; false when the user
    // ends the phase there.
    bool verificarLlaves();
    void vaciarPorSuLlave(int i);
    bool informar(int i, const std::exception &error);
    // At the end of the phase, however it ends: every key still waiting is
    // checked, without questions.
    void terminarPendientes();

    Interfaz &m_ui;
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
    bool m_preguntar = true;
    std::unique_ptr<LlenadoAparte> m_aparte;
};

FaseDeDatos::FaseDeDatos(Interfaz &ui, Database &oOrigen, Database &oDestino,
                         const QString &sBaseOrigen, const QString &sBaseDestino)
    : m_ui(ui), m_oDestino(oDestino), m_motor(oDestino.engine()), m_sBaseOrigen(sBaseOrigen),
      m_sBaseDestino(sBaseDestino), m_origen(*oOrigen.Tables()),
      m_porFila(m_motor.checksForeignKeysPerRow())
{
    // Whether each table is in the destination, asked once: the walk tells
    // the answers in its own order.
    const int cuantas = int(m_origen.deUsuario.size());
    m_tablas.resize(size_t(cuantas));
    const auto tablasDestino = m_oDestino.Tables();
    for (int i = 0; i < cuantas; ++i) {
        const TableInfo &t = m_origen.usuario(i)->info();
        if (!existeTabla(m_oDestino, t.name, t.schema))
            continue;
        TablaDeDatos &tabla = m_tablas[size_t(i)];
        tabla.destino = tablasDestino->Item(t.name, t.schema);
        // Each side is named with its own schema where the engine has
        // schemas, so a table outside the default one is the one addressed.
        tabla.sDestino = m_motor.qualifiedTable(m_sBaseDestino, tabla.destino->info());
        tabla.sFuente = m_motor.qualifiedTable(m_sBaseOrigen, t);
        m_comunes.insert(claveDe(t), i);
    }
    if (!m_comunes.isEmpty())
        m_llavesDestino = m_oDestino.EnumForeignKeys();
    m_entre = std::make_unique<ReferenciasEntre>(m_llavesDestino, m_comunes);
    m_llenado = ordenarPorDependencias(cuantas, m_entre->referencias);
}

void FaseDeDatos::copiar()
{
    try {
        vaciarLasAtadas();
        std::vector<TablaParaLlenar> aLlenar;
        for (int i : m_llenado.orden)
            if (m_tablas[size_t(i)].destino)
                aLlenar.push_back({i, m_origen.usuario(i)->info(), m_tablas[size_t(i)].destino});
        m_aparte = std::make_unique<LlenadoAparte>(m_oDestino.engine(), m_sBaseOrigen,
                                                   m_sBaseDestino, aLlenar, m_llavesDestino);

        for (int posicion : m_origen.recorrido(m_llenado.orden)) {
            const auto &oOrigen = m_origen.todas[size_t(posicion)];
            const QString sTabla = oOrigen->Name();
            m_ui.mostrarMensaje(QStringLiteral("Copiando datos de la tabla ") + sTabla);
            const int i = m_origen.indiceDeUsuario[size_t(posicion)];
            if (i >= 0) {
                m_ui.mostrarMensaje(QStringLiteral("Validando existencia en el destino ") +
                                    sTabla);
                if (m_tablas[size_t(i)].destino && !copiarTabla(i, sTabla))
                    break;
                m_tablas[size_t(i)].terminada = true;
            }
            m_ui.ceder();
        }
        terminarPendientes();
    } catch (...) {
        // The run ends with its error; even so, no row is left in place
        // against a key that was off for it.
        try {
            terminarPendientes();
        } catch (...) {
            // The run's own error is the one told.
        }
        throw;
    }
}

void FaseDeDatos::vaciarLasAtadas()
{
    // Tables held by a reference to or from another table are emptied
    // first, children first; keys of children still full are suspended.
    const ReferenciasEntre &entre = *m_entre;
    if (entre.referencias.empty())
        return;
    const int cuantas = int(m_tablas.size());
    const OrdenDependencias vaciado = ordenarHijasPrimero(cuantas, entre.referencias);
    for (int i : vaciado.orden) {
        if (!entre.tomaParte(i))
            continue;
        std::vector<ForeignKeyInfo> suspender;
        for (size_t j = 0; j < entre.referencias.size(); ++j) {
            const Referencia &r = entre.referencias[j];
            if (r.madre == i && vaciado.cierraCiclo[j] && (r.hija != r.madre || m_porFila)) {
                suspender.push_back(entre.llaves[j]);
                anotar({entre.llaves[j], r.hija, r.madre});
            }
        }
        m_ui.mostrarMensaje(QStringLiteral("Eliminando datos previos  ") +
                            m_origen.usuario(i)->Name());
        conLlavesSuspendidas(m_oDestino, suspender, [&] {
            m_oDestino.ExecuteImmediate(QStringLiteral("DELETE FROM ") +
                                            m_tablas[size_t(i)].sDestino,
                                        0);
        });
        m_tablas[size_t(i)].vaciada = true;
    }
}

bool FaseDeDatos::copiarTabla(int i, const QString &sTabla)
{
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    // Rows that refer to rows not there yet (a key to a table filled later,
    // or to itself where the server checks each row) arrive with the
    // table's keys suspended. Each of its keys is checked afterwards, the
    // ones the server may have switched off with them included.
    std::vector<ForeignKeyInfo> propias;
    bool hacenFalta = false;
    for (size_t j = 0; j < m_entre->referencias.size(); ++j) {
        const Referencia &r = m_entre->referencias[j];
        if (r.hija != i)
            continue;
        propias.push_back(m_entre->llaves[j]);
        hacenFalta = hacenFalta || (m_llenado.cierraCiclo[j] && (r.hija != r.madre || m_porFila));
    }
    const std::vector<ForeignKeyInfo> suspender =
        hacenFalta ? propias : std::vector<ForeignKeyInfo>();

    const bool aparte = m_aparte->aparte(i);
    if (!tabla.vaciada) {
        m_ui.mostrarMensaje(QStringLiteral("Eliminando datos previos  ") + sTabla);
        if (aparte && !m_aparte->enTramos(i)) {
            // A failed delete ends the run, and its table stays as it was.
            if (const std::exception_ptr error = m_aparte->esperarVaciado(i))
                std::rethrow_exception(error);
        } else {
            conLlavesSuspendidas(m_oDestino, suspender, [&] {
                m_oDestino.ExecuteImmediate(QStringLiteral("DELETE FROM ") + tabla.sDestino, 0);
            });
        }
    }

    m_ui.mostrarMensaje(QStringLiteral("Obteniendo columnas del destino ") +
                        tabla.destino->Name());
    bool conIdentidad = false;
    const QString columnas = obtenerColumnas(*tabla.destino, m_motor, m_ui, &conIdentidad);

    m_ui.mostrarMensaje(QStringLiteral("Insertando datos ") + sTabla);
    if (hacenFalta)
        anotarLlavesDe(i);
    bool seguir = true;
    if (aparte)
        seguir = terminarAparte(i, m_aparte->terminar(i), sTabla);
    else
        conLlavesSuspendidas(m_oDestino, suspender, [&] {
            seguir = ::copiarTabla(m_oDestino,
                                   sentenciaDeInsercion(m_motor, tabla.sDestino, tabla.sFuente,
                                                        columnas, conIdentidad),
                                   sTabla, m_ui);
        });
    tabla.terminada = true;
    return seguir && verificarLlaves();
}

bool FaseDeDatos::terminarAparte(int i, const LlenadoAparte::Resultado &resultado,
                                 const QString &sTabla)
{
    if (!resultado.error)
        return true;
    if (resultado.alVaciar)
        std::rethrow_exception(resultado.error);
    // Rolled back whole, the table holds its previous rows again; emptied,
    // it holds what the one failed statement would have left.
    m_oDestino.ExecuteImmediate(QStringLiteral("DELETE FROM ") + m_tablas[size_t(i)].sDestino, 0);
    try {
        std::rethrow_exception(resultado.error);
    } catch (const std::exception &e) {
        return preguntarSiSigue(m_ui, QStringLiteral("la tabla ") + sTabla, e);
    }
}

void FaseDeDatos::anotar(const LlaveSuspendida &llave)
{
    for (const LlaveSuspendida &ya : m_porVerificar)
        if (ya.hija == llave.hija && ya.llave.name == llave.llave.name)
            return;
    m_porVerificar.push_back(llave);
}

void FaseDeDatos::anotarLlavesDe(int i)
{
    const QString propia = claveDe(m_tablas[size_t(i)].destino->info());
    for (const ForeignKeyInfo &fk : m_llavesDestino) {
        if (claveDe(fk.table) != propia)
            continue;
        const int madre =
            fk.referencedDatabase.isEmpty() ? m_comunes.value(claveDe(fk.referenced), -1) : -1;
        anotar({fk, i, madre});
    }
}

bool FaseDeDatos::verificarLlaves()
{
    const auto hecha = [this](int t) { return t < 0 || m_tablas[size_t(t)].terminada; };
    for (size_t k = 0; k < m_porVerificar.size();) {
        const LlaveSuspendida suspendida = m_porVerificar[k];
        if (!hecha(suspendida.hija) || !hecha(suspendida.madre)) {
            ++k;
            continue;
        }
        m_porVerificar.erase(m_porVerificar.begin() + qsizetype(k));
        if (!suspendida.llave.trusted)
            continue; // the source's rows never had to satisfy it
        try {
            m_oDestino.ExecuteImmediate(m_motor.verifyForeignKey(suspendida.llave), 0);
        } catch (const std::exception &e) {
            vaciarPorSuLlave(suspendida.hija);
            if (!informar(suspendida.hija, e))
                return false;
        }
    }
    return true;
}

void FaseDeDatos::vaciarPorSuLlave(int i)
{
    // The table ends as its failed insert would have left it: without rows.
    // The keys that refer to it are off for that DELETE, so that nothing
    // cascades into the tables already done, nor do they refuse it; their
    // rows are then checked against it in turn, and emptied the same way
    // when they referred to rows that are gone.
    std::vector<ForeignKeyInfo> suspender;
    for (size_t j = 0; j < m_entre->referencias.size(); ++j) {
        const Referencia &r = m_entre->referencias[j];
        if (r.madre != i)
            continue;
        suspender.push_back(m_entre->llaves[j]);
        if (r.hija != i && m_tablas[size_t(r.hija)].terminada)
            anotar({m_entre->llaves[j], r.hija, i});
    }
    conLlavesSuspendidas(m_oDestino, suspender, [&] {
        m_oDestino.ExecuteImmediate(QStringLiteral("DELETE FROM ") + m_tablas[size_t(i)].sDestino,
                                    0);
    });
}

bool FaseDeDatos::informar(int i, const std::exception &error)
{
    const QString sObjeto = QStringLiteral("la tabla ") + m_origen.usuario(i)->Name();
    if (m_preguntar) {
        m_preguntar = preguntarSiSigue(m_ui, sObjeto, error);
        return m_preguntar;
    }
    // The phase is already over: what happened is told all the same.
    m_ui.mostrarAdvertencia(QStringLiteral("Ocurrio un error al copiar ") + sObjeto +
                            QStringLiteral(" ") + descripcionError(error));
    return true;
}

void FaseDeDatos::terminarPendientes()
{
    m_preguntar = false;
    for (TablaDeDatos &t : m_tablas)
        t.terminada = true;
    verificarLlaves();
}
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
        if (reemplazadas.contains(claveDe(fk.table)) || !fk.referencedDatabase.isEmpty() ||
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
    FaseDeDatos(m_ui, *m_oBaseOrigen, *m_oBaseDestino, m_sBaseOrigen, m_sBaseDestino).copiar();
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
