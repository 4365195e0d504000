/*
 * Runs copies under logins that hold exactly the grants a test gives them, and checks that a
 * missing right stops the run with the destination unchanged, or is told in the final report when
 * the copy can still go on. The fixture creates the accounts and makes the copy connect as the
 * limited login, while m_cliente stays the means to prepare databases, give grants and compare
 * results. A test gives its grants first, then takes a snapshot of the destination, runs
 * copiar(structure, data), and reads the recorded boxes. The last tests need no server: they feed
 * lines of SHOW GRANTS to mariadb::Permisos and ask it which rights they give.
 */
#include "CopiaComun.h"

#include "MariaDbDialect.h"

#include <gtest/gtest.h>

// The rights a copy needs, checked before any change: logins of the test's
// own, with exactly the grants each case gives, dropped when it ends.

namespace {

// Text of the box that closes a completed run; fin() recognises success by it.
const QString terminado = QStringLiteral("Proceso terminado");
// Ending of the box of a refusal. The lines in the box's details do not carry it, so the tests add
// it to the box's text alone.
const QString nada = QStringLiteral("; no se realizo ningun cambio");

// Three names are in play: a login the copy connects as, an owner that just appears as definer of
// objects, and a role that is named here but created by the one case that needs it.
class ConPermisos : public PruebaCopia
{
protected:
    void SetUp() override
    {
        PruebaCopia::SetUp();
        // Leaving here keeps m_login empty, which tells TearDown that there are no accounts to
        // drop.
        if (IsSkipped())
            return;
        // The account names take the end of the destination's name, so they go with the database
        // this test uses.
        const QString sufijo = m_destino.right(12);
        m_login = QStringLiteral("perm_") + sufijo;
        m_duenio = QStringLiteral("app_") + sufijo;
        m_rol = QStringLiteral("rol_") + sufijo;
        // The account as the messages write it, user@host without quotes; the SQL needs each part
        // quoted and builds its own form.
        m_cuenta = m_login + QStringLiteral("@127.0.0.1");
        // CREATE USER fails if the account exists, so whatever an interrupted run left behind goes
        // first.
        borrarCuentas();
        // A new user can connect and nothing more; its rights come later through comoRaiz(). The
        // owner gets no password because the tests do not connect as it.
        m_cliente->ejecutar(QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2';"
                                           "CREATE USER '%3'@'%';")
                                .arg(m_login, m_clave, m_duenio));
        // From here on copiar() connects as the limited login. A test that needs a full copy first
        // has to swap these two values and put them back.
        m_opciones.conexion.usuario = m_login;
        m_opciones.conexion.contrasena = m_clave;
    }
    void TearDown() override
    {
        if (m_cliente && !m_login.isEmpty())
            borrarCuentas();
        PruebaCopia::TearDown();
    }
    void borrarCuentas()
    {
        // IF EXISTS lets the same statements serve before the accounts are created and after the
        // test, and covers the role, which most tests do not create.
        m_cliente->ejecutar(QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1';"
                                           "DROP USER IF EXISTS '%2'@'%';"
                                           "DROP ROLE IF EXISTS %3;")
                                .arg(m_login, m_duenio, ClienteRaiz::id(m_rol)));
    }
    // The statements with {login}, {duenio}, {rol}, {origen} and {destino} in them.
    void comoRaiz(QString sql)
    {
        // Accounts become a quoted user and host, so {duenio} turns into 'app_...'@'%' and can
        // stand after DEFINER= or TO. A role has no host, so it is written as a plain identifier
        // like the databases.
        sql.replace(QLatin1String("{login}"), QStringLiteral("'%1'@'127.0.0.1'").arg(m_login))
            .replace(QLatin1String("{duenio}"), QStringLiteral("'%1'@'%'").arg(m_duenio))
            .replace(QLatin1String("{rol}"), ClienteRaiz::id(m_rol))
            .replace(QLatin1String("{origen}"), ClienteRaiz::id(m_origen))
            .replace(QLatin1String("{destino}"), ClienteRaiz::id(m_destino));
        m_cliente->ejecutar(sql);
    }
    // The warning of a refusal, and the lines of its details where it has them.
    QStringList lineasDelRechazo() const
    {
        // Takes the first warning recorded. A refusal with a single reason may come without
        // details, and then its text is the one line returned. The closing box of a good run is a
        // warning too, so this makes sense just after a refusal.
        for (const auto &e : m_ui.eventos)
            if (e.tipo == Tipo::Advertencia)
                return e.detalles.isEmpty() ? QStringList{e.texto} : e.detalles.split(u'\n');
        return {};
    }
    // The closing box, or null if the run did not get that far. It points into m_ui.eventos, so it
    // must not be used after the events are cleared or another run adds to them.
    const InterfazGrabadora::Evento *fin() const
    {
        for (const auto &e : m_ui.eventos)
            if (e.tipo == Tipo::Advertencia && e.texto == terminado)
                return &e;
        return nullptr;
    }

    QString m_login, m_duenio, m_rol, m_cuenta;
    const QString m_clave = QStringLiteral("Clave.De.Prueba1");
};

