// Thumbnails for the review of cuts: the image as shown within the box, its shown size, the
// sides where they belong, from JPEG through the DCT-scaled decode and other formats through
// libvips; a damaged file gives its name and reason, never pixels.

#include "imaging/thumbnail.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using vips::VImage;
using namespace testing_images;

namespace {

// A spread whose left half is one colour and right half another, neither with a zero channel.
VImage halves(int width, int height)
{
    const VImage left = VImage::black(width / 2, height).new_from_image({200, 60, 40});
    const VImage right = VImage::black(width - width / 2, height).new_from_image({40, 90, 200});
    return left.join(right, VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The thumbnail's pixel at a fraction of its width and height.
std::array<int, 3> pixelAt(const imaging::Thumbnail& thumbnail, double x, double y)
{
    const int column = int(x * (thumbnail.width - 1)), row = int(y * (thumbnail.height - 1));
    const unsigned char* pixel = thumbnail.rgb.data() + (std::size_t(row) * thumbnail.width + column) * 3;
    return {pixel[0], pixel[1], pixel[2]};
}

bool near(std::array<int, 3> colour, std::array<int, 3> expected)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(colour[i] - expected[i]) > 12)
            return false;
    return true;
}

struct Case {
    const char* name;
    const char* file;
    int orientation;   // written into the file's EXIF; 1 for none
    int shownWidth;
    int shownHeight;
    bool leftIsFirstColourAtTop; // turned a quarter: the left half is shown on top
};

class ThumbnailTest : public ::testing::TestWithParam<Case> {
protected:
    fs::path m_folder = fs::temp_directory_path() / ("korvane-thumbnail-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(m_folder); }
    void TearDown() override { fs::remove_all(m_folder); }
};

} // namespace

TEST_P(ThumbnailTest, ShowsTheImageAsViewersDoWithinTheBox)
{
    const Case& c = GetParam();
    const fs::path path = m_folder / c.file;
    save(halves(1600, 900), path);
    if (c.orientation != 1)
        ASSERT_EQ(std::system(("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(c.orientation) +
                               " '" + path.string() + "'").c_str()), 0);

    const imaging::Thumbnail thumbnail = imaging::makeThumbnail(path, 160);
    ASSERT_EQ(thumbnail.error, "");
    EXPECT_EQ(thumbnail.shownWidth, c.shownWidth);
    EXPECT_EQ(thumbnail.shownHeight, c.shownHeight);
    EXPECT_EQ(std::max(thumbnail.width, thumbnail.height), 160);
    EXPECT_NEAR(double(thumbnail.width) / thumbnail.height, double(c.shownWidth) / c.shownHeight, 0.03);
    ASSERT_EQ(thumbnail.rgb.size(), std::size_t(thumbnail.width) * thumbnail.height * 3);
    const std::array<int, 3> first{200, 60, 40}, second{40, 90, 200};
    if (c.leftIsFirstColourAtTop) {
        EXPECT_TRUE(near(pixelAt(thumbnail, 0.5, 0.2), first));
        EXPECT_TRUE(near(pixelAt(thumbnail, 0.5, 0.8), second));
    } else {
        EXPECT_TRUE(near(pixelAt(thumbnail, 0.2, 0.5), first));
        EXPECT_TRUE(near(pixelAt(thumbnail, 0.8, 0.5), second));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ThumbnailTest,
                         ::testing::Values(Case{"Jpeg", "spread.jpg", 1, 1600, 900, false},
                                           Case{"JpegTurned", "turned.jpg", 6, 900, 1600, true},
                                           Case{"Png", "spread.png", 1, 1600, 900, false},
                                           Case{"Tiff", "spread.tif", 1, 1600, 900, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Thumbnail, ASmallImageIsNotEnlarged)
{
    const fs::path path = fs::temp_directory_path() / ("korvane-thumbnail-small-" + std::to_string(::getpid()) + ".jpg");
    save(halves(100, 40), path);
    const imaging::Thumbnail thumbnail = imaging::makeThumbnail(path, 160);
    fs::remove(path);
    EXPECT_EQ(thumbnail.width, 100);
    EXPECT_EQ(thumbnail.height, 40);
}

TEST(Thumbnail, ADamagedFileNamesItselfAndGivesNoPixels)
{
    const fs::path path = fs::temp_directory_path() / ("korvane-thumbnail-cut-" + std::to_string(::getpid()) + ".jpg");
    save(halves(800, 400), path);
    const std::string bytes = readBytes(path);
    writeBytes(path, bytes.substr(0, bytes.size() / 3));
    const imaging::Thumbnail thumbnail = imaging::makeThumbnail(path, 160);
    fs::remove(path);
    EXPECT_TRUE(thumbnail.rgb.empty());
    EXPECT_NE(thumbnail.error.find(path.filename().string()), std::string::npos) << thumbnail.error;
}
