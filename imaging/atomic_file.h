#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

// A result written completely under a short temporary name in its folder, waiting for its
// real name. Removed when destroyed unless it was named.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    ~PendingFile();

    const std::filesystem::path& temporaryPath() const { return m_temporary; }

private:
    friend std::optional<std::string> writePending(const std::filesystem::path&, std::string_view,
                                                   PendingFile&);
    friend std::optional<std::string> nameFiles(std::vector<PendingFile>&,
                                                const std::vector<std::filesystem::path>&);
    std::filesystem::path m_temporary;
};

// Writes bytes to a new temporary file in folder. The reason on failure, with nothing left.
std::optional<std::string> writePending(const std::filesystem::path& folder, std::string_view bytes,
                                        PendingFile& file);

// Renames every pending file to its path, in order. If one cannot be named, those already named
// are removed too: the set is there whole or not at all. (A rename is only atomic within one
// file system, hence temporary files in the same folder.)
std::optional<std::string> nameFiles(std::vector<PendingFile>& files,
                                     const std::vector<std::filesystem::path>& paths);

struct FileToWrite {
    std::filesystem::path path;
    std::string_view bytes;
};

// writePending for each file, then nameFiles: a failed or interrupted write never leaves a
// truncated file, and on failure nothing of the set is left and the reason is returned.
std::optional<std::string> writeFilesAtomically(const std::vector<FileToWrite>& files);

} // namespace imaging
