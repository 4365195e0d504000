/*
 * Loads the server's collations into a collection through the code under test and reads the same
 * list through the separate root client. The two lists are then compared, together with the status
 * messages shown during the load.
 */
#include "ClienteRaiz.h"

#include "ColeccionClaves.h"
#include "Collates.h"
#include "General.h"
#include "InterfazGrabadora.h"
#include "SQLServer.h"
#include "ServidorPrueba.h"

#include <QSet>
#include <gtest/gtest.h>

TEST(CargarCollates, EmpiezaPorLaDeCompatibilidadYSigueElOrdenDelServidor)
{
    REQUIERE_SERVIDOR_PRUEBA();
    const auto oServidor = SQLServer::create();
    oServidor->Connect(servidorPrueba().servidor, servidorPrueba().usuario,
                       servidorPrueba().contrasena);
    ColeccionClaves colCollates;
    InterfazGrabadora ui;

    cargarCollates(*oServidor, colCollates, ui);

    EXPECT_TRUE(ui.textos(InterfazGrabadora::Tipo::Error).isEmpty());
    const QStringList delServidor = ClienteRaiz(servidorPrueba().socket)
                                        .columna(QStringLiteral("SELECT COLLATION_NAME FROM "
                                                                "information_schema.COLLATIONS"));
    // One more than the server's rows, because position 1 holds CollateCompatibilidad, which does
    // not come from the query. The loop below therefore starts at 2.
    ASSERT_EQ(colCollates.Count(), delServidor.size() + 1);
    EXPECT_EQ(colCollates.Item(1), QString::fromUtf16(CollateCompatibilidad));
    QStringList cargados;
    QStringList esperados;
    for (qsizetype i = 2; i <= colCollates.Count(); ++i) {
        cargados.append(colCollates.Item(i));
        esperados.append(QStringLiteral("Collate") + colCollates.Item(i));
    }
    // Compared as sets, since the client's query has no ORDER BY and may return its rows in
    // another order. The sequence itself is checked below, between the messages and the
    // collection.
    EXPECT_EQ(QSet<QString>(cargados.begin(), cargados.end()),
              QSet<QString>(delServidor.begin(), delServidor.end()));
    // One status message per row, in the collection's order, no yield.
    EXPECT_EQ(ui.mensajes(), esperados);
    EXPECT_EQ(ui.eventos.size(), size_t(esperados.size()));
}
