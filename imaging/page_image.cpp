/*
 * Turns a JPEG or PNG file into a page whose colour data can go into a PDF stream. The file is
 * read whole, its first bytes choose a parser, and that parser walks the markers or chunks by
 * their stated lengths, collecting size, resolution and colour layout before deciding how the data
 * is stored. A JPEG is handed on unchanged, while a PNG gives either its joined compressed rows
 * or, through libvips and libdeflate, freshly compressed samples. Failures travel back as text
 * that starts with the path, except that running out of memory is caught as an exception at the
 * top.
 */
#include "imaging/page_image.h"

#include "imaging/exif_block.h"
#include "imaging/image_source.h"

#include <libdeflate.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>

namespace imaging {
namespace {

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // In blocks of the file's size as it was opened, not a character at a time.
    std::string bytes;
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(path, sizeError);
    // The extra byte lets the first read meet the end of the file: for 5000 bytes, a block of 5001
    // gets 5000 and the loop ends after one pass. A size that cannot be had falls back to blocks
    // of 1 MiB.
    std::size_t block = sizeError ? std::size_t(1) << 20 : std::size_t(size) + 1;
    while (in) {
        const std::size_t at = bytes.size();
        bytes.resize(at + block);
        in.read(bytes.data() + at, std::streamsize(block));
        // Cuts off the part of the block that the read did not fill, so no padding zeros are left
        // after the file's last byte.
        bytes.resize(at + std::size_t(in.gcount()));
        block = std::size_t(1) << 20;
    }
    // A short last read sets only the eof and fail bits, so bad() tells a real read error from the
    // normal end.
    if (in.bad()) {
        error = path.string() + ": cannot be read";
        return std::nullopt;
    }
    return bytes;
}

// The caller must make sure that four bytes exist from `at`. Going through unsigned char keeps
// bytes of 0x80 and more from being sign-extended into the higher bits.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at)
{
    return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

// Unit 1 is per inch and unit 2 per centimetre, so 118 per centimetre gives 299.72. Other units
// and values not above zero give 0, which stands for no stated resolution.
double perInch(int unit, double value)
{
    if (value <= 0)
        return 0;
    return unit == 1 ? value : unit == 2 ? value * 2.54 : 0;
}

std::uint16_t bigEndian16(std::string_view bytes, std::size_t at)
{
    return std::uint16_t(static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]));
}

// What a page needs from a JPEG's markers up to its first scan: the frame's size and
// components, the JFIF or EXIF resolution, and Adobe's marker. The compressed data is not
// walked: the file goes into the PDF as it is, and a PDF reader decodes it.
PageImageResult jpegPage(const std::filesystem::path& path, std::string bytes, bool withData)
{
    const auto damaged = [&](const std::string& why) {
        return PageImageResult{std::nullopt, path.string() + ": " + why};
    };
    PageImage page;
    JpegInfo density; // only its JFIF fields, for the rule that chooses between JFIF and EXIF
    ExifFacts exif;
    bool adobe = false;
    int precision = 0;
    // Starts behind the two-byte start marker, which readPageImage has already matched.
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF)
            return damaged("a JPEG whose markers are damaged");
        const int marker = static_cast<unsigned char>(bytes[at + 1]);
        // A marker may be preceded by fill bytes of 0xFF, so this steps one byte on and looks
        // again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // These two are start of scan and end of image. Entropy-coded data follows a scan header
        // and cannot be stepped through by segment lengths.
        if (marker == 0xDA || marker == 0xD9)
            break;
        // The length counts its own two bytes but not the marker's two. With a length of 16 the
        // payload is 14 bytes and the next marker is 18 bytes on.
        const std::size_t length = bigEndian16(bytes, at + 2);
        if (length < 2 || at + 2 + length > bytes.size())
            return damaged("a JPEG marker runs past the end of the file");
        const std::string_view payload = std::string_view(bytes).substr(at + 4, length - 2);
        // 0xC4, 0xC8 and 0xCC lie in the range of the frame headers but are not frames: reading a
        // Huffman table as one would give a nonsense size.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
            payload.size() >= 6) {
            precision = static_cast<unsigned char>(payload[0]);
            page.height = bigEndian16(payload, 1);
            page.width = bigEndian16(payload, 3);
            page.colours = static_cast<unsigned char>(payload[5]);
        } else if (marker == 0xE0 && payload.size() >= 12 && payload.substr(0, 5) == std::string_view("JFIF\0", 5)) {
            density.densityUnit = static_cast<unsigned char>(payload[7]);
            density.xDensity = bigEndian16(payload, 8);
            density.yDensity = bigEndian16(payload, 10);
        } else if (marker == 0xE1 && payload.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
            exif = readExif(payload);
        } else if (marker == 0xEE && payload.substr(0, 5) == "Adobe") {
            adobe = true;
        }
        at += 2 + length;
    }
    // The size is still 0 here when no frame header came before the first scan, or when the header
    // itself states a height of 0.
    if (page.width <= 0 || page.height <= 0)
        return damaged("a JPEG without a frame of a known size");
    if (precision != 8 || (page.colours != 1 && page.colours != 3 && page.colours != 4))
        return damaged("a JPEG of " + std::to_string(precision) + "-bit samples and " +
                       std::to_string(page.colours) + " components, which a PDF cannot hold as it is");
    // JFIF unit 0 gives only the shape of a pixel, not a resolution; unknown units are treated the
    // same way.
    if (density.densityUnit != 1 && density.densityUnit != 2)
        density.densityUnit = 0;
    const Resolution resolution = resolutionOfJpeg(density, exif);
    page.xDpi = perInch(resolution.unit, resolution.x);
    page.yDpi = perInch(resolution.unit, resolution.y);
    page.invertedCmyk = page.colours == 4 && adobe;
    page.encoding = PageImage::Encoding::Jpeg;
    if (withData)
        page.data = std::move(bytes);
    return {std::move(page), {}};
}

