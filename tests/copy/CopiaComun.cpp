/*
 * Builds and removes the databases that the MariaDB copy tests work on, starts a copy run and
 * turns what the recorder caught into lists that a test can compare. SetUp derives two database
 * names from the running test, fills the source and points the options and the recorder at the
 * pair; copiar then runs with that state, and the query helpers read the result through a separate
 * command-line client. Settings that outlive a test, such as the twins' row threshold, the engine
 * factory and the server's log output, are remembered before they change and put back at the end.
 */
#include "CopiaComun.h"

#include "Gemelas.h"

#include "AjustesDePrueba.h"
#include "MariaDbEngine.h"

#include <QCryptographicHash>
#include <QRegularExpression>

void PruebaCopia::SetUp()
{
    REQUIERE_SERVIDOR_PRUEBA();
    ASSERT_TRUE(m_carpeta.isValid());
    const auto *prueba = ::testing::UnitTest::GetInstance()->current_test_info();
    QString base =
        QStringLiteral("copiap_%1_%2")
            .arg(QString::fromUtf8(prueba->test_suite_name()), QString::fromUtf8(prueba->name()))
            .toLower();
    base.replace(QRegularExpression(QStringLiteral("[^a-z0-9_]")), QStringLiteral("_"));
    // Short enough for a database name, and unique per test case even where
    // the names of parameterised cases share a long beginning.
    const QByteArray huella =
        QCryptographicHash::hash(base.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    // 36 characters, an underscore and 8 hex digits make at most 45; the suffix "_o" or "_d"
    // brings that to 47, under MariaDB's limit of 64.
    base = base.left(36) + u'_' + QString::fromLatin1(huella);
    m_origen = base + QStringLiteral("_o");
    m_destino = base + QStringLiteral("_d");

    // Small tables reach the twins too; the size rule has a test of its own.
    m_filasParaGemela = Gemelas::fijarFilasParaGemela(0);
    m_cliente = std::make_unique<ClienteRaiz>(servidorPrueba().socket);
    m_cliente->recrear({m_origen, m_destino});
    llenarOrigen();

    m_ubicacion = ubicacionDePrueba(m_carpeta);
    m_configuracion = std::make_unique<Configuracion>(m_ubicacion);

    m_opciones.conexion = {servidorPrueba().servidor, servidorPrueba().usuario,
                           servidorPrueba().contrasena};
    m_ui.textoOrigen = m_origen;
    m_ui.textoDestino = m_destino;
}

// GoogleTest calls this even when SetUp skipped or stopped early, so the client may still be null
// here.
void PruebaCopia::TearDown()
{
    Gemelas::fijarFilasParaGemela(m_filasParaGemela);
    if (m_fabricaCambiada)
        setEngineFactory(m_fabricaAnterior);
    if (m_cliente)
        m_cliente->eliminar({m_origen, m_destino});
}

void PruebaCopia::llenarOrigen()
{
    // Row 12 is inserted and deleted so that the auto-increment counter stands at 13 while the
    // highest id left is 7; a copy that worked the counter out from the rows would differ.
    // DELIMITER is a command of the client, not of the server, so this script has to go through
    // ClienteRaiz.
    m_cliente->ejecutar(QStringLiteral(R"(USE %1;
CREATE TABLE clientes (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  nombre VARCHAR(40) CHARACTER SET latin1 COLLATE latin1_bin NOT NULL,
  alta TIMESTAMP NOT NULL DEFAULT '2001-02-03 04:05:06',
  cantidad INT NOT NULL DEFAULT 1,
  doble INT GENERATED ALWAYS AS (cantidad * 2) VIRTUAL,
  triple INT AS (cantidad * 3) STORED
) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
INSERT INTO clientes (id, nombre, alta, cantidad) VALUES
  (1, 'Ana', '2020-01-02 03:04:05', 1), (5, 'Beto', '2021-06-07 08:09:10', 5),
  (12, 'Borrada', '2022-11-12 13:14:15', 12);
DELETE FROM clientes WHERE id = 12;
INSERT INTO clientes (id, nombre, alta, cantidad) VALUES (7, 'Cía', '2023-12-13 14:15:16', 7);
CREATE TABLE pedidos (
  id INT NOT NULL PRIMARY KEY,
  cliente INT NOT NULL,
  importe DECIMAL(10,2),
  CONSTRAINT fk_pedidos_cliente FOREIGN KEY (cliente) REFERENCES clientes (id)
);
INSERT INTO pedidos VALUES (1, 1, 10.50), (2, 5, 99.99), (3, 7, 0.01);
CREATE TABLE `raro``nombre` (`col``x` INT, `y z` VARCHAR(10));
INSERT INTO `raro``nombre` VALUES (1, 'uno'), (2, NULL);
CREATE TABLE Mayus (v INT);
INSERT INTO Mayus VALUES (1), (2);
CREATE FUNCTION doble_de(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;
DELIMITER //
CREATE PROCEDURE contar_clientes(OUT n INT)
BEGIN
  SELECT COUNT(*) INTO n FROM clientes;
END//
DELIMITER ;
)")
                            .arg(ClienteRaiz::id(m_origen)));
}

void PruebaCopia::prepararDestinoConTablas()
{
    // The source's Mayus is here in lower case and holds a row of its own, 40, which is not among
    // the source's 1 and 2, so a test can tell old rows from copied ones.
    m_cliente->ejecutar(QStringLiteral(R"(USE %1;
CREATE TABLE clientes LIKE %2.clientes;
CREATE TABLE pedidos (id INT NOT NULL PRIMARY KEY, cliente INT NOT NULL, importe DECIMAL(10,2));
CREATE TABLE `raro``nombre` (`col``x` INT, `y z` VARCHAR(10));
CREATE TABLE mayus (v INT);
INSERT INTO mayus VALUES (40);
)")
                            .arg(ClienteRaiz::id(m_destino), ClienteRaiz::id(m_origen)));
}

void PruebaCopia::copiar(bool estructura, bool datos, std::deque<Respuesta> respuestas)
{
    // The recorded events are not cleared here; a test that copies twice has to allow for those of
    // the first run.
    m_opciones.estructura = estructura;
    m_opciones.datos = datos;
    m_ui.respuestas = std::move(respuestas);
    copiarBaseDeDatos(m_oServidor, m_colCollates, m_opciones, m_ui, *m_configuracion);
}

QString PruebaCopia::filas(const QString &base, const QString &tabla, const QString &orden) const
{
    return m_cliente->ejecutar(QStringLiteral("SELECT * FROM %1.%2 ORDER BY %3")
                                   .arg(ClienteRaiz::id(base), ClienteRaiz::id(tabla),
                                        orden.isEmpty() ? QStringLiteral("1") : orden));
}

QString PruebaCopia::tablasPequenas(int cuantas, int cifras, const QString &valores)
{
    QString sql;
    // Zero padding keeps name order equal to number order while the count fits in the digits: 3 in
    // two digits gives t03. No database is named, so the caller's script must select one first.
    for (int i = 1; i <= cuantas; ++i)
        sql += QStringLiteral("CREATE TABLE t%1 (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                              "v VARCHAR(10) NOT NULL);\n"
                              "INSERT INTO t%1 (v) VALUES %2;\n")
                   .arg(i, cifras, 10, QLatin1Char('0'))
                   .arg(valores);
    return sql;
}

QString PruebaCopia::crearTabla(const QString &base, const QString &tabla) const
{
    return m_cliente->ejecutar(QStringLiteral("SHOW CREATE TABLE %1.%2")
                                   .arg(ClienteRaiz::id(base), ClienteRaiz::id(tabla)));
}

QStringList PruebaCopia::mensajesDesde(const QString &primero) const
{
    const QStringList todos = m_ui.mensajes();
    const qsizetype desde = todos.indexOf(primero);
    // A message that never came gives an empty list, not the whole log.
    return desde < 0 ? QStringList() : todos.mid(desde);
}

QStringList PruebaCopia::cuadros() const
{
    QStringList r;
    // Only the first question is taken for the confirmation. Question A, warning W, question B
    // give "!W", "?B"; a second run's confirmation among the same events would be listed as a
    // question.
    bool confirmacion = true;
    for (const auto &e : m_ui.eventos) {
        if (e.tipo == Tipo::Pregunta && confirmacion) {
            confirmacion = false;
            continue;
        }
        if (e.tipo == Tipo::Pregunta)
            r << QStringLiteral("?") + e.texto;
        else if (e.tipo == Tipo::Advertencia)
            r << QStringLiteral("!") + e.texto;
        else if (e.tipo == Tipo::Error)
            r << QStringLiteral("error ") + e.texto;
    }
    return r;
}

QStringList PruebaCopia::preguntas() const
{
    QStringList r;
    for (const QString &c : cuadros())
        if (c.startsWith(u'?'))
            r << c;
    return r;
}

bool PruebaCopia::huboMensaje(const QString &texto) const
{
    return m_ui.mensajes().contains(texto);
}

std::shared_ptr<std::vector<MotorQueFalla::LoteInsercion>>
PruebaCopia::fallarEn(std::vector<MotorQueFalla::Falla> fallas)
{
    auto lotes = std::make_shared<std::vector<MotorQueFalla::LoteInsercion>>();
    // Each engine made from now on gets its own copy of the failures, but all of them share one
    // batch list, which the caller can read after the engines are gone. Call this before the copy
    // connects.
    EngineFactory anterior = setEngineFactory([fallas, lotes](const QString &servidor) {
        auto motor = std::make_unique<MotorQueFalla>(createMariaDbEngine(servidor), fallas);
        motor->lotes = lotes;
        return std::unique_ptr<Engine>(std::move(motor));
    });
    // A second call would get the first call's wrapper as the previous factory, so only the first
    // one is kept for TearDown.
    if (!m_fabricaCambiada) {
        m_fabricaAnterior = std::move(anterior);
        m_fabricaCambiada = true;
    }
    return lotes;
}

RegistroGeneral::RegistroGeneral(const ClienteRaiz &cliente)
    : m_cliente(cliente),
      m_turno(qEnvironmentVariable("ORVELDATA_TEST_SERVER_DIR") +
              QStringLiteral("/registro-general.lock"))
{
    // Held as long as its process lives, however long the test takes.
    m_turno.setStaleLockTime(0);
    // The turn is taken before the setting is read; otherwise another test's temporary 'TABLE'
    // could be remembered as the value to restore.
    m_turno.lock();
    m_salidaAntes = m_cliente.valor(QStringLiteral("SELECT @@log_output"));
    m_cliente.ejecutar(
        QStringLiteral("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = ON"));
}

RegistroGeneral::~RegistroGeneral()
{
    // Empty means the old value could not be read, so there is nothing to put back. The lock is a
    // member and is released after this body, once the log is off.
    if (!m_salidaAntes.isEmpty())
        m_cliente.ejecutar(QStringLiteral("SET GLOBAL general_log = OFF; "
                                          "SET GLOBAL log_output = '%1'")
                               .arg(m_salidaAntes));
}
