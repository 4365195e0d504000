/*
 * Copies the objects that accompany the tables (sequences, XML schema collections, table types,
 * synonyms, views, triggers, view indexes, events) from a source database to a destination, and
 * clears from the destination what stands in the way. The permiten... checks come before any
 * change; then bound views and functions are dropped, objects that tables may need are created,
 * and views, triggers and the rest follow. Both databases' lists are read on first use and kept,
 * and m_soltados carries what was dropped from one dropping pass to the next. A failed creation is
 * put to the user, who either skips that object or ends the run with the original exception.
 */
#include "ObjetosDeLaCopia.h"

#include "InformeDeCorrida.h"
#include "Interfaz.h"
#include "OrdenDependencias.h"
#include "TablasDeLaCopia.h"

#include <QSet>

#include <algorithm>

namespace {

// Drop and creation, as for functions.
constexpr qint64 ScriptObjectFlags = 5;

QString clave(const ObjectInfo &o)
{
    return claveDe(o.schema, o.name);
}

// For messages only; lookups go through clave and claveDe. Without a schema the bare name is
// shown, with no leading dot.
QString visible(const QString &schema, const QString &name)
{
    return schema.isEmpty() ? name : schema + QLatin1Char('.') + name;
}

// The objects of a list that each one reads (`leidos` of it), named by
// schema and name, as references between positions; what is not in the
// list, and an object's reading of itself, are left out.
template <typename T, typename Clave, typename Leidos>
std::vector<Referencia> lecturasEntre(const std::vector<T> &objetos, Clave claveDeUno,
                                      Leidos leidos)
{
    QHash<QString, int> posicion;
    for (int i = 0; i < int(objetos.size()); ++i)
        posicion.insert(claveDeUno(objetos[size_t(i)]), i);
    std::vector<Referencia> lecturas;
    for (int i = 0; i < int(objetos.size()); ++i)
        for (const ModuleInfo &leido : leidos(objetos[size_t(i)])) {
            const int madre = posicion.value(claveDe(leido.schema, leido.name), -1);
            // With A at 0 reading B and X, and B at 1 reading itself, only {0, 1} comes out: X is
            // not in the list and B's own reading is dropped. The reader is the first member, what
            // it reads the second.
            if (madre >= 0 && madre != i)
                lecturas.push_back({i, madre});
        }
    return lecturas;
}

// The views of a list that each view reads.
std::vector<Referencia> lecturasEntre(const std::vector<ObjectInfo> &vistas)
{
    // The return type is spelled out so that the lambda hands back a reference; a deduced one
    // would copy each view's list.
    return lecturasEntre(vistas, clave, [](const ObjectInfo &v) -> const std::vector<ModuleInfo> & {
        return v.reads;
    });
}

// Tables, views, sequences and synonyms share one namespace.
const ObjectKind nombrados[] = {ObjectKind::View, ObjectKind::Sequence, ObjectKind::Synonym};

} // namespace

// The wordings end in a space because names are appended to them directly; callers that pass the
// prefix to the report trim it. A kind without a case here gets an empty result, so a new kind
// needs its own case.
NombresDeClase nombresDe(ObjectKind clase)
{
    switch (clase) {
    case ObjectKind::Sequence:
        return {QStringLiteral("Copiando secuencias "), QStringLiteral("Secuencia "),
                QStringLiteral("la secuencia ")};
    case ObjectKind::XmlSchemaCollection:
        return {QStringLiteral("Copiando colecciones de esquemas XML "),
                QStringLiteral("Coleccion de esquemas XML "),
                QStringLiteral("la coleccion de esquemas XML ")};
    case ObjectKind::TableType:
        return {QStringLiteral("Copiando tipos de tabla "), QStringLiteral("Tipo de tabla "),
                QStringLiteral("el tipo de tabla ")};
    case ObjectKind::Synonym:
        return {QStringLiteral("Copiando sinonimos "), QStringLiteral("Sinonimo "),
                QStringLiteral("el sinonimo ")};
    case ObjectKind::View:
        return {QStringLiteral("Copiando vistas "), QStringLiteral("Vista "),
                QStringLiteral("la vista ")};
    case ObjectKind::Trigger:
        return {QStringLiteral("Copiando disparadores "), QStringLiteral("Disparador "),
                QStringLiteral("el disparador ")};
    case ObjectKind::ViewIndex:
        return {QStringLiteral("Copiando indices de vistas "), QStringLiteral("Indice de vista "),
                QStringLiteral("el indice de vista ")};
    case ObjectKind::DatabaseTrigger:
        return {QStringLiteral("Copiando disparadores de la base "),
                QStringLiteral("Disparador de la base "),
                QStringLiteral("el disparador de la base ")};
    case ObjectKind::Event:
        return {QStringLiteral("Copiando eventos "), QStringLiteral("Evento "),
                QStringLiteral("el evento ")};
    }
    return {};
}

