#pragma once

#include <optional>
#include <string>

namespace batch {

// A cut decided from outside the gutter finder, by a cuts file or by the review of a run. It
// replaces detection for its image, whatever the image's width, and goes the same way through
// the conversion as a cut found: JPEG pages are written from the compressed data where the
// column lies on the block grid (a given column is never moved onto it), encoded afresh
// otherwise.
struct CutChoice {
    enum class Kind {
        Column,  // cut at `column`
        Whole,   // keep the image whole, as one page
        Split,   // split as the run's options would split a spread (never kept whole)
        Refused, // make no pages: the input fails with `reason` (a cuts file's bad line)
    };
    Kind kind = Kind::Split;
    int column = 0;     // Kind::Column: the left page is [0, column) of the image as shown
    std::string reason; // Kind::Refused: why, worded for the user
    std::string from;   // where it was given, for messages ("cuts.txt:12"); may be empty
    // Whether the pages are cut to their paper, in place of the run's choice; unset: as the run.
    std::optional<bool> crop;
};

} // namespace batch
