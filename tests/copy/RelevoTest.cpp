// What a refill through twins leaves on the server when a swap is refused or
// cut at any of its steps, and what the next run into the same destination
// makes of it; tables a twin would move or strip; the triggers a refill takes
// off, recorded in the destination.
#include "CopiaComun.h"

#include "MariaDbEngine.h"
#include "MariaDbDialect.h"
#include "ServerError.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cstdio>

namespace {

// Every engine of a run counts, in one counter, the statements of the batches
// that touch the copy's own tables (twins, their swaps and the record); after
// the k-th has run, the run is cut as a killed process is: that call and every
// later one, on every connection, fail as a lost connection.
struct Corte
{
    std::atomic<int> cuenta{0};
    std::atomic<bool> cortado{false};
    int tras = 0; // 0: never
};

class MotorQueSeCorta : public MotorEnvoltorio
{
public:
    MotorQueSeCorta(std::unique_ptr<Engine> real, std::shared_ptr<Corte> corte)
        : MotorEnvoltorio(std::move(real)), m_corte(std::move(corte))
    {
    }
    void executeImmediate(const QString &d, const QString &b) override
    {
        refusar();
        if (!b.contains(mariadb::prefijoGemelas)) {
            m_real->executeImmediate(d, b);
            return;
        }
        // Statement by statement (the copy's batches end each with ";\n"),
        // so that the cut falls between any two.
        for (const QString &sentencia : b.split(QStringLiteral(";\n"))) {
            m_real->executeImmediate(d, sentencia);
            if (++m_corte->cuenta == m_corte->tras) {
                m_corte->cortado = true;
                refusar();
            }
        }
    }
    QueryResultData executeWithResults(const QString &s) override
    {
        refusar();
        return m_real->executeWithResults(s);
    }

private:
    void refusar()
    {
        if (m_corte->cortado) {
            m_real->cancel();
            throw ConexionPerdidaError(QStringLiteral("Lost connection to server during query"),
                                       2013);
        }
    }
    std::shared_ptr<Corte> m_corte;
};

} // namespace

class PruebaRelevo : public PruebaCopia
{
protected:
    QString en(const QString &base, const QString &sentencias) const
    {
        return QStringLiteral("USE %1;\n").arg(ClienteRaiz::id(base)) + sentencias;
    }
    void copiarDatos(std::deque<Respuesta> respuestas = {Respuesta::Si})
    {
        m_ui.eventos.clear();
        copiar(false, true, std::move(respuestas));
    }
    QString detallesDelUltimo() const
    {
        QString detalles;
        for (const auto &e : m_ui.eventos)
            if (!e.detalles.isEmpty())
                detalles = e.detalles;
        return detalles;
    }
    // The destination's tables of the copy's own (twins, the record).
    QString propiasQueQuedan() const
    {
        return m_cliente->ejecutar(
            QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA "
                           "= '%1' AND TABLE_NAME LIKE '#orvel#%%' ORDER BY 1")
                .arg(m_destino));
    }
    // Every key of the destination and of the databases that refer to it:
    // its table, name and the table it refers to.
    QString llaves() const
    {
        return m_cliente->ejecutar(
            QStringLiteral("SELECT CONSTRAINT_SCHEMA = '%1', TABLE_NAME, CONSTRAINT_NAME, "
                           "REFERENCED_TABLE_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS "
                           "WHERE CONSTRAINT_SCHEMA = '%1' OR UNIQUE_CONSTRAINT_SCHEMA = '%1' "
                           "ORDER BY 2, 3")
                .arg(m_destino));
    }
    QString tablas() const
    {
        return m_cliente->ejecutar(
            QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA "
                           "= '%1' AND TABLE_NAME NOT LIKE '#orvel#%%' ORDER BY 1")
                .arg(m_destino));
    }
};

