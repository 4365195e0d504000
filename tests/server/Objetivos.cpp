/*
 * Holds what differs between MariaDB and SQL Server as data: credentials, DDL, calls, error codes
 * and message texts, so that one test can serve both. One builder per engine fills a record,
 * objetivos() keeps the finished records for the life of the process, and objetivo() picks one by
 * engine name. An engine that cannot be used stays in the list, with disponible unset and the
 * reason in motivo. Words between percent signs, such as %PADRE%, are placeholders that must be
 * replaced before the SQL is sent. Building the SQL Server record may open a connection, to learn
 * whether Babelfish is answering.
 */
#include "Objetivos.h"

#include "ServidorPrueba.h"

namespace {

// Credentials, availability and the reason for its absence all come from servidorPrueba(); the
// rest is fixed text for this engine. The DDL fields build on each other: ddlObjetos uses the
// parent table and the view that ddlTablas creates.
Objetivo mariaDb()
{
    Objetivo o;
    o.motor = QStringLiteral("MariaDB");
    const ServidorPrueba &prueba = servidorPrueba();
    o.servidor = prueba.servidor;
    o.usuario = prueba.usuario;
    o.contrasena = prueba.contrasena;
    o.disponible = prueba.disponible;
    o.motivo = prueba.motivo;
    o.nombreServidor = [](const QString &host, int puerto) {
        return QStringLiteral("mariadb://%1:%2").arg(host).arg(puerto);
    };
    o.basesDelSistema = {QStringLiteral("information_schema"), QStringLiteral("mysql"),
                         QStringLiteral("performance_schema")};
    o.baseConTablasDelSistema = QStringLiteral("mysql");
    o.consultaBases = QStringLiteral("SHOW DATABASES");
    // The order is binding: the child's foreign key, the view and the rows all need the parent
    // first. In a new table the three names get ids 1, 2 and 3, so the child rows point at 'uno'
    // and 'tres', and 'dos' has no child. The column's collation differs from the table's default,
    // which tells a collation of its own from an inherited one.
    o.ddlTablas = QStringLiteral(
        "CREATE TABLE %PADRE% (id INT AUTO_INCREMENT PRIMARY KEY,"
        " %COL% VARCHAR(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_spanish_ci NOT NULL,"
        " doble INT AS (id * 2) VIRTUAL,"
        " creado TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP) DEFAULT CHARSET=utf8mb4 "
        "COLLATE=utf8mb4_general_ci;\n"
        "CREATE TABLE %HIJA% (id INT PRIMARY KEY, padre INT NOT NULL,"
        " CONSTRAINT fk_padre FOREIGN KEY (padre) REFERENCES %PADRE% (id));\n"
        "CREATE VIEW %VISTA% AS SELECT id FROM %PADRE%;\n"
        "INSERT INTO %PADRE% (%COL%) VALUES ('uno'), ('dos'), ('tres');\n"
        "INSERT INTO %HIJA% (id, padre) VALUES (1, 1), (2, 3)");
    // The procedure body has semicolons of its own, so this text cannot simply be cut at each one.
    // With 5 as argument the function returns 10 and the procedure selects 6.
    o.ddlRutinas = QStringLiteral(
        "CREATE FUNCTION %FUNC%(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;\n"
        "CREATE PROCEDURE %PROC%(IN x INT) BEGIN DECLARE y INT; SET y = x + 1; SELECT y AS r; END");
    // The statement before each -- line has no semicolon, so the text has to be cut at those lines
    // and sent in sections. The two boleto rows give no n and take 100 and 101 from the sequence;
    // NOCACHE keeps the server from reserving a block of values beyond them. PRECEDES needs
    // segundo to exist already, and makes primero run first although it is created last: a parent
    // row with id 4 logs 'primero 4', then 'segundo 4'.
    o.ddlObjetos = QStringLiteral(
        "CREATE SEQUENCE folio START WITH 100 NOCACHE;\n"
        "CREATE TABLE boleto (n INT PRIMARY KEY DEFAULT NEXTVAL(folio), padre INT);\n"
        "CREATE TABLE bitacora (id INT AUTO_INCREMENT PRIMARY KEY, m VARCHAR(40));\n"
        "INSERT INTO boleto (padre) VALUES (1), (2)\n--\n"
        "CREATE VIEW vista_doble AS SELECT id * 2 AS d FROM %VISTA%\n--\n"
        "CREATE TRIGGER segundo AFTER INSERT ON %PADRE% FOR EACH ROW "
        "INSERT INTO bitacora (m) VALUES (CONCAT('segundo ', NEW.id));\n"
        "CREATE TRIGGER primero AFTER INSERT ON %PADRE% FOR EACH ROW PRECEDES segundo "
        "INSERT INTO bitacora (m) VALUES (CONCAT('primero ', NEW.id))");
    // Follows the column order of ddlTablas, and matches it only when %COL% is replaced by nombre.
    // The last flag is set for the column the server computes.
    o.columnasPadre = {{QStringLiteral("id"), QStringLiteral("int"), true, false},
                       {QStringLiteral("nombre"), QStringLiteral("varchar"), false, false},
                       {QStringLiteral("doble"), QStringLiteral("int"), false, true},
                       {QStringLiteral("creado"), QStringLiteral("timestamp"), false, false}};
    o.clausulaCollate = QStringLiteral("COLLATE utf8mb4_spanish_ci");
    o.prefijoDrop = QStringLiteral("DROP TABLE IF EXISTS");
    o.codigoReferidaInexistente = 1005; // Can't create table ... (errno: 150 ...)
    o.codigoBorrarReferida = 1451;      // Cannot delete or update a parent row
    // The middle row gives a value to doble, which is generated. Sent as one text of several
    // statements, execution stops at the first error: 'antes' has gone in and 'despues' is not
    // reached.
    o.loteConFallaEnMedio =
        QStringLiteral("INSERT INTO %PADRE% (%COL%) VALUES ('antes');\n"
                       "INSERT INTO %PADRE% (%COL%, doble) VALUES ('medio', 7);\n"
                       "INSERT INTO %PADRE% (%COL%) VALUES ('despues')");
    o.codigoFallaEnMedio = 1906; // a value for a generated column
    // The names are pasted in without quotes, so one that needs quoting must arrive already
    // quoted.
    o.llamarFuncion = [](const QString &base, const QString &funcion, int argumento) {
        return QStringLiteral("SELECT %1.%2(%3)").arg(base, funcion).arg(argumento);
    };
    o.llamarProcedimiento = [](const QString &base, const QString &procedimiento, int argumento) {
        return QStringLiteral("CALL %1.%2(%3)").arg(base, procedimiento).arg(argumento);
    };
    o.codigoClaveErronea = 1045;
    // The server names the host it sees the client come from, so this text fits a connection over
    // loopback only.
    o.textoClaveErronea =
        QStringLiteral("Access denied for user '%1'@'127.0.0.1' (using password: YES)")
            .arg(prueba.usuario);
    o.codigoBaseDesconocida = 1049;
    // Unlike the user above, %1 stays open here, to be filled in with the name of the database
    // that was asked for.
    o.textoBaseDesconocida = QStringLiteral("Unknown database '%1'");
    o.codigoBaseExistente = 1007;
    o.textoPuertoCerrado = QStringLiteral("Can't connect to server on '127.0.0.1'");
    o.textoHostDesconocido = QStringLiteral("Unknown server host 'nohay.invalid'");
    o.textoSinRespuesta = QStringLiteral(
        "Lost connection to server at 'handshake: reading initial communication packet'");
    o.colacionConocida = QStringLiteral("utf8mb4_spanish_ci");
    o.sentenciaLarga = QStringLiteral("DO SLEEP(10)");
    o.consultaTlsOfrecido = QStringLiteral("SELECT @@have_ssl");
    // A session without TLS has an empty cipher name, so an empty result means unencrypted.
    o.consultaTlsEnUso =
        QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
                       " WHERE VARIABLE_NAME = 'SSL_CIPHER'");
    return o;
}

