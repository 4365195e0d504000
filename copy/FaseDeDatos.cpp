#include "FaseDeDatos.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "Gemelas.h"
#include "InformeDeCorrida.h"
#include "Interfaz.h"
#include "LimitesDelCluster.h"
#include "PasosDeTabla.h"
#include "SentenciasDeDatos.h"
#include "TransvaseDeFilas.h"

FaseDeDatos::FaseDeDatos(Interfaz &ui, Database &oOrigen, Database &oDestino,
                         const QString &sBaseOrigen, const QString &sBaseDestino,
                         InformeDeCorrida &informe)
    : m_ui(ui), m_informe(informe), m_motorOrigen(oOrigen.engine()), m_oDestino(oDestino),
      m_motor(oDestino.engine()), m_sBaseOrigen(sBaseOrigen), m_sBaseDestino(sBaseDestino),
      m_origen(*oOrigen.Tables()), m_porFila(m_motor.checksForeignKeysPerRow()),
      m_limites(m_motor.writeSetLimits()),
      // The destination's server cannot read a database of another one.
      m_porElCliente(&m_motorOrigen != &m_motor)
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
        TablaDeDatos &tabla = m_tablas[size_t(i)];
        tabla.numero = i;
        tabla.nombre = m_origen.usuario(i)->Name();
        tabla.origen = t;
        if (!existeTabla(m_oDestino, t.name, t.schema))
            continue;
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
            delAvance[i] = {true, m_tablas[i].origen, m_tablas[i].destino->info()};
    m_avance = std::make_unique<AvanceDeDatos>(m_ui, m_motorOrigen, m_oDestino.engine(),
                                               m_sBaseOrigen, m_sBaseDestino, delAvance);
    try {
        planear();
        const std::vector<PlanDeTabla *> planes = this->planes();
        m_puedenGemela =
            Gemelas::decidir(m_oDestino.engine(), m_motorOrigen, m_sBaseOrigen, m_sBaseDestino,
                             m_comunes, planes, m_entre->referencias, m_creadas, m_limites.cluster);
        LimitesDelCluster::medir(m_oDestino.engine(), m_motorOrigen, m_limites, m_sBaseOrigen,
                                 m_sBaseDestino, m_comunes, planes, m_llavesDestino, m_puedenGemela,
                                 m_informe);
        vaciarLasAtadas();
        std::vector<PlanDeTabla *> aLlenar;
        for (int i : m_llenado.orden) {
            // A table whose triggers are switched off for its statements
            // is filled on this connection, where the switch is made.
            TablaDeDatos &tabla = m_tablas[size_t(i)];
            if (!tabla.destino || !tabla.apagados.empty() || tabla.limitada())
                continue;
            aLlenar.push_back(&tabla);
        }
        m_aparte = std::make_unique<LlenadoAparte>(
            m_oDestino.engine(), m_sBaseOrigen, m_sBaseDestino, aLlenar, m_llavesDestino,
            std::move(m_abiertas), m_porElCliente ? &m_motorOrigen : nullptr);

        for (int posicion : m_origen.recorrido(m_llenado.orden)) {
            const QString sTabla = m_origen.todas[size_t(posicion)]->Name();
            m_ui.mostrarMensaje(QStringLiteral("Copiando datos de la tabla ") + sTabla);
            const int i = m_origen.indiceDeUsuario[size_t(posicion)];
            if (i >= 0) {
                m_ui.mostrarMensaje(QStringLiteral("Validando existencia en el destino ") + sTabla);
                if (!m_tablas[size_t(i)].destino)
                    m_informe.tablaFaltante(sTabla);
                else if (!copiarTabla(i))
                    break;
                m_tablas[size_t(i)].terminada = true;
                m_avance->terminarTabla(i);
            }
            m_ui.ceder();
        }
        m_avance.reset();
        quitarGemelasPendientes();
        terminarPendientes();
        quitarFragmentos();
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
        quitarFragmentos();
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
        if (m_conLector)
            propio.enviadas = &m_enviadas;
        return std::vector<Escritor>{propio};
    };
}

