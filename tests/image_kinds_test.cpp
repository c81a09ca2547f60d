// Kinds of images as other programs write them, one table per format, with the results checked
// by independent readers (pngcheck, exiftool, djpeg).
#include "imaging/atomic_file.h"
#include "imaging/image_library.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>
#include <zlib.h>

namespace {

using namespace testing_images;
using imaging::FailureKind;

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command; its standard output, trailing newline removed.
CommandResult run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    while (!result.output.empty() && result.output.back() == '\n')
        result.output.pop_back();
    return result;
}

std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

std::string le(std::uint32_t value, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += char(value >> (8 * i) & 0xFF);
    return s;
}

std::string be(std::uint32_t value, int bytes)
{
    std::string s;
    for (int i = bytes - 1; i >= 0; --i)
        s += char(value >> (8 * i) & 0xFF);
    return s;
}

// An EXIF block ("Exif\0\0", little-endian) whose first directory holds only an orientation
// of the given TIFF type: 3 SHORT, 4 LONG, 2 ASCII (the digit as text).
std::string exifWithOrientation(int type, int orientation)
{
    const std::string value = type == 3   ? le(orientation, 2) + le(0, 2)
                              : type == 4 ? le(orientation, 4)
                                          : std::string(1, char('0' + orientation)) + std::string(3, '\0');
    const int count = type == 2 ? 2 : 1;
    return std::string("Exif\0\0", 6) + "II*" + std::string(1, '\0') + le(8, 4) + le(1, 2) +
           le(0x0112, 2) + le(type, 2) + le(count, 4) + value + le(0, 4);
}

// The left half of the image as shown, or the whole, written as `out` (PNG or JPEG by its
// extension).
std::optional<imaging::Failure> convert(const std::filesystem::path& in, const std::filesystem::path& out,
                                        bool half = false)
{
    imaging::ImageHandle image = imaging::loadImageFile(in);
    if (!image)
        return image.failure();
    const auto [width, height] = imaging::imageHeader(image);
    const imaging::ImageHandle page = half ? imaging::cutImage(image, {0, 0, width / 2, height})
                                           : std::move(image);
    return written(out, out.extension() == ".png" ? imaging::encodeAsPng(page)
                                                  : imaging::encodeAsJpeg(page, {.keepCompressedData = true}));
}

// The chunk types of a PNG file, in order.
std::vector<std::string> pngChunks(const std::string& png)
{
    std::vector<std::string> chunks;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = std::uint32_t(std::uint8_t(png[at])) << 24 |
                                     std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
                                     std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint8_t(png[at + 3]);
        chunks.push_back(png.substr(at + 4, 4));
        at += 12 + std::size_t(length);
    }
    return chunks;
}

class ImageKinds : public ::testing::Test {
protected:
    void SetUp() override { imaging::initialise("korvane-tests"); }
    TempDir dir;
};

TEST_F(ImageKinds, PngResultsHoldOneExifChunkBeforeTheImageData)
{
    const vips::VImage picture = positionImage(64, 48);
    const std::string exif = exifWithOrientation(3, 1);
    writeJpeg(picture, dir / "photo.jpg", {}, jpegSegment(0xE1, exif));
    vips::VImage withExif = picture.copy();
    vips_image_set_blob_copy(withExif.get_image(), "exif-data", exif.data(), exif.size());
    withExif.webpsave((dir / "photo.webp").c_str(), vips::VImage::option()->set("lossless", true));
    // A PNG whose EXIF exiftool wrote, as an eXIf chunk, turned by its orientation.
    save(picture, dir / "photo.png");
    ASSERT_EQ(run("exiftool -q -overwrite_original -IFD0:Artist=scanner -IFD0:Orientation#=6 " +
                  quoted(dir / "photo.png")).status, 0);

    std::string outputs; // checked by the independent readers at the end, in one run each
    for (const char* name : {"photo.jpg", "photo.webp", "photo.png"}) {
        for (const bool half : {false, true}) {
            SCOPED_TRACE(std::string(name) + (half ? ", a page" : ", whole"));
            const auto out = dir / (std::string(name) + (half ? ".page.png" : ".whole.png"));
            ASSERT_FALSE(convert(dir / name, out, half));
            const std::vector<std::string> chunks = pngChunks(readBytes(out));
            const auto exifChunk = std::find(chunks.begin(), chunks.end(), "eXIf");
            const auto imageData = std::find(chunks.begin(), chunks.end(), "IDAT");
            EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "eXIf"), 1);
            EXPECT_LT(exifChunk, imageData) << "eXIf comes before the image data";
            outputs += " " + quoted(out);
        }
    }
    const CommandResult check = run("pngcheck -q" + outputs);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(run("exiftool -T -n -IFD0:Orientation" + outputs).output, "1\n1\n1\n1\n1\n1");
}

