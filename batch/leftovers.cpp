/*
 * Finds files that still carry a pending name, in a folder and in the OutputN folders directly
 * inside it, and notes for each whether the process its name gives is still running. One pass over
 * the given folder collects both its leftovers and the OutputN folders to list next. Nothing is
 * deleted or renamed here, and a folder that cannot be listed reports its failure in its own
 * entry.
 */
#include "batch/leftovers.h"

#include "imaging/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

namespace batch {
namespace {

// The number of an output folder's name, OutputN; nullopt for any other name.
std::optional<unsigned long> outputNumber(const std::string& name)
{
    constexpr std::string_view prefix = "Output";
    // At most ten digits, which a 64-bit unsigned long holds, so stoul cannot throw: "Output12"
    // gives 12, "Output" and "Output1a" give nullopt.
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 10 ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        return std::nullopt;
    return std::stoul(name.substr(prefix.size()));
}

// Whether a korvane process with this id runs here. A process id is reused once its process has
// ended, so the name has to match as well.
bool korvaneRunning(unsigned processId)
{
    // Signal 0 only probes. EPERM still means the process exists, under another user; id 0 would
    // address the caller's own process group and always succeed.
    if (processId == 0 || (::kill(pid_t(processId), 0) != 0 && errno != EPERM))
        return false;
    std::ifstream comm("/proc/" + std::to_string(processId) + "/comm");
    std::string name;
    return std::getline(comm, name) && name.starts_with("korvane");
}

FolderCheck checkOne(const std::filesystem::path& folder, std::vector<std::filesystem::path>* outputFolders)
{
    FolderCheck check{folder, {}, std::nullopt};
    std::vector<std::pair<unsigned long, std::filesystem::path>> numbered;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        const std::string name = path.filename().string();
        if (const auto pending = imaging::pendingNameOf(name)) {
            check.leftovers.push_back({path, pending->resultName, pending->processId,
                                       korvaneRunning(pending->processId)});
        } else if (outputFolders) {
            // A separate error code, so an entry whose type cannot be read is passed over without
            // ending the listing.
            std::error_code ignored;
            if (const auto number = outputNumber(name); number && entries->is_directory(ignored))
                numbered.emplace_back(*number, path);
        }
    }
    // A listing cut short reports no leftovers and hands on no output folders, rather than a part
    // of them.
    if (error) {
        check.failure = "cannot list " + folder.string() + ": " + error.message();
        check.leftovers.clear();
        return check;
    }
    std::sort(check.leftovers.begin(), check.leftovers.end(),
              [](const Leftover& a, const Leftover& b) { return a.file < b.file; });
    // Ordered by number, so Output2 comes before Output10.
    std::sort(numbered.begin(), numbered.end());
    if (outputFolders)
        for (auto& [number, path] : numbered)
            outputFolders->push_back(std::move(path));
    return check;
}

} // namespace

std::vector<FolderCheck> checkOutputFolders(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> outputFolders;
    std::vector<FolderCheck> checks{checkOne(folder, &outputFolders)};
    // The null pointer keeps the search one level deep.
    for (const auto& outputFolder : outputFolders)
        checks.push_back(checkOne(outputFolder, nullptr));
    return checks;
}

} // namespace batch
