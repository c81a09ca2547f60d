// The real window on a small, scaled X display (Xvfb 800 x 600 or 1366 x 768 at QT_SCALE_FACTOR=2,
// so 400 x 300 or 683 x 384 in the program's own pixels) with a window manager: the main window,
// its notices, the review and its question, the number message and the About box all lie within
// the screen in Japanese and in English, and every control can be scrolled to.

#include "app_test_support.h"

#include "app/about_dlg.h"
#include "app/korvane_app.h"
#include "app/korvane_dlg.h"
#include "app/notice_dlg.h"
#include "app/review_window.h"
#include "app/thumbnail_model.h"
#include "app/translations.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

using app::KorvaneDlg;
using app::NoticeDlg;

namespace {

// How long a window may take to be mapped, framed and shown by the window manager on a busy
// machine.
constexpr int kWait = 20'000;

QString describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The window, the window manager's title bar and border included, lies within the screen's free
// area.
bool onScreen(const QWidget& window)
{
    return window.screen()->availableGeometry().contains(window.frameGeometry());
}

app::ReviewWindow* shownReview()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* review = qobject_cast<app::ReviewWindow*>(widget); review && review->isVisible())
            return review;
    return nullptr;
}

bool shownWhole(const QWidget& widget)
{
    const QRect global(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    return widget.isVisible() && widget.screen()->availableGeometry().contains(global);
}

} // namespace

class TestSmallScreen : public QObject {
    Q_OBJECT

