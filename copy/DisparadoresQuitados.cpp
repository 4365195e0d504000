/*
 * Takes triggers out of the destination for the fill and puts them back, with a record in the
 * destination database as the link between the two. quitar writes the record, reads it back and
 * only then drops; reponer creates from the list kept in memory and has the record forget what is
 * settled. reponerPendientes does the same for what an interrupted run left, first from a file on
 * disk and then from the record. Both ways back share one private reponer, which can be repeated
 * because a trigger already there is skipped.
 */
#include "DisparadoresQuitados.h"

#include "InformeDeCorrida.h"
#include "Interfaz.h"
#include "ObjetosDeLaCopia.h"
#include "RegistroDeDisparadores.h"
#include "TablasDeLaCopia.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

// The interface and the destination are held by reference and the report by a plain pointer, so
// they must outlive this object; the report may be null.
DisparadoresQuitados::DisparadoresQuitados(Interfaz &ui, Database &oDestino,
                                           const QString &sServidor, InformeDeCorrida *informe)
    : m_ui(ui), m_oDestino(oDestino), m_informe(informe),
      m_sArchivo(archivoDe(sServidor, oDestino.Name()))
{
}

QString DisparadoresQuitados::archivoDe(const QString &sServidor, const QString &sBase)
{
    // The separator keeps two pairs apart that would join into the same text: "ab" with "c" and
    // "a" with "bc" hash differently. The name keeps 32 hex digits, 128 bits of the digest.
    const QByteArray digesto = QCryptographicHash::hash((sServidor + QChar(0x1f) + sBase).toUtf8(),
                                                        QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(32);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/orveldata/disparadores/") + QString::fromLatin1(digesto) +
           QStringLiteral(".json");
}

std::vector<Engine::SetAsideTrigger> DisparadoresQuitados::leerArchivo() const
{
    std::vector<Engine::SetAsideTrigger> quitados;
    QFile archivo(m_sArchivo);
    // A file that cannot be opened gives an empty list, and so does one that is not valid JSON,
    // since the parse then yields an empty object.
    if (!archivo.open(QIODevice::ReadOnly))
        return quitados;
    const QJsonObject raiz = QJsonDocument::fromJson(archivo.readAll()).object();
    for (const QJsonValue &v : raiz.value(QStringLiteral("disparadores")).toArray()) {
        const QJsonObject o = v.toObject();
        quitados.push_back(
            disparadorDelRegistro(o, o.value(QStringLiteral("nombre")).toString()));
    }
    return quitados;
}

void DisparadoresQuitados::reponerPendientes()
{
    Engine &motor = m_oDestino.engine();
    const auto contar = [this](const QStringList &repuestos) {
        if (!m_informe)
            return;
        for (const QString &d : repuestos)
            m_informe->trabajoRetomado(QStringLiteral("Disparador ") + d +
                                       QStringLiteral(": se volvio a crear; lo habia quitado una "
                                                      "corrida anterior que no termino"));
    };
    // Saved by an earlier version in a file of this user's: put back, and
    // those that fail recorded in the destination, before the file goes.
    if (QFile::exists(m_sArchivo)) {
        const std::vector<Engine::SetAsideTrigger> delArchivo = leerArchivo();
        const QStringList repuestos = reponer(delArchivo);
        contar(repuestos);
        // repuestos names only the triggers created just now, so this list also takes those found
        // already there or without their table. Recorded with the failed ones, they are settled by
        // the last call below.
        std::vector<Engine::SetAsideTrigger> quedan;
        for (const Engine::SetAsideTrigger &a : delArchivo)
            if (!repuestos.contains(a.trigger.name))
                quedan.push_back(a);
        try {
            const QString sRegistro = motor.recordTriggersStatement(m_oDestino.Name(), quedan);
            if (!sRegistro.isEmpty())
                m_oDestino.ExecuteImmediate(sRegistro, 0);
            QFile::remove(m_sArchivo);
        } catch (const std::exception &) {
            // The file stays for the next run.
        }
    }
    // Read after the file's triggers were recorded, so one that failed a moment ago gets a second
    // try here.
    contar(reponer(motor.recordedTriggers(m_oDestino.Name())));
}

void DisparadoresQuitados::quitar(const std::vector<ObjectInfo> &disparadores)
{
    if (disparadores.empty())
        return;
    // The full list is read, not just the triggers given, because each one's group includes
    // neighbours that may stay in place.
    const std::vector<ObjectInfo> todos =
        enOrdenDeDisparo(m_oDestino.EnumObjects(ObjectKind::Trigger));
    QSet<QString> aQuitar;
    for (const ObjectInfo &d : disparadores)
        aQuitar.insert(claveDe(d.schema, d.name));
    // Recorded in their order, so that each goes back after the one before it.
    std::vector<Engine::SetAsideTrigger> quitados;
    // A trigger given that the destination does not list is passed over. The three fields left
    // empty are filled from the record further down.
    for (const ObjectInfo &d : todos)
        if (aQuitar.contains(claveDe(d.schema, d.name)))
            quitados.push_back({d, m_oDestino.ScriptObject(d, 4), grupoDe(todos, d), {}, {}, {}});
    Engine &motor = m_oDestino.engine();
    const QString sBase = m_oDestino.Name();
    const QString sRegistro = motor.recordTriggersStatement(sBase, quitados);
    const ServerError sinRegistro(QStringLiteral(
        "No se pudo guardar en el destino la definicion de los disparadores; no se quito "
        "ninguno"));
    if (sRegistro.isEmpty())
        throw sinRegistro;
    m_oDestino.ExecuteImmediate(sRegistro, 0);
    // Read back: nothing is dropped that the record does not hold whole;
    // each goes back as the record holds it, under its modes.
    QHash<QString, Engine::SetAsideTrigger> guardados;
    for (const Engine::SetAsideTrigger &a : motor.recordedTriggers(sBase))
        guardados.insert(a.trigger.name, a);
    for (Engine::SetAsideTrigger &a : quitados) {
        const auto guardado = guardados.constFind(a.trigger.name);
        if (a.script.isEmpty() || guardado == guardados.cend() || guardado->script != a.script ||
            guardado->group != a.group)
            throw sinRegistro;
        a.sqlMode = guardado->sqlMode;
        a.clientCharset = guardado->clientCharset;
        a.connectionCollation = guardado->connectionCollation;
    }
    // Kept before the first drop, so that a failure halfway still leaves reponer the whole list.
    // If the second of three drops fails, reponer creates the first again and finds the other two
    // in place.
    m_quitados = quitados;
    for (const Engine::SetAsideTrigger &a : m_quitados)
        m_oDestino.ExecuteImmediate(motor.dropObjectStatement(a.trigger), 0);
}

void DisparadoresQuitados::reponer()
{
    if (m_quitados.empty())
        return;
    // The member is emptied before the work starts: a second call does nothing, even where this
    // one threw, and the record still holds what was not settled.
    const std::vector<Engine::SetAsideTrigger> quitados = std::move(m_quitados);
    m_quitados.clear();
    reponer(quitados);
}

QStringList DisparadoresQuitados::reponer(const std::vector<Engine::SetAsideTrigger> &quitados)
{
    QStringList repuestos;
    if (quitados.empty())
        return repuestos;
    Engine &motor = m_oDestino.engine();
    // Grows with each creation, as the place of the next one depends on it: with A, B and C all
    // dropped, B is placed knowing that A is back.
    QStringList existentes;
    for (const ObjectInfo &d : m_oDestino.EnumObjects(ObjectKind::Trigger))
        existentes << d.name;
    // The tables read once, here: a read that fails must not pass for a
    // table that is gone, which would forget its triggers.
    QSet<QString> tablas;
    for (const TableInfo &t : motor.tables(m_oDestino.Name()))
        tablas.insert(claveDe(t));
    QStringList resueltos; // back, or with nothing to go back to
    for (const Engine::SetAsideTrigger &a : quitados) {
        const ObjectInfo &d = a.trigger;
        if (existentes.contains(d.name)) {
            // Settled but not returned, so the report does not tell of a creation that did not
            // happen.
            resueltos << d.name;
            continue;
        }
        if (!tablas.contains(claveDe(d.parent))) {
            resueltos << d.name;
            continue; // its table is gone, and the trigger with it
        }
        const Colocacion donde = colocar(a.group, int(a.group.indexOf(d.name)), existentes);
        try {
            // The creation as recorded brings the modes it was made under.
            m_oDestino.ExecuteImmediate(motor.placeTrigger(a.script, donde.sTras, donde.sAnte), 0);
            existentes << d.name;
            resueltos << d.name;
            repuestos << d.name;
        } catch (const std::exception &e) {
            // The failed trigger stays out of resueltos, which keeps it in the record, and the
            // loop goes on with the others.
            m_ui.mostrarAdvertencia(QStringLiteral("Ocurrio un error al volver a crear el "
                                                   "disparador ") +
                                    d.name + QStringLiteral(" ") + descripcionError(e));
        }
    }
    // Forgotten only after the loop. A run cut short before this leaves triggers recorded that are
    // already back, and the next run finds them in place and forgets them.
    const QString sOlvidar = motor.forgetTriggersStatement(m_oDestino.Name(), resueltos);
    if (!sOlvidar.isEmpty())
        m_oDestino.ExecuteImmediate(sOlvidar, 0);
    return repuestos;
}
