// TIFF kinds as other tools write them: libtiff's own tools (tiffcp, tiffset), ImageMagick,
// libvips, libtiff's writing interface for sample widths nothing else writes, and hand-made
// bytes for old-style JPEG and damage.
#include "imaging/atomic_file.h"
#include "imaging/image_library.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

using namespace testing_images;
using imaging::FailureKind;

// A test writes a fixture into dir with a tool, libvips, libtiff or edited bytes, then passes its
// name to convert(), which runs the code under test and hands back pixels to compare with an
// expected image. gtest builds a new fixture object for each TEST_F, so dir belongs to one test,
// while cases inside a test share it and need names of their own or must accept being overwritten.
class Tiff : public ::testing::Test {
protected:
    void SetUp() override { imaging::initialise("korvane-tests"); }

    // Runs a command-line tool on the fixtures; the test stops if it fails.
    void tool(const std::string& command)
    {
        // The command goes through the shell, so exit status 0 is the sole sign of success. Error
        // output is dropped, and the command is printed instead when the status differs.
        ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
    }
    // Quoted for the shell, so a folder with spaces stays one argument. A name holding a single
    // quote would end the quoting early.
    std::string at(const std::string& name) const { return "'" + (dir / name).string() + "'"; }

    // What korvane-cli would write as PNG, loaded back, or the failure.
    std::optional<imaging::Failure> convert(const std::string& name, vips::VImage& result)
    {
        // Loading and encoding can each fail, and either failure is returned as it is, with result
        // left untouched. Tests therefore check the returned optional before they look at result.
        imaging::ImageHandle image = imaging::loadImageFile(dir / name);
        if (!image)
            return image.failure();
        const imaging::Encoded png = imaging::encodeAsPng(image);
        if (png.failure)
            return png.failure;
        writeBytes(dir / "result.png", png.bytes);
        // Each call overwrites the same result.png, and libvips reads files lazily. copy_memory()
        // brings the pixels into memory now, so an image from an earlier call does not depend on a
        // file that has since changed.
        result = vips::VImage::new_from_file((dir / "result.png").c_str()).copy_memory();
        return std::nullopt;
    }

    // Shared by the tools, the writers and convert(): a fixture is found again by its plain name
    // within this folder.
    TempDir dir;
};

// How a fixture written through libtiff's own interface stores its samples.
struct Layout {
    // The defaults describe 8-bit unsigned grey, so callers name just what differs. Designated
    // initialisers must follow the order of declaration, so moving a field breaks calls such as
    // {.bits = 32, .samples = 3, .photometric = PHOTOMETRIC_RGB}.
    int bits = 8;
    int sampleFormat = SAMPLEFORMAT_UINT;
    int samples = 1;
    int photometric = PHOTOMETRIC_MINISBLACK;
};

// A 24 x 16 strip TIFF whose sample s of pixel (x, y) holds the `bits`-wide raw value
// value(x, y, s), packed from the high bit as TIFF packs narrow samples.
void writeWithLibtiff(const std::filesystem::path& path, Layout layout,
                      const std::function<std::uint32_t(int, int, int)>& value)
{
    const int width = 24, height = 16;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Sixteen rows in strips of 5 give strips of 5, 5, 5 and 1 rows, so a reader also meets a
    // short last strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5);
    // The scanline size follows from width, bits, samples and planar layout, so it can be asked
    // for only after those tags are set. For 12-bit grey it is 24 * 12 / 8 = 36 bytes.
    std::vector<std::uint8_t> row(std::size_t(TIFFScanlineSize(tiff)));
    for (int y = 0; y < height; ++y) {
        // The narrow samples below are ORed in bit by bit, so bits left from the previous row
        // would show through without this.
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < layout.samples; ++s) {
                const std::uint32_t v = value(x, y, s);
                const std::size_t index = std::size_t(x) * layout.samples + s;
                if (layout.bits == 16) {
                    // Samples of 16 and 32 bits are stored in the host's byte order, which is what
                    // libtiff expects in the buffer for a scanline.
                    const std::uint16_t sample = std::uint16_t(v);
                    std::memcpy(row.data() + 2 * index, &sample, 2);
                } else if (layout.bits == 32) {
                    std::memcpy(row.data() + 4 * index, &v, 4);
                } else {
                    // Other widths, 8 bits included, go in from the highest bit down, across byte
                    // borders where needed. The second 12-bit sample has index 1, so its top bit
                    // is at position 12: byte 1, mask 0x80 >> 4 = 0x08. Bits of v above the
                    // sample's width are ignored.
                    for (int bit = 0; bit < layout.bits; ++bit)
                        if (v >> (layout.bits - 1 - bit) & 1) {
                            const std::size_t position = index * layout.bits + bit;
                            row[position / 8] |= std::uint8_t(0x80 >> position % 8);
                        }
                }
            }
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0), 1);
    }
    TIFFClose(tiff);
}

