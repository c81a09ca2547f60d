// The book writers called directly: what they leave when they cannot finish.

#include "book/book.h"
#include "test_images.h"

#include <gtest/gtest.h>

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

} // namespace
