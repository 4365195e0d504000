/*
 * Runs whole-database copies against a MariaDB server and compares what the source and the
 * destination then hold: triggers, views, sequences, events, routines and rows. A fixture's SetUp
 * rebuilds both databases with SQL sent through m_cliente, the test calls copiar, and the checks
 * read the server again together with the events the run left in m_ui. Those events pile up from
 * one run to the next, so a test that runs more than once clears them before the run it is about
 * to judge. Failures come from engines wrapped around the real one, through fallarEn or a replaced
 * engine factory. The last part needs no copy: it feeds SQL texts to the mariadb functions and
 * compares the text or the names that come back.
 */
#include "CopiaComun.h"

#include "DisparadoresQuitados.h"
#include "MariaDbEngine.h"
#include "MariaDbDialect.h"
#include "MotorEnvoltorio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The text of the warning that closes a completed run. The tests compare it as a list of one
// element, so a second warning beside it fails them as well.
const QString terminado = QStringLiteral("Proceso terminado");

// The whole-database shapes: a view calling a function, a view reading that
// view and naming its own database, a trigger that writes another table
// (naming its database too), two triggers of one event in an order that is
// not their names', a sequence taken by a default, a disabled-on-copy event.
class PruebaObjetos : public PruebaCopia
{
protected:
    // Builds source and destination afresh for each test, so a test may damage either one. The
    // order inside the script matters: the triggers exist before the rows of pelicula go in, so
    // the source's rows already carry what the triggers did to them.
    void SetUp() override
    {
        PruebaCopia::SetUp();
        m_cliente->recrear({m_origen, m_destino});
        // marca_a is made after marca_b but PRECEDES it, so each film's marcas reads 'ab'. The
        // later UPDATE sets creada to a fixed past date, and fires nothing because the triggers
        // are for INSERT. A trigger firing during a copy therefore shows: marcas would become
        // 'abab' and creada the present time. The UPDATE of historial leaves two current rows and
        // one old version, and the two rows of boleto take 1000 and 1001 from folio.
        m_cliente->ejecutar(QStringLiteral(R"(USE %1;
CREATE TABLE pelicula (id INT AUTO_INCREMENT PRIMARY KEY, titulo VARCHAR(40) NOT NULL,
  creada DATETIME NOT NULL DEFAULT '2000-01-01 00:00:00', marcas VARCHAR(40) NOT NULL DEFAULT '');
CREATE TABLE pelicula_texto (id INT PRIMARY KEY, titulo VARCHAR(40));
CREATE SEQUENCE folio START WITH 1000 NOCACHE;
CREATE TABLE historial (id INT PRIMARY KEY, v INT) WITH SYSTEM VERSIONING;
INSERT INTO historial VALUES (1, 1), (2, 1);
UPDATE historial SET v = 2 WHERE id = 2;
CREATE TABLE boleto (n INT PRIMARY KEY DEFAULT NEXTVAL(folio), pelicula INT);
CREATE FUNCTION mayusculas(t VARCHAR(40)) RETURNS VARCHAR(40) DETERMINISTIC RETURN UPPER(t);
CREATE VIEW titulos AS SELECT id, mayusculas(titulo) AS titulo FROM pelicula;
CREATE VIEW cartelera AS SELECT t.id, t.titulo, x.titulo AS texto
  FROM titulos AS t JOIN %1.pelicula_texto AS x ON x.id = t.id;
CREATE TRIGGER alta_pelicula AFTER INSERT ON pelicula FOR EACH ROW
  INSERT INTO %1.pelicula_texto (id, titulo) VALUES (NEW.id, NEW.titulo);
CREATE TRIGGER marca_b BEFORE INSERT ON pelicula FOR EACH ROW
  SET NEW.marcas = CONCAT(NEW.marcas, 'b');
CREATE TRIGGER marca_a BEFORE INSERT ON pelicula FOR EACH ROW PRECEDES marca_b
  SET NEW.marcas = CONCAT(NEW.marcas, 'a'), NEW.creada = NOW();
CREATE EVENT limpieza ON SCHEDULE EVERY 1 DAY DO DELETE FROM boleto WHERE n < 0;
INSERT INTO pelicula (titulo) VALUES ('uno'), ('dos'), ('tres');
UPDATE pelicula SET creada = '2010-05-06 07:08:09';
INSERT INTO boleto (pelicula) VALUES (1), (2);
)")
                                .arg(ClienteRaiz::id(m_origen)));
    }

    // The triggers of a database as text, in firing order within each table, moment and event.
    // ACTION_ORDER is part of the text, so two databases give the same string only when each
    // trigger also holds the same position. With no triggers the result is empty, which some tests
    // compare with QString().
    QString disparadores(const QString &base) const
    {
        return m_cliente->ejecutar(
            QStringLiteral("SELECT EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, "
                           "ACTION_ORDER, TRIGGER_NAME FROM information_schema.TRIGGERS WHERE "
                           "TRIGGER_SCHEMA = '%1' ORDER BY 1, 2, 3, 4")
                .arg(base));
    }

    // One run that must end in "Proceso terminado" with nothing asked.
    void copiarSinPreguntas(bool estructura, bool datos)
    {
        // Earlier runs' events would otherwise be counted with this one's. The single question
        // allowed below is the one that opens a run: tests that pass their own answers reply to it
        // with Si before the answer they are about.
        m_ui.eventos.clear();
        copiar(estructura, datos);
        EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
        EXPECT_EQ(m_ui.textos(Tipo::Pregunta).size(), 1) << m_ui.textos(Tipo::Pregunta).join('\n').toStdString();
        EXPECT_TRUE(m_ui.textos(Tipo::Error).isEmpty()) << m_ui.textos(Tipo::Error).join('\n').toStdString();
    }

