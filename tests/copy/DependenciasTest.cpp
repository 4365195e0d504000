#include "CopiaComun.h"

#include <QFile>

#include <ostream>

// Copies of databases whose foreign keys go against name order: a detail
// table whose name sorts before its parents, a chain of parents, a table
// that refers to itself with rows that come before their parents, two tables
// that refer to each other, and an ON DELETE CASCADE.

namespace {

// Kept in name order, which is the reverse of what the keys need. Positions matter too: sumas
// follows this order, and one test drops the first two sums with mid(2) to leave out a_detalle and
// b_empleado.
const QStringList tablasConLlaves = {
    QStringLiteral("a_detalle"), QStringLiteral("b_empleado"), QStringLiteral("c_depto"),
    QStringLiteral("d_persona"), QStringLiteral("m_pedido"),   QStringLiteral("x_cliente"),
    QStringLiteral("y_producto"), QStringLiteral("z_region")};

class CopiaConDependencias : public PruebaCopia
{
protected:
    void SetUp() override
    {
        PruebaCopia::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be checked
        // here before going on.
        if (IsSkipped())
            return;
        // The cycle is built in steps, since neither table can be created or filled first with
        // both keys active: c_depto starts without its key and with NULL in responsable, d_persona
        // follows, then the key and values are added. The values cross over: person 12 belongs to
        // department 2 but heads 1, and person 10 belongs to 1 but heads 2. Client 2 has a NULL
        // region, a key column that refers to nothing.
        m_cliente->ejecutar(QStringLiteral(R"(USE %1;
CREATE TABLE z_region (id INT PRIMARY KEY, nombre VARCHAR(20));
CREATE TABLE y_producto (id INT PRIMARY KEY, nombre VARCHAR(20));
CREATE TABLE x_cliente (id INT PRIMARY KEY, region INT,
  CONSTRAINT fk_cli_region FOREIGN KEY (region) REFERENCES z_region (id));
CREATE TABLE m_pedido (id INT PRIMARY KEY, cliente INT NOT NULL,
  CONSTRAINT fk_ped_cliente FOREIGN KEY (cliente) REFERENCES x_cliente (id));
CREATE TABLE a_detalle (id INT PRIMARY KEY, pedido INT NOT NULL, producto INT NOT NULL,
  CONSTRAINT fk_det_pedido FOREIGN KEY (pedido) REFERENCES m_pedido (id) ON DELETE CASCADE,
  CONSTRAINT fk_det_producto FOREIGN KEY (producto) REFERENCES y_producto (id));
CREATE TABLE b_empleado (id INT PRIMARY KEY, jefe INT NULL,
  CONSTRAINT fk_emp_jefe FOREIGN KEY (jefe) REFERENCES b_empleado (id));
CREATE TABLE c_depto (id INT PRIMARY KEY, responsable INT NULL);
CREATE TABLE d_persona (id INT PRIMARY KEY, depto INT NOT NULL,
  CONSTRAINT fk_per_depto FOREIGN KEY (depto) REFERENCES c_depto (id));
ALTER TABLE c_depto ADD CONSTRAINT fk_dep_responsable FOREIGN KEY (responsable)
  REFERENCES d_persona (id);
INSERT INTO z_region VALUES (1, 'Norte'), (2, 'Sur');
INSERT INTO y_producto VALUES (1, 'Pan'), (2, 'Vino');
INSERT INTO x_cliente VALUES (1, 2), (2, NULL), (3, 1);
INSERT INTO m_pedido VALUES (1, 3), (2, 1);
INSERT INTO a_detalle VALUES (1, 1, 2), (2, 1, 1), (3, 2, 2);
-- Each row refers to one with a greater key: read in key order, every row
-- comes before its boss.
INSERT INTO b_empleado VALUES (4, NULL), (3, 4), (2, 3), (1, 2);
INSERT INTO c_depto VALUES (1, NULL), (2, NULL);
INSERT INTO d_persona VALUES (10, 1), (11, 2), (12, 2);
UPDATE c_depto SET responsable = 12 WHERE id = 1;
UPDATE c_depto SET responsable = 10 WHERE id = 2;
)")
                                .arg(ClienteRaiz::id(m_origen)));
    }

