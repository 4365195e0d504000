// Statement k of a refill fails, for every k; or its connection is cut right
// after it, for every k. Whatever the run did up to there, what it leaves,
// and what the next run leaves, is checked against the server: no table of
// the destination gone, each one with its old rows, the source's, or none
// after a question; nothing changed outside the destination; no twin left;
// the copy's triggers back in their order; and each table's state, as the
// last box tells it, the one the server holds.

#include "CopiaComun.h"

#include "Gemelas.h"
#include "LlenadoAparte.h"
#include "MariaDbEngine.h"

#include <QHash>
#include <QRegularExpression>
#include <QThread>

#include <mutex>

namespace {

const QString terminado = QStringLiteral("Proceso terminado");

// The tables of the refill, and the way each one takes: a plain twin loaded
// in bulk (simple), a referenced parent's twin (padre), a twin with keys of
// its own (hija), a DELETE (chica, below the twins' size), tramos of its key
// side by side (por_tramos), and the destination's triggers, the source's own, set
// aside (disparada). A structure and data run creates them all and loads
// the big ones in bulk.
const QStringList tablas = {QStringLiteral("chica"),      QStringLiteral("disparada"),
                            QStringLiteral("hija"),       QStringLiteral("padre"),
                            QStringLiteral("por_tramos"), QStringLiteral("simple")};

const char *const definiciones = R"(
CREATE TABLE simple (id INT NOT NULL PRIMARY KEY, v VARCHAR(20) NOT NULL);
CREATE TABLE padre (id INT NOT NULL PRIMARY KEY, n VARCHAR(20));
CREATE TABLE hija (id INT NOT NULL PRIMARY KEY, padre INT NOT NULL, KEY (padre),
  CONSTRAINT fk_hija_padre FOREIGN KEY (padre) REFERENCES padre (id));
CREATE TABLE chica (id INT NOT NULL PRIMARY KEY, v INT);
CREATE TABLE por_tramos (id INT NOT NULL PRIMARY KEY, v INT);
CREATE TABLE disparada (id INT NOT NULL PRIMARY KEY, v INT, w INT);
CREATE TRIGGER disparada_a BEFORE INSERT ON disparada FOR EACH ROW SET NEW.w = NEW.v + 1;
CREATE TRIGGER disparada_b BEFORE INSERT ON disparada FOR EACH ROW FOLLOWS disparada_a
  SET NEW.w = NEW.w * 2;
)";

const char *const filasDelOrigen = R"(
INSERT INTO simple SELECT seq, CONCAT('nueva ', seq) FROM seq_1_to_60;
INSERT INTO padre SELECT seq, CONCAT('padre ', seq) FROM seq_1_to_30;
INSERT INTO hija SELECT seq, 1 + seq MOD 30 FROM seq_1_to_40;
INSERT INTO chica VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5);
INSERT INTO por_tramos SELECT seq, seq * 3 FROM seq_1_to_150;
INSERT INTO disparada (id, v) SELECT seq, seq FROM seq_1_to_30;
)";

const char *const filasViejas = R"(
INSERT INTO simple SELECT seq, 'vieja' FROM seq_1_to_30;
INSERT INTO padre SELECT seq, 'vieja' FROM seq_1_to_25;
INSERT INTO hija SELECT seq + 100, seq FROM seq_1_to_22;
INSERT INTO chica VALUES (100, 0), (101, 0);
INSERT INTO por_tramos SELECT seq, -seq FROM seq_1_to_100;
INSERT INTO disparada (id, v) SELECT seq, 0 FROM seq_1_to_10;
)";

enum class Corte { Falla, Conexion };

struct CasoDeFallas
{
    const char *nombre;
    bool estructura;
    Corte corte;
    int parte, partes; // this entry takes the k with k % partes == parte
};

void PrintTo(const CasoDeFallas &caso, std::ostream *salida)
{
    *salida << caso.nombre;
}

