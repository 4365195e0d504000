#include "AjustesDePrueba.h"
#include "BasesDePrueba.h"
#include "ColeccionClaves.h"
#include "Configuracion.h"
#include "CopiarBase.h"
#include "InterfazGrabadora.h"
#include "SQLServer.h"
#include "TablasDeLaCopia.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

// The copy run, as the window runs it, against a real SQL Server (or another
// T-SQL server) named by ORVELDATA_TEST_MSSQL="server;login;password". The
// login needs CREATE DATABASE. Without it every case skips.

inline void PrintTo(const QString &texto, std::ostream *salida)
{
    *salida << '"' << texto.toStdString() << '"';
}

namespace {

using Tipo = InterfazGrabadora::Tipo;
using Respuesta = Interfaz::Respuesta;

class CopiaEnSqlServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QStringList partes =
            qEnvironmentVariable("ORVELDATA_TEST_MSSQL").split(QLatin1Char(';'));
        if (partes.size() < 3 || partes.at(0).isEmpty())
            GTEST_SKIP() << "ORVELDATA_TEST_MSSQL no nombra un SQL Server "
                            "(\"servidor;usuario;contrasena\")";
        m_opciones.conexion = {partes.at(0), partes.at(1), partes.mid(2).join(QLatin1Char(';'))};
        m_servidor = conectar();
        m_babelfish = valor(QStringLiteral("SELECT @@VERSION")).startsWith(QLatin1String("Babelfish"));

        const auto *prueba = ::testing::UnitTest::GetInstance()->current_test_info();
        const QByteArray huella =
            QCryptographicHash::hash(QByteArray(prueba->test_suite_name()) + prueba->name(),
                                     QCryptographicHash::Sha1)
                .toHex()
                .left(10);
        m_origen = QStringLiteral("cps_%1_o").arg(QString::fromLatin1(huella));
        m_destino = QStringLiteral("cps_%1_d").arg(QString::fromLatin1(huella));
        for (const QString &b : {m_origen, m_destino})
            crearBase(b);
        ASSERT_TRUE(m_carpeta.isValid());
        m_configuracion = std::make_unique<Configuracion>(ubicacionDePrueba(m_carpeta));
        m_ui.textoOrigen = m_origen;
        m_ui.textoDestino = m_destino;
    }

    void TearDown() override
    {
        // The test's connection and the copy's are inside its databases:
        // closed first, and whatever session is left is put out by the drop.
        m_oServidor.reset();
        m_servidor.reset();
        borrarBasesDePrueba([this] { return conectar(); }, m_bases, true);
    }

    // A new, empty database, dropped when the test ends.
    void crearBase(const QString &nombre)
    {
        m_bases.append(nombre);
        borrarBaseDePrueba(*m_servidor, nombre, true);
        m_servidor->ExecuteWithResults(QStringLiteral("CREATE DATABASE ") +
                                       m_servidor->engine().quoteIdentifier(nombre));
    }

    std::shared_ptr<SQLServer> conectar() const
    {
        auto s = SQLServer::create();
        s->Connect(m_opciones.conexion.servidor, m_opciones.conexion.usuario,
                   m_opciones.conexion.contrasena);
        return s;
    }

    void ejecutar(const QString &base, const QString &lotes)
    {
        m_servidor->Databases()->Item(base)->ExecuteImmediate(lotes);
    }

    QString valor(const QString &consulta)
    {
        auto r = m_servidor->ExecuteWithResults(consulta);
        return r->Rows() < 1 ? QStringLiteral("<sin filas>") : r->GetColumnString(1, 1);
    }

    // Every row of a query, tab-separated, one line each.
    QString filas(const QString &consulta)
    {
        auto r = m_servidor->ExecuteWithResults(consulta);
        QString texto;
        for (int f = 1; f <= r->Rows(); ++f) {
            QStringList celdas;
            for (int c = 1; c <= r->Columns(); ++c)
                celdas << r->GetColumnString(f, c);
            texto += celdas.join(QLatin1Char('\t')) + QLatin1Char('\n');
        }
        return texto;
    }

    // The same query in both databases ({b} names the database).
    void mismasFilas(const QString &consulta)
    {
        const QString o = filas(QString(consulta).replace(QLatin1String("{b}"), m_origen));
        const QString d = filas(QString(consulta).replace(QLatin1String("{b}"), m_destino));
        EXPECT_EQ(d, o) << consulta.toStdString();
        EXPECT_FALSE(o.isEmpty()) << consulta.toStdString();
    }

    void copiar(bool estructura, bool datos, std::deque<Respuesta> respuestas = {Respuesta::Si})
    {
        m_ui.eventos.clear();
        m_opciones.estructura = estructura;
        m_opciones.datos = datos;
        m_ui.respuestas = std::move(respuestas);
        copiarBaseDeDatos(m_oServidor, m_colCollates, m_opciones, m_ui, *m_configuracion);
    }

    void esperarTerminado(const char *paso)
    {
        SCOPED_TRACE(paso);
        EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
        EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")});
        EXPECT_EQ(m_ui.textos(Tipo::Pregunta).size(), 1)
            << m_ui.textos(Tipo::Pregunta).join(QLatin1Char('\n')).toStdString();
    }

    std::shared_ptr<SQLServer> m_servidor;
    bool m_babelfish = false;
    QString m_origen, m_destino;
    QStringList m_bases; // every database the test made
    QTemporaryDir m_carpeta;
    std::unique_ptr<Configuracion> m_configuracion;
    std::shared_ptr<SQLServer> m_oServidor;
    ColeccionClaves m_colCollates;
    InterfazGrabadora m_ui;
    OpcionesCopia m_opciones;
};

