/*
 * Cleans a real server of the databases a test made. borrarBasesDePrueba opens one connection and
 * passes each name to borrarBaseDePrueba, turning a ServerError into a gtest failure so that it
 * does not escape into the test's cleanup.
 */
#include "BasesDePrueba.h"

#include <gtest/gtest.h>

void borrarBaseDePrueba(SQLServer &servidor, const QString &base, bool sacarSesiones)
{
    const QString nombre = servidor.engine().quoteIdentifier(base);
    if (sacarSesiones) {
        // DB_ID takes the name as a string, not as an identifier, so it needs its own quoting: a
        // quote inside is doubled, and a'b becomes N'a''b'.
        const QString literal = QStringLiteral("N'") +
                                QString(base).replace(QLatin1Char('\''), QStringLiteral("''")) +
                                QLatin1Char('\'');
        // A server that refuses the ALTER (one that only speaks T-SQL may)
        // still gets the drop, whose error then says what stood in the way.
        try {
            servidor.ExecuteWithResults(QStringLiteral("IF DB_ID(") + literal +
                                        QStringLiteral(") IS NOT NULL ALTER DATABASE ") + nombre +
                                        QStringLiteral(" SET SINGLE_USER WITH ROLLBACK IMMEDIATE"));
        } catch (const ServerError &) {
        }
    }
    servidor.ExecuteWithResults(QStringLiteral("DROP DATABASE IF EXISTS ") + nombre);
}

void borrarBasesDePrueba(const std::function<std::shared_ptr<SQLServer>()> &conectar,
                         const QStringList &bases, bool sacarSesiones)
{
    if (bases.isEmpty())
        return;
    std::shared_ptr<SQLServer> servidor;
    try {
        servidor = conectar();
    } catch (const ServerError &error) {
        ADD_FAILURE() << "no se pudo conectar para borrar las bases de la prueba ("
                      << bases.join(QStringLiteral(", ")).toStdString()
                      << "): " << error.Description().toStdString();
        return;
    }
    for (const QString &base : bases) {
        // The try is inside the loop so that one database that cannot be dropped does not keep the
        // rest on the server.
        try {
            borrarBaseDePrueba(*servidor, base, sacarSesiones);
        } catch (const ServerError &error) {
            ADD_FAILURE() << "la base " << base.toStdString()
                          << " quedo en el servidor: " << error.Description().toStdString();
        }
    }
}
