#include "SQLServer.h"
#include "ServidorPrueba.h"

#include <gtest/gtest.h>

// The shortest path through the layer on the private server: connect, find
// the server's own databases, create one, make a table in it and script it.
TEST(HumoMariaDb, ConectaListaCreaYGeneraScript)
{
    REQUIERE_SERVIDOR_PRUEBA();
    const ServidorPrueba &prueba = servidorPrueba();
    auto servidor = SQLServer::create();
    servidor->Connect(prueba.servidor, prueba.usuario, prueba.contrasena);
    ASSERT_TRUE(servidor->Connected());

    QStringList nombres;
    auto bases = servidor->Databases();
    // One reading of the list, as the window's walk does: other suites create
    // and drop their databases on the same server meanwhile.
    const int cuantas = bases->Count();
    for (int i = 1; i <= cuantas; ++i)
        nombres.append(bases->Item(i)->Name());
    EXPECT_TRUE(nombres.contains(QStringLiteral("mysql")));
    EXPECT_TRUE(nombres.contains(QStringLiteral("information_schema")));

    auto nueva = Database::create();
    nueva->SetName(QStringLiteral("humo_base"));
    servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE IF EXISTS humo_base"));
    bases->Add(nueva);
    auto base = bases->Item(QStringLiteral("humo_base"));
    base->ExecuteImmediate(
        QStringLiteral("CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, v VARCHAR(10));"
                       "INSERT INTO t (v) VALUES ('a'), ('b')"));
    auto tablas = base->Tables();
    ASSERT_EQ(tablas->Count(), 1);
    auto tabla = tablas->Item(1);
    EXPECT_EQ(tabla->Name(), QStringLiteral("t"));
    EXPECT_EQ(tabla->TypeOf(), 8);
    EXPECT_TRUE(tabla->Script().contains(QStringLiteral("CREATE TABLE `t`")));
    EXPECT_EQ(tabla->Columns()->Count(), 2);
    auto resultado =
        servidor->ExecuteWithResults(QStringLiteral("SELECT COUNT(*) FROM humo_base.t"));
    EXPECT_EQ(resultado->GetColumnString(1, 1), QStringLiteral("2"));
    servidor->ExecuteWithResults(QStringLiteral("DROP DATABASE humo_base"));
}
