// Opens the review of cuts on a run of many scans, as the window does after a run, and measures
// what a user waits for: the first screenful of thumbnails and the large picture, then a page of
// the strip scrolled at a time to the end; and the process's peak memory.
//
// usage: korvane-review-bench FOLDER      (the JPEG scans of a run, all of one size)
// Prints one line per figure. Runs on any Qt platform; QT_QPA_PLATFORM=offscreen needs no display.

#include "app/korvane_app.h"
#include "app/review_window.h"
#include "app/thumbnail_model.h"
#include "batch/run_record.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImageReader>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <sys/resource.h>

#include <cstdio>

namespace {

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Whether every row the strip shows now has its thumbnail.
bool screenfulShown(app::ReviewWindow& review)
{
    QListView* strip = review.strip();
    const QModelIndex first = strip->indexAt(QPoint(4, 4));
    if (!first.isValid())
        return false;
    for (int row = first.row(); row < review.review().rows(); ++row) {
        const QRect place = strip->visualRect(strip->model()->index(row, 0));
        if (place.top() > strip->viewport()->height())
            break;
        // A decoration of the placeholder's grey means it is still waiting.
        const QImage shown = strip->model()->index(row, 0).data(Qt::DecorationRole).value<QImage>();
        if (shown.pixelColor(shown.width() / 2, shown.height() / 2) == QColor(220, 220, 220))
            return false;
    }
    return review.thumbnails()->pending() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    app::KorvaneApp application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane-review-bench FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QStringList names = folder.entryList({"*.jpg"}, QDir::Files, QDir::Name);
    if (names.isEmpty()) {
        std::fprintf(stderr, "%s: no JPEG scans\n", argv[1]);
        return 1;
    }
    // The run as the engine reports it: each scan cut near its middle, one in seven to check.
    batch::RunRecord run;
    run.report.outputFolder.path = folder.filePath("Output0").toStdString();
    const int width = QImageReader(folder.filePath(names.front())).size().width();
    for (int i = 0; i < names.size(); ++i) {
        batch::InputOutcome outcome;
        outcome.input = folder.filePath(names[i]).toStdString();
        outcome.status = batch::Status::Converted;
        outcome.mode = batch::Mode::Split;
        const bool check = i % 7 == 3;
        outcome.cut = batch::SplitCut{width / 2 + (i % 5) * 8, width,
                                      check ? batch::CutPlace::RunTypical : batch::CutPlace::Gutter,
                                      check ? 0.2 + 0.01 * (i % 20) : 0.9};
        outcome.check = check;
        run.report.outcomes.push_back(outcome);
    }
    const long before = peakKilobytes();

    QElapsedTimer clock;
    clock.start();
    auto* review = new app::ReviewWindow(run);
    review->show();
    if (!QTest::qWaitForWindowExposed(review, 10'000))
        return 1;
    const qint64 opened = clock.elapsed();
    if (!QTest::qWaitFor([&] { return screenfulShown(*review); }, 60'000))
        return 1;
    const qint64 firstScreenful = clock.elapsed();
    if (!QTest::qWaitFor([&] { return !review->canvas()->pictureRect().isEmpty(); }, 60'000))
        return 1;
    const qint64 largePicture = clock.elapsed();

    // All images, a page at a time to the end: the longest wait for a page's thumbnails.
    review->findChild<QComboBox*>("reviewFilter")->setCurrentIndex(1);
    QScrollBar* bar = review->strip()->verticalScrollBar();
    qint64 longestPage = 0;
    int pages = 0;
    clock.restart();
    for (int value = 0;; value += bar->pageStep()) {
        bar->setValue(value);
        QElapsedTimer page;
        page.start();
        if (!QTest::qWaitFor([&] { return screenfulShown(*review); }, 60'000))
            return 1;
        longestPage = std::max(longestPage, page.elapsed());
        ++pages;
        if (value >= bar->maximum())
            break;
    }
    const qint64 scrolled = clock.elapsed();

    std::printf("scans                         %lld of %d x %d\n", static_cast<long long>(names.size()), width,
                QImageReader(folder.filePath(names.front())).size().height());
    std::printf("window shown                  %lld ms\n", static_cast<long long>(opened));
    std::printf("first screenful of thumbnails %lld ms\n", static_cast<long long>(firstScreenful));
    std::printf("large picture shown           %lld ms\n", static_cast<long long>(largePicture));
    std::printf("strip scrolled to the end     %lld ms in %d pages, longest wait for a page %lld ms\n",
                static_cast<long long>(scrolled), pages, static_cast<long long>(longestPage));
    std::printf("peak memory                   %ld MB (%ld MB before the review opened)\n", peakKilobytes() / 1024,
                before / 1024);
    delete review;
    return 0;
}
