#include "ContextoCopia.h"

#include "Collates.h"
#include "CreacionAparte.h"
#include "DisparadoresQuitados.h"
#include "FaseDeDatos.h"
#include "InformeDeCorrida.h"
#include "Interfaz.h"
#include "ObjetosDeLaCopia.h"
#include "OrdenDependencias.h"
#include "SQLServer.h"
#include "TablasDeLaCopia.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <utility>

namespace {

using Parches = std::initializer_list<std::pair<QString, QString>>;

const Parches parchesFunciones = {{QStringLiteral("ASBEGIN"), QStringLiteral("AS BEGIN")}};
const Parches parchesProcedimientos = {{QStringLiteral("ASBEGIN"), QStringLiteral("AS BEGIN")},
                                       {QStringLiteral("sp_precioas"), QStringLiteral("sp_precio as")},
                                       {QStringLiteral("XCUREND"), QStringLiteral("XCUR END")}};


QString nombreVisible(const TableInfo &t)
{
    return t.schema.isEmpty() ? t.name : t.schema + QLatin1Char('.') + t.name;
}

// Scripts one function or procedure, patches it by its fixed replacements
// (all occurrences, exact letter case, in the order given) and runs it in the
// destination. A module the server keeps no text for is put to the user:
// Yes leaves it out, No ends the run with its error.
template <typename Modulo>
void crearModulo(Interfaz &ui, Modulo &oModulo, Database &oBaseDestino, const QString &sClase,
                 qint64 flags, Parches parches, const ObjetosDeLaCopia &objetos,
                 InformeDeCorrida &informe)
{
    // The report names the kind as the status line does: "Funcion", "Procedimiento".
    const QString sEnInforme = sClase.startsWith(QLatin1String("la funcion"))
                                   ? QStringLiteral("Funcion")
                                   : QStringLiteral("Procedimiento");
    QString sScript;
    try {
        sScript = oModulo.Script(flags, QString(), 0);
    } catch (const ScriptUnavailableError &e) {
        if (preguntarSiSigue(ui, sClase + oModulo.Name(), e)) {
            informe.objetoOmitido(sEnInforme, oModulo.Name(), descripcionError(e));
            return;
        }
        throw;
    }
    for (const auto &[buscado, puesto] : parches)
        sScript.replace(buscado, puesto, Qt::CaseSensitive);
    oBaseDestino.ExecuteImmediate(objetos.aDestino(sScript), 0);
    informe.objetoCreado(sEnInforme, oModulo.Name());
}

// The functions pass and the procedures pass: every member of the collection,
// in the source's order, is created in the destination, with a yield after
// each; those already created for a table are passed over.
template <typename Coleccion>
void copiarModulos(Interfaz &ui, Coleccion &coleccion, Database &oBaseDestino,
                   const QString &sPaso, const QString &sPrefijo, const QString &sClase,
                   qint64 flags, Parches parches, const ObjetosDeLaCopia &objetos,
                   InformeDeCorrida &informe, const QSet<QString> &yaCreados = {})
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
        crearModulo(ui, *oModulo, oBaseDestino, sClase, flags, parches, objetos, informe);
        ui.ceder();
    }
}

} // namespace

ContextoCopia::ContextoCopia(Interfaz &ui, const ColeccionClaves &colCollates, QString sBaseOrigen,
                             QString sBaseDestino, std::shared_ptr<Database> oBaseOrigen,
                             std::shared_ptr<Database> oBaseDestino, InformeDeCorrida &informe,
                             QString sServidor)
    : m_ui(ui), m_informe(informe), m_colCollates(colCollates), m_sBaseOrigen(std::move(sBaseOrigen)),
      m_sBaseDestino(std::move(sBaseDestino)), m_oBaseOrigen(std::move(oBaseOrigen)),
      m_oBaseDestino(std::move(oBaseDestino)), m_sServidor(std::move(sServidor)),
      m_objetos(std::make_unique<ObjetosDeLaCopia>(ui, *m_oBaseOrigen, *m_oBaseDestino, informe))
{
}

ContextoCopia::~ContextoCopia() = default;

void ContextoCopia::reponerDisparadores()
{
    if (!m_oBaseDestino->engine().disablesTriggers())
        DisparadoresQuitados(m_ui, *m_oBaseDestino, m_sServidor, &m_informe).reponerPendientes();
}

