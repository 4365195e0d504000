#include "CopiaComun.h"

#include "MariaDbEngine.h"
#include "MotorEnvoltorio.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

// A copy into a database of another server: the two private servers, the
// source on one and the destination on the other, both ways.

namespace {

const QString terminado = QStringLiteral("Proceso terminado");
const QString nada = QStringLiteral("; no se realizo ningun cambio");
const QString laMisma = QStringLiteral("La base de datos de origen y la de destino son la misma");

// A whole database of every kind the structure copy brings: tables with
// keys between them (one to itself), a column collation, a sequence taken by
// a default, a system-versioned table, a function called by a view, a view
// reading that view and naming its own database, triggers (one writing
// another table through its database's name, two in an order not their
// names'), a procedure and an event.
const char *const baseCompleta = R"(USE %1;
CREATE TABLE idioma (id INT AUTO_INCREMENT PRIMARY KEY,
  nombre VARCHAR(20) CHARACTER SET latin1 COLLATE latin1_bin NOT NULL);
CREATE TABLE categoria (id INT PRIMARY KEY, madre INT NULL,
  FOREIGN KEY (madre) REFERENCES categoria (id));
CREATE TABLE pelicula (id INT AUTO_INCREMENT PRIMARY KEY, titulo VARCHAR(40) NOT NULL,
  idioma INT NOT NULL, categoria INT NULL,
  creada DATETIME NOT NULL DEFAULT '2000-01-01 00:00:00', marcas VARCHAR(40) NOT NULL DEFAULT '',
  FOREIGN KEY (idioma) REFERENCES idioma (id), FOREIGN KEY (categoria) REFERENCES categoria (id));
CREATE TABLE pelicula_texto (id INT PRIMARY KEY, titulo VARCHAR(40));
CREATE SEQUENCE folio START WITH 1000 NOCACHE;
CREATE TABLE historial (id INT PRIMARY KEY, v INT) WITH SYSTEM VERSIONING;
CREATE TABLE boleto (n INT PRIMARY KEY DEFAULT NEXTVAL(folio), pelicula INT,
  FOREIGN KEY (pelicula) REFERENCES pelicula (id));
CREATE FUNCTION mayusculas(t VARCHAR(40)) RETURNS VARCHAR(40) DETERMINISTIC RETURN UPPER(t);
CREATE VIEW titulos AS SELECT id, mayusculas(titulo) AS titulo FROM pelicula;
CREATE VIEW cartelera AS SELECT t.id, t.titulo, x.titulo AS texto
  FROM titulos AS t JOIN %1.pelicula_texto AS x ON x.id = t.id;
CREATE TRIGGER alta_pelicula AFTER INSERT ON pelicula FOR EACH ROW
  INSERT INTO %1.pelicula_texto (id, titulo) VALUES (NEW.id, NEW.titulo);
CREATE TRIGGER marca_b BEFORE INSERT ON pelicula FOR EACH ROW
  SET NEW.marcas = CONCAT(NEW.marcas, 'b');
CREATE TRIGGER marca_a BEFORE INSERT ON pelicula FOR EACH ROW PRECEDES marca_b
  SET NEW.marcas = CONCAT(NEW.marcas, 'a');
DELIMITER //
CREATE PROCEDURE alquilar(IN p INT)
BEGIN
  INSERT INTO boleto (pelicula) VALUES (p);
END//
DELIMITER ;
CREATE EVENT limpieza ON SCHEDULE EVERY 1 DAY DO DELETE FROM boleto WHERE n < 0;
INSERT INTO idioma (nombre) VALUES ('es'), ('en');
INSERT INTO categoria VALUES (1, NULL), (2, 1);
INSERT INTO pelicula (titulo, idioma, categoria) VALUES ('uno', 1, 2), ('dos', 2, NULL);
INSERT INTO boleto (pelicula) VALUES (1), (2);
)";

// Told to the run as another kind of server than it is.
class MotorDeOtroTipo : public MotorEnvoltorio
{
public:
    using MotorEnvoltorio::MotorEnvoltorio;
    QString serverKind() const override { return QStringLiteral("SQL Server"); }
};