TEST_F(CopiaEnSqlServer, UnaBaseCompletaLlegaIgualYSusRutinasFuncionan)
{
    ejecutar(m_origen, QStringLiteral(R"(CREATE TYPE dbo.codigo FROM nvarchar(20) NOT NULL
GO
CREATE TABLE dbo.clientes (
    id int IDENTITY(100, 5) NOT NULL CONSTRAINT PK_clientes PRIMARY KEY,
    codigo dbo.codigo,
    nombre varchar(40) COLLATE Modern_Spanish_CI_AS NOT NULL,
    alta datetime NOT NULL CONSTRAINT DF_clientes_alta DEFAULT ('20200102'),
    doble AS (id * 2),
    version rowversion,
    CONSTRAINT UQ_clientes_codigo UNIQUE (codigo),
    CONSTRAINT CK_clientes_nombre CHECK (len(nombre) > 0))
GO
CREATE TABLE dbo.pedidos (id int NOT NULL CONSTRAINT PK_pedidos PRIMARY KEY,
    cliente int NOT NULL CONSTRAINT FK_pedidos_clientes REFERENCES dbo.clientes (id),
    importe decimal(10, 2) NULL)
GO
INSERT INTO dbo.clientes (codigo, nombre) VALUES (N'A1', 'Ana'), (N'B2', 'Beto'), (N'C3', 'Cia')
DELETE FROM dbo.clientes WHERE id = 105
INSERT INTO dbo.clientes (codigo, nombre, alta) VALUES (N'D4', 'Dora', '20231213')
INSERT INTO dbo.pedidos VALUES (1, 100, 10.5), (2, 115, 3)
GO
CREATE FUNCTION dbo.doble_de(@x int) RETURNS int AS BEGIN RETURN @x * 2 END
GO
CREATE FUNCTION dbo.prefijo(@c dbo.codigo) RETURNS nvarchar(30) AS BEGIN RETURN N'c-' + @c END
GO
CREATE PROCEDURE dbo.contar @n int OUTPUT AS BEGIN SELECT @n = COUNT(*) FROM dbo.clientes END
GO
)"));

    copiar(true, true);
    esperarTerminado("primera copia");
    copiar(true, true);
    esperarTerminado("segunda copia");

    mismasFilas(QStringLiteral("SELECT id, codigo, nombre, CONVERT(varchar(30), alta, 126), doble "
                               "FROM [{b}].dbo.clientes ORDER BY id"));
    mismasFilas(QStringLiteral("SELECT id, cliente, importe FROM [{b}].dbo.pedidos ORDER BY id"));
    // The next identity value continues as in the source.
    for (const QString &b : {m_origen, m_destino})
        ejecutar(b, QStringLiteral("INSERT INTO dbo.clientes (codigo, nombre) VALUES (N'E5', 'Eva')"));
    mismasFilas(QStringLiteral("SELECT MAX(id) FROM [{b}].dbo.clientes"));
    EXPECT_EQ(valor(QStringLiteral("SELECT MAX(id) FROM [%1].dbo.clientes").arg(m_destino)),
              QStringLiteral("120"));
    // The alias type, kept by the column and by the function's parameter.
    mismasFilas(QStringLiteral("SELECT c.name, t.name FROM [{b}].sys.columns AS c JOIN "
                               "[{b}].sys.types AS t ON t.user_type_id = c.user_type_id WHERE "
                               "t.is_user_defined = 1 ORDER BY c.name"));
    mismasFilas(QStringLiteral("SELECT p.name, t.name FROM [{b}].sys.all_parameters AS p JOIN "
                               "[{b}].sys.types AS t ON t.user_type_id = p.user_type_id WHERE "
                               "t.is_user_defined = 1 ORDER BY p.name"));
    // Keys and constraints.
    mismasFilas(QStringLiteral("SELECT name FROM [{b}].sys.foreign_keys ORDER BY name"));
    mismasFilas(QStringLiteral("SELECT name FROM [{b}].sys.check_constraints ORDER BY name"));
    mismasFilas(QStringLiteral("SELECT COUNT(*) FROM [{b}].sys.key_constraints"));
    // The routines work in the destination.
    EXPECT_EQ(valor(QStringLiteral("SELECT [%1].dbo.doble_de(21)").arg(m_destino)),
              QStringLiteral("42"));
    EXPECT_EQ(valor(QStringLiteral("SELECT [%1].dbo.prefijo(N'x')").arg(m_destino)),
              QStringLiteral("c-x"));
    EXPECT_EQ(valor(QStringLiteral("DECLARE @n int; EXEC [%1].dbo.contar @n OUTPUT; SELECT @n")
                        .arg(m_destino)),
              QStringLiteral("4"));
}

TEST_F(CopiaEnSqlServer, DosTablasDelMismoNombreEnDosEsquemasVanCadaUnaALaSuya)
{
    ejecutar(m_origen, QStringLiteral("CREATE SCHEMA ventas\nGO\n"
                                      "CREATE TABLE dbo.t (id int PRIMARY KEY, a varchar(10))\n"
                                      "CREATE TABLE ventas.t (id int PRIMARY KEY, b int)\n"
                                      "INSERT INTO dbo.t VALUES (1, 'uno'), (2, 'dos')\n"
                                      "INSERT INTO ventas.t VALUES (7, 70)\n"));
    copiar(true, true);
    esperarTerminado("dos esquemas");
    mismasFilas(QStringLiteral("SELECT id, a FROM [{b}].dbo.t ORDER BY id"));
    mismasFilas(QStringLiteral("SELECT id, b FROM [{b}].ventas.t ORDER BY id"));
}

TEST_F(CopiaEnSqlServer, ElTextoDeUnProcedimientoLlegaByteABytePeroConSuNombreDeHoy)
{
    ejecutar(m_origen,
             QStringLiteral("CREATE PROCEDURE dbo.con_crlf AS\r\nSELECT 'primera\r\nsegunda' AS t\r\n"
                            "GO\n"
                            "CREATE PROCEDURE dbo.viejo AS SELECT 1 AS uno\n"
                            "GO\n"));
    ejecutar(m_origen, QStringLiteral("EXEC sp_rename 'dbo.viejo', 'nuevo', 'OBJECT'"));

    copiar(true, false);
    esperarTerminado("primera copia");
    // Again: the drop finds the renamed module under its name of today.
    copiar(true, false);
    esperarTerminado("segunda copia");

    const QString definicion =
        QStringLiteral("SELECT m.definition FROM [{b}].sys.sql_modules AS m JOIN [{b}].sys.objects "
                       "AS o ON o.object_id = m.object_id WHERE o.name = 'con_crlf'");
    mismasFilas(definicion);
    EXPECT_TRUE(filas(QString(definicion).replace(QLatin1String("{b}"), m_destino))
                    .contains(QStringLiteral("primera\r\nsegunda")));
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM [%1].sys.procedures WHERE name = 'nuevo'")
                        .arg(m_destino)),
              QStringLiteral("1"));
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM [%1].sys.procedures WHERE name = 'viejo'")
                        .arg(m_destino)),
              QStringLiteral("0"));
}