    QTemporaryDir m_settings;
    QTemporaryDir m_root;
    // Title bars and borders of its own, as a desktop draws them around each window.
    QProcess m_windowManager;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb");
        QVERIFY(m_settings.isValid() && m_root.isValid());
        keepSettingsIn(m_settings);
        // 800 x 600 or 1366 x 768 at twice the scale: 400 x 300 or 683 x 384 to the program.
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
        QVERIFY(QGuiApplication::primaryScreen()->geometry().height() <= 384);
        QVERIFY2(startWindowManager(m_windowManager, kWait), "openbox, the window manager of this test, showed no window");
        QVERIFY(QDir(m_root.path()).mkpath("book"));
        QVERIFY(writeSpread(m_root.filePath("book/p1.jpg"), QSize(240, 100)));
        // Files that are not images, for a notice with a list and details.
        for (int i = 0; i < 8; ++i) {
            QFile notes(m_root.filePath(QStringLiteral("book/notes-with-a-rather-long-name-%1.txt").arg(i)));
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("page order");
        }
    }

    void init() { QSettings().clear(); }

    void cleanupTestCase()
    {
        m_windowManager.terminate();
        m_windowManager.waitForFinished();
    }

    void everyWindowFitsTheScreen_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("Japanese") << "ja_JP";
        QTest::newRow("English") << "en_US";
    }

    void everyWindowFitsTheScreen()
    {
        QFETCH(QString, locale);
        QVERIFY(app::useLanguageOf(QLocale(locale)));
        QSettings().setValue("Settings/DivSize", "100");
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kWait));
        QTRY_VERIFY2_WITH_TIMEOUT(onScreen(window), qPrintable(describe(window.frameGeometry())), 5000);

        // The first-start instruction is shown whole, wrapped where it must be, and so is every
        // other text, in the fonts of a Japanese desktop.
        auto* hint = window.findChild<QLabel*>("dragHintLabel");
        QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
        const QStringList clipped = clippedTexts(*window.form());
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
        QVERIFY2(window.font().family().startsWith(QLatin1String("IPA")), qPrintable(window.font().family()));
        // What does not fit scrolls: every control can be brought into view.
        auto* scroll = window.findChild<QScrollArea*>("formScroll");
        QVERIFY(scroll);
        QVERIFY(window.form()->height() > window.height());
        for (const char* name : {"IDC_MODE_RESIZE", "IDC_FORMAT_JPG", "IDC_PROGRESS", "IDC_STOP"}) {
            auto* control = window.findChild<QWidget*>(name);
            scroll->ensureWidgetVisible(control);
            const QRect inView(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
            QVERIFY2(scroll->viewport()->rect().contains(inView), name);
            QVERIFY2(shownWhole(*control), name);
        }
        // Tabbing to a control out of view scrolls to it.
        scroll->verticalScrollBar()->setValue(0);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window, kWait));
        window.findChild<QWidget*>("IDC_FORMAT_JPG")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), "IDC_LOSSLESS");
        QVERIFY(shownWhole(*QApplication::focusWidget()));

        // The notice of a run with files it did not convert, its details open.
        QVERIFY(dropOn(window, {m_root.filePath("book")}));
        QPointer<NoticeDlg> notice = waitForNotice(window);
        QVERIFY(notice);
        QVERIFY(QTest::qWaitForWindowExposed(notice, kWait));
        QTRY_VERIFY2_WITH_TIMEOUT(onScreen(*notice), qPrintable(describe(notice->frameGeometry())), 5000);
        // The review of the run's cuts opens within the screen too, its keys shown whole.
        QVERIFY(notice->reviewButton());
        {
            QPointer<QDialog> stays = notice.data();
            QTest::mouseClick(notice->reviewButton(), Qt::LeftButton);
            app::ReviewWindow* review = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((review = shownReview()), kWait);
            QVERIFY(QTest::qWaitForWindowExposed(review, kWait));
            QTRY_VERIFY2_WITH_TIMEOUT(onScreen(*review), qPrintable(describe(review->frameGeometry())), 5000);
            // On a small screen it takes the whole screen, and the large view most of its width.
            const QRect area = review->screen()->availableGeometry();
            QVERIFY2(review->frameGeometry().width() >= area.width() * 9 / 10 &&
                         review->frameGeometry().height() >= area.height() * 9 / 10,
                     qPrintable(describe(review->frameGeometry())));
            QVERIFY2(review->canvas()->width() >= review->strip()->width() * 3 / 2,
                     qPrintable(QStringLiteral("%1 / %2").arg(review->canvas()->width()).arg(review->strip()->width())));
            // The status line names the image, its cut and the changes, on as many lines as it takes.
            QTRY_VERIFY_WITH_TIMEOUT(review->status()->text().contains("p1.jpg"), kWait);
            QVERIFY(review->status()->height() >= review->status()->heightForWidth(review->status()->width()));
            QVERIFY(review->keyHelp()->height() >= review->keyHelp()->heightForWidth(review->keyHelp()->width()));
            // Its lines break at spaces only: between keys or words, never inside a word.
            {
                const QLabel* keys = review->keyHelp();
                QTextLayout lines(keys->text(), keys->font());
                lines.beginLayout();
                for (QTextLine line = lines.createLine(); line.isValid(); line = lines.createLine()) {
                    line.setLineWidth(keys->contentsRect().width());
                    if (line.textStart() > 0)
                        QVERIFY2(keys->text()[line.textStart() - 1].isSpace(),
                                 qPrintable(keys->text().mid(line.textStart() - 8, 16)));
                }
                lines.endLayout();
                QVERIFY(lines.lineCount() > 1);
            }
            const QStringList clipped = clippedTexts(*review);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
            // A change made with its key, then Esc: the question fits, its buttons in view; it is
            // answered with the keys too, and the notice of Apply fits as well.
            QTest::keyClick(review, Qt::Key_W);
            QTRY_COMPARE(int(review->review().changes().size()), 1);
            QTest::keyClick(review, Qt::Key_Escape);
            QMessageBox* question = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((question = review->closeQuestion()) && question->isVisible(), kWait);
            QVERIFY(QTest::qWaitForWindowExposed(question, kWait));
            QTRY_VERIFY2_WITH_TIMEOUT(onScreen(*question), qPrintable(describe(question->frameGeometry())), 5000);
            for (QAbstractButton* button : question->buttons())
                QVERIFY2(shownWhole(*button), qPrintable(button->text()));
            auto* applyNow = question->findChild<QPushButton*>("applyAndClose");
            for (int tab = 0; tab < 4 && QApplication::focusWidget() != applyNow; ++tab)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), applyNow);
            QTest::keyClick(applyNow, Qt::Key_Space);
            QTRY_VERIFY_WITH_TIMEOUT(!stays, 60'000);
            NoticeDlg* applied = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((applied = window.findChild<NoticeDlg*>("recutNotice")) && applied->isVisible(), kWait);
            QVERIFY(QTest::qWaitForWindowExposed(applied, kWait));
            QTRY_VERIFY2_WITH_TIMEOUT(onScreen(*applied), qPrintable(describe(applied->frameGeometry())), 5000);
            QVERIFY2(shownWhole(*applied->okButton()), qPrintable(applied->okButton()->text()));
            const QStringList clippedNotice = clippedTexts(*applied);
            QVERIFY2(clippedNotice.isEmpty(), qPrintable(clippedNotice.join(QLatin1Char('\n'))));
            QTest::keyClick(applied, Qt::Key_Return);
            QTRY_VERIFY(!window.findChild<NoticeDlg*>("recutNotice"));
        }
        QVERIFY(dropOn(window, {m_root.filePath("book")}));
        notice = waitForNotice(window);
        QVERIFY(notice);
        QVERIFY(QTest::qWaitForWindowExposed(notice, kWait));
        QTest::mouseClick(notice->detailsButton(), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(onScreen(*notice), qPrintable(describe(notice->frameGeometry())), 5000);
        for (QPushButton* button : {notice->okButton(), notice->detailsButton(), notice->openFolderButton()})
            QVERIFY2(shownWhole(*button), qPrintable(button->text()));
        // Not cramped: the notice takes the width its lines want, as far as the screen allows.
        QVERIFY2(notice->frameGeometry().width() >= notice->screen()->availableGeometry().width() * 3 / 4,
                 qPrintable(describe(notice->frameGeometry())));
        notice->accept();

        // The message that refuses a number.
        window.findChild<QLineEdit*>("IDC_DIVSIZE")->setText("0");
        QVERIFY(!dropOn(window, {m_root.filePath("book")}));
        QMessageBox* refusal = messageWithButton(window, "OK");
        QVERIFY(refusal);
        QVERIFY(QTest::qWaitForWindowExposed(refusal, kWait));
        QTRY_VERIFY2_WITH_TIMEOUT(onScreen(*refusal), qPrintable(describe(refusal->frameGeometry())), 5000);
        refusal->accept();

        app::AboutDlg about(&window);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about, kWait));
        QTRY_VERIFY2_WITH_TIMEOUT(onScreen(about), qPrintable(describe(about.frameGeometry())), 5000);
    }

    // The README's picture of the review on this small screen, when KORVANE_REVIEW_SMALL_PICTURE
    // names where to write it: a book whose gutter was found on most spreads, the first to check
    // with a line clicked onto its fold.
    void aPictureOfTheReview()
    {
        const QString picture = qEnvironmentVariable("KORVANE_REVIEW_SMALL_PICTURE");
        if (picture.isEmpty())
            QSKIP("KORVANE_REVIEW_SMALL_PICTURE names no file to write");
        QVERIFY(app::useLanguageOf(QLocale(QLocale::Japanese, QLocale::Japan)));
        QSettings().setValue("Settings/DivSize", "1000");
        QSettings().setValue("Settings/FindGutter", 1);
        QVERIFY(QDir(m_root.path()).mkpath("photo"));
        const int folds[] = {750, 720, 790, 600, 760, 745};
        for (int i = 0; i < 6; ++i)
            QVERIFY(writeBookSpread(m_root.filePath(QStringLiteral("photo/p%1.jpg").arg(i + 1, 3, 10, QLatin1Char('0'))),
                                    QSize(1500, 1000), folds[i], i));
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kWait));
        QVERIFY(dropOn(window, {m_root.filePath("photo")}));
        QPointer<NoticeDlg> notice = waitForNotice(window);
        QVERIFY(notice && notice->reviewButton());
        QTest::mouseClick(notice->reviewButton(), Qt::LeftButton);
        app::ReviewWindow* review = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((review = shownReview()), kWait);
        QVERIFY(QTest::qWaitForWindowExposed(review, kWait));
        QTRY_VERIFY_WITH_TIMEOUT(review->thumbnails()->pending() == 0 && !review->canvas()->pictureRect().isEmpty(), kWait);
        const QRect shown = review->canvas()->pictureRect();
        const QString first = QFileInfo(QString::fromStdString(review->review().image(0).outcome.input.string())).baseName();
        const int fold = folds[first.mid(1).toInt() - 1];
        QTest::mouseClick(review->canvas(), Qt::LeftButton, {}, QPoint(shown.left() + fold * shown.width() / 1500, shown.center().y()));
        QTest::qWait(500);
        QVERIFY(review->grab().save(picture));
        review->findChild<QPushButton*>("closeButton")->click();
        if (QMessageBox* question = review->closeQuestion())
            question->findChild<QPushButton*>("discardAndClose")->click();
    }
};

int main(int argc, char** argv)
{
    app::KorvaneApp application(argc, argv);
    TestSmallScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_small_screen.moc"