std::string deflated(const std::string& samples)
{
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(6), libdeflate_free_compressor);
    if (!compressor)
        throw std::bad_alloc();
    // The bound is the most that zlib output for this input can take, so compression cannot run
    // out of room; the string is then cut to the length really written.
    std::string out(libdeflate_zlib_compress_bound(compressor.get(), samples.size()), '\0');
    out.resize(libdeflate_zlib_compress(compressor.get(), samples.data(), samples.size(), out.data(), out.size()));
    return out;
}

// The samples of some bands of an image in memory, rows packed, 16-bit ones big-endian.
std::string samplesOf(const VImage& image)
{
    std::size_t size = 0;
    // libvips allocates this buffer with GLib, so it has to be released with g_free.
    std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&size), g_free);
    std::string samples(static_cast<const char*>(memory.get()), size);
    if (image.format() == VIPS_FORMAT_USHORT)
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
            // The samples come in the machine's own byte order. Shifting the value, rather than
            // swapping bytes, gives the same result on any host: 0x1234 becomes 0x12, 0x34.
            std::uint16_t value;
            std::memcpy(&value, samples.data() + i, 2);
            samples[i] = char(value >> 8);
            samples[i + 1] = char(value & 0xFF);
        }
    return samples;
}

// A PNG that a PDF cannot hold as its rows: decoded, its colour and alpha deflated apart.
std::optional<std::string> decodePng(const std::string& bytes, PageImage& page)
{
    // A book may be made in a process that has not needed libvips yet.
    if (auto failure = startVips())
        return failure->reason;
    // An empty result means success here, and a string is the reason for failure.
    return readingInput([&] {
        VImage image = VImage::new_from_buffer(bytes.data(), bytes.size(), "");
        if (image.format() != VIPS_FORMAT_UCHAR && image.format() != VIPS_FORMAT_USHORT)
            image = image.cast(VIPS_FORMAT_UCHAR);
        // One or two bands are grey without or with alpha, three or four are RGB without or with
        // alpha. These values replace those pngPage took from the header.
        const int colours = image.bands() >= 3 ? 3 : 1;
        page.colours = colours;
        page.bitsPerComponent = image.format() == VIPS_FORMAT_USHORT ? 16 : 8;
        page.hasAlpha = image.bands() > colours;
        page.data = deflated(samplesOf(image.extract_band(0, VImage::option()->set("n", colours))));
        if (page.hasAlpha)
            page.alpha = deflated(samplesOf(image.extract_band(colours)));
    });
}