// Babelfish for PostgreSQL speaks T-SQL and TDS but is not SQL Server: where
// it differs, the rows that meet the difference skip, saying which it is.
void anotarDiferencias(Objetivo &o)
{
    // Expects a record already filled in: it connects with the credentials and, for Babelfish,
    // rewrites both collation fields. If the connection or the query throws, the record stays as
    // it was.
    QString version;
    try {
        auto servidor = SQLServer::create();
        servidor->Connect(o.servidor, o.usuario, o.contrasena);
        version = servidor->ExecuteWithResults(QStringLiteral("SELECT @@VERSION"))
                      ->GetColumnString(1, 1);
    } catch (const std::exception &) {
        return; // the rows themselves will say why the server cannot be reached
    }
    // SQL Server's own version text begins with "Microsoft", so it leaves here with no differences
    // noted.
    if (!version.startsWith(QLatin1String("Babelfish")))
        return;
    const QString b = QStringLiteral("Babelfish: ");
    // Each key names one difference and its value is the reason shown for skipping. The assignment
    // replaces the whole map, so single insertions such as the one below must come after it.
    o.diferencias = {
        {QStringLiteral("model"), b + QStringLiteral("no tiene la base model")},
        {QStringLiteral("tablasDelSistema"),
         b + QStringLiteral("sys.objects no lista tablas del sistema de tipo S")},
        {QStringLiteral("carpetaDeDatos"),
         b + QStringLiteral("SERVERPROPERTY('InstanceDefaultDataPath') es NULL y "
                            "sys.master_files esta vacia")},
        {QStringLiteral("corcheteDoblado"),
         b + QStringLiteral("un ]] dentro de un nombre entre corchetes es un error de sintaxis")},
        {QStringLiteral("baseNoAscii"),
         b + QStringLiteral("un nombre de base con letras no ASCII desincroniza a FreeTDS en USE "
                            "(ENVCHANGE con el largo en bytes UTF-8)")},
        {QStringLiteral("codigosDeError"),
         b + QStringLiteral("los errores sin equivalente llegan con el codigo 33557097")},
        {QStringLiteral("nombresDePorOmision"),
         b + QStringLiteral("da un nombre propio a cada DEFAULT, tambien al que ya lo tiene, asi "
                            "que el script de la copia difiere del original en ese nombre")},
        {QStringLiteral("nocheck"), b + QStringLiteral("no admite ALTER TABLE ... NOCHECK CONSTRAINT")},
        {QStringLiteral("tls"), b + QStringLiteral("no ofrece TLS: la sesion va sin cifrar")},
        {QStringLiteral("textoDelLogin"),
         b + QStringLiteral("el mensaje de un login fallido cita al usuario con \" y no con '")},
    };
    o.diferencias.insert(QStringLiteral("modulosEnBaseConEspacio"),
                         b + QStringLiteral("sys.sql_modules.definition llega vacia en una base "
                                            "cuyo nombre PostgreSQL debe citar (un espacio)"));
    // Its collation names are lower case.
    o.colacionConocida = o.colacionConocida.toLower();
    // Rebuilt from the lowered name so that the two fields agree: COLLATE modern_spanish_ci_as.
    o.clausulaCollate = QStringLiteral("COLLATE ") + o.colacionConocida;
}

