/*
 * Runs table and module copies against a database and checks the report box that ends each run:
 * its text, the line under it and its details. A test sets up the destination or a planned
 * failure, calls copiar with the answers to give, then picks the box out of the events recorded in
 * m_ui. What the box claims is compared with what m_cliente reads from m_destino, so expected row
 * counts come from the database and are not fixed here. The error test copies twice, because it
 * needs a filled destination before the failing run.
 */
#include "CopiaComun.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The box text stays the same when tables or objects were left out; only the line below it and the
// details tell such runs apart.
const QString terminado = QStringLiteral("Proceso terminado");

class PruebaInforme : public PruebaCopia
{
protected:
    // The one box of a kind, with its line and details.
    InterfazGrabadora::Evento unicoCuadro(Tipo tipo) const
    {
        std::vector<InterfazGrabadora::Evento> encontrados;
        for (const auto &e : m_ui.eventos)
            if (e.tipo == tipo)
                encontrados.push_back(e);
        // EXPECT and not ASSERT, because ASSERT can only return from a void function. With no
        // match the caller gets a default Evento and its own checks go on.
        EXPECT_EQ(encontrados.size(), 1u);
        return encontrados.empty() ? InterfazGrabadora::Evento{} : encontrados.front();
    }

    qint64 cuantas(const QString &tabla) const
    {
        // toLongLong gives 0 for text that is not a number, so a 0 from here does not by itself
        // prove that the table exists.
        return m_cliente
            ->valor(QStringLiteral("SELECT COUNT(*) FROM %1.%2")
                        .arg(ClienteRaiz::id(m_destino), ClienteRaiz::id(tabla)))
            .toLongLong();
    }

    // The server's own words in the question about a table.
    QString mensajeDe(const QString &tabla) const
    {
        // The closing space ends the table name, so a longer name that begins with the same
        // letters does not match.
        const QString inicio = QStringLiteral("Ocurrio un error al copiar la tabla ") + tabla + u' ';
        for (const QString &p : m_ui.textos(Tipo::Pregunta))
            if (p.startsWith(inicio))
                return p.mid(inicio.size()).chopped(QStringLiteral(", desea continuar").size());
        ADD_FAILURE() << "sin pregunta de " << tabla.toStdString();
        return {};
    }
};

TEST_F(PruebaInforme, UnaCorridaPerfectaDiceCadaTablaConSusFilasYNadaBajoElTexto)
{
    copiar(true, true);
    const auto cuadro = unicoCuadro(Tipo::Advertencia);
    EXPECT_EQ(cuadro.texto, terminado);
    EXPECT_EQ(cuadro.linea, QString());
    for (const QString &tabla : {QStringLiteral("clientes"), QStringLiteral("pedidos")}) {
        EXPECT_TRUE(cuadro.detalles.contains(QStringLiteral("Tabla ") + tabla + QStringLiteral(": se creo")));
        const qint64 n = cuantas(tabla);
        // The text expected below has the plural "filas", so the table needs at least two rows.
        ASSERT_GT(n, 1);
        EXPECT_TRUE(cuadro.detalles.contains(QStringLiteral("Tabla %1: %2 filas en ").arg(tabla).arg(n)))
            << cuadro.detalles.toStdString();
    }
    EXPECT_TRUE(cuadro.detalles.contains(QStringLiteral("Funcion doble_de: se creo")));
    EXPECT_TRUE(cuadro.detalles.contains(QStringLiteral("Procedimiento contar_clientes: se creo")));
    // The leading newline and the final $ require the total to be the last line. Rows may contain
    // points and seconds a comma.
    EXPECT_TRUE(cuadro.detalles.contains(QRegularExpression(
        QStringLiteral("\nTotal: 4 tablas copiadas con [0-9.]+ filas, 2 objetos creados; en [0-9,]+ s$"))))
        << cuadro.detalles.toStdString();
}

TEST_F(PruebaInforme, LasTablasFallidasYLaQueFaltaSeNombranConElMensajeDelServidor)
{
    // Two tables the destination refuses every row of, answered Yes; the
    // destination lacks "Mayus" (it has "mayus").
    prepararDestinoConTablas();
    // A quantity of 5 fails "cantidad < 0" and its row is refused. A NULL would pass a CHECK, so
    // the source values must be neither NULL nor negative.
    m_cliente->ejecutar(QStringLiteral("USE %1;"
                                       "ALTER TABLE clientes ADD CONSTRAINT nunca CHECK (cantidad < 0);"
                                       "ALTER TABLE pedidos ADD CONSTRAINT jamas CHECK (importe < 0);")
                            .arg(ClienteRaiz::id(m_destino)));
    copiar(false, true, {Respuesta::Si, Respuesta::Si, Respuesta::Si});
    const auto cuadro = unicoCuadro(Tipo::Advertencia);
    EXPECT_EQ(cuadro.texto, terminado);
    EXPECT_EQ(cuadro.linea, QStringLiteral("Hubo 2 tablas con error y 1 tabla que no existe en el "
                                           "destino: vea los detalles"));
    for (const QString &tabla : {QStringLiteral("clientes"), QStringLiteral("pedidos")}) {
        // The expected error is taken from the question shown during the run, so the test does not
        // depend on the server's exact wording.
        const QString mensaje = mensajeDe(tabla);
        EXPECT_TRUE(mensaje.contains(QStringLiteral("CONSTRAINT"))) << mensaje.toStdString();
        EXPECT_TRUE(cuadro.detalles.contains(QStringLiteral("Tabla ") + tabla +
                                             QStringLiteral(": error: ") + mensaje +
                                             QStringLiteral("; se respondio Si, la tabla queda "
                                                            "sin filas")))
            << cuadro.detalles.toStdString();
        EXPECT_EQ(cuantas(tabla), 0);
    }
    EXPECT_TRUE(cuadro.detalles.contains(
        QStringLiteral("Tabla Mayus: no existe en el destino, no se copio")));
    EXPECT_TRUE(cuadro.detalles.contains(QStringLiteral("Tabla raro`nombre: %1 filas en ")
                                             .arg(cuantas(QStringLiteral("raro`nombre")))));
    // One copied, two failed and one missing account for the four tables. The failed ones add no
    // rows, so the total equals the count of the single copied table.
    EXPECT_TRUE(cuadro.detalles.contains(QStringLiteral(
        "Total: 1 tabla copiada con %1 filas, 2 con error, 1 que no existe en el destino; en ")
                                             .arg(cuantas(QStringLiteral("raro`nombre")))))
        << cuadro.detalles.toStdString();
}