// --- Routines another account defined ----------------------------------------

// The source's function and procedure belong to the application's account; the
// login holds every right on the two databases and none on the server.
struct CasoDeDefinidor
{
    const char *nombre;
    const char *otorgar; // besides every right on both databases
    const char *primera; // the refusal's first line, empty: the copy is made
    // Counts the lines of the details, which can be more than the one shown in the box; 0 where
    // the copy is made, and not looked at then.
    int lineas;          // the refusal's lines
};

// Leaves the source with two routines, both of the owner, so that each line of a refusal comes
// from one of them.
class RutinasDeOtraCuenta : public ConPermisos,
                            public ::testing::WithParamInterface<CasoDeDefinidor>
{
protected:
    void SetUp() override
    {
        ConPermisos::SetUp();
        if (IsSkipped())
            return;
        // The routines the base fixture made are dropped because their definer is another account
        // and would add lines of their own. ALL on a database covers its tables, routines,
        // triggers and events, but neither SET USER, which is a server right, nor SELECT on
        // mysql.proc, which lies in another database.
        comoRaiz(QStringLiteral(
            "USE {origen}; DROP FUNCTION doble_de; DROP PROCEDURE contar_clientes;"
            "CREATE DEFINER={duenio} FUNCTION f_unidades(x INT) RETURNS INT DETERMINISTIC "
            "RETURN x * 2;"
            "CREATE DEFINER={duenio} PROCEDURE p_cuenta(OUT n INT) SELECT COUNT(*) INTO n FROM "
            "clientes;"
            "GRANT ALL ON {origen}.* TO {login}; GRANT ALL ON {destino}.* TO {login};"));
        prepararDestinoConTablas();
    }
};

