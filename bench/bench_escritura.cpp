// How fast rows read from one MariaDB server are written into another by
// each of the client library's ways: LOAD DATA LOCAL INFILE fed from memory
// (local-infile callbacks), array binding (bulk execute) and multi-row
// INSERTs. The reader streams the source (mysql_use_result) on a thread of
// its own into a bounded queue of blocks; the writer takes them on another.
//
//   bench_escritura SOCKET_ORIGEN SOCKET_DESTINO [FILAS] [carga|arreglos|insert...]
//
// Both servers are reached as root through their sockets (the private
// servers of scripts/private-server.sh). The table has the shape of the
// copy-speed measures the server-side copy was judged by: INT key, INT,
// VARCHAR(60), DATETIME, DECIMAL(12,2). docs/llenado.md keeps the results.
#include <mysql.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A batch of rows stored flat: row f, column c is entry f * Columnas + c of inicio, largo and
// nulo, so row 2, column 3 is entry 13. The bytes sit in datos with no separators and can only be
// cut apart through inicio and largo.
struct Bloque
{
    std::string datos;          // the values, one after another
    std::vector<size_t> inicio; // of each value in datos
    std::vector<unsigned long> largo;
    std::vector<char> nulo;
    size_t filas = 0;
};

// Bounded hand-over between one reading and one writing thread. The same condition variable serves
// both waits, for room and for data, so each change notifies all and each waiter rechecks its own
// predicate.
class Cola
{
public:
    void poner(Bloque b)
    {
        std::unique_lock<std::mutex> c(m);
        // Holds the reader back once 4 blocks wait, so a slow writer caps memory at 16384 queued
        // rows whatever the table's size.
        hay.wait(c, [&] { return q.size() < 4; });
        q.push_back(std::move(b));
        hay.notify_all();
    }
    bool tomar(Bloque &b)
    {
        std::unique_lock<std::mutex> c(m);
        // The end mark alone does not stop the writer: blocks still queued are handed out first,
        // and false comes only once the queue is empty too.
        hay.wait(c, [&] { return !q.empty() || fin; });
        if (q.empty())
            return false;
        b = std::move(q.front());
        q.pop_front();
        hay.notify_all();
        return true;
    }
    void terminar()
    {
        std::lock_guard<std::mutex> c(m);
        fin = true;
        hay.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable hay;
    std::deque<Bloque> q;
    bool fin = false;
};

// The options must be set between mysql_init and the connect to take effect. Multiple statements
// are enabled because main sends its DROP, CREATE DATABASE and CREATE TABLE in one string.
MYSQL *abrir(const char *socket)
{
    MYSQL *m = mysql_init(nullptr);
    const my_bool si = 1;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &si);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, nullptr, "root", nullptr, nullptr, 0, socket,
                            CLIENT_MULTI_STATEMENTS | CLIENT_LOCAL_FILES)) {
        std::fprintf(stderr, "%s\n", mysql_error(m));
        std::exit(1);
    }
    return m;
}

void sql(MYSQL *m, const std::string &s)
{
    if (mysql_real_query(m, s.data(), s.size())) {
        std::fprintf(stderr, "%s\n", mysql_error(m));
        std::exit(1);
    }
    // Every statement in the string yields its own result, and the connection takes no new command
    // until all are consumed. mysql_store_result gives null for statements without rows, hence the
    // inner test.
    do {
        if (MYSQL_RES *r = mysql_store_result(m))
            mysql_free_result(r);
    } while (mysql_next_result(m) == 0);
}

constexpr unsigned Columnas = 5;
// Also the number of rows in each bulk execute and each multi-row INSERT. Raising it lengthens the
// INSERT text, which must fit in the server's max_allowed_packet.
constexpr size_t FilasPorBloque = 4096;

// Runs on the reader's thread. The result is streamed, so this connection can serve nothing else
// until the last row has been fetched.
void leer(MYSQL *m, Cola &cola)
{
    sql(m, "SET NAMES binary");
    const std::string s = "SELECT id, n, t, f, d FROM orvel_escritura.t";
    mysql_real_query(m, s.data(), s.size());
    MYSQL_RES *r = mysql_use_result(m);
    Bloque b;
    while (MYSQL_ROW fila = mysql_fetch_row(r)) {
        const unsigned long *l = mysql_fetch_lengths(r);
        for (unsigned c = 0; c < Columnas; ++c) {
            // Taken before the append, so it is where this value begins. The first row's values
            // (1, 7, a text of 26 bytes, a date of 19, 0.01) start at 0, 1, 2, 28 and 47.
            b.inicio.push_back(b.datos.size());
            b.largo.push_back(l[c]);
            // A NULL and an empty string both have length 0 and add no bytes; only this flag tells
            // them apart.
            b.nulo.push_back(fila[c] == nullptr);
            if (fila[c])
                b.datos.append(fila[c], l[c]);
        }
        if (++b.filas == FilasPorBloque) {
            cola.poner(std::move(b));
            // Moving leaves the plain counter filas at 4096, so the block has to be replaced
            // before it is filled again.
            b = Bloque();
        }
    }
    mysql_free_result(r);
    // The last, partial block: 1000000 rows make 244 full blocks and one of 576.
    if (b.filas)
        cola.poner(std::move(b));
    // Must follow the last poner; without it the writer would wait forever on an empty queue.
    cola.terminar();
}

