// Rows that travel through the tool, read from the source's server and
// written to the destination's: every value arrives bit for bit, and a
// table that fails on the way ends as the one INSERT would have left it.

#include "CopiaComun.h"

#include "ContextoCopia.h"
#include "InformeDeCorrida.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

// One table of every family of values, and the rows that try their edges:
// bytes that a text format would take for its own (NUL, tab, newline,
// backslash, quotes), NULL against empty, the widest DECIMAL, a FLOAT and a
// DOUBLE the text protocol would round, zero dates, a TIMESTAMP in a zone's
// missing hour, JSON, spatial values with their SRID, ENUM and SET, an
// invisible column, generated columns (computed again, never sent), a
// latin1 column and four-byte UTF-8.
const char *const TablaDeTipos = R"(CREATE TABLE tipos (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  bn BINARY(4), vb VARBINARY(16), bl BLOB, lb LONGBLOB,
  b1 BIT(1), b64 BIT(64), b10 BIT(10),
  de DECIMAL(65,30), du DECIMAL(10,0) UNSIGNED,
  fl FLOAT, dbl DOUBLE, fu FLOAT(10,4),
  d DATE, dt DATETIME(6), ti TIME(6), ts TIMESTAMP(6) NULL DEFAULT NULL, y YEAR,
  j JSON, g GEOMETRY, p POINT, pol POLYGON,
  e ENUM('a','b',''), s SET('x','y','z'),
  vc VARCHAR(40), tx TEXT, l1 VARCHAR(10) CHARACTER SET latin1,
  oculta INT INVISIBLE DEFAULT 7,
  gen INT AS (id * 2) VIRTUAL, gst VARCHAR(50) AS (CONCAT(IFNULL(vc, '-'), '!')) STORED,
  u BIGINT UNSIGNED, ti8 TINYINT, cero INT
) DEFAULT CHARSET=utf8mb4)";

const char *const FilasDeTipos = R"(SET NAMES utf8mb4; SET time_zone = '+00:00';
INSERT INTO tipos (id, bn, vb, bl, lb, b1, b64, b10, de, du, fl, dbl, fu, d, dt, ti, ts, y, j, g,
  p, pol, e, s, vc, tx, l1, oculta, u, ti8, cero) VALUES
(1, 0x00FF0A09, 0x5C000A0D09272260, (SELECT GROUP_CONCAT(CHAR(seq) SEPARATOR '') FROM seq_0_to_255),
  REPEAT(0xFE00, 70000), b'1', 0xFFFFFFFFFFFFFFFF, b'1010101010',
  '12345678901234567890123456789012345.123456789012345678901234567891', 9999999999,
  123456789, 0.1e0 + 0.2e0, 123456.7891, '0000-00-00', '2024-02-29 23:59:59.999999',
  '-838:59:59.000000', '2021-03-28 01:30:00.123456', 0,
  '{"a": [1, 2.50, "x\\u00f1"], "b": null, "c": "tab\\there"}',
  ST_GeomFromText('LINESTRING(0 0, 1.5 2.25, -3 4)', 4326), POINT(1e-300, -2.5),
  ST_GeomFromText('POLYGON((0 0,1 0,1 1,0 0))'), '', 'x,z', 'ñandú 🐧 \\ \t', 'línea\nnueva\r\0fin',
  'ñ€', 42, 18446744073709551615, -128, 0),
(2, NULL, '', '', NULL, b'0', 0, 0, '-0.000000000000000000000000000001', 0,
  1.17549435e-38, 4.9e-324, -0.0001, '2000-00-00', '0000-00-00 00:00:00', '00:00:00.000001',
  '1970-01-01 00:00:01', 2155, '[]', NULL, NULL, NULL, 'a', '', '', '', '', NULL, 0, 0, NULL),
(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 3.4028234e38, -1.7976931348623157e308,
  NULL, NULL, NULL, NULL, '2038-01-19 03:14:07.999999', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL);)";

