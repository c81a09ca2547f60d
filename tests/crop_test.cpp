// Cropping each page to its paper, on drawn scans whose paper is known to the pixel: the
// surroundings a book is photographed or scanned in, and what a crop may never remove.

#include "batch/batch_run.h"
#include "imaging/page_crop.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

using namespace testing_images;
using batch::Status;
using imaging::Rect;

// A drawn scan in colour: what lies around the book, then the paper with its print.
class Scene {
public:
    Scene(int width, int height) : m_width(width), m_height(height), m_pixels(std::size_t(width) * height * 3) {}

    int width() const { return m_width; }
    int height() const { return m_height; }

    // Woven grey cloth: a texture of threads, never flat.
    void cloth()
    {
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) {
                const int thread = ((x / 3 + y / 3) % 2) * 14 + static_cast<int>(m_random() % 18);
                set(x, y, 96 + thread, 98 + thread, 104 + thread);
            }
    }
    // A black cradle or table, with the noise of a camera in the dark.
    void black()
    {
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) {
                const int noise = 6 + static_cast<int>(m_random() % 10);
                set(x, y, noise, noise, noise + 2);
            }
    }
    // A photograph placed on a larger white page, as an archive exports its scans: the page's
    // heading above it and a line of small print far below, the photograph's black background
    // around the book, over [x0, x1) x [y0, y1).
    void exportPage(int x0, int y0, int x1, int y1)
    {
        fillRect(0, 0, m_width, m_height, 255, 255, 255);
        text(m_width / 4, y0 / 4, m_width * 3 / 4, y0 / 4 + 24);
        text(m_width / 8, m_height - 60, m_width * 7 / 8, m_height - 36);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const int noise = 10 + static_cast<int>(m_random() % 12);
                set(x, y, noise, noise, noise);
            }
    }
    // The edges of the leaves stacked above a book seen from its head, stained red as old books'
    // top edges are: fine lines of two shades over [x0, x1) x [y0, y1).
    void redTopEdge(int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y < y1; ++y)
            fillRect(x0, y, x1, y + 1, y % 4 < 2 ? 170 : 130, 40, 36);
    }
    // Paper over [x0, x1) x [y0, y1), clipped to the image, with blocks of print on it: one page,
    // or two meeting at `fold` with a margin of blank paper on either side of it.
    void paper(int x0, int y0, int x1, int y1, std::optional<int> fold)
    {
        fillRect(x0, y0, x1, y1, 236, 231, 219);
        const int inset = (x1 - x0) / 12;
        const int top = y0 + (y1 - y0) / 10;
        const int bottom = y1 - (y1 - y0) / 10;
        if (fold) {
            text(x0 + inset, top, *fold - inset / 2, bottom);
            text(*fold + inset / 2, top, x1 - inset, bottom);
        } else {
            text(x0 + inset, top, x1 - inset, bottom);
        }
    }
    // A white ruler with black marks every 10 pixels, longer every 50.
    void ruler(int x0, int y0, int x1, int y1)
    {
        fillRect(x0, y0, x1, y1, 246, 246, 244);
        for (int x = x0 + 5; x < x1 - 5; x += 10)
            fillRect(x, y0, x + 2, y0 + ((x - x0) % 50 < 10 ? (y1 - y0) * 2 / 3 : (y1 - y0) / 3), 20, 20, 20);
    }
    // A colour chart: a column of patches, white and grey among them, on a black card.
    void chart(int x0, int y0, int x1, int y1)
    {
        fillRect(x0, y0, x1, y1, 24, 24, 24);
        static constexpr std::uint8_t kPatches[][3] = {{250, 250, 250}, {200, 40, 40},  {40, 160, 60},
                                                       {40, 60, 190},   {230, 200, 40}, {128, 128, 128},
                                                       {235, 230, 218}, {60, 60, 60}};
        const int side = x1 - x0 - 16;
        int y = y0 + 8;
        for (const auto& patch : kPatches) {
            if (y + side > y1 - 8)
                break;
            fillRect(x0 + 8, y, x1 - 8, y + side, patch[0], patch[1], patch[2]);
            y += side + 8;
        }
    }
    void saveAs(const std::filesystem::path& path) const
    {
        auto image = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(m_pixels.data()), m_pixels.size(),
                                                   m_width, m_height, 3, VIPS_FORMAT_UCHAR)
                         .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        if (path.extension() == ".jpg")
            writeJpeg(image.copy_memory(), path, {.hSampling = 2, .vSampling = 2, .quality = 90});
        else
            save(image.copy_memory(), path);
    }