TEST_F(ImageKinds, PagesTurnedByTheirOrientationCarryNoneThatTurnsThemAgain)
{
    // Stored 300 x 400, shown 400 x 300 when turned by 6 or 8.
    const vips::VImage stored = positionImage(300, 400);
    const std::string xmpAttribute =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Orientation='ORIENTATION'"
        "/></rdf:RDF></x:xmpmeta>";
    const std::string xmpElement =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:t=\"http://ns.adobe.com/tiff/1.0/\">"
        "<t:Orientation>ORIENTATION</t:Orientation></rdf:Description></rdf:RDF></x:xmpmeta>";
    const struct {
        const char* name;
        int type; // the EXIF orientation's TIFF type
        int orientation;
        const std::string& xmp;
    } cases[] = {
        {"SHORT 6, XMP attribute", 3, 6, xmpAttribute},
        {"LONG 6", 4, 6, xmpAttribute},
        {"ASCII 8", 2, 8, xmpElement},
        {"SHORT 8, XMP element with its own prefix", 3, 8, xmpElement},
    };
    std::string outputs; // checked by exiftool at the end, in one run
    for (const auto& c : cases) {
        std::string xmp = c.xmp;
        xmp.replace(xmp.find("ORIENTATION"), 11, std::to_string(c.orientation));
        writeJpeg(stored, dir / "photo.jpg", {},
                  jpegSegment(0xE1, exifWithOrientation(c.type, c.orientation)) +
                      jpegSegment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmp));
        const vips::VImage shown = load(dir / "photo.jpg").rot(c.orientation == 6 ? VIPS_ANGLE_D90 : VIPS_ANGLE_D270);
        for (const char* format : {".jpg", ".png"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + format);
            const auto page = dir / (std::to_string(&c - cases) + format);
            ASSERT_FALSE(convert(dir / "photo.jpg", page, true));
            const vips::VImage result = load(page);
            ASSERT_EQ(result.width(), 200);
            ASSERT_EQ(result.height(), 300);
            EXPECT_LE(maxDifference(result, shown.crop(0, 0, 200, 300)), 4);
            outputs += " " + quoted(page);
        }
    }
    // EXIF and XMP orientation of each page.
    std::string upright;
    for (std::size_t i = 0; i < 2 * std::size(cases); ++i)
        upright += (i ? "\n" : "") + std::string("1\t1");
    EXPECT_EQ(run("exiftool -T -n -IFD0:Orientation -XMP-tiff:Orientation" + outputs).output, upright);
}

