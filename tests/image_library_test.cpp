/*
 * Runs the imaging library on real files in a temporary folder and judges the results by reading
 * them back with libvips, by parsing the bytes, or with the pngcheck and jpegtran programs. A
 * typical test writes a fixture, loads it into an ImageHandle, cuts, resizes, turns or reduces it,
 * then encodes and saves the result. Fixtures made by positionImage carry their position in the
 * pixel values, so a shifted or swapped cut changes the numbers. An operation reports trouble as
 * an optional Failure, so ASSERT_FALSE around a save or resize means that it succeeded. The handle
 * itself is true when loading worked and otherwise holds the failure. Helpers between the tests
 * build bitmaps, EXIF blocks, ICC segments and PNG chunks byte by byte, so that damage and odd
 * layouts can be placed exactly.
 */
#include "imaging/atomic_file.h"
#include "imaging/image_library.h"
#include "imaging/png_writer.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <libexif/exif-data.h>
#include <cstdlib>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace testing_images;
using imaging::FailureKind;

// Returns nothing on success. With lossless true the encoder may reuse the input's compressed data
// where the cut allows it; with false it has to encode decoded pixels at quality 100.
std::optional<imaging::Failure> saveJpeg(const std::filesystem::path& path,
                                         const imaging::ImageHandle& image, bool lossless = true)
{
    return written(path, imaging::encodeAsJpeg(image, {.quality = 100, .keepCompressedData = lossless}));
}

// Encoding makes the library decode the pixels, so the tests also call this to bring out damage
// that loading the header did not show.
std::optional<imaging::Failure> savePng(const std::filesystem::path& path, const imaging::ImageHandle& image)
{
    return written(path, imaging::encodeAsPng(image));
}

class ImageLibrary : public ::testing::Test {
protected:
    // Runs before each test, so one process may call initialise many times over.
    void SetUp() override { imaging::initialise("korvane-tests"); }
    TempDir dir;
};

TEST_F(ImageLibrary, CutTakesTheRectangleAndLeavesTheSourceAlone)
{
    save(positionImage(10, 6), dir / "p.png");
    // The rectangles touch every edge: {6, 0, 4, 6} ends at column 10, {3, 2, 7, 4} ends in the
    // bottom right corner, and {9, 5, 1, 1} is the last pixel alone.
    const imaging::Rect cases[] = {{0, 0, 4, 6}, {6, 0, 4, 6}, {3, 2, 7, 4}, {9, 5, 1, 1}, {2, 3, 5, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        // Loaded anew for each rectangle, so a cut that did change its source could not disturb
        // the next case.
        imaging::ImageHandle source = imaging::loadImageFile(dir / "p.png");
        ASSERT_TRUE(source);
        imaging::ImageHandle cut = imaging::cutImage(source, c);
        ASSERT_TRUE(cut);
        EXPECT_EQ(imaging::imageHeader(cut).width, c.width);
        EXPECT_EQ(imaging::imageHeader(cut).height, c.height);
        EXPECT_EQ(imaging::imageHeader(source).width, 10) << "source is unchanged";
        ASSERT_FALSE(savePng(dir / "cut.png", cut));
        const auto saved = load(dir / "cut.png");
        EXPECT_EQ(columnAt(saved, 0, 0), c.x);
        // Band 2 of the fixture holds the row plus one: a cut from row 2 must start with the value
        // 3.
        EXPECT_EQ(saved.getpoint(0, 0)[2], c.y + 1);
        // The last pixel fixes the far edge too: for {3, 2, 7, 4} it must come from column 3 + 7 -
        // 1 = 9.
        EXPECT_EQ(columnAt(saved, c.width - 1, c.height - 1), c.x + c.width - 1);
    }
}

TEST_F(ImageLibrary, LoadsTheFormatsScannersAndEditorsWrite)
{
    const auto original = positionImage(40, 30);
    for (const char* name : {"a.jpg", "a.png", "a.tif", "a.gif", "a.webp", "a.bmp"}) {
        SCOPED_TRACE(name);
        // BMP goes through ImageMagick's saver, as libvips has no BMP writer of its own.
        if (std::string(name) == "a.bmp")
            original.magicksave((dir / name).c_str(),
                                vips::VImage::option()->set("format", "bmp"));
        else
            save(original, dir / name);
        // Named without an extension: the content decides, not the name.
        std::filesystem::rename(dir / name, dir / "scan");
        imaging::ImageHandle image = imaging::loadImageFile(dir / "scan");
        ASSERT_TRUE(image) << image.failure()->reason;
        EXPECT_EQ(imaging::imageHeader(image).width, 40);
        EXPECT_EQ(imaging::imageHeader(image).height, 30);
        // libvips decodes lazily, so a right width and height prove only that the header was read.
        // Saving pulls every pixel through the decoder.
        EXPECT_FALSE(savePng(dir / "out.png", image));
    }
}

// A bitmap of `image` (8-bit RGB) as Windows or OS/2 programs write them.
std::string bitmap(const vips::VImage& image, int bpp, int headerSize, bool topDown)
{
    const int width = image.width();
    const int height = image.height();
    // Writes the low bytes of v, least significant first: le(300, 2) gives 2C 01. A negative
    // height passed as v wraps to its two's complement form, which is what a top-down bitmap
    // stores.
    const auto le = [](std::uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i)
            s += char(v >> (8 * i) & 0xFF);
        return s;
    };
    // Only depths up to 8 bits have a palette. It is an even grey ramp, so a pixel's index is also
    // its grey level at 8 bits, and at 1 bit the two entries are 0 and 255.
    std::string palette;
    if (bpp <= 8)
        for (int i = 0; i < (1 << bpp); ++i) {
            const int grey = i * 255 / ((1 << bpp) - 1);
            // The 12-byte header goes with 3-byte palette entries; the longer headers go with
            // 4-byte entries whose last byte is zero.
            palette += std::string(3, char(grey)) + (headerSize == 12 ? "" : std::string(1, '\0'));
        }
    // Rows are padded to a multiple of 4 bytes. At 37 pixels and 24 bits: (888 + 31) / 32 = 28
    // words, or 112 bytes for 111 bytes of pixels. At 1 bit the same width takes 8 bytes.
    const std::uint32_t rowBytes = (std::uint32_t(width) * bpp + 31) / 32 * 4;
    // Pixels follow the 14-byte file header, the info header and the palette: 14 + 40 + 0 = 54 for
    // a plain 24-bit file.
    const std::uint32_t offset = 14 + headerSize + std::uint32_t(palette.size());
    // The 12-byte header has 16-bit width and height and no room for a negative height, so topDown
    // matters only to the longer form.
    std::string header = headerSize == 12
                             ? le(12, 4) + le(width, 2) + le(height, 2) + le(1, 2) + le(bpp, 2)
                             : le(headerSize, 4) + le(width, 4) + le(topDown ? -height : height, 4) +
                                   le(1, 2) + le(bpp, 2) + le(0, 4) + le(rowBytes * height, 4) +
                                   le(11811, 4) + le(11811, 4) + le(0, 4) + le(0, 4);
    // The fields above fill 12 or 40 bytes. A 124-byte header gets zeros for the remaining 84.
    header.resize(headerSize, '\0');
    std::string pixels;
    for (int row = 0; row < height; ++row) {
        // Bottom-up files begin with the lowest row: of 9 rows, file row 0 is image row 8.
        const int y = topDown ? row : height - 1 - row;
        // Starting from zeros settles the row padding, the unused fourth byte of 32-bit pixels and
        // the black pixels of 1-bit rows, none of which the loop writes.
        std::string line(rowBytes, '\0');
        for (int x = 0; x < width; ++x) {
            const auto p = image.getpoint(x, y);
            const auto r = std::uint32_t(p[0]), g = std::uint32_t(p[1]), b = std::uint32_t(p[2]);
            // Colours are stored blue first. 16-bit pixels keep the top five bits of each channel,
            // red highest. At 1 bit the leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 =
            // 0x20 in byte 1.
            if (bpp == 24 || bpp == 32)
                line.replace(std::size_t(x) * (bpp / 8), 3, {char(b), char(g), char(r)});
            else if (bpp == 16)
                line.replace(std::size_t(x) * 2, 2, le((r >> 3) << 10 | (g >> 3) << 5 | b >> 3, 2));
            else if (bpp == 8)
                line[x] = char(r);
            else if (r > 127)
                line[x / 8] = char(line[x / 8] | 0x80 >> x % 8);
        }
        pixels += line;
    }
    // The 14-byte file header is the two letters, the total file size, four zero bytes and the
    // offset of the pixels. The total has to count the palette and the padding, which offset and
    // pixels already include.
    return "BM" + le(offset + std::uint32_t(pixels.size()), 4) + le(0, 4) + le(offset, 4) + header +
           palette + pixels;
}