// An image from a function of position and band, in the given format.
vips::VImage imageOf(int bands, VipsBandFormat format, const std::function<double(int, int, int)>& value)
{
    const int width = 24, height = 16;
    std::vector<double> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b)
                pixels.push_back(value(x, y, b));
    // new_from_memory() wraps the vector without copying it, so copy_memory() must run the cast
    // before pixels goes out of scope. The cast drops fractions rather than rounding, which is why
    // callers with fractional values round them first.
    return vips::VImage::new_from_memory(pixels.data(), pixels.size() * sizeof(double), width, height,
                                         bands, VIPS_FORMAT_DOUBLE)
        .cast(format)
        .copy_memory();
}

// The first directory entry of `tag` in a little-endian TIFF: where its bytes start.
std::size_t entryOf(const std::string& tiff, int tag)
{
    // Assembles the number from bytes that are widened as unsigned first, since a plain char of
    // 0x80 or more could otherwise turn negative and spoil the upper bits.
    const auto u16 = [&](std::size_t at) { return unsigned(std::uint8_t(tiff[at])) | unsigned(std::uint8_t(tiff[at + 1])) << 8; };
    std::uint32_t ifd = 0;
    // Bytes 4 to 7 of the header hold the offset of the first directory. That starts with a 2-byte
    // count, followed by 12-byte entries: tag at +0, type at +2, count at +4 and value at +8.
    // Callers add those offsets to the position returned here.
    std::memcpy(&ifd, tiff.data() + 4, 4);
    for (unsigned i = 0, n = u16(ifd); i < n; ++i)
        if (u16(ifd + 2 + 12 * i) == unsigned(tag))
            return ifd + 2 + 12 * i;
    // gtest's ASSERT macros need a function returning void, so the failure is recorded this way
    // and the caller goes on with 0, which is the file header and not an entry.
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

std::uint32_t stripOffset(const std::filesystem::path& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    std::uint64_t* offsets = nullptr;
    TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets);
    // The offsets array belongs to the open TIFF handle, so the number is copied out before
    // TIFFClose() releases it.
    const auto first = std::uint32_t(offsets[0]);
    TIFFClose(tiff);
    return first;
}

// An old-style JPEG TIFF (compression 6) around a whole JFIF stream, as scanners and fax
// software of the 1990s wrote it: the stream is both the strip and the interchange format.
std::string oldStyleJpegTiff(const std::string& jpeg, int width, int height)
{
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    // Header 8, count 2, entries 12 * 12 = 144 and next-directory offset 4 put the bit depths at
    // 158. They take 6 bytes, so the JPEG stream starts at 164. A new table entry must be counted
    // in `entries`, or these offsets no longer match what is written.
    const std::uint32_t entries = 12, bitsAt = 8 + 2 + entries * 12 + 4, jpegAt = bitsAt + 6;
    const std::uint32_t length = std::uint32_t(jpeg.size()), h = std::uint32_t(height);
    // Entries stand in ascending tag order, as TIFF requires. Values of up to 4 bytes are held in
    // the entry itself: tag 530 packs two SHORTs of 2 into one number. The three SHORTs of tag 258
    // need 6 bytes, so that entry holds their offset, bitsAt.
    const Entry table[entries] = {
        {256, 3, 1, std::uint32_t(width)}, {257, 3, 1, h}, {258, 3, 3, bitsAt}, {259, 3, 1, 6},
        {262, 3, 1, 6}, {273, 4, 1, jpegAt}, {277, 3, 1, 3}, {278, 3, 1, h},
        {279, 4, 1, length}, {513, 4, 1, jpegAt}, {514, 4, 1, length}, {530, 3, 2, 2 | 2 << 16},
    };
    // The length is given because the literal contains zero bytes, at the first of which a plain C
    // string would end. The last four bytes point to the directory at offset 8, directly after
    // this header.
    std::string out("II*\0\x08\0\0\0", 8);
    // Appends the low `bytes` bytes of value as they lie in memory, which matches the II header on
    // a little-endian host.
    const auto put = [&](std::uint32_t value, int bytes) { out.append(reinterpret_cast<const char*>(&value), bytes); };
    put(entries, 2);
    for (const Entry& e : table) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value, 4);
    }
    // A next-directory offset of 0 ends the chain. The three 16-bit depths that follow land
    // exactly at bitsAt.
    put(0, 4);
    put(8, 2), put(8, 2), put(8, 2);
    return out + jpeg;
}