// Finds the nearest neighbour in the group that already exists, looking back first and forward
// only if nothing precedes. For the group a, b, c, d and position 2 (c), existing a and d give
// "after a", while d alone gives "before d". With no neighbour both names stay empty.
Colocacion colocar(const QStringList &grupo, int cual, const QStringList &existentes)
{
    for (int k = cual - 1; k >= 0; --k)
        if (existentes.contains(grupo.at(k)))
            return {grupo.at(k), QString()};
    for (int k = cual + 1; k < grupo.size(); ++k)
        if (existentes.contains(grupo.at(k)))
            return {QString(), grupo.at(k)};
    return {};
}

// Works on its own copy, so the kept list of the source stays in the order it was read. Triggers x
// (table T1, order 2), y (T2, order 1) and z (T1, order 1), with the same timing and event, come
// out as z, x, y: T1's group was seen first.
std::vector<ObjectInfo> enOrdenDeDisparo(std::vector<ObjectInfo> disparadores)
{
    // Each group where its first trigger is in the list, in its own order.
    QHash<QString, int> primero;
    // The control character between the parts keeps two different combinations of table, timing
    // and event from joining into the same text.
    const auto grupo = [](const ObjectInfo &d) {
        return claveDe(d.parent) + QChar(0x1e) + d.timing + QChar(0x1e) + d.event;
    };
    for (int i = 0; i < int(disparadores.size()); ++i)
        if (!primero.contains(grupo(disparadores[size_t(i)])))
            primero.insert(grupo(disparadores[size_t(i)]), i);
    // A stable sort, so triggers of one group with equal order numbers stay as the database listed
    // them. The comparison looks groups up by their key, not by position, and so is not disturbed
    // while elements move.
    std::stable_sort(disparadores.begin(), disparadores.end(),
                     [&](const ObjectInfo &a, const ObjectInfo &b) {
                         const int ga = primero.value(grupo(a)), gb = primero.value(grupo(b));
                         return ga != gb ? ga < gb : a.order < b.order;
                     });
    return disparadores;
}

// The names sharing the trigger's table, timing and event, in the order of the list given. That
// list has to be sorted by enOrdenDeDisparo already, since colocar takes neighbours in this result
// as neighbours in firing order. The trigger itself is included, which lets the caller find its
// position.
QStringList grupoDe(const std::vector<ObjectInfo> &ordenados, const ObjectInfo &disparador)
{
    QStringList nombres;
    for (const ObjectInfo &d : ordenados)
        if (claveDe(d.parent) == claveDe(disparador.parent) && d.timing == disparador.timing &&
            d.event == disparador.event)
            nombres << d.name;
    return nombres;
}

// The engine kept is the destination's, because the drops and the placing of triggers are run
// there. Where the source's engine is needed it is asked from m_oOrigen.
ObjetosDeLaCopia::ObjetosDeLaCopia(Interfaz &ui, Database &oOrigen, Database &oDestino,
                                   InformeDeCorrida &informe)
    : m_ui(ui), m_informe(informe), m_oOrigen(oOrigen), m_oDestino(oDestino), m_motor(oDestino.engine())
{
}

QString ObjetosDeLaCopia::aDestino(const QString &sScript) const
{
    return m_motor.retargetDatabase(sScript, m_oOrigen.Name(), m_oDestino.Name());
}

// Each kind is read from the source once. The insertion happens only after EnumObjects has
// returned, so a read that throws leaves nothing behind and the next call tries again.
const std::vector<ObjectInfo> &ObjetosDeLaCopia::delOrigen(ObjectKind clase)
{
    const int k = int(clase);
    if (!m_origen.contains(k))
        m_origen.insert(k, m_oOrigen.EnumObjects(clase));
    return m_origen[k];
}

