/*
 * Runs the whole copy of one database into another on a real server and checks three things: the
 * sequence of interface events, the content of the destination, and that the source stays as it
 * was. A test prepares the databases, queues the answers to the questions, calls copiar, and then
 * reads the recorded events and queries the server through the root client. Failures come either
 * from real conditions on the server or from fallarEn, which makes a chosen engine call fail.
 * Preparation must come before copiar, because the run reads names, options and answers from the
 * fixture.
 */
#include "CopiaComun.h"

#include "Collates.h"
#include "General.h"

#include <QSet>

namespace {

// Compared character by character with the recorded event, so the two blanks before "continuar"
// are part of the expected text.
const QString confirmacion =
    QStringLiteral("Este proceso es irreversible, esta usted seguro de  continuar");
const QString terminado = QStringLiteral("Proceso terminado");
const QStringList tablasDelOrigen = {QStringLiteral("Mayus"), QStringLiteral("clientes"),
                                     QStringLiteral("pedidos"), QStringLiteral("raro`nombre")};

// The tables in the order the run walked them, from its "Tabla " or
// "Copiando datos de la tabla " messages.
QStringList tablasRecorridas(const QStringList &mensajes, const QString &prefijo)
{
    // Matches at the start of the message and not anywhere in it: "Creando estrutura de Tabla
    // clientes" also contains "Tabla ", and would otherwise list the table a second time.
    QStringList r;
    for (const QString &m : mensajes)
        if (m.startsWith(prefijo))
            r.append(m.mid(prefijo.size()));
    return r;
}

} // namespace

// --- Structure and data, as the check boxes select ---------------------------

TEST_F(PruebaCopia, EstructuraYDatosCopiaTodoYDejaElOrigenIgual)
{
    // Taken before the run and compared at the end, after rows have been deleted from the
    // destination, so it also shows that the copied objects do not reach back into the source.
    const QString antes = m_cliente->fotografia(m_origen);

    copiar(true, true);

    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
    EXPECT_TRUE(m_ui.ventanaHabilitada);
    EXPECT_FALSE(m_ui.relojActivo);

    // Rows, kept keys, TIMESTAMP values and recomputed generated columns.
    for (const QString &tabla : {QStringLiteral("clientes"), QStringLiteral("pedidos"),
                                 QStringLiteral("raro`nombre"), QStringLiteral("Mayus")})
        EXPECT_EQ(filas(m_destino, tabla), filas(m_origen, tabla)) << tabla.toStdString();
    // The literal rows guard against both sides being wrong in the same way. Keys 1, 5 and 7 keep
    // their gaps, and the last two columns are two and three times the one before them: 5 gives 10
    // and 15.
    EXPECT_EQ(filas(m_destino, QStringLiteral("clientes")),
              QStringLiteral("1\tAna\t2020-01-02 03:04:05\t1\t2\t3\n"
                             "5\tBeto\t2021-06-07 08:09:10\t5\t10\t15\n"
                             "7\tCía\t2023-12-13 14:15:16\t7\t14\t21\n"));

    // The next key the destination hands out is the source's.
    const QString autoIncremento = QStringLiteral(
        "SELECT AUTO_INCREMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA='%1' "
        "AND TABLE_NAME='clientes'");
    // The highest copied key is 7, so a counter worked out from the rows would give 8. The value
    // 13 can only come from carrying over the source's own counter.
    EXPECT_EQ(m_cliente->valor(autoIncremento.arg(m_destino)), QStringLiteral("13"));

    // The column's collation clause is gone; its character set stays.
    EXPECT_TRUE(crearTabla(m_origen, QStringLiteral("clientes")).contains("COLLATE latin1_bin"));
    const QString creada = crearTabla(m_destino, QStringLiteral("clientes"));
    EXPECT_FALSE(creada.contains("COLLATE latin1_bin")) << creada.toStdString();
    EXPECT_TRUE(creada.contains("CHARACTER SET latin1")) << creada.toStdString();
    // With the clause gone, the column falls back to the default collation of its character set,
    // which for latin1 is latin1_swedish_ci.
    EXPECT_EQ(
        m_cliente->valor(
            QStringLiteral(
                "SELECT COLLATION_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='%1' "
                "AND TABLE_NAME='clientes' AND COLUMN_NAME='nombre'")
                .arg(m_destino)),
        QStringLiteral("latin1_swedish_ci"));

    // Functions and procedures work in the destination, on its own tables.
    EXPECT_EQ(
        m_cliente->valor(QStringLiteral("SELECT %1.doble_de(21)").arg(ClienteRaiz::id(m_destino))),
        QStringLiteral("42"));
    m_cliente->ejecutar(QStringLiteral("DELETE FROM %1.Mayus").arg(ClienteRaiz::id(m_destino)));
    // The rows of pedidos go first because they refer to clientes. The deletes print nothing, so
    // the first line of output is the SELECT. Three customers less number 7 leave 2, while the
    // source still has 3, which proves that the procedure counts the destination's table.
    EXPECT_EQ(
        m_cliente->valor(QStringLiteral("DELETE FROM %1.pedidos; DELETE FROM %1.clientes "
                                        "WHERE id = 7; CALL %1.contar_clientes(@n); SELECT @n")
                             .arg(ClienteRaiz::id(m_destino))),
        QStringLiteral("2"));

    EXPECT_EQ(m_cliente->fotografia(m_origen), antes);
}