    // What every run must leave: the structure whole, and (with rows) the
    // source's rows exactly, none written by a trigger during the copy.
    void comprobarCopia(bool conFilas)
    {
        // These checks hold for a run with or without rows. The row checks come after the early
        // return further down, and the last of them write to both databases, so the comparisons of
        // content have to be made before that.
        EXPECT_EQ(disparadores(m_destino), disparadores(m_origen));
        // GROUP_CONCAT joins the states of all the events, so this one comparison also proves that
        // there is exactly one: two would give "DISABLED,DISABLED" and none would give NULL.
        EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT GROUP_CONCAT(STATUS) FROM "
                                                  "information_schema.EVENTS WHERE "
                                                  "EVENT_SCHEMA = '%1'")
                                       .arg(m_destino)),
                  QStringLiteral("DISABLED"));
        for (const char *vista : {"titulos", "cartelera"}) {
            const QString v = QString::fromLatin1(vista);
            // No view of the copy reads the source.
            EXPECT_FALSE(m_cliente
                             ->valor(QStringLiteral("SELECT VIEW_DEFINITION FROM "
                                                    "information_schema.VIEWS WHERE "
                                                    "TABLE_SCHEMA = '%1' AND TABLE_NAME = '%2'")
                                         .arg(m_destino, v))
                             .contains(m_origen))
                << vista;
            if (conFilas) {
                // The views read the copy's tables, so they can match the source's only when the
                // rows were brought too.
                EXPECT_EQ(filas(m_destino, v), filas(m_origen, v)) << vista;
            }
        }
        // A system-versioned table is one again, with its current rows; the
        // report says its history stays behind.
        EXPECT_TRUE(crearTabla(m_destino, QStringLiteral("historial"))
                        .contains(QStringLiteral("WITH SYSTEM VERSIONING")));
        // After a structure-only run there are no rows to compare and no line about the rows of
        // historial to look for.
        if (!conFilas)
            return;
        QString detalles;
        // Keeps the details of the last warning, the one that closes the run and carries the
        // report.
        for (const auto &e : m_ui.eventos)
            if (e.tipo == Tipo::Advertencia)
                detalles = e.detalles;
        // Two rows, although historial also keeps the old version of row 2: the report counts the
        // current rows. The time varies, so the pattern accepts any digits and commas there.
        EXPECT_TRUE(detalles.contains(QRegularExpression(
            QStringLiteral("Tabla historial: 2 filas en [0-9,]+ s; su historial no se copia\n"))))
            << detalles.toStdString();
        // An exact comparison is what shows that no trigger fired while copying: marcas, creada
        // and the rows of pelicula_texto would all differ from the source's, or the insert into
        // pelicula_texto would meet a key already there.
        for (const char *tabla : {"pelicula", "pelicula_texto", "boleto", "historial"})
            EXPECT_EQ(filas(m_destino, QString::fromLatin1(tabla)),
                      filas(m_origen, QString::fromLatin1(tabla)))
                << tabla;

        // Afterwards, the copy's triggers write the copy's tables, in their
        // order, and its sequence goes on past the source's values.
        const QString origenAntes = filas(m_origen, QStringLiteral("pelicula_texto"));
        // The first insert fires the three triggers of the copy. The second leaves out n, so its
        // value has to come from the default, that is, from the copy's own sequence.
        m_cliente->ejecutar(QStringLiteral("INSERT INTO %1.pelicula (titulo) VALUES ('cuatro');"
                                           "INSERT INTO %1.boleto (pelicula) VALUES (4);")
                                .arg(ClienteRaiz::id(m_destino)));
        // 'ab' proves the order, marca_a before marca_b. The join finds the row only if
        // alta_pelicula wrote it into the copy's pelicula_texto; had it written into the source's,
        // the result would be empty.
        EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT CONCAT(p.marcas, ':', x.titulo) FROM "
                                                  "%1.pelicula p JOIN %1.pelicula_texto x "
                                                  "USING (id) WHERE p.titulo = 'cuatro'")
                                       .arg(ClienteRaiz::id(m_destino))),
                  QStringLiteral("ab:cuatro"));
        // The other half of the same check: the source's table did not receive the row.
        EXPECT_EQ(filas(m_origen, QStringLiteral("pelicula_texto")), origenAntes);
        // A sequence created again from its START value would hand out 1000, which the source's
        // rows already hold. The new number has to lie beyond the largest one copied.
        EXPECT_GT(m_cliente
                      ->valor(QStringLiteral("SELECT n FROM %1.boleto WHERE pelicula = 4")
                                  .arg(ClienteRaiz::id(m_destino)))
                      .toLongLong(),
                  m_cliente->valor(QStringLiteral("SELECT MAX(n) FROM %1.boleto")
                                       .arg(ClienteRaiz::id(m_origen)))
                      .toLongLong());
        // A change of the source shows in no view of the copy.
        const QString cartelera = filas(m_destino, QStringLiteral("cartelera"));
        // cartelera shows pelicula_texto.titulo as texto, so a view of the copy that still named
        // the source's table would now show 'otro'.
        m_cliente->ejecutar(QStringLiteral("UPDATE %1.pelicula_texto SET titulo = 'otro'")
                                .arg(ClienteRaiz::id(m_origen)));
        EXPECT_EQ(filas(m_destino, QStringLiteral("cartelera")), cartelera);
        // The source as it was, for the next run.
        m_cliente->ejecutar(QStringLiteral("UPDATE %1.pelicula_texto x JOIN %1.pelicula p "
                                           "USING (id) SET x.titulo = p.titulo")
                                .arg(ClienteRaiz::id(m_origen)));
    }
};

// The four runs share one destination that is not emptied in between, so each starts from what the
// one before left, including the rows comprobarCopia added. That is the point of the second and
// third: a structure replaced over a full database, and a refill with the triggers already in
// place.
TEST_F(PruebaObjetos, CadaCorridaDejaLaBaseEnteraYNingunDisparadorSeDisparaAlCopiar)
{
    struct Corrida
    {
        const char *nombre;
        bool estructura, datos;
    };
    for (const Corrida &c : {Corrida{"Estructura+Datos", true, true},
                             Corrida{"otra vez, sobre el destino lleno", true, true},
                             Corrida{"Datos solos, con los disparadores ya en el destino", false,
                                     true},
                             Corrida{"Estructura sola", true, false}}) {
        SCOPED_TRACE(c.nombre);
        // The source's sequence moves on between runs: each copy's own rows
        // must still take values past the copied ones.
        m_cliente->ejecutar(QStringLiteral("INSERT INTO %1.boleto (pelicula) VALUES (7), (8)")
                                .arg(ClienteRaiz::id(m_origen)));
        // Clears the events first, so after the loop m_ui holds only the messages of the last run,
        // the structure-only one. The order checks below are made on that run.
        copiarSinPreguntas(c.estructura, c.datos);
        comprobarCopia(c.datos);
    }
    // The new kinds' messages, in their places among the phase's.
    const QStringList m = m_ui.mensajes();
    // indexOf compares whole messages, trailing space included, and gives -1 for one that is not
    // there. In the comparisons below, a missing right-hand message therefore fails the check,
    // since no position is smaller than -1.
    const auto en = [&](const char *t) { return m.indexOf(QString::fromLatin1(t)); };
    EXPECT_LT(en("Copiando secuencias "), en("Tabla pelicula"));
    EXPECT_LT(en("Copiando funciones "), en("Copiando vistas "));
    EXPECT_LT(en("Vista titulos"), en("Vista cartelera"));
    EXPECT_LT(en("Vista cartelera"), en("Copiando procedimientos "));
    EXPECT_LT(en("Copiando procedimientos "), en("Copiando disparadores "));
    EXPECT_LT(en("Disparador marca_a"), en("Disparador marca_b"));
    EXPECT_LT(en("Copiando disparadores "), en("Copiando eventos "));
    // No later message follows to compare this one with, so its presence is checked by itself.
    EXPECT_GE(en("Evento limpieza"), 0);
}

TEST_F(PruebaObjetos, LosDisparadoresSeCreanDespuesDeLosDatos)
{
    copiarSinPreguntas(true, true);
    const QStringList m = m_ui.mensajes();
    // The order matters for the rows: triggers created before them would fire on each copied film,
    // append to marcas again and write pelicula_texto a second time.
    EXPECT_LT(m.indexOf(QStringLiteral("Insertando datos pelicula")),
              m.indexOf(QStringLiteral("Copiando disparadores ")));
}

// A No in the data phase ends the rows there; the structure is still whole.
TEST_F(PruebaObjetos, UnNoEnLosDatosDejaLaEstructuraEnteraConSusDisparadores)
{
    // Fails the first batch that contains this text, which is an insert into some table of the
    // destination. The text stops after the database's name, without its closing quote, so that it
    // fits whichever table comes first.
    fallarEn({{MotorQueFalla::Llamada::Lote, 1, QStringLiteral("INSERT INTO `") + m_destino}});
    m_ui.eventos.clear();
    // Si answers the opening question and No the one about the failed insert. The run then goes on
    // to the triggers and the event and still closes with its usual warning, which the checks
    // below confirm.
    copiar(true, true, {Respuesta::Si, Respuesta::No});
    EXPECT_EQ(m_ui.textos(Tipo::Pregunta).size(), 2);
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
    EXPECT_EQ(disparadores(m_destino), disparadores(m_origen));
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.EVENTS "
                                              "WHERE EVENT_SCHEMA = '%1'")
                                   .arg(m_destino)),
              QStringLiteral("1"));
}

