// A Qt "generic" plugin the package test loads into the installed binary
// (QT_QPA_GENERIC_PLUGINS=sonda:FOLDER): it waits for the main window to be
// shown, writes down what it shows, takes a picture of it and clicks "Salir",
// as a user would. The binary itself is the packaged one, unchanged.
//
// FOLDER/informe.txt, one "key=value" a line:
//   ventana     the window's title
//   boton       each push button's text, casilla each check box's
//   escritorio  the application's desktop file name
//   fuente      the family the window's font resolved to
//   si          Qt's text for a "Yes" button (Spanish once qtbase_es loads)
//   fin         the last line: the click on "Salir" is about to happen
// FOLDER/ventana.png the window; FOLDER/icono.png its icon at 128 pixels.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGenericPlugin>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <QWindow>

namespace {

class Sonda : public QObject
{
public:
    explicit Sonda(const QString &carpeta) : m_carpeta(carpeta)
    {
        auto *reloj = new QTimer(this);
        connect(reloj, &QTimer::timeout, this, [this, reloj] {
            if (QWidget *ventana = ventanaMostrada()) {
                reloj->stop();
                informar(*ventana);
            }
        });
        reloj->start(100);
    }

private:
    // The first top-level window that is shown on the screen, with buttons.
    static QWidget *ventanaMostrada()
    {
        const auto ventanas = QApplication::topLevelWidgets();
        for (QWidget *w : ventanas) {
            if (w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed() &&
                w->findChild<QPushButton *>())
                return w;
        }
        return nullptr;
    }

    void informar(QWidget &ventana)
    {
        QDir().mkpath(m_carpeta);
        QFile archivo(m_carpeta + QStringLiteral("/informe.txt"));
        if (!archivo.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("sonda: no se puede escribir %s", qPrintable(archivo.fileName()));
        QTextStream informe(&archivo);
        informe << "ventana=" << ventana.windowTitle() << '\n';
        QPushButton *salir = nullptr;
        for (QPushButton *b : ventana.findChildren<QPushButton *>()) {
            if (!b->isVisible())
                continue;
            informe << "boton=" << b->text() << '\n';
            if (b->text() == QStringLiteral("Salir"))
                salir = b;
        }
        for (QCheckBox *c : ventana.findChildren<QCheckBox *>()) {
            if (c->isVisible())
                informe << "casilla=" << c->text() << '\n';
        }
        informe << "escritorio=" << QGuiApplication::desktopFileName() << '\n';
        informe << "fuente=" << QFontInfo(ventana.font()).family() << '\n';
        informe << "si=" << QCoreApplication::translate("QPlatformTheme", "&Yes") << '\n';

        ventana.grab().save(m_carpeta + QStringLiteral("/ventana.png"));
        ventana.windowIcon().pixmap(128, 128).save(m_carpeta + QStringLiteral("/icono.png"));

        if (salir)
            informe << "fin=" << '\n';
        informe.flush();
        archivo.close();
        // No "Salir": the test sees the missing line and ends the process.
        if (salir)
            salir->click();
    }

    QString m_carpeta;
};

class SondaPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "sonda.json")

public:
    QObject *create(const QString &clave, const QString &carpeta) override
    {
        if (clave.compare(QStringLiteral("sonda"), Qt::CaseInsensitive) != 0 || carpeta.isEmpty())
            return nullptr;
        return new Sonda(carpeta);
    }
};

} // namespace

#include "SondaVentana.moc"