AvanceDeDatos::Escritores FaseDeDatos::escritoresAparte(int i, AvanceDeDatos::Paso paso)
{
    LlenadoAparte *aparte = m_aparte.get();
    return
        [aparte, i, paso] { return aparte->escritores(i, paso == AvanceDeDatos::Paso::Vaciado); };
}

std::vector<PlanDeTabla *> FaseDeDatos::planes()
{
    std::vector<PlanDeTabla *> porNumero;
    porNumero.reserve(m_tablas.size());
    for (TablaDeDatos &tabla : m_tablas)
        porNumero.push_back(&tabla);
    return porNumero;
}

void FaseDeDatos::planear()
{
    // Created empty by the run's structure phase, which ends the run on any
    // table it cannot create: it holds no row to delete.
    const bool borraCreadas = m_motor.deletesFromCreatedTables();
    for (TablaDeDatos &tabla : m_tablas) {
        tabla.creada = !borraCreadas && m_creadas.contains(claveDe(tabla.origen));
        tabla.filas = m_avance->estimadas(tabla.numero, AvanceDeDatos::Paso::Llenado);
        tabla.filasEnDestino = m_avance->estimadas(tabla.numero, AvanceDeDatos::Paso::Vaciado);
    }
    // Rows that refer to rows not there yet (a key to a table filled later,
    // or to itself where the server checks each row) arrive with the
    // table's keys suspended. Each of its keys is checked afterwards, the
    // ones the server may have switched off with them included. A key that
    // the fill order does not close waits for no table filled later: its
    // rows may come in unchecked and be checked at its turn.
    std::vector<bool> cierra(m_tablas.size(), false);
    std::vector<std::vector<ForeignKeyInfo>> propias(m_tablas.size());
    for (size_t j = 0; j < m_entre->referencias.size(); ++j) {
        const Referencia &r = m_entre->referencias[j];
        TablaDeDatos &hija = m_tablas[size_t(r.hija)];
        propias[size_t(r.hija)].push_back(m_entre->llaves[j]);
        hija.llavesDespues =
            hija.llavesDespues || (m_llenado.cierraCiclo[j] && (r.hija != r.madre || m_porFila));
        if (m_llenado.cierraCiclo[j] || r.hija == r.madre)
            cierra[size_t(r.hija)] = true;
    }
    for (size_t i = 0; i < m_tablas.size(); ++i) {
        m_tablas[i].llavesAlFinal = !cierra[i];
        if (m_tablas[i].llavesDespues)
            m_tablas[i].suspender = std::move(propias[i]);
    }
}

bool FaseDeDatos::relevar(int i, bool llena)
{
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    if (!tabla.gemela)
        return false;
    Engine &motor = m_oDestino.engine();
    const TableInfo &t = tabla.destino->info();
    Engine::TwinSwap relevo;
    try {
        if (!llena)
            m_oDestino.ExecuteImmediate(motor.createTwinStatement(m_sBaseDestino, t), 0);
        // The DELETE would refuse, or cascade into, rows that refer to a
        // row the twin lacks, and the INSERT would refuse a row of the twin
        // that refers to a row its keys do not find: they are left to do so.
        if ((!tabla.referida || !motor.twinLeavesOrphans(m_sBaseDestino, t)) &&
            (!llena || !tabla.propias || tabla.llavesDespues || !gemelaRompeLlaves(i)))
            relevo = motor.swapTwinSteps(m_sBaseDestino, t, tabla.referida, tabla.propias);
    } catch (const std::exception &) {
        // The twin could not be made: nothing changed, and the DELETE does
        // the work.
    }
    if (relevo.steps.isEmpty()) {
        quitarGemela(i);
        return false;
    }
    tabla.gemela = false;
    m_relevosAnotados = m_relevosAnotados || relevo.recorded;
    m_informe.tablaEnCurso(m_tablas[size_t(i)].nombre);
    qsizetype paso = 0;
    try {
        for (; paso < relevo.steps.size(); ++paso)
            m_oDestino.ExecuteImmediate(relevo.steps.at(paso), 0);
    } catch (const std::exception &e) {
        if (paso < relevo.swap || (paso == relevo.swap && !esConexionPerdida(e))) {
            // Refused before the twin took the table's place (a reader holds
            // the table, a key the server will not take): only the twin and
            // its record changed, and the DELETE does the work.
            try {
                m_oDestino.ExecuteImmediate(relevo.undo, 0);
            } catch (const std::exception &) {
                // Left for the next run, which sweeps it.
            }
            return false;
        }
        if (paso > relevo.swap)
            // The table holds the new rows, keyed; what is left (the old
            // table's drop, keys that take back their names) is in the
            // database's record, which the next run finishes.
            return true;
        // Lost on the swap itself, which the server may still have made or
        // not: the table is either, as the next run finds it.
        m_informe.tablaFallida(m_tablas[size_t(i)].nombre, descripcionError(e), std::nullopt, true);
        throw;
    }
    return true;
}

