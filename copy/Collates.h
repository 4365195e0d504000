#pragma once

#include <QString>

class ColeccionClaves;
class Interfaz;
class SQLServer;

// The compatibility collation every catalogue starts with, listed by the
// server or not.
inline constexpr char16_t CollateCompatibilidad[] = u"Compatibility_52_c0a_30003";

// Refills colCollates with the compatibility collation and then every
// collation the server knows, each once, in the server's order. Reports its own
// failure in the error box and leaves what was added up to then; never throws.
void cargarCollates(SQLServer &oServidor, ColeccionClaves &colCollates, Interfaz &ui);

// The script without the clauses "COLLATE <name>" that name a collation of
// colCollates (exact letter case, one space after the keyword). The spaces
// around a removed clause stay.
QString quitarCollates(QString texto, const ColeccionClaves &colCollates);
