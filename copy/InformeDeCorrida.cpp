/*
 * Keeps the running record of a table copy and turns it into text and JSON. Each event method
 * updates up to three things together: the counters behind the brief line and the totals, the
 * table's state flags, and the log line with its JSON entry. Readers then only combine what was
 * stored, so events must arrive in the order they happened. A failed run additionally gets each
 * source table's final state and the objects still waiting, which come from the state map and the
 * pending list instead of from the log. Nothing here locks, so callers must not use one object
 * from several threads at once.
 */
#include "InformeDeCorrida.h"

#include "General.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

QString numero(qint64 n)
{
    return cifra(n);
}

QString segundos(qint64 milisegundos)
{
    return cifra(double(milisegundos) / 1000.0, 2) + QStringLiteral(" s");
}

// "1 tabla con error", "2 tablas con error".
QString cuantos(int n, const char *singular, const char *plural)
{
    return QString::number(n) + u' ' + QString::fromUtf8(n == 1 ? singular : plural);
}

// Joins with commas and puts " y " before the last: three parts give "a, b y c", two give "a y b".
// One part comes back as it is, and none gives an empty string.
QString enumerar(const QStringList &partes)
{
    if (partes.size() < 2)
        return partes.join(QString());
    return partes.mid(0, partes.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" y ") +
           partes.last();
}

// The seconds as the line tells them, to the hundredth.
double segundosEnJson(qint64 milisegundos)
{
    // Goes through text so that the value is rounded to two decimals: 1234 ms becomes "1.23" and
    // then 1.23.
    return QString::number(double(milisegundos) / 1000.0, 'f', 2).toDouble();
}

// Only the data goes out; the key used to find an entry stays behind.
QJsonArray arreglo(const auto &entradas)
{
    QJsonArray a;
    for (const auto &e : entradas)
        a.append(e.datos);
    return a;
}

// Three cases: no value means the failure was only told, true that the user chose to go on, false
// that the user refused.
QString respuesta(std::optional<bool> siguio)
{
    if (!siguio)
        return QStringLiteral("se aviso");
    return *siguio ? QStringLiteral("se respondio Si") : QStringLiteral("se respondio No");
}

} // namespace

// The clock starts with the object, so whatever happens between its construction and terminar()
// counts as the run's time.
InformeDeCorrida::InformeDeCorrida()
{
    m_reloj.start();
}

void InformeDeCorrida::tablasDelOrigen(const QStringList &nombres)
{
    m_tablas = nombres;
}

// Pair this with a later call that tells the outcome. While the flag is up, estadoEnDestino()
// reports the table as unknown, whatever else was recorded about it before.
void InformeDeCorrida::tablaEnCurso(const QString &tabla)
{
    m_estados[tabla].enCurso = true;
}

void InformeDeCorrida::tablaEliminada(const QString &tabla)
{
    m_estados[tabla].eliminada = true;
    m_estados[tabla].enCurso = false;
}

void InformeDeCorrida::tablasVersionadas(const QStringList &nombres)
{
    m_versionadas = nombres;
}

void InformeDeCorrida::notasDeTablas(const QHash<QString, QStringList> &notas)
{
    m_notas = notas;
}

QString InformeDeCorrida::notas(const QString &tabla) const
{
    QString texto;
    for (const QString &nota : m_notas.value(tabla))
        texto += QStringLiteral("; ") + nota;
    return texto;
}

// The new table starts empty, so the row count goes back to -2, but the counters are left alone:
// the fill has to be told after the creation, not before.
void InformeDeCorrida::tablaCreada(const QString &tabla)
{
    m_estados[tabla].enCurso = false;
    m_estados[tabla].creada = true;
    m_estados[tabla].filas = -2;
    m_lineas << QStringLiteral("Tabla ") + tabla + QStringLiteral(": se creo");
    QJsonObject &e = entradaDeTabla(m_entradasDeTablas, tabla);
    e.insert(QStringLiteral("creada"), true);
    // An outcome already recorded is kept. Otherwise "creada" stands until tablaLlenada() or
    // tablaFallida() overwrites it, while the separate "creada": true survives them.
    if (!e.contains(QStringLiteral("estado")))
        e.insert(QStringLiteral("estado"), QStringLiteral("creada"));
}

// Changes only the state, with no log line or JSON entry: an emptied table shows up just in the
// report of a failed run, unless something else is told of it.
void InformeDeCorrida::tablaVaciada(const QString &tabla)
{
    m_estados[tabla].enCurso = false;
    m_estados[tabla].vaciada = true;
    m_estados[tabla].filas = -2;
}