// A child whose parent's key column was widened with the checks off (a
// migration half done): the server refuses the child's key on any new table
// (1822). The child keeps its place, its definition and its key; it is
// emptied and refilled by its DELETE, which the server refuses row by row,
// and the run says so.
TEST_F(PruebaRelevo, UnaHijaCuyaLlaveElServidorNoAceptaSeQuedaEnSuLugar)
{
    const char *tablasOrigen =
        "CREATE TABLE p (id INT PRIMARY KEY); INSERT INTO p SELECT seq FROM seq_1_to_20;"
        "CREATE TABLE c (id INT PRIMARY KEY, p INT, CONSTRAINT c_p FOREIGN KEY (p) REFERENCES "
        "p (id)); INSERT INTO c SELECT seq, 1 + seq % 20 FROM seq_1_to_20000;";
    m_cliente->ejecutar(en(m_origen, QString::fromUtf8(tablasOrigen)));
    m_cliente->ejecutar(en(m_destino, QString::fromUtf8(tablasOrigen) +
                                          QStringLiteral("SET foreign_key_checks = 0; DROP TABLE "
                                                         "p; CREATE TABLE p (id BIGINT PRIMARY "
                                                         "KEY); INSERT INTO p SELECT seq FROM "
                                                         "seq_1_to_20; SET foreign_key_checks = 1;")));
    const QString definicion = crearTabla(m_destino, QStringLiteral("c"));
    copiarDatos({Respuesta::Si, Respuesta::Si});
    EXPECT_EQ(tablas(), QStringLiteral("c\np\n"));
    EXPECT_EQ(crearTabla(m_destino, QStringLiteral("c")), definicion) << detallesDelUltimo().toStdString();
    EXPECT_EQ(propiasQueQuedan(), QString());
    const QString c = m_cliente->valor(
        QStringLiteral("SELECT COUNT(*) FROM %1.c").arg(ClienteRaiz::id(m_destino)));
    const QString detalles = detallesDelUltimo();
    // What the report tells of c is what the server holds.
    if (c == QLatin1String("0"))
        EXPECT_TRUE(detalles.contains(QStringLiteral("Tabla c: error: ")) &&
                    detalles.contains(QStringLiteral("la tabla queda sin filas")))
            << detalles.toStdString();
    else
        EXPECT_TRUE(detalles.contains(QStringLiteral("Tabla c: ") + QLocale(QLocale::Spanish, QLocale::Spain).toString(c.toLongLong()) +
                                      QStringLiteral(" filas")))
            << detalles.toStdString();
}

// A referenced parent with a key of its own and its child: the run is cut after each statement of the batches that touch a
// twin, a swap or the record, for every k. What it leaves: no table missing, each with its old
// rows or the source's, every key there under a name. The next run finishes:
// every key under its own name on the right table, the source's rows, no twin
// and no record, and it says so where it finished a swap.
class CorteDelRelevo : public PruebaRelevo, public ::testing::WithParamInterface<int>
{
};

