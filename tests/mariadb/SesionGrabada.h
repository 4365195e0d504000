#pragma once

#include "MariaDbSession.h"
#include "ServerError.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

// The session under the MariaDB engine in these tests: it keeps every text
// the engine and its catalog send and answers from rules (the first rule
// whose fragment the text contains), as a server would answer those texts.
class SesionGrabada : public mariadb::MariaDbSession
{
public:
    struct Estado
    {
        struct Regla
        {
            QString fragmento;
            QueryResultData resultado;
        };
        QStringList enviados; // a change of database reads "USE `base`"
        std::vector<Regla> reglas;

        void responder(const QString &fragmento, QueryResultData resultado)
        {
            reglas.push_back({fragmento, std::move(resultado)});
        }
        QStringList enviadosCon(const QString &fragmento) const
        {
            QStringList r;
            for (const QString &e : enviados)
                if (e.contains(fragmento))
                    r.append(e);
            return r;
        }
    };

    explicit SesionGrabada(std::shared_ptr<Estado> estado) : m_estado(std::move(estado)) {}

    void connect(const QString &, const QString &, const QString &) override {}
    void useDatabase(const QString &base) override
    {
        m_estado->enviados.append(QStringLiteral("USE `") + base + QLatin1Char('`'));
    }
    void execute(const QString &sql) override { query(sql); }
    QueryResultData query(const QString &sql) override
    {
        m_estado->enviados.append(sql);
        for (const Estado::Regla &regla : m_estado->reglas)
            if (sql.contains(regla.fragmento))
                return regla.resultado;
        return {};
    }
    std::vector<QueryResultData> queryAll(const QString &sql) override { return {query(sql)}; }
    qint64 affectedRows() const override { return 0; }
    void cancel() override {}
    qint64 roundTrips() const override { return m_estado->enviados.size(); }

    // The client library's escaping, for a connection whose mode lets a
    // backslash escape.
    QString literal(const QString &texto) override
    {
        QString r = QStringLiteral("'");
        for (const QChar c : texto) {
            if (c == u'\'' || c == u'\\' || c == u'"')
                r += QLatin1Char('\\');
            r += c;
        }
        return r + QLatin1Char('\'');
    }
    bool backslashEscapes() override { return true; }
    bool isMariaDb() const override { return true; }
    bool loadsInBulk() const override { return true; }
    Engine::WriteSetLimits writeSetLimits() const override { return {}; }
    bool cancelled() const override { return false; }
    int readBeside(const QByteArray &, QueryResultData &) override { return -1; }

private:
    std::shared_ptr<Estado> m_estado;
};