bool FaseDeDatos::gemelaRompeLlaves(int i)
{
    // The check reads every row of the twin: with connections free it is
    // cut in tramos of the twin's key, which they read side by side.
    constexpr qint64 FilasPorComprobacion = 20000;
    const TableInfo &t = m_tablas[size_t(i)].destino->info();
    const int libres = m_aparte ? m_aparte->libres() : 0;
    if (libres >= 2) {
        const QStringList consultas =
            m_oDestino.engine().twinKeyChecks(m_sBaseDestino, t, libres, FilasPorComprobacion);
        if (consultas.size() >= 2)
            return m_aparte->algunaEncuentra(consultas);
    }
    return m_oDestino.engine().twinBreaksKeys(m_sBaseDestino, t);
}

bool FaseDeDatos::gemelaVacia(int i)
{
    const QString sGemela = m_motor.twinTable(m_sBaseDestino, m_tablas[size_t(i)].destino->info());
    try {
        return m_oDestino.engine().executeWithResults(m_motor.anyRowQuery(sGemela)).rows.empty();
    } catch (const std::exception &) {
        return false;
    }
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
        if (m_tablas[size_t(i)].gemela && m_aparte &&
            m_tablas[size_t(i)].llenado == PlanDeTabla::Llenado::AparteEnGemela)
            pendientes.push_back(i);
    // Their connections first: a fill still under way holds its twin.
    m_aparte.reset();
    for (int i : pendientes)
        quitarGemela(i);
}

void FaseDeDatos::ejecutarConReintentos(const QString &sLote)
{
    constexpr int intentos = 4;
    for (int intento = 1;; ++intento) {
        try {
            m_oDestino.ExecuteImmediate(sLote, 0);
            return;
        } catch (const std::exception &e) {
            if (intento == intentos || !m_motor.isWriteConflict(e))
                throw;
        }
    }
}

void FaseDeDatos::conFragmentos(int i, const std::function<void()> &sentencias)
{
    // Every table that takes fragments takes the same size, and a statement
    // below it makes none: the session keeps them from the first such
    // statement to the end of the phase, one round trip for them all.
    const qint64 fragmentos = m_tablas[size_t(i)].fragmentos;
    if (fragmentos > 0 && fragmentos != m_fragmentosPuestos) {
        m_oDestino.ExecuteImmediate(m_motor.streamingStatement(fragmentos), 0);
        m_fragmentosPuestos = fragmentos;
    }
    sentencias();
}

void FaseDeDatos::quitarFragmentos()
{
    if (m_fragmentosPuestos <= 0)
        return;
    m_fragmentosPuestos = 0;
    try {
        m_oDestino.ExecuteImmediate(m_motor.streamingStatement(0), 0);
    } catch (const std::exception &) {
        // Fragments cost nothing below their size; what follows is DDL.
    }
}