// LOAD DATA LOCAL: the callbacks hand the server the blocks, escaped.
struct Alimento
{
    Cola *cola;
    std::string pendiente;
    // First byte of pendiente not yet handed over. Equal to its size means the text is used up,
    // which also holds at the start, when both are 0.
    size_t desde = 0;
};

// Escapes what the LOAD DATA clauses in cargar give a meaning to: a raw tab would split a field
// and a raw newline a row. Doubling the backslash also keeps a text of backslash and N from being
// read as NULL.
void escapar(std::string &a, const char *v, unsigned long n)
{
    for (unsigned long i = 0; i < n; ++i) {
        const char c = v[i];
        switch (c) {
        case '\\':
            a += "\\\\";
            break;
        case '\t':
            a += "\\t";
            break;
        case '\n':
            a += "\\n";
            break;
        case '\0':
            a += "\\0";
            break;
        default:
            a += c;
        }
    }
}

void cargar(MYSQL *m, Cola &cola)
{
    Alimento alimento{&cola, {}, 0};
    // The client library calls these while the LOAD DATA below runs, on this same thread. The
    // first ignores the file name and passes on the address of alimento, a local that must outlive
    // that statement.
    mysql_set_local_infile_handler(
        m,
        [](void **ptr, const char *, void *ud) -> int {
            *ptr = ud;
            return 0;
        },
        [](void *ptr, char *buf, unsigned int len) -> int {
            auto *a = static_cast<Alimento *>(ptr);
            while (a->desde == a->pendiente.size()) {
                Bloque b;
                // Returning 0 bytes tells the client the data has ended.
                if (!a->cola->tomar(b))
                    return 0;
                a->pendiente.clear();
                a->desde = 0;
                for (size_t f = 0; f < b.filas; ++f)
                    for (unsigned c = 0; c < Columnas; ++c) {
                        const size_t k = f * Columnas + c;
                        if (b.nulo[k])
                            a->pendiente += "\\N";
                        else
                            escapar(a->pendiente, b.datos.data() + b.inicio[k], b.largo[k]);
                        a->pendiente += c + 1 == Columnas ? '\n' : '\t';
                    }
            }
            // A block's text is usually longer than the buffer offered, so it leaves in pieces
            // across calls, with desde keeping the place.
            const size_t n = std::min<size_t>(len, a->pendiente.size() - a->desde);
            std::memcpy(buf, a->pendiente.data() + a->desde, n);
            a->desde += n;
            return int(n);
        },
        [](void *) {}, [](void *, char *, unsigned int) -> int { return 0; }, &alimento);
    sql(m, "SET NAMES binary");
    sql(m,
        "LOAD DATA LOCAL INFILE 'filas' INTO TABLE orvel_escritura.t CHARACTER SET binary "
        "FIELDS TERMINATED BY '\\t' ESCAPED BY '\\\\' LINES TERMINATED BY '\\n' (id, n, t, f, d)");
}

void arreglos(MYSQL *m, Cola &cola)
{
    sql(m, "SET NAMES binary");
    MYSQL_STMT *st = mysql_stmt_init(m);
    const std::string s = "INSERT INTO orvel_escritura.t (id, n, t, f, d) VALUES (?, ?, ?, ?, ?)";
    if (mysql_stmt_prepare(st, s.data(), s.size())) {
        std::fprintf(stderr, "%s\n", mysql_stmt_error(st));
        std::exit(1);
    }
    Bloque b;
    while (cola.tomar(b)) {
        // Array binding takes one array per column, so the block's row order is turned into column
        // order here. The pointers lead into b.datos, which must stay untouched until the execute
        // returns.
        std::vector<std::vector<char *>> punteros(Columnas, std::vector<char *>(b.filas));
        std::vector<std::vector<unsigned long>> largos(Columnas,
                                                       std::vector<unsigned long>(b.filas));
        std::vector<std::vector<char>> indicadores(Columnas, std::vector<char>(b.filas));
        for (size_t f = 0; f < b.filas; ++f)
            for (unsigned c = 0; c < Columnas; ++c) {
                const size_t k = f * Columnas + c;
                punteros[c][f] = b.datos.data() + b.inicio[k];
                largos[c][f] = b.largo[k];
                indicadores[c][f] = b.nulo[k] ? STMT_INDICATOR_NULL : STMT_INDICATOR_NONE;
            }
        MYSQL_BIND bind[Columnas];
        std::memset(bind, 0, sizeof bind);
        for (unsigned c = 0; c < Columnas; ++c) {
            bind[c].buffer_type = MYSQL_TYPE_STRING;
            bind[c].buffer = punteros[c].data();
            bind[c].length = largos[c].data();
            bind[c].u.indicator = indicadores[c].data();
        }
        unsigned int filas = unsigned(b.filas);
        // Set for each block, since the last one may hold fewer rows.
        mysql_stmt_attr_set(st, STMT_ATTR_ARRAY_SIZE, &filas);
        if (mysql_stmt_bind_param(st, bind) || mysql_stmt_execute(st)) {
            std::fprintf(stderr, "%s\n", mysql_stmt_error(st));
            std::exit(1);
        }
    }
    mysql_stmt_close(st);
}