// One body serves both outcomes: an empty first line means the copy must succeed, any other text
// means it must be refused with that text.
TEST_P(RutinasDeOtraCuenta, LoQueNoSePuedeLeerNiCrearSeRechazaAntesDeCambiarNada)
{
    comoRaiz(QString::fromUtf8(GetParam().otorgar));
    // Taken after the grants and the destination's tables are in place, so a later difference can
    // come only from the run.
    const QString antes = m_cliente->fotografia(m_destino);

    copiar(true, true);

    // A missing right has to be found by the check and told as a warning; an error here would mean
    // that the server refused a statement in the middle of the work.
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_TRUE(m_ui.ventanaHabilitada);
    // Replacing markers in an empty text leaves it empty, so the test below can still choose the
    // branch by it.
    const QString primera =
        QString::fromUtf8(GetParam().primera)
            .replace(QLatin1String("{cuenta}"), m_cuenta)
            .replace(QLatin1String("{duenio}"), m_duenio + QStringLiteral("@%"));
    if (primera.isEmpty()) {
        ASSERT_NE(fin(), nullptr) << cuadros().join(u'\n').toStdString();
        // The expected list is built by putting the definer after the blank that ends each name:
        // "f_unidades " becomes "f_unidades app_...@%". The query joins name and definer in the
        // same way, so a routine created under the login instead of its owner would fail here.
        EXPECT_EQ(m_cliente->columna(QStringLiteral("SELECT CONCAT(ROUTINE_NAME, ' ', DEFINER) "
                                                    "FROM information_schema.ROUTINES WHERE "
                                                    "ROUTINE_SCHEMA = '%1' ORDER BY 1")
                                         .arg(m_destino)),
                  (QStringList{QStringLiteral("f_unidades "), QStringLiteral("p_cuenta ")}
                       .replaceInStrings(QStringLiteral(" "),
                                         QStringLiteral(" ") + m_duenio + QStringLiteral("@%"))));
        EXPECT_EQ(filas(m_destino, QStringLiteral("clientes")),
                  filas(m_origen, QStringLiteral("clientes")));
        return;
    }
    ASSERT_EQ(m_ui.textos(Tipo::Advertencia).size(), 1) << cuadros().join(u'\n').toStdString();
    // The box shows just the first reason, followed by the note that nothing was changed; the full
    // list is in the details.
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia).front(), primera + nada);
    const QStringList lineas = lineasDelRechazo();
    // With neither right, the two routines lack two things each, which gives 4 lines; once their
    // texts can be read, the missing definer right leaves 2.
    EXPECT_EQ(lineas.size(), GetParam().lineas) << lineas.join(u'\n').toStdString();
    EXPECT_EQ(m_cliente->fotografia(m_destino), antes);
}

// The cases add one right at a time: none, then the texts, then the texts and the definer. In the
// last one SET DEFAULT ROLE is needed because a granted role gives nothing until the session
// enables it, and a default role is enabled on connecting.
INSTANTIATE_TEST_SUITE_P(
    Permisos, RutinasDeOtraCuenta,
    ::testing::Values(
        // Neither their texts (given to their definer, or with SELECT on
        // mysql.proc) nor their definer (SET USER).
        CasoDeDefinidor{"SinLeerSusTextos", "",
                        "El servidor no entrega al usuario {cuenta} el texto de la funcion "
                        "f_unidades del origen, definida por {duenio}: hace falta el permiso "
                        "SELECT sobre mysql.proc",
                        4},
        CasoDeDefinidor{"SinPoderNombrarSuDefinidor", "GRANT SELECT ON mysql.proc TO {login};",
                        "La funcion f_unidades del origen tiene el definidor {duenio}, y el "
                        "usuario {cuenta} no tiene el permiso SET USER (o SUPER) que hace falta "
                        "para crearla con ese definidor",
                        2},
        // Both held through a role: the copy is made, each under its definer.
        CasoDeDefinidor{"ConAmbosPorUnRol",
                        "CREATE ROLE {rol}; GRANT SET USER ON *.* TO {rol}; GRANT SELECT ON "
                        "mysql.proc TO {rol}; GRANT {rol} TO {login}; SET DEFAULT ROLE {rol} FOR "
                        "{login};",
                        "", 0}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Routines of the login's own, into a destination where it may make tables
// but not routines: each routine's drop and creation would be refused after
// the tables were replaced.
TEST_F(ConPermisos, SinPermisosDeRutinasEnElDestinoSeRechazaAntesDeCambiarNada)
{
    // The login is the definer here, so it can read the text and create the routine without SET
    // USER. The list of grants on the destination leaves out CREATE ROUTINE and ALTER ROUTINE, the
    // second being what MariaDB asks for to drop a routine.
    comoRaiz(QStringLiteral(
        "USE {origen}; DROP FUNCTION doble_de; DROP PROCEDURE contar_clientes;"
        "CREATE DEFINER={login} FUNCTION doble_de(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;"
        "GRANT ALL ON {origen}.* TO {login};"
        "GRANT SELECT, INSERT, DELETE, CREATE, DROP, ALTER, INDEX ON {destino}.* TO {login};"));
    prepararDestinoConTablas();
    const QString antes = m_cliente->fotografia(m_destino);

    copiar(true, true);

    // A template with %1 for the right and %2 for its purpose. The account and the database are
    // joined with + and the two markers are filled by a single arg() call, so each expected line
    // differs in those two parts alone.
    const QString linea = QStringLiteral("El usuario ") + m_cuenta +
                          QStringLiteral(" no tiene el permiso %1 en la base ") + m_destino +
                          QStringLiteral(", que hace falta para %2");
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia),
              QStringList{linea.arg(QStringLiteral("CREATE ROUTINE"),
                                    QStringLiteral("crear las funciones y procedimientos del "
                                                   "origen")) +
                          nada});
    // Both missing rights are listed at once and in this order, so the user can ask for them
    // together instead of meeting the second after getting the first.
    EXPECT_EQ(lineasDelRechazo(),
              (QStringList{linea.arg(QStringLiteral("CREATE ROUTINE"),
                                     QStringLiteral("crear las funciones y procedimientos del "
                                                    "origen")),
                           linea.arg(QStringLiteral("ALTER ROUTINE"),
                                     QStringLiteral("reemplazar las funciones y procedimientos "
                                                    "del origen"))}));
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(m_cliente->fotografia(m_destino), antes);
}

