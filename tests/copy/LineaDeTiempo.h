#pragma once

#include <QString>

#include <mutex>
#include <vector>

// What a run shows on the status line, in the order shown: its messages,
// which come from the run's thread, and its progress, which comes from any.
class LineaDeTiempo
{
public:
    void mensaje(const QString &texto)
    {
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        m_entradas.push_back({texto, 0, 0, false});
    }
    void avance(double tabla, double corrida)
    {
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        m_entradas.push_back({{}, tabla, corrida, true});
    }

    // The band's values while the line showed the text, the band cleared
    // left out, up to the band full. (The next step's band is set just
    // before its message, so that both are painted together.)
    std::vector<double> bandaDurante(const QString &texto) const
    {
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        std::vector<double> valores;
        bool durante = false;
        for (const Entrada &e : m_entradas) {
            if (!e.esAvance)
                durante = e.mensaje == texto && (valores.empty() || valores.back() < 1);
            else if (durante && e.tabla >= 0 && (valores.empty() || valores.back() < 1))
                valores.push_back(e.tabla);
        }
        return valores;
    }
    // The run's part done, every value told.
    std::vector<double> corridas() const
    {
        std::lock_guard<std::mutex> cierre(m_cerrojo);
        std::vector<double> valores;
        for (const Entrada &e : m_entradas)
            if (e.esAvance)
                valores.push_back(e.corrida);
        return valores;
    }

private:
    struct Entrada
    {
        QString mensaje;
        double tabla, corrida;
        bool esAvance;
    };
    mutable std::mutex m_cerrojo;
    std::vector<Entrada> m_entradas;
};

// A UI port that shows what Base shows, and keeps its messages and progress
// in the order given.
template <typename Base> class ConLineaDeTiempo : public Base
{
public:
    using Base::Base;
    LineaDeTiempo linea;
    void mostrarMensaje(const QString &texto) override
    {
        linea.mensaje(texto);
        Base::mostrarMensaje(texto);
    }
    void mostrarAvance(double tabla, double corrida) override
    {
        linea.avance(tabla, corrida);
        Base::mostrarAvance(tabla, corrida);
    }
};
