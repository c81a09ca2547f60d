// The contact sheet: each image's picture, its cut and its marks where they belong.

#include "imaging/contact_sheet.h"
#include "imaging/thumbnail.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace testing_images;

// Gives one number per band of the image, so a three-band sheet yields three entries that can be
// set against the result of colour().
std::vector<int> pixelAt(const vips::VImage& image, int x, int y)
{
    std::vector<int> pixel;
    // getpoint returns doubles whatever the band format; for 8-bit images the values are whole, so
    // the cast loses nothing.
    for (const double value : image.getpoint(x, y))
        pixel.push_back(static_cast<int>(value));
    return pixel;
}

// Widens a colour constant to ints, the type pixelAt returns, so that subtracting bands cannot
// wrap. The array reference makes the compiler reject a colour without exactly three bands.
std::vector<int> colour(const unsigned char (&rgb)[3])
{
    return {rgb[0], rgb[1], rgb[2]};
}

TEST(ContactSheet, DrawsEachCutAtItsColumnAndMarksExactlyTheImagesToCheck)
{
    TempDir dir;
    // No pixel of positionImage has a zero band, so no picture holds a mark's colour.
    writeJpeg(positionImage(2400, 1600), dir / "spread.jpg", {});
    save(positionImage(1800, 1200), dir / "見開き.png");
    save(positionImage(1200, 1600), dir / "page.png");
    writeJpeg(positionImage(3000, 900), dir / "wide.jpg", {});
    // The first bytes are a JPEG's start marker, so the file looks like a JPEG at first and fails
    // in decoding.
    writeBytes(dir / "broken.jpg", "\xFF\xD8\xFF not a whole JPEG");
    // Width is the image's own width, to which cut and crops refer; 0 stands for the unreadable
    // file. On spread.jpg both crops meet the cut at column 1000, and on wide.jpg the cut lies one
    // column before the right edge.
    const struct {
        const char* name;
        int width;
        std::optional<int> cut;
        bool marked, whole;
        std::vector<imaging::Rect> crops;
    } images[] = {
        {"spread.jpg", 2400, 1000, false, false, {{1000, 240, 1100, 1200}, {240, 240, 760, 1200}}},
        {"見開き.png", 1800, 600, true, false, {}},
        {"page.png", 1200, std::nullopt, true, true, {{120, 96, 960, 1400}}},
        {"wide.jpg", 3000, 2999, false, false, {}},
        {"broken.jpg", 0, std::nullopt, false, false, {}},
    };
    // Three times over, so that the sheet is written in three rows of cells, the last one short.
    std::vector<imaging::SheetImage> asked;
    // 15 images at six to a row give rows of 6, 6 and 3. The order matters: image i below is found
    // again as images[i % 5].
    for (int copy = 0; copy < 3; ++copy)
        for (const auto& image : images)
            asked.push_back({dir / image.name, std::string(image.name) + "\nline two", image.cut, image.marked,
                             image.whole, image.crops});
    for (const auto format : {imaging::SheetFormat::Png, imaging::SheetFormat::Jpeg}) {
        SCOPED_TRACE(format == imaging::SheetFormat::Png ? "PNG" : "JPEG");
        const auto path = dir / (format == imaging::SheetFormat::Png ? "sheet.png" : "sheet.jpg");
        const imaging::ContactSheet sheet = imaging::writeContactSheet(asked, format, path, 3);
        // The broken image among those asked for must not fail the sheet as a whole.
        ASSERT_FALSE(sheet.failure) << sheet.failure->reason;
        // The PNG sheet is still in the folder during the JPEG pass, so five inputs become six
        // files, then seven.
        EXPECT_EQ(fileNames(dir.path()).size(), std::size(images) + (format == imaging::SheetFormat::Png ? 1 : 2))
            << "the sheet and no temporary file";
        const vips::VImage read = load(path);
        ASSERT_EQ(sheet.pictures.size(), asked.size());
        EXPECT_EQ(read.width(), 6 * imaging::kSheetCellWidth);
        EXPECT_EQ(read.height(), 3 * imaging::kSheetCellHeight);
        // JPEG blurs colours a little; PNG keeps them exact.
        const double tolerance = format == imaging::SheetFormat::Png ? 0 : 40;
        // Compares the first three bands, each within the tolerance; at 0 they must be equal. An
        // image with fewer bands throws from at() instead of passing.
        const auto near = [&](const std::vector<int>& got, const std::vector<int>& want) {
            for (std::size_t band = 0; band < 3; ++band)
                if (std::abs(got.at(band) - want.at(band)) > tolerance)
                    return false;
            return true;
        };
        for (std::size_t i = 0; i < asked.size(); ++i) {
            const auto& image = images[i % std::size(images)];
            SCOPED_TRACE(image.name + std::string(" #") + std::to_string(i));
            // Cells fill row by row: image 7 belongs in column 1 of row 1.
            EXPECT_EQ(sheet.cells.at(i).x, int(i % 6) * imaging::kSheetCellWidth);
            EXPECT_EQ(sheet.cells.at(i).y, int(i / 6) * imaging::kSheetCellHeight);
            // Pictures and cells run parallel to the images asked for, and both are in pixels of
            // the whole sheet, so they can be sampled directly.
            const imaging::Rect picture = sheet.pictures[i];
            const imaging::Rect cell = sheet.cells.at(i);
            // Leaving here also keeps the zero width and the missing picture out of the divisions
            // below.
            if (image.width == 0) {
                EXPECT_EQ(picture.width, 0); // unreadable: no picture, the reason in its label
                continue;
            }
            // The picture keeps the image's shape, within the square.
            EXPECT_EQ(std::max(picture.width, picture.height), imaging::kSheetPicture);
            // The table holds no heights, so they are chosen by name, with 1200 left for 見開き.png.
            // The allowance covers rounding the shorter side to whole pixels.
            EXPECT_NEAR(double(picture.width) / picture.height,
                        double(image.width) / (image.name == std::string("page.png")  ? 1600
                                               : image.name == std::string("wide.jpg") ? 900
                                               : image.name == std::string("spread.jpg") ? 1600
                                                                                        : 1200),
                        0.02);
            const int middleRow = picture.y + picture.height / 2;
            if (image.cut) {
                const int x = picture.x + int(std::lround(double(*image.cut) * picture.width / image.width));
                // A cut near the right edge can round to the column just past the picture. For
                // 2999 of 3000 in a picture 300 wide, 299.9 becomes 300, and the line is expected
                // at 299.
                const int inside = std::min(x, picture.x + picture.width - 1);
                // On spread.jpg the crops' outlines meet at this same column, so the cut's colour
                // has to win over theirs.
                EXPECT_TRUE(near(pixelAt(read, inside, middleRow), colour(imaging::kSheetCutColour)))
                    << "at " << inside;
                // Only there: a few columns away the picture shows.
                const int away = x > picture.x + picture.width / 2 ? x - 6 : x + 6;
                // The step of six goes towards the picture's middle, so the sample stays inside
                // the picture even for a cut at its edge.
                EXPECT_FALSE(near(pixelAt(read, away, middleRow), colour(imaging::kSheetCutColour)));
            } else {
                // The two outermost columns at either side are left out, where JPEG can blur in
                // colour from beside the picture. ASSERT stops at the first wrong column instead
                // of reporting hundreds.
                for (int x = picture.x + 2; x < picture.x + picture.width - 2; ++x)
                    ASSERT_FALSE(near(pixelAt(read, x, middleRow), colour(imaging::kSheetCutColour))) << x;
            }
            // Each page's crop outlined along its top edge; a pixel inside it shows the picture.
            const double scale = double(picture.width) / image.width;
            for (const imaging::Rect& crop : image.crops) {
                // Halfway along the top edge, clear of the outline's corners: the first crop of
                // spread.jpg is sampled at image column 1000 + 550 = 1550.
                const int x = picture.x + int(std::lround((crop.x + crop.width / 2) * scale));
                const int y = picture.y + int(std::floor(crop.y * scale));
                EXPECT_TRUE(near(pixelAt(read, x, y), colour(imaging::kSheetCropColour))) << "at " << x << ", " << y;
                EXPECT_FALSE(near(pixelAt(read, x, y + 4), colour(imaging::kSheetCropColour)));
            }
            if (image.crops.empty())
                for (int x = picture.x + 2; x < picture.x + picture.width - 2; ++x)
                    ASSERT_FALSE(near(pixelAt(read, x, middleRow), colour(imaging::kSheetCropColour))) << x;
            // Compared with the flag, not just expected true, so a mark on an image that needs no
            // check fails too. The sample is one pixel in from the cell's left edge.
            EXPECT_EQ(near(pixelAt(read, cell.x + 1, cell.y + cell.height / 2), colour(imaging::kSheetMarkColour)),
                      image.marked);
            // Two pixels left of the picture, where an image kept whole has its frame and the
            // others must not show that colour.
            EXPECT_EQ(near(pixelAt(read, picture.x - 2, middleRow), colour(imaging::kSheetWholeColour)),
                      image.whole);
            // The label is drawn below the picture: dark pixels where the text is.
            const vips::VImage label =
                read.extract_area(cell.x + 8, cell.y + imaging::kSheetPicture + 16, imaging::kSheetPicture, 30);
            // Reduced to one grey band, so the minimum is the darkest brightness in the strip; an
            // empty light strip would stay above 100.
            EXPECT_LT(label.colourspace(VIPS_INTERPRETATION_B_W).min(), 100);
        }
    }
}

