/*
 * Keeps a set of triggers both in memory and in a JSON file, drops them from the destination and
 * later creates them again. The list m_apartados is the shared state: apartar fills it, leer
 * rebuilds it from the file, reponer works through it and keeps just the failures, and guardar
 * makes the file match it. A caller runs reponerPendientes before apartar, so that leftovers of an
 * interrupted run are dealt with before leer's clearing or guardar's rewriting could lose
 * anything.
 */
#include "DisparadoresApartados.h"

#include "Interfaz.h"
#include "ObjetosDeLaCopia.h"
#include "TablasDeLaCopia.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

DisparadoresApartados::DisparadoresApartados(Interfaz &ui, Database &oDestino,
                                             const QString &sServidor)
    : m_ui(ui), m_oDestino(oDestino), m_sArchivo(archivoDe(sServidor, oDestino.Name()))
{
}

// The 0x1f between the two names keeps pairs apart that would join to the same text, such as "ab"
// with "c" and "a" with "bc". The name must come out the same in each run, or reponerPendientes
// would not find what an earlier one left.
QString DisparadoresApartados::archivoDe(const QString &sServidor, const QString &sBase)
{
    // One file per server and database, named by a digest so that any name
    // makes a valid file name.
    const QByteArray digesto =
        QCryptographicHash::hash((sServidor + QChar(0x1f) + sBase).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/orveldata/disparadores/") + QString::fromLatin1(digesto) +
           QStringLiteral(".json");
}

void DisparadoresApartados::guardar() const
{
    // An empty list is stored as no file at all, which is what reponerPendientes tests for.
    if (m_apartados.empty()) {
        QFile::remove(m_sArchivo);
        return;
    }
    QJsonArray lista;
    for (const Apartado &a : m_apartados) {
        const ObjectInfo &d = a.disparador;
        lista.append(QJsonObject{{QStringLiteral("nombre"), d.name},
                                 {QStringLiteral("esquema"), d.schema},
                                 {QStringLiteral("tabla"), d.parent.name},
                                 {QStringLiteral("esquemaTabla"), d.parent.schema},
                                 {QStringLiteral("momento"), d.timing},
                                 {QStringLiteral("evento"), d.event},
                                 {QStringLiteral("script"), a.sScript},
                                 {QStringLiteral("grupo"), QJsonArray::fromStringList(a.grupo)}});
    }
    QDir().mkpath(QFileInfo(m_sArchivo).path());
    QSaveFile archivo(m_sArchivo);
    const QByteArray texto = QJsonDocument(QJsonObject{{QStringLiteral("base"), m_oDestino.Name()},
                                                       {QStringLiteral("disparadores"), lista}})
                                 .toJson();
    // QSaveFile replaces the target only on commit, so a short write or a failed commit leaves the
    // previous file whole. The throw also stops apartar before its first drop.
    if (!archivo.open(QIODevice::WriteOnly) || archivo.write(texto) != texto.size() ||
        !archivo.commit())
        throw ServerError(QStringLiteral("No se pudo guardar la definicion de los disparadores en ") +
                          m_sArchivo);
    QFile::setPermissions(m_sArchivo, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void DisparadoresApartados::leer()
{
    m_apartados.clear();
    QFile archivo(m_sArchivo);
    // A file that cannot be opened leaves the list empty, and reponer then returns without
    // touching anything.
    if (!archivo.open(QIODevice::ReadOnly))
        return;
    const QJsonObject raiz = QJsonDocument::fromJson(archivo.readAll()).object();
    for (const QJsonValue &v : raiz.value(QStringLiteral("disparadores")).toArray()) {
        const QJsonObject o = v.toObject();
        Apartado a;
        // The kind is not stored in the file, since every entry is a trigger.
        a.disparador.kind = ObjectKind::Trigger;
        a.disparador.name = o.value(QStringLiteral("nombre")).toString();
        a.disparador.schema = o.value(QStringLiteral("esquema")).toString();
        a.disparador.parent.name = o.value(QStringLiteral("tabla")).toString();
        a.disparador.parent.schema = o.value(QStringLiteral("esquemaTabla")).toString();
        a.disparador.timing = o.value(QStringLiteral("momento")).toString();
        a.disparador.event = o.value(QStringLiteral("evento")).toString();
        a.sScript = o.value(QStringLiteral("script")).toString();
        for (const QJsonValue &n : o.value(QStringLiteral("grupo")).toArray())
            a.grupo << n.toString();
        m_apartados.push_back(a);
    }
}

void DisparadoresApartados::reponerPendientes()
{
    if (QFile::exists(m_sArchivo)) {
        leer();
        reponer();
    }
}

void DisparadoresApartados::apartar(const std::vector<ObjectInfo> &disparadores)
{
    if (disparadores.empty())
        return;
    // The full list is read from the server because grupoDe needs the neighbours that stay as well
    // as the triggers being dropped.
    const std::vector<ObjectInfo> todos =
        enOrdenDeDisparo(m_oDestino.EnumObjects(ObjectKind::Trigger));
    QSet<QString> aApartar;
    for (const ObjectInfo &d : disparadores)
        aApartar.insert(claveDe(d.schema, d.name));
    // Saved in their order, so that each goes back after the one before it.
    for (const ObjectInfo &d : todos)
        if (aApartar.contains(claveDe(d.schema, d.name)))
            m_apartados.push_back(
                {d, m_oDestino.ScriptObject(d, 4), grupoDe(todos, d)});
    // Must come before the drops: from here on the definitions outlive the process. If a drop
    // throws halfway, the file already lists them all, and reponer skips those still present.
    guardar();
    const Engine &motor = m_oDestino.engine();
    for (const Apartado &a : m_apartados)
        m_oDestino.ExecuteImmediate(motor.dropObjectStatement(a.disparador), 0);
}

void DisparadoresApartados::reponer()
{
    if (m_apartados.empty())
        return;
    const Engine &motor = m_oDestino.engine();
    QStringList existentes;
    for (const ObjectInfo &d : m_oDestino.EnumObjects(ObjectKind::Trigger))
        existentes << d.name;
    const auto tablas = m_oDestino.Tables();
    std::vector<Apartado> fallidos;
    for (const Apartado &a : m_apartados) {
        const ObjectInfo &d = a.disparador;
        // A trigger already there counts as restored and leaves the saved list, as happens when a
        // run ended between saving and dropping.
        if (existentes.contains(d.name))
            continue;
        try {
            // Called only for its exception, which tells that the table does not exist.
            tablas->Item(d.parent.name, d.parent.schema);
        } catch (const ServerError &) {
            continue; // its table is gone, and the trigger with it
        }
        // The place is worked out against the triggers present at this moment, not those of the
        // saved group alone.
        const Colocacion donde = colocar(a.grupo, int(a.grupo.indexOf(d.name)), existentes);
        try {
            m_oDestino.ExecuteImmediate(motor.placeTrigger(a.sScript, donde.sTras, donde.sAnte),
                                        0);
            // Lets later ones be placed relative to this one: with A, B and C all dropped, A is
            // already listed when B's turn comes.
            existentes << d.name;
        } catch (const std::exception &e) {
            // One failure does not stop the rest.
            fallidos.push_back(a);
            m_ui.mostrarAdvertencia(QStringLiteral("Ocurrio un error al volver a crear el "
                                                   "disparador ") +
                                    d.name + QStringLiteral(" ") + descripcionError(e));
        }
    }
    m_apartados = std::move(fallidos);
    // Rewrites the file with the failures alone, or removes it when there are none.
    guardar();
}