// Shows the destination as it was when the kind was first asked for; later drops and creations do
// not appear here. Code that needs the present state calls EnumObjects itself, as
// disparadoresTraidos and alcanzarSecuencias do.
const std::vector<ObjectInfo> &ObjetosDeLaCopia::delDestino(ObjectKind clase)
{
    const int k = int(clase);
    if (!m_destino.contains(k))
        m_destino.insert(k, m_oDestino.EnumObjects(clase));
    return m_destino[k];
}

// Returns false so that a check can warn and refuse in one statement. The text says that nothing
// was changed, so it may be used only before the first drop or creation.
bool ObjetosDeLaCopia::advertir(const QString &sTexto)
{
    m_ui.mostrarAdvertencia(sTexto + QStringLiteral("; no se realizo ningun cambio"));
    return false;
}

// Looks for anything in the destination that would block the replacement or be damaged by it, and
// stops at the first find with a warning. It only reads, and has to run before the dropping
// methods, which pass over objects that exist in the destination alone. The keys of
// tablasDelOrigen are the tables being replaced.
bool ObjetosDeLaCopia::permitenReemplazar(const QHash<QString, int> &tablasDelOrigen)
{
    // What each name of the source is, and what the destination has under it.
    QHash<QString, ObjectKind> origen;
    for (ObjectKind clase : nombrados)
        for (const ObjectInfo &o : delOrigen(clase))
            origen.insert(clave(o), clase);
    const QString sDelOrigen = QStringLiteral(" del destino tiene el nombre de ");
    for (ObjectKind clase : nombrados)
        for (const ObjectInfo &o : delDestino(clase)) {
            const QString k = clave(o);
            QString sOtro;
            // A name held by the same kind on both sides is no clash. A destination view under the
            // name of a source table is refused, and so is a destination synonym under the name of
            // a source sequence.
            if (tablasDelOrigen.contains(k))
                sOtro = QStringLiteral("la tabla ");
            else if (origen.contains(k) && origen.value(k) != clase)
                sOtro = nombresDe(origen.value(k)).sObjeto;
            if (!sOtro.isEmpty()) {
                QString sEste = nombresDe(clase).sObjeto;
                // Turns "la vista " into "La vista " to open the sentence. It needs a non-empty
                // wording, which nresDe gives for the kinds in nombrados.
                sEste[0] = sEste[0].toUpper();
                return advertir(sEste + visible(o.schema, o.name) + sDelOrigen + sOtro +
                                visible(o.schema, o.name) + QStringLiteral(" del origen"));
            }
        }
    // A source view or sequence under the name of a destination table that
    // the run leaves alone.
    const TablasDeLaBase destino(*m_oDestino.Tables());
    for (int i = 0; i < int(destino.deUsuario.size()); ++i) {
        const TableInfo &t = destino.usuario(i)->info();
        const QString k = claveDe(t);
        if (!tablasDelOrigen.contains(k) && origen.contains(k))
            return advertir(QStringLiteral("La tabla ") + visible(t.schema, t.name) + sDelOrigen +
                            nombresDe(origen.value(k)).sObjeto + visible(t.schema, t.name) +
                            QStringLiteral(" del origen"));
    }

    QSet<QString> disparadoresDelOrigen;
    for (const ObjectInfo &d : delOrigen(ObjectKind::Trigger))
        disparadoresDelOrigen.insert(clave(d));
    // Only triggers on replaced tables matter: they go with their table, and one the source lacks
    // would not come back.
    for (const ObjectInfo &d : delDestino(ObjectKind::Trigger))
        if (tablasDelOrigen.contains(claveDe(d.parent)) &&
            !disparadoresDelOrigen.contains(clave(d)))
            return advertir(QStringLiteral("El disparador ") + visible(d.schema, d.name) +
                            QStringLiteral(" del destino esta en la tabla ") +
                            visible(d.parent.schema, d.parent.name) +
                            QStringLiteral(", que el proceso reemplaza"));

    QSet<QString> vistasDelOrigen;
    for (const ObjectInfo &v : delOrigen(ObjectKind::View))
        vistasDelOrigen.insert(clave(v));
    for (const ObjectInfo &v : delDestino(ObjectKind::View)) {
        // A view the source also has may be dropped, as copiarVistas creates it again; only views
        // the destination alone has can be lost.
        if (vistasDelOrigen.contains(clave(v)))
            continue;
        QString sQue;
        if (ataAlgoQueSeReemplaza(v, tablasDelOrigen, &sQue))
            return advertir(QStringLiteral("La vista ") + visible(v.schema, v.name) +
                            QStringLiteral(" del destino depende de ") + sQue +
                            QStringLiteral(", que el proceso reemplaza"));
    }

    // A schema-bound view or function of the destination alone, as the
    // engine tells them besides the views' own facts.
    for (const BindingModule &m : ligadosDelDestino()) {
        QString sQue;
        if (!seReemplaza(m) && ataAlgoQueSeReemplaza(m.tables, m.modules, tablasDelOrigen, &sQue))
            return advertir((m.view ? QStringLiteral("La vista ") : QStringLiteral("La funcion ")) +
                            visible(m.module.schema, m.module.name) +
                            QStringLiteral(" del destino depende de ") + sQue +
                            QStringLiteral(", que el proceso reemplaza"));
    }

    // A table the run leaves alone that calls a function it replaces.
    if (!funcionesDelOrigen().isEmpty()) {
        // Read once and shared with tablasQueLlamanFunciones and soltarLigados. Without functions
        // in the source none is replaced, and the read is spared.
        if (!m_llamadasDelDestino)
            m_llamadasDelDestino = m_oDestino.EnumFunctionsUsedByTables();
        for (const TableFunctionUse &uso : *m_llamadasDelDestino)
            if (!tablasDelOrigen.contains(claveDe(uso.table)) &&
                funcionesDelOrigen().contains(claveDe(uso.function.schema, uso.function.name)))
                return advertir(QStringLiteral("La tabla ") +
                                visible(uso.table.schema, uso.table.name) +
                                QStringLiteral(" del destino usa la funcion ") +
                                visible(uso.function.schema, uso.function.name) +
                                QStringLiteral(", que el proceso reemplaza"));
    }
    return true;
}