class FallasEnCadaSentencia : public PruebaCopia,
                              public ::testing::WithParamInterface<CasoDeFallas>
{
protected:
    void SetUp() override
    {
        PruebaCopia::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_tercera = m_destino.left(m_destino.size() - 2) + QStringLiteral("_x");
        m_cliente->recrear({m_origen, m_destino, m_tercera});
        // Small tables take each way: twins from 20 rows, tramos of 50 rows,
        // bulk loads from 50 rows.
        Gemelas::fijarFilasParaGemela(20);
        m_umbrales = LlenadoAparte::fijarUmbrales(50, 50);
        m_cliente->ejecutar(QStringLiteral("USE %1;").arg(ClienteRaiz::id(m_origen)) +
                            QLatin1String(definiciones) + QLatin1String(filasDelOrigen) +
                            QStringLiteral("ANALYZE TABLE ") + tablas.join(u',') + u';');
        m_cliente->ejecutar(QStringLiteral("USE %1; CREATE TABLE ajena (id INT PRIMARY KEY, v "
                                           "INT); INSERT INTO ajena VALUES (1, 1), (2, 2);")
                                .arg(ClienteRaiz::id(m_tercera)));
        prepararDestino();
        m_viejas = sumas(m_destino);
        m_delOrigen = sumas(m_origen);
        m_disparadores = disparadores();
        m_fotoOrigen = fuera();

        m_asesino = createMariaDbEngine(servidorPrueba().servidor);
        m_asesino->connect(QString(), servidorPrueba().usuario, servidorPrueba().contrasena);
        EngineFactory anterior = setEngineFactory([this](const QString &servidor) {
            return std::unique_ptr<Engine>(
                std::make_unique<MotorQueFalla>(createMariaDbEngine(servidor), m_corrida));
        });
        m_fabricaAnterior = std::move(anterior);
        m_fabricaCambiada = true;
    }

    void TearDown() override
    {
        LlenadoAparte::fijarUmbrales(m_umbrales.first, m_umbrales.second);
        if (m_cliente) {
            m_cliente->eliminar({m_tercera});
            for (const QString &base : std::as_const(m_noBorradas)) {
                bool bien = false;
                m_cliente->ejecutar(QStringLiteral("DROP DATABASE IF EXISTS %1")
                                        .arg(ClienteRaiz::id(base)),
                                    &bien);
            }
        }
        PruebaCopia::TearDown();
    }

    void prepararDestino()
    {
        // A DDL statement whose connection is killed may leave a file of its
        // own in the database's directory, which the server then will not
        // drop: the next case takes a database of another name.
        bool bien = false;
        m_cliente->ejecutar(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(ClienteRaiz::id(m_destino)),
                            &bien);
        if (!bien) {
            m_noBorradas << m_destino;
            m_destino = m_noBorradas.first() + u'_' + QString::number(m_noBorradas.size());
        }
        m_cliente->ejecutar(QStringLiteral("CREATE DATABASE %1; USE %1;")
                                .arg(ClienteRaiz::id(m_destino)) +
                            QLatin1String(definiciones) + QLatin1String(filasViejas) +
                            QStringLiteral("ANALYZE TABLE ") + tablas.join(u',') + u';');
    }

    // The checksum of each table of the fixture in the database; none where
    // it is missing.
    QHash<QString, QString> sumas(const QString &base) const
    {
        QStringList nombres;
        for (const QString &t : tablas)
            nombres << ClienteRaiz::id(base) + u'.' + ClienteRaiz::id(t);
        QHash<QString, QString> r;
        for (const QString &fila :
             m_cliente->ejecutar(QStringLiteral("CHECKSUM TABLE ") + nombres.join(u','))
                 .split(u'\n', Qt::SkipEmptyParts)) {
            const QString tabla = fila.section(u'\t', 0, 0).section(u'.', 1);
            const QString suma = fila.section(u'\t', 1, 1);
            if (suma != QLatin1String("NULL"))
                r.insert(tabla, suma);
        }
        return r;
    }

    // Everything outside the destination the run could touch, in one read:
    // the tables of the source and of the third database, their
    // definitions, checksums and triggers.
    QString fuera() const
    {
        QString sql = QStringLiteral(
            "SELECT TABLE_SCHEMA, TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA "
            "IN ('%1', '%2') ORDER BY 1, 2; SELECT TRIGGER_SCHEMA, TRIGGER_NAME, ACTION_ORDER, "
            "ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA IN ('%1', "
            "'%2') ORDER BY 1, 2;")
                          .arg(m_origen, m_tercera);
        QStringList nombres;
        for (const QString &t : tablas)
            nombres << ClienteRaiz::id(m_origen) + u'.' + ClienteRaiz::id(t);
        nombres << ClienteRaiz::id(m_tercera) + QStringLiteral(".ajena");
        sql += QStringLiteral("CHECKSUM TABLE ") + nombres.join(u',') + QStringLiteral(" EXTENDED;");
        for (const QString &nombre : std::as_const(nombres))
            sql += QStringLiteral("SHOW CREATE TABLE ") + nombre + u';';
        return m_cliente->ejecutar(sql);
    }

    QString disparadores() const
    {
        return m_cliente->ejecutar(
            QStringLiteral("SELECT EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, "
                           "ACTION_ORDER, TRIGGER_NAME, ACTION_STATEMENT FROM "
                           "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '%1' ORDER BY 1, "
                           "2, 3, 4")
                .arg(m_destino));
    }

    QStringList sobrantes() const
    {
        return m_cliente->columna(
            QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA "
                           "= '%1' AND TABLE_NAME LIKE '#orvel#%'")
                .arg(m_destino));
    }

    // One run, with statement k failing or its connection cut after it
    // (k = 0: neither); the run's statements.
    std::shared_ptr<SentenciasDeLaCorrida> correr(Corte corte, int k)
    {
        m_corrida = std::make_shared<SentenciasDeLaCorrida>();
        if (corte == Corte::Falla)
            m_corrida->fallar = k;
        else
            m_corrida->cortarTras = k;
        m_corrida->cortar = [this](qint64 sesion) {
            std::lock_guard<std::mutex> cierre(m_cerrojoAsesino);
            if (sesion <= 0)
                return;
            try {
                m_asesino->executeWithResults(QStringLiteral("KILL CONNECTION %1").arg(sesion));
                for (int vuelta = 0; vuelta < 200; ++vuelta) {
                    if (m_asesino
                            ->executeWithResults(QStringLiteral("SELECT COUNT(*) FROM "
                                                                "information_schema.PROCESSLIST "
                                                                "WHERE ID = %1")
                                                     .arg(sesion))
                            .rows.at(0)
                            .value(0) == QLatin1String("0"))
                        break;
                    QThread::msleep(5);
                }
            } catch (const std::exception &) {
                // Already gone.
            }
        };
        m_ui = InterfazGrabadora();
        m_ui.textoOrigen = m_origen;
        m_ui.textoDestino = m_destino;
        copiar(GetParam().estructura, true, std::deque<Respuesta>(40, Respuesta::Si));
        auto corrida = m_corrida;
        m_corrida.reset();
        return corrida;
    }

    // Each table's state as the last box tells it: "viejas", "origen",
    // "vacia", "falta" or "" (the run cannot know).
    QHash<QString, QString> estadosDelInforme(bool *conEstados) const
    {
        QHash<QString, QString> estados;
        *conEstados = false;
        const auto &eventos = m_ui.eventos;
        const InterfazGrabadora::Evento *ultimo = nullptr;
        for (const auto &e : eventos)
            if (e.tipo == Tipo::Error || e.tipo == Tipo::Advertencia)
                ultimo = &e;
        if (!ultimo)
            return estados;
        const QStringList lineas = ultimo->detalles.split(u'\n');
        const qsizetype desde = lineas.indexOf(QRegularExpression(
            QStringLiteral("^Estado de las tablas en el destino.*")));
        if (ultimo->tipo == Tipo::Error && desde >= 0) {
            *conEstados = true;
            for (qsizetype i = desde + 1; i < lineas.size() && lineas[i].startsWith(u' '); ++i) {
                const QString tabla = lineas[i].trimmed().section(QStringLiteral(": "), 0, 0);
                const QString estado = lineas[i].trimmed().section(QStringLiteral(": "), 1);
                if (estado.startsWith(QLatin1String("sin tocar")))
                    estados[tabla] = QStringLiteral("viejas");
                else if (estado.startsWith(QLatin1String("llenada")) ||
                         estado.startsWith(QLatin1String("reemplazada y llenada")))
                    estados[tabla] = QStringLiteral("origen");
                else if (estado.startsWith(QLatin1String("vaciada")) ||
                         estado.startsWith(QLatin1String("reemplazada, sin filas")))
                    estados[tabla] = QStringLiteral("vacia");
                else if (estado.startsWith(QLatin1String("eliminada")))
                    estados[tabla] = QStringLiteral("falta");
                else
                    estados[tabla] = QString();
            }
        } else if (ultimo->tipo == Tipo::Advertencia && ultimo->texto == terminado) {
            *conEstados = true;
            for (const QString &linea : lineas) {
                static const QRegularExpression deTabla(QStringLiteral("^Tabla (\\w+): (.*)$"));
                const auto m = deTabla.match(linea);
                if (!m.hasMatch() || !tablas.contains(m.captured(1)))
                    continue;
                const QString resto = m.captured(2);
                if (resto.contains(QLatin1String("se perdio la conexion")))
                    estados[m.captured(1)] = QString();
                else if (resto.startsWith(QLatin1String("error")))
                    estados[m.captured(1)] = QStringLiteral("vacia");
                else if (resto.contains(QRegularExpression(QStringLiteral("^[0-9.]+ filas? en "))))
                    estados[m.captured(1)] = QStringLiteral("origen");
                else if (resto != QLatin1String("se creo"))
                    estados[m.captured(1)] = QString();
            }
        }
        return estados;
    }

    // Every invariant against the server, after a run (the next one:
    // `siguiente`); each one that fails is a failure of the test.
    void revisar(bool siguiente)
    {
        const int antes = ::testing::UnitTest::GetInstance()->current_test_info()->result()
                              ->total_part_count();
        revisarTodo(siguiente);
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()
                ->total_part_count() == antes)
            return;
        std::cout << "  cuadros de la corrida" << (siguiente ? " siguiente" : "") << ":\n";
        for (const auto &e : m_ui.eventos)
            if (e.tipo == Tipo::Pregunta || e.tipo == Tipo::Error || e.tipo == Tipo::Advertencia)
                std::cout << "    " << e.texto.toStdString() << "\n"
                          << QString(e.detalles).replace(u'\n', QStringLiteral("\n      "))
                                 .prepend(QStringLiteral("      "))
                                 .toStdString()
                          << "\n";
    }

    void revisarTodo(bool siguiente)
    {
        const QHash<QString, QString> ahora = sumas(m_destino);
        const QStringList preguntas = this->preguntas();
        const bool conError = !m_ui.textos(Tipo::Error).isEmpty();
        bool conEstados = false;
        const QHash<QString, QString> informe = estadosDelInforme(&conEstados);
        for (const QString &tabla : tablas) {
            SCOPED_TRACE(tabla.toStdString());
            const auto suma = ahora.constFind(tabla);
            QString tiene;
            if (suma == ahora.cend())
                tiene = QStringLiteral("falta");
            else if (*suma == m_delOrigen.value(tabla))
                tiene = QStringLiteral("origen");
            else if (*suma == m_viejas.value(tabla))
                tiene = QStringLiteral("viejas");
            else if (*suma == QLatin1String("0"))
                tiene = QStringLiteral("vacia");
            else
                tiene = QStringLiteral("otras filas");
            if (siguiente) {
                EXPECT_EQ(tiene, QStringLiteral("origen")) << "tras la corrida siguiente";
                continue;
            }
            // Without its structure the run leaves every table in place; with
            // it, a table is missing only where the report says it may be.
            if (tiene == QLatin1String("falta")) {
                EXPECT_TRUE(GetParam().estructura && conEstados &&
                            (informe.value(tabla) == QLatin1String("falta") ||
                             (informe.contains(tabla) && informe.value(tabla).isEmpty())))
                    << "la tabla no esta en el destino";
            } else if (tiene == QLatin1String("otras filas")) {
                ADD_FAILURE() << "la tabla no tiene ni sus filas, ni las del origen, ni ninguna";
            } else if (tiene == QLatin1String("vacia") && !GetParam().estructura) {
                EXPECT_TRUE(conError || preguntas.filter(QStringLiteral("la tabla ") + tabla +
                                                         u' ').size() > 0)
                    << "la tabla quedo sin filas sin una pregunta ni un error";
            }
            if (conEstados && informe.contains(tabla) && !informe.value(tabla).isEmpty()) {
                EXPECT_EQ(informe.value(tabla), tiene) << "el informe dice otra cosa que el servidor";
            }
        }
        EXPECT_EQ(fuera(), m_fotoOrigen) << "cambio el origen u otra base";
        if (siguiente) {
            EXPECT_EQ(sobrantes(), QStringList()) << "quedaron gemelas";
            EXPECT_EQ(disparadores(), m_disparadores) << "los disparadores no volvieron";
            EXPECT_EQ(m_ui.textos(Tipo::Error), QStringList());
            EXPECT_EQ(preguntas, QStringList());
            EXPECT_EQ(m_ui.textos(Tipo::Advertencia).value(0), terminado);
        }
    }

    QString m_tercera;
    QStringList m_noBorradas; // destinations the server would not drop
    QHash<QString, QString> m_viejas, m_delOrigen;
    QString m_disparadores, m_fotoOrigen;
    std::pair<qint64, qint64> m_umbrales;
    std::unique_ptr<Engine> m_asesino;
    std::mutex m_cerrojoAsesino;
    std::shared_ptr<SentenciasDeLaCorrida> m_corrida;
};