TEST_F(ImageKinds, JpegHeadersAsOtherProgramsWriteThem)
{
    writeJpeg(positionImage(320, 96), dir / "clean.jpg", {});
    const std::string clean = readBytes(dir / "clean.jpg");
    const auto before = [&](const char* marker, const std::string& stray) {
        std::string bytes = clean;
        bytes.insert(bytes.find(marker), stray);
        return bytes;
    };
    // A profile in three chunks, the middle one missing.
    std::string profile(3000, '\0');
    for (std::size_t i = 0; i < profile.size(); ++i)
        profile[i] = char(i % 251 + 1);
    const auto iccChunk = [&](int sequence) {
        return jpegSegment(0xE2, std::string("ICC_PROFILE\0", 12) + char(sequence) + char(3) +
                                     profile.substr(std::size_t(sequence - 1) * 1000, 1000));
    };
    std::string missingChunk = clean;
    missingChunk.insert(2, iccChunk(1) + iccChunk(3));
    std::string allChunks = clean;
    allChunks.insert(2, iccChunk(3) + iccChunk(1) + iccChunk(2));
    const struct {
        const char* name;
        std::string bytes;
        std::string icc; // the profile the result carries
    } cases[] = {
        {"stray bytes before the quantisation tables", before("\xFF\xDB", "abc"), ""},
        {"stray bytes right after the start of image", clean.substr(0, 2) + "abc" + clean.substr(2), ""},
        {"stray bytes and a stuffed zero before the scan", before("\xFF\xDA", std::string("\x12\xFF\x00\x34", 4)), ""},
        {"profile chunks out of order", allChunks, profile},
        {"profile with a chunk missing", missingChunk, ""},
    };
    for (const auto& c : cases) {
        writeBytes(dir / "in.jpg", c.bytes);
        ASSERT_NE(run("djpeg -outfile " + quoted(dir / "djpeg.ppm") + " " + quoted(dir / "in.jpg")).status, 1)
            << "djpeg decodes it, with a warning at most";
        const vips::VImage reference = vips::VImage::new_from_file((dir / "djpeg.ppm").c_str());
        for (const char* out : {"out.png", "out.jpg"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + out);
            ASSERT_FALSE(convert(dir / "in.jpg", dir / out, std::string(out) == "out.jpg"));
            const std::string result = readBytes(dir / out);
            if (std::string(out) == "out.png") {
                EXPECT_EQ(maxDifference(load(dir / out), reference), 0) << "the pixels djpeg decodes";
            } else {
                EXPECT_EQ(jpegStructure(result).icc, c.icc);
                // Cut from the compressed data: all but the column at the cut, whose colour
                // detail is smoothed from one side.
                EXPECT_EQ(maxDifference(load(dir / out).crop(0, 0, 159, 96), reference.crop(0, 0, 159, 96)), 0);
            }
        }
    }
}