TEST_F(Tiff, ReadsTheKindsLibtiffReadsAsViewersShowThem)
{
    // Every pixel tells where it stands; no value is 0 or 255.
    const vips::VImage rgb = positionImage(24, 16);
    rgb.tiffsave((dir / "rgb.tif").c_str());

    // One kind of TIFF: make() writes a file called `name` into dir, and the converted result may
    // differ from expected by at most tolerance, counted in levels of the result's own depth. The
    // zero default means an exact match, used where nothing lossy happens on the way.
    struct Case {
        std::string name;
        std::function<void()> make;
        vips::VImage expected; // as a PNG result holds it
        double tolerance = 0;
    };
    std::vector<Case> cases;
    // make() runs long after this loop has ended, so compression is captured by value; a reference
    // to the loop variable would dangle. Strips of 3 rows leave a last strip of a single row, as
    // 16 = 5 * 3 + 1.
    for (const char* compression : {"lzw", "zip", "packbits", "none"})
        cases.push_back({std::string("strips-") + compression,
                         [=, this] { tool("tiffcp -c " + std::string(compression) + " -r 3 " + at("rgb.tif") + " " + at("strips-" + std::string(compression))); },
                         rgb});
    // Tiles 16 wide over a width of 24 make the right-hand tile half padding, which must not reach
    // the result. Here each colour plane has tiles of its own as well.
    cases.push_back({"tiles-separate-planes",
                     [this] { tool("tiffcp -t -w 16 -l 16 -p separate -c lzw " + at("rgb.tif") + " " + at("tiles-separate-planes")); },
                     rgb});
    cases.push_back({"strips-separate-planes",
                     [this] { tool("tiffcp -p separate -r 5 " + at("rgb.tif") + " " + at("strips-separate-planes")); }, rgb});
    // JPEG loses detail even at quality 95, hence a tolerance of 12 levels in place of an exact
    // match.
    cases.push_back({"jpeg-ycbcr-tiles",
                     [this] { tool("tiffcp -t -w 16 -l 16 -c jpeg:95 " + at("rgb.tif") + " " + at("jpeg-ycbcr-tiles")); },
                     rgb, 12});
    cases.push_back({"jpeg-rgb-strips",
                     [this] { tool("tiffcp -c jpeg:r:95 -r 16 " + at("rgb.tif") + " " + at("jpeg-rgb-strips")); },
                     rgb, 12});
    // Tag 262 left out: three samples are RGB, as other readers take them.
    cases.push_back({"no-photometric",
                     [this] {
                         std::string bytes = readBytes(dir / "rgb.tif");
                         const std::size_t entry = entryOf(bytes, 262);
                         // Only the low byte changes: 262 is 0x0106 and 261 is 0x0105, so the
                         // narrowing to char leaves 5 and the high byte after it stays 1.
                         bytes[entry] = char(261); // unknown, and the entries stay in order
                         writeBytes(dir / "no-photometric", bytes);
                     },
                     rgb});
    cases.push_back({"old-style-jpeg",
                     [this] {
                         writeJpeg(positionImage(24, 16), dir / "ycbcr.jpg", {.quality = 95});
                         writeBytes(dir / "old-style-jpeg", oldStyleJpegTiff(readBytes(dir / "ycbcr.jpg"), 24, 16));
                     },
                     rgb, 16});
    // The expected image is empty here because the 16 colours are ImageMagick's choice and known
    // only once the file exists; the loop below fills it in. As the output name has no extension,
    // ImageMagick keeps the input's format, TIFF.
    cases.push_back({"palette",
                     [this] { tool("convert " + at("rgb.tif") + " -colors 16 -type Palette " + at("palette")); },
                     vips::VImage(), 0});
    // Narrow and wide samples nothing but libtiff writes: scaled to 8 or 16 bits as
    // ImageMagick scales them.
    cases.push_back({"grey-12-bit",
                     [this] { writeWithLibtiff(dir / "grey-12-bit", {.bits = 12}, [](int x, int y, int) { return 4095u - 150 * x - y; }); },
                     imageOf(1, VIPS_FORMAT_USHORT, [](int x, int y, int) { return std::round((4095 - 150 * x - y) * 65535.0 / 4095); })});
    // Four bits reach 8 by a factor of 255 / 15 = 17, so 5 becomes 85 and 15 becomes 255, with no
    // rounding.
    cases.push_back({"grey-4-bit",
                     [this] { writeWithLibtiff(dir / "grey-4-bit", {.bits = 4}, [](int x, int y, int) { return std::uint32_t(x + y) % 16; }); },
                     imageOf(1, VIPS_FORMAT_UCHAR, [](int x, int y, int) { return (x + y) % 16 * 17; })});
    cases.push_back({"rgb-32-bit",
                     [this] {
                         // Multiplying by 65537 repeats a 16-bit value in both halves of the
                         // 32-bit sample, so scaling down to 16 bits gives that value back
                         // exactly. The largest is 23000 + 13500 + 20000 = 56500, which still fits
                         // in 16 bits.
                         writeWithLibtiff(dir / "rgb-32-bit", {.bits = 32, .samples = 3, .photometric = PHOTOMETRIC_RGB},
                                          [](int x, int y, int s) { return std::uint32_t(1000 * x + 900 * y + 10000 * s) * 65537u; });
                     },
                     imageOf(3, VIPS_FORMAT_USHORT, [](int x, int y, int s) { return 1000 * x + 900 * y + 10000 * s; })});
    // Signed samples have their zero in the middle: -128 is black, 0 mid-grey, 127 white.
    cases.push_back({"grey-signed-8-bit",
                     [this] {
                         // Stored values run from -128 to -128 + 230 + 15 = 117 and should come
                         // out 128 higher, from 0 to 245. A reader that took the bytes as unsigned
                         // would show the first pixel as 128 instead of 0.
                         writeWithLibtiff(dir / "grey-signed-8-bit", {.sampleFormat = SAMPLEFORMAT_INT},
                                          [](int x, int y, int) { return std::uint32_t(std::uint8_t(std::int8_t(-128 + 10 * x + y))); });
                     },
                     imageOf(1, VIPS_FORMAT_UCHAR, [](int x, int y, int) { return 10 * x + y; })});
    cases.push_back({"bilevel-min-is-white",
                     [this] {
                         // With min-is-white a set bit is black, so the pixels where (x + y) % 3
                         // is 0 are written as 1 and expected as 0.
                         writeWithLibtiff(dir / "bilevel-min-is-white", {.bits = 1, .photometric = PHOTOMETRIC_MINISWHITE},
                                          [](int x, int y, int) { return std::uint32_t(x + y) % 3 == 0; });
                     },
                     imageOf(1, VIPS_FORMAT_UCHAR, [](int x, int y, int) { return (x + y) % 3 == 0 ? 0 : 255; })});
    cases.push_back({"grey-float",
                     [this] {
                         // The ramp covers 0 to 1 exactly, as the last pixel is 23 + 24 * 15 =
                         // 383. The writer carries raw 32-bit values, so the float's bits are
                         // copied rather than converted to an integer.
                         writeWithLibtiff(dir / "grey-float", {.bits = 32, .sampleFormat = SAMPLEFORMAT_IEEEFP},
                                          [](int x, int y, int) { const float f = (x + 24 * y) / 383.0f; std::uint32_t raw; std::memcpy(&raw, &f, 4); return raw; });
                     },
                     imageOf(1, VIPS_FORMAT_USHORT, [](int x, int y, int) { return std::round((x + 24 * y) / 383.0 * 65535); })});
    cases.push_back({"rgba-16-bit",
                     [this] {
                         // Alpha lies between 30000 and 31500, partly transparent everywhere,
                         // while colours reach 52015. With a tolerance of 0, a stray
                         // multiplication or division by alpha would be noticed.
                         imageOf(4, VIPS_FORMAT_USHORT, [](int x, int y, int b) { return b == 3 ? 30000 + 100 * y : 2000 * x + 3000 * b + y; })
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
                             .tiffsave((dir / "rgba-16-bit").c_str(), vips::VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
                     },
                     imageOf(4, VIPS_FORMAT_USHORT, [](int x, int y, int b) { return b == 3 ? 30000 + 100 * y : 2000 * x + 3000 * b + y; })});
    // 16-bit CMYK as 8-bit CMYK, the only CMYK a result holds.
    cases.push_back({"cmyk-16-bit",
                     [this] {
                         // The factor 257 spreads an 8-bit value over 16 bits, 235 becoming 60395,
                         // so the reduction to 8 bits must return exactly the values used for the
                         // comparison below.
                         writeWithLibtiff(dir / "cmyk-16-bit", {.bits = 16, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED},
                                          [](int x, int y, int s) { return std::uint32_t(257 * (5 * x + 4 * y + 20 * s)); });
                     },
                     vips::VImage()});
    // CIELab, 8 and 16 bits, as sRGB.
    cases.push_back({"lab-8-bit",
                     [&] { rgb.colourspace(VIPS_INTERPRETATION_LABQ).tiffsave((dir / "lab-8-bit").c_str()); },
                     rgb, 4});
    // In 16 bits one 8-bit level is 257 steps, so a tolerance of 260 allows little more than one
    // such level for the rounding in Lab.
    cases.push_back({"lab-16-bit",
                     [&] { rgb.colourspace(VIPS_INTERPRETATION_LABS).tiffsave((dir / "lab-16-bit").c_str()); },
                     rgb.colourspace(VIPS_INTERPRETATION_RGB16), 260});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come first, as the palette's expected image is loaded from the file just made. The
        // file names carry no extension, so the format cannot be told from the name.
        c.make();
        if (c.name == "palette")
            c.expected = load(dir / c.name); // ImageMagick's palette, as libvips reads it
        if (c.name == "cmyk-16-bit") // a PNG holds it as sRGB, converted as libvips converts CMYK
            c.expected = imageOf(4, VIPS_FORMAT_UCHAR, [](int x, int y, int s) { return 5 * x + 4 * y + 20 * s; })
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK))
                             .colourspace(VIPS_INTERPRETATION_sRGB);
        vips::VImage result;
        const auto failure = convert(c.name, result);
        ASSERT_FALSE(failure) << failure->reason;
        // Size and bands must agree before pixels can be compared one to one. These assertions end
        // the whole test, so kinds later in the list are not tried after one of them fails.
        ASSERT_EQ(result.width(), c.expected.width());
        ASSERT_EQ(result.height(), c.expected.height());
        ASSERT_EQ(result.bands(), c.expected.bands());
        // Checked apart from the pixels, since equal numbers would not reveal a result stored at
        // the wrong depth.
        EXPECT_EQ(result.format(), c.expected.format());
        EXPECT_LE(maxDifference(result, c.expected), c.tolerance);
    }

    // A JPEG keeps CMYK as CMYK, in 8 bits.
    imaging::ImageHandle cmyk = imaging::loadImageFile(dir / "cmyk-16-bit");
    // Uses the file the loop above left in dir, so the cmyk-16-bit case has to stay in the list.
    ASSERT_TRUE(cmyk);
    writeBytes(dir / "cmyk.jpg", imaging::encodeAsJpeg(cmyk, {}).bytes);
    const vips::VImage jpeg = load(dir / "cmyk.jpg");
    ASSERT_EQ(jpeg.bands(), 4);
    EXPECT_LE(maxDifference(jpeg, imageOf(4, VIPS_FORMAT_UCHAR, [](int x, int y, int s) { return 5 * x + 4 * y + 20 * s; })), 3);
}

