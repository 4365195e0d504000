#pragma once

#include <QString>

// The private MariaDB server the test run started (scripts/private-server.sh),
// read from the folder named by ORVELDATA_TEST_SERVER_DIR.
struct ServidorPrueba
{
    QString servidor;   // as typed in the window: mariadb://127.0.0.1:PORT
    QString usuario;
    QString contrasena;
    QString socket;     // the server's socket; root logs in through it
    QString carpeta;    // the server's folder
    bool disponible = false;
    QString motivo;     // why it is not available
};

const ServidorPrueba &servidorPrueba();

// Skips the current test, saying why, when the private server is not there.
#define REQUIERE_SERVIDOR_PRUEBA()                                                             \
    do {                                                                                       \
        if (!servidorPrueba().disponible)                                                      \
            GTEST_SKIP() << servidorPrueba().motivo.toStdString();                             \
    } while (0)
