// The review of a run's cuts in the real window on an X display under a window manager, with
// clicks and keys sent through the X server: a cut placed with a click, an image kept whole with
// a key, Apply, and the pages' widths read back from the output folder.

#include "app_test_support.h"

#include "app/korvane_app.h"
#include "app/korvane_dlg.h"
#include "app/notice_dlg.h"
#include "app/review_window.h"
#include "app/thumbnail_model.h"
#include "app/translations.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QListView>
#include <QPainter>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using app::ReviewWindow;

namespace {

constexpr int kWait = 20'000;

// Runs xdotool with these arguments; false when it failed.
bool xdotool(const QStringList& arguments)
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), arguments);
    return run.waitForFinished(20'000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

// Clicks at a point of a widget through the X server, its window raised and focused first.
bool clickAt(QWidget& widget, QPoint point)
{
    const QString window = QString::number(widget.window()->winId());
    const QPoint inWindow = widget.mapTo(widget.window(), point);
    return xdotool({"windowactivate", "--sync", window}) &&
           xdotool({"mousemove", "--window", window, "--sync", QString::number(inWindow.x()), QString::number(inWindow.y())}) &&
           xdotool({"click", "1"});
}

bool press(QWidget& window, const QString& key)
{
    return xdotool({"windowactivate", "--sync", QString::number(window.winId())}) && xdotool({"key", key});
}

int widthOf(const QString& path)
{
    return QImageReader(path).size().width();
}

ReviewWindow* shownReview()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* review = qobject_cast<ReviewWindow*>(widget); review && review->isVisible())
            return review;
    return nullptr;
}

} // namespace

class TestReviewWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_settings;
    QTemporaryDir m_root;
    QProcess m_windowManager;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb");
        QVERIFY(m_settings.isValid() && m_root.isValid());
        keepSettingsIn(m_settings);
        QVERIFY2(startWindowManager(m_windowManager, kWait), "openbox, the window manager of this test, showed no window");
    }

    void cleanupTestCase()
    {
        m_windowManager.terminate();
        m_windowManager.waitForFinished();
    }

    void aClickAndAKeyFixTheCutsAndApplyMakesThePagesAgain()
    {
        QVERIFY(app::useLanguageOf(QLocale(QLocale::English, QLocale::UnitedStates)));
        QSettings().setValue("Settings/DivSize", "100");
        QVERIFY(QDir(m_root.path()).mkpath("book"));
        for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg"})
            QVERIFY(writeSpread(m_root.filePath(QStringLiteral("book/") + name), QSize(400, 200)));

        app::KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kWait));
        QVERIFY(dropOn(window, {m_root.filePath("book")}));
        QPointer<app::NoticeDlg> notice = waitForNotice(window);
        QVERIFY(notice);
        QVERIFY(notice->reviewButton());
        QVERIFY(clickAt(*notice->reviewButton(), notice->reviewButton()->rect().center()));
        QTRY_VERIFY_WITH_TIMEOUT(shownReview(), kWait);
        ReviewWindow* review = shownReview();
        QVERIFY(QTest::qWaitForWindowExposed(review, kWait));
        // A normal window of a useful size within the screen.
        const QRect frame = review->frameGeometry();
        QVERIFY2(review->screen()->availableGeometry().contains(frame),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        QVERIFY(review->width() >= review->screen()->availableGeometry().width() / 2);
        QCOMPARE(review->review().rows(), 3);
        QCOMPARE(review->currentRow(), 0);
        // The thumbnails come as the strip asks for them, and the large picture with them.
        QTRY_VERIFY_WITH_TIMEOUT(review->thumbnails()->pending() == 0 && !review->canvas()->pictureRect().isEmpty(), kWait);

        // The main window stays above every other: moved out of the way, as a user would, into
        // the screen's bottom right corner.
        const QRect area = review->screen()->availableGeometry();
        const QPoint corner = area.bottomRight() - QPoint(window.frameGeometry().width(), window.frameGeometry().height());
        window.move(corner);
        QTRY_VERIFY((window.frameGeometry().topLeft() - corner).manhattanLength() <= 4);

        // A click at a quarter of the first spread places the line; Enter takes it and goes on.
        const QRect picture = review->canvas()->pictureRect();
        const QPoint quarter(picture.left() + picture.width() / 4, picture.center().y());
        QVERIFY(!window.frameGeometry().contains(review->canvas()->mapToGlobal(quarter)));
        QCOMPARE(review->canvas()->line(), std::optional<int>(200));
        QVERIFY(clickAt(*review->canvas(), quarter));
        QTRY_VERIFY(review->canvas()->line() != std::optional<int>(200));
        const int column = *review->canvas()->line();
        QVERIFY2(std::abs(column - 100) <= 4, qPrintable(QString::number(column)));
        QVERIFY(press(*review, "Return"));
        QTRY_COMPARE(review->currentRow(), 1);
        // W keeps the second whole; Ctrl+Z and W again show undo in between.
        QVERIFY(press(*review, "w"));
        QTRY_VERIFY(review->review().cut(1).whole);
        QVERIFY(press(*review, "ctrl+z"));
        QTRY_VERIFY(!review->review().cut(1).whole);
        QVERIFY(press(*review, "w"));
        QTRY_VERIFY(review->review().cut(1).whole);
        QCOMPARE(review->review().changes().size(), std::size_t(2));

        auto* apply = review->findChild<QPushButton*>("applyButton");
        QVERIFY(apply && apply->isEnabled());
        QPointer<ReviewWindow> watched(review);
        QVERIFY(press(*review, "ctrl+s"));
        QTRY_VERIFY_WITH_TIMEOUT(!watched, 60'000);

        const QString output = m_root.filePath("book/Output0/");
        QStringList files = QDir(output).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, QStringList({"p1a.jpg", "p1b.jpg", "p2.jpg", "p3a.jpg", "p3b.jpg"}));
        // Right-opening by default: page a is the left one.
        QCOMPARE(widthOf(output + "p1a.jpg"), column);
        QCOMPARE(widthOf(output + "p1b.jpg"), 400 - column);
        QCOMPARE(widthOf(output + "p2.jpg"), 400);
        QCOMPARE(widthOf(output + "p3a.jpg"), 200);
        QImage left(output + "p1a.jpg");
        QVERIFY(sameColour(left.pixelColor(column / 2, 100), kLeftPage));
    }

    // The README's picture of the review: a book with a cover kept whole and spreads cut at their
    // folds, photographed when KORVANE_REVIEW_PICTURE names where to write it.
    void aPictureOfTheReview()
    {
        const QString picture = qEnvironmentVariable("KORVANE_REVIEW_PICTURE");
        if (picture.isEmpty())
            QSKIP("KORVANE_REVIEW_PICTURE names no file to write");
        QVERIFY(app::useLanguageOf(QLocale(QLocale::Japanese, QLocale::Japan)));
        QSettings().setValue("Settings/DivSize", "1000");
        QSettings().setValue("Settings/FindGutter", 1);
        QSettings().setValue("Settings/KeepSinglePages", 1);
        QVERIFY(QDir(m_root.path()).mkpath("photo"));
        QImage cover(QSize(1500, 1000), QImage::Format_RGB32);
        cover.fill(QColor(120, 40, 36));
        QVERIFY(cover.save(m_root.filePath("photo/p000.jpg"), nullptr, 90));
        const int folds[] = {750, 720, 790, 735, 600, 760, 745, 770, 755};
        for (int i = 0; i < 9; ++i)
            QVERIFY(writeBookSpread(m_root.filePath(QStringLiteral("photo/p%1.jpg").arg(i + 1, 3, 10, QLatin1Char('0'))),
                                    QSize(1500, 1000), folds[i], i));

        app::KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kWait));
        QVERIFY(dropOn(window, {m_root.filePath("photo")}));
        QPointer<app::NoticeDlg> notice = waitForNotice(window);
        QVERIFY(notice && notice->reviewButton());
        notice->reviewButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(shownReview(), kWait);
        ReviewWindow* review = shownReview();
        review->resize(1000, 640);
        QVERIFY(QTest::qWaitForWindowExposed(review, kWait));
        review->findChild<QComboBox*>("reviewFilter")->setCurrentIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(review->thumbnails()->pending() == 0 && !review->canvas()->pictureRect().isEmpty(), kWait);
        // The first to check was cut at the run's typical gutter; a click puts the line on its fold.
        const QRect shown = review->canvas()->pictureRect();
        const int fold = folds[QFileInfo(QString::fromStdString(review->review().image(0).outcome.input.string())).baseName().mid(1).toInt() - 1];
        QTest::mouseClick(review->canvas(), Qt::LeftButton, {}, QPoint(shown.left() + fold * shown.width() / 1500, shown.center().y()));
        QTest::qWait(500);
        QVERIFY(review->grab().save(picture));
        review->close();
    }
};

int main(int argc, char** argv)
{
    app::KorvaneApp application(argc, argv);
    TestReviewWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_review_window.moc"
