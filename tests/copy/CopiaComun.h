#pragma once

#include "ClienteRaiz.h"
#include "MotorQueFalla.h"

#include "ColeccionClaves.h"
#include "Configuracion.h"
#include "CopiarBase.h"
#include "InterfazGrabadora.h"
#include "SQLServer.h"
#include "ServidorPrueba.h"

#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <ostream>
#include <vector>

// Texts in a failed comparison, as text.
inline void PrintTo(const QString &texto, std::ostream *salida)
{
    *salida << '"' << texto.toStdString() << '"';
}

// The server's general log, on for as long as this lives, in a table the test
// reads; put back as it was. The log is one for the whole server, and the
// tests that turn it on (and off) take turns at it, across the test
// processes that run side by side.
class RegistroGeneral
{
public:
    explicit RegistroGeneral(const ClienteRaiz &cliente);
    ~RegistroGeneral();
    RegistroGeneral(const RegistroGeneral &) = delete;
    RegistroGeneral &operator=(const RegistroGeneral &) = delete;

private:
    const ClienteRaiz &m_cliente;
    QLockFile m_turno;
    QString m_salidaAntes;
};

// What the copy tests share: a source database of known content on the
// private server, an empty destination, the recorder as the window and a
// settings store of the test's own.
class PruebaCopia : public ::testing::Test
{
protected:
    using Tipo = InterfazGrabadora::Tipo;
    using Respuesta = Interfaz::Respuesta;

    void SetUp() override;
    void TearDown() override;

    // The source: tables with an auto-increment key, a column collation, a
    // TIMESTAMP, generated columns, a foreign key, odd identifiers and a name
    // in capitals; one function and one procedure.
    void llenarOrigen();
    // Empty copies of the source's tables in the destination, without the
    // foreign key, so that only rows differ.
    void prepararDestinoConTablas();

    // One click on "Copiar Base de datos"; the confirmation is answered Yes
    // unless the answers say otherwise.
    void copiar(bool estructura, bool datos, std::deque<Respuesta> respuestas = {Respuesta::Si});

    // The tab-separated rows of a table, in key order.
    QString filas(const QString &base, const QString &tabla, const QString &orden = {}) const;
    // The statements that create `cuantas` small tables t1.. (numbered in
    // `cifras` digits) of an auto-increment key and a text, each given the
    // texts of `valores` ("('a'), ('b')").
    static QString tablasPequenas(int cuantas, int cifras, const QString &valores);
    QString crearTabla(const QString &base, const QString &tabla) const;

    QStringList mensajesDesde(const QString &primero) const;
    // The boxes after the confirmation: "?texto" a question, "!texto" a
    // warning, "error texto" an error box.
    QStringList cuadros() const;
    // The questions among them.
    QStringList preguntas() const;
    bool huboMensaje(const QString &texto) const;

    // Replaces the engine factory with the real MariaDB engine wrapped to fail
    // as told; the previous factory comes back at TearDown.
    std::shared_ptr<std::vector<MotorQueFalla::LoteInsercion>>
    fallarEn(std::vector<MotorQueFalla::Falla> fallas);

    std::unique_ptr<ClienteRaiz> m_cliente;
    QString m_origen;
    QString m_destino;
    QTemporaryDir m_carpeta;
    Configuracion::Ubicacion m_ubicacion;
    std::unique_ptr<Configuracion> m_configuracion;
    std::shared_ptr<SQLServer> m_oServidor;
    ColeccionClaves m_colCollates;
    InterfazGrabadora m_ui;
    OpcionesCopia m_opciones;
    qint64 m_filasParaGemela = 0; // the rule the test found, put back at TearDown
    bool m_fabricaCambiada = false;
    EngineFactory m_fabricaAnterior;
};
