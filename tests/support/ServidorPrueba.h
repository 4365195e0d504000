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
// The second private server, for copies from one server to another, read
// from the folder named by ORVELDATA_TEST_OTHER_SERVER_DIR, or else the one
// beside the first server's.
const ServidorPrueba &otroServidorPrueba();

// The server gathers its transactions' counts (information_schema.INNODB_TRX)
// for every client at once, and anew only when no client asked in the last
// tenth of a second: a test that keeps asking holds them still for all the
// others. Such a test holds this lock, on the server's folder, exclusive for
// as long as it asks; a test that needs them fresh holds it shared.
class CerrojoDeTransacciones
{
public:
    explicit CerrojoDeTransacciones(bool exclusivo);
    ~CerrojoDeTransacciones();
    CerrojoDeTransacciones(const CerrojoDeTransacciones &) = delete;
    CerrojoDeTransacciones &operator=(const CerrojoDeTransacciones &) = delete;

private:
    int m_archivo = -1;
};

// Skips the current test, saying why, when the private server is not there.
#define REQUIERE_SERVIDOR_PRUEBA()                                                             \
    do {                                                                                       \
        if (!servidorPrueba().disponible)                                                      \
            GTEST_SKIP() << servidorPrueba().motivo.toStdString();                             \
    } while (0)

// The same for both private servers.
#define REQUIERE_DOS_SERVIDORES()                                                              \
    do {                                                                                       \
        REQUIERE_SERVIDOR_PRUEBA();                                                            \
        if (!otroServidorPrueba().disponible)                                                  \
            GTEST_SKIP() << otroServidorPrueba().motivo.toStdString();                         \
    } while (0)