// A negative count still makes the table one of the filled ones, but adds nothing to the row
// total, which then covers only the known counts. Each call counts a table once more, so a table
// should be told as filled once per fill.
void InformeDeCorrida::tablaLlenada(const QString &tabla, qint64 filas, qint64 milisegundos)
{
    EstadoDeTabla &estado = m_estados[tabla];
    estado.vaciada = true;
    estado.enCurso = false;
    estado.filas = filas;
    ++m_llenadas;
    if (filas > 0)
        m_filas += filas;
    // Every note brings its own leading "; ", so the text can be glued to the line as it is; for
    // the JSON, mid(2) cuts the first separator.
    const QString sNotas =
        (m_versionadas.contains(tabla) ? QStringLiteral("; su historial no se copia")
                                       : QString()) +
        notas(tabla);
    m_lineas << QStringLiteral("Tabla ") + tabla + QStringLiteral(": ") +
                    (filas >= 0 ? numero(filas) + (filas == 1 ? QStringLiteral(" fila")
                                                              : QStringLiteral(" filas"))
                                : QStringLiteral("filas copiadas")) +
                    QStringLiteral(" en ") + segundos(milisegundos) + sNotas;
    QJsonObject &e = entradaDeTabla(m_entradasDeTablas, tabla);
    e.insert(QStringLiteral("estado"), QStringLiteral("copiada"));
    // An unknown count is written as null, so that a reader can tell it from a table of 0 rows.
    e.insert(QStringLiteral("filas"), filas >= 0 ? QJsonValue(filas) : QJsonValue());
    e.insert(QStringLiteral("segundos"), segundosEnJson(milisegundos));
    if (!sNotas.isEmpty())
        e.insert(QStringLiteral("notas"), sNotas.mid(2));
}

// Also takes back an earlier success of the same table. With 3 tables and 500 rows counted,
// failing one that had 200 leaves 2 tables and 300 rows; one filled with an unknown count takes
// off only the table.
void InformeDeCorrida::tablaFallida(const QString &tabla, const QString &mensaje,
                                    std::optional<bool> siguio, bool perdida)
{
    EstadoDeTabla &estado = m_estados[tabla];
    estado.vaciada = true;
    estado.enCurso = false;
    estado.enElServidor = perdida;
    if (estado.filas != -2) {
        // A table filled and then emptied by a key that its rows break.
        --m_llenadas;
        if (estado.filas > 0)
            m_filas -= estado.filas;
    }
    // Back to "not filled", so that a second failure of the table does not subtract its rows
    // again.
    estado.filas = -2;
    ++m_fallidas;
    m_lineas << QStringLiteral("Tabla ") + tabla + QStringLiteral(": error: ") + mensaje +
                    QStringLiteral("; ") + respuesta(siguio) +
                    (perdida ? QStringLiteral("; se perdio la conexion con su sentencia en el "
                                              "servidor, que aun puede terminarla")
                             : QStringLiteral(", la tabla queda sin filas")) +
                    notas(tabla);
    QJsonObject &e = entradaDeTabla(m_entradasDeTablas, tabla);
    e.insert(QStringLiteral("estado"), QStringLiteral("error"));
    e.insert(QStringLiteral("mensaje"), mensaje);
    e.insert(QStringLiteral("respuesta"), respuesta(siguio));
    // A lost connection's statement may still fill it on the server.
    e.insert(QStringLiteral("filas"), perdida ? QJsonValue() : QJsonValue(0));
    if (!notas(tabla).isEmpty())
        e.insert(QStringLiteral("notas"), notas(tabla).mid(2));
}

void InformeDeCorrida::tablaFaltante(const QString &tabla)
{
    ++m_faltantes;
    m_lineas << QStringLiteral("Tabla ") + tabla +
                    QStringLiteral(": no existe en el destino, no se copio");
    entradaDeTabla(m_entradasDeTablas, tabla)
        .insert(QStringLiteral("estado"), QStringLiteral("no_existe"));
}

// The line is stored twice because it belongs to no table or object entry: the text reads the
// first list, the JSON the second.
void InformeDeCorrida::trabajoRetomado(const QString &linea)
{
    m_lineas << linea;
    m_otrasLineas << linea;
}

void InformeDeCorrida::objetosPendientes(const QString &sClase, const QStringList &nombres)
{
    for (const QString &n : nombres)
        m_pendientes.append({sClase, n});
}