// Two tables that refer to each other: the key that closes the cycle is
// added by ALTER TABLE once both exist, which this login may not run.
TEST_F(ConPermisos, UnCicloDeLlavesSinAlterSeRechazaAntesDeCambiarNada)
{
    // c_depto refers to d_persona and d_persona to c_depto, so whichever is created first cannot
    // have its key yet. The destination's grants include CREATE and DROP but not ALTER. The
    // routines are dropped so that the lack of routine rights does not become the reason of the
    // refusal.
    comoRaiz(QStringLiteral(
        "USE {origen}; CREATE TABLE c_depto (id INT PRIMARY KEY, jefe INT NULL);"
        "CREATE TABLE d_persona (id INT PRIMARY KEY, depto INT NOT NULL, CONSTRAINT fk_per_depto "
        "FOREIGN KEY (depto) REFERENCES c_depto (id));"
        "ALTER TABLE c_depto ADD CONSTRAINT fk_dep_jefe FOREIGN KEY (jefe) REFERENCES "
        "d_persona (id);"
        "DROP FUNCTION doble_de; DROP PROCEDURE contar_clientes;"
        "GRANT ALL ON {origen}.* TO {login};"
        "GRANT SELECT, INSERT, DELETE, CREATE, DROP, INDEX ON {destino}.* TO {login};"));
    prepararDestinoConTablas();
    const QString antes = m_cliente->fotografia(m_destino);

    // Structure alone is enough, since the key that closes the cycle belongs to the structure.
    copiar(true, false);

    EXPECT_EQ(m_ui.textos(Tipo::Advertencia),
              QStringList{QStringLiteral("El usuario ") + m_cuenta +
                          QStringLiteral(" no tiene el permiso ALTER en la base ") + m_destino +
                          QStringLiteral(", que hace falta para agregar las llaves foraneas que "
                                         "cierran un ciclo entre sus tablas") +
                          nada});
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(m_cliente->fotografia(m_destino), antes);
}

