/*
 * Results are written under temporary names in their destination folder and get their real names
 * by rename once their bytes are complete. createPending opens such a file, writePending also
 * fills and closes it, and nameFiles or replaceFiles then renames a whole set. Ownership lies in
 * PendingFile::m_temporary: while it is not empty the destructor unlinks that path, so a
 * successful rename has to clear or update it. pendingNameOf goes the other way, from a temporary
 * name back to the process and the intended name.
 */
#include "imaging/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace imaging {
namespace {

std::string describe(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

constexpr std::string_view kPrefix = ".korvane-";
constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kMaxFileName = 255; // NAME_MAX on Linux's file systems

// A short name, so that a result whose own name is near the file system's limit can still be
// written; unique within the process, and O_EXCL guards against anything else in the folder.
std::filesystem::path temporaryNameIn(const std::filesystem::path& folder)
{
    // Shared by all threads, so two of them writing into one folder draw different numbers. With
    // 32-bit values the name has at most 9 + 8 + 1 + 8 + 5 = 31 characters, which fits the buffer.
    static std::atomic<unsigned> counter{0};
    char name[40];
    std::snprintf(name, sizeof name, ".korvane-%x-%x.part", unsigned(::getpid()), counter++);
    return folder / name;
}

// The temporary name that also says which name the file is to get, or nothing when that
// would be too long.
std::optional<std::filesystem::path> taggedName(const std::filesystem::path& temporary,
                                                const std::filesystem::path& path)
{
    std::string name = temporary.filename().string();
    // Goes in just before the suffix: ".korvane-1a-0.part" for page2.png becomes
    // ".korvane-1a-0.page2.png.part".
    name.insert(name.size() - kSuffix.size(), "." + path.filename().string());
    if (name.size() > kMaxFileName)
        return std::nullopt;
    return temporary.parent_path() / name;
}

bool isHex(std::string_view text)
{
    // Eight hex digits are the most a 32-bit number needs, so std::stoul in pendingNameOf cannot
    // go out of range; only lower case counts, as %x writes it.
    return !text.empty() && text.size() <= 8 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

// The source is left empty, so that only one object unlinks the file.
PendingFile::PendingFile(PendingFile&& other) noexcept : m_temporary(std::exchange(other.m_temporary, {})) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept
{
    // The file held until now passes to `other` and is removed when that is destroyed; for a
    // temporary, at the end of the statement.
    std::swap(m_temporary, other.m_temporary);
    return *this;
}

PendingFile::~PendingFile()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

std::optional<std::string> createPending(const std::filesystem::path& folder, PendingFile& file, int& descriptor)
{
    int fd = -1;
    std::filesystem::path temporary;
    // Only a name already taken is worth another try; any other error would come back.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = temporaryNameIn(folder);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return describe("cannot create a file in " + folder.string(), errno);
    // Taken over only after O_EXCL has proved the file new; earlier, the destructor could remove a
    // file that belongs to someone else.
    file.m_temporary = temporary;
    descriptor = fd;
    return std::nullopt;
}

std::optional<std::string> writePending(const std::filesystem::path& folder, std::string_view bytes,
                                        PendingFile& file)
{
    int fd = -1;
    if (auto failure = createPending(folder, file, fd))
        return failure;
    std::optional<std::string> failure;
    // A write may take only part of the bytes, so the loop goes on from what was accepted. Empty
    // input skips it and leaves an empty file.
    for (std::size_t written = 0; written < bytes.size() && !failure;) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = describe("cannot write in " + folder.string(), errno);
        else
            written += static_cast<std::size_t>(n);
    }
    // Closing can report a write error that was held back; an earlier failure keeps its own
    // reason.
    if (::close(fd) != 0 && !failure)
        failure = describe("cannot write in " + folder.string(), errno);
    if (failure)
        file = PendingFile();
    return failure;
}

std::optional<std::string> nameFiles(std::vector<PendingFile>& files,
                                     const std::vector<std::filesystem::path>& paths)
{
    // Best effort: a file whose tagged name cannot be given keeps its plain one.
    for (std::size_t i = 1; i < files.size(); ++i)
        if (const auto tagged = taggedName(files[i].m_temporary, paths[i]))
            if (::rename(files[i].m_temporary.c_str(), tagged->c_str()) == 0)
                files[i].m_temporary = *tagged;
    std::size_t named = 0;
    std::optional<std::string> failure;
    while (!failure && named < files.size()) {
        if (::rename(files[named].m_temporary.c_str(), paths[named].c_str()) != 0) {
            failure = describe("cannot name the result " + paths[named].filename().string(), errno);
        } else {
            files[named].m_temporary.clear();
            ++named;
        }
    }
    // Files before `named` no longer own a temporary and go by their real path; clear() removes
    // the others through their destructors.
    if (failure) {
        // A lone page would look like a finished one: the set goes as a whole.
        for (std::size_t i = 0; i < named; ++i)
            ::unlink(paths[i].c_str());
        files.clear();
    }
    return failure;
}

std::optional<std::string> replaceFiles(std::vector<PendingFile>& files,
                                        const std::vector<std::filesystem::path>& paths, std::size_t& named)
{
    // The caller's `named` is the loop counter itself, so on failure it equals the index of the
    // file that could not be renamed.
    for (named = 0; named < files.size(); ++named) {
        if (::rename(files[named].m_temporary.c_str(), paths[named].c_str()) != 0)
            return describe("cannot name the result " + paths[named].filename().string(), errno);
        files[named].m_temporary.clear();
    }
    return std::nullopt;
}

std::optional<PendingName> pendingNameOf(std::string_view fileName)
{
    if (!fileName.starts_with(kPrefix) || !fileName.ends_with(kSuffix))
        return std::nullopt;
    const std::string_view middle =
        fileName.substr(kPrefix.size(), fileName.size() - kPrefix.size() - kSuffix.size());
    const auto dash = middle.find('-');
    const auto dot = middle.find('.');
    // npos is the largest value, so a name without a dot passes. In "1a-0.page-2.png" the dash at
    // 2 comes before the dot at 4; a first dash after the dot would belong to the result's name.
    if (dash == std::string_view::npos || dash > dot)
        return std::nullopt;
    const std::string_view process = middle.substr(0, dash);
    const std::string_view counter = middle.substr(dash + 1, dot == std::string_view::npos ? dot : dot - dash - 1);
    if (!isHex(process) || !isHex(counter))
        return std::nullopt;
    PendingName pending;
    pending.processId = unsigned(std::stoul(std::string(process), nullptr, 16));
    if (dot != std::string_view::npos)
        pending.resultName = std::string(middle.substr(dot + 1));
    if (dot != std::string_view::npos && pending.resultName.empty())
        return std::nullopt;
    return pending;
}

std::optional<std::string> writeFilesAtomically(const std::vector<FileToWrite>& files)
{
    // On an early return this vector's destructors remove whatever was written so far.
    std::vector<PendingFile> pending(files.size());
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto failure = writePending(files[i].path.parent_path(), files[i].bytes, pending[i]))
            return *failure + " (" + files[i].path.filename().string() + ")";
        paths.push_back(files[i].path);
    }
    return nameFiles(pending, paths);
}

} // namespace imaging