// Keys of the replaced tables that, in the destination, call a function the source also has. These
// calls hold the function in place until the table is gone, which is what soltarLigados waits for.
QSet<QString> ObjetosDeLaCopia::tablasQueLlamanFunciones(const QHash<QString, int> &tablasDelOrigen)
{
    QSet<QString> r;
    if (funcionesDelOrigen().isEmpty())
        return r;
    if (!m_llamadasDelDestino)
        m_llamadasDelDestino = m_oDestino.EnumFunctionsUsedByTables();
    for (const TableFunctionUse &uso : *m_llamadasDelDestino)
        if (tablasDelOrigen.contains(claveDe(uso.table)) &&
            funcionesDelOrigen().contains(claveDe(uso.function.schema, uso.function.name)))
            r.insert(claveDe(uso.table));
    return r;
}

// Having been read is tracked apart from the contents, so a source without functions is not asked
// again at each call.
const QSet<QString> &ObjetosDeLaCopia::funcionesDelOrigen()
{
    if (!m_funcionesDelOrigen) {
        QSet<QString> claves;
        for (const ModuleInfo &f : m_oOrigen.engine().functions(m_oOrigen.Name()))
            claves.insert(claveDe(f.schema, f.name));
        m_funcionesDelOrigen = std::move(claves);
    }
    return *m_funcionesDelOrigen;
}

bool ObjetosDeLaCopia::ataAlgoQueSeReemplaza(const ObjectInfo &vista,
                                             const QHash<QString, int> &tablasDelOrigen,
                                             QString *sQue)
{
    return ataAlgoQueSeReemplaza(vista.boundTables, vista.boundModules, tablasDelOrigen, sQue);
}

// The list is not refreshed after drops, so modules already dropped are still in it; m_soltados
// tells which those are.
const std::vector<BindingModule> &ObjetosDeLaCopia::ligadosDelDestino()
{
    if (!m_ligadosDelDestino)
        m_ligadosDelDestino = m_motor.bindingModules(m_oDestino.Name());
    return *m_ligadosDelDestino;
}

// A module is replaced only by one of its own sort: a function needs a function of the same key in
// the source, a view needs a view.
bool ObjetosDeLaCopia::seReemplaza(const BindingModule &m)
{
    const QString k = claveDe(m.module.schema, m.module.name);
    if (!m.view)
        return funcionesDelOrigen().contains(k);
    for (const ObjectInfo &v : delOrigen(ObjectKind::View))
        if (clave(v) == k)
            return true;
    return false;
}

