#include "MariaDbSession.h"

#include "Hilos.h"
#include "MariaDbConnection.h"
#include "MariaDbTls.h"
#include "ServerError.h"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace mariadb {
namespace {

class SesionMariaDb : public MariaDbSession
{
public:
    explicit SesionMariaDb(QString serverName) : m_serverName(std::move(serverName)) {}
    ~SesionMariaDb() override
    {
        if (m_madre) {
            std::lock_guard<std::mutex> cierre(m_madre->cerrojo);
            m_madre->lista.erase(std::remove(m_madre->lista.begin(), m_madre->lista.end(), this),
                                 m_madre->lista.end());
        }
        cerrar();
        borrar(m_acceso.clave);
    }

    void connect(const QString &server, const QString &login, const QString &password) override
    {
        const QString nombre = server.isEmpty() ? m_serverName : server;
        const Destino destino = interpretarNombre(nombre);
        if (destino.socket.isEmpty())
            esperarNombre(destino.host);
        conectarVerificando(nombre, {destino, login.toUtf8(), password.toUtf8()});
    }

    void useDatabase(const QString &database) override
    {
        std::lock_guard<std::mutex> uso(m_uso);
        MYSQL *mysql = conexion();
        devolverAjustes(mysql);
        ++m_viajes;
        if (mysql_select_db(mysql, database.toUtf8().constData()) != 0)
            fallar();
    }

    void execute(const QString &sql) override { ejecutar(sql.toUtf8(), nullptr); }

    QueryResultData query(const QString &sql) override
    {
        QueryResultData datos;
        ejecutar(sql.toUtf8(), &datos);
        return datos;
    }

    std::vector<QueryResultData> queryAll(const QString &sql) override
    {
        std::vector<QueryResultData> todos;
        ejecutar(sql.toUtf8(), nullptr, &todos);
        return todos;
    }

    qint64 affectedRows() const override { return m_filasAfectadas; }

    void cancel() override
    {
        m_cancelado = true;
        m_interrumpir = true;
        {
            std::lock_guard<std::mutex> cierre(m_hijas->cerrojo);
            for (SesionMariaDb *hija : m_hijas->lista)
                hija->cancel();
        }
        interrupt();
    }

    void interrupt() override
    {
        // Marked first: a statement that has not reached the server yet
        // finds the mark when it starts, and fails there.
        m_interrumpir = true;
        if (!m_enCurso)
            return;
        const quint64 sentencia = m_sentencia;
        unsigned long hilo = 0;
        {
            std::lock_guard<std::mutex> cierre(m_cerrojoCancelar);
            hilo = m_hiloDelServidor;
        }
        if (hilo == 0 || !m_cancelador)
            return;
        // The server forgets a kill that reaches a connection between two
        // statements: a statement past its mark but not yet at the server
        // would run whole. So the kill is sent again until the server's
        // thread shows it taken or the statement is over (a bounded while).
        // The stop connection opens itself again where it was lost.
        for (int vez = 0; vez < 20 && m_enCurso && m_sentencia == sentencia; ++vez) {
            if (!m_cancelador->detener(hilo))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!m_enCurso || m_sentencia != sentencia || m_cancelador->detenido(hilo))
                return;
        }
    }

    void clearInterrupt() override
    {
        if (!m_cancelado)
            m_interrumpir = false;
    }

    void keepAlive() override
    {
        // Only a connection no statement is using: a busy one is not idle.
        std::unique_lock<std::mutex> uso(m_uso, std::try_to_lock);
        if (uso.owns_lock() && m_mysql && !m_cancelado && mysql_ping(m_mysql) != 0)
            anotarSiSePerdio();
    }

    int keepAliveIntervalMs() const override
    {
        return m_cancelador ? m_cancelador->intervaloMs() : 1000;
    }

    qint64 sessionId() const override
    {
        std::lock_guard<std::mutex> cierre(m_cerrojoCancelar);
        return m_hiloDelServidor ? qint64(m_hiloDelServidor) : -1;
    }

    qint64 roundTrips() const override { return m_viajes; }

