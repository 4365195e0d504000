#include "FaseDeDatos.h"

#include <algorithm>
#include <atomic>

#include "ContextoCopia.h"
#include "InformeDeCorrida.h"
#include "Interfaz.h"
#include "SentenciasDeDatos.h"

FaseDeDatos::FaseDeDatos(Interfaz &ui, Database &oOrigen, Database &oDestino,
                         const QString &sBaseOrigen, const QString &sBaseDestino,
                         InformeDeCorrida &informe)
    : m_ui(ui), m_informe(informe), m_oDestino(oDestino), m_motor(oDestino.engine()), m_sBaseOrigen(sBaseOrigen),
      m_sBaseDestino(sBaseDestino), m_origen(*oOrigen.Tables()),
      m_porFila(m_motor.checksForeignKeysPerRow())
{
    m_informe.tablasDelOrigen(m_origen.nombresDeUsuario());
    {
        QStringList versionadas;
        for (const TableInfo &t : oOrigen.engine().systemVersionedTables(oOrigen.Name()))
            versionadas << t.name;
        m_informe.tablasVersionadas(versionadas);
    }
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

void FaseDeDatos::apagar(const std::vector<ObjectInfo> &disparadores)
{
    for (const ObjectInfo &d : disparadores) {
        const int i = m_comunes.value(claveDe(d.parent), -1);
        if (i >= 0)
            m_tablas[size_t(i)].apagados.push_back(d);
    }
}

void FaseDeDatos::copiar()
{
    std::vector<AvanceDeDatos::Tabla> delAvance(m_tablas.size());
    for (size_t i = 0; i < m_tablas.size(); ++i)
        if (m_tablas[i].destino)
            delAvance[i] = {true, m_origen.usuario(int(i))->info(), m_tablas[i].destino->info()};
    m_avance = std::make_unique<AvanceDeDatos>(m_ui, m_oDestino.engine(), m_sBaseOrigen,
                                               m_sBaseDestino, delAvance);
    try {
        leerGemelas();
        vaciarLasAtadas();
        // A key that the fill order does not close waits for no table filled
        // later: its rows may come in unchecked and be checked at its turn.
        std::vector<bool> cierra(m_tablas.size(), false);
        for (size_t j = 0; j < m_entre->referencias.size(); ++j) {
            const Referencia &r = m_entre->referencias[j];
            if (m_llenado.cierraCiclo[j] || r.hija == r.madre)
                cierra[size_t(r.hija)] = true;
        }
        std::vector<TablaParaLlenar> aLlenar;
        for (int i : m_llenado.orden)
            // A table whose triggers are switched off for its statements
            // is filled on this connection, where the switch is made.
            if (m_tablas[size_t(i)].destino && m_tablas[size_t(i)].apagados.empty())
                aLlenar.push_back({i, m_origen.usuario(i)->info(), m_tablas[size_t(i)].destino,
                                   m_tablas[size_t(i)].gemela, creada(i), !cierra[size_t(i)]});
        m_aparte = std::make_unique<LlenadoAparte>(m_oDestino.engine(), m_sBaseOrigen,
                                                   m_sBaseDestino, aLlenar, m_llavesDestino,
                                                   std::move(m_abiertas));

        for (int posicion : m_origen.recorrido(m_llenado.orden)) {
            const auto &oOrigen = m_origen.todas[size_t(posicion)];
            const QString sTabla = oOrigen->Name();
            m_ui.mostrarMensaje(QStringLiteral("Copiando datos de la tabla ") + sTabla);
            const int i = m_origen.indiceDeUsuario[size_t(posicion)];
            if (i >= 0) {
                m_ui.mostrarMensaje(QStringLiteral("Validando existencia en el destino ") +
                                    sTabla);
                if (!m_tablas[size_t(i)].destino)
                    m_informe.tablaFaltante(sTabla);
                else if (!copiarTabla(i, sTabla))
                    break;
                m_tablas[size_t(i)].terminada = true;
                m_avance->terminarTabla(i);
            }
            m_ui.ceder();
        }
        m_avance.reset();
        quitarGemelasPendientes();
        terminarPendientes();
    } catch (...) {
        m_avance.reset();
        // The run ends with its error; even so, no row is left in place
        // against a key that was off for it.
        try {
            quitarGemelasPendientes();
            terminarPendientes();
        } catch (...) {
            // The run's own error is the one told.
        }
        throw;
    }
}

AvanceDeDatos::Escritores FaseDeDatos::escritoresPropios() const
{
    // Its statements commit on their own, one transaction each.
    return [this] {
        Escritor propio;
        propio.estado = Escritor::Estado::Escribiendo;
        propio.sesion = m_motor.sessionId();
        return std::vector<Escritor>{propio};
    };
}

AvanceDeDatos::Escritores FaseDeDatos::escritoresAparte(int i, AvanceDeDatos::Paso paso)
{
    LlenadoAparte *aparte = m_aparte.get();
    return [aparte, i, paso] { return aparte->escritores(i, paso == AvanceDeDatos::Paso::Vaciado); };
}

namespace {

// The destination's rows, by the server's estimate, from which a twin
// refills a table faster than the DELETE empties it.
std::atomic<qint64> g_filasParaGemela{10000};

} // namespace

qint64 FaseDeDatos::fijarFilasParaGemela(qint64 filas)
{
    return g_filasParaGemela.exchange(filas);
}

void FaseDeDatos::leerGemelas()
{
    // A table the run has just created is empty already.
    if (std::all_of(m_comunes.cbegin(), m_comunes.cend(), [this](int i) { return creada(i); }))
        return;
    std::vector<Engine::TwinTable> gemelas;
    try {
        gemelas = m_oDestino.engine().tablesWithTwins(m_sBaseDestino);
    } catch (const std::exception &) {
        return; // every table is emptied by its DELETE
    }
    // A twin costs a create, a swap and a drop, some milliseconds; the
    // DELETE it spares costs about a microsecond and a half a row (16
    // tables of 125,000 rows, refilled in 5.4 s by the DELETE and 2.5 s by
    // twins, against 1,000 tables of 10 rows, 1.3 s by the DELETE and 13.9
    // s by twins). Below some ten thousand rows the DELETE is the faster.
    QHash<QString, qint64> estimadas;
    if (!gemelas.empty()) {
        try {
            for (const auto &[tabla, filas] : m_oDestino.engine().estimatedRows(m_sBaseDestino))
                estimadas.insert(claveDe(tabla), filas);
        } catch (const std::exception &) {
            // Without estimates every table that may go through a twin does.
        }
    }
    for (const Engine::TwinTable &g : gemelas) {
        const int i = m_comunes.value(claveDe(g.table), -1);
        // A table the run has just created is empty already; one whose
        // triggers are switched off for its statements keeps them.
        if (i < 0 || m_creadas.contains(claveDe(g.table)) ||
            !m_tablas[size_t(i)].apagados.empty())
            continue;
        const qint64 filas = estimadas.value(claveDe(g.table), -1);
        if (filas >= 0 && filas < g_filasParaGemela)
            continue;
        m_tablas[size_t(i)].gemela = true;
        m_tablas[size_t(i)].referida = g.referenced;
    }
}

bool FaseDeDatos::relevar(int i, bool llena)
{
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    if (!tabla.gemela)
        return false;
    Engine &motor = m_oDestino.engine();
    const TableInfo &t = tabla.destino->info();
    try {
        if (!llena)
            m_oDestino.ExecuteImmediate(motor.createTwinStatement(m_sBaseDestino, t), 0);
        // The DELETE would refuse, or cascade into, rows that refer to a
        // row the twin lacks: it is left to do so.
        if (!tabla.referida || !motor.twinLeavesOrphans(m_sBaseDestino, t)) {
            m_oDestino.ExecuteImmediate(motor.swapTwinStatement(m_sBaseDestino, t, tabla.referida),
                                        0);
            tabla.gemela = false;
            return true;
        }
    } catch (const std::exception &) {
        // Refused while a reader holds the table, or the twin could not be
        // made: nothing changed, and the DELETE does the work.
    }
    quitarGemela(i);
    return false;
}

void FaseDeDatos::quitarGemela(int i)
{
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    tabla.gemela = false;
    try {
        m_oDestino.ExecuteImmediate(
            m_motor.dropTwinStatement(m_sBaseDestino, tabla.destino->info()), 0);
    } catch (const std::exception &) {
        // Left for the next run, which drops it; no catalog lists it.
    }
}

void FaseDeDatos::quitarGemelasPendientes()
{
    std::vector<int> pendientes;
    for (int i = 0; i < int(m_tablas.size()); ++i)
        if (m_tablas[size_t(i)].gemela && m_aparte && m_aparte->enGemela(i))
            pendientes.push_back(i);
    // Their connections first: a fill still under way holds its twin.
    m_aparte.reset();
    for (int i : pendientes)
        quitarGemela(i);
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
        m_avance->empezar(i, AvanceDeDatos::Paso::Vaciado, escritoresPropios());
        m_ui.mostrarMensaje(QStringLiteral("Eliminando datos previos  ") +
                            m_origen.usuario(i)->Name());
        if (creada(i))
            m_informe.tablaVaciada(m_origen.usuario(i)->Name());
        else
            vaciar(i, suspender);
        m_avance->terminarPaso(true);
        m_tablas[size_t(i)].vaciada = true;
    }
}

