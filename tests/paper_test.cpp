// The paper found on drawn scans: leaves on a cloth a little darker than them, with a ruler and a
// colour chart beside them; on black; under a white lid; filling the image.

#include "imaging/image_library.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

using namespace testing_images;

struct Box {
    int x, y, width, height;
};

// A scan: the surroundings' level with a little grain, leaves of paper with lines of print on
// them, a fold's dark line between them.
class Scene {
public:
    Scene(int width, int height, int surroundings) : m_width(width), m_height(height), m_pixels(std::size_t(width) * height)
    {
        for (auto& pixel : m_pixels)
            pixel = static_cast<std::uint8_t>(std::clamp(surroundings + static_cast<int>(m_random() % 9) - 4, 0, 255));
    }
    void fill(Box box, int level)
    {
        for (int y = std::max(0, box.y); y < std::min(m_height, box.y + box.height); ++y)
            for (int x = std::max(0, box.x); x < std::min(m_width, box.x + box.width); ++x)
                m_pixels[std::size_t(y) * m_width + x] = static_cast<std::uint8_t>(level);
    }
    // Two leaves with print, meeting at the middle of `paper` at a dark crease.
    void leaves(Box paper, int level)
    {
        fill(paper, level);
        for (int y = paper.y + paper.height / 10; y + 20 < paper.y + paper.height * 9 / 10; y += 36)
            for (int x = paper.x + paper.width / 12; x < paper.x + paper.width * 11 / 12 - 60;) {
                const int word = 20 + static_cast<int>(m_random() % 90);
                if (std::abs(x + word / 2 - (paper.x + paper.width / 2)) > 60)
                    fill({x, y, word, 18}, 40);
                x += word + 14;
            }
        fill({paper.x + paper.width / 2 - 2, paper.y, 4, paper.height}, level - 70);
    }
    // Light falling off towards the bottom of `box`: its rows darkened by up to `drop` levels.
    void falloff(Box box, int drop)
    {
        for (int y = std::max(0, box.y); y < std::min(m_height, box.y + box.height); ++y)
            for (int x = std::max(0, box.x); x < std::min(m_width, box.x + box.width); ++x) {
                auto& pixel = m_pixels[std::size_t(y) * m_width + x];
                pixel = static_cast<std::uint8_t>(std::max(0, pixel - drop * (y - box.y) / box.height));
            }
    }
    // The edges of leaves seen side on: light lines a few pixels apart, darker between them.
    void stack(Box box, int level)
    {
        for (int x = box.x; x < box.x + box.width; ++x)
            fill({x, box.y, 1, box.height}, x % 5 < 3 ? level : level - 45);
    }
    // A white call-number label with a line of dark print.
    void label(Box box)
    {
        fill(box, 240);
        for (int x = box.x + 20; x + 30 < box.x + box.width - 20; x += 44)
            fill({x, box.y + box.height / 3, 30, box.height / 3}, 30);
    }
    // A white ruler with black ticks.
    void ruler(Box box)
    {
        fill(box, 245);
        for (int x = box.x; x < box.x + box.width; x += 12)
            fill({x, box.y, 2, x % 60 == box.x % 60 ? box.height * 2 / 3 : box.height / 3}, 20);
    }
    // Patches from black to white.
    void chart(Box box)
    {
        const int patches = 8;
        for (int i = 0; i < patches; ++i)
            fill({box.x + i * box.width / patches, box.y, box.width / patches, box.height}, 10 + i * 245 / (patches - 1));
    }
    void saveAs(const std::filesystem::path& path) const
    {
        auto image = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(m_pixels.data()), m_pixels.size(),
                                                   m_width, m_height, 1, VIPS_FORMAT_UCHAR);
        writeJpeg(image.copy_memory(), path, {.hSampling = 1, .vSampling = 1, .quality = 92});
    }

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_pixels;
    std::minstd_rand m_random{11};
};