    // The foreign keys of a database: table, key and referenced table.
    QStringList llaves(const QString &base) const
    {
        // The delete rule is part of each line, so a key copied without its cascade shows up as a
        // difference: the source gives "a_detalle fk_det_pedido m_pedido CASCADE". Sorting makes
        // two lists comparable whatever order the server reads them in.
        return m_cliente->columna(
            QStringLiteral("SELECT CONCAT(TABLE_NAME, ' ', CONSTRAINT_NAME, ' ', "
                           "REFERENCED_TABLE_NAME, ' ', DELETE_RULE) FROM "
                           "information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                           "CONSTRAINT_SCHEMA = '%1' ORDER BY 1")
                .arg(base));
    }

    // The checksum of every table of the fixture, in name order.
    QStringList sumas(const QString &base) const
    {
        QStringList r;
        // CHECKSUM TABLE answers with the qualified table name, a tab and the sum. Only the part
        // after the tab is kept, because the name holds the database and would differ between
        // source and destination.
        for (const QString &t : tablasConLlaves + QStringList{QStringLiteral("clientes"),
                                                              QStringLiteral("pedidos")})
            r << m_cliente->ejecutar(QStringLiteral("CHECKSUM TABLE %1.%2 EXTENDED")
                                         .arg(ClienteRaiz::id(base), t))
                     .section(u'\t', 1);
        return r;
    }

    // To be called after each run. The checks are all EXPECT, so a mismatch does not stop the
    // function before it empties the record for the next step.
    void esperarCopiaCompleta(const char *paso)
    {
        SCOPED_TRACE(paso);
        EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
        EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")});
        // Only the confirmation: no table was put to the user.
        EXPECT_EQ(m_ui.textos(Tipo::Pregunta).size(), 1) << m_ui.textos(Tipo::Pregunta).join(u'\n').toStdString();
        EXPECT_EQ(llaves(m_destino), llaves(m_origen));
        EXPECT_EQ(sumas(m_destino), sumas(m_origen));
        m_ui.eventos.clear();
    }
};

TEST_F(CopiaConDependencias, EstructuraYDatosDosVecesYLuegoSoloDatosTerminanSinPreguntas)
{
    // Taken before the first run and compared at the end, to show that three copies left the
    // source untouched.
    const QString origenAntes = m_cliente->fotografia(m_origen);

    copiar(true, true);
    esperarCopiaCompleta("destino vacio");
    copiar(true, true);
    esperarCopiaCompleta("destino lleno");
    // The destination changed since: a parent row gone, a child row extra.
    m_cliente->ejecutar(QStringLiteral("USE %1; DELETE FROM a_detalle WHERE id = 3; "
                                       "INSERT INTO b_empleado VALUES (9, 1);")
                            .arg(ClienteRaiz::id(m_destino)));
    // Without the structure phase, the data phase alone must bring back row 3 of a_detalle and
    // remove row 9 of b_empleado; the checksums cover both tables.
    copiar(false, true);
    esperarCopiaCompleta("solo datos");

    // The keys hold: a child row without its parent is refused.
    bool bien = true;
    // Id 20 is free and boss 99 does not exist, so the refusal comes from the foreign key and not
    // from a duplicate primary key. bien starts as true, so only a reported failure can make the
    // check pass.
    m_cliente->ejecutar(
        QStringLiteral("INSERT INTO %1.b_empleado VALUES (20, 99)").arg(ClienteRaiz::id(m_destino)),
        &bien);
    EXPECT_FALSE(bien);
    EXPECT_EQ(m_cliente->fotografia(m_origen), origenAntes);
}

TEST_F(CopiaConDependencias, CadaTablaSeCreaTrasLasQueNombra)
{
    copiar(true, false);
    const QStringList m = m_ui.mensajes();
    // The position of a table's creation message, or -1 if there is none. The whole message must
    // match, including the spelling "estrutura".
    const auto lugar = [&](const QString &t) {
        return m.indexOf(QStringLiteral("Creando estrutura de Tabla ") + t);
    };
    // This has to come before the order checks: a missing message gives -1, which is less than any
    // real position and would let EXPECT_LT pass.
    for (const QString &t : tablasConLlaves)
        ASSERT_GE(lugar(t), 0) << t.toStdString();
    EXPECT_LT(lugar(QStringLiteral("z_region")), lugar(QStringLiteral("x_cliente")));
    EXPECT_LT(lugar(QStringLiteral("x_cliente")), lugar(QStringLiteral("m_pedido")));
    EXPECT_LT(lugar(QStringLiteral("m_pedido")), lugar(QStringLiteral("a_detalle")));
    EXPECT_LT(lugar(QStringLiteral("y_producto")), lugar(QStringLiteral("a_detalle")));
    // The cycle: the first of the two in the list goes first.
    EXPECT_LT(lugar(QStringLiteral("c_depto")), lugar(QStringLiteral("d_persona")));
    // The key that closes the cycle, fk_dep_responsable, must be present at the end even though
    // c_depto was created before the table it refers to.
    EXPECT_EQ(llaves(m_destino), llaves(m_origen));
}

TEST_F(CopiaConDependencias, UnaFilaQueRompeLaLlaveSuspendidaSePreguntaConElMensajeDelServidor)
{
    // The source holds a row its own key would refuse (loaded with the checks off).
    m_cliente->ejecutar(QStringLiteral("USE %1; SET FOREIGN_KEY_CHECKS = 0; "
                                       "INSERT INTO b_empleado VALUES (7, 77);")
                            .arg(ClienteRaiz::id(m_origen)));
    m_ui.respuestas = {Respuesta::Si, Respuesta::Si};
    // The first answer accepts the initial confirmation, the second tells the run to go on after
    // b_empleado fails.
    copiar(true, true, {Respuesta::Si, Respuesta::Si});

    const QStringList preguntas = m_ui.textos(Tipo::Pregunta);
    // Stops the test here if the second question was not asked, since at(1) needs it to exist.
    ASSERT_EQ(preguntas.size(), 2);
    EXPECT_EQ(preguntas.at(1),
              QStringLiteral("Ocurrio un error al copiar la tabla b_empleado Cannot add or update "
                             "a child row: a foreign key constraint fails (`b_empleado`, "
                             "CONSTRAINT `fk_emp_jefe` FOREIGN KEY (`jefe`) REFERENCES "
                             "`b_empleado` (`id`)), desea continuar"));
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")});
    // The other tables are whole, and the key is enforced again.
    EXPECT_EQ(sumas(m_destino).mid(2), sumas(m_origen).mid(2));
    bool bien = true;
    m_cliente->ejecutar(
        QStringLiteral("INSERT INTO %1.b_empleado VALUES (20, 99)").arg(ClienteRaiz::id(m_destino)),
        &bien);
    EXPECT_FALSE(bien);
}

// One combination of the two flags given to copiar. nombre becomes the suffix of the test's name,
// so it must be unique and hold only letters, digits or underscores.
struct CasoRechazo
{
    const char *nombre;
    bool estructura;
    bool datos;
};

class RechazoPorReferencias : public CopiaConDependencias,
                              public ::testing::WithParamInterface<CasoRechazo>
{
};

// w_visita exists only in the destination and its key points at x_cliente. Dropping that parent
// would leave the key dangling, and deleting its rows would empty w_visita through the cascade, so
// the run must refuse before changing anything.
TEST_P(RechazoPorReferencias, UnaTablaQueSoloTieneElDestinoNoQuedaColgandoNiVacia)
{
    // Fills the destination first: w_visita needs x_cliente to exist there, with the client 3 that
    // its row names.
    copiar(true, true);
    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    m_cliente->ejecutar(QStringLiteral("USE %1; CREATE TABLE w_visita (id INT PRIMARY KEY, "
                                       "cliente INT NOT NULL, CONSTRAINT fk_visita_cliente "
                                       "FOREIGN KEY (cliente) REFERENCES x_cliente (id) "
                                       "ON DELETE CASCADE); INSERT INTO w_visita VALUES (1, 3);")
                            .arg(ClienteRaiz::id(m_destino)));
    const QString antes = m_cliente->fotografia(m_destino);
    // Drops the notice of the first run, as the check below expects the refusal to be the only
    // one.
    m_ui.eventos.clear();

    copiar(GetParam().estructura, GetParam().datos);

    EXPECT_EQ(m_ui.textos(Tipo::Advertencia),
              QStringList{QStringLiteral("La tabla w_visita del destino hace referencia a la "
                                         "tabla x_cliente, que el proceso reemplaza; no se "
                                         "realizo ningun cambio")});
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    // A refused run must also give the window back: enabled again and without the busy cursor.
    EXPECT_TRUE(m_ui.ventanaHabilitada);
    EXPECT_FALSE(m_ui.relojActivo);
    EXPECT_EQ(m_cliente->fotografia(m_destino), antes);
}

INSTANTIATE_TEST_SUITE_P(Referencias, RechazoPorReferencias,
                         ::testing::Values(CasoRechazo{"EstructuraYDatos", true, true},
                                           CasoRechazo{"SoloEstructura", true, false},
                                           CasoRechazo{"SoloDatos", false, true}),
                         [](const auto &info) { return std::string(info.param.nombre); });

// A table of another database whose key refers to a table of the
// destination: a DELETE there would take its ON DELETE action in that
// database (rows gone, a column set to NULL) or be refused midway, and a
// drop refused. Any database other than the destination counts, the
// source's too.
struct CasoDeOtraBase
{
    const char *nombre;
    bool estructura;
    bool datos;
    bool enElOrigen; // the referring tables are the source's, not a third database's
};

class ReferenciaDesdeOtraBase : public CopiaConDependencias,
                                public ::testing::WithParamInterface<CasoDeOtraBase>
{
protected:
    void SetUp() override
    {
        CopiaConDependencias::SetUp();
        if (IsSkipped())
            return;
        m_otra = m_origen.chopped(2) + QStringLiteral("_x");
        m_cliente->recrear({m_otra});
    }
    void TearDown() override
    {
        // Its keys refer to the destination: it goes first.
        if (m_cliente && !m_otra.isEmpty())
            m_cliente->eliminar({m_otra});
        CopiaConDependencias::TearDown();
    }
    QString m_otra;
};

TEST_P(ReferenciaDesdeOtraBase, RechazaAntesDeCambiarNadaNombrandoLaTablaYSuBase)
{
    copiar(true, true);
    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    const QString base = GetParam().enElOrigen ? m_origen : m_otra;
    m_cliente->ejecutar(
        QStringLiteral("USE %1; CREATE TABLE factura (id INT PRIMARY KEY, cliente INT NOT NULL, "
                       "CONSTRAINT fk_factura_cliente FOREIGN KEY (cliente) REFERENCES "
                       "%2.x_cliente (id) ON DELETE CASCADE); INSERT INTO factura VALUES (1, 1), "
                       "(2, 3); CREATE TABLE nota (id INT PRIMARY KEY, cliente INT NULL, "
                       "CONSTRAINT fk_nota_cliente FOREIGN KEY (cliente) REFERENCES "
                       "%2.x_cliente (id) ON DELETE SET NULL); INSERT INTO nota VALUES (1, 2);")
            .arg(ClienteRaiz::id(base), ClienteRaiz::id(m_destino)));
    const QString destinoAntes = m_cliente->fotografia(m_destino);
    const QString otraAntes = m_cliente->fotografia(base);
    m_ui.eventos.clear();

    copiar(GetParam().estructura, GetParam().datos);

    EXPECT_EQ(m_ui.textos(Tipo::Advertencia),
              QStringList{QStringLiteral("La tabla factura de la base ") + base +
                          QStringLiteral(" hace referencia a la tabla x_cliente del destino, que "
                                         "el proceso reemplaza; no se realizo ningun cambio")});
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_TRUE(m_ui.ventanaHabilitada);
    EXPECT_EQ(m_cliente->fotografia(m_destino), destinoAntes);
    EXPECT_EQ(m_cliente->fotografia(base), otraAntes);
    EXPECT_EQ(filas(base, QStringLiteral("factura")), QStringLiteral("1\t1\n2\t3\n"));
    EXPECT_EQ(filas(base, QStringLiteral("nota")), QStringLiteral("1\t2\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Referencias, ReferenciaDesdeOtraBase,
    ::testing::Values(CasoDeOtraBase{"SoloDatos", false, true, false},
                      CasoDeOtraBase{"EstructuraYDatos", true, true, false},
                      CasoDeOtraBase{"SoloEstructura", true, false, false},
                      CasoDeOtraBase{"SoloDatosDesdeElOrigen", false, true, true}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace

// The README's demo: the shop copied into its empty copy, then again into the
// now full copy; the shop's keys go against name order.
TEST_F(PruebaCopia, LaTiendaDeLaDemoSeCopiaDosVecesSeguidas)
{
    QFile demo(QStringLiteral(ORVELDATA_DEMO_SQL));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    // The demo's own names, each used by this test alone on the private server.
    const QString sql = QString::fromUtf8(demo.readAll())
                            .replace(QLatin1String("tienda_copia"), QStringLiteral("\x01"))
                            .replace(QLatin1String("tienda"), QStringLiteral("\x02"))
                            .replace(QStringLiteral("\x01"), m_destino)
                            .replace(QStringLiteral("\x02"), m_origen);
    // The longer name is replaced first because "tienda" is also the start of "tienda_copia".
    // Going through one-character marks keeps a database name already put in from being rewritten
    // by a later replacement.
    m_cliente->ejecutar(sql);

    for (const char *paso : {"copia vacia", "copia llena"}) {
        SCOPED_TRACE(paso);
        m_ui.eventos.clear();
        copiar(true, true);
        EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
        EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")});
        EXPECT_EQ(m_ui.textos(Tipo::Pregunta).size(), 1);
        // The names come from the source, so a table or view missing in the destination is still
        // looked for. Views are compared by the rows they return, like tables.
        for (const QString &t : m_cliente->columna(
                 QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                "TABLE_SCHEMA = '%1' AND TABLE_TYPE IN ('BASE TABLE', 'VIEW')")
                     .arg(m_origen)))
            EXPECT_EQ(filas(m_destino, t, QStringLiteral("1, 2")),
                      filas(m_origen, t, QStringLiteral("1, 2")))
                << t.toStdString();
        // The order-total trigger is there, and it did not add the copied
        // lines to the copied totals.
        EXPECT_EQ(m_cliente->valor(QStringLiteral("SELECT GROUP_CONCAT(TRIGGER_NAME) FROM "
                                                  "information_schema.TRIGGERS WHERE "
                                                  "TRIGGER_SCHEMA = '%1'")
                                       .arg(m_destino)),
                  QStringLiteral("renglon_suma_al_pedido"));
    }
}
