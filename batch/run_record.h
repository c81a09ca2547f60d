#pragma once
// What a finished split run leaves in its output folder so that its cuts can be reviewed and
// made again later, by the window or the command line, after the program that ran it is gone.

#include "batch/batch_run.h"
#include "batch/conversion_options.h"

#include <filesystem>
#include <optional>
#include <string>

namespace batch {

// The record's file name inside the output folder. Hidden: the folder shows the pages.
inline constexpr const char* kRunRecordName = ".korvane-run.json";

struct RunRecord {
    // The options the pages were made with; Book and BookOnly as the book was made.
    ConversionOptions options;
    // The run's outcomes, the output folder and the book, as read: every page and the book in
    // the folder the record was read from, wherever the run wrote them.
    RunReport report;
};

// Whether a run leaves a record: it made its output folder, kept its pages (not only its book),
// and split or kept whole at least one image wider than the threshold, so that there is a cut to
// review.
bool hasCutsToReview(const RunReport& report);

// Writes the record of `report` (its outcomes, its output folder's pages and book) into the
// output folder under a temporary name, then renamed over any record there. The reason on
// failure; the folder is left as it was then.
std::optional<std::string> writeRunRecord(const RunRecord& record);

// The record in `outputFolder`, its pages and book placed in that folder (it may have been
// moved or renamed since the run). Each input is looked for first where it stood beside the
// output folder then (so a book folder moved whole still finds its scans), else at the path the
// run read it from. The reason when there is no readable record: the folder is not a run's
// output, or not one that cut images.
struct ReadRecord {
    std::optional<RunRecord> record;
    std::string failure;
};
ReadRecord readRunRecord(const std::filesystem::path& outputFolder);

} // namespace batch