// The destination's copy of a source trigger is listed, and dropped, only for
// a login with TRIGGER on its table: unseen, it would fire on every row the
// refill writes, and the copy's values would not be the source's.
TEST_F(ConPermisos, UnRellenoSinVerLosDisparadoresDelDestinoSeRechaza)
{
    // The trigger makes a wrong refill visible: a cantidad of 5 would be stored as 105 if it
    // fired. The login has every right on the source, so it can see the trigger there, and lacks
    // TRIGGER on the destination.
    comoRaiz(QStringLiteral(
        "USE {origen}; CREATE TRIGGER cien BEFORE INSERT ON clientes FOR EACH ROW SET "
        "NEW.cantidad = NEW.cantidad + 100;"
        "GRANT ALL ON {origen}.* TO {login};"
        "GRANT SELECT, INSERT, DELETE, CREATE, DROP, ALTER, INDEX ON {destino}.* TO {login};"));
    // The first copy runs under the test server's own account because it must bring the trigger,
    // which the limited login could not create. The login is kept aside and put back before the
    // run being tested.
    const QString login = m_opciones.conexion.usuario, clave = m_opciones.conexion.contrasena;
    m_opciones.conexion.usuario = servidorPrueba().usuario;
    m_opciones.conexion.contrasena = servidorPrueba().contrasena;
    copiar(true, true);
    // If this copy did not finish, the destination might have no trigger and the refusal expected
    // below would prove nothing.
    ASSERT_NE(fin(), nullptr) << cuadros().join(u'\n').toStdString();
    m_opciones.conexion.usuario = login;
    m_opciones.conexion.contrasena = clave;
    const QString antes = m_cliente->fotografia(m_destino);
    // The closing box of the first copy is a warning as well and would otherwise appear in the
    // list compared below.
    m_ui.eventos.clear();

    // Data without structure: the tables and the trigger from the first copy stay, and just the
    // rows are to be written again.
    copiar(false, true);

    EXPECT_EQ(m_ui.textos(Tipo::Advertencia),
              QStringList{QStringLiteral("El usuario ") + m_cuenta +
                          QStringLiteral(" no tiene el permiso TRIGGER en la base ") + m_destino +
                          QStringLiteral(", que hace falta para quitar, mientras llena sus "
                                         "tablas, los disparadores que trajo la copia") +
                          nada});
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(m_cliente->fotografia(m_destino), antes);
}

// --- A login that may only read the source -----------------------------------

class SoloLecturaDelOrigen : public ConPermisos
{
protected:
    // Reading rows is all the login may do on the source, while it holds every right on the
    // destination, so what these tests meet comes from the source's side.
    void SetUp() override
    {
        ConPermisos::SetUp();
        if (IsSkipped())
            return;
        // Its triggers and events are the login's own: what stands in the
        // way is only what it may see.
        comoRaiz(QStringLiteral(
            "USE {origen}; CREATE DEFINER={login} TRIGGER cien BEFORE INSERT ON clientes FOR "
            "EACH ROW SET NEW.cantidad = NEW.cantidad + 100;"
            "CREATE DEFINER={login} EVENT limpieza ON SCHEDULE EVERY 1 DAY DO DELETE FROM "
            "pedidos WHERE id < 0;"
            "GRANT SELECT ON {origen}.* TO {login}; GRANT ALL ON {destino}.* TO {login};"));
    }
};

TEST_F(SoloLecturaDelOrigen, UnaVistaQueNoPuedeLeerSeRechazaAntesDeCambiarNada)
{
    // SELECT lets the login read the view's rows, but its definition, which the copy needs to
    // create it again, also takes SHOW VIEW.
    comoRaiz(QStringLiteral("USE {origen}; CREATE DEFINER={login} VIEW v_clientes AS SELECT id, "
                            "nombre FROM clientes;"));
    prepararDestinoConTablas();
    const QString antes = m_cliente->fotografia(m_destino);

    copiar(true, true);

    EXPECT_EQ(m_ui.textos(Tipo::Advertencia),
              QStringList{QStringLiteral("El usuario ") + m_cuenta +
                          QStringLiteral(" no puede leer la vista v_clientes del origen: le "
                                         "falta el permiso SHOW VIEW en la base ") +
                          m_origen + nada});
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    // A view that cannot be read is a refusal, not a choice put to the user, so no question may
    // have been recorded.
    EXPECT_EQ(preguntas(), QStringList());
    EXPECT_EQ(m_cliente->fotografia(m_destino), antes);
}

