#include "BasesDePrueba.h"
#include "Objetivos.h"
#include "SQLServer.h"

#include <QHash>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

// The engine contract: every operation the application uses of the layer,
// run against each reachable server through the engine-neutral objects only.

namespace {

std::string texto(const QString &s)
{
    return s.toStdString();
}

// A database name of this test alone: tests of the suite run at the same
// time on the one server.
QString nombreDePrueba(const QString &sufijo = {})
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString nombre =
        QStringLiteral("ctr_%1_%2")
            .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    nombre = nombre.toLower();
    for (QChar &c : nombre)
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            c = QLatin1Char('_');
    return nombre.right(52) + sufijo;
}

struct Nombres
{
    QString padre = QStringLiteral("padre");
    QString hija = QStringLiteral("hija");
    QString vista = QStringLiteral("vista");
    QString funcion = QStringLiteral("doblar");
    QString procedimiento = QStringLiteral("sumar_uno");
    QString columna = QStringLiteral("nombre");
};

class BaseDeContrato
{
protected:
    const Objetivo *m_objetivo = nullptr;
    std::shared_ptr<SQLServer> m_servidor;
    QStringList m_basesCreadas;

    bool preparar(const QString &motor)
    {
        m_objetivo = &objetivo(motor);
        if (!m_objetivo->disponible)
            return false;
        m_servidor = conectar();
        return true;
    }

    std::shared_ptr<SQLServer> conectar() const
    {
        auto servidor = SQLServer::create();
        servidor->Connect(m_objetivo->servidor, m_objetivo->usuario, m_objetivo->contrasena);
        return servidor;
    }

    void limpiar()
    {
        if (!m_servidor)
            return;
        // Off the test's connection first: it may still be inside a database
        // it made.
        m_servidor.reset();
        borrarBasesDePrueba([this] { return conectar(); }, m_basesCreadas,
                            m_objetivo->baseEnUsoNoSeBorra);
    }

    QString q(const QString &nombre) const { return m_servidor->engine().quoteIdentifier(nombre); }

    void borrarBase(const QString &base)
    {
        borrarBaseDePrueba(*m_servidor, base, m_objetivo->baseEnUsoNoSeBorra);
    }

    // A new, empty database made through Databases.Add.
    std::shared_ptr<Database> crearBase(const QString &nombre)
    {
        borrarBase(nombre);
        auto nueva = Database::create();
        nueva->SetName(nombre);
        m_basesCreadas.append(nombre);
        m_servidor->Databases()->Add(nueva);
        return m_servidor->Databases()->Item(nombre);
    }

    QString ddl(QString texto, const Nombres &n) const
    {
        texto.replace(QLatin1String("%PADRE%"), q(n.padre));
        texto.replace(QLatin1String("%HIJA%"), q(n.hija));
        texto.replace(QLatin1String("%VISTA%"), q(n.vista));
        texto.replace(QLatin1String("%FUNC%"), q(n.funcion));
        texto.replace(QLatin1String("%PROC%"), q(n.procedimiento));
        texto.replace(QLatin1String("%COL%"), q(n.columna));
        return texto;
    }

    // The fixture database: two tables (one refers to the other), a view, a
    // function and a procedure.
    std::shared_ptr<Database> crearBaseConObjetos(const QString &nombre,
                                                  const Nombres &n = Nombres())
    {
        auto base = crearBase(nombre);
        base->ExecuteImmediate(ddl(m_objetivo->ddlTablas, n));
        base->ExecuteImmediate(ddl(m_objetivo->ddlRutinas, n));
        return base;
    }

    QString unValor(const QString &consulta)
    {
        auto resultado = m_servidor->ExecuteWithResults(consulta);
        if (resultado->Rows() < 1)
            return QStringLiteral("<sin filas>");
        return resultado->GetColumnString(1, 1);
    }

    // The user tables (type 8) in the collection's order; a server may list
    // tables of its own in every database besides.
    static QStringList nombresDeTablas(Database &base)
    {
        QStringList nombres;
        auto tablas = base.Tables();
        for (int i = 1; i <= tablas->Count(); ++i)
            if (tablas->Item(i)->TypeOf() == 8)
                nombres.append(tablas->Item(i)->Name());
        return nombres;
    }

    static int tablasDeUsuario(Tables &tablas)
    {
        int cantidad = 0;
        for (int i = 1, n = tablas.Count(); i <= n; ++i)
            if (tablas.Item(i)->TypeOf() == 8)
                ++cantidad;
        return cantidad;
    }
};

class ContratoMotor : public BaseDeContrato, public ::testing::TestWithParam<QString>
{
protected:
    void SetUp() override
    {
        if (!preparar(GetParam()))
            GTEST_SKIP() << texto(m_objetivo->motivo);
    }
    void TearDown() override { limpiar(); }
};

std::string nombreDeMotor(const ::testing::TestParamInfo<QString> &info)
{
    return info.param.toStdString();
}

} // namespace

