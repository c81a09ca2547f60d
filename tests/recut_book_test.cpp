// korvane-cli --recut: a run's output folder cut again in place from a cuts file, its book made
// again, read back by qpdf and poppler's pdfimages; a wrong cuts file or folder changes nothing.

#include "run_program.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using namespace testing_images;

Finished runCli(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), KORVANE_CLI);
    return waitForProgram(dir, startProgram(dir, std::move(args)));
}

// The widths of a PDF's images in page order, as pdfimages lists them.
std::vector<int> pageWidths(const TempDir& dir, const std::filesystem::path& pdf)
{
    const Finished list = waitForProgram(dir, startProgram(dir, {"/usr/bin/pdfimages", "-list", pdf.string()}));
    EXPECT_EQ(list.status, 0) << list.err;
    std::vector<int> widths;
    std::istringstream lines(list.out);
    std::string line;
    for (int skipped = 0; skipped < 2 && std::getline(lines, line); ++skipped) {
    }
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int page = 0, number = 0, width = 0;
        std::string type;
        if (fields >> page >> number >> type >> width)
            widths.push_back(width);
    }
    return widths;
}

// Every file of a folder, hidden ones too: name and bytes.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& name : fileNames(folder))
        files[name] = readBytes(folder / name);
    return files;
}

// A small book converted with its PDF: two spreads, a page scanned alone and kept whole, and a
// narrow page, and a file that is not an image; its pages are PNG, so that each column can be checked.
struct ConvertedBook {
    TempDir dir;
    std::filesystem::path in = dir / "scans";

    ConvertedBook()
    {
        std::filesystem::create_directory(in);
        save(positionImage(2400, 64), in / "p1.png");
        save(positionImage(2400, 64), in / "p2.png");
        save(positionImage(1200, 1600), in / "single.png");
        save(positionImage(600, 64), in / "narrow.png");
        writeBytes(in / "notes.txt", "not an image\n");
        const Finished run = runCli(dir, {"--book", "pdf", "--keep-single-pages", "-f", "png", in.string()});
        EXPECT_EQ(run.status, 0) << run.err;
    }
};

TEST(Recut, CutsTheListedImagesAgainAndMakesTheBookAgainInAFolderMovedSinceTheRun)
{
    ConvertedBook book;
    // Before: narrow, p1 a b, p2 a b, single whole.
    EXPECT_EQ(pageWidths(book.dir, book.in / "Output0" / "scans.pdf"), (std::vector<int>{600, 1200, 1200, 1200, 1200, 1200}));
    // The book's folder moved whole: the run's scans are found beside its output folder.
    const std::filesystem::path moved = book.dir / "moved";
    std::filesystem::rename(book.in, moved);
    const std::filesystem::path out = moved / "Output0";
    writeBytes(book.dir / "cuts.txt", "p1.png\t800\nsingle.png\tsplit\n");

    const Finished recut = runCli(book.dir, {"--recut", out.string(), "--cuts", (book.dir / "cuts.txt").string()});
    ASSERT_EQ(recut.status, 0) << recut.err;
    EXPECT_EQ(recut.out, out.string() + "\n");

    const auto p1a = load(out / "p1a.png"), p1b = load(out / "p1b.png");
    EXPECT_EQ(p1a.width(), 800);
    EXPECT_EQ(p1b.width(), 1600);
    EXPECT_EQ(columnAt(p1b, 0, 0), 800);
    EXPECT_EQ(load(out / "singlea.png").width(), 600);
    EXPECT_FALSE(std::filesystem::exists(out / "single.png"));
    // p2 is not listed: its pages are as the run made them.
    EXPECT_EQ(load(out / "p2a.png").width(), 1200);

    const auto pdf = out / "scans.pdf";
    const Finished check = waitForProgram(book.dir, startProgram(book.dir, {"/usr/bin/qpdf", "--check", pdf.string()}));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(pageWidths(book.dir, pdf), (std::vector<int>{600, 800, 1600, 1200, 1200, 600, 600}));
    EXPECT_NE(recut.err.find("scans.pdf made again: 7 pages"), std::string::npos) << recut.err;

    // The record follows: a second re-cut starts from the pages the first made.
    writeBytes(book.dir / "cuts.txt", "singlea.png\t700\nsingle.png\twhole\n");
    const Finished again = runCli(book.dir, {"--recut", out.string(), "--cuts", (book.dir / "cuts.txt").string()});
    EXPECT_EQ(again.status, 1) << again.err; // singlea.png names no image of the run
    writeBytes(book.dir / "cuts.txt", "single.png\twhole\n");
    const Finished whole = runCli(book.dir, {"--recut", out.string(), "--cuts", (book.dir / "cuts.txt").string()});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(load(out / "single.png").width(), 1200);
    EXPECT_FALSE(std::filesystem::exists(out / "singlea.png"));
    EXPECT_EQ(pageWidths(book.dir, pdf), (std::vector<int>{600, 800, 1600, 1200, 1200, 1200}));
}