// A run that fails in the data phase (where it brings a sequence forward,
// since the tables it has just created have no rows to delete): its error
// box names what it did not create.
TEST_F(PruebaObjetos, ElCuadroDeErrorNombraLosDisparadoresQueNoSeCrearon)
{
    // The failing batch is the one that sets the destination's sequence to the source's position.
    // By then the tables exist but the triggers do not, because they come after the data.
    fallarEn({{MotorQueFalla::Llamada::Lote, 1,
                QStringLiteral("SETVAL(%1.").arg(ClienteRaiz::id(m_destino))}});
    m_ui.eventos.clear();
    copiar(true, true);
    // Stops the test here when there is no error box, since the rest reads its details.
    ASSERT_EQ(m_ui.textos(Tipo::Error).size(), 1);
    QString detalles;
    for (const auto &e : m_ui.eventos)
        if (e.tipo == Tipo::Error)
            detalles = e.detalles;
    // The list follows the order in which the objects would have been created, marca_a before
    // marca_b and the event last, so the whole block is compared as one text.
    EXPECT_TRUE(detalles.contains(QStringLiteral("No se crearon:\n  Disparador alta_pelicula\n"
                                                 "  Disparador marca_a\n  Disparador marca_b\n"
                                                 "  Evento limpieza")))
        << detalles.toStdString();
    EXPECT_EQ(disparadores(m_destino), QString());
}

// A run stopped while the triggers of a refill are dropped: the next run into
// the same destination creates them again, in their order, before anything else.
class MotorQueSeCierraAlInsertar : public MotorEnvoltorio
{
public:
    using MotorEnvoltorio::MotorEnvoltorio;
    // Breaks the link at the first batch that begins with INSERT. A batch that merely contains an
    // INSERT further on goes through, and so do the statements before the rows, such as the DROP
    // TRIGGER ones: the run has to be cut with the triggers already gone.
    void executeImmediate(const QString &d, const QString &b) override
    {
        if (b.startsWith(QStringLiteral("INSERT"))) {
            m_real->cancel(); // as a closing window does: every later call is refused
            // cancel affects the calls that come later; this call needs its own error so that the
            // run sees the insert fail.
            throw ServerError(QStringLiteral("Conexion cerrada"));
        }
        m_real->executeImmediate(d, b);
    }
};

// Three runs: a full copy, a refill cut at its first insert, and a refill that must repair what
// the cut left. Order and modes are noted between the first two and compared after the third.
TEST_F(PruebaObjetos, UnaCorridaInterrumpidaDejaLosDisparadoresParaLaSiguiente)
{
    copiarSinPreguntas(true, true);
    // One of them made again under modes of its own, which it must keep.
    m_cliente->ejecutar(QStringLiteral(
        "USE %1; SET sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES', collation_connection = "
        "'latin1_swedish_ci'; DROP TRIGGER marca_b; CREATE TRIGGER marca_b BEFORE INSERT ON "
        "pelicula FOR EACH ROW FOLLOWS marca_a SET NEW.marcas = CONCAT(NEW.marcas, 'b');")
                            .arg(ClienteRaiz::id(m_destino)));
    // Taken after marca_b is made again, so the expected state includes the destination's own
    // change and not just what the first copy left.
    const QString antes = disparadores(m_destino);
    // The modes need a query of their own: disparadores does not read sql_mode or the collation,
    // so a trigger recreated under the session's modes would pass that comparison.
    const auto modos = [&] {
        return m_cliente->ejecutar(
            QStringLiteral("SELECT TRIGGER_NAME, SQL_MODE, COLLATION_CONNECTION FROM "
                           "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '%1' ORDER BY 1")
                .arg(m_destino));
    };
    const QString modosAntes = modos();
    const QString archivo =
        DisparadoresQuitados::archivoDe(m_opciones.conexion.servidor, m_destino);

    // setEngineFactory returns the factory it replaces. It is put back right after this one run,
    // because the next run must get through its inserts.
    EngineFactory anterior = setEngineFactory([](const QString &servidor) {
        return std::unique_ptr<Engine>(
            std::make_unique<MotorQueSeCierraAlInsertar>(createMariaDbEngine(servidor)));
    });
    m_ui.eventos.clear();
    copiar(false, true);
    setEngineFactory(anterior);
    EXPECT_EQ(m_ui.textos(Tipo::Error).size(), 1);
    // What a stop in between leaves: the triggers the refill dropped, in the
    // destination's own record, in their order; nothing in a file of the user's.
    EXPECT_EQ(disparadores(m_destino), QString());
    // orden is the position in which the triggers have to be created again; marca_b FOLLOWS
    // marca_a, so marca_a must come first.
    EXPECT_EQ(m_cliente->ejecutar(QStringLiteral("SELECT nombre FROM %1.`#orvel#registro` WHERE "
                                                 "clase = 'disparador' ORDER BY orden")
                                      .arg(ClienteRaiz::id(m_destino))),
              QStringLiteral("alta_pelicula\nmarca_a\nmarca_b\n"));
    EXPECT_FALSE(QFile::exists(archivo));

    // The next run names the same server another way.
    ASSERT_TRUE(m_opciones.conexion.servidor.startsWith(QStringLiteral("mariadb://")));
    m_opciones.conexion.servidor.replace(0, int(qstrlen("mariadb")), QStringLiteral("mysql"));
    copiarSinPreguntas(false, true);
    EXPECT_EQ(disparadores(m_destino), antes);
    EXPECT_EQ(modos(), modosAntes);
    // Nothing whose name begins with #orvel# may stay behind once the run completes. The doubled %
    // reaches the server as two wildcards and matches the same names as one would.
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES "
                                              "WHERE TABLE_SCHEMA = '%1' AND TABLE_NAME LIKE "
                                              "'#orvel#%%'")
                                   .arg(m_destino)),
              QStringLiteral("0"));
    QString detalles;
    for (const auto &e : m_ui.eventos)
        if (e.tipo == Tipo::Advertencia)
            detalles = e.detalles;
    // The report has to name each trigger it restored, so that the user learns of the interrupted
    // run.
    for (const char *d : {"alta_pelicula", "marca_a", "marca_b"})
        EXPECT_TRUE(detalles.contains(QStringLiteral("Disparador %1: se volvio a crear; lo habia "
                                                     "quitado una corrida anterior que no termino\n")
                                          .arg(QString::fromUtf8(d))))
            << detalles.toStdString();
    EXPECT_EQ(filas(m_destino, QStringLiteral("pelicula")), filas(m_origen, QStringLiteral("pelicula")));
}