TEST_P(ContratoMotor, LaConexionVaCifradaCuandoElServidorOfreceTls)
{
    const Objetivo &o = *m_objetivo;
    if (o.consultaTlsEnUso.isEmpty())
        GTEST_SKIP() << "sin consulta de TLS para " << texto(o.motor);
    if (!o.consultaTlsOfrecido.isEmpty() && unValor(o.consultaTlsOfrecido) != QLatin1String("YES"))
        GTEST_SKIP() << "el servidor no ofrece TLS (falta openssl para su certificado)";
    std::shared_ptr<QueryResults> enUso;
    try {
        enUso = m_servidor->ExecuteWithResults(o.consultaTlsEnUso);
    } catch (const ServerError &error) {
        // The server's words differ (SQL Server's 297 and 300, PostgreSQL's
        // under Babelfish); all of them say "permission".
        if (o.permisoTlsEnUso.isEmpty() ||
            !error.Description().contains(QLatin1String("permission"), Qt::CaseInsensitive))
            FAIL() << "la consulta de TLS fallo: " << texto(error.Description());
        GTEST_SKIP() << texto(o.permisoTlsEnUso) << ": " << texto(error.Description());
    }
    if (enUso->Rows() < 1 && !o.permisoTlsEnUso.isEmpty())
        GTEST_SKIP() << texto(o.permisoTlsEnUso) << ": la consulta no da la fila de esta sesion";
    ASSERT_GE(enUso->Rows(), 1) << texto(o.consultaTlsEnUso);
    EXPECT_FALSE(enUso->GetColumnString(1, 1).isEmpty()) << "la sesion va sin cifrar";
}

TEST_P(ContratoMotor, ListaLasBasesDelServidorEnSuOrdenConLasDelSistema)
{
    crearBase(nombreDePrueba());
    auto bases = m_servidor->Databases();
    QStringList lista;
    const int cantidad = bases->Count();
    for (int i = 1; i <= cantidad; ++i)
        lista.append(bases->Item(i)->Name());

    QStringList delServidor;
    auto resultado = m_servidor->ExecuteWithResults(m_objetivo->consultaBases);
    for (int fila = 1; fila <= resultado->Rows(); ++fila)
        delServidor.append(resultado->GetColumnString(fila, 1));
    EXPECT_TRUE(mismoOrdenEnLoComun(lista, delServidor))
        << texto(lista.join(QLatin1Char(' '))) << "\n"
        << texto(delServidor.join(QLatin1Char(' ')));
    for (const QString &sistema : m_objetivo->basesDelSistema)
        if (sistema != QLatin1String("model") || !m_objetivo->diferencias.contains("model")) {
            EXPECT_TRUE(lista.contains(sistema)) << texto(sistema);
        }
    EXPECT_EQ(lista.count(nombreDePrueba()), 1);
}

TEST_P(ContratoMotor, ItemPorPosicionYPorNombreDanLaMismaBase)
{
    crearBase(nombreDePrueba());
    auto bases = m_servidor->Databases();
    const int cantidad = bases->Count();
    int posicion = 0;
    for (int i = 1; i <= cantidad; ++i)
        if (bases->Item(i)->Name() == nombreDePrueba())
            posicion = i;
    ASSERT_GT(posicion, 0);
    EXPECT_EQ(bases->Item(QString(nombreDePrueba()))->Name(), nombreDePrueba());
    EXPECT_THROW(bases->Item(0), ServerError);
    EXPECT_THROW(bases->Item(cantidad + 1), ServerError);
}

TEST_P(ContratoMotor, UnaBaseDesconocidaFallaConElMensajeDelServidor)
{
    const QString nombre = nombreDePrueba(QStringLiteral("_no_existe"));
    try {
        m_servidor->Databases()->Item(nombre);
        FAIL() << "Item de una base inexistente no fallo";
    } catch (const ServerError &error) {
        EXPECT_EQ(error.NativeCode(), m_objetivo->codigoBaseDesconocida);
        EXPECT_TRUE(error.Description().contains(m_objetivo->textoBaseDesconocida.arg(nombre)))
            << texto(error.Description());
        EXPECT_FALSE(error.Description().startsWith(QLatin1Char('[')))
            << texto(error.Description());
    }
    EXPECT_THROW(m_servidor->Databases()->Item(QString()), ServerError);
}

TEST_P(ContratoMotor, LasTablasDeUsuarioTienenTipo8YLasVistasNoSonTablas)
{
    auto base = crearBaseConObjetos(nombreDePrueba());
    auto tablas = base->Tables();
    const int cantidad = tablas->Count();
    if (m_objetivo->tablasDelSistemaEnCadaBase &&
        !m_objetivo->diferencias.contains(QStringLiteral("tablasDelSistema")))
        ASSERT_GT(cantidad, 2);
    else
        ASSERT_EQ(cantidad, 2);
    EXPECT_EQ(tablasDeUsuario(*tablas), 2);
    EXPECT_EQ(nombresDeTablas(*base),
              (QStringList{QStringLiteral("hija"), QStringLiteral("padre")}));
    for (int i = 1; i <= cantidad; ++i)
        EXPECT_NE(tablas->Item(i)->Name(), QStringLiteral("vista"));
    EXPECT_THROW(tablas->Item(0), ServerError);
    EXPECT_THROW(tablas->Item(cantidad + 1), ServerError);
}

TEST_P(ContratoMotor, LasTablasDelSistemaTienenOtroCodigo)
{
    SALTAR_SI_DIFIERE(*m_objetivo, "tablasDelSistema");
    auto base = m_servidor->Databases()->Item(m_objetivo->baseConTablasDelSistema);
    auto tablas = base->Tables();
    ASSERT_GT(tablas->Count(), 0);
    for (int i = 1; i <= tablas->Count(); ++i)
        EXPECT_NE(tablas->Item(i)->TypeOf(), 8) << texto(tablas->Item(i)->Name());
}

