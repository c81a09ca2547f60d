#pragma once

#include "batch/conversion_options.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

namespace app {

// A number box whose value a run cannot use, and why, in words that name the box.
struct NumberProblem {
    enum class Box { Threshold, Percentage };
    Box box;
    QString message;
};

// Checks the threshold or percentage that a drop would be converted with, before any folder is
// made: in split mode a threshold that is empty or not above 0; in resize mode a percentage not
// above 0, one beyond the 32-bit range, or one that would make the first image of the drop
// smaller than a pixel or larger than any result can be held. Above 100 % is fine. Nothing when the run can go.
std::optional<NumberProblem> checkNumbers(const batch::ConversionOptions& options,
                                          const std::vector<std::filesystem::path>& dropped);

} // namespace app
