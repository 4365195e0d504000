#pragma once

#include "ServerError.h"
#include "SqlServerTransport.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Result rows under the catalog views' own column names.
struct Vista
{
    QueryResultData datos;

    explicit Vista(QStringList columnas) { datos.columns = std::move(columnas); }
    Vista &fila(QStringList valores)
    {
        // A short row is filled up with null strings: with three columns, fila({"a"}) stores "a"
        // and two nulls. A longer row is kept as given.
        while (valores.size() < datos.columns.size())
            valores.append(QString());
        datos.rows.push_back(std::move(valores));
        return *this;
    }
    operator QueryResultData() const { return datos; }
};

// The transport under the SQL Server engine in these tests: it keeps every
// text the engine sends and answers from rules (the first rule whose
// fragment the batch contains), as a server would answer those texts.
class TransporteGrabador : public SqlServerTransport
{
public:
    struct Regla
    {
        QString fragmento;
        std::vector<QueryResultData> resultados;
        std::optional<ServerError> error;
    };
    struct Estado
    {
        std::vector<OdbcDriverEntry> controladores{
            {QStringLiteral("FreeTDS"), QStringLiteral("libtdsodbc.so")}};
        QString cadenaConexion;
        int segundosDeEspera = -1;
        std::optional<ServerError> errorAlConectar;
        QStringList enviados;
        std::vector<Regla> reglas;
        // Sessions on other threads (the progress reader, the stop
        // connection) may send while the run's does.
        std::mutex cerrojo;

        void responder(const QString &fragmento, std::vector<QueryResultData> resultados)
        {
            reglas.push_back({fragmento, std::move(resultados), std::nullopt});
        }
        void responder(const QString &fragmento, const QueryResultData &resultado)
        {
            responder(fragmento, std::vector<QueryResultData>{resultado});
        }
        void fallar(const QString &fragmento, const QString &mensaje, int codigo)
        {
            reglas.push_back({fragmento, {}, ServerError(mensaje, codigo)});
        }
        // The sent texts that contain a fragment.
        QStringList enviadosCon(const QString &fragmento) const
        {
            QStringList r;
            for (const QString &e : enviados)
                if (e.contains(fragmento))
                    r.append(e);
            return r;
        }
    };

    explicit TransporteGrabador(std::shared_ptr<Estado> estado) : m_estado(std::move(estado)) {}

    std::vector<OdbcDriverEntry> drivers() override { return m_estado->controladores; }
    void connect(const QString &cadena, int segundos) override
    {
        m_estado->cadenaConexion = cadena;
        m_estado->segundosDeEspera = segundos;
        if (m_estado->errorAlConectar)
            throw *m_estado->errorAlConectar;
    }
    std::vector<QueryResultData> execute(const QString &lote) override
    {
        std::lock_guard<std::mutex> cierre(m_estado->cerrojo);
        m_estado->enviados.append(lote);
        for (const Regla &r : m_estado->reglas)
            if (lote.contains(r.fragmento)) {
                if (r.error)
                    throw *r.error;
                return r.resultados;
            }
        return {};
    }

private:
    std::shared_ptr<Estado> m_estado;
};