TEST_P(ContratoMotor, ItemDeTablaPorNombreEsExacto)
{
    auto base = crearBaseConObjetos(nombreDePrueba());
    auto tablas = base->Tables();
    EXPECT_EQ(tablas->Item(QStringLiteral("padre"))->Name(), QStringLiteral("padre"));
    EXPECT_THROW(tablas->Item(QStringLiteral("PADRE")), ServerError);
    EXPECT_THROW(tablas->Item(QStringLiteral("padre ")), ServerError);
    EXPECT_THROW(tablas->Item(QStringLiteral("vista")), ServerError);
}

TEST_P(ContratoMotor, ElScriptDeUnaTablaLaRecreaEnOtraBaseConSusColaciones)
{
    auto origen = crearBaseConObjetos(nombreDePrueba(QStringLiteral("_o")));
    auto destino = crearBase(nombreDePrueba(QStringLiteral("_d")));
    const QString scriptHija =
        origen->Tables()->Item(QStringLiteral("hija"))->Script(ScriptTableFlags, {}, {}, 0);
    const QString scriptPadre =
        origen->Tables()->Item(QStringLiteral("padre"))->Script(ScriptTableFlags, {}, {}, 0);
    EXPECT_TRUE(scriptPadre.contains(m_objetivo->prefijoDrop, Qt::CaseInsensitive))
        << texto(scriptPadre);
    EXPECT_TRUE(scriptPadre.contains(m_objetivo->clausulaCollate)) << texto(scriptPadre);
    // Each table's script holds its own foreign keys and no other table's.
    EXPECT_TRUE(scriptHija.contains(QStringLiteral("FOREIGN KEY"))) << texto(scriptHija);
    EXPECT_FALSE(scriptPadre.contains(QStringLiteral("FOREIGN KEY"))) << texto(scriptPadre);
    EXPECT_FALSE(scriptPadre.contains(QStringLiteral("hija"))) << texto(scriptPadre);

    // The referenced table first, then the one that refers to it.
    destino->ExecuteImmediate(scriptPadre);
    destino->ExecuteImmediate(scriptHija);
    EXPECT_EQ(nombresDeTablas(*destino),
              (QStringList{QStringLiteral("hija"), QStringLiteral("padre")}));
    if (!m_objetivo->diferencias.contains(QStringLiteral("nombresDePorOmision"))) {
        EXPECT_EQ(destino->Tables()->Item(QStringLiteral("padre"))->Script(), scriptPadre)
            << "el script del destino difiere del original";
        EXPECT_EQ(destino->Tables()->Item(QStringLiteral("hija"))->Script(), scriptHija)
            << "el script del destino difiere del original";
    }
    // A table nothing refers to is dropped and re-created by its script.
    Engine &motor = m_servidor->engine();
    const QString padre = motor.qualifiedTable(destino->Name(), {QStringLiteral("padre"), {}, 8});
    const QString hija = motor.qualifiedTable(destino->Name(), {QStringLiteral("hija"), {}, 8});
    destino->ExecuteImmediate(QStringLiteral("INSERT INTO %1 (%2) VALUES ('uno')")
                                  .arg(padre, q(QStringLiteral("nombre"))));
    destino->ExecuteImmediate(
        QStringLiteral("INSERT INTO %1 (id, padre) SELECT 1, MAX(id) FROM %2").arg(hija, padre));
    ASSERT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") + hija), QStringLiteral("1"));
    destino->ExecuteImmediate(scriptHija);
    EXPECT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") + hija), QStringLiteral("0"));
    EXPECT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") + padre), QStringLiteral("1"));
}

// Tables are created in the order they are given: a foreign key to a table
// not created yet, or the drop of a table another one refers to, fails with
// the server's own error and leaves every table as it was.
TEST_P(ContratoMotor, UnaClaveAjenaAUnaTablaQueFaltaDetieneElScriptConElMensajeDelServidor)
{
    auto origen = crearBaseConObjetos(nombreDePrueba(QStringLiteral("_o")));
    auto destino = crearBase(nombreDePrueba(QStringLiteral("_d")));
    const QString scriptHija = origen->Tables()->Item(QStringLiteral("hija"))->Script();
    const QString scriptPadre = origen->Tables()->Item(QStringLiteral("padre"))->Script();

    try {
        destino->ExecuteImmediate(scriptHija);
        FAIL() << "una tabla que refiere a otra que falta se creo\n" << texto(scriptHija);
    } catch (const ServerError &error) {
        if (!m_objetivo->diferencias.contains(QStringLiteral("codigosDeError"))) {
            EXPECT_EQ(error.NativeCode(), m_objetivo->codigoReferidaInexistente)
                << texto(error.Description());
        }
        EXPECT_FALSE(error.Description().isEmpty());
        EXPECT_FALSE(error.Description().startsWith(QLatin1Char('[')))
            << texto(error.Description());
    }
    EXPECT_EQ(nombresDeTablas(*destino), QStringList());

    destino->ExecuteImmediate(scriptPadre);
    destino->ExecuteImmediate(scriptHija);
    const QString padre =
        m_servidor->engine().qualifiedTable(destino->Name(), {QStringLiteral("padre"), {}, 8});
    destino->ExecuteImmediate(QStringLiteral("INSERT INTO %1 (%2) VALUES ('queda')")
                                  .arg(padre, q(QStringLiteral("nombre"))));
    try {
        destino->ExecuteImmediate(scriptPadre);
        FAIL() << "se borro una tabla a la que otra refiere";
    } catch (const ServerError &error) {
        EXPECT_EQ(error.NativeCode(), m_objetivo->codigoBorrarReferida)
            << texto(error.Description());
        EXPECT_FALSE(error.Description().startsWith(QLatin1Char('[')))
            << texto(error.Description());
    }
    EXPECT_EQ(nombresDeTablas(*destino),
              (QStringList{QStringLiteral("hija"), QStringLiteral("padre")}));
    EXPECT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") + padre), QStringLiteral("1"));
}

