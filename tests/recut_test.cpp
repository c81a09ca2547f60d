// Cutting images of a finished run again inside its output folder.

#include "batch/batch_run.h"
#include "batch/recut.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace testing_images;
using batch::CutChoice;
using batch::Status;

using Snapshot = std::map<std::string, std::string>; // every file of a folder: name, bytes

// The result is keyed by name, so comparing two snapshots with == checks the set of files and
// their bytes at once. fileNames leaves out the run record, so these comparisons say nothing about
// that one file.
Snapshot snapshot(const std::filesystem::path& folder)
{
    Snapshot files;
    for (const auto& name : fileNames(folder))
        files[name] = readBytes(folder / name);
    return files;
}

// A finished run over a small book: two spreads cut at the middle (on the block grid), a page
// scanned alone and kept whole, and two narrow pages whose copies bear the names the others'
// new pages would want.
struct Book {
    // Declared first and so destroyed last: the input folder lives as long as the options and
    // outcomes that go with it.
    TempDir dir;
    batch::ConversionOptions options;
    batch::RunReport report;
    std::map<std::string, batch::InputOutcome> by; // by input file name

    Book()
    {
        const auto in = dir / "in";
        std::filesystem::create_directory(in);
        // With the default 2 x 2 sampling a JPEG's coding blocks are 16 pixels wide. The middle of
        // this spread, 1200, is 75 x 16 and lies on the grid, while the middle of single.jpg, 600,
        // is 37.5 x 16 and does not.
        writeJpeg(noisyPositionImage(2400, 64), in / "p1.jpg", {});
        writeJpeg(noisyPositionImage(2400, 64), in / "p2.jpg", {});
        writeJpeg(noisyPositionImage(1200, 1600), in / "single.jpg", {});
        save(positionImage(600, 64), in / "p1.png");      // copied as p1.jpg
        save(positionImage(600, 64), in / "singlea.png"); // copied as singlea.jpg
        options.OutputType = batch::OutputFormat::Jpeg;
        options.OpenType = batch::Binding::Right; // the right page, written first, is "b"
        options.KeepSinglePages = true;
        // The callback reads options through this, so options must be filled in before the run
        // starts. The run ends inside the constructor.
        report = batch::BatchRun({in}, {.readOptions = [this] { return options; }, .onProgress = {}, .workers = 1})
                     .run();
        // File names are enough as keys because the inputs all stand in one folder.
        for (const auto& outcome : report.outcomes)
            by[outcome.input.filename().string()] = outcome;
    }

    const std::filesystem::path& out() const { return report.outputFolder.path; }

    // Starts from what the first run reported, since by is not updated afterwards; a test that
    // recuts repeatedly has to carry the outcome along itself. An input name the run did not
    // report makes at() throw.
    std::vector<batch::InputOutcome> recut(const std::string& input, CutChoice choice, std::stop_token stop = {})
    {
        return batch::recut(out(), options, {1000, 50}, {{by.at(input), choice}}, stop);
    }
};

std::vector<std::string> namesOf(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::string> names;
    for (const auto& path : paths)
        names.push_back(path.filename().string());
    return names;
}

