// Drops on the real window, converted by the real engine: results, progress, the notice, drops
// queued behind a run and a close in the middle of one.

#include "app_test_support.h"

#include "app/korvane_app.h"
#include "app/korvane_dlg.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using app::KorvaneDlg;

namespace {

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Every output folder below root, relative to it.
QStringList outputFolders(const QString& root)
{
    QStringList found;
    for (const QString& folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& output : QDir(root + "/" + folder).entryList({"Output*"}, QDir::Dirs))
            found << folder + "/" + output;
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

void checkNoticeForm(QMessageBox* notice, const KorvaneDlg& window)
{
    QCOMPARE(notice->parent(), &window);
    QCOMPARE(notice->windowTitle(), QCoreApplication::applicationName());
    QCOMPARE(notice->icon(), QMessageBox::Warning);
    QCOMPARE(notice->standardButtons(), QMessageBox::Ok);
    QVERIFY(notice->isModal());
    QCOMPARE(missingGlyphs(*notice), QString());
}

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

    // book: three scans and a subfolder; other: one scan; bad: a scan, a text file and a
    // truncated JPEG.
    void init()
    {
        QSettings().clear();
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        for (const char* folder : {"book/sub", "other", "bad"})
            QVERIFY(QDir(m_root->path()).mkpath(folder));
        const QSize spread(240, 100);
        for (const char* file : {"book/p1.jpg", "book/p2.png", "book/sub/inner.jpg", "other/q1.jpg", "bad/p3.jpg"})
            QVERIFY(writeSpread(path(file), spread));
        QVERIFY(writeSpread(path("book/narrow.jpg"), QSize(80, 100)));

        QFile notes(path("bad/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("page order: 1, 2, 3\n");
        QVERIFY(writeSpread(path("bad/cut.jpg"), spread));
        QFile cut(path("bad/cut.jpg"));
        QVERIFY(cut.resize(cut.size() / 2));
    }

    void dropProducesResultsAndNotice_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QString>("outputFolder"); // empty: none is created
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<QString>("notice");       // a pattern for the whole text

        QTest::newRow("a folder, split, right-opening")
            << QVariantMap{{"DivSize", "100"}} << QStringList{"book"} << "book/Output0"
            << QStringList{"narrow.jpg:80x100:both", "p1a.jpg:120x100:left", "p1b.jpg:120x100:right",
                           "p2a.jpg:120x100:left", "p2b.jpg:120x100:right"}
            << "^" + kDone + "$";
        QTest::newRow("files from two folders, left-opening, PNG")
            << QVariantMap{{"DivSize", "100"}, {"OpenType", 0}, {"OutputType", 0}}
            << QStringList{"book/p1.jpg", "other/q1.jpg"} << "book/Output0"
            << QStringList{"p1a.png:120x100:right", "p1b.png:120x100:left", "q1a.png:120x100:right",
                           "q1b.png:120x100:left"}
            << "^" + kDone + "$";
        QTest::newRow("resize")
            << QVariantMap{{"SelectType", 0}, {"ScalePercent", "50"}} << QStringList{"other"}
            << "other/Output0" << QStringList{"q1.jpg:120x50:both"} << "^" + kDone + "$";
        QTest::newRow("a folder with inputs that are not images or are damaged")
            << QVariantMap{{"DivSize", "100"}} << QStringList{"bad"} << "bad/Output0"
            << QStringList{"p3a.jpg:120x100:left", "p3b.jpg:120x100:right"}
            << "^" + kDone + "\n\n変換しなかったファイルがあります（スキップ 1 件、失敗 1 件）:\n"
                             "・cut\\.jpg（失敗: 画像が壊れています）\n"
                             "・notes\\.txt（スキップ: 画像ファイルではありません）$";
        QTest::newRow("a file that is gone, with the system's reason below it")
            << QVariantMap{{"DivSize", "100"}} << QStringList{"other/q1.jpg", "other/gone.jpg"}
            << "other/Output0" << QStringList{"q1a.jpg:120x100:left", "q1b.jpg:120x100:right"}
            << "^" + kDone + "\n\n変換しなかったファイルがあります（失敗 1 件）:\n"
                             "・gone\\.jpg（失敗: ファイルを読み込めません）\n"
                             "　　cannot open \\(No such file or directory\\)$";
        QTest::newRow("an output folder that cannot be created")
            << QVariantMap{} << QStringList{"gone/p9.jpg"} << QString() << QStringList{}
            << "^出力フォルダを作成できなかったため、編集しませんでした。\n.*/gone/Output0.*$";
    }

    void dropProducesResultsAndNotice()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, dropped);
        QFETCH(QString, outputFolder);
        QFETCH(QStringList, results);
        QFETCH(QString, notice);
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

        QMessageBox* shown = waitForNotice(window);
        QVERIFY(shown);
        checkNoticeForm(shown, window);
        QVERIFY2(QRegularExpression(notice).match(shown->text()).hasMatch(), qPrintable(shown->text()));

        QCOMPARE(outputFolders(m_root->path()), outputFolder.isEmpty() ? QStringList{} : QStringList{outputFolder});
        QStringList written;
        if (!outputFolder.isEmpty())
            for (const QString& name : entries(path(outputFolder)))
                written << describe(path(outputFolder), name);
        QCOMPARE(written, results);

        // The bar follows the finished inputs and is full when the notice comes.
        QList<int> positions;
        for (const auto& move : barMoves)
            positions << move.first().toInt();
        QVERIFY(std::is_sorted(positions.cbegin(), positions.cend()));
        QCOMPARE(bar->value(), outputFolder.isEmpty() ? 0 : bar->maximum());

        QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
        QVERIFY(!shown->isVisible());
        QCOMPARE(bar->value(), 0);
    }