TEST_F(Tiff, EveryOrientationIsApplied)
{
    // The sides differ, so orientations 5 to 8, which swap width and height, show in the size as
    // well as in the pixels.
    const vips::VImage stored = positionImage(30, 20);
    stored.tiffsave((dir / "stored.tif").c_str());
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string name = "o" + std::to_string(orientation) + ".tif";
        std::filesystem::copy_file(dir / "stored.tif", dir / name);
        tool("tiffset -s 274 " + std::to_string(orientation) + " " + at(name));
        // The tag is set on a copy, so stored stays as it was for the next round. libvips' own
        // autorot() then supplies the expected picture without involving the code under test.
        vips::VImage tagged = stored.copy();
        tagged.set("orientation", orientation);
        const vips::VImage shown = tagged.autorot();

        imaging::ImageHandle image = imaging::loadImageFile(dir / name);
        ASSERT_TRUE(image);
        // The loaded image's header must already give the turned size, before anything is encoded.
        EXPECT_EQ(imaging::imageHeader(image).width, shown.width());
        EXPECT_EQ(imaging::imageHeader(image).height, shown.height());
        vips::VImage result;
        ASSERT_FALSE(convert(name, result));
        ASSERT_EQ(result.width(), shown.width());
        ASSERT_EQ(result.height(), shown.height());
        // Turns and mirrorings only move pixels, and both TIFF and PNG are lossless here, so no
        // difference is allowed.
        EXPECT_EQ(maxDifference(result, shown), 0);
    }
}