TEST_F(PruebaCopia, EstructuraYDatosSigueLosPasosEnOrden)
{
    copiar(true, true);
    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());

    // The walk order is taken from the run itself and checked only as a set of names. The expected
    // sequence below is then built on that order, so the test does not depend on how the server
    // lists its tables.
    const QStringList orden = tablasRecorridas(m_ui.mensajes(), QStringLiteral("Tabla "));
    ASSERT_EQ(QSet<QString>(orden.begin(), orden.end()),
              QSet<QString>(tablasDelOrigen.begin(), tablasDelOrigen.end()));

    // The start: question, window off, settings, hourglass, connect, collations.
    ASSERT_GE(m_ui.eventos.size(), 6u);
    EXPECT_EQ(m_ui.eventos[0].tipo, Tipo::Pregunta);
    EXPECT_EQ(m_ui.eventos[0].texto, confirmacion);
    // The default answer is No, so closing or skipping the question must not start an irreversible
    // copy.
    EXPECT_EQ(m_ui.eventos[0].porOmision, Respuesta::No);
    EXPECT_EQ(m_ui.eventos[1].tipo, Tipo::Deshabilitar);
    EXPECT_EQ(m_ui.eventos[2].tipo, Tipo::RelojDeArena);
    EXPECT_EQ(m_ui.eventos[3].texto, QStringLiteral("Conectando ..."));
    EXPECT_EQ(m_ui.eventos[4].texto, QStringLiteral("Preparando Collates .."));

    // From the opening of the databases to the end, messages and yields.
    std::vector<std::pair<Tipo, QString>> esperados;
    const auto mensaje = [&](const QString &t) { esperados.emplace_back(Tipo::Mensaje, t); };
    const auto ceder = [&] { esperados.emplace_back(Tipo::Ceder, QString()); };
    mensaje(QStringLiteral("Accediendo a las bases .."));
    mensaje(QStringLiteral("Copiando estructura de tablas "));
    for (const QString &t : orden) {
        mensaje(QStringLiteral("Tabla ") + t);
        mensaje(QStringLiteral("Creando estrutura de Tabla ") + t);
        ceder();
    }
    mensaje(QStringLiteral("Copiando funciones "));
    mensaje(QStringLiteral("Funcion doble_de"));
    ceder();
    mensaje(QStringLiteral("Copiando procedimientos "));
    mensaje(QStringLiteral("Procedure contar_clientes"));
    ceder();
    mensaje(QStringLiteral("Copiando datos "));
    // The two tables a foreign key joins are emptied first, the child first.
    const QStringList unidas = {QStringLiteral("pedidos"), QStringLiteral("clientes")};
    // All the joined tables are emptied before the walk starts. Deleting from clientes while
    // pedidos still refers to it would be refused by the foreign key.
    for (const QString &t : unidas)
        mensaje(QStringLiteral("Eliminando datos previos  ") + t);
    for (const QString &t : orden) {
        mensaje(QStringLiteral("Copiando datos de la tabla ") + t);
        mensaje(QStringLiteral("Validando existencia en el destino ") + t);
        // A joined table was already emptied above, so its delete message must not appear a second
        // time during the walk.
        if (!unidas.contains(t))
            mensaje(QStringLiteral("Eliminando datos previos  ") + t);
        mensaje(QStringLiteral("Obteniendo columnas del destino ") + t);
        mensaje(QStringLiteral("Insertando datos ") + t);
        ceder();
    }
    // The cursor and the window are restored before the final box is shown.
    esperados.emplace_back(Tipo::CursorNormal, QString());
    esperados.emplace_back(Tipo::Habilitar, QString());
    esperados.emplace_back(Tipo::Advertencia, terminado);

    std::vector<std::pair<Tipo, QString>> vistos;
    bool dentro = false;
    // Skips everything before the databases are opened, because the number of collation messages
    // in between depends on the server. Once dentro is true it stays true to the last event.
    for (const auto &e : m_ui.eventos) {
        dentro = dentro || e.texto == QStringLiteral("Accediendo a las bases ..");
        if (dentro)
            vistos.emplace_back(e.tipo, e.texto);
    }
    EXPECT_EQ(vistos, esperados);
}

