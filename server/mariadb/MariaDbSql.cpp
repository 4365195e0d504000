/*
 * Builds and reads SQL text for a MariaDB/MySQL server, working on strings alone and leaving their
 * execution to the caller. One group quotes names and composes statements; another reads text. For
 * the shallow questions, a small scanner reduces a batch to the leading words of its statements;
 * for rewriting scripts, piezas() cuts the text into pieces with their positions, and the helpers
 * after it walk those pieces and splice the original by offset. Permisos feeds the lines of SHOW
 * GRANTS through the same pieces once, in its constructor, and its queries then fall from global
 * to database to table or routine.
 */
#include "MariaDbSql.h"

#include "MariaDbEngine.h"

#include <QCryptographicHash>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace mariadb {

QString quoteIdentifier(const QString &name)
{
    // A backtick inside the name is doubled so that it cannot close the quoting: a`b comes out as
    // `a``b`.
    QString nombre = name;
    nombre.replace(QLatin1Char('`'), QLatin1String("``"));
    return QLatin1Char('`') + nombre + QLatin1Char('`');
}

namespace {

// The name is the prefix, the class letter and the first 32 hexadecimal digits (128 bits) of the
// SHA-256 of the table's UTF-8 name. Its length therefore does not grow with the table's name, and
// the same table gives the same result on each call. The class letter keeps the names of
// nombreGemela and nombreRelevada apart for one table.
QString conDigesto(const QString &clase, const QString &tabla)
{
    return prefijoGemelas + clase +
           QString::fromLatin1(
               QCryptographicHash::hash(tabla.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

} // namespace

QString nombreGemela(const QString &tabla)
{
    return conDigesto(QStringLiteral("g"), tabla);
}

QString nombreRelevada(const QString &tabla)
{
    return conDigesto(QStringLiteral("v"), tabla);
}

QString qualifiedTable(const QString &database, const TableInfo &table)
{
    return quoteIdentifier(database) + QLatin1Char('.') + quoteIdentifier(table.name);
}

// Compares in any letter case, so INFORMATION_SCHEMA is recognised as well.
bool esBaseDelSistema(const QString &base)
{
    static const QStringList sistema = {
        QStringLiteral("information_schema"), QStringLiteral("mysql"),
        QStringLiteral("performance_schema"), QStringLiteral("sys")};
    return sistema.contains(base, Qt::CaseInsensitive);
}

// Looks for the name as a whole word, in any letter case, both as it is and with its backticks
// doubled. This is a plain text search: a mention in a literal or a comment counts too. With the
// name t1, "`t1`" matches, because a backtick is no name character, while "t10" does not, because
// a 0 follows.
bool nombrado(const QString &texto, const QString &nombre)
{
    const auto deNombre = [](QChar c) {
        return c.isLetterOrNumber() || c == u'_' || c == u'$';
    };
    QString citado = nombre;
    citado.replace(QLatin1Char('`'), QLatin1String("``"));
    for (const QString &forma : {nombre, citado}) {
        // An empty form would be found at every position, so it is passed over.
        if (forma.isEmpty())
            continue;
        // After a rejected match the search resumes one character on, not after the match, so
        // overlapping occurrences are tried as well.
        for (qsizetype i = texto.indexOf(forma, 0, Qt::CaseInsensitive); i >= 0;
             i = texto.indexOf(forma, i + 1, Qt::CaseInsensitive)) {
            const qsizetype fin = i + forma.size();
            if ((i == 0 || !deNombre(texto.at(i - 1))) &&
                (fin >= texto.size() || !deNombre(texto.at(fin))))
                return true;
        }
    }
    return false;
}

QList<QPair<QString, QString>> palabrasIniciales(const QString &batch, bool barraInvertida)
{
    QList<QPair<QString, QString>> resultado;
    QStringList palabras;
    bool sinPalabras = true;
    QString actual;
    const qsizetype n = batch.size();
    auto cerrarPalabra = [&] {
        if (!actual.isEmpty()) {
            if (palabras.size() < 2)
                palabras.append(actual.toUpper());
            actual.clear();
        }
    };
    auto cerrarSentencia = [&] {
        cerrarPalabra();
        // A statement without words, such as the gap in ";;" or a lone comment, leaves no entry.
        if (!palabras.isEmpty())
            resultado.append({palabras.value(0), palabras.value(1)});
        palabras.clear();
        sinPalabras = true;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = batch.at(i);
        // At the end of the text this is a null character, which equals none of the signs it is
        // compared with.
        const QChar sig = i + 1 < n ? batch.at(i + 1) : QChar();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            cerrarPalabra();
            if (palabras.size() < 2)
                palabras.append(c == QLatin1Char('`') ? QStringLiteral("`") : QStringLiteral("?"));
            sinPalabras = false;
            for (++i; i < n; ++i) {
                const QChar d = batch.at(i);
                // A backslash hides the next character, so an escaped quote does not end the
                // literal. Inside backticks it is an ordinary character in either SQL mode.
                if (barraInvertida && c != QLatin1Char('`') && d == QLatin1Char('\\')) {
                    ++i;
                } else if (d == c) {
                    if (i + 1 < n && batch.at(i + 1) == c)
                        ++i; // doubled quote inside the literal
                    else
                        break;
                }
            }
        } else if (c == QLatin1Char('#') || (c == QLatin1Char('-') && sig == QLatin1Char('-') &&
                                             (i + 2 >= n || batch.at(i + 2).isSpace()))) {
            cerrarPalabra();
            while (i < n && batch.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && sig == QLatin1Char('*')) {
            cerrarPalabra();
            // The server may run the contents of such a comment. They are skipped here, but the
            // "?" left in their place tells efectoDe that something unknown stands there.
            const bool ejecutable = i + 2 < n && (batch.at(i + 2) == QLatin1Char('!') ||
                                                  batch.at(i + 2) == QLatin1Char('M'));
            if (ejecutable && palabras.size() < 2)
                palabras.append(QStringLiteral("?"));
            const qsizetype fin = batch.indexOf(QLatin1String("*/"), i + 2);
            // Leaves i on the closing slash, which the loop's own increment then passes. A comment
            // that is not closed takes the rest of the text.
            i = fin < 0 ? n : fin + 1;
        } else if (c == QLatin1Char(';')) {
            cerrarSentencia();
        } else if (c.isLetterOrNumber() || c == QLatin1Char('_')) {
            actual.append(c);
            sinPalabras = false;
        } else {
            cerrarPalabra();
            // A statement that opens with a sign cannot be told by its first word: "(SELECT 1)"
            // gives {?, SELECT}.
            if (!c.isSpace() && palabras.isEmpty())
                palabras.append(QStringLiteral("?"));
        }
    }
    // The last statement needs no semicolon.
    cerrarSentencia();
    Q_UNUSED(sinPalabras);
    return resultado;
}

// Each flag moves one way only, so a single statement is enough to mark the whole batch. The words
// in inocuas have to be in upper case, as palabrasIniciales returns them.
Efecto efectoDe(const QString &texto, const QSet<QString> &inocuas, bool barraInvertida)
{
    Efecto efecto;
    for (const auto &[primera, segunda] : palabrasIniciales(texto, barraInvertida)) {
        // SET STATEMENT ... FOR carries another statement whose own words are not among the two
        // looked at, so it is not harmless even where SET is.
        if (!inocuas.contains(primera) ||
            (primera == QLatin1String("SET") && segunda == QLatin1String("STATEMENT")))
            efecto.soloFilas = false;
        // Only a USE, or the drop of a database (the current one may be it),
        // leaves another current database; a statement whose words cannot be
        // told might be either. A table's drop leaves it where it was, so a
        // table's script does not cost a change of database before the next.
        if (primera == QLatin1String("USE") || primera == QLatin1String("?") ||
            (primera == QLatin1String("DROP") &&
             (segunda == QLatin1String("DATABASE") || segunda == QLatin1String("SCHEMA") ||
              segunda == QLatin1String("?"))))
            efecto.cambiaBase = true;
    }
    return efecto;
}

// Composes a condition that is true when some child row (h) has all its key columns set and no
// match in the parent (m). One null column exempts a row, as in the server's own check. For (a, b)
// referring to (x, y), the inner query compares m.`x` = h.`a` AND m.`y` = h.`b`. The table names
// hija and madre go in as given, so they must arrive quoted; the columns are quoted here.
QString hayHuerfanas(const QString &hija, const QStringList &columnas, const QString &madre,
                     const QStringList &referidas, const QString &entre)
{
    QStringList puestas, iguales;
    for (qsizetype i = 0; i < columnas.size() && i < referidas.size(); ++i) {
        const QString columna = QStringLiteral("h.") + quoteIdentifier(columnas.at(i));
        puestas << columna + QStringLiteral(" IS NOT NULL");
        iguales << QStringLiteral("m.") + quoteIdentifier(referidas.at(i)) + QStringLiteral(" = ") +
                       columna;
    }
    // The parentheses keep an OR inside the caller's condition from loosening the null tests
    // joined to it by AND.
    if (!entre.isEmpty())
        puestas << QStringLiteral("(") + entre + QStringLiteral(")");
    // The four texts are replaced in one call, so a name that contains something like %2 is not
    // expanded again.
    return QStringLiteral("EXISTS (SELECT 1 FROM %1 AS h WHERE %2 AND NOT EXISTS (SELECT 1 FROM "
                          "%3 AS m WHERE %4))")
        .arg(hija, puestas.join(QStringLiteral(" AND ")), madre,
             iguales.join(QStringLiteral(" AND ")));
}

// Returns an anonymous block, a MariaDB form, that raises error 1452 with SQLSTATE 23000 if an
// orphan row exists and otherwise does nothing. The child table goes unqualified, so its database
// must be the current one when the block runs.
QString verifyForeignKey(const ForeignKeyInfo &key)
{
    // Switching the checks back on does not look at the rows already
    // there: a row whose key columns are all set and find no row in the
    // referenced table fails as the server's own check would have.
    QStringList hijas, madres;
    for (const QString &c : key.columns)
        hijas << quoteIdentifier(c);
    for (const QString &c : key.referencedColumns)
        madres << quoteIdentifier(c);
    // Without a referenced database the parent is left unqualified too, and is looked up in the
    // current database.
    const QString madre =
        key.referencedDatabase.isEmpty()
            ? quoteIdentifier(key.referenced.name)
            : qualifiedTable(key.referencedDatabase, key.referenced);
    // The text is cut to 512 so that it fits the VARCHAR(512) variable the block declares for it.
    const QString mensaje =
        QStringLiteral("Cannot add or update a child row: a foreign key constraint fails "
                       "(%1, CONSTRAINT %2 FOREIGN KEY (%3) REFERENCES %4 (%5))")
            .arg(quoteIdentifier(key.table.name), quoteIdentifier(key.name),
                 hijas.join(QStringLiteral(", ")), madre, madres.join(QStringLiteral(", ")))
            .left(512);
    // The message travels as hexadecimal, so no name inside it can end the literal.
    return QStringLiteral("BEGIN NOT ATOMIC\n"
                          "  DECLARE mensaje VARCHAR(512) DEFAULT CONVERT(X'%2' USING utf8mb4);\n"
                          "  IF %1 THEN\n"
                          "    SIGNAL SQLSTATE '23000' SET MYSQL_ERRNO = 1452, "
                          "MESSAGE_TEXT = mensaje;\n"
                          "  END IF;\n"
                          "END")
        .arg(hayHuerfanas(quoteIdentifier(key.table.name), key.columns, madre,
                          key.referencedColumns),
             QString::fromLatin1(mensaje.toUtf8().toHex()));
}

} // namespace mariadb

namespace {

// QString has no conversion from 128 bits. Negative values fit the signed type and the others the
// unsigned one, given that they lie between two ends that rangosDeLlave read from 64-bit text.
QString enTexto(__int128 valor)
{
    return valor < 0 ? QString::number(qint64(valor)) : QString::number(quint64(valor));
}

} // namespace

// Splits an integer key into at most partes conditions that do not overlap. From 1 to 10 in 3
// parts there are 10 values, the limits are 1 + 10/3 = 4 and 1 + 20/3 = 7, and the conditions are
// "< 4", ">= 4 AND < 7" and ">= 7". The list is empty when there is nothing to split. A NULL
// satisfies none of the conditions, so the column must not hold any; its name is inserted as
// given.
QStringList rangosDeLlave(const QString &columna, const QString &minimo, const QString &maximo,
                          qint64 partes)
{
    bool bien = false;
    __int128 desde = 0, hasta = 0;
    // The sign picks the parser: signed for negatives, unsigned for the rest, so that the upper
    // half of BIGINT UNSIGNED is read too. Text that is no integer, an empty one included, leaves
    // bien false.
    if (minimo.startsWith(u'-'))
        desde = minimo.toLongLong(&bien);
    else
        desde = __int128(minimo.toULongLong(&bien));
    bool bienHasta = false;
    if (maximo.startsWith(u'-'))
        hasta = maximo.toLongLong(&bienHasta);
    else
        hasta = __int128(maximo.toULongLong(&bienHasta));
    if (!bien || !bienHasta || hasta < desde)
        return {};
    // Equal spans of the key's values between its two ends; the first range
    // has no lower bound and the last no upper one, so rows beyond either end
    // (of the destination, or new in the source) fall in one of them too.
    const __int128 valores = hasta - desde + 1;
    // There are never more ranges than values, so each limit is greater than the one before and no
    // range is empty by construction: 5 to 6 in 8 parts becomes 2 ranges, "< 6" and ">= 6". The
    // count itself can exceed 64 bits, since 0 to 18446744073709551615 holds 2^64 values.
    const __int128 cuantas = std::min<__int128>(partes, valores);
    if (cuantas < 2)
        return {};
    QStringList condiciones;
    QString anterior;
    for (__int128 i = 1; i < cuantas; ++i) {
        const QString limite = enTexto(desde + valores * i / cuantas);
        condiciones.append(anterior.isEmpty()
                               ? columna + QStringLiteral(" < ") + limite
                               : columna + QStringLiteral(" >= ") + anterior +
                                     QStringLiteral(" AND ") + columna + QStringLiteral(" < ") +
                                     limite);
        anterior = limite;
    }
    // With at least two ranges the loop has run once or more, so anterior holds a limit here.
    condiciones.append(columna + QStringLiteral(" >= ") + anterior);
    return condiciones;
}

namespace mariadb {

namespace {

bool letraDeNombre(QChar c)
{
    // The last test also admits the halves of a surrogate pair, which are not letters by
    // themselves, so a character outside the basic plane does not split a name.
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c.unicode() >= 0x80;
}

} // namespace

// Cuts the text into consecutive pieces that cover it from end to end without gaps. Their inicio
// and largo refer to the original text, so callers can replace a piece and keep everything around
// it. Only a Nombre carries its text, with the backticks removed and doubled ones reduced; a
// number counts as a Nombre too. A literal, quoted name or comment left open runs to the end.
std::vector<Pieza> piezas(const QString &texto, bool barraInvertida)
{
    std::vector<Pieza> lista;
    const qsizetype n = texto.size();
    qsizetype i = 0;
    const auto en = [&](qsizetype k) { return k < n ? texto.at(k) : QChar(); };
    while (i < n) {
        const qsizetype inicio = i;
        const QChar c = texto.at(i);
        if (c.isSpace()) {
            while (i < n && texto.at(i).isSpace())
                ++i;
            lista.push_back({Pieza::Espacio, inicio, i - inicio, {}});
        } else if (c == u'#' || (c == u'-' && en(i + 1) == u'-' &&
                                 (i + 2 >= n || en(i + 2).isSpace()))) {
            while (i < n && texto.at(i) != u'\n')
                ++i;
            lista.push_back({Pieza::Comentario, inicio, i - inicio, {}});
        } else if (c == u'/' && en(i + 1) == u'*' && en(i + 2) != u'!') {
            const qsizetype fin = texto.indexOf(QStringLiteral("*/"), i + 2);
            i = fin < 0 ? n : fin + 2;
            lista.push_back({Pieza::Comentario, inicio, i - inicio, {}});
        } else if (c == u'\'' || c == u'"') {
            ++i;
            while (i < n) {
                if (barraInvertida && texto.at(i) == u'\\') {
                    i += 2;
                } else if (texto.at(i) == c) {
                    if (en(i + 1) == c) {
                        i += 2;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    ++i;
                }
            }
            // A backslash as the last character moves i one past the end, so the length and i are
            // both brought back to n.
            lista.push_back({Pieza::Cadena, inicio, qMin(i, n) - inicio, {}});
            i = qMin(i, n);
        } else if (c == u'`') {
            QString nombre;
            ++i;
            while (i < n) {
                if (texto.at(i) == u'`') {
                    if (en(i + 1) == u'`') {
                        nombre += u'`';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                nombre += texto.at(i++);
            }
            lista.push_back({Pieza::Nombre, inicio, i - inicio, nombre});
        } else if (letraDeNombre(c)) {
            while (i < n && letraDeNombre(texto.at(i)))
                ++i;
            lista.push_back({Pieza::Nombre, inicio, i - inicio, texto.mid(inicio, i - inicio)});
        } else {
            ++i;
            lista.push_back({Pieza::Otro, inicio, 1, {}});
        }
    }
    return lista;
}

namespace {

// The next piece after k that is not white space or a comment, or -1.
qsizetype siguiente(const std::vector<Pieza> &p, qsizetype k)
{
    for (++k; k < qsizetype(p.size()); ++k)
        if (p[size_t(k)].clase != Pieza::Espacio && p[size_t(k)].clase != Pieza::Comentario)
            return k;
    return -1;
}

// The same search backwards, with -1 when nothing but white space and comments comes before k.
qsizetype anterior(const std::vector<Pieza> &p, qsizetype k)
{
    for (--k; k >= 0; --k)
        if (p[size_t(k)].clase != Pieza::Espacio && p[size_t(k)].clase != Pieza::Comentario)
            return k;
    return -1;
}

bool esPunto(const std::vector<Pieza> &p, qsizetype k, const QString &texto)
{
    // Accepts the -1 of siguiente and anterior, so callers can pass their result on without
    // testing it.
    return k >= 0 && p[size_t(k)].clase == Pieza::Otro && texto.at(p[size_t(k)].inicio) == u'.';
}

bool esPalabra(const Pieza &p, const char *palabra)
{
    return p.clase == Pieza::Nombre && p.nombre.compare(QLatin1String(palabra), Qt::CaseInsensitive) == 0;
}

// The database names that qualify another name: the piece of each.
std::vector<qsizetype> calificadores(const std::vector<Pieza> &p, const QString &texto,
                                     const QString &base)
{
    std::vector<qsizetype> encontrados;
    for (qsizetype k = 0; k < qsizetype(p.size()); ++k) {
        const Pieza &pieza = p[size_t(k)];
        if (pieza.clase != Pieza::Nombre || pieza.nombre != base)
            continue;
        // A number such as 1.5 is not a name.
        if (texto.at(pieza.inicio) != u'`' && texto.at(pieza.inicio).isDigit())
            continue;
        const qsizetype punto = siguiente(p, k);
        // A database name has a dot after it and none before it: in db.t.c the first name
        // qualifies, whereas in x.db.c the name db stands in the table's place.
        if (!esPunto(p, punto, texto) || esPunto(p, anterior(p, k), texto))
            continue;
        const qsizetype despues = siguiente(p, punto);
        if (despues >= 0 && p[size_t(despues)].clase == Pieza::Nombre)
            encontrados.push_back(k);
    }
    return encontrados;
}

} // namespace

// Replaces the database that qualifies names in a script and leaves literals and comments alone,
// since they are pieces of other classes. The new name is always written quoted, however the old
// one was.
QString redirigirBase(const QString &script, const QString &de, const QString &a)
{
    if (de == a || !script.contains(de))
        return script;
    const std::vector<Pieza> p = piezas(script);
    QString resultado = script;
    const std::vector<qsizetype> donde = calificadores(p, script, de);
    // Goes from the last place to the first: the new name may have another length, and a
    // replacement then shifts only text already dealt with, while the earlier offsets still hold.
    for (auto k = donde.rbegin(); k != donde.rend(); ++k) {
        const Pieza &pieza = p[size_t(*k)];
        resultado.replace(pieza.inicio, pieza.largo, quoteIdentifier(a));
    }
    return resultado;
}

// Inserts the trigger's place in the firing order right after the first FOR EACH ROW: "FOR EACH
// ROW BEGIN" becomes "FOR EACH ROW FOLLOWS `x` BEGIN". If both neighbours are given, tras wins. A
// script without that clause comes back unchanged.
QString colocarDisparador(const QString &script, const QString &tras, const QString &ante)
{
    if (tras.isEmpty() && ante.isEmpty())
        return script;
    const std::vector<Pieza> p = piezas(script);
    for (qsizetype k = 0; k < qsizetype(p.size()); ++k) {
        if (!esPalabra(p[size_t(k)], "FOR"))
            continue;
        const qsizetype cada = siguiente(p, k);
        const qsizetype fila = cada < 0 ? -1 : siguiente(p, cada);
        if (fila < 0 || !esPalabra(p[size_t(cada)], "EACH") || !esPalabra(p[size_t(fila)], "ROW"))
            continue;
        const qsizetype fin = p[size_t(fila)].inicio + p[size_t(fila)].largo;
        const QString clausula = tras.isEmpty() ? QStringLiteral(" PRECEDES ") + quoteIdentifier(ante)
                                                : QStringLiteral(" FOLLOWS ") + quoteIdentifier(tras);
        return script.left(fin) + clausula + script.mid(fin);
    }
    return script;
}

QString eventoDesactivado(const QString &script)
{
    // SHOW CREATE EVENT writes "... ON COMPLETION [NOT] PRESERVE ENABLE|
    // DISABLE|DISABLE ON SLAVE [COMMENT '...'] DO body".
    const std::vector<Pieza> p = piezas(script);
    for (qsizetype k = 0; k < qsizetype(p.size()); ++k) {
        if (!esPalabra(p[size_t(k)], "PRESERVE"))
            continue;
        // Only the word after the first PRESERVE decides, and the search ends there, so an ENABLE
        // or DISABLE in the event's body is not touched.
        const qsizetype estado = siguiente(p, k);
        if (estado < 0)
            break;
        const Pieza &e = p[size_t(estado)];
        if (esPalabra(e, "ENABLE"))
            return script.left(e.inicio) + QStringLiteral("DISABLE") + script.mid(e.inicio + e.largo);
        if (esPalabra(e, "DISABLE")) {
            const qsizetype on = siguiente(p, estado);
            const qsizetype esclavo = on < 0 ? -1 : siguiente(p, on);
            if (esclavo >= 0 && esPalabra(p[size_t(on)], "ON") &&
                esPalabra(p[size_t(esclavo)], "SLAVE")) {
                // All three words give way to a single DISABLE; replacing the first alone would
                // leave "ON SLAVE" behind.
                const qsizetype fin = p[size_t(esclavo)].inicio + p[size_t(esclavo)].largo;
                return script.left(e.inicio) + QStringLiteral("DISABLE") + script.mid(fin);
            }
            return script;
        }
        break;
    }
    return script;
}

// Lists the views from the given set that the definition names with this database in front, once
// each and in order of first appearance.
QStringList vistasLeidas(const QString &definicion, const QString &base, const QSet<QString> &vistas)
{
    QStringList leidas;
    const std::vector<Pieza> p = piezas(definicion);
    for (qsizetype k : calificadores(p, definicion, base)) {
        // Both inner calls are sure to find a piece, because calificadores returns only names
        // followed by a dot and another name.
        const QString &nombre = p[size_t(siguiente(p, siguiente(p, k)))].nombre;
        if (vistas.contains(nombre) && !leidas.contains(nombre))
            leidas << nombre;
    }
    return leidas;
}

// Finds the sequence behind a default, written as nextval(`db`.`s`) or as NEXT VALUE FOR `db`.`s`;
// both give s. An unqualified sequence is returned as it stands, one of another database is passed
// over, and the result is empty if none is left.
QString secuenciaDelDefault(const QString &porOmision, const QString &base)
{
    const std::vector<Pieza> p = piezas(porOmision);
    for (qsizetype k = 0; k < qsizetype(p.size()); ++k) {
        qsizetype nombre = -1;
        if (esPalabra(p[size_t(k)], "nextval")) {
            const qsizetype abre = siguiente(p, k);
            if (abre >= 0 && porOmision.at(p[size_t(abre)].inicio) == u'(')
                nombre = siguiente(p, abre);
        } else if (esPalabra(p[size_t(k)], "NEXT")) {
            const qsizetype valor = siguiente(p, k);
            const qsizetype para = valor < 0 ? -1 : siguiente(p, valor);
            if (para >= 0 && esPalabra(p[size_t(valor)], "VALUE") && esPalabra(p[size_t(para)], "FOR"))
                nombre = siguiente(p, para);
        }
        if (nombre < 0 || p[size_t(nombre)].clase != Pieza::Nombre)
            continue;
        const qsizetype punto = siguiente(p, nombre);
        // With a dot after it, the name read so far is the database and the sequence comes next.
        if (esPunto(p, punto, porOmision)) {
            const qsizetype secuencia = siguiente(p, punto);
            if (p[size_t(nombre)].nombre == base && secuencia >= 0 &&
                p[size_t(secuencia)].clase == Pieza::Nombre)
                return p[size_t(secuencia)].nombre;
            continue;
        }
        return p[size_t(nombre)].nombre;
    }
    return {};
}

} // namespace mariadb

namespace mariadb {

namespace {

// The grantee of "GRANT ... TO x": `user`@`host` read as user@host, a role or
// PUBLIC by its name.
QString titularDe(const std::vector<Pieza> &p, size_t &i, const QString &texto)
{
    const auto saltar = [&] {
        while (i < p.size() && (p[i].clase == Pieza::Espacio || p[i].clase == Pieza::Comentario))
            ++i;
    };
    const auto parte = [&]() -> QString {
        saltar();
        if (i >= p.size())
            return {};
        const Pieza &e = p[i++];
        if (e.clase == Pieza::Nombre)
            return e.nombre;
        if (e.clase == Pieza::Cadena) // 'user'@'host', as older servers write it
            return texto.mid(e.inicio + 1, e.largo - 2).replace(QStringLiteral("''"),
                                                                  QStringLiteral("'"));
        return texto.mid(e.inicio, e.largo);
    };
    QString titular = parte();
    saltar();
    // A role or PUBLIC has no @ part, and its name alone is the grantee. On return i stands after
    // the last piece read, which the caller sees through the reference.
    if (i < p.size() && p[i].clase == Pieza::Otro && texto.at(p[i].inicio) == u'@') {
        ++i;
        titular += u'@' + parte();
    }
    return titular;
}

} // namespace

// Turns each usable line into one grant. "GRANT SELECT, INSERT (`a`) ON `db`.`t` TO `u`@`%`" keeps
// SELECT alone, with base db, tabla t and titular u@%. A line of another shape, or for a grantee
// who is neither in titulares nor PUBLIC, is dropped, so what is not understood counts as a right
// not held.
Permisos::Permisos(const QStringList &lineas, const QStringList &titulares,
                   bool mayusculasIguales)
    : m_mayusculasIguales(mayusculasIguales)
{
    for (const QString &linea : lineas) {
        const std::vector<Pieza> p = piezas(linea, false);
        size_t i = 0;
        const auto saltar = [&] {
            while (i < p.size() &&
                   (p[i].clase == Pieza::Espacio || p[i].clase == Pieza::Comentario))
                ++i;
        };
        // A quoted name gives an empty word, so a role called `on` or `to` is not taken for the
        // keyword. So does an index past the end, which spares the callers a bounds test.
        const auto palabra = [&](size_t k) {
            return k < p.size() && p[k].clase == Pieza::Nombre && linea.at(p[k].inicio) != u'`'
                       ? p[k].nombre.toUpper()
                       : QString();
        };
        const auto signo = [&](size_t k) {
            return k < p.size() && p[k].clase == Pieza::Otro ? linea.at(p[k].inicio) : QChar();
        };
        saltar();
        if (palabra(i) != QLatin1String("GRANT"))
            continue;
        ++i;
        // The rights, up to ON; a right on some columns only is no right on
        // the table, and a line without ON grants a role.
        Concesion c;
        QStringList palabras;
        bool deColumnas = false, conOn = false;
        int parentesis = 0;
        // Ends one right at a comma or at ON. Its words are joined by one space, so CREATE and
        // VIEW are stored as "CREATE VIEW", the form the queries must ask for.
        const auto cerrar = [&] {
            if (!palabras.isEmpty() && !deColumnas)
                c.permisos.insert(palabras.join(u' '));
            palabras.clear();
            deColumnas = false;
        };
        for (; i < p.size(); ++i) {
            if (p[i].clase == Pieza::Espacio || p[i].clase == Pieza::Comentario)
                continue;
            const QChar s = signo(i);
            if (s == u'(') {
                ++parentesis;
                deColumnas = true;
            } else if (s == u')') {
                --parentesis;
            } else if (parentesis > 0) {
                continue;
            } else if (s == u',') {
                cerrar();
            } else if (palabra(i) == QLatin1String("ON")) {
                conOn = true;
                ++i;
                break;
            } else if (palabra(i) == QLatin1String("TO")) {
                break;
            } else if (p[i].clase == Pieza::Nombre) {
                palabras << p[i].nombre.toUpper();
            }
        }
        if (!conOn)
            continue;
        // The last right has no comma after it, so it is stored here.
        cerrar();
        // ON *.*, ON `db`.*, ON `db`.`t`, ON FUNCTION `db`.`f`; PROXY is of
        // no use to a copy.
        saltar();
        const QString clase = palabra(i);
        if (clase == QLatin1String("PACKAGE") || c.permisos.contains(QStringLiteral("PROXY")))
            continue;
        if (clase == QLatin1String("FUNCTION") || clase == QLatin1String("PROCEDURE"))
            c.rutina = clase;
        if (clase == QLatin1String("TABLE") || !c.rutina.isEmpty()) {
            ++i;
            saltar();
        }
        // Reads one half of the level. A * leaves the name empty, and the queries rely on that: an
        // empty base means a global grant, and an empty tabla one on the whole database.
        const auto nivel = [&](QString &nombre) {
            saltar();
            if (signo(i) == u'*') {
                nombre.clear();
                ++i;
                return true;
            }
            if (i < p.size() && p[i].clase == Pieza::Nombre) {
                nombre = p[i++].nombre;
                return true;
            }
            return false;
        };
        QString primero, segundo;
        if (!nivel(primero))
            continue;
        saltar();
        if (signo(i) != u'.')
            continue; // SHOW GRANTS always names the database
        ++i;
        if (!nivel(segundo))
            continue;
        // A name after "*." has no meaning as a level, and a grant on a routine needs both its
        // database and its name.
        if ((primero.isEmpty() && !segundo.isEmpty()) ||
            (!c.rutina.isEmpty() && (primero.isEmpty() || segundo.isEmpty())))
            continue;
        c.base = primero;
        c.tabla = segundo;
        saltar();
        if (palabra(i) != QLatin1String("TO"))
            continue;
        ++i;
        c.titular = titularDe(p, i, linea);
        if (c.titular.compare(QLatin1String("PUBLIC"), Qt::CaseInsensitive) != 0 &&
            !titulares.contains(c.titular))
            continue;
        m_concesiones.push_back(std::move(c));
    }
}

// A grant of ALL answers for whichever right is asked. The rights are stored in upper case and
// compared exactly, so permiso must be in upper case too.
bool Permisos::tiene(const Concesion &c, const QString &permiso)
{
    return c.permisos.contains(permiso) || c.permisos.contains(QStringLiteral("ALL PRIVILEGES")) ||
           c.permisos.contains(QStringLiteral("ALL"));
}

bool Permisos::igual(const QString &a, const QString &b) const
{
    return a.compare(b, m_mayusculasIguales ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// Matches a database name against a grant's pattern: % stands for any run of characters, _ for
// exactly one, and a backslash makes the next character literal. So "shop\_%" matches shop_eu but
// not shopxeu.
bool Permisos::coincide(const QString &patron, const QString &nombre, bool mayusculasIguales)
{
    const Qt::CaseSensitivity cs = mayusculasIguales ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Backtracking over %, as the server's own wildcard compare does.
    std::function<bool(qsizetype, qsizetype)> desde = [&](qsizetype i, qsizetype j) -> bool {
        while (i < patron.size()) {
            const QChar c = patron.at(i);
            if (c == u'%') {
                // The upper end is included so that % can also take the whole rest of the name, or
                // nothing when the name is already used up.
                for (qsizetype k = j; k <= nombre.size(); ++k)
                    if (desde(i + 1, k))
                        return true;
                return false;
            }
            if (j >= nombre.size())
                return false;
            if (c == u'_') {
                ++i;
                ++j;
                continue;
            }
            // A backslash at the very end has nothing to escape and stands for itself.
            const QChar literal = (c == u'\\' && i + 1 < patron.size()) ? patron.at(++i) : c;
            if (QString(literal).compare(QString(nombre.at(j)), cs) != 0)
                return false;
            ++i;
            ++j;
        }
        return j == nombre.size();
    };
    return desde(0, 0);
}

bool Permisos::global(const QString &permiso) const
{
    return std::any_of(m_concesiones.begin(), m_concesiones.end(), [&](const Concesion &c) {
        return c.base.isEmpty() && tiene(c, permiso);
    });
}

// MariaDB and MySQL name this right differently, so any one of the four, held globally, is enough.
// A global ALL PRIVILEGES passes as well, through tiene.
bool Permisos::otroDefinidor() const
{
    for (const char *permiso : {"SET USER", "SUPER", "SET_USER_ID", "SET_ANY_DEFINER"})
        if (global(QString::fromLatin1(permiso)))
            return true;
    return false;
}

// Below the global level rights do not add up: for each grantee only the most specific matching
// grant is asked. If `shop%`.* gives INSERT and `shop\_eu`.* gives SELECT to the same account,
// then on shop_eu it holds SELECT and not INSERT. Different grantees, such as the user and a role,
// do add up.
bool Permisos::enBase(const QString &permiso, const QString &base) const
{
    if (global(permiso))
        return true;
    // The server's order of a grant's name: without wildcards first, then by
    // the place of the first wildcard, later first.
    const auto orden = [](const QString &patron) {
        // In the example above "shop%" has its wildcard in fifth place and scores 5, while
        // "shop\_eu" has only an escaped one and scores 128. The cap at 127 keeps a name without
        // wildcards ahead of the rest.
        for (qsizetype k = 0; k < patron.size(); ++k) {
            if (patron.at(k) == u'\\' && k + 1 < patron.size())
                ++k;
            else if (patron.at(k) == u'%' || patron.at(k) == u'_')
                return int(std::min<qsizetype>(k + 1, 127));
        }
        return 128;
    };
    QHash<QString, const Concesion *> primera;
    for (const Concesion &c : m_concesiones) {
        if (c.base.isEmpty() || !c.tabla.isEmpty() ||
            !coincide(c.base, base, m_mayusculasIguales))
            continue;
        // A grantee not seen before starts with a null pointer. Of two grants with equal order the
        // earlier one stays, as the comparison is strict.
        const Concesion *&elegida = primera[c.titular];
        if (!elegida || orden(c.base) > orden(elegida->base))
            elegida = &c;
    }
    for (const Concesion *c : primera)
        if (tiene(*c, permiso))
            return true;
    return false;
}

bool Permisos::enTabla(const QString &permiso, const QString &base, const QString &tabla) const
{
    if (enBase(permiso, base))
        return true;
    // At this level the names are compared whole, without wildcards. Routine grants keep their
    // name in tabla as well, so they must be excluded or a function could pass for a table of the
    // same name.
    return std::any_of(m_concesiones.begin(), m_concesiones.end(), [&](const Concesion &c) {
        return !c.tabla.isEmpty() && c.rutina.isEmpty() && igual(c.base, base) &&
               igual(c.tabla, tabla) && tiene(c, permiso);
    });
}

// The tipo has to be FUNCTION or PROCEDURE in upper case, as the constructor stores it; a function
// and a procedure of the same name are thus told apart.
bool Permisos::enRutina(const QString &permiso, const QString &base, const QString &tipo,
                        const QString &rutina) const
{
    if (enBase(permiso, base))
        return true;
    // Routine names match in any letter case, whatever the server's setting.
    return std::any_of(m_concesiones.begin(), m_concesiones.end(), [&](const Concesion &c) {
        return c.rutina == tipo && igual(c.base, base) &&
               c.tabla.compare(rutina, Qt::CaseInsensitive) == 0 && tiene(c, permiso);
    });
}

} // namespace mariadb