TEST(Paper, TheLeavesAreFoundApartFromWhatSurroundsThem)
{
    struct Case {
        const char* name;
        int surroundings;
        int paperLevel;
        bool ruler;
        bool chart;
        bool labels = false;
        // Stacked leaves' edges beside the right-hand leaf, as wide as this: the book's too.
        int stack = 0;
        // The stack's first pixels beside the leaf, a band as wide as this, smooth: the outer
        // leaf's own edge, standing a little apart from the rest.
        int stackGap = 0;
        // The ruler this far below the leaves instead of along the image's bottom.
        int rulerGap = 0;
    };
    const Case cases[] = {
        // A mid-grey cloth only 40 levels darker than the paper, a ruler below and a chart above.
        {"cloth, ruler and chart", 185, 225, true, true},
        // Call-number labels standing on a ruler along the image's bottom close a strip of cloth
        // in below the book.
        {"cloth closed in by a ruler and labels", 185, 225, false, false, true},
        {"leaves' edges stacked beside the book", 185, 225, false, false, false, 60},
        {"leaves' edges stacked beyond a smooth band", 185, 225, false, false, false, 90, 12},
        // A strip of cloth narrower than the print the finder looks past.
        {"a ruler just below the book", 150, 225, true, false, false, 0, 0, 36},
        {"a ruler closer still", 150, 225, true, false, false, 0, 0, 16},
        {"black", 15, 215, false, false},
        // Only 25 levels apart, with a ruler below.
        {"grey cloth a little darker", 200, 225, true, false},
        // A scanner's lid whiter than the paper.
        {"white lid", 252, 205, false, false},
        // A lid only a few levels whiter than the paper, as a library's scanner on white shows.
        {"white lid a little whiter", 254, 243, false, false},
    };
    const Box paper{260, 170, 1500, 1060};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(2000, 1500, c.surroundings);
        scene.leaves(paper, c.paperLevel);
        if (c.ruler)
            scene.ruler({40, c.rulerGap ? paper.y + paper.height + c.rulerGap : 1330, 1920, 70});
        if (c.chart)
            scene.chart({500, 30, 900, 90});
        if (c.labels) {
            scene.ruler({0, 1330, 2000, 170});
            scene.label({300, 1262, 300, 68});
            scene.label({1400, 1262, 300, 68});
        }
        scene.stack({paper.x + paper.width, paper.y + 8, c.stack, paper.height - 16}, c.paperLevel - 50);
        scene.fill({paper.x + paper.width, paper.y + 8, c.stackGap, paper.height - 16}, c.paperLevel - 30);
        const auto path = dir / (std::string(c.name) + ".jpg");
        scene.saveAs(path);
        auto image = imaging::loadImageFile(path);
        ASSERT_TRUE(image);
        imaging::PaperFrame found;
        ASSERT_FALSE(imaging::findPaper(image, found));
        // Within a JPEG block and a row of the grey copy of each edge.
        EXPECT_NEAR(found.x, paper.x, 10);
        EXPECT_NEAR(found.y, paper.y, 10);
        EXPECT_NEAR(found.x + found.width, paper.x + paper.width + c.stack, 10);
        EXPECT_NEAR(found.y + found.height, paper.y + paper.height, 10);
        EXPECT_GE(found.confidence, 0.8);
    }
}

TEST(Paper, PaperReachingTheImagesEdgeIsFoundReachingIt)
{
    struct Case {
        const char* name;
        Box paper; // may reach past the image's edges
        int surroundings;
        int drop; // light falling off from the top of the paper to its bottom
        bool pictures = false; // a picture on the right leaf, darker than the paper
    };
    const Case cases[] = {
        {"filling the image", {0, 0, 1800, 1300}, 220, 0},
        // A leaf photographed flat: the light falls off by a third towards the bottom, with no
        // step anywhere.
        {"filling the image, light falling off", {0, 0, 1800, 1300}, 220, 70},
        {"running off the left edge", {-80, 120, 1700, 1060}, 150, 0},
        {"running off the bottom, light falling off", {200, 150, 1400, 1300}, 120, 50},
        // The picture is not a photograph on a larger page: the paper around it is the
        // border's, but lit unevenly, as no page made around a photograph is.
        {"filling the image, a picture on it", {0, 0, 1800, 1300}, 220, 0, true},
        {"filling the image, light falling off, a picture on it", {0, 0, 1800, 1300}, 220, 40, true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(1800, 1300, c.surroundings);
        scene.leaves(c.paper, 220);
        if (c.pictures) {
            scene.fill({1080, 420, 520, 330}, 120);
        }
        scene.falloff(c.paper, c.drop);
        const auto path = dir / (std::string(c.name) + ".jpg");
        scene.saveAs(path);
        auto image = imaging::loadImageFile(path);
        ASSERT_TRUE(image);
        imaging::PaperFrame found;
        ASSERT_FALSE(imaging::findPaper(image, found));
        const int x0 = std::max(0, c.paper.x), y0 = std::max(0, c.paper.y);
        const int x1 = std::min(1800, c.paper.x + c.paper.width), y1 = std::min(1300, c.paper.y + c.paper.height);
        // An edge on the image's border exactly there; one inside it within a block and a row of
        // the grey copy.
        const auto near = [](int found, int edge, int border) {
            return edge == border ? found == edge : std::abs(found - edge) <= 10;
        };
        EXPECT_TRUE(near(found.x, x0, 0)) << found.x;
        EXPECT_TRUE(near(found.y, y0, 0)) << found.y;
        EXPECT_TRUE(near(found.x + found.width, x1, 1800)) << found.x + found.width;
        EXPECT_TRUE(near(found.y + found.height, y1, 1300)) << found.y + found.height;
        EXPECT_GE(found.confidence, 0.5);
    }
}

} // namespace