// Every column's value, written so that no two values differ unseen:
// bytes in hexadecimal, numbers as the DOUBLE they hold, TIMESTAMP in UTC.
const char *const ValoresDeTipos =
    "SET time_zone = '+00:00'; SELECT id, HEX(bn), HEX(vb), HEX(bl), MD5(lb), HEX(b1), HEX(b64), "
    "HEX(b10), de, du, HEX(CAST(fl AS DOUBLE)), CAST(fl AS DOUBLE), dbl, fu, d, dt, ti, ts, "
    "UNIX_TIMESTAMP(ts), y, HEX(j), HEX(g), HEX(p), HEX(pol), e, s, HEX(vc), HEX(tx), HEX(l1), "
    "oculta, gen, gst, u, ti8, cero FROM %1.tipos ORDER BY id";

class FilasPorElCliente : public PruebaCopia
{
protected:
    void SetUp() override
    {
        PruebaCopia::SetUp();
        if (IsSkipped())
            return;
        m_opciones.filasPorElCliente = true;
    }

    InformeDeCorrida m_informe;

    QString suma(const ClienteRaiz &cliente, const QString &base, const QString &tabla) const
    {
        return cliente
            .ejecutar(QStringLiteral("CHECKSUM TABLE %1.%2")
                          .arg(ClienteRaiz::id(base), ClienteRaiz::id(tabla)))
            .section(u'\t', 1);
    }
};

// Between two databases of one server, the rows travelling through the tool
// (as they do between two servers) arrive exactly as the server's own
// INSERT ... SELECT brings them.
TEST_F(FilasPorElCliente, CadaTipoLlegaBitPorBit)
{
    m_cliente->ejecutar(QStringLiteral("USE %1; %2; %3")
                            .arg(ClienteRaiz::id(m_origen), QString::fromUtf8(TablaDeTipos),
                                 QString::fromUtf8(FilasDeTipos)));
    copiar(true, true);
    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(preguntas(), QStringList());
    EXPECT_TRUE(m_ui.textos(Tipo::Advertencia).contains(QStringLiteral("Proceso terminado")));
    const QString origen = suma(*m_cliente, m_origen, QStringLiteral("tipos"));
    ASSERT_FALSE(origen.isEmpty());
    EXPECT_EQ(suma(*m_cliente, m_destino, QStringLiteral("tipos")), origen);
    EXPECT_EQ(
        m_cliente->ejecutar(QString::fromUtf8(ValoresDeTipos).arg(ClienteRaiz::id(m_destino))),
        m_cliente->ejecutar(QString::fromUtf8(ValoresDeTipos).arg(ClienteRaiz::id(m_origen))));
    for (const QString &tabla : {QStringLiteral("clientes"), QStringLiteral("pedidos"),
                                 QStringLiteral("raro`nombre"), QStringLiteral("Mayus")})
        EXPECT_EQ(filas(m_destino, tabla), filas(m_origen, tabla)) << tabla.toStdString();
}

} // namespace

namespace {

// "Datos" alone into tables that hold other rows: emptied (by their twins
// where they take one) and filled through the tool, the keys between them
// kept, each as the source has it.
TEST_F(FilasPorElCliente, DatosEnTablasLlenasDejanLasDelOrigen)
{
    prepararDestinoConTablas();
    m_cliente->ejecutar(QStringLiteral("INSERT INTO %1.clientes (id, nombre) VALUES (99, 'vieja')")
                            .arg(ClienteRaiz::id(m_destino)));
    copiar(false, true);
    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(preguntas(), QStringList());
    for (const QString &tabla :
         {QStringLiteral("clientes"), QStringLiteral("pedidos"), QStringLiteral("raro`nombre")})
        EXPECT_EQ(filas(m_destino, tabla), filas(m_origen, tabla)) << tabla.toStdString();
}

} // namespace

namespace {

// The data phase between the two private servers: the source's database on
// the first, the destination's, with the same tables, on the second.
class EntreServidores : public FilasPorElCliente
{
protected:
    void SetUp() override
    {
        FilasPorElCliente::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!otroServidorPrueba().disponible)
            GTEST_SKIP() << otroServidorPrueba().motivo.toStdString();
        m_otro = std::make_unique<ClienteRaiz>(otroServidorPrueba().socket);
        m_otro->recrear({m_destino});
    }
    void TearDown() override
    {
        if (m_otro)
            m_otro->eliminar({m_destino});
        FilasPorElCliente::TearDown();
    }