bool FaseDeDatos::llenarEnLimites(int i, const QString &columnas, bool conIdentidad)
{
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    const QString &sTabla = tabla.nombre;
    try {
        if (!tabla.fueraDeLimite.isEmpty())
            throw ServerError(tabla.fueraDeLimite);
        qint64 filas = 0;
        conFragmentos(i, [&] {
            // Each tramo commits on its own, and only now that the walk is
            // here: a No before leaves the table as it was.
            for (const QString &condicion :
                 tabla.tramos.isEmpty() ? QStringList{QString()} : tabla.tramos) {
                ejecutarConReintentos(
                    sinDisparadores(i, sentenciaDeInsercion(m_motor, tabla.sDestino, tabla.sFuente,
                                                            columnas, conIdentidad, condicion)));
                const qint64 contadas = m_motor.affectedRows();
                filas = filas < 0 || contadas < 0 ? -1 : filas + contadas;
            }
        });
        m_informe.tablaLlenada(sTabla, filas, tabla.reloj.elapsed());
        m_avance->terminarPaso(true);
        return true;
    } catch (const std::exception &e) {
        // The tramos committed before the failure go: the table ends as its
        // one failed statement would have left it, without rows.
        if (!tabla.tramos.isEmpty())
            vaciar(i);
        const bool seguir = preguntarSiSigue(m_ui, QStringLiteral("la tabla ") + sTabla, e);
        m_informe.tablaFallida(sTabla, descripcionError(e), seguir, esConexionPerdida(e));
        return seguir;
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
        m_avance->empezar(i, AvanceDeDatos::Paso::Vaciado, escritoresPropios());
        m_ui.mostrarMensaje(QStringLiteral("Eliminando datos previos  ") +
                            m_tablas[size_t(i)].nombre);
        const bool gemela = m_tablas[size_t(i)].gemela;
        if (m_tablas[size_t(i)].creada)
            m_informe.tablaVaciada(m_tablas[size_t(i)].nombre);
        else
            vaciar(i, suspender);
        m_avance->terminarPaso(true);
        m_tablas[size_t(i)].vaciada = true;
        // Emptied, it is still filled into a twin of its own where it can
        // be: the twin, without keys, is tied to no other table's rows.
        m_tablas[size_t(i)].gemela = gemela;
    }
}

bool FaseDeDatos::copiarTabla(int i)
{
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    const QString &sTabla = tabla.nombre;
    tabla.reloj.start();
    const std::vector<ForeignKeyInfo> &suspender = tabla.suspender;

    const bool aparte = tabla.aparte();
    if (!tabla.vaciada) {
        const bool vaciadaAparte = aparte && tabla.llenado != PlanDeTabla::Llenado::AparteEnTramos;
        m_avance->empezar(i, AvanceDeDatos::Paso::Vaciado,
                          vaciadaAparte ? escritoresAparte(i, AvanceDeDatos::Paso::Vaciado)
                                        : escritoresPropios());
        m_ui.mostrarMensaje(QStringLiteral("Eliminando datos previos  ") + sTabla);
        if (tabla.creada) {
            m_informe.tablaVaciada(sTabla);
        } else if (vaciadaAparte) {
            // A failed delete ends the run, and its table stays as it was;
            // a twin that could not be made leaves the table to its DELETE.
            if (const std::exception_ptr error = m_aparte->esperarVaciado(i))
                if (tabla.llenado != PlanDeTabla::Llenado::AparteEnGemela)
                    std::rethrow_exception(error);
        } else {
            vaciar(i, suspender);
        }
        m_avance->terminarPaso(true);
    }

    m_ui.mostrarMensaje(QStringLiteral("Obteniendo columnas del destino ") + tabla.destino->Name());
    bool conIdentidad = false;
    const QString columnas = obtenerColumnas(*tabla.destino, m_motor, m_ui, &conIdentidad);

    // Where its rows travel through the tool the band counts them as sent.
    if (m_porElCliente && !aparte)
        lector();
    // A table filled ahead into its twin has its rows counted there.
    m_avance->empezar(i, AvanceDeDatos::Paso::Llenado,
                      aparte ? escritoresAparte(i, AvanceDeDatos::Paso::Llenado)
                             : escritoresPropios(),
                      tabla.llenado == PlanDeTabla::Llenado::AparteEnGemela
                          ? m_motor.twinName(tabla.destino->info())
                          : QString());
    m_ui.mostrarMensaje(QStringLiteral("Insertando datos ") + sTabla);
    if (tabla.llavesDespues)
        anotarLlavesDe(i);
    const auto enSerie = [&] {
        bool sigue = true;
        conLlavesSuspendidas(m_oDestino, suspender, [&] {
            if (tabla.limitada()) {
                sigue = llenarEnLimites(i, columnas, conIdentidad);
                return;
            }
            if (m_porElCliente && (&m_motorOrigen != &m_motor || lector())) {
                sigue = llenarPorElCliente(i, columnas, conIdentidad);
                return;
            }
            conFragmentos(i, [&] {
                sigue = ::copiarTabla(
                    m_oDestino,
                    sinDisparadores(i, sentenciaDeInsercion(m_motor, tabla.sDestino, tabla.sFuente,
                                                            columnas, conIdentidad)),
                    sTabla, m_ui, &m_informe, &tabla.reloj,
                    [this] { m_avance->terminarPaso(true); });
            });
        });
        return sigue;
    };
    m_informe.tablaEnCurso(sTabla);
    const bool seguir = aparte ? terminarAparte(i, m_aparte->terminar(i), enSerie) : enSerie();
    m_avance->terminarPaso(false);
    tabla.terminada = true;
    return seguir && verificarLlaves();
}

