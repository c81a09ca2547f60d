// The window's two languages: every text the window, its notices, questions and About box show
// has a Japanese and an English form, and the desktop's language chooses between them.

#include "app_test_support.h"

#include "app/about_dlg.h"
#include "app/korvane_app.h"
#include "app/korvane_dlg.h"
#include "app/notice_dlg.h"
#include "app/translations.h"

#include <QAbstractButton>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using app::KorvaneDlg;

namespace {

// Kana, kanji and the full-width forms: text that only a Japanese reader reads.
bool hasJapanese(const QString& text)
{
    static const QRegularExpression japanese(QStringLiteral("[\\x{3000}-\\x{30FF}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    return japanese.match(text).hasMatch();
}

// Every text a window and its children show: titles, labels, buttons and tooltips.
QStringList shownTexts(const QWidget& window)
{
    QStringList texts{window.windowTitle()};
    QList<const QWidget*> widgets{&window};
    for (const QWidget* child : window.findChildren<QWidget*>())
        widgets << child;
    for (const QWidget* widget : widgets) {
        texts << widget->toolTip();
        if (auto* label = qobject_cast<const QLabel*>(widget))
            texts << label->text();
        else if (auto* button = qobject_cast<const QAbstractButton*>(widget))
            texts << button->text();
    }
    if (auto* box = qobject_cast<const QMessageBox*>(&window))
        texts << box->text();
    if (auto* notice = qobject_cast<const app::NoticeDlg*>(&window))
        texts << notice->notice().text;
    texts.removeAll(QString());
    return texts;
}

struct TsMessage {
    QString context;
    QString source;
    // The translation, or its forms for a count (numerus): one in Japanese, one for each of
    // English's singular and plural.
    QStringList forms;
    bool finished = false;
};

QList<TsMessage> readTs(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QDomDocument document;
    document.setContent(&file);
    QList<TsMessage> messages;
    const QDomNodeList contexts = document.elementsByTagName(QStringLiteral("context"));
    for (int c = 0; c < contexts.size(); ++c) {
        const QDomElement context = contexts.at(c).toElement();
        const QString name = context.firstChildElement(QStringLiteral("name")).text();
        for (QDomElement message = context.firstChildElement(QStringLiteral("message")); !message.isNull();
             message = message.nextSiblingElement(QStringLiteral("message"))) {
            const QDomElement translation = message.firstChildElement(QStringLiteral("translation"));
            QStringList forms;
            for (QDomElement form = translation.firstChildElement(QStringLiteral("numerusform")); !form.isNull();
                 form = form.nextSiblingElement(QStringLiteral("numerusform")))
                forms << form.text();
            if (message.attribute(QStringLiteral("numerus")) != QStringLiteral("yes"))
                forms = QStringList{translation.text()};
            messages.append({name, message.firstChildElement(QStringLiteral("source")).text(), forms,
                             translation.attribute(QStringLiteral("type")).isEmpty()});
        }
    }
    return messages;
}

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT

    QTemporaryDir m_settings;
    QTemporaryDir m_root;

    QString path(const QString& relative) const { return m_root.filePath(relative); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_settings.isValid() && m_root.isValid());
        keepSettingsIn(m_settings);
        QVERIFY(QDir(m_root.path()).mkpath("book"));
        QVERIFY(writeSpread(path("book/p1.jpg"), QSize(240, 100)));
        QFile notes(path("book/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("page order\n");
    }

    void cleanupTestCase() { app::useLanguageOf(QLocale(QLocale::Japanese, QLocale::Japan)); }

    // Each text in the sources has an English translation, and the Japanese file keeps the
    // source texts as they are.
    void everyTextHasBothForms()
    {
        const QList<TsMessage> english = readTs(QStringLiteral(KORVANE_TS_DIR "/korvane_en.ts"));
        const QList<TsMessage> japanese = readTs(QStringLiteral(KORVANE_TS_DIR "/korvane_ja.ts"));
        QVERIFY(english.size() > 50);
        QCOMPARE(japanese.size(), english.size());
        for (qsizetype i = 0; i < english.size(); ++i) {
            const TsMessage& en = english[i];
            const TsMessage& ja = japanese[i];
            const QString where = en.context + ": " + en.source;
            QCOMPARE(ja.context, en.context);
            QCOMPARE(ja.source, en.source);
            QVERIFY2(ja.finished && ja.forms == QStringList{ja.source}, qPrintable(where));
            // A count has a singular and a plural in English.
            const bool counted = en.source.contains(QStringLiteral("%n"));
            QVERIFY2(en.forms.size() == (counted ? 2 : 1), qPrintable(where));
            for (const QString& form : en.forms) {
                QVERIFY2(en.finished && !hasJapanese(form), qPrintable(where));
                QVERIFY2(en.source.trimmed().isEmpty() || !form.trimmed().isEmpty(), qPrintable(where));
                // The same placeholders, so no number or name is lost in either language.
                static const QRegularExpression placeholder(QStringLiteral("%[\\dn]"));
                QStringList enArgs, jaArgs;
                for (const auto& m : placeholder.globalMatch(form))
                    enArgs << m.captured();
                for (const auto& m : placeholder.globalMatch(en.source))
                    jaArgs << m.captured();
                enArgs.sort();
                jaArgs.sort();
                QVERIFY2(enArgs == jaArgs, qPrintable(where + " / " + form));
            }
        }
    }

    // A count is worded for its number: "1 page", "5 pages"; Japanese has one form for both.
    void countsAreWordedForTheirNumber()
    {
        const char* book = "\n本: %1（%n ページ）";
        const char* waiting = "この変換を中止しました。待機中の %n 件も中止しますか？";
        QVERIFY(app::useLanguageOf(QLocale(QLocale::English, QLocale::UnitedStates)));
        QCOMPARE(QCoreApplication::translate("app::Notice", book, nullptr, 1).arg("a.pdf"), QStringLiteral("\nBook: a.pdf (1 page)"));
        QCOMPARE(QCoreApplication::translate("app::Notice", book, nullptr, 5).arg("a.pdf"), QStringLiteral("\nBook: a.pdf (5 pages)"));
        QCOMPARE(QCoreApplication::translate("app::KorvaneDlg", waiting, nullptr, 1),
                 QStringLiteral("This run has stopped. Stop the 1 waiting run too?"));
        QCOMPARE(QCoreApplication::translate("app::KorvaneDlg", waiting, nullptr, 2),
                 QStringLiteral("This run has stopped. Stop the 2 waiting runs too?"));
        QVERIFY(app::useLanguageOf(QLocale(QLocale::Japanese, QLocale::Japan)));
        QCOMPARE(QCoreApplication::translate("app::Notice", book, nullptr, 1).arg("a.pdf"), QStringLiteral("\n本: a.pdf（1 ページ）"));
    }

    void theDesktopLanguageChooses_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("hint");
        const QString japanese = QStringLiteral("このウインドウにファイルをドラッグして下さい。");
        const QString english = QStringLiteral("Drag files onto this window.");
        QTest::newRow("Japanese") << "ja_JP" << japanese;
        QTest::newRow("English") << "en_US" << english;
        QTest::newRow("German") << "de_DE" << english;
        QTest::newRow("C") << "C" << english;
    }

    void theDesktopLanguageChooses()
    {
        QFETCH(QString, locale);
        QFETCH(QString, hint);
        QVERIFY(app::useLanguageOf(QLocale(locale)));
        KorvaneDlg window;
        QCOMPARE(window.findChild<QLabel*>("dragHintLabel")->text(), hint);
    }

    // In English nothing the window, its notice, its questions, its menu or the About box show
    // is left in Japanese, and every text fits its control.
    void theEnglishWindowShowsNoJapanese()
    {
        QVERIFY(app::useLanguageOf(QLocale(QLocale::English, QLocale::UnitedStates)));
        QSettings().setValue("Settings/DivSize", "100");
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList texts = shownTexts(window);
        for (QWidget* child : window.form()->findChildren<QWidget*>())
            if ((qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child)) && !child->isWindow())
                QVERIFY2(child->sizeHint().width() <= child->width(),
                         qPrintable(QStringLiteral("%1: %2 > %3").arg(child->objectName()).arg(child->sizeHint().width()).arg(child->width())));
        const QStringList clipped = clippedTexts(*window.form());
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));