// The record cannot be written (a full disk, a refused insert): no trigger
// is dropped, and no row changes.
TEST_F(PruebaObjetos, SinElRegistroEscritoNoSeQuitaNingunDisparador)
{
    // Leaves a destination with its triggers in place, the state in which a refill has something
    // to record and drop.
    copiarSinPreguntas(true, true);
    const QString antes = disparadores(m_destino);
    // A row the source does not have. If the refill deleted or replaced rows before noticing the
    // failed record, this one would be gone and the comparison at the end would show it.
    m_cliente->ejecutar(QStringLiteral("INSERT INTO %1.pelicula (titulo) VALUES ('propia')")
                            .arg(ClienteRaiz::id(m_destino)));
    const QString filasAntes = filas(m_destino, QStringLiteral("pelicula"));
    // Makes the first batch that mentions the record table fail with 1114, the server's "table is
    // full" error. false leaves it an ordinary server error and not one for a missing script.
    fallarEn({{MotorQueFalla::Llamada::Lote, 1, QStringLiteral("#orvel#registro"), false, 1114}});
    m_ui.eventos.clear();
    copiar(false, true);
    EXPECT_EQ(m_ui.textos(Tipo::Error).size(), 1);
    EXPECT_EQ(disparadores(m_destino), antes);
    EXPECT_EQ(filas(m_destino, QStringLiteral("pelicula")), filasAntes);
}

// Triggers an earlier version saved in a file of the user's come back from
// it once, and the file goes.
TEST_F(PruebaObjetos, LosDisparadoresDeUnArchivoAnteriorVuelvenUnaVez)
{
    copiarSinPreguntas(true, true);
    const QString antes = disparadores(m_destino);
    // An engine of the test's own, outside any run, used just to get the trigger's creation script
    // in the form the engine writes it.
    auto motor = createMariaDbEngine(servidorPrueba().servidor);
    motor->connect(QString(), servidorPrueba().usuario, servidorPrueba().contrasena);
    ObjectInfo marca;
    marca.kind = ObjectKind::Trigger;
    marca.name = QStringLiteral("marca_a");
    marca.parent.name = QStringLiteral("pelicula");
    // Read while the trigger still exists; it is dropped further down, once the file has been
    // written.
    const QString script = motor->scriptObject(m_destino, marca, 0);
    const QString archivo =
        DisparadoresQuitados::archivoDe(m_opciones.conexion.servidor, m_destino);
    QDir().mkpath(QFileInfo(archivo).path());
    QFile f(archivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The saved entry carries the trigger's table, moment and event, its script, and in grupo the
    // names of the triggers of that same event in firing order. The group is what tells where
    // marca_a belongs, since marca_b stays in the destination.
    f.write(QJsonDocument(QJsonObject{
                              {QStringLiteral("base"), m_destino},
                              {QStringLiteral("disparadores"),
                               QJsonArray{QJsonObject{
                                   {QStringLiteral("nombre"), QStringLiteral("marca_a")},
                                   {QStringLiteral("tabla"), QStringLiteral("pelicula")},
                                   {QStringLiteral("momento"), QStringLiteral("BEFORE")},
                                   {QStringLiteral("evento"), QStringLiteral("INSERT")},
                                   {QStringLiteral("script"), script},
                                   {QStringLiteral("grupo"),
                                    QJsonArray{QStringLiteral("marca_a"),
                                               QStringLiteral("marca_b")}}}}}})
                .toJson());
    f.close();
    // Drops just marca_a. Creating it again without a position would put it after marca_b, and the
    // comparison of the order would fail.
    m_cliente->ejecutar(
        QStringLiteral("DROP TRIGGER %1.marca_a").arg(ClienteRaiz::id(m_destino)));
    copiarSinPreguntas(false, true);
    EXPECT_EQ(disparadores(m_destino), antes);
    EXPECT_FALSE(QFile::exists(archivo));
}

// The refill takes off the copy's triggers and leaves the one the destination added. The firing
// order before it is marca_a, propio, marca_b, so going back correctly means placing one trigger
// before propio and the other after it.
TEST_F(PruebaObjetos, LosDisparadoresPropiosDelDestinoSeDisparanYConservanSuLugar)
{
    copiarSinPreguntas(true, true);
    // The destination's own trigger between the copy's two: it still fires
    // on the refill, and the copy's go back around it.
    m_cliente->ejecutar(QStringLiteral("USE %1; CREATE TABLE bitacora (n INT);"
                                       "CREATE TRIGGER propio BEFORE INSERT ON pelicula FOR EACH "
                                       "ROW FOLLOWS marca_a INSERT INTO bitacora VALUES (NEW.id);")
                            .arg(ClienteRaiz::id(m_destino)));
    const QString orden = disparadores(m_destino);
    copiarSinPreguntas(false, true);
    EXPECT_EQ(disparadores(m_destino), orden);
    // bitacora was empty before the refill and propio writes one row per insert, so 3 means it
    // fired once for each of the source's three films.
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM %1.bitacora")
                                   .arg(ClienteRaiz::id(m_destino))),
              QStringLiteral("3"));
    // propio does not change the row it fires on, so the films must still equal the source's; a
    // difference would mean that one of the copy's own triggers had fired.
    EXPECT_EQ(filas(m_destino, QStringLiteral("pelicula")), filas(m_origen, QStringLiteral("pelicula")));
}

// Destination objects a structure run would harm: refused before any change.
TEST_F(PruebaObjetos, ObjetosDelDestinoQueElProcesoDanariaSeRechazanSinCambios)
{
    // One clash between the two databases: the SQL that prepares it and the exact warning the run
    // must give.
    struct Caso
    {
        const char *nombre;
        const char *preparar; // in the destination
        const char *advertencia;
    };
    // The names come from the source that SetUp builds: boleto and pelicula are tables there and
    // titulos is a view. In the last case pelicula exists on both sides, and what stops the run is
    // a trigger the source does not have on a table that would be replaced.
    const Caso casos[] = {
        {"una vista con el nombre de una tabla del origen", "CREATE VIEW boleto AS SELECT 1 AS n",
         "La vista boleto del destino tiene el nombre de la tabla boleto del origen; no se "
         "realizo ningun cambio"},
        {"una tabla con el nombre de una vista del origen", "CREATE TABLE titulos (n INT)",
         "La tabla titulos del destino tiene el nombre de la vista titulos del origen; no se "
         "realizo ningun cambio"},
        {"una secuencia con el nombre de una tabla del origen", "CREATE SEQUENCE pelicula",
         "La secuencia pelicula del destino tiene el nombre de la tabla pelicula del origen; no "
         "se realizo ningun cambio"},
        {"un disparador propio en una tabla que se reemplaza",
         "CREATE TABLE pelicula (id INT); CREATE TRIGGER propio AFTER INSERT ON pelicula FOR "
         "EACH ROW SET @x = 1",
         "El disparador propio del destino esta en la tabla pelicula, que el proceso reemplaza; "
         "no se realizo ningun cambio"},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        // Each case starts from an empty destination, so the warning can come only from its own
        // clash and not from an object an earlier case left.
        m_cliente->recrear({m_destino});
        m_cliente->ejecutar(QStringLiteral("USE %1; %2").arg(ClienteRaiz::id(m_destino),
                                                             QString::fromUtf8(c.preparar)));
        // A picture of the destination taken before the run; the same picture afterwards is the
        // proof that the refusal came before any change.
        const QString antes = m_cliente->fotografia(m_destino);
        m_ui.eventos.clear();
        copiar(true, true);
        // The refusal is the single warning: the closing one must be absent, since nothing was
        // copied.
        EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QString::fromUtf8(c.advertencia)});
        EXPECT_EQ(m_cliente->fotografia(m_destino), antes);
    }
}

