#pragma once

#include <QString>
#include <QStringList>

// The `mariadb` command-line client as root over the private server's socket:
// it prepares and inspects databases independently of the code under test.
class ClienteRaiz
{
public:
    explicit ClienteRaiz(QString socket);

    // Runs the statements (several, separated by ";"); returns the tab-separated
    // output without column names. A failing statement fails the current test
    // and returns what was printed up to then.
    QString ejecutar(const QString &sentencias, bool *bien = nullptr) const;
    // One value: the first column of the first row.
    QString valor(const QString &consulta) const;
    // The first column of every row.
    QStringList columna(const QString &consulta) const;

    // Drops the databases and creates them empty.
    void recrear(const QStringList &bases) const;
    void eliminar(const QStringList &bases) const;

    // Everything that tells whether a database changed: the checksum and the
    // creation script of every table, view and sequence, the script of every
    // function and procedure, in name order, and its triggers and events.
    QString fotografia(const QString &base) const;

    // A name written as a delimited identifier.
    static QString id(const QString &nombre);

private:
    QString m_socket;
};
