// Drops on the real window, converted by the real engine: results, progress, the notice, drops
// queued behind a run and a close in the middle of one.

#include "app_test_support.h"

#include "app/about_dlg.h"
#include "app/batch_runner.h"
#include "app/key_guard.h"
#include "app/korvane_app.h"
#include "app/korvane_dlg.h"
#include "app/translations.h"
#include "app/notice_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include "batch/run_record.h"

#include <QDir>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QLocale>
#include <QTest>
#include <QUrl>

#include <memory>

#include <unistd.h>

using app::KorvaneDlg;
using app::NoticeDlg;

namespace {

// Every file, hidden ones too (a temporary file left over shows), but the record a split run
// keeps of itself.
QStringList entries(const QString& folder)
{
    QStringList found = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    found.removeAll(QString::fromLatin1(batch::kRunRecordName));
    return found;
}

// "name:WxH:page": a result, its size and which page it shows (left, right or both).
QString describe(const QString& folder, const QString& name)
{
    const QImage image(folder + "/" + name);
    if (image.isNull())
        return name + ":unreadable";
    const int y = image.height() / 2;
    const QColor first = image.pixelColor(image.width() / 4, y);
    const QColor last = image.pixelColor(image.width() * 3 / 4, y);
    QString page = "mixed";
    if (sameColour(first, kLeftPage) && sameColour(last, kLeftPage))
        page = "left";
    else if (sameColour(first, kRightPage) && sameColour(last, kRightPage))
        page = "right";
    else if (sameColour(first, kLeftPage) && sameColour(last, kRightPage))
        page = "both";
    return QStringLiteral("%1:%2x%3:%4").arg(name).arg(image.width()).arg(image.height()).arg(page);
}

void store(const QVariantMap& values)
{
    QSettings settings;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue("Settings/" + it.key(), it.value());
}

QAbstractButton* buttonLabelled(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

void checkNoticeForm(NoticeDlg* notice, const KorvaneDlg& window, bool warning)
{
    QCOMPARE(notice->parent(), &window);
    QCOMPARE(notice->windowTitle(), "Korvane");
    QCOMPARE(notice->notice().warning, warning);
    QVERIFY(notice->okButton() && notice->okButton()->isDefault());
    // A modal notice would block the window, and the drops on it with it.
    QVERIFY(!notice->isModal());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(missingGlyphs(*notice), QString());
    QCOMPARE(notice->detailsButton() != nullptr, !notice->notice().details.isEmpty());
    if (notice->detailsButton())
        QCOMPARE(notice->detailsButton()->text(), QStringLiteral("詳細を表示..."));
    QCOMPARE(notice->openFolderButton() != nullptr, !notice->notice().folder.isEmpty());
    // The notice fits the screen's free area.
    QVERIFY(notice->screen()->availableGeometry().contains(notice->geometry()));
}

// The question the window asks before closing during a run, once it is shown.
QMessageBox* closeQuestion(const KorvaneDlg& window)
{
    return messageWithButton(window, QStringLiteral("中止して閉じる"));
}

// The notice shown at this moment, without waiting for one.
NoticeDlg* waitForNoticeNow(const KorvaneDlg& window)
{
    for (auto* notice : window.findChildren<NoticeDlg*>())
        if (notice->isVisible())
            return notice;
    return nullptr;
}

// The status line under the bar.
QString statusLine(const KorvaneDlg& window)
{
    return window.findChild<QLabel*>("statusLabel")->text();
}

// Catches what the notice asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};


const QString kDone = QStringLiteral("編集を終了しました");

} // namespace

class TestWindowRuns : public QObject {
    Q_OBJECT

    QTemporaryDir m_settings;
    std::unique_ptr<QTemporaryDir> m_root;

    QString path(const QString& relative) const { return m_root->filePath(relative); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_settings.isValid());
        keepSettingsIn(m_settings);
    }

    // book: three scans and a subfolder; other: one scan; bad: a scan, a text file that sorts
    // first and a truncated JPEG; many: a scan, a truncated JPEG and six text files.
    void init()
    {
        QSettings().clear();
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        for (const char* folder : {"book/sub", "other", "bad", "many", "texts", "empty"})
            QVERIFY(QDir(m_root->path()).mkpath(folder));
        const QSize spread(240, 100);
        for (const char* file : {"book/p1.jpg", "book/p2.png", "book/sub/inner.jpg", "other/q1.jpg",
                                 "bad/p3.jpg", "many/p4.jpg", "bad/cut.jpg", "many/z-cut.jpg"})
            QVERIFY(writeSpread(path(file), spread));
        QVERIFY(writeSpread(path("book/narrow.jpg"), QSize(80, 100)));
        for (const char* damaged : {"bad/cut.jpg", "many/z-cut.jpg"}) {
            QFile cut(path(damaged));
            QVERIFY(cut.resize(cut.size() / 2));
        }
        QStringList texts{"bad/a-notes.txt", "texts/a.txt", "texts/b.txt"};
        for (int i = 1; i <= 6; ++i)
            texts << QStringLiteral("many/note%1.txt").arg(i);
        for (const QString& text : texts) {
            QFile notes(path(text));
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("page order: 1, 2, 3\n");
        }
    }

    void dropProducesResultsAndNotice_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QString>("outputFolder"); // empty: none is created
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<QString>("notice");       // patterns for the whole texts
        QTest::addColumn<QString>("details");

