#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// What a run did, in its own order, for the details of its last box: each
// table created, filled (its rows, as the insert counted them, and its time)
// or failed (the server's message and the user's answer), the tables the
// destination lacks, each other object created or left out and why, and the
// totals. Also each table's state as the run leaves the destination, for the
// error box of a run that fails. The same record, entry by entry, as JSON
// for the command line's report: each line and its entry are written
// together, so that the two tell the same.
class InformeDeCorrida
{
public:
    InformeDeCorrida();

    // The source's user tables, in the run's walking order: what "untouched"
    // is told of.
    void tablasDelOrigen(const QStringList &nombres);

    // A statement that changes the table is about to be sent: until the run
    // tells how it ended, what the table holds is not known.
    void tablaEnCurso(const QString &tabla);
    // Dropped ahead of its re-creation (the tables a key holds).
    void tablaEliminada(const QString &tabla);
    void tablaCreada(const QString &tabla);
    void tablaVaciada(const QString &tabla);
    // Tables whose history stays behind: their lines say so.
    void tablasVersionadas(const QStringList &nombres);
    // What the lines of some tables add (a cluster that does not replicate
    // their rows, or replicates them badly), by table.
    void notasDeTablas(const QHash<QString, QStringList> &notas);
    // filas: -1 where the server did not tell.
    void tablaLlenada(const QString &tabla, qint64 filas, qint64 milisegundos);
    // The table ends without rows; siguio: the user's answer, none where
    // the failure was only told. perdida: the connection was lost with the
    // table's statement on the server, which may still finish it, so what
    // the table ends with is not told.
    void tablaFallida(const QString &tabla, const QString &mensaje, std::optional<bool> siguio,
                      bool perdida = false);
    void tablaFaltante(const QString &tabla);
    // Work an earlier run into the destination left midway, which this run
    // finished before its own: told as the line given.
    void trabajoRetomado(const QString &linea);
    // sClase as the status line names the kind ("Vista", "Funcion" ...).
    void objetoCreado(const QString &sClase, const QString &nombre);
    void objetoOmitido(const QString &sClase, const QString &nombre, const QString &mensaje);

    // A kind of object the login cannot see, found before any change (the
    // source's triggers, say): a line of its own, counted in the brief line.
    void sinVer(const QString &linea);

    // Objects the run creates only after the rows (triggers, events...): told
    // in the error box while still waiting. sClase as for objetoCreado.
    void objetosPendientes(const QString &sClase, const QStringList &nombres);

    // The line under the last box's text when anything failed or was left
    // out; empty otherwise.
    QString lineaBreve() const;
    // The run's lines and the totals.
    QString detalles() const;
    // The lines up to the failure, then each table's state in the destination;
    // perdida: the run failed on a lost connection, whose statement the
    // server may still finish, which those states leave out.
    QString detallesDeFallo(bool perdida = false) const;

    // The run is over: its time stops here, so that the totals of the text
    // and of the record, asked one after the other, are the same.
    void terminar();
    // What detalles() tells, or detallesDeFallo() after a failure, as one
    // entry per table ("tablas": nombre, estado, filas, segundos, creada,
    // notas, mensaje, respuesta, estado_en_destino) and per object
    // ("objetos": clase, nombre, estado, mensaje), in the order the lines
    // first name them; the lines of neither kind ("otras_lineas") and the
    // totals line ("total", of a run that ended).
    QJsonObject enJson(bool fallo = false) const;

private:
    struct EstadoDeTabla
    {
        bool eliminada = false;
        bool creada = false;
        bool vaciada = false;
        bool enElServidor = false; // its statement left there by a lost connection
        bool enCurso = false;      // a statement of its was sent, its end not told
        qint64 filas = -2;         // -2: not filled; -1: filled, count unknown
    };
    // An entry of the record, in the order first named.
    struct Entrada
    {
        QString clave;
        QJsonObject datos;
    };
    QString totales() const;
    QString notas(const QString &tabla) const;
    QString estadoEnDestino(const QString &tabla) const;
    // The entry of the table or object, added where none names it yet.
    static QJsonObject &entradaDeTabla(QList<Entrada> &entradas, const QString &tabla);
    static QJsonObject &entradaDeObjeto(QList<Entrada> &entradas, const QString &sClase,
                                        const QString &nombre);

    QElapsedTimer m_reloj;
    qint64 m_milisegundos = -1; // the run's time, once over
    QList<Entrada> m_entradasDeTablas, m_entradasDeObjetos;
    QStringList m_otrasLineas; // the lines of neither kind
    QStringList m_lineas;
    QStringList m_tablas;
    QStringList m_versionadas;
    QHash<QString, QStringList> m_notas;
    QHash<QString, EstadoDeTabla> m_estados;
    QList<std::pair<QString, QString>> m_pendientes; // kind and name, until created
    int m_llenadas = 0, m_fallidas = 0, m_faltantes = 0, m_creados = 0, m_omitidos = 0,
        m_sinVer = 0;
    qint64 m_filas = 0;
};
