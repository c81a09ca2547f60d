/*
 * Loads the translation for a locale, from the installed folder or else the built-in resources,
 * and swaps it for the one in use.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace app {
namespace {

// Becomes null if the application, its parent, deletes the translator first.
QPointer<QTranslator> g_inUse;

} // namespace

bool useLanguageOf(const QLocale& locale)
{
    const QString name = locale.language() == QLocale::Japanese ? QStringLiteral("korvane_ja")
                                                                 : QStringLiteral("korvane_en");
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/korvane/translations");
    // Loading comes before the old translator is removed, so a failure leaves the current language
    // in place.
    if (!translator->load(name, installed) && !translator->load(name, QStringLiteral(":/i18n"))) {
        delete translator;
        return false;
    }
    if (g_inUse) {
        QCoreApplication::removeTranslator(g_inUse);
        delete g_inUse;
    }
    QCoreApplication::installTranslator(translator);
    g_inUse = translator;
    return true;
}

} // namespace app