// A server that lacks one collation: no two servers of one version differ
// in theirs.
class MotorSinIntercalacion : public MotorEnvoltorio
{
public:
    MotorSinIntercalacion(std::unique_ptr<Engine> real, QString falta)
        : MotorEnvoltorio(std::move(real)), m_falta(std::move(falta))
    {
    }
    ServerFeatures featuresOffered() override
    {
        ServerFeatures hay = m_real->featuresOffered();
        hay.collations.removeAll(m_falta);
        return hay;
    }

private:
    QString m_falta;
};

class PruebaOtroServidor : public PruebaCopia
{
protected:
    void SetUp() override
    {
        REQUIERE_DOS_SERVIDORES();
        PruebaCopia::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_otro = std::make_unique<ClienteRaiz>(otroServidorPrueba().socket);
        m_otro->recrear({m_origen, m_destino});
        m_opciones.destino = {otroServidorPrueba().servidor, otroServidorPrueba().usuario,
                              otroServidorPrueba().contrasena};
    }
    void TearDown() override
    {
        if (m_otro)
            m_otro->eliminar({m_origen, m_destino});
        PruebaCopia::TearDown();
    }

    // The source filled anew, with the whole database, on one server.
    void llenar(const ClienteRaiz &cliente) const
    {
        cliente.recrear({m_origen});
        cliente.ejecutar(QString::fromUtf8(baseCompleta).arg(ClienteRaiz::id(m_origen)));
    }

    // Every box after the confirmation must be the last one.
    void esperarTerminado() const
    {
        EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!") + terminado});
    }

    // Engines for the destination's server name wrapped by `envolver`.
    void envolverDestino(std::function<std::unique_ptr<Engine>(std::unique_ptr<Engine>)> envolver)
    {
        const QString destino = otroServidorPrueba().servidor;
        EngineFactory anterior = setEngineFactory([destino, envolver](const QString &servidor) {
            std::unique_ptr<Engine> real = createMariaDbEngine(servidor);
            return servidor == destino ? envolver(std::move(real)) : std::move(real);
        });
        if (!m_fabricaCambiada) {
            m_fabricaAnterior = std::move(anterior);
            m_fabricaCambiada = true;
        }
    }

    std::unique_ptr<ClienteRaiz> m_otro;
};

// The whole database as the same-server copy brings it: the same-server
// structure copy on the source's server is the measure, and the copy into
// the other server, under the same name, must leave exactly that.
struct Sentido
{
    const char *nombre;
    bool delOtro; // from the second server into the first
};

class EstructuraEntreServidores : public PruebaOtroServidor,
                                  public ::testing::WithParamInterface<Sentido>
{
};

TEST_P(EstructuraEntreServidores, DejaLoQueDejaLaCopiaEnElMismoServidor)
{
    const bool delOtro = GetParam().delOtro;
    const ClienteRaiz &enOrigen = delOtro ? *m_otro : *m_cliente;
    const ClienteRaiz &enDestino = delOtro ? *m_cliente : *m_otro;
    const ServidorPrueba &servidorOrigen = delOtro ? otroServidorPrueba() : servidorPrueba();
    const ServidorPrueba &servidorDestino = delOtro ? servidorPrueba() : otroServidorPrueba();
    m_cliente->recrear({m_origen, m_destino});
    m_otro->recrear({m_origen, m_destino});
    llenar(enOrigen);
    const QString origenAntes = enOrigen.fotografia(m_origen);

    // The measure: the same-server copy, on the source's server.
    m_opciones.conexion = {servidorOrigen.servidor, servidorOrigen.usuario,
                           servidorOrigen.contrasena};
    m_opciones.destino = {};
    copiar(true, false);
    esperarTerminado();
    const QString medida = enOrigen.fotografia(m_destino);
    ASSERT_FALSE(medida.isEmpty());

    // The copy into the other server.
    m_ui.eventos.clear();
    m_opciones.destino = {servidorDestino.servidor, servidorDestino.usuario,
                          servidorDestino.contrasena};
    copiar(true, false);
    esperarTerminado();
    EXPECT_TRUE(huboMensaje(QStringLiteral("Conectando al servidor destino ...")));
    EXPECT_EQ(enDestino.fotografia(m_destino), medida);
    // The source's server is only read: its databases as they were.
    EXPECT_EQ(enOrigen.fotografia(m_origen), origenAntes);
    EXPECT_EQ(enOrigen.fotografia(m_destino), medida);
    // The destination's server got no database by the source's name.
    EXPECT_EQ(enDestino.fotografia(m_origen), QString());

    // A second run replaces what the first created, as on one server.
    m_ui.eventos.clear();
    copiar(true, false);
    esperarTerminado();
    EXPECT_EQ(enDestino.fotografia(m_destino), medida);
}