    // The same statements in the source and the destination's database.
    void enAmbas(const QString &sql)
    {
        m_cliente->ejecutar(QStringLiteral("USE %1; %2").arg(ClienteRaiz::id(m_origen), sql));
        m_otro->ejecutar(QStringLiteral("USE %1; %2").arg(ClienteRaiz::id(m_destino), sql));
    }

    // The data phase of a run whose source and destination are on the two
    // servers; false where the phase ended on a No. The run's error throws.
    bool copiarDatos()
    {
        const auto conectar = [](const ServidorPrueba &s) {
            auto servidor = SQLServer::create();
            servidor->Connect(s.servidor, s.usuario, s.contrasena);
            return servidor;
        };
        m_servidorOrigen = conectar(servidorPrueba());
        m_servidorDestino = conectar(otroServidorPrueba());
        ContextoCopia contexto(m_ui, m_colCollates, m_origen, m_destino,
                               m_servidorOrigen->Databases()->Item(m_origen),
                               m_servidorDestino->Databases()->Item(m_destino), m_informe);
        return contexto.copiarDatos();
    }

    QString filasDelOtro(const QString &tabla, const QString &orden = QStringLiteral("1")) const
    {
        return m_otro->ejecutar(
            QStringLiteral("SELECT * FROM %1.%2 ORDER BY %3")
                .arg(ClienteRaiz::id(m_destino), ClienteRaiz::id(tabla), orden));
    }

    std::unique_ptr<ClienteRaiz> m_otro;
    std::shared_ptr<SQLServer> m_servidorOrigen, m_servidorDestino;
};

// The type fixture copied from one server to the other: CHECKSUM TABLE
// agrees on both, and so does every value, read as bytes.
TEST_F(EntreServidores, CadaTipoLlegaBitPorBit)
{
    m_otro->ejecutar(QStringLiteral("USE %1; %2")
                         .arg(ClienteRaiz::id(m_destino), QString::fromUtf8(TablaDeTipos)));
    m_cliente->ejecutar(QStringLiteral("USE %1; %2; %3")
                            .arg(ClienteRaiz::id(m_origen), QString::fromUtf8(TablaDeTipos),
                                 QString::fromUtf8(FilasDeTipos)));
    // Rows the destination held go first.
    m_otro->ejecutar(QStringLiteral("INSERT INTO %1.tipos (id, vc) VALUES (50, 'vieja')")
                         .arg(ClienteRaiz::id(m_destino)));
    ASSERT_TRUE(copiarDatos());
    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(m_ui.textos(Tipo::Pregunta), QStringList());
    const QString origen = suma(*m_cliente, m_origen, QStringLiteral("tipos"));
    ASSERT_FALSE(origen.isEmpty());
    EXPECT_EQ(suma(*m_otro, m_destino, QStringLiteral("tipos")), origen);
    EXPECT_EQ(
        m_otro->ejecutar(QString::fromUtf8(ValoresDeTipos).arg(ClienteRaiz::id(m_destino))),
        m_cliente->ejecutar(QString::fromUtf8(ValoresDeTipos).arg(ClienteRaiz::id(m_origen))));
    EXPECT_TRUE(m_informe.detalles().contains(QStringLiteral("tipos")))
        << m_informe.detalles().toStdString();
}

