#include "app/korvane_app.h"

#include "app/key_guard.h"
#include "app/korvane_dlg.h"
#include "app/translations.h"
#include "imaging/image_library.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QLocale>

// Resources live in the static library, whose initialiser the linker would otherwise drop.
static void initialiseResources()
{
    Q_INIT_RESOURCE(korvane);
}

namespace app {

KorvaneApp::KorvaneApp(int& argc, char** argv) : QApplication(argc, argv)
{
    initialiseResources();
    imaging::initialise(argv[0], true);
    setOrganizationName(QStringLiteral("Tavrent"));
    setApplicationName(QFileInfo(applicationFilePath()).completeBaseName());
    setApplicationVersion(QStringLiteral(KORVANE_APP_VERSION));
    setDesktopFileName(QStringLiteral(KORVANE_APP_ID));

    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/korvane-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setFont(dialogFont());
    // The language the desktop shows its menus in: the first of the user's interface languages.
    useLanguageOf(QLocale(QLocale::system().uiLanguages().value(0, QLocale::system().name())));
    installEventFilter(new KeyGuard(this));
}

QString KorvaneApp::displayName()
{
    return QStringLiteral("Korvane");
}

int KorvaneApp::runMainWindow()
{
    KorvaneDlg dialog;
    dialog.exec();
    return 0;
}

QFont KorvaneApp::dialogFont()
{
    // Proportional Gothic first, as "MS UI Gothic" is.
    const QStringList families = QFontDatabase::families();
    QString family = QStringLiteral("MS UI Gothic");
    for (const QString& candidate : {QStringLiteral("MS UI Gothic"), QStringLiteral("IPAPGothic"),
                                     QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")}) {
        if (families.contains(candidate)) {
            family = candidate;
            break;
        }
    }
    QFont font(family, 9);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace app
