#pragma once

#include "app/batch_runner.h"
#include "app/completion_notice.h"
#include "app/run_check.h"
#include "batch/conversion_options.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <filesystem>
#include <vector>

namespace app {

// The runs of the drops a window takes, one at a time on a worker thread: what waits, what runs,
// stopping, and the notices that ended drops leave, oldest first. Each folder of a drop is a run
// of its own, and the other paths of the drop one more; the runs of later drops wait behind. A
// drop's notice is made when its last run has ended, also when a run was stopped or the queue
// closes: every run that started ends in a notice. It asks nothing itself; the window shows its
// state and asks the questions.
class RunQueue : public QObject {
    Q_OBJECT

public:
    explicit RunQueue(QObject* parent = nullptr);

    // The options the runs are converted with. A change reaches the inputs not started yet; the
    // threshold and percentage are checked and taken when a run starts and hold for that run.
    void setOptions(const batch::ConversionOptions& options);
    const batch::ConversionOptions& options() const { return m_options; }

    // Takes a drop, as the local paths a file manager gives: its runs wait behind those taken
    // before and start as soon as none goes. False when it was not taken: it holds no path, the
    // queue is closing, or the first run could not use the numbers (then numbersRefused() has
    // been emitted).
    bool add(const QStringList& paths);

    // Whether a run is going.
    bool isRunning() const { return m_runner->isRunning(); }
    // Whether the run going was asked to stop.
    bool isStopping() const { return m_runner->isStopping(); }
    // Runs waiting for the run before them to end: the other folders of the drop in progress and
    // the runs of later drops.
    int waiting() const { return int(m_waiting.size()); }
    // Whether the waiting runs are held after stop(), until release().
    bool isHeld() const { return m_held; }
    // Whether anything runs or waits.
    bool isBusy() const { return isRunning() || !m_waiting.isEmpty(); }
    bool isClosing() const { return m_closing; }

    // The inputs done and the total of the run going, or of the run that ended last until the
    // next one starts or clearProgress() is called: after a stop, what was done of the whole.
    int done() const { return m_done; }
    int total() const { return m_total; }
    void clearProgress();
    // The place of the run going among the runs of its drop, from 0, and how many the drop made.
    int runIndex() const { return m_current.index; }
    int runCount() const { return m_current.count; }

    // Stops the run going: the inputs in progress finish, no other starts, and its notice lists
    // the rest. While runs wait, they are held, and none starts until release() says whether
    // they are to be stopped too.
    void stop();
    // The answer to the stop: the waiting runs are dropped (their drops' notices tell of the
    // runs that ended), or they go on.
    void release(bool stopWaiting);
    // For the window's closing: takes no more drops, drops the waiting runs and stops the run
    // going. Its notice, and those not shown yet, are still to be taken.
    void close();

    // Notices of drops that have ended, not taken yet.
    int noticesWaiting() const { return int(m_notices.size()); }
    // The oldest notice not taken yet; call only while noticesWaiting() > 0.
    Notice takeNotice();

signals:
    // Something the window shows changed: a run started or ended, its progress, the waiting
    // runs, stopping.
    void changed();
    // An input of the run going has started, with its path.
    void inputStarted(const QString& path);
    // A drop's notice is waiting to be taken.
    void noticeReady();
    // A run could not use the numbers: a drop, or a waiting run when its turn came (waited),
    // which is then dropped.
    void numbersRefused(const app::NumberProblem& problem, bool waited);

private:
    // One run of a drop: its paths, which drop it came from, its place among that drop's runs.
    struct Run {
        std::vector<std::filesystem::path> paths;
        int drop = -1;
        int index = 0;
        int count = 1;
    };

    void startNext();
    void runFinished(const RunResult& result);
    bool moreOfDrop(int drop) const;
    void finishDrop();

    BatchRunner* m_runner;
    batch::ConversionOptions m_options;
    QList<Run> m_waiting;
    Run m_current;
    int m_nextDrop = 0;
    // The results of the drop in progress, for its one notice.
    QList<RunResult> m_dropResults;
    QList<Notice> m_notices;
    int m_done = 0;
    int m_total = 0;
    bool m_held = false;
    bool m_closing = false;
};

} // namespace app