        // The window's menu and the About box.
        QTest::keyClick(window.findChild<QLineEdit*>("IDC_DIVSIZE"), Qt::Key_Menu);
        auto* menu = window.findChild<QMenu*>();
        QVERIFY(menu);
        for (const QAction* item : menu->actions())
            texts << item->text();
        app::AboutDlg about(&window);
        texts << shownTexts(about);

        // A run with a skipped file, its notice with the details open, and a drop waiting
        // behind a run with the close question.
        QVERIFY(dropOn(window, {path("book")}));
        app::NoticeDlg* notice = waitForNotice(window);
        QVERIFY(notice);
        QTest::mouseClick(notice->detailsButton(), Qt::LeftButton);
        texts << shownTexts(*notice) << notice->notice().details;
        QVERIFY(dropOn(window, {path("book")}));
        QVERIFY(dropOn(window, {path("book")}));
        window.close();
        if (QMessageBox* question = messageWithButton(window, QStringLiteral("Keep converting")))
            texts << shownTexts(*question);
        window.stopRun();
        if (QMessageBox* question = messageWithButton(window, QStringLiteral("Convert the waiting ones")))
            texts << shownTexts(*question);

        // A number refused before a run.
        KorvaneDlg second;
        second.findChild<QLineEdit*>("IDC_DIVSIZE")->setText("0");
        QVERIFY(!dropOn(second, {path("book")}));
        QMessageBox* refusal = messageWithButton(second, "OK");
        QVERIFY(refusal);
        texts << shownTexts(*refusal);

        QVERIFY(texts.size() > 20);
        for (const QString& text : texts)
            QVERIFY2(!hasJapanese(text), qPrintable(text));
    }
};

int main(int argc, char** argv)
{
    app::KorvaneApp application(argc, argv);
    TestTranslations test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translations.moc"