TEST_F(PruebaCopia, SoloDatosRellenaLasTablasComunesSinCrearNada)
{
    prepararDestinoConTablas();
    // Row 99 does not exist in the source and must be gone afterwards. Dropping pedidos makes it a
    // table that the destination lacks.
    m_cliente->ejecutar(QStringLiteral("INSERT INTO %1.clientes (id, nombre) VALUES (99, 'Vieja'); "
                                       "DROP TABLE %1.pedidos")
                            .arg(ClienteRaiz::id(m_destino)));

    copiar(false, true);

    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
    EXPECT_EQ(filas(m_destino, QStringLiteral("clientes")),
              filas(m_origen, QStringLiteral("clientes")));
    EXPECT_EQ(filas(m_destino, QStringLiteral("raro`nombre")),
              filas(m_origen, QStringLiteral("raro`nombre")));

    // No object scripted: the function stays absent.
    EXPECT_FALSE(huboMensaje(QStringLiteral("Copiando estructura de tablas ")));
    EXPECT_FALSE(huboMensaje(QStringLiteral("Copiando funciones ")));
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.ROUTINES "
                                              "WHERE ROUTINE_SCHEMA='%1'")
                                   .arg(m_destino)),
              QStringLiteral("0"));

    // A table the destination lacks is skipped after its check, silently.
    EXPECT_TRUE(huboMensaje(QStringLiteral("Validando existencia en el destino pedidos")));
    EXPECT_FALSE(huboMensaje(QStringLiteral("Eliminando datos previos  pedidos")));
    // A name that differs only in letter case counts as missing.
    EXPECT_TRUE(huboMensaje(QStringLiteral("Validando existencia en el destino Mayus")));
    EXPECT_FALSE(huboMensaje(QStringLiteral("Eliminando datos previos  Mayus")));
    // The destination's mayus keeps its own row, 40, since the walk looked for Mayus and took no
    // other spelling for it.
    EXPECT_EQ(filas(m_destino, QStringLiteral("mayus")), QStringLiteral("40\n"));
    EXPECT_EQ(m_ui.cuadros().size(), 2u); // the confirmation and "Proceso terminado"
}

TEST_F(PruebaCopia, SoloEstructuraCreaObjetosVacios)
{
    copiar(true, false);

    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
    for (const QString &tabla : tablasDelOrigen)
        EXPECT_EQ(filas(m_destino, tabla), QString()) << tabla.toStdString();
    EXPECT_EQ(
        m_cliente->valor(QStringLiteral("SELECT %1.doble_de(4)").arg(ClienteRaiz::id(m_destino))),
        QStringLiteral("8"));
    // The procedure was created and runs, and it counts 0 because the copied clientes table has no
    // rows.
    EXPECT_EQ(m_cliente->valor(QStringLiteral("CALL %1.contar_clientes(@n); SELECT @n")
                                   .arg(ClienteRaiz::id(m_destino))),
              QStringLiteral("0"));
    EXPECT_FALSE(huboMensaje(QStringLiteral("Copiando datos ")));
}

TEST_F(PruebaCopia, NingunaCasillaSoloConectaCargaYAbre)
{
    const QString antes = m_cliente->fotografia(m_destino);

    copiar(false, false);

    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
    QStringList esperados = {QStringLiteral("Conectando ..."),
                             QStringLiteral("Preparando Collates ..")};
    // Starts at 2 because the entry in position 1 is added without a status message.
    for (qsizetype i = 2; i <= m_colCollates.Count(); ++i)
        esperados.append(QStringLiteral("Collate") + m_colCollates.Item(i));
    esperados.append(QStringLiteral("Accediendo a las bases .."));
    EXPECT_EQ(m_ui.mensajes(), esperados);
    EXPECT_EQ(m_cliente->fotografia(m_destino), antes);
    EXPECT_TRUE(m_oServidor && m_oServidor->Connected());
}

// --- Confirmation and settings ----------------------------------------------

TEST_F(PruebaCopia, NoEnLaConfirmacionNoCambiaNada)
{
    // Old values that a run would overwrite. If they are still there afterwards, answering No came
    // before the settings were saved.
    m_configuracion->escribir(QStringLiteral("origen"), QStringLiteral("base"),
                              QStringLiteral("anterior"));
    m_configuracion->escribir(QStringLiteral("conexion"), QStringLiteral("server"),
                              QStringLiteral("previo"));
    // An existing server object is put in place so that the pointer comparison below can show that
    // it was not replaced.
    const auto servidorPrevio = SQLServer::create();
    m_oServidor = servidorPrevio;
    const QString antes = m_cliente->fotografia(m_destino);

    copiar(true, true, {Respuesta::No});

    ASSERT_EQ(m_ui.eventos.size(), 1u);
    EXPECT_EQ(m_ui.eventos[0].tipo, Tipo::Pregunta);
    EXPECT_EQ(m_ui.eventos[0].texto, confirmacion);
    EXPECT_EQ(m_oServidor, servidorPrevio);
    EXPECT_EQ(m_colCollates.Count(), 0);
    // A second object over the same location reads what was really stored, and not what
    // m_configuracion may still hold in memory.
    Configuracion relectura(m_ubicacion);
    EXPECT_EQ(relectura.leer(QStringLiteral("origen"), QStringLiteral("base")),
              QStringLiteral("anterior"));
    EXPECT_EQ(relectura.leer(QStringLiteral("conexion"), QStringLiteral("server")),
              QStringLiteral("previo"));
    EXPECT_EQ(relectura.leer(QStringLiteral("destino"), QStringLiteral("base")), QString());
    EXPECT_EQ(m_cliente->fotografia(m_destino), antes);
}

TEST_F(PruebaCopia, LaConfirmacionSinRespuestaEsNo)
{
    // With no answer queued the question yields its default. The run must end there exactly as
    // after an explicit No, before a server object is created.
    copiar(true, true, {});
    ASSERT_EQ(m_ui.eventos.size(), 1u);
    EXPECT_EQ(m_ui.eventos[0].porOmision, Respuesta::No);
    EXPECT_EQ(m_oServidor, nullptr);
}

