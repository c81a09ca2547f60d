#pragma once

#include "batch/batch_run.h"

#include <filesystem>
#include <string>

namespace cli {

// The JSON report of --json: one object a line. Path values are UTF-8 text; a path whose bytes
// are not valid UTF-8 has each byte that is not part of valid UTF-8 replaced by U+FFFD, and
// then carries its exact bytes in a field of the same name plus "_hex" (two lower-case hex
// digits a byte). The fields are described in korvane-cli(1).

// The object for one input: its path, status, the kind and reason of a failure, and its result
// files, each with whether it was written from the input's compressed data; for a split image
// where it was cut, for an image kept whole as a single page that it was. No newline.
std::string inputObject(const batch::InputOutcome& outcome);

// What the report says about one run as a whole.
struct RunSummary {
    std::filesystem::path source;          // the folder run, or the folder of the first file
    std::filesystem::path output;          // empty when no output folder was made
    std::string error;                     // why the run made no output folder, if it made none
    const batch::RunReport& report;       // one outcome for each input listed
    int exitStatus = 0;                    // the status the command would end with for this run
    // Whether the counts of cuts by place and of single pages are given: only when the run
    // was asked to look for gutters or single pages, so that other runs' reports stay as
    // they were.
    bool cutCounts = false;
};

// The number of results written from the inputs' compressed data, and the number of JPEG
// results decoded and encoded afresh; JPEG results are told by their extension.
struct PageCounts {
    std::size_t fromCompressedData = 0;
    std::size_t reencoded = 0;
};
PageCounts countJpegPages(const batch::RunReport& report);

// The images converted in a run, by how they were cut, and those kept whole as single pages.
struct CutCounts {
    std::size_t atGutter = 0;     // at the gutter found in the image
    std::size_t atRunTypical = 0; // at the run's typical gutter, none found with confidence
    std::size_t atMiddle = 0;
    std::size_t given = 0;        // where a cuts file said
    std::size_t singlePages = 0;
};
CutCounts countCuts(const batch::RunReport& report);

// The object for one run: source and output folder, counts by status and of JPEG pages (and
// of cuts, when asked), the book (when one was asked for: its path, pages and bytes, or why it
// was not made), the run's exit status. No newline.
std::string runObject(const RunSummary& run);

} // namespace cli
