// Cutting at the gutter and keeping single pages whole, on drawn spreads whose blank gutter is
// known to the column.

#include "batch/batch_run.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

using namespace testing_images;
using batch::CutPlace;
using batch::Status;

constexpr int kPaper = 232;

// A drawn scan: paper, lines of "words" (dark runs of random length) in text blocks, and what a
// cut may not cross.
class Drawing {
public:
    Drawing(int width, int height) : m_width(width), m_height(height), m_pixels(std::size_t(width) * height, kPaper) {}

    // Lines of words filling [x0, x1) x [y0, y1); columns > 1 sets the block in columns `gap` apart.
    void text(int x0, int y0, int x1, int y1, int columns = 1, int gap = 0)
    {
        const int columnWidth = (x1 - x0 - (columns - 1) * gap) / columns;
        for (int c = 0; c < columns; ++c) {
            const int left = x0 + c * (columnWidth + gap);
            for (int y = y0; y + 28 <= y1; y += 44)
                for (int x = left; x < left + columnWidth;) {
                    const int word = std::min<int>(30 + m_random() % 120, left + columnWidth - x);
                    fill(x, y, word, 26, 30 + m_random() % 40);
                    x += word + 16;
                }
        }
    }
    void fill(int x0, int y0, int width, int height, int level)
    {
        for (int y = y0; y < y0 + height; ++y)
            for (int x = x0; x < x0 + width; ++x)
                m_pixels[std::size_t(y) * m_width + x] = static_cast<std::uint8_t>(level);
    }
    // A picture: blotches of every shade.
    void picture(int x0, int y0, int width, int height)
    {
        for (int y = y0; y < y0 + height; ++y)
            for (int x = x0; x < x0 + width; ++x)
                m_pixels[std::size_t(y) * m_width + x] =
                    static_cast<std::uint8_t>(60 + 60 * std::sin(x / 37.0) * std::cos(y / 23.0) + (x * 7 + y * 3) % 50);
    }
    // The fold's shadow: columns darkened towards `fold`, as a book's pages curve into it.
    void shadow(int fold, double spread, double depth)
    {
        for (int x = 0; x < m_width; ++x) {
            const double gain = 1 - depth * std::exp(-std::pow((x - fold) / spread, 2));
            for (int y = 0; y < m_height; ++y) {
                auto& pixel = m_pixels[std::size_t(y) * m_width + x];
                pixel = static_cast<std::uint8_t>(std::lround(pixel * gain));
            }
        }
    }
    void saveAs(const std::filesystem::path& path) const
    {
        auto image = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(m_pixels.data()), m_pixels.size(),
                                                   m_width, m_height, 1, VIPS_FORMAT_UCHAR);
        if (path.extension() == ".jpg")
            writeJpeg(image.copy_memory(), path, {.hSampling = 1, .vSampling = 1, .quality = 92});
        else
            save(image.copy_memory(), path);
    }

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_pixels;
    std::minstd_rand m_random{7};
};

// A spread of two text pages meeting at `fold`, each with `innerMargin` of blank paper beside
// the fold; the left page optionally in two columns. Every cut in [fold - innerMargin,
// fold + innerMargin] crosses no text.
Drawing spread(int width, int height, int fold, int innerMargin, double shadowDepth, int leftColumns = 1)
{
    Drawing drawing(width, height);
    const int pageWidth = std::min(fold, width - fold);
    drawing.text(std::max(40, fold - pageWidth + 120), 140, fold - innerMargin, height - 140, leftColumns, 70);
    drawing.text(fold + innerMargin, 140, std::min(width - 40, fold + pageWidth - 120), height - 140);
    if (shadowDepth > 0)
        drawing.shadow(fold, 18, shadowDepth);
    return drawing;
}

batch::RunReport runOn(const std::filesystem::path& folder, batch::ConversionOptions options, unsigned workers = 2)
{
    batch::BatchRun run({folder}, {.readOptions = [=] { return options; }, .onProgress = {}, .workers = workers});
    return run.run();
}

batch::ConversionOptions gutterOptions()
{
    batch::ConversionOptions options;
    options.FindGutter = true;
    return options;
}