TEST_F(PruebaCopia, LaCorridaGuardaLosCincoCampos)
{
    copiar(false, false);
    Configuracion relectura(m_ubicacion);
    EXPECT_EQ(relectura.leer(QStringLiteral("conexion"), QStringLiteral("server")),
              servidorPrueba().servidor);
    EXPECT_EQ(relectura.leer(QStringLiteral("conexion"), QStringLiteral("usuario")),
              servidorPrueba().usuario);
    EXPECT_EQ(relectura.leer(QStringLiteral("conexion"), QStringLiteral("contrasena")),
              servidorPrueba().contrasena);
    EXPECT_EQ(relectura.leer(QStringLiteral("origen"), QStringLiteral("base")), m_origen);
    // The section is asked for as "Destino" here and as "destino" in the failure cases. Both
    // spellings must lead to the same stored value.
    EXPECT_EQ(relectura.leer(QStringLiteral("Destino"), QStringLiteral("base")), m_destino);
    // The password never reaches the file in clear.
    QFile archivo(m_ubicacion.archivo);
    ASSERT_TRUE(archivo.open(QIODevice::ReadOnly));
    EXPECT_FALSE(archivo.readAll().contains(servidorPrueba().contrasena.toUtf8()));
}

// --- Failure paths of the run -----------------------------------------------

struct CasoFalla
{
    // GoogleTest finds this function by its argument type and prints the case's name in reports
    // instead of the raw bytes of the struct.
    friend void PrintTo(const CasoFalla &caso, std::ostream *os) { *os << caso.nombre; }
    const char *nombre;
    // Prepares the case on the fixture (names, destination content, failing engine).
    std::function<void(PruebaCopia &)> preparar;
    bool estructura;
    bool datos;
    QString errorContiene; // empty: any non-empty description
    // The last status message shown, which tells at which step the run stopped.
    QString ultimoMensaje;
};

// Makes the fixture's members public, so that the lambdas in the case table, which are not part of
// the class, can set up a case. They receive a PruebaCopia reference because CasoFalla is declared
// before this class, and cast it down. The cast is valid because the test passes itself to
// preparar.
class FallaDeLaCorrida : public PruebaCopia, public ::testing::WithParamInterface<CasoFalla>
{
public:
    using PruebaCopia::fallarEn;
    using PruebaCopia::m_cliente;
    using PruebaCopia::m_destino;
    using PruebaCopia::m_opciones;
    using PruebaCopia::m_origen;
    using PruebaCopia::m_ui;
    using PruebaCopia::prepararDestinoConTablas;
};

TEST_P(FallaDeLaCorrida, TerminaConElCuadroDeErrorYLaVentanaHabilitada)
{
    const CasoFalla &caso = GetParam();
    // Must run before the names are read below, since a case may change them. The expected
    // settings are the names as the user would have typed them, wrong ones included.
    caso.preparar(*this);
    const QString textoOrigen = m_ui.textoOrigen;
    const QString textoDestino = m_ui.textoDestino;
    // Uses m_origen and not the text of the interface, which in one case names a database that
    // does not exist.
    const QString origenAntes = m_cliente->fotografia(m_origen);

    copiar(caso.estructura, caso.datos);

    const QStringList errores = m_ui.textos(Tipo::Error);
    ASSERT_EQ(errores.size(), 1);
    if (caso.errorContiene.isEmpty())
        EXPECT_FALSE(errores.first().isEmpty());
    else
        EXPECT_TRUE(errores.first().contains(caso.errorContiene)) << errores.first().toStdString();
    EXPECT_FALSE(m_ui.textos(Tipo::Advertencia).contains(terminado));
    // The error must be the last box, so the message of a finished run cannot follow it.
    EXPECT_EQ(m_ui.cuadros().back().tipo, Tipo::Error);

    // After the box: normal cursor, then the window back; nothing else.
    ASSERT_GE(m_ui.eventos.size(), 3u);
    const auto n = m_ui.eventos.size();
    EXPECT_EQ(m_ui.eventos[n - 3].tipo, Tipo::Error);
    EXPECT_EQ(m_ui.eventos[n - 2].tipo, Tipo::CursorNormal);
    EXPECT_EQ(m_ui.eventos[n - 1].tipo, Tipo::Habilitar);
    EXPECT_TRUE(m_ui.ventanaHabilitada);
    EXPECT_EQ(m_ui.ultimoMensaje(), caso.ultimoMensaje);

    Configuracion relectura(m_ubicacion);
    // The settings are saved before the connection is tried, so even a failed login leaves its
    // values stored, the wrong password among them.
    EXPECT_EQ(relectura.leer(QStringLiteral("conexion"), QStringLiteral("server")),
              m_opciones.conexion.servidor);
    EXPECT_EQ(relectura.leer(QStringLiteral("conexion"), QStringLiteral("usuario")),
              m_opciones.conexion.usuario);
    EXPECT_EQ(relectura.leer(QStringLiteral("conexion"), QStringLiteral("contrasena")),
              m_opciones.conexion.contrasena);
    EXPECT_EQ(relectura.leer(QStringLiteral("origen"), QStringLiteral("base")), textoOrigen);
    EXPECT_EQ(relectura.leer(QStringLiteral("destino"), QStringLiteral("base")), textoDestino);

    EXPECT_EQ(m_cliente->fotografia(m_origen), origenAntes);
}