    void streamRows(const QString &select, qint64 filasPorBloque,
                    const std::function<bool(RowBlock &)> &bloque) override
    {
        std::lock_guard<std::mutex> uso(m_uso);
        MYSQL *mysql = conexion();
        EnCurso enCurso(*this);
        // The settings go with the SELECT, in one round trip.
        const bool ajustar = !m_enCrudo;
        const QByteArray sql =
            ajustar ? QByteArray(EnCrudo) + ";\n" + select.toUtf8() : select.toUtf8();
        ++m_viajes;
        if (mysql_real_query(mysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
            fallar();
        if (ajustar) {
            m_enCrudo = true;
            if (mysql_next_result(mysql) != 0)
                fallar();
        }
        // Rows come off the wire as they are fetched: the server waits
        // while a block is on its way to the other server.
        MYSQL_RES *resultado = mysql_use_result(mysql);
        if (!resultado) {
            if (mysql_field_count(mysql) != 0)
                fallar();
            return;
        }
        struct Liberar
        {
            MYSQL_RES *r;
            ~Liberar() { mysql_free_result(r); }
        } liberar{resultado};
        RowBlock filas;
        filas.columns = int(mysql_num_fields(resultado));
        // A block holds so many rows, or about this many bytes: a few
        // blocks in flight are all the memory a table takes.
        constexpr qsizetype BytesPorBloque = 2 * 1024 * 1024;
        bool sigue = true;
        while (MYSQL_ROW fila = mysql_fetch_row(resultado)) {
            const unsigned long *largos = mysql_fetch_lengths(resultado);
            for (int c = 0; c < filas.columns; ++c)
                filas.append(fila[c], qint64(largos[c]));
            if (++filas.rows >= filasPorBloque || filas.data.size() >= BytesPorBloque) {
                if (!bloque(filas)) {
                    sigue = false;
                    break;
                }
                filas.clear();
            }
        }
        if (sigue && mysql_errno(mysql))
            fallar();
        if (sigue && filas.rows > 0)
            bloque(filas);
    }

    qint64 insertRows(const QString &insert,
                      const std::function<bool(RowBlock &)> &siguiente) override
    {
        std::lock_guard<std::mutex> uso(m_uso);
        MYSQL *mysql = conexion();
        EnCurso enCurso(*this);
        ponerEnCrudo(mysql);
        m_filasAfectadas = 0;
        // MariaDB binds a whole block to one execution (array binding);
        // MySQL has no such call and takes multi-row INSERTs instead.
        const bool enArreglos = m_esMariaDb && mysql_get_server_version(mysql) >= 100200;
        struct Sentencia
        {
            MYSQL_STMT *st = nullptr;
            ~Sentencia()
            {
                if (st)
                    mysql_stmt_close(st);
            }
        } preparada;
        RowBlock filas;
        qint64 total = 0;
        QByteArray texto;
        while (siguiente(filas)) {
            if (filas.rows == 0)
                continue;
            if (m_cancelado)
                throw errorCancelado();
            if (m_interrumpir.exchange(false))
                throw ServerError(QStringLiteral("Query execution was interrupted"), 1317);
            ++m_viajes;
            if (enArreglos) {
                // The first block goes with the statement's prepare, in one
                // round trip; the next ones run it as prepared.
                if (!preparada.st) {
                    preparada.st = mysql_stmt_init(mysql);
                    if (!preparada.st)
                        throw ServerError(QStringLiteral("No hay memoria para una sentencia nueva"));
                    const QByteArray sql = textoDeInsercion(insert, filas.columns);
                    total += ejecutarEnArreglo(preparada.st, filas, &sql);
                } else {
                    total += ejecutarEnArreglo(preparada.st, filas, nullptr);
                }
            } else {
                texto = insert.toUtf8();
                insertarEnTexto(mysql, texto, filas);
                if (mysql_real_query(mysql, texto.constData(),
                                     static_cast<unsigned long>(texto.size())) != 0)
                    fallar();
                total += qint64(mysql_affected_rows(mysql));
            }
            m_filasAfectadas = total;
        }
        return total;
    }

    std::vector<std::unique_ptr<Session>> openParallelSessions(int count) override
    {
        Acceso acceso = accesoActual();
        // Each connects on a thread of its own: the handshakes overlap. A
        // thread the system will not start is one connection fewer.
        std::vector<std::unique_ptr<SesionMariaDb>> hijas(static_cast<size_t>(std::max(count, 0)));
        std::vector<std::thread> hilos;
        for (auto &hija : hijas) {
            try {
                hilos.push_back(iniciarHilo([&] {
                    auto nueva = std::make_unique<SesionMariaDb>(m_serverName);
                    nueva->m_cancelador = m_cancelador;
                    nueva->m_sesiones = m_sesiones;
                    try {
                        nueva->conectar(acceso, false);
                        // Reads of the source then take no locks, and an insert
                        // waits for no gap another tramo's transaction holds.
                        nueva->ejecutar(
                            "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED", nullptr);
                        hija = std::move(nueva);
                    } catch (const std::exception &) {
                        // Refused (the server's connection limit, say): one fewer.
                    }
                }));
            } catch (const std::exception &) {
                break;
            }
        }
        for (std::thread &hilo : hilos)
            hilo.join();
        borrar(acceso.clave);
        std::vector<std::unique_ptr<Session>> abiertas;
        std::lock_guard<std::mutex> cierre(m_hijas->cerrojo);
        for (auto &hija : hijas) {
            if (!hija)
                continue;
            m_hijas->lista.push_back(hija.get());
            hija->m_madre = m_hijas;
            if (m_cancelado)
                hija->cancel();
            abiertas.push_back(std::move(hija));
        }
        return abiertas;
    }

    QString literal(const QString &texto) override
    {
        const QByteArray bytes = texto.toUtf8();
        QByteArray escapado(bytes.size() * 2 + 1, '\0');
        const unsigned long largo =
            mysql_real_escape_string(conexion(), escapado.data(), bytes.constData(), bytes.size());
        escapado.truncate(qsizetype(largo));
        return QLatin1Char('\'') + QString::fromUtf8(escapado) + QLatin1Char('\'');
    }

    bool backslashEscapes() override
    {
        return !(conexion()->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES);
    }

    bool isMariaDb() const override { return m_esMariaDb; }
    bool loadsInBulk() const override { return m_cargaAGranel; }

    Engine::WriteSetLimits writeSetLimits() const override
    {
        const std::shared_ptr<Cancelador> cancelador = m_cancelador;
        return cancelador ? cancelador->limites() : Engine::WriteSetLimits();
    }

    bool cancelled() const override { return m_cancelado; }

    int readBeside(const QByteArray &sql, QueryResultData &datos) override
    {
        const std::shared_ptr<Cancelador> cancelador = m_cancelador;
        if (!cancelador || m_cancelado)
            return -1;
        return cancelador->leer(sql, datos);
    }

private:
    // The first connection decides how every other one of this connect is
    // secured (Destino::Cifrado): verified against the system's authorities
    // unless a certificate was accepted for the server, then exactly that
    // one. Only when the library refuses does the tool read the certificate
    // itself, to tell an unknown one, a changed one and no TLS apart.
    void conectarVerificando(const QString &nombre, Acceso acceso)
    {
        struct AlSalir
        {
            QByteArray &clave;
            ~AlSalir() { borrar(clave); }
        } alSalir{acceso.clave};
        if (!acceso.destino.socket.isEmpty()) {
            conectar(acceso, true);
            anotarAvisoDelEnlace(nombre, {});
            return;
        }
        const ConfianzaTls confianza = confianzaPara(nombre);
        const bool recordado = !confianza.certificado.isEmpty();
        acceso.destino.cifrado =
            recordado ? Destino::Cifrado::Fijado : Destino::Cifrado::Verificado;
        acceso.destino.huellaFijada = recordado ? huellaSha1(confianza.certificado) : QByteArray();
        try {
            conectar(acceso, true);
            anotarAvisoDelEnlace(nombre, {});
            return;
        } catch (const ServerError &error) {
            if (error.NativeCode() != CR_SSL_CONNECTION_ERROR || m_cancelado)
                throw;
            const Sondeo sondeo = sondearTls(acceso.destino, 3);
            if (!sondeo.respondio)
                throw;
            if (!sondeo.ofreceTls) {
                if (confianza.exigirTls)
                    throw ServerError(
                        QStringLiteral("El servidor '%1' no ofrece TLS, y su configuracion lo "
                                       "exige: no se conecta sin cifrar")
                            .arg(nombre),
                        CR_SSL_CONNECTION_ERROR);
                if (recordado)
                    throw ServerError(
                        QStringLiteral("El servidor '%1' ya no ofrece TLS, y se recordaba su "
                                       "certificado (huella SHA-256 %2): no se conecta sin cifrar")
                            .arg(nombre, certificadoDe(confianza.certificado).huella),
                        CR_SSL_CONNECTION_ERROR);
            } else if (sondeo.certificado.der.isEmpty()) {
                throw;
            } else if (recordado) {
                if (sondeo.certificado.der == confianza.certificado)
                    throw; // the same certificate: the refusal was for something else
                throw ServerError(
                    QStringLiteral("El certificado del servidor '%1' cambio: no se conecta.\n\n"
                                   "Se acepto el de huella SHA-256: %2\n\nAhora presenta otro:\n"
                                   "%3\n\nSi el cambio es legitimo, olvide el certificado "
                                   "aceptado (%4) y conecte de nuevo desde la ventana para "
                                   "aceptar el nuevo.")
                        .arg(nombre, certificadoDe(confianza.certificado).huella,
                             CertificadoDesconocidoError::datos(sondeo.certificado),
                             confianza.comoOlvidar.isEmpty()
                                 ? QStringLiteral("en la configuracion del usuario")
                                 : confianza.comoOlvidar),
                    CR_SSL_CONNECTION_ERROR);
            } else {
                throw CertificadoDesconocidoError(nombre, sondeo.certificado,
                                                  motivoDeTls(error.Description()));
            }
        }
        acceso.destino.cifrado = Destino::Cifrado::SinCifrar;
        conectar(acceso, true);
        anotarAvisoDelEnlace(nombre, QStringLiteral("La conexion con el servidor no va cifrada: "
                                                    "el servidor no ofrece TLS"));
    }

    // conCancelador: the connection that stops statements is opened too,
    // beside this one, on a thread of its own so the two handshakes overlap.
    void conectar(const Acceso &acceso, bool conCancelador)
    {
        std::lock_guard<std::mutex> uso(m_uso);
        cerrar();
        std::shared_ptr<Cancelador> cancelador;
        std::thread abriendo;
        if (conCancelador) {
            m_cancelador.reset();
            m_sesiones = std::make_shared<Sesiones>(acceso);
            try {
                abriendo = iniciarHilo([&cancelador, acceso, sesiones = m_sesiones] {
                    cancelador = std::make_shared<Cancelador>(acceso, sesiones);
                });
            } catch (const std::exception &) {
                // Opened after this one, then.
            }
        }
        m_mysql = abrirConexion(acceso.destino, acceso.usuario, acceso.clave, 3);
        if (abriendo.joinable())
            abriendo.join();
        ++m_viajes;
        if (!mysql_errno(m_mysql)) {
            m_sesion = sesionDe(m_mysql);
            m_esMariaDb = mariadb_connection(m_mysql);
            // Older servers, and MySQL, skip unique checks on other paths
            // too (through the change buffer), where no row goes missing.
            m_cargaAGranel = m_esMariaDb && mysql_get_server_version(m_mysql) >= 100600;
            terminarSesionesRecordadas(m_mysql, acceso);
            if (conCancelador && !cancelador)
                cancelador = std::make_shared<Cancelador>(acceso, m_sesiones);
            if (conCancelador)
                m_cancelador = std::move(cancelador);
            // What a cancel needs to reach this connection from another one.
            std::lock_guard<std::mutex> cierre(m_cerrojoCancelar);
            borrar(m_acceso.clave);
            m_acceso = acceso;
            m_hiloDelServidor = m_sesion.hilo;
            return;
        }
        const ServerError error = errorDelServidor();
        cerrar();
        throw error;
    }

    // The login and the server this connection reached, as the connections
    // opened beside it read them.
    Acceso accesoActual()
    {
        std::lock_guard<std::mutex> cierre(m_cerrojoCancelar);
        return m_acceso;
    }

    void cerrar()
    {
        if (m_mysql) {
            if (m_sesiones)
                m_sesiones->cerrar(m_mysql, m_sesion);
            else
                mysql_close(m_mysql);
            m_mysql = nullptr;
            m_sesion = {};
            m_enCrudo = false;
        }
    }

    MYSQL *conexion()
    {
        if (m_cancelado)
            throw errorCancelado();
        if (!m_mysql)
            throw ServerError(QStringLiteral("No hay conexion con el servidor"));
        return m_mysql;
    }

    // The library's error, in its own words.
    ServerError errorDelServidor() const
    {
        return ServerError(QString::fromUtf8(mysql_error(m_mysql)), int(mysql_errno(m_mysql)));
    }

    // Throws the library's error of a statement; a connection it says is
    // gone as such.
    [[noreturn]] void fallar()
    {
        anotarSiSePerdio();
        if (esPerdida(mysql_errno(m_mysql)))
            throw ConexionPerdidaError(errorDelServidor().Description(), int(mysql_errno(m_mysql)));
        throw errorDelServidor();
    }

    // A connection the library says is gone is told to the sessions of its connect.
    void anotarSiSePerdio()
    {
        if (esPerdida(mysql_errno(m_mysql)) && m_sesion.hilo != 0)
            m_sesiones->perdida(m_sesion);
    }

    // A statement under way, as ejecutar marks it: an interrupt or a cancel
    // then reaches it on the server, and one that came first stops it here.
    struct EnCurso
    {
        SesionMariaDb &s;
        explicit EnCurso(SesionMariaDb &sesion) : s(sesion)
        {
            ++s.m_sentencia;
            s.m_enCurso = true;
            if (s.m_cancelado) {
                s.m_enCurso = false;
                throw errorCancelado();
            }
            if (s.m_interrumpir.exchange(false)) {
                s.m_enCurso = false;
                throw ServerError(QStringLiteral("Query execution was interrupted"), 1317);
            }
        }
        ~EnCurso() { s.m_enCurso = false; }
    };

    // Values as the server stores them, TIMESTAMP in UTC: rows are read and
    // written so. The connection stays so from one table to the next while
    // only rows and transaction control go through it (a connection that
    // only carries rows pays for it once); any other statement first sets
    // back the connection's character set and time zone, in the same round
    // trip. The client's own character set stays utf8mb4: no value is
    // escaped while it lasts but as bytes (_binary literals).
    static constexpr const char *EnCrudo =
        "SET NAMES binary, @orvel_zona = @@session.time_zone, time_zone = '+00:00'";
    static constexpr const char *Devuelto = "SET NAMES utf8mb4, time_zone = @orvel_zona";

    void ponerEnCrudo(MYSQL *mysql)
    {
        if (m_enCrudo)
            return;
        ++m_viajes;
        if (mysql_query(mysql, EnCrudo) != 0)
            fallar();
        m_enCrudo = true;
    }

    void devolverAjustes(MYSQL *mysql)
    {
        if (!m_enCrudo)
            return;
        ++m_viajes;
        if (mysql_query(mysql, Devuelto) != 0)
            fallar();
        m_enCrudo = false;
    }

    // Statements that read and write no value: they run alike either way.
    static bool sinValores(const QByteArray &sql)
    {
        const QByteArray s = sql.trimmed().toUpper();
        return s == "START TRANSACTION" || s == "BEGIN" || s == "COMMIT" || s == "ROLLBACK";
    }

    static QByteArray textoDeInsercion(const QString &insert, int columnas)
    {
        QByteArray sql = insert.toUtf8() + " (";
        for (int c = 0; c < columnas; ++c)
            sql += c ? ",?" : "?";
        sql += ')';
        return sql;
    }

    // preparar: the statement's text, sent with the block where the
    // statement is not prepared yet; a failed prepare tells its own error.
    qint64 ejecutarEnArreglo(MYSQL_STMT *st, const RowBlock &filas, const QByteArray *preparar)
    {
        const size_t n = size_t(filas.rows);
        const int columnas = filas.columns;
        std::vector<const char *> valores(n * size_t(columnas));
        std::vector<unsigned long> largos(n * size_t(columnas));
        std::vector<char> indicadores(n * size_t(columnas));
        std::vector<MYSQL_BIND> enlaces(static_cast<size_t>(columnas));
        std::memset(enlaces.data(), 0, enlaces.size() * sizeof(MYSQL_BIND));
        for (int c = 0; c < columnas; ++c) {
            const size_t desde = size_t(c) * n;
            for (size_t f = 0; f < n; ++f) {
                const bool nulo = filas.isNull(qint64(f), c);
                valores[desde + f] = nulo ? "" : filas.value(qint64(f), c);
                largos[desde + f] = nulo ? 0 : static_cast<unsigned long>(filas.size(qint64(f), c));
                indicadores[desde + f] = nulo ? STMT_INDICATOR_NULL : STMT_INDICATOR_NONE;
            }
            // Strings over a binary connection: every value reaches its
            // column as its bytes, converted by the column alone.
            enlaces[size_t(c)].buffer_type = MYSQL_TYPE_STRING;
            enlaces[size_t(c)].buffer = valores.data() + desde;
            enlaces[size_t(c)].length = largos.data() + desde;
            enlaces[size_t(c)].u.indicator = indicadores.data() + desde;
        }
        unsigned int tamano = static_cast<unsigned int>(n);
        unsigned int parametros = static_cast<unsigned int>(columnas);
        if (mysql_stmt_attr_set(st, STMT_ATTR_ARRAY_SIZE, &tamano) ||
            (preparar && mysql_stmt_attr_set(st, STMT_ATTR_PREBIND_PARAMS, &parametros)) ||
            mysql_stmt_bind_param(st, enlaces.data()) ||
            (preparar ? mariadb_stmt_execute_direct(st, preparar->constData(), preparar->size())
                      : mysql_stmt_execute(st)))
            fallarCon(mysql_stmt_errno(st), QString::fromUtf8(mysql_stmt_error(st)));
        return qint64(mysql_stmt_affected_rows(st));
    }

    static void insertarEnTexto(MYSQL *mysql, QByteArray &texto, const RowBlock &filas)
    {
        QByteArray escapado;
        for (qint64 f = 0; f < filas.rows; ++f) {
            texto += f ? ",(" : " (";
            for (int c = 0; c < filas.columns; ++c) {
                if (c)
                    texto += ',';
                if (filas.isNull(f, c)) {
                    texto += "NULL";
                    continue;
                }
                escapado.resize(qsizetype(filas.size(f, c) * 2 + 1));
                const unsigned long largo =
                    mysql_real_escape_string(mysql, escapado.data(), filas.value(f, c),
                                             static_cast<unsigned long>(filas.size(f, c)));
                texto += "_binary'";
                texto.append(escapado.constData(), qsizetype(largo));
                texto += '\'';
            }
            texto += ')';
        }
    }

    // A statement's error, told as fallar tells the connection's.
    [[noreturn]] void fallarCon(unsigned int numero, const QString &texto)
    {
        if (esPerdida(numero)) {
            if (m_sesion.hilo != 0)
                m_sesiones->perdida(m_sesion);
            throw ConexionPerdidaError(texto, int(numero));
        }
        throw ServerError(texto, int(numero));
    }

    // Sends a text of one or more statements and walks every result: the
    // first statement that fails throws with the server's message, so no
    // error of a later statement is lost. The first result set is kept.
    void ejecutar(const QByteArray &sql, QueryResultData *datos,
                  std::vector<QueryResultData> *todos = nullptr)
    {
        std::lock_guard<std::mutex> uso(m_uso);
        MYSQL *mysql = conexion();
        // Marked as under way before the cancel and the interrupt are looked
        // at: either of them then finds the statement running or is found
        // here first.
        ++m_sentencia;
        m_enCurso = true;
        struct Terminado
        {
            std::atomic<bool> &enCurso;
            ~Terminado() { enCurso = false; }
        } terminado{m_enCurso};
        if (m_cancelado)
            throw errorCancelado();
        if (m_interrumpir.exchange(false))
            throw ServerError(QStringLiteral("Query execution was interrupted"), 1317);
        ++m_viajes;
        m_filasAfectadas = 0;
        const bool devolver = m_enCrudo && !sinValores(sql);
        const QByteArray texto = devolver ? QByteArray(Devuelto) + ";\n" + sql : sql;
        if (mysql_real_query(mysql, texto.constData(), static_cast<unsigned long>(texto.size())) !=
            0)
            fallar();
        if (devolver) {
            m_enCrudo = false;
            if (mysql_next_result(mysql) > 0)
                fallar();
        }
        bool guardado = false;
        for (;;) {
            MYSQL_RES *resultado = mysql_store_result(mysql);
            if (resultado) {
                if (datos && !guardado) {
                    leerResultado(resultado, *datos);
                    guardado = true;
                }
                if (todos) {
                    todos->emplace_back();
                    leerResultado(resultado, todos->back());
                }
                mysql_free_result(resultado);
            } else if (mysql_field_count(mysql) != 0) {
                fallar();
            } else {
                const my_ulonglong filas = mysql_affected_rows(mysql);
                if (filas != static_cast<my_ulonglong>(-1))
                    m_filasAfectadas += qint64(filas);
            }
            const int estado = mysql_next_result(mysql);
            if (estado < 0)
                break;
            if (estado > 0)
                fallar();
        }
    }

    static void leerResultado(MYSQL_RES *resultado, QueryResultData &datos)
    {
        const unsigned int campos = mysql_num_fields(resultado);
        const MYSQL_FIELD *definiciones = mysql_fetch_fields(resultado);
        for (unsigned int c = 0; c < campos; ++c)
            datos.columns.append(
                QString::fromUtf8(definiciones[c].name, definiciones[c].name_length));
        datos.rows.reserve(size_t(mysql_num_rows(resultado)));
        while (MYSQL_ROW fila = mysql_fetch_row(resultado)) {
            const unsigned long *largos = mysql_fetch_lengths(resultado);
            QStringList valores;
            valores.reserve(campos);
            for (unsigned int c = 0; c < campos; ++c)
                valores.append(fila[c] ? QString::fromUtf8(fila[c], qsizetype(largos[c]))
                                       : QString());
            datos.rows.push_back(std::move(valores));
        }
    }

    // The sessions opened beside this one, cancelled with it.
    struct Hijas
    {
        std::mutex cerrojo;
        std::vector<SesionMariaDb *> lista;
    };

    QString m_serverName;
    std::shared_ptr<Hijas> m_hijas = std::make_shared<Hijas>();
    std::shared_ptr<Hijas> m_madre; // of the session that opened this one
    MYSQL *m_mysql = nullptr;
    std::atomic<bool> m_enCurso{false};
    std::atomic<quint64> m_sentencia{0}; // statements begun, so an interrupt knows its own
    std::atomic<bool> m_cancelado{false};
    std::atomic<bool> m_interrumpir{false};
    std::mutex m_uso; // held by the statement using the connection
    // Shared with the sessions opened beside.
    std::shared_ptr<Cancelador> m_cancelador;
    std::shared_ptr<Sesiones> m_sesiones;
    Sesion m_sesion;
    mutable std::mutex m_cerrojoCancelar;
    Acceso m_acceso;
    unsigned long m_hiloDelServidor = 0;
    qint64 m_viajes = 0;
    bool m_enCrudo = false; // the connection reads and writes values as stored
    bool m_esMariaDb = true;     // the server is MariaDB (not MySQL)
    bool m_cargaAGranel = false; // the server loads an empty table in bulk
    qint64 m_filasAfectadas = 0; // by the last statement sent
};

} // namespace

std::unique_ptr<MariaDbSession> createMariaDbSession(const QString &serverName)
{
    return std::make_unique<SesionMariaDb>(serverName);
}

} // namespace mariadb
