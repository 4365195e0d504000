#pragma once

#include "Engine.h"

#include <QJsonArray>
#include <QJsonObject>

// A trigger a run took off, as its record keeps it in JSON: in the
// destination's record table (the name and the modes in columns of their own)
// and in the per-user files of earlier versions (the name in the object).
inline Engine::SetAsideTrigger disparadorDelRegistro(const QJsonObject &o, const QString &nombre)
{
    Engine::SetAsideTrigger t;
    t.trigger.kind = ObjectKind::Trigger;
    t.trigger.name = nombre;
    t.trigger.schema = o.value(QStringLiteral("esquema")).toString();
    t.trigger.parent.name = o.value(QStringLiteral("tabla")).toString();
    t.trigger.parent.schema = o.value(QStringLiteral("esquemaTabla")).toString();
    t.trigger.timing = o.value(QStringLiteral("momento")).toString();
    t.trigger.event = o.value(QStringLiteral("evento")).toString();
    t.script = o.value(QStringLiteral("script")).toString();
    for (const QJsonValue &n : o.value(QStringLiteral("grupo")).toArray())
        t.group << n.toString();
    return t;
}