// A 48 x 32 RGBA TIFF with associated (premultiplied) alpha, written through libtiff: straight
// colours that change with x and y, and an alpha that rises across the image from 0 to full,
// multiplied and rounded at the samples' own depth as a premultiplying writer stores them.
struct Premultiplied {
    // Either 8 or 16: the writer below treats a depth other than 8 as 16.
    int bits;
    bool tiled;
    bool planes; // separate planes
};

// The straight colour (bands 0 to 2) or alpha (band 3) of pixel (x, y), at full scale `top`.
double straightSample(int x, int y, int band, double top)
{
    // Levels are fractions of full scale, so one formula serves both depths. At x = 10 the first
    // band is 60 / 255, which gives 60 for a top of 255 and 15420, or 60 * 257, for 65535. Alpha
    // is 0 in the first column and full at x = 47.
    const double level[] = {(5.0 * x + 10) / 255, (7.0 * y + 20) / 255, (250.0 - 4 * x) / 255, x / 47.0};
    return std::round(level[band] * top);
}

void writePremultiplied(const std::filesystem::path& path, Premultiplied kind)
{
    const int width = 48, height = 32;
    const std::uint32_t top = (1u << kind.bits) - 1;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kind.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    const std::uint16_t associated[] = {EXTRASAMPLE_ASSOCALPHA};
    // RGB accounts for three of the four samples; this declares the fourth as alpha already
    // multiplied into the colours, which is what obliges a reader to divide it out.
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, associated);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, kind.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    const auto sample = [&](int x, int y, int band) {
        const std::uint32_t alpha = std::uint32_t(straightSample(x, y, 3, top));
        if (band == 3)
            return alpha;
        // Adding top / 2 makes the integer division round. In 8 bits at x = 20, y = 0, colour 110
        // and alpha 109 give (11990 + 127) / 255 = 47. The 16-bit extreme, 65535 * 65535 + 32767,
        // still fits in 32 unsigned bits.
        return (std::uint32_t(straightSample(x, y, band, top)) * alpha + top / 2) / top;
    };
    // Rows of `columns` samples of one plane (or all four, interleaved) from (x0, y0).
    const auto fill = [&](std::vector<std::uint8_t>& buffer, int x0, int y0, int columns, int rows, int plane) {
        const int perPixel = kind.planes ? 1 : 4;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                for (int s = 0; s < perPixel; ++s) {
                    // Samples beyond the image would be padding and are written as 0. With 48 x 32
                    // pixels and 16 x 16 tiles none occur, but another size could need it.
                    const bool inside = x0 + x < width && y0 + y < height;
                    const std::uint32_t v = inside ? sample(x0 + x, y0 + y, kind.planes ? plane : s) : 0;
                    // Counts samples, not bytes, hence the cast to 16-bit units below. In an
                    // interleaved tile 16 columns wide, sample 3 of pixel (2, 1) has index (16 +
                    // 2) * 4 + 3 = 75.
                    const std::size_t index = (std::size_t(y) * columns + x) * perPixel + s;
                    if (kind.bits == 8)
                        buffer[index] = std::uint8_t(v);
                    else
                        reinterpret_cast<std::uint16_t*>(buffer.data())[index] = std::uint16_t(v);
                }
    };
    const int planes = kind.planes ? 4 : 1;
    if (kind.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        // The size depends on the tile tags set just above and on the planar layout: with separate
        // planes a tile holds one plane's samples, a quarter of an interleaved tile, which matches
        // perPixel in fill.
        std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize(tiff)));
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < height; y += 16)
                for (int x = 0; x < width; x += 16) {
                    fill(tile, x, y, 16, 16, plane);
                    // libtiff takes the tile's position in pixels, not as a tile number, and
                    // returns the bytes written or -1, so success is a value above 0.
                    // TIFFWriteScanline() in the other branch reports 1 instead.
                    ASSERT_GT(TIFFWriteTile(tiff, tile.data(), std::uint32_t(x), std::uint32_t(y), 0, std::uint16_t(plane)), 0);
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5);
        std::vector<std::uint8_t> row(std::size_t(TIFFScanlineSize(tiff)));
        // Planes are the outer loop so that rows follow one another within each plane; libtiff
        // cannot go back to an earlier row inside a compressed strip.
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < height; ++y) {
                fill(row, 0, y, width, 1, plane);
                ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), std::uint16_t(plane)), 1);
            }
    }
    TIFFClose(tiff);
}