TEST_F(PruebaInforme, UnModuloQueSeDejaFueraSeNombraConSuMotivo)
{
    fallarEn({{MotorQueFalla::Llamada::ScriptProcedure, 1, QStringLiteral("contar_clientes"), true}});
    copiar(true, true, {Respuesta::Si, Respuesta::Si});
    const auto cuadro = unicoCuadro(Tipo::Advertencia);
    EXPECT_EQ(cuadro.texto, terminado);
    EXPECT_EQ(cuadro.linea, QStringLiteral("Hubo 1 objeto sin copiar: vea los detalles"));
    // The failure is a planned one, so its message is known beforehand as TextoFalla.
    EXPECT_TRUE(cuadro.detalles.contains(QStringLiteral("Procedimiento contar_clientes: no se "
                                                        "copio: ") +
                                         MotorQueFalla::TextoFalla +
                                         QStringLiteral("; se respondio Si")))
        << cuadro.detalles.toStdString();
}

// A run that fails in the structure phase: the error box's details tell each
// table's state, and the destination holds exactly that.
TEST_F(PruebaInforme, ElCuadroDeErrorDiceElEstadoDeCadaTablaComoQuedaEnElDestino)
{
    copiar(true, true); // the destination full, as the source
    // Row counts before the failing run, the reference for tables reported as untouched.
    QHash<QString, qint64> antes;
    for (const QString &t : m_cliente->columna(
             QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA "
                            "= '%1'")
                 .arg(m_destino)))
        antes.insert(t, cuantas(t));
    fallarEn({{MotorQueFalla::Llamada::Lote, 1, QStringLiteral("CREATE TABLE `pedidos`")}});
    // Drops the events of the first copy, so that only the second run's boxes are searched.
    m_ui.eventos.clear();
    copiar(true, true);
    const auto cuadro = unicoCuadro(Tipo::Error);
    const qsizetype desde = cuadro.detalles.indexOf(QStringLiteral("Estado de las tablas en el destino:\n"));
    ASSERT_GE(desde, 0) << cuadro.detalles.toStdString();
    // The first piece is the heading and is skipped. Each line left must be a table, so nothing
    // may follow the list.
    const QStringList estados =
        cuadro.detalles.mid(desde).split(u'\n', Qt::SkipEmptyParts).mid(1);
    ASSERT_EQ(estados.size(), 4) << cuadro.detalles.toStdString();
    int reemplazadas = 0;
    for (const QString &linea : estados) {
        // "  pedidos: eliminada, no se volvio a crear" gives the table "pedidos" and the state
        // "eliminada, no se volvio a crear".
        const QString tabla = linea.trimmed().section(QStringLiteral(": "), 0, 0);
        const QString estado = linea.section(QStringLiteral(": "), 1);
        SCOPED_TRACE(linea.toStdString());
        // For an unknown name antes.value would return 0, which could pass for an empty table.
        ASSERT_TRUE(antes.contains(tabla));
        if (estado == QStringLiteral("reemplazada, sin filas")) {
            ++reemplazadas;
            EXPECT_EQ(cuantas(tabla), 0);
        } else if (estado == QStringLiteral("eliminada, no se volvio a crear")) {
            // The catalogue is asked because counting rows in a dropped table would be a query
            // error.
            EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM "
                                                      "information_schema.TABLES WHERE "
                                                      "TABLE_SCHEMA = '%1' AND TABLE_NAME = '%2'")
                                           .arg(m_destino, tabla)),
                      QStringLiteral("0"));
        } else {
            // Any state other than the two above must be this one, so an unexpected wording fails
            // here.
            EXPECT_EQ(estado, QStringLiteral("sin tocar"));
            EXPECT_EQ(cuantas(tabla), antes.value(tabla));
        }
    }
    // pedidos, which refers to clientes, was dropped ahead with it; clientes
    // was created again before pedidos failed.
    EXPECT_GE(reemplazadas, 1);
    // The list entries were not trimmed, so the two leading spaces are part of the match.
    EXPECT_TRUE(estados.contains(QStringLiteral("  pedidos: eliminada, no se volvio a crear")))
        << cuadro.detalles.toStdString();
}

} // namespace
