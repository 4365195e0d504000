/*
 * Runs SQL through the mariadb command-line program and turns its tab-separated output into
 * values, lists or a text snapshot of a database. Every query goes through ejecutar, which starts
 * a new process each time, so session settings and user variables last for one call only. The
 * helpers that take database names quote them with id before putting them into a statement.
 */
#include "ClienteRaiz.h"

#include <QProcess>
#include <gtest/gtest.h>

ClienteRaiz::ClienteRaiz(QString socket) : m_socket(std::move(socket)) {}

// Doubles each backtick inside the name and wraps the result in backticks, so raro`nombre becomes
// `raro``nombre`.
QString ClienteRaiz::id(const QString &nombre)
{
    QString r = nombre;
    r.replace(u'`', QStringLiteral("``"));
    return u'`' + r + u'`';
}

// With bien given, a failure is reported through it alone and the test is not marked as failed.
// Without it, the failure is added to the test with the client's error text, and execution goes
// on.
QString ClienteRaiz::ejecutar(const QString &sentencias, bool *bien) const
{
    QProcess cliente;
    // The client accepts --no-defaults only as its first option. -N drops the column names, -B
    // separates columns with tabs, and --raw keeps special characters unescaped so that they can
    // be compared as they are.
    cliente.start(QStringLiteral("mariadb"),
                  {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + m_socket,
                   QStringLiteral("-uroot"), QStringLiteral("-N"), QStringLiteral("-B"),
                   QStringLiteral("--raw")});
    cliente.write(sentencias.toUtf8());
    // The client reads statements until its input ends. Without this it would keep waiting for
    // more, and the wait below would run to its limit of two minutes.
    cliente.closeWriteChannel();
    cliente.waitForFinished(120000);
    const QString salida = QString::fromUtf8(cliente.readAllStandardOutput());
    const bool correcto = cliente.exitStatus() == QProcess::NormalExit && cliente.exitCode() == 0;
    if (bien)
        *bien = correcto;
    else if (!correcto)
        ADD_FAILURE() << "mariadb: " << cliente.readAllStandardError().toStdString()
                      << "\nen: " << sentencias.toStdString();
    return salida;
}

QString ClienteRaiz::valor(const QString &consulta) const
{
    const QString salida = ejecutar(consulta);
    return salida.section(u'\n', 0, 0).section(u'\t', 0, 0);
}

QStringList ClienteRaiz::columna(const QString &consulta) const
{
    QStringList r;
    // The output ends in a line break, which would otherwise add an empty last element. A row that
    // is wholly empty is dropped as well.
    const QStringList filas = ejecutar(consulta).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &fila : filas)
        r.append(fila.section(u'\t', 0, 0));
    return r;
}

void ClienteRaiz::recrear(const QStringList &bases) const
{
    // Lets the databases be dropped in any order, even when a foreign key in one refers to a table
    // in another. It holds for this client's session only.
    QString sql = QStringLiteral("SET FOREIGN_KEY_CHECKS=0;");
    for (const QString &base : bases)
        sql += QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1;").arg(id(base));
    ejecutar(sql);
}

void ClienteRaiz::eliminar(const QStringList &bases) const
{
    QString sql = QStringLiteral("SET FOREIGN_KEY_CHECKS=0;");
    for (const QString &base : bases)
        sql += QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(id(base));
    ejecutar(sql);
}

QString ClienteRaiz::fotografia(const QString &base) const
{
    // The name is used here as a string value and not as an identifier, so single quotes are
    // doubled instead of backticks.
    const QString literal = QStringLiteral("'") +
                            QString(base).replace(u'\'', QStringLiteral("''")) +
                            QStringLiteral("'");
    QString r;
    const QStringList tablas =
        columna(QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                               "TABLE_SCHEMA=%1 ORDER BY TABLE_NAME")
                    .arg(literal));
    for (const QString &tabla : tablas) {
        const QString nombre = id(base) + u'.' + id(tabla);
        // EXTENDED reads the rows to compute the checksum, so changed data shows up and not just a
        // changed definition. The tables come sorted by name, which makes two snapshots of an
        // unchanged database equal as text.
        r += ejecutar(
            QStringLiteral("CHECKSUM TABLE %1 EXTENDED; SHOW CREATE TABLE %1;").arg(nombre));
    }
    const QStringList rutinas =
        ejecutar(
            QStringLiteral("SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES "
                           "WHERE ROUTINE_SCHEMA=%1 ORDER BY ROUTINE_TYPE, ROUTINE_NAME")
                .arg(literal))
            .split(u'\n', Qt::SkipEmptyParts);
    for (const QString &rutina : rutinas) {
        const QString tipo = rutina.section(u'\t', 0, 0);
        const QString nombre = id(base) + u'.' + id(rutina.section(u'\t', 1, 1));
        // The type column holds FUNCTION or PROCEDURE, which is just the word that SHOW CREATE
        // needs.
        r += ejecutar(QStringLiteral("SHOW CREATE %1 %2;").arg(tipo, nombre));
    }
    r += ejecutar(QStringLiteral("SELECT EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, "
                                 "ACTION_ORDER, TRIGGER_NAME, ACTION_STATEMENT FROM "
                                 "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA=%1 "
                                 "ORDER BY 1, 2, 3, 4;"
                                 "SELECT EVENT_NAME, STATUS, EVENT_DEFINITION FROM "
                                 "information_schema.EVENTS WHERE EVENT_SCHEMA=%1 ORDER BY 1;")
                      .arg(literal));
    return r;
}