INSTANTIATE_TEST_SUITE_P(
    Copia, FallaDeLaCorrida,
    ::testing::Values(
        CasoFalla{"conexion_fallida",
                  [](PruebaCopia &p) {
                      static_cast<FallaDeLaCorrida &>(p).m_opciones.conexion.contrasena =
                          QStringLiteral("no-es-la-contrasena");
                  },
                  true, true, QStringLiteral("Access denied for user"),
                  QStringLiteral("Conectando ...")},
        CasoFalla{"base_de_origen_desconocida",
                  [](PruebaCopia &p) {
                      auto &f = static_cast<FallaDeLaCorrida &>(p);
                      f.m_ui.textoOrigen = f.m_origen + QStringLiteral("_no_existe");
                  },
                  true, true, QStringLiteral("Unknown database"),
                  QStringLiteral("Accediendo a las bases ..")},
        CasoFalla{"base_de_destino_desconocida",
                  [](PruebaCopia &p) {
                      auto &f = static_cast<FallaDeLaCorrida &>(p);
                      // Differs from the real name in letter case alone. The server must treat it
                      // as an unknown database and not open the existing one.
                      f.m_ui.textoDestino = f.m_destino.toUpper();
                  },
                  true, true, QStringLiteral("Unknown database"),
                  QStringLiteral("Accediendo a las bases ..")},
        CasoFalla{
            "nombre_de_destino_vacio",
            [](PruebaCopia &p) { static_cast<FallaDeLaCorrida &>(p).m_ui.textoDestino.clear(); },
            true, true, QString(), QStringLiteral("Accediendo a las bases ..")},
        CasoFalla{"script_que_el_destino_rechaza",
                  // A view under the table's name is refused before any
                  // change: the server's refusal of the script itself is made.
                  [](PruebaCopia &p) {
                      // The failure is tied to the text of the script, so it strikes when pedidos
                      // is created, wherever that table falls in the walk.
                      static_cast<FallaDeLaCorrida &>(p).fallarEn(
                          {{MotorQueFalla::Llamada::Lote, 1,
                            QStringLiteral("CREATE TABLE `pedidos`")}});
                  },
                  true, true, MotorQueFalla::TextoFalla,
                  QStringLiteral("Creando estrutura de Tabla pedidos")},
        CasoFalla{"script_que_no_se_obtiene",
                  [](PruebaCopia &p) {
                      // The procedure is announced before its script is fetched, so its name is
                      // the last message although nothing was created for it.
                      static_cast<FallaDeLaCorrida &>(p).fallarEn(
                          {{MotorQueFalla::Llamada::ScriptProcedure, 1,
                            QStringLiteral("contar_clientes")}});
                  },
                  true, true, MotorQueFalla::TextoFalla,
                  QStringLiteral("Procedure contar_clientes")},
        CasoFalla{"borrado_que_el_destino_rechaza",
                  [](PruebaCopia &p) {
                      auto &f = static_cast<FallaDeLaCorrida &>(p);
                      f.prepararDestinoConTablas();
                      // The row is needed for the case to work: a row trigger fires once for each
                      // deleted row, and on an empty table the DELETE would succeed without
                      // reaching the SIGNAL.
                      f.m_cliente->ejecutar(
                          QStringLiteral(
                              "USE %1; INSERT INTO clientes (id, nombre) VALUES (1, 'x');"
                              "CREATE TRIGGER no_borrar BEFORE DELETE ON clientes FOR EACH ROW "
                              "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no se borra';")
                              .arg(ClienteRaiz::id(f.m_destino)));
                  },
                  false, true, QStringLiteral("no se borra"),
                  QStringLiteral("Eliminando datos previos  clientes")},
        CasoFalla{"tablas_del_origen_ilegibles",
                  [](PruebaCopia &p) {
                      auto &f = static_cast<FallaDeLaCorrida &>(p);
                      // The source's table list is read after the phase is announced and before
                      // any table is, so "Copiando datos " remains the last message.
                      f.fallarEn({{MotorQueFalla::Llamada::Tables, 1, f.m_origen}});
                  },
                  false, true, MotorQueFalla::TextoFalla, QStringLiteral("Copiando datos ")}),
    [](const ::testing::TestParamInfo<CasoFalla> &info) { return std::string(info.param.nombre); });

TEST_F(PruebaCopia, ElScriptRechazadoDejaCreadoLoAnterior)
{
    fallarEn({{MotorQueFalla::Llamada::Lote, 1, QStringLiteral("CREATE TABLE `pedidos`")}});
    copiar(true, true);
    ASSERT_EQ(m_ui.textos(Tipo::Error).size(), 1);
    // Nothing is undone after the rejection: clientes, created before pedidos, is still there. The
    // phases that follow are not reached.
    EXPECT_EQ(
        m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                        "TABLE_SCHEMA='%1' AND TABLE_NAME='clientes'")
                             .arg(m_destino)),
        QStringLiteral("1"));
    EXPECT_FALSE(huboMensaje(QStringLiteral("Copiando funciones ")));
}

// --- copiarTabla's question ---------------------------------------------------

class PreguntaDeCopiarTabla : public PruebaCopia
{
protected:
    // The destination's clientes has a column the source lacks: its insert fails.
    void prepararInsercionFallida()
    {
        prepararDestinoConTablas();
        // The insert takes its column list from the destination, so the SELECT asks the source for
        // extra and the server refuses it. Row 50 is there to show that the table had already been
        // emptied when that happened.
        m_cliente->ejecutar(QStringLiteral("USE %1; ALTER TABLE clientes ADD COLUMN extra INT; "
                                           "INSERT INTO clientes (id, nombre) VALUES (50, 'x');")
                                .arg(ClienteRaiz::id(m_destino)));
    }