void insertar(MYSQL *m, Cola &cola)
{
    sql(m, "SET NAMES binary");
    Bloque b;
    std::string s;
    std::string esc;
    while (cola.tomar(b)) {
        s = "INSERT INTO orvel_escritura.t (id, n, t, f, d) VALUES ";
        for (size_t f = 0; f < b.filas; ++f) {
            s += f ? ",(" : "(";
            for (unsigned c = 0; c < Columnas; ++c) {
                const size_t k = f * Columnas + c;
                if (c)
                    s += ',';
                if (b.nulo[k]) {
                    s += "NULL";
                    continue;
                }
                // Room for the worst case mysql_real_escape_string asks for, every byte doubled
                // plus a terminator: 4 bytes need 9.
                esc.resize(b.largo[k] * 2 + 1);
                const unsigned long n = mysql_real_escape_string(
                    m, esc.data(), b.datos.data() + b.inicio[k], b.largo[k]);
                s += '\'';
                s.append(esc.data(), n);
                s += '\'';
            }
            s += ')';
        }
        if (mysql_real_query(m, s.data(), s.size())) {
            std::fprintf(stderr, "%s\n", mysql_error(m));
            std::exit(1);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "uso: %s SOCKET_ORIGEN SOCKET_DESTINO [FILAS] [carga|arreglos|insert...]\n",
                     argv[0]);
        return 2;
    }
    const long filas = argc > 3 ? std::atol(argv[3]) : 1000000;
    std::vector<std::string> formas;
    for (int i = 4; i < argc; ++i)
        formas.push_back(argv[i]);
    if (formas.empty())
        formas = {"carga", "arreglos", "insert"};
    MYSQL *o = abrir(argv[1]);
    sql(o, "DROP DATABASE IF EXISTS orvel_escritura; CREATE DATABASE orvel_escritura; CREATE TABLE "
           "orvel_escritura.t (id INT PRIMARY KEY, "
           "n INT, t VARCHAR(60), f DATETIME, d DECIMAL(12,2)) ENGINE=InnoDB");
    // seq_1_to_N is a table the Sequence engine makes up on demand, qualified because no default
    // database is selected. For seq 150000, n is 1050000 % 1000003 = 49997.
    sql(o,
        "INSERT INTO orvel_escritura.t SELECT seq, seq * 7 % 1000003, CONCAT('fila numero ', seq, "
        "' de la "
        "prueba'), '2020-01-01' + INTERVAL seq SECOND, seq / 100 FROM orvel_escritura.seq_1_to_" +
            std::to_string(filas));
    for (const std::string &forma : formas) {
        MYSQL *lector = abrir(argv[1]);
        MYSQL *d = abrir(argv[2]);
        // Each way starts from an empty table, recreated before the clock starts. The two sockets
        // must lead to different servers, as this drops the database of the same name that the
        // reader is about to read.
        sql(d, "DROP DATABASE IF EXISTS orvel_escritura; CREATE DATABASE orvel_escritura; CREATE "
               "TABLE orvel_escritura.t (id INT PRIMARY KEY, "
               "n INT, t VARCHAR(60), f DATETIME, d DECIMAL(12,2)) ENGINE=InnoDB");
        Cola cola;
        const auto t0 = std::chrono::steady_clock::now();
        std::thread lee([&] { leer(lector, cola); });
        // One transaction for the whole load, so the ways are not charged a commit per statement;
        // the COMMIT itself falls within the measured time.
        sql(d, "START TRANSACTION");
        if (forma == "carga")
            cargar(d, cola);
        else if (forma == "arreglos")
            arreglos(d, cola);
        else
            insertar(d, cola);
        sql(d, "COMMIT");
        // The thread uses lector and cola by reference, so it must end before the connection is
        // closed and the queue goes out of scope.
        lee.join();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%-9s %ld filas  %.2f s  %.0f filas/s\n", forma.c_str(), filas, s, filas / s);
        mysql_close(lector);
        mysql_close(d);
    }
    mysql_close(o);
    return 0;
}
