// The notice at the end of a run: its words in both languages, from run results made here (inputs
// not processed, where spreads were cut and which were kept whole, the headings of a drop of
// several runs), and a folder that cannot be opened.

#include "app_test_support.h"

#include "app/completion_notice.h"
#include "app/korvane_app.h"
#include "app/notice_dlg.h"
#include "app/translations.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using app::RunResult;

namespace {

// One input of a run: its name and what became of it. "gutter", "typical" and "middle" are
// spreads cut there, "single" an image kept whole as one page, "narrow" one copied whole,
// "stopped" one the run never started.
struct Input {
    QString name;
    QString became;
};

RunResult runOf(const QList<Input>& inputs, bool findGutter, bool keepSinglePages)
{
    RunResult result;
    result.sourceFolder = "/scans/book";
    result.report.outputFolder.path = "/scans/book/Output0";
    result.findGutter = findGutter;
    result.keepSinglePages = keepSinglePages;
    for (const Input& input : inputs) {
        batch::InputOutcome outcome;
        outcome.input = result.sourceFolder / input.name.toStdString();
        const std::string stem = QString(input.name).remove(".jpg").toStdString();
        if (input.became == "stopped") {
            outcome.status = batch::Status::Cancelled;
            outcome.reason = "not processed: the run was stopped";
            result.report.outcomes.push_back(outcome);
            continue;
        }
        outcome.status = batch::Status::Converted;
        const auto place = input.became == "gutter"    ? batch::CutPlace::Gutter
                           : input.became == "typical" ? batch::CutPlace::RunTypical
                                                       : batch::CutPlace::Middle;
        if (input.became == "gutter" || input.became == "typical" || input.became == "middle") {
            outcome.cut = batch::SplitCut{1203, 2400, place, place == batch::CutPlace::Gutter ? 0.9 : 0.1};
            outcome.check = findGutter && place != batch::CutPlace::Gutter;
            outcome.written = {result.report.outputFolder.path / (stem + "a.jpg"),
                               result.report.outputFolder.path / (stem + "b.jpg")};
        } else {
            outcome.singlePage = input.became == "single";
            outcome.check = outcome.singlePage;
            outcome.written = {result.report.outputFolder.path / input.name.toStdString()};
        }
        outcome.fromCompressedData.assign(outcome.written.size(), true);
        result.report.outcomes.push_back(outcome);
    }
    return result;
}

} // namespace

