#pragma once
// A finished run cut again from its record: the images asked for made again in its output
// folder, then its book, and the record kept up to date. Both front ends re-cut through here,
// so that the review's Apply and korvane-cli --recut leave the same folder.

#include "batch/recut.h"
#include "batch/run_record.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace book {

struct RecutRun {
    std::vector<batch::InputOutcome> outcomes; // one per request, as batch::recut gives them
    // Set when the run made a book and an image was made again: the book made again, or why not
    // (the previous book is then left as it was).
    std::optional<batch::BookOutcome> book;
    // Why the record could not be brought up to date, if it could not.
    std::optional<std::string> recordFailure;
};

// Makes each request's image again in the record's output folder (batch::recut, with the run's
// options), puts what became of the images made again into the record, makes the run's book
// again (same name, kind, title and reading order, written whole under a temporary name before
// it replaces the old one) when the run made one, and writes the record back. A run that kept
// only its book has no pages to cut again: every request fails and nothing is changed.
RecutRun recutRun(batch::RunRecord& record, const std::vector<batch::Recut>& requests, std::stop_token stop = {});

} // namespace book
