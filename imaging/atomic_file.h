#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

struct FileToWrite {
    std::filesystem::path path;
    std::string_view bytes;
};

// Writes every file through a temporary file in its folder, and renames them into place only
// once all are complete, so a failed or interrupted write never leaves a truncated file, and
// at worst the files being renamed at that moment, incomplete as a set. (A rename is only
// atomic within one file system, hence the same folder.) On failure nothing of the set is left
// and the reason is returned.
std::optional<std::string> writeFilesAtomically(const std::vector<FileToWrite>& files);

} // namespace imaging
