/*
 * Parses the plain text of a run's report, line by line, into JSON. Each line is tried against
 * fixed patterns, and what it tells is merged into the entry of its table or object, so several
 * lines about one name end up in one record. Two headings switch the reader to a section whose
 * indented lines have a pattern of their own. Lines that fit no pattern are kept as they stand, so
 * that nothing the report says is lost.
 */
#include "InformeJson.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace {

struct Entrada
{
    QString nombre;
    QJsonObject datos;
};

// Entries in the order the report first names them.
class Entradas
{
public:
    // Finds the entry by a linear search and adds it, holding only its name, when there is none.
    // The reference lasts until the next new name: adding to the vector may move its elements.
    QJsonObject &de(const QString &nombre)
    {
        for (Entrada &e : m_lista)
            if (e.nombre == nombre)
                return e.datos;
        m_lista.push_back({nombre, QJsonObject{{QStringLiteral("nombre"), nombre}}});
        return m_lista.back().datos;
    }
    // A QJsonObject is a value: changes are made through set.
    void fijar(const QString &nombre, const QString &clave, const QJsonValue &valor)
    {
        de(nombre).insert(clave, valor);
    }
    QJsonArray arreglo() const
    {
        QJsonArray a;
        for (const Entrada &e : m_lista)
            a.append(e.datos);
        return a;
    }

private:
    std::vector<Entrada> m_lista;
};

// "1.234.567" as the report writes counts.
qint64 cuenta(const QString &texto)
{
    QString digitos = texto;
    // The points only group thousands: "1.234.567" gives 1234567. Text that is no number, or too
    // large a one, gives 0.
    digitos.remove(u'.');
    return digitos.toLongLong();
}

// "12,34" as the report writes seconds.
double segundos(const QString &texto)
{
    QString t = texto;
    // The grouping points must go before the comma becomes a point: "1.234,5" turns into "1234,5"
    // and then 1234.5. The other way round the decimal point would be removed too.
    t.remove(u'.');
    t.replace(u',', u'.');
    return t.toDouble();
}

} // namespace

