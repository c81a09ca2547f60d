#pragma once

#include "batch/conversion_options.h"
#include "batch/cut_choice.h"
#include "batch/output_names.h"
#include "batch/spread_evidence.h"
#include "imaging/image_library.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace batch {

enum class Status {
    Converted, // results written
    Skipped,   // not an image: nothing to do
    Failed,    // an image that could not be converted; reason says why
    Cancelled, // not started because the run was asked to stop
};

// How the column where a spread was cut was chosen.
enum class CutPlace {
    Middle,     // the middle of the image (W / 2, or the block edge nearest it with --lossless)
    Gutter,     // the gutter found in the image, or the likeliest place for it
    RunTypical, // no gutter found with confidence: the run's typical gutter position
    Given,      // decided from outside: a cuts file, or the review of a run (CutChoice)
};

// Where a split image was cut: the left page is [0, column), the right page [column, width).
struct SplitCut {
    int column = 0;
    int width = 0;        // of the image as shown
    CutPlace place = CutPlace::Middle;
    double confidence = 0; // 0 to 1: how sure the gutter finder was; 0 when it was not asked
};

// An input file as it was when a run read it, so that a later re-cut can tell whether it changed.
struct SourceStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    bool operator==(const SourceStamp&) const = default;
};

// The stamp of the file at `path` now; nullopt when it cannot be read (gone, say).
std::optional<SourceStamp> stampOf(const std::filesystem::path& path);

// What became of one input.
struct InputOutcome {
    std::filesystem::path input;
    Status status = Status::Cancelled;
    Mode mode = Mode::Split;                    // the mode it was converted in
    Binding binding = Binding::Right;           // and the binding: which of two pages is "a"
    std::vector<std::filesystem::path> written; // results, in the order they were written
    // For each result in `written`: a JPEG written from the input's compressed data rather
    // than decoded and encoded afresh.
    std::vector<bool> fromCompressedData;
    std::string reason;                         // why it was skipped, failed or not started
    // What kind of problem it was, for a front end that words it in the user's language;
    // empty for a converted input, one not started, or an unexpected error.
    std::optional<imaging::FailureKind> problem;
    std::optional<SplitCut> cut; // set for an image split into two pages
    bool singlePage = false;     // wider than the threshold, but kept whole as one page
    // The user is asked to look at this image: its cut, or keeping it whole, may be wrong.
    bool check = false;
    // The input as it was read for the conversion; nullopt when it could not be looked at.
    std::optional<SourceStamp> source;
    // The part of the image that is paper, where the gutter was looked for.
    std::optional<imaging::PaperFrame> paper;
    // For each result in `written` of a split: the part of the image as shown that it holds.
    std::vector<imaging::Rect> crops;
    // Set where the pages were to be cropped to their paper, or a given choice said not to:
    // whether they were. False also when the paper was not found with confidence, and the pages
    // were written uncropped.
    std::optional<bool> cropped;
    // Why `check` is set, where a reason is known, worded for the user.
    std::string checkReason;
};

// The threshold and percentage a run converts from their texts once, at its start.
struct RunNumbers {
    int threshold = 1000;
    int percentage = 50;
};

// Converts one input, the index-th of its run, into the output folder: in resize mode one file
// under the input's stem, in split mode the two halves of an image wider than the threshold as
// stem + "a" and stem + "b" (the binding decides which half is "a"), or a narrower image whole.
// The results are written under temporary names first; then, in the input's naming turn, they
// get their unique names, so an input that fails takes no name and an earlier input's result is
// never replaced. A given `choice` replaces the threshold and the gutter finder for this input
// (CutChoice says how); a column outside the image fails the input with the reason. With FindGutter or KeepSinglePages, an image whose gutter is not clear learns
// from the run's earlier inputs through `evidence`, which every input records in. `finished` gets the index and the outcome when the turn is over: on this thread before
// convertFile returns, or later on the worker that runs the turn (outputFolder, names and
// finished must outlive the run). Never throws for a bad input: the outcome carries the reason.
void convertFile(const std::filesystem::path& input, const ConversionOptions& options, RunNumbers numbers,
                 const std::optional<CutChoice>& choice, const std::filesystem::path& outputFolder, OutputNames& names, std::size_t index,
                 const std::function<void(std::size_t, InputOutcome)>& finished, SpreadEvidence& evidence);

// One result of an input made in memory, waiting for its name.
struct MadePage {
    std::string wantedName; // stem, stem + "a" or stem + "b", with the output extension
    imaging::Encoded encoded;
    // In split mode: the part of the image as shown that the page holds, its size exactly.
    std::optional<imaging::Rect> crop;
};

// The conversion of one input without the writing: loads it and makes its results in memory as
// convertFile would, filling in `outcome` (its input set) except `written`. Split results come
// right page first, then the left page. On failure, `outcome` says why and no results are
// returned. Never throws.
std::vector<MadePage> makePages(InputOutcome& outcome, const ConversionOptions& options, RunNumbers numbers,
                                const std::optional<CutChoice>& choice, SpreadEvidence& evidence,
                                std::size_t index);

} // namespace batch