class TestCompletionNotice : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { app::useLanguageOf(QLocale(QLocale::Japanese, QLocale::Japan)); }

    // What the notice says of each input, and what it must not say.
    void theNoticeSaysWhatBecameOfTheInputs_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("findGutter");
        QTest::addColumn<bool>("keepSinglePages");
        QTest::addColumn<QStringList>("became"); // name=what, one per input
        QTest::addColumn<QStringList>("said");   // in the notice's text
        QTest::addColumn<QStringList>("notSaid");
        QTest::addColumn<QStringList>("inDetails");

        const QStringList stopped{"p1.jpg=middle", "p2.jpg=stopped"};
        QTest::newRow("stopped, Japanese: why, said once")
            << "ja" << false << false << stopped << QStringList{"・p2.jpg（未処理: 変換を中止したため）"}
            << QStringList{"処理していません", "分割した見開き"} << QStringList{"・/scans/book/p2.jpg（未処理: 変換を中止したため）"};
        QTest::newRow("stopped, English: why, said once")
            << "en" << false << false << stopped << QStringList{"• p2.jpg (not processed: the run was stopped)"}
            << QStringList{"not processed because", "Spreads cut"} << QStringList{};

        const QStringList mixed{"a.jpg=gutter", "b.jpg=typical", "c.jpg=middle", "d.jpg=single", "e.jpg=narrow"};
        QTest::newRow("gutter found or not, Japanese")
            << "ja" << true << true << mixed
            << QStringList{"\n分割した見開き: のどで 1 件、ほかの見開きと同じ位置で 1 件、中央で 1 件"
                           "\n単ページとして分割しなかった画像: 1 件",
                           "\n\n確かめてほしい画像:\n"
                           "・b.jpg（ほかの見開きと同じ位置で分割）\n・c.jpg（中央で分割）\n・d.jpg（単ページとして分割せず）"}
            << QStringList{"a.jpg", "e.jpg"}
            << QStringList{"確かめてほしい画像:\n・/scans/book/b.jpg（ほかの見開きと同じ位置で分割）\n"
                           "・/scans/book/c.jpg（中央で分割）\n・/scans/book/d.jpg（単ページとして分割せず）"};
        QTest::newRow("gutter found or not, English")
            << "en" << true << false << mixed
            << QStringList{"\nSpreads cut: 1 at the gutter found, 1 at the run's typical gutter, 1 at the middle"
                           "\nImages kept whole as single pages: 1",
                           "\n\nPlease check these images:\n"
                           "• b.jpg (cut at the run's typical gutter)\n• c.jpg (cut at the middle)"}
            << QStringList{"a.jpg"} << QStringList{"Please check these images:\n"};
        // Without looking for gutters every spread is cut at its middle: counted, not listed; an
        // image kept whole is listed.
        QTest::newRow("single pages only")
            << "ja" << false << true << QStringList{"a.jpg=middle", "b.jpg=single", "c.jpg=narrow"}
            << QStringList{"中央で 1 件\n単ページとして分割しなかった画像: 1 件", "・b.jpg（単ページとして分割せず）"}
            << QStringList{"a.jpg"} << QStringList{};
        QTest::newRow("neither choice: no counts")
            << "ja" << false << false << QStringList{"a.jpg=middle", "b.jpg=narrow"} << QStringList{}
            << QStringList{"分割した見開き", "単ページ", "確かめてほしい"} << QStringList{};
        QStringList many;
        for (int i = 1; i <= 7; ++i)
            many << QStringLiteral("m%1.jpg=middle").arg(i);
        QTest::newRow("more unsure cuts than the text lists")
            << "ja" << true << false << many
            << QStringList{"・m5.jpg（中央で分割）\n・ほか 2 件（すべては「詳細」に）"} << QStringList{"m6.jpg"}
            << QStringList{"・/scans/book/m7.jpg（中央で分割）"};
    }

    void theNoticeSaysWhatBecameOfTheInputs()
    {
        QFETCH(QString, language);
        QFETCH(bool, findGutter);
        QFETCH(bool, keepSinglePages);
        QFETCH(QStringList, became);
        QFETCH(QStringList, said);
        QFETCH(QStringList, notSaid);
        QFETCH(QStringList, inDetails);
        QVERIFY(app::useLanguageOf(QLocale(language)));
        QList<Input> inputs;
        for (const QString& one : became)
            inputs << Input{one.section('=', 0, 0), one.section('=', 1)};

        const app::Notice notice = app::completionNotice(runOf(inputs, findGutter, keepSinglePages));

        const QString text = shownText(notice.text);
        for (const QString& words : said)
            QVERIFY2(text.contains(words), qPrintable(text));
        for (const QString& words : notSaid)
            QVERIFY2(!text.contains(words), qPrintable(text));
        for (const QString& words : inDetails)
            QVERIFY2(notice.details.contains(words), qPrintable(notice.details));
    }

    // In a drop of several, each run is headed with what was dropped: a folder, or the files
    // dropped besides the folders, never the folder that holds those files.
    void eachRunOfADropIsHeadedWithWhatWasDropped_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("heading");
        QTest::newRow("one file") << "ja" << QStringList{"/scans/bad/p3.jpg"} << "\n\n【2 / 2】/scans/bad/p3.jpg\n";
        QTest::newRow("two files")
            << "ja" << QStringList{"/scans/bad/p3.jpg", "/scans/p4.jpg"} << "\n\n【2 / 2】/scans/bad/p3.jpg ほか 1 件\n";
        QTest::newRow("two files, English")
            << "en" << QStringList{"/scans/bad/p3.jpg", "/scans/p4.jpg"} << "\n\n[2 / 2] /scans/bad/p3.jpg and 1 more\n";
    }

    void eachRunOfADropIsHeadedWithWhatWasDropped()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, files);
        QFETCH(QString, heading);
        QVERIFY(app::useLanguageOf(QLocale(language)));
        RunResult folder = runOf({{"a.jpg", "middle"}}, false, false);
        RunResult loose = runOf({{"p3.jpg", "middle"}}, false, false);
        loose.sourceFolder = "/scans/bad";
        for (const QString& file : files)
            loose.files.push_back(file.toStdString());

        const QString text = shownText(app::combinedNotice({folder, loose}).text);

        QVERIFY2(text.contains(language == "ja" ? "\n\n【1 / 2】/scans/book\n" : "\n\n[1 / 2] /scans/book\n"),
                 qPrintable(text));
        QVERIFY2(text.contains(heading), qPrintable(text));
        QVERIFY2(!text.contains(language == "ja" ? "】/scans/bad\n" : "] /scans/bad\n"), qPrintable(text));
    }

    // On a screen with room for it, the notice is as wide as its longest line (up to about 40
    // Japanese or 80 Latin letters) and as tall as its text: nothing to scroll.
    void theNoticeTakesTheRoomItsTextWants_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("Japanese") << "ja";
        QTest::newRow("English") << "en";
    }

    void theNoticeTakesTheRoomItsTextWants()
    {
        QFETCH(QString, language);
        QVERIFY(app::useLanguageOf(QLocale(language)));
        RunResult result = runOf({{"p1.jpg", "middle"}, {"p2.jpg", "stopped"}, {"p3.jpg", "stopped"}}, false, false);
        const app::Notice told = app::completionNotice(result);
        app::NoticeDlg notice(told, nullptr);
        notice.show();
        QVERIFY(QTest::qWaitForWindowExposed(&notice));
        auto* text = notice.findChild<QLabel*>("noticeText");
        auto* scroll = notice.findChild<QScrollArea*>();
        QVERIFY(text && scroll);

        int longest = 0;
        for (const QString& line : told.text.split('\n'))
            longest = std::max(longest, text->fontMetrics().horizontalAdvance(line));
        QVERIFY2(text->width() >= std::min(longest, text->fontMetrics().height() * 40),
                 qPrintable(QStringLiteral("%1 < %2").arg(text->width()).arg(longest)));
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
        QVERIFY(notice.screen()->availableGeometry().contains(notice.geometry()));
    }

    // Without a file manager the folder cannot be opened: the notice says so and shows where the
    // folder is, selected, so that Ctrl+C copies it; Enter still presses OK.
    void aFolderThatCannotBeOpenedIsShownToCopy()
    {
        // The offscreen platform opens nothing, as a desktop without a file manager.
        QDesktopServices::unsetUrlHandler("file");
        app::Notice told;
        told.text = "編集を終了しました";
        told.folder = "/scans/book/Output0";
        app::NoticeDlg notice(told, nullptr);
        notice.show();
        QVERIFY(QTest::qWaitForWindowExposed(&notice));
        auto* failed = notice.findChild<QLabel*>("openFailedLabel");
        QVERIFY(failed && !failed->isVisible());

        QTest::mouseClick(notice.openFolderButton(), Qt::LeftButton);

        QVERIFY(failed->isVisible());
        QVERIFY2(failed->text().startsWith("フォルダを開けませんでした"), qPrintable(failed->text()));
        QVERIFY(failed->text().endsWith("\n/scans/book/Output0"));
        QCOMPARE(failed->selectedText(), "/scans/book/Output0");
        QVERIFY(failed->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QVERIFY(notice.isVisible());
        QVERIFY(notice.screen()->availableGeometry().contains(notice.geometry()));
        QSignalSpy accepted(&notice, &QDialog::accepted);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &notice, Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
    }
};

int main(int argc, char** argv)
{
    app::KorvaneApp application(argc, argv);
    app::useLanguageOf(QLocale(QLocale::Japanese, QLocale::Japan));
    TestCompletionNotice test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_completion_notice.moc"