// Associated alpha is divided out once, at the samples' own depth and rounded: partly
// transparent pixels keep their colours, within a level compared premultiplied in 8-bit terms,
// as the straight colours were written and as ImageMagick reads the file.
TEST_F(Tiff, AssociatedAlphaIsDividedOutAtTheSamplesOwnDepth)
{
    const Premultiplied kinds[] = {
        {8, false, false}, {8, true, false}, {8, false, true},
        {16, false, false}, {16, true, false}, {16, true, true},
    };
    // Sampling the formulas at doubled coordinates gives the pixels that subsample(2, 2) picks
    // from the 48 x 32 result, so the two 24 x 16 images line up.
    const vips::VImage straight = imageOf(4, VIPS_FORMAT_UCHAR, [](int x, int y, int band) {
        return straightSample(x * 2, y * 2, band, 255);
    });
    const auto eightBit = [](const vips::VImage& rgba) {
        // Since 65535 = 255 * 257, dividing by 257 maps full scale to full scale; 15420 becomes
        // 60. Images already in 8 bits pass through unchanged.
        return rgba.format() == VIPS_FORMAT_USHORT ? (rgba / 257).round(VIPS_OPERATION_ROUND_RINT) : rgba;
    };
    const auto colours = [](const vips::VImage& rgba) { return rgba.extract_band(0, vips::VImage::option()->set("n", 3)); };
    // Premultiplied, in 8-bit terms: what a viewer shows over black.
    const auto shown = [&](const vips::VImage& rgba) {
        const vips::VImage eight = eightBit(rgba);
        return (colours(eight) * eight[3] / 255).round(VIPS_OPERATION_ROUND_RINT);
    };
    for (const Premultiplied& kind : kinds) {
        SCOPED_TRACE(std::to_string(kind.bits) + (kind.tiled ? " bits, tiles" : " bits, strips") +
                     (kind.planes ? ", separate planes" : ""));
        writePremultiplied(dir / "in.tif", kind);
        vips::VImage result;
        ASSERT_FALSE(convert("in.tif", result));
        ASSERT_EQ(result.bands(), 4);
        EXPECT_EQ(result.format(), kind.bits == 8 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT);
        tool("convert " + at("in.tif") + " -depth 8 " + at("magick.png"));
        const vips::VImage magick = load(dir / "magick.png");
        // imageOf makes 24 x 16: every second pixel of the fixture.
        const vips::VImage everySecond = result.subsample(2, 2);
        // Faint pixels cannot keep their straight colour. In 8 bits at x = 2, y = 0, colour 20
        // under alpha 11 is stored as 1, and dividing gives 23. Multiplied by alpha again, both 20
        // and 23 round to 1, so this comparison judges what is seen rather than what rounding has
        // already lost.
        EXPECT_LE(maxDifference(shown(everySecond), shown(straight)), 1);
        EXPECT_LE(maxDifference(shown(result), shown(magick)), 1);
        // The straight colours themselves where alpha keeps them to a level: the half of the
        // image at least half opaque.
        EXPECT_LE(maxDifference(colours(eightBit(everySecond)).crop(12, 0, 12, 16), colours(straight).crop(12, 0, 12, 16)), 1);
    }
}

