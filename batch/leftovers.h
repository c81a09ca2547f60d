#pragma once
// What a run that could not end its work (SIGKILL, the out-of-memory killer, a power loss)
// left in its output folder: results that were never given their names, each still a
// temporary file. A run that ends, even stopped, leaves none.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace batch {

struct Leftover {
    std::filesystem::path file; // the temporary file
    // The name it was to get, when the file says it: one of the pages of an image, the others
    // of which may have been named (a half-named spread). Empty for a result not yet due to be
    // named.
    std::string resultName;
    unsigned processId = 0;
    // The process that wrote it still runs on this machine: its run may not be over yet.
    bool writerRunning = false;
};

struct FolderCheck {
    std::filesystem::path folder;
    std::vector<Leftover> leftovers; // in name order
    std::optional<std::string> failure; // why the folder could not be listed
};

// Checks `folder` and, in number order, its subfolders Output0, Output1… (so a book's folder
// or one output folder may be given). Never throws.
std::vector<FolderCheck> checkOutputFolders(const std::filesystem::path& folder);

} // namespace batch