// A table whose rows the destination refuses (a unique key the source does
// not have), after thousands of its rows went in: it ends without any, the
// question carries the server's own message, Yes goes on with the next
// table, and the report tells it failed.
TEST_F(EntreServidores, UnaTablaQueElDestinoRechazaQuedaSinFilasYSePreguntaUnaVez)
{
    enAmbas(
        QStringLiteral("CREATE TABLE a_rechazada (id INT NOT NULL PRIMARY KEY, v INT);"
                       "CREATE TABLE b_siguiente (id INT NOT NULL PRIMARY KEY, t VARCHAR(10));"));
    m_cliente->ejecutar(QStringLiteral("USE %1; INSERT INTO a_rechazada SELECT seq, IF(seq = "
                                       "30000, 1, seq) FROM seq_1_to_30000;"
                                       "INSERT INTO b_siguiente VALUES (1, 'uno'), (2, 'dos');")
                            .arg(ClienteRaiz::id(m_origen)));
    m_otro->ejecutar(QStringLiteral("USE %1; ALTER TABLE a_rechazada ADD UNIQUE KEY unica (v);"
                                    "INSERT INTO a_rechazada VALUES (-1, -1);")
                         .arg(ClienteRaiz::id(m_destino)));
    m_ui.respuestas = {Respuesta::Si};
    ASSERT_TRUE(copiarDatos());
    EXPECT_EQ(m_ui.textos(Tipo::Pregunta),
              QStringList{QStringLiteral("Ocurrio un error al copiar la tabla a_rechazada "
                                         "Duplicate entry '1' for key 'unica', desea continuar")});
    EXPECT_EQ(filasDelOtro(QStringLiteral("a_rechazada")), QString());
    EXPECT_EQ(filasDelOtro(QStringLiteral("b_siguiente")), QStringLiteral("1\tuno\n2\tdos\n"));
    EXPECT_TRUE(m_informe.detalles().contains(QStringLiteral("a_rechazada")));
}

// The same with No: the phase ends there, the tables after it untouched.
TEST_F(EntreServidores, UnNoTerminaLaFaseYLaSiguienteQuedaComoEstaba)
{
    enAmbas(QStringLiteral("CREATE TABLE a_rechazada (id INT NOT NULL PRIMARY KEY, v INT NOT NULL);"
                           "CREATE TABLE b_siguiente (id INT NOT NULL PRIMARY KEY);"));
    m_cliente->ejecutar(QStringLiteral("USE %1; ALTER TABLE a_rechazada MODIFY v INT NULL;"
                                       "INSERT INTO a_rechazada VALUES (1, 1), (2, NULL);"
                                       "INSERT INTO b_siguiente VALUES (1);")
                            .arg(ClienteRaiz::id(m_origen)));
    m_otro->ejecutar(
        QStringLiteral("INSERT INTO %1.b_siguiente VALUES (7)").arg(ClienteRaiz::id(m_destino)));
    m_ui.respuestas = {Respuesta::No};
    copiarDatos();
    EXPECT_EQ(m_ui.textos(Tipo::Pregunta),
              QStringList{QStringLiteral("Ocurrio un error al copiar la tabla a_rechazada Column "
                                         "'v' cannot be null, desea continuar")});
    EXPECT_EQ(filasDelOtro(QStringLiteral("a_rechazada")), QString());
    EXPECT_EQ(filasDelOtro(QStringLiteral("b_siguiente")), QStringLiteral("7\n"));
}

} // namespace