TEST_F(ImageLibrary, ReadsBitmapsOfEveryDepthAndHeader)
{
    const vips::VImage colour = positionImage(37, 9);
    // Three equal bands, because bitmap reads red, green and blue from every pixel whatever the
    // depth.
    const vips::VImage grey = colour[2].bandjoin(colour[2]).bandjoin(colour[2]);
    // Only 0 and 255 remain, the two levels a 1-bit palette can give back, so that case can demand
    // an exact match.
    const vips::VImage blackWhite = (grey > 127).ifthenelse(255, 0).cast(VIPS_FORMAT_UCHAR);
    const struct {
        const char* name;
        // A reference to one of the images above, which therefore have to outlive the table.
        const vips::VImage& image;
        int bpp, headerSize;
        bool topDown;
        int bands;
        // Largest difference allowed per sample. Dropping the low three bits in the 16-bit case
        // can move a value by up to 7; the other depths store their samples whole and must match
        // exactly.
        double tolerance;
    } cases[] = {
        {"24 bits, bottom up", colour, 24, 40, false, 3, 0},
        {"24 bits, top down", colour, 24, 40, true, 3, 0},
        {"32 bits, version 5 header", colour, 32, 124, false, 3, 0},
        {"16 bits", colour, 16, 40, false, 3, 8},
        {"8-bit grey palette", grey, 8, 40, false, 1, 0},
        {"1 bit", blackWhite, 1, 40, false, 1, 0},
        {"OS/2 1.x header", colour, 24, 12, false, 3, 0},
        {"OS/2 1.x grey palette", grey, 8, 12, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir / "scan.bmp", bitmap(c.image, c.bpp, c.headerSize, c.topDown));
        imaging::ImageHandle image = imaging::loadImageFile(dir / "scan.bmp");
        ASSERT_TRUE(image) << image.failure()->reason;
        ASSERT_EQ(imaging::imageHeader(image).width, 37);
        ASSERT_FALSE(savePng(dir / "out.png", image));
        const vips::VImage result = load(dir / "out.png");
        // A palette of greys must come out as one grey band, not as RGB with three equal ones.
        ASSERT_EQ(result.bands(), c.bands);
        // The grey sources have three equal bands, so band 0 is enough to compare with a one-band
        // result.
        EXPECT_LE(maxDifference(result, c.bands == 1 ? c.image[0] : c.image), c.tolerance);
    }
    // Cut short: the header promises rows the file does not hold; or it declares no rows.
    const std::string whole = bitmap(colour, 24, 40, false);
    // 40 bytes are less than one 112-byte row, so the header and all rows but the last in the file
    // are whole.
    writeBytes(dir / "short.bmp", whole.substr(0, whole.size() - 40));
    std::string noRows = bitmap(colour, 24, 12, false);
    // With the 12-byte header the height is the two bytes at 14 + 4 + 2 = 20, after the header's
    // own size and the width. Zeroing both declares an image without rows.
    noRows[20] = noRows[21] = 0;
    writeBytes(dir / "empty.bmp", noRows);
    for (const char* name : {"short.bmp", "empty.bmp"}) {
        SCOPED_TRACE(name);
        imaging::ImageHandle cut = imaging::loadImageFile(dir / name);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.failure()->kind, FailureKind::Damaged);
    }
}

