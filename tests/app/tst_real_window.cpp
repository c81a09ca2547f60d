// The real window on an X display (Xvfb), with keys pressed through the X server as a keyboard
// would: one Enter closes one queued notice, and never the window; under a window manager, a key
// released in another program loses no notice.

#include "app_test_support.h"

#include "app/key_guard.h"
#include "app/korvane_app.h"
#include "app/korvane_dlg.h"
#include "app/translations.h"
#include "app/notice_dlg.h"

#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QLocale>
#include <QTest>

#include <memory>

using app::KorvaneDlg;
using app::NoticeDlg;

namespace {

// Presses and releases Enter on the X display, to whichever window has the keyboard focus.
bool pressEnter()
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}) == 0;
}

// Runs xdotool with these arguments; its output, or a null string when it failed.
QString xdotool(const QStringList& arguments)
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), arguments);
    if (!run.waitForFinished(20'000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(run.readAllStandardOutput()).trimmed() + QLatin1Char(' ');
}

QList<NoticeDlg*> shownNotices(const KorvaneDlg& window)
{
    QList<NoticeDlg*> shown;
    for (auto* notice : window.findChildren<NoticeDlg*>())
        if (notice->isVisible())
            shown << notice;
    return shown;
}

} // namespace

class TestRealWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_settings;
    QTemporaryDir m_root;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb");
        QVERIFY(m_settings.isValid() && m_root.isValid());
        keepSettingsIn(m_settings);
        QSettings().setValue("Settings/DivSize", "100");
        for (const char* folder : {"book", "other"})
            QVERIFY(QDir(m_root.path()).mkpath(folder));
        QVERIFY(writeSpread(m_root.filePath("book/p1.jpg"), QSize(240, 100)));
        QVERIFY(writeSpread(m_root.filePath("other/q1.jpg"), QSize(240, 100)));
    }

    void oneEnterClosesOneQueuedNotice()
    {
        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy finished(&window, &QDialog::finished);

        // A drop made while the first notice is open gives a second notice, queued behind it.
        QVERIFY(dropOn(window, {m_root.filePath("book")}));
        QPointer<NoticeDlg> first = waitForNotice(window);
        QVERIFY(first);
        QVERIFY(dropOn(*first, {m_root.filePath("other")}));
        QVERIFY(QTest::qWaitFor([&] { return !window.isRunning() && window.waitingDrops() == 0; }, 120'000));
        first->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(first));

        QVERIFY(pressEnter());
        QTRY_VERIFY(first.isNull() || !first->isVisible());
        QTRY_COMPARE(shownNotices(window).size(), 1);
        QPointer<NoticeDlg> second = shownNotices(window).first();
        QVERIFY(shownText(second->text()).contains(m_root.filePath("other/Output0")));
        // Time for any stray key event to arrive: the second notice and the window stay.
        QTest::qWait(300);
        QVERIFY(second && second->isVisible());
        QVERIFY(window.isVisible());

        // Without a window manager a new window is not given the focus by itself.
        second->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(second));
        // A notice that has just opened ignores Enter for a moment.
        QTRY_VERIFY(app::takesClosingKeys(second));
        QVERIFY(pressEnter());
        QTRY_VERIFY(second.isNull() || !second->isVisible());
        QTest::qWait(300);
        QVERIFY(window.isVisible());

        // Enter in the main window confirms the number and closes nothing.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.findChild<QLineEdit*>("IDC_DIVSIZE")->setFocus();
        QVERIFY(pressEnter());
        QTest::qWait(300);
        QVERIFY(window.isVisible());
        QCOMPARE(finished.count(), 0);
    }

    // The last test: it starts a window manager, which stays. A program whose window has the
    // focus when a drop comes, as a file manager has: the Enter that closes the first notice
    // goes down in it, and comes up in the other program, which the focus has gone back to.
    // The next notice shows all the same, and so do the notices of later drops.
    void aKeyReleasedInAnotherProgramLosesNoNotice()
    {
        QProcess windowManager;
        QVERIFY2(startWindowManager(windowManager, 20'000), "openbox, the window manager of this test, showed no window");
        QProcess other;
        other.start(QStringLiteral("xmessage"), {QStringLiteral("-name"), QStringLiteral("korvane-test-other"),
                                                 QStringLiteral("another program")});
        QVERIFY(other.waitForStarted());
        const QString otherWindow = xdotool({"search", "--sync", "--classname", "korvane-test-other"}).split(' ').value(0);
        QVERIFY(!otherWindow.isEmpty());

        KorvaneDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy finished(&window, &QDialog::finished);
        QVERIFY(dropOn(window, {m_root.filePath("book")}));
        QPointer<NoticeDlg> first = waitForNotice(window);
        QVERIFY(first);
        QVERIFY(dropOn(*first, {m_root.filePath("other")}));
        QVERIFY(QTest::qWaitFor([&] { return !window.isRunning() && window.waitingDrops() == 0; }, 120'000));
        first->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(first));

        QVERIFY(!xdotool({"keydown", "Return"}).isNull());
        QTRY_VERIFY(first.isNull() || !first->isVisible());
        QVERIFY(!xdotool({"windowactivate", "--sync", otherWindow}).isNull());
        QTRY_VERIFY(!QGuiApplication::focusWindow());
        QVERIFY(!xdotool({"keyup", "Return"}).isNull());

        QTRY_COMPARE(shownNotices(window).size(), 1);
        QPointer<NoticeDlg> second = shownNotices(window).first();
        // The test before this one made the Output0 folders.
        QVERIFY(shownText(second->text()).contains(m_root.filePath("other/Output1")));
        // A later drop ends in a notice too, after the second.
        QVERIFY(dropOn(window, {m_root.filePath("book")}));
        QVERIFY(QTest::qWaitFor([&] { return !window.isRunning(); }, 120'000));
        for (const QString output : {"other/Output1", "book/Output2"}) {
            QTRY_COMPARE(shownNotices(window).size(), 1);
            QPointer<NoticeDlg> shown = shownNotices(window).first();
            QVERIFY2(shownText(shown->text()).contains(m_root.filePath(output)), qPrintable(shown->text()));
            shown->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(shown));
            QTRY_VERIFY(app::takesClosingKeys(shown));
            QVERIFY(pressEnter());
            QTRY_VERIFY(shown.isNull() || !shown->isVisible());
        }
        QVERIFY(window.isVisible());
        QCOMPARE(finished.count(), 0);

        other.kill();
        other.waitForFinished();
        windowManager.terminate();
        windowManager.waitForFinished();
    }
};

int main(int argc, char** argv)
{
    app::KorvaneApp application(argc, argv);
    // These tests read the texts as a Japanese desktop shows them.
    app::useLanguageOf(QLocale(QLocale::Japanese, QLocale::Japan));
    TestRealWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_real_window.moc"