// Unlike the unreadable view, objects the login cannot even see do not stop the copy: the run ends
// well and its report says what may be left out.
TEST_F(SoloLecturaDelOrigen, LoQueNoPuedeVerSeNombraEnElInformeYSeCuentaEnSuLinea)
{
    copiar(true, true);

    const InterfazGrabadora::Evento *e = fin();
    ASSERT_NE(e, nullptr) << cuadros().join(u'\n').toStdString();
    // The 4 are the kinds checked below: routines, triggers, events and references from other
    // databases.
    EXPECT_EQ(e->linea,
              QStringLiteral("Hubo 4 clases de objetos que el usuario no puede ver: vea los "
                             "detalles"));
    // Splitting the details and looking for the whole line is stricter than searching for a piece
    // of text: extra words in the line would fail. The last text names no database, so it has %1
    // but no %2.
    for (const QString &linea :
         {QStringLiteral("Funciones y procedimientos del origen: el usuario %1 solo ve los que "
                         "definio; le falta el permiso EXECUTE en la base %2"),
          QStringLiteral("Disparadores del origen: el usuario %1 no los puede ver; le falta el "
                         "permiso TRIGGER en la base %2"),
          QStringLiteral("Eventos del origen: el usuario %1 no los puede ver; le falta el "
                         "permiso EVENT en la base %2"),
          QStringLiteral("Referencias desde otras bases: el usuario %1 no ve las tablas de las "
                         "bases en que no tiene permisos, y no se pudo comprobar que ninguna "
                         "haga referencia a las del destino; le falta un permiso global, como "
                         "SELECT")})
        EXPECT_TRUE(e->detalles.split(u'\n').contains(linea.arg(m_cuenta, m_origen)))
            << linea.arg(m_cuenta, m_origen).toStdString() << "\nen:\n"
            << e->detalles.toStdString();
    // What it could read is copied.
    EXPECT_EQ(filas(m_destino, QStringLiteral("clientes")),
              filas(m_origen, QStringLiteral("clientes")));
}

// A refill sets the copy's triggers aside; which of the destination's they
// are is told by the source's, which this login cannot see.
TEST_F(SoloLecturaDelOrigen, UnRellenoSinVerLosDisparadoresDelOrigenSeRechaza)
{
    // The reverse of the refill in the earlier test: here the login has TRIGGER on the destination
    // but not on the source. The full copy again needs the other account.
    const QString login = m_opciones.conexion.usuario, clave = m_opciones.conexion.contrasena;
    m_opciones.conexion.usuario = servidorPrueba().usuario;
    m_opciones.conexion.contrasena = servidorPrueba().contrasena;
    copiar(true, true);
    ASSERT_NE(fin(), nullptr) << cuadros().join(u'\n').toStdString();
    // Proves that the trigger did reach the destination, so the refill has something it would have
    // to set aside.
    ASSERT_EQ(m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.TRIGGERS "
                                              "WHERE TRIGGER_SCHEMA = '%1'")
                                   .arg(m_destino)),
              QStringLiteral("1"));
    // Empties the two tables, so that the run asked for below has rows to write in them.
    m_cliente->ejecutar(QStringLiteral("DELETE FROM %1.pedidos; DELETE FROM %1.clientes;")
                            .arg(ClienteRaiz::id(m_destino)));
    m_opciones.conexion.usuario = login;
    m_opciones.conexion.contrasena = clave;
    // The snapshot is of the emptied tables with their trigger, the state the refused run must
    // leave.
    const QString antes = m_cliente->fotografia(m_destino);
    m_ui.eventos.clear();

    copiar(false, true);

    EXPECT_EQ(m_ui.textos(Tipo::Advertencia),
              QStringList{QStringLiteral("El usuario ") + m_cuenta +
                          QStringLiteral(" no puede ver los disparadores del origen (le falta el "
                                         "permiso TRIGGER en la base ") +
                          m_origen +
                          QStringLiteral("), y sin ellos no se sabe cuales de los disparadores "
                                         "del destino trajo la copia, que no deben disparar al "
                                         "llenar sus tablas") +
                          nada});
    EXPECT_EQ(m_cliente->fotografia(m_destino), antes);
}

// --- The grants as SHOW GRANTS writes them -------------------------------------

struct CasoDePermiso
{
    const char *nombre;
    // The right as GRANT spells it; two words such as SHOW VIEW are one right.
    const char *permiso;
    const char *base;  // empty: on the server
    const char *tabla; // empty: on the whole database
    bool tiene;
};

