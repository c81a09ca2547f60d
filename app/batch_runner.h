#pragma once

#include "batch/batch_run.h"
#include "batch/run_record.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace app {

// What a run gave: the engine's report, or why the run could not finish at all.
struct RunResult {
    batch::RunReport report;
    std::optional<QString> error;
    // The folder the output folder was to be made in.
    std::filesystem::path sourceFolder;
    // The files the run was given, when it was not given a folder.
    std::vector<std::filesystem::path> files;
    // Whether cutting at the gutter, and leaving single pages whole, were chosen when the run
    // started or when it ended (a change during a run reaches the inputs not started yet).
    bool findGutter = false;
    bool keepSinglePages = false;
    // The options as the run ended, with the threshold and percentage it started with: what a
    // review re-cuts its images with.
    batch::ConversionOptions options;
};

// What a review of the run needs: its options (the book as it was made) and its report.
batch::RunRecord recordOf(const RunResult& run);

// Runs the engine for one drop at a time on a worker thread, so the window stays responsive,
// and reports back through the event loop of the thread that owns it.
class BatchRunner : public QObject {
    Q_OBJECT

public:
    explicit BatchRunner(QObject* parent = nullptr);
    // A run still going is stopped; the inputs in progress finish before this returns.
    ~BatchRunner() override;

    // The options that the inputs not started yet are converted with. Callable at any time.
    void setOptions(const batch::ConversionOptions& options);

    // Starts converting a drop with the current options; the threshold and percentage texts are
    // taken now and hold for the whole run. False, and nothing started, while a run is going.
    bool start(std::vector<std::filesystem::path> dropped);

    // From start() until finished() has been emitted.
    bool isRunning() const { return m_running; }

    // No further input starts; those in progress finish, the rest are reported as Cancelled.
    void stop();

    // Whether the run going was asked to stop.
    bool isStopping() const { return m_running && m_stop.stop_requested(); }

signals:
    void started(int inputs);
    // An input is being converted: its place in the run and its path.
    void inputStarted(int index, const QString& path);
    void progress(int done, int total);
    void finished(const app::RunResult& result);

private:
    batch::ConversionOptions currentOptions() const;

    mutable std::mutex m_mutex;
    batch::ConversionOptions m_options;
    std::stop_source m_stop;
    QFutureWatcher<RunResult> m_watcher;
    bool m_running = false;
};

} // namespace app