TEST(Gutter, EachSpreadIsCutInsideItsBlankGutter)
{
    struct Case {
        const char* name;
        int fold;
        int innerMargin;
        double shadow;
        int leftColumns;
    };
    // W = 2400: the middle, 1200, lies in the text of every spread but the first.
    const Case cases[] = {
        {"centred", 1200, 150, 0.3, 1},
        {"off-centre, no shadow", 1390, 140, 0, 1},
        {"off-centre to the left, deep shadow", 980, 130, 0.6, 1},
        // The gap between the left page's columns lies near the middle; the fold is further right.
        {"two columns beside the middle", 1420, 150, 0.25, 2},
    };
    TempDir dir;
    for (const auto& c : cases)
        spread(2400, 1700, c.fold, c.innerMargin, c.shadow, c.leftColumns).saveAs(dir / (std::string(c.name) + ".jpg"));

    const auto report = runOn(dir.path(), gutterOptions());
    ASSERT_EQ(report.outcomes.size(), std::size(cases));
    for (const auto& outcome : report.outcomes) {
        const auto& c = *std::find_if(std::begin(cases), std::end(cases), [&](const Case& c) {
            return outcome.input.filename() == std::string(c.name) + ".jpg";
        });
        SCOPED_TRACE(c.name);
        ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
        ASSERT_TRUE(outcome.cut);
        EXPECT_EQ(outcome.cut->place, CutPlace::Gutter);
        EXPECT_GE(outcome.cut->confidence, 0.5);
        EXPECT_GE(outcome.cut->column, c.fold - c.innerMargin);
        EXPECT_LE(outcome.cut->column, c.fold + c.innerMargin);
        // The pages are [0, cut) and [cut, W): every column in exactly one page.
        ASSERT_EQ(outcome.written.size(), 2u);
        const auto b = load(outcome.written[0]); // right-opening: "b" is the right page
        const auto a = load(outcome.written[1]);
        EXPECT_EQ(a.width(), outcome.cut->column);
        EXPECT_EQ(b.width(), 2400 - outcome.cut->column);
    }
}

// Where no column is blank or the widest blank band lies inside one page, the fold is still told
// by its seam: the crease and the shadow that run through the paper's whole height.
TEST(Gutter, TheFoldIsFoundByItsSeamWhereABlankBandMisleads)
{
    struct Case {
        const char* name;
        int from; // every cut in [from, to] is right
        int to;
        bool sure; // the cut is sure, and not listed to check
    };
    // W = 2400.
    const Case cases[] = {
        // Squared paper: the grid and the writing run across the fold, so no column is blank.
        {"grid across the fold", 1260 - 12, 1260 + 12, true},
        // A side column of notes parted from the left page's text by a band 160 pixels wide
        // at the middle of the image; the pages meet further right, 30 pixels from each.
        {"column gap at the middle", 1500 - 30, 1500 + 30, true},
        // A title in a printed frame beside a nearly blank page: the frame's heavy rule, far
        // darker than the fold's crease, lies 9 % of the width right of the fold; the gutter
        // runs from the left page's few lines to the frame's outer line.
        {"title frame beside the fold", 1100, 1299, false},
        // A register photographed flat: the left page's faint ruled lines (too pale to be
        // told from the paper) run into the fold's shadow, deepest a few pixels left of the
        // crease, whose thread and marks come and go down the fold. The leaves meet at the
        // crease; the right page is blank beyond it.
        {"crease beside the shadow", 1196, 1260, true},
    };
    TempDir dir;
    {
        Drawing grid(2400, 1700);
        for (int x = 20; x < 2400; x += 48)
            grid.fill(x, 0, 2, 1700, 200);
        for (int y = 20; y < 1700; y += 48)
            grid.fill(0, y, 2400, 2, 200);
        grid.text(160, 200, 1260 - 8, 1500);
        grid.text(1260 + 8, 200, 2240, 1500);
        // The crease: a little darker than the grid's lines, as a fold's is.
        grid.fill(1259, 0, 3, 1700, 205);
        grid.shadow(1260, 24, 0.2);
        grid.saveAs(dir / "grid across the fold.jpg");
    }
    {
        Drawing notes(2400, 1700);
        notes.text(300, 140, 1120, 1560);
        notes.text(1280, 140, 1470, 1560);
        notes.text(1530, 140, 2300, 1560);
        notes.fill(1499, 0, 3, 1700, 150);
        notes.shadow(1500, 14, 0.3);
        notes.saveAs(dir / "column gap at the middle.jpg");
    }
    {
        Drawing title(2400, 1700);
        title.text(200, 140, 1100, 400);
        title.fill(1300, 120, 4, 1460, 90); // the frame's outer line
        title.fill(1400, 120, 24, 1460, 40); // its heavy rule
        title.text(1500, 300, 2200, 1300);
        title.fill(1199, 0, 2, 1700, 200);
        title.shadow(1200, 14, 0.12);
        title.saveAs(dir / "title frame beside the fold.jpg");
    }
    {
        Drawing register_(2400, 1700);
        register_.text(200, 140, 1150, 1560);
        for (int y = 160; y < 1560; y += 44)
            register_.fill(200, y + 30, 996, 2, 216); // faint rulings into the shadow
        register_.text(1260, 140, 2200, 1560);
        // The crease: marks down it in about a third of the rows.
        for (int y = 0; y < 1700; y += 90)
            register_.fill(1199, y, 3, 32, 120);
        register_.shadow(1195, 22, 0.14);
        register_.saveAs(dir / "crease beside the shadow.jpg");
    }

    const auto report = runOn(dir.path(), gutterOptions());
    ASSERT_EQ(report.outcomes.size(), std::size(cases));
    for (const auto& outcome : report.outcomes) {
        const auto& c = *std::find_if(std::begin(cases), std::end(cases), [&](const Case& c) {
            return outcome.input.filename() == std::string(c.name) + ".jpg";
        });
        SCOPED_TRACE(c.name);
        ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
        ASSERT_TRUE(outcome.cut);
        EXPECT_EQ(outcome.cut->place, CutPlace::Gutter);
        EXPECT_GE(outcome.cut->column, c.from);
        EXPECT_LE(outcome.cut->column, c.to);
        if (c.sure) {
            EXPECT_GE(outcome.cut->confidence, 0.5);
            EXPECT_FALSE(outcome.check);
        }
    }
}