// True if any table or module listed is one the run replaces. Tables are looked at first, and only
// the first find is described. sQue may be null, and is left untouched when the result is false.
bool ObjetosDeLaCopia::ataAlgoQueSeReemplaza(const std::vector<TableInfo> &tablas,
                                             const std::vector<ModuleInfo> &modulos,
                                             const QHash<QString, int> &tablasDelOrigen,
                                             QString *sQue)
{
    for (const TableInfo &t : tablas)
        if (tablasDelOrigen.contains(claveDe(t))) {
            if (sQue)
                *sQue = QStringLiteral("la tabla ") + visible(t.schema, t.name);
            return true;
        }
    // Returning here spares reading the source's views and functions when there is nothing to
    // compare them with.
    if (modulos.empty())
        return false;
    QSet<QString> vistasDelOrigen;
    for (const ObjectInfo &v : delOrigen(ObjectKind::View))
        vistasDelOrigen.insert(clave(v));
    for (const ModuleInfo &m : modulos) {
        const QString k = claveDe(m.schema, m.name);
        const bool esVista = vistasDelOrigen.contains(k);
        if (esVista || funcionesDelOrigen().contains(k)) {
            if (sQue)
                *sQue = (esVista ? QStringLiteral("la vista ") : QStringLiteral("la funcion ")) +
                        visible(m.schema, m.name);
            return true;
        }
    }
    return false;
}

// Definers matter only where triggers have to be created again around the filling, so an engine
// that can disable them passes at once. A trigger without a definer passes too; the first one
// whose definer may not be used stops the run.
bool ObjetosDeLaCopia::permitenLlenar(const std::vector<ObjectInfo> &traidos)
{
    if (m_motor.disablesTriggers())
        return true;
    for (const ObjectInfo &d : traidos)
        if (!d.definer.isEmpty() && !m_motor.mayUseDefiner(d.definer))
            return advertir(QStringLiteral("El disparador ") + visible(d.schema, d.name) +
                            QStringLiteral(" del destino no se puede volver a crear con su "
                                           "definidor ") +
                            d.definer);
    return true;
}

// First dropping pass, before the tables go. Views known only from their own facts are dropped
// here, and those the engine lists among the binding modules are left to soltarLigados, which can
// order them together with functions.
void ObjetosDeLaCopia::soltarVistasAtadas(const QHash<QString, int> &tablasDelOrigen)
{
    QSet<QString> vistasDelOrigen;
    for (const ObjectInfo &v : delOrigen(ObjectKind::View))
        vistasDelOrigen.insert(clave(v));
    const std::vector<ObjectInfo> &vistas = delDestino(ObjectKind::View);
    // Those the engine tells among the binding views and functions go in
    // their order, below.
    QSet<QString> conLasFunciones;
    for (const BindingModule &m : ligadosDelDestino())
        if (m.view)
            conLasFunciones.insert(claveDe(m.module.schema, m.module.name));
    QSet<QString> soltadas;
    // A bound view read by another one goes after its readers.
    for (int i : ordenarHijasPrimero(int(vistas.size()), lecturasEntre(vistas)).orden) {
        const ObjectInfo &v = vistas[size_t(i)];
        if (!vistasDelOrigen.contains(clave(v)) || conLasFunciones.contains(clave(v)))
            continue;
        if (ataAlgoQueSeReemplaza(v, tablasDelOrigen)) {
            m_oDestino.ExecuteImmediate(m_motor.dropObjectStatement(v), 0);
            soltadas.insert(clave(v));
        }
    }

    // Has to come before soltarLigados, which reads m_soltados to avoid a second drop and to see
    // whether the readers of a module are gone.
    m_soltados.unite(soltadas);
    // The empty set says that no table has been dropped yet, so functions called by replaced
    // tables stay for soltarFuncionesLlamadas.
    soltarLigados(tablasDelOrigen, {});
}

// Second dropping pass, for functions held back by their callers. tablasSoltadas must name the
// tables already dropped; a function with a caller missing from it stays.
void ObjetosDeLaCopia::soltarFuncionesLlamadas(const QHash<QString, int> &tablasDelOrigen,
                                               const QSet<QString> &tablasSoltadas)
{
    soltarLigados(tablasDelOrigen, tablasSoltadas);
}

