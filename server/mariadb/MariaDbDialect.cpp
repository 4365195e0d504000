/*
 * Builds and reads SQL text without asking the server: quoted names, checks, key ranges, rewritten
 * scripts and the rights that grant lines give. The reading rests mainly on one lexer,
 * piezasDesde, which cuts a text into contiguous pieces with their offsets; the scanners after it
 * walk those pieces, skip white space and comments, and splice the original text at the offsets
 * found. While it reads, SeguirModos watches for a SET of sql_mode, which changes what quotes and
 * backslashes mean in the text that follows. palabrasIniciales has a lighter scan of its own and
 * calls the lexer for SET statements alone. Permisos parses the grant lines once, in its
 * constructor, and answers later questions from the result. conModos, modosDeVuelta and
 * cambiaModos agree through the names of the user variables that guardadaDe gives.
 */
#include "MariaDbDialect.h"

#include "MariaDbEngine.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace mariadb {

// Doubling the inner backquotes keeps the name from ending its own quoting: a`b becomes `a``b`.
// The argument must be the bare name, since one already quoted would be quoted twice.
QString quoteIdentifier(const QString &name)
{
    QString nombre = name;
    nombre.replace(QLatin1Char('`'), QLatin1String("``"));
    return QLatin1Char('`') + nombre + QLatin1Char('`');
}

