#pragma once

#include "Interfaz.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>

// The UI port on a terminal, for the runs the command line drives: the
// boxes' texts go to standard error (a report's details to standard output),
// questions are answered by a policy fixed beforehand, and progress is one
// line redrawn on a terminal or a plain line every few seconds elsewhere.
// It also keeps how the run ended, for the exit status.
class InterfazDeConsola : public Interfaz
{
public:
    // How a run ended, as the boxes it showed tell it.
    enum class Final
    {
        SinTerminar, // no box said how it ended
        Completa,    // "Proceso terminado", nothing failed
        ConFallas,   // "Proceso terminado", with tables failed or left out
        Rechazada,   // a warning ended it, or an error, before any change
        AMedias,     // an error after changes, or stopped at a failed table
        SinConexion, // the connection to the server failed
        Creada,      // a new database was added
    };

    // seguir: the answer to "desea continuar" after a failed table or object.
    explicit InterfazDeConsola(bool seguir, std::FILE *salida = stdout,
                               std::FILE *errores = stderr);

    // A stop was asked (a signal): questions answer No from now on.
    void detener() { m_detenida = true; }
    bool detenida() const { return m_detenida; }

    Final final() const;
    // The details of the last box with a report (empty: none).
    QString detalles() const { return m_detalles; }
    // The run's last report as a record (no table, no object: none).
    QJsonObject informe() const { return m_informe; }
    bool fallaConDetalles() const { return m_fallaConDetalles; }
    // The text of the last error box, the server's words where it failed.
    QString textoDeError() const { return m_textoDeError; }
    // Called on the application's thread with every status line, so that a
    // stop asked before the server object existed reaches it.
    std::function<void()> alMostrarMensaje;

    void mostrarMensaje(const QString &texto) override;
    Respuesta preguntar(const QString &texto, Respuesta porOmision) override;
    void mostrarError(const QString &texto) override;
    void mostrarAdvertencia(const QString &texto) override;
    void mostrarInformacion(const QString &texto) override;
    void mostrarAceptar(const QString &texto) override;
    void mostrarError(const QString &texto, const QString &linea, const QString &detalles) override;
    void mostrarAdvertencia(const QString &texto, const QString &linea,
                            const QString &detalles) override;
    void mostrarAvance(double tabla, double corrida) override;
    void mostrarFilas(qint64 hechas, qint64 estimadas) override;
    void mostrarInforme(const QJsonObject &informe) override { m_informe = informe; }
    void relojDeArena() override {}
    void cursorNormal() override {}
    void habilitarVentana(bool) override {}
    void ceder() override;

    QStringList entradas(Lista lista) const override;
    QString texto(Lista lista) const override;
    void fijarTexto(Lista lista, const QString &texto) override;
    void vaciar(Lista lista) override;
    void agregar(Lista lista, const QString &entrada) override;

private:
    void aviso(const char *clase, const QString &texto);
    void borrarLinea();
    void escribir(std::FILE *f, const QString &texto);
    void dibujar(double tabla, double corrida);

    const bool m_seguir;
    std::FILE *m_salida;
    std::FILE *m_errores;
    const bool m_terminal;
    std::atomic<bool> m_detenida{false};

    QStringList m_listas[2];
    QString m_textos[2];

    // What the run showed, for how it ended.
    QString m_ultimoMensaje;
    bool m_conectando = false;
    bool m_huboCambios = false;
    bool m_respondioNo = false;
    bool m_terminado = false;
    bool m_conFallas = false;
    bool m_huboAceptar = false; // a plain box: a fault the run went past
    bool m_error = false;
    bool m_errorAlConectar = false;
    bool m_rechazada = false;
    bool m_creada = false;
    bool m_fallaConDetalles = false;
    QString m_detalles;
    QJsonObject m_informe{{QStringLiteral("tablas"), QJsonArray()},
                          {QStringLiteral("objetos"), QJsonArray()}};
    QString m_textoDeError;

    // Progress, written from any thread.
    std::mutex m_cerrojo;
    QString m_tabla;
    QString m_paso; // the status line's text
    double m_tablaParte = -1, m_corridaParte = -1;
    QElapsedTimer m_reloj;       // since the first progress of the run
    QElapsedTimer m_relojTabla;  // since the table's first progress
    qint64 m_ultimaLinea = -1;   // ms of the last line written
    bool m_lineaAbierta = false; // a redrawn line is on the terminal
    double m_inicioTabla = 0;
    // The step's rows, where they are read, and their pace since the first.
    qint64 m_filas = -1, m_estimadas = -1, m_filasAlEmpezar = 0;
    QElapsedTimer m_relojFilas;
};