// Can be called repeatedly, each time dropping what has become free. If function F is bound to T1
// and called by T2, both replaced, the pass with no dropped tables leaves F alone, and a later one
// with T2 in tablasSoltadas drops it.
void ObjetosDeLaCopia::soltarLigados(const QHash<QString, int> &tablasDelOrigen,
                                     const QSet<QString> &tablasSoltadas)
{
    QSet<QString> &soltadas = m_soltados;
    // A function that a table the run re-creates calls goes once every such
    // table is gone (the run drops them with the tables others refer to).
    QHash<QString, QSet<QString>> llamadoras;
    // When the source has no functions and nothing was read before, llamadoras stays empty and
    // libre holds for everything; no harm comes of it, since seReemplaza then rejects every
    // function.
    if (!m_llamadasDelDestino && !funcionesDelOrigen().isEmpty())
        m_llamadasDelDestino = m_oDestino.EnumFunctionsUsedByTables();
    if (m_llamadasDelDestino)
        for (const TableFunctionUse &uso : *m_llamadasDelDestino)
            if (tablasDelOrigen.contains(claveDe(uso.table)))
                llamadoras[claveDe(uso.function.schema, uso.function.name)].insert(
                    claveDe(uso.table));
    const auto libre = [&](const QString &funcion) {
        for (const QString &t : llamadoras.value(funcion))
            if (!tablasSoltadas.contains(t))
                return false;
        return true;
    };

    // The schema-bound views and functions the run replaces that hold what
    // it drops, readers before what they read (a view may read a function,
    // and a function a view).
    const std::vector<BindingModule> &ligados = ligadosDelDestino();
    const std::vector<Referencia> lecturas = lecturasEntre(
        ligados, [](const BindingModule &m) { return claveDe(m.module.schema, m.module.name); },
        [](const BindingModule &m) -> const std::vector<ModuleInfo> & { return m.modules; });
    const std::vector<int> orden = ordenarHijasPrimero(int(ligados.size()), lecturas).orden;
    for (int i : orden) {
        const BindingModule &m = ligados[size_t(i)];
        const QString k = claveDe(m.module.schema, m.module.name);
        // Passed over are modules already dropped, functions still called by a remaining table,
        // modules the source does not have, and those holding nothing that is replaced. Views skip
        // the caller test, as the calls gathered are to functions.
        if (soltadas.contains(k) || (!m.view && !libre(k)) || !seReemplaza(m) ||
            !ataAlgoQueSeReemplaza(m.tables, m.modules, tablasDelOrigen, nullptr))
            continue;
        // What reads it and is to go has gone before it; one that waits for
        // its callers keeps what it reads waiting too.
        bool espera = false;
        // If function F waits for its table and reads view W, W has to wait as well, because a
        // schema-bound reader prevents its drop. Readers that are not replaced are not waited for:
        // they would never go, and permitenReemplazar refuses such a destination beforehand.
        for (const Referencia &r : lecturas)
            if (r.madre == i && !soltadas.contains(claveDe(ligados[size_t(r.hija)].module.schema,
                                                           ligados[size_t(r.hija)].module.name)) &&
                seReemplaza(ligados[size_t(r.hija)]))
                espera = true;
        if (espera)
            continue;
        if (m.view) {
            // A binding module carries no ObjectInfo, so one is made up with the kind, name and
            // schema for the drop statement.
            ObjectInfo v;
            v.kind = ObjectKind::View;
            v.name = m.module.name;
            v.schema = m.module.schema;
            m_oDestino.ExecuteImmediate(m_motor.dropObjectStatement(v), 0);
        } else {
            m_oDestino.ExecuteImmediate(
                m_motor.scriptFunction(m_oDestino.Name(), m.module, ScriptDrops), 0);
        }
        // Marked at once, so that what this module reads, which comes later in the order, finds
        // its reader gone in this same pass.
        soltadas.insert(k);
    }
}

QString ObjetosDeLaCopia::script(const ObjectInfo &objeto)
{
    return aDestino(m_oOrigen.ScriptObject(objeto, ScriptObjectFlags));
}

// Must be called from within a catch block: on false the caller uses a bare throw to pass on the
// exception being handled. On true the user chose to go on, and the object is reported as skipped.
bool ObjetosDeLaCopia::omitir(const ObjectInfo &objeto, const std::exception &error)
{
    const NombresDeClase nombres = nombresDe(objeto.kind);
    if (!preguntarSiSigue(m_ui, nombres.sObjeto + objeto.name, error))
        return false;
    m_informe.objetoOmitido(nombres.sPrefijo.trimmed(), objeto.name, descripcionError(error));
    return true;
}