bool FaseDeDatos::creada(int i) const
{
    // Created empty by the run's structure phase, which ends the run on any
    // table it cannot create: it holds no row to delete.
    return !m_motor.deletesFromCreatedTables() &&
           m_creadas.contains(claveDe(m_origen.usuario(i)->info()));
}

bool FaseDeDatos::copiarTabla(int i, const QString &sTabla)
{
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    tabla.reloj.start();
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
        const bool vaciadaAparte = aparte && !m_aparte->enTramos(i);
        m_avance->empezar(i, AvanceDeDatos::Paso::Vaciado,
                          vaciadaAparte ? escritoresAparte(i, AvanceDeDatos::Paso::Vaciado)
                                        : escritoresPropios());
        m_ui.mostrarMensaje(QStringLiteral("Eliminando datos previos  ") + sTabla);
        if (creada(i)) {
            m_informe.tablaVaciada(sTabla);
        } else if (vaciadaAparte) {
            // A failed delete ends the run, and its table stays as it was;
            // a twin that could not be made leaves the table to its DELETE.
            if (const std::exception_ptr error = m_aparte->esperarVaciado(i))
                if (!m_aparte->enGemela(i))
                    std::rethrow_exception(error);
        } else {
            vaciar(i, suspender);
        }
        m_avance->terminarPaso(true);
    }

    m_ui.mostrarMensaje(QStringLiteral("Obteniendo columnas del destino ") +
                        tabla.destino->Name());
    bool conIdentidad = false;
    const QString columnas = obtenerColumnas(*tabla.destino, m_motor, m_ui, &conIdentidad);

    // A table filled ahead into its twin has its rows counted there.
    m_avance->empezar(i, AvanceDeDatos::Paso::Llenado,
                      aparte ? escritoresAparte(i, AvanceDeDatos::Paso::Llenado)
                             : escritoresPropios(),
                      aparte && m_aparte->enGemela(i) ? m_motor.twinName(tabla.destino->info())
                                                      : QString());
    m_ui.mostrarMensaje(QStringLiteral("Insertando datos ") + sTabla);
    if (hacenFalta)
        anotarLlavesDe(i);
    const auto enSerie = [&] {
        bool sigue = true;
        conLlavesSuspendidas(m_oDestino, suspender, [&] {
            sigue = ::copiarTabla(
                m_oDestino,
                sinDisparadores(i, sentenciaDeInsercion(m_motor, tabla.sDestino, tabla.sFuente,
                                                        columnas, conIdentidad)),
                sTabla, m_ui, &m_informe, &tabla.reloj, [this] { m_avance->terminarPaso(true); });
        });
        return sigue;
    };
    const bool seguir = aparte ? terminarAparte(i, m_aparte->terminar(i), sTabla, enSerie)
                               : enSerie();
    m_avance->terminarPaso(false);
    tabla.terminada = true;
    return seguir && verificarLlaves();
}