INSTANTIATE_TEST_SUITE_P(OtroServidor, EstructuraEntreServidores,
                         ::testing::Values(Sentido{"del_primero_al_otro", false},
                                           Sentido{"del_otro_al_primero", true}),
                         [](const auto &info) { return std::string(info.param.nombre); });

// Two names of one server never let a database be copied onto itself; two
// servers may hold databases of one name.
struct Nombres
{
    const char *nombre;
    QString (*destino)(); // the destination's server, as typed
    bool mismoServidor;
};

QString puertoDe(const ServidorPrueba &s)
{
    return s.servidor.section(u':', -1);
}

class MismoServidorPorOtroNombre : public PruebaOtroServidor,
                                   public ::testing::WithParamInterface<Nombres>
{
};

TEST_P(MismoServidorPorOtroNombre, SeNiegaSoloSiEsElMismo)
{
    const Nombres &caso = GetParam();
    if (caso.mismoServidor)
        m_opciones.destino = {caso.destino(), servidorPrueba().usuario,
                              servidorPrueba().contrasena};
    m_ui.textoDestino = m_origen; // the same database's name
    const ClienteRaiz &enDestino = caso.mismoServidor ? *m_cliente : *m_otro;
    const QString origenAntes = m_cliente->fotografia(m_origen);
    const QString destinoAntes = enDestino.fotografia(m_origen);

    copiar(true, false);

    if (caso.mismoServidor) {
        EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!") + laMisma});
        // What was read is told: the server's own host, port and data folder.
        InterfazGrabadora::Evento aviso{};
        for (const auto &e : m_ui.eventos)
            if (e.tipo == Tipo::Advertencia)
                aviso = e;
        EXPECT_TRUE(aviso.detalles.contains(QStringLiteral("El servidor dice ser: ")) &&
                    aviso.detalles.contains(QStringLiteral("puerto ") + puertoDe(servidorPrueba())))
            << aviso.detalles.toStdString();
        EXPECT_EQ(m_cliente->fotografia(m_origen), origenAntes);
    } else {
        esperarTerminado();
        EXPECT_EQ(m_cliente->fotografia(m_origen), origenAntes);
        EXPECT_NE(enDestino.fotografia(m_origen), destinoAntes);
    }
    EXPECT_TRUE(m_ui.ventanaHabilitada);
}

INSTANTIATE_TEST_SUITE_P(
    OtroServidor, MismoServidorPorOtroNombre,
    ::testing::Values(
        Nombres{"socket_y_tcp",
                [] { return QStringLiteral("mariadb://") + servidorPrueba().socket; }, true},
        Nombres{"mysql_y_mariadb",
                [] { return QStringLiteral("mysql://127.0.0.1:") + puertoDe(servidorPrueba()); },
                true},
        Nombres{"localhost_y_direccion",
                [] { return QStringLiteral("mariadb://localhost:") + puertoDe(servidorPrueba()); },
                true},
        Nombres{"nombre_del_equipo_y_direccion",
                [] {
                    return QStringLiteral("mariadb://") + QSysInfo::machineHostName() + u':' +
                           puertoDe(servidorPrueba());
                },
                true},
        Nombres{"otro_servidor_la_misma_base", [] { return otroServidorPrueba().servidor; },
                false}),
    [](const auto &info) { return std::string(info.param.nombre); });

// A mix of engines is refused before anything changes, either way.
struct Mezcla
{
    const char *nombre;
    bool origenDeOtroTipo;
};