TEST_F(CopiaEnSqlServer, UnaInsercionFallidaEnUnaTablaConIdentidadPreguntaConElMensajeDelServidor)
{
    const QString tabla =
        QStringLiteral("CREATE TABLE dbo.clientes (id int IDENTITY(1, 1) PRIMARY KEY, nombre "
                       "varchar(20) NOT NULL%1)\n");
    ejecutar(m_origen, tabla.arg(QString()) +
                           QStringLiteral("INSERT INTO dbo.clientes (nombre) VALUES ('Ana')\n"
                                          "CREATE TABLE dbo.notas (n int)\n"
                                          "INSERT INTO dbo.notas VALUES (1)\n"));
    // The destination refuses the source's row.
    ejecutar(m_destino, tabla.arg(QStringLiteral(
                            ", CONSTRAINT CK_sin_ana CHECK (nombre <> 'Ana')")) +
                            QStringLiteral("CREATE TABLE dbo.notas (n int)\n"));

    copiar(false, true, {Respuesta::Si, Respuesta::Si});

    const QStringList preguntas = m_ui.textos(Tipo::Pregunta);
    ASSERT_EQ(preguntas.size(), 2) << m_ui.textos(Tipo::Error).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(preguntas.at(1).startsWith(QStringLiteral("Ocurrio un error al copiar la tabla clientes ")))
        << preguntas.at(1).toStdString();
    EXPECT_TRUE(preguntas.at(1).contains(QStringLiteral("CK_sin_ana"), Qt::CaseInsensitive))
        << preguntas.at(1).toStdString();
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia), QStringList{QStringLiteral("Proceso terminado")});
    // Yes went on with the next table, and IDENTITY_INSERT was left off.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM [%1].dbo.notas").arg(m_destino)),
              QStringLiteral("1"));
    ejecutar(m_destino, QStringLiteral("INSERT INTO dbo.clientes (nombre) VALUES ('Beto')"));

    // The server's own number reaches the question's error, not a re-raise's 50000.
    auto destino = m_servidor->Databases()->Item(m_destino);
    Engine &motor = m_servidor->engine();
    const TableInfo t{QStringLiteral("clientes"), QStringLiteral("dbo"), TableKind::User};
    const QString insercion = QStringLiteral("INSERT INTO %1 ([id],[nombre]) SELECT [id],[nombre] FROM %2")
                                  .arg(motor.qualifiedTable(m_destino, t),
                                       motor.qualifiedTable(m_origen, t));
    try {
        destino->ExecuteImmediate(motor.insertBatch(motor.qualifiedTable(m_destino, t), insercion, true));
        FAIL() << "la insercion no fallo";
    } catch (const ServerError &e) {
        EXPECT_TRUE(e.Description().contains(QStringLiteral("CK_sin_ana"), Qt::CaseInsensitive))
            << e.Description().toStdString();
        if (!m_babelfish) {
            EXPECT_EQ(e.NativeCode(), 547);
        }
        EXPECT_NE(e.NativeCode(), 50000);
    }
}

TEST_F(CopiaEnSqlServer, LosIndicesQueNoSonRestriccionesSeConservan)
{
    ejecutar(m_origen, QStringLiteral(
                           "CREATE TABLE dbo.t (id int NOT NULL CONSTRAINT PK_t PRIMARY KEY "
                           "NONCLUSTERED, a int NOT NULL, b int NULL, c varchar(10) NULL)\n"
                           "CREATE CLUSTERED INDEX IX_t_a ON dbo.t (a)\n"
                           "CREATE UNIQUE INDEX UX_t_b ON dbo.t (b DESC)\n"
                           "CREATE INDEX IX_t_c ON dbo.t (c) INCLUDE (b) WHERE c IS NOT NULL\n"
                           "CREATE TABLE dbo.h (id int PRIMARY KEY, b int NULL "
                           "CONSTRAINT FK_h_t REFERENCES dbo.t (b))\n"
                           "INSERT INTO dbo.t VALUES (1, 5, NULL, 'x'), (2, 5, 9, 'y')\n"
                           "INSERT INTO dbo.h VALUES (1, 9)\n"));
    copiar(true, true);
    esperarTerminado("indices");
    mismasFilas(QStringLiteral(
        "SELECT i.type, i.is_unique, i.has_filter, ic.key_ordinal, ic.is_descending_key, "
        "ic.is_included_column, c.name FROM [{b}].sys.indexes AS i JOIN [{b}].sys.index_columns "
        "AS ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id JOIN [{b}].sys.columns "
        "AS c ON c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE i.object_id = "
        "OBJECT_ID(N'[{b}].dbo.t') ORDER BY i.type, i.is_unique, c.name"));
    mismasFilas(QStringLiteral("SELECT id, b FROM [{b}].dbo.h"));
}

