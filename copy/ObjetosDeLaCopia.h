#pragma once

#include "SQLServer.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

class InformeDeCorrida;
class Interfaz;

// A copy's objects besides tables, functions and procedures: what the
// structure phase creates before the tables (sequences, XML schema
// collections, table types, synonyms), between the functions and the
// procedures (views), and once the rows are in (triggers, view indexes,
// events, database triggers). Each is scripted from the source, made to
// work on the destination's own objects, and created in the destination; an
// object that fails is put to the user: Yes leaves it out, No ends the run.
class ObjetosDeLaCopia
{
public:
    ObjetosDeLaCopia(Interfaz &ui, Database &oOrigen, Database &oDestino,
                     InformeDeCorrida &informe);

    // The source's script of a table or module, made to refer to the
    // destination wherever it names the source database.
    QString aDestino(const QString &sScript) const;

    // Before any change of a structure run: false, after a warning that
    // names it, when the destination holds an object the run cannot replace
    // without harm: an object of another kind under the name of a source
    // table, view or sequence (they share a namespace); a trigger of its own
    // on a table the run re-creates, which would die with it; a view of its
    // own bound to such a table, or to a view or function the run replaces;
    // a table of its own that calls a function the run replaces. Each would
    // refuse a drop the run makes.
    bool permitenReemplazar(const QHash<QString, int> &tablasDelOrigen);
    // The destination's tables the run re-creates (by key) that call a
    // function the run replaces: the server refuses the function's drop
    // while they stand, so they go before it.
    QSet<QString> tablasQueLlamanFunciones(const QHash<QString, int> &tablasDelOrigen);
    // Before any change of a data run: false, after a warning, when a trigger
    // the copy brought cannot be created again by this login once its table
    // is filled (where triggers can only be dropped and created again).
    bool permitenLlenar(const std::vector<ObjectInfo> &traidos);

    // The destination's views the run replaces that hold tables the run
    // re-creates, or views or functions it replaces (the server would refuse
    // their drop): dropped first, readers before what they read.
    void soltarVistasAtadas(const QHash<QString, int> &tablasDelOrigen);
    // The schema-bound functions the run replaces that hold what it drops
    // and that a table it re-creates calls: each dropped once every such
    // table is among tablasSoltadas (by key).
    void soltarFuncionesLlamadas(const QHash<QString, int> &tablasDelOrigen,
                                 const QSet<QString> &tablasSoltadas);

    void copiarAntesDeLasTablas();
    void copiarVistas();
    // What copiarDespuesDeLosDatos will create, told to the report as waiting.
    void anunciarLosDeDespues();
    void copiarDespuesDeLosDatos();

    // The destination's triggers that a copy brings: those the source has
    // too, of the same name on the same table, on the tables given by key.
    std::vector<ObjectInfo> disparadoresTraidos(const QHash<QString, int> &tablas);
    // The sequences the tables given by key take in their defaults, in the
    // destination brought to at least the source's next value.
    void alcanzarSecuencias(const QHash<QString, int> &tablas);

private:
    // One kind's pass: the message, then each object's own, in the order given.
    void copiarClase(ObjectKind clase, const std::vector<ObjectInfo> &objetos);
    // The object created (from sPlaceado when given, else from its script);
    // false after a Yes that leaves it out.
    bool crear(const ObjectInfo &objeto, const QString &sPlaceado = {});
    QString script(const ObjectInfo &objeto);
    const std::vector<ObjectInfo> &delOrigen(ObjectKind clase);
    const std::vector<ObjectInfo> &delDestino(ObjectKind clase);
    bool advertir(const QString &sTexto);
    // The source's functions, by key: the run drops the destination's of the
    // same name and creates them again.
    const QSet<QString> &funcionesDelOrigen();
    // Whether a view holds something the run drops: a table it re-creates,
    // a view (of the source's) or a function it replaces.
    bool ataAlgoQueSeReemplaza(const ObjectInfo &vista, const QHash<QString, int> &tablasDelOrigen,
                               QString *sQue = nullptr);
    bool ataAlgoQueSeReemplaza(const std::vector<TableInfo> &tablas,
                               const std::vector<ModuleInfo> &modulos,
                               const QHash<QString, int> &tablasDelOrigen, QString *sQue);
    // The destination's views and functions that hold what they read, as
    // the engine tells them besides each view's facts; read once.
    const std::vector<BindingModule> &ligadosDelDestino();
    // Whether the source has it too: the run replaces it.
    bool seReemplaza(const BindingModule &m);
    // The binding views and functions the run replaces that hold what it
    // drops, but the functions a table not yet among tablasSoltadas calls.
    void soltarLigados(const QHash<QString, int> &tablasDelOrigen,
                       const QSet<QString> &tablasSoltadas);

    // A Yes that leaves the object out, told in the report.
    bool omitir(const ObjectInfo &objeto, const std::exception &error);

    Interfaz &m_ui;
    InformeDeCorrida &m_informe;
    Database &m_oOrigen;
    Database &m_oDestino;
    Engine &m_motor;
    QHash<int, std::vector<ObjectInfo>> m_origen, m_destino; // by kind, read once
    std::optional<QSet<QString>> m_funcionesDelOrigen;
    std::optional<std::vector<TableFunctionUse>> m_llamadasDelDestino;
    std::optional<std::vector<BindingModule>> m_ligadosDelDestino;
    QSet<QString> m_soltados; // the views and functions dropped ahead, by key
};

// How a kind reads in messages: the pass's message, the prefix of each
// object's own, and the object as a question names it ("la vista ").
struct NombresDeClase
{
    QString sPaso, sPrefijo, sObjeto;
};
NombresDeClase nombresDe(ObjectKind clase);

// Where a trigger goes among the triggers of its table, timing and event:
// grupo is their order, the trigger at position `cual`; existentes, the
// names already there. After the nearest one before it that exists, or else
// before the nearest one after it.
struct Colocacion
{
    QString sTras, sAnte;
};
Colocacion colocar(const QStringList &grupo, int cual, const QStringList &existentes);

// The triggers of a list in creating order: each table's triggers of one
// timing and event together, in their order.
std::vector<ObjectInfo> enOrdenDeDisparo(std::vector<ObjectInfo> disparadores);
// The names of a trigger's group (same table, timing and event), in order.
QStringList grupoDe(const std::vector<ObjectInfo> &ordenados, const ObjectInfo &disparador);
