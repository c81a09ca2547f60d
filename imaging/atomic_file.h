#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace imaging {

// Writes bytes to path through a temporary file in the same folder, renamed into place once
// complete, so a failed or interrupted write never leaves a truncated file at path (a rename
// is only atomic within one file system, hence the same folder). Returns the reason on failure,
// after removing the temporary file.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                               std::string_view bytes);

} // namespace imaging
