#pragma once

#include "Interfaz.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The UI port for the logic's tests: keeps every message and box in order,
// answers questions from a queue (the box's default when the queue is empty)
// and holds the two lists in memory.
class InterfazGrabadora : public Interfaz
{
public:
    enum class Tipo { Mensaje, Pregunta, Error, Advertencia, Informacion, Aceptar,
                      RelojDeArena, CursorNormal, Habilitar, Deshabilitar, Ceder };
    struct Evento
    {
        Tipo tipo;
        QString texto;
        Respuesta porOmision = Respuesta::No; // for Pregunta
        QString linea, detalles;              // for the boxes with a report
    };

    // Answers for the next questions, first in first out.
    std::deque<Respuesta> respuestas;
    std::vector<Evento> eventos;
    bool ventanaHabilitada = true;
    bool relojActivo = false;
    QStringList listaOrigen, listaDestino;
    QString textoOrigen, textoDestino;

    void mostrarMensaje(const QString &t) override { anotar(Tipo::Mensaje, t); }
    Respuesta preguntar(const QString &t, Respuesta porOmision) override
    {
        eventos.push_back({Tipo::Pregunta, t, porOmision, {}, {}});
        if (respuestas.empty())
            return porOmision;
        const Respuesta r = respuestas.front();
        respuestas.pop_front();
        return r;
    }
    // The certificate question is a question like the others, from the same queue.
    Respuesta confiarEnCertificado(const QString &t) override
    {
        return preguntar(t, Respuesta::No);
    }
    // Every mark of the link set, in order (empty: removed).
    QStringList marcas;
    void marcarEnlace(const QString &motivo) override { marcas.append(motivo); }
    void mostrarError(const QString &t) override { anotar(Tipo::Error, t); }
    void mostrarAdvertencia(const QString &t) override { anotar(Tipo::Advertencia, t); }
    void mostrarInformacion(const QString &t) override { anotar(Tipo::Informacion, t); }
    void mostrarAceptar(const QString &t) override { anotar(Tipo::Aceptar, t); }
    void mostrarError(const QString &t, const QString &l, const QString &d) override
    {
        eventos.push_back({Tipo::Error, t, Respuesta::No, l, d});
    }
    void mostrarAdvertencia(const QString &t, const QString &l, const QString &d) override
    {
        eventos.push_back({Tipo::Advertencia, t, Respuesta::No, l, d});
    }
    void mostrarAvance(double tabla, double corrida) override
    {
        std::lock_guard<std::mutex> cerrojo(*m_cerrojoAvances);
        avances.push_back({tabla, corrida});
    }
    // Every progress shown, in order.
    std::vector<std::pair<double, double>> avances;
    void mostrarFilas(qint64 hechas, qint64 estimadas) override
    {
        std::lock_guard<std::mutex> cerrojo(*m_cerrojoAvances);
        filasMostradas.push_back({hechas, estimadas});
    }
    // Every count of the step's rows shown (done, estimated), in order.
    std::vector<std::pair<qint64, qint64>> filasMostradas;
    void relojDeArena() override { relojActivo = true; anotar(Tipo::RelojDeArena, {}); }
    void cursorNormal() override { relojActivo = false; anotar(Tipo::CursorNormal, {}); }
    void habilitarVentana(bool h) override
    {
        ventanaHabilitada = h;
        anotar(h ? Tipo::Habilitar : Tipo::Deshabilitar, {});
    }
    void ceder() override { anotar(Tipo::Ceder, {}); }

    QStringList entradas(Lista l) const override { return l == Lista::Origen ? listaOrigen : listaDestino; }
    QString texto(Lista l) const override { return l == Lista::Origen ? textoOrigen : textoDestino; }
    // The conditional yields the member itself and not a copy, so the assignment lands in the
    // chosen list's text.
    void fijarTexto(Lista l, const QString &t) override { (l == Lista::Origen ? textoOrigen : textoDestino) = t; }
    void vaciar(Lista l) override
    {
        (l == Lista::Origen ? listaOrigen : listaDestino).clear();
        (l == Lista::Origen ? textoOrigen : textoDestino).clear();
    }
    // Repeated entries are kept, and the list's current text is left alone.
    void agregar(Lista l, const QString &e) override { (l == Lista::Origen ? listaOrigen : listaDestino).append(e); }

    // The texts of the events of one kind, in order.
    QStringList textos(Tipo tipo) const
    {
        QStringList r;
        for (const Evento &e : eventos)
            if (e.tipo == tipo)
                r.append(e.texto);
        return r;
    }
    QStringList mensajes() const { return textos(Tipo::Mensaje); }
    // Empty when there has been no message, which looks the same as a last message with empty
    // text.
    QString ultimoMensaje() const
    {
        const QStringList m = mensajes();
        return m.isEmpty() ? QString() : m.last();
    }
    // Every box (question, error, warning, information, plain OK), in order.
    std::vector<Evento> cuadros() const
    {
        std::vector<Evento> r;
        for (const Evento &e : eventos)
            if (e.tipo == Tipo::Pregunta || e.tipo == Tipo::Error || e.tipo == Tipo::Advertencia
                || e.tipo == Tipo::Informacion || e.tipo == Tipo::Aceptar)
                r.push_back(e);
        return r;
    }

private:
    // Respuesta::No is just a filler here; porOmision has a meaning only in Pregunta events.
    void anotar(Tipo tipo, const QString &t) { eventos.push_back({tipo, t, Respuesta::No, {}, {}}); }
    // A mutex cannot be copied, so holding it by shared_ptr keeps the class copyable. A copy has
    // its own avances but shares the lock.
    std::shared_ptr<std::mutex> m_cerrojoAvances = std::make_shared<std::mutex>();
};
