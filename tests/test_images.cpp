/*
 * Makes image files for the tests and reads finished ones back for checking. PNG and TIFF files
 * are put together byte by byte, which allows headers and lengths that an ordinary encoder would
 * not write; JPEGs go through libjpeg, which gives control over sampling and scan order. Pixels
 * are computed from their position, or drawn from a fixed seed, so expected values can be worked
 * out and repeated. Checks work on decoded pixels, through load and maxDifference, or on the
 * markers of a JPEG, through jpegStructure.
 */
#include "test_images.h"

#include "batch/run_record.h"

#include "imaging/atomic_file.h"
#include "imaging/image_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

namespace testing_images {

TempDir::TempDir()
{
    // mkdtemp replaces the six X in place, so pattern holds the real folder name only after the
    // call.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code does not throw on a file system error, which a destructor
    // must not let out.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

vips::VImage positionImage(int width, int height)
{
    imaging::initialise("korvane-tests");
    vips::VImage xy = vips::VImage::xyz(width, height);
    vips::VImage x = xy[0];
    vips::VImage y = xy[1];
    // Column 1201 becomes red 1201 % 250 + 1 = 202 and green floor(4.804) + 1 = 5. The division
    // gives fractions, so it needs floor before the cast. Green fits in 8 bits up to column 63749.
    return (x % 250 + 1)
        .bandjoin((x / 250).floor() + 1)
        .bandjoin(y % 250 + 1)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

int columnAt(const vips::VImage& image, int x, int y)
{
    const auto pixel = image.getpoint(x, y);
    // Undoes positionImage: red 202 and green 5 give 4 x 250 + 201 = 1201. The pixel must be
    // exact, as a green level that is off by one moves the answer by 250 columns.
    return static_cast<int>(pixel[1] - 1) * 250 + static_cast<int>(pixel[0] - 1);
}

void save(const vips::VImage& image, const std::filesystem::path& path)
{
    image.write_to_file(path.c_str());
}

vips::VImage load(const std::filesystem::path& path)
{
    imaging::initialise("korvane-tests");
    // libvips does not copy the buffer and decodes lazily, so copy_memory has to finish the
    // decoding in this statement, while the temporary bytes exist. Loading from bytes also keeps
    // libvips's operation cache, which goes by file name, from giving back an older image of a
    // rewritten file.
    return vips::VImage::new_from_buffer(readBytes(path), "").copy_memory();
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string and no error, so a test for which that
// matters has to check that the file exists.
std::string readBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::vector<std::string> fileNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != batch::kRunRecordName)
            names.push_back(entry.path().filename().string());
    // A directory iterator promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

std::uint32_t crc32(const std::string& bytes)
{
    // The CRC that PNG uses, one bit at a time: the mask 0 - (crc & 1) is all ones when the low
    // bit is set, so the polynomial is applied just then. The text "123456789" gives 0xCBF43926.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian(std::uint32_t value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string chunk(const std::string& type, const std::string& data)
{
    // The length counts the data alone, while the CRC covers the type and the data but not the
    // length.
    return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data +
           bigEndian(crc32(type + data));
}

// Data in one stored (uncompressed) deflate block, in a zlib stream.
std::string zlibStored(const std::string& data)
{
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block has a 16-bit length, so data may hold at most 65535 bytes. The length goes
    // low byte first and is followed by its complement: 272 bytes are written as 10 01 EF FE.
    const auto n = static_cast<std::uint16_t>(data.size());
    return std::string("\x78\x01\x01", 3) + char(n & 0xFF) + char(n >> 8) + char(~n & 0xFF) +
           char((~n >> 8) & 0xFF) + data + bigEndian(b << 16 | a);
}

} // namespace

std::string pngDeclaring(std::uint32_t width, std::uint32_t height)
{
    const std::string header = bigEndian(width) + bigEndian(height) +
                               std::string{8, 2, 0, 0, 0}; // 8-bit RGB, no interlace
    // One zlib block that stops early: the header is all a loader needs to see.
    const std::string data("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    // The CRCs are right even though the pixels are not there, so a loader gets as far as
    // believing the declared size.
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", "");
}

std::string pngWithChunk(const std::string& type, std::uint32_t declared, const std::string& data)
{
    const std::string header = bigEndian(16) + bigEndian(16) + std::string{8, 0, 0, 0, 0}; // 8-bit grey
    std::string pixels; // every row unfiltered, level 0x80
    // Each row is a filter byte and 16 pixels, so 16 rows make 272 bytes.
    for (int y = 0; y < 16; ++y)
        pixels += '\0' + std::string(16, '\x80');
    std::string png = "\x89PNG\r\n\x1a\n" + chunk("IHDR", header);
    if (declared == data.size())
        return png + chunk(type, data) + chunk("IDAT", zlibStored(pixels)) + chunk("IEND", "");
    // chunk() would write the true length, so this one is joined by hand. It has no CRC, and no
    // image data follows.
    return png + bigEndian(declared) + type + data;
}

std::string withoutChunk(const std::string& png, const std::string& type)
{
    std::string kept = png.substr(0, 8);
    // A chunk takes at least 12 bytes: length, type and CRC of 4 each. The walk starts after the
    // 8-byte signature, and kept chunks are copied whole, so their CRCs stay right.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // Through unsigned char, or a byte from 0x80 up would be extended with its sign and spoil
        // the length.
        const std::size_t length = std::size_t(static_cast<unsigned char>(png[at])) << 24 |
                                   std::size_t(static_cast<unsigned char>(png[at + 1])) << 16 |
                                   std::size_t(static_cast<unsigned char>(png[at + 2])) << 8 |
                                   std::size_t(static_cast<unsigned char>(png[at + 3]));
        if (png.compare(at + 4, 4, type) != 0)
            kept += png.substr(at, 12 + length);
        at += 12 + length;
    }
    return kept;
}

std::string tiffWithTiles(int width, int height, int bands, int tileWidth, int tileHeight, bool wholeTile)
{
    const auto le = [](std::uint32_t value, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i)
            s += char(value >> (8 * i) & 0xFF);
        return s;
    };
    // No zero among the pixels inside the image.
    const int rows = wholeTile ? tileHeight : height;
    // Without the whole tile only width x height pixels are stored, though the tags below still
    // declare the full tile size.
    const int columns = wholeTile ? tileWidth : width;
    std::string pixels;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            for (int b = 0; b < bands; ++b)
                pixels += char((x * 7 + y * 3 + b * 50) % 250 + 1);
    struct Entry {
        int tag, type; // 3 SHORT, 4 LONG
        std::vector<std::uint32_t> values;
    };
    // TIFF wants the entries in ascending order of tag. The tile's offset is 8 because the pixels
    // follow the 8-byte header directly, and its byte count is taken before the padding is added.
    const std::vector<Entry> entries = {
        {256, 4, {std::uint32_t(width)}},
        {257, 4, {std::uint32_t(height)}},
        {258, 3, std::vector<std::uint32_t>(std::size_t(bands), 8)},
        {259, 3, {1}},
        {262, 3, {bands >= 3 ? 2u : 1u}},
        {277, 3, {std::uint32_t(bands)}},
        {322, 4, {std::uint32_t(tileWidth)}},
        {323, 4, {std::uint32_t(tileHeight)}},
        {324, 4, {8}},
        {325, 4, {std::uint32_t(pixels.size())}},
    };
    // The directory must start at an even offset: 15 bytes of pixels are padded to 16, which puts
    // it at 24.
    const std::uint32_t ifdAt = 8 + std::uint32_t(pixels.size() + pixels.size() % 2);
    // Values that do not fit in an entry come after the directory, which takes a 2-byte count, 12
    // bytes an entry and a 4-byte link. Ten entries take 126 bytes, so a directory at 24 has them
    // at 150.
    std::uint32_t valuesAt = ifdAt + 2 + 12 * std::uint32_t(entries.size()) + 4;
    std::string ifd = le(std::uint32_t(entries.size()), 2);
    std::string outOfLine;
    for (const Entry& e : entries) {
        std::string value;
        for (const std::uint32_t v : e.values)
            value += le(v, e.type == 3 ? 2 : 4);
        ifd += le(e.tag, 2) + le(e.type, 2) + le(std::uint32_t(e.values.size()), 4);
        // Up to 4 bytes stand in the entry itself, filled up with zeros. Three bands need three
        // SHORT depths, 6 bytes, so that entry holds an offset instead.
        if (value.size() <= 4) {
            ifd += value + std::string(4 - value.size(), '\0');
        } else {
            ifd += le(valuesAt + std::uint32_t(outOfLine.size()), 4);
            outOfLine += value;
        }
    }
    ifd += le(0, 4);
    // The same padding that ifdAt has counted in; the two must agree or the header points beside
    // the directory.
    pixels.resize(pixels.size() + pixels.size() % 2, '\0');
    return std::string("II*\0", 4) + le(ifdAt, 4) + pixels + ifd + outOfLine;
}

} // namespace testing_images

#include <cstdio>
#include <jpeglib.h>

namespace testing_images {

void writeJpeg(const vips::VImage& image, const std::filesystem::path& path, JpegLayout layout,
               const std::string& extraSegments)
{
    // The rows are read straight from memory below, so the pixels must be computed and in one
    // piece.
    const vips::VImage pixels = image.cast(VIPS_FORMAT_UCHAR).copy_memory();
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // With libjpeg's standard handler an error prints a message and ends the whole test process.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(pixels.width());
    cinfo.image_height = static_cast<JDIMENSION>(pixels.height());
    cinfo.input_components = pixels.bands();
    cinfo.in_color_space = pixels.bands() == 1 ? JCS_GRAYSCALE : pixels.bands() == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, layout.quality, TRUE);
    // After jpeg_set_defaults, which sets the factors itself. Component 0 is luma, as RGB is
    // stored as YCbCr; the chroma components stay at 1 x 1.
    if (pixels.bands() == 3) {
        cinfo.comp_info[0].h_samp_factor = layout.hSampling;
        cinfo.comp_info[0].v_samp_factor = layout.vSampling;
    }
    if (layout.progressive)
        jpeg_simple_progression(&cinfo);
    // Unit 1 is dots per inch. The density is part of the JFIF segment, which libjpeg does not
    // write for CMYK, so there it has no effect.
    if (layout.dpi) {
        cinfo.density_unit = 1;
        cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(layout.dpi);
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = VIPS_IMAGE_SIZEOF_LINE(pixels.get_image());
    auto* data = static_cast<unsigned char*>(VIPS_IMAGE_ADDR(pixels.get_image(), 0, 0));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = data + stride * cinfo.next_scanline;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<char*>(buffer), size);
    // jpeg_mem_dest allocated the buffer, and destroying the compressor does not release it.
    std::free(buffer);
    // After SOI and the JFIF or Adobe segment libjpeg writes first.
    const std::size_t after = 4 + (static_cast<unsigned char>(bytes[4]) << 8 | static_cast<unsigned char>(bytes[5]));
    // The first segment's length stands at bytes 4 and 5 and counts itself. A JFIF segment of
    // length 16 ends at 4 + 16 = 20, and the extra segments go in there.
    bytes.insert(after, extraSegments);
    writeBytes(path, bytes);
}

JpegStructure jpegStructure(const std::string& jpeg)
{
    JpegStructure s;
    // Starts true and is cleared by the first quantiser that is not 1, so a file without any table
    // also reports true.
    s.allTablesOne = true;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const int marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length = static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
        const std::string payload = jpeg.substr(at + 4, length - 2);
        // Coded image data follows the start of scan, and it is not made of segments with lengths,
        // so the walk ends here.
        if (marker == 0xDA)
            break;
        if (marker == 0xDB) {
            s.quantisationTables += payload;
            // A table is one byte of precision and number, then 64 values of 8 bits. One segment
            // may hold several.
            for (std::size_t t = 0; t + 65 <= payload.size(); t += 65)
                for (std::size_t i = 1; i < 65; ++i)
                    s.allTablesOne = s.allTablesOne && payload[t + i] == 1;
        }
        if (marker == 0xE0 && payload.compare(0, 5, std::string("JFIF\0", 5)) == 0) {
            // After the 5-byte name and a 2-byte version, the unit is at 7 and the horizontal
            // density at 8 and 9, high byte first.
            s.densityUnit = payload[7];
            s.xDensity = static_cast<unsigned char>(payload[8]) << 8 | static_cast<unsigned char>(payload[9]);
        }
        if (marker == 0xE1 && payload.compare(0, 6, std::string("Exif\0\0", 6)) == 0)
            s.exif = payload;
        const std::string xmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
        if (marker == 0xE1 && payload.compare(0, xmpHeader.size(), xmpHeader) == 0)
            s.xmp = payload.substr(xmpHeader.size());
        if (marker == 0xE2 && payload.compare(0, 12, std::string("ICC_PROFILE\0", 12)) == 0) {
            // The 12-byte name is followed by the chunk's number and the count of chunks, 14 bytes
            // in all. Chunks are joined in file order, without looking at their numbers.
            s.icc += payload.substr(14);
            ++s.iccChunks;
        }
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            s.progressive = marker == 0xC2;
            const int components = static_cast<unsigned char>(payload[5]);
            for (int c = 0; c < components; ++c) {
                // Precision, height, width and the component count take 6 bytes; then come 3 bytes
                // for each component, the factors second. 0x22 gives 2 and 2.
                const int factors = static_cast<unsigned char>(payload[7 + 3 * c]);
                s.sampling.emplace_back(factors >> 4, factors & 15);
            }
        }
        at += 2 + length;
    }
    return s;
}