bool FaseDeDatos::terminarAparte(int i, const LlenadoAparte::Resultado &resultado,
                                 const QString &sTabla, const std::function<bool()> &enSerie)
{
    const bool enGemela = m_aparte->enGemela(i);
    if (enGemela && (resultado.alVaciar || (!resultado.error && !relevar(i, true)))) {
        // The twin could not be made, or not swapped in: the table is
        // emptied and filled as a table not filled apart is.
        quitarGemela(i);
        vaciar(i, {}, false);
        return enSerie();
    }
    if (!resultado.error && m_aparte->sinLlaves(i) && !cumpleSusLlaves(i)) {
        // Its rows came in unchecked, and one breaks a key: the table is
        // filled again as the one statement would fill it, which refuses
        // them with the server's own message.
        std::vector<ForeignKeyInfo> suspender;
        for (size_t j = 0; j < m_entre->referencias.size(); ++j)
            if (m_entre->referencias[j].madre == i)
                suspender.push_back(m_entre->llaves[j]);
        vaciar(i, suspender);
        return enSerie();
    }
    if (!resultado.error) {
        m_informe.tablaLlenada(sTabla, resultado.filas, m_tablas[size_t(i)].reloj.elapsed());
        m_avance->terminarPaso(true);
        return true;
    }
    if (resultado.alVaciar)
        std::rethrow_exception(resultado.error);
    // Rolled back whole, the table holds its previous rows again; emptied,
    // it holds what the one failed statement would have left. A twin whose
    // insert failed is that table: empty, its counter where the failed
    // insert left it.
    if (!enGemela || !relevar(i, true))
        vaciar(i);
    try {
        std::rethrow_exception(resultado.error);
    } catch (const std::exception &e) {
        // The server's message names the twin where it names the table:
        // it is told as the table's own insert would have told it.
        const auto *servidor = dynamic_cast<const ServerError *>(&e);
        const QString sGemela = m_motor.twinName(m_tablas[size_t(i)].destino->info());
        const ServerError error(
            enGemela ? descripcionError(e).replace(sGemela,
                                                   m_tablas[size_t(i)].destino->info().name)
                     : descripcionError(e),
            servidor ? servidor->NativeCode() : 0);
        const bool seguir = preguntarSiSigue(m_ui, QStringLiteral("la tabla ") + sTabla, error);
        m_informe.tablaFallida(sTabla, descripcionError(error), seguir, esConexionPerdida(e));
        return seguir;
    }
}

