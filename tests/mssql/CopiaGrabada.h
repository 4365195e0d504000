#pragma once

#include "AjustesDePrueba.h"
#include "ColeccionClaves.h"
#include "Configuracion.h"
#include "CopiarBase.h"
#include "InterfazGrabadora.h"
#include "SQLServer.h"
#include "SqlServerEngine.h"
#include "TransporteGrabador.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// The application's copy run over the SQL Server engine, with the recording
// transport under it: every engine the run makes sends to one recording.
class CopiaGrabada : public ::testing::Test
{
protected:
    std::shared_ptr<TransporteGrabador::Estado> m_estado =
        std::make_shared<TransporteGrabador::Estado>();
    EngineFactory m_anterior;
    QTemporaryDir m_carpeta;
    std::unique_ptr<Configuracion> m_configuracion;
    InterfazGrabadora m_ui;

    void SetUp() override
    {
        auto estado = m_estado;
        m_anterior = setEngineFactory([estado](const QString &servidor) {
            return createSqlServerEngine(servidor, std::make_unique<TransporteGrabador>(estado));
        });
        m_configuracion = std::make_unique<Configuracion>(ubicacionDePrueba(m_carpeta));
        // The login is sysadmin unless a test says otherwise: its rights
        // hold every right a run needs.
        m_estado->responder(QStringLiteral("AS login_permisos"),
                            Vista({"login_permisos", "sysadmin"}).fila({"sa", "1"}));
    }
    void TearDown() override { setEngineFactory(m_anterior); }

    // Both databases the run names exist on the server.
    void responderBases()
    {
        m_estado->responder(QStringLiteral("WHERE name = N'Origen'"),
                            Vista({"name"}).fila({"Origen"}));
        m_estado->responder(QStringLiteral("WHERE name = N'Destino'"),
                            Vista({"name"}).fila({"Destino"}));
    }

    // A run from Origen into Destino with these options.
    void copiar(OpcionesCopia opciones = {})
    {
        std::shared_ptr<SQLServer> oServidor;
        ColeccionClaves colCollates;
        opciones.conexion = {QStringLiteral("db1,1433"), QStringLiteral("sa"),
                             QStringLiteral("clave")};
        m_ui.textoOrigen = QStringLiteral("Origen");
        m_ui.textoDestino = QStringLiteral("Destino");
        // The confirmation first; the test's own answers after it.
        m_ui.respuestas.push_front(Interfaz::Respuesta::Si);
        copiarBaseDeDatos(oServidor, colCollates, opciones, m_ui, *m_configuracion);
    }
};
