/*
 * Stands in for the windows when a run is driven from a terminal: it prints notices and reports,
 * answers questions and draws the progress line. Each box and status text also sets flags, and
 * final() weighs them in a fixed order to say how the run ended. Several texts are recognised by
 * their exact wording, so they must stay equal to what the run shows. The mutex guards the output
 * and the progress fields; aviso takes it itself, while borrarLinea, escribir and dibujar expect
 * it held.
 */
#include "InterfazDeConsola.h"

#include "General.h"

#include <QCoreApplication>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Lines written where no terminal redraws them: one at most this often.
constexpr qint64 kIntervaloSinTerminal = 5000;
// A redrawn line: not more often than the eye follows.
constexpr qint64 kIntervaloTerminal = 200;

// These are compared with the texts received, not printed from here: a change of wording on one
// side alone breaks the recognition.
const QString kTerminado = QStringLiteral("Proceso terminado");
const QString kConectando = QStringLiteral("Conectando ...");
const QString kConectandoDestino = QStringLiteral("Conectando al servidor destino ...");

QString duracion(qint64 segundos)
{
    // 3725 seconds give "1:02:05" and 65 give "1:05": the hours appear only from the first full
    // hour on.
    if (segundos >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(segundos / 3600)
            .arg((segundos / 60) % 60, 2, 10, QChar(u'0'))
            .arg(segundos % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2").arg(segundos / 60).arg(segundos % 60, 2, 10, QChar(u'0'));
}

// As the report writes counts.
QString numero(qint64 n)
{
    return cifra(n);
}

// The terminal's width, so that the redrawn line never wraps.
int anchoDeTerminal(int fd)
{
    struct winsize tamano
    {
    };
    if (::ioctl(fd, TIOCGWINSZ, &tamano) == 0 && tamano.ws_col > 0)
        return tamano.ws_col;
    return 80;
}

QString porciento(double parte)
{
    // Bounded first, so a part slightly over 1 still reads "100%".
    return QString::number(qBound(0.0, parte, 1.0) * 100.0, 'f', 0) + u'%';
}

// Status lines that name the step that changes the destination.
bool cambiaElDestino(const QString &texto)
{
    // Compared as prefixes, since a table's or object's name may follow. The spelling must match
    // the status line letter for letter.
    static const QString pasos[] = {
        QStringLiteral("Creando estrutura de Tabla"), QStringLiteral("Eliminando datos previos"),
        QStringLiteral("Insertando datos"),           QStringLiteral("Copiando funciones"),
        QStringLiteral("Copiando procedimientos"),    QStringLiteral("Agregando la base"),
    };
    for (const QString &paso : pasos)
        if (texto.startsWith(paso))
            return true;
    return false;
}

} // namespace

InterfazDeConsola::InterfazDeConsola(bool seguir, std::FILE *salida, std::FILE *errores)
    : m_seguir(seguir), m_salida(salida), m_errores(errores),
      m_terminal(::isatty(::fileno(errores)) == 1)
{
}

// Flushes each time, so that text sent to a pipe or a file appears at once and the two streams
// keep their order. Takes no lock: callers hold it.
void InterfazDeConsola::escribir(std::FILE *f, const QString &texto)
{
    const QByteArray bytes = texto.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fflush(f);
}

void InterfazDeConsola::borrarLinea()
{
    // With the lock held.
    if (m_lineaAbierta) {
        // Back to the first column and erase to the end of the line. The flag is set only on a
        // terminal, so a redirected log never gets these codes from here.
        escribir(m_errores, QStringLiteral("\r\033[K"));
        m_lineaAbierta = false;
    }
}

// Takes the lock, which is not recursive: calling this with it held would block for good. The
// progress line is erased first so that the notice does not run into it.
void InterfazDeConsola::aviso(const char *clase, const QString &texto)
{
    std::lock_guard<std::mutex> cerrojo(m_cerrojo);
    borrarLinea();
    escribir(m_errores, QStringLiteral("orveldata: ") + QString::fromUtf8(clase) + texto + u'\n');
}

void InterfazDeConsola::mostrarMensaje(const QString &texto)
{
    m_ultimoMensaje = texto;
    // Any other status line clears this, so an error counts as a failed connection only while
    // connecting is the last step shown.
    m_conectando = texto == kConectando || texto == kConectandoDestino;
    // Never cleared again: once a changing step has been shown, a later failure can no longer
    // count as a refusal.
    if (cambiaElDestino(texto))
        m_huboCambios = true;
    {
        std::lock_guard<std::mutex> cerrojo(m_cerrojo);
        m_paso = texto.trimmed();
        // The table the progress line names is the one the status names.
        for (const QString &prefijo :
             {QStringLiteral("Copiando datos de la tabla "), QStringLiteral("Insertando datos ")}) {
            if (m_paso.startsWith(prefijo)) {
                const QString tabla = m_paso.mid(prefijo.size()).trimmed();
                // The name stays the same when the status passes from copying to inserting the
                // same table, and its clock then runs on. A new table drops both clocks and the
                // row count, so its pace does not start from the previous one's figures.
                if (tabla != m_tabla) {
                    m_tabla = tabla;
                    m_relojTabla.invalidate();
                    m_relojFilas.invalidate();
                    m_filas = -1;
                }
            }
        }
        dibujar(m_tablaParte, m_corridaParte);
    }
    // Called after the lock is released, so the callback may use this object's methods that take
    // it.
    if (alMostrarMensaje)
        alMostrarMensaje();
}

Interfaz::Respuesta InterfazDeConsola::preguntar(const QString &texto, Respuesta porOmision)
{
    Q_UNUSED(porOmision);
    // Comes before the confirmation below, so that a stop asked early also keeps the run from
    // starting.
    if (m_detenida)
        return Respuesta::No;
    // The confirmation of the run is the command itself.
    if (texto.startsWith(QStringLiteral("Este proceso es irreversible")))
        return Respuesta::Si;
    const Respuesta r = m_seguir ? Respuesta::Si : Respuesta::No;
    aviso("",
          texto + (r == Respuesta::Si ? QStringLiteral(": se sigue (--seguir)")
                                      : QStringLiteral(": se detiene la copia (sin --seguir)")));
    // Remembered because a run that stops at a failed table can still show its closing box;
    // final() then reports it as left halfway.
    if (r == Respuesta::No)
        m_respondioNo = true;
    return r;
}

void InterfazDeConsola::mostrarError(const QString &texto)
{
    mostrarError(texto, QString(), QString());
}

void InterfazDeConsola::mostrarError(const QString &texto, const QString &linea,
                                     const QString &detalles)
{
    m_error = true;
    // Each error overwrites this: the last one decides whether the run ended for want of a
    // connection.
    m_errorAlConectar = m_conectando;
    m_textoDeError = texto;
    aviso("error: ", texto);
    if (!linea.isEmpty())
        aviso("", linea);
    if (!detalles.isEmpty()) {
        m_detalles = detalles;
        m_fallaConDetalles = true;
        std::lock_guard<std::mutex> cerrojo(m_cerrojo);
        escribir(m_salida, detalles + u'\n');
    }
}

void InterfazDeConsola::mostrarAdvertencia(const QString &texto)
{
    mostrarAdvertencia(texto, QString(), QString());
}

void InterfazDeConsola::mostrarAdvertencia(const QString &texto, const QString &linea,
                                           const QString &detalles)
{
    if (texto == kTerminado) {
        // The closing box turns earlier errors into faults of a finished run. m_conFallas has to
        // be worked out before m_error is cleared, and clearing it lets final() reach its branch
        // for finished runs.
        m_terminado = true;
        // An error told on the way (the collations could not be read, say)
        // did not stop the run, which ends all the same: with a fault.
        m_conFallas = !linea.isEmpty() || m_error || m_huboAceptar;
        m_error = m_errorAlConectar = false;
        // This lock ends with the branch; the block for the details below takes it anew.
        std::lock_guard<std::mutex> cerrojo(m_cerrojo);
        borrarLinea();
        escribir(m_errores, QStringLiteral("orveldata: ") + texto +
                                (linea.isEmpty() ? QString() : QStringLiteral(". ") + linea) +
                                u'\n');
    } else {
        // A warning before the run's end: the run stops there, before any
        // change unless the steps shown say otherwise.
        if (!m_huboCambios && !m_terminado)
            m_rechazada = true;
        aviso("aviso: ", texto);
        if (!linea.isEmpty())
            aviso("", linea);
    }
    if (!detalles.isEmpty()) {
        m_detalles = detalles;
        std::lock_guard<std::mutex> cerrojo(m_cerrojo);
        escribir(m_salida, detalles + u'\n');
    }
}

void InterfazDeConsola::mostrarInformacion(const QString &texto)
{
    if (texto == QStringLiteral("Base agregada con exito"))
        m_creada = true;
    // Told as plain information, yet it means there is no connection, so it sets the same flags as
    // a failed one.
    if (texto == QStringLiteral("Inicie la conexion al servidor primero"))
        m_errorAlConectar = m_error = true;
    aviso("", texto);
}

void InterfazDeConsola::mostrarAceptar(const QString &texto)
{
    m_huboAceptar = true;
    aviso("", texto);
}

void InterfazDeConsola::mostrarAvance(double tabla, double corrida)
{
    std::lock_guard<std::mutex> cerrojo(m_cerrojo);
    // A negative run part ends the progress: the line is erased, and with its clock invalid
    // dibujar writes nothing until the next part arrives.
    if (corrida < 0) {
        borrarLinea();
        m_reloj.invalidate();
        m_corridaParte = -1;
        m_tablaParte = -1;
        return;
    }
    if (!m_reloj.isValid())
        m_reloj.start();
    if (tabla >= 0 && !m_relojTabla.isValid()) {
        m_relojTabla.start();
        // The part at which the table's clock starts; the pace is measured from here, so progress
        // made before it is not counted as speed.
        m_inicioTabla = tabla;
    }
    m_tablaParte = tabla;
    m_corridaParte = corrida;
    dibujar(tabla, corrida);
}

// Only stores the figures; the next call of dibujar shows them.
void InterfazDeConsola::mostrarFilas(qint64 hechas, qint64 estimadas)
{
    std::lock_guard<std::mutex> cerrojo(m_cerrojo);
    // A new step (the emptying done, the filling begins) counts from nought.
    if (!m_relojFilas.isValid() || hechas < m_filas || estimadas != m_estimadas) {
        m_relojFilas.start();
        // If a step is first heard of at 1.000 rows, those are left out of the rows per second.
        m_filasAlEmpezar = hechas;
    }
    m_filas = hechas;
    m_estimadas = estimadas;
}

void InterfazDeConsola::dibujar(double tabla, double corrida)
{
    // With the lock held. Only while a run is under way, once it has a step.
    if (!m_reloj.isValid() || m_paso.isEmpty())
        return;
    const qint64 ahora = m_reloj.elapsed();
    const qint64 intervalo = m_terminal ? kIntervaloTerminal : kIntervaloSinTerminal;
    // A call that comes too soon is dropped, not queued, and the next one draws the figures of its
    // own moment. The initial -1 lets the first line through at once.
    if (m_ultimaLinea >= 0 && ahora - m_ultimaLinea < intervalo)
        return;
    m_ultimaLinea = ahora;

    QString linea;
    // A table's line needs both its part and its name; otherwise the status text is shown alone.
    if (tabla >= 0 && !m_tabla.isEmpty()) {
        linea = QStringLiteral("Tabla ") + m_tabla + QStringLiteral(": ") + porciento(tabla);
        if (m_filas >= 0 && m_estimadas > 0) {
            linea += QStringLiteral(", ") + numero(m_filas) + QStringLiteral(" de ~") +
                     numero(m_estimadas) + QStringLiteral(" filas");
            const qint64 ms = m_relojFilas.elapsed();
            // Over the first second the rate would jump about, so it is left out. After that,
            // going from 1.000 to 6.000 rows in 2500 ms gives 2.000 filas/s.
            if (ms > 1000)
                linea += QStringLiteral(", ") +
                         numero(qint64(double(m_filas - m_filasAlEmpezar) * 1000.0 / double(ms))) +
                         QStringLiteral(" filas/s");
        }
        // Time left for the table from its own pace.
        const qint64 msTabla = m_relojTabla.isValid() ? m_relojTabla.elapsed() : 0;
        // Requiring progress since the start also keeps the pace above zero for the division. From
        // 0.25 to 0.75 in 10 seconds, the remaining quarter takes about 5 more.
        if (tabla > m_inicioTabla && msTabla > 1000) {
            const double ritmo = (tabla - m_inicioTabla) / double(msTabla);
            linea += QStringLiteral(", faltan ") + duracion(qint64((1.0 - tabla) / ritmo / 1000.0));
        }
    } else {
        linea = m_paso;
    }
    if (corrida >= 0) {
        linea += QStringLiteral(" | corrida ") + porciento(corrida);
        // Time spent scaled by what is left: 60 seconds for a quarter of the run give 60 * 0.75 /
        // 0.25 = 180, shown as "3:00". Under one percent or two seconds the guess would be too
        // rough.
        if (corrida > 0.01 && ahora > 2000)
            linea += QStringLiteral(", faltan ~") +
                     duracion(qint64(double(ahora) * (1.0 - corrida) / corrida / 1000.0));
    }
    linea = u'[' + duracion(ahora / 1000) + QStringLiteral("] ") + linea;
    if (m_terminal) {
        // One column stays free, as filling the last one can make a terminal wrap, and the
        // carriage return would then clear only the second row. What does not fit is cut from the
        // end.
        const int ancho = anchoDeTerminal(::fileno(m_errores)) - 1;
        if (linea.size() > ancho)
            linea = linea.left(ancho);
        escribir(m_errores, QStringLiteral("\r\033[K") + linea);
        m_lineaAbierta = true;
    } else {
        escribir(m_errores, linea + u'\n');
    }
}

void InterfazDeConsola::ceder()
{
    // Runs pending events on the calling thread, so their handlers may run in the middle of the
    // work that yields.
    QCoreApplication::processEvents();
}

// The order of the tests is the rule: a stop outweighs everything, a database added outweighs an
// error, and an error outweighs the closing box, which clears the errors told before it.
InterfazDeConsola::Final InterfazDeConsola::final() const
{
    // Stopped by a signal: whatever it had reached, the run did not end.
    if (m_detenida)
        return Final::AMedias;
    if (m_creada)
        return Final::Creada;
    if (m_error) {
        if (m_errorAlConectar)
            return Final::SinConexion;
        // An error that brought a report counts as halfway even if no changing step was shown.
        return m_fallaConDetalles || m_huboCambios ? Final::AMedias : Final::Rechazada;
    }
    if (m_terminado) {
        if (m_respondioNo)
            return Final::AMedias;
        return m_conFallas ? Final::ConFallas : Final::Completa;
    }
    // No error and no closing box: without any change the run was refused, and with changes it was
    // left halfway.
    if (m_rechazada || !m_huboCambios)
        return Final::Rechazada;
    return Final::AMedias;
}

QStringList InterfazDeConsola::entradas(Lista lista) const
{
    // Index 0 is the origin and 1 any other list, here and in the methods below, so entries and
    // text of one list share an index.
    return m_listas[lista == Lista::Origen ? 0 : 1];
}

QString InterfazDeConsola::texto(Lista lista) const
{
    return m_textos[lista == Lista::Origen ? 0 : 1];
}

void InterfazDeConsola::fijarTexto(Lista lista, const QString &texto)
{
    // The text is kept as given and is not checked against the list's entries.
    m_textos[lista == Lista::Origen ? 0 : 1] = texto;
}

void InterfazDeConsola::vaciar(Lista lista)
{
    m_listas[lista == Lista::Origen ? 0 : 1].clear();
    // The chosen text goes with the entries, so an emptied list does not keep an old choice.
    m_textos[lista == Lista::Origen ? 0 : 1].clear();
}

void InterfazDeConsola::agregar(Lista lista, const QString &entrada)
{
    m_listas[lista == Lista::Origen ? 0 : 1].append(entrada);
}