bool FaseDeDatos::cumpleSusLlaves(int i)
{
    const QString propia = claveDe(m_tablas[size_t(i)].destino->info());
    for (const ForeignKeyInfo &fk : m_llavesDestino) {
        if (claveDe(fk.table) != propia)
            continue;
        try {
            m_oDestino.ExecuteImmediate(m_motor.verifyForeignKey(fk), 0);
        } catch (const std::exception &) {
            return false;
        }
    }
    return true;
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
    vaciar(i, suspender);
}

void FaseDeDatos::vaciar(int i, const std::vector<ForeignKeyInfo> &suspender, bool conGemela)
{
    // A key switched off for the DELETE would be on again for the swap.
    if (!conGemela || !suspender.empty() || !relevar(i, false))
        conLlavesSuspendidas(m_oDestino, suspender, [&] {
            m_oDestino.ExecuteImmediate(
                sinDisparadores(i, QStringLiteral("DELETE FROM ") + m_tablas[size_t(i)].sDestino),
                0);
        });
    m_informe.tablaVaciada(m_origen.usuario(i)->Name());
}

QString FaseDeDatos::sinDisparadores(int i, const QString &sLote) const
{
    const TablaDeDatos &tabla = m_tablas[size_t(i)];
    if (tabla.apagados.empty())
        return sLote;
    return m_motor.withTriggersDisabled(tabla.destino->info(), tabla.apagados, sLote);
}

bool FaseDeDatos::informar(int i, const std::exception &error)
{
    const QString sTabla = m_origen.usuario(i)->Name();
    const QString sObjeto = QStringLiteral("la tabla ") + sTabla;
    if (m_preguntar) {
        m_preguntar = preguntarSiSigue(m_ui, sObjeto, error);
        m_informe.tablaFallida(sTabla, descripcionError(error), m_preguntar,
                               esConexionPerdida(error));
        return m_preguntar;
    }
    // The phase is already over: what happened is told all the same.
    m_ui.mostrarAdvertencia(QStringLiteral("Ocurrio un error al copiar ") + sObjeto +
                            QStringLiteral(" ") + descripcionError(error));
    m_informe.tablaFallida(sTabla, descripcionError(error), std::nullopt,
                           esConexionPerdida(error));
    return true;
}

void FaseDeDatos::terminarPendientes()
{
    m_preguntar = false;
    for (TablaDeDatos &t : m_tablas)
        t.terminada = true;
    verificarLlaves();
}
