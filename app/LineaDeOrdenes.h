#pragma once

// "orveldata copiar ..." and "orveldata crear ...": the window's copy and
// creation run without a display, for a terminal, cron or a systemd timer.

// Exit statuses, told by --help, the README and the man page. 64 is the
// usage error of sysexits.h, as getopt-based tools answer.
enum EstadoDeSalida : int
{
    SalidaCompleta = 0,    // everything copied (or the database created)
    SalidaConFallas = 1,   // ended, with tables failed or left out
    SalidaRechazada = 2,   // refused before any change
    SalidaAMedias = 3,     // failed or stopped midway; the report tells each table's state
    SalidaSinConexion = 4, // the server could not be reached or refused the login
    SalidaUso = 64,        // wrong usage
};

// Whether the arguments ask for the command line rather than the window.
bool esLineaDeOrdenes(int argc, char **argv);

// Runs it, with a QCoreApplication of its own; returns the exit status.
int ejecutarLineaDeOrdenes(int argc, char **argv);
