#include "imaging/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace imaging {
namespace {

std::string describe(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// A short name, so that a result whose own name is near the file system's limit can still be
// written; unique within the process, and O_EXCL guards against anything else in the folder.
std::filesystem::path temporaryNameIn(const std::filesystem::path& folder)
{
    static std::atomic<unsigned> counter{0};
    char name[40];
    std::snprintf(name, sizeof name, ".korvane-%x-%x.part", unsigned(::getpid()), counter++);
    return folder / name;
}

std::optional<std::string> writeTemporary(const FileToWrite& file, std::filesystem::path& temporary)
{
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = temporaryNameIn(file.path.parent_path());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        temporary.clear();
        return describe("cannot create a file in " + file.path.parent_path().string(), errno);
    }
    std::optional<std::string> failure;
    for (std::size_t written = 0; written < file.bytes.size() && !failure;) {
        const ssize_t n = ::write(fd, file.bytes.data() + written, file.bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = describe("cannot write " + file.path.filename().string(), errno);
        else
            written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && !failure)
        failure = describe("cannot write " + file.path.filename().string(), errno);
    return failure;
}

} // namespace

std::optional<std::string> writeFilesAtomically(const std::vector<FileToWrite>& files)
{
    std::vector<std::filesystem::path> temporaries;
    std::optional<std::string> failure;
    for (const auto& file : files) {
        std::filesystem::path temporary;
        failure = writeTemporary(file, temporary);
        if (!temporary.empty())
            temporaries.push_back(temporary);
        if (failure)
            break;
    }
    std::size_t renamed = 0;
    while (!failure && renamed < files.size()) {
        if (::rename(temporaries[renamed].c_str(), files[renamed].path.c_str()) != 0)
            failure = describe("cannot name the result " + files[renamed].path.filename().string(), errno);
        else
            ++renamed;
    }
    if (failure) {
        // A lone page would look like a finished one: the set goes as a whole.
        for (std::size_t i = 0; i < renamed; ++i)
            ::unlink(files[i].path.c_str());
        for (std::size_t i = renamed; i < temporaries.size(); ++i)
            ::unlink(temporaries[i].c_str());
    }
    return failure;
}

} // namespace imaging
