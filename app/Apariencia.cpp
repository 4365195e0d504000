/*
 * Supplies the application's fixed texts, font and pictures, and applies them to the QApplication
 * at start. prepararAplicacion takes title, font and icon from the functions above it, and both
 * picture loaders register the embedded resources before they read a path. The asterisk style is
 * private here and reached through mostrarConAsteriscos.
 */
#include "Apariencia.h"

#include <QApplication>
#include <QLineEdit>
#include <QProxyStyle>
#include <QLibraryInfo>
#include <QTranslator>

// The pictures live in this static library; without a reference the linker
// would leave them out of the executable.
static void iniciarRecursos()
{
    // The static's initialiser runs once, however many pictures are asked for.
    static const bool hecho = [] {
        Q_INIT_RESOURCE(recursos);
        return true;
    }();
    Q_UNUSED(hecho);
}

QString tituloAplicacion()
{
    return QStringLiteral("orveldata");
}

QFont fuenteAplicacion()
{
    QFont fuente;
    fuente.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    fuente.setPointSizeF(8.25);
    fuente.setBold(true);
    return fuente;
}

namespace {

class EstiloAsterisco : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *opcion, const QWidget *control,
                  QStyleHintReturn *retorno) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, opcion, control, retorno);
    }
};

} // namespace

void mostrarConAsteriscos(QLineEdit &caja)
{
    caja.setEchoMode(QLineEdit::Password);
    auto *asterisco = new EstiloAsterisco;
    // setStyle does not take ownership, so the box is made the parent and deletes the style with
    // itself.
    asterisco->setParent(&caja);
    caja.setStyle(asterisco);
}

QIcon iconoAplicacion()
{
    iniciarRecursos();
    return QIcon(QStringLiteral(":/orveldata/icono.png"));
}

QPixmap logoAplicacion()
{
    iniciarRecursos();
    return QPixmap(QStringLiteral(":/orveldata/logo.png"));
}

QString nombreFabricante()
{
    return QStringLiteral("Orvel Data");
}

QString webFabricante()
{
    return QStringLiteral("www.orveldata.example");
}

QString correoFabricante()
{
    return QStringLiteral("soporte@orveldata.example");
}

bool prepararAplicacion(QApplication &aplicacion)
{
    aplicacion.setApplicationName(tituloAplicacion());
    QApplication::setFont(fuenteAplicacion());
    QApplication::setWindowIcon(iconoAplicacion());

    auto *traductor = new QTranslator(&aplicacion);
    if (!traductor->load(QStringLiteral("qtbase_es"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Name, font and icon are already set here, so false still leaves a usable application,
        // only with Qt's own untranslated texts.
        delete traductor;
        return false;
    }
    QCoreApplication::installTranslator(traductor);
    return true;
}
