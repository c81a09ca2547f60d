#pragma once

#include "app/batch_runner.h"

#include <QString>

namespace app {

// What the notice at the end of a run says, all in Japanese but for file names and the system's
// own words in the details.
struct Notice {
    // Whether anything went wrong: a warning rather than information.
    bool warning = false;
    // "編集を終了しました" ("編集を中止しました" for a run stopped before its end), or why the run
    // converted nothing; then the output folder made, the dropped paths not read, and the first
    // few inputs not converted, failed before skipped.
    QString text;
    // Every input not converted with its reason and the engine's words, failed before skipped,
    // then every image cut without a gutter found; or the system's words for a run that could
    // not start. Empty when there is nothing more.
    QString details;
    // The output folder the run left, to be opened from the notice; empty when it made none or
    // removed it again because nothing was written.
    QString folder;
    // The runs whose cuts can be reviewed: they split images or kept wide ones whole.
    QList<RunResult> reviewable;
};

// When cutting at the gutter or leaving single pages whole was on, the notice counts the spreads
// cut at the gutter found, at the run's typical gutter and at the middle, and the images kept
// whole; with gutters looked for, it lists the images cut without one found.
Notice completionNotice(const RunResult& result);

// One notice for the runs of one drop of several folders: each run's notice under its place in
// the drop and its folder (or the files it was given), a warning when any is; the folder to open is the one that holds the
// folders dropped. For a single run, that run's notice.
Notice combinedNotice(const QList<RunResult>& results);

// Text with a line-break opportunity between any two characters, for a label that must wrap
// a long file name rather than cut it off.
QString breakAnywhere(const QString& text);

// A path with line-break opportunities after its separators, and inside a name only where the
// name alone is too long for a line.
QString breakablePath(const QString& path);

} // namespace app