TEST(Recut, MakesTheChosenPagesAndTouchesNothingElse)
{
    const struct {
        const char* what;
        const char* input;
        CutChoice choice;
        std::vector<std::string> written; // right page first
        // In the order of written. A column is the width of the left page, so 1216 on a 2400 wide
        // spread gives 2400 - 1216 = 1184 for the right page and 1216 for the left.
        std::vector<int> widths;
        // True where the column is a multiple of 16: 1216 is 76 x 16 and 592 is 37 x 16, but 1001
        // leaves 9 over. A page kept whole needs no column and is true as well.
        std::vector<bool> fromCompressedData;
        std::vector<std::string> removed;
    } cases[] = {
        {"a column on the block grid", "p1.jpg", {CutChoice::Kind::Column, 1216, {}},
         {"p1b.jpg", "p1a.jpg"}, {1184, 1216}, {true, true}, {}},
        {"a column off the grid", "p1.jpg", {CutChoice::Kind::Column, 1001, {}},
         {"p1b.jpg", "p1a.jpg"}, {1399, 1001}, {false, false}, {}},
        // p1.jpg is the copy of p1.png: the whole spread takes another name.
        {"a spread kept whole now", "p1.jpg", {CutChoice::Kind::Whole, 0, {}},
         {"p1 (2).jpg"}, {2400}, {true}, {"p1a.jpg", "p1b.jpg"}},
        // singlea.jpg is the copy of singlea.png.
        {"a page kept whole split now", "single.jpg", {CutChoice::Kind::Column, 592, {}},
         {"singleb.jpg", "singlea (2).jpg"}, {608, 592}, {true, true}, {"single.jpg"}},
        {"split as the options would", "single.jpg", {CutChoice::Kind::Split, 0, {}},
         {"singleb.jpg", "singlea (2).jpg"}, {600, 600}, {false, false}, {"single.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new run for each case, because a recut changes the output folder and the names that
        // are free in it.
        Book book;
        // The expected names and removals hold only if the run cut p1.jpg in two and kept
        // single.jpg whole, so the case stops here otherwise.
        ASSERT_EQ(book.by.at("p1.jpg").written.size(), 2u);
        ASSERT_TRUE(book.by.at("single.jpg").singlePage);
        Snapshot before = snapshot(book.out());

        const auto outcomes = book.recut(c.input, c.choice);
        ASSERT_EQ(outcomes.size(), 1u);
        const auto& outcome = outcomes[0];
        ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
        EXPECT_EQ(namesOf(outcome.written), c.written);
        // Bounded by both lists, so a wrong number of pages is reported by the name check above
        // and does not read past the end here.
        for (std::size_t i = 0; i < outcome.written.size() && i < c.widths.size(); ++i)
            EXPECT_EQ(load(outcome.written[i]).width(), c.widths[i]) << i;
        EXPECT_EQ(outcome.fromCompressedData, c.fromCompressedData);
        EXPECT_EQ(outcome.singlePage, c.written.size() == 1);
        EXPECT_EQ(outcome.cut.has_value(), c.written.size() == 2);
        EXPECT_EQ(outcome.source, book.by.at(c.input).source);

        // Exactly the new pages came and the unwanted ones went; every other file is the same
        // to the byte, and no temporary file is left.
        Snapshot after = snapshot(book.out());
        for (const auto& name : c.written) {
            EXPECT_TRUE(after.contains(name)) << name;
            // For a name used before, such as p1a.jpg, the bytes must have changed. For a new name
            // before[name] adds an empty entry, so the page must merely not be empty; the entry is
            // erased again below.
            EXPECT_NE(after[name], before[name]) << name;
            after.erase(name);
            before.erase(name);
        }
        for (const auto& name : c.removed) {
            EXPECT_FALSE(after.contains(name)) << name;
            // Taken out of before alone, as the line above has checked that after does not hold
            // it.
            before.erase(name);
        }
        // What is left must match in both directions: an extra file, a lost one or a changed byte
        // each break the equality.
        EXPECT_EQ(after, before);
    }
}

TEST(Recut, PagesOnTheBlockGridAreJpegtransCropsOfTheScan)
{
    // The right page is written first, so written[1] is the left crop, from column 0, and
    // written[0] the right one, from column 1216. jpegtran moves a crop's corner back to a block
    // boundary, so the two can agree only for a column on the grid.
    Book book;
    const auto outcome = book.recut("p2.jpg", {CutChoice::Kind::Column, 1216, {}}).at(0);
    ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
    const auto scan = book.dir / "in" / "p2.jpg";
    EXPECT_EQ(maxDifference(load(outcome.written[1]), jpegtran("-crop 1216x64+0+0", scan, book.dir / "l.jpg")), 0);
    EXPECT_EQ(maxDifference(load(outcome.written[0]), jpegtran("-crop 1184x64+1216+0", scan, book.dir / "r.jpg")),
              0);
}

// The window cuts the same image several times, each time from what the last one made.
TEST(Recut, EachRecutStartsFromTheOutcomeOfTheLast)
{
    Book book;
    // Replaced by each step's result, so the next recut knows which pages now stand in the folder
    // and have to give way.
    batch::InputOutcome current = book.by.at("p2.jpg");
    // No other input is copied as p2.jpg, so the whole spread gets its plain name. The last two
    // steps want the same two names, so the pages of one must make room for those of the other.
    const std::vector<std::pair<CutChoice, std::vector<std::string>>> steps = {
        {{CutChoice::Kind::Whole, 0, {}}, {"p2.jpg"}},
        {{CutChoice::Kind::Column, 800, {}}, {"p2b.jpg", "p2a.jpg"}},
        {{CutChoice::Kind::Column, 1600, {}}, {"p2b.jpg", "p2a.jpg"}},
    };
    for (const auto& [choice, names] : steps) {
        current = batch::recut(book.out(), book.options, {1000, 50}, {{current, choice}}).at(0);
        ASSERT_EQ(current.status, Status::Converted) << current.reason;
        EXPECT_EQ(namesOf(current.written), names);
    }
    // 1600 and not 800: the file on disk comes from the last step, though both steps wrote this
    // name.
    EXPECT_EQ(load(book.out() / "p2a.jpg").width(), 1600);
    EXPECT_FALSE(std::filesystem::exists(book.out() / "p2.jpg"));
}

TEST(Recut, AChangedOrMissingSourceOrABadChoiceLeavesThePagesAsTheyWere)
{
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path& source)> change;
        CutChoice choice;
        // A part of the message, looked for anywhere in the outcome's reason.
        std::string reason;
    } cases[] = {
        {"gone", [](const auto& source) { std::filesystem::remove(source); }, {CutChoice::Kind::Whole, 0, {}},
         "gone since the run"},
        {"touched",
         [](const auto& source) {
             // The bytes stay the same here; a different modification time alone must be enough to
             // refuse the source.
             std::filesystem::last_write_time(source, std::filesystem::last_write_time(source) + std::chrono::hours(1));
         },
         {CutChoice::Kind::Whole, 0, {}}, "changed since the run"},
        {"rewritten",
         [](const auto& source) { writeJpeg(noisyPositionImage(2000, 64), source, {}); },
         {CutChoice::Kind::Column, 900, {}}, "changed since the run"},
        {"column outside", [](const auto&) {}, {CutChoice::Kind::Column, 2400, {}}, "outside the image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Book book;
        // Taken before the source is changed, and of the output folder only, so the change itself
        // cannot show in the comparison.
        const Snapshot before = snapshot(book.out());
        c.change(book.dir / "in" / "p1.jpg");
        const auto outcome = book.recut("p1.jpg", c.choice).at(0);
        EXPECT_EQ(outcome.status, Status::Failed);
        EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
        // A failed recut still names the old pages, which are still there, so the outcome goes on
        // describing the folder.
        EXPECT_EQ(outcome.written, book.by.at("p1.jpg").written);
        EXPECT_EQ(snapshot(book.out()), before);
    }
}

TEST(Recut, RequestsNotBegunWhenStoppedAreCancelled)
{
    Book book;
    const Snapshot before = snapshot(book.out());
    std::stop_source stop;
    // Stopped before the call, so the request cannot have begun. It must still get an outcome of
    // its own, which at(0) relies on.
    stop.request_stop();
    const auto outcome = book.recut("p1.jpg", {CutChoice::Kind::Whole, 0, {}}, stop.get_token()).at(0);
    EXPECT_EQ(outcome.status, Status::Cancelled);
    EXPECT_EQ(outcome.written, book.by.at("p1.jpg").written);
    EXPECT_EQ(snapshot(book.out()), before);
}

} // namespace