TEST_P(FallasEnCadaSentencia, LoQueQuedaEsLoQueElServidorTiene)
{
    const CasoDeFallas &caso = GetParam();
    // The run without a fault: its statements, and the ways it takes.
    const auto limpia = correr(caso.corte, 0);
    ASSERT_EQ(m_ui.textos(Tipo::Error), QStringList());
    ASSERT_EQ(preguntas(), QStringList());
    revisar(true);
    const int n = limpia->cuantas();
    const QString todas = QStringList(limpia->textos.begin(), limpia->textos.end()).join(u'\n');
    if (!caso.estructura) {
        // A twin for each of the three, the DELETE of the small table, the
        // tramos and the triggers set aside.
        for (const QString &t : {QStringLiteral("simple"), QStringLiteral("padre"),
                                 QStringLiteral("hija")})
            EXPECT_TRUE(todas.contains(QStringLiteral("CREATE TABLE `%1`.`#orvel#")
                                           .arg(m_destino)) &&
                        todas.contains(t))
                << t.toStdString();
        EXPECT_TRUE(todas.contains(QRegularExpression(QStringLiteral("DELETE FROM [^\\n]*`chica`"))));
        EXPECT_TRUE(todas.contains(QStringLiteral("`id` < ")));
        EXPECT_TRUE(todas.contains(QStringLiteral("DROP TRIGGER")));
    }
    EXPECT_TRUE(todas.contains(QStringLiteral("unique_checks")) ||
                todas.contains(QStringLiteral("UNIQUE_CHECKS")))
        << "ninguna carga a granel";
    std::cout << "[ sentencias ] " << n << " en la corrida de " << caso.nombre << "\n";
    if (qEnvironmentVariableIsSet("ORVELDATA_VER_SENTENCIAS"))
        for (int k = 1; k <= n; ++k)
            std::cout << "  " << k << ": " << limpia->textos[size_t(k - 1)].toStdString() << "\n";

    for (int k = 1; k <= n; ++k) {
        if (k % caso.partes != caso.parte)
            continue;
        prepararDestino();
        const auto corrida = correr(caso.corte, k);
        const QString sentencia =
            caso.corte == Corte::Falla ? corrida->fallida : corrida->cortada;
        SCOPED_TRACE(QStringLiteral("k = %1: %2").arg(k).arg(sentencia.left(300)).toStdString());
        revisar(false);
        correr(Corte::Falla, 0);
        revisar(true);
    }
}

std::vector<CasoDeFallas> casos()
{
    constexpr int partes = 4;
    std::vector<CasoDeFallas> r;
    static std::vector<std::string> nombres;
    nombres.reserve(4 * partes);
    for (bool estructura : {false, true})
        for (Corte corte : {Corte::Falla, Corte::Conexion})
            for (int parte = 0; parte < partes; ++parte) {
                nombres.push_back(std::string(estructura ? "estructura_y_datos" : "datos") +
                                  (corte == Corte::Falla ? "_falla_" : "_corte_") +
                                  std::to_string(parte));
                r.push_back({nombres.back().c_str(), estructura, corte, parte, partes});
            }
    return r;
}

INSTANTIATE_TEST_SUITE_P(Fallas, FallasEnCadaSentencia, ::testing::ValuesIn(casos()),
                         [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