Engine *FaseDeDatos::lector()
{
    if (!m_lector && !m_sinLector) {
        try {
            std::vector<std::unique_ptr<Engine>> abiertas =
                m_motorOrigen.openParallelConnections(1);
            if (!abiertas.empty())
                m_lector = std::move(abiertas.front());
        } catch (const std::exception &) {
            // None: told where it is needed.
        }
        m_sinLector = !m_lector;
        m_conLector = m_lector != nullptr;
    }
    return m_lector.get();
}

bool FaseDeDatos::llenarPorElCliente(int i, const QString &columnas, bool conIdentidad)
{
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    const QString &sTabla = tabla.nombre;
    bool abierta = false;
    bool confirmando = false;
    try {
        if (columnas.isEmpty())
            // As the INSERT with no column would be refused.
            throw ServerError(QStringLiteral("No hay columnas que copiar en la tabla ") + sTabla);
        if (!lector())
            throw ServerError(
                QStringLiteral("No se pudo abrir una conexion para leer las filas del origen"));
        m_oDestino.ExecuteImmediate(m_motor.beginTransactionStatement(), 0);
        abierta = true;
        m_enviadas = 0;
        const qint64 filas =
            transvasar(*m_lector, m_oDestino.engine(),
                       lecturaDeFilas(*tabla.destino, m_motorOrigen, tabla.sFuente), tabla.sDestino,
                       columnas, conIdentidad, &m_enviadas);
        confirmando = true;
        m_oDestino.ExecuteImmediate(QStringLiteral("COMMIT"), 0);
        m_informe.tablaLlenada(sTabla, filas, tabla.reloj.elapsed());
        m_avance->terminarPaso(true);
        m_enviadas = 0;
        return true;
    } catch (const std::exception &e) {
        m_enviadas = 0;
        if (abierta) {
            try {
                m_oDestino.ExecuteImmediate(QStringLiteral("ROLLBACK"), 0);
            } catch (const std::exception &) {
                // Lost: the server rolls it back with the session.
            }
        }
        const bool seguir = preguntarSiSigue(m_ui, QStringLiteral("la tabla ") + sTabla, e);
        // A connection lost before its COMMIT was sent leaves nothing on
        // the server: the transaction goes with the session. Only a COMMIT
        // under way may still have gone through.
        m_informe.tablaFallida(sTabla, descripcionError(e), seguir,
                               confirmando && esConexionPerdida(e));
        return seguir;
    }
}