TEST_F(Tiff, LabGivesTheSameColoursAsJpegPngAndResized)
{
    // The quotes around the colour keep the shell from reading its parentheses as syntax. A flat
    // colour also lets the averages below stand for the whole image.
    tool("convert -size 40x30 xc:'rgb(220,30,40)' -colorspace Lab -depth 8 " + at("red.tif"));
    imaging::ImageHandle image = imaging::loadImageFile(dir / "red.tif");
    ASSERT_TRUE(image);
    ASSERT_FALSE(imaging::encodeAsPng(image).failure);
    writeBytes(dir / "red.png", imaging::encodeAsPng(image).bytes);
    writeBytes(dir / "red.jpg", imaging::encodeAsJpeg(image, {}).bytes);
    // resizeImage() works on the handle itself, so the full-size PNG and JPEG have to be written
    // before this call; encoding the same handle afterwards gives the small ones.
    ASSERT_FALSE(imaging::resizeImage(image, 20, 15));
    writeBytes(dir / "small.jpg", imaging::encodeAsJpeg(image, {}).bytes);
    writeBytes(dir / "small.png", imaging::encodeAsPng(image).bytes);
    for (const char* name : {"red.png", "red.jpg", "small.jpg", "small.png"}) {
        SCOPED_TRACE(name);
        const vips::VImage result = load(dir / name);
        ASSERT_EQ(result.bands(), 3);
        // One average per band, each allowed 3 levels for the rounding in Lab and the loss in
        // JPEG.
        const std::vector<double> mean = {result[0].avg(), result[1].avg(), result[2].avg()};
        EXPECT_NEAR(mean[0], 220, 3);
        EXPECT_NEAR(mean[1], 30, 3);
        EXPECT_NEAR(mean[2], 40, 3);
    }
}