// The kind and name must match those given to objetosPendientes() exactly, or the object stays
// listed as not created when the run fails.
void InformeDeCorrida::objetoCreado(const QString &sClase, const QString &nombre)
{
    m_pendientes.removeAll(std::pair<QString, QString>(sClase, nombre));
    ++m_creados;
    m_lineas << sClase + u' ' + nombre + QStringLiteral(": se creo");
    entradaDeObjeto(m_entradasDeObjetos, sClase, nombre)
        .insert(QStringLiteral("estado"), QStringLiteral("creado"));
}

// Leaving an object out means that the run went on, so the answer is always told as Si. It also
// stops being pending, since its fate is now known.
void InformeDeCorrida::objetoOmitido(const QString &sClase, const QString &nombre,
                                     const QString &mensaje)
{
    ++m_omitidos;
    m_lineas << sClase + u' ' + nombre + QStringLiteral(": no se copio: ") + mensaje +
                    QStringLiteral("; ") + respuesta(true);
    m_pendientes.removeAll(std::pair<QString, QString>(sClase, nombre));
    QJsonObject &e = entradaDeObjeto(m_entradasDeObjetos, sClase, nombre);
    e.insert(QStringLiteral("estado"), QStringLiteral("omitido"));
    e.insert(QStringLiteral("mensaje"), mensaje);
}

void InformeDeCorrida::sinVer(const QString &linea)
{
    ++m_sinVer;
    m_lineas << linea;
    m_otrasLineas << linea;
}

// Only problems are counted, so a run without any gives an empty string, which callers can test to
// leave the line out.
QString InformeDeCorrida::lineaBreve() const
{
    QStringList partes;
    if (m_fallidas)
        partes << cuantos(m_fallidas, "tabla con error", "tablas con error");
    if (m_faltantes)
        partes << cuantos(m_faltantes, "tabla que no existe en el destino",
                          "tablas que no existen en el destino");
    if (m_omitidos)
        partes << cuantos(m_omitidos, "objeto sin copiar", "objetos sin copiar");
    if (m_sinVer)
        partes << cuantos(m_sinVer, "clase de objetos que el usuario no puede ver",
                          "clases de objetos que el usuario no puede ver");
    if (partes.isEmpty())
        return {};
    return QStringLiteral("Hubo ") + enumerar(partes) + QStringLiteral(": vea los detalles");
}

// Zero counters are skipped, except for the filled tables, which are told even at 0. Before
// terminar() the time is read from the running clock, so two calls may then differ.
QString InformeDeCorrida::totales() const
{
    QStringList partes;
    partes << cuantos(m_llenadas, "tabla copiada", "tablas copiadas") + QStringLiteral(" con ") +
                  numero(m_filas) + (m_filas == 1 ? QStringLiteral(" fila") : QStringLiteral(" filas"));
    if (m_fallidas)
        partes << cuantos(m_fallidas, "con error", "con error");
    if (m_faltantes)
        partes << cuantos(m_faltantes, "que no existe en el destino", "que no existen en el destino");
    if (m_creados)
        partes << cuantos(m_creados, "objeto creado", "objetos creados");
    if (m_omitidos)
        partes << cuantos(m_omitidos, "objeto sin copiar", "objetos sin copiar");
    return QStringLiteral("Total: ") + partes.join(QStringLiteral(", ")) + QStringLiteral("; en ") +
           segundos(m_milisegundos >= 0 ? m_milisegundos : m_reloj.elapsed());
}

QString InformeDeCorrida::detalles() const
{
    return (m_lineas + QStringList{QString(), totales()}).join(u'\n');
}

// Works on a copy of the log, so asking for it changes nothing. The states follow the order given
// to tablasDelOrigen(), and a table missing from that list gets no state line.
QString InformeDeCorrida::detallesDeFallo(bool perdida) const
{
    if (m_lineas.isEmpty() && m_tablas.isEmpty())
        return {}; // the run failed before it reached the databases
    QStringList lineas = m_lineas;
    lineas << QString()
           << (perdida ? QStringLiteral("Estado de las tablas en el destino, salvo lo que el "
                                        "servidor haga aun con la sentencia que tenia al "
                                        "perderse la conexion:")
                       : QStringLiteral("Estado de las tablas en el destino:"));
    for (const QString &tabla : m_tablas)
        lineas << QStringLiteral("  ") + tabla + QStringLiteral(": ") + estadoEnDestino(tabla);
    if (!m_pendientes.isEmpty()) {
        lineas << QString() << QStringLiteral("No se crearon:");
        for (const auto &[sClase, nombre] : m_pendientes)
            lineas << QStringLiteral("  ") + sClase + u' ' + nombre;
    }
    return lineas.join(u'\n');
}

