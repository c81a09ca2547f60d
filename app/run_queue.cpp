#include "app/run_queue.h"

#include "batch/batch_run.h"
#include "imaging/image_library.h"

#include <QFile>

#include <algorithm>

namespace app {
namespace {

std::filesystem::path toPath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

RunQueue::RunQueue(QObject* parent) : QObject(parent), m_runner(new BatchRunner(this))
{
    connect(m_runner, &BatchRunner::started, this, [this](int inputs) {
        m_done = 0;
        m_total = inputs;
        emit changed();
    });
    connect(m_runner, &BatchRunner::progress, this, [this](int done, int total) {
        // Posted from the workers; a late one from a run that has ended must not move the bar.
        if (!m_runner->isRunning())
            return;
        m_done = done;
        m_total = total;
        emit changed();
    });
    connect(m_runner, &BatchRunner::inputStarted, this, [this](int, const QString& path) {
        if (m_runner->isRunning())
            emit inputStarted(path);
    });
    connect(m_runner, &BatchRunner::finished, this, &RunQueue::runFinished);
}

void RunQueue::setOptions(const batch::ConversionOptions& options)
{
    m_options = options;
    m_runner->setOptions(options);
}

bool RunQueue::add(const QStringList& paths)
{
    if (paths.isEmpty() || m_closing)
        return false;
    std::vector<std::filesystem::path> dropped;
    for (const QString& path : paths)
        dropped.push_back(toPath(path));
    const auto runs = batch::groupIntoRuns(dropped);
    if (runs.empty())
        return false;
    if (const auto problem = checkNumbers(m_options, runs.front())) {
        emit numbersRefused(*problem, false);
        return false;
    }
    const int drop = m_nextDrop++;
    for (std::size_t i = 0; i < runs.size(); ++i)
        m_waiting.append(Run{runs[i], drop, int(i), int(runs.size())});
    startNext();
    emit changed();
    return true;
}

void RunQueue::clearProgress()
{
    if (m_runner->isRunning())
        return;
    m_done = m_total = 0;
    emit changed();
}

void RunQueue::stop()
{
    if (!m_runner->isRunning())
        return;
    m_runner->stop();
    if (!m_waiting.isEmpty() && !m_closing)
        m_held = true;
    emit changed();
}

void RunQueue::release(bool stopWaiting)
{
    if (!m_held)
        return;
    m_held = false;
    if (stopWaiting) {
        m_waiting.clear();
        // The runs of the drop that ended before the stop get their notice now; a run still
        // going adds itself when it ends.
        if (!m_runner->isRunning())
            finishDrop();
    }
    startNext();
    emit changed();
}

void RunQueue::close()
{
    m_closing = true;
    m_held = false;
    m_waiting.clear();
    if (m_runner->isRunning())
        m_runner->stop();
    else
        finishDrop();
    emit changed();
}

Notice RunQueue::takeNotice()
{
    return m_notices.takeFirst();
}

void RunQueue::startNext()
{
    while (!m_runner->isRunning() && !m_held && !m_waiting.isEmpty()) {
        m_current = m_waiting.takeFirst();
        // The numbers may have changed while the run waited.
        if (const auto problem = checkNumbers(m_options, m_current.paths)) {
            emit numbersRefused(*problem, true);
            if (!moreOfDrop(m_current.drop))
                finishDrop();
            continue;
        }
        m_runner->setOptions(m_options);
        m_runner->start(m_current.paths);
        m_done = 0;
        m_total = 0;
    }
}

void RunQueue::runFinished(const RunResult& result)
{
    // The window stays open between runs: what the run's decoders kept for their next image
    // goes back to the system.
    imaging::releaseMemory();
    m_dropResults.append(result);
    // The bar shows the run as it ended: what was done of the whole, short of it when stopped.
    if (!result.report.outputFolder.path.empty()) {
        const auto& outcomes = result.report.outcomes;
        m_total = int(outcomes.size());
        m_done = m_total - int(result.report.count(batch::Status::Cancelled));
    }
    if (!moreOfDrop(m_current.drop))
        finishDrop();
    startNext();
    emit changed();
}

bool RunQueue::moreOfDrop(int drop) const
{
    return std::any_of(m_waiting.cbegin(), m_waiting.cend(), [drop](const Run& run) { return run.drop == drop; });
}

void RunQueue::finishDrop()
{
    if (m_dropResults.isEmpty())
        return;
    m_notices.append(combinedNotice(m_dropResults));
    m_dropResults.clear();
    emit noticeReady();
}

} // namespace app