TEST_F(PruebaObjetos, UnaVistaQueElServidorRechazaSePreguntaYSiLaDejaFuera)
{
    // A view whose definer does not exist on the server cannot be created by
    // a login that may not name other definers; root can, so the refusal is
    // made here by a view reading a table the destination will not have.
    m_cliente->ejecutar(QStringLiteral("USE %1; CREATE TABLE efimera (n INT);"
                                       "CREATE VIEW rota AS SELECT n FROM efimera;"
                                       "DROP TABLE efimera;")
                            .arg(ClienteRaiz::id(m_origen)));
    // The second round runs over the destination the first one filled. rota is rejected again
    // because efimera is missing in both databases.
    for (Respuesta r : {Respuesta::Si, Respuesta::No}) {
        m_ui.eventos.clear();
        copiar(true, true, {Respuesta::Si, r});
        const QStringList preguntas = m_ui.textos(Tipo::Pregunta);
        // Index 1 is read next, so the test cannot go on with fewer than two questions.
        ASSERT_EQ(preguntas.size(), 2);
        EXPECT_TRUE(preguntas.at(1).startsWith(QStringLiteral("Ocurrio un error al copiar la "
                                                              "vista rota ")))
            << preguntas.at(1).toStdString();
        // The server's own message stands between the beginning and the end of the question, so
        // the two ends are compared and the middle is left open.
        EXPECT_TRUE(preguntas.at(1).endsWith(QStringLiteral(", desea continuar")));
        if (r == Respuesta::Si) {
            EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
            // Leaving out one view must not cost the others: titulos, cartelera, the triggers and
            // the rows are checked as after an ordinary run.
            comprobarCopia(true);
        } else {
            // Here a No ends the run with an error box, unlike a No in the data phase, after which
            // the run goes on and closes as usual.
            EXPECT_EQ(m_ui.textos(Tipo::Error).size(), 1);
        }
    }
}

// A refill by a login that could not create the copy's triggers again, as
// their definer: refused before any change, the definer named.
TEST_F(PruebaObjetos, UnLoginQueNoPuedeVolverACrearLosDisparadoresNoRellena)
{
    copiarSinPreguntas(true, true);
    // Built from the end of the destination's name, so the login goes with this test's own
    // database and the name stays short.
    const QString login = QStringLiteral("sindef") + m_destino.right(12);
    const QString clave = QStringLiteral("Clave.De.Prueba1");
    // The login gets all rights on both databases but nothing at server level. That is enough to
    // read and write the rows and yet not to create an object whose definer is another account.
    m_cliente->ejecutar(QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1';"
                                       "CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2';"
                                       "GRANT ALL ON %3.* TO '%1'@'127.0.0.1';"
                                       "GRANT ALL ON %4.* TO '%1'@'127.0.0.1';")
                            .arg(login, clave, ClienteRaiz::id(m_origen),
                                 ClienteRaiz::id(m_destino)));
    // The expected warning contains the account the server recorded as definer, so it is read from
    // the server and not written into the test.
    const QString definidor = m_cliente->valor(
        QStringLiteral("SELECT DEFINER FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = "
                       "'%1' AND TRIGGER_NAME = 'alta_pelicula'")
            .arg(m_destino));
    // From here on the run connects with the limited login, while m_cliente keeps its own
    // connection for preparing and checking.
    m_opciones.conexion.usuario = login;
    m_opciones.conexion.contrasena = clave;
    const QString antes = m_cliente->fotografia(m_destino);
    m_ui.eventos.clear();
    copiar(false, true);
    m_cliente->ejecutar(QStringLiteral("DROP USER '%1'@'127.0.0.1'").arg(login));
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia),
              QStringList{QStringLiteral("El disparador alta_pelicula del destino no se puede "
                                         "volver a crear con su definidor ") +
                          definidor + QStringLiteral("; no se realizo ningun cambio")});
    EXPECT_EQ(m_cliente->fotografia(m_destino), antes);
}

// The same login holding SET USER through its default role: the server lets
// it name the triggers' definer, and the refill is made.
TEST_F(PruebaObjetos, UnLoginQuePuedeNombrarAlDefinidorPorUnRolRellena)
{
    copiarSinPreguntas(true, true);
    const QString login = QStringLiteral("rolde") + m_destino.right(12);
    const QString rol = QStringLiteral("rol_") + login;
    const QString clave = QStringLiteral("Clave.De.Prueba1");
    // The login has the same two grants as in the test before; what changes is the role. SET USER
    // is granted to the role and not to the login itself, and SET DEFAULT ROLE makes the role
    // active when the login connects, so the right has to be found through it.
    m_cliente->ejecutar(QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1'; DROP ROLE IF EXISTS "
                                       "%5; CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2';"
                                       "GRANT ALL ON %3.* TO '%1'@'127.0.0.1';"
                                       "GRANT ALL ON %4.* TO '%1'@'127.0.0.1';"
                                       "CREATE ROLE %5; GRANT SET USER ON *.* TO %5;"
                                       "GRANT SELECT ON mysql.proc TO %5;"
                                       "GRANT %5 TO '%1'@'127.0.0.1';"
                                       "SET DEFAULT ROLE %5 FOR '%1'@'127.0.0.1';")
                            .arg(login, clave, ClienteRaiz::id(m_origen),
                                 ClienteRaiz::id(m_destino), ClienteRaiz::id(rol)));
    m_opciones.conexion.usuario = login;
    m_opciones.conexion.contrasena = clave;
    // Empties one table so that the refill has something to prove: if no rows were written, boleto
    // would differ from the source's in the checks at the end.
    m_cliente->ejecutar(QStringLiteral("DELETE FROM %1.boleto").arg(ClienteRaiz::id(m_destino)));
    copiarSinPreguntas(false, true);
    m_cliente->ejecutar(QStringLiteral("DROP USER '%1'@'127.0.0.1'; DROP ROLE %2")
                            .arg(login, ClienteRaiz::id(rol)));
    comprobarCopia(true);
}

// --- Objects under modes of their own ----------------------------------------

