/*
 * Takes one table through the data phase: whether it exists, its column list, its insert.
 * Exceptions end here as return values (false, an empty list or the user's answer), so a failing
 * table need not stop the walk over the rest.
 */
#include "PasosDeTabla.h"

#include "InformeDeCorrida.h"
#include "Interfaz.h"
#include "SQLServer.h"
#include "SentenciasDeDatos.h"
#include "TablasDeLaCopia.h"

#include <QElapsedTimer>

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
        // A failed lookup reads the same as an absent table, so false alone proves neither.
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
        // columnasDe sets the flag only once its walk ends, so after a throw it would keep the
        // caller's old value.
        if (conIdentidad)
            *conIdentidad = false;
        return QString();
    }
}

bool copiarTabla(Database &oBaseDestino, const QString &sSQL, const QString &sTabla, Interfaz &ui,
                 InformeDeCorrida *informe, const QElapsedTimer *reloj,
                 const std::function<void()> &hecha)
{
    try {
        oBaseDestino.ExecuteImmediate(sSQL, 0);
        if (informe)
            informe->tablaLlenada(sTabla, oBaseDestino.engine().affectedRows(),
                                  reloj ? reloj->elapsed() : 0);
        if (hecha)
            hecha();
        return true;
    } catch (const std::exception &e) {
        // Asked before the report is told, because tablaFallida records the answer too.
        const bool seguir = preguntarSiSigue(ui, QStringLiteral("la tabla ") + sTabla, e);
        if (informe)
            informe->tablaFallida(sTabla, descripcionError(e), seguir, esConexionPerdida(e));
        return seguir;
    }
}