private:
    void set(int x, int y, int r, int g, int b)
    {
        std::uint8_t* p = &m_pixels[(std::size_t(y) * m_width + x) * 3];
        p[0] = static_cast<std::uint8_t>(r);
        p[1] = static_cast<std::uint8_t>(g);
        p[2] = static_cast<std::uint8_t>(b);
    }
    void fillRect(int x0, int y0, int x1, int y1, int r, int g, int b)
    {
        for (int y = std::max(0, y0); y < std::min(m_height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(m_width, x1); ++x)
                set(x, y, r, g, b);
    }
    // Lines of words: dark runs of random length.
    void text(int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y + 22 <= y1; y += 36)
            for (int x = x0; x < x1;) {
                const int word = std::min<int>(24 + m_random() % 100, x1 - x);
                const int ink = 30 + static_cast<int>(m_random() % 40);
                fillRect(x, y, x + word, y + 20, ink, ink, ink + 6);
                x += word + 14;
            }
    }

    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_pixels;
    std::minstd_rand m_random{11};
};

batch::RunReport runOn(const std::filesystem::path& folder, batch::ConversionOptions options)
{
    batch::BatchRun run({folder}, {.readOptions = [=] { return options; }, .onProgress = {}, .workers = 2});
    return run.run();
}

// The part of `page` that is paper: what a crop of it must hold.
Rect paperOf(Rect page, Rect paper)
{
    const int x0 = std::max(page.x, paper.x), y0 = std::max(page.y, paper.y);
    const int x1 = std::min(page.x + page.width, paper.x + paper.width);
    const int y1 = std::min(page.y + page.height, paper.y + paper.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

struct Surroundings {
    const char* name;
    int width;
    int height;
    Rect paper; // may reach past the image's edges
    bool spread;
    void (*draw)(Scene&);
    // Whether the crop keeps no more than 2 % of the width of the surroundings: where something
    // as light as the paper lies close beside it, the paper found may take it in, which costs
    // surroundings kept but never paper.
    bool tight = true;
    // Whether the image may be marked to check for its cut, not for its paper: the fold is
    // looked for in the frame of the print, which on an exported page takes in its heading.
    bool cutInDoubt = false;
    // Whether what lies beyond the paper may be the book's or not, so that the image is written
    // uncropped and marked to check: a crop never removes paper on a guess.
    bool unsure = false;
};

TEST(Crop, EachPageIsCutToItsPaperWhateverLiesAroundIt)
{
    const Surroundings cases[] = {
        {"grey cloth", 2400, 1700, {310, 170, 1780, 1330}, true, [](Scene& s) { s.cloth(); }},
        {"black", 2400, 1700, {260, 120, 1900, 1420}, true, [](Scene& s) { s.black(); }},
        {"ruler and chart", 2400, 1700, {240, 110, 1760, 1300}, true,
         [](Scene& s) {
             s.cloth();
             s.ruler(300, 1460, 1900, 1530);
             s.chart(2080, 150, 2220, 1400);
         },
         false},
        {"running off the edge", 2400, 1700, {-60, -40, 2300, 1600}, true, [](Scene& s) { s.cloth(); }},
        {"no surroundings", 2400, 1700, {0, 0, 2400, 1700}, true, [](Scene&) {}},
        // The photograph fills the top part of an A4 page: the white page and its print are
        // surroundings like the black, though the middle of the image is white.
        {"a photograph on a white export page", 1800, 2546, {100, 200, 1600, 1060}, true,
         [](Scene& s) { s.exportPage(50, 150, 1750, 1310); }, true, true},
        // The red top edge lies between the leaves and the black: the book's own leaves seen
        // edge on, or its board; the rows of the grey copy are too coarse to tell.
        {"a red top edge above the leaves", 2400, 1700, {260, 330, 1900, 1250}, true,
         [](Scene& s) {
             s.black();
             s.redTopEdge(260, 130, 2160, 330);
         },
         false, false, true},
        // A single page, narrower than the threshold: copied whole, and cropped like a half.
        {"one page on black", 1500, 2000, {220, 140, 1300, 1800}, false, [](Scene& s) { s.black(); }},
    };
    TempDir dir;
    for (const auto& c : cases) {
        Scene scene(c.width, c.height);
        c.draw(scene);
        const Rect& p = c.paper;
        scene.paper(p.x, p.y, p.x + p.width, p.y + p.height,
                    c.spread ? std::optional<int>(p.x + p.width / 2) : std::nullopt);
        scene.saveAs(dir / (std::string(c.name) + ".jpg"));
    }
    batch::ConversionOptions options;
    options.FindGutter = true;
    options.Crop = true;
    // The single page is narrower than the threshold, the spreads wider.
    options.DivSize = "1600";
    const auto report = runOn(dir.path(), options);
    ASSERT_EQ(report.outcomes.size(), std::size(cases));
    for (const auto& outcome : report.outcomes) {
        const auto& c = *std::find_if(std::begin(cases), std::end(cases), [&](const Surroundings& c) {
            return outcome.input.filename() == std::string(c.name) + ".jpg";
        });
        SCOPED_TRACE(c.name);
        ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
        // Paper filling the image is found filling it: its crop is the whole of each page.
        EXPECT_TRUE(c.unsure ? outcome.check : !outcome.check || c.cutInDoubt) << outcome.checkReason;
        EXPECT_EQ(outcome.cropped, std::optional<bool>(!c.unsure));
        ASSERT_EQ(outcome.written.size(), c.spread ? 2u : 1u);
        ASSERT_EQ(outcome.crops.size(), outcome.written.size());
        const Rect image{0, 0, c.width, c.height};
        // Right-opening: the first page written is the right one.
        std::vector<Rect> parts{image};
        if (c.spread) {
            ASSERT_TRUE(outcome.cut);
            const int column = outcome.cut->column;
            parts = {{column, 0, c.width - column, c.height}, {0, 0, column, c.height}};
        }
        // Outside the paper: at most 2 % of the width, the margin and a block of the compressed
        // data's grid among it.
        const int outside = c.width / 50;
        for (std::size_t i = 0; i < outcome.written.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i));
            const Rect& crop = outcome.crops[i];
            const Rect paper = paperOf(parts[i], paperOf(image, c.paper));
            // Never a pixel of paper lost, and no more than a margin of the surroundings kept.
            EXPECT_LE(crop.x, paper.x);
            EXPECT_LE(crop.y, paper.y);
            EXPECT_GE(crop.x + crop.width, paper.x + paper.width);
            EXPECT_GE(crop.y + crop.height, paper.y + paper.height);
            if (c.tight) {
                EXPECT_GE(crop.x, paper.x - outside);
                EXPECT_GE(crop.y, paper.y - outside);
                EXPECT_LE(crop.x + crop.width, paper.x + paper.width + outside);
                EXPECT_LE(crop.y + crop.height, paper.y + paper.height + outside);
            }
            // The edge at the fold stays at the cut.
            if (c.spread)
                EXPECT_EQ(i == 0 ? crop.x : crop.x + crop.width, outcome.cut->column);
            // Cut from the compressed data: the left and top edges on the 16-pixel grid of 4:2:0.
            EXPECT_TRUE(outcome.fromCompressedData[i]);
            EXPECT_EQ(crop.x % 16, 0);
            EXPECT_EQ(crop.y % 16, 0);
            const auto page = load(outcome.written[i]);
            EXPECT_EQ(page.width(), crop.width);
            EXPECT_EQ(page.height(), crop.height);
        }
    }
}

