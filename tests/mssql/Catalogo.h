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
    return {"object_id", "name", "schema_name", "type", "is_ms_shipped",
            // sys.periods
            "period_start_column_id", "period_end_column_id",
            // t.*: sys.tables itself, the columns the engine reads
            "name", "object_id", "schema_id", "type", "is_ms_shipped", "temporal_type",
            "history_table_id", "history_retention_period", "history_retention_period_unit"};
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
            "is_column_set", "generated_always_type", "generated_always_type_desc", "is_hidden",
            "is_masked"};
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

// sys.views with the text of each view and whether it is schema-bound.
inline Vista vistas()
{
    return Vista({"object_id", "name", "schema_name", "definition", "uses_ansi_nulls",
                  "uses_quoted_identifier", "is_schema_bound"});
}

// sys.sql_expression_dependencies: what each object names.
inline Vista dependencias()
{
    return Vista({"referencing_id", "referenced_id", "referenced_name", "referenced_schema",
                  "referenced_type"});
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
            {"is_sparse", "0"},          {"generated_always_type", "0"},
            {"is_hidden", "0"}};
}

// A datetime2 column of a system-time period, generated as sys.columns
// says (1 its start, 2 its end; 0 a history table's copy of it).
inline Valores columnaDePeriodo(int generada, bool oculta = false, int escala = 7)
{
    return {{"type_name", "datetime2"},
            {"base_type_name", "datetime2"},
            {"max_length", "8"},
            {"precision", QString::number(20 + escala)},
            {"scale", QString::number(escala)},
            {"generated_always_type", QString::number(generada)},
            {"is_hidden", oculta ? "1" : "0"}};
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
    // Table `id` system-versioned into table `historial`, its period from
    // column `inicio` to column `fin`; the history table's own row says so.
    Base &versionada(int id, int historial, int inicio, int fin)
    {
        cambiarTabla(id, {{"temporal_type", "2"},
                          {"history_table_id", QString::number(historial)},
                          {"history_retention_period", "-1"},
                          {"history_retention_period_unit", "-1"},
                          {"period_start_column_id", QString::number(inicio)},
                          {"period_end_column_id", QString::number(fin)}});
        cambiarTabla(historial, {{"temporal_type", "1"}});
        return *this;
    }
    // Sets columns of the row of table `id` (in sys.tables' part of the row).
    Base &cambiarTabla(int id, const Valores &valores)
    {
        const QStringList cabecera = cabeceraTablas();
        for (QStringList &f : tablas.datos.rows)
            if (f.value(0) == QString::number(id))
                for (auto v = valores.begin(); v != valores.end(); ++v)
                    f[int(cabecera.lastIndexOf(v.key()))] = v.value();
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

    // dbo.precios (table 1): id, then desde and hasta, the start of its
    // period and its hidden end; system-versioned into archivo.precios_antes
    // (table 2), which has the same columns, none of them generated.
    static Base preciosVersionados()
    {
        Base b;
        b.tabla(1, QStringLiteral("precios"))
            .tabla(2, QStringLiteral("precios_antes"), QStringLiteral("archivo"))
            .versionada(1, 2, 2, 3)
            .columna(1, 1, QStringLiteral("id"))
            .columna(1, 2, QStringLiteral("desde"), columnaDePeriodo(1))
            .columna(1, 3, QStringLiteral("hasta"), columnaDePeriodo(2, true))
            .columna(2, 1, QStringLiteral("id"))
            .columna(2, 2, QStringLiteral("desde"), columnaDePeriodo(0))
            .columna(2, 3, QStringLiteral("hasta"), columnaDePeriodo(0))
            .clave(1, QStringLiteral("PK_precios"), QStringLiteral("PK"), 1, 1,
                   QStringLiteral("id"));
        return b;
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
        estado.responder(QStringLiteral("t.*\nFROM ") + p + QStringLiteral("objects AS o"), tablas);
    }
};

} // namespace catalogo_prueba
