#include "imaging/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace imaging {
namespace {

std::string describe(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// Unique within the process; O_EXCL guards against anything else in the folder.
std::filesystem::path temporaryNameBeside(const std::filesystem::path& path)
{
    static std::atomic<unsigned> counter{0};
    std::string name = "." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                       std::to_string(counter++) + ".part";
    return path.parent_path() / name;
}

} // namespace

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                               std::string_view bytes)
{
    const std::filesystem::path temporary = temporaryNameBeside(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return describe("cannot create a file in " + path.parent_path().string(), errno);

    std::optional<std::string> failure;
    for (std::size_t written = 0; written < bytes.size() && !failure;) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = describe("cannot write " + path.filename().string(), errno);
        else
            written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && !failure)
        failure = describe("cannot write " + path.filename().string(), errno);
    if (!failure && ::rename(temporary.c_str(), path.c_str()) != 0)
        failure = describe("cannot name the result " + path.filename().string(), errno);
    if (failure)
        ::unlink(temporary.c_str());
    return failure;
}

} // namespace imaging