class MezclaDeMotores : public PruebaOtroServidor, public ::testing::WithParamInterface<Mezcla>
{
};

TEST_P(MezclaDeMotores, SeNiegaAntesDeCambiarNada)
{
    const bool origenDeOtroTipo = GetParam().origenDeOtroTipo;
    const QString conOtroTipo =
        origenDeOtroTipo ? servidorPrueba().servidor : otroServidorPrueba().servidor;
    const EngineFactory anterior = setEngineFactory([conOtroTipo](const QString &servidor) {
        std::unique_ptr<Engine> real = createMariaDbEngine(servidor);
        if (servidor == conOtroTipo)
            return std::unique_ptr<Engine>(std::make_unique<MotorDeOtroTipo>(std::move(real)));
        return real;
    });
    m_fabricaAnterior = anterior;
    m_fabricaCambiada = true;
    m_otro->ejecutar(QStringLiteral("CREATE TABLE %1.queda (v INT); INSERT INTO %1.queda "
                                    "VALUES (1);")
                         .arg(ClienteRaiz::id(m_destino)));
    const QString destinoAntes = m_otro->fotografia(m_destino);

    copiar(true, false);

    const QString esperado =
        origenDeOtroTipo
            ? QStringLiteral("El servidor de origen es SQL Server y el de destino MariaDB/MySQL")
            : QStringLiteral("El servidor de origen es MariaDB/MySQL y el de destino SQL Server");
    EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!") + esperado +
                                     QStringLiteral(": solo se copia entre servidores del mismo "
                                                    "tipo") +
                                     nada});
    EXPECT_EQ(m_otro->fotografia(m_destino), destinoAntes);
    EXPECT_TRUE(m_ui.ventanaHabilitada);
}

INSTANTIATE_TEST_SUITE_P(OtroServidor, MezclaDeMotores,
                         ::testing::Values(Mezcla{"destino_sql_server", false},
                                           Mezcla{"origen_sql_server", true}),
                         [](const auto &info) { return std::string(info.param.nombre); });

// What the destination's server lacks is put to the user before any change.
struct Falta
{
    const char *nombre;
    // Run as root on the source's server, {origen}, {sufijo} replaced.
    const char *preparar;
    const char *quitar;
    // The one box the run shows: "!..." a refusal, "?..." a question.
    const char *cuadro;
    Interfaz::Respuesta respuesta; // to the question
    bool termina;                  // the run goes on to "Proceso terminado"
    bool sinIntercalacion = false; // the destination lacks latin1_bin
};

class LoQueFaltaEnElDestino : public PruebaOtroServidor, public ::testing::WithParamInterface<Falta>
{
protected:
    QString conNombres(QString sql) const
    {
        return sql.replace(QLatin1String("{origen}"), ClienteRaiz::id(m_origen))
            .replace(QLatin1String("{otra}"), ClienteRaiz::id(m_origen + QStringLiteral("_x")))
            .replace(QLatin1String("{nombre_otra}"), m_origen + QStringLiteral("_x"))
            .replace(QLatin1String("{sufijo}"), m_origen.right(8));
    }
};