// The order of the tests matters, since several flags can be up at once. Doubt comes first (a lost
// statement, then one in course), then rows, then creation, which wins over an earlier drop. A
// table dropped, created and filled with 10 rows is thus told as replaced and filled, not as
// dropped.
QString InformeDeCorrida::estadoEnDestino(const QString &tabla) const
{
    // value() gives a default state for a table no event named, which falls through to "sin tocar"
    // without adding it to the map.
    const EstadoDeTabla e = m_estados.value(tabla);
    QString estado;
    if (e.enElServidor)
        estado = QStringLiteral("sin saber: su sentencia quedo en el servidor al perderse "
                                "la conexion");
    else if (e.enCurso)
        estado = QStringLiteral("sin saber: la copia termino con una sentencia suya en "
                                "curso");
    else if (e.filas != -2)
        estado = (e.creada ? QStringLiteral("reemplazada y llenada") : QStringLiteral("llenada")) +
                 (e.filas >= 0 ? QStringLiteral(" (") + numero(e.filas) +
                                     (e.filas == 1 ? QStringLiteral(" fila)") : QStringLiteral(" filas)"))
                               : QString());
    else if (e.creada)
        estado = QStringLiteral("reemplazada, sin filas");
    else if (e.eliminada)
        estado = QStringLiteral("eliminada, no se volvio a crear");
    else if (e.vaciada)
        estado = QStringLiteral("vaciada");
    else
        estado = QStringLiteral("sin tocar");
    return estado;
}

// Only the first call sets the time; later ones leave it as it was.
void InformeDeCorrida::terminar()
{
    if (m_milisegundos < 0)
        m_milisegundos = m_reloj.elapsed();
}

// The reference points into the list: use it before another entry is added, since an append may
// move the elements. The list is a parameter so that enJson() can add entries to a copy.
QJsonObject &InformeDeCorrida::entradaDeTabla(QList<Entrada> &entradas, const QString &tabla)
{
    for (Entrada &e : entradas)
        if (e.clave == tabla)
            return e.datos;
    entradas.append({tabla, {{QStringLiteral("nombre"), tabla}}});
    return entradas.last().datos;
}

QJsonObject &InformeDeCorrida::entradaDeObjeto(QList<Entrada> &entradas, const QString &sClase,
                                               const QString &nombre)
{
    // Kind and name together make the key, so a view and a function of the same name keep separate
    // entries.
    const QString clave = sClase + u' ' + nombre;
    for (Entrada &e : entradas)
        if (e.clave == clave)
            return e.datos;
    entradas.append(
        {clave, {{QStringLiteral("clase"), sClase}, {QStringLiteral("nombre"), nombre}}});
    return entradas.last().datos;
}

QJsonObject InformeDeCorrida::enJson(bool fallo) const
{
    QJsonObject informe;
    // A run that failed before it reached the databases has nothing to tell.
    const bool nada = fallo && m_lineas.isEmpty() && m_tablas.isEmpty();
    // Copies, because the failure report adds entries for tables and objects the run never
    // reached, and those must not enter the stored record.
    QList<Entrada> tablas = nada ? QList<Entrada>() : m_entradasDeTablas;
    QList<Entrada> objetos = nada ? QList<Entrada>() : m_entradasDeObjetos;
    if (fallo && !nada) {
        // Every source table gets its state here, including untouched ones, whose new entries hold
        // just the name and that state and come after those already recorded.
        for (const QString &tabla : m_tablas)
            entradaDeTabla(tablas, tabla)
                .insert(QStringLiteral("estado_en_destino"), estadoEnDestino(tabla));
        for (const auto &[sClase, nombre] : m_pendientes)
            entradaDeObjeto(objetos, sClase, nombre)
                .insert(QStringLiteral("estado"), QStringLiteral("no_creado"));
    }
    informe.insert(QStringLiteral("tablas"), arreglo(tablas));
    informe.insert(QStringLiteral("objetos"), arreglo(objetos));
    if (!nada && !m_otrasLineas.isEmpty())
        informe.insert(QStringLiteral("otras_lineas"), QJsonArray::fromStringList(m_otrasLineas));
    // The totals line is left out after a failure, as it is in detallesDeFallo().
    if (!fallo)
        informe.insert(QStringLiteral("total"), totales());
    return informe;
}
