#pragma once
// Windows and OS/2 bitmaps, read straight from the file into the decoded image: uncompressed
// 1, 4, 8, 16, 24 and 32 bits a pixel, with the 12-byte OS/2 1.x header or the Windows ones
// of 40 bytes and more, and alpha where 16- and 32-bit masks give it. Run-length-encoded and
// embedded JPEG or PNG bitmaps are not read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

struct BmpInfo {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitsPerPixel = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha, for 16 and 32 bits
    std::vector<std::uint32_t> palette; // 0x00RRGGBB, for 1, 4 and 8 bits
    bool grey = false;                  // every palette entry is a grey
    std::uint64_t pixelOffset = 0;
    std::uint64_t rowBytes = 0;
    double xPixelsPerMetre = 0;
    double yPixelsPerMetre = 0;
    bool hasAlpha() const { return masks[3] != 0; }
    int bands() const { return (grey ? 1 : 3) + (hasAlpha() ? 1 : 0); }
};

struct BmpInfoResult {
    std::optional<BmpInfo> info;
    std::string error;        // why it is not readable
    bool unsupported = false; // a valid bitmap of a kind not read
};

// Reads the headers and palette from the start of the file (at least its first 64 KiB, or
// all of it) against the file's whole size.
BmpInfoResult readBmpInfo(std::string_view head, std::uint64_t fileSize);

struct BmpPixels {
    std::optional<std::string> error; // why the file could not be read
    bool alphaUsed = false; // some pixel is not fully transparent
};

// Decodes the pixels into `out`: width x height x bands bytes (colour, then alpha), rows top to
// bottom, packed.
BmpPixels decodeBmp(const std::filesystem::path& path, const BmpInfo& info, unsigned char* out);

} // namespace imaging