TEST_F(ImageLibrary, RefusesWhatIsNotAnImage)
{
    const auto image = positionImage(8, 8);
    // libvips can read these four formats itself, so refusing them has to be the imaging library's
    // own decision.
    save(image, dir / "matrix.mat");
    save(image, dir / "data.csv");
    save(image, dir / "raw.v");
    save(image, dir / "pixels.ppm");
    // The next two files have an image's name but no image content, the reverse of the
    // extensionless files that must load.
    writeBytes(dir / "empty.jpg", "");
    writeBytes(dir / "text.jpg", "hello, this is text\n");
    writeBytes(dir / "page.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");
    writeBytes(dir / "doc.pdf", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    writeBytes(dir / "print.ps", "%!PS-Adobe-3.0\nshowpage\n");
    // A big-endian TIFF starts with MM, a zero byte and 42. Looking at the two letters alone would
    // accept this text.
    writeBytes(dir / "memo.txt", "MM: text that starts like a big-endian TIFF, without its zero\n");
    std::filesystem::create_directory(dir / "folder.jpg");
    for (const char* name : {"matrix.mat", "data.csv", "raw.v", "pixels.ppm", "empty.jpg",
                             "text.jpg", "page.svg", "doc.pdf", "print.ps", "memo.txt", "folder.jpg"}) {
        SCOPED_TRACE(name);
        imaging::ImageHandle loaded = imaging::loadImageFile(dir / name);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.failure()->kind, FailureKind::NotAnImage);
        EXPECT_FALSE(loaded.failure()->reason.empty());
    }
    // A file that cannot be opened is a different kind of failure from one whose content is no
    // image, so callers can tell the two apart.
    imaging::ImageHandle missing = imaging::loadImageFile(dir / "missing.jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.failure()->kind, FailureKind::Unreadable);
}

TEST_F(ImageLibrary, AHugeDeclaredSizeFailsBeforeAnythingIsDecoded)
{
    writeBytes(dir / "huge.png", pngDeclaring(100000, 100000));
    imaging::ImageHandle image = imaging::loadImageFile(dir / "huge.png");
    ASSERT_FALSE(image);
    EXPECT_EQ(image.failure()->kind, FailureKind::SizeOutOfRange);
    // The reason must name the declared size, which ties the failure to the numbers in the header.
    EXPECT_NE(image.failure()->reason.find("100000 x 100000"), std::string::npos);
}

// Every way a JPEG's pixels are made: cut from the compressed data (with the standard Huffman
// tables or tables of its own), copied from it, decoded and encoded afresh, and decoded at
// reduced scale for a resize.
std::optional<imaging::Failure> convertEveryWay(const std::filesystem::path& in,
                                                const std::filesystem::path& out, int way)
{
    // A failure from loading and one from encoding are returned alike, because damage may show at
    // either step depending on the way. The caller only needs to know that the conversion did not
    // succeed.
    imaging::ImageHandle image = imaging::loadImageFile(in);
    if (!image)
        return image.failure();
    const auto [width, height] = imaging::imageHeader(image);
    // Ways 0, 1, 2 and 5 have their own cases; 3 and 4 share the default one. The fixtures used
    // here are 640 wide, so the half cuts begin at column 320, which is 20 blocks of 16.
    switch (way) {
    case 0: // a page cut on the block grid
        return saveJpeg(out, imaging::cutImage(image, {width / 2, 0, width / 2, height}));
    case 1: // the whole image copied
        return saveJpeg(out, image);
    case 2: // re-encoded
        return saveJpeg(out, imaging::cutImage(image, {0, 0, width / 2, height}), false);
    case 5: { // both pages cut in one read, with Huffman tables of their own
        const imaging::ImageHandle left = imaging::cutImage(image, {0, 0, width / 2, height});
        return written(out, imaging::encodeAsJpeg(imaging::cutImage(image, {width / 2, 0, width / 2, height}),
                                                  {.fitHuffmanTables = true}));
    }
    default: // resized at 50 % and 25 %, decoded at 1/2 and 1/4 scale
        // Way 3 halves 640 x 480 to 320 x 240 and way 4 quarters it to 160 x 120.
        const int divisor = way == 3 ? 2 : 4;
        if (auto failure = imaging::resizeImage(image, width / divisor, height / divisor))
            return failure;
        // A PNG even when the path ends in .jpg: the callers look only at the returned failure and
        // at whether the file exists.
        return savePng(out, image);
    }
}

TEST_F(ImageLibrary, DamagedFilesOfEveryFormatFailWithTheDecodersReason)
{
    save(positionImage(300, 200), dir / "good.tif");
    save(positionImage(300, 200), dir / "good.png");
    save(positionImage(300, 200), dir / "good.gif");
    const std::string tiff = readBytes(dir / "good.tif");
    const std::string png = readBytes(dir / "good.png");
    std::string gif = readBytes(dir / "good.gif");
    // The image data starts after the descriptor (0x2C) and its minimum code size byte.
    const std::size_t frame = gif.rfind('\x2C', gif.size() / 2);
    // The descriptor takes 10 bytes, the code size one and the first data block's length one,
    // which gives frame + 12. The last two bytes, the closing empty block and the trailer, stay as
    // they are, so the file still has its outer shape while the codes are garbage.
    for (std::size_t i = frame + 12; i < gif.size() - 2; ++i)
        gif[i] = char(0xFF);
    writeBytes(dir / "short.tif", tiff.substr(0, tiff.size() / 2)); // its directory is at the end
    // Ten bytes hold the 8-byte signature and two more, so the content is recognised as PNG but
    // its header cannot be read.
    writeBytes(dir / "short.png", png.substr(0, 10));
    writeBytes(dir / "broken.gif", gif);
    for (const char* name : {"short.tif", "short.png", "broken.gif"}) {
        SCOPED_TRACE(name);
        imaging::ImageHandle image = imaging::loadImageFile(dir / name);
        // Some damage is found while loading, some only when the pixels are decoded. If loading
        // succeeds, the failure is taken from saving instead, and either place is accepted.
        std::optional<imaging::Failure> failure = image.failure();
        if (image)
            failure = savePng(dir / "out.png", image);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, FailureKind::Damaged) << failure->reason;
        EXPECT_EQ(failure->reason.find("unknown error"), std::string::npos) << failure->reason;
        // Encoding has to fail before anything is put at the output path. The files share one
        // output name, so a leftover from one would also fail the next.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    }
}

TEST_F(ImageLibrary, ImagesThatWouldTakeTooMuchMemoryAreRefusedBeforeDecoding)
{
    // Many float bands in a small file: no scan has them, and decoded they would fill memory.
    vips::VImage::black(64, 64, vips::VImage::option()->set("bands", 1024))
        .cast(VIPS_FORMAT_FLOAT)
        .tiffsave((dir / "bands.tif").c_str(), vips::VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
    // A GIF whose screen is 60000 x 60000: a few bytes that decode to 14 GB.
    save(positionImage(4, 4), dir / "small.gif");
    std::string gif = readBytes(dir / "small.gif");
    const std::size_t frame = gif.rfind('\x2C'); // the image descriptor, after the screen's
    // Width and height stand together in two places: after the 6-byte signature for the screen,
    // and 5 bytes into the descriptor, past its marker, left and top. Changing both keeps the
    // frame as large as its screen.
    for (const std::size_t at : {std::size_t{6}, frame + 5}) {
        // 60000 is 0xEA60, stored low byte first. 60000 x 60000 pixels at 4 bytes each are 14.4
        // billion bytes.
        gif[at] = gif[at + 2] = char(0x60);
        gif[at + 1] = gif[at + 3] = char(0xEA);
    }
    writeBytes(dir / "screen.gif", gif);
    vips::VImage::black(8, 8).cast(VIPS_FORMAT_DOUBLE).tiffsave((dir / "double.tif").c_str());
    const struct {
        const char* name;
        FailureKind kind;
        // Only a part of the reason is compared, so the rest of the wording can change without
        // breaking the test.
        const char* reasonPart;
    } cases[] = {
        {"bands.tif", FailureKind::Unsupported, "1024 bands"},
        {"screen.gif", FailureKind::SizeOutOfRange, "limit of 2048 MiB"},
        {"double.tif", FailureKind::Unsupported, "unsupported image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        imaging::ImageHandle image = imaging::loadImageFile(dir / c.name);
        // These must already fail on loading, unlike damaged files, which may get as far as the
        // encoder.
        ASSERT_FALSE(image);
        EXPECT_EQ(image.failure()->kind, c.kind);
        EXPECT_NE(image.failure()->reason.find(c.reasonPart), std::string::npos) << image.failure()->reason;
    }
}

TEST_F(ImageLibrary, OddFolderEntriesAreSkippedWithoutBeingOpened)
{
    // Opening a pipe for reading waits until someone opens it for writing, and nobody does here. A
    // loader that opened it first would hang the test run rather than fail it.
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    // The link's own name and type look harmless, so the check has to look at what the link points
    // to.
    std::filesystem::create_symlink(dir / "pipe.jpg", dir / "link.jpg");
    for (const char* name : {"pipe.jpg", "link.jpg"}) {
        SCOPED_TRACE(name);
        imaging::ImageHandle image = imaging::loadImageFile(dir / name); // a read would block
        ASSERT_FALSE(image);
        EXPECT_EQ(image.failure()->kind, FailureKind::NotAnImage);
        EXPECT_EQ(image.failure()->reason, "not a regular file");
    }
    // Reading this device never reaches an end, so it too has to be turned away by its type.
    imaging::ImageHandle device = imaging::loadImageFile("/dev/zero");
    ASSERT_FALSE(device);
    EXPECT_EQ(device.failure()->reason, "not a regular file");
}

TEST_F(ImageLibrary, CorruptJpegDataFailsInEveryPathAndAtEveryScale)
{
    writeJpeg(positionImage(640, 480), dir / "good.jpg", {});
    const std::string good = readBytes(dir / "good.jpg");
    // The start-of-scan marker. Headers and tables lie before it and coded data after it, so the
    // changes below are placed relative to it or to the end of the file.
    const std::size_t scan = good.find("\xFF\xDA");
    // The ways libjpeg reports damage, which it only warns about: a file cut short, entropy-coded
    // data that ends early, a run of garbage, and stray bytes before the end marker. (Not every
    // changed byte is detectable: some still decode as valid, different data.)
    std::vector<std::pair<std::string, std::string>> damaged;
    // Two thirds keep the headers and the first part of the coded data: the image opens with its
    // full size and runs out of data later.
    damaged.emplace_back("truncated", good.substr(0, good.size() * 2 / 3));
    std::string zeroed = good;
    // With three components the scan header is 14 bytes long, so 20 past the marker is already
    // coded data. The byte chosen lies about a tenth of the way in, leaving most of the image
    // after the damage.
    zeroed[scan + 20 + (good.size() - scan - 40) / 10] = 0;
    damaged.emplace_back("zeroed byte", zeroed);
    std::string garbage = good;
    // The run repeats FF FE FD FC FB FA F9. An FF followed by FE is not a stuffed FF 00 pair, so
    // the decoder meets marker bytes in the middle of the coded data.
    for (std::size_t i = garbage.size() / 2; i < garbage.size() / 2 + 400; ++i)
        garbage[i] = char(0xFF - i % 7);
    damaged.emplace_back("garbage", garbage);
    std::string extraneous = good;
    // The last two bytes are the end-of-image marker, so the letters land right before it, after
    // all the coded data.
    extraneous.insert(extraneous.size() - 2, "abc");
    damaged.emplace_back("extraneous bytes", extraneous);
    for (const auto& [what, bytes] : damaged) {
        writeBytes(dir / "bad.jpg", bytes);
        // Each way reads the coded data by its own route, so each has to notice the damage by
        // itself. Six is the number of ways convertEveryWay knows.
        for (int way = 0; way < 6; ++way) {
            SCOPED_TRACE(what + ", way " + std::to_string(way));
            const auto failure = convertEveryWay(dir / "bad.jpg", dir / "out.jpg", way);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind, FailureKind::Damaged) << failure->reason;
            EXPECT_NE(failure->reason.find("JPEG"), std::string::npos) << failure->reason;
            EXPECT_FALSE(std::filesystem::exists(dir / "out.jpg"));
        }
    }
    // The undamaged file shows that the failures above come from the damage and not from the ways
    // themselves. It has to come last, because it leaves an out.jpg behind and the loop above
    // requires that none exists.
    for (int way = 0; way < 6; ++way)
        EXPECT_FALSE(convertEveryWay(dir / "good.jpg", dir / "out.jpg", way)) << "way " << way;
}

TEST_F(ImageLibrary, PagesOnTheBlockGridAreCutFromTheCompressedData)
{
    const struct {
        const char* name;
        int bands;
        JpegLayout layout;
    } cases[] = {
        {"4:4:4", 3, {.hSampling = 1, .vSampling = 1}},
        {"4:2:0", 3, {.hSampling = 2, .vSampling = 2}},
        {"4:2:2", 3, {.hSampling = 2, .vSampling = 1}},
        {"grey", 1, {}},
        {"progressive 4:2:0", 3, {.progressive = true}},
    };
    // 480 wide: the right page starts at column 240, a multiple of 16 and of 8.
    const vips::VImage spread = positionImage(480, 96);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The grey case writes only band 2, giving a JPEG with a single component.
        writeJpeg(c.bands == 1 ? spread[2] : spread, dir / "in.jpg", c.layout);
        const std::string input = readBytes(dir / "in.jpg");
        // Decoded by libvips before any cutting, as the reference for both pages.
        const vips::VImage decoded = load(dir / "in.jpg");
        imaging::ImageHandle image = imaging::loadImageFile(dir / "in.jpg");
        ASSERT_TRUE(image);
        const imaging::ImageHandle left = imaging::cutImage(image, {0, 0, 240, 96});
        const imaging::ImageHandle right = imaging::cutImage(image, {240, 0, 240, 96});
        ASSERT_FALSE(saveJpeg(dir / "left.jpg", left));
        ASSERT_FALSE(saveJpeg(dir / "right.jpg", right));

        std::size_t pageBytes = 0;
        for (const auto& [page, x] : {std::pair{"left.jpg", 0}, {"right.jpg", 240}}) {
            SCOPED_TRACE(page);
            const std::string bytes = readBytes(dir / page);
            pageBytes += bytes.size();
            const auto structure = jpegStructure(bytes);
            // A fresh encoding at quality 100 would have tables of its own. The input's tables and
            // sampling in the page show that its coefficients were carried over.
            EXPECT_EQ(structure.quantisationTables, jpegStructure(input).quantisationTables);
            EXPECT_EQ(structure.sampling, jpegStructure(input).sampling);
            EXPECT_EQ(structure.progressive, c.layout.progressive);
            const vips::VImage result = load(dir / page);
            ASSERT_EQ(result.width(), 240);
            ASSERT_EQ(result.height(), 96);
            // Chroma upsampling has no neighbour across the cut: that one column may differ.
            const int skip = x == 0 ? 0 : 1;
            // Both comparisons are 239 columns wide and leave out the one beside the cut. On the
            // left page that is its last column, 239; on the right page it is its first, so page
            // columns 1 to 239 are held against input columns 241 to 479. The rest must match bit
            // for bit.
            EXPECT_EQ(maxDifference(result.crop(skip, 0, 239, 96), decoded.crop(x + skip, 0, 239, 96)), 0);
        }
        // The pages hold the input's coefficients, not a new encoding at quality 100; each
        // has its own tables, about 600 bytes.
        EXPECT_LT(pageBytes, input.size() + 1300);
    }
}

TEST_F(ImageLibrary, OtherwiseTheDecodedImageIsEncodedAtQuality100WithoutSubsampling)
{
    const vips::VImage spread = positionImage(482, 96);
    writeJpeg(spread, dir / "unaligned.jpg", {}); // the right page would start at column 241
    // Four 8-bit bands stand in for CMYK, with half of band 0 as the fourth.
    vips::VImage cmyk = spread.bandjoin(spread[0] / 2).cast(VIPS_FORMAT_UCHAR);
    writeJpeg(cmyk, dir / "cmyk.jpg", {});
    // 480 wide puts the middle at column 240, on the block grid, so this file could be cut from
    // its compressed data. Only the lossless flag set to false in the table forces it through the
    // encoder.
    writeJpeg(spread.crop(0, 0, 480, 96), dir / "aligned.jpg", {});
    const struct {
        const char* name;
        bool lossless;
        std::size_t components;
    } cases[] = {{"unaligned.jpg", true, 3}, {"cmyk.jpg", true, 4}, {"aligned.jpg", false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vips::VImage decoded = load(dir / c.name);
        imaging::ImageHandle image = imaging::loadImageFile(dir / c.name);
        ASSERT_TRUE(image);
        const int half = imaging::imageHeader(image).width / 2;
        const imaging::ImageHandle left = imaging::cutImage(image, {0, 0, half, 96});
        // The right page is counted from the right edge. With these even widths it starts where
        // the left one ends: 482 - 241 = 241.
        const imaging::ImageHandle right = imaging::cutImage(image, {decoded.width() - half, 0, half, 96});
        ASSERT_FALSE(saveJpeg(dir / "left.jpg", left, c.lossless));
        ASSERT_FALSE(saveJpeg(dir / "right.jpg", right, c.lossless));
        for (const auto& [page, x] : {std::pair{"left.jpg", 0}, {"right.jpg", decoded.width() - half}}) {
            SCOPED_TRACE(page);
            const auto structure = jpegStructure(readBytes(dir / page));
            // Quality 100 means that every quantisation step is 1, so only rounding is lost.
            EXPECT_TRUE(structure.allTablesOne);
            // One {1, 1} pair per component means that colour is kept at full resolution. The
            // extra parentheses keep the macro from splitting the expression at its commas.
            EXPECT_EQ(structure.sampling, (std::vector<std::pair<int, int>>(c.components, {1, 1})));
            const vips::VImage result = load(dir / page);
            EXPECT_EQ(result.bands(), decoded.bands());
            // Three levels leave room for the rounding of the colour conversion and the transform,
            // which cannot be avoided once pixels are encoded again.
            EXPECT_LE(maxDifference(result, decoded.crop(x, 0, half, 96)), 3);
        }
    }
}

TEST_F(ImageLibrary, ResizeGivesTheExactSizeAndScalesTheResolution)
{
    // Red rises from left to right and green from top to bottom, so scaling shows as a
    // smaller ramp and any crop or shift as a ramp that starts or ends in the wrong place.
    const vips::VImage xy = vips::VImage::xyz(1001, 1501);
    // Red is 0 in column 0 and 255 in column 1000, and green does the same over rows 0 to 1500.
    // libvips counts resolution in pixels per millimetre, hence 300 / 25.4 for 300 dpi.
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
        imaging::ImageHandle image = imaging::loadImageFile(dir / name);
        ASSERT_TRUE(image);
        // The two factors differ slightly, 500 / 1001 and 750 / 1501, so one shared scale factor
        // would not do for both sides: the requested size has to be met exactly.
        ASSERT_FALSE(imaging::resizeImage(image, 500, 750));
        ASSERT_FALSE(savePng(dir / "out.png", image));
        const auto result = load(dir / "out.png");
        EXPECT_EQ(result.width(), 500);
        EXPECT_EQ(result.height(), 750);
        // Fewer pixels over the same paper lower the resolution: 300 * 500 / 1001 is about 149.85
        // dpi across, and about 149.90 down.
        EXPECT_NEAR(result.xres() * 25.4, 300.0 * 500 / 1001, 0.05);
        EXPECT_NEAR(result.yres() * 25.4, 300.0 * 750 / 1501, 0.05);
        for (const auto [x, y] : {std::pair{0, 0}, {250, 375}, {499, 749}}) {
            const auto pixel = result.getpoint(x, y);
            // The ramp must still reach from 0 to 255 over the new width. Column 250 should hold
            // about 127.8 and column 499 exactly 255, give or take 4 for filtering.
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
    // The identity image is 256 pixels wide and one high with the value v in column v, so reading
    // column v later shows what became of that level.
    save(ramp, dir / "rgb.png");
    save(vips::VImage::identity(), dir / "grey.png");

    // Scales v to the given number of bits with rounding, then widens it to 8 bits by repeating
    // its top bits below. With 5 bits, v = 5 gives 0.61, rounded to 1, and 1 << 3 is 8, whereas
    // cutting off the low bits would give 0. With 6 bits, v = 100 gives 25, then 100 | 1 = 101.
    auto expected = [](int v, int bits) {
        const int q = static_cast<int>(std::lround(v * ((1 << bits) - 1) / 255.0));
        return (q << (8 - bits)) | (q >> (2 * bits - 8));
    };
    imaging::ImageHandle rgb = imaging::loadImageFile(dir / "rgb.png");
    ASSERT_FALSE(imaging::reduceTo16Bit(rgb));
    ASSERT_FALSE(savePng(dir / "rgb16.png", rgb));
    imaging::ImageHandle grey = imaging::loadImageFile(dir / "grey.png");
    ASSERT_FALSE(imaging::reduceTo16Bit(grey));
    ASSERT_FALSE(savePng(dir / "grey16.png", grey));

    const auto rgbOut = load(dir / "rgb16.png");
    const auto greyOut = load(dir / "grey16.png");
    // The reduction limits the levels but keeps 8-bit samples, so the file is an ordinary 8-bit
    // PNG.
    ASSERT_EQ(rgbOut.format(), VIPS_FORMAT_UCHAR);
    ASSERT_EQ(greyOut.bands(), 1) << "grey stays grey";
    for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        const auto pixel = rgbOut.getpoint(v, 0);
        // Red and blue keep 5 bits and green 6, which makes 16. A grey image has one channel, and
        // it follows the 6-bit rule.
        EXPECT_EQ(pixel[0], expected(v, 5));
        EXPECT_EQ(pixel[1], expected(v, 6));
        EXPECT_EQ(pixel[2], expected(v, 5));
        EXPECT_EQ(greyOut.getpoint(v, 0)[0], expected(v, 6));
    }
    // Repeating the top bits keeps black and white exact: 31 becomes 248 | 7 = 255 and 63 becomes
    // 252 | 3 = 255. Filling with zeros would turn white into 248 or 252.
    EXPECT_EQ(rgbOut.getpoint(0, 0), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(rgbOut.getpoint(255, 0), (std::vector<double>{255, 255, 255}));
}

// An EXIF block holding a thumbnail, an orientation and a resolution of 600 dpi, as cameras and
// some scanners write it.
std::string exifBlock(const std::string& thumbnail, int orientation)
{
    ExifData* exif = exif_data_new();
    // Allocated with malloc because the ExifData takes the buffer over and releases it with free
    // in exif_data_unref.
    exif->data = static_cast<unsigned char*>(malloc(thumbnail.size()));
    memcpy(exif->data, thumbnail.data(), thumbnail.size());
    exif->size = static_cast<unsigned int>(thumbnail.size());
    // Entry values are stored as raw bytes in the block's byte order, so the setters below need
    // it.
    const ExifByteOrder order = exif_data_get_byte_order(exif);
    for (const ExifTag tag : {EXIF_TAG_X_RESOLUTION, EXIF_TAG_ORIENTATION}) {
        ExifEntry* entry = exif_entry_new();
        // The entry must belong to a directory before it is initialised: exif_entry_initialize
        // finds the byte order through the parent and does nothing without one.
        exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
        exif_entry_initialize(entry, tag);
        if (tag == EXIF_TAG_X_RESOLUTION)
            exif_set_rational(entry->data, order, {600, 1});
        else
            exif_set_short(entry->data, order, static_cast<ExifShort>(orientation));
        // The directory keeps its own reference, so this drops only the one from exif_entry_new.
        exif_entry_unref(entry);
    }
    unsigned char* saved = nullptr;
    unsigned int length = 0;
    // Allocates the serialised block and hands it to the caller, who copies it into the string and
    // frees it below.
    exif_data_save_data(exif, &saved, &length);
    exif_data_unref(exif);
    std::string block(reinterpret_cast<char*>(saved), length); // starts "Exif\0\0"
    free(saved);
    return block;
}

// Reads the orientation tag from a block in the form exifBlock returns. A block without the tag
// counts as 1, the normal position, so a page passes whether its tag was reset or removed.
int orientationIn(const std::string& exif)
{
    ExifData* data = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(exif.data()),
                                             static_cast<unsigned>(exif.size()));
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    const int orientation = entry ? exif_get_short(entry->data, exif_data_get_byte_order(data)) : 1;
    exif_data_unref(data);
    return orientation;
}

// ICC profile segments, split into 65519-byte chunks as the format requires.
std::string iccSegments(const std::string& profile)
{
    std::string segments;
    // A segment's 16-bit length can be 65535 and counts its own 2 bytes. The 12-byte identifier
    // and the two numbering bytes leave 65535 - 2 - 14 = 65519 for the profile.
    const std::size_t chunk = 65519;
    // Rounds up: 100000 bytes need 2 segments, of 65519 and 34481 bytes.
    const std::size_t count = (profile.size() + chunk - 1) / chunk;
    // Segments are numbered from 1 and each repeats the total, both in a single byte, so at most
    // 255 can be described. The explicit length 12 keeps the identifier's closing zero byte in the
    // string.
    for (std::size_t i = 0; i < count; ++i)
        segments += jpegSegment(0xE2, std::string("ICC_PROFILE\0", 12) + char(i + 1) + char(count) +
                                          profile.substr(i * chunk, chunk));
    return segments;
}

TEST_F(ImageLibrary, ResultsKeepTheMetadataButNotTheExifThumbnail)
{
    writeJpeg(positionImage(64, 48), dir / "thumb.jpg", {});
    // Bytes from the end of the thumbnail's coded data (its tables are the same in every JPEG).
    const std::string thumbnailFile = readBytes(dir / "thumb.jpg");
    // Taking 48 bytes from 50 before the end leaves out the end-of-image marker, which any JPEG
    // has and which would say nothing about the thumbnail.
    const std::string thumbnailMark = thumbnailFile.substr(thumbnailFile.size() - 50, 48);
    // A profile larger than one segment holds, so it is split and must be put back together.
    std::string profile(100000, '\0');
    // The values run from 1 to 251 and repeat every 251 bytes, which does not divide the chunk
    // size, so swapped or missing chunks change the profile.
    for (std::size_t i = 0; i < profile.size(); ++i)
        profile[i] = char(i * 7 % 251 + 1);
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>page scan</x:xmpmeta>";
    writeJpeg(positionImage(480, 96), dir / "scan.jpg", {.dpi = 600},
              jpegSegment(0xE1, exifBlock(thumbnailFile, 1)) +
                  jpegSegment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmp) +
                  iccSegments(profile));
    ASSERT_NE(readBytes(dir / "scan.jpg").find(thumbnailMark), std::string::npos)
        << "the fixture carries its thumbnail";

    // The cut starts at column 240, on the block grid, so the same rectangle can take either route
    // and the metadata has to be the same for both.
    for (const bool lossless : {true, false}) {
        SCOPED_TRACE(lossless ? "cut from the compressed data" : "encoded afresh");
        imaging::ImageHandle image = imaging::loadImageFile(dir / "scan.jpg");
        imaging::ImageHandle half = imaging::cutImage(image, {240, 0, 240, 96});
        ASSERT_FALSE(saveJpeg(dir / "half.jpg", half, lossless));
        const std::string bytes = readBytes(dir / "half.jpg");
        const auto structure = jpegStructure(bytes);
        // Unit 1 means dots per inch, so the 600 on the next line is in dpi.
        EXPECT_EQ(structure.densityUnit, 1);
        EXPECT_EQ(structure.xDensity, 600);
        EXPECT_EQ(structure.icc, profile);
        EXPECT_EQ(structure.iccChunks, 2);
        EXPECT_EQ(structure.xmp, xmp);
        // The thumbnail has to go without taking the whole EXIF block with it.
        ASSERT_FALSE(structure.exif.empty());
        EXPECT_EQ(bytes.find(thumbnailMark), std::string::npos) << "thumbnail of the whole spread dropped";
        EXPECT_EQ(load(dir / "half.jpg").get_int("orientation"), 1);
    }

    // PNG keeps the resolution and leaves the thumbnail too.
    imaging::ImageHandle image = imaging::loadImageFile(dir / "scan.jpg");
    ASSERT_FALSE(savePng(dir / "half.png", imaging::cutImage(image, {0, 0, 240, 96})));
    const auto png = load(dir / "half.png");
    // PNG stores whole pixels per metre, so 600 dpi comes back slightly rounded.
    EXPECT_NEAR(png.xres() * 25.4, 600, 0.5);
    EXPECT_EQ(readBytes(dir / "half.png").find(thumbnailMark), std::string::npos);
}

// The chunk types of a PNG file, in order.
std::vector<std::string> pngChunkTypes(const std::string& png)
{
    std::vector<std::string> types;
    // Skips the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte
    // checksum, hence the step of 12 + length: a 13-byte IHDR at 8 is followed by the next chunk
    // at 33. The loop stops when no full length and type are left.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        std::uint32_t length = 0;
        // The length is big-endian. The cast to an unsigned byte matters: a char above 127 may be
        // negative and would set all the higher bits.
        for (int i = 0; i < 4; ++i)
            length = length << 8 | std::uint8_t(png[at + i]);
        types.push_back(png.substr(at + 4, 4));
        at += 12 + length;
    }
    return types;
}

