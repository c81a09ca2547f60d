#pragma once

#include "batch/conversion_options.h"
#include "batch/cut_choice.h"
#include "batch/file_conversion.h"

#include <filesystem>
#include <stop_token>
#include <vector>

namespace batch {

// One image of a finished run to cut again: what the run made of it, and the new choice.
struct Recut {
    InputOutcome previous;
    CutChoice choice;
};

// Makes the pages of each request's image again in `outputFolder` (the run's OutputN) as its
// choice says, with the run's options and numbers, one request after another; nothing else in
// the folder is touched. A Split choice looks at the image alone: with FindGutter it is cut at
// the gutter found in it with confidence, else at the middle (the run's typical gutter is the
// caller's to give, as a column).
//
// The new pages are written under temporary names, then renamed into place. Pages of the same
// kind as before (the two pages of a split image, or the one of an image kept whole) take the
// names the old ones had and replace them in one step each. Pages of a new kind get the names a
// run would give them (stem + "a" and "b", or the stem), made unique against every name in the
// folder, so that no other image's page is replaced; the pages no longer wanted are removed
// only after the new ones are in place.
//
// One outcome per request, in order. A re-made image's outcome is Converted and describes its
// new pages, with the source's stamp as now read. Otherwise the outcome is the previous one with
// the status and reason changed and its pages, listed in `written`, as they were: Failed when the
// source changed or went away since the run (by its size and modification time), when it was
// not converted in split mode, or when the new pages could not be made or written; Cancelled for
// the requests not begun once `stop` is requested.
std::vector<InputOutcome> recut(const std::filesystem::path& outputFolder, const ConversionOptions& options,
                                RunNumbers numbers, const std::vector<Recut>& requests,
                                std::stop_token stop = {});

} // namespace batch
