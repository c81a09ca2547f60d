/*
 * Runs one batch conversion at a time on a pool thread and hands the outcome back to the thread
 * that owns the runner. The closure made in start() runs the engine, then makes the book, then
 * fills a RunResult; when its future finishes, the watcher clears m_running and emits finished().
 * The options are shared with the worker under m_mutex, and news from the worker reaches the
 * signals as queued calls.
 */
#include "app/batch_runner.h"

#include "book/run_book.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

namespace app {

batch::RunRecord recordOf(const RunResult& run)
{
    batch::RunRecord record;
    record.options = run.options;
    record.report = run.report;
    // The options were read as the run ended and may name another book than the one made, so both
    // book fields are rebuilt from the report. With no book there, None and false stand.
    record.options.Book = batch::BookFormat::None;
    record.options.BookOnly = false;
    if (const auto& book = run.report.book) {
        record.options.Book = book->path.extension() == ".cbz" ? batch::BookFormat::Cbz : batch::BookFormat::Pdf;
        record.options.BookOnly = book->pagesRemoved;
    }
    return record;
}

BatchRunner::BatchRunner(QObject* parent) : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<RunResult>::finished, this, [this] {
        // Cleared before the signal, so that a slot called directly by it can already start the
        // next run.
        m_running = false;
        emit finished(m_watcher.result());
    });
}

BatchRunner::~BatchRunner()
{
    // The worker reads this object's options and posts calls to it, so the object must outlive the
    // worker: ask it to stop, then wait.
    stop();
    m_watcher.waitForFinished();
}

void BatchRunner::setOptions(const batch::ConversionOptions& options)
{
    std::lock_guard lock(m_mutex);
    m_options = options;
}

batch::ConversionOptions BatchRunner::currentOptions() const
{
    std::lock_guard lock(m_mutex);
    return m_options;
}

bool BatchRunner::start(std::vector<std::filesystem::path> dropped)
{
    if (m_running)
        return false;
    m_running = true;
    // A stop source stays stopped once asked, so each run needs a fresh one; otherwise a run after
    // a stopped one would end at once.
    m_stop = std::stop_source();
    const batch::ConversionOptions atStart = currentOptions();

    auto work = [this, dropped = std::move(dropped), atStart, stop = m_stop.get_token()] {
        RunResult result;
        try {
            batch::RunSettings settings;
            // Other choices may change during the run, but these two texts are put back to their
            // starting values on every read. The reference is to the closure's own copy of
            // atStart, which outlives the engine's run.
            settings.readOptions = [this, &atStart] {
                batch::ConversionOptions options = currentOptions();
                options.DivSize = atStart.DivSize;
                options.ScalePercent = atStart.ScalePercent;
                return options;
            };
            // Posted rather than emitted: this runs on the engine's workers.
            settings.onProgress = [this](std::size_t done, std::size_t total) {
                QMetaObject::invokeMethod(
                    this, [this, done, total] { emit progress(int(done), int(total)); },
                    Qt::QueuedConnection);
            };
            settings.onInputStarted = [this](std::size_t index, const std::filesystem::path& input) {
                const QString path = QFile::decodeName(input.c_str());
                QMetaObject::invokeMethod(
                    this, [this, index, path] { emit inputStarted(int(index), path); },
                    Qt::QueuedConnection);
            };
            batch::BatchRun run(dropped, std::move(settings));
            result.sourceFolder = run.inputs().sourceFolder;
            std::error_code notFolder;
            // A single dropped folder leaves the file list empty, which marks the run as one named
            // by its folder. A path that can't be examined counts as no folder instead of
            // throwing.
            if (dropped.size() != 1 || !std::filesystem::is_directory(dropped.front(), notFolder))
                result.files = run.inputs().inputs;
            const int inputs = int(run.inputs().inputs.size());
            QMetaObject::invokeMethod(this, [this, inputs] { emit started(inputs); },
                                      Qt::QueuedConnection);
            result.report = run.run(stop);
            // The book as it was chosen when the run started, as the command line makes it.
            book::makeBook(result.report, run.inputs(), atStart, stop);
            const batch::ConversionOptions atEnd = currentOptions();
            result.findGutter = atStart.FindGutter || atEnd.FindGutter;
            result.keepSinglePages = atStart.KeepSinglePages || atEnd.KeepSinglePages;
            result.options = atEnd;
            result.options.DivSize = atStart.DivSize;
            result.options.ScalePercent = atStart.ScalePercent;
            // Kept with the run, so that its review can be opened again after the program closed;
            // without it only this session's review is lost.
            if (batch::hasCutsToReview(result.report))
                batch::writeRunRecord(recordOf(result));
        } catch (const std::exception& error) {
            // Listing a folder that fails half-way, or memory running out.
            result.error = QString::fromUtf8(error.what());
        }
        return result;
    };
    m_watcher.setFuture(QtConcurrent::run(std::move(work)));
    return true;
}

void BatchRunner::stop()
{
    m_stop.request_stop();
}

} // namespace app
