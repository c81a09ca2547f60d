#pragma once
// --contact-sheet FILE: every converted image of the command's runs on one picture.

#include "batch/file_conversion.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Whether the name ends in .jpg, .jpeg or .png (in any case): the formats a sheet is written in.
bool isContactSheetName(const std::filesystem::path& path);

// Draws the images of `outcomes` that were converted or failed, in their order, each labelled
// with its file name and how it was cut or kept whole (or why it failed), its cut drawn as a line and the ones to check framed, and writes
// the sheet to `path` (JPEG or PNG by its extension) under a temporary name first. The reason
// when it could not be written, naming the file. `workers` pictures are made at once.
std::optional<std::string> writeContactSheet(const std::filesystem::path& path,
                                             const std::vector<batch::InputOutcome>& outcomes, unsigned workers);

} // namespace cli
