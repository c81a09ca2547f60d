// The review of a run's cuts opened again from its output folder, as after the program was
// closed, and worked with its keys: moving and zooming the line, one cut for the whole book,
// Apply making the pages and the book again, and closing with changes not applied.

#include "app_test_support.h"

#include "app/korvane_app.h"
#include "app/korvane_dlg.h"
#include "app/notice_dlg.h"
#include "app/review_window.h"
#include "app/translations.h"
#include "batch/batch_run.h"
#include "batch/run_record.h"
#include "book/run_book.h"

#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using app::KorvaneDlg;
using app::ReviewWindow;

namespace {

// Builds a small finished run on disk, opens its review through the main window and sends keys to
// it, then checks three things: the review's own state, the text shown, and the page files and PDF
// left in the output folder. A test starts with convert(), which sets the book and output paths
// that openActive() and the later file checks rely on. Windows that delete themselves are followed
// through QPointer, so a test can wait for the pointer to become null before it reads what was
// written.
constexpr int kWait = 20'000;

int widthOf(const QString& path)
{
    return QImageReader(path).size().width();
}

// The widths of a PDF's images in page order, as poppler's pdfimages lists them.
QList<int> pageWidths(const QString& pdf)
{
    // pdfimages -list prints two heading lines, then one row per image with page, number, type and
    // width first, so the width is field 3. The size check passes over the empty line after the
    // last newline. A failed run gives an empty list, which no expected list of widths equals.
    QProcess list;
    list.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    if (!list.waitForFinished(kWait) || list.exitCode() != 0)
        return {};
    QList<int> widths;
    const QStringList lines = QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines.mid(2)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() > 3)
            widths << fields[3].toInt();
    }
    return widths;
}

// qpdf exits with 0 only when it finds neither errors nor warnings, so a damaged but readable PDF
// fails here too. The exit status is tested as well, because the exit code means nothing after a
// crash.
bool pdfChecks(const QString& pdf)
{
    QProcess check;
    check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    return check.waitForFinished(kWait) && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
}

ReviewWindow* openReviews()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* review = qobject_cast<ReviewWindow*>(widget); review && review->isVisible())
            return review;
    return nullptr;
}

// Searches the top-level windows, since the review that asked for the new cut is gone by the time
// this notice is read. The object name keeps it apart from the notice that ends an ordinary run.
// Null while none is visible, so callers wait for it before using it.
app::NoticeDlg* recutNotice()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* notice = qobject_cast<app::NoticeDlg*>(widget);
            notice && notice->isVisible() && notice->objectName() == QLatin1String("recutNotice"))
            return notice;
    return nullptr;
}

// Hands the key to this widget inside the process, not through the display, so the effect of a
// synchronous handler can be checked on the next line.
void press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(window, key, modifiers);
}

} // namespace

class TestReviewKeys : public QObject {
    Q_OBJECT

    QTemporaryDir m_settings;
    QTemporaryDir m_root;
    // Both paths belong to the latest convert() call. Each test gives its own folder name, so its
    // first run writes to Output0.
    QString m_book;
    QString m_output;

    // The run as a user's earlier session left it: three spreads 400 pixels wide cut at the
    // middle into JPEG pages, its PDF, and its record, in a fresh book folder.
    bool convert(const QString& name)
    {
        m_book = m_root.filePath(name);
        if (!QDir().mkpath(m_book))
            return false;
        for (const char* page : {"p1.jpg", "p2.jpg", "p3.jpg"})
            if (!writeSpread(m_book + QLatin1Char('/') + page, QSize(400, 200)))
                return false;
        // The options are given here directly and not read from QSettings, which init() has
        // emptied.
        batch::ConversionOptions options;
        options.DivSize = "100";
        options.Book = batch::BookFormat::Pdf;
        batch::BatchRun run({QFile::encodeName(m_book).toStdString()},
                            {.readOptions = [&] { return options; }, .onProgress = {}, .workers = 1});
        batch::RunReport report = run.run();
        // The book is made before the record is written, because makeBook() completes the report
        // that the record stores. The record writer's result is false on success, hence the
        // negation.
        book::makeBook(report, run.inputs(), options);
        m_output = QFile::decodeName(report.outputFolder.path.c_str());
        return report.book && !report.book->failure && !batch::writeRunRecord({options, report});
    }