TEST_P(LoQueFaltaEnElDestino, SeDiceAntesDeCambiarNada)
{
    const Falta &caso = GetParam();
    if (QByteArray(caso.nombre) == "un_motor_de_almacenamiento") {
        if (m_cliente->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.ENGINES "
                                            "WHERE ENGINE = 'ARCHIVE'")) == QLatin1String("0"))
            m_cliente->ejecutar(QStringLiteral("INSTALL SONAME 'ha_archive'"));
        if (m_otro->valor(QStringLiteral("SELECT COUNT(*) FROM information_schema.ENGINES "
                                         "WHERE ENGINE = 'ARCHIVE'")) != QLatin1String("0"))
            GTEST_SKIP() << "el otro servidor tiene ARCHIVE";
    }
    if (caso.sinIntercalacion)
        envolverDestino([](std::unique_ptr<Engine> real) {
            return std::make_unique<MotorSinIntercalacion>(std::move(real),
                                                           QStringLiteral("latin1_bin"));
        });
    m_cliente->ejecutar(conNombres(QString::fromUtf8(caso.preparar)));
    m_otro->ejecutar(QStringLiteral("CREATE TABLE %1.queda (v INT); INSERT INTO %1.queda "
                                    "VALUES (1);")
                         .arg(ClienteRaiz::id(m_destino)));
    const QString destinoAntes = m_otro->fotografia(m_destino);
    const QString origenAntes = m_cliente->fotografia(m_origen);

    copiar(true, false, {Interfaz::Respuesta::Si, caso.respuesta});

    const QString cuadro = conNombres(QString::fromUtf8(caso.cuadro));
    QStringList esperados{cuadro};
    if (caso.termina)
        esperados << QStringLiteral("!") + terminado;
    EXPECT_EQ(cuadros(), esperados);
    EXPECT_EQ(m_cliente->fotografia(m_origen), origenAntes);
    if (!caso.termina)
        EXPECT_EQ(m_otro->fotografia(m_destino), destinoAntes);
    EXPECT_TRUE(m_ui.ventanaHabilitada);
    m_cliente->ejecutar(conNombres(QString::fromUtf8(caso.quitar)));
}