QJsonObject informeEnJson(const QString &detalles)
{
    // "Tabla ventas: 1.234 filas en 12,34 s; nota" gives the name ventas, 1234 rows, 12.34 seconds
    // and the note. The patterns are static so that they are compiled once.
    static const QRegularExpression llenada(
        QStringLiteral("^Tabla (.+): ([0-9.]+) filas? en ([0-9.,]+) s(?:; (.*))?$"));
    static const QRegularExpression llenadaSinCuenta(
        QStringLiteral("^Tabla (.+): filas copiadas en ([0-9.,]+) s(?:; (.*))?$"));
    static const QRegularExpression creada(QStringLiteral("^Tabla (.+): se creo$"));
    // The name is matched lazily, so it ends at the first ": error: " even if the server's message
    // holds the same words. The message is matched greedily and runs to the last "; " that an
    // answer follows.
    static const QRegularExpression fallida(
        QStringLiteral("^Tabla (.+?): error: (.*); (se respondio Si|se respondio No|se aviso)"
                       "(, la tabla queda sin filas|; se perdio la conexion.*?)(?:; (.*))?$"));
    static const QRegularExpression faltante(
        QStringLiteral("^Tabla (.+): no existe en el destino, no se copio$"));
    static const QRegularExpression objetoCreado(QStringLiteral("^(\\S+) (.+): se creo$"));
    static const QRegularExpression objetoOmitido(
        QStringLiteral("^(\\S+) (.+?): no se copio: (.*); se respondio Si$"));
    // In this section the name ends at the first ": ", and the rest is the state, further colons
    // included.
    static const QRegularExpression estadoEnDestino(QStringLiteral("^  (.+?): (.+)$"));
    // The first word is the kind of object; the name is all that follows and may hold spaces.
    static const QRegularExpression pendiente(QStringLiteral("^  (\\S+) (.+)$"));

    Entradas tablas;
    Entradas objetos;
    QStringList otras;
    QString total;
    enum class Seccion
    {
        Lineas,
        Estados,
        Pendientes
    } seccion = Seccion::Lineas;

    const QStringList lineas = detalles.split(u'\n');
    for (const QString &linea : lineas) {
        if (linea.isEmpty())
            continue;
        // A section lasts until the other heading appears; nothing returns to the plain lines. A
        // line that does not fit the section's pattern still goes through the general ones below.
        if (linea.startsWith(QStringLiteral("Estado de las tablas en el destino"))) {
            seccion = Seccion::Estados;
            continue;
        }
        if (linea == QStringLiteral("No se crearon:")) {
            seccion = Seccion::Pendientes;
            continue;
        }
        QRegularExpressionMatch m;
        if (seccion == Seccion::Estados && (m = estadoEnDestino.match(linea)).hasMatch()) {
            tablas.fijar(m.captured(1), QStringLiteral("estado_en_destino"), m.captured(2));
            continue;
        }
        if (seccion == Seccion::Pendientes && (m = pendiente.match(linea)).hasMatch()) {
            // Kind and name together make the key, so two objects of different kinds that share a
            // name keep separate entries.
            const QString nombre = m.captured(1) + u' ' + m.captured(2);
            objetos.fijar(nombre, QStringLiteral("clase"), m.captured(1));
            objetos.fijar(nombre, QStringLiteral("objeto"), m.captured(2));
            // Overwrites the state an earlier line gave the same object; a message stored with it
            // stays.
            objetos.fijar(nombre, QStringLiteral("estado"), QStringLiteral("no_creado"));
            continue;
        }
        if (linea.startsWith(QStringLiteral("Total: "))) {
            total = linea;
            continue;
        }
        // Must be tried before objetoCreado, whose pattern also fits "Tabla x: se creo" and would
        // list the table as an object of kind "Tabla".
        if ((m = creada.match(linea)).hasMatch()) {
            tablas.fijar(m.captured(1), QStringLiteral("creada"), true);
            // Being created is the weakest state: it is set only where no other is known, and a
            // later line on the filling or a failure replaces it.
            if (!tablas.de(m.captured(1)).contains(QStringLiteral("estado")))
                tablas.fijar(m.captured(1), QStringLiteral("estado"), QStringLiteral("creada"));
        } else if ((m = llenada.match(linea)).hasMatch()) {
            tablas.fijar(m.captured(1), QStringLiteral("estado"), QStringLiteral("copiada"));
            tablas.fijar(m.captured(1), QStringLiteral("filas"), cuenta(m.captured(2)));
            tablas.fijar(m.captured(1), QStringLiteral("segundos"), segundos(m.captured(3)));
            if (!m.captured(4).isEmpty())
                tablas.fijar(m.captured(1), QStringLiteral("notas"), m.captured(4));
        } else if ((m = llenadaSinCuenta.match(linea)).hasMatch()) {
            tablas.fijar(m.captured(1), QStringLiteral("estado"), QStringLiteral("copiada"));
            // Null says that the count is unknown, where 0 would say that the table is empty.
            tablas.fijar(m.captured(1), QStringLiteral("filas"), QJsonValue::Null);
            tablas.fijar(m.captured(1), QStringLiteral("segundos"), segundos(m.captured(2)));
        } else if ((m = fallida.match(linea)).hasMatch()) {
            tablas.fijar(m.captured(1), QStringLiteral("estado"), QStringLiteral("error"));
            tablas.fijar(m.captured(1), QStringLiteral("mensaje"), m.captured(2));
            tablas.fijar(m.captured(1), QStringLiteral("respuesta"), m.captured(3));
            // A lost connection's statement may still fill it on the server.
            if (m.captured(4).startsWith(u','))
                tablas.fijar(m.captured(1), QStringLiteral("filas"), 0);
            else
                tablas.fijar(m.captured(1), QStringLiteral("filas"), QJsonValue::Null);
        } else if ((m = faltante.match(linea)).hasMatch()) {
            tablas.fijar(m.captured(1), QStringLiteral("estado"), QStringLiteral("no_existe"));
        } else if ((m = objetoOmitido.match(linea)).hasMatch()) {
            const QString nombre = m.captured(1) + u' ' + m.captured(2);
            objetos.fijar(nombre, QStringLiteral("clase"), m.captured(1));
            objetos.fijar(nombre, QStringLiteral("objeto"), m.captured(2));
            objetos.fijar(nombre, QStringLiteral("estado"), QStringLiteral("omitido"));
            objetos.fijar(nombre, QStringLiteral("mensaje"), m.captured(3));
        } else if ((m = objetoCreado.match(linea)).hasMatch()) {
            const QString nombre = m.captured(1) + u' ' + m.captured(2);
            objetos.fijar(nombre, QStringLiteral("clase"), m.captured(1));
            objetos.fijar(nombre, QStringLiteral("objeto"), m.captured(2));
            objetos.fijar(nombre, QStringLiteral("estado"), QStringLiteral("creado"));
        } else {
            otras << linea;
        }
    }

    // Objects are named by kind and name; the entry's own name is the latter.
    QJsonArray listaObjetos;
    for (const QJsonValue &v : objetos.arreglo()) {
        QJsonObject o = v.toObject();
        // take removes "objeto" and its value replaces the combined key in "nombre". Each branch
        // that adds an object sets "objeto", so there is always one to take.
        o.insert(QStringLiteral("nombre"), o.take(QStringLiteral("objeto")));
        listaObjetos.append(o);
    }
    QJsonObject informe{{QStringLiteral("tablas"), tablas.arreglo()},
                        {QStringLiteral("objetos"), listaObjetos}};
    // These two keys appear only when there is something to tell, while "tablas" and "objetos" are
    // present even when empty.
    if (!otras.isEmpty())
        informe.insert(QStringLiteral("otras_lineas"), QJsonArray::fromStringList(otras));
    if (!total.isEmpty())
        informe.insert(QStringLiteral("total"), total);
    return informe;
}