// Foreign keys against name order: a detail table whose name sorts before
// its parents, a chain, a table that refers to itself with rows before their
// parents, two tables that refer to each other, an ON DELETE CASCADE.
TEST_F(CopiaEnSqlServer, LasClavesAjenasNoImpidenCopiarNiRecopiar)
{
    QString ddl = QStringLiteral(R"(CREATE TABLE dbo.z_region (id int PRIMARY KEY, nombre varchar(20))
CREATE TABLE dbo.x_cliente (id int PRIMARY KEY, region int NULL
    CONSTRAINT fk_cli_region REFERENCES dbo.z_region (id))
CREATE TABLE dbo.m_pedido (id int PRIMARY KEY, cliente int NOT NULL
    CONSTRAINT fk_ped_cliente REFERENCES dbo.x_cliente (id))
CREATE TABLE dbo.a_detalle (id int PRIMARY KEY, pedido int NOT NULL
    CONSTRAINT fk_det_pedido REFERENCES dbo.m_pedido (id) ON DELETE CASCADE)
CREATE TABLE dbo.b_empleado (id int PRIMARY KEY, jefe int NULL
    CONSTRAINT fk_emp_jefe REFERENCES dbo.b_empleado (id))
INSERT INTO dbo.z_region VALUES (1, 'Norte'), (2, 'Sur')
INSERT INTO dbo.x_cliente VALUES (1, 2), (2, NULL), (3, 1)
INSERT INTO dbo.m_pedido VALUES (1, 3), (2, 1)
INSERT INTO dbo.a_detalle VALUES (1, 1), (2, 1), (3, 2)
INSERT INTO dbo.b_empleado VALUES (4, NULL), (3, 4), (2, 3), (1, 2)
)");
    // Rows of two tables that refer to each other need a key switched off
    // while they arrive, which that server cannot do.
    const bool ciclo = !m_babelfish;
    if (ciclo)
        ddl += QStringLiteral(R"(CREATE TABLE dbo.c_depto (id int PRIMARY KEY, responsable int NULL)
CREATE TABLE dbo.d_persona (id int PRIMARY KEY, depto int NOT NULL
    CONSTRAINT fk_per_depto REFERENCES dbo.c_depto (id))
ALTER TABLE dbo.c_depto ADD CONSTRAINT fk_dep_responsable FOREIGN KEY (responsable)
    REFERENCES dbo.d_persona (id)
INSERT INTO dbo.c_depto VALUES (1, NULL), (2, NULL)
INSERT INTO dbo.d_persona VALUES (10, 1), (11, 2), (12, 2)
UPDATE dbo.c_depto SET responsable = 12 WHERE id = 1
UPDATE dbo.c_depto SET responsable = 10 WHERE id = 2
)");
    ejecutar(m_origen, ddl);
    QStringList tablas = {QStringLiteral("a_detalle"), QStringLiteral("b_empleado"),
                          QStringLiteral("m_pedido"), QStringLiteral("x_cliente"),
                          QStringLiteral("z_region")};
    if (ciclo)
        tablas << QStringLiteral("c_depto") << QStringLiteral("d_persona");
    const auto comparar = [&] {
        mismasFilas(QStringLiteral("SELECT f.name, OBJECT_NAME(f.parent_object_id, DB_ID('{b}')), "
                                   "f.delete_referential_action, f.is_not_trusted FROM "
                                   "[{b}].sys.foreign_keys AS f ORDER BY f.name"));
        for (const QString &t : tablas)
            mismasFilas(QStringLiteral("SELECT * FROM [{b}].dbo.%1 ORDER BY id").arg(t));
    };

    copiar(true, true);
    esperarTerminado("destino vacio");
    comparar();
    copiar(true, true);
    esperarTerminado("destino lleno");
    comparar();
    ejecutar(m_destino, QStringLiteral("DELETE FROM dbo.a_detalle WHERE id = 3"));
    copiar(false, true);
    esperarTerminado("solo datos");
    comparar();
}

