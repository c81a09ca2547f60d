#pragma once
// --contact-sheet FILE: every converted image of the command's runs on one picture.

#include "batch/file_conversion.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace cli {

// Whether the name ends in .jpg, .jpeg or .png (in any case): the formats a sheet is written in.
bool isContactSheetName(const std::filesystem::path& path);

// Draws the images of `outcomes` that were converted or failed, in their order, each labelled
// with its file name and how it was cut or kept whole (or why it failed), its cut drawn as a
// line and the ones to check framed, and writes the sheet to `path` (JPEG or PNG by its
// extension) as it is drawn, under a temporary name first. The reason when it could not be
// written, naming the file, or when there was nothing to draw. `workers` pictures are made at
// once; a stop asked for ends it with nothing written.
std::optional<std::string> writeContactSheet(const std::filesystem::path& path,
                                             const std::vector<batch::InputOutcome>& outcomes, unsigned workers,
                                             std::stop_token stop = {});

} // namespace cli