TEST_P(ContratoMotor, LasColumnasDicenNombreTipoIdentidadYSiLasLlenaElServidor)
{
    auto base = crearBaseConObjetos(nombreDePrueba());
    auto columnas = base->Tables()->Item(QStringLiteral("padre"))->Columns();
    const auto &esperadas = m_objetivo->columnasPadre;
    ASSERT_EQ(columnas->Count(), int(esperadas.size()));
    for (int i = 1; i <= columnas->Count(); ++i) {
        auto columna = columnas->Item(i);
        const ColumnaEsperada &e = esperadas[size_t(i - 1)];
        EXPECT_EQ(columna->Name(), e.nombre);
        EXPECT_EQ(columna->Datatype(), e.tipo) << texto(e.nombre);
        EXPECT_EQ(columna->Identity(), e.identidad) << texto(e.nombre);
        EXPECT_EQ(columna->ServerFilled(), e.delServidor) << texto(e.nombre);
    }
    EXPECT_THROW(columnas->Item(0), ServerError);
    EXPECT_EQ(base->Tables()->Item(QStringLiteral("hija"))->Columns()->Count(), 2);
}

TEST_P(ContratoMotor, FuncionesYProcedimientosTienenScriptsQueFuncionanEnOtraBase)
{
    auto origen = crearBaseConObjetos(nombreDePrueba(QStringLiteral("_o")));
    auto destino = crearBase(nombreDePrueba(QStringLiteral("_d")));
    auto funciones = origen->UserDefinedFunctions();
    auto procedimientos = origen->StoredProcedures();
    ASSERT_EQ(funciones->Count(), 1);
    ASSERT_EQ(procedimientos->Count(), 1);
    EXPECT_EQ(funciones->Item(1)->Name(), QStringLiteral("doblar"));
    EXPECT_EQ(procedimientos->Item(1)->Name(), QStringLiteral("sumar_uno"));
    EXPECT_THROW(funciones->Item(2), ServerError);

    const QString scriptFuncion = funciones->Item(1)->Script(ScriptFunctionFlags, {}, 0);
    const QString scriptProcedimiento =
        procedimientos->Item(1)->Script(ScriptProcedureFlags, {}, 0);
    for (int vez = 0; vez < 2; ++vez) { // the second time the drop clears the way
        destino->ExecuteImmediate(scriptFuncion);
        destino->ExecuteImmediate(scriptProcedimiento);
    }
    EXPECT_EQ(
        unValor(m_objetivo->llamarFuncion(q(destino->Name()), q(QStringLiteral("doblar")), 21)),
        QStringLiteral("42"));
    EXPECT_EQ(unValor(m_objetivo->llamarProcedimiento(q(destino->Name()),
                                                      q(QStringLiteral("sumar_uno")), 41)),
              QStringLiteral("42"));
    EXPECT_EQ(destino->UserDefinedFunctions()->Count(), 1);
    EXPECT_EQ(destino->StoredProcedures()->Count(), 1);
}