namespace {

// Tables filled ahead on side connections, one of them by ranges of its
// key, each reading on a connection of its own to the source's server: the
// destination's tables end as the source's, their old rows gone.
TEST_F(EntreServidores, LasTablasAdelantadasYPorTramosLleganEnteras)
{
    enAmbas(QStringLiteral(
        "CREATE TABLE partida (k BIGINT NOT NULL PRIMARY KEY, v INT, s INT AS (v + 1) STORED);"
        "CREATE TABLE sin_llave (a INT, b TEXT);"
        "CREATE TABLE autonum (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, v VARCHAR(20));"));
    m_cliente->ejecutar(
        QStringLiteral(
            "USE %1; INSERT INTO partida (k, v) SELECT CAST(seq AS SIGNED) - 125000, seq MOD 97 "
            "FROM "
            "seq_1_to_250001; INSERT INTO sin_llave VALUES (2, 'x'), (2, 'x'), (NULL, NULL);"
            "INSERT INTO autonum VALUES (0, 'cero'), (3, 'tres'); ANALYZE TABLE partida;")
            .arg(ClienteRaiz::id(m_origen)));
    m_otro->ejecutar(QStringLiteral("USE %1; INSERT INTO partida (k, v) VALUES (-200000, 1), "
                                    "(300000, 1); INSERT INTO sin_llave VALUES (9, 'vieja');"
                                    "INSERT INTO autonum VALUES (1, 'vieja');")
                         .arg(ClienteRaiz::id(m_destino)));
    ASSERT_TRUE(copiarDatos());
    EXPECT_EQ(m_ui.textos(Tipo::Pregunta), QStringList());
    for (const QString &tabla : {QStringLiteral("partida"), QStringLiteral("autonum")})
        EXPECT_EQ(filasDelOtro(tabla), filas(m_origen, tabla)) << tabla.toStdString();
    EXPECT_EQ(filasDelOtro(QStringLiteral("sin_llave"), QStringLiteral("a, b")),
              filas(m_origen, QStringLiteral("sin_llave"), QStringLiteral("a, b")));
    EXPECT_EQ(suma(*m_otro, m_destino, QStringLiteral("partida")),
              suma(*m_cliente, m_origen, QStringLiteral("partida")));
}

// A sequence that a table's default takes ends, on the destination's
// server, at least at the source's next value, read on the source's.
TEST_F(EntreServidores, LaSecuenciaDeUnaTablaLlegaAlMenosAlSiguienteDelOrigen)
{
    enAmbas(QStringLiteral("CREATE SEQUENCE s; CREATE TABLE t (id INT NOT NULL DEFAULT "
                           "NEXTVAL(s) PRIMARY KEY, v INT);"));
    m_cliente->ejecutar(QStringLiteral("USE %1; INSERT INTO t (v) SELECT seq FROM seq_1_to_100;")
                            .arg(ClienteRaiz::id(m_origen)));
    ASSERT_TRUE(copiarDatos());
    EXPECT_EQ(m_ui.textos(Tipo::Pregunta), QStringList());
    EXPECT_EQ(
        m_otro->valor(QStringLiteral("SELECT COUNT(*) FROM %1.t").arg(ClienteRaiz::id(m_destino))),
        QStringLiteral("100"));
    EXPECT_GE(m_otro->valor(QStringLiteral("SELECT NEXTVAL(%1.s)").arg(ClienteRaiz::id(m_destino)))
                  .toLongLong(),
              101);
}

// The band weighs the rows sent against the source's estimate, read on the
// source's server: the destination's server has no such database, or, under
// the same name, the table it has just emptied.
TEST_F(EntreServidores, LaBandaPesaLasFilasContraLaEstimacionDelOrigen)
{
    enAmbas(QStringLiteral("CREATE TABLE t (id INT NOT NULL PRIMARY KEY, v INT);"));
    m_cliente->ejecutar(
        QStringLiteral("USE %1; INSERT INTO t SELECT seq, seq FROM seq_1_to_40000; ANALYZE TABLE t;")
            .arg(ClienteRaiz::id(m_origen)));
    ASSERT_TRUE(copiarDatos());
    qint64 estimada = -1;
    for (const auto &[hechas, estimadas] : m_ui.filasMostradas)
        estimada = std::max(estimada, estimadas);
    EXPECT_GT(estimada, 20000) << "filas mostradas: " << m_ui.filasMostradas.size();
    EXPECT_LT(estimada, 80000);
}

// The destination's connection killed from the server's side while a
// table's rows are on their way: the table ends without rows (the server
// rolls back what its transaction held), the question carries the lost
// link's message, and the report does not tell it as copied.
TEST_F(EntreServidores, UnEnlaceCortadoAMitadDeTablaNoDejaFilasNiDaPorHechaLaTabla)
{
    // Alone and without a key: the walk fills it itself, on the run's own
    // connection, and no other insert runs meanwhile.
    enAmbas(QStringLiteral("CREATE TABLE a_grande (k INT, t VARCHAR(40));"));
    m_cliente->ejecutar(
        QStringLiteral("USE %1; INSERT INTO a_grande SELECT seq, CONCAT('fila ', seq) FROM "
                       "seq_1_to_600000;")
            .arg(ClienteRaiz::id(m_origen)));
    m_otro->ejecutar(QStringLiteral("INSERT INTO %1.a_grande VALUES (5, 'vieja')")
                         .arg(ClienteRaiz::id(m_destino)));

    // Another login's session on the destination's server watches for the
    // insert and kills its connection once its rows are on their way.
    std::atomic<bool> fin{false};
    std::atomic<bool> cortada{false};
    std::atomic<bool> listo{false};
    std::thread vigia([&] {
        auto servidor = SQLServer::create();
        servidor->Connect(otroServidorPrueba().servidor, otroServidorPrueba().usuario,
                          otroServidorPrueba().contrasena);
        Engine &motor = servidor->Databases()->Item(m_destino)->engine();
        listo = true;
        while (!fin && !cortada) {
            // An insert of its rows under way, in this test's database
            // alone (other tests' runs share the server and the login): a
            // block of them is there.
            const QueryResultData r = motor.executeWithResults(
                QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE COMMAND <> "
                               "'Sleep' AND DB = '%1' AND (INFO LIKE '%INSERT INTO%a_grande%' "
                               "OR COMMAND LIKE '%xecute%') AND ID <> CONNECTION_ID()")
                    .arg(m_destino));
            if (!r.rows.empty()) {
                motor.executeImmediate(m_destino, QStringLiteral("KILL CONNECTION ") +
                                                      r.rows.front().value(0));
                cortada = true;
            }
        }
    });
    while (!listo)
        std::this_thread::yield();
    m_ui.respuestas = {Respuesta::Si};
    bool fallo = false;
    try {
        copiarDatos();
    } catch (const std::exception &) {
        fallo = true;
    }
    fin = true;
    vigia.join();
    ASSERT_TRUE(cortada) << m_informe.detalles().toStdString();
    const QStringList hechas = m_ui.textos(Tipo::Pregunta);
    ASSERT_EQ(hechas.size(), 1);
    EXPECT_TRUE(
        hechas.front().startsWith(QStringLiteral("Ocurrio un error al copiar la tabla a_grande ")));
    EXPECT_EQ(
        m_otro->valor(
            QStringLiteral("SELECT COUNT(*) FROM %1.a_grande").arg(ClienteRaiz::id(m_destino))),
        QStringLiteral("0"));
    const QString estado = fallo ? m_informe.detallesDeFallo(true) : m_informe.detalles();
    EXPECT_FALSE(estado.contains(QStringLiteral("Tabla a_grande: 600.000 filas")))
        << estado.toStdString();
}

} // namespace

