#include "app/korvane_app.h"

#include "app/key_guard.h"
#include "app/korvane_dlg.h"
#include "imaging/image_library.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QTranslator>

// Resources live in the static library, whose initialiser the linker would otherwise drop.
static void initialiseResources()
{
    Q_INIT_RESOURCE(korvane);
}

namespace app {
namespace {

// The toolkit's own words that the notices show, in Japanese; the toolkit ships no Japanese
// translation on the systems the program is built for.
class ToolkitWords : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "QMessageBox") == 0) {
            if (qstrcmp(sourceText, "Show Details...") == 0)
                return QStringLiteral("詳細を表示...");
            if (qstrcmp(sourceText, "Hide Details...") == 0)
                return QStringLiteral("詳細を隠す...");
        }
        return {};
    }
};

} // namespace

KorvaneApp::KorvaneApp(int& argc, char** argv) : QApplication(argc, argv)
{
    initialiseResources();
    imaging::initialise(argv[0]);
    setOrganizationName(QStringLiteral("Tavrent"));
    setApplicationName(QFileInfo(applicationFilePath()).completeBaseName());
    setApplicationVersion(QStringLiteral(KORVANE_APP_VERSION));
    setDesktopFileName(QStringLiteral(KORVANE_APP_ID));

    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/korvane-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setFont(dialogFont());
    installTranslator(new ToolkitWords(this));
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
