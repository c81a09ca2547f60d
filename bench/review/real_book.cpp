// A review of a real book, done with the window's keys as a person would: the book's folder is
// dropped on the real window (threshold 600, cut at the gutter, single pages kept whole), the
// review opens from the notice with every image listed, and each image is looked at in turn
// once its large picture is shown. One that the labels say is right is taken with Enter; a
// spread cut outside its blank band (or, without one, more than 1 % of the width from its fold)
// or kept whole gets a click on its fold and Enter; a single page that was split gets W and
// Enter. Ctrl+S applies. Prints each image's decision, the keys and clicks used, the seconds
// from the review's opening to the end of Apply, and how many cuts are still wrong after it.
//
// usage: korvane-real-book FOLDER LABELS.json    (a copy of a book folder of gutter-real-dev)
// Runs on any Qt platform; QT_QPA_PLATFORM=offscreen needs no display.

#include "app/korvane_app.h"
#include "app/korvane_dlg.h"
#include "app/notice_dlg.h"
#include "app/review_window.h"
#include "bench/review/window_driving.h"
#include "batch/run_record.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <map>

namespace {

using bench::drop;
using bench::shownReview;

constexpr int kWait = 600'000;

struct Label {
    bool spread = false;
    int fold = 0;
    int bandFrom = -1;
    int bandTo = -1;
};

// Whether a cut at `column` (nullopt: kept whole) of an image `width` wide is right.
bool right(const Label& label, std::optional<int> column, int width)
{
    if (!label.spread)
        return !column;
    if (!column)
        return false;
    if (label.bandFrom >= 0)
        return *column >= label.bandFrom && *column <= label.bandTo + 1;
    return std::abs(*column - label.fold) <= width / 100;
}

int fail(const char* what)
{
    std::fprintf(stderr, "korvane-real-book: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    app::KorvaneApp application(argc, argv);
    if (argc != 3)
        return fail("usage: korvane-real-book FOLDER LABELS.json");
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QFile labelsFile(QString::fromLocal8Bit(argv[2]));
    if (!labelsFile.open(QIODevice::ReadOnly))
        return fail("cannot read the labels");
    std::map<QString, Label> labels;
    for (const QJsonValue value : QJsonDocument::fromJson(labelsFile.readAll()).object().value("images").toArray()) {
        const QJsonObject image = value.toObject();
        Label label;
        label.spread = image.value("is_spread").toBool();
        label.fold = image.value("fold_x").toInt();
        if (const QJsonArray band = image.value("blank_band").toArray(); band.size() == 2) {
            label.bandFrom = band[0].toInt();
            label.bandTo = band[1].toInt();
        }
        labels[QFileInfo(image.value("file").toString()).fileName()] = label;
    }

    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings().setValue("Settings/DivSize", "600");
    QSettings().setValue("Settings/FindGutter", 1);
    QSettings().setValue("Settings/KeepSinglePages", 1);

    app::KorvaneDlg window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10'000) || !drop(window, folder))
        return fail("the window took no drop");
    app::NoticeDlg* notice = nullptr;
    if (!QTest::qWaitFor([&] { return (notice = window.findChild<app::NoticeDlg*>()) && notice->isVisible(); }, kWait) ||
        !notice->reviewButton())
        return fail("no notice with a review");

    QElapsedTimer clock;
    clock.start();
    int keys = 0, clicks = 0;
    QTest::mouseClick(notice->reviewButton(), Qt::LeftButton);
    ++clicks;
    app::ReviewWindow* review = nullptr;
    if (!QTest::qWaitFor([&] { return (review = shownReview()) != nullptr; }, kWait))
        return fail("the review did not open");
    // Every image, not only those to check: a wrong cut found with confidence is wrong too.
    auto* filter = review->findChild<QComboBox*>("reviewFilter");
    if (filter->currentIndex() != 1) {
        filter->setCurrentIndex(1);
        clicks += 2;
    }
    int wrongBefore = 0;
    for (int row = 0; row < review->review().rows(); ++row) {
        if (!QTest::qWaitFor([&] { return review->currentRow() == row && !review->canvas()->pictureRect().isEmpty() &&
                                          review->review().image(row).width > 0; },
                             kWait))
            return fail("the large picture never came");
        QTest::qWait(50);
        const app::CutReview::Image& image = review->review().image(row);
        const QString name = QFileInfo(QFile::decodeName(image.outcome.input.c_str())).fileName();
        const auto found = labels.find(name);
        const app::CutReview::Cut cut = review->review().cut(row);
        const std::optional<int> column = cut.whole ? std::nullopt : std::optional<int>(cut.column);
        const char* done = "Enter";
        if (found != labels.end() && !right(found->second, column, image.width)) {
            ++wrongBefore;
            if (found->second.spread) {
                const Label& label = found->second;
                const int target = label.bandFrom >= 0 ? (label.bandFrom + label.bandTo + 1) / 2 : label.fold;
                const QRect picture = review->canvas()->pictureRect();
                const QPoint at(picture.left() + int((target + 0.5) * picture.width() / image.width), picture.center().y());
                QTest::mouseClick(review->canvas(), Qt::LeftButton, {}, at);
                ++clicks;
                done = "click, Enter";
            } else {
                QTest::keyClick(review, Qt::Key_W);
                ++keys;
                done = "W, Enter";
            }
        }
        std::printf("%-44s %-12s %s\n", qPrintable(name), column ? qPrintable(QString::number(*column)) : "whole", done);
        QTest::keyClick(review, Qt::Key_Return);
        ++keys;
        if (row + 1 < review->review().rows() &&
            !QTest::qWaitFor([&] { return review->currentRow() == row + 1; }, kWait))
            return fail("Enter did not go on");
    }
    const qint64 reviewed = clock.elapsed();
    const int changes = int(review->review().changes().size());
    QPointer<app::ReviewWindow> open(review);
    if (changes > 0) {
        QTest::keyClick(review, Qt::Key_S, Qt::ControlModifier);
        ++keys;
        if (!QTest::qWaitFor([&] { return open.isNull(); }, kWait))
            return fail("Apply did not end");
    }
    const qint64 applied = clock.elapsed();

    // The cuts as the run's record now holds them.
    const batch::ReadRecord read = batch::readRunRecord((folder + "/Output0").toStdString());
    if (!read.record)
        return fail("no record after Apply");
    int wrongAfter = 0, images = 0;
    for (const batch::InputOutcome& outcome : read.record->report.outcomes) {
        const auto found = labels.find(QFileInfo(QFile::decodeName(outcome.input.c_str())).fileName());
        if (found == labels.end() || outcome.status != batch::Status::Converted)
            continue;
        ++images;
        const std::optional<int> column = outcome.cut ? std::optional<int>(outcome.cut->column) : std::nullopt;
        const int width = outcome.cut ? outcome.cut->width : 0;
        if (!right(found->second, column, width > 0 ? width : 1))
            ++wrongAfter;
    }
    std::printf("images %d, wrong before %d, changes applied %d, wrong after %d\n", images, wrongBefore, changes,
                wrongAfter);
    std::printf("keys %d, clicks %d (the notice's button and the list's choice included)\n", keys, clicks);
    std::printf("seconds: %.1f to look through and decide, %.1f with Apply\n", reviewed / 1000.0, applied / 1000.0);
    return 0;
}
