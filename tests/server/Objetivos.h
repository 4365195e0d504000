#pragma once

#include "SQLServer.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

// The servers the engine-contract suite runs against, and the few texts that
// must differ between them (DDL of the fixtures, how a function is called,
// the error each wrong connection gives). Everything else in the suite is
// written once against the engine-neutral layer.
struct ColumnaEsperada
{
    QString nombre;
    QString tipo;
    bool identidad = false;
    bool delServidor = false;
};

struct Objetivo
{
    QString motor;    // names the test rows: "MariaDB", "SqlServer"
    QString servidor; // as typed in the window
    QString usuario;
    QString contrasena;
    bool disponible = false;
    QString motivo; // why it is skipped

    // Server names for the failing connects, built from a host and a port.
    std::function<QString(const QString &host, int puerto)> nombreServidor;
    QStringList basesDelSistema; // must all be listed
    QString baseConTablasDelSistema;
    QString consultaBases; // the server's own list, in its order

    // Placeholders %PADRE%, %HIJA%, %VISTA%, %FUNC%, %PROC%, %COL% are
    // replaced with quoted names. %HIJA% refers to %PADRE%.
    QString ddlTablas;
    QString ddlRutinas;
    // The other objects, on the tables above: a sequence "folio" taken by
    // the default of table "boleto" (two rows in), a table "bitacora" (id,
    // m) that the triggers "primero" and "segundo" (AFTER INSERT on %PADRE%,
    // primero first) write "primero N" and "segundo N" into, and a view
    // "vista_doble" that reads %VISTA%. First the sequence and the tables,
    // then the view, then the triggers, each part separated by a line "--".
    QString ddlObjetos;
    std::vector<ColumnaEsperada> columnasPadre; // %COL% stands for columnas[1]
    QString clausulaCollate;                    // appears in the parent's script
    QString prefijoDrop; // the drop-if-exists of the table's script starts like this

    // Whether every database also lists tables of the server's own (not type 8).
    bool tablasDelSistemaEnCadaBase = false;
    // A table whose foreign key names a table the database lacks; a drop of a
    // table another one refers to.
    int codigoReferidaInexistente = 0;
    int codigoBorrarReferida = 0;

    // A batch of three row statements on %PADRE% whose second one fails.
    QString loteConFallaEnMedio;
    int codigoFallaEnMedio = 0;

    std::function<QString(const QString &base, const QString &funcion, int argumento)>
        llamarFuncion;
    std::function<QString(const QString &base, const QString &procedimiento, int argumento)>
        llamarProcedimiento;

    int codigoClaveErronea = 0;
    QString textoClaveErronea; // contained in the description
    int codigoBaseDesconocida = 0;
    QString textoBaseDesconocida; // %1: the name
    int codigoBaseExistente = 0;
    QString textoPuertoCerrado;
    QString textoHostDesconocido;
    QString textoSinRespuesta;
    QString colacionConocida; // a name the collation query lists
    // Whether the server offers TLS ("YES"; no query: it always does), and
    // one value that is empty when this session goes in clear (the cipher,
    // say). No second query: not checked.
    QString consultaTlsOfrecido;
    QString consultaTlsEnUso;
    // The permission the second query needs, in words: where the login lacks
    // it (the query fails for want of it, or gives no row) the row skips,
    // naming it. Empty: the query needs none.
    QString permisoTlsEnUso;
    // The server refuses to drop a database another session is inside: a
    // test's cleanup puts those sessions out first.
    bool baseEnUsoNoSeBorra = false;

    // A statement that keeps the server busy for ten seconds.
    QString sentenciaLarga;

    // Where the server at hand is known to differ from the engine's own
    // server (a T-SQL server that is not SQL Server, say): the difference
    // under its key, in words. A row that meets one is skipped, naming it.
    QMap<QString, QString> diferencias;
};

// Skips the current test when the target differs from its engine's server
// in the named way.
#define SALTAR_SI_DIFIERE(objetivo, clave)                                                         \
    do {                                                                                           \
        const QString diferencia_ = (objetivo).diferencias.value(QStringLiteral(clave));           \
        if (!diferencia_.isEmpty())                                                                \
            GTEST_SKIP() << diferencia_.toStdString();                                             \
    } while (false)

// MariaDB from the private server; SQL Server from ORVELDATA_TEST_MSSQL.
const std::vector<Objetivo> &objetivos();
const Objetivo &objetivo(const QString &motor);

// Test rows and failures print names as text.
inline void PrintTo(const QString &texto, std::ostream *salida)
{
    *salida << '"' << texto.toStdString() << '"';
}

// Other tests create and drop databases on the same server at the same time:
// two readings of the list agree on the databases both of them hold, in the
// same order, and neither repeats a name.
inline bool mismoOrdenEnLoComun(const QStringList &una, const QStringList &otra)
{
    QStringList a, b;
    for (const QString &n : una)
        if (otra.contains(n))
            a.append(n);
    for (const QString &n : otra)
        if (una.contains(n))
            b.append(n);
    return a == b && QStringList(una).removeDuplicates() == 0 &&
           QStringList(otra).removeDuplicates() == 0;
}