// A non-empty sPlaceado is run as it is; an empty one means the script is taken from the source,
// inside the try, so a failure to script is put to the user like a failure to create. False means
// skipped; stopping leaves by exception.
bool ObjetosDeLaCopia::crear(const ObjectInfo &objeto, const QString &sPlaceado)
{
    try {
        m_oDestino.ExecuteImmediate(sPlaceado.isEmpty() ? script(objeto) : sPlaceado, 0);
        m_informe.objetoCreado(nombresDe(objeto.kind).sPrefijo.trimmed(), objeto.name);
        return true;
    } catch (const std::exception &e) {
        if (omitir(objeto, e))
            return false;
        throw;
    }
}

// The result of crear is ignored on purpose: a skipped object does not keep the rest of its kind
// from being copied.
void ObjetosDeLaCopia::copiarClase(ObjectKind clase, const std::vector<ObjectInfo> &objetos)
{
    if (objetos.empty())
        return;
    const NombresDeClase nombres = nombresDe(clase);
    m_ui.mostrarMensaje(nombres.sPaso);
    for (const ObjectInfo &o : objetos) {
        m_ui.mostrarMensaje(nombres.sPrefijo + o.name);
        crear(o);
        m_ui.ceder();
    }
}

// Table definitions can refer to some of these, such as a sequence in a column default or a schema
// collection in an XML column, so they have to exist first.
void ObjetosDeLaCopia::copiarAntesDeLasTablas()
{
    for (ObjectKind clase : {ObjectKind::Sequence, ObjectKind::XmlSchemaCollection,
                             ObjectKind::TableType, ObjectKind::Synonym})
        copiarClase(clase, delOrigen(clase));
}

// Creates nothing: it gives the report the names that copiarDespuesDeLosDatos is to create later,
// over the same kinds.
void ObjetosDeLaCopia::anunciarLosDeDespues()
{
    for (ObjectKind clase : {ObjectKind::Trigger, ObjectKind::ViewIndex, ObjectKind::Event,
                             ObjectKind::DatabaseTrigger}) {
        QStringList nombres;
        for (const ObjectInfo &o : delOrigen(clase))
            nombres << o.name;
        m_informe.objetosPendientes(nombresDe(clase).sPrefijo.trimmed(), nombres);
    }
}

void ObjetosDeLaCopia::copiarVistas()
{
    const std::vector<ObjectInfo> &vistas = delOrigen(ObjectKind::View);
    if (vistas.empty())
        return;
    const NombresDeClase nombres = nombresDe(ObjectKind::View);
    m_ui.mostrarMensaje(nombres.sPaso);

    // Each view after the views it reads, as the server tells them.
    std::vector<int> pendientes =
        ordenarPorDependencias(int(vistas.size()), lecturasEntre(vistas)).orden;

    // A view that reads one the server's facts left out fails until that
    // one exists: the failed ones are tried again after the rest, for as
    // long as a round creates any. What still fails is put to the user.
    std::vector<std::pair<int, std::exception_ptr>> fallidas;
    // If A reads B unknown to the order and A, B, C are pending, the first round creates B and C
    // and keeps A; the second tries A alone. The loop ends when nothing failed or everything
    // pending did, so each further round has fewer views and it cannot run forever.
    for (bool primera = true;; primera = false) {
        fallidas.clear();
        for (int i : pendientes) {
            const ObjectInfo &v = vistas[size_t(i)];
            if (primera)
                m_ui.mostrarMensaje(nombres.sPrefijo + v.name);
            QString sScript;
            try {
                // A script that cannot be obtained is not retried, as creating other views would
                // not change that. It is put to the user at once and, if skipped, stays out of
                // fallidas and of later rounds.
                sScript = script(v);
            } catch (const std::exception &e) {
                if (omitir(v, e))
                    continue;
                throw;
            }
            try {
                m_oDestino.ExecuteImmediate(sScript, 0);
                m_informe.objetoCreado(nombres.sPrefijo.trimmed(), v.name);
            } catch (const std::exception &) {
                // The exception is kept whole because the user is asked only after the last round,
                // long after this handler has ended.
                fallidas.emplace_back(i, std::current_exception());
            }
            m_ui.ceder();
        }
        if (fallidas.empty() || fallidas.size() == pendientes.size())
            break;
        pendientes.clear();
        for (const auto &f : fallidas)
            pendientes.push_back(f.first);
    }
    for (const auto &[i, error] : fallidas) {
        try {
            // Thrown again so that the error is a current exception once more: omitir gets its
            // description, and the bare throw passes on the original.
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            if (!omitir(vistas[size_t(i)], e))
                throw;
        }
    }
}