bool FaseDeDatos::terminarAparte(int i, const LlenadoAparte::Resultado &resultado,
                                 const std::function<bool()> &enSerie)
{
    const TablaDeDatos &tabla = m_tablas[size_t(i)];
    const QString &sTabla = tabla.nombre;
    const bool enGemela = tabla.llenado == PlanDeTabla::Llenado::AparteEnGemela;
    if (enGemela && (resultado.alVaciar || (!resultado.error && !relevar(i, true)))) {
        // The twin could not be made, or not swapped in: the table is
        // emptied and filled as a table not filled apart is.
        quitarGemela(i);
        vaciar(i, {}, false);
        return enSerie();
    }
    if (!resultado.error && tabla.sinLlaves && !cumpleSusLlaves(i)) {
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
    // A twin filled in tramos holds those committed before the failure, and
    // one loaded in bulk may hold its rows where what failed came after the
    // load (the read that checks it): an empty one takes the table's place
    // instead.
    if (!enGemela || !relevar(i, m_tablas[size_t(i)].tramos.isEmpty() && gemelaVacia(i)))
        vaciar(i);
    try {
        std::rethrow_exception(resultado.error);
    } catch (const std::exception &e) {
        // The server's message names the twin where it names the table:
        // it is told as the table's own insert would have told it.
        const auto *servidor = dynamic_cast<const ServerError *>(&e);
        const QString sGemela = m_motor.twinName(m_tablas[size_t(i)].destino->info());
        const ServerError error(enGemela ? descripcionError(e).replace(
                                               sGemela, m_tablas[size_t(i)].destino->info().name)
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
    // A key switched off for the DELETE would be on again for the swap,
    // except the table's own to itself, whose rows go with the old table.
    const bool aOtras =
        std::any_of(suspender.begin(), suspender.end(), [&](const ForeignKeyInfo &k) {
            return !k.referencedDatabase.isEmpty() || claveDe(k.referenced) != claveDe(k.table);
        });
    TablaDeDatos &tabla = m_tablas[size_t(i)];
    m_informe.tablaEnCurso(m_tablas[size_t(i)].nombre);
    if (!conGemela || aOtras || !relevar(i, false))
        conLlavesSuspendidas(m_oDestino, suspender, [&] {
            // No write set holds a TRUNCATE's rows; where one cannot be
            // made (rows of other tables refer to the table, or its own
            // triggers fire on the DELETE), DELETEs of a few rows each.
            if (tabla.truncar && tabla.apagados.empty() &&
                (!tabla.referida ||
                 !m_oDestino.engine().rowsReferTo(m_sBaseDestino, tabla.destino->info()))) {
                try {
                    m_oDestino.ExecuteImmediate(m_motor.truncateStatement(m_sBaseDestino,
                                                                          tabla.destino->info(),
                                                                          tabla.referida),
                                                0);
                    return;
                } catch (const std::exception &) {
                    // Refused (a key of another database refers to it): it
                    // is as it was, and the DELETEs do the work.
                    if (tabla.filasPorBorrado <= 0)
                        throw;
                }
            }
            conFragmentos(i, [&] {
                if (tabla.filasPorBorrado > 0) {
                    const QString sBorrar = sinDisparadores(
                        i, m_motor.deletePieceStatement(tabla.sDestino, tabla.filasPorBorrado));
                    do
                        ejecutarConReintentos(sBorrar);
                    while (m_motor.affectedRows() >= tabla.filasPorBorrado);
                    return;
                }
                m_oDestino.ExecuteImmediate(
                    sinDisparadores(i, QStringLiteral("DELETE FROM ") + tabla.sDestino), 0);
            });
        });
    m_informe.tablaVaciada(m_tablas[size_t(i)].nombre);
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
    const QString sTabla = m_tablas[size_t(i)].nombre;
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
    m_informe.tablaFallida(sTabla, descripcionError(error), std::nullopt, esConexionPerdida(error));
    return true;
}

void FaseDeDatos::terminarPendientes()
{
    m_preguntar = false;
    for (TablaDeDatos &t : m_tablas)
        t.terminada = true;
    verificarLlaves();
}