    // An ASSERT inside this helper leaves the helper but not the test that called it, so the
    // calling test goes on with its own checks.
    void esperarPregunta()
    {
        const auto cuadros = m_ui.cuadros();
        ASSERT_GE(cuadros.size(), 2u);
        // Box 0 is the confirmation that opens the run, so the question about the table is box 1.
        // Its default is Si, the opposite of the confirmation.
        const auto &pregunta = cuadros[1];
        EXPECT_EQ(pregunta.tipo, Tipo::Pregunta);
        EXPECT_EQ(pregunta.porOmision, Respuesta::Si);
        const QString inicio = QStringLiteral("Ocurrio un error al copiar la tabla clientes ");
        EXPECT_TRUE(pregunta.texto.startsWith(inicio)) << pregunta.texto.toStdString();
        EXPECT_TRUE(pregunta.texto.endsWith(QStringLiteral(", desea continuar")));
        EXPECT_TRUE(pregunta.texto.contains(QStringLiteral("Unknown column 'extra'")));
        // The table stays as the failed statement left it: emptied.
        EXPECT_EQ(filas(m_destino, QStringLiteral("clientes")), QString());
    }
};

TEST_F(PreguntaDeCopiarTabla, SiSigueConLaTablaSiguiente)
{
    prepararInsercionFallida();
    // The first answer goes to the opening confirmation and the second to the question about
    // clientes.
    copiar(false, true, {Respuesta::Si, Respuesta::Si});
    esperarPregunta();
    EXPECT_EQ(filas(m_destino, QStringLiteral("pedidos")),
              filas(m_origen, QStringLiteral("pedidos")));
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
}

TEST_F(PreguntaDeCopiarTabla, NoTerminaLaFaseSinFallarLaCorrida)
{
    prepararInsercionFallida();
    copiar(false, true, {Respuesta::Si, Respuesta::No});
    esperarPregunta();
    // The table ends up empty because the walk stops before its insert. The missing message below
    // confirms that pedidos comes after clientes and was not started.
    EXPECT_EQ(filas(m_destino, QStringLiteral("pedidos")), QString());
    EXPECT_FALSE(huboMensaje(QStringLiteral("Copiando datos de la tabla pedidos")));
    // The walk is left at once: no yield after the refused table.
    ASSERT_FALSE(m_ui.eventos.empty());
    // The search starts at the second event to pass over the opening confirmation, which is also a
    // Pregunta.
    const auto pregunta = std::find_if(m_ui.eventos.begin() + 1, m_ui.eventos.end(),
                                       [](const auto &e) { return e.tipo == Tipo::Pregunta; });
    ASSERT_NE(pregunta, m_ui.eventos.end());
    EXPECT_EQ((pregunta + 1)->tipo, Tipo::CursorNormal);
    // Answering No ends the data phase but does not count as a failure: the run closes with its
    // usual message and without an error box.
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_TRUE(m_ui.ventanaHabilitada);
}

TEST_F(PruebaCopia, ColumnasIlegiblesDanUnaListaVaciaYLaPregunta)
{
    prepararDestinoConTablas();
    // The failed read is reported in a box of its own and leaves an empty column list. The insert
    // built from it fails in turn, which brings up the question. That gives four boxes:
    // confirmation, notice, question and end.
    fallarEn({{MotorQueFalla::Llamada::Columns, 1, QStringLiteral("clientes")}});

    copiar(false, true, {Respuesta::Si, Respuesta::Si});

    const auto cuadros = m_ui.cuadros();
    ASSERT_GE(cuadros.size(), 4u);
    EXPECT_EQ(cuadros[1].tipo, Tipo::Aceptar);
    EXPECT_EQ(cuadros[1].texto,
              QStringLiteral("Error al obtener las columnas de la tabla clientes"));
    EXPECT_EQ(cuadros[2].tipo, Tipo::Pregunta);
    EXPECT_TRUE(cuadros[2].texto.startsWith(
        QStringLiteral("Ocurrio un error al copiar la tabla clientes ")));
    EXPECT_EQ(cuadros[3].texto, terminado);
    EXPECT_EQ(filas(m_destino, QStringLiteral("pedidos")),
              filas(m_origen, QStringLiteral("pedidos")));
}

// --- The statements of the data phase ----------------------------------------