// The whole database on SQL Server: a view calling a function and a view
// reading it (and naming its own database), a trigger that writes another
// table (naming its database too), two triggers of one event in an order
// that is not their names' and a disabled one, a sequence taken by a
// default, an INSTEAD OF trigger on a view, a synonym of the database's own
// table and a table type taken by a procedure's parameter. What a server
// cannot hold is left out, each difference named; the rest still runs.
class BaseEnteraEnSqlServer : public CopiaEnSqlServer
{
protected:
    void SetUp() override
    {
        CopiaEnSqlServer::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString o = m_servidor->engine().quoteIdentifier(m_origen);
        ejecutar(m_origen, QStringLiteral(R"(CREATE TABLE dbo.pelicula (
    id int IDENTITY(1, 1) NOT NULL CONSTRAINT PK_pelicula PRIMARY KEY,
    titulo varchar(40) NOT NULL,
    marcas varchar(40) NOT NULL CONSTRAINT DF_pelicula_marcas DEFAULT (''))
GO
CREATE TABLE dbo.pelicula_texto (id int NOT NULL CONSTRAINT PK_pelicula_texto PRIMARY KEY
    CONSTRAINT FK_pelicula_texto_pelicula REFERENCES dbo.pelicula (id), titulo varchar(40) NULL)
GO
CREATE FUNCTION dbo.mayusculas(@t varchar(40)) RETURNS varchar(40) AS BEGIN RETURN UPPER(@t) END
GO
CREATE VIEW dbo.titulos AS SELECT id, dbo.mayusculas(titulo) AS titulo FROM dbo.pelicula
GO
CREATE VIEW dbo.cartelera AS SELECT t.id, t.titulo, x.titulo AS texto
    FROM dbo.titulos AS t JOIN %1.dbo.pelicula_texto AS x ON x.id = t.id
GO
CREATE TRIGGER dbo.alta_pelicula ON dbo.pelicula AFTER INSERT AS
    INSERT INTO %1.dbo.pelicula_texto (id, titulo) SELECT id, titulo FROM inserted
GO
CREATE TRIGGER dbo.marca_a ON dbo.pelicula AFTER INSERT AS
    UPDATE p SET marcas = p.marcas + 'a' FROM dbo.pelicula AS p JOIN inserted AS i ON i.id = p.id
GO
CREATE TRIGGER dbo.marca_b ON dbo.pelicula AFTER INSERT AS
    UPDATE p SET marcas = p.marcas + 'b' FROM dbo.pelicula AS p JOIN inserted AS i ON i.id = p.id
GO
CREATE TRIGGER dbo.apagado ON dbo.pelicula AFTER INSERT AS
    UPDATE p SET marcas = p.marcas + 'x' FROM dbo.pelicula AS p JOIN inserted AS i ON i.id = p.id
GO
DISABLE TRIGGER dbo.apagado ON dbo.pelicula
GO
CREATE TYPE dbo.lista_ids AS TABLE (id int NOT NULL PRIMARY KEY)
GO
CREATE PROCEDURE dbo.contar_peliculas @ids dbo.lista_ids READONLY AS
    SELECT COUNT(*) AS n FROM dbo.pelicula AS p JOIN @ids AS i ON i.id = p.id
)")
                               .arg(o));
        // The order: marca_b first, marca_a last, alta_pelicula between.
        m_conOrden = intentar(QStringLiteral(
                                  "EXEC sys.sp_settriggerorder @triggername = N'dbo.marca_b', "
                                  "@order = N'First', @stmttype = N'INSERT'\n"
                                  "EXEC sys.sp_settriggerorder @triggername = N'dbo.marca_a', "
                                  "@order = N'Last', @stmttype = N'INSERT'"),
                              "no tiene sp_settriggerorder: los disparadores no tienen orden");
        if (intentar(QStringLiteral("CREATE SEQUENCE dbo.folio AS int START WITH 1000"),
                     "no tiene secuencias")) {
            m_conSecuencia = valor(QStringLiteral("SELECT COUNT(*) FROM %1.sys.sequences WHERE "
                                                  "name = N'folio'")
                                       .arg(o)) == QLatin1String("1");
            if (!m_conSecuencia) {
                ASSERT_TRUE(m_babelfish) << "sys.sequences no lista la secuencia folio";
                diferencia("sys.sequences no lista las secuencias: la tabla boleto numera con "
                           "IDENTITY");
                ejecutar(m_origen, QStringLiteral("DROP SEQUENCE dbo.folio"));
            }
        }
        ejecutar(m_origen,
                 QStringLiteral("CREATE TABLE dbo.boleto (%1, pelicula int NULL)\nGO\n"
                                "CREATE VIEW dbo.entradas AS SELECT n, pelicula FROM dbo.boleto\n"
                                "GO\n"
                                "CREATE TRIGGER dbo.vender ON dbo.entradas INSTEAD OF INSERT AS\n"
                                "    INSERT INTO dbo.boleto (pelicula) SELECT pelicula FROM "
                                "inserted\nGO\n")
                     .arg(m_conSecuencia
                              ? QStringLiteral("n int NOT NULL CONSTRAINT PK_boleto PRIMARY KEY "
                                               "CONSTRAINT DF_boleto_n DEFAULT (NEXT VALUE FOR "
                                               "dbo.folio)")
                              : QStringLiteral("n int IDENTITY(1000, 1) NOT NULL CONSTRAINT "
                                               "PK_boleto PRIMARY KEY")));
        // A table a view reads, dropped: SQL Server lets the view wait for
        // it; a server that refuses cannot take a structure copy into a
        // destination whose views read the tables it re-creates.
        m_tablasLibres = intentar(QStringLiteral("CREATE TABLE dbo.sonda (n int)\nGO\n"
                                                 "CREATE VIEW dbo.sonda_v AS SELECT n FROM "
                                                 "dbo.sonda\nGO\nDROP TABLE dbo.sonda"),
                                  "una vista retiene las tablas que lee, como si fuera "
                                  "WITH SCHEMABINDING: las corridas de estructura sobre el "
                                  "destino lleno no se prueban");
        ejecutar(m_origen, QStringLiteral("DROP VIEW dbo.sonda_v\nGO\n"
                                          "IF OBJECT_ID(N'dbo.sonda') IS NOT NULL DROP TABLE "
                                          "dbo.sonda"));
        // What each view reads, where the server tells it.
        m_conLecturas = valor(QStringLiteral("SELECT COUNT(*) FROM %1.sys.sql_expression_dependencies "
                                             "WHERE referencing_id = OBJECT_ID(N'%1.dbo.cartelera')")
                                  .arg(o)) != QLatin1String("0");
        if (!m_conLecturas) {
            ASSERT_TRUE(m_babelfish) << "sys.sql_expression_dependencies no dice que lee cartelera";
            diferencia("sys.sql_expression_dependencies esta vacia: las vistas se ordenan "
                       "reintentando, y sus mensajes van en el orden de sus nombres");
        }
        m_conSinonimo = intentar(QStringLiteral("CREATE SYNONYM dbo.peliculas FOR %1.dbo.pelicula")
                                     .arg(o),
                                 "no tiene sinonimos");
        // The source's rows, as its triggers wrote them; then marks of its
        // own, so that a trigger firing on a copied row shows.
        ejecutar(m_origen, QStringLiteral("INSERT INTO dbo.pelicula (titulo) VALUES ('uno'), "
                                          "('dos'), ('tres')\n"
                                          "UPDATE dbo.pelicula SET marcas = 'origen'\n"
                                          "INSERT INTO dbo.entradas (n, pelicula) VALUES (0, 1), "
                                          "(0, 2)\n"));
    }

    // A part of the fixture that the server may lack: false, the difference
    // noted, where the server is not SQL Server and refuses it.
    bool intentar(const QString &lotes, const char *sinEsto)
    {
        try {
            ejecutar(m_origen, lotes);
            return true;
        } catch (const ServerError &e) {
            if (!m_babelfish) {
                ADD_FAILURE() << e.Description().toStdString();
                return false;
            }
            diferencia(QString::fromUtf8(sinEsto) + QStringLiteral(" (") + e.Description() +
                       QLatin1Char(')'));
            return false;
        }
    }

    void diferencia(const QString &texto)
    {
        const QString d = QStringLiteral("Babelfish: ") + texto;
        if (!m_diferencias.contains(d))
            m_diferencias << d;
    }

    QString q(const QString &base) const { return m_servidor->engine().quoteIdentifier(base); }

    // Every row of a table or view of dbo ("boleto ORDER BY n") in a database.
    QString contenido(const QString &base, const char *deDbo)
    {
        return filas(QStringLiteral("SELECT * FROM ") + q(base) + QStringLiteral(".dbo.") +
                     QLatin1String(deDbo));
    }

    QString detallesDelFinal() const
    {
        for (const auto &e : m_ui.eventos)
            if (e.tipo == Tipo::Advertencia)
                return e.detalles;
        return {};
    }

    // What every run leaves; rows: the run copied them.
    void comprobar(bool conFilas)
    {
        const QString o = q(m_origen), d = q(m_destino);
        // Each trigger on its table or view, its event, place and state.
        mismasFilas(QStringLiteral(
            "SELECT tr.name, p.name, tr.is_disabled, tr.is_instead_of_trigger, te.type_desc, "
            "te.is_first, te.is_last FROM [{b}].sys.triggers AS tr JOIN [{b}].sys.objects AS p ON "
            "p.object_id = tr.parent_id JOIN [{b}].sys.trigger_events AS te ON te.object_id = "
            "tr.object_id ORDER BY tr.name"));
        mismasFilas(QStringLiteral("SELECT name FROM [{b}].sys.views ORDER BY name"));
        // No module of the copy names the source.
        EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM %1.sys.sql_modules WHERE "
                                       "CHARINDEX(N'%2', definition) > 0")
                            .arg(d, m_origen)),
                  QStringLiteral("0"));
        if (conFilas) {
            // Every view shows what the source's shows; every table holds
            // the source's rows exactly: no trigger fired on them.
            for (const char *vista : {"titulos ORDER BY id", "cartelera ORDER BY id",
                                      "entradas ORDER BY n"})
                mismasFilas(QStringLiteral("SELECT * FROM [{b}].dbo.") + QLatin1String(vista));
            for (const char *tabla : {"pelicula ORDER BY id", "pelicula_texto ORDER BY id",
                                      "boleto ORDER BY n"})
                mismasFilas(QStringLiteral("SELECT * FROM [{b}].dbo.") + QLatin1String(tabla));
            // The report tells each table's rows as its insert counted them.
            const QString detalles = detallesDelFinal();
            for (const char *tabla : {"pelicula", "pelicula_texto", "boleto"}) {
                const QString cuantas =
                    valor(QStringLiteral("SELECT COUNT(*) FROM %1.dbo.%2").arg(o, QLatin1String(tabla)));
                EXPECT_TRUE(detalles.contains(QStringLiteral("Tabla %1: %2 filas en ")
                                                  .arg(QLatin1String(tabla), cuantas)))
                    << tabla << "\n"
                    << detalles.toStdString();
            }
        }

        // Afterwards the copy's triggers write the copy's tables, in their
        // order, the disabled one silent; the source stays as it was.
        const QString textosDelOrigen = contenido(m_origen, "pelicula_texto ORDER BY id");
        const QString boletosDelOrigen = contenido(m_origen, "boleto ORDER BY n");
        ejecutar(m_destino, QStringLiteral("INSERT INTO dbo.pelicula (titulo) VALUES ('cuatro')"));
        const QString marcas = valor(QStringLiteral("SELECT p.marcas + ':' + x.titulo FROM "
                                                    "%1.dbo.pelicula AS p JOIN "
                                                    "%1.dbo.pelicula_texto AS x ON x.id = p.id "
                                                    "WHERE p.titulo = 'cuatro'")
                                         .arg(d));
        if (m_conOrden) {
            EXPECT_EQ(marcas, QStringLiteral("ba:cuatro"));
        } else {
            // Without an order of their own they fire in the server's.
            EXPECT_TRUE(marcas == QLatin1String("ab:cuatro") || marcas == QLatin1String("ba:cuatro"))
                << marcas.toStdString();
        }
        EXPECT_EQ(contenido(m_origen, "pelicula_texto ORDER BY id"), textosDelOrigen);

        // A row through the view's INSTEAD OF trigger: into the copy's
        // table, with the number after the source's last, which no copied
        // row holds.
        ejecutar(m_destino, QStringLiteral("INSERT INTO dbo.entradas (n, pelicula) VALUES (0, 4)"));
        EXPECT_EQ(contenido(m_origen, "boleto ORDER BY n"), boletosDelOrigen);
        const qint64 ultimoDelOrigen =
            valor(QStringLiteral("SELECT MAX(n) FROM %1.dbo.boleto").arg(o)).toLongLong();
        const qint64 nuevo =
            valor(QStringLiteral("SELECT n FROM %1.dbo.boleto WHERE pelicula = 4").arg(d)).toLongLong();
        if (m_conSecuencia) {
            EXPECT_EQ(nuevo, ultimoDelOrigen + 1);
        } else if (conFilas) {
            EXPECT_GT(nuevo, ultimoDelOrigen);
        }

        // The synonym names the copy's table.
        if (m_conSinonimo) {
            EXPECT_FALSE(valor(QStringLiteral("SELECT base_object_name FROM %1.sys.synonyms WHERE "
                                              "name = N'peliculas'")
                                   .arg(d))
                             .contains(m_origen));
            EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM %1.dbo.peliculas").arg(d)),
                      valor(QStringLiteral("SELECT COUNT(*) FROM %1.dbo.pelicula").arg(d)));
        }
        // The procedure takes its table-type parameter in the copy. The type
        // is the database's own: the batch that declares it runs there,
        // after a USE of its own (a batch is compiled before its USE runs).
        m_servidor->ExecuteWithResults(QStringLiteral("USE ") + d);
        EXPECT_EQ(valor(QStringLiteral("DECLARE @ids dbo.lista_ids\n"
                                       "INSERT INTO @ids (id) SELECT id FROM dbo.pelicula\n"
                                       "INSERT INTO @ids (id) VALUES (-1)\n"
                                       "EXEC dbo.contar_peliculas @ids")),
                  valor(QStringLiteral("SELECT COUNT(*) FROM %1.dbo.pelicula").arg(d)));

        // A change of the source shows in no view of the copy.
        const auto vistas = [&] {
            return contenido(m_destino, "cartelera ORDER BY id") +
                   contenido(m_destino, "titulos ORDER BY id") +
                   contenido(m_destino, "entradas ORDER BY n");
        };
        const QString antes = vistas();
        ejecutar(m_origen, QStringLiteral("UPDATE dbo.pelicula_texto SET titulo = 'otro'\n"
                                          "UPDATE dbo.pelicula SET titulo = titulo + '!'\n"
                                          "UPDATE dbo.boleto SET pelicula = -pelicula"));
        EXPECT_EQ(vistas(), antes);
        // The source as it was, for the next run.
        ejecutar(m_origen,
                 QStringLiteral("UPDATE dbo.pelicula SET titulo = LEFT(titulo, LEN(titulo) - 1)\n"
                                "UPDATE x SET titulo = p.titulo FROM dbo.pelicula_texto AS x "
                                "JOIN dbo.pelicula AS p ON p.id = x.id\n"
                                "UPDATE dbo.boleto SET pelicula = -pelicula"));
    }

    bool m_conOrden = false;
    bool m_conSecuencia = false;
    bool m_conSinonimo = false;
    bool m_conLecturas = false;
    bool m_tablasLibres = false;
    QStringList m_diferencias;
};

