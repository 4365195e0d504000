/*
 * Builds the lookup key of a table, asks whether to go on after a failure, and runs a statement
 * between suspending and resuming foreign keys.
 */
#include "TablasDeLaCopia.h"

#include "Interfaz.h"

QString claveDe(const QString &schema, const QString &name)
{
    // The separator keeps schema "a" with name "bc" apart from schema "ab" with name "c".
    return schema + QChar(0x1f) + name;
}

QString claveDe(const TableInfo &t)
{
    return claveDe(t.schema, t.name);
}

bool preguntarSiSigue(Interfaz &ui, const QString &sObjeto, const std::exception &error)
{
    return ui.preguntar(QStringLiteral("Ocurrio un error al copiar ") + sObjeto +
                            QStringLiteral(" ") + descripcionError(error) +
                            QStringLiteral(", desea continuar"),
                        Interfaz::Respuesta::Si) == Interfaz::Respuesta::Si;
}

void conLlavesSuspendidas(Database &oBase, const std::vector<ForeignKeyInfo> &llaves,
                          const std::function<void()> &sentencia)
{
    if (llaves.empty()) {
        sentencia();
        return;
    }
    const Engine &motor = oBase.engine();
    // Outside the try: if suspending throws, neither the statement nor the resume runs.
    oBase.ExecuteImmediate(motor.suspendForeignKeys(llaves), 0);
    try {
        sentencia();
    } catch (...) {
        oBase.ExecuteImmediate(motor.resumeForeignKeys(llaves), 0);
        throw;
    }
    // Outside the try, so a failure here does not trigger a second resume.
    oBase.ExecuteImmediate(motor.resumeForeignKeys(llaves), 0);
}