namespace {

// The prefix, the class and the first 32 hexadecimal digits of the name's SHA-256. The same name
// gives the same result in another run, so nothing has to be stored to find it again, and the
// length does not grow with the name. The digest is of the exact bytes, so names that differ in
// letter case give different results.
QString conDigesto(const QString &clase, const QString &tabla)
{
    return prefijoGemelas + clase +
           QString::fromLatin1(
               QCryptographicHash::hash(tabla.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

} // namespace

// The class letter keeps this name apart from the one nombreRelevada gives for the same table, as
// the digest is equal in both.
QString nombreGemela(const QString &tabla)
{
    return conDigesto(QStringLiteral("g"), tabla);
}

QString nombreRelevada(const QString &tabla)
{
    return conDigesto(QStringLiteral("v"), tabla);
}

// The caller picks the class letter; "g" and "v" are already taken for tables above.
QString nombreDeLlaveMovida(QChar clase, const QString &llave)
{
    return conDigesto(QString(clase), llave);
}

// The two parts are quoted separately, so a dot inside either name stays part of that name.
QString qualifiedTable(const QString &database, const TableInfo &table)
{
    return quoteIdentifier(database) + QLatin1Char('.') + quoteIdentifier(table.name);
}

// Letter case is ignored, so MySQL and mysql are both found.
bool esBaseDelSistema(const QString &base)
{
    static const QStringList sistema = {
        QStringLiteral("information_schema"), QStringLiteral("mysql"),
        QStringLiteral("performance_schema"), QStringLiteral("sys")};
    return sistema.contains(base, Qt::CaseInsensitive);
}

// Whether the text holds the name as a whole word, in any letter case. It looks at plain text, so
// a mention in a comment or a string counts too. t1 is found in "FROM `t1`" but not in "FROM t10",
// where a digit follows. An empty name is never found.
bool nombrado(const QString &texto, const QString &nombre)
{
    const auto deNombre = [](QChar c) {
        return c.isLetterOrNumber() || c == u'_' || c == u'$';
    };
    // Inside backquotes a name with a backquote is written doubled, so both spellings are
    // searched.
    QString citado = nombre;
    citado.replace(QLatin1Char('`'), QLatin1String("``"));
    for (const QString &forma : {nombre, citado}) {
        if (forma.isEmpty())
            continue;
        // The search goes on one character after a rejected hit: the name may first appear inside
        // a longer word and stand alone later.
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

// piezas, from modes `modos`, a SET sql_mode to other than a literal going
// back to `inicial`; finales: the modes after the text.
std::vector<Pieza> piezasDesde(const QString &texto, Modos modos, Modos inicial, Modos *finales);

// The first two words of each statement, in capitals: "DROP TABLE t; USE b" gives (DROP, TABLE)
// and (USE, B). A "?" stands for something that is not a plain word and a "`" for a backquoted
// name; a missing second word is empty. Semicolons split wherever they stand outside quotes and
// comments, so the statements inside a BEGIN ... END body are listed as statements of their own.
QList<QPair<QString, QString>> palabrasIniciales(const QString &batch, bool barraInvertida)
{
    QList<QPair<QString, QString>> resultado;
    QStringList palabras;
    bool sinPalabras = true;
    QString actual;
    const qsizetype n = batch.size();
    // A statement SET sql_mode = '...' of the batch changes how the
    // statements after it read.
    Modos inicial;
    inicial.barraInvertida = barraInvertida;
    Modos modos = inicial;
    qsizetype desde = 0;
    // Ends the word being gathered. Words after the second are dropped, but the buffer is still
    // emptied so they do not run into the next one.
    auto cerrarPalabra = [&] {
        if (!actual.isEmpty()) {
            if (palabras.size() < 2)
                palabras.append(actual.toUpper());
            actual.clear();
        }
    };
    // Ends a statement at fin, its semicolon or the end of the batch. An empty statement adds
    // nothing to the result.
    auto cerrarSentencia = [&](qsizetype fin) {
        cerrarPalabra();
        if (!palabras.isEmpty())
            resultado.append({palabras.value(0), palabras.value(1)});
        // The statement is read again by the full lexer, which leaves in modos the modes in force
        // after it. It has to happen before the next statement is scanned, since its quotes and
        // backslashes are read under them.
        if (palabras.value(0) == QLatin1String("SET"))
            piezasDesde(batch.mid(desde, fin - desde), modos, inicial, &modos);
        palabras.clear();
        sinPalabras = true;
        desde = fin + 1;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = batch.at(i);
        const QChar sig = i + 1 < n ? batch.at(i + 1) : QChar();
        // Skips a quoted text so that a semicolon or a comment sign inside it is not taken for
        // code. The loop stops on the closing quote and the outer loop steps past it; a quote left
        // open runs to the end of the batch.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            cerrarPalabra();
            if (palabras.size() < 2)
                palabras.append(c == QLatin1Char('`') ? QStringLiteral("`") : QStringLiteral("?"));
            sinPalabras = false;
            for (++i; i < n; ++i) {
                const QChar d = batch.at(i);
                // A backslash takes the next character along, so the quote in 'it\'s' does not
                // close it. Between double quotes this holds only while they delimit strings;
                // under ANSI quotes they hold a name, where a backslash is an ordinary character.
                if (modos.barraInvertida && c == QLatin1Char('\'') && d == QLatin1Char('\\')) {
                    ++i;
                } else if (modos.barraInvertida && !modos.comillasDobles && c == QLatin1Char('"') &&
                           d == QLatin1Char('\\')) {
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
            // Two dashes open a comment only before white space or the end of the text: 5--3 is
            // arithmetic and does not hide the rest of the line.
            cerrarPalabra();
            while (i < n && batch.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && sig == QLatin1Char('*')) {
            cerrarPalabra();
            // The server may run what such a comment holds. Its content is not read here, so it
            // counts as an unknown word, and callers have to assume the worst of it.
            const bool ejecutable = i + 2 < n && (batch.at(i + 2) == QLatin1Char('!') ||
                                                  batch.at(i + 2) == QLatin1Char('M'));
            if (ejecutable && palabras.size() < 2)
                palabras.append(QStringLiteral("?"));
            const qsizetype fin = batch.indexOf(QLatin1String("*/"), i + 2);
            // Leaves i on the closing slash, which the loop then steps over. A comment left open
            // swallows the rest of the batch.
            i = fin < 0 ? n : fin + 1;
        } else if (c == QLatin1Char(';')) {
            cerrarSentencia(i);
        } else if (c.isLetterOrNumber() || c == QLatin1Char('_')) {
            actual.append(c);
            sinPalabras = false;
        } else {
            // A sign ends the word before it. As the first thing of a statement it counts as an
            // unknown word: "(SELECT 1)" gives (?, SELECT).
            cerrarPalabra();
            if (!c.isSpace() && palabras.isEmpty())
                palabras.append(QStringLiteral("?"));
        }
    }
    // The last statement need not end in a semicolon; after one that did, there are no words left
    // and nothing is added.
    cerrarSentencia(n);
    Q_UNUSED(sinPalabras);
    return resultado;
}

// Joins the effects of the statements in the text: one statement outside inocuas is enough to
// clear soloFilas, and one that may change the database is enough to set cambiaBase. The words of
// inocuas must be in capitals, as palabrasIniciales returns them. A text without statements keeps
// the defaults of Efecto.
Efecto efectoDe(const QString &texto, const QSet<QString> &inocuas, bool barraInvertida)
{
    Efecto efecto;
    for (const auto &[primera, segunda] : palabrasIniciales(texto, barraInvertida)) {
        // SET STATEMENT ... FOR runs another statement under temporary values, so it does not
        // count as harmless even where a plain SET does.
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

// A condition that is true when a row of hija points at no row of madre. For a key (a, b) to (x,
// y) it asks for an h with h.a and h.b not null and no m where m.x = h.a and m.y = h.b. A row with
// a null in one of the columns is exempt, as in the server's own check. Tables come in already
// quoted, columns bare, paired by position, and at least one pair is needed.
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
    // The caller's extra condition may name the child row as h. The parentheses keep an OR inside
    // it from undoing the conditions it is joined to.
    if (!entre.isEmpty())
        puestas << QStringLiteral("(") + entre + QStringLiteral(")");
    // The four texts go in with a single arg call, so a name that itself contains %1 is not taken
    // for a place to fill.
    return QStringLiteral("EXISTS (SELECT 1 FROM %1 AS h WHERE %2 AND NOT EXISTS (SELECT 1 FROM "
                          "%3 AS m WHERE %4))")
        .arg(hija, puestas.join(QStringLiteral(" AND ")), madre,
             iguales.join(QStringLiteral(" AND ")));
}

// A compound statement that raises the foreign key error if orphans exist and does nothing
// otherwise. The child table goes unqualified, and so does the parent when the key names no
// database, so it must run with the child's database as the current one.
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
    const QString madre =
        key.referencedDatabase.isEmpty()
            ? quoteIdentifier(key.referenced.name)
            : qualifiedTable(key.referencedDatabase, key.referenced);
    // Cut to 512 characters to fit the variable that carries it, and cut before the conversion to
    // hexadecimal, which therefore stays whole.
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

// QString has no conversion for 128 bits. Negative values fit the signed 64-bit type and the
// others the unsigned one, so a bound of a BIGINT column of either kind is written exactly.
QString enTexto(__int128 valor)
{
    return valor < 0 ? QString::number(qint64(valor)) : QString::number(quint64(valor));
}

} // namespace

// Conditions that split a table by an integer key. From 1 to 10 in 3 parts there are 10 values;
// the limits are 1 + 10*1/3 = 4 and 1 + 10*2/3 = 7, so the parts are "< 4", ">= 4 AND < 7" and ">=
// 7". The list is empty when an end is not an integer, the ends are reversed or fewer than two
// parts result; the caller then has no split to use. columna is inserted as given, so it comes
// quoted.
QStringList tramosDeLlave(const QString &columna, const QString &minimo, const QString &maximo,
                          qint64 tramos)
{
    bool bien = false;
    // 128 bits hold both the lowest signed and the highest unsigned 64-bit key, and the difference
    // between them. The sign of the text decides which conversion reads it; an empty text, as from
    // a table without rows, fails the conversion.
    __int128 desde = 0, hasta = 0;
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
    // Equal tramos of the key's values between its two ends; the first has
    // no lower bound and the last no upper one, so rows beyond either end
    // (of the destination, or new in the source) fall in one of them too.
    const __int128 valores = hasta - desde + 1;
    // No more parts than values: otherwise two limits would be equal and the part between them
    // empty. For the keys 5 to 6 and 8 parts asked, 2 are made.
    const __int128 cuantas = std::min<__int128>(tramos, valores);
    if (cuantas < 2)
        return {};
    QStringList condiciones;
    QString anterior;
    for (__int128 i = 1; i < cuantas; ++i) {
        // Multiplying before dividing spreads the remainder over the parts. In 64 bits the product
        // would overflow for a wide key range.
        const QString limite = enTexto(desde + valores * i / cuantas);
        condiciones.append(anterior.isEmpty()
                               ? columna + QStringLiteral(" < ") + limite
                               : columna + QStringLiteral(" >= ") + anterior +
                                     QStringLiteral(" AND ") + columna + QStringLiteral(" < ") +
                                     limite);
        anterior = limite;
    }
    // The loop has run at least once by now, since there are two parts or more, so anterior holds
    // the last limit.
    condiciones.append(columna + QStringLiteral(" >= ") + anterior);
    return condiciones;
}

namespace mariadb {

namespace {

// The bound of 0x80 also takes in the halves of surrogate pairs, which are not letters by
// themselves; without it a bare name with such characters would be cut in two.
bool letraDeNombre(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c.unicode() >= 0x80;
}

} // namespace

// Reduces a sql_mode list to the two things that change how a text is read: whether a backslash
// escapes and whether double quotes hold a name. Modes it does not know are passed over, and an
// empty list gives the defaults of Modos.
Modos modosDe(const QString &sqlMode)
{
    // ANSI and the modes of other servers take ANSI_QUOTES with them.
    static const QStringList conComillas = {
        QStringLiteral("ANSI_QUOTES"), QStringLiteral("ANSI"),  QStringLiteral("ORACLE"),
        QStringLiteral("POSTGRESQL"),  QStringLiteral("MSSQL"), QStringLiteral("DB2"),
        QStringLiteral("MAXDB")};
    Modos modos;
    for (const QString &modo : sqlMode.split(u',', Qt::SkipEmptyParts)) {
        const QString nombre = modo.trimmed().toUpper();
        if (nombre == QLatin1String("NO_BACKSLASH_ESCAPES"))
            modos.barraInvertida = false;
        else if (conComillas.contains(nombre))
            modos.comillasDobles = true;
    }
    return modos;
}

namespace {

// Where a statement of the text sets the session's sql_mode: SET, then
// [SESSION|LOCAL] sql_mode or @@[session.|local.]sql_mode, =, the value.
class SeguirModos
{
public:
    explicit SeguirModos(Modos inicial) : m_inicial(inicial) {}

    // A piece that is neither white space nor a comment; the modes the text
    // after it is read under.
    Modos tras(const Pieza &p, const QString &texto, Modos actuales)
    {
        // Follows SET SESSION sql_mode = 'ANSI_QUOTES' piece by piece: SET turns m_enSet on,
        // SESSION changes nothing, sql_mode leads to Igual, the sign to Valor, and the string
        // gives the new modes. The other pieces return the modes they came with.
        const QString textoPieza = texto.mid(p.inicio, p.largo);
        // The next piece starts a new statement and is counted as its first word; an assignment
        // left half read is forgotten.
        if (p.clase == Pieza::Otro && textoPieza == QLatin1String(";")) {
            m_palabra = 0;
            m_estado = Nada;
            return actuales;
        }
        ++m_palabra;
        // A quoted `SET` is a name, not the keyword, so only words without quotes take part.
        const bool bare = p.clase == Pieza::Nombre && texto.at(p.inicio) != u'`' &&
                          texto.at(p.inicio) != u'"';
        if (m_palabra == 1) {
            m_enSet = bare && p.nombre.compare(QLatin1String("SET"), Qt::CaseInsensitive) == 0;
            return actuales;
        }
        if (!m_enSet)
            return actuales;
        if (m_palabra == 2 && bare &&
            p.nombre.compare(QLatin1String("STATEMENT"), Qt::CaseInsensitive) == 0) {
            m_enSet = false; // its values last for its one statement only
            return actuales;
        }
        switch (m_estado) {
        case Valor:
            m_estado = Nada;
            if (p.clase == Pieza::Cadena) {
                // The piece includes its quotes: they are dropped, and a doubled quote inside is
                // made single before the list is split.
                QString valor = textoPieza.mid(1, textoPieza.size() - 2);
                valor.replace(QString(2, textoPieza.at(0)), QString(textoPieza.at(0)));
                return modosDe(valor);
            }
            // DEFAULT, a variable or an expression: the value cannot be known from the text, so
            // the modes the reading began with are assumed.
            return m_inicial;
        case Igual:
            // The lexer gives := as two pieces, so the colon is let through and the sign is still
            // awaited.
            if (p.clase == Pieza::Otro && textoPieza == QLatin1String(":"))
                return actuales;
            m_estado = p.clase == Pieza::Otro && textoPieza == QLatin1String("=") ? Valor : Nada;
            return actuales;
        case Nada:
            break;
        }
        // The spellings that reach the session's own value. @@global.sql_mode is not among them,
        // because the server-wide value does not change how this session reads its text.
        const bool esModo =
            (bare && p.nombre.compare(QLatin1String("sql_mode"), Qt::CaseInsensitive) == 0) ||
            (p.clase == Pieza::Variable &&
             (textoPieza.compare(QLatin1String("@@sql_mode"), Qt::CaseInsensitive) == 0 ||
              textoPieza.compare(QLatin1String("@@session.sql_mode"), Qt::CaseInsensitive) == 0 ||
              textoPieza.compare(QLatin1String("@@local.sql_mode"), Qt::CaseInsensitive) == 0));
        if (esModo && !m_global)
            m_estado = Igual;
        m_global = bare && p.nombre.compare(QLatin1String("GLOBAL"), Qt::CaseInsensitive) == 0;
        return actuales;
    }

private:
    // Nada: no assignment to sql_mode under way; Igual: its name was read and the sign is due;
    // Valor: the sign was read and the value is due.
    enum Estado { Nada, Igual, Valor };
    Modos m_inicial;
    int m_palabra = 0;
    bool m_enSet = false;
    bool m_global = false;
    Estado m_estado = Nada;
};

} // namespace

// For callers that know only whether a backslash escapes; double quotes are read by the default of
// Modos.
std::vector<Pieza> piezas(const QString &texto, bool barraInvertida)
{
    Modos modos;
    modos.barraInvertida = barraInvertida;
    return piezas(texto, modos);
}

// The modes given are both the starting ones and those a SET with an unknown value returns to.
// Changes made by the text itself still apply from that point on.
std::vector<Pieza> piezas(const QString &texto, Modos modos)
{
    return piezasDesde(texto, modos, modos, nullptr);
}

// The pieces cover the text from start to end, in order and without gaps, so a caller may cut or
// replace by inicio and largo. "a.`b`" gives the name a, the sign and the name b; for a name,
// nombre has the quotes removed while the offsets include them. finales may be null.
std::vector<Pieza> piezasDesde(const QString &texto, Modos modos, Modos inicial, Modos *finales)
{
    std::vector<Pieza> lista;
    SeguirModos seguir(inicial);
    const qsizetype n = texto.size();
    qsizetype i = 0;
    // Past the end it gives a null character, which equals none of the signs compared, so looking
    // ahead needs no check of the length.
    const auto en = [&](qsizetype k) { return k < n ? texto.at(k) : QChar(); };
    // A quoted text from i (its quote), doubled quotes inside it; escapes:
    // a backslash takes the next character with it. The index after it.
    const auto citado = [&](qsizetype desde, bool escapes, QString *valor) {
        const QChar comilla = texto.at(desde);
        qsizetype k = desde + 1;
        while (k < n) {
            if (escapes && texto.at(k) == u'\\') {
                if (valor && k + 1 < n)
                    *valor += texto.at(k + 1);
                k += 2;
            } else if (texto.at(k) == comilla) {
                if (en(k + 1) == comilla) {
                    if (valor)
                        *valor += comilla;
                    k += 2;
                } else {
                    return k + 1;
                }
            } else {
                if (valor)
                    *valor += texto.at(k);
                ++k;
            }
        }
        // Returned instead of k, which stands at n + 1 when the text ends in an escaping
        // backslash.
        return n;
    };
    while (i < n) {
        const qsizetype inicio = i;
        const QChar c = texto.at(i);
        // White space and comments leave the loop early with continue, so the tracker of modes at
        // the end of the loop does not count them as words.
        if (c.isSpace()) {
            while (i < n && texto.at(i).isSpace())
                ++i;
            lista.push_back({Pieza::Espacio, inicio, i - inicio, {}});
            continue;
        }
        if (c == u'#' || (c == u'-' && en(i + 1) == u'-' && (i + 2 >= n || en(i + 2).isSpace()))) {
            while (i < n && texto.at(i) != u'\n')
                ++i;
            lista.push_back({Pieza::Comentario, inicio, i - inicio, {}});
            continue;
        }
        if (c == u'/' && en(i + 1) == u'*' && en(i + 2) != u'!') {
            const qsizetype fin = texto.indexOf(QStringLiteral("*/"), i + 2);
            i = fin < 0 ? n : fin + 2;
            lista.push_back({Pieza::Comentario, inicio, i - inicio, {}});
            continue;
        }
        // Under ANSI quotes a double quote falls through to the next branch, where it holds a
        // name.
        if (c == u'\'' || (c == u'"' && !modos.comillasDobles)) {
            i = citado(i, modos.barraInvertida, nullptr);
            lista.push_back({Pieza::Cadena, inicio, i - inicio, {}});
        } else if (c == u'`' || c == u'"') {
            QString nombre;
            // A backslash has no special meaning in a quoted name; only the doubled quote is
            // undone, so `a``b` is stored as a`b.
            i = citado(i, false, &nombre);
            lista.push_back({Pieza::Nombre, inicio, i - inicio, nombre});
        } else if (c == u'@') {
            // @name, @'name', @@name: a user's or the server's variable,
            // never a name of a database.
            ++i;
            if (en(i) == u'@')
                ++i;
            // In @`host` or @'name' the quoted part belongs to the same piece. Without quotes the
            // dots belong to it as well, so @@session.sql_mode is one piece and its dot does not
            // look like a database qualifier.
            if (i < n && (texto.at(i) == u'\'' || texto.at(i) == u'"' || texto.at(i) == u'`'))
                i = citado(i, texto.at(i) != u'`' && modos.barraInvertida, nullptr);
            else
                while (i < n && (letraDeNombre(texto.at(i)) || texto.at(i) == u'.'))
                    ++i;
            lista.push_back({Pieza::Variable, inicio, i - inicio, {}});
        } else if (letraDeNombre(c)) {
            // A digit may start such a piece: 1db comes out whole, while 1.5 becomes 1, a dot and
            // 5. esNumero later tells numbers from names.
            while (i < n && letraDeNombre(texto.at(i)))
                ++i;
            lista.push_back({Pieza::Nombre, inicio, i - inicio, texto.mid(inicio, i - inicio)});
        } else {
            ++i;
            // One sign to a piece, so operators such as := or <= arrive split.
            lista.push_back({Pieza::Otro, inicio, 1, {}});
        }
        // The new modes apply from the next piece on; the piece just stored was read under the
        // earlier ones.
        modos = seguir.tras(lista.back(), texto, modos);
    }
    if (finales)
        *finales = modos;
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

// The same walk backwards: the nearest meaningful piece before k, or -1 at the start of the text.
qsizetype anterior(const std::vector<Pieza> &p, qsizetype k)
{
    for (--k; k >= 0; --k)
        if (p[size_t(k)].clase != Pieza::Espacio && p[size_t(k)].clase != Pieza::Comentario)
            return k;
    return -1;
}

// Takes -1, so the result of siguiente or anterior can be passed without checking it first.
bool esPunto(const std::vector<Pieza> &p, qsizetype k, const QString &texto)
{
    return k >= 0 && p[size_t(k)].clase == Pieza::Otro && texto.at(p[size_t(k)].inicio) == u'.';
}

// Compares the name without its quotes, so `for` in backquotes matches too. Where that would
// confuse a name with a keyword, esPalabraSinComillas is the one to use.
bool esPalabra(const Pieza &p, const char *palabra)
{
    return p.clase == Pieza::Nombre && p.nombre.compare(QLatin1String(palabra), Qt::CaseInsensitive) == 0;
}

bool esPalabraSinComillas(const Pieza &p, const QString &texto, const char *palabra)
{
    return esPalabra(p, palabra) && texto.at(p.inicio) != u'`' && texto.at(p.inicio) != u'"';
}

// A bare word made only of a number's characters: 12, 1e5, 0x1F, 0b101.
bool esNumero(const Pieza &p, const QString &texto)
{
    if (texto.at(p.inicio) == u'`' || texto.at(p.inicio) == u'"' || !texto.at(p.inicio).isDigit())
        return false;
    // The digits after the e are optional because the lexer cuts at a sign: 1e-5 arrives as 1e, a
    // minus and 5.
    static const QRegularExpression numero(
        QStringLiteral("^(?:[0-9]+(?:[eE][0-9]*)?|0x[0-9a-fA-F]+|0b[01]+)$"));
    return numero.match(p.nombre).hasMatch();
}

// The local variables and parameters of a stored program in scope at each
// piece: each BEGIN block, FOR loop and CASE opens a scope that its END
// closes; DECLARE and FOR name IN add to the innermost, the parameter list
// to the outermost.
class Ambitos
{
public:
    Ambitos(const std::vector<Pieza> &p, const QString &texto) : m_p(p), m_texto(texto)
    {
        // The outermost scope stays for the whole life of the object: END pops only while more
        // than one is left. Parameters are kept in it, and the back of the stack exists at every
        // step.
        m_pila.push_back({Bloque, {}});
    }

    // Called for each piece that is neither white space nor a comment.
    void en(qsizetype k)
    {
        // Depends on being called in the order of the text, since the stack describes the scopes
        // open at piece k alone. Quoted words are names and open or close nothing.
        const Pieza &pieza = m_p[size_t(k)];
        if (pieza.clase != Pieza::Nombre || m_texto.at(pieza.inicio) == u'`' ||
            m_texto.at(pieza.inicio) == u'"')
            return;
        const qsizetype sig = siguiente(m_p, k);
        const auto sigEs = [&](const char *palabra) {
            return sig >= 0 && esPalabraSinComillas(m_p[size_t(sig)], m_texto, palabra);
        };
        if (esPalabra(pieza, "PROCEDURE") || esPalabra(pieza, "FUNCTION")) {
            // Its name, [database.]name, then its parameters.
            qsizetype tras = sig >= 0 && m_p[size_t(sig)].clase == Pieza::Nombre
                                 ? siguiente(m_p, sig)
                                 : -1;
            // In db.name( the piece after the first name is a dot: the second name is skipped to
            // arrive at the parenthesis. Without a parenthesis, as in DROP PROCEDURE p, there are
            // no parameters to read.
            if (esPunto(m_p, tras, m_texto)) {
                tras = siguiente(m_p, tras);
                tras = tras < 0 ? -1 : siguiente(m_p, tras);
            }
            if (tras >= 0 && m_p[size_t(tras)].clase == Pieza::Otro &&
                m_texto.at(m_p[size_t(tras)].inicio) == u'(')
                leerParametros(tras);
        } else if (esPalabra(pieza, "BEGIN") && !sigEs("WORK")) {
            m_pila.push_back({Bloque, {}});
        } else if (esPalabra(pieza, "CASE")) {
            m_pila.push_back({Caso, {}});
        } else if (esPalabra(pieza, "FOR") && sig >= 0 && m_p[size_t(sig)].clase == Pieza::Nombre) {
            // The word IN tells a loop over rows from the other uses: in FOR EACH ROW the third
            // word is ROW, so no scope is opened.
            const qsizetype en = siguiente(m_p, sig);
            if (en >= 0 && esPalabraSinComillas(m_p[size_t(en)], m_texto, "IN"))
                m_pila.push_back({Para, {m_p[size_t(sig)].nombre.toLower()}});
        } else if (esPalabra(pieza, "END")) {
            // IF, LOOP, WHILE and REPEAT opened no scope, so their END must not close one.
            if (sigEs("IF") || sigEs("LOOP") || sigEs("WHILE") || sigEs("REPEAT"))
                return;
            // A plain END closes the innermost scope of whatever class, because a CASE expression
            // also ends in one. An END that names its class closes the innermost scope only if the
            // class agrees.
            const Clase cierra = sigEs("CASE") ? Caso : sigEs("FOR") ? Para : Bloque;
            if (m_pila.size() > 1 && (cierra == Bloque || m_pila.back().clase == cierra))
                m_pila.pop_back();
        } else if (esPalabra(pieza, "DECLARE")) {
            declarar(k);
        }
    }

    bool declarada(const QString &nombre) const
    {
        // Names are stored in lower case and compared so, as variables of a stored program do not
        // depend on letter case.
        const QString buscado = nombre.toLower();
        for (const Ambito &a : m_pila)
            if (a.nombres.contains(buscado))
                return true;
        return false;
    }

private:
    enum Clase { Bloque, Caso, Para };
    struct Ambito
    {
        Clase clase;
        QSet<QString> nombres;
    };

    // DECLARE a[, b ...] type: not a cursor, a condition or a handler.
    void declarar(qsizetype k)
    {
        // Gathers the names first and decides afterwards. In DECLARE a, b INT the walk ends on INT
        // and both are added; in DECLARE c CURSOR it ends on CURSOR, and in DECLARE EXIT HANDLER
        // on HANDLER, so what was gathered is thrown away.
        QSet<QString> nombres;
        qsizetype j = siguiente(m_p, k);
        while (j >= 0 && m_p[size_t(j)].clase == Pieza::Nombre) {
            nombres.insert(m_p[size_t(j)].nombre.toLower());
            const qsizetype coma = siguiente(m_p, j);
            if (coma < 0 || m_p[size_t(coma)].clase != Pieza::Otro ||
                m_texto.at(m_p[size_t(coma)].inicio) != u',') {
                j = coma;
                break;
            }
            j = siguiente(m_p, coma);
        }
        if (j < 0)
            return;
        const Pieza &tras = m_p[size_t(j)];
        if (esPalabra(tras, "CURSOR") || esPalabra(tras, "CONDITION") || esPalabra(tras, "HANDLER"))
            return;
        m_pila.back().nombres.unite(nombres);
    }

    // ( [IN|OUT|INOUT] name type, ... ), from its opening parenthesis.
    void leerParametros(qsizetype k)
    {
        // For (IN a DECIMAL(10,2), b INT) it takes a and b. The depth keeps the comma inside the
        // type from counting as a separator, and alComienzo lets through the first name after the
        // opening or a comma, so the type that follows is not taken for a parameter.
        int hondura = 0;
        bool alComienzo = true;
        for (qsizetype j = k; j >= 0; j = siguiente(m_p, j)) {
            const Pieza &p = m_p[size_t(j)];
            const QChar c = m_texto.at(p.inicio);
            if (p.clase == Pieza::Otro && c == u'(') {
                ++hondura;
                alComienzo = hondura == 1;
                continue;
            }
            if (p.clase == Pieza::Otro && c == u')') {
                if (--hondura == 0)
                    return;
                continue;
            }
            if (hondura == 1 && p.clase == Pieza::Otro && c == u',') {
                alComienzo = true;
                continue;
            }
            if (!alComienzo || p.clase != Pieza::Nombre)
                continue;
            if (esPalabraSinComillas(p, m_texto, "IN") || esPalabraSinComillas(p, m_texto, "OUT") ||
                esPalabraSinComillas(p, m_texto, "INOUT"))
                continue;
            // Into the outermost scope: parameters are visible in the whole body, whatever blocks
            // open and close in it.
            m_pila.front().nombres.insert(p.nombre.toLower());
            alComienzo = false;
        }
    }

    const std::vector<Pieza> &m_p;
    const QString &m_texto;
    std::vector<Ambito> m_pila;
};

// Whether the words read so far put a table (or another object of a
// database) next: the last of these words is one that names one.
class Lugar
{
public:
    void en(const Pieza &p, const QString &texto)
    {
        if (p.clase != Pieza::Nombre || texto.at(p.inicio) == u'`' || texto.at(p.inicio) == u'"')
            return;
        // Words after which a qualified name is read as database.table or database.routine. The
        // last word from either list decides; words in neither leave the place as it was.
        static const QSet<QString> deTabla = {
            QStringLiteral("FROM"),  QStringLiteral("JOIN"),       QStringLiteral("UPDATE"),
            QStringLiteral("TABLE"), QStringLiteral("TABLES"),
            QStringLiteral("CALL"),  QStringLiteral("INSERT"),     QStringLiteral("REPLACE"),
            QStringLiteral("DELETE"), QStringLiteral("REFERENCES"), QStringLiteral("TRUNCATE"),
            QStringLiteral("OF"),    QStringLiteral("TO"),         QStringLiteral("USING")};
        // Words after which an expression follows, where r.id may be a field of the variable r.
        static const QSet<QString> deValor = {
            QStringLiteral("SELECT"), QStringLiteral("WHERE"),  QStringLiteral("SET"),
            QStringLiteral("AND"),    QStringLiteral("OR"),     QStringLiteral("NOT"),
            QStringLiteral("ON"),     QStringLiteral("BY"),     QStringLiteral("HAVING"),
            QStringLiteral("WHEN"),   QStringLiteral("THEN"),   QStringLiteral("ELSE"),
            QStringLiteral("RETURN"), QStringLiteral("VALUES"), QStringLiteral("VALUE"),
            QStringLiteral("IF"),     QStringLiteral("ELSEIF"), QStringLiteral("WHILE"),
            QStringLiteral("UNTIL"),  QStringLiteral("CASE"),   QStringLiteral("DO"),
            QStringLiteral("IN"),     QStringLiteral("IS"),     QStringLiteral("LIKE"),
            QStringLiteral("DEFAULT"), QStringLiteral("XOR"),   QStringLiteral("BETWEEN")};
        const QString palabra = p.nombre.toUpper();
        if (deTabla.contains(palabra))
            m_deTabla = true;
        else if (deValor.contains(palabra))
            m_deTabla = false;
    }
    bool deTabla() const { return m_deTabla; }

private:
    // Before the first known word, a qualified name is taken for a database's object.
    bool m_deTabla = true;
};

// The database names that qualify another name: the piece of each; an
// empty `base`, any name that qualifies another.
// variables: a local variable in scope spelled like the database, out of a
// table's place, is that variable (redirigirBase).
std::vector<qsizetype> calificadores(const std::vector<Pieza> &p, const QString &texto,
                                     const QString &base, bool variables = false)
{
    // Looks for name.name where no dot comes before the first: in db.t.c the piece db is found,
    // while t is passed over because a dot precedes it. White space and comments around the dot do
    // not matter. The comparison with base is exact in letter case.
    std::vector<qsizetype> encontrados;
    Ambitos ambitos(p, texto);
    Lugar lugar;
    for (qsizetype k = 0; k < qsizetype(p.size()); ++k) {
        const Pieza &pieza = p[size_t(k)];
        if (pieza.clase == Pieza::Espacio || pieza.clase == Pieza::Comentario)
            continue;
        // Both trackers must see each meaningful piece, so they run before the filters below,
        // which leave most pieces early.
        if (variables) {
            ambitos.en(k);
            lugar.en(pieza, texto);
        }
        if (pieza.clase != Pieza::Nombre || (!base.isEmpty() && pieza.nombre != base))
            continue;
        // A number such as 1.5 is not a name; 1db, a name may start with a digit.
        if (esNumero(pieza, texto))
            continue;
        const qsizetype punto = siguiente(p, k);
        if (!esPunto(p, punto, texto) || esPunto(p, anterior(p, k), texto))
            continue;
        const qsizetype despues = siguiente(p, punto);
        if (despues < 0 || p[size_t(despues)].clase != Pieza::Nombre)
            continue;
        const qsizetype tras = siguiente(p, despues);
        // name.f( calls a function of a database, even if a variable has the same name.
        const bool llamada = tras >= 0 && p[size_t(tras)].clase == Pieza::Otro &&
                             texto.at(p[size_t(tras)].inicio) == u'(';
        // In FOR r IN (...) DO SET x = r.id, the piece r is declared, stands after SET, calls
        // nothing and has no second dot, so it is a variable and is left alone. After FROM, the
        // same r would count as a database.
        if (variables && ambitos.declarada(pieza.nombre) && !lugar.deTabla() && !llamada &&
            !esPunto(p, tras, texto))
            continue; // var.field; var.x.y would still be database.table.column
        encontrados.push_back(k);
    }
    return encontrados;
}

} // namespace

// Replaces the database de by a where it qualifies another name. Strings and comments are pieces
// of other classes, so a mention inside them stays as it is, including SQL that the script builds
// in a string.
QString redirigirBase(const QString &script, const QString &de, const QString &a)
{
    if (de.isEmpty() || de == a)
        return script;
    const std::vector<Pieza> p = piezas(script);
    QString resultado = script;
    const std::vector<qsizetype> donde = calificadores(p, script, de, true);
    // From the last to the first: the new name may differ in length, and replacing backwards keeps
    // the offsets of the earlier pieces valid.
    for (auto k = donde.rbegin(); k != donde.rend(); ++k) {
        const Pieza &pieza = p[size_t(*k)];
        resultado.replace(pieza.inicio, pieza.largo, quoteIdentifier(a));
    }
    return resultado;
}

// Each qualifier once, in order of appearance and without quotes. Table names and aliases before a
// column qualify as well: "SELECT a.x FROM db.t a" gives a and db, so the caller has to tell which
// are databases.
QStringList basesNombradas(const QString &script)
{
    const std::vector<Pieza> p = piezas(script);
    QStringList bases;
    for (qsizetype k : calificadores(p, script, QString(), true))
        if (!bases.contains(p[size_t(k)].nombre))
            bases << p[size_t(k)].nombre;
    return bases;
}

// Adds the order among triggers right after FOR EACH ROW, where the syntax expects it: "... FOR
// EACH ROW FOLLOWS `t1` BEGIN ...". tras wins when both names are given. With neither name, or
// without those three words, the script comes back unchanged.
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
        // The word that follows PRESERVE is the event's state. Only the first PRESERVE is looked
        // at, so the event's body, which comes later, is not touched.
        if (!esPalabra(p[size_t(k)], "PRESERVE"))
            continue;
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
                // The replacement runs from DISABLE to the end of SLAVE: the three words become
                // one, and a plain DISABLE remains.
                const qsizetype fin = p[size_t(esclavo)].inicio + p[size_t(esclavo)].largo;
                return script.left(e.inicio) + QStringLiteral("DISABLE") + script.mid(fin);
            }
            return script;
        }
        break;
    }
    return script;
}

// The views among `vistas` that the definition names with `base` in front, each once and in order
// of appearance. A view named without its database is not found, and letter case must agree.
QStringList vistasLeidas(const QString &definicion, const QString &base, const QSet<QString> &vistas)
{
    QStringList leidas;
    const std::vector<Pieza> p = piezas(definicion);
    for (qsizetype k : calificadores(p, definicion, base)) {
        // Both steps are sure to find a piece: calificadores returns a position only when a dot
        // and a name come after it.
        const QString &nombre = p[size_t(siguiente(p, siguiente(p, k)))].nombre;
        if (vistas.contains(nombre) && !leidas.contains(nombre))
            leidas << nombre;
    }
    return leidas;
}

// The sequence a column's default draws from, in either form: nextval(`db`.`s`) or NEXT VALUE FOR
// `db`.`s` gives s when db is `base`. A name without a database is taken to be in `base`. One of
// another database is passed over, and the result is empty if nothing else matches.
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
        // Also covers the texts that end too early, since siguiente gives -1 there.
        if (nombre < 0 || p[size_t(nombre)].clase != Pieza::Nombre)
            continue;
        const qsizetype punto = siguiente(p, nombre);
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

namespace {

// The session's variables conModos sets, and the user variables that keep
// the session's own meanwhile: names no user takes.
const char *const variablesDeModos[] = {"sql_mode", "character_set_client",
                                        "collation_connection", "time_zone"};

// Not under prefijoGemelas: a batch that names that prefix changes twins alone.
QString guardadaDe(const char *variable)
{
    // The backquotes are needed: without them the # would open a comment and the rest of the line
    // would be lost.
    return QStringLiteral("@`#orvel-modo#") + QLatin1String(variable) + u'`';
}

// A value the server gave (a list of modes, a character set, a collation, a
// time zone) as a literal: they hold none of the characters that would need
// escaping, and any such is left out rather than let end the literal.
QString valorSimple(const QString &valor)
{
    QString limpio;
    for (QChar c : valor)
        if (c.isLetterOrNumber() || QStringLiteral("_,+-:/.").contains(c))
            limpio += c;
    return u'\'' + limpio + u'\'';
}

} // namespace

// Wraps a creation so that it runs under the modes recorded for the object: one SET keeps the
// session's values, a second puts the recorded ones, then come antes and the creation, and
// modosDeVuelta closes the batch. If the creation fails, the statements after it do not run and
// the session stays under the recorded modes until modosDeVuelta is sent by itself; cambiaModos
// recognises such a batch.
QString conModos(const QString &creacion, const ModosGrabados &modos, const QString &antes)
{
    QStringList guardar;
    for (const char *v : variablesDeModos)
        guardar << guardadaDe(v) + QStringLiteral(" = @@SESSION.") + QLatin1String(v);
    // This connection's text travels as UTF-8: another character set is
    // named only where those bytes are the same.
    QString cliente = modos.cliente;
    const bool ascii = std::all_of(creacion.begin(), creacion.end(),
                                   [](QChar c) { return c.unicode() < 0x80; });
    // An ñ travels as two bytes in UTF-8, and under latin1 the server would read two characters. A
    // text of ASCII characters alone keeps the recorded character set.
    if (!cliente.startsWith(QLatin1String("utf8"), Qt::CaseInsensitive) && !ascii)
        cliente = QStringLiteral("utf8mb4");
    // sql_mode is set even when empty, since an empty list is a setting of its own. The three
    // others are left as the session has them when no value was recorded.
    QStringList poner = {QStringLiteral("SESSION sql_mode = ") + valorSimple(modos.sqlMode)};
    if (!cliente.isEmpty())
        poner << QStringLiteral("SESSION character_set_client = ") + valorSimple(cliente);
    if (!modos.conexion.isEmpty())
        poner << QStringLiteral("SESSION collation_connection = ") + valorSimple(modos.conexion);
    if (!modos.zonaHoraria.isEmpty())
        poner << QStringLiteral("SESSION time_zone = ") + valorSimple(modos.zonaHoraria);
    // The creation may end in a comment: the end of its statement goes on
    // a line of its own.
    return QStringLiteral("SET ") + guardar.join(QStringLiteral(", ")) + QStringLiteral(";\nSET ") +
           poner.join(QStringLiteral(", ")) + QStringLiteral(";\n") + antes + creacion +
           QStringLiteral("\n;\n") + modosDeVuelta();
}

// Puts back what conModos kept. A user variable that was not set is NULL, and IFNULL then leaves
// the session's value as it is, so sending it when nothing was kept changes nothing. The text has
// no final semicolon.
QString modosDeVuelta()
{
    QStringList volver;
    for (const char *v : variablesDeModos)
        volver << QStringLiteral("SESSION %1 = IFNULL(%2, @@SESSION.%1)")
                      .arg(QLatin1String(v), guardadaDe(v));
    return QStringLiteral("SET ") + volver.join(QStringLiteral(", "));
}

// The first assignment conModos writes goes to this user variable, so its name marks the batch.
// The text of modosDeVuelta contains it too.
bool cambiaModos(const QString &batch)
{
    return batch.contains(guardadaDe(variablesDeModos[0]));
}

} // namespace mariadb

namespace mariadb {

namespace {

// The grantee of "GRANT ... TO x": `user`@`host` read as user@host, a role or
// PUBLIC by its name.
QString titularDe(const std::vector<Pieza> &p, size_t &i, const QString &texto)
{
    // i comes in just after TO and is left after the grantee. White space and comments may stand
    // between the parts.
    const auto saltar = [&] {
        while (i < p.size() && (p[i].clase == Pieza::Espacio || p[i].clase == Pieza::Comentario))
            ++i;
    };
    // One part of the grantee without its quotes, whether it came as a name or as a string; empty
    // at the end of the line.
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
    // The lexer reads `user`@`host` as a name and a user variable.
    if (i < p.size() && p[i].clase == Pieza::Variable && p[i].largo > 1 &&
        texto.at(p[i].inicio + 1) != u'@') {
        // In `app`@`%` the second piece is @`%`: the sign is dropped here and the quotes below,
        // which gives app@%. An unquoted host such as localhost is kept as it stands.
        QString host = texto.mid(p[i].inicio + 1, p[i].largo - 1);
        ++i;
        if (host.size() >= 2 && (host.front() == u'`' || host.front() == u'\'') &&
            host.back() == host.front()) {
            const QString comilla(host.front());
            host = host.mid(1, host.size() - 2).replace(comilla + comilla, comilla);
        }
        return titular + u'@' + host;
    }
    if (i < p.size() && p[i].clase == Pieza::Otro && texto.at(p[i].inicio) == u'@') {
        ++i;
        titular += u'@' + parte();
    }
    return titular;
}

} // namespace

Permisos::Permisos(const QStringList &lineas, const QStringList &titulares,
                   bool mayusculasIguales)
    : m_mayusculasIguales(mayusculasIguales)
{
    // Each line gives one grant at most, and a line that does not fit the expected form is passed
    // over, so what cannot be read counts as a right not held. GRANT SELECT, INSERT (`a`) ON
    // `db`.* TO `app`@`%` leaves SELECT alone, with base db and an empty tabla, if app@% is among
    // the titulares.
    for (const QString &linea : lineas) {
        const std::vector<Pieza> p = piezas(linea, false);
        size_t i = 0;
        const auto saltar = [&] {
            while (i < p.size() &&
                   (p[i].clase == Pieza::Espacio || p[i].clase == Pieza::Comentario))
                ++i;
        };
        // The keyword at k in capitals, or empty for a backquoted name, so a database called
        // `table` is not read as the word TABLE.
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
        // Ends one right at a comma or at ON. Its words are joined by a space, so CREATE TEMPORARY
        // TABLES is stored as one right, and a right followed by a column list is dropped.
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
                // TO before an ON: the line grants a role and is left out below. What the role may
                // do has to come from lines of its own.
                break;
            } else if (p[i].clase == Pieza::Nombre) {
                palabras << p[i].nombre.toUpper();
            }
        }
        if (!conOn)
            continue;
        // The last right ends at ON and not at a comma, so it is still open here.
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
        // Reads one side of the dot: * becomes an empty name, which in a grant means no limit at
        // that level. False when neither a * nor a name is there.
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
        // A table without its database, or a routine without both names, is no level a grant can
        // have.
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
        // Keeps the lines of PUBLIC and of the titulares given, compared exactly in the form
        // titularDe produces: user@host, or the bare name of a role.
        if (c.titular.compare(QLatin1String("PUBLIC"), Qt::CaseInsensitive) != 0 &&
            !titulares.contains(c.titular))
            continue;
        m_concesiones.push_back(std::move(c));
    }
}

// ALL PRIVILEGES stands for the single rights at its level, so asking for SELECT finds it as well.
bool Permisos::tiene(const Concesion &c, const QString &permiso)
{
    return c.permisos.contains(permiso) || c.permisos.contains(QStringLiteral("ALL PRIVILEGES")) ||
           c.permisos.contains(QStringLiteral("ALL"));
}

bool Permisos::igual(const QString &a, const QString &b) const
{
    return a.compare(b, m_mayusculasIguales ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// Whether a database name fits the pattern of a grant: % takes a run of characters, even none, _
// exactly one, and a backslash makes the next character literal. my_db fits myXdb, while my\_db
// fits my_db and not myXdb. The whole name must be used up.
bool Permisos::coincide(const QString &patron, const QString &nombre, bool mayusculasIguales)
{
    const Qt::CaseSensitivity cs = mayusculasIguales ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Backtracking over %, as the server's own wildcard compare does.
    std::function<bool(qsizetype, qsizetype)> desde = [&](qsizetype i, qsizetype j) -> bool {
        while (i < patron.size()) {
            const QChar c = patron.at(i);
            if (c == u'%') {
                // Tries the rest of the pattern at each position, the end included. For a%c and
                // abcc, the first c leaves a character over and fails; the second one reaches the
                // end and matches.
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

// An empty base marks a grant ON *.*; the constructor lets no grant with a table or routine
// through without a base.
bool Permisos::global(const QString &permiso) const
{
    return std::any_of(m_concesiones.begin(), m_concesiones.end(), [&](const Concesion &c) {
        return c.base.isEmpty() && tiene(c, permiso);
    });
}

// Servers name the right to set another account as definer differently; having one of these names
// globally is enough.
bool Permisos::otroDefinidor() const
{
    for (const char *permiso : {"SET USER", "SUPER", "SET_USER_ID", "SET_ANY_DEFINER"})
        if (global(QString::fromLatin1(permiso)))
            return true;
    return false;
}

// For each grantee the closest matching grant decides alone, and the rights of different grantees
// add up. With SELECT on `my\_db`.* and INSERT on `my%`.* for the same account, INSERT on my_db is
// false: the first pattern ranks 128 and the second 3, so only the first is asked.
bool Permisos::enBase(const QString &permiso, const QString &base) const
{
    if (global(permiso))
        return true;
    // The server's order of a grant's name: without wildcards first, then by
    // the place of the first wildcard, later first.
    const auto orden = [](const QString &patron) {
        // An escaped wildcard is an ordinary character and is stepped over. Ranks of patterns with
        // a wildcard stop at 127, so they stay below a name without any.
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
        // A reference into the table, null at the grantee's first match. On equal rank the earlier
        // line stays.
        const Concesion *&elegida = primera[c.titular];
        if (!elegida || orden(c.base) > orden(elegida->base))
            elegida = &c;
    }
    for (const Concesion *c : primera)
        if (tiene(*c, permiso))
            return true;
    return false;
}

// A right on the whole database covers its tables. At table level both names are compared as plain
// text, without wildcards, and grants on routines are left out because a routine may share the
// table's name.
bool Permisos::enTabla(const QString &permiso, const QString &base, const QString &tabla) const
{
    if (enBase(permiso, base))
        return true;
    return std::any_of(m_concesiones.begin(), m_concesiones.end(), [&](const Concesion &c) {
        return !c.tabla.isEmpty() && c.rutina.isEmpty() && igual(c.base, base) &&
               igual(c.tabla, tabla) && tiene(c, permiso);
    });
}

// tipo must be FUNCTION or PROCEDURE in capitals, as the constructor stores it. A function and a
// procedure may share a name, so the kind has to agree too.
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