// png with a chunk added before its image data; the checksum is PNG's CRC-32.
std::string withChunk(std::string png, const std::string& type, const std::string& data)
{
    // The checksum covers type and data but not the length, so those two are joined first and the
    // length is put in front afterwards.
    std::string chunk = type + data;
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char byte : chunk) {
        crc ^= std::uint8_t(byte);
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFF;
    std::string framed;
    for (const std::uint32_t value : {std::uint32_t(data.size())})
        for (int shift = 24; shift >= 0; shift -= 8)
            framed += char(value >> shift & 0xFF);
    framed += chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        framed += char(crc >> shift & 0xFF);
    // find gives the position of the type, which the chunk's length precedes by 4 bytes. Inserting
    // between the two would break the image data chunk.
    png.insert(png.find("IDAT") - 4, framed);
    return png;
}

// An image of the kind: grey from the column, alpha from the row, 16-bit samples whose low
// byte differs from their high byte, so a lost band, byte or bit shows.
vips::VImage pngKind(int bands, bool deep)
{
    const vips::VImage rgb = positionImage(64, 48);
    // One or two bands means grey, taken from band 0; three or four means the full RGB image. The
    // even counts then get an alpha band.
    vips::VImage image = bands <= 2 ? rgb.extract_band(0) : rgb;
    if (bands == 2 || bands == 4)
        image = image.bandjoin(rgb.extract_band(2));
    // The low byte is 255 minus the high one: 10 becomes 10 * 256 + 245 = 2805, or 0x0AF5.
    // Swapping the bytes, or keeping only the high one, gives another number.
    if (deep)
        image = (image * 256 + (255 - image)).cast(VIPS_FORMAT_USHORT);
    // Tells libvips how to take the bands: whether the colour is grey or RGB, and whether white is
    // 255 or 65535.
    const VipsInterpretation interpretation =
        bands <= 2 ? (deep ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                   : (deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    return image.copy(vips::VImage::option()->set("interpretation", interpretation));
}

TEST_F(ImageLibrary, PngPagesKeepEveryKindOfPixelAndTheMetadataExactly)
{
    VipsBlob* srgb = vips::VImage::profile_load("srgb");
    std::size_t profileSize = 0;
    const void* profileData = vips_blob_get(srgb, &profileSize);
    // Copied into a string because the blob is released on the next line and its data goes with
    // it.
    const std::string profile(static_cast<const char*>(profileData), profileSize);
    vips_area_unref(VIPS_AREA(srgb));
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>page scan</x:xmpmeta>";
    // The first six bytes, the letters Exif and two zeros, belong to the JPEG segment. A PNG chunk
    // starts with the data after them, so they are cut off when the chunk is added.
    const std::string exif = exifBlock("", 1);

    struct Kind {
        const char* name;
        int bands;
        bool deep;
        bool palette;
    };
    const Kind kinds[] = {
        {"grey", 1, false, false},      {"grey and alpha", 2, false, false},
        {"RGB", 3, false, false},       {"RGBA", 4, false, false},
        {"16-bit grey", 1, true, false}, {"16-bit grey and alpha", 2, true, false},
        {"16-bit RGB", 3, true, false}, {"16-bit RGBA", 4, true, false},
        {"palette", 3, false, true},    {"palette with transparency", 4, false, true},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        vips::VImage image = pngKind(kind.bands, kind.deep);
        vips_image_set_blob_copy(image.get_image(), "icc-profile-data", profile.data(), profile.size());
        vips_image_set_blob_copy(image.get_image(), "xmp-data", xmp.data(), xmp.size());
        // The two axes get different resolutions, 300 and 150 dpi, so a swap or a copy of one to
        // the other shows.
        image = image.copy(vips::VImage::option()->set("xres", 300 / 25.4)->set("yres", 150 / 25.4));
        image.pngsave((dir / "in.png").c_str(), vips::VImage::option()->set("palette", kind.palette));
        // The EXIF block as an eXIf chunk, which libpng would write twice.
        writeBytes(dir / "in.png", withChunk(readBytes(dir / "in.png"), "eXIf", exif.substr(6)));
        // The reference is the file read back, not the image in memory, because saving with a
        // palette may already have changed the colours.
        const vips::VImage input = load(dir / "in.png");
        ASSERT_EQ(input.bands(), kind.bands);

        imaging::ImageHandle source = imaging::loadImageFile(dir / "in.png");
        ASSERT_TRUE(source) << source.failure()->reason;
        ASSERT_FALSE(savePng(dir / "page.png", imaging::cutImage(source, {32, 0, 32, 48})));

        const std::string bytes = readBytes(dir / "page.png");
        // pngcheck must be installed: the shell also returns a nonzero status when it cannot find
        // the program. It checks structure and checksums, which a tolerant decoder may let pass.
        EXPECT_EQ(std::system(("pngcheck -q '" + (dir / "page.png").string() + "' >/dev/null").c_str()), 0);
        const std::vector<std::string> chunks = pngChunkTypes(bytes);
        const auto firstData = std::find(chunks.begin(), chunks.end(), "IDAT");
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "eXIf"), 1);
        EXPECT_EQ(std::count(chunks.begin(), firstData, "eXIf"), 1) << "before the image data";
        // Palette input is expanded to its full colours, so no page has a palette chunk.
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "PLTE"), 0);

        const vips::VImage page = load(dir / "page.png");
        EXPECT_EQ(page.format(), kind.deep ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
        ASSERT_EQ(page.bands(), kind.bands);
        ASSERT_EQ(page.width(), 32);
        EXPECT_EQ(maxDifference(page, input.extract_area(32, 0, 32, 48)), 0);
        EXPECT_NEAR(page.xres() * 25.4, 300, 0.05);
        EXPECT_NEAR(page.yres() * 25.4, 150, 0.05);
        std::size_t length = 0;
        // libvips writes an RGB profile with colour pixels only.
        if (kind.bands >= 3) {
            ASSERT_EQ(page.get_typeof("icc-profile-data"), VIPS_TYPE_BLOB);
            const void* icc = page.get_blob("icc-profile-data", &length);
            EXPECT_EQ(std::string(static_cast<const char*>(icc), length), profile);
        }
        const void* xmpOut = page.get_blob("xmp-data", &length);
        EXPECT_EQ(std::string(static_cast<const char*>(xmpOut), length), xmp);
        // libvips read the EXIF block, which tells the page's resolution: "299999/1000 (299.999, …".
        ASSERT_NE(page.get_typeof("exif-ifd0-XResolution"), 0u);
        // exifBlock wrote 600 dpi while the image's resolution is 300, so the value read back has
        // to be the page's. In the text shown above the number wanted follows the parenthesis, and
        // stod stops at the comma after it.
        const std::string exifResolution = page.get_string("exif-ifd0-XResolution");
        EXPECT_NEAR(std::stod(exifResolution.substr(exifResolution.find('(') + 1)), 300, 0.05);
    }
}

