#include "book/book_file.h"

#include "imaging/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace book {
namespace {

std::string describe(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// Flushes what was written to a file, or a folder's entries, to the disk. A write that the
// kernel took but the disk could not (a file system that allocates late, a network volume)
// shows here or in close, not in write.
std::optional<std::string> flushToDisk(const std::filesystem::path& path, const std::string& what)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return describe("cannot " + what, errno);
    std::optional<std::string> failure;
    if (::fsync(descriptor) != 0)
        failure = describe("cannot " + what, errno);
    if (::close(descriptor) != 0 && !failure)
        failure = describe("cannot " + what, errno);
    return failure;
}

} // namespace

BookResult writeBookFile(const std::filesystem::path& path,
                         const std::function<std::optional<std::string>(const std::filesystem::path&)>& write)
{
    std::vector<imaging::PendingFile> pending(1);
    int descriptor = -1;
    if (auto failure = imaging::createPending(path.parent_path(), pending.front(), descriptor))
        return {failure, 0};
    ::close(descriptor);
    const std::filesystem::path& temporary = pending.front().temporaryPath();
    if (auto failure = write(temporary))
        return {failure, 0};
    if (auto failure = flushToDisk(temporary, "write the book"))
        return {failure, 0};
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(temporary, error);
    if (error)
        return {"cannot read back the book written: " + error.message(), 0};
    std::size_t named = 0;
    if (auto failure = imaging::replaceFiles(pending, {path}, named))
        return {failure, 0};
    // The new name on the disk before the run goes on (with --book-only, to remove the pages);
    // a book that may not outlive a power loss is not reported made.
    if (auto failure = flushToDisk(path.parent_path().empty() ? "." : path.parent_path(), "write the book's folder")) {
        ::unlink(path.c_str());
        return {failure, 0};
    }
    return {std::nullopt, bytes};
}

std::string validUtf8(std::string_view text)
{
    std::string valid;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length > 1 && i + length <= text.size()) {
            for (std::size_t j = 1; j < length; ++j)
                if ((static_cast<unsigned char>(text[i + j]) & 0xC0) != 0x80)
                    length = 0;
            // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8 either.
            const auto next = length ? static_cast<unsigned char>(text[i + 1]) : 0;
            if ((byte == 0xC0 || byte == 0xC1) || (byte == 0xE0 && next < 0xA0) || (byte == 0xED && next >= 0xA0) ||
                (byte == 0xF0 && next < 0x90) || (byte == 0xF4 && next >= 0x90) || byte > 0xF4)
                length = 0;
        } else if (length > 1) {
            length = 0;
        }
        if (length == 0) {
            valid += "\xEF\xBF\xBD";
            ++i;
        } else {
            valid.append(text.substr(i, length));
            i += length;
        }
    }
    return valid;
}

} // namespace book