TEST_F(BaseEnteraEnSqlServer, CadaCorridaDejaLaBaseEnteraYNingunDisparadorSeDisparaAlCopiar)
{
    struct Corrida
    {
        const char *nombre;
        bool estructura, datos;
        bool reemplazaTablasLeidas; // re-creates tables that views of the destination read
    };
    QStringList mensajes;
    for (const Corrida &c : {Corrida{"Estructura+Datos", true, true, false},
                             Corrida{"otra vez, sobre el destino lleno", true, true, true},
                             Corrida{"Datos solos, con los disparadores ya en el destino", false,
                                     true, false},
                             Corrida{"Estructura sola", true, false, true}}) {
        SCOPED_TRACE(c.nombre);
        if (c.reemplazaTablasLeidas && !m_tablasLibres)
            continue;
        // The source's sequence moves on between runs: each copy's own rows
        // must still take numbers past the copied ones.
        ejecutar(m_origen, QStringLiteral("INSERT INTO dbo.entradas (n, pelicula) VALUES (0, 7), "
                                          "(0, 8)"));
        copiar(c.estructura, c.datos);
        esperarTerminado(c.nombre);
        if (mensajes.isEmpty())
            mensajes = m_ui.mensajes();
        comprobar(c.datos);
    }
    // The new kinds' messages in the first run, in their places among the phase's.
    const auto en = [&](const char *t) { return mensajes.indexOf(QString::fromLatin1(t)); };
    EXPECT_LT(en("Copiando tipos de tabla "), en("Tabla pelicula"));
    EXPECT_LT(en("Copiando funciones "), en("Copiando vistas "));
    if (m_conLecturas) {
        EXPECT_LT(en("Vista titulos"), en("Vista cartelera"));
    }
    EXPECT_LT(en("Vista cartelera"), en("Copiando procedimientos "));
    EXPECT_LT(en("Insertando datos pelicula"), en("Copiando disparadores "));
    EXPECT_GE(en("Disparador vender"), 0);
    if (!m_diferencias.isEmpty())
        GTEST_SKIP() << m_diferencias.join(QLatin1Char('\n')).toStdString();
}