TEST_F(ImageLibrary, PngTooLargeToDeflateWholeIsDeflatedRowByRowToTheSamePixels)
{
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16-bit RGBA" : "grey");
        // copy_memory puts all pixels into one block, so data() can be used as rows at a fixed
        // distance. PngPixels only points into it, so image has to stay alive while encodePng
        // runs.
        const vips::VImage image = pngKind(deep ? 4 : 1, deep).copy_memory();
        const imaging::PngPixels pixels{static_cast<const unsigned char*>(image.data()), image.width(),
                                        image.height(), VIPS_IMAGE_SIZEOF_LINE(image.get_image()),
                                        image.bands(), deep ? 16 : 8};
        // A limit of 0 bytes is below any image and forces the row by row path. 1 MiB is above
        // both images, the larger being 64 * 48 * 8 = 24576 bytes, so they are deflated whole.
        for (const std::size_t wholeImageBytes : {std::size_t(0), std::size_t(1) << 20}) {
            writeBytes(dir / "out.png", imaging::encodePng(pixels, {}, wholeImageBytes));
            EXPECT_EQ(std::system(("pngcheck -q '" + (dir / "out.png").string() + "' >/dev/null").c_str()), 0);
            EXPECT_EQ(maxDifference(load(dir / "out.png"), image), 0);
        }
    }
}

