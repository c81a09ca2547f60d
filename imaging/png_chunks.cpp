/*
 * Walks the chunks of a PNG held in memory, reading lengths and types without decoding image data.
 * One walk returns the first chunk whose declared length cannot be honoured, as a message naming
 * it; the other looks for the pixel density. Each walk does its own bounds checks, so neither
 * depends on the other having run.
 */
#include "imaging/png_chunks.h"

namespace imaging {

namespace {

std::uint32_t bigEndian32(std::string_view s, std::size_t at)
{
    // Each byte goes through uint8_t first, since a signed char of 0x80 or more would smear ones
    // over the higher bytes. The caller must have four bytes left from `at`.
    return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Chunk types are four ASCII letters; anything else is shown by its byte values.
std::string chunkName(std::string_view type)
{
    std::string name;
    for (const char c : type) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            name += c;
        else
            name += "\\x" + std::string{"0123456789abcdef"[std::uint8_t(c) >> 4], "0123456789abcdef"[c & 15]};
    }
    return name;
}

} // namespace

std::optional<PngChunkProblem> checkPngChunks(std::string_view png)
{
    constexpr std::size_t kSignature = 8;
    constexpr std::uint32_t kMaxLength = 0x7FFFFFFF; // PNG's lengths are 31-bit
    // Fewer than 8 bytes after a chunk end the walk without a problem.
    for (std::size_t at = kSignature; at + 8 <= png.size();) {
        const std::uint32_t length = bigEndian32(png, at);
        const std::string_view type = png.substr(at + 4, 4);
        const std::string name = chunkName(type);
        // What follows the type: the data, then its 4-byte checksum.
        const std::size_t left = png.size() - at - 8;
        if (length > kMaxLength)
            return PngChunkProblem{"chunk " + name + " declares " + std::to_string(length) +
                                   " bytes, more than a PNG chunk can hold"};
        if (length > left)
            return PngChunkProblem{"chunk " + name + " declares " + std::to_string(length) +
                                   " bytes, the file has " + std::to_string(left) + " left"};
        // The sum cannot wrap, because lengths above 0x7FFFFFFF have already returned.
        if (length + 4 > left)
            return PngChunkProblem{"chunk " + name + " ends without its checksum"};
        // Bit 5 of the first letter: lower case is ancillary.
        if ((type[0] & 0x20) && length > kMaxPngAncillaryChunk)
            return PngChunkProblem{"its " + name + " chunk holds " + std::to_string(length) +
                                       " bytes (ancillary chunks of at most " +
                                       std::to_string(kMaxPngAncillaryChunk >> 20) + " MiB are read)",
                                   true};
        if (type == "IEND")
            break;
        // Length, type and checksum take 12 bytes besides the data: a 13-byte chunk at 8 puts the
        // next at 33.
        at += 12 + std::size_t(length);
    }
    return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> pngPixelsPerMetre(std::string_view png)
{
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = bigEndian32(png, at);
        const std::string_view type = png.substr(at + 4, 4);
        // The loop condition keeps this subtraction from going below zero, and passing the test
        // means the whole chunk is present, so the reads below stay in bounds.
        if (length > png.size() - at - 12 || type == "IDAT" || type == "IEND")
            break; // pHYs comes before the image data
        if (type == "pHYs" && length == 9) {
            const std::uint32_t x = bigEndian32(png, at + 8);
            const std::uint32_t y = bigEndian32(png, at + 12);
            // Unit 1 is the metre; with another unit, or a zero density, there is no result.
            if (png[at + 16] == 1 && x > 0 && y > 0)
                return std::pair{x, y};
            return std::nullopt;
        }
        at += 12 + std::size_t(length);
    }
    return std::nullopt;
}

} // namespace imaging