TEST_P(CorteDelRelevo, LaSiguienteCorridaLoTermina)
{
    const char *esquema =
        "CREATE TABLE x (id INT PRIMARY KEY); INSERT INTO x VALUES (1), (2);"
        "CREATE TABLE m (id INT PRIMARY KEY, x INT, padre INT, CONSTRAINT m_x FOREIGN KEY (x) "
        "REFERENCES x (id), CONSTRAINT m_padre FOREIGN KEY (padre) REFERENCES m (id));"
        "CREATE TABLE h (id INT PRIMARY KEY, m INT, CONSTRAINT h_m FOREIGN KEY (m) REFERENCES m "
        "(id) ON DELETE CASCADE);";
    m_cliente->ejecutar(en(m_origen, QString::fromUtf8(esquema) +
                                         QStringLiteral("INSERT INTO m VALUES (1, 1, NULL), (2, 2, "
                                                        "1), (3, 1, 2); INSERT INTO h VALUES (1, "
                                                        "3);")));
    m_cliente->ejecutar(en(m_destino, QString::fromUtf8(esquema) +
                                          QStringLiteral("INSERT INTO m VALUES (1, 2, NULL), (3, "
                                                         "2, 1); INSERT INTO h VALUES (7, 1);")));
    const QString llavesAntes = llaves();
    const QString mAntes = filas(m_destino, QStringLiteral("m"));
    const QString hAntes = filas(m_destino, QStringLiteral("h"));
    const QString mOrigen = filas(m_origen, QStringLiteral("m"));
    const QString hOrigen = filas(m_origen, QStringLiteral("h"));

    auto corte = std::make_shared<Corte>();
    corte->tras = GetParam();
    EngineFactory anterior = setEngineFactory([corte](const QString &servidor) {
        return std::unique_ptr<Engine>(
            std::make_unique<MotorQueSeCorta>(createMariaDbEngine(servidor), corte));
    });
    copiarDatos({Respuesta::Si, Respuesta::Si, Respuesta::Si});
    setEngineFactory(anterior);
    const bool cortada = corte->cortado;
    if (!cortada)
        std::printf("sentencias de la corrida entera: %d\n", corte->cuenta.load());
    m_oServidor.reset();

    EXPECT_EQ(tablas(), QStringLiteral("h\nm\nx\n"));
    const QString mCortada = filas(m_destino, QStringLiteral("m"));
    EXPECT_TRUE(mCortada == mAntes || mCortada == mOrigen || mCortada.isEmpty()) << mCortada.toStdString();
    const QString hCortada = filas(m_destino, QStringLiteral("h"));
    EXPECT_TRUE(hCortada == hAntes || hCortada == hOrigen || hCortada.isEmpty())
        << hCortada.toStdString();
    // Every table keyed as before, some keys for the moment under a name of
    // the copy's, a child's perhaps under both.
    EXPECT_EQ(m_cliente->ejecutar(QStringLiteral(
                  "SELECT TABLE_NAME, COUNT(*) > 0 FROM information_schema.REFERENTIAL_CONSTRAINTS "
                  "WHERE CONSTRAINT_SCHEMA = '%1' AND TABLE_NAME NOT LIKE '#orvel#%%' "
                  "GROUP BY TABLE_NAME ORDER BY 1").arg(m_destino)),
              QStringLiteral("h\t1\nm\t1\n"));
    EXPECT_EQ(m_cliente->valor(QStringLiteral(
                  "SELECT COUNT(*) >= 2 FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                  "CONSTRAINT_SCHEMA = '%1' AND TABLE_NAME = 'm'").arg(m_destino)),
              QStringLiteral("1"));
    copiarDatos();
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")})
        << detallesDelUltimo().toStdString();
    EXPECT_EQ(tablas(), QStringLiteral("h\nm\nx\n"));
    EXPECT_EQ(llaves(), llavesAntes);
    EXPECT_EQ(filas(m_destino, QStringLiteral("m")), mOrigen);
    EXPECT_EQ(filas(m_destino, QStringLiteral("h")), hOrigen);
    EXPECT_EQ(propiasQueQuedan(), QString());
    if (!cortada)
        EXPECT_FALSE(detallesDelUltimo().contains(QStringLiteral("corrida anterior")));
}

INSTANTIATE_TEST_SUITE_P(Relevo, CorteDelRelevo, ::testing::Range(1, 35),
                         [](const auto &info) {
                             return "tras_la_sentencia_" + std::to_string(info.param);
                         });

// A destination table in a directory of its own, whole or by a partition, and
// one with persistent statistics: each keeps its place and its statistics.
TEST_F(PruebaRelevo, LasTablasEnOtraCarpetaOConEstadisticasNoSeMueven)
{
    const QString datos = m_cliente->valor(QStringLiteral("SELECT @@datadir"));
    QDir padre(datos);
    padre.cdUp();
    const QString carpeta = padre.absoluteFilePath(QStringLiteral("aparte_") + m_destino);
    ASSERT_TRUE(QDir().mkpath(carpeta));
    const QString filasOrigen = QStringLiteral("INSERT INTO %1 SELECT seq, seq FROM seq_1_to_50;");
    for (const char *t : {"lejos", "partida", "medida"})
        m_cliente->ejecutar(en(m_origen, QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, v "
                                                        "INT);")
                                             .arg(QString::fromUtf8(t)) +
                                         filasOrigen.arg(QString::fromUtf8(t))));
    m_cliente->ejecutar(en(
        m_destino,
        QStringLiteral("CREATE TABLE lejos (id INT PRIMARY KEY, v INT) DATA DIRECTORY = '%1';"
                       "CREATE TABLE partida (id INT PRIMARY KEY, v INT) PARTITION BY RANGE (id) "
                       "(PARTITION p0 VALUES LESS THAN (10) DATA DIRECTORY = '%1', PARTITION p1 "
                       "VALUES LESS THAN MAXVALUE);"
                       "CREATE TABLE medida (id INT PRIMARY KEY, v INT);"
                       "INSERT INTO lejos VALUES (1, 1); INSERT INTO partida VALUES (1, 1);"
                       "INSERT INTO medida SELECT seq, seq % 3 FROM seq_1_to_30;"
                       "ANALYZE TABLE medida PERSISTENT FOR ALL;")
            .arg(carpeta)));
    const auto estadisticas = [&] {
        return m_cliente->ejecutar(
            QStringLiteral("SELECT COUNT(*) FROM mysql.column_stats WHERE db_name = '%1' AND "
                           "table_name = 'medida'")
                .arg(m_destino));
    };
    const QString antes = estadisticas();
    ASSERT_NE(antes, QStringLiteral("0\n"));
    const QString lejos = crearTabla(m_destino, QStringLiteral("lejos"));
    const QString partida = crearTabla(m_destino, QStringLiteral("partida"));
    copiarDatos();
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")});
    EXPECT_EQ(crearTabla(m_destino, QStringLiteral("lejos")), lejos);
    EXPECT_EQ(crearTabla(m_destino, QStringLiteral("partida")), partida);
    EXPECT_TRUE(QFile::exists(carpeta + u'/' + m_destino + QStringLiteral("/lejos.ibd")));
    EXPECT_EQ(estadisticas(), antes);
    for (const char *t : {"lejos", "partida", "medida"})
        EXPECT_EQ(filas(m_destino, QString::fromUtf8(t)), filas(m_origen, QString::fromUtf8(t)))
            << t;
    m_cliente->ejecutar(en(m_destino, QStringLiteral("DROP TABLE lejos; DROP TABLE partida;")));
    QDir(carpeta).removeRecursively();
}