// Every sampling a JPEG can declare is read, as djpeg reads it, in every mode; pages are cut
// from the compressed data where the cut falls on the file's own block grid (its iMCU: 24
// pixels wide for 3 x 1), as jpegtran -crop cuts them, and encoded afresh elsewhere.
TEST_F(ImageKinds, JpegsOfUncommonSamplingAreReadAndCutOnTheirOwnGrid)
{
    const int width = 1200;
    const int height = 800;
    save(positionImage(width, height), dir / "spread.ppm");
    const struct {
        const char* sampling; // cjpeg -sample: luma, then chroma when they differ
        int blockWidth;       // the iMCU's width
        int losslessColumn;   // the grid column nearest the middle
    } cases[] = {
        {"4x2", 32, 608}, {"3x1", 24, 600}, {"1x1,2x2,2x2", 16, 592}, {"1x4", 8, 600},
        {"2x4", 16, 592}, {"1x3", 8, 600}, {"2x2,2x1,1x1", 16, 592},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampling);
        const auto in = dir / "in.jpg";
        ASSERT_EQ(run("cjpeg -sample " + std::string(c.sampling) + " -outfile " + quoted(in) + " " +
                      quoted(dir / "spread.ppm")).status, 0);
        ASSERT_EQ(run("djpeg -outfile " + quoted(dir / "djpeg.ppm") + " " + quoted(in)).status, 0);
        const vips::VImage reference = load(dir / "djpeg.ppm");

        // The whole image as PNG: the pixels djpeg decodes.
        ASSERT_FALSE(convert(in, dir / "whole.png"));
        EXPECT_EQ(maxDifference(load(dir / "whole.png"), reference), 0);

        // Halves at the middle: from the compressed data only where it is on the grid.
        imaging::ImageHandle image = imaging::loadImageFile(in);
        ASSERT_TRUE(image) << image.failure()->reason;
        const int column = *imaging::losslessCutColumn(image);
        EXPECT_EQ(column, c.losslessColumn);
        const bool middleOnGrid = width / 2 % c.blockWidth == 0;
        const imaging::ImageHandle leftHalf = imaging::cutImage(image, {0, 0, width / 2, height});
        const imaging::ImageHandle rightHalf = imaging::cutImage(image, {width / 2, 0, width / 2, height});
        const imaging::Encoded middle = imaging::encodeAsJpeg(rightHalf, {});
        ASSERT_FALSE(middle.failure) << middle.failure->reason;
        EXPECT_EQ(middle.fromCompressedData, middleOnGrid);
        writeBytes(dir / "middle.jpg", middle.bytes);
        // All but the column at the cut, whose colour detail is smoothed from one side.
        EXPECT_LE(maxDifference(load(dir / "middle.jpg").crop(1, 0, width / 2 - 1, height),
                                reference.crop(width / 2 + 1, 0, width / 2 - 1, height)),
                  middleOnGrid ? 0 : 4);

        // Pages at the grid column: the coefficients jpegtran -crop keeps.
        imaging::ImageHandle atGrid = imaging::loadImageFile(in);
        const imaging::ImageHandle left = imaging::cutImage(atGrid, {0, 0, column, height});
        const imaging::ImageHandle right = imaging::cutImage(atGrid, {column, 0, width - column, height});
        for (const auto& [page, crop] : {std::pair{&left, std::to_string(column) + "x800+0+0"},
                                         std::pair{&right, std::to_string(width - column) + "x800+" + std::to_string(column) + "+0"}}) {
            const imaging::Encoded encoded = imaging::encodeAsJpeg(*page, {.fitHuffmanTables = page == &right});
            ASSERT_FALSE(encoded.failure) << encoded.failure->reason;
            EXPECT_TRUE(encoded.fromCompressedData);
            writeBytes(dir / "page.jpg", encoded.bytes);
            EXPECT_EQ(jpegStructure(encoded.bytes).sampling, jpegStructure(readBytes(in)).sampling);
            EXPECT_EQ(maxDifference(load(dir / "page.jpg"), jpegtran("-crop " + crop, in, dir / "crop.jpg")), 0);
        }

        // Resized: decoded at a reduced scale first.
        imaging::ImageHandle resized = imaging::loadImageFile(in);
        ASSERT_FALSE(imaging::resizeImage(resized, width / 4, height / 4));
        ASSERT_FALSE(written(dir / "small.png", imaging::encodeAsPng(resized)));
        const vips::VImage small = load(dir / "small.png");
        ASSERT_EQ(small.width(), width / 4);
        EXPECT_LT((small.cast(VIPS_FORMAT_INT) - reference.resize(0.25).cast(VIPS_FORMAT_INT)).abs().avg(), 4);
    }
}