// A letter written across a sheet wider than tall, lying on a table, shows no fold anywhere: it is
// kept whole, on evidence enough that it needs no checking; a spread beside it is still cut.
TEST(Gutter, ALandscapeSheetWithoutAFoldIsKeptWhole)
{
    TempDir dir;
    Drawing letter(2400, 1700);
    letter.fill(0, 0, 2400, 1700, 60); // the table
    letter.fill(200, 150, 2000, 1400, kPaper);
    letter.text(320, 300, 2080, 1000);
    letter.text(1500, 1150, 2000, 1250); // the signature
    letter.saveAs(dir / "letter.jpg");
    spread(2400, 1700, 1250, 140, 0.3).saveAs(dir / "spread.jpg");

    batch::ConversionOptions options = gutterOptions();
    options.KeepSinglePages = true;
    const auto report = runOn(dir.path(), options);
    ASSERT_EQ(report.outcomes.size(), 2u);
    const auto& letterOutcome = report.outcomes[0];
    const auto& spreadOutcome = report.outcomes[1];
    ASSERT_EQ(letterOutcome.status, Status::Converted) << letterOutcome.reason;
    EXPECT_TRUE(letterOutcome.singlePage);
    EXPECT_FALSE(letterOutcome.cut.has_value());
    EXPECT_FALSE(letterOutcome.check);
    ASSERT_EQ(spreadOutcome.status, Status::Converted) << spreadOutcome.reason;
    EXPECT_FALSE(spreadOutcome.singlePage);
    ASSERT_TRUE(spreadOutcome.cut);
    EXPECT_NEAR(spreadOutcome.cut->column, 1250, 140);
}

// A sheet running off the image's sides is listed for checking whatever is done with it, even
// with nothing across it that looks like a fold: the facing page may lie at its edge, its fold
// too faint to see. With a fold's seam near one edge and a strip of the facing page beyond it,
// it is listed too.
TEST(Gutter, ASheetRunningOffTheImageIsListed)
{
    struct Case {
        const char* name;
        bool strip; // a fold 300 pixels from the left edge, the facing page's print beyond it
    };
    const Case cases[] = {{"letter filling the width", false}, {"page and a strip of the facing one", true}};
    TempDir dir;
    for (const auto& c : cases) {
        Drawing sheet(2400, 1700);
        sheet.fill(0, 0, 2400, 120, 60); // the table above and below
        sheet.fill(0, 1580, 2400, 120, 60);
        sheet.text(c.strip ? 420 : 160, 300, 2240, 1000);
        sheet.text(1500, 1150, 2000, 1250);
        if (c.strip) {
            sheet.text(20, 300, 240, 1400);
            sheet.fill(299, 120, 3, 1460, 150);
            sheet.shadow(300, 16, 0.35);
        }
        sheet.saveAs(dir / (std::string(c.name) + ".jpg"));
    }
    batch::ConversionOptions options = gutterOptions();
    options.KeepSinglePages = true;
    const auto report = runOn(dir.path(), options);
    ASSERT_EQ(report.outcomes.size(), std::size(cases));
    for (const auto& outcome : report.outcomes) {
        SCOPED_TRACE(outcome.input.filename().string());
        ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
        if (outcome.input.filename() == std::string(cases[0].name) + ".jpg")
            EXPECT_TRUE(outcome.singlePage);
        EXPECT_TRUE(outcome.check);
    }
}