TEST_P(ContratoMotor, UnLoteSeDetieneEnLaPrimeraSentenciaQueFallaConElMensajeDelServidor)
{
    auto base = crearBaseConObjetos(nombreDePrueba());
    const QString tabla =
        m_servidor->engine().qualifiedTable(base->Name(), {QStringLiteral("padre"), {}, 8});
    try {
        base->ExecuteImmediate(ddl(m_objetivo->loteConFallaEnMedio, Nombres()));
        FAIL() << "el lote no fallo";
    } catch (const ServerError &error) {
        EXPECT_EQ(error.NativeCode(), m_objetivo->codigoFallaEnMedio) << texto(error.Description());
        EXPECT_FALSE(error.Description().isEmpty());
        EXPECT_FALSE(error.Description().startsWith(QLatin1Char('[')))
            << texto(error.Description());
    }
    const QString nombre = q(QStringLiteral("nombre"));
    EXPECT_EQ(
        unValor(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = 'antes'").arg(tabla, nombre)),
        QStringLiteral("1"));
    EXPECT_EQ(
        unValor(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = 'despues'").arg(tabla, nombre)),
        QStringLiteral("0"));
    // The connection is still usable after the failure.
    base->ExecuteImmediate(QStringLiteral("DELETE FROM %1 WHERE %2 = 'antes'").arg(tabla, nombre));
    EXPECT_EQ(unValor(QStringLiteral("SELECT COUNT(*) FROM ") + tabla), QStringLiteral("3"));
}

TEST_P(ContratoMotor, UnLoteQueCambiaLaEstructuraRenuevaElCatalogoYUnoDeFilasNo)
{
    auto base = crearBaseConObjetos(nombreDePrueba());
    auto tablas = base->Tables();
    ASSERT_EQ(tablasDeUsuario(*tablas), 2);
    Engine &motor = m_servidor->engine();
    const qint64 antes = motor.roundTrips();
    tablas->Count();
    base->Tables()->Item(QStringLiteral("hija"))->Columns()->Count();
    base->Tables()->Item(QStringLiteral("padre"))->Columns()->Count();
    const qint64 catalogoLeido = motor.roundTrips();
    const QString tabla = motor.qualifiedTable(base->Name(), {QStringLiteral("hija"), {}, 8});
    base->ExecuteImmediate(
        QStringLiteral("DELETE FROM %1;\nINSERT INTO %1 (id, padre) VALUES (5, 2)").arg(tabla));
    const qint64 trasFilas = motor.roundTrips();
    EXPECT_EQ(tablasDeUsuario(*tablas), 2);
    base->Tables()->Item(QStringLiteral("padre"))->Columns()->Count();
    EXPECT_EQ(motor.roundTrips(), trasFilas) << "un lote de filas no debe releer el catalogo";
    EXPECT_LE(catalogoLeido - antes, 1) << "las columnas de toda la base se leen de una vez";

    base->ExecuteImmediate(
        QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY)").arg(q(QStringLiteral("nueva"))));
    EXPECT_EQ(tablasDeUsuario(*tablas), 3);
    EXPECT_EQ(tablas->Item(QStringLiteral("nueva"))->Columns()->Count(), 1);
}

TEST_P(ContratoMotor, ExecuteWithResultsDaFilasColumnasYTextos)
{
    auto resultado = m_servidor->ExecuteWithResults(
        QStringLiteral("SELECT 1 AS a, 'dos' AS b, NULL AS c UNION ALL SELECT 3, 'ñandú', 'x'"));
    ASSERT_EQ(resultado->Rows(), 2);
    ASSERT_EQ(resultado->Columns(), 3);
    EXPECT_EQ(resultado->GetColumnString(1, 1), QStringLiteral("1"));
    EXPECT_EQ(resultado->GetColumnString(1, 2), QStringLiteral("dos"));
    EXPECT_EQ(resultado->GetColumnString(1, 3), QString());
    EXPECT_EQ(resultado->GetColumnString(2, 2), QStringLiteral("ñandú"));
    EXPECT_THROW(resultado->GetColumnString(3, 1), ServerError);
    EXPECT_THROW(resultado->GetColumnString(1, 4), ServerError);
    EXPECT_THROW(resultado->GetColumnString(0, 1), ServerError);
    EXPECT_THROW(m_servidor->ExecuteWithResults(
                     QStringLiteral("SELECT * FROM tabla_que_no_existe_en_ninguna")),
                 ServerError);
}

TEST_P(ContratoMotor, LaConsultaDeColacionesListaLasDelServidor)
{
    auto resultado = m_servidor->ExecuteWithResults(m_servidor->engine().collationQuery());
    ASSERT_GT(resultado->Rows(), 10);
    QStringList nombres;
    for (int fila = 1; fila <= resultado->Rows(); ++fila)
        nombres.append(resultado->GetColumnString(fila, 1));
    EXPECT_TRUE(nombres.contains(m_objetivo->colacionConocida));
}

TEST_P(ContratoMotor, RegistryDaLaCarpetaDeDatosTerminadaEnSeparador)
{
    SALTAR_SI_DIFIERE(*m_objetivo, "carpetaDeDatos");
    const QString carpeta = m_servidor->Registry()->DataDirectory();
    ASSERT_FALSE(carpeta.isEmpty());
    EXPECT_TRUE(carpeta.endsWith(QLatin1Char('/')) || carpeta.endsWith(QLatin1Char('\\')))
        << texto(carpeta);
}

TEST_P(ContratoMotor, AddCreaLaBaseConSusArchivosYRechazaUnaQueYaExiste)
{
    SALTAR_SI_DIFIERE(*m_objetivo, "carpetaDeDatos");
    const QString nombre = nombreDePrueba();
    borrarBase(nombre);
    m_basesCreadas.append(nombre);
    const QString carpeta = m_servidor->Registry()->DataDirectory();
    auto nueva = Database::create();
    nueva->SetName(nombre);
    auto datos = DBFile::create();
    datos->SetName(nombre);
    datos->SetPhysicalName(carpeta + nombre + QStringLiteral("_Data.mdf"));
    datos->SetPrimaryFile(1);
    // From SQL Server 2016 on the primary file holds a copy of model's 8 MB.
    datos->SetSize(16);
    datos->SetFileGrowth(1);
    nueva->FileGroups()->Item(QStringLiteral("PRIMARY"))->DBFiles()->Add(datos);
    auto registro = LogFile::create();
    registro->SetName(nombre + QStringLiteral("Log"));
    registro->SetPhysicalName(carpeta + nombre + QStringLiteral("_Log.ldf"));
    registro->SetSize(8);
    registro->SetFileGrowth(1);
    nueva->TransactionLog()->LogFiles()->Add(registro);
    EXPECT_THROW(nueva->Tables(), ServerError) << "una base nueva aun no esta en el servidor";

    auto bases = m_servidor->Databases();
    auto lista = [&bases] {
        QStringList nombres;
        for (int i = 1, n = bases->Count(); i <= n; ++i)
            nombres.append(bases->Item(i)->Name());
        return nombres;
    };
    EXPECT_EQ(lista().count(nombre), 0);
    bases->Add(nueva);
    EXPECT_EQ(lista().count(nombre), 1);
    EXPECT_EQ(m_servidor->engine().databasesHaveFiles(),
              m_objetivo->motor != QLatin1String("MariaDB"));
    // No user table yet; a server may list tables of its own in every database.
    EXPECT_EQ(nombresDeTablas(*bases->Item(nombre)), QStringList());

    auto otra = Database::create();
    otra->SetName(nombre);
    try {
        bases->Add(otra);
        FAIL() << "Add de una base existente no fallo";
    } catch (const ServerError &error) {
        EXPECT_EQ(error.NativeCode(), m_objetivo->codigoBaseExistente)
            << texto(error.Description());
    }
}

TEST_P(ContratoMotor, UnaCopiaEntreBasesConNombresCalificadosConservaLosValores)
{
    auto origen = crearBaseConObjetos(nombreDePrueba(QStringLiteral("_o")));
    auto destino = crearBase(nombreDePrueba(QStringLiteral("_d")));
    destino->ExecuteImmediate(origen->Tables()->Item(QStringLiteral("padre"))->Script());
    Engine &motor = m_servidor->engine();
    auto tabla = destino->Tables()->Item(QStringLiteral("padre"));
    QStringList columnas;
    bool identidad = false;
    auto lista = tabla->Columns();
    for (int i = 1; i <= lista->Count(); ++i) {
        auto c = lista->Item(i);
        identidad = identidad || c->Identity();
        if (!c->ServerFilled())
            columnas.append(motor.quoteIdentifier(c->Name()));
    }
    const QString hacia = motor.qualifiedTable(destino->Name(), tabla->info());
    const QString desde = motor.qualifiedTable(origen->Name(), tabla->info());
    const QString insercion = QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3")
                                  .arg(hacia, columnas.join(QLatin1Char(',')), desde);
    destino->ExecuteImmediate(motor.insertBatch(hacia, insercion, identidad));
    const QString suma = QStringLiteral("SELECT SUM(id * 10 + doble) FROM ");
    EXPECT_EQ(unValor(suma + hacia), unValor(suma + desde));
    EXPECT_EQ(unValor(QStringLiteral("SELECT MAX(id) FROM ") + hacia), QStringLiteral("3"));
}

// How many statements a walk over a database costs: every table scripted,
// its columns read, and every table looked up among all the others (the
// shape of the copy's existence test).
qint64 viajesDeUnRecorrido(const std::shared_ptr<SQLServer> &servidor, const QString &nombreBase)
{
    Engine &motor = servidor->engine();
    const qint64 inicio = motor.roundTrips();
    auto bases = servidor->Databases();
    bases->Count();
    auto base = bases->Item(nombreBase);
    auto tablas = base->Tables();
    const int cantidad = tablas->Count();
    for (int i = 1; i <= cantidad; ++i) {
        auto tabla = tablas->Item(i);
        if (tabla->TypeOf() != 8)
            continue;
        tabla->Script();
        auto columnas = tabla->Columns();
        for (int c = 1; c <= columnas->Count(); ++c)
            columnas->Item(c)->Name();
        for (int j = 1; j <= cantidad; ++j)
            if (tablas->Item(j)->Name() == tabla->Name())
                break;
    }
    return motor.roundTrips() - inicio;
}

TEST_P(ContratoMotor, LasConsultasDeUnRecorridoNoCrecenConElCuadradoDeLasTablas)
{
    QHash<int, qint64> viajes;
    for (int cantidad : {10, 40}) {
        const QString nombre = nombreDePrueba(QStringLiteral("_%1").arg(cantidad));
        auto base = crearBase(nombre);
        QStringList sentencias;
        for (int i = 1; i <= cantidad; ++i)
            sentencias.append(
                QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, v INT, w VARCHAR(10))")
                    .arg(q(QStringLiteral("t%1").arg(i, 4, 10, QLatin1Char('0')))));
        base->ExecuteImmediate(sentencias.join(QStringLiteral(";\n")));
        viajes[cantidad] = viajesDeUnRecorrido(conectar(), nombre);
    }
    RecordProperty("viajes_10_tablas", int(viajes[10]));
    RecordProperty("viajes_40_tablas", int(viajes[40]));
    // Linear growth: 30 more tables cost at most three times what 10 cost;
    // a cost in the square of the tables would be fifteen times as much.
    EXPECT_LE(viajes[40] - viajes[10], 3 * viajes[10]) << viajes[10] << " y " << viajes[40];
}

// The window closes in the middle of a statement: Cancel, from the thread
// that waits, stops it on the server within a moment, and the object takes
// no further call.
TEST_P(ContratoMotor, CancelDetieneLaSentenciaEnCursoYNoAceptaOtra)
{
    auto base = crearBase(nombreDePrueba());
    auto servidor = conectar();
    auto enServidor = servidor->Databases()->Item(base->Name());
    const auto inicio = std::chrono::steady_clock::now();
    std::thread larga([&] {
        // Whether the stopped statement reports an error is the server's
        // business (a stopped sleep may just return): what counts is the time.
        try {
            enServidor->ExecuteImmediate(m_objetivo->sentenciaLarga);
        } catch (const ServerError &) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    servidor->Cancel();
    larga.join();
    const double segundos =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    RecordProperty("segundos", QString::number(segundos, 'f', 2).toStdString());
    EXPECT_LT(segundos, 5.0);
    EXPECT_THROW(servidor->ExecuteWithResults(QStringLiteral("SELECT 1")), ServerError);
    // Another connection of the same login is untouched.
    EXPECT_EQ(unValor(QStringLiteral("SELECT 1")), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(Motores, ContratoMotor,
                         ::testing::Values(QStringLiteral("MariaDB"), QStringLiteral("SqlServer")),
                         nombreDeMotor);

// --- Names that need quoting -------------------------------------------------

namespace {

struct NombreRaro
{
    const char *caso;
    const char *nombre;
};

const NombreRaro nombresRaros[] = {
    {"ComillaInvertida", "co`mi``lla"},  {"Espacio", "con espacio"},
    {"CorcheteDeCierre", "cor]che]]te"}, {"LetrasNoAscii", "año_Ñandú_çé"},
    {"TodoJunto", "x` ]ñ'\"y"},          {"LlavesYSignos", "ll{a}}ve;x=1"},
};

void PrintTo(const NombreRaro &n, std::ostream *salida)
{
    *salida << n.caso;
}

class NombresConComillas : public BaseDeContrato,
                           public ::testing::TestWithParam<std::tuple<QString, NombreRaro>>
{
protected:
    void SetUp() override
    {
        if (!preparar(std::get<0>(GetParam())))
            GTEST_SKIP() << texto(m_objetivo->motivo);
    }
    void TearDown() override { limpiar(); }
    QString raro() const { return QString::fromUtf8(std::get<1>(GetParam()).nombre); }
};

std::string nombreDeCaso(const ::testing::TestParamInfo<std::tuple<QString, NombreRaro>> &info)
{
    return std::get<0>(info.param).toStdString() + "_" + std::get<1>(info.param).caso;
}

} // namespace

TEST_P(NombresConComillas, RecorrenCadaOperacion)
{
    const QString r = raro();
    if (r.contains(QLatin1Char(']')))
        SALTAR_SI_DIFIERE(*m_objetivo, "corcheteDoblado");
    if (std::any_of(r.begin(), r.end(), [](QChar c) { return c.unicode() > 127; }))
        SALTAR_SI_DIFIERE(*m_objetivo, "baseNoAscii");
    // Every database of this test has a space in its name.
    SALTAR_SI_DIFIERE(*m_objetivo, "modulosEnBaseConEspacio");
    Nombres n;
    n.padre = r + QStringLiteral(" padre");
    n.hija = r + QStringLiteral(" hija");
    n.vista = r + QStringLiteral(" vista");
    n.funcion = r + QStringLiteral(" doblar");
    n.procedimiento = r + QStringLiteral(" sumar");
    n.columna = r + QStringLiteral(" col");
    const QString nombreOrigen = QStringLiteral("ctr_q%1 o").arg(r);
    const QString nombreDestino = QStringLiteral("ctr_q%1 d").arg(r);

    auto origen = crearBaseConObjetos(nombreOrigen, n);
    auto destino = crearBase(nombreDestino);

    // The database: listed, found by name, spelled as created.
    QStringList bases;
    auto coleccion = m_servidor->Databases();
    // One reading of the list: other suites create and drop theirs meanwhile.
    const int cantidad = coleccion->Count();
    for (int i = 1; i <= cantidad; ++i)
        bases.append(coleccion->Item(i)->Name());
    EXPECT_TRUE(bases.contains(nombreOrigen));
    EXPECT_EQ(coleccion->Item(nombreOrigen)->Name(), nombreOrigen);

    // Tables, columns, scripts.
    EXPECT_EQ(origen->Tables()->Item(n.padre)->Name(), n.padre);
    auto columnas = origen->Tables()->Item(n.padre)->Columns();
    ASSERT_GE(columnas->Count(), 2);
    EXPECT_EQ(columnas->Item(2)->Name(), n.columna);
    // The referenced table first: a foreign key needs its table in place.
    for (const QString &tabla : {n.padre, n.hija})
        destino->ExecuteImmediate(origen->Tables()->Item(tabla)->Script());
    EXPECT_EQ(nombresDeTablas(*destino), nombresDeTablas(*origen));
    EXPECT_EQ(destino->Tables()->Item(n.padre)->Columns()->Item(2)->Name(), n.columna);

    // Functions and procedures.
    ASSERT_EQ(origen->UserDefinedFunctions()->Count(), 1);
    EXPECT_EQ(origen->UserDefinedFunctions()->Item(1)->Name(), n.funcion);
    EXPECT_EQ(origen->StoredProcedures()->Item(1)->Name(), n.procedimiento);
    destino->ExecuteImmediate(origen->UserDefinedFunctions()->Item(1)->Script());
    destino->ExecuteImmediate(origen->StoredProcedures()->Item(1)->Script());
    EXPECT_EQ(unValor(m_objetivo->llamarFuncion(q(nombreDestino), q(n.funcion), 4)),
              QStringLiteral("8"));
    EXPECT_EQ(unValor(m_objetivo->llamarProcedimiento(q(nombreDestino), q(n.procedimiento), 4)),
              QStringLiteral("5"));

    // Rows across the two databases, as the data copy names them.
    Engine &motor = m_servidor->engine();
    const TableInfo padre = destino->Tables()->Item(n.padre)->info();
    const QString hacia = motor.qualifiedTable(nombreDestino, padre);
    const QString desde = motor.qualifiedTable(nombreOrigen, padre);
    destino->ExecuteImmediate(QStringLiteral("DELETE FROM ") + hacia);
    const QString columna = q(n.columna);
    destino->ExecuteImmediate(motor.insertBatch(
        hacia, QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(hacia, columna, desde),
        true));
    EXPECT_EQ(
        unValor(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = 'dos'").arg(hacia, columna)),
        QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(Motores, NombresConComillas,
                         ::testing::Combine(::testing::Values(QStringLiteral("MariaDB"),
                                                              QStringLiteral("SqlServer")),
                                            ::testing::ValuesIn(nombresRaros)),
                         nombreDeCaso);

// --- Connections that fail -----------------------------------------------------

namespace {

// A local port where nothing listens: bound, then let go.
int puertoCerrado()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in direccion{};
    direccion.sin_family = AF_INET;
    direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&direccion), sizeof direccion);
    socklen_t largo = sizeof direccion;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&direccion), &largo);
    ::close(s);
    return ntohs(direccion.sin_port);
}

// A listener that completes the TCP handshake and never says a word.
struct Mudo
{
    int socket = -1;
    int puerto = 0;
    Mudo()
    {
        socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in direccion{};
        direccion.sin_family = AF_INET;
        direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket, reinterpret_cast<sockaddr *>(&direccion), sizeof direccion);
        ::listen(socket, 8);
        socklen_t largo = sizeof direccion;
        ::getsockname(socket, reinterpret_cast<sockaddr *>(&direccion), &largo);
        puerto = ntohs(direccion.sin_port);
    }
    ~Mudo() { ::close(socket); }
};

enum class Falla
{
    ClaveErronea,
    PuertoCerrado,
    HostDesconocido,
    ServidorMudo
};

struct CasoDeFalla
{
    const char *caso;
    Falla falla;
};

const CasoDeFalla fallas[] = {
    {"ClaveErronea", Falla::ClaveErronea},
    {"PuertoCerrado", Falla::PuertoCerrado},
    {"HostDesconocido", Falla::HostDesconocido},
    {"ServidorMudo", Falla::ServidorMudo},
};

void PrintTo(const CasoDeFalla &c, std::ostream *salida)
{
    *salida << c.caso;
}

class ConexionFallida : public BaseDeContrato,
                        public ::testing::TestWithParam<std::tuple<QString, CasoDeFalla>>
{
protected:
    void SetUp() override
    {
        m_objetivo = &objetivo(std::get<0>(GetParam()));
        if (!m_objetivo->disponible)
            GTEST_SKIP() << texto(m_objetivo->motivo);
    }
};

std::string nombreDeFalla(const ::testing::TestParamInfo<std::tuple<QString, CasoDeFalla>> &info)
{
    return std::get<0>(info.param).toStdString() + "_" + std::get<1>(info.param).caso;
}

} // namespace

// Each of these ends with the server's (or the client library's) own text; a
// connect that never gave up would hang the test instead of ending it.
TEST_P(ConexionFallida, TerminaConElMensajeDelServidor)
{
    const Falla falla = std::get<1>(GetParam()).falla;
    Mudo mudo;
    QString servidor = m_objetivo->servidor;
    QString clave = m_objetivo->contrasena;
    QString esperado;
    int codigo = 0;
    switch (falla) {
    case Falla::ClaveErronea:
        clave += QStringLiteral("x");
        esperado = m_objetivo->diferencias.contains(QStringLiteral("textoDelLogin"))
                       ? QStringLiteral("Login failed for user")
                       : m_objetivo->textoClaveErronea;
        codigo = m_objetivo->codigoClaveErronea;
        break;
    case Falla::PuertoCerrado:
        servidor = m_objetivo->nombreServidor(QStringLiteral("127.0.0.1"), puertoCerrado());
        esperado = m_objetivo->textoPuertoCerrado;
        break;
    case Falla::HostDesconocido:
        servidor = m_objetivo->nombreServidor(QStringLiteral("nohay.invalid"), 3306);
        esperado = m_objetivo->textoHostDesconocido;
        break;
    case Falla::ServidorMudo:
        servidor = m_objetivo->nombreServidor(QStringLiteral("127.0.0.1"), mudo.puerto);
        esperado = m_objetivo->textoSinRespuesta;
        break;
    }
    auto oServidor = SQLServer::create();
    const auto inicio = std::chrono::steady_clock::now();
    try {
        oServidor->Connect(servidor, m_objetivo->usuario, clave);
        FAIL() << "la conexion no fallo";
    } catch (const ServerError &error) {
        const auto segundos =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        RecordProperty("segundos", QString::number(segundos, 'f', 2).toStdString());
        RecordProperty("mensaje", texto(error.Description()));
        EXPECT_TRUE(error.Description().contains(esperado)) << texto(error.Description());
        EXPECT_FALSE(error.Description().startsWith(QLatin1Char('[')))
            << texto(error.Description());
        EXPECT_FALSE(error.Description().contains(clave)) << "el mensaje no muestra la contrasena";
        if (codigo) {
            EXPECT_EQ(error.NativeCode(), codigo);
        }
    }
    EXPECT_FALSE(oServidor->Connected());
    EXPECT_THROW(oServidor->Databases(), ServerError);
}

INSTANTIATE_TEST_SUITE_P(Motores, ConexionFallida,
                         ::testing::Combine(::testing::Values(QStringLiteral("MariaDB"),
                                                              QStringLiteral("SqlServer")),
                                            ::testing::ValuesIn(fallas)),
                         nombreDeFalla);