TEST_F(Tiff, DamagedOrUnreadKindsFailWithLibtiffsReasonWithoutThePath)
{
    // A flat image, so that PackBits codes each row as a single run.
    vips::VImage::black(64, 48).linear(1, 90).cast(VIPS_FORMAT_UCHAR).tiffsave((dir / "flat.tif").c_str());
    positionImage(64, 48).tiffsave((dir / "rgb.tif").c_str());
    tool("tiffcp -c packbits " + at("flat.tif") + " " + at("packbits.tif"));
    tool("tiffcp -c jpeg -r 16 " + at("rgb.tif") + " " + at("jpeg.tif"));
    {
        // The first row's run made longer than the row.
        std::string bytes = readBytes(dir / "packbits.tif");
        // In PackBits a count byte of 0x81 is -127 and means 128 copies of the next byte. A row
        // holds 64, so 64 are too many, the number in the expected message.
        bytes[stripOffset(dir / "packbits.tif")] = char(0x81);
        writeBytes(dir / "overrun.tif", bytes);
    }
    {
        // A width larger than the JPEG strips hold.
        std::string bytes = readBytes(dir / "jpeg.tif");
        // The value starts 8 bytes into the entry. Both 64 and 80 fit in its low byte, so changing
        // that one byte is enough.
        bytes[entryOf(bytes, 256) + 8] = char(80);
        writeBytes(dir / "wide.tif", bytes);
    }
    {
        // A width of 2^32 - 16 as a LONG: more than any int holds.
        std::string bytes = readBytes(dir / "rgb.tif");
        const std::size_t entry = entryOf(bytes, 256);
        // Replaces the ten bytes after the tag: type 4 (LONG), count 1 and the value 0xFFFFFFF0,
        // which is 4294967280. The explicit length keeps the zero bytes of the literal.
        bytes.replace(entry + 2, 10, std::string("\x04\0\x01\0\0\0\xF0\xFF\xFF\xFF", 10));
        writeBytes(dir / "huge.tif", bytes);
    }
    vips::VImage::black(8, 8).cast(VIPS_FORMAT_DOUBLE).tiffsave((dir / "double.tif").c_str());
    writeWithLibtiff(dir / "two-inks.tif", {.samples = 2, .photometric = PHOTOMETRIC_SEPARATED},
                     [](int x, int, int) { return std::uint32_t(x); });
    {
        const std::string bytes = readBytes(dir / "rgb.tif");
        writeBytes(dir / "short.tif", bytes.substr(0, bytes.size() / 2));
    }

    // Each reason is the start of the expected message, not necessarily all of it; for short.tif
    // the detail inside the brackets is left open.
    const struct {
        const char* name;
        FailureKind kind;
        const char* reason;
    } cases[] = {
        {"overrun.tif", FailureKind::Damaged, "damaged image (Discarding 64 bytes to avoid buffer overrun)"},
        {"wide.tif", FailureKind::Damaged, "damaged image (Improper JPEG strip/tile size, expected 80x16, got 64x16)"},
        {"huge.tif", FailureKind::SizeOutOfRange, "image of 4294967280 x 48 pixels needs more memory"},
        {"double.tif", FailureKind::Unsupported, "unsupported image: 64-bit floating-point samples"},
        {"two-inks.tif", FailureKind::Unsupported, "unsupported image: separations of 2 inks other than CMYK"},
        {"short.tif", FailureKind::Damaged, "damaged image ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vips::VImage result;
        const auto failure = convert(c.name, result);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, c.kind);
        // rfind() with position 0 can match only at the very start, so this tests for a prefix.
        // The two checks after it make sure that neither the folder nor the file's name appears in
        // the reason.
        EXPECT_EQ(failure->reason.rfind(c.reason, 0), 0u) << failure->reason;
        EXPECT_EQ(failure->reason.find(dir.path().string()), std::string::npos) << failure->reason;
        EXPECT_EQ(failure->reason.find(c.name), std::string::npos) << failure->reason;
    }
}

} // namespace
