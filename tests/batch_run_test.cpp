/*
 * Exercises a batch conversion from the dropped paths to the files on disk, with real images in a
 * scratch folder for each test. Dropped paths become a list of inputs, the first of them decides
 * where the numbered output folder goes, and worker threads then convert the inputs while
 * callbacks read options and report starts and progress. Outcomes come back in input order,
 * whichever worker finished first, so the tests compare them by index. Several tests steer a run
 * from inside its callbacks, which makes the moment of a stop, an option change or a delay exact
 * instead of a matter of timing.
 */
#include "batch/batch_run.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace testing_images;
using batch::Status;

// The options are captured by value, so each read during the run returns the same snapshot. A test
// that needs them to change midway has to supply its own readOptions.
batch::RunSettings settingsFor(batch::ConversionOptions options, unsigned workers = 1)
{
    return {.readOptions = [=] { return options; }, .onProgress = {}, .workers = workers};
}

// Keeps the order of the paths, since callers check order as well as names.
std::vector<std::string> namesOf(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::string> names;
    for (const auto& path : paths)
        names.push_back(path.filename().string());
    return names;
}

// The dot in vol.2 looks like an extension and scan001 has none, so telling folders from files by
// their names would go wrong both ways here.
TEST(InputList, AFolderDropTakesTheFolderFilesSortedWhateverItsName)
{
    TempDir dir;
    const auto folder = dir / "vol.2";
    std::filesystem::create_directories(folder / "sub");
    for (const char* name : {"p2.jpg", "P10.jpg", ".hidden", "p1.jpg", "scan001"})
        writeBytes(folder / name, "x");
    writeBytes(folder / "sub" / "inner.jpg", "x");

    // The first path is a folder, so its direct files are the whole list: the second dropped path
    // and sub/inner.jpg are left out. Sorting is by character code, which puts capitals before
    // small letters: P10.jpg comes ahead of p1.jpg.
    const auto list = batch::listInputs({folder, dir / "ignored.jpg"});
    EXPECT_EQ(list.sourceFolder, folder);
    EXPECT_EQ(namesOf(list.inputs),
              (std::vector<std::string>{".hidden", "P10.jpg", "p1.jpg", "p2.jpg", "scan001"}));
}

// When the first path is a file, its parent becomes the source folder and the list is the drop
// itself. The folder b then stays in the list as one entry and is not expanded to its files.
TEST(InputList, AFileDropTakesEveryPathInDropOrder)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    writeBytes(dir / "a" / "scan001", "x"); // a file, though it has no extension
    const auto list = batch::listInputs({dir / "a" / "scan001", dir / "b" / "p2.jpg", dir / "b"});
    EXPECT_EQ(list.sourceFolder, dir / "a");
    EXPECT_EQ(list.inputs, (std::vector<std::filesystem::path>{dir / "a" / "scan001",
                                                                dir / "b" / "p2.jpg", dir / "b"}));

    // Paths given from the current folder are reported without their "." steps.
    const auto here = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is changed just for this one call and
    // put back before the results are checked.
    std::filesystem::current_path(dir.path());
    const auto relative = batch::listInputs({"./a/./scan001", "b/../b/p2.jpg"});
    std::filesystem::current_path(here);
    // The relative paths come back absolute. The "." step is gone but "b/.." stays, because
    // dropping a ".." step from the text alone can name another place when b is a symbolic link.
    EXPECT_EQ(relative.sourceFolder, dir / "a");
    EXPECT_EQ(relative.inputs, (std::vector<std::filesystem::path>{dir / "a" / "scan001",
                                                                    dir / "b" / ".." / "b" / "p2.jpg"}));
}