// Nothing to draw, more than a JPEG can hold, or a stop: no sheet, no temporary file, and an
// old sheet at the path left as it was.
TEST(ContactSheet, IsNotWrittenWhenItCannotBeWhole)
{
    TempDir dir;
    save(positionImage(300, 200), dir / "a.png");
    std::stop_source stopped;
    // Requested before the call, so the token is already stopped when drawing begins.
    stopped.request_stop();
    const struct {
        const char* what;
        // For the JPEG case, 303 across times 230 is 69690, the most that fits, and one more must
        // be refused.
        std::size_t images;
        imaging::SheetFormat format;
        std::stop_token stop;
        const char* said;
    } cases[] = {
        {"no image", 0, imaging::SheetFormat::Png, {}, "was not drawn: no image was converted or failed"},
        {"one image more than a JPEG holds", std::size_t(imaging::kSheetMaxAcross) * 230 + 1,
         imaging::SheetFormat::Jpeg, {}, "a JPEG sheet holds at most 69690 images, and there are 69691; name it .png"},
        {"a stop", 7, imaging::SheetFormat::Png, stopped.get_token(), "was not finished: the command was stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so damage done by one cannot hide in the next.
        writeBytes(dir / "old.png", "the sheet of an earlier run");
        // One small file repeated, so even 69691 entries need a single image on disk.
        const std::vector<imaging::SheetImage> images(c.images, {dir / "a.png", "a.png", std::nullopt, false, false});
        const imaging::ContactSheet sheet = imaging::writeContactSheet(images, c.format, dir / "old.png", 2, c.stop);
        ASSERT_TRUE(sheet.failure);
        EXPECT_NE(sheet.failure->reason.find((dir / "old.png").string()), std::string::npos) << sheet.failure->reason;
        EXPECT_NE(sheet.failure->reason.find(c.said), std::string::npos) << sheet.failure->reason;
        EXPECT_EQ(readBytes(dir / "old.png"), "the sheet of an earlier run");
        EXPECT_EQ(fileNames(dir.path()), (std::vector<std::string>{"a.png", "old.png"}));
    }
}

// Thumbnails as the review and the sheet show them: the image as shown, in sRGB, its shape kept.
TEST(Thumbnail, ShowsTheImageAsShownInEightBitRgb)
{
    TempDir dir;
    // The copy gives this image its own metadata, so setting the orientation does not touch a
    // shared one.
    vips::VImage turned = positionImage(608, 464).copy();
    // Orientation 6 is shown after a quarter turn clockwise: stored 608 x 464, shown 464 x 608.
    turned.set("orientation", 6);
    turned.jpegsave((dir / "turned.jpg").c_str(), vips::VImage::option()->set("Q", 95));
    vips::VImage rgba = positionImage(300, 200).bandjoin(vips::VImage::black(300, 200).new_from_image(255).cast(VIPS_FORMAT_UCHAR));
    // The left half becomes black with zero alpha, the right half stays opaque.
    rgba = rgba.insert(vips::VImage::black(150, 200, vips::VImage::option()->set("bands", 4)).cast(VIPS_FORMAT_UCHAR), 0, 0);
    save(rgba, dir / "alpha.png");
    // 257 stretches 8 bits over the full 16-bit range, 255 becoming 65535. The arithmetic leaves
    // the integer format, hence the second cast.
    save((positionImage(400, 100).extract_band(0).cast(VIPS_FORMAT_USHORT) * 257).cast(VIPS_FORMAT_USHORT).copy(
             vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16)),
         dir / "grey16.png");
    writeJpeg(positionImage(320, 160).bandjoin(positionImage(320, 160).extract_band(0)), dir / "cmyk.jpg", {});
    writeBytes(dir / "broken.png", "\x89PNG\r\n\x1a\n broken");

    const struct {
        const char* name;
        int shownWidth, shownHeight, width, height;
    } cases[] = {
        {"turned.jpg", 464, 608, 76, 100},
        {"alpha.png", 300, 200, 100, 67},
        {"grey16.png", 400, 100, 100, 25},
        {"cmyk.jpg", 320, 160, 100, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The longer side becomes 100 and the other follows: 464 x 608 gives 464 * 100 / 608 =
        // 76.3, so 76.
        const imaging::Thumbnail thumbnail = imaging::makeThumbnail(dir / c.name, 100);
        ASSERT_FALSE(thumbnail.failure) << thumbnail.failure->reason;
        EXPECT_EQ(thumbnail.shown.width, c.shownWidth);
        EXPECT_EQ(thumbnail.shown.height, c.shownHeight);
        EXPECT_EQ(thumbnail.width, c.width);
        EXPECT_EQ(thumbnail.height, c.height);
        // Three bytes a pixel with no padding between rows, whatever bands the file had.
        EXPECT_EQ(thumbnail.rgb.size(), std::size_t(c.width) * c.height * 3);
    }
    // The turned photo's thumbnail is the photo as shown, reduced.
    const imaging::Thumbnail turnedThumb = imaging::makeThumbnail(dir / "turned.jpg", 100);
    const vips::VImage expected = load(dir / "turned.jpg").autorot().thumbnail_image(100);
    ASSERT_EQ(expected.width(), turnedThumb.width);
    // Wraps the thumbnail's bytes without copying them, so turnedThumb must outlive this image.
    const vips::VImage got = vips::VImage::new_from_memory(const_cast<char*>(turnedThumb.rgb.data()),
                                                           turnedThumb.rgb.size(), turnedThumb.width,
                                                           turnedThumb.height, 3, VIPS_FORMAT_UCHAR);
    // An average, since the two ways of reducing may round differently pixel by pixel.
    EXPECT_LT((got.cast(VIPS_FORMAT_INT) - expected.cast(VIPS_FORMAT_INT)).abs().avg(), 6);
    // Transparent pixels are white; opaque ones keep their colour.
    const imaging::Thumbnail alpha = imaging::makeThumbnail(dir / "alpha.png", 100);
    EXPECT_EQ(alpha.rgb.substr(0, 3), "\xFF\xFF\xFF");
    // Pixel 99 of the first row, in the opaque right half; the pixel checked before it is in the
    // transparent left half.
    EXPECT_NE(alpha.rgb.substr((99 + 0 * 100) * 3, 3), "\xFF\xFF\xFF");

    const imaging::Thumbnail broken = imaging::makeThumbnail(dir / "broken.png", 100);
    ASSERT_TRUE(broken.failure);
    EXPECT_TRUE(broken.rgb.empty());
}

} // namespace