void ContextoCopia::quitarGemelasSobrantes()
{
    Engine &motor = m_oBaseDestino->engine();
    QStringList aMedias;
    try {
        aMedias = motor.unfinishedSwaps(m_sBaseDestino);
        const QString sLote = motor.leftoverTwinsStatement(m_sBaseDestino);
        if (!sLote.isEmpty())
            m_oBaseDestino->ExecuteImmediate(sLote, 0);
    } catch (const std::exception &) {
        // A twin is never taken for a table: one this login may not drop
        // waits for a run that may; a swap left midway, whose table already
        // holds its new rows, waits likewise in the destination's record.
        return;
    }
    for (const QString &sTabla : std::as_const(aMedias))
        m_informe.trabajoRetomado(
            QStringLiteral("Tabla ") + sTabla +
            QStringLiteral(": se termino de ponerla en su lugar, como la dejo a medias una "
                           "corrida anterior"));
}

void ContextoCopia::quitarRegistroVacio()
{
    // The swaps of the phase leave the destination's record of set-aside
    // work empty: it goes with them.
    try {
        const QString sLote = m_oBaseDestino->engine().forgetTriggersStatement(m_sBaseDestino, {});
        if (!sLote.isEmpty())
            m_oBaseDestino->ExecuteImmediate(sLote, 0);
    } catch (const std::exception &) {
        // Left for the next run, which drops it.
    }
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
        if (t.typeOf == TableKind::User)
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
    // A key of another database (the source's included) would refuse the
    // DELETE or the drop midway, or carry it there by its ON DELETE action.
    for (const Engine::OuterForeignKey &fuera :
         m_oBaseDestino->engine().foreignKeysFromOtherDatabases(m_oBaseDestino->Name())) {
        if (!reemplazadas.contains(claveDe(fuera.key.referenced)))
            continue;
        m_ui.mostrarAdvertencia(QStringLiteral("La tabla ") + nombreVisible(fuera.key.table) +
                                QStringLiteral(" de la base ") + fuera.database +
                                QStringLiteral(" hace referencia a la tabla ") +
                                nombreVisible(fuera.key.referenced) +
                                QStringLiteral(" del destino, que el proceso reemplaza; no se "
                                               "realizo ningun cambio"));
        return false;
    }
    return true;
}

bool ContextoCopia::entreServidores() const
{
    return &m_oBaseOrigen->engine() != &m_oBaseDestino->engine();
}

bool ContextoCopia::permisosPermitenCopiar(bool estructura, bool datos)
{
    const Engine::RightsCheck r =
        entreServidores()
            ? m_oBaseOrigen->engine().checkRightsAcross(m_oBaseOrigen->Name(),
                                                        m_oBaseDestino->engine(),
                                                        m_oBaseDestino->Name(), estructura, datos)
            : m_oBaseDestino->engine().checkRights(m_oBaseOrigen->Name(), m_oBaseDestino->Name(),
                                                   estructura, datos);
    for (const QString &linea : r.unseen)
        m_informe.sinVer(linea);
    if (r.missing.isEmpty())
        return true;
    const QString sNada = QStringLiteral("; no se realizo ningun cambio");
    if (r.missing.size() == 1)
        m_ui.mostrarAdvertencia(r.missing.front() + sNada);
    else
        m_ui.mostrarAdvertencia(r.missing.front() + sNada,
                                QStringLiteral("Faltan %1 permisos: vea los detalles")
                                    .arg(r.missing.size()),
                                r.missing.join(u'\n'));
    return false;
}

namespace {

// One box for a list of findings: the first in its text, every one in its
// details where there are more.
void avisarLista(Interfaz &ui, const QStringList &lineas, const QString &sFinal,
                 const QString &sCuantos)
{
    if (lineas.size() == 1)
        ui.mostrarAdvertencia(lineas.front() + sFinal);
    else
        ui.mostrarAdvertencia(lineas.front() + sFinal, sCuantos.arg(lineas.size()),
                              lineas.join(u'\n'));
}

} // namespace