// Objects created under SQL modes, character sets and a time zone other than
// the session's: each as the server recorded it, as the copy must create it.
class PruebaModos : public PruebaCopia
{
protected:
    // Each object of this source is created right after a SET of the mode, character set or zone
    // it depends on, because the server stores those session values with the object.
    void SetUp() override
    {
        PruebaCopia::SetUp();
        // A skip in the base's SetUp returns only from that function, so without this check the
        // rest of this one would still run.
        if (IsSkipped())
            return;
        m_cliente->recrear({m_origen, m_destino});
        // The raw string passes the backslashes on untouched. Under NO_BACKSLASH_ESCAPES '\' is a
        // complete string of one character, while in the default mode the backslash would swallow
        // the closing quote and the script would not parse. That is how a body recreated under the
        // wrong mode fails or changes its value. DELIMITER lines are for the client, so that the
        // procedure's inner semicolons do not end it.
        m_cliente->ejecutar(QStringLiteral(R"(USE %1;
CREATE TABLE ruta (id INT PRIMARY KEY, texto VARCHAR(60) NOT NULL);
INSERT INTO ruta VALUES (1, 'uno');
SET sql_mode = 'NO_BACKSLASH_ESCAPES';
CREATE FUNCTION carpeta() RETURNS VARCHAR(60) DETERMINISTIC RETURN 'C:\nuevo\tabla';
CREATE TRIGGER barra BEFORE INSERT ON ruta FOR EACH ROW SET NEW.texto = CONCAT(NEW.texto, '\');
CREATE VIEW carpetas AS SELECT 'C:\nuevo\' AS carpeta;
CREATE EVENT limpieza ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 00:00:00'
  DO DELETE FROM ruta WHERE texto = 'C:\';
SET sql_mode = 'ANSI_QUOTES';
CREATE FUNCTION citada() RETURNS VARCHAR(60) RETURN (SELECT "texto" FROM "ruta" WHERE "id" = 1);
SET sql_mode = 'ORACLE';
DELIMITER //
CREATE PROCEDURE unir(a IN INT, r OUT VARCHAR(20)) AS v INT := 1; BEGIN r := a || 'x' || v; END//
DELIMITER ;
SET sql_mode = DEFAULT;
SET time_zone = '+05:00';
CREATE EVENT zona ON SCHEDULE AT '2030-01-01 00:00:00' ON COMPLETION PRESERVE
  DO DELETE FROM ruta WHERE id < 0;
SET time_zone = SYSTEM;
SET character_set_client = latin1, collation_connection = latin1_german1_ci;
CREATE FUNCTION cotejada() RETURNS VARCHAR(60) RETURN CONCAT(COLLATION('a'), ' ', 'a' = 'A');
CREATE PROCEDURE cotejo(OUT c VARCHAR(60)) SET c = COLLATION('b');
)")
                                .arg(ClienteRaiz::id(m_origen)));
    }

    // What the server recorded for each object, and what each gives back.
    QString registro(const QString &base) const
    {
        // Bodies are read as HEX so that backslashes and line breaks compare byte by byte,
        // whatever the client does when printing them. None of these bodies names its database, so
        // the two results can be equal as they stand.
        return m_cliente->ejecutar(
            QStringLiteral(
                "SELECT ROUTINE_NAME, SQL_MODE, CHARACTER_SET_CLIENT, COLLATION_CONNECTION FROM "
                "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '%1' ORDER BY 1;"
                "SELECT TRIGGER_NAME, SQL_MODE, CHARACTER_SET_CLIENT, COLLATION_CONNECTION, "
                "HEX(ACTION_STATEMENT) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = "
                "'%1' ORDER BY 1;"
                "SELECT TABLE_NAME, CHARACTER_SET_CLIENT, COLLATION_CONNECTION, "
                "HEX(VIEW_DEFINITION) FROM information_schema.VIEWS WHERE TABLE_SCHEMA = '%1' "
                "ORDER BY 1;"
                "SELECT EVENT_NAME, SQL_MODE, TIME_ZONE, CHARACTER_SET_CLIENT, "
                "COLLATION_CONNECTION, HEX(EVENT_DEFINITION), EXECUTE_AT, STARTS FROM "
                "information_schema.EVENTS WHERE EVENT_SCHEMA = '%1' ORDER BY 1;")
                .arg(base));
    }
    QString valores(const QString &base) const
    {
        // Complements the recorded modes with what the routines return. unir(3, @u) gives '3x1'
        // when || joins strings, as in ORACLE mode; in the default mode || is a logical OR and the
        // result would be a number.
        return m_cliente->ejecutar(
            QStringLiteral("USE %1; SELECT HEX(carpeta()), citada(), cotejada(), "
                           "HEX((SELECT carpeta FROM carpetas)); CALL cotejo(@c); CALL unir(3, @u); "
                           "SELECT @c, @u;")
                .arg(ClienteRaiz::id(base)));
    }
    // A row inserted now, through the table's trigger.
    QString alInsertar(const QString &base, int id) const
    {
        // The trigger appends one backslash, so 'dos' is stored as HEX 646F735C. The id must be
        // free in that database, since it is the primary key.
        return m_cliente->valor(
            QStringLiteral("INSERT INTO %1.ruta VALUES (%2, 'dos'); "
                           "SELECT HEX(texto) FROM %1.ruta WHERE id = %2")
                .arg(ClienteRaiz::id(base))
                .arg(id));
    }
};

// Compares in three ways: what the server recorded, what the routines return, and what the trigger
// does to a new row. The inserts are made in both databases, so the refill in the second half
// starts from equal tables.
TEST_F(PruebaModos, CadaObjetoSeCreaBajoLosModosQueElServidorGuardoParaEl)
{
    // The source as the server keeps it: the backslashes are text.
    ASSERT_EQ(m_cliente->valor(QStringLiteral("SELECT %1.carpeta()").arg(ClienteRaiz::id(m_origen))),
              QStringLiteral("C:\\nuevo\\tabla"));
    m_ui.eventos.clear();
    copiar(true, true);
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
    EXPECT_TRUE(m_ui.textos(Tipo::Error).isEmpty())
        << m_ui.textos(Tipo::Error).join('\n').toStdString();
    EXPECT_EQ(registro(m_destino), registro(m_origen));
    EXPECT_EQ(valores(m_destino), valores(m_origen));
    EXPECT_EQ(alInsertar(m_destino, 2), alInsertar(m_origen, 2));

    // A refill takes the triggers off and puts them back from their saved
    // scripts: under their modes too.
    m_ui.eventos.clear();
    copiar(false, true);
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
    EXPECT_EQ(registro(m_destino), registro(m_origen));
    // Id 3, because row 2 is now in both databases: the source received it above and the refill
    // copied it.
    EXPECT_EQ(alInsertar(m_destino, 3), alInsertar(m_origen, 3));
}

// A source database whose name holds a backquote and starts with a digit,
// named by its own objects in each way they can name it.
class PruebaNombreDeLaBase : public PruebaCopia
{
protected:
    // Gives the source a name that needs quoting and then has its objects name it in backquotes,
    // in double quotes and beside a variable of the same name.
    void SetUp() override
    {
        PruebaCopia::SetUp();
        if (IsSkipped())
            return;
        // The database under the base fixture's name goes now, because m_origen is about to change
        // and would no longer name it.
        m_cliente->eliminar({m_origen});
        m_origen = QStringLiteral("1`") + m_origen.right(20);
        // The run takes the source's name from here, so it has to follow the change.
        m_ui.textoOrigen = m_origen;
        m_cliente->recrear({m_origen, m_destino});
        const QString o = ClienteRaiz::id(m_origen);
        QString ansi = m_origen;
        // Inside double quotes it is the double quote that is doubled, while the backquote stands
        // as it is. That is why the script takes two forms of the name: %1 as ClienteRaiz::id
        // writes it and %2 for use between double quotes.
        ansi.replace(u'"', QStringLiteral("\"\""));
        // In campo the local ROW variable has the database's own name, so %1.v is a field and must
        // stay while %1.t is a table and must be redirected. The user variable with a dot in its
        // name must stay too. The rows of t go in before the trigger exists, so bitacora starts
        // empty.
        m_cliente->ejecutar(QStringLiteral(R"(USE %1;
CREATE TABLE t (id INT PRIMARY KEY, v INT NOT NULL);
CREATE TABLE bitacora (id INT);
INSERT INTO t VALUES (1, 10), (2, 20);
CREATE FUNCTION total() RETURNS INT RETURN (SELECT SUM(v) FROM %1.t);
CREATE VIEW vista AS SELECT t.v FROM %1.t AS t;
CREATE TRIGGER alta AFTER INSERT ON t FOR EACH ROW INSERT INTO %1.bitacora VALUES (NEW.id);
DELIMITER //
CREATE PROCEDURE campo(OUT r INT) BEGIN
  DECLARE %1 ROW(v INT);
  SET %1.v = 5;
  SET @`o.total` = (SELECT COUNT(*) FROM %1.t);
  SET r = %1.v + @`o.total`;
END//
DELIMITER ;
SET sql_mode = 'NO_BACKSLASH_ESCAPES';
CREATE FUNCTION ruta() RETURNS VARCHAR(60) RETURN CONCAT('C:\', (SELECT MIN(v) FROM %1.t));
SET sql_mode = 'ANSI_QUOTES';
CREATE FUNCTION citada() RETURNS INT RETURN (SELECT COUNT(*) FROM "%2"."t");
SET sql_mode = DEFAULT;
)")
                                .arg(o, ansi));
    }
};

TEST_F(PruebaNombreDeLaBase, NadaDeLaCopiaLeeElOrigen)
{
    m_ui.eventos.clear();
    copiar(true, true);
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{terminado});
    EXPECT_TRUE(m_ui.textos(Tipo::Error).isEmpty())
        << m_ui.textos(Tipo::Error).join('\n').toStdString();
    const QString d = ClienteRaiz::id(m_destino);
    // The source's rows change: nothing of the copy may see it.
    m_cliente->ejecutar(QStringLiteral("DELETE FROM %1.t WHERE id = 2; DELETE FROM %1.bitacora")
                            .arg(ClienteRaiz::id(m_origen)));
    // The copy still has both rows: total is 10 + 20 = 30, citada counts 2, the view sums 30, and
    // campo gives 5 + 2 = 7. Objects still reading the source, now with one row, would give 10, 1,
    // 10 and 6.
    EXPECT_EQ(m_cliente->ejecutar(QStringLiteral("USE %1; SELECT total(), ruta(), citada(), "
                                                 "(SELECT SUM(v) FROM vista); CALL campo(@r); "
                                                 "SELECT @r")
                                      .arg(d)),
              QStringLiteral("30\tC:\\10\t2\t30\n7\n"));
    m_cliente->ejecutar(QStringLiteral("INSERT INTO %1.t VALUES (3, 30)").arg(d));
    // One row, the one just inserted: the trigger writes the copy's table, and it did not fire for
    // the rows brought by the copy, which would have made the count 3.
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM %1.bitacora").arg(d)),
              QStringLiteral("1"));
    EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM %1.bitacora")
                                   .arg(ClienteRaiz::id(m_origen))),
              QStringLiteral("0"));
}