TEST(Crop, AJpegPageIsTheSameAsALosslessCropByJpegtran)
{
    // Samplings whose block grids differ: 8 x 8 for 4:4:4, 16 x 8 for 4:2:2, 16 x 16 for 4:2:0.
    const JpegLayout layouts[] = {{.hSampling = 1, .vSampling = 1, .quality = 88},
                                  {.hSampling = 2, .vSampling = 1, .quality = 88},
                                  {.hSampling = 2, .vSampling = 2, .progressive = true, .quality = 88}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(std::to_string(layout.hSampling) + "x" + std::to_string(layout.vSampling));
        TempDir dir;
        Scene scene(2000, 1400);
        scene.cloth();
        scene.paper(203, 141, 1811, 1287, 1007);
        scene.saveAs(dir / "drawn.png");
        writeJpeg(load(dir / "drawn.png"), dir / "spread.jpg", layout);
        std::filesystem::remove(dir / "drawn.png");

        batch::ConversionOptions options;
        options.FindGutter = true;
        options.Crop = true;
        const auto report = runOn(dir.path(), options);
        ASSERT_EQ(report.outcomes.size(), 1u);
        const auto& outcome = report.outcomes[0];
        ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
        ASSERT_EQ(outcome.crops.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const Rect& crop = outcome.crops[i];
            const std::string geometry = std::to_string(crop.width) + "x" + std::to_string(crop.height) + "+" +
                                         std::to_string(crop.x) + "+" + std::to_string(crop.y);
            SCOPED_TRACE(geometry);
            EXPECT_TRUE(outcome.fromCompressedData[i]);
            const auto reference =
                jpegtran("-crop " + geometry, dir / "spread.jpg", dir / ("reference" + std::to_string(i) + ".jpg"));
            const auto page = load(outcome.written[i]);
            ASSERT_EQ(page.width(), reference.width());
            ASSERT_EQ(page.height(), reference.height());
            EXPECT_EQ(maxDifference(page, reference), 0);
        }
    }
}