TEST(Recut, AWrongCutsFileOrAFolderThatIsNoRunsOutputChangesNothing)
{
    const struct {
        const char* what;
        std::string cuts;
        bool outputFolder; // --recut names the run's output folder, else the scans' folder
        int status;
        std::string said;
    } cases[] = {
        {"a column outside the image", "p1.png\t800\np2.png\t2400\n", true, 1, "p2.png: column 2400"},
        {"a line naming no image of the run", "p1.png\t800\nnosuch.png\t700\n", true, 1, "nosuch.png"},
        {"a line that says no cut", "p1.png\t800\np2.png\tsomewhere\n", true, 1, "somewhere"},
        {"a file the run skipped", "notes.txt\t300\n", true, 1, "notes.txt: the run made no pages of it to cut again"},
        {"a folder that is not a run's output", "p1.png\t800\n", false, 2, "not the output folder of a split run"},
    };
    ConvertedBook book;
    const std::filesystem::path out = book.in / "Output0";
    const auto before = snapshot(out);
    const std::string record = readBytes(out / ".korvane-run.json");
    ASSERT_FALSE(record.empty());
    const auto scansBefore = fileNames(book.in);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(book.dir / "cuts.txt", c.cuts);
        const Finished recut = runCli(book.dir, {"--recut", (c.outputFolder ? out : book.in).string(), "--cuts",
                                                 (book.dir / "cuts.txt").string()});
        EXPECT_EQ(recut.status, c.status) << recut.err;
        EXPECT_NE(recut.err.find(c.said), std::string::npos) << recut.err;
        EXPECT_NE(recut.err.find("nothing was changed"), std::string::npos) << recut.err;
        EXPECT_EQ(recut.out, "");
        EXPECT_TRUE(snapshot(out) == before);
        EXPECT_EQ(readBytes(out / ".korvane-run.json"), record);
        EXPECT_EQ(fileNames(book.in), scansBefore);
    }
}

// A spread on a black table, its paper over [200, 2200) x [150, 1450) with print on each page:
// the paper is found with confidence, so --crop cuts each page to it.
vips::VImage spreadOnATable()
{
    vips::VImage scan = (vips::VImage::black(2400, 1600) + 14).bandjoin_const({14, 16}).cast(VIPS_FORMAT_UCHAR);
    scan = scan.copy_memory();
    scan.draw_rect({236, 231, 219}, 200, 150, 2000, 1300, vips::VImage::option()->set("fill", true));
    for (const int left : {360, 1360})
        for (int x = left; x < left + 700; x += 50)
            scan.draw_rect({48, 42, 38}, x, 300, 20, 1000, vips::VImage::option()->set("fill", true));
    return scan;
}

TEST(Recut, KeepsTheRunsCropAndTakesACropChoiceOfTheCutsFile)
{
    TempDir dir;
    const std::filesystem::path in = dir / "scans";
    std::filesystem::create_directory(in);
    save(spreadOnATable(), in / "p1.png");
    save(spreadOnATable(), in / "p2.png");
    const Finished run = runCli(dir, {"--crop", "-f", "png", in.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::filesystem::path out = in / "Output0";
    // Cropped to the paper and a margin: page a from the paper's left edge to the fold.
    ASSERT_LT(load(out / "p1a.png").width(), 1200 - 150);
    ASSERT_LT(load(out / "p1a.png").height(), 1600 - 250);

    const struct {
        const char* what;
        std::string cuts;
        int aWidth;   // the widths of p1's pages made again, or 0 where only a bound is known
        int aHeight;
    } steps[] = {
        {"uncropped, as the line says", "p1.png\t1200\tuncropped\n", 1200, 1600},
        {"a cut alone is cropped as the run was", "p1.png\t1000\n", 0, 0},
        {"crop said again", "p1.png\t1200\tcrop\n", 0, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        writeBytes(dir / "cuts.txt", step.cuts);
        const Finished recut = runCli(dir, {"--recut", out.string(), "--cuts", (dir / "cuts.txt").string()});
        ASSERT_EQ(recut.status, 0) << recut.err;
        const auto a = load(out / "p1a.png");
        if (step.aWidth) {
            EXPECT_EQ(a.width(), step.aWidth);
            EXPECT_EQ(a.height(), step.aHeight);
        } else {
            // Cropped: its left edge at the paper, its right at the cut.
            const int cut = step.cuts.find("1000") != std::string::npos ? 1000 : 1200;
            EXPECT_GE(a.width(), cut - 200);
            EXPECT_LE(a.width(), cut - 200 + 40);
            EXPECT_LT(a.height(), 1600 - 250);
        }
        // p2 is not listed: its pages are as the run made them, cropped.
        EXPECT_LT(load(out / "p2a.png").width(), 1200 - 150);
    }
}

} // namespace
