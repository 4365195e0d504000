/*
 * Builds a throwaway database of identical small tables, walks it twice through the object model,
 * and prints how many statements each walk sent and how long a search by name took. The set-up,
 * each walk and the final drop use server objects of their own, so a walk neither reuses what
 * another has read nor mixes its count with theirs. The scripts and names fetched on the way are
 * discarded: what matters is the traffic they cause.
 */
#include "SQLServer.h"
#include "ServidorPrueba.h"

#include <QElapsedTimer>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdio>

// Measures the statements sent for connect + the database list + scripting
// every table of a database of ORVELDATA_MEDIR_TABLAS tables (1000 unless
// told), and with the columns of every table read as well. Not part of the
// test run: tests/server/CMakeLists.txt builds it as medir_viajes.
TEST(MedirViajes, ConectarListarYGenerarElScriptDeCadaTabla)
{
    REQUIERE_SERVIDOR_PRUEBA();
    const ServidorPrueba &prueba = servidorPrueba();
    // Only the variable's presence chooses the branch: set to text that is not a number, it gives
    // 0 tables, not 1000.
    const int cantidad = qEnvironmentVariableIsSet("ORVELDATA_MEDIR_TABLAS")
                             ? qEnvironmentVariableIntValue("ORVELDATA_MEDIR_TABLAS")
                             : 1000;
    const QString nombre = QStringLiteral("medir_viajes_%1").arg(cantidad);
    {
        auto servidor = SQLServer::create();
        servidor->Connect(prueba.servidor, prueba.usuario, prueba.contrasena);
        // A run that stopped halfway leaves its database behind, and creating it again would fail.
        servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE IF EXISTS ") + nombre);
        auto base = Database::create();
        base->SetName(nombre);
        servidor->Databases()->Add(base);
        QStringList lote;
        // The width of 4 is a minimum: 7 gives t0007 and 12000 gives t12000.
        for (int i = 1; i <= cantidad; ++i)
            lote.append(
                QStringLiteral(
                    "CREATE TABLE t%1 (id INT AUTO_INCREMENT PRIMARY KEY, nombre VARCHAR(40) "
                    "COLLATE utf8mb4_spanish_ci, creado TIMESTAMP NOT NULL DEFAULT "
                    "CURRENT_TIMESTAMP)")
                    .arg(i, 4, 10, QLatin1Char('0')));
        servidor->Databases()->Item(nombre)->ExecuteImmediate(lote.join(QLatin1Char(';')));
    }

    for (bool conColumnas : {false, true}) {
        auto servidor = SQLServer::create();
        servidor->Connect(prueba.servidor, prueba.usuario, prueba.contrasena);
        auto bases = servidor->Databases();
        for (int i = 1, n = bases->Count(); i <= n; ++i)
            bases->Item(i)->Name();
        auto tablas = bases->Item(nombre)->Tables();
        int guiones = 0;
        for (int i = 1, n = tablas->Count(); i <= n; ++i) {
            auto tabla = tablas->Item(i);
            // guiones counts type 8 alone, so the check after the loop holds only if each created
            // table reports that type and no other object in the list does.
            if (tabla->TypeOf() != 8)
                continue;
            tabla->Script();
            ++guiones;
            if (conColumnas) {
                auto columnas = tabla->Columns();
                for (int c = 1; c <= columnas->Count(); ++c)
                    columnas->Item(c)->Name();
            }
        }
        EXPECT_EQ(guiones, cantidad);
        // The copy's existence test for every table: a walk inside a walk.
        QElapsedTimer reloj;
        reloj.start();
        // Each search stops at its own match, so table k costs k comparisons: 1000 tables take
        // 1000 * 1001 / 2 = 500500.
        for (int i = 1, n = tablas->Count(); i <= n; ++i) {
            const QString buscada = tablas->Item(i)->Name();
            for (int j = 1; j <= n; ++j)
                if (tablas->Item(j)->Name() == buscada)
                    break;
        }
        std::printf("busqueda de cada tabla entre todas: %lld ms\n",
                    static_cast<long long>(reloj.elapsed()));
        // Read after the search, so whatever the search sends is counted too; the SELECT 1 below
        // is not.
        std::printf("%d tablas%s: %lld sentencias (conexion incluida)\n", cantidad,
                    conColumnas ? ", con sus columnas" : "",
                    static_cast<long long>(servidor->engine().roundTrips()));
        servidor->ExecuteWithResults(QStringLiteral("SELECT 1"));
    }
    auto servidor = SQLServer::create();
    servidor->Connect(prueba.servidor, prueba.usuario, prueba.contrasena);
    servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE ") + nombre);
}