bool ContextoCopia::servidoresPermitenCopiar(bool estructura)
{
    if (!entreServidores() || !estructura)
        return true;
    Engine &origen = m_oBaseOrigen->engine();
    Engine &destino = m_oBaseDestino->engine();
    const QString sBase = m_oBaseOrigen->Name();

    // What the tables and objects are created with must exist there, or
    // their creation fails midway.
    {
        const Engine::ServerFeatures usa = origen.featuresUsed(sBase);
        const Engine::ServerFeatures hay = destino.featuresOffered();
        QStringList faltan;
        const auto comparar = [&](const QStringList &usados, const QStringList &ofrecidos,
                                  const QString &sClase, Qt::CaseSensitivity letras) {
            for (const QString &u : usados)
                if (!ofrecidos.contains(u, letras))
                    faltan << QStringLiteral("El servidor de destino no tiene %1%2, que usa la "
                                             "base de origen")
                                  .arg(sClase, u);
        };
        comparar(usa.collations, hay.collations, QStringLiteral("la intercalacion (collation) "),
                 Qt::CaseInsensitive);
        comparar(usa.characterSets, hay.characterSets, QStringLiteral("el juego de caracteres "),
                 Qt::CaseInsensitive);
        comparar(usa.storageEngines, hay.storageEngines,
                 QStringLiteral("el motor de almacenamiento "), Qt::CaseInsensitive);
        for (const QString &f : usa.features)
            if (!hay.features.contains(f))
                faltan << QStringLiteral("El servidor de destino no admite %1, que usa la base "
                                         "de origen")
                              .arg(f);
        if (!faltan.isEmpty()) {
            avisarLista(m_ui, faltan, QStringLiteral("; no se realizo ningun cambio"),
                        QStringLiteral("Faltan %1 en el servidor de destino: vea los detalles"));
            return false;
        }
    }

    // Objects that run as an account the destination's server lacks are
    // created all the same, and fail whenever they are used there.
    QStringList sinCuenta;
    {
        const std::vector<Engine::DefinedObject> definidos = origen.definers(sBase);
        QStringList cuentas;
        for (const Engine::DefinedObject &d : definidos)
            if (!cuentas.contains(d.account))
                cuentas << d.account;
        QStringList faltan;
        bool leidas = true;
        if (!cuentas.isEmpty()) {
            try {
                faltan = destino.missingAccounts(cuentas);
            } catch (const std::exception &e) {
                leidas = false;
                m_informe.sinVer(QStringLiteral("Definidores del origen en el servidor de "
                                                "destino: no se pudo comprobar que existan (") +
                                 descripcionError(e) + u')');
            }
        }
        if (leidas)
            for (const Engine::DefinedObject &d : definidos)
                if (faltan.contains(d.account)) {
                    QString sObjeto = d.object;
                    if (!sObjeto.isEmpty())
                        sObjeto[0] = sObjeto[0].toUpper();
                    sinCuenta << sObjeto + QStringLiteral(" del origen tiene el definidor ") +
                                     d.account +
                                     QStringLiteral(", que no existe en el servidor de destino");
                }
    }

    // A name of another database the source's server has and the
    // destination's lacks: there the object refers to nothing.
    QStringList aOtraBase;
    {
        QSet<QString> soloEnElOrigen;
        {
            const QStringList enElDestino = destino.databases();
            for (const QString &b : origen.databases())
                if (b != sBase && !enElDestino.contains(b))
                    soloEnElOrigen.insert(b);
        }
        const auto revisar = [&](const QString &sObjeto, const QString &sScript) {
            for (const QString &b : origen.databasesNamedIn(sScript))
                if (soloEnElOrigen.contains(b))
                    aOtraBase << sObjeto +
                                     QStringLiteral(" del origen hace referencia a la base ") + b +
                                     QStringLiteral(", que solo existe en el servidor de origen");
        };
        if (!soloEnElOrigen.isEmpty()) {
            for (const ForeignKeyInfo &fk : m_oBaseOrigen->EnumForeignKeys())
                if (soloEnElOrigen.contains(fk.referencedDatabase))
                    aOtraBase << QStringLiteral("La tabla ") + nombreVisible(fk.table) +
                                     QStringLiteral(" del origen hace referencia a la base ") +
                                     fk.referencedDatabase +
                                     QStringLiteral(", que solo existe en el servidor de origen");
            const auto funciones = m_oBaseOrigen->UserDefinedFunctions();
            for (int i = 1, n = funciones->Count(); i <= n; ++i) {
                const auto f = funciones->Item(i);
                revisar(QStringLiteral("La funcion ") + f->Name(), f->Script());
            }
            const auto procedimientos = m_oBaseOrigen->StoredProcedures();
            for (int i = 1, n = procedimientos->Count(); i <= n; ++i) {
                const auto pr = procedimientos->Item(i);
                revisar(QStringLiteral("El procedimiento ") + pr->Name(), pr->Script());
            }
            const std::pair<ObjectKind, const char *> clases[] = {
                {ObjectKind::View, "La vista "},
                {ObjectKind::Trigger, "El disparador "},
                {ObjectKind::Event, "El evento "}};
            for (const auto &[clase, sClase] : clases)
                for (const ObjectInfo &o : m_oBaseOrigen->EnumObjects(clase)) {
                    QString sScript;
                    try {
                        sScript = m_oBaseOrigen->ScriptObject(o, 4);
                    } catch (const ScriptUnavailableError &) {
                        continue; // put to the user at its turn
                    }
                    revisar(QString::fromLatin1(sClase) + o.name, sScript);
                }
        }
    }

    const QStringList avisos = sinCuenta + aOtraBase;
    if (avisos.isEmpty())
        return true;
    const QString sPregunta =
        avisos.size() == 1
            ? avisos.front() + QStringLiteral(". Desea continuar de todos modos?")
            : avisos.front() + QStringLiteral(" (y %1 avisos mas: ").arg(avisos.size() - 1) +
                  avisos.mid(1).join(QStringLiteral("; ")) +
                  QStringLiteral("). Desea continuar de todos modos?");
    return m_ui.preguntar(sPregunta, Interfaz::Respuesta::No) == Interfaz::Respuesta::Si;
}