    // Needs a successful convert() first. Null means that the review did not open, was not exposed
    // or did not become active in time; callers verify the pointer before they press keys.
    ReviewWindow* openActive(KorvaneDlg& window)
    {
        ReviewWindow* review = window.openReview(m_output);
        if (!review || !QTest::qWaitForWindowExposed(review, kWait))
            return nullptr;
        review->activateWindow();
        if (!QTest::qWaitForWindowActive(review, kWait))
            return nullptr;
        return review;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_settings.isValid() && m_root.isValid());
        keepSettingsIn(m_settings);
        // The tests compare English phrases such as "5 pages", so the language must not depend on
        // the machine.
        QVERIFY(app::useLanguageOf(QLocale(QLocale::English, QLocale::UnitedStates)));
    }

    // Runs before each test and each data row, so no setting carries over from one to the next.
    void init() { QSettings().clear(); }

    void keysPlaceTheLineAndApplyMakesThePagesAndTheBookAgain()
    {
        QVERIFY(convert("keys"));
        KorvaneDlg window;
        window.show();
        ReviewWindow* review = openActive(window);
        QVERIFY(review);
        // An ordinary window, named after the book's folder and its output folder.
        QVERIFY(!(review->windowFlags() & Qt::WindowStaysOnTopHint));
        QVERIFY2(review->windowTitle().contains("keys/Output0"), qPrintable(review->windowTitle()));
        QCOMPARE(review->review().rows(), 3);
        // The picture may arrive after the window is shown; the line and zoom checks wait until it
        // has an area.
        QTRY_VERIFY_WITH_TIMEOUT(!review->canvas()->pictureRect().isEmpty(), kWait);
        QCOMPARE(review->canvas()->line(), std::optional<int>(200));

        // Zoom: + enlarges around the line, the wheel too, 1 shows one column to a pixel, 0 fits.
        press(review, Qt::Key_Plus);
        QVERIFY(review->canvas()->zoom() > 1);
        press(review, Qt::Key_1);
        // Compared with a tolerance, because the scale is a floating-point ratio.
        QVERIFY2(std::abs(review->canvas()->pixelsPerColumn() - 1.0) < 0.01, qPrintable(QString::number(review->canvas()->pixelsPerColumn())));
        // Zoom is counted relative to the fitted size, so 1.0 means fitted and not one column to a
        // pixel.
        press(review, Qt::Key_0);
        QCOMPARE(review->canvas()->zoom(), 1.0);
        // An angle of 240 is two notches of an ordinary wheel, at 120 each.
        QWheelEvent wheel(review->canvas()->rect().center(), review->canvas()->mapToGlobal(review->canvas()->rect().center()),
                          {}, {0, 240}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(review->canvas(), &wheel);
        QVERIFY(review->canvas()->zoom() > 1.5);
        press(review, Qt::Key_0);

        // One block left, then two pixels: the column shows as the line moves.
        press(review, Qt::Key_Left, Qt::ControlModifier);
        // Ctrl+Left moves by one JPEG block of 8 columns, 200 to 192; each Shift+Left below moves
        // by one, to 190.
        QCOMPARE(review->canvas()->line(), std::optional<int>(192));
        press(review, Qt::Key_Left, Qt::ShiftModifier);
        press(review, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(review->canvas()->line(), std::optional<int>(190));
        QVERIFY2(review->status()->text().contains("190"), qPrintable(review->status()->text()));
        QVERIFY2(review->status()->text().contains("p1.jpg"), qPrintable(review->status()->text()));
        press(review, Qt::Key_Return);
        QCOMPARE(review->currentRow(), 1);
        press(review, Qt::Key_W);
        QVERIFY(review->review().cut(1).whole);
        // One change for p1, moved to 190, and one for p2, kept whole. p3 is untouched. QCOMPARE
        // needs both sides of the same type, hence the size_t.
        QCOMPARE(review->review().changes().size(), std::size_t(2));
        QVERIFY2(review->status()->text().contains("2"), qPrintable(review->status()->text()));

        // Applying ends with the review deleted, so the plain pointer must not be used again until
        // it is assigned anew below.
        QPointer<ReviewWindow> watched(review);
        press(review, Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!watched, 60'000);
        QTRY_VERIFY_WITH_TIMEOUT(recutNotice(), kWait);
        const QString told = recutNotice()->text();
        QVERIFY2(told.indexOf("p1a.jpg") >= 0 && told.indexOf("p1a.jpg") < told.indexOf("p1b.jpg"), qPrintable(told));
        QVERIFY2(told.contains("keys.pdf") && told.contains("5 pages"), qPrintable(told));

        QCOMPARE(widthOf(m_output + "/p1a.jpg"), 190);
        QCOMPARE(widthOf(m_output + "/p1b.jpg"), 210);
        QCOMPARE(widthOf(m_output + "/p2.jpg"), 400);
        // A page kept whole replaces its two halves; a leftover p2a would be an outdated page
        // beside the new p2.
        QVERIFY(!QFile::exists(m_output + "/p2a.jpg"));
        QVERIFY(pdfChecks(m_output + "/keys.pdf"));
        // p1 cut at 190 gives 190 and 400 - 190 = 210, p2 stays 400, and p3 keeps its halves of
        // 200: five pages, as the notice says.
        QCOMPARE(pageWidths(m_output + "/keys.pdf"), QList<int>({190, 210, 400, 200, 200}));
        recutNotice()->accept();

        // Opened again, the review starts from what Apply made.
        review = openActive(window);
        QVERIFY(review);
        QCOMPARE(review->review().cut(0).column, 190);
        QVERIFY(review->review().cut(1).whole);
        review->close();
    }

    void oneKeyCutsEveryImageNotYetLookedAt()
    {
        QVERIFY(convert("whole-book"));
        KorvaneDlg window;
        window.show();
        ReviewWindow* review = openActive(window);
        QVERIFY(review);
        QTRY_VERIFY_WITH_TIMEOUT(!review->canvas()->pictureRect().isEmpty(), kWait);
        // 200 + 8 = 208 for the first image; Shift+S then gives that column to the other two.
        press(review, Qt::Key_Right, Qt::ControlModifier);
        press(review, Qt::Key_S, Qt::ShiftModifier);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(review->review().cut(row).column, 208);
        QCOMPARE(review->review().changes().size(), std::size_t(3));
        // The cut for the whole book is undone as one step, leaving only the first image's own
        // move; the second undo takes that back too.
        press(review, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(review->review().changes().size(), std::size_t(1));
        press(review, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(review->review().changes().empty());
        // Nothing to apply: it closes without a question.
        QPointer<ReviewWindow> watched(review);
        press(review, Qt::Key_Escape);
        QTRY_VERIFY(!watched);
    }

    void closingWithChangesAsksFirst_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("p1Width"); // of p1's page a once all is over
        // 200 is the width from the first run, so it shows that nothing was applied; 100 is the
        // moved cut.
        QTest::newRow("Esc, then Enter goes on reviewing") << "esc" << "enter" << false << 200;
        QTest::newRow("Ctrl+W, then Esc goes on reviewing") << "ctrl-w" << "esc" << false << 200;
        QTest::newRow("the Close button, then discard") << "button" << "discardAndClose" << true << 200;
        QTest::newRow("Esc, then apply") << "esc" << "applyAndClose" << true << 100;
    }

    void closingWithChangesAsksFirst()
    {
        QFETCH(QString, way);
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        QFETCH(int, p1Width);
        // The row's name goes into the folder name, so that each row works on a fresh run.
        QVERIFY(convert(QStringLiteral("closing-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
        KorvaneDlg window;
        window.show();
        QPointer<ReviewWindow> review = openActive(window);
        QVERIFY(review);
        QTRY_VERIFY_WITH_TIMEOUT(!review->canvas()->pictureRect().isEmpty(), kWait);
        // 12 blocks of 8 columns take the line from 200 to 104, and four single steps take it to
        // 100.
        for (int i = 0; i < 12; ++i)
            press(review, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(review->canvas()->line(), std::optional<int>(104));
        for (int i = 0; i < 4; ++i)
            press(review, Qt::Key_Left, Qt::ShiftModifier);
        press(review, Qt::Key_S);
        // Changes are counted by image, not by key press: sixteen moves and S on one image make
        // one change.
        QCOMPARE(review->review().changes().size(), std::size_t(1));

        if (way == "esc")
            press(review, Qt::Key_Escape);
        else if (way == "ctrl-w")
            press(review, Qt::Key_W, Qt::ControlModifier);
        else
            QTest::mouseClick(review->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        QTRY_VERIFY(review->closeQuestion() && review->closeQuestion()->isVisible());
        QMessageBox* question = review->closeQuestion();
        QVERIFY(QTest::qWaitForWindowExposed(question, kWait));
        // Enter and Esc both go on reviewing, so a key pressed in haste neither discards nor
        // applies the cuts. Otherwise the answer is the object name of the button to click.
        if (answer == "enter")
            press(question, Qt::Key_Return);
        else if (answer == "esc")
            press(question, Qt::Key_Escape);
        else
            QTest::mouseClick(question->findChild<QPushButton*>(answer), Qt::LeftButton);

        if (closes) {
            QTRY_VERIFY_WITH_TIMEOUT(!review, 60'000);
        } else {
            QTRY_VERIFY(!review->closeQuestion());
            QVERIFY(review->isVisible());
            QVERIFY(QTest::qWaitForWindowActive(review, kWait));
            QCOMPARE(review->review().changes().size(), std::size_t(1));
        }
        // Checked for every answer: while the review goes on, the moved cut must not have reached
        // the page files.
        QCOMPARE(widthOf(m_output + "/p1a.jpg"), p1Width);
        // Only the rows that went on reviewing get here; in the others the pointer is already
        // null.
        if (review) {
            // Discarded at last: closing needs the question's answer every time.
            press(review, Qt::Key_Escape);
            QTRY_VERIFY(review->closeQuestion());
            QTest::mouseClick(review->closeQuestion()->findChild<QPushButton*>("discardAndClose"), Qt::LeftButton);
            QTRY_VERIFY(!review);
            QCOMPARE(widthOf(m_output + "/p1a.jpg"), 200);
        }
    }

    void aDropOnTheReviewIsQueuedByTheMainWindow()
    {
        QVERIFY(convert("dropped"));
        // The dropped run takes its options from the settings, which init() cleared, so the
        // division is set before the window is made.
        QSettings().setValue("Settings/DivSize", "100");
        KorvaneDlg window;
        window.show();
        QPointer<ReviewWindow> review = openActive(window);
        QVERIFY(review);
        QVERIFY(dropOn(*review, {m_book}));
        // The drop lands on the review, but the notice is looked for under the main window, which
        // runs the conversion.
        app::NoticeDlg* notice = waitForNotice(window);
        QVERIFY(notice);
        // Output0 already holds the run made by convert(), so the new run takes the next number.
        QVERIFY(QDir(m_book + "/Output1").exists());
        notice->accept();
        review->close();
        QTRY_VERIFY(!review);
    }

    void aFolderThatIsNoRunsOutputIsNotReviewed()
    {
        QVERIFY(convert("not-a-run"));
        KorvaneDlg window;
        window.show();
        // The book folder is the parent of a real output folder but not one itself. The call
        // returns null without waiting for an answer, and the message stays open as a child of the
        // main window.
        QVERIFY(!window.openReview(m_book));
        auto* message = window.findChild<QMessageBox*>("reviewNotOpened");
        QVERIFY(message);
        QVERIFY2(message->informativeText().contains("not the output folder of a split run"),
                 qPrintable(message->informativeText()));
        QVERIFY(!openReviews());
    }
};

int main(int argc, char** argv)
{
    app::KorvaneApp application(argc, argv);
    TestReviewKeys test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_review_keys.moc"
