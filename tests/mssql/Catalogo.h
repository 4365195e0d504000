#pragma once

#include "TransporteGrabador.h"

#include <QMap>
#include <QString>
#include <QStringList>

// Catalog rows as the engine's queries return them: the named columns of
// each query first, then (for sys.columns) the view's own columns as c.*
// brings them, with the views' documented column names.
namespace catalogo_prueba {

using Valores = QMap<QString, QString>;

inline QStringList cabeceraTablas()
{
    return {"object_id", "name", "schema_name", "type", "is_ms_shipped"};
}

inline QStringList cabeceraColumnas()
{
    return {"object_id", "column_id", "name", "type_name", "base_type_name", "type_schema_name",
            "is_user_defined", "is_assembly_type", "max_length", "precision", "scale",
            "collation_name", "is_nullable", "is_identity", "is_computed", "is_rowguidcol",
            "xml_collection_id", "is_xml_document", "seed_value", "increment_value",
            "identity_not_for_replication", "computed_definition", "is_persisted", "default_name",
            "default_definition", "xml_collection_schema", "xml_collection_name",
            // c.*: sys.columns itself
            "object_id", "name", "column_id", "system_type_id", "user_type_id", "max_length",
            "precision", "scale", "collation_name", "is_nullable", "is_ansi_padded",
            "is_rowguidcol", "is_identity", "is_computed", "is_filestream", "is_replicated",
            "is_non_sql_subscribed", "is_merge_published", "is_dts_replicated", "is_xml_document",
            "xml_collection_id", "default_object_id", "rule_object_id", "is_sparse",
            "is_column_set", "generated_always_type"};
}

inline QStringList cabeceraClaves()
{
    return {"parent_object_id",  "name",           "type",
            "index_type",        "ignore_dup_key", "key_ordinal",
            "is_descending_key", "column_name"};
}

inline QStringList cabeceraChecks()
{
    return {"parent_object_id", "name", "definition", "is_disabled", "is_not_for_replication"};
}

inline QStringList cabeceraForaneas()
{
    return {"parent_object_id",          "object_id",        "name",
            "referenced_schema",         "referenced_table", "delete_referential_action",
            "update_referential_action", "is_disabled",      "is_not_for_replication",
            "constraint_column_id",      "parent_column",    "referenced_column"};
}

inline QStringList cabeceraModulos()
{
    return {"object_id",
            "name",
            "schema_name",
            "type",
            "definition",
            "uses_ansi_nulls",
            "uses_quoted_identifier"};
}

// One row of a header; the values not given take the defaults.
inline QStringList fila(const QStringList &cabecera, const Valores &valores,
                        const Valores &porOmision = {})
{
    QStringList r;
    for (const QString &c : cabecera)
        r.append(valores.contains(c) ? valores.value(c) : porOmision.value(c));
    return r;
}

// A column of type int, NOT NULL, with no other feature.
inline Valores columnaPorOmision()
{
    return {{"type_name", "int"},        {"base_type_name", "int"},
            {"type_schema_name", "sys"}, {"is_user_defined", "0"},
            {"is_assembly_type", "0"},   {"max_length", "4"},
            {"precision", "10"},         {"scale", "0"},
            {"is_nullable", "0"},        {"is_identity", "0"},
            {"is_computed", "0"},        {"is_rowguidcol", "0"},
            {"xml_collection_id", "0"},  {"is_xml_document", "0"},
            {"is_sparse", "0"},          {"generated_always_type", "0"}};
}

// A table "tabla" of schema "dbo" (objects 1.. and their rows) built up case by case.
struct Base
{
    Vista tablas{cabeceraTablas()};
    Vista columnas{cabeceraColumnas()};
    Vista claves{cabeceraClaves()};
    Vista checks{cabeceraChecks()};
    Vista foraneas{cabeceraForaneas()};
    Vista funciones{cabeceraModulos()};
    Vista procedimientos{cabeceraModulos()};

    Base &tabla(int id, const QString &nombre, const QString &esquema = QStringLiteral("dbo"),
                const QString &tipo = QStringLiteral("U "), bool delSistema = false)
    {
        tablas.fila({QString::number(id), nombre, esquema, tipo, delSistema ? "1" : "0"});
        return *this;
    }
    Base &columna(int tabla, int id, const QString &nombre, Valores valores = {})
    {
        valores.insert("object_id", QString::number(tabla));
        valores.insert("column_id", QString::number(id));
        valores.insert("name", nombre);
        columnas.fila(fila(cabeceraColumnas(), valores, columnaPorOmision()));
        return *this;
    }
    Base &clave(int tabla, const QString &nombre, const QString &tipo, int tipoIndice, int orden,
                const QString &columna, bool descendente = false)
    {
        claves.fila({QString::number(tabla), nombre, tipo, QString::number(tipoIndice), "0",
                     QString::number(orden), descendente ? "1" : "0", columna});
        return *this;
    }
    Base &check(int tabla, const QString &nombre, const QString &definicion,
                bool deshabilitado = false)
    {
        checks.fila({QString::number(tabla), nombre, definicion, deshabilitado ? "1" : "0", "0"});
        return *this;
    }
    Base &foranea(int tabla, int id, const QString &nombre, const QString &esquemaRef,
                  const QString &tablaRef, int alBorrar, int alCambiar, int posicion,
                  const QString &columna, const QString &columnaRef, bool deshabilitada = false)
    {
        foraneas.fila({QString::number(tabla), QString::number(id), nombre, esquemaRef, tablaRef,
                       QString::number(alBorrar), QString::number(alCambiar),
                       deshabilitada ? "1" : "0", "0", QString::number(posicion), columna,
                       columnaRef});
        return *this;
    }

    // Answers the engine's catalog queries for one database.
    void responder(TransporteGrabador::Estado &estado, const QString &base) const
    {
        const QString p =
            QLatin1Char('[') + QString(base).replace("]", "]]") + QStringLiteral("].sys.");
        estado.responder(QStringLiteral("FROM ") + p + QStringLiteral("columns AS c\n"), columnas);
        estado.responder(p + QStringLiteral("key_constraints"), claves);
        estado.responder(p + QStringLiteral("check_constraints"), checks);
        estado.responder(p + QStringLiteral("foreign_keys"), foraneas);
        const QString modulos =
            p + QStringLiteral("sql_modules AS m ON m.object_id = o.object_id\nWHERE o.type IN (");
        estado.responder(modulos + QStringLiteral("'FN'"), funciones);
        estado.responder(modulos + QStringLiteral("'P'"), procedimientos);
        estado.responder(QStringLiteral("o.is_ms_shipped\nFROM ") + p + QStringLiteral("objects"),
                         tablas);
    }
};

} // namespace catalogo_prueba