// Works on text alone, without a server or accounts, so it can cover grants that would be awkward
// to set up.
class LecturaDePermisos : public ::testing::TestWithParam<CasoDePermiso>
{
};

// The cases share one list of grants, so each also checks that the other lines do not leak into
// its answer.
TEST_P(LecturaDePermisos, SeLeenComoElServidorLosAplica)
{
    // The lines mix what must count with what must not: USAGE gives nothing, PROXY and the role
    // lines give no right on data, and SUPER belongs to another account. Some test the reading
    // itself: the comma inside (`id`, `n`) does not separate rights, the doubled backtick in
    // `pu``b` stands for one, and a\_b means a real underscore.
    const QStringList lineas = {
        QStringLiteral("GRANT USAGE ON *.* TO `u`@`h` IDENTIFIED BY PASSWORD '*AB12'"),
        QStringLiteral("GRANT ALL PRIVILEGES ON `app`.* TO `u`@`h` WITH GRANT OPTION"),
        QStringLiteral("GRANT SELECT ON `cx%`.* TO `u`@`h`"),
        QStringLiteral("GRANT TRIGGER ON `c%`.* TO `u`@`h`"),
        QStringLiteral("GRANT EVENT ON `a\\_b`.* TO `u`@`h`"),
        QStringLiteral("GRANT SELECT, SHOW VIEW ON `v`.`t` TO `u`@`h`"),
        QStringLiteral("GRANT SELECT (`id`, `n`), INSERT ON `v`.`c` TO `u`@`h`"),
        QStringLiteral("GRANT EXECUTE ON FUNCTION `otra`.`f` TO `u`@`h`"),
        QStringLiteral("GRANT PROXY ON ''@'%' TO 'u'@'h'"),
        QStringLiteral("GRANT `r` TO `u`@`h`"),
        QStringLiteral("GRANT SET USER ON *.* TO `r`"),
        QStringLiteral("GRANT SELECT ON `mysql`.`proc` TO `r`"),
        QStringLiteral("GRANT SUPER ON *.* TO `otro`@`h`"),
        QStringLiteral("GRANT DELETE ON `pu``b`.* TO PUBLIC"),
        QStringLiteral("SET DEFAULT ROLE `r` FOR `u`@`h`"),
    };
    // The second argument lists whose grants count: the account and its enabled role. PUBLIC is
    // not listed and still counts. The last argument, false here, keeps upper and lower case apart
    // in database names.
    const mariadb::Permisos permisos(lineas, {QStringLiteral("u@h"), QStringLiteral("r")}, false);
    const CasoDePermiso &c = GetParam();
    const QString permiso = QString::fromUtf8(c.permiso), base = QString::fromUtf8(c.base),
                  tabla = QString::fromUtf8(c.tabla);
    // The empty fields choose how wide the question is: no database asks for the server, no table
    // asks for the whole database, and otherwise for that table.
    const bool tiene = base.isEmpty()    ? permisos.global(permiso)
                       : tabla.isEmpty() ? permisos.enBase(permiso, base)
                                         : permisos.enTabla(permiso, base, tabla);
    EXPECT_EQ(tiene, c.tiene);
}