TEST(Crop, PagesOfOtherFormatsHoldExactlyTheirPartOfTheImage)
{
    // A PNG cut anywhere: each page's pixels are its crop of the input, to the pixel.
    TempDir dir;
    Scene scene(1900, 1300);
    scene.black();
    scene.paper(171, 133, 1713, 1191, 941);
    scene.saveAs(dir / "spread.png");
    const auto input = load(dir / "spread.png");
    for (const auto format : {batch::OutputFormat::Png, batch::OutputFormat::Jpeg}) {
        SCOPED_TRACE(format == batch::OutputFormat::Png ? "png" : "jpeg");
        TempDir out;
        std::filesystem::copy(dir / "spread.png", out / "spread.png");
        batch::ConversionOptions options;
        options.Crop = true;
        options.OutputType = format;
        const auto report = runOn(out.path(), options);
        ASSERT_EQ(report.outcomes.size(), 1u);
        const auto& outcome = report.outcomes[0];
        ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
        ASSERT_EQ(outcome.crops.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const Rect& crop = outcome.crops[i];
            // Without --find-gutter the halves meet at the middle, and the crop keeps that edge.
            EXPECT_EQ(i == 0 ? crop.x : crop.x + crop.width, 950);
            const auto page = load(outcome.written[i]);
            const auto expected = input.crop(crop.x, crop.y, crop.width, crop.height);
            ASSERT_EQ(page.width(), crop.width);
            ASSERT_EQ(page.height(), crop.height);
            // Written afresh at quality 100 without subsampling, a JPEG page differs by rounding.
            EXPECT_LE(maxDifference(page, expected), format == batch::OutputFormat::Png ? 0 : 12);
        }
    }
}

TEST(Crop, WithoutCropEveryPageReportsTheWholeOfItsPart)
{
    TempDir dir;
    Scene scene(1800, 1200);
    scene.cloth();
    scene.paper(200, 100, 1600, 1100, 900);
    scene.saveAs(dir / "spread.jpg");
    batch::ConversionOptions options;
    options.FindGutter = true;
    const auto report = runOn(dir.path(), options);
    ASSERT_EQ(report.outcomes.size(), 1u);
    const auto& outcome = report.outcomes[0];
    ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
    ASSERT_TRUE(outcome.cut);
    const int column = outcome.cut->column;
    ASSERT_EQ(outcome.crops.size(), 2u);
    EXPECT_EQ(outcome.crops[0], (Rect{column, 0, 1800 - column, 1200}));
    EXPECT_EQ(outcome.crops[1], (Rect{0, 0, column, 1200}));
}

} // namespace