void ContextoCopia::eliminarTablasReferidas(const QHash<QString, int> &deOrigen)
{
    const TablasDeLaBase destino(*m_oBaseDestino->Tables());
    QHash<QString, int> reemplazadas;
    for (int i = 0; i < int(destino.deUsuario.size()); ++i)
        if (deOrigen.contains(claveDe(destino.usuario(i)->info())))
            reemplazadas.insert(claveDe(destino.usuario(i)->info()), i);
    const ReferenciasEntre entre(m_oBaseDestino->EnumForeignKeys(), reemplazadas);
    // A table that calls a function the run replaces holds that function:
    // it goes before the function is dropped, with its referrers.
    const QSet<QString> llamadoras = m_objetos->tablasQueLlamanFunciones(deOrigen);
    if (entre.referencias.empty() && llamadoras.isEmpty())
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
        if (entre.tomaParte(i) || llamadoras.contains(claveDe(destino.usuario(i)->info())))
            aEliminar.push_back(destino.usuario(i));
    QSet<QString> soltadas;
    for (const auto &oTabla : aEliminar) {
        m_informe.tablaEnCurso(oTabla->Name());
        m_oBaseDestino->ExecuteImmediate(oTabla->Script(ScriptDrops, QString(), QString(), 0),
                                         0);
        m_informe.tablaEliminada(oTabla->Name());
        // A schema-bound function those tables called, and that holds a
        // table dropped next, goes as soon as its callers are gone.
        soltadas.insert(claveDe(oTabla->info()));
        if (!llamadoras.isEmpty())
            m_objetos->soltarFuncionesLlamadas(deOrigen, soltadas);
    }
}

void ContextoCopia::anotarSiFalta(const QString &sEsquema, const QString &sTabla)
{
    try {
        const auto tablas = m_oBaseDestino->engine().tables(m_sBaseDestino);
        if (std::none_of(tablas.begin(), tablas.end(), [&](const TableInfo &t) {
                return claveDe(t) == claveDe(sEsquema, sTabla);
            }))
            m_informe.tablaEliminada(sTabla);
    } catch (const std::exception &) {
        // Unread: the table's state stays unknown.
    }
}