TEST_F(PruebaCopia, LasSentenciasDejanFueraLoQueLlenaElServidor)
{
    prepararDestinoConTablas();
    // No failure is asked for here. The engine is wrapped just to record the insert batches, and
    // the list it returns fills up while copiar runs.
    const auto lotes = fallarEn({});

    copiar(false, true);

    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    const QString d = ClienteRaiz::id(m_destino);
    const QString o = ClienteRaiz::id(m_origen);
    // Keyed by destination table, so the checks do not depend on the walk order. A second batch
    // for the same table would overwrite the first, which is why the total is checked at the end.
    std::map<QString, std::pair<QString, bool>> porDestino;
    for (const auto &lote : *lotes)
        porDestino[lote.destino] = {lote.sentencia, lote.conIdentidad};

    // The TIMESTAMP is copied; the generated columns are left to the server; the
    // auto-increment key asks for the engine's identity batch.
    EXPECT_EQ(
        porDestino[d + QStringLiteral(".`clientes`")],
        std::make_pair(QStringLiteral("INSERT INTO %1.`clientes` (`id`,`nombre`,`alta`,`cantidad`) "
                                      "SELECT `id`,`nombre`,`alta`,`cantidad` FROM %2.`clientes`")
                           .arg(d, o),
                       true));
    // A backtick inside a table or column name is doubled on both sides of the statement. The
    // table has no auto-increment key, so no identity batch is asked for.
    EXPECT_EQ(porDestino[d + QStringLiteral(".`raro``nombre`")],
              std::make_pair(QStringLiteral("INSERT INTO %1.`raro``nombre` (`col``x`,`y z`) SELECT "
                                            "`col``x`,`y z` FROM %2.`raro``nombre`")
                                 .arg(d, o),
                             false));
    EXPECT_EQ(porDestino[d + QStringLiteral(".`pedidos`")].second, false);
    // The source has four tables but three are filled: Mayus finds no table of that exact name in
    // the destination and gets no statement.
    EXPECT_EQ(lotes->size(), 3u);
}

// --- Collations ---------------------------------------------------------------

TEST_F(PruebaCopia, SegundaCorridaReconstruyeLosCollatesDesdeVacio)
{
    // A leftover entry that must be gone after the first run, which shows that the collection is
    // emptied before it is loaded.
    m_colCollates.Add(QStringLiteral("basura"), QStringLiteral("basura"));
    const int delServidor =
        m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.COLLATIONS"))
            .toInt();
    // Stops the test if the count could not be read, since toInt would then give 0 and the
    // comparisons below would mean little.
    ASSERT_GT(delServidor, 100);

    for (int corrida = 1; corrida <= 2; ++corrida) {
        copiar(false, false);
        ASSERT_EQ(m_colCollates.Count(), delServidor + 1) << "corrida " << corrida;
        EXPECT_EQ(m_colCollates.Item(1), QString::fromUtf16(CollateCompatibilidad));
        EXPECT_FALSE(existeClave(m_colCollates, QStringLiteral("basura")));
        QSet<QString> distintos;
        // Lowercased because the collection's keys ignore letter case: two entries that differ in
        // case alone would count as one here and make the sizes differ.
        for (qsizetype i = 1; i <= m_colCollates.Count(); ++i)
            distintos.insert(m_colCollates.Item(i).toLower());
        EXPECT_EQ(distintos.size(), m_colCollates.Count());
    }
    // The recorder keeps the events of both runs, so the closing message appears once for each.
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), (QStringList{terminado, terminado}));
}

TEST_F(PruebaCopia, CargarCollatesFallidoAvisaYLaCorridaSigueConLasClausulas)
{
    fallarEn({{MotorQueFalla::Llamada::ExecuteWithResults, 1, QString()}});

    copiar(true, true);

    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList{MotorQueFalla::TextoFalla});
    // Not even the compatibility entry of position 1 is left after the failure.
    EXPECT_EQ(m_colCollates.Count(), 0);
    const QStringList mensajes = m_ui.mensajes();
    ASSERT_GE(mensajes.size(), 3);
    EXPECT_EQ(mensajes[1], QStringLiteral("Preparando Collates .."));
    // Opening the databases follows directly after the collations are announced, with no "Collate"
    // message in between, so the run went on without loading any.
    EXPECT_EQ(mensajes[2], QStringLiteral("Accediendo a las bases .."));
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
    // With an empty catalogue every clause names an unknown collation and stays.
    EXPECT_TRUE(crearTabla(m_destino, QStringLiteral("clientes")).contains("COLLATE latin1_bin"));
    EXPECT_EQ(filas(m_destino, QStringLiteral("clientes")),
              filas(m_origen, QStringLiteral("clientes")));
}

// --- Copying a database onto itself --------------------------------------------

TEST_F(PruebaCopia, LaMismaBaseSeRechazaAntesDeCualquierCambio)
{
    m_ui.textoDestino = m_origen;
    const QString antes = m_cliente->fotografia(m_origen);

    copiar(true, true);

    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    const auto n = m_ui.eventos.size();
    // The last four events are read from the end, because the number of collation messages before
    // them depends on the server.
    ASSERT_GE(n, 4u);
    EXPECT_EQ(m_ui.eventos[n - 4].texto, QStringLiteral("Accediendo a las bases .."));
    EXPECT_EQ(m_ui.eventos[n - 3].tipo, Tipo::Advertencia);
    EXPECT_EQ(m_ui.eventos[n - 3].texto,
              QStringLiteral("La base de datos de origen y la de destino son la misma"));
    EXPECT_EQ(m_ui.eventos[n - 2].tipo, Tipo::CursorNormal);
    EXPECT_EQ(m_ui.eventos[n - 1].tipo, Tipo::Habilitar);
    EXPECT_TRUE(m_ui.ventanaHabilitada);
    EXPECT_EQ(m_cliente->fotografia(m_origen), antes);
}