        const QString done = "^" + kDone + "\n\n出力フォルダ: /.*";
        const auto written = [](int files) {
            return QStringLiteral("\n書き出したファイル: %1 件"
                                  "（JPEG のうち、元の圧縮データのまま \\d+ 件、再エンコード \\d+ 件）").arg(files);
        };
        QTest::newRow("a folder, split, right-opening")
            << QVariantMap{{"DivSize", "100"}} << QStringList{"book"} << "book/Output0"
            << QStringList{"narrow.jpg:80x100:both", "p1a.jpg:120x100:left", "p1b.jpg:120x100:right",
                           "p2a.jpg:120x100:left", "p2b.jpg:120x100:right"}
            << false << done + "/book/Output0" + written(5) + "$" << "^$";
        QTest::newRow("files from two folders, left-opening, PNG")
            << QVariantMap{{"DivSize", "100"}, {"OpenType", 0}, {"OutputType", 0}}
            << QStringList{"book/p1.jpg", "other/q1.jpg"} << "book/Output0"
            << QStringList{"p1a.png:120x100:right", "p1b.png:120x100:left", "q1a.png:120x100:right",
                           "q1b.png:120x100:left"}
            << false << done + "/book/Output0\n書き出したファイル: 4 件$" << "^$";
        QTest::newRow("resize")
            << QVariantMap{{"SelectType", 0}, {"ScalePercent", "50"}} << QStringList{"other"}
            << "other/Output0" << QStringList{"q1.jpg:120x50:both"} << false
            << done + "/other/Output0" + written(1) + "$" << "^$";
        QTest::newRow("damaged before skipped, whatever their names")
            << QVariantMap{{"DivSize", "100"}} << QStringList{"bad"} << "bad/Output0"
            << QStringList{"p3a.jpg:120x100:left", "p3b.jpg:120x100:right"} << true
            << done + "/bad/Output0" + written(2) + "\n\n変換しなかったファイルがあります（失敗 1 件、スキップ 1 件）:\n"
                      "・cut\\.jpg（失敗: 画像が壊れています）\n"
                      "・a-notes\\.txt（スキップ: 画像ファイルではありません）$"
            << "^・.*/bad/cut\\.jpg（失敗: 画像が壊れています）\n　　\\S.*\n"
               "・.*/bad/a-notes\\.txt（スキップ: 画像ファイルではありません）$";
        QTest::newRow("more than the notice lists: every one in the details")
            << QVariantMap{{"DivSize", "100"}} << QStringList{"many"} << "many/Output0"
            << QStringList{"p4a.jpg:120x100:left", "p4b.jpg:120x100:right"} << true
            << done + "/many/Output0" + written(2) + "\n\n変換しなかったファイルがあります（失敗 1 件、スキップ 6 件）:\n"
                      "・z-cut\\.jpg（失敗: 画像が壊れています）\n"
                      "・note1\\.txt（スキップ: 画像ファイルではありません）\n"
                      "・note2\\.txt（スキップ: 画像ファイルではありません）\n"
                      "・note3\\.txt（スキップ: 画像ファイルではありません）\n"
                      "・note4\\.txt（スキップ: 画像ファイルではありません）\n"
                      "・ほか 2 件（すべては「詳細」に）$"
            << "^・.*/many/z-cut\\.jpg（失敗: 画像が壊れています）\n　　\\S.*\n"
               "・.*/many/note1\\.txt（スキップ: 画像ファイルではありません）\n"
               "・.*/many/note2\\.txt（スキップ: 画像ファイルではありません）\n"
               "・.*/many/note3\\.txt（スキップ: 画像ファイルではありません）\n"
               "・.*/many/note4\\.txt（スキップ: 画像ファイルではありません）\n"
               "・.*/many/note5\\.txt（スキップ: 画像ファイルではありません）\n"
               "・.*/many/note6\\.txt（スキップ: 画像ファイルではありません）$";
        QTest::newRow("only text files: no folder is left")
            << QVariantMap{} << QStringList{"texts"} << QString() << QStringList{} << true
            << "^" + kDone + "\n\n書き出したファイルがないため、出力フォルダは残していません。\n\n"
                             "変換しなかったファイルがあります（スキップ 2 件）:\n"
                             "・a\\.txt（スキップ: 画像ファイルではありません）\n"
                             "・b\\.txt（スキップ: 画像ファイルではありません）$"
            << "^・.*/texts/a\\.txt（スキップ: 画像ファイルではありません）\n"
               "・.*/texts/b\\.txt（スキップ: 画像ファイルではありません）$";
        QTest::newRow("an empty folder: no folder is left")
            << QVariantMap{} << QStringList{"empty"} << QString() << QStringList{} << false
            << "^" + kDone + "\n\n書き出したファイルがないため、出力フォルダは残していません。\n\n"
                             "編集するファイルがありませんでした。$"
            << "^$";
        QTest::newRow("a file that is gone, with the system's reason in the details")
            << QVariantMap{{"DivSize", "100"}} << QStringList{"other/q1.jpg", "other/gone.jpg"}
            << "other/Output0" << QStringList{"q1a.jpg:120x100:left", "q1b.jpg:120x100:right"} << true
            << done + "/other/Output0" + written(2) + "\n\n変換しなかったファイルがあります（失敗 1 件）:\n"
                      "・gone\\.jpg（失敗: ファイルを読み込めません）$"
            << "^・.*/other/gone\\.jpg（失敗: ファイルを読み込めません）\n"
               "　　cannot open \\(No such file or directory\\)$";
        QTest::newRow("an output folder that cannot be created")
            << QVariantMap{} << QStringList{"gone/p9.jpg"} << QString() << QStringList{} << true
            << "^出力フォルダを作成できなかったため、編集しませんでした。\n\n作成しようとした場所: /.*/gone$"
            << "^cannot create the output folder .*/gone/Output0: No such file or directory$";
    }

    void dropProducesResultsAndNotice()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, dropped);
        QFETCH(QString, outputFolder);
        QFETCH(QStringList, results);
        QFETCH(bool, warning);
        QFETCH(QString, notice);
        QFETCH(QString, details);
        store(stored);
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* bar = window.findChild<QProgressBar*>("IDC_PROGRESS");
        QSignalSpy barMoves(bar, &QProgressBar::valueChanged);

        QStringList paths;
        for (const QString& relative : dropped)
            paths << path(relative);
        QVERIFY(dropOn(window, paths));

        NoticeDlg* shown = waitForNotice(window);
        QVERIFY(shown);
        checkNoticeForm(shown, window, warning);
        QVERIFY2(QRegularExpression(notice).match(shownText(shown->text())).hasMatch(),
                 qPrintable(shownText(shown->text())));
        QVERIFY2(QRegularExpression(details).match(shown->notice().details).hasMatch(),
                 qPrintable(shown->notice().details));

        QCOMPARE(outputFolders(m_root->path()), outputFolder.isEmpty() ? QStringList{} : QStringList{outputFolder});
        QStringList written;
        if (!outputFolder.isEmpty())
            for (const QString& name : entries(path(outputFolder)))
                written << describe(path(outputFolder), name);
        QCOMPARE(written, results);

        // The bar follows the finished inputs, and is full when the notice comes: "3 / 3".
        QList<int> positions;
        for (const auto& move : barMoves)
            positions << move.first().toInt();
        QVERIFY(std::is_sorted(positions.cbegin(), positions.cend()));
        if (!outputFolder.isEmpty()) {
            QCOMPARE(bar->value(), bar->maximum());
            QVERIFY2(QRegularExpression("^(\\d+) / \\1$").match(bar->text()).hasMatch(), qPrintable(bar->text()));
        }

        QTest::mouseClick(shown->okButton(), Qt::LeftButton);
        QVERIFY(!shown->isVisible());
        QCOMPARE(bar->value(), 0);
        QVERIFY(!bar->isTextVisible());
    }

    void aFolderThatCannotBeListedIsToldInJapanese()
    {
        if (geteuid() == 0)
            QSKIP("a folder without read permission can still be listed by root");
        QVERIFY(QFile::setPermissions(path("book"), QFileDevice::ExeOwner));
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QVERIFY(dropOn(window, {path("book")}));
        NoticeDlg* shown = waitForNotice(window);
        QFile::setPermissions(path("book"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(shown);
        checkNoticeForm(shown, window, true);
        QCOMPARE(shownText(shown->text()),
                 QStringLiteral("ドロップしたフォルダの中身を読み取れなかったため、編集しませんでした。\n\nフォルダ: ") +
                     path("book"));
        QVERIFY2(shown->notice().details.startsWith("cannot list the folder "), qPrintable(shown->notice().details));
        QCOMPARE(outputFolders(m_root->path()), QStringList{});
    }

    void aLongNameWrapsInTheNotice()
    {
        const QString name = QString(120, QLatin1Char('x')) + ".txt";
        QFile notes(path("other/" + name));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not an image");
        notes.close();
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QVERIFY(dropOn(window, {path("other")}));
        NoticeDlg* shown = waitForNotice(window);
        QVERIFY(shown);
        QVERIFY(shownText(shown->text()).contains(name));
        auto* text = shown->findChild<QLabel*>("noticeText");
        QVERIFY(text);
        // The whole text fits the label as laid out, and the notice fits the screen.
        QVERIFY(text->width() <= shown->screen()->availableGeometry().width());
        QVERIFY(text->heightForWidth(text->width()) <= text->height());
        QVERIFY(shown->width() <= shown->screen()->availableGeometry().width());
    }

    // A drop while a notice or the About box is open, or while a run goes, is taken; a waiting
    // drop starts as soon as the run before it ends, with the notices left open.
    void dropsWaitOnlyForTheRunBefore_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("on the window") << "window";
        QTest::newRow("on the open notice") << "notice";
        QTest::newRow("on the open About box") << "about";
    }

    void dropsWaitOnlyForTheRunBefore()
    {
        QFETCH(QString, target);
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* bar = window.findChild<QProgressBar*>("IDC_PROGRESS");

        QVERIFY(dropOn(window, {path("book")}));
        NoticeDlg* first = waitForNotice(window);
        QVERIFY(first);

        QWidget* dropTarget = &window;
        if (target == "notice") {
            dropTarget = first;
        } else if (target == "about") {
            const QPoint inside(window.width() / 2, 4);
            QContextMenuEvent request(QContextMenuEvent::Mouse, inside, window.mapToGlobal(inside));
            QCoreApplication::sendEvent(&window, &request);
            // The About item is the menu's last.
            window.findChild<QMenu*>()->actions().last()->trigger();
            dropTarget = window.findChild<app::AboutDlg*>();
            QVERIFY(dropTarget && dropTarget->isVisible());
        }
        // Two drops: the first starts at once, the second waits, and the bar says so.
        QVERIFY(dropOn(*dropTarget, {path("other")}));
        QVERIFY(dropOn(*dropTarget, {path("bad")}));
        QCOMPARE(window.waitingDrops(), 1);
        QVERIFY2(bar->isTextVisible() && bar->text().endsWith(QStringLiteral("待機中 1 件")),
                 qPrintable(bar->text()));
        // Both runs end while the first notice is still open.
        QVERIFY(QTest::qWaitFor([&] { return !window.isRunning() && window.waitingDrops() == 0; }, 120'000));
        QVERIFY(first->isVisible());
        QCOMPARE(window.waitingDrops(), 0);
        QCOMPARE(outputFolders(m_root->path()), (QStringList{"bad/Output0", "book/Output0", "other/Output0"}));
        QCOMPARE(entries(path("other/Output0")), (QStringList{"q1a.jpg", "q1b.jpg"}));

        // The notices follow one another in the order of the runs.
        for (const QString folder : {"book", "other", "bad"}) {
            QPointer<NoticeDlg> shown = waitForNotice(window);
            QVERIFY(shown);
            QVERIFY2(shownText(shown->text()).contains(path(folder + "/Output0")), qPrintable(shown->text()));
            QTest::mouseClick(shown->okButton(), Qt::LeftButton);
            QTRY_VERIFY(!shown || !shown->isVisible());
        }
        QVERIFY(!bar->isTextVisible());
    }

    // A drop of several folders and some files: a run for each folder into a folder of its own,
    // one for the files next to the first of them, a folder named twice converted once; the bar
    // says which folder of how many runs, and one notice tells of them all.
    void severalFoldersMakeOneRunEach()
    {
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* bar = window.findChild<QProgressBar*>("IDC_PROGRESS");
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");

        QVERIFY(dropOn(window, {path("book"), path("other"), path("bad/p3.jpg"), path("other")}));
        QVERIFY2(bar->text().contains(QStringLiteral("フォルダ 1 / 3　待機中 2 件")), qPrintable(bar->text()));
        QCOMPARE(window.waitingDrops(), 2);
        QPointer<NoticeDlg> notice = waitForNotice(window);
        QVERIFY(notice);
        QVERIFY(!window.isRunning());
        QCOMPARE(window.findChildren<NoticeDlg*>().size(), 1);
        QCOMPARE(outputFolders(m_root->path()), (QStringList{"bad/Output0", "book/Output0", "other/Output0"}));
        QCOMPARE(entries(path("book/Output0")).size(), 5);
        QCOMPARE(entries(path("other/Output0")), (QStringList{"q1a.jpg", "q1b.jpg"}));
        QCOMPARE(entries(path("bad/Output0")), (QStringList{"p3a.jpg", "p3b.jpg"}));

        const QString text = shownText(notice->text());
        const QRegularExpression expected(
            "^" + kDone + "（3 件の変換）\n\n"
            "【1 / 3】/.*/book\n出力フォルダ: /.*/book/Output0\n書き出したファイル: 5 件.*\n\n"
            "【2 / 3】/.*/other\n出力フォルダ: /.*/other/Output0\n書き出したファイル: 2 件.*\n\n"
            "【3 / 3】/.*/bad/p3\\.jpg\n出力フォルダ: /.*/bad/Output0\n書き出したファイル: 2 件.*$");
        QVERIFY2(expected.match(text).hasMatch(), qPrintable(text));
        QVERIFY(!notice->notice().warning);
        QTest::mouseClick(notice->openFolderButton(), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(m_root->path())});
    }

    // A number the run cannot use is refused before a folder is made, with a message that names
    // the box, which gets the focus; nothing is queued.
    void numbersAreCheckedBeforeARun_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QSize>("firstImage"); // of a folder of its own, or empty for "book"
        QTest::newRow("empty threshold") << QVariantMap{{"DivSize", ""}} << "IDC_DIVSIZE" << "^「横サイズ」に" << QSize();
        QTest::newRow("zero threshold") << QVariantMap{{"DivSize", "0"}} << "IDC_DIVSIZE" << "^「横サイズ」に" << QSize();
        QTest::newRow("negative threshold, pasted")
            << QVariantMap{{"DivSize", "-5"}} << "IDC_DIVSIZE" << "^「横サイズ」に" << QSize();
        QTest::newRow("empty percentage")
            << QVariantMap{{"SelectType", 0}, {"ScalePercent", ""}} << "IDC_SCALE" << "^「％に変更」に" << QSize();
        QTest::newRow("zero percentage")
            << QVariantMap{{"SelectType", 0}, {"ScalePercent", "0"}} << "IDC_SCALE" << "^「％に変更」に" << QSize();
        // The first image, 80 x 100, at 30000 % is 24000 x 30000 pixels: more than any result
        // may take.
        QTest::newRow("a percentage no result can hold")
            << QVariantMap{{"SelectType", 0}, {"ScalePercent", "30000"}} << "IDC_SCALE"
            << "^「％に変更」の 30000 ％では、最初の画像 narrow\\.jpg（80 × 100 ピクセル）が 24000 × 30000 ピクセルになり、書き出せる大きさを超えます"
            << QSize();
        // 2000 x 1600 at 99999999 % has more than 2^63 bytes of pixels: a product that overflows
        // must not pass as small.
        QTest::newRow("a percentage whose result overflows a 64-bit size")
            << QVariantMap{{"SelectType", 0}, {"ScalePercent", "99999999"}} << "IDC_SCALE"
            << "^「％に変更」の 99999999 ％では、最初の画像 big\\.jpg（2000 × 1600 ピクセル）が 1999999980 × 1599999984 ピクセルになり、書き出せる大きさを超えます"
            << QSize(2000, 1600);
        QTest::newRow("a percentage beyond 32 bits is named as typed")
            << QVariantMap{{"SelectType", 0}, {"ScalePercent", "123456789012345"}} << "IDC_SCALE"
            << "^「％に変更」の 123456789012345 ％は大きすぎて使えません。" << QSize(2000, 1600);
    }

    void numbersAreCheckedBeforeARun()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, box);
        QFETCH(QString, message);
        QFETCH(QSize, firstImage);
        QString dropped = path("book");
        if (firstImage.isValid()) {
            dropped = path("big");
            QVERIFY(QDir(m_root->path()).mkpath("big"));
            QVERIFY(writeSpread(path("big/big.jpg"), firstImage));
        }
        store(stored);
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QVERIFY(!dropOn(window, {dropped}));

        QVERIFY(!window.isRunning());
        QCOMPARE(window.waitingDrops(), 0);
        QCOMPARE(outputFolders(m_root->path()), QStringList{});
        QMessageBox* refusal = messageWithButton(window, "OK");
        QVERIFY(refusal);
        QVERIFY2(QRegularExpression(message).match(refusal->text()).hasMatch(), qPrintable(refusal->text()));
        QVERIFY2(!refusal->text().contains("2147483647"), qPrintable(refusal->text()));
        QCOMPARE(missingGlyphs(*refusal), QString());
        QTest::mouseClick(refusal->button(QMessageBox::Ok), Qt::LeftButton);
        QCOMPARE(window.focusWidget(), window.findChild<QWidget*>(box));
    }

    // With the window's gutter and single-page boxes ticked, the run looks for gutters and single
    // pages, and its notice counts every image wider than the threshold once: cut at the gutter,
    // at the run's typical gutter, at the middle, or kept whole.
    void theGutterBoxesReachTheRunAndItsNotice_data()
    {
        QTest::addColumn<bool>("findGutter");
        QTest::addColumn<bool>("keepSinglePages");
        QTest::newRow("cut at the gutter") << true << false;
        QTest::newRow("single pages whole") << false << true;
        QTest::newRow("neither") << false << false;
    }

    void theGutterBoxesReachTheRunAndItsNotice()
    {
        QFETCH(bool, findGutter);
        QFETCH(bool, keepSinglePages);
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (findGutter)
            window.findChild<QAbstractButton*>("IDC_FIND_GUTTER")->click();
        if (keepSinglePages)
            window.findChild<QAbstractButton*>("IDC_KEEP_SINGLE")->click();

        // "book" holds two spreads wider than 100 pixels and one narrower (and a folder, not read).
        QVERIFY(dropOn(window, {path("book")}));
        NoticeDlg* notice = waitForNotice(window);
        QVERIFY(notice);
        const QString text = shownText(notice->text());
        const QRegularExpression counts(QStringLiteral(
            "\n分割した見開き: のどで (\\d+) 件、ほかの見開きと同じ位置で (\\d+) 件、中央で (\\d+) 件"
            "\n単ページとして分割しなかった画像: (\\d+) 件"));
        const QRegularExpressionMatch found = counts.match(text);
        QCOMPARE(found.hasMatch(), findGutter || keepSinglePages);
        if (!found.hasMatch())
            return;
        int wide = 0;
        for (int i = 1; i <= 4; ++i)
            wide += found.captured(i).toInt();
        QVERIFY2(wide == 2, qPrintable(text));
        if (!findGutter)
            QCOMPARE(found.captured(1).toInt() + found.captured(2).toInt(), 0);
        // Every image kept whole, and every one cut at the run's typical gutter or at the middle
        // while gutters were looked for, is listed to check.
        if (found.captured(4).toInt() > 0 || (findGutter && found.captured(2).toInt() + found.captured(3).toInt() > 0))
            QVERIFY2(text.contains(QStringLiteral("確かめてほしい画像")), qPrintable(text));
    }

    // The book box makes the run's book in its output folder, in the format chosen, and the
    // notice names it with its pages, and the failed inputs it lacks. The choice is stored.
    void theBookBoxMakesTheBookAndTheNoticeNamesIt_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("format"); // the index chosen in the format box
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("PDF") << "book" << 0 << "book/Output0/book.pdf" << QStringLiteral("\n本: book.pdf（5 ページ）")
                             << QByteArray("%PDF-");
        QTest::newRow("CBZ with a failed input")
            << "bad" << 1 << "bad/Output0/bad.cbz"
            << QStringLiteral("\n本: bad.cbz（2 ページ）、失敗したファイル 1 件は含まれていません") << QByteArray("PK");
    }

    void theBookBoxMakesTheBookAndTheNoticeNamesIt()
    {
        QFETCH(QString, folder);
        QFETCH(int, format);
        QFETCH(QString, book);
        QFETCH(QString, named);
        QFETCH(QByteArray, magic);
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* formats = window.findChild<QComboBox*>("IDC_BOOK_FORMAT");
        QVERIFY(!formats->isEnabled());
        window.findChild<QAbstractButton*>("IDC_BOOK")->click();
        QVERIFY(formats->isEnabled());
        formats->setCurrentIndex(format);
        QCOMPARE(QSettings().value("Settings/Book").toInt(), format + 1);

        QVERIFY(dropOn(window, {path(folder)}));
        NoticeDlg* notice = waitForNotice(window);
        QVERIFY(notice);
        const QString text = shownText(notice->text());
        QVERIFY2(text.contains(named), qPrintable(text));
        QFile made(path(book));
        QVERIFY(made.open(QIODevice::ReadOnly));
        QVERIFY(made.read(magic.size()) == magic);
    }

    void aPercentageAbove100IsTaken()
    {
        store({{"SelectType", 0}, {"ScalePercent", "150"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(dropOn(window, {path("other")}));
        QVERIFY(waitForNotice(window));
        QCOMPARE(entries(path("other/Output0")), QStringList{"q1.jpg"});
        QCOMPARE(QImage(path("other/Output0/q1.jpg")).size(), QSize(360, 150));
    }

    // Stop ends the run going without closing the window: the notice lists what was not
    // converted. Waiting drops stay queued unless the user stops them too.
    void stopEndsTheRunAndKeepsTheWindow_data()
    {
        QTest::addColumn<QString>("waiting");  // empty: no drop waits
        QTest::addColumn<QString>("answer");   // to the question about the waiting drop
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("nothing waits") << "" << "" << QStringList{"big/Output0"};
        QTest::newRow("the waiting drop is converted")
            << "other" << QStringLiteral("待機中は変換する") << QStringList{"big/Output0", "other/Output0"};
        QTest::newRow("the waiting drop is stopped too")
            << "other" << QStringLiteral("待機中も中止") << QStringList{"big/Output0"};
    }

    void stopEndsTheRunAndKeepsTheWindow()
    {
        QFETCH(QString, waiting);
        QFETCH(QString, answer);
        QFETCH(QStringList, folders);
        // Spreads large enough that the run is still going when Stop is pressed.
        QVERIFY(QDir(m_root->path()).mkpath("big"));
        QVERIFY(writeSpread(path("big/s01.png"), QSize(2400, 1700)));
        for (int i = 2; i <= 12; ++i)
            QVERIFY(QFile::copy(path("big/s01.png"), path(QStringLiteral("big/s%1.png").arg(i, 2, 10, QLatin1Char('0')))));
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy finished(&window, &QDialog::finished);
        auto* stop = window.findChild<QPushButton*>("IDC_STOP");
        QVERIFY(!stop->isEnabled());

        QVERIFY(dropOn(window, {path("big")}));
        if (!waiting.isEmpty())
            QVERIFY(dropOn(window, {path(waiting)}));
        QVERIFY(stop->isEnabled());
        QTest::mouseClick(stop, Qt::LeftButton);
        QVERIFY(!stop->isEnabled());
        auto* bar = window.findChild<QProgressBar*>("IDC_PROGRESS");
        // The bar shows what the stopped run did of the whole, not a full bar.
        const auto checkBar = [&] {
            QCOMPARE(bar->maximum(), 12);
            QVERIFY2(bar->value() < 12, qPrintable(bar->text()));
            QVERIFY2(bar->text().startsWith(QStringLiteral("%1 / 12").arg(bar->value())), qPrintable(bar->text()));
        };
        if (!waiting.isEmpty()) {
            QPointer<QMessageBox> question = messageWithButton(window, answer);
            QVERIFY(question);
            QVERIFY2(question->text().contains(QStringLiteral("待機中の 1 件も中止しますか")), qPrintable(question->text()));
            QCOMPARE(static_cast<QAbstractButton*>(question->defaultButton()),
                     buttonLabelled(question, QStringLiteral("待機中は変換する")));
            // The stopped run ends while the question is open: nothing starts, its notice waits
            // for the answer, and the question says the run has stopped.
            QVERIFY(QTest::qWaitFor([&] { return !window.isRunning(); }, 120'000));
            QCOMPARE(window.waitingDrops(), 1);
            QVERIFY(!waitForNoticeNow(window));
            QVERIFY(question && question->isVisible());
            QCOMPARE(question->text(), QStringLiteral("この変換を中止しました。待機中の 1 件も中止しますか？"));
            checkBar();
            QTest::mouseClick(buttonLabelled(question, answer), Qt::LeftButton);
        }

        QPointer<NoticeDlg> notice = waitForNotice(window);
        QVERIFY(notice);
        if (waiting.isEmpty())
            checkBar();
        QVERIFY2(notice->text().startsWith(QStringLiteral("編集を中止しました\n")), qPrintable(notice->text()));
        QVERIFY2(QRegularExpression(QStringLiteral("（(失敗 \\d+ 件、)?未処理 \\d+ 件）")).match(notice->text()).hasMatch(),
                 qPrintable(notice->text()));
        QVERIFY2(notice->text().contains(QStringLiteral("（未処理: 変換を中止したため）")), qPrintable(notice->text()));
        // The waiting drop, when it is converted, starts once the stopped run's notice is up: its
        // folder comes a moment later, however busy the machine.
        QVERIFY(QTest::qWaitFor([&] {
            return !window.isRunning() && window.waitingDrops() == 0 && outputFolders(m_root->path()) == folders;
        }, 120'000));
        QVERIFY(window.isVisible());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(outputFolders(m_root->path()), folders);
        // What was written is whole: both pages of every spread started.
        const QStringList written = entries(path("big/Output0"));
        QVERIFY(written.size() < 24);
        for (const QString& page : written.filter(QRegularExpression("a\\.jpg$")))
            QVERIFY2(written.contains(QString(page).replace("a.jpg", "b.jpg")), qPrintable(page));
        QVERIFY(written.filter(QRegularExpression("\\.part$")).isEmpty());
    }

    // While a run goes, the line under the bar names the image being converted.
    void theImageInProgressIsNamed()
    {
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList shown;
        auto* runner = window.findChild<app::BatchRunner*>();
        QVERIFY(runner);
        // Connected after the window's own handler, so it sees the line the window has just set.
        connect(runner, &app::BatchRunner::inputStarted, this, [&] { shown << statusLine(window); });

        QVERIFY(dropOn(window, {path("book")}));
        QVERIFY(waitForNotice(window));
        shown.sort();
        QCOMPARE(shown, (QStringList{QStringLiteral("変換中: narrow.jpg"), QStringLiteral("変換中: p1.jpg"),
                                     QStringLiteral("変換中: p2.png")}));
        QCOMPARE(statusLine(window), QString());
    }

    // The notice counts the files written and how the JPEG pages were made, and opens the
    // output folder with the desktop's file manager.
    void theNoticeCountsPagesAndOpensTheFolder()
    {
        QVERIFY(QDir(m_root->path()).mkpath("counted"));
        // 256 wide: the cut at 128 is on the block grid, so both pages come from the compressed
        // data; the PNG's pages are encoded.
        QVERIFY(writeSpread(path("counted/a.jpg"), QSize(256, 64)));
        QVERIFY(writeSpread(path("counted/b.png"), QSize(256, 64)));
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");

        QVERIFY(dropOn(window, {path("counted")}));
        NoticeDlg* notice = waitForNotice(window);
        QVERIFY(notice);
        QVERIFY2(shownText(notice->text()).endsWith(
                     QStringLiteral("\n書き出したファイル: 4 件（JPEG のうち、元の圧縮データのまま 2 件、再エンコード 2 件）")),
                 qPrintable(notice->text()));
        QVERIFY(notice->openFolderButton());
        QCOMPARE(notice->openFolderButton()->text(), QStringLiteral("フォルダを開く"));
        QTest::mouseClick(notice->openFolderButton(), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(path("counted/Output0"))});
        QVERIFY(notice->isVisible());
    }

    // However long the lists, the notice stays on the screen with its buttons in view, can be
    // resized, and Enter presses OK also after the details were opened.
    void theNoticeFitsTheScreen()
    {
        for (int i = 0; i < 200; ++i) {
            QFile notes(path(QStringLiteral("many/more%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("not an image");
        }
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(dropOn(window, {path("many")}));
        QPointer<NoticeDlg> notice = waitForNotice(window);
        QVERIFY(notice);
        QVERIFY(QTest::qWaitForWindowExposed(notice));
        const QRect available = notice->screen()->availableGeometry();
        QVERIFY(notice->isSizeGripEnabled());
        QVERIFY(notice->maximumHeight() <= available.height());

        QTest::mouseClick(notice->detailsButton(), Qt::LeftButton);
        QVERIFY(notice->detailsShown());
        QCOMPARE(notice->detailsButton()->text(), QStringLiteral("詳細を隠す..."));
        QVERIFY2(available.contains(notice->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(notice->x()).arg(notice->y()).arg(notice->width()).arg(notice->height())));
        for (QPushButton* button : {notice->okButton(), notice->detailsButton(), notice->openFolderButton()}) {
            QVERIFY(button->isVisible());
            QVERIFY(available.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
        }
        auto* details = notice->findChild<QPlainTextEdit*>("noticeDetails");
        QVERIFY(details && details->isVisible());
        QCOMPARE(details->document()->blockCount(), 208);

        QTest::keyClick(notice->detailsButton(), Qt::Key_Return);
        QTRY_VERIFY(notice.isNull() || !notice->isVisible());
        QVERIFY(window.isVisible());
    }

    // One Enter closes one notice: not the notice behind it, not the window. The next notice
    // shows at once, whatever became of the key: held until it repeats, released where the
    // program never sees it, or pressed again at once; for a moment it ignores Enter, then one
    // Enter closes it.
    void oneEnterClosesOneNotice_data()
    {
        QTest::addColumn<QString>("press");
        QTest::newRow("pressed and released") << "click";
        QTest::newRow("held until it repeats") << "held";
        QTest::newRow("a release that never arrives") << "no release";
        QTest::newRow("pressed twice at once") << "twice";
    }

    void oneEnterClosesOneNotice()
    {
        QFETCH(QString, press);
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy finished(&window, &QDialog::finished);
        QVERIFY(dropOn(window, {path("book")}));
        QPointer<NoticeDlg> first = waitForNotice(window);
        QVERIFY(first);
        QVERIFY(dropOn(*first, {path("other")}));
        QVERIFY(QTest::qWaitFor([&] { return !window.isRunning(); }, 120'000));
        QCOMPARE(window.findChildren<NoticeDlg*>().size(), 1);

        if (press == "click")
            QTest::keyClick(first->okButton(), Qt::Key_Return);
        else
            QTest::keyPress(first->okButton(), Qt::Key_Return);
        QVERIFY(first.isNull() || !first->isVisible());
        // Without waiting for the key to come up.
        QPointer<NoticeDlg> second = waitForNoticeNow(window);
        QVERIFY(second);
        QVERIFY(second != first);
        QVERIFY(!app::takesClosingKeys(second));
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : second->okButton();
        if (press == "held") {
            // The repeats go wherever the focus went; none of them may close anything.
            for (int i = 0; i < 3; ++i) {
                QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString("\r"), true);
                QApplication::sendEvent(focused, &repeat);
            }
            QTest::keyRelease(focused, Qt::Key_Return);
        } else if (press == "twice") {
            QTest::keyClick(second->okButton(), Qt::Key_Return);
            QTest::keyClick(second->okButton(), Qt::Key_Escape);
        }
        QVERIFY(second && second->isVisible());
        QVERIFY2(shownText(second->text()).contains(path("other/Output0")), qPrintable(second->text()));

        QTRY_VERIFY(app::takesClosingKeys(second));
        QVERIFY(second->isVisible());
        QVERIFY(window.isVisible());
        QCOMPARE(finished.count(), 0);
        QTest::keyClick(second->okButton(), Qt::Key_Return);
        QTRY_VERIFY(second.isNull() || !second->isVisible());
        QVERIFY(window.isVisible());
        QCOMPARE(finished.count(), 0);
    }

    // A close during a run, however asked for, asks first; stopping closes once the inputs in
    // progress are written, keeping on converts everything.
    void aCloseDuringARunAsksFirst_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("stop");
        QTest::newRow("title-bar button, stop") << "close" << true;
        QTest::newRow("Ctrl+W, stop") << "ctrl-w" << true;
        QTest::newRow("Esc, keep converting") << "esc" << false;
        QTest::newRow("Alt+F4, keep converting") << "alt-f4" << false;
    }

    void aCloseDuringARunAsksFirst()
    {
        QFETCH(QString, way);
        QFETCH(bool, stop);
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy finished(&window, &QDialog::finished);
        auto* threshold = window.findChild<QLineEdit*>("IDC_DIVSIZE");

        QVERIFY(dropOn(window, {path("book")}));
        QVERIFY(dropOn(window, {path("other")}));
        // Choices made during a run: the threshold holds for the run going, the format reaches
        // the inputs not started yet, here all of the waiting run.
        threshold->setFocus();
        threshold->selectAll();
        QTest::keyClicks(threshold, "1005");
        QTest::mouseClick(window.findChild<QRadioButton*>("IDC_FORMAT_PNG"), Qt::LeftButton, {}, QPoint(6, 6));

        closeBy(window, way);
        QCOMPARE(QSettings().value("Settings/DivSize").toString(), "1005");
        QVERIFY(window.isVisible());
        QMessageBox* question = closeQuestion(window);
        QVERIFY(question);
        QCOMPARE(question->parent(), &window);
        QCOMPARE(question->windowTitle(), "Korvane");
        QCOMPARE(missingGlyphs(*question), QString());
        QVERIFY2(question->text().endsWith(QStringLiteral("待機中の 1 件は変換されません。")),
                 qPrintable(question->text()));
        // A second stray key answers "keep converting", not "stop".
        QCOMPARE(static_cast<QAbstractButton*>(question->defaultButton()), buttonLabelled(question, QStringLiteral("変換を続ける")));

        if (!stop) {
            QTest::mouseClick(buttonLabelled(question, QStringLiteral("変換を続ける")), Qt::LeftButton);
            NoticeDlg* first = waitForNotice(window);
            QVERIFY(first);
            QVERIFY(window.isVisible());
            QVERIFY(QTest::qWaitFor([&] { return !window.isRunning() && window.waitingDrops() == 0; }, 120'000));
            QCOMPARE(entries(path("book/Output0")).size(), 5);
            QCOMPARE(entries(path("other/Output0")), QStringList{"q1.png"});
            QCOMPARE(finished.count(), 0);
            return;
        }

        QTest::mouseClick(buttonLabelled(question, QStringLiteral("中止して閉じる")), Qt::LeftButton);
        auto* bar = window.findChild<QProgressBar*>("IDC_PROGRESS");
        // The window closes after the stopped run's notice: every run ends with one.
        QVERIFY(window.isVisible());
        if (window.isRunning())
            QCOMPARE(bar->text(), QStringLiteral("中止しています…"));
        for (const char* name : {"IDC_DIVSIZE", "IDC_MODE_SPLIT", "IDC_FORMAT_JPG", "IDC_OPEN_RIGHT"})
            QVERIFY2(!window.findChild<QWidget*>(name)->isEnabled(), name);
        QVERIFY(!dropOn(window, {path("bad")}));
        QPointer<NoticeDlg> notice = waitForNotice(window);
        QVERIFY(notice);
        QVERIFY2(shownText(notice->text()).contains(path("book/Output0")), qPrintable(notice->text()));
        QCOMPARE(finished.count(), 0);
        QTest::mouseClick(notice->okButton(), Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!window.isVisible());
        for (const QWidget* box : window.findChildren<QDialog*>())
            QVERIFY(!box->isVisible());
        // The waiting drop never started, and each input is there whole or not at all.
        QCOMPARE(outputFolders(m_root->path()), QStringList{"book/Output0"});
        const QStringList written = entries(path("book/Output0"));
        for (const QString& name : written) {
            const QString described = describe(path("book/Output0"), name);
            // An input started after the click on PNG and before the stop is written as PNG.
            QVERIFY2(QStringList({"narrow.jpg:80x100:both", "p1a.jpg:120x100:left", "p1b.jpg:120x100:right",
                                  "p2a.jpg:120x100:left", "p2b.jpg:120x100:right", "narrow.png:80x100:both",
                                  "p1a.png:120x100:left", "p1b.png:120x100:right", "p2a.png:120x100:left",
                                  "p2b.png:120x100:right"})
                         .contains(described),
                     qPrintable(described));
        }
        for (const QString& page : written.filter(QRegularExpression("^p\\da\\.")))
            QVERIFY2(written.contains(QString(page).replace(2, 1, "b")), qPrintable(page));
    }

    // The close question says what is so: it stops naming a waiting run once that run has
    // started, and goes once nothing runs; the notices that waited for it follow, and the
    // window stays.
    void theCloseQuestionFollowsTheRuns()
    {
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy finished(&window, &QDialog::finished);
        QVERIFY(dropOn(window, {path("book")}));
        QVERIFY(dropOn(window, {path("other")}));
        closeBy(window, "ctrl-w");
        QPointer<QMessageBox> question = closeQuestion(window);
        QVERIFY(question);
        QVERIFY2(question->text().endsWith(QStringLiteral("待機中の 1 件は変換されません。")), qPrintable(question->text()));

        QVERIFY(QTest::qWaitFor([&] { return window.waitingDrops() == 0; }, 120'000));
        QVERIFY(question && question->isVisible());
        QCOMPARE(question->text(), QStringLiteral("変換の途中です。変換を中止してウインドウを閉じますか？\n"
                                                  "中止すると、変換中のファイルを書き終えてから閉じます。"));
        // The first run's notice does not open over the question.
        QVERIFY(!waitForNoticeNow(window));

        QVERIFY(QTest::qWaitFor([&] { return !window.isRunning(); }, 120'000));
        QVERIFY(question.isNull() || !question->isVisible());
        for (const QString folder : {"book", "other"}) {
            QPointer<NoticeDlg> shown = waitForNotice(window);
            QVERIFY(shown);
            QVERIFY2(shownText(shown->text()).contains(path(folder + "/Output0")), qPrintable(shown->text()));
            QTest::mouseClick(shown->okButton(), Qt::LeftButton);
            QTRY_VERIFY(!shown || !shown->isVisible());
        }
        QVERIFY(window.isVisible());
        QCOMPARE(finished.count(), 0);
    }

    // Closing the window while a notice is open and another waits behind it: the waiting one is
    // shown first, and the window closes once it has been seen.
    void closingShowsTheNoticesNotSeen()
    {
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy finished(&window, &QDialog::finished);
        QVERIFY(dropOn(window, {path("book")}));
        QPointer<NoticeDlg> first = waitForNotice(window);
        QVERIFY(first);
        QVERIFY(dropOn(*first, {path("other")}));
        QVERIFY(QTest::qWaitFor([&] { return !window.isRunning(); }, 120'000));

        closeBy(window, "esc");
        QVERIFY(window.isVisible());
        QCOMPARE(finished.count(), 0);
        QVERIFY(!dropOn(window, {path("bad")}));
        QTest::mouseClick(first->okButton(), Qt::LeftButton);
        QPointer<NoticeDlg> second = waitForNotice(window);
        QVERIFY(second);
        QVERIFY2(shownText(second->text()).contains(path("other/Output0")), qPrintable(second->text()));
        QCOMPARE(finished.count(), 0);
        QTest::mouseClick(second->okButton(), Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!window.isVisible());
        QCOMPARE(outputFolders(m_root->path()), (QStringList{"book/Output0", "other/Output0"}));
    }
};

int main(int argc, char** argv)
{
    app::KorvaneApp application(argc, argv);
    // These tests read the texts as a Japanese desktop shows them.
    app::useLanguageOf(QLocale(QLocale::Japanese, QLocale::Japan));
    TestWindowRuns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_runs.moc"