TEST(Gutter, WithoutTheChoiceTheCutStaysInTheMiddle)
{
    TempDir dir;
    spread(2400, 1700, 1390, 140, 0.3).saveAs(dir / "p.png");
    const auto report = runOn(dir.path(), {});
    ASSERT_EQ(report.outcomes.at(0).status, Status::Converted);
    ASSERT_TRUE(report.outcomes[0].cut);
    EXPECT_EQ(report.outcomes[0].cut->column, 1200);
    EXPECT_EQ(report.outcomes[0].cut->place, CutPlace::Middle);
    EXPECT_EQ(report.outcomes[0].cut->confidence, 0);
}

TEST(Gutter, ASpreadWithoutAVisibleGutterTakesTheRunsTypicalOne)
{
    TempDir dir;
    // Four clear spreads folding at 0.55 W, then one whose picture covers the whole fold.
    for (int i = 0; i < 4; ++i)
        spread(2400, 1700, 1320, 140, 0.3).saveAs(dir / ("p" + std::to_string(i) + ".jpg"));
    Drawing across(2400, 1700);
    across.picture(100, 100, 2200, 1500);
    across.saveAs(dir / "p9.jpg");

    for (unsigned workers : {1u, 2u}) {
        const auto report = runOn(dir.path(), gutterOptions(), workers);
        ASSERT_EQ(report.outcomes.size(), 5u);
        const auto& last = report.outcomes[4];
        ASSERT_EQ(last.status, Status::Converted) << last.reason;
        ASSERT_TRUE(last.cut);
        EXPECT_EQ(last.cut->place, CutPlace::RunTypical);
        EXPECT_NEAR(last.cut->column, 1320, 40);
        EXPECT_LT(last.cut->confidence, 0.5);
    }
}

// The run's typical fold makes a doubtful cut sure only on a scan of the size of the run's
// spreads: a page of another size (a chart, a scroll section) was not scanned as the book's
// openings were. A blank band with nothing of a fold about it (narrow, no shadow, no seam) is
// never sure on its own.
TEST(Gutter, TheRunsTypicalFoldHoldsForScansOfItsSpreadsSize)
{
    struct Case {
        const char* name;
        int width;
        int height;
        bool sure;
    };
    const Case cases[] = {{"p5 same size", 2400, 1700, true}, {"p6 other size", 2600, 1840, false}};
    TempDir dir;
    // Four clear spreads folding at 0.55 W.
    for (int i = 0; i < 4; ++i)
        spread(2400, 1700, 1320, 140, 0.3).saveAs(dir / ("p" + std::to_string(i) + ".jpg"));
    for (const auto& c : cases) {
        // Two blocks of print parted by a narrow blank band at 0.55 W, without a fold's shadow.
        const int gap = c.width * 55 / 100;
        Drawing page(c.width, c.height);
        page.text(200, 200, gap - 12, c.height - 200);
        page.text(gap + 12, 200, c.width - 200, c.height - 200);
        page.saveAs(dir / (std::string(c.name) + ".jpg"));
    }
    const auto report = runOn(dir.path(), gutterOptions());
    ASSERT_EQ(report.outcomes.size(), 6u);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& outcome = report.outcomes[4 + i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
        ASSERT_TRUE(outcome.cut);
        EXPECT_NEAR(outcome.cut->column, c.width * 55 / 100, 12);
        EXPECT_EQ(outcome.cut->confidence >= 0.5, c.sure);
        EXPECT_EQ(outcome.check, !c.sure);
    }
}