// --- The dialect's texts ------------------------------------------------------

struct CasoRedirigirMariaDb
{
    // Text before and after the change, with the database's old and new names. Most cases leave
    // the last two out and so replace o by d.
    const char *nombre;
    const char *antes, *despues;
    const char *de = "o", *a = "d";
};

// GoogleTest finds this through the type's own namespace and uses it to print the parameter, so a
// failure shows the case's name.
void PrintTo(const CasoRedirigirMariaDb &c, std::ostream *salida)
{
    *salida << c.nombre;
}

class RedirigirBaseMariaDb : public ::testing::TestWithParam<CasoRedirigirMariaDb>
{
};

TEST_P(RedirigirBaseMariaDb, LaBaseDelOrigenSeCambiaSoloDondeCalificaUnNombre)
{
    const CasoRedirigirMariaDb &c = GetParam();
    // Both sides are compared as std::string, so a failure prints readable text.
    EXPECT_EQ(mariadb::redirigirBase(QString::fromUtf8(c.antes), QString::fromUtf8(c.de),
                                     QString::fromUtf8(c.a))
                  .toStdString(),
              std::string(c.despues));
}

const CasoRedirigirMariaDb casosRedirigirMariaDb[] = {
    {"VistaComoLaEscribeElServidor", "select `o`.`t`.`a` AS `a` from `o`.`t`",
     "select `d`.`t`.`a` AS `a` from `d`.`t`"},
    {"TablaYFuncionSinComillas", "INSERT INTO o.t VALUES (o.f(1))",
     "INSERT INTO `d`.t VALUES (`d`.f(1))"},
    {"CadenasYComentariosQuedan", "SELECT 'o.t', \"o.t\" -- o.t\n/* o.t */ FROM o . t",
     "SELECT 'o.t', \"o.t\" -- o.t\n/* o.t */ FROM `d` . t"},
    {"ComentarioEntreLasPartes", "SELECT * FROM o /* la base */ . t, o # y\n.u",
     "SELECT * FROM `d` /* la base */ . t, `d` # y\n.u"},
    {"OtrosNombresQuedan", "SELECT t.o, x.o.y, o FROM oo.t, o2.t",
     "SELECT t.o, x.o.y, o FROM oo.t, o2.t"},
    {"ComillaEscapadaConBarra", "SELECT 'it\\'s o.t' FROM o.t", "SELECT 'it\\'s o.t' FROM `d`.t"},
    {"ComentarioEjecutable", "/*!50001 SELECT o.t */", "/*!50001 SELECT `d`.t */"},
    {"BaseConComillaInvertida", "SELECT * FROM `o``b`.t JOIN `o``b2`.u USING (k)",
     "SELECT * FROM `d``e`.t JOIN `o``b2`.u USING (k)", "o`b", "d`e"},
    {"BaseQueEmpiezaConDigito", "SELECT 1.5, 1o.f(1) FROM 1o.t, `1o`.u",
     "SELECT 1.5, `d`.f(1) FROM `d`.t, `d`.u", "1o"},
    {"NumeroNoEsBaseDeSoloDigitos", "SELECT 12.5, 0x1F FROM `12`.t", "SELECT 12.5, 0x1F FROM `d`.t",
     "12"},
    {"ComillasDoblesSonNombresBajoAnsiQuotes",
     "SET SESSION sql_mode = 'ANSI_QUOTES';\nSELECT \"o\".\"t\".\"a\" FROM \"o\".\"t\"",
     "SET SESSION sql_mode = 'ANSI_QUOTES';\nSELECT `d`.\"t\".\"a\" FROM `d`.\"t\""},
    {"ModoDeOtroServidorTraeAnsiQuotes",
     "SET sql_mode = 'PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ORACLE';\nSELECT \"o\".t",
     "SET sql_mode = 'PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ORACLE';\nSELECT `d`.t"},
    {"CadenaQueTerminaEnBarraSinEscapes",
     "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES';\nSELECT 'C:\\', 'o.t\\' FROM o.t",
     "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES';\nSELECT 'C:\\', 'o.t\\' FROM `d`.t"},
    {"ConEscapesLaBarraNoTerminaLaCadena", "SELECT 'C:\\' o.t' FROM o.t",
     "SELECT 'C:\\' o.t' FROM `d`.t"},
    {"ElModoVuelveTrasLaCreacion",
     "SET sql_mode = 'NO_BACKSLASH_ESCAPES';\nSELECT 'a\\';\nSET sql_mode = @m;\nSELECT 'b\\' o.t', o.t",
     "SET sql_mode = 'NO_BACKSLASH_ESCAPES';\nSELECT 'a\\';\nSET sql_mode = @m;\nSELECT 'b\\' o.t', `d`.t"},
    {"VariableDeUsuarioConPunto", "SET @o.total = (SELECT SUM(a) FROM o.t)",
     "SET @o.total = (SELECT SUM(a) FROM `d`.t)"},
    {"VariableDelServidor", "SELECT @@o.key_buffer_size, @@session.sql_mode FROM o.t",
     "SELECT @@o.key_buffer_size, @@session.sql_mode FROM `d`.t"},
    {"CampoDeVariableRow",
     "CREATE PROCEDURE p() BEGIN DECLARE o ROW(a INT); SELECT o.a; SET o.a = 1; "
     "SELECT a INTO o.a FROM o.t; END",
     "CREATE PROCEDURE p() BEGIN DECLARE o ROW(a INT); SELECT o.a; SET o.a = 1; "
     "SELECT a INTO o.a FROM `d`.t; END"},
    {"VariableRowSoloEnSuBloque",
     "CREATE PROCEDURE p() BEGIN BEGIN DECLARE o ROW(a INT); SET o.a = o.f(1); END; "
     "UPDATE o.t SET o.t.a = 1; END",
     "CREATE PROCEDURE p() BEGIN BEGIN DECLARE o ROW(a INT); SET o.a = `d`.f(1); END; "
     "UPDATE `d`.t SET `d`.t.a = 1; END"},
    {"RegistroDeUnBucleFor",
     "FOR o IN (SELECT a FROM o.t) DO SET @s = @s + o.a; END FOR; SET @y = o.f(1)",
     "FOR o IN (SELECT a FROM `d`.t) DO SET @s = @s + o.a; END FOR; SET @y = `d`.f(1)"},
    {"ParametroConElNombreDeLaBase",
     "CREATE FUNCTION f(o ROW TYPE OF t) RETURNS INT RETURN o.a + (SELECT COUNT(*) FROM o.t)",
     "CREATE FUNCTION f(o ROW TYPE OF t) RETURNS INT RETURN o.a + (SELECT COUNT(*) FROM `d`.t)"},
};

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Nombres, RedirigirBaseMariaDb, ::testing::ValuesIn(casosRedirigirMariaDb),
                         [](const auto &info) { return std::string(info.param.nombre); });

