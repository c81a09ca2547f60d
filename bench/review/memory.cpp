// The main window's resident memory over several runs, each with its review: a folder of scans
// dropped on the real window, the run's notice, its review opened with the notice's button and
// looked through to the end, one image kept whole with W and applied with Ctrl+S, the notice of
// Apply closed. The window's resident memory (VmRSS) is printed at the start and after each run,
// once its windows are closed and their deletion has run; the output folder of each run is
// removed after it is measured, so that every run converts the same folder alike.
//
// usage: korvane-memory-bench FOLDER [RUNS]     (RUNS default 5)
// Runs on any Qt platform; QT_QPA_PLATFORM=offscreen needs no display.

#include "app/korvane_app.h"
#include "app/korvane_dlg.h"
#include "app/notice_dlg.h"
#include "app/review_window.h"
#include "bench/review/window_driving.h"
#include "app/thumbnail_model.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

using bench::drop;
using bench::shownReview;

constexpr int kWait = 600'000;

// The process's resident memory now, in kB, as /proc tells it.
long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

app::NoticeDlg* shownNotice(app::KorvaneDlg& window, const QString& name = {})
{
    for (auto* notice : window.findChildren<app::NoticeDlg*>())
        if (notice->isVisible() && (name.isEmpty() || notice->objectName() == name))
            return notice;
    return nullptr;
}

// What the deletion of closed windows leaves to the event loop is done.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(200);
    }
}

bool fail(const char* what)
{
    std::fprintf(stderr, "korvane-memory-bench: %s\n", what);
    return false;
}

// One run of `folder` with its review, as described at the top.
bool runWithReview(app::KorvaneDlg& window, const QString& folder)
{
    if (!drop(window, folder))
        return fail("the window refused the drop");
    app::NoticeDlg* notice = nullptr;
    if (!QTest::qWaitFor([&] { return (notice = shownNotice(window)) != nullptr; }, kWait))
        return fail("no notice after the run");
    if (!notice->reviewButton())
        return fail("the notice offers no review");
    QTest::mouseClick(notice->reviewButton(), Qt::LeftButton);
    app::ReviewWindow* review = nullptr;
    if (!QTest::qWaitFor([&] { return (review = shownReview()) != nullptr; }, kWait))
        return fail("the review did not open");
    // Every image, the strip looked through a page at a time to the end.
    review->findChild<QComboBox*>("reviewFilter")->setCurrentIndex(1);
    QScrollBar* bar = review->strip()->verticalScrollBar();
    for (int value = 0;; value += std::max(1, bar->pageStep())) {
        bar->setValue(value);
        QTest::qWait(20);
        if (!QTest::qWaitFor([&] { return review->thumbnails()->pending() == 0; }, kWait))
            return fail("thumbnails never came");
        if (value >= bar->maximum())
            break;
    }
    QTest::keyClick(review, Qt::Key_Home);
    if (!QTest::qWaitFor([&] { return !review->canvas()->pictureRect().isEmpty(); }, kWait))
        return fail("the large picture never came");
    QTest::keyClick(review, Qt::Key_W);
    QPointer<app::ReviewWindow> open(review);
    QTest::keyClick(review, Qt::Key_S, Qt::ControlModifier);
    if (!QTest::qWaitFor([&] { return open.isNull(); }, kWait))
        return fail("Apply did not end");
    app::NoticeDlg* applied = nullptr;
    if (!QTest::qWaitFor([&] { return (applied = shownNotice(window, QStringLiteral("recutNotice"))) != nullptr; }, kWait))
        return fail("no notice after Apply");
    applied->accept();
    settle();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    app::KorvaneApp application(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: korvane-memory-bench FOLDER [RUNS]\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int runs = argc == 3 ? std::atoi(argv[2]) : 5;
    const int scans = int(QDir(folder).entryList({"*.jpg"}, QDir::Files).size());
    if (scans == 0) {
        std::fprintf(stderr, "%s: no JPEG scans\n", argv[1]);
        return 1;
    }
    // The window's settings apart from the user's: spreads wider than 1000 pixels split at the
    // gutter found.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings().setValue("Settings/DivSize", "1000");
    QSettings().setValue("Settings/FindGutter", 1);

    app::KorvaneDlg window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10'000))
        return 1;
    settle();
    const long start = residentKilobytes();
    std::printf("scans %d; window started: VmRSS %ld MB\n", scans, start / 1024);
    std::fflush(stdout);
    long first = 0;
    long worst = 0;
    for (int run = 1; run <= runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        if (!runWithReview(window, folder))
            return 1;
        const long now = residentKilobytes();
        if (run == 1)
            first = now;
        worst = std::max(worst, now - first);
        std::printf("run %d with its review and Apply (%lld s): VmRSS %ld MB\n", run,
                    static_cast<long long>(clock.elapsed() / 1000), now / 1024);
        std::fflush(stdout);
        for (const QString& output : QDir(folder).entryList({"Output*"}, QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(QDir(folder).filePath(output)).removeRecursively();
    }
    std::printf("largest rise over the first run: %ld MB\n", worst / 1024);
    return 0;
}