// Views that read the tables, and a view that reads a view, copied into the
// filled copy: on SQL Server schema-bound, on Babelfish as every view there
// is (it holds what it reads). The views the run replaces go before the
// tables, readers first; both runs end whole.
TEST_F(CopiaEnSqlServer, LasVistasQueRetienenSusTablasNoImpidenRecopiar)
{
    const QString ligada = m_babelfish ? QString() : QStringLiteral(" WITH SCHEMABINDING");
    ejecutar(m_origen,
             QStringLiteral("CREATE TABLE dbo.autores (id int NOT NULL CONSTRAINT PK_autores "
                            "PRIMARY KEY, nombre varchar(20) NOT NULL)\n"
                            "CREATE TABLE dbo.[autor titulo] (autor int NOT NULL CONSTRAINT "
                            "FK_at_autores REFERENCES dbo.autores (id), titulo varchar(20) NOT "
                            "NULL)\n"
                            "INSERT INTO dbo.autores VALUES (1, 'Ana'), (2, 'Beto')\n"
                            "INSERT INTO dbo.[autor titulo] VALUES (1, 'Uno'), (2, 'Dos')\n"
                            "GO\n"
                            "CREATE VIEW dbo.obras%1 AS SELECT a.nombre, t.titulo FROM "
                            "dbo.autores AS a JOIN dbo.[autor titulo] AS t ON t.autor = a.id\n"
                            "GO\n"
                            "CREATE VIEW dbo.obras_de_ana%1 AS SELECT titulo FROM dbo.obras "
                            "WHERE nombre = 'Ana'\n")
                 .arg(ligada));
    copiar(true, true);
    esperarTerminado("primera copia");
    copiar(true, true);
    esperarTerminado("segunda copia, sobre el destino lleno");
    mismasFilas(QStringLiteral("SELECT * FROM [{b}].dbo.obras ORDER BY titulo"));
    mismasFilas(QStringLiteral("SELECT * FROM [{b}].dbo.obras_de_ana"));
}

