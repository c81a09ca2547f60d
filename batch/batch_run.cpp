#include "batch/batch_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace batch {

InputList listInputs(const std::vector<std::filesystem::path>& dropped)
{
    InputList list;
    if (dropped.empty())
        return list;
    std::error_code error;
    auto absolute = [&](const std::filesystem::path& path) {
        std::error_code ignored;
        const auto full = std::filesystem::absolute(path, ignored);
        if (full.empty())
            return path;
        // "./book" reads as book; ".." stays, since through a link it is not the folder above.
        std::filesystem::path clean;
        for (const auto& part : full)
            if (part != "." && !part.empty())
                clean /= part;
        return clean;
    };
    const std::filesystem::path first = absolute(dropped.front());
    if (!std::filesystem::is_directory(first, error)) {
        list.sourceFolder = first.parent_path();
        for (const auto& path : dropped)
            list.inputs.push_back(absolute(path));
        return list;
    }
    list.sourceFolder = first;
    list.folder = true;
    std::filesystem::directory_iterator entry(first, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::error_code typeError;
        if (!entry->is_directory(typeError))
            list.inputs.push_back(entry->path());
    }
    if (error) {
        list.failure = "cannot list the folder " + first.string() + ": " + error.message();
        list.inputs.clear();
        return list;
    }
    // Byte order of UTF-8 names is code-point order: the same on every file system.
    std::sort(list.inputs.begin(), list.inputs.end(),
              [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
    return list;
}

std::vector<std::vector<std::filesystem::path>>
groupIntoRuns(const std::vector<std::filesystem::path>& dropped)
{
    std::vector<std::vector<std::filesystem::path>> runs;
    std::vector<std::filesystem::path> seenFolders;
    std::optional<std::size_t> looseFiles; // index of the run of loose files, once there is one
    for (const auto& path : dropped) {
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) {
            if (!looseFiles) {
                looseFiles = runs.size();
                runs.emplace_back();
            }
            runs[*looseFiles].push_back(path);
            continue;
        }
        // The resolved path, so "book", "./book/" and a link to it are one folder.
        auto identity = std::filesystem::weakly_canonical(path, error);
        if (error || identity.empty())
            identity = std::filesystem::absolute(path, error).lexically_normal();
        if (std::find(seenFolders.begin(), seenFolders.end(), identity) != seenFolders.end())
            continue;
        seenFolders.push_back(identity);
        runs.push_back({path});
    }
    return runs;
}

OutputFolder createOutputFolder(const std::filesystem::path& sourceFolder)
{
    for (int number = 0;; ++number) {
        const auto candidate = sourceFolder / ("Output" + std::to_string(number));
        if (::mkdir(candidate.c_str(), 0777) == 0)
            return {candidate, std::nullopt};
        if (errno != EEXIST)
            return {{}, "cannot create the output folder " + candidate.string() + ": " +
                               std::strerror(errno)};
        if (number == INT_MAX)
            return {{}, "no free output folder name left in " + sourceFolder.string()};
    }
}

std::size_t RunReport::count(Status status) const
{
    return static_cast<std::size_t>(std::count_if(outcomes.begin(), outcomes.end(),
                                                   [&](const auto& o) { return o.status == status; }));
}

BatchRun::BatchRun(const std::vector<std::filesystem::path>& dropped, RunSettings settings)
    : m_inputs(listInputs(dropped)), m_settings(std::move(settings))
{
    if (!m_settings.readOptions)
        m_settings.readOptions = [] { return ConversionOptions{}; };
}

RunReport BatchRun::run(std::stop_token stop)
{
    const ConversionOptions atStart = m_settings.readOptions();
    const RunNumbers numbers{textToNumber(atStart.DivSize), textToNumber(atStart.ScalePercent)};

    RunReport report;
    if (m_inputs.failure) {
        report.inputsFailure = m_inputs.failure;
        return report;
    }
    report.outputFolder = createOutputFolder(m_inputs.sourceFolder);
    if (report.outputFolder.failure)
        return report;

    const std::size_t total = m_inputs.inputs.size();
    report.outcomes.resize(total);
    for (std::size_t i = 0; i < total; ++i) {
        report.outcomes[i].input = m_inputs.inputs[i];
        report.outcomes[i].reason = "not processed: the run was stopped";
    }

    OutputNames names;
    SpreadEvidence evidence(total);
    std::atomic<std::size_t> nextInput{0};
    std::size_t done = 0;
    // Called one input at a time, in input order, as each input's naming turn ends.
    const std::function<void(std::size_t, InputOutcome)> finished = [&](std::size_t i, InputOutcome outcome) {
        report.outcomes[i] = std::move(outcome);
        ++done;
        if (m_settings.onProgress)
            m_settings.onProgress(done, total);
    };
    auto work = [&] {
        // Inputs are taken in list order, so every input before a started one has started too
        // and will take its naming turn: no worker waits for one that never comes.
        while (!stop.stop_requested()) {
            const std::size_t i = nextInput++;
            if (i >= total)
                return;
            if (m_settings.onInputStarted)
                m_settings.onInputStarted(i, m_inputs.inputs[i]);
            const std::optional<CutChoice> choice =
                m_settings.cutChoice ? m_settings.cutChoice(m_inputs.inputs[i]) : std::nullopt;
            convertFile(m_inputs.inputs[i], m_settings.readOptions(), numbers, choice, report.outputFolder.path,
                        names, i, finished, evidence);
        }
    };

    unsigned workers = m_settings.workers ? m_settings.workers : std::thread::hardware_concurrency();
    workers = std::clamp(workers, 1u, kMaxWorkers);
    workers = static_cast<unsigned>(std::clamp<std::size_t>(total, 1, workers));
    {
        std::vector<std::jthread> pool;
        for (unsigned w = 1; w < workers; ++w) {
            // A thread needs memory for its stack; when the process may not have more (under
            // ulimit -v, say), the workers already started do the run.
            try {
                pool.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        work();
    }
    const bool wroteNothing = std::all_of(report.outcomes.begin(), report.outcomes.end(),
                                          [](const auto& o) { return o.written.empty(); });
    if (wroteNothing) {
        // remove() takes only an empty folder: anything another program put there stays.
        std::error_code notRemoved;
        report.outputFolderRemoved = std::filesystem::remove(report.outputFolder.path, notRemoved);
    }
    return report;
}

} // namespace batch