// Grouping follows four rules: a folder is a run by itself, loose files share one run placed where
// the first of them stood, a file named twice stays twice, and a folder named twice runs once.
TEST(InputList, EachFolderIsARunOfItsOwnAndLooseFilesMakeOneMore)
{
    TempDir dir;
    for (const char* folder : {"book1", "book2", "vol.3"})
        std::filesystem::create_directories(dir / folder);
    writeBytes(dir / "loose1.jpg", "x");
    writeBytes(dir / "book2" / "loose2.jpg", "x");
    // The link gives book1 a second name with no text in common, so the last case passes only if
    // folders are compared by what they refer to and not by spelling.
    std::filesystem::create_directory_symlink(dir / "book1", dir / "link");
    const auto book1 = dir / "book1";
    const auto book2 = dir / "book2";
    const auto vol3 = dir / "vol.3";
    const auto loose1 = dir / "loose1.jpg";
    const auto loose2 = book2 / "loose2.jpg";
    const auto missing = dir / "missing";
    using Paths = std::vector<std::filesystem::path>;
    // Each row gives the dropped paths and the runs expected from them, in order; the text labels
    // a failure.
    const struct {
        const char* what;
        Paths dropped;
        std::vector<Paths> runs;
    } cases[] = {
        {"nothing", {}, {}},
        {"one folder", {book1}, {{book1}}},
        {"files only, one twice", {loose2, loose1, loose2}, {{loose2, loose1, loose2}}},
        {"three folders in order", {vol3, book1, book2}, {{vol3}, {book1}, {book2}}},
        {"files run where the first file stands", {book1, loose1, book2, loose2},
         {{book1}, {loose1, loose2}, {book2}}},
        {"a file first", {loose2, book1}, {{loose2}, {book1}}},
        {"a path that does not exist is a file", {missing, book1}, {{missing}, {book1}}},
        {"a folder named again under other spellings",
         {book1, book2, dir / "." / "book1", dir / "link", book1 / ""}, {{book1}, {book2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(batch::groupIntoRuns(c.dropped), c.runs);
    }
}

// Going up to Output10 takes the numbers into two digits, where order by name and order by number
// part: by name Output9 comes last, and one more than that would be Output10, which is taken.
TEST(OutputFolder, TakesTheFirstFreeNumber)
{
    TempDir dir;
    for (int n = 0; n <= 10; ++n)
        std::filesystem::create_directory(dir / ("Output" + std::to_string(n)));
    EXPECT_EQ(batch::createOutputFolder(dir.path()).path, dir / "Output11");

    TempDir other;
    writeBytes(other / "Output0", "a file that holds the name");
    // A plain file blocks a name just as a folder does, so Output0 is passed over. The call also
    // creates the folder, which is why the same call again gives Output2.
    EXPECT_EQ(batch::createOutputFolder(other.path()).path, other / "Output1");
    EXPECT_EQ(batch::createOutputFolder(other.path()).path, other / "Output2");
}

// A name already taken leads to the next number, but an error that a higher number cannot cure has
// to end the run. The second input is a good image, so an empty outcome list shows that the run
// stopped before it.
TEST(OutputFolder, AnyOtherFailureEndsTheRunBeforeAnInputIsTouched)
{
    TempDir dir;
    save(positionImage(1200, 10), dir / "p1.png");
    writeBytes(dir / "not-a-folder", "x");
    const struct {
        std::filesystem::path firstPath;
        const char* reason;
    } cases[] = {
        {dir / "missing" / "p1.png", "No such file or directory"},
        {dir / "not-a-folder" / "p1.png", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstPath);
        // Atomic because the callback may be called from a worker thread as well as from the
        // thread that starts the run.
        std::atomic<int> reads = 0;
        batch::BatchRun run({c.firstPath, dir / "p1.png"},
                            {.readOptions = [&] { ++reads; return batch::ConversionOptions{}; },
                             .onProgress = {}, .workers = 1});
        const auto report = run.run();
        ASSERT_TRUE(report.outputFolder.failure);
        // The message has to name the folder that could not be made, Output0 beside the first
        // input, as well as the system's reason.
        EXPECT_NE(report.outputFolder.failure->find((c.firstPath.parent_path() / "Output0").string()),
                  std::string::npos) << *report.outputFolder.failure;
        EXPECT_NE(report.outputFolder.failure->find(c.reason), std::string::npos);
        EXPECT_TRUE(report.outcomes.empty());
        EXPECT_EQ(reads, 1) << "only the options at the start were read";
    }
}

// Skipped is for inputs that are not images at all, Failed for those that should have been
// readable but were not. The table follows the order in which the inputs are passed.
TEST(BatchRun, EveryBadInputIsReportedWithItsReasonAndLeavesNothingBehind)
{
    TempDir dir;
    save(positionImage(2400, 300), dir / "good.jpg");
    const std::string jpeg = readBytes(dir / "good.jpg");
    writeBytes(dir / "empty.jpg", "");
    writeBytes(dir / "notes.jpg", "not a picture\n");
    // Half the file keeps the JPEG header, so it is recognised as an image and fails as damaged,
    // unlike notes.jpg, which is skipped.
    writeBytes(dir / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    writeBytes(dir / "huge.png", pngDeclaring(100000, 100000));
    std::filesystem::create_directory(dir / "folder");

    // The list begins with a file, so the folder in it is treated as an input of its own and gets
    // an outcome. gone.jpg is never created.
    const auto report = batch::BatchRun({dir / "good.jpg", dir / "empty.jpg", dir / "notes.jpg",
                                         dir / "truncated.jpg", dir / "huge.png", dir / "folder",
                                         dir / "gone.jpg"},
                                        settingsFor({}, 2))
                            .run();
    using imaging::FailureKind;
    const struct {
        Status status;
        const char* reasonPart;
        std::optional<FailureKind> problem;
    } expected[] = {
        {Status::Converted, "", std::nullopt},
        {Status::Skipped, "empty", FailureKind::NotAnImage},
        {Status::Skipped, "not a JPEG", FailureKind::NotAnImage},
        {Status::Failed, "damaged", FailureKind::Damaged},
        {Status::Failed, "100000 x 100000", FailureKind::SizeOutOfRange},
        {Status::Skipped, "folder", FailureKind::NotAnImage},
        {Status::Failed, "No such file", FailureKind::Unreadable},
    };
    // Asserted, not just expected, because the loop below indexes the outcomes by the table's
    // size.
    ASSERT_EQ(report.outcomes.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(report.outcomes[i].input);
        EXPECT_EQ(report.outcomes[i].status, expected[i].status);
        EXPECT_NE(report.outcomes[i].reason.find(expected[i].reasonPart), std::string::npos)
            << report.outcomes[i].reason;
        EXPECT_EQ(report.outcomes[i].problem, expected[i].problem);
    }
    // The good spread gives two halves, and an exact match of the listing also rules out partial
    // files from the failed inputs.
    EXPECT_EQ(fileNames(report.outputFolder.path), (std::vector<std::string>{"gooda.jpg", "goodb.jpg"}));
}

TEST(BatchRun, ResultsAreTheSameBytesForAnyNumberOfWorkers)
{
    TempDir dir;
    const auto spread = positionImage(1600, 500);
    // Each picture is cut 40 pixels further in on both sides, giving widths 1600, 1520, 1440,
    // 1360, 1280 and 1200, so that swapped results differ in content.
    for (int i = 0; i < 6; ++i)
        save(spread.crop(i * 40, 0, 1600 - i * 80, 500), dir / ("p" + std::to_string(i % 3) + (i < 3 ? ".png" : ".jpg")));
    save(spread.crop(0, 0, 700, 500), dir / "p0a.tif");
    writeBytes(dir / "readme.txt", "not an image");

    for (const auto mode : {batch::Mode::Resize, batch::Mode::Split}) {
        SCOPED_TRACE(mode == batch::Mode::Split ? "split" : "resize");
        batch::ConversionOptions options;
        options.SelectType = mode;
        const auto one = batch::BatchRun({dir.path()}, settingsFor(options, 1)).run();
        // The first run's output folder now lies inside the source folder. It does not change the
        // input list, since subfolders are not entered, and this run takes the next number.
        const auto two = batch::BatchRun({dir.path()}, settingsFor(options, 2)).run();
        const auto names = fileNames(one.outputFolder.path);
        ASSERT_EQ(names, fileNames(two.outputFolder.path));
        // Six pictures and the TIFF; readme.txt is not converted.
        ASSERT_EQ(one.count(Status::Converted), 7u);
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(readBytes(one.outputFolder.path / name), readBytes(two.outputFolder.path / name));
        }
    }
}

TEST(BatchRun, EachFailureKeepsItsOwnReasonWhateverTheOtherWorkersDo)
{
    TempDir dir;
    save(positionImage(600, 400), dir / "good.png");
    save(positionImage(600, 400), dir / "good.tif");
    const std::string png = readBytes(dir / "good.png");
    const std::string tif = readBytes(dir / "good.tif");
    const auto folder = dir / "bad";
    std::filesystem::create_directory(folder);
    // Damaged files whose faults read differently, interleaved so two workers fail together.
    for (int i = 0; i < 30; ++i) {
        // Starting at 100 keeps the numbers at three digits, so order by name is order by number
        // and each PNG is followed by its TIFF.
        const std::string n = std::to_string(100 + i);
        writeBytes(folder / ("p" + n + ".png"), png.substr(0, png.size() / 2));
        writeBytes(folder / ("p" + n + ".tif"), tif.substr(0, 300));
    }
    // One worker cannot mix up reasons between threads, so this run is the reference for the
    // others.
    const auto alone = batch::BatchRun({folder}, settingsFor({}, 1)).run();
    ASSERT_EQ(alone.count(Status::Failed), 60u);
    // Checks the test's own premise: if the two kinds of damage read alike, a reason taken from
    // another worker would go unnoticed.
    EXPECT_NE(alone.outcomes[0].reason, alone.outcomes[1].reason);
    for (const unsigned workers : {2u, 4u}) {
        SCOPED_TRACE(workers);
        // Repeated because the threads interleave differently each time, and a mix-up may not show
        // in a single run.
        for (int repeat = 0; repeat < 3; ++repeat) {
            const auto together = batch::BatchRun({folder}, settingsFor({}, workers)).run();
            for (std::size_t i = 0; i < alone.outcomes.size(); ++i)
                EXPECT_EQ(together.outcomes[i].reason, alone.outcomes[i].reason)
                    << together.outcomes[i].input.filename();
        }
    }
}

TEST(BatchRun, ProgressCountsEachFinishedInputUpToTheTotal)
{
    TempDir dir;
    for (int i = 0; i < 5; ++i)
        save(positionImage(1200 + i, 20), dir / ("p" + std::to_string(i) + ".png"));
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    auto settings = settingsFor({}, 2);
    settings.onProgress = [&](std::size_t done, std::size_t total) { calls.emplace_back(done, total); };
    batch::BatchRun({dir.path()}, settings).run();
    // The comparison is exact, so two workers finishing together must still report rising counts,
    // with none missed or repeated.
    EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
}

TEST(BatchRun, AStoppedRunFinishesWhatItStartedAndReportsTheRest)
{
    TempDir dir;
    for (int i = 0; i < 6; ++i)
        save(positionImage(1200, 20), dir / ("p" + std::to_string(i) + ".png"));
    std::stop_source stop;
    auto settings = settingsFor({}, 1);
    // The stop comes from inside the second input's progress call. With one worker nothing else is
    // under way then, so exactly two inputs are converted and four are cancelled.
    settings.onProgress = [&](std::size_t done, std::size_t) {
        if (done == 2)
            stop.request_stop();
    };
    const auto report = batch::BatchRun({dir.path()}, settings).run(stop.get_token());
    // Inputs that were not started still have an outcome, so the report stays as long as the input
    // list.
    ASSERT_EQ(report.outcomes.size(), 6u);
    EXPECT_EQ(report.count(Status::Converted), 2u);
    EXPECT_EQ(report.count(Status::Cancelled), 4u);
    EXPECT_EQ(report.outcomes[2].status, Status::Cancelled);
    EXPECT_EQ(fileNames(report.outputFolder.path),
              (std::vector<std::string>{"p0a.jpg", "p0b.jpg", "p1a.jpg", "p1b.jpg"}));
}

// The format is a choice and follows the user during the run; the split threshold is a number and
// stays as it was at the start, so that one run cuts its pages by one rule.
TEST(BatchRun, NumbersAreCapturedAtTheStartButChoicesAreReadForEachInput)
{
    TempDir dir;
    for (int i = 0; i < 3; ++i)
        save(positionImage(1200, 20), dir / ("p" + std::to_string(i) + ".png"));
    // Guards live and reads, because the callback may run on a worker thread. The options are
    // returned as a copy made under the lock.
    std::mutex mutex;
    batch::ConversionOptions live;
    live.OutputType = batch::OutputFormat::Jpeg;
    int reads = 0;
    batch::RunSettings settings{
        .readOptions =
            [&] {
                std::lock_guard lock(mutex);
                // The first read is the start of the run; after the first input begins,
                // the user switches to PNG and types a threshold that would stop splitting.
                if (++reads == 3) {
                    live.OutputType = batch::OutputFormat::Png;
                    live.DivSize = "5000";
                }
                return live;
            },
        .onProgress = {},
        .workers = 1,
    };
    const auto report = batch::BatchRun({dir.path()}, settings).run();
    // Reads one and two are the start and p0, so p0 is JPEG; the third is for p1, which turns PNG.
    // The 1200-pixel spreads are still split into a and b, which a threshold of 5000 would have
    // prevented.
    EXPECT_EQ(fileNames(report.outputFolder.path),
              (std::vector<std::string>{"p0a.jpg", "p0b.jpg", "p1a.png", "p1b.png", "p2a.png", "p2b.png"}));
}

} // namespace

namespace {

// A run that writes nothing leaves no empty folder behind; one that writes keeps its folder.
TEST(BatchRun, AnOutputFolderIsKeptOnlyWhenSomethingWasWrittenToIt)
{
    const struct {
        const char* name;
        std::vector<std::string> files; // "good" is a spread, "bad" a truncated one
        // The stop is requested before run() is called, so no input is started.
        bool stopAtOnce;
        bool kept;
    } cases[] = {
        {"empty folder", {}, false, false},
        {"only text files", {"a.txt", "b.txt"}, false, false},
        {"only damaged images", {"bad1.jpg", "bad2.jpg"}, false, false},
        {"stopped before anything started", {"good1.jpg"}, true, false},
        {"one good among bad ones", {"bad1.jpg", "good1.jpg", "a.txt"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto book = dir / "book";
        std::filesystem::create_directory(book);
        // Made outside book, so the sample itself is not one of the inputs.
        save(positionImage(1200, 20), dir / "spread.jpg");
        const std::string jpeg = readBytes(dir / "spread.jpg");
        for (const auto& name : c.files)
            writeBytes(book / name, name.starts_with("good") ? jpeg
                                    : name.starts_with("bad") ? jpeg.substr(0, jpeg.size() / 2)
                                                              : "page order\n");
        std::stop_source stop;
        if (c.stopAtOnce)
            stop.request_stop();

        const auto report = batch::BatchRun({book}, settingsFor({}, 2)).run(stop.get_token());
        // The path is reported even when the folder has been removed again, so outputFolderRemoved
        // has to be looked at before the path is used.
        EXPECT_EQ(report.outputFolder.path, book / "Output0");
        EXPECT_EQ(report.outputFolderRemoved, !c.kept);
        EXPECT_EQ(std::filesystem::exists(book / "Output0"), c.kept);
        EXPECT_EQ(report.outcomes.size(), c.files.size());
    }
}

TEST(BatchRun, EachInputIsAnnouncedOnceAsItStarts)
{
    TempDir dir;
    for (int i = 0; i < 5; ++i)
        save(positionImage(1200, 20), dir / ("p" + std::to_string(i) + ".png"));
    std::mutex mutex;
    std::vector<std::size_t> started;
    std::size_t finishedWhenLastStarted = 0;
    std::size_t finished = 0;
    auto settings = settingsFor({}, 2);
    settings.onInputStarted = [&](std::size_t index, const std::filesystem::path& input) {
        // The index is the input's position in the sorted list, so it must agree with the digit in
        // the name.
        EXPECT_EQ(input.filename(), "p" + std::to_string(index) + ".png");
        // Two workers can announce inputs at the same time, and the progress callback shares these
        // counters.
        std::lock_guard lock(mutex);
        started.push_back(index);
        // Overwritten at each start, so what remains after the run is the count at the moment the
        // last input began.
        finishedWhenLastStarted = finished;
    };
    settings.onProgress = [&](std::size_t done, std::size_t) {
        std::lock_guard lock(mutex);
        finished = done;
    };
    batch::BatchRun({dir.path()}, settings).run();
    // Two workers may announce out of order, so the order is set aside. An input announced twice
    // or not at all would still show in the comparison.
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    // The last input is announced before it is finished.
    EXPECT_LT(finishedWhenLastStarted, 5u);
}

// An input that takes long does not hold the other workers: while the first input is held
// back, the other worker converts every later one, and the names still follow input order.
TEST(BatchRun, ASlowInputDoesNotHoldTheOtherWorkersStill)
{
    TempDir dir;
    // Every input wants the name p.jpg: the first in the list must get it, the rest " (N)".
    save(positionImage(600, 20), dir / "p.bmp");
    // The added tildes give p.png, p.png~, p.png~~ and p.png~~~: four names that all have the stem
    // p and sort after p.bmp. The widths 600 to 604 therefore follow input order.
    for (int i = 0; i < 4; ++i) {
        save(positionImage(601 + i, 20), dir / "made.png");
        std::filesystem::rename(dir / "made.png", dir / ("p.png" + std::string(i, '~')));
    }
    std::mutex mutex;
    std::condition_variable othersStarted;
    std::size_t started = 0;
    bool heldTooLong = false;
    auto settings = settingsFor({}, 2);
    // Holds the worker that has the first input inside its callback. The wait releases the mutex,
    // so the other worker can come in and count its inputs. A count of 5 includes the held input
    // and means the other worker has been through the three before the last. If that never
    // happens, the wait times out and the test fails instead of hanging.
    settings.onInputStarted = [&](std::size_t index, const std::filesystem::path&) {
        std::unique_lock lock(mutex);
        ++started;
        othersStarted.notify_all();
        // Generous: only a worker that waits for the first input's turn never gets there.
        if (index == 0)
            heldTooLong = !othersStarted.wait_for(lock, std::chrono::seconds(60), [&] { return started == 5; });
    };
    const auto report = batch::BatchRun({dir.path()}, settings).run();
    EXPECT_FALSE(heldTooLong);
    ASSERT_EQ(report.count(Status::Converted), 5u);
    std::vector<std::string> names;
    for (const auto& outcome : report.outcomes)
        names.push_back(namesOf(outcome.written).at(0));
    EXPECT_EQ(names, (std::vector<std::string>{"p.jpg", "p (2).jpg", "p (3).jpg", "p (4).jpg", "p (5).jpg"}));
    // Ties names to pictures: the input held back to the end still gets the plain name with its
    // 600 pixels, and the last in the list, 601 + 3 = 604 pixels wide, gets number 5.
    EXPECT_EQ(load(report.outputFolder.path / "p.jpg").width(), 600);
    EXPECT_EQ(load(report.outputFolder.path / "p (5).jpg").width(), 604);
}

} // namespace