// Runs once the rows are in, so that the new triggers do not fire for them. Views must exist by
// now, since view indexes are created on them.
void ObjetosDeLaCopia::copiarDespuesDeLosDatos()
{
    // Triggers in their order within each table, timing and event, each
    // placed after the one before it.
    const std::vector<ObjectInfo> disparadores = enOrdenDeDisparo(delOrigen(ObjectKind::Trigger));
    if (!disparadores.empty()) {
        const NombresDeClase nombres = nombresDe(ObjectKind::Trigger);
        m_ui.mostrarMensaje(nombres.sPaso);
        QStringList creados;
        for (const ObjectInfo &d : disparadores) {
            m_ui.mostrarMensaje(nombres.sPrefijo + d.name);
            const QStringList grupo = grupoDe(disparadores, d);
            // Only triggers really created serve as neighbours. If t2 of t1, t2, t3 was skipped,
            // t3 is placed after t1 and not after a name the destination lacks.
            const Colocacion donde = colocar(grupo, int(grupo.indexOf(d.name)), creados);
            QString sScript;
            try {
                // Errors in scripting or placing are handled here, those of running the script in
                // crear; either way a skipped trigger is not added to creados.
                sScript = m_motor.placeTrigger(script(d), donde.sTras, donde.sAnte);
            } catch (const std::exception &e) {
                if (omitir(d, e))
                    continue;
                throw;
            }
            if (crear(d, sScript))
                creados << d.name;
            m_ui.ceder();
        }
    }
    for (ObjectKind clase : {ObjectKind::ViewIndex, ObjectKind::Event, ObjectKind::DatabaseTrigger})
        copiarClase(clase, delOrigen(clase));
}

// Triggers now in the destination on the given tables that the source has too, under the same name
// and on the same table. The local delDestino hides the method of that name, whose kept list may
// be out of date.
std::vector<ObjectInfo> ObjetosDeLaCopia::disparadoresTraidos(const QHash<QString, int> &tablas)
{
    // Read now: a structure copy before has re-created the tables. A
    // destination without triggers spares the read of the source's.
    const std::vector<ObjectInfo> delDestino = m_oDestino.EnumObjects(ObjectKind::Trigger);
    if (delDestino.empty())
        return {};
    QSet<QString> delOrigenPorTabla;
    for (const ObjectInfo &d : delOrigen(ObjectKind::Trigger))
        delOrigenPorTabla.insert(claveDe(d.parent) + QChar(0x1e) + clave(d));
    std::vector<ObjectInfo> traidos;
    for (const ObjectInfo &d : delDestino)
        if (tablas.contains(claveDe(d.parent)) &&
            delOrigenPorTabla.contains(claveDe(d.parent) + QChar(0x1e) + clave(d)))
            traidos.push_back(d);
    return traidos;
}

// Raises the destination's sequences to the source's value for the tables given. Sequences missing
// from the destination, or used by none of those tables, are left alone.
void ObjetosDeLaCopia::alcanzarSecuencias(const QHash<QString, int> &tablas)
{
    QSet<QString> enElDestino, hechas;
    for (const ObjectInfo &s : m_oDestino.EnumObjects(ObjectKind::Sequence))
        enElDestino.insert(clave(s));
    if (enElDestino.isEmpty())
        return;
    for (const TableSequenceUse &uso : m_oOrigen.EnumSequencesUsedByTables()) {
        const QString k = clave(uso.sequence);
        if (!tablas.contains(claveDe(uso.table)) || !enElDestino.contains(k) || hechas.contains(k))
            continue;
        // One sequence may serve several tables; marking it here has it raised once, at its first
        // use.
        hechas.insert(k);
        // The source's next value is read where the source is, which may
        // be another server than the destination's.
        const QString sLote =
            m_oOrigen.engine().raiseSequence(m_oOrigen.Name(), uso.sequence, m_oDestino.Name());
        // An empty batch means there is nothing to run for this sequence.
        if (!sLote.isEmpty())
            m_oDestino.ExecuteImmediate(sLote, 0);
    }
}