// For patterns, just the most specific match applies. The name cxo fits both cx% and c%; cx% gives
// SELECT, so that is held, but TRIGGER stands under c% and is not. The name co fits c% alone and
// does get TRIGGER. Likewise a right on one table, some columns or one routine does not answer for
// anything wider.
INSTANTIATE_TEST_SUITE_P(
    Permisos, LecturaDePermisos,
    ::testing::Values(CasoDePermiso{"TodosEnLaBase", "CREATE ROUTINE", "app", "", true},
                      CasoDePermiso{"TodosEnLaBaseNoDanLosDelServidor", "CREATE ROUTINE", "", "",
                                    false},
                      CasoDePermiso{"DelServidorPorUnRol", "SET USER", "", "", true},
                      CasoDePermiso{"DeOtraCuentaNoCuentan", "SUPER", "", "", false},
                      CasoDePermiso{"PorPatron", "SELECT", "cxo", "", true},
                      CasoDePermiso{"SoloElPrimerPatronQueCoincide", "TRIGGER", "cxo", "", false},
                      CasoDePermiso{"UnPatronMasCorto", "TRIGGER", "co", "", true},
                      CasoDePermiso{"GuionBajoEscapado", "EVENT", "a_b", "", true},
                      CasoDePermiso{"GuionBajoEscapadoNoEsComodin", "EVENT", "axb", "", false},
                      CasoDePermiso{"LetrasDistintas", "SELECT", "APP", "", false},
                      CasoDePermiso{"EnUnaTabla", "SHOW VIEW", "v", "t", true},
                      CasoDePermiso{"EnUnaTablaNoEnLaBase", "SHOW VIEW", "v", "", false},
                      CasoDePermiso{"EnAlgunasColumnasNoEnLaTabla", "SELECT", "v", "c", false},
                      CasoDePermiso{"JuntoAUnoDeColumnas", "INSERT", "v", "c", true},
                      CasoDePermiso{"EnUnaTablaPorUnRol", "SELECT", "mysql", "proc", true},
                      CasoDePermiso{"AlPublico", "DELETE", "pu`b", "", true},
                      CasoDePermiso{"DeUnaRutinaNoEnSuBase", "EXECUTE", "otra", "", false}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST(LecturaDePermisos, LosDeUnaRutinaSoloValenParaElla)
{
    // Two grants on single routines of one database, a function f and a procedure p, both with
    // ALTER ROUTINE, so that name and kind can be told apart.
    const mariadb::Permisos permisos(
        {QStringLiteral("GRANT EXECUTE, ALTER ROUTINE ON FUNCTION `b`.`f` TO `u`@`h`"),
         QStringLiteral("GRANT ALTER ROUTINE ON PROCEDURE `b`.`p` TO `u`@`h`")},
        {QStringLiteral("u@h")}, false);
    const QString b = QStringLiteral("b"), alterar = QStringLiteral("ALTER ROUTINE");
    // Asked as F while the grant says f: routine names match whatever their case, even with the
    // last argument false, which governs database names.
    EXPECT_TRUE(permisos.enRutina(alterar, b, QStringLiteral("FUNCTION"), QStringLiteral("F")));
    EXPECT_TRUE(permisos.enRutina(alterar, b, QStringLiteral("PROCEDURE"), QStringLiteral("p")));
    // The name is right but the kind is not: the grant is on the function f, and a procedure of
    // that name would be another object.
    EXPECT_FALSE(permisos.enRutina(alterar, b, QStringLiteral("PROCEDURE"), QStringLiteral("f")));
    // A right on one routine must not grow into one on its database, nor on a table that happens
    // to share its name.
    EXPECT_FALSE(permisos.enBase(alterar, b));
    EXPECT_FALSE(permisos.enTabla(alterar, b, QStringLiteral("f")));
}

TEST(LecturaDePermisos, ElServidorDelRolYLasLetrasSegunElServidor)
{
    // With the last argument true, a grant on `App` also answers for app; in the cases above, with
    // false, APP does not match `app`. The role is listed here, so its SET USER counts, unlike in
    // the second object below.
    const mariadb::Permisos permisos({QStringLiteral("GRANT SET USER ON *.* TO `r`"),
                                      QStringLiteral("GRANT SELECT ON `App`.* TO `u`@`h`")},
                                     {QStringLiteral("u@h"), QStringLiteral("r")}, true);
    EXPECT_TRUE(permisos.global(QStringLiteral("SET USER")));
    EXPECT_TRUE(permisos.enBase(QStringLiteral("SELECT"), QStringLiteral("app")));
    // A role the session has not enabled gives nothing.
    const mariadb::Permisos sinRol({QStringLiteral("GRANT SET USER ON *.* TO `r`")},
                                   {QStringLiteral("u@h")}, false);
    EXPECT_FALSE(sinRol.global(QStringLiteral("SET USER")));
}

} // namespace