TEST_F(ImageLibrary, ImagesAreCutAndSizedAsViewersShowThem)
{
    // Stored 300 wide and 400 high; turned by the orientation it is shown 400 x 300.
    const vips::VImage stored = positionImage(300, 400);
    // 6 and 8 are quarter turns in opposite directions, so turning the wrong way fails for at
    // least one of them.
    for (const int orientation : {6, 8}) {
        SCOPED_TRACE(orientation);
        const std::string exif = exifBlock("", orientation);
        writeJpeg(stored, dir / "photo.jpg", {}, jpegSegment(0xE1, exif));
        // The reference: libvips turns the decoded pixels as the orientation tag says.
        const vips::VImage shown = load(dir / "photo.jpg").autorot();
        ASSERT_EQ(shown.width(), 400);

        imaging::ImageHandle image = imaging::loadImageFile(dir / "photo.jpg");
        ASSERT_TRUE(image);
        EXPECT_EQ(imaging::imageHeader(image).width, 400);
        EXPECT_EQ(imaging::imageHeader(image).height, 300);
        // The rectangle is given in the turned picture: 300 rows would fit the stored image too,
        // but a 200 x 300 cut from there shows other content.
        ASSERT_FALSE(saveJpeg(dir / "left.jpg", imaging::cutImage(image, {0, 0, 200, 300})));
        const std::string page = readBytes(dir / "left.jpg");
        EXPECT_EQ(orientationIn(jpegStructure(page).exif), 1) << "nothing turns the page again";
        const vips::VImage left = load(dir / "left.jpg");
        ASSERT_EQ(left.width(), 200);
        ASSERT_EQ(left.height(), 300);
        EXPECT_LE(maxDifference(left, shown.crop(0, 0, 200, 300)), 4);

        // The cut above left image whole, so this scales the full 400 x 300 to a quarter on each
        // side.
        ASSERT_FALSE(imaging::resizeImage(image, 100, 75));
        ASSERT_FALSE(saveJpeg(dir / "small.jpg", image));
        const vips::VImage small = load(dir / "small.jpg");
        EXPECT_EQ(small.width(), 100);
        EXPECT_EQ(small.height(), 75);
        EXPECT_EQ(orientationIn(jpegStructure(readBytes(dir / "small.jpg")).exif), 1);
        EXPECT_LE(maxDifference(small, shown.resize(0.25)), 24) << "the same picture, smaller";
    }
}

