#include "imaging/image_library.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <libexif/exif-data.h>
#include <signal.h>
#include <sys/resource.h>

namespace {

using namespace testing_images;
using imaging::FailureKind;

class ImageLibrary : public ::testing::Test {
protected:
    void SetUp() override { imaging::initialise("korvane-tests"); }
    TempDir dir;
};

TEST_F(ImageLibrary, CutCountsNegativePositionsFromTheFarEdgeAndZeroExtentsToIt)
{
    save(positionImage(10, 6), dir / "p.png");
    const struct {
        int x, y, width, height;     // as passed
        int left, top, cutW, cutH;   // the rectangle meant
    } cases[] = {
        {0, 0, 4, 6, 0, 0, 4, 6},
        {-4, -6, 0, 0, 6, 0, 4, 6},
        {3, 2, 0, 0, 3, 2, 7, 4},
        {-1, -1, 0, 0, 9, 5, 1, 1},
        {2, -3, 5, 2, 2, 3, 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        imaging::ImageHandle source = imaging::LoadImageFile(dir / "p.png");
        ASSERT_TRUE(source);
        imaging::ImageHandle cut = imaging::CutImage(source, c.x, c.y, c.width, c.height);
        ASSERT_TRUE(cut);
        EXPECT_EQ(imaging::GetImageHeader(cut).width, c.cutW);
        EXPECT_EQ(imaging::GetImageHeader(cut).height, c.cutH);
        EXPECT_EQ(imaging::GetImageHeader(source).width, 10) << "source is unchanged";
        ASSERT_FALSE(imaging::SaveAsPng(dir / "cut.png", cut));
        const auto saved = load(dir / "cut.png");
        EXPECT_EQ(columnAt(saved, 0, 0), c.left);
        EXPECT_EQ(saved.getpoint(0, 0)[2], c.top + 1);
        EXPECT_EQ(columnAt(saved, c.cutW - 1, c.cutH - 1), c.left + c.cutW - 1);
    }
}

TEST_F(ImageLibrary, LoadsTheFormatsScannersAndEditorsWrite)
{
    const auto original = positionImage(40, 30);
    for (const char* name : {"a.jpg", "a.png", "a.tif", "a.gif", "a.webp", "a.bmp"}) {
        SCOPED_TRACE(name);
        if (std::string(name) == "a.bmp")
            original.magicksave((dir / name).c_str(),
                                vips::VImage::option()->set("format", "bmp"));
        else
            save(original, dir / name);
        // Named without an extension: the content decides, not the name.
        std::filesystem::rename(dir / name, dir / "scan");
        imaging::ImageHandle image = imaging::LoadImageFile(dir / "scan");
        ASSERT_TRUE(image) << image.failure()->reason;
        EXPECT_EQ(imaging::GetImageHeader(image).width, 40);
        EXPECT_EQ(imaging::GetImageHeader(image).height, 30);
        EXPECT_FALSE(imaging::SaveAsPng(dir / "out.png", image));
    }
}

TEST_F(ImageLibrary, RefusesWhatIsNotAnImage)
{
    const auto image = positionImage(8, 8);
    save(image, dir / "matrix.mat");
    save(image, dir / "data.csv");
    save(image, dir / "raw.v");
    save(image, dir / "pixels.ppm");
    writeBytes(dir / "empty.jpg", "");
    writeBytes(dir / "text.jpg", "hello, this is text\n");
    writeBytes(dir / "page.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");
    writeBytes(dir / "doc.pdf", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    writeBytes(dir / "print.ps", "%!PS-Adobe-3.0\nshowpage\n");
    std::filesystem::create_directory(dir / "folder.jpg");
    for (const char* name : {"matrix.mat", "data.csv", "raw.v", "pixels.ppm", "empty.jpg",
                             "text.jpg", "page.svg", "doc.pdf", "print.ps", "folder.jpg"}) {
        SCOPED_TRACE(name);
        imaging::ImageHandle loaded = imaging::LoadImageFile(dir / name);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.failure()->kind, FailureKind::NotAnImage);
        EXPECT_FALSE(loaded.failure()->reason.empty());
    }
    imaging::ImageHandle missing = imaging::LoadImageFile(dir / "missing.jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.failure()->kind, FailureKind::Unreadable);
}

TEST_F(ImageLibrary, AHugeDeclaredSizeFailsBeforeAnythingIsDecoded)
{
    writeBytes(dir / "huge.png", pngDeclaring(100000, 100000));
    imaging::ImageHandle image = imaging::LoadImageFile(dir / "huge.png");
    ASSERT_FALSE(image);
    EXPECT_EQ(image.failure()->kind, FailureKind::SizeOutOfRange);
    EXPECT_NE(image.failure()->reason.find("100000 x 100000"), std::string::npos);
}

TEST_F(ImageLibrary, DamagedDataFailsInsteadOfBeingWrittenOut)
{
    save(positionImage(600, 400), dir / "good.jpg");
    const std::string good = readBytes(dir / "good.jpg");
    writeBytes(dir / "truncated.jpg", good.substr(0, good.size() / 2));
    std::string corrupt = good;
    for (std::size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 400; ++i)
        corrupt[i] = char(0xFF - i % 7); // garbage in the entropy-coded data
    writeBytes(dir / "corrupt.jpg", corrupt);

    for (const char* name : {"truncated.jpg", "corrupt.jpg"}) {
        SCOPED_TRACE(name);
        for (bool cut : {false, true}) {
            imaging::ImageHandle image = imaging::LoadImageFile(dir / name);
            ASSERT_TRUE(image) << "the header is intact";
            std::optional<imaging::Failure> failure;
            if (cut) {
                imaging::ImageHandle half = imaging::CutImage(image, 0, 0, 300, 400);
                failure = half ? imaging::SaveAsJpeg(dir / "out.jpg", half, 100) : half.failure();
            } else {
                imaging::ResizeImage(image, 300, 200);
                failure = imaging::SaveAsJpeg(dir / "out.jpg", image, 100);
            }
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind, FailureKind::Damaged) << failure->reason;
            EXPECT_EQ(fileNames(dir.path()), (std::vector<std::string>{"corrupt.jpg", "good.jpg", "truncated.jpg"}));
        }
    }
}

TEST_F(ImageLibrary, ResizeGivesTheExactSizeAndScalesTheResolution)
{
    // Red rises from left to right and green from top to bottom, so scaling shows as a
    // smaller ramp and any crop or shift as a ramp that starts or ends in the wrong place.
    const vips::VImage xy = vips::VImage::xyz(1001, 1501);
    const auto original = (xy[0] * 255 / 1000)
                              .bandjoin(xy[1] * 255 / 1500)
                              .bandjoin(128)
                              .cast(VIPS_FORMAT_UCHAR)
                              .copy(vips::VImage::option()
                                        ->set("interpretation", VIPS_INTERPRETATION_sRGB)
                                        ->set("xres", 300 / 25.4)
                                        ->set("yres", 300 / 25.4));
    for (const char* name : {"in.jpg", "in.png"}) {
        SCOPED_TRACE(name);
        save(original, dir / name);
        imaging::ImageHandle image = imaging::LoadImageFile(dir / name);
        ASSERT_TRUE(image);
        imaging::ResizeImage(image, 500, 750);
        ASSERT_FALSE(imaging::SaveAsPng(dir / "out.png", image));
        const auto result = load(dir / "out.png");
        EXPECT_EQ(result.width(), 500);
        EXPECT_EQ(result.height(), 750);
        EXPECT_NEAR(result.xres() * 25.4, 300.0 * 500 / 1001, 0.05);
        EXPECT_NEAR(result.yres() * 25.4, 300.0 * 750 / 1501, 0.05);
        for (const auto [x, y] : {std::pair{0, 0}, {250, 375}, {499, 749}}) {
            const auto pixel = result.getpoint(x, y);
            EXPECT_NEAR(pixel[0], x * 255.0 / 499, 4) << x << "," << y;
            EXPECT_NEAR(pixel[1], y * 255.0 / 749, 4) << x << "," << y;
        }
    }
}

TEST_F(ImageLibrary, ReduceTo16BitQuantisesEachChannelWithRounding)
{
    // Every 8-bit level in every channel, then the same as grey.
    vips::VImage ramp = vips::VImage::identity().bandjoin(vips::VImage::identity())
                            .bandjoin(vips::VImage::identity())
                            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    save(ramp, dir / "rgb.png");
    save(vips::VImage::identity(), dir / "grey.png");

    auto expected = [](int v, int bits) {
        const int q = static_cast<int>(std::lround(v * ((1 << bits) - 1) / 255.0));
        return (q << (8 - bits)) | (q >> (2 * bits - 8));
    };
    imaging::ImageHandle rgb = imaging::LoadImageFile(dir / "rgb.png");
    imaging::ReduceTo16Bit(rgb);
    ASSERT_FALSE(imaging::SaveAsPng(dir / "rgb16.png", rgb));
    imaging::ImageHandle grey = imaging::LoadImageFile(dir / "grey.png");
    imaging::ReduceTo16Bit(grey);
    ASSERT_FALSE(imaging::SaveAsPng(dir / "grey16.png", grey));

    const auto rgbOut = load(dir / "rgb16.png");
    const auto greyOut = load(dir / "grey16.png");
    ASSERT_EQ(rgbOut.format(), VIPS_FORMAT_UCHAR);
    ASSERT_EQ(greyOut.bands(), 1) << "grey stays grey";
    for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        const auto pixel = rgbOut.getpoint(v, 0);
        EXPECT_EQ(pixel[0], expected(v, 5));
        EXPECT_EQ(pixel[1], expected(v, 6));
        EXPECT_EQ(pixel[2], expected(v, 5));
        EXPECT_EQ(greyOut.getpoint(v, 0)[0], expected(v, 6));
    }
    EXPECT_EQ(rgbOut.getpoint(0, 0), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(rgbOut.getpoint(255, 0), (std::vector<double>{255, 255, 255}));
}

// An EXIF block holding a thumbnail, as cameras and some scanners write it.
std::string exifWithThumbnail(const std::string& thumbnail)
{
    ExifData* exif = exif_data_new();
    exif->data = static_cast<unsigned char*>(malloc(thumbnail.size()));
    memcpy(exif->data, thumbnail.data(), thumbnail.size());
    exif->size = static_cast<unsigned int>(thumbnail.size());
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_X_RESOLUTION);
    exif_entry_unref(entry);
    unsigned char* saved = nullptr;
    unsigned int length = 0;
    exif_data_save_data(exif, &saved, &length);
    exif_data_unref(exif);
    std::string block(reinterpret_cast<char*>(saved), length); // starts "Exif\0\0"
    free(saved);
    return block;
}

TEST_F(ImageLibrary, ResultsKeepResolutionAndProfileButNotTheExifThumbnail)
{
    save(positionImage(64, 48), dir / "thumb.jpg");
    // Bytes from the end of the thumbnail's coded data (its tables are the same in every JPEG).
    const std::string thumbnailFile = readBytes(dir / "thumb.jpg");
    const std::string thumbnailMark = thumbnailFile.substr(thumbnailFile.size() - 50, 48);
    vips::VImage scan = positionImage(400, 300).copy(
        vips::VImage::option()->set("xres", 600 / 25.4)->set("yres", 600 / 25.4));
    scan = scan.icc_transform("srgb", vips::VImage::option()->set("embedded", false))
               .copy(vips::VImage::option()->set("xres", 600 / 25.4)->set("yres", 600 / 25.4));
    const std::string exif = exifWithThumbnail(thumbnailFile);
    scan.set(VIPS_META_EXIF_NAME, nullptr, const_cast<char*>(exif.data()), exif.size());
    save(scan, dir / "scan.jpg");
    ASSERT_NE(readBytes(dir / "scan.jpg").find(thumbnailMark), std::string::npos)
        << "the fixture carries its thumbnail";

    for (const bool jpeg : {true, false}) {
        SCOPED_TRACE(jpeg ? "jpeg" : "png");
        imaging::ImageHandle image = imaging::LoadImageFile(dir / "scan.jpg");
        imaging::ImageHandle half = imaging::CutImage(image, 0, 0, 200, 300);
        const auto out = dir / (jpeg ? "half.jpg" : "half.png");
        ASSERT_FALSE(jpeg ? imaging::SaveAsJpeg(out, half, 100) : imaging::SaveAsPng(out, half));
        const auto result = load(out);
        EXPECT_NEAR(result.xres() * 25.4, 600, 0.5);
        EXPECT_NE(result.get_typeof(VIPS_META_ICC_NAME), 0u) << "ICC profile kept";
        EXPECT_EQ(readBytes(out).find(thumbnailMark), std::string::npos)
            << "thumbnail of the whole spread dropped";
    }
}

TEST_F(ImageLibrary, JpegFlattensAlphaOntoWhiteAndKeepsGreyGrey)
{
    vips::VImage transparent = positionImage(20, 20).bandjoin(0).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    save(transparent, dir / "alpha.png");
    save(positionImage(20, 20)[2], dir / "grey.png");

    imaging::ImageHandle alpha = imaging::LoadImageFile(dir / "alpha.png");
    ASSERT_FALSE(imaging::SaveAsJpeg(dir / "alpha.jpg", alpha, 100));
    const auto flattened = load(dir / "alpha.jpg");
    EXPECT_EQ(flattened.bands(), 3);
    EXPECT_GE(flattened.min(), 250) << "fully transparent pixels become white";

    imaging::ImageHandle grey = imaging::LoadImageFile(dir / "grey.png");
    ASSERT_FALSE(imaging::SaveAsJpeg(dir / "grey.jpg", grey, 100));
    EXPECT_EQ(load(dir / "grey.jpg").bands(), 1);
}

TEST_F(ImageLibrary, AFailedWriteLeavesNoFileBehind)
{
    save(positionImage(800, 600), dir / "in.png");
    imaging::ImageHandle image = imaging::LoadImageFile(dir / "in.png");
    ASSERT_TRUE(image);

    // The file system refuses any file past 4 KiB, as a full disk would part way through.
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit{}, saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto failure = imaging::SaveAsPng(dir / "out.png", image);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, FailureKind::WriteFailed);
    EXPECT_NE(failure->reason.find("out.png"), std::string::npos) << failure->reason;
    EXPECT_EQ(fileNames(dir.path()), std::vector<std::string>{"in.png"});

    image = imaging::LoadImageFile(dir / "in.png");
    const auto noFolder = imaging::SaveAsPng(dir / "missing" / "out.png", image);
    ASSERT_TRUE(noFolder);
    EXPECT_EQ(noFolder->kind, FailureKind::WriteFailed);
}

} // namespace