vips::VImage noisyPositionImage(int width, int height)
{
    const vips::VImage noise =
        vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 12)->set("seed", 7));
    // One noise image is added to all three bands. The sum can leave the range of 8 bits, and the
    // cast clips it. The values no longer tell the exact column, so columnAt is of no use on this
    // image.
    return (positionImage(width, height) + noise.bandjoin(noise).bandjoin(noise))
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

vips::VImage jpegtran(const std::string& arguments, const std::filesystem::path& in,
                      const std::filesystem::path& out)
{
    const std::string command =
        "jpegtran " + arguments + " -outfile '" + out.string() + "' '" + in.string() + "'";
    // EXPECT and not ASSERT, which works only in functions returning void. After a failure load
    // still runs on whatever is at out.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return load(out);
}

double maxDifference(const vips::VImage& a, const vips::VImage& b)
{
    // Signed values, so that a difference counts in either direction. The maximum is taken over
    // every band, and 0 means equal pixels.
    return (a.cast(VIPS_FORMAT_INT) - b.cast(VIPS_FORMAT_INT)).abs().max();
}

std::string jpegSegment(int marker, const std::string& payload)
{
    // The length counts its own two bytes, so a payload of 4 gives 00 06 and one of more than
    // 65533 bytes does not fit.
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)} + payload;
}