PageImageResult pngPage(const std::filesystem::path& path, const std::string& bytes, bool withData)
{
    const auto damaged = [&](const std::string& why) {
        return PageImageResult{std::nullopt, path.string() + ": " + why};
    };
    PageImage page;
    int colourType = -1;
    bool interlaced = false;
    bool transparentColour = false;
    std::string rows;
    bool ended = false;
    // Starts behind the eight-byte signature. A chunk has 12 bytes besides its body: length, type
    // and checksum, four each. The checksum is not compared.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = bigEndian32(bytes, at);
        const std::string_view type = std::string_view(bytes).substr(at + 4, 4);
        // The loop's condition keeps this subtraction from going below zero.
        if (length > bytes.size() - at - 12)
            return damaged("a PNG chunk runs past the end of the file");
        const std::string_view body = std::string_view(bytes).substr(at + 8, length);
        if (type == "IHDR") {
            if (length < 13)
                return damaged("a PNG header that is too short");
            // Clamped before the conversion, as a larger unsigned value would turn into a negative
            // int.
            page.width = int(std::min<std::uint32_t>(bigEndian32(body, 0), INT32_MAX));
            page.height = int(std::min<std::uint32_t>(bigEndian32(body, 4), INT32_MAX));
            page.bitsPerComponent = static_cast<unsigned char>(body[8]);
            colourType = static_cast<unsigned char>(body[9]);
            interlaced = body[12] != 0;
        } else if (type == "pHYs" && length >= 9 && body[8] == 1) {
            // Unit 1 is the metre, so 2835 pixels per metre give about 72 dots per inch.
            page.xDpi = bigEndian32(body, 0) * 0.0254;
            page.yDpi = bigEndian32(body, 4) * 0.0254;
        } else if (type == "tRNS") {
            transparentColour = true;
        } else if (type == "IDAT" && withData) {
            // The IDAT chunks are consecutive pieces of one zlib stream, so their bodies are
            // joined in file order with nothing between them.
            rows.append(body);
        } else if (type == "IEND") {
            ended = true;
            break;
        }
        at += 12 + length;
    }
    if (colourType < 0 || page.width <= 0 || page.height <= 0)
        return damaged("a PNG without a header");
    if (!ended)
        return damaged("a PNG that ends before its end chunk");
    // Types 0 and 4 are grey. A palette image, type 3, counts as 3 colours because its entries are
    // RGB.
    page.colours = colourType == 0 || colourType == 4 ? 1 : 3;
    page.hasAlpha = colourType == 4 || colourType == 6 || transparentColour;
    // Palette, alpha, interlaced and colour-keyed images fail this test and go through decodePng.
    const bool asRows = (colourType == 0 || colourType == 2) && !interlaced && !transparentColour;
    page.encoding = asRows ? PageImage::Encoding::PngRows : PageImage::Encoding::Deflated;
    if (!asRows && page.bitsPerComponent < 8)
        page.bitsPerComponent = 8; // decoded samples are whole bytes
    if (!withData)
        return {std::move(page), {}};
    if (asRows) {
        page.data = std::move(rows);
        return {std::move(page), {}};
    }
    if (const auto failure = decodePng(bytes, page))
        return damaged(*failure);
    return {std::move(page), {}};
}

} // namespace

PageImageResult readPageImage(const std::filesystem::path& path, bool withData)
{
    try {
        std::string error;
        std::optional<std::string> bytes = readWholeFile(path, error);
        if (!bytes)
            return {std::nullopt, error};
        // The bytes are moved because a JPEG page keeps them as its data; the PNG branch only
        // reads them and builds its data separately.
        if (bytes->starts_with("\xFF\xD8"))
            return jpegPage(path, std::move(*bytes), withData);
        if (bytes->starts_with("\x89PNG\r\n\x1A\n"))
            return pngPage(path, *bytes, withData);
        return {std::nullopt, path.string() + ": not a JPEG or PNG page"};
    } catch (const std::bad_alloc&) {
        return {std::nullopt, path.string() + ": not enough memory to read the page"};
    }
}

} // namespace imaging