namespace {

// A destination server of the test's own (scripts/private-server.sh), killed
// while a table's rows are on their way to it.
class DestinoQueMuere : public FilasPorElCliente
{
protected:
    void SetUp() override
    {
        FilasPorElCliente::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_servidor.isValid());
        // Its certificate from the authority the test already trusts (the
        // private servers', SSL_CERT_FILE), so that it connects verified.
        QStringList argumentos{QStringLiteral(ORVELDATA_FUENTE "/scripts/private-server.sh"),
                               QStringLiteral("start"), m_servidor.path()};
        const QString autoridad = qEnvironmentVariable("SSL_CERT_FILE");
        if (!autoridad.isEmpty())
            argumentos << QStringLiteral("--autoridad=") + QFileInfo(autoridad).absolutePath();
        QProcess arranque;
        arranque.start(QStringLiteral("bash"), argumentos);
        ASSERT_TRUE(arranque.waitForFinished(120000));
        ASSERT_EQ(arranque.exitCode(), 0) << arranque.readAllStandardError().toStdString();
        QFile conexion(m_servidor.filePath(QStringLiteral("conexion")));
        ASSERT_TRUE(conexion.open(QIODevice::ReadOnly));
        for (const QByteArray &linea : conexion.readAll().split('\n')) {
            const qsizetype igual = linea.indexOf('=');
            if (igual > 0)
                m_datos.insert(QString::fromUtf8(linea.left(igual)),
                               QString::fromUtf8(linea.mid(igual + 1)));
        }
        m_otro = std::make_unique<ClienteRaiz>(m_datos.value(QStringLiteral("socket")));
    }
    void TearDown() override
    {
        QProcess parada;
        parada.start(QStringLiteral("bash"),
                     {QStringLiteral(ORVELDATA_FUENTE "/scripts/private-server.sh"),
                      QStringLiteral("stop"), m_servidor.path()});
        parada.waitForFinished(60000);
        FilasPorElCliente::TearDown();
    }

    QTemporaryDir m_servidor;
    QHash<QString, QString> m_datos;
    std::unique_ptr<ClienteRaiz> m_otro;
};