std::optional<imaging::Failure> written(const std::filesystem::path& path, const imaging::Encoded& encoded)
{
    // The encoder's failure comes first, and then path is not touched.
    if (encoded.failure)
        return encoded.failure;
    if (auto failure = imaging::writeFilesAtomically({{path, encoded.bytes}}))
        return imaging::Failure{imaging::FailureKind::WriteFailed, *failure};
    return std::nullopt;
}

// A grey scan of paper (232) with lines of dark "words" filling each of the text blocks given,
// as [left, right) column ranges over most of the height.
vips::VImage drawnScan(int width, int height, std::vector<std::pair<int, int>> blocks)
{
    imaging::initialise("korvane-tests");
    std::vector<std::uint8_t> pixels(std::size_t(width) * height, 232);
    // A fixed seed, and an engine whose sequence the C++ standard lays down, so each call draws
    // the same scan.
    std::minstd_rand random(3);
    // Lines are 26 rows high and start every 44, which leaves 18 rows of paper between them. At
    // height 1000 they start at 100, 144 and so on up to 848. The ranges must lie within the
    // width, as nothing clips them to it.
    for (const auto& [left, right] : blocks)
        for (int y = height / 10; y + 26 <= height - height / 10; y += 44)
            for (int x = left; x < right;) {
                // A word is 30 to 149 columns wide, cut off at the block's right edge, with 16
                // columns of paper after it.
                const int word = std::min<int>(30 + random() % 120, right - x);
                const auto level = static_cast<std::uint8_t>(30 + random() % 40);
                for (int row = y; row < y + 26; ++row)
                    std::fill_n(pixels.begin() + std::ptrdiff_t(row) * width + x, word, level);
                x += word + 16;
            }
    return vips::VImage(
        vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 1, VIPS_FORMAT_UCHAR));
}

} // namespace testing_images