INSTANTIATE_TEST_SUITE_P(
    OtroServidor, LoQueFaltaEnElDestino,
    ::testing::Values(
        Falta{"un_motor_de_almacenamiento", "CREATE TABLE {origen}.archivo (v INT) ENGINE=ARCHIVE",
              "",
              "!El servidor de destino no tiene el motor de almacenamiento ARCHIVE, que usa la "
              "base de origen; no se realizo ningun cambio",
              Interfaz::Respuesta::No, false},
        Falta{"una_intercalacion", "", "",
              "!El servidor de destino no tiene la intercalacion (collation) latin1_bin, que usa "
              "la base de origen; no se realizo ningun cambio",
              Interfaz::Respuesta::No, false, true},
        Falta{"un_definidor_no",
              "CREATE USER 'ausente_{sufijo}'@'%';"
              "CREATE DEFINER='ausente_{sufijo}'@'%' VIEW {origen}.v_ausente AS SELECT 1 AS uno",
              "DROP USER 'ausente_{sufijo}'@'%'",
              "?La vista v_ausente del origen tiene el definidor ausente_{sufijo}@%, que no "
              "existe en el servidor de destino. Desea continuar de todos modos?",
              Interfaz::Respuesta::No, false},
        Falta{"un_definidor_si",
              "CREATE USER 'ausente_{sufijo}'@'%';"
              "CREATE DEFINER='ausente_{sufijo}'@'%' VIEW {origen}.v_ausente AS SELECT 1 AS uno",
              "DROP USER 'ausente_{sufijo}'@'%'",
              "?La vista v_ausente del origen tiene el definidor ausente_{sufijo}@%, que no "
              "existe en el servidor de destino. Desea continuar de todos modos?",
              Interfaz::Respuesta::Si, true},
        Falta{"una_base_que_solo_tiene_el_origen",
              "CREATE DATABASE {otra}; CREATE TABLE {otra}.t (a INT);"
              "CREATE VIEW {origen}.v_fuera AS SELECT t.a FROM {otra}.t AS t",
              "DROP DATABASE {otra}",
              "?La vista v_fuera del origen hace referencia a la base {nombre_otra}, que solo "
              "existe en el servidor de origen. Desea continuar de todos modos?",
              Interfaz::Respuesta::No, false}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Rows cross servers through the tool: "Datos" alone into a table the
// destination's server has, and a whole structure and data run, end with
// the source's rows there, and nothing goes to the source's server's
// database of the destination's name.
TEST_F(PruebaOtroServidor, LosDatosEntreServidoresLleganComoLosDelOrigen)
{
    m_otro->ejecutar(QStringLiteral("USE %1; CREATE TABLE clientes (id INT PRIMARY KEY); "
                                    "INSERT INTO clientes VALUES (99);")
                         .arg(ClienteRaiz::id(m_destino)));
    const QString enElOrigen = m_cliente->fotografia(m_destino);
    const QString filas = QStringLiteral("SELECT * FROM %1.%2 ORDER BY 1");
    for (const bool estructura : {false, true}) {
        m_ui.eventos.clear();
        copiar(estructura, true);
        EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!Proceso terminado")});
        EXPECT_EQ(m_otro->ejecutar(QStringLiteral("SELECT id FROM %1.clientes ORDER BY 1")
                                       .arg(ClienteRaiz::id(m_destino))),
                  m_cliente->ejecutar(QStringLiteral("SELECT id FROM %1.clientes ORDER BY 1")
                                          .arg(ClienteRaiz::id(m_origen))));
        EXPECT_EQ(m_cliente->fotografia(m_destino), enElOrigen);
    }
    for (const QString &tabla : {QStringLiteral("clientes"), QStringLiteral("pedidos"),
                                 QStringLiteral("raro`nombre"), QStringLiteral("Mayus")})
        EXPECT_EQ(m_otro->ejecutar(filas.arg(ClienteRaiz::id(m_destino), ClienteRaiz::id(tabla))),
                  m_cliente->ejecutar(filas.arg(ClienteRaiz::id(m_origen), ClienteRaiz::id(tabla))))
            << tabla.toStdString();
}

// The destination's rights are those of its own server's login: a login
// that may do anything on the source's server, and only read on the other,
// is refused there before any change, naming that server's account.
TEST_F(PruebaOtroServidor, LosPermisosSeLeenEnElServidorDeCadaBase)
{
    const QString login = QStringLiteral("lector_") + m_destino.right(8);
    m_otro->ejecutar(QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1';"
                                    "CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY 'clave';"
                                    "GRANT SELECT ON %2.* TO '%1'@'127.0.0.1';")
                         .arg(login, ClienteRaiz::id(m_destino)));
    m_opciones.destino.usuario = login;
    m_opciones.destino.contrasena = QStringLiteral("clave");
    const QString destinoAntes = m_otro->fotografia(m_destino);

    copiar(true, false);

    const QStringList vistos = cuadros();
    ASSERT_EQ(vistos.size(), 1) << vistos.join(u'\n').toStdString();
    EXPECT_TRUE(vistos.front().endsWith(nada)) << vistos.front().toStdString();
    QString detalles;
    for (const auto &e : m_ui.eventos)
        if (e.tipo == Tipo::Advertencia)
            detalles = e.detalles;
    const QString cuenta = login + QStringLiteral("@127.0.0.1");
    for (const QString &linea :
         {QStringLiteral("La funcion doble_de del origen tiene el definidor root@localhost, y el "
                         "usuario %1 no tiene el permiso SET USER (o SUPER)")
              .arg(cuenta),
          QStringLiteral("El usuario %1 no tiene el permiso CREATE en la base %2, que hace falta "
                         "para reemplazar sus tablas")
              .arg(cuenta, m_destino)})
        EXPECT_TRUE(detalles.contains(linea)) << detalles.toStdString();
    // Nothing is asked of the source's server's login on the destination's.
    EXPECT_FALSE(detalles.contains(QStringLiteral("El usuario orvel@"))) << detalles.toStdString();
    EXPECT_EQ(m_otro->fotografia(m_destino), destinoAntes);
    m_otro->ejecutar(QStringLiteral("DROP USER '%1'@'127.0.0.1'").arg(login));
}

} // namespace

