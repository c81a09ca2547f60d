// The book writers called directly: what they leave when they cannot finish, and what they
// write when they can.

#include "book/book.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>
#include <sys/resource.h>

namespace {

using namespace testing_images;

struct Writer {
    const char* name;
    book::BookResult (*write)(const book::BookPages&, const std::filesystem::path&, std::stop_token);
};

const Writer kWriters[] = {{"pdf", book::writePdf}, {"cbz", book::writeCbz}};

TEST(BookWriter, AStopOrAMissingPageLeavesNothing)
{
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        TempDir dir;
        save(positionImage(120, 80), dir / "p1.jpg");
        save(positionImage(120, 80), dir / "p2.png");
        const auto target = dir / (std::string("book.") + writer.name);
        const book::BookPages pages{"book", book::Direction::RightToLeft, false, {dir / "p1.jpg", dir / "p2.png"}};

        std::stop_source stop;
        stop.request_stop();
        const auto stopped = writer.write(pages, target, stop.get_token());
        EXPECT_EQ(stopped.failure, "stopped");
        EXPECT_EQ(fileNames(dir.path()), (std::vector<std::string>{"p1.jpg", "p2.png"})) << "no book, no temporary file";

        book::BookPages missing = pages;
        missing.pages.push_back(dir / "gone.jpg");
        const auto failed = writer.write(missing, target, {});
        ASSERT_TRUE(failed.failure);
        EXPECT_NE(failed.failure->find("gone.jpg"), std::string::npos) << *failed.failure;
        EXPECT_EQ(fileNames(dir.path()), (std::vector<std::string>{"p1.jpg", "p2.png"}));

        const auto made = writer.write(pages, target, {});
        EXPECT_FALSE(made.failure) << *made.failure;
        EXPECT_EQ(made.bytes, std::filesystem::file_size(target));
    }
}

// While it lives, no file of this process can grow past `bytes`: a write past it fails with
// EFBIG, as one on a full disk fails with ENOSPC, at whatever byte the limit falls.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Else the kernel ends the process instead of failing the write.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_signal);
    }

private:
    rlimit m_previous{};
    void (*m_signal)(int) = SIG_DFL;
};

TEST(BookWriter, AWriteThatFailsAtAnyByteLeavesTheBookThatWasThereAndSaysWhy)
{
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        TempDir dir;
        save(noisyPositionImage(240, 320), dir / "p1.jpg");
        save(noisyPositionImage(320, 240), dir / "p2.png");
        save(noisyPositionImage(240, 320).flip(VIPS_DIRECTION_VERTICAL), dir / "p3.jpg");
        const auto target = dir / (std::string("book.") + writer.name);
        const book::BookPages before{"book", book::Direction::LeftToRight, false, {dir / "p1.jpg"}};
        ASSERT_FALSE(writer.write(before, target, {}).failure);
        const std::string previous = readBytes(target);
        const auto names = fileNames(dir.path());

        // A book larger than the one there, so that every limit below cuts it short.
        const book::BookPages pages{"book", book::Direction::LeftToRight, false,
                                    {dir / "p1.jpg", dir / "p2.png", dir / "p3.jpg"}};
        const auto whole = writer.write(pages, dir / "whole", {});
        ASSERT_FALSE(whole.failure);
        std::filesystem::remove(dir / "whole");
        // Nothing at all, the first bytes, the middle, and all but the last byte (the bytes a
        // buffered writer hands over only when it closes the file).
        for (const std::uintmax_t limit : {std::uintmax_t{0}, std::uintmax_t{100}, whole.bytes / 2, whole.bytes - 1}) {
            SCOPED_TRACE(limit);
            book::BookResult result;
            {
                FileSizeLimit full(limit);
                result = writer.write(pages, target, {});
            }
            ASSERT_TRUE(result.failure) << "a book cut short is not made";
            EXPECT_NE(result.failure->find("File too large"), std::string::npos) << *result.failure;
            EXPECT_EQ(result.bytes, 0u);
            EXPECT_EQ(fileNames(dir.path()), names) << "no temporary file left";
            EXPECT_TRUE(readBytes(target) == previous) << "the book there stays whole";
        }
        book::BookResult result;
        {
            FileSizeLimit exactly(whole.bytes);
            result = writer.write(pages, target, {});
        }
        EXPECT_FALSE(result.failure) << *result.failure;
        EXPECT_EQ(result.bytes, whole.bytes);
        EXPECT_EQ(std::filesystem::file_size(target), whole.bytes);
    }
}

// Sets the process's time zone while it lives.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        if (const char* previous = std::getenv("TZ"))
            m_previous = previous;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (m_previous)
            setenv("TZ", m_previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_previous;
};

TEST(BookWriter, TheSamePagesMakeTheSameBytesWhateverTheTimeTheZoneAndTheFilesDates)
{
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        TempDir dir;
        save(noisyPositionImage(240, 320), dir / "p1.jpg");
        save(noisyPositionImage(320, 240), dir / "p2.png");
        const auto target = dir / (std::string("book.") + writer.name);
        const book::BookPages pages{"book", book::Direction::RightToLeft, false, {dir / "p1.jpg", dir / "p2.png"}};
        std::string first;
        {
            TimeZone zone("UTC0");
            ASSERT_FALSE(writer.write(pages, target, {}).failure);
            first = readBytes(target);
        }
        // Another second on the clock (a time-based PDF /ID counts seconds), and the page files
        // as copied elsewhere, a year apart, by someone of another umask, on the
        // other side of the world.
        for (const std::time_t then = std::time(nullptr); std::time(nullptr) == then;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& page : pages.pages) {
            std::filesystem::last_write_time(page, std::filesystem::last_write_time(page) - std::chrono::hours(24 * 400));
            std::filesystem::permissions(page, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        TimeZone zone("JST-9");
        ASSERT_FALSE(writer.write(pages, target, {}).failure);
        EXPECT_TRUE(readBytes(target) == first) << "the same bytes";
    }
}


// A PNG page that a PDF cannot hold as its rows (here transparency by colour) is decoded through
// libvips, which a process making only a book has not started: the writer starts it. (ctest
// runs each test in a process of its own, where nothing else has.)
TEST(BookWriter, APngPageThatMustBeDecodedIsReadInAProcessThatHasNotNeededLibvips)
{
    TempDir dir;
    writeBytes(dir / "page.png", pngWithChunk("tRNS", 2, std::string("\0\x80", 2)));
    const book::BookPages pages{"book", book::Direction::LeftToRight, false, {dir / "page.png"}};
    const book::BookResult result = book::writePdf(pages, dir / "book.pdf");
    ASSERT_FALSE(result.failure) << *result.failure;
    EXPECT_EQ(std::system(("qpdf --check '" + (dir / "book.pdf").string() + "' > /dev/null").c_str()), 0);
}

} // namespace