// ORVELDATA_TEST_MSSQL="server;login;password" names a SQL Server to run on.
Objetivo sqlServer()
{
    Objetivo o;
    o.motor = QStringLiteral("SqlServer");
    // An unset variable reads as empty text, which splits into one empty part and so takes the
    // else branch. An empty login or password is accepted; an empty server is not.
    const QStringList partes = qEnvironmentVariable("ORVELDATA_TEST_MSSQL").split(QLatin1Char(';'));
    if (partes.size() >= 3 && !partes.at(0).isEmpty()) {
        o.servidor = partes.at(0);
        o.usuario = partes.at(1);
        // Joining the remainder again lets the password contain semicolons: "srv;login;x;y" gives
        // "x;y".
        o.contrasena = partes.mid(2).join(QLatin1Char(';'));
        // Says only that the variable has the right form; no connection has been tried at this
        // point.
        o.disponible = true;
    } else {
        o.motivo = QStringLiteral(
            "ORVELDATA_TEST_MSSQL no nombra un SQL Server (\"servidor;usuario;contrasena\"): "
            "el contrato no se prueba contra SQL Server");
    }
    // SQL Server clients expect a comma before the port: host "srv" and port 1433 give "srv,1433".
    o.nombreServidor = [](const QString &host, int puerto) {
        return QStringLiteral("%1,%2").arg(host).arg(puerto);
    };
    o.basesDelSistema = {QStringLiteral("master"), QStringLiteral("model"), QStringLiteral("msdb"),
                         QStringLiteral("tempdb")};
    o.baseConTablasDelSistema = QStringLiteral("master");
    o.consultaBases = QStringLiteral("SELECT name FROM master.sys.databases ORDER BY name");
    // GO is a separator for client tools, not T-SQL, so the text must be split at those lines
    // before it is sent. The view needs the split, because CREATE VIEW has to be the first
    // statement of its batch. Ids and child rows come out as in the MariaDB tables.
    o.ddlTablas =
        QStringLiteral("CREATE TABLE %PADRE% (id INT IDENTITY(1,1) PRIMARY KEY,"
                       " %COL% VARCHAR(40) COLLATE Modern_Spanish_CI_AS NOT NULL,"
                       " doble AS (id * 2),"
                       " creado DATETIME NOT NULL DEFAULT GETDATE(),"
                       " version ROWVERSION)\nGO\n"
                       "CREATE TABLE %HIJA% (id INT PRIMARY KEY, padre INT NOT NULL,"
                       " CONSTRAINT fk_padre FOREIGN KEY (padre) REFERENCES %PADRE% (id))\nGO\n"
                       "CREATE VIEW %VISTA% AS SELECT id FROM %PADRE%\nGO\n"
                       "INSERT INTO %PADRE% (%COL%) VALUES ('uno'), ('dos'), ('tres')\n"
                       "INSERT INTO %HIJA% (id, padre) VALUES (1, 1), (2, 3)\nGO\n");
    // CREATE FUNCTION and CREATE PROCEDURE must each open a batch as well, hence the GO between
    // them.
    o.ddlRutinas =
        QStringLiteral("CREATE FUNCTION %FUNC%(@x INT) RETURNS INT AS BEGIN RETURN @x * 2 END\nGO\n"
                       "CREATE PROCEDURE %PROC% @x INT AS BEGIN SELECT @x + 1 AS r END\nGO\n");
    // Has one section more than MariaDB's: CREATE TRIGGER cannot state an order here, so a
    // procedure sets it once both triggers exist. These triggers fire once per statement, not per
    // row, and read all the new rows from inserted. An INSERT of ids 4 and 5 therefore logs both
    // 'primero' lines before the 'segundo' ones, where MariaDB alternates them.
    o.ddlObjetos = QStringLiteral(
        "CREATE SEQUENCE folio START WITH 100\nGO\n"
        "CREATE TABLE boleto (n INT PRIMARY KEY DEFAULT (NEXT VALUE FOR folio), padre INT)\n"
        "CREATE TABLE bitacora (id INT IDENTITY(1,1) PRIMARY KEY, m VARCHAR(40))\nGO\n"
        "INSERT INTO boleto (padre) VALUES (1), (2)\n--\n"
        "CREATE VIEW vista_doble AS SELECT id * 2 AS d FROM %VISTA%\n--\n"
        "CREATE TRIGGER segundo ON %PADRE% AFTER INSERT AS INSERT INTO bitacora (m) "
        "SELECT CONCAT('segundo ', id) FROM inserted\nGO\n"
        "CREATE TRIGGER primero ON %PADRE% AFTER INSERT AS INSERT INTO bitacora (m) "
        "SELECT CONCAT('primero ', id) FROM inserted\nGO\n--\n"
        "EXEC sp_settriggerorder @triggername = 'primero', @order = 'First', "
        "@stmttype = 'INSERT'\nGO\n");
    // The catalog reports a ROWVERSION column under its older name, timestamp. It carries the last
    // flag like doble, since the server produces its value.
    o.columnasPadre = {{QStringLiteral("id"), QStringLiteral("int"), true, false},
                       {QStringLiteral("nombre"), QStringLiteral("varchar"), false, false},
                       {QStringLiteral("doble"), QStringLiteral("int"), false, true},
                       {QStringLiteral("creado"), QStringLiteral("datetime"), false, false},
                       {QStringLiteral("version"), QStringLiteral("timestamp"), false, true}};
    o.clausulaCollate = QStringLiteral("COLLATE Modern_Spanish_CI_AS");
    o.prefijoDrop = QStringLiteral("if exists");
    // sys.objects lists the server's own base tables (type S) in every database.
    o.tablasDelSistemaEnCadaBase = true;
    o.codigoReferidaInexistente = 1767; // Foreign key ... references invalid table
    o.codigoBorrarReferida = 3726;      // Could not drop object ... referenced by a FOREIGN KEY
    // A duplicate key fails when the statement runs; an error found while the
    // batch is compiled (a value for a computed column, 271) would run none of it.
    o.loteConFallaEnMedio = QStringLiteral("INSERT INTO %PADRE% (%COL%) VALUES ('antes')\n"
                                           "INSERT INTO %HIJA% (id, padre) VALUES (1, 1)\n"
                                           "INSERT INTO %PADRE% (%COL%) VALUES ('despues')");
    // The key is a duplicate because ddlTablas has already stored child row 1. With XACT_ABORT off
    // this error ends just its own statement and the batch goes on, so 'despues' is inserted here,
    // unlike in MariaDB.
    o.codigoFallaEnMedio = 2627; // Violation of PRIMARY KEY constraint
    // A scalar function has to be called with its schema, hence dbo; EXEC, below, takes its
    // argument without parentheses.
    o.llamarFuncion = [](const QString &base, const QString &funcion, int argumento) {
        return QStringLiteral("SELECT %1.dbo.%2(%3)").arg(base, funcion).arg(argumento);
    };
    o.llamarProcedimiento = [](const QString &base, const QString &procedimiento, int argumento) {
        return QStringLiteral("EXEC %1.dbo.%2 %3").arg(base, procedimiento).arg(argumento);
    };
    o.codigoClaveErronea = 18456;
    // Uses the login read from the variable above, so it must stay after that block. It is a
    // fragment of the server's message, which goes on after the closing quote.
    o.textoClaveErronea = QStringLiteral("Login failed for user '%1'").arg(o.usuario);
    o.codigoBaseDesconocida = 911;
    o.textoBaseDesconocida = QStringLiteral("'%1'");
    o.codigoBaseExistente = 1801;
    o.textoPuertoCerrado = QString();
    o.textoHostDesconocido = QString();
    o.textoSinRespuesta = QString();
    o.colacionConocida = QStringLiteral("Modern_Spanish_CI_AS");
    o.sentenciaLarga = QStringLiteral("WAITFOR DELAY '00:00:10'");
    // Every SQL Server offers TLS: one without a certificate of its own makes
    // itself one when it starts. Whether this session took it is in a view
    // only VIEW SERVER STATE may read; its FALSE reads as empty.
    o.consultaTlsEnUso = QStringLiteral("SELECT NULLIF(encrypt_option, N'FALSE') FROM "
                                        "sys.dm_exec_connections WHERE session_id = @@SPID");
    o.permisoTlsEnUso = QStringLiteral("el usuario no tiene VIEW SERVER STATE");
    // SQL Server refuses to drop a database that a session is using, where MariaDB drops it.
    o.baseEnUsoNoSeBorra = true; // 3702
    // Comes last because it may overwrite the collation fields set above; without a configured
    // server there is nothing to ask.
    if (o.disponible)
        anotarDiferencias(o);
    return o;
}

} // namespace

// The list is built at the first call and kept until exit, so the environment is read and the
// version asked once per process, and references to its records stay valid. MariaDB must remain
// first: objetivo() falls back on the front record.
const std::vector<Objetivo> &objetivos()
{
    static const std::vector<Objetivo> lista = {mariaDb(), sqlServer()};
    return lista;
}

// The comparison is exact and case-sensitive. A name that matches no record gives MariaDB's
// instead of an error: "sqlserver" does not find "SqlServer". The list has two fixed entries, so
// front() has something to return.
const Objetivo &objetivo(const QString &motor)
{
    for (const Objetivo &o : objetivos())
        if (o.motor == motor)
            return o;
    return objetivos().front();
}