namespace {

// Every engine of a run, by the server it names: the statements its session
// sent, counted while it lives and kept when it goes. Its side connections
// are counted alike.
class MotorContado;

struct CuentaDeViajes
{
    std::mutex cerrojo;
    std::map<QString, qint64> hechos;
    std::set<const MotorContado *> vivos;
    qint64 de(const QString &servidor);
};

class MotorContado : public MotorEnvoltorio
{
public:
    MotorContado(std::unique_ptr<Engine> real, QString servidor,
                 std::shared_ptr<CuentaDeViajes> cuenta)
        : MotorEnvoltorio(std::move(real)), m_servidor(std::move(servidor)),
          m_cuenta(std::move(cuenta))
    {
        std::lock_guard<std::mutex> cierre(m_cuenta->cerrojo);
        m_cuenta->vivos.insert(this);
    }
    ~MotorContado() override
    {
        std::lock_guard<std::mutex> cierre(m_cuenta->cerrojo);
        m_cuenta->vivos.erase(this);
        m_cuenta->hechos[m_servidor] += m_real->roundTrips();
    }
    std::vector<std::unique_ptr<Engine>> openParallelConnections(int cuantas) override
    {
        std::vector<std::unique_ptr<Engine>> otras = m_real->openParallelConnections(cuantas);
        for (std::unique_ptr<Engine> &otra : otras)
            otra = std::make_unique<MotorContado>(std::move(otra), m_servidor, m_cuenta);
        return otras;
    }
    const QString &servidor() const { return m_servidor; }

private:
    QString m_servidor;
    std::shared_ptr<CuentaDeViajes> m_cuenta;
};

qint64 CuentaDeViajes::de(const QString &servidor)
{
    std::lock_guard<std::mutex> cierre(cerrojo);
    qint64 n = hechos[servidor];
    for (const MotorContado *motor : vivos)
        if (motor->servidor() == servidor)
            n += motor->roundTrips();
    return n;
}

// The statements a structure and data run sends each server for each table
// whose rows travel through the tool: a run of 2N small tables against one
// of N, so that what the run sends once (the connections, the catalogs, the
// settings of a connection that only carries rows) cancels out. The source
// is asked each table's rows alone; the destination creates the table (one
// batch), begins its transaction, prepares the insert together with its
// first block, and commits.
TEST_F(PruebaOtroServidor, CadaTablaEntreServidoresCuestaSoloSusSentencias)
{
    auto cuenta = std::make_shared<CuentaDeViajes>();
    m_fabricaAnterior = setEngineFactory([cuenta](const QString &servidor) {
        return std::unique_ptr<Engine>(
            std::make_unique<MotorContado>(createMariaDbEngine(servidor), servidor, cuenta));
    });
    m_fabricaCambiada = true;
    const QString origen = servidorPrueba().servidor;
    const QString destino = otroServidorPrueba().servidor;
    const int cuantas = 10;
    qint64 alOrigen[2] = {0, 0}, alDestino[2] = {0, 0};
    for (int vez = 0; vez < 2; ++vez) {
        m_cliente->recrear({m_origen});
        m_cliente->ejecutar(QStringLiteral("USE %1;\n").arg(ClienteRaiz::id(m_origen)) +
                            tablasPequenas(cuantas * (vez + 1), 3,
                                           QStringLiteral("('a'), ('b'), ('c')")));
        m_otro->recrear({m_destino});
        const qint64 antesOrigen = cuenta->de(origen), antesDestino = cuenta->de(destino);
        m_ui.eventos.clear();
        copiar(true, true);
        EXPECT_EQ(cuadros(), QStringList{QStringLiteral("!Proceso terminado")});
        EXPECT_EQ(m_otro->ejecutar(QStringLiteral("SELECT * FROM %1.t%2 ORDER BY 1")
                                       .arg(ClienteRaiz::id(m_destino))
                                       .arg(cuantas * (vez + 1), 3, 10, QLatin1Char('0'))),
                  QStringLiteral("1\ta\n2\tb\n3\tc\n"));
        alOrigen[vez] = cuenta->de(origen) - antesOrigen;
        alDestino[vez] = cuenta->de(destino) - antesDestino;
        ASSERT_GT(alOrigen[vez], 0) << origen.toStdString();
        ASSERT_GT(alDestino[vez], 0) << destino.toStdString();
    }
    const double porTablaAlOrigen = double(alOrigen[1] - alOrigen[0]) / cuantas;
    const double porTablaAlDestino = double(alDestino[1] - alDestino[0]) / cuantas;
    std::printf("por tabla: %.2f sentencias al origen, %.2f al destino\n", porTablaAlOrigen,
                porTablaAlDestino);
    EXPECT_LE(porTablaAlOrigen, 1.0);
    EXPECT_LE(porTablaAlDestino, 4.0);
}

} // namespace
