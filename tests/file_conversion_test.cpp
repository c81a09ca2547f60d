// One input's conversion, seen through whole runs over folders the tests make.

#include "batch/batch_run.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

namespace {

using namespace testing_images;
using batch::Status;

// Runs a whole batch over the dropped files or folders and returns its report. The lambda captures
// options by value, so a test may change its own copy between two runs without touching a run
// already made.
batch::RunReport runOn(const std::vector<std::filesystem::path>& dropped,
                       batch::ConversionOptions options, unsigned workers = 1)
{
    batch::BatchRun run(dropped, {.readOptions = [=] { return options; }, .onProgress = {}, .workers = workers});
    return run.run();
}

using batch::Binding;
using batch::Mode;
using batch::OutputFormat;

// SelectType stays at its default, which has to be the split mode for the tests that use this
// helper. DivSize stays at its default too, so those tests depend on images up to 1000 pixels wide
// being left whole.
batch::ConversionOptions split(Binding binding, OutputFormat format = OutputFormat::Png)
{
    batch::ConversionOptions options;
    options.OpenType = binding;
    options.OutputType = format;
    return options;
}

TEST(SplitMode, TheBindingDecidesWhichHalfIsPageA)
{
    // Each half of 2401 is 2401 / 2 = 1200 columns wide. The left one covers columns 0 to 1199,
    // and the right one starts at 2401 - 1200 = 1201. The pages keep their letters whichever way
    // the book opens; only the half behind each letter changes.
    const struct {
        Binding binding;
        int firstColumnOfA, firstColumnOfB;
    } cases[] = {
        {Binding::Left, 1201, 0}, // left-opening: the right half is read first
        {Binding::Right, 0, 1201}, // right-opening: the left half is read first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binding == Binding::Left ? "left" : "right");
        TempDir dir;
        save(positionImage(2401, 40), dir / "p001.png"); // odd width
        const auto report = runOn({dir / "p001.png"}, split(c.binding));
        ASSERT_EQ(report.outcomes.at(0).status, Status::Converted) << report.outcomes[0].reason;
        const auto out = report.outputFolder.path;
        EXPECT_EQ(fileNames(out), (std::vector<std::string>{"p001a.png", "p001b.png"}));
        const auto a = load(out / "p001a.png");
        const auto b = load(out / "p001b.png");
        for (const auto& half : {a, b}) {
            EXPECT_EQ(half.width(), 1200);
            EXPECT_EQ(half.height(), 40);
        }
        EXPECT_EQ(columnAt(a, 0, 0), c.firstColumnOfA);
        EXPECT_EQ(columnAt(b, 0, 0), c.firstColumnOfB);
        // The middle column 1200 of an odd width is in neither half.
        EXPECT_EQ(columnAt(c.binding == Binding::Left ? b : a, 1199, 39), 1199);
        // The last column of the right half is 1201 + 1199 = 2400, the last of the input, so
        // nothing is lost at the outer edge.
        EXPECT_EQ(columnAt(c.binding == Binding::Left ? a : b, 1199, 39), 2400);
    }
}

// The comparison is strict: with the default threshold, a width of 1000 stays whole under its own
// name and 1001 gives two pages. An image one pixel wide has no two halves, so it stays whole even
// with a threshold of 0.
TEST(SplitMode, OnlyImagesWiderThanTheThresholdAreSplit)
{
    TempDir dir;
    save(positionImage(1000, 10), dir / "equal.png");
    save(positionImage(1001, 10), dir / "wider.png");
    save(positionImage(1, 10), dir / "line.bmp.png");
    auto options = split(Binding::Right);
    const auto report = runOn({dir / "equal.png", dir / "wider.png"}, options);
    EXPECT_EQ(fileNames(report.outputFolder.path),
              (std::vector<std::string>{"equal.png", "widera.png", "widerb.png"}));

    options.DivSize = "abc"; // converts to 0: everything at least two pixels wide is split
    // The expected list has neither equal.png nor widera.png from the first run, so a run must not
    // write into a folder that still holds an earlier run's results.
    const auto all = runOn({dir / "equal.png", dir / "line.bmp.png"}, options);
    EXPECT_EQ(fileNames(all.outputFolder.path),
              (std::vector<std::string>{"equala.png", "equalb.png", "line.bmp.png"}));
}

TEST(SplitMode, AnImageCopiedWholeIsNamedForWhatItHolds)
{
    TempDir dir;
    // libvips has no BMP saver of its own, so the file is written through its ImageMagick saver.
    // At 300 pixels wide it is under the threshold and is not split.
    positionImage(300, 20).magicksave((dir / "scan.bmp").c_str(),
                                      vips::VImage::option()->set("format", "bmp"));
    const auto report = runOn({dir / "scan.bmp"}, split(Binding::Right, OutputFormat::Png));
    ASSERT_EQ(fileNames(report.outputFolder.path), std::vector<std::string>{"scan.png"});
    const auto copy = load(report.outputFolder.path / "scan.png");
    EXPECT_EQ(copy.width(), 300);
    // Column 299 of row 19 is the last pixel of the input, which shows that the page was kept to
    // its full width and height.
    EXPECT_EQ(columnAt(copy, 299, 19), 299);
}

TEST(SplitMode, TheLosslessChoiceCutsJpegSpreadsOnTheBlockGridNearestTheMiddle)
{
    // The cut is a multiple of block. For 2481 the middle is 1240.5, between the edges 1232 (8.5
    // away) and 1248 (7.5 away), so the cut is 1248. For 1000 the edges 496 and 504 are both 4
    // away from 500, and the lower one wins. A grey JPEG has a single component, so its blocks are
    // 8 wide whatever the layout says about sampling.
    const struct {
        const char* name;
        JpegLayout layout;
        bool grey;
        int width;
        int cut;   // the block edge nearest width / 2, the lower one on a tie
        int block; // the MCU width
    } cases[] = {
        {"4:4:4 on the grid", {.hSampling = 1, .vSampling = 1}, false, 2400, 1200, 8},
        {"4:4:4, odd width", {.hSampling = 1, .vSampling = 1}, false, 1001, 504, 8},
        {"4:4:4, a tie", {.hSampling = 1, .vSampling = 1}, false, 1000, 496, 8},
        {"4:2:0", {.hSampling = 2, .vSampling = 2}, false, 2481, 1248, 16},
        {"4:2:0, a tie", {.hSampling = 2, .vSampling = 2}, false, 2416, 1200, 16},
        {"4:2:2", {.hSampling = 2, .vSampling = 1}, false, 1754, 880, 16},
        {"4:1:1", {.hSampling = 4, .vSampling = 1}, false, 2000, 992, 32},
        {"grey, odd width", {}, true, 1241, 624, 8},
        {"progressive 4:2:0", {.progressive = true}, false, 1850, 928, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // 70 rows: the last row of blocks is partial for every sampling.
        const vips::VImage spread = noisyPositionImage(c.width, 70);
        // Taking one band of the image gives a JPEG with a single component for the grey case.
        writeJpeg(c.grey ? spread[1] : spread, dir / "p.jpg", c.layout);
        const std::string input = readBytes(dir / "p.jpg");
        const vips::VImage decoded = load(dir / "p.jpg");
        const auto inputStructure = jpegStructure(input);

        auto options = split(Binding::Right, OutputFormat::Jpeg);
        // The default threshold would leave the case that is exactly 1000 wide whole, and there
        // would be no cut to check.
        options.DivSize = "100";
        options.Lossless = true;
        const auto report = runOn({dir / "p.jpg"}, options);
        const auto& outcome = report.outcomes.at(0);
        ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
        // There is one flag per page, and both pages must come from the compressed data.
        EXPECT_EQ(outcome.fromCompressedData, (std::vector<bool>{true, true}));
        const auto out = report.outputFolder.path;
        std::size_t pageBytes = 0;
        // Right-opening: page a is the left one, [0, cut); page b is [cut, width).
        for (const auto& [page, x, width] : {std::tuple{"pa.jpg", 0, c.cut}, {"pb.jpg", c.cut, c.width - c.cut}}) {
            SCOPED_TRACE(page);
            const std::string bytes = readBytes(out / page);
            pageBytes += bytes.size();
            const auto structure = jpegStructure(bytes);
            // Unchanged quantisation tables and sampling show that the coefficients were carried
            // over and not quantised a second time. The Huffman tables are not compared, because
            // they may differ.
            EXPECT_EQ(structure.quantisationTables, inputStructure.quantisationTables);
            EXPECT_EQ(structure.sampling, inputStructure.sampling);
            EXPECT_EQ(structure.progressive, c.layout.progressive);
            const vips::VImage result = load(out / page);
            ASSERT_EQ(result.width(), width);
            ASSERT_EQ(result.height(), 70);
            // Doubling avoids fractions. For 2481 the pages are 1248 and 1233 wide, and both
            // differ from the whole by 15 when doubled, within 16. A tie reaches the limit: 2 *
            // 1200 - 2416 is -16.
            EXPECT_LE(std::abs(2 * width - c.width), c.block) << "within half a block of the half";
            // The same blocks jpegtran cuts for the same rectangle, so the same pixels.
            const std::string crop = std::to_string(width) + "x70+" + std::to_string(x) + "+0";
            // jpegtran moves a crop's left edge back to a block edge when it lies off the grid.
            // Here x is 0 or the cut, both on the grid, so it cuts exactly the rectangle asked
            // for.
            EXPECT_EQ(maxDifference(result, jpegtran("-crop " + crop, dir / "p.jpg", dir / "crop.jpg")), 0);
            // And the input's pixels, all but the column at the cut, whose colour detail is
            // shared with the other page and smoothed from one side only.
            const int skip = c.layout.hSampling > 1 && !c.grey ? 1 : 0;
            // Page a leaves out its last column and page b its first. For 2481 in 4:2:0, page a is
            // compared over input columns 0 to 1246 and page b over 1249 to 2480.
            const int from = x == 0 ? 0 : skip;
            EXPECT_EQ(maxDifference(result.crop(from, 0, width - skip, 70),
                                    decoded.crop(x + from, 0, width - skip, 70)), 0);
        }
        // Tables fitted to each page make up for the second file's headers when the input
        // has the standard tables, as baseline files mostly do; a progressive input's tables
        // are already fitted, and the pages take its bytes plus one more file's headers.
        EXPECT_LE(pageBytes, input.size() + (c.layout.progressive ? 1024 : 0));

        // Without the choice: the two halves, cut from the compressed data only where the
        // right one starts on the grid.
        options.Lossless = false;
        const auto halves = runOn({dir / "p.jpg"}, options);
        // The right half starts at width - width / 2. For 2400 that is 1200, a multiple of 8; in
        // every other row it falls off the grid, as with 2416, where 1208 leaves 8 over 16.
        const bool aligned = (c.width - c.width / 2) % c.block == 0;
        // The left half starts at column 0, which is on the grid, yet both flags follow the right
        // half: the two pages are made the same way or not at all from the compressed data.
        EXPECT_EQ(halves.outcomes.at(0).fromCompressedData, (std::vector<bool>{aligned, aligned}));
        for (const char* page : {"pa.jpg", "pb.jpg"})
            EXPECT_EQ(load(halves.outputFolder.path / page).width(), c.width / 2) << page;
    }
}

// Either a PNG result or the choice to re-encode outweighs Lossless. The pages are then decoded
// halves of 1001 / 2 = 500 columns without the middle one, whereas a cut on the block grid would
// give two widths that add up to 1001.
TEST(SplitMode, TheLosslessChoiceLeavesPngAndReencodedPagesAsHalves)
{
    TempDir dir;
    writeJpeg(positionImage(1001, 16), dir / "p.jpg", {});
    for (const auto& [format, reencode] : {std::pair{OutputFormat::Png, false}, {OutputFormat::Jpeg, true}}) {
        SCOPED_TRACE(reencode ? "re-encoded" : "PNG");
        auto options = split(Binding::Left, format);
        options.Lossless = true;
        options.ReencodeJpeg = reencode;
        const auto report = runOn({dir / "p.jpg"}, options);
        ASSERT_EQ(report.outcomes.at(0).status, Status::Converted) << report.outcomes[0].reason;
        EXPECT_EQ(report.outcomes[0].fromCompressedData, (std::vector<bool>{false, false}));
        for (const auto& path : report.outcomes[0].written)
            EXPECT_EQ(load(path).width(), 500) << path;
    }
}

TEST(SplitMode, TheLosslessChoiceTurnsAPhotoInItsCompressedDataBeforeCuttingIt)
{
    TempDir dir;
    // Stored 608 x 464 in 4:2:0, shown 464 x 608: the quarter turn is exact, and the middle
    // of the turned image, 232, is a tie between the block edges 224 and 240.
    vips::VImage photo = noisyPositionImage(608, 464).copy();
    // Orientation 6 asks the viewer for a quarter turn clockwise, so the stored width becomes the
    // shown height.
    photo.set("orientation", 6);
    // At Q 85 libvips subsamples the colour by default; from Q 90 up it would not, and the blocks
    // would be 8 wide instead of 16.
    photo.jpegsave((dir / "photo.jpg").c_str(), vips::VImage::option()->set("Q", 85));
    auto options = split(Binding::Right, OutputFormat::Jpeg);
    options.DivSize = "100";
    options.Lossless = true;
    const auto report = runOn({dir / "photo.jpg"}, options);
    const auto& outcome = report.outcomes.at(0);
    ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
    EXPECT_EQ(outcome.fromCompressedData, (std::vector<bool>{true, true}));
    const vips::VImage a = load(report.outputFolder.path / "photoa.jpg");
    const vips::VImage b = load(report.outputFolder.path / "photob.jpg");
    // The tie goes to the lower edge, and page b gets the rest, 464 - 224 = 240. Both stored sides
    // are whole numbers of 16-pixel blocks (38 and 29), so the turn leaves no partial blocks
    // behind.
    EXPECT_EQ(a.width(), 224);
    EXPECT_EQ(b.width(), 240);
    EXPECT_EQ(a.height(), 608);
    const vips::VImage shown = load(dir / "photo.jpg").autorot();
    // Decoding turned blocks and turning decoded pixels can round differently, hence the tolerance
    // of 4 levels. Column 223, next to the cut, is left out.
    EXPECT_LE(maxDifference(a.crop(0, 0, 223, 608), shown.crop(0, 0, 223, 608)), 4);
}

// Only the text after the last dot is replaced, and the page letter goes directly before the new
// extension. In Shift-JIS the second byte of ソ, 表 and 能 is the code of a backslash, which
// byte-wise path handling would take for a separator. OutputType is not set, so the .jpg results
// also depend on its default.
TEST(ResultNames, KeepAllButTheLastExtensionAndAnyCharacters)
{
    const struct {
        const char* input;
        Mode mode;
        std::vector<std::string> results;
    } cases[] = {
        {"vol.1.cover.png", Mode::Resize, {"vol.1.cover.jpg"}},
        {"scan001", Mode::Resize, {"scan001.jpg"}},
        {"my scan 01.png", Mode::Resize, {"my scan 01.jpg"}},
        {"ソ表能.png", Mode::Split, {"ソ表能a.jpg", "ソ表能b.jpg"}},
        {"第2巻 p.10.tif", Mode::Split, {"第2巻 p.10a.jpg", "第2巻 p.10b.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir dir;
        save(positionImage(1200, 16), dir / "source.png");
        // The file is saved under a plain name and then renamed, so it holds PNG data even where
        // its new name ends in .tif or has no extension. The conversion has to go by the content.
        std::filesystem::rename(dir / "source.png", dir / c.input);
        batch::ConversionOptions options;
        options.SelectType = c.mode;
        const auto report = runOn({dir / c.input}, options);
        ASSERT_EQ(report.outcomes.at(0).status, Status::Converted) << report.outcomes[0].reason;
        EXPECT_EQ(fileNames(report.outputFolder.path), c.results);
    }
}

TEST(ResultNames, ALaterInputNeverReplacesAnEarlierResult)
{
    TempDir dir;
    save(positionImage(1200, 16), dir / "p1.png");
    save(positionImage(1200, 16), dir / "p1.tif");
    save(positionImage(1200, 16), dir / "P1.jpg");
    save(positionImage(900, 16), dir / "p1a.png");

    batch::ConversionOptions resize;
    resize.SelectType = Mode::Resize;
    // Names that differ only in case count as the same. P1.jpg comes first and keeps its name, so
    // the two p1 files become p1 (2).jpg and p1 (3).jpg.
    const auto resized = runOn({dir.path()}, resize);
    EXPECT_EQ(fileNames(resized.outputFolder.path),
              (std::vector<std::string>{"P1.jpg", "p1 (2).jpg", "p1 (3).jpg", "p1a.jpg"}));

    // Each page name gets its own number. After p1a.png is taken, p1.png gives p1a (2).png and
    // p1b.png, and p1.tif gives p1a (3).png and p1b (2).png, so the two pages of one input can
    // carry different numbers.
    const auto splitRun = runOn({dir / "p1a.png", dir / "p1.png", dir / "p1.tif"}, split(Binding::Right));
    EXPECT_EQ(fileNames(splitRun.outputFolder.path),
              (std::vector<std::string>{"p1a (2).png", "p1a (3).png", "p1a.png", "p1b (2).png",
                                        "p1b.png"}));
    // Input order decides: the narrow p1a.png was first and kept its own name.
    EXPECT_EQ(load(splitRun.outputFolder.path / "p1a.png").width(), 900);
}

TEST(ResultNames, AFailedInputTakesNoName)
{
    TempDir dir;
    save(positionImage(600, 40), dir / "whole.jpg");
    const std::string jpeg = readBytes(dir / "whole.jpg");
    // Half of the file's bytes make a JPEG that starts properly but ends too early. Both inputs
    // would be named p1.png; if the failed one held on to that name, the good one would become p1
    // (2).png.
    writeBytes(dir / "p1.jpg", jpeg.substr(0, jpeg.size() / 2));
    save(positionImage(600, 40), dir / "p1.png");
    std::filesystem::remove(dir / "whole.jpg");
    batch::ConversionOptions options;
    options.SelectType = Mode::Resize;
    options.OutputType = OutputFormat::Png;
    // With two workers the inputs can be converted at the same time, and the names must come out
    // as they do with one.
    for (const unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        const auto report = runOn({dir.path()}, options, workers);
        EXPECT_EQ(report.outcomes.at(0).status, Status::Failed);
        EXPECT_EQ(fileNames(report.outputFolder.path), std::vector<std::string>{"p1.png"});
    }
}

// At 50 percent, 1001 x 1501 gives 500.5 x 750.5, cut down to 500 x 750. At 6600 percent the width
// alone is 66066, over the 65535 a JPEG can hold. The largest percentage gives a width of about 21
// thousand million, beyond 32 bits, and must still be reported as over the memory limit and not as
// some wrapped number.
TEST(ResizeMode, SizesAreTruncatedAndUnwritableSizesFailThatInputOnly)
{
    TempDir dir;
    save(positionImage(1001, 1501), dir / "a.png");
    save(positionImage(700, 10), dir / "b.png");
    const struct {
        const char* percent;
        OutputFormat format;
        Status status;
        int width, height;
        const char* reasonPart;
    } cases[] = {
        {"50", OutputFormat::Jpeg, Status::Converted, 500, 750, ""},
        {"100", OutputFormat::Png, Status::Converted, 1001, 1501, ""},
        {"0", OutputFormat::Jpeg, Status::Failed, 0, 0, "0 x 0"},
        {"-20", OutputFormat::Jpeg, Status::Failed, 0, 0, "less than one pixel"},
        {"6600", OutputFormat::Jpeg, Status::Failed, 0, 0, "65535"},
        {"2147483647", OutputFormat::Png, Status::Failed, 0, 0, "memory limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        batch::ConversionOptions options;
        options.SelectType = Mode::Resize;
        options.ScalePercent = c.percent;
        options.OutputType = c.format;
        const auto report = runOn({dir / "a.png", dir / "b.png"}, options);
        const auto& outcome = report.outcomes.at(0);
        EXPECT_EQ(outcome.status, c.status);
        // An empty reasonPart is found in any string, so the converted rows pass this check
        // without a special case.
        EXPECT_NE(outcome.reason.find(c.reasonPart), std::string::npos) << outcome.reason;
        if (c.status == Status::Converted) {
            const auto result = load(outcome.written.at(0));
            EXPECT_EQ(result.width(), c.width);
            EXPECT_EQ(result.height(), c.height);
        } else {
            EXPECT_TRUE(outcome.written.empty());
        }
        // The second input can fail for its own size, as it does at 0 percent, so the check only
        // asks that it was not cancelled.
        EXPECT_NE(report.outcomes.at(1).status, Status::Cancelled) << "the run goes on";
    }
}

// The 32 levels are about 8.2 apart, so 14 lies between 8 and 16 and goes to 16; plain truncation
// would give 8. The scale of 100 percent keeps the columns in place, and PNG is lossless, so the
// value can be compared exactly.
TEST(ResizeMode, ColourReductionAppliesOnlyWhenTicked)
{
    TempDir dir;
    save(positionImage(200, 10), dir / "ramp.png");
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce);
        batch::ConversionOptions options;
        options.SelectType = Mode::Resize;
        options.ScalePercent = "100";
        options.OutputType = OutputFormat::Png;
        options.Convert16 = reduce;
        const auto report = runOn({dir / "ramp.png"}, options);
        const auto result = load(report.outcomes.at(0).written.at(0));
        // Column 13 has red 14: kept, or moved to the nearest of the 32 red levels (16).
        EXPECT_EQ(result.getpoint(13, 0)[0], reduce ? 16 : 14);
    }
}

} // namespace