// The run ends with the lost link's error (a table filled apart is asked
// about first, once), and no table is told as copied that was not.
TEST_F(DestinoQueMuere, LaTablaEnCursoNoSeDaPorCopiadaYLaCorridaTermina)
{
    const QString crear = QStringLiteral("CREATE TABLE a_grande (k INT, t VARCHAR(40));"
                                         "CREATE TABLE b_despues (id INT NOT NULL PRIMARY KEY);");
    m_cliente->ejecutar(
        QStringLiteral("USE %1; %2 INSERT INTO a_grande SELECT seq, CONCAT('fila ', seq) FROM "
                       "seq_1_to_600000; INSERT INTO b_despues VALUES (1);")
            .arg(ClienteRaiz::id(m_origen), crear));
    m_otro->recrear({m_destino});
    m_otro->ejecutar(QStringLiteral("USE %1; %2").arg(ClienteRaiz::id(m_destino), crear));

    const auto conectar = [](const QString &servidor, const QString &usuario,
                             const QString &clave) {
        auto s = SQLServer::create();
        s->Connect(servidor, usuario, clave);
        return s;
    };
    const QString sServidor = m_datos.value(QStringLiteral("servidor"));
    const QString sUsuario = m_datos.value(QStringLiteral("usuario"));
    const QString sClave = m_datos.value(QStringLiteral("contrasena"));
    auto origen =
        conectar(servidorPrueba().servidor, servidorPrueba().usuario, servidorPrueba().contrasena);
    auto destino = conectar(sServidor, sUsuario, sClave);

    // The server's process killed at once once an insert of its rows runs.
    std::atomic<bool> fin{false}, muerto{false}, listo{false};
    std::thread verdugo([&] {
        auto vigia = conectar(sServidor, sUsuario, sClave);
        Engine &motor = vigia->Databases()->Item(m_destino)->engine();
        QFile pid(m_servidor.filePath(QStringLiteral("mysqld.pid")));
        pid.open(QIODevice::ReadOnly);
        const pid_t proceso = pid_t(pid.readAll().trimmed().toLongLong());
        listo = true;
        while (!fin && !muerto) {
            const QueryResultData r = motor.executeWithResults(QStringLiteral(
                "SELECT ID FROM information_schema.PROCESSLIST WHERE COMMAND <> 'Sleep' AND "
                "(INFO LIKE '%INSERT INTO%a_grande%' OR COMMAND LIKE '%xecute%') AND "
                "ID <> CONNECTION_ID()"));
            if (!r.rows.empty() && proceso > 0) {
                ::kill(proceso, SIGKILL);
                muerto = true;
            }
        }
    });
    while (!listo)
        std::this_thread::yield();
    m_ui.respuestas = {Respuesta::Si};
    bool fallo = false;
    try {
        ContextoCopia contexto(m_ui, m_colCollates, m_origen, m_destino,
                               origen->Databases()->Item(m_origen),
                               destino->Databases()->Item(m_destino), m_informe);
        contexto.copiarDatos();
    } catch (const std::exception &) {
        fallo = true;
    }
    fin = true;
    verdugo.join();
    ASSERT_TRUE(muerto);
    // Whichever statement meets the dead server first, the walk's or a side
    // connection's (then asked about, once), the run ends with its error.
    EXPECT_TRUE(fallo);
    const QStringList hechas = m_ui.textos(Tipo::Pregunta);
    EXPECT_LE(hechas.size(), 1);
    for (const QString &pregunta : hechas)
        EXPECT_TRUE(
            pregunta.startsWith(QStringLiteral("Ocurrio un error al copiar la tabla a_grande ")))
            << pregunta.toStdString();
    const QString estado = m_informe.detallesDeFallo(true);
    EXPECT_FALSE(estado.contains(QStringLiteral("Tabla a_grande: 600.000 filas")))
        << estado.toStdString();
    EXPECT_FALSE(estado.contains(QStringLiteral("Tabla b_despues: 1 fila")))
        << estado.toStdString();
    EXPECT_TRUE(estado.contains(QStringLiteral("a_grande"))) << estado.toStdString();
}

} // namespace
