#include "ContextoCopia.h"

#include "Collates.h"
#include "Interfaz.h"
#include "SQLServer.h"

#include <initializer_list>
#include <utility>

namespace {

constexpr int TablaDeUsuario = 8;

// The functions pass and the procedures pass: every member of the collection,
// in the source's order, is scripted, patched by its fixed replacements (all
// occurrences, exact letter case, in the order given) and run in the
// destination, with a yield after each.
template <typename Coleccion>
void copiarModulos(Interfaz &ui, Coleccion &coleccion, Database &oBaseDestino,
                   const QString &sPaso, const QString &sPrefijo, qint64 flags,
                   std::initializer_list<std::pair<QString, QString>> parches)
{
    ui.mostrarMensaje(sPaso);
    const int cuantos = coleccion.Count();
    for (int posicion = 1; posicion <= cuantos; ++posicion) {
        const auto oModulo = coleccion.Item(posicion);
        ui.mostrarMensaje(sPrefijo + oModulo->Name());
        QString sScript = oModulo->Script(flags, QString(), 0);
        for (const auto &[buscado, puesto] : parches)
            sScript.replace(buscado, puesto, Qt::CaseSensitive);
        oBaseDestino.ExecuteImmediate(sScript, 0);
        ui.ceder();
    }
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

void ContextoCopia::copiarEstructura()
{
    m_ui.mostrarMensaje(QStringLiteral("Copiando estructura de tablas "));
    const auto tablas = m_oBaseOrigen->Tables();
    const int cuantasTablas = tablas->Count();
    for (int posicion = 1; posicion <= cuantasTablas; ++posicion) {
        const auto oTabla = tablas->Item(posicion);
        m_ui.mostrarMensaje(QStringLiteral("Tabla ") + oTabla->Name());
        if (oTabla->TypeOf() == TablaDeUsuario) {
            m_ui.mostrarMensaje(QStringLiteral("Creando estrutura de Tabla ") + oTabla->Name());
            QString sScript = oTabla->Script(ScriptTableFlags, QString(), QString(), 0);
            if (sScript.contains(QStringLiteral("COLLATE"), Qt::CaseSensitive))
                sScript = quitarCollates(sScript, m_colCollates);
            m_oBaseDestino->ExecuteImmediate(sScript, 0);
        }
        m_ui.ceder();
    }

    copiarModulos(m_ui, *m_oBaseOrigen->UserDefinedFunctions(), *m_oBaseDestino,
                  QStringLiteral("Copiando funciones "), QStringLiteral("Funcion "),
                  ScriptFunctionFlags, {{QStringLiteral("ASBEGIN"), QStringLiteral("AS BEGIN")}});

    copiarModulos(m_ui, *m_oBaseOrigen->StoredProcedures(), *m_oBaseDestino,
                  QStringLiteral("Copiando procedimientos "), QStringLiteral("Procedure "),
                  ScriptProcedureFlags,
                  {{QStringLiteral("ASBEGIN"), QStringLiteral("AS BEGIN")},
                   {QStringLiteral("sp_precioas"), QStringLiteral("sp_precio as")},
                   {QStringLiteral("XCUREND"), QStringLiteral("XCUR END")}});
}

void ContextoCopia::copiarDatos()
{
    m_ui.mostrarMensaje(QStringLiteral("Copiando datos "));
    const Engine &motor = m_oBaseDestino->engine();
    const auto tablas = m_oBaseOrigen->Tables();
    const int cuantas = tablas->Count();
    for (int posicion = 1; posicion <= cuantas; ++posicion) {
        const auto oOrigen = tablas->Item(posicion);
        const QString sTabla = oOrigen->Name();
        m_ui.mostrarMensaje(QStringLiteral("Copiando datos de la tabla ") + sTabla);
        if (oOrigen->TypeOf() == TablaDeUsuario) {
            m_ui.mostrarMensaje(QStringLiteral("Validando existencia en el destino ") + sTabla);
            if (existeTabla(*m_oBaseDestino, sTabla)) {
                const auto oTabla = m_oBaseDestino->Tables()->Item(sTabla);
                // Each side is named with its own schema where the engine has
                // schemas, so a table outside the default one is the one addressed.
                const QString sDestino = motor.qualifiedTable(m_sBaseDestino, oTabla->info());
                const QString sFuente = motor.qualifiedTable(m_sBaseOrigen, oOrigen->info());

                m_ui.mostrarMensaje(QStringLiteral("Eliminando datos previos  ") + sTabla);
                m_oBaseDestino->ExecuteImmediate(QStringLiteral("DELETE FROM ") + sDestino, 0);

                m_ui.mostrarMensaje(QStringLiteral("Obteniendo columnas del destino ") +
                                    oTabla->Name());
                bool conIdentidad = false;
                const QString columnas = obtenerColumnas(*oTabla, motor, m_ui, &conIdentidad);

                m_ui.mostrarMensaje(QStringLiteral("Insertando datos ") + sTabla);
                const QString sInsert =
                    QStringLiteral("INSERT INTO ") + sDestino + QStringLiteral(" (") + columnas +
                    QStringLiteral(") SELECT ") + columnas + QStringLiteral(" FROM ") + sFuente;
                const QString sSQL = motor.insertBatch(sDestino, sInsert, conIdentidad);
                if (!copiarTabla(*m_oBaseDestino, sSQL, sTabla, m_ui))
                    return;
            }
        }
        m_ui.ceder();
    }
}

bool existeTabla(Database &oBase, const QString &sNombre)
{
    // The lookup by name matches exactly as a walk over the positions would,
    // without taking every table of the collection once per table copied.
    try {
        return oBase.Tables()->Item(sNombre) != nullptr;
    } catch (const std::exception &) {
        return false;
    }
}

QString obtenerColumnas(Table &oTabla, const Engine &motor, Interfaz &ui, bool *conIdentidad)
{
    bool identidad = false;
    try {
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
        const Interfaz::Respuesta respuesta = ui.preguntar(
            QStringLiteral("Ocurrio un error al copiar la tabla ") + sTabla + QStringLiteral(" ") +
                descripcionError(e) + QStringLiteral(", desea continuar"),
            Interfaz::Respuesta::Si);
        return respuesta == Interfaz::Respuesta::Si;
    }
}