// 12-bit, lossless and hierarchical JPEGs are valid files of kinds not converted: unsupported,
// and the reason says which kind.
TEST_F(ImageKinds, JpegsOfOtherPrecisionsAndProcessesAreUnsupported)
{
    writeJpeg(positionImage(64, 48), dir / "eight.jpg", {});
    const std::string eight = readBytes(dir / "eight.jpg");
    const auto frame = eight.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    // libjpeg-turbo's tools write 8-bit DCT files only; the frame header is what an encoder of
    // another kind writes before its data, and the header is all that is read of such a file.
    const struct {
        const char* name;
        char marker;
        char precision;
        const char* reason;
    } cases[] = {
        {"12-bit, extended", '\xC1', 12, "unsupported image: 12-bit JPEG samples (8-bit JPEGs are converted)"},
        {"12-bit, progressive", '\xC2', 12, "unsupported image: 12-bit JPEG samples (8-bit JPEGs are converted)"},
        {"lossless", '\xC3', 8, "unsupported image: lossless JPEG (JPEGs of the DCT processes are converted)"},
        {"hierarchical", '\xC5', 8, "unsupported image: hierarchical JPEG (JPEGs of the DCT processes are converted)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = eight;
        bytes[frame + 1] = c.marker;
        bytes[frame + 4] = c.precision;
        writeBytes(dir / "other.jpg", bytes);
        const imaging::ImageHandle image = imaging::loadImageFile(dir / "other.jpg");
        ASSERT_FALSE(image);
        EXPECT_EQ(image.failure()->kind, FailureKind::Unsupported);
        EXPECT_EQ(image.failure()->reason, c.reason);
    }
}

// An orientation only in XMP is not applied, as most viewers show the file, and the pages
// carry XMP orientation 1, so that the viewers that honour it do not turn them either.
TEST_F(ImageKinds, AnOrientationOnlyInXmpTurnsNeitherThePagesNorTheirViewers)
{
    const vips::VImage stored = positionImage(300, 400);
    std::string outputs; // checked by exiftool at the end, in one run
    for (const char* name : {"in.jpg", "in.png", "in.tif"}) {
        const auto in = dir / name;
        if (std::string(name) == "in.jpg")
            writeJpeg(stored, in, {.hSampling = 1, .vSampling = 1, .quality = 100});
        else
            save(stored, in);
        ASSERT_EQ(run("exiftool -q -overwrite_original -XMP-tiff:Orientation#=6 " + quoted(in)).status, 0);
        // No other orientation: a TIFF's own tag says 1.
        const std::string orientations = run("exiftool -T -n -XMP-tiff:Orientation -IFD0:Orientation " + quoted(in)).output;
        ASSERT_TRUE(orientations == "6\t-" || orientations == "6\t1") << orientations;
        for (const char* format : {".jpg", ".png"}) {
            SCOPED_TRACE(std::string(name) + " to " + format);
            const auto page = dir / (std::string(name) + format);
            ASSERT_FALSE(convert(in, page, true));
            const vips::VImage result = load(page);
            ASSERT_EQ(result.width(), 150);
            ASSERT_EQ(result.height(), 400);
            EXPECT_LE(maxDifference(result, stored.crop(0, 0, 150, 400)), 4);
            outputs += " " + quoted(page);
        }
    }
    std::string upright;
    for (int i = 0; i < 6; ++i)
        upright += (i ? "\n" : "") + std::string("1");
    EXPECT_EQ(run("exiftool -T -n -XMP-tiff:Orientation" + outputs).output, upright);
}

// A 16- or 32-bit bitmap with colour masks, of positionImage's colours and an alpha that
// changes with x and y; methodSix puts four masks after a 40-byte header.
std::string maskedBitmap(const vips::VImage& image, int bpp, int headerSize, const std::uint32_t (&masks)[4],
                         bool methodSix = false, bool zeroAlpha = false)
{
    const int width = image.width();
    const int height = image.height();
    const auto field = [](std::uint32_t value, std::uint32_t mask) {
        int shift = 0;
        while (!(mask >> shift & 1))
            ++shift;
        return (value * (mask >> shift) / 255) << shift & mask;
    };
    std::string header = le(headerSize, 4) + le(width, 4) + le(height, 4) + le(1, 2) + le(bpp, 2) +
                         le(methodSix ? 6 : 3, 4) + le(0, 4) + le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4);
    std::string maskBytes;
    for (int i = 0; i < (headerSize == 40 && !methodSix ? 3 : 4); ++i)
        maskBytes += le(masks[i], 4);
    if (headerSize > 40) {
        header += maskBytes;
        maskBytes.clear();
        header.resize(std::size_t(headerSize), '\0');
    }
    const std::uint32_t rowBytes = (std::uint32_t(width) * bpp + 31) / 32 * 4;
    std::size_t size = 0;
    void* memory = image.write_to_memory(&size);
    const std::string rgba(static_cast<const char*>(memory), size);
    g_free(memory);
    std::string pixels;
    for (int y = height - 1; y >= 0; --y) {
        std::string line;
        for (int x = 0; x < width; ++x) {
            const auto p = [&](int band) { return std::uint32_t(std::uint8_t(rgba[4 * (std::size_t(y) * width + x) + band])); };
            const std::uint32_t alpha = zeroAlpha ? 0 : p(3);
            line += le(field(p(0), masks[0]) | field(p(1), masks[1]) | field(p(2), masks[2]) | field(alpha, masks[3]),
                       bpp / 8);
        }
        line.resize(rowBytes, '\0');
        pixels += line;
    }
    const std::uint32_t offset = 14 + std::uint32_t(header.size() + maskBytes.size());
    return "BM" + le(offset + std::uint32_t(pixels.size()), 4) + le(0, 4) + le(offset, 4) + header +
           maskBytes + pixels;
}