// The databases a script names, for the check before a copy into another
// server: each once, as redirigirBase finds them; what is no qualifier of a
// name (a string, a comment, a variable and its field) is none.
struct CasoBasesNombradas
{
    // The expected list is compared in order, which is the order in which the names first appear
    // in the script.
    const char *nombre;
    const char *script;
    QStringList bases;
};

void PrintTo(const CasoBasesNombradas &c, std::ostream *salida)
{
    *salida << c.nombre;
}

class BasesNombradasMariaDb : public ::testing::TestWithParam<CasoBasesNombradas>
{
};

TEST_P(BasesNombradasMariaDb, SonLasQueCalificanUnNombre)
{
    const CasoBasesNombradas &c = GetParam();
    // The text alone does not tell an alias from a database: in the view's case `t`.`a` puts t,
    // the table's alias, in the list. Callers get the qualifiers found, not a list of databases
    // that exist.
    EXPECT_EQ(mariadb::basesNombradas(QString::fromUtf8(c.script)), c.bases);
}

// In the second case b qualifies two tables and a function and appears once. In the last one r is
// a declared ROW variable, so r.a adds nothing while otra.t does.
INSTANTIATE_TEST_SUITE_P(
    Nombres, BasesNombradasMariaDb,
    ::testing::Values(
        CasoBasesNombradas{"VistaComoLaEscribeElServidor",
                           "select `t`.`a` AS `a` from `otra`.`t` `t` join `o`.`u`",
                           {QStringLiteral("t"), QStringLiteral("otra"), QStringLiteral("o")}},
        CasoBasesNombradas{"CadaUnaUnaVez",
                           "INSERT INTO b.t SELECT * FROM b.u, c.v WHERE b.f(1)",
                           {QStringLiteral("b"), QStringLiteral("c")}},
        CasoBasesNombradas{"CadenasComentariosYVariablesNoSon",
                           "SELECT 'x.t', @x.y, @@x.z /* x.t */ FROM t -- x.t\n",
                           {}},
        CasoBasesNombradas{"CampoDeUnaVariableRowNoEs",
                           "CREATE PROCEDURE p() BEGIN DECLARE r ROW(a INT); SET r.a = 1; "
                           "SELECT a INTO r.a FROM otra.t; END",
                           {QStringLiteral("otra")}}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Covers three edits of creation texts: a trigger's place, an event's state, and the sequence
// behind a column's default. Each has an example where the same words stand inside a string and
// must not be taken for SQL.
TEST(TextosMariaDb, OrdenDeDisparadoresEventoDesactivadoYSecuenciaDelDefault)
{
    // The odd spacing, the line break and the lower case are deliberate: the clause must be found
    // word by word. The string at the end repeats it, and the new text has to go after the real
    // clause.
    const QString creacion = QStringLiteral(
        "CREATE DEFINER=`r`@`h` TRIGGER t BEFORE INSERT ON x for  each\nrow SET NEW.a = 'FOR EACH ROW'");
    EXPECT_EQ(mariadb::colocarDisparador(creacion, QStringLiteral("p"), {}),
              QStringLiteral("CREATE DEFINER=`r`@`h` TRIGGER t BEFORE INSERT ON x for  each\nrow "
                             "FOLLOWS `p` SET NEW.a = 'FOR EACH ROW'"));
    EXPECT_TRUE(mariadb::colocarDisparador(creacion, {}, QStringLiteral("s"))
                    .contains(QStringLiteral("row PRECEDES `s` SET")));
    // With no neighbour on either side there is no place to state, and the text comes back
    // unchanged.
    EXPECT_EQ(mariadb::colocarDisparador(creacion, {}, {}), creacion);

    // ENABLE becomes DISABLE in the event's own clause, while the 'ENABLE' in the body stays.
    EXPECT_EQ(mariadb::eventoDesactivado(QStringLiteral(
                  "CREATE EVENT `e` ON SCHEDULE EVERY 1 DAY ON COMPLETION NOT PRESERVE ENABLE "
                  "DO SELECT 'ENABLE'")),
              QStringLiteral("CREATE EVENT `e` ON SCHEDULE EVERY 1 DAY ON COMPLETION NOT "
                             "PRESERVE DISABLE DO SELECT 'ENABLE'"));
    // The three words DISABLE ON SLAVE are one state and are replaced together; changing just the
    // first would leave ON SLAVE behind.
    EXPECT_EQ(mariadb::eventoDesactivado(QStringLiteral(
                  "CREATE EVENT `e` ON SCHEDULE EVERY 1 DAY ON COMPLETION PRESERVE DISABLE ON "
                  "SLAVE DO SELECT 1")),
              QStringLiteral("CREATE EVENT `e` ON SCHEDULE EVERY 1 DAY ON COMPLETION PRESERVE "
                             "DISABLE DO SELECT 1"));

    // The name comes back without its database or quotes when the sequence belongs to the database
    // given as second argument.
    EXPECT_EQ(mariadb::secuenciaDelDefault(QStringLiteral("nextval(`b`.`s`)"), QStringLiteral("b")),
              QStringLiteral("s"));
    // A sequence of another database gives an empty result, so the caller does not take it for one
    // of its own.
    EXPECT_EQ(mariadb::secuenciaDelDefault(QStringLiteral("nextval(`otra`.`s`)"), QStringLiteral("b")),
              QString());
    // The other spelling of the same default; a name with no qualifier counts as one of the given
    // database.
    EXPECT_EQ(mariadb::secuenciaDelDefault(QStringLiteral("NEXT VALUE FOR s"), QStringLiteral("b")),
              QStringLiteral("s"));
    // A default that is a string merely looking like a call names no sequence.
    EXPECT_EQ(mariadb::secuenciaDelDefault(QStringLiteral("'nextval(x)'"), QStringLiteral("b")),
              QString());
}

} // namespace