bool ContextoCopia::copiarEstructura()
{
    m_ui.mostrarMensaje(QStringLiteral("Copiando estructura de tablas "));
    if (!referenciasPermitenCopiar())
        return false;
    const TablasDeLaBase origen(*m_oBaseOrigen->Tables());
    if (!m_objetos->permitenReemplazar(origen.porClave))
        return false;
    const int cuantas = int(origen.deUsuario.size());
    const ReferenciasEntre entre(m_oBaseOrigen->EnumForeignKeys(), origen.porClave);
    const OrdenDependencias orden = ordenarPorDependencias(cuantas, entre.referencias);

    // Every table's script read ahead, in few round trips, before anything
    // changes: a table the server cannot give back as it is (its checks in
    // a dialect it does not take, say) refuses the run now.
    try {
        std::vector<TableInfo> tablas;
        for (int i : orden.orden)
            tablas.push_back(origen.usuario(i)->info());
        m_oBaseOrigen->engine().prefetchTableScripts(m_oBaseOrigen->Name(), tablas);
    } catch (const ScriptUnavailableError &e) {
        QString sTexto = descripcionError(e);
        if (!sTexto.isEmpty())
            sTexto[0] = sTexto[0].toUpper();
        m_ui.mostrarAdvertencia(sTexto + QStringLiteral("; no se realizo ningun cambio"));
        return false;
    }
    m_informe.tablasDelOrigen(origen.nombresDeUsuario());

    m_objetos->copiarAntesDeLasTablas();
    m_objetos->soltarVistasAtadas(origen.porClave);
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

    const auto guion = [&](int i) {
        QString sScript = origen.usuario(i)->Script(ScriptTableFlags, QString(), QString(), 0,
                                                    dejadasFuera[size_t(i)]);
        if (sScript.contains(QStringLiteral("COLLATE"), Qt::CaseSensitive))
            sScript = quitarCollates(sScript, m_colCollates);
        return m_objetos->aDestino(sScript);
    };

    // The tables the destination lacks are created ahead of the walk, on
    // connections of their own: their creation changes nothing the
    // destination had, so only the time differs. Not those that wait for
    // a key of a cycle or for a function, nor those that refer to a table
    // the walk creates itself.
    std::vector<CreacionAparte::Creacion> creaciones;
    {
        QSet<QString> enElDestino;
        const TablasDeLaBase destino(*m_oBaseDestino->Tables());
        for (int i = 0; i < int(destino.deUsuario.size()); ++i)
            enElDestino.insert(claveDe(destino.usuario(i)->info()));
        std::vector<bool> adelantada(size_t(cuantas), false);
        for (int i : orden.orden) {
            const QString clave = claveDe(origen.usuario(i)->info());
            if (enElDestino.contains(clave) || !dejadasFuera[size_t(i)].isEmpty() ||
                llamadas.count(clave) > 0)
                continue;
            std::vector<int> madres;
            bool madresAdelantadas = true;
            for (const Referencia &r : entre.referencias)
                if (r.hija == i && r.madre != i) {
                    madresAdelantadas = madresAdelantadas && adelantada[size_t(r.madre)];
                    madres.push_back(r.madre);
                }
            if (!madresAdelantadas)
                continue;
            QString sScript;
            try {
                sScript = guion(i);
            } catch (const std::exception &) {
                continue; // the walk meets the failure at its turn
            }
            adelantada[size_t(i)] = true;
            creaciones.push_back({i, std::move(sScript), std::move(madres)});
        }
    }
    auto aparte = std::make_unique<CreacionAparte>(m_oBaseDestino->engine(), m_sBaseDestino,
                                                   std::move(creaciones));
    // Where the walk ends before their turn, the tables created ahead are
    // dropped again: the destination lacked them. Either way this
    // connection reads the tables the others created.
    const auto terminarAparte = [&](bool completa) {
        const std::vector<int> sobrantes = aparte->detener();
        const bool huboAparte = aparte->conexiones() > 0;
        if (completa) {
            m_conexionesAparte = aparte->soltarConexiones();
            m_conexionesAparteDesde = QDateTime::currentMSecsSinceEpoch();
        }
        aparte.reset();
        if (!completa && !sobrantes.empty()) {
            // Children first: a table the others refer to was created
            // before them, and its drop waits for theirs.
            QString sLote;
            for (auto i = sobrantes.rbegin(); i != sobrantes.rend(); ++i) {
                sLote += origen.usuario(*i)->Script(ScriptDrops, QString(), QString(), 0);
                m_informe.tablaEnCurso(origen.usuario(*i)->Name());
            }
            m_oBaseDestino->ExecuteImmediate(sLote, 0);
            for (int i : sobrantes)
                m_informe.tablaEliminada(origen.usuario(i)->Name());
        }
        if (huboAparte)
            m_oBaseDestino->Refresh();
    };

    std::vector<bool> creada(size_t(cuantas), false);
    try {
        for (int posicion : origen.recorrido(orden.orden)) {
            const auto &oTabla = origen.todas[size_t(posicion)];
            m_ui.mostrarMensaje(QStringLiteral("Tabla ") + oTabla->Name());
            const int i = origen.indiceDeUsuario[size_t(posicion)];
            if (i >= 0) {
                for (const ModuleInfo &f : llamadas[claveDe(oTabla->info())]) {
                    const auto oFuncion = funcionesPorClave.find(claveDe(f.schema, f.name));
                    if (oFuncion == funcionesPorClave.end() ||
                        funcionesCreadas.contains(oFuncion->first))
                        continue;
                    m_ui.mostrarMensaje(QStringLiteral("Funcion ") + oFuncion->second->Name());
                    crearModulo(m_ui, *oFuncion->second, *m_oBaseDestino,
                                QStringLiteral("la funcion "), ScriptFunctionFlags,
                                parchesFunciones, *m_objetos, m_informe);
                    funcionesCreadas.insert(oFuncion->first);
                }

                m_ui.mostrarMensaje(QStringLiteral("Creando estrutura de Tabla ") +
                                    oTabla->Name());
                const std::optional<std::exception_ptr> adelantada = aparte->esperar(i);
                if (!adelantada) {
                    const QString sScript = guion(i);
                    m_informe.tablaEnCurso(oTabla->Name());
                    try {
                        m_oBaseDestino->ExecuteImmediate(sScript, 0);
                    } catch (const std::exception &e) {
                        // Refused by the server, the script may have dropped
                        // the table before its create failed: the report
                        // tells what the server then holds.
                        if (!esConexionPerdida(e))
                            anotarSiFalta(oTabla->info().schema, oTabla->Name());
                        throw;
                    }
                } else if (*adelantada)
                    std::rethrow_exception(*adelantada);
                creada[size_t(i)] = true;
                m_creadas.insert(claveDe(oTabla->info()));
                m_informe.tablaCreada(oTabla->Name());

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
    } catch (...) {
        try {
            terminarAparte(false);
        } catch (...) {
            // The run's own error is the one told.
        }
        throw;
    }
    terminarAparte(true);

    copiarModulos(m_ui, *funciones, *m_oBaseDestino, QStringLiteral("Copiando funciones "),
                  QStringLiteral("Funcion "), QStringLiteral("la funcion "), ScriptFunctionFlags,
                  parchesFunciones, *m_objetos, m_informe, funcionesCreadas);

    m_objetos->copiarVistas();

    copiarModulos(m_ui, *m_oBaseOrigen->StoredProcedures(), *m_oBaseDestino,
                  QStringLiteral("Copiando procedimientos "), QStringLiteral("Procedure "),
                  QStringLiteral("el procedimiento "), ScriptProcedureFlags,
                  parchesProcedimientos, *m_objetos, m_informe);
    m_objetos->anunciarLosDeDespues();
    return true;
}

void ContextoCopia::copiarObjetosFinales()
{
    m_conexionesAparte.clear();
    m_objetos->copiarDespuesDeLosDatos();
}

bool ContextoCopia::copiarDatos()
{
    m_ui.mostrarMensaje(QStringLiteral("Copiando datos "));
    if (!referenciasPermitenCopiar())
        return false;
    FaseDeDatos fase(m_ui, *m_oBaseOrigen, *m_oBaseDestino, m_sBaseOrigen, m_sBaseDestino,
                     m_informe);
    fase.creadasEnLaCorrida(m_creadas);
    fase.porElCliente(m_filasPorElCliente);
    // Nothing pings them meanwhile: those left idle for longer than the
    // server's idle limits allow may be gone, and new ones are opened.
    if (!m_conexionesAparte.empty() &&
        QDateTime::currentMSecsSinceEpoch() - m_conexionesAparteDesde <
            m_conexionesAparte.front()->keepAliveIntervalMs())
        fase.conexionesAbiertas(std::move(m_conexionesAparte));
    m_conexionesAparte.clear();
    const std::vector<ObjectInfo> traidos = m_objetos->disparadoresTraidos(fase.comunes());
    if (!m_objetos->permitenLlenar(traidos))
        return false;

    if (m_oBaseDestino->engine().disablesTriggers()) {
        fase.apagar(traidos);
        fase.copiar();
    } else {
        DisparadoresQuitados quitados(m_ui, *m_oBaseDestino, m_sServidor, &m_informe);
        quitados.quitar(traidos);
        try {
            fase.copiar();
        } catch (...) {
            try {
                quitados.reponer();
            } catch (...) {
                // The run's own error is the one told; the next run puts
                // them back.
            }
            if (fase.relevosAnotados())
                quitarRegistroVacio();
            throw;
        }
        quitados.reponer();
    }
    if (fase.relevosAnotados())
        quitarRegistroVacio();
    m_objetos->alcanzarSecuencias(fase.comunes());
    return true;
}