TEST_F(PruebaCopia, LaMismaBaseNoEjecutaNadaEnElla)
{
    m_ui.textoDestino = m_origen;
    // Both failures serve as traps: if the run executed a statement or scripted a table, an error
    // box would appear. The empty error list shows that it stopped before either call.
    fallarEn({{MotorQueFalla::Llamada::ExecuteImmediate, 1, QString()},
              {MotorQueFalla::Llamada::ScriptTable, 1, QString()}});
    copiar(true, true);
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(
        m_ui.textos(Tipo::Advertencia),
        QStringList{QStringLiteral("La base de datos de origen y la de destino son la misma")});
}

// --- The text patches of function and procedure scripts ------------------------

TEST_F(PruebaCopia, LosParchesDeTextoCambianFuncionesYProcedimientos)
{
    // The pieces of text that the patches look for stand inside string literals, so calling the
    // copied routines shows what was changed. DELIMITER is a command of the client and is needed
    // because the procedure's body contains semicolons of its own.
    m_cliente->ejecutar(QStringLiteral(R"(USE %1;
CREATE FUNCTION texto_de() RETURNS VARCHAR(40) DETERMINISTIC RETURN 'xASBEGINx XCUREND sp_precioas';
DELIMITER //
CREATE PROCEDURE mi_sp_precioasunto(OUT s VARCHAR(30))
BEGIN
  SET s = CONCAT('XCUREND', '|ASBEGIN');
END//
DELIMITER ;
)")
                            .arg(ClienteRaiz::id(m_origen)));

    copiar(true, false);

    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    const QString d = ClienteRaiz::id(m_destino);
    // A function's script gets only the first patch.
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT %1.texto_de()").arg(d)),
              QStringLiteral("xAS BEGINx XCUREND sp_precioas"));
    // "sp_precioas" is replaced inside the longer name as well.
    EXPECT_TRUE(huboMensaje(QStringLiteral("Procedure mi_sp_precioasunto")));
    // Both changes show in one call. The name became "mi_sp_precio asunto", with a blank in it,
    // and therefore needs backticks. In the body, "XCUREND" became "XCUR END" and "|ASBEGIN"
    // became "|AS BEGIN".
    EXPECT_EQ(
        m_cliente->valor(QStringLiteral("CALL %1.`mi_sp_precio asunto`(@s); SELECT @s").arg(d)),
        QStringLiteral("XCUR END|AS BEGIN"));
}

// --- existeTabla ------------------------------------------------------------------

TEST_F(PruebaCopia, UnaFallaAlBuscarLaTablaEnElDestinoLaSaltaEnSilencio)
{
    prepararDestinoConTablas();
    // Makes the first reading of the destination's table list fail. The table being looked up then
    // counts as missing and is skipped like any other that the destination lacks.
    fallarEn({{MotorQueFalla::Llamada::Tables, 1, m_destino}});

    copiar(false, true);

    EXPECT_EQ(m_ui.cuadros().size(), 2u); // the confirmation and "Proceso terminado"
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
    // The first table walked is the one whose lookup failed: checked, never emptied.
    const QStringList orden =
        tablasRecorridas(m_ui.mensajes(), QStringLiteral("Copiando datos de la tabla "));
    ASSERT_EQ(orden.size(), tablasDelOrigen.size());
    EXPECT_TRUE(huboMensaje(QStringLiteral("Validando existencia en el destino ") + orden.first()));
    EXPECT_FALSE(huboMensaje(QStringLiteral("Eliminando datos previos  ") + orden.first()));
    // Later lookups work again, so clientes is emptied as usual. The second condition covers a
    // walk that starts with clientes, which is then the skipped table itself.
    EXPECT_TRUE(huboMensaje(QStringLiteral("Eliminando datos previos  clientes")) ||
                orden.first() == "clientes");
}

// --- A settings store that cannot be written ------------------------------------

TEST_F(PruebaCopia, AjustesQueNoSeGuardanTerminanConElCuadroDeError)
{
    // The store's folder would have to be made inside a plain file.
    QFile estorbo(m_carpeta.filePath(QStringLiteral("archivo")));
    ASSERT_TRUE(estorbo.open(QIODevice::WriteOnly));
    estorbo.close();
    Configuracion::Ubicacion imposible = m_ubicacion;
    // The path treats the plain file "archivo" as a folder, so the store can neither create the
    // folder nor write inside it.
    imposible.archivo = m_carpeta.filePath(QStringLiteral("archivo/orveldata.ini"));
    Configuracion configuracion(imposible);
    m_ui.respuestas = {Respuesta::Si};

    // Called directly and not through copiar, because the run has to use this configuration in
    // place of the fixture's own.
    copiarBaseDeDatos(m_oServidor, m_colCollates, m_opciones, m_ui, configuracion);

    std::vector<Tipo> tipos;
    for (const auto &e : m_ui.eventos)
        tipos.push_back(e.tipo);
    // There is no hourglass event and no "Conectando ..." message: saving the settings comes right
    // after the window is disabled, and its failure ends the run there. The window is still
    // enabled again, and no server object is created.
    EXPECT_EQ(tipos, (std::vector<Tipo>{Tipo::Pregunta, Tipo::Deshabilitar, Tipo::Error,
                                        Tipo::CursorNormal, Tipo::Habilitar}));
    ASSERT_EQ(m_ui.textos(Tipo::Error).size(), 1);
    EXPECT_FALSE(m_ui.textos(Tipo::Error).first().isEmpty());
    EXPECT_EQ(m_oServidor, nullptr);
}
