#pragma once

#include <cstddef>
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
    friend std::optional<std::string> createPending(const std::filesystem::path&, PendingFile&, int&);
    friend std::optional<std::string> nameFiles(std::vector<PendingFile>&,
                                                const std::vector<std::filesystem::path>&);
    friend std::optional<std::string> replaceFiles(std::vector<PendingFile>&,
                                                   const std::vector<std::filesystem::path>&, std::size_t&);
    std::filesystem::path m_temporary;
};

// Creates a new, empty temporary file in folder for a writer that writes it itself, and opens
// it for writing: `descriptor` is its open descriptor, for the caller to close. The reason on
// failure, with nothing left.
std::optional<std::string> createPending(const std::filesystem::path& folder, PendingFile& file, int& descriptor);

// Writes bytes to a new temporary file in folder. The reason on failure, with nothing left.
std::optional<std::string> writePending(const std::filesystem::path& folder, std::string_view bytes,
                                        PendingFile& file);

// Renames every pending file to its path, in order. If one cannot be named, those already named
// are removed too: the set is there whole or not at all. (A rename is only atomic within one
// file system, hence temporary files in the same folder.) Nothing can make a set of renames
// atomic against SIGKILL or a power loss, so before the renames each file after the first is
// given a temporary name that carries its real one (see PendingName): a set left half-named
// says which files it lacks.
std::optional<std::string> nameFiles(std::vector<PendingFile>& files,
                                     const std::vector<std::filesystem::path>& paths);

// Renames every pending file to its path, in order, each replacing in one step the file already
// there, if any, so that the path always names a whole file. A file once named stays, since the
// one it replaced is gone: `named` says how many were, and on failure the reason is returned.
std::optional<std::string> replaceFiles(std::vector<PendingFile>& files,
                                        const std::vector<std::filesystem::path>& paths, std::size_t& named);

// What the name of a temporary file in an output folder says: ".korvane-PID-N.part" while it
// is written, ".korvane-PID-N.NAME.part" once it is to be named NAME (when that name fits).
struct PendingName {
    unsigned processId = 0; // of the process that wrote it
    std::string resultName; // NAME, or empty
};

// The parts of a temporary file's name; nullopt for any other name.
std::optional<PendingName> pendingNameOf(std::string_view fileName);

struct FileToWrite {
    std::filesystem::path path;
    std::string_view bytes;
};

// writePending for each file, then nameFiles: a failed or interrupted write never leaves a
// truncated file, and on failure nothing of the set is left and the reason is returned.
std::optional<std::string> writeFilesAtomically(const std::vector<FileToWrite>& files);

} // namespace imaging