    void aDropDuringARunRunsAfterItWithItsOwnFolderAndNotice()
    {
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QVERIFY(dropOn(window, {path("book")}));
        QVERIFY(dropOn(window, {path("other")}));
        // A choice made during the run reaches the inputs not started yet: all of the next run.
        QTest::mouseClick(window.findChild<QRadioButton*>("IDC_FORMAT_PNG"), Qt::LeftButton, {}, QPoint(6, 6));

        QMessageBox* first = waitForNotice(window);
        QVERIFY(first);
        QCOMPARE(first->text(), kDone);
        QCOMPARE(entries(path("book/Output0")).size(), 5);
        QCOMPARE(outputFolders(m_root->path()), QStringList{"book/Output0"});

        QTest::mouseClick(first->button(QMessageBox::Ok), Qt::LeftButton);
        QMessageBox* second = waitForNotice(window);
        QVERIFY(second);
        QCOMPARE(second->text(), kDone);
        QCOMPARE(outputFolders(m_root->path()), (QStringList{"book/Output0", "other/Output0"}));
        QCOMPARE(entries(path("other/Output0")), (QStringList{"q1a.png", "q1b.png"}));
        QTest::mouseClick(second->button(QMessageBox::Ok), Qt::LeftButton);
    }

    void aCloseDuringARunSavesFinishesTheInputsStartedAndCloses()
    {
        store({{"DivSize", "100"}});
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy finished(&window, &QDialog::finished);

        QVERIFY(dropOn(window, {path("book")}));
        QVERIFY(dropOn(window, {path("other")}));
        auto* threshold = window.findChild<QLineEdit*>("IDC_DIVSIZE");
        threshold->setFocus();
        QTest::keyClicks(threshold, "5");

        QCloseEvent closeRequest;
        QCoreApplication::sendEvent(window.windowHandle(), &closeRequest);
        QCOMPARE(QSettings().value("Settings/DivSize").toString(), "1005");
        QVERIFY(window.isVisible());

        QVERIFY(finished.wait(120'000));
        QVERIFY(!window.isVisible());
        QVERIFY(window.findChildren<QMessageBox*>().isEmpty());
        QCOMPARE(outputFolders(m_root->path()), QStringList{"book/Output0"});

        // Each input is there whole or not at all; nothing half-written.
        const QStringList written = entries(path("book/Output0"));
        for (const QString& name : written) {
            const QString described = describe(path("book/Output0"), name);
            QVERIFY2(QStringList({"narrow.jpg:80x100:both", "p1a.jpg:120x100:left", "p1b.jpg:120x100:right",
                                  "p2a.jpg:120x100:left", "p2b.jpg:120x100:right"})
                         .contains(described),
                     qPrintable(described));
        }
        QCOMPARE(written.contains("p1a.jpg"), written.contains("p1b.jpg"));
        QCOMPARE(written.contains("p2a.jpg"), written.contains("p2b.jpg"));
    }
};

int main(int argc, char** argv)
{
    app::KorvaneApp application(argc, argv);
    TestWindowRuns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_runs.moc"