// An 8-bit bitmap of 11 colours whose palette holds `entries` of them and whose pixels start at
// `pixelsAt` bytes after the palette's start: with an OS/2 1.x header, or a Windows one that
// states no palette size.
std::string paletteBitmap(bool os2, int entries, int pixelsAt)
{
    const int width = 11;
    const int height = 3;
    std::string header = os2 ? le(12, 4) + le(width, 2) + le(height, 2) + le(1, 2) + le(8, 2)
                             : le(40, 4) + le(width, 4) + le(height, 4) + le(1, 2) + le(8, 2) +
                                   std::string(24, '\0');
    std::string palette;
    for (int i = 0; i < entries; ++i)
        palette += std::string{char(10 * i + 20), char(10 * i + 10), char(10 * i + 5)} +
                   (os2 ? "" : std::string(1, '\0'));
    palette.resize(std::size_t(pixelsAt), '\0');
    std::string pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 12; ++x)
            pixels += char(x < width ? x : 0);
    const std::uint32_t offset = 14 + std::uint32_t(header.size() + palette.size());
    return "BM" + le(offset + std::uint32_t(pixels.size()), 4) + le(0, 4) + le(offset, 4) + header +
           palette + pixels;
}

TEST_F(ImageKinds, BitmapsKeepTheirAlphaAndTheirPalettesStayApartFromThePixels)
{
    const vips::VImage xy = vips::VImage::xyz(37, 9);
    const vips::VImage rgba = positionImage(37, 9)
                                  .bandjoin((xy[0] * 6 + xy[1] * 3 + 1).cast(VIPS_FORMAT_UCHAR))
                                  .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const std::uint32_t argb8888[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    const std::uint32_t argb4444[4] = {0x0F00, 0x00F0, 0x000F, 0xF000};
    const struct {
        const char* name;
        std::string bytes;
        int bands;
        double tolerance; // 4-bit channels keep 16 levels
    } cases[] = {
        {"32 bits, version 4 header", maskedBitmap(rgba, 32, 108, argb8888), 4, 0},
        {"32 bits, version 5 header", maskedBitmap(rgba, 32, 124, argb8888), 4, 0},
        {"32 bits, version 3 header", maskedBitmap(rgba, 32, 56, argb8888), 4, 0},
        {"32 bits, four masks after a 40-byte header", maskedBitmap(rgba, 32, 40, argb8888, true), 4, 0},
        {"16 bits, 4444", maskedBitmap(rgba, 16, 108, argb4444), 4, 16},
        {"32 bits, an alpha mask but every alpha 0", maskedBitmap(rgba, 32, 124, argb8888, false, true), 3, 0},
        {"32 bits, 40-byte header with three masks", maskedBitmap(rgba, 32, 40, argb8888), 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir / "in.bmp", c.bytes);
        ASSERT_FALSE(convert(dir / "in.bmp", dir / "out.png"));
        const vips::VImage result = load(dir / "out.png");
        ASSERT_EQ(result.bands(), c.bands);
        EXPECT_LE(maxDifference(result, c.bands == 4 ? rgba : rgba.extract_band(0, vips::VImage::option()->set("n", 3))),
                  c.tolerance);
    }

    // Eleven colours, index x in column x.
    const vips::VImage xs = vips::VImage::xyz(11, 3)[0];
    const vips::VImage colours = (xs * 10 + 5).bandjoin(xs * 10 + 10).bandjoin(xs * 10 + 20).cast(VIPS_FORMAT_UCHAR);
    // An OS/2 1.x header cannot say how many colours its palette has: the pixel offset tells.
    writeBytes(dir / "os2.bmp", paletteBitmap(true, 11, 33));
    ASSERT_FALSE(convert(dir / "os2.bmp", dir / "out.png"));
    EXPECT_EQ(maxDifference(load(dir / "out.png"), colours), 0);
    // A Windows header without a palette size means 256 colours, which would run 980 bytes
    // into the pixels: which bytes are which cannot be told.
    writeBytes(dir / "overlap.bmp", paletteBitmap(false, 11, 44));
    imaging::ImageHandle overlap = imaging::loadImageFile(dir / "overlap.bmp");
    ASSERT_FALSE(overlap);
    EXPECT_EQ(overlap.failure()->kind, FailureKind::Damaged);
    EXPECT_NE(overlap.failure()->reason.find("palette"), std::string::npos) << overlap.failure()->reason;
}

TEST_F(ImageKinds, BrokenPngsSayWhatIsWrongAndImageSequencesGiveTheirFirstImage)
{
    save(positionImage(40, 30), dir / "good.png");
    const std::string good = readBytes(dir / "good.png");
    std::string depth = good;
    depth[24] = 3; // IHDR's bit depth: 3 is none of PNG's; its checksum follows the change
    depth.replace(29, 4, be(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(depth.data() + 12), 17)), 4));
    std::string crc = good;
    const std::size_t data = crc.find("IDAT") + 8;
    crc[data] = char(crc[data] ^ 0x55);
    const struct {
        const char* name;
        std::string bytes;
        const char* reasonPart; // libpng's words
    } cases[] = {
        {"bit depth", depth, "IHDR"},
        {"damaged image data", crc, "IDAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir / "bad.png", c.bytes);
        const auto failure = convert(dir / "bad.png", dir / "out.png");
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, FailureKind::Damaged);
        EXPECT_NE(failure->reason.find(c.reasonPart), std::string::npos) << failure->reason;
    }

    // Two frames, red then blue.
    vips::VImage::black(40, 30).new_from_image({250, 10, 10}).cast(VIPS_FORMAT_UCHAR).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)).write_to_file((dir / "1.png").c_str());
    vips::VImage::black(40, 30).new_from_image({10, 10, 250}).cast(VIPS_FORMAT_UCHAR).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)).write_to_file((dir / "2.png").c_str());
    ASSERT_EQ(run("avifenc -s 10 " + quoted(dir / "1.png") + " " + quoted(dir / "2.png") + " " +
                  quoted(dir / "frames.avifs")).status, 0);
    ASSERT_FALSE(convert(dir / "frames.avifs", dir / "first.png"));
    const auto first = load(dir / "first.png").getpoint(20, 15);
    EXPECT_NEAR(first[0], 250, 12);
    EXPECT_NEAR(first[2], 10, 12);
}

} // namespace