TEST_F(ImageLibrary, ALosslessCutColumnOnlyWhereBothPagesCanBeCutFromTheCompressedData)
{
    writeJpeg(positionImage(24, 16), dir / "narrow.jpg", {});
    // 12 columns are less than one 16-pixel block, so there is no block edge inside the image to
    // cut at.
    writeJpeg(positionImage(12, 16), dir / "block.jpg", {});
    const vips::VImage spread = positionImage(1001, 16);
    writeJpeg(spread.bandjoin(spread[0]).cast(VIPS_FORMAT_UCHAR), dir / "cmyk.jpg", {});
    save(spread, dir / "spread.png");
    writeJpeg(spread, dir / "turned.jpg", {}, jpegSegment(0xE1, exifBlock("", 6)));
    writeJpeg(spread, dir / "spread.jpg", {});

    // 24 wide in 16-pixel blocks: 16 is 4 from the middle, 0 is no cut.
    EXPECT_EQ(imaging::losslessCutColumn(imaging::loadImageFile(dir / "narrow.jpg")), 16);
    for (const char* name : {"block.jpg", "cmyk.jpg", "spread.png", "turned.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(imaging::losslessCutColumn(imaging::loadImageFile(dir / name)), std::nullopt);
    }
    imaging::ImageHandle resized = imaging::loadImageFile(dir / "spread.jpg");
    // The middle is 500.5. Of the neighbouring multiples of 16, 496 is 4.5 away and 512 is 11.5.
    EXPECT_EQ(imaging::losslessCutColumn(resized), 496);
    // A cut image gets no column, even though its source would.
    EXPECT_EQ(imaging::losslessCutColumn(imaging::cutImage(resized, {0, 0, 500, 16})), std::nullopt);
    // The size stays the same, yet after a resize the image no longer counts as compressed data to
    // cut from.
    ASSERT_FALSE(imaging::resizeImage(resized, 1001, 16));
    EXPECT_EQ(imaging::losslessCutColumn(resized), std::nullopt);
}

TEST_F(ImageLibrary, PhotosAreTurnedInTheirCompressedDataWhereThatIsExact)
{
    const struct {
        const char* name;
        JpegLayout layout;
        int storedWidth, storedHeight, orientation;
        const char* jpegtranTurn; // empty: the turn is not exact for this size
        // Expected column in the turned picture, the block edge nearest the middle. Turned, the
        // first case is 464 wide, where 224 and 240 are equally far from 232 and the lower one is
        // taken. The second is 468 wide with blocks of 8, and 232 is nearest to 234.
        int cut;
        std::vector<std::pair<int, int>> sampling; // of the turned pages
    } cases[] = {
        {"4:2:0, orientation 6", {.hSampling = 2, .vSampling = 2}, 608, 464, 6, "-rotate 90", 224,
         {{2, 2}, {1, 1}, {1, 1}}},
        // Turned a quarter, 4:2:2 is 4:4:0, in blocks 8 wide and 16 high.
        {"4:2:2, orientation 8", {.hSampling = 2, .vSampling = 1}, 608, 468, 8, "-rotate 270", 232,
         {{1, 2}, {1, 1}, {1, 1}}},
        // 460 rows end in a partial block, which a quarter turn would move to the left edge.
        {"4:2:0, orientation 6, not exact", {.hSampling = 2, .vSampling = 2}, 608, 460, 6, "", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeJpeg(noisyPositionImage(c.storedWidth, c.storedHeight), dir / "photo.jpg", c.layout,
                  jpegSegment(0xE1, exifBlock("", c.orientation)));
        const vips::VImage shown = load(dir / "photo.jpg").autorot();
        imaging::ImageHandle image = imaging::loadImageFile(dir / "photo.jpg");
        ASSERT_TRUE(image);
        const bool exact = *c.jpegtranTurn != '\0';
        // The return value says whether the turn was made in the compressed data. The size checked
        // next must be the turned one in either case.
        EXPECT_EQ(imaging::turnLosslessly(image), exact);
        const auto [width, height] = imaging::imageHeader(image);
        ASSERT_EQ(width, c.storedHeight) << "no edge trimmed";
        ASSERT_EQ(height, c.storedWidth);
        const auto column = imaging::losslessCutColumn(image);
        EXPECT_EQ(column, exact ? std::optional<int>(c.cut) : std::nullopt);
        // Where no lossless column exists the test cuts at the middle, 230 of 460, so the pages
        // then go through the encoder.
        const int cut = column.value_or(width / 2);
        // With -perfect jpegtran fails rather than leave or trim partial blocks, so the reference
        // exists only if the turn really is exact.
        if (exact)
            jpegtran(std::string(c.jpegtranTurn) + " -perfect", dir / "photo.jpg", dir / "turned.jpg");
        // The pages meet at the cut and together cover the full width: 0 to 224 and 224 to 464 in
        // the first case.
        for (const auto& [x, pageWidth] : {std::pair{0, cut}, {cut, width - cut}}) {
            SCOPED_TRACE(x);
            const imaging::Encoded page = imaging::encodeAsJpeg(
                imaging::cutImage(image, {x, 0, pageWidth, height}), {.fitHuffmanTables = true});
            ASSERT_FALSE(page.failure);
            EXPECT_EQ(page.fromCompressedData, exact);
            writeBytes(dir / "page.jpg", page.bytes);
            const auto structure = jpegStructure(page.bytes);
            EXPECT_EQ(orientationIn(structure.exif), 1);
            const vips::VImage result = load(dir / "page.jpg");
            ASSERT_EQ(result.width(), pageWidth);
            ASSERT_EQ(result.height(), height);
            // The turned blocks decode with their own rounding: the same picture, not the same
            // bits as the input decoded and then turned. jpegtran's turn is the exact reference.
            EXPECT_LE(maxDifference(result.crop(1, 0, pageWidth - 2, height),
                                    shown.crop(x + 1, 0, pageWidth - 2, height)),
                      exact ? 4 : 6);
            // Without an exact turn there is no jpegtran result to compare with.
            if (!exact)
                continue;
            EXPECT_EQ(structure.sampling, c.sampling);
            // Builds jpegtran's WxH+X+Y form: the right page of the first case is 240x608+224+0.
            const std::string crop = std::to_string(pageWidth) + "x" + std::to_string(height) + "+" +
                                     std::to_string(x) + "+0";
            // Both results should hold the same coefficients, so here, unlike the comparison with
            // the decoded input, not one level may differ.
            EXPECT_EQ(maxDifference(result, jpegtran("-crop " + crop, dir / "turned.jpg", dir / "crop.jpg")), 0);
        }
    }
}

TEST_F(ImageLibrary, JpegFlattensAlphaOntoWhiteAndKeepsGreyGrey)
{
    // The added band is 0 everywhere, fully transparent, while the colours beneath stay dark in
    // places. Dropping the alpha band without flattening would therefore bring out values far
    // below white.
    vips::VImage transparent = positionImage(20, 20).bandjoin(0).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    save(transparent, dir / "alpha.png");
    save(positionImage(20, 20)[2], dir / "grey.png");

    imaging::ImageHandle alpha = imaging::loadImageFile(dir / "alpha.png");
    ASSERT_FALSE(saveJpeg(dir / "alpha.jpg", alpha));
    const auto flattened = load(dir / "alpha.jpg");
    EXPECT_EQ(flattened.bands(), 3);
    // min covers all bands and pixels; 250 rather than 255 leaves a little room for JPEG rounding.
    EXPECT_GE(flattened.min(), 250) << "fully transparent pixels become white";

    imaging::ImageHandle grey = imaging::loadImageFile(dir / "grey.png");
    ASSERT_FALSE(saveJpeg(dir / "grey.jpg", grey));
    EXPECT_EQ(load(dir / "grey.jpg").bands(), 1);
}

TEST_F(ImageLibrary, AFailedWriteLeavesNothingOfTheSetBehind)
{
    const std::string small(1000, 'a');
    const std::string large(100000, 'b');
    // The file system refuses any file past 4 KiB, as a full disk would part way through.
    struct sigaction ignore{}, previous{};
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error that the library can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit{}, saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered, so the process may raise it again without special rights.
    limit = saved;
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    // The first file fits in 4096 bytes and the second does not, so the failure comes when part of
    // the set could already have been written.
    const auto failure = imaging::writeFilesAtomically({{dir / "a.jpg", small}, {dir / "b.jpg", large}});
    // The limit holds for the whole process, so it is lifted before the first assertion, which may
    // return early and would leave later tests unable to write larger files.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("b.jpg"), std::string::npos) << *failure;
    // The first file would have fitted, but a set is written entirely or not at all, so it must be
    // gone too.
    EXPECT_TRUE(fileNames(dir.path()).empty()) << "no page, no temporary file";

    // A folder that does not exist also has to come back as a failure, here as a value that is
    // present and therefore true.
    EXPECT_TRUE(imaging::writeFilesAtomically({{dir / "missing" / "a.jpg", small}}));
    // A name at the file system's limit is written: the temporary name is short.
    const std::string longName = std::string(251, 'p') + ".jpg";
    // The name has 251 + 4 = 255 bytes, the usual limit. A temporary name made by adding to it
    // would be too long.
    EXPECT_FALSE(imaging::writeFilesAtomically({{dir / longName, small}}));
    // Exactly one name also shows that neither this write nor the failed ones before it left a
    // temporary file.
    EXPECT_EQ(fileNames(dir.path()), std::vector<std::string>{longName});
}

} // namespace