// A view of the destination alone that holds a table the run re-creates:
// refused before anything changes, naming both.
TEST_F(CopiaEnSqlServer, UnaVistaPropiaQueRetieneUnaTablaRechazaLaCorridaSinCambiarNada)
{
    ejecutar(m_origen, QStringLiteral("CREATE TABLE dbo.autores (id int NOT NULL CONSTRAINT "
                                      "PK_autores PRIMARY KEY)\n"
                                      "INSERT INTO dbo.autores VALUES (1), (2)"));
    copiar(true, true);
    esperarTerminado("primera copia");
    ejecutar(m_destino, QStringLiteral("INSERT INTO dbo.autores VALUES (3)\nGO\n"
                                       "CREATE VIEW dbo.propia%1 AS SELECT id FROM dbo.autores")
                            .arg(m_babelfish ? QString() : QStringLiteral(" WITH SCHEMABINDING")));
    copiar(true, true);
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    EXPECT_EQ(m_ui.textos(Tipo::Advertencia),
              QStringList{QStringLiteral("La vista dbo.propia del destino depende de la tabla "
                                         "dbo.autores, que el proceso reemplaza; no se realizo "
                                         "ningun cambio")});
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM [%1].dbo.propia").arg(m_destino)),
              QStringLiteral("3"));
}

// A table whose check calls a function, copied into the filled copy: the
// table goes before the function is made again.
TEST_F(CopiaEnSqlServer, UnaTablaQueLlamaUnaFuncionSeRecopia)
{
    ejecutar(m_origen, QStringLiteral("CREATE FUNCTION dbo.doble_de(@x int) RETURNS int AS BEGIN "
                                      "RETURN @x * 2 END\n"
                                      "GO\n"
                                      "CREATE TABLE dbo.montos (n int NOT NULL CONSTRAINT "
                                      "CK_montos_n CHECK (dbo.doble_de(n) < 100))\n"
                                      "INSERT INTO dbo.montos VALUES (1), (2)"));
    copiar(true, true);
    esperarTerminado("primera copia");
    copiar(true, true);
    esperarTerminado("segunda copia, sobre el destino lleno");
    mismasFilas(QStringLiteral("SELECT n FROM [{b}].dbo.montos ORDER BY n"));
}

// An index that no key stands for arrives under the name it was given, by
// which the copy's own statements name it.
TEST_F(CopiaEnSqlServer, UnIndiceLlegaConElNombreQueSeLeDio)
{
    ejecutar(m_origen, QStringLiteral("CREATE TABLE dbo.authors (au_id int NOT NULL CONSTRAINT "
                                      "PK_authors PRIMARY KEY, au_lname varchar(40) NOT NULL)\n"
                                      "GO\n"
                                      "CREATE INDEX aunmind ON dbo.authors (au_lname)"));
    copiar(true, false);
    esperarTerminado("copia");
    EXPECT_NO_THROW(ejecutar(m_destino, QStringLiteral("DROP INDEX aunmind ON dbo.authors")));
}

// A check with LIKE: SQL Server gives it back as it was written, and the
// copy has it; Babelfish gives it in its own dialect, and the run is refused
// before anything changes, naming the table and the check.
TEST_F(CopiaEnSqlServer, UnCheckConLikeSeCopiaODetieneLaCorridaAntesDeCambiarNada)
{
    ejecutar(m_origen, QStringLiteral("CREATE TABLE dbo.authors (au_id varchar(11) NOT NULL "
                                      "CONSTRAINT CK_authors_id CHECK (au_id LIKE "
                                      "'[0-9][0-9][0-9]-[0-9][0-9]'))\n"
                                      "INSERT INTO dbo.authors VALUES ('123-45')"));
    copiar(true, true);
    if (!m_babelfish) {
        esperarTerminado("copia");
        mismasFilas(QStringLiteral("SELECT name, definition FROM [{b}].sys.check_constraints"));
        return;
    }
    EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
    const QStringList avisos = m_ui.textos(Tipo::Advertencia);
    ASSERT_EQ(avisos.size(), 1);
    EXPECT_TRUE(avisos.at(0).startsWith(QStringLiteral(
        "El servidor entrega la restriccion CHECK [CK_authors_id] de la tabla [dbo].[authors] "
        "en su propio dialecto (")))
        << avisos.at(0).toStdString();
    EXPECT_TRUE(avisos.at(0).endsWith(QStringLiteral("; no se realizo ningun cambio")));
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM [%1].sys.tables").arg(m_destino)),
              QStringLiteral("0"));
}

// A default that takes a sequence's next value: the sequence arrives with
// the table (on Babelfish, read from INFORMATION_SCHEMA.SEQUENCES), and the
// copy's default works.
TEST_F(CopiaEnSqlServer, LaSecuenciaDeUnValorPorOmisionLlegaConSuTabla)
{
    ejecutar(m_origen, QStringLiteral("CREATE SEQUENCE dbo.sec_pedido AS int START WITH 100 "
                                      "INCREMENT BY 5\n"
                                      "GO\n"
                                      "CREATE TABLE dbo.pedidos (id int NOT NULL CONSTRAINT "
                                      "DF_pedidos_id DEFAULT (NEXT VALUE FOR dbo.sec_pedido), "
                                      "nota varchar(10) NULL)"));
    copiar(true, false);
    esperarTerminado("copia");
    ejecutar(m_destino, QStringLiteral("INSERT INTO dbo.pedidos (nota) VALUES ('x')"));
    EXPECT_EQ(valor(QStringLiteral("SELECT id FROM [%1].dbo.pedidos").arg(m_destino)),
              QStringLiteral("100"));
}

} // namespace
