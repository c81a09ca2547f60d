#pragma once

#include "batch/conversion_options.h"
#include "batch/file_conversion.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace batch {

// The inputs of one drop and the folder that receives the results.
struct InputList {
    std::filesystem::path sourceFolder;
    std::vector<std::filesystem::path> inputs;
    // Whether a folder was dropped (sourceFolder is that folder), rather than files.
    bool folder = false;
    // Set when the dropped folder could not be listed: which folder and why.
    std::optional<std::string> failure;
};

// Splits the paths of one drop, or of one command line, into the runs they make, in the order
// given. Each folder is a run of its own, converted into a new OutputN inside it; a folder named
// again (under any spelling that leads to the same folder) is left out the second time. All
// other paths (files, and paths that do not exist, which then fail as inputs) form one more
// run, in the order given, placed where the first of them stands and with its results next to
// the first of them; a file named twice stays twice, as in a drop of files. Each list returned
// is what BatchRun and listInputs take. A drop of one folder, or of files only, gives one run
// holding exactly the paths given; an empty drop gives none. Looks at the disk only to tell
// folders from the rest. Never throws.
std::vector<std::vector<std::filesystem::path>>
groupIntoRuns(const std::vector<std::filesystem::path>& dropped);

// A drop whose first path is a folder takes that folder's direct entries that are not folders,
// sorted by name; the rest of the drop is ignored. Otherwise every dropped path is an input,
// in drop order, and the results go next to the first one. Never throws.
InputList listInputs(const std::vector<std::filesystem::path>& dropped);

struct OutputFolder {
    std::filesystem::path path;         // set when the folder was created
    std::optional<std::string> failure; // otherwise, which folder and why
};

// Creates sourceFolder/Output0, or the first of Output1, Output2… that does not exist yet.
// Any failure other than the name being taken ends the search with the reason.
OutputFolder createOutputFolder(const std::filesystem::path& sourceFolder);

// What became of the book made of a run's pages.
struct BookOutcome {
    std::filesystem::path path; // where the book was to be written, in the output folder
    std::size_t pages = 0;      // the pages it holds
    std::uintmax_t bytes = 0;   // its size
    bool pagesRemoved = false;  // only the book was kept: the pages it holds were removed
    // Why it was not made; nothing of it is left then, and the pages stay.
    std::optional<std::string> failure;
};

struct RunReport {
    // Set when the dropped folder could not be listed; then no output folder is made.
    std::optional<std::string> inputsFailure;
    OutputFolder outputFolder;
    // Set when the run wrote nothing: the folder it made was removed again, so that no empty
    // folder is left behind. outputFolder.path still names it.
    bool outputFolderRemoved = false;
    std::vector<InputOutcome> outcomes; // one per input, in input order
    // Set when a book was asked for and the run got to it (see book::makeBook).
    std::optional<BookOutcome> book;

    std::size_t count(Status status) const;
};

// More workers than this only add memory: encoding is bound by the processors and the disk,
// and decoded images wait for their share of the decode budget anyway.
inline constexpr unsigned kMaxWorkers = 8;

struct RunSettings {
    // The current options. Read once when the run starts, for the threshold and percentage,
    // then again as each input starts, so a change made during a run applies to the inputs
    // not yet started. Called from worker threads.
    std::function<ConversionOptions()> readOptions;
    // Called after each input finishes, in input order, with the number finished and the
    // total, one call at a time, from whichever worker ended the input's naming turn.
    std::function<void(std::size_t done, std::size_t total)> onProgress;
    // Called as a worker starts an input, with its index in the input list and its path, from
    // that worker.
    std::function<void(std::size_t index, const std::filesystem::path& input)> onInputStarted;
    // Inputs converted at once; 0 means one per hardware thread. At most kMaxWorkers.
    unsigned workers = 0;
    // A cut decided from outside for an input (by its path as listed), in place of detection;
    // nullopt, or no function, leaves it to the options. Called from worker threads, once for
    // each input as it starts.
    std::function<std::optional<CutChoice>(const std::filesystem::path& input)> cutChoice;
};

// One drop of files or of a folder: lists the inputs, creates a fresh numbered output folder
// and converts every input into it. Results are the same, names and bytes, for any number of
// workers.
class BatchRun {
public:
    BatchRun(const std::vector<std::filesystem::path>& dropped, RunSettings settings);

    const InputList& inputs() const { return m_inputs; }

    // Runs to the end, or until stop is requested: then no further input is started, those in
    // progress finish, and the rest are reported as Cancelled. A run that wrote no file removes
    // the output folder it made.
    RunReport run(std::stop_token stop = {});

private:
    InputList m_inputs;
    RunSettings m_settings;
};

} // namespace batch