TEST(Gutter, SinglePagesAreKeptWholeOnlyWhenAsked)
{
    TempDir dir;
    Drawing portrait(1300, 1800); // wider than the threshold, taller than wide
    portrait.text(150, 150, 1150, 1650);
    portrait.saveAs(dir / "cover.jpg");
    Drawing landscape(2400, 1500); // one wide picture with a caption
    landscape.picture(150, 150, 2100, 1000);
    landscape.text(150, 1250, 2250, 1400);
    landscape.saveAs(dir / "plate.jpg");
    spread(2400, 1700, 1200, 150, 0.3).saveAs(dir / "spread.jpg");

    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept whole" : "split as before");
        batch::ConversionOptions options;
        options.KeepSinglePages = keep;
        const auto report = runOn(dir.path(), options);
        ASSERT_EQ(report.outcomes.size(), 3u);
        for (const auto& outcome : report.outcomes) {
            SCOPED_TRACE(outcome.input.filename().string());
            ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
            const bool single = keep && outcome.input.filename() != "spread.jpg";
            EXPECT_EQ(outcome.singlePage, single);
            EXPECT_EQ(outcome.written.size(), single ? 1u : 2u);
            EXPECT_EQ(outcome.cut.has_value(), !single);
            if (single)
                EXPECT_EQ(outcome.written[0].filename(), outcome.input.filename());
        }
    }
}

// A blank side is no gutter: a blank page, or one with a single line drawn down it, is cut
// where it is cut, but never as sure, and is marked to check.
TEST(Gutter, NoPrintBesideABlankSideMakesNoSureCut)
{
    TempDir dir;
    Drawing blank(2400, 1700);
    blank.saveAs(dir / "blank.jpg");
    Drawing line(2400, 1700);
    line.fill(700, 0, 6, 1700, 0);
    line.saveAs(dir / "line.jpg");

    const auto report = runOn(dir.path(), gutterOptions());
    ASSERT_EQ(report.outcomes.size(), 2u);
    for (const auto& outcome : report.outcomes) {
        SCOPED_TRACE(outcome.input.filename().string());
        ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
        ASSERT_TRUE(outcome.cut);
        EXPECT_LT(outcome.cut->confidence, 0.5);
        EXPECT_TRUE(outcome.check);
    }
}

TEST(Gutter, LosslessCutsMoveToTheBlockGridOnlyInsideTheBlankGutter)
{
    TempDir dir;
    // A wide gutter holds a block edge; the blank columns 1401 to 1406 hold none.
    spread(2400, 1600, 1390, 140, 0.3).saveAs(dir / "wide.jpg");
    spread(2400, 1600, 1404, 3, 0.0).saveAs(dir / "narrow.jpg");
    batch::ConversionOptions options = gutterOptions();
    options.Lossless = true;
    const auto report = runOn(dir.path(), options);
    ASSERT_EQ(report.outcomes.size(), 2u);
    const auto& narrow = report.outcomes[0];
    const auto& wide = report.outcomes[1];
    ASSERT_EQ(wide.status, Status::Converted) << wide.reason;
    ASSERT_TRUE(wide.cut);
    EXPECT_EQ(wide.cut->column % 8, 0);
    EXPECT_GE(wide.cut->column, 1250);
    EXPECT_LE(wide.cut->column, 1530);
    EXPECT_EQ(wide.fromCompressedData, (std::vector<bool>{true, true}));
    // Cut from the coefficients that were read to find the gutter: the pixels jpegtran's
    // lossless crop gives for the same rectangles.
    ASSERT_EQ(wide.written.size(), 2u);
    const int column = wide.cut->column;
    const std::string left = std::to_string(column) + "x1600+0+0";
    const std::string right = std::to_string(2400 - column) + "x1600+" + std::to_string(column) + "+0";
    EXPECT_EQ(maxDifference(load(wide.written[1]), jpegtran("-crop " + left, dir / "wide.jpg", dir / "left.jpg")), 0);
    EXPECT_EQ(maxDifference(load(wide.written[0]), jpegtran("-crop " + right, dir / "wide.jpg", dir / "right.jpg")), 0);

    ASSERT_EQ(narrow.status, Status::Converted) << narrow.reason;
    ASSERT_TRUE(narrow.cut);
    if (narrow.cut->place == CutPlace::Gutter) {
        EXPECT_GE(narrow.cut->column, 1401);
        EXPECT_LE(narrow.cut->column, 1407);
        EXPECT_EQ(narrow.fromCompressedData, (std::vector<bool>{false, false}));
    }
}

} // namespace
