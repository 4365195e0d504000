#pragma once

#include "OrdenDependencias.h"
#include "SQLServer.h"

#include <QHash>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class Interfaz;

// What the structure phase and the data phase share about the tables of a copy.

// The kind (TableInfo::typeOf, Table::TypeOf) of a user table: the only
// kind a copy creates, empties or fills.
constexpr int TablaDeUsuario = int(TableKind::User);

// A table or module as the catalog names it: the schema where the engine has
// one, and the name.
QString claveDe(const QString &schema, const QString &name);
QString claveDe(const TableInfo &t);

// The question of a table or module that failed; true when the user goes on.
bool preguntarSiSigue(Interfaz &ui, const QString &sObjeto, const std::exception &error);

// The tables of a collection, taken once, and the walk over them: the user
// tables in the order given, every other table at its own position.
struct TablasDeLaBase
{
    std::vector<std::shared_ptr<Table>> todas;
    std::vector<int> deUsuario;       // positions in todas
    std::vector<int> indiceDeUsuario; // per position in todas: index in deUsuario, or -1
    QHash<QString, int> porClave;     // key -> index in deUsuario

    explicit TablasDeLaBase(Tables &tablas)
    {
        const int cuantas = tablas.Count();
        todas.reserve(size_t(cuantas));
        indiceDeUsuario.assign(size_t(cuantas), -1);
        for (int posicion = 1; posicion <= cuantas; ++posicion) {
            todas.push_back(tablas.Item(posicion));
            if (todas.back()->TypeOf() == TablaDeUsuario) {
                porClave.insert(claveDe(todas.back()->info()), int(deUsuario.size()));
                indiceDeUsuario[size_t(posicion - 1)] = int(deUsuario.size());
                deUsuario.push_back(posicion - 1);
            }
        }
    }

    const std::shared_ptr<Table> &usuario(int i) const { return todas[size_t(deUsuario[size_t(i)])]; }

    QStringList nombresDeUsuario() const
    {
        QStringList nombres;
        for (int i = 0; i < int(deUsuario.size()); ++i)
            nombres << usuario(i)->Name();
        return nombres;
    }

    // The positions of todas in walking order.
    std::vector<int> recorrido(const std::vector<int> &ordenDeUsuario) const
    {
        std::vector<int> r;
        r.reserve(todas.size());
        size_t siguiente = 0;
        for (int i = 0; i < int(todas.size()); ++i)
            r.push_back(todas[size_t(i)]->TypeOf() == TablaDeUsuario
                            ? deUsuario[size_t(ordenDeUsuario[siguiente++])]
                            : i);
        return r;
    }
};

// The foreign keys between the tables of a list, as references between
// their indices; keys of or to other tables are left aside.
struct ReferenciasEntre
{
    std::vector<Referencia> referencias;
    std::vector<ForeignKeyInfo> llaves; // the key of each reference

    ReferenciasEntre(const std::vector<ForeignKeyInfo> &todas, const QHash<QString, int> &indice)
    {
        for (const ForeignKeyInfo &fk : todas) {
            if (!fk.referencedDatabase.isEmpty())
                continue;
            const int hija = indice.value(claveDe(fk.table), -1);
            const int madre = indice.value(claveDe(fk.referenced), -1);
            if (hija < 0 || madre < 0)
                continue;
            referencias.push_back({hija, madre});
            llaves.push_back(fk);
        }
    }

    bool tomaParte(int tabla) const
    {
        for (const Referencia &r : referencias)
            if (r.hija != r.madre && (r.hija == tabla || r.madre == tabla))
                return true;
        return false;
    }
};

// Runs one statement with foreign keys suspended, and always resumes them.
void conLlavesSuspendidas(Database &oBase, const std::vector<ForeignKeyInfo> &llaves,
                          const std::function<void()> &sentencia);
