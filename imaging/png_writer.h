#pragma once
// PNG results, written directly: row filters chosen per image, deflated with libdeflate, the
// metadata chunks ahead of the pixels. No libvips here, so the encoder sees the pixels where
// they lie (a page is a region of the decoded scan, rows a pitch apart).

#include <cstddef>
#include <string>

namespace imaging {

// Pixels to write: 1 to 4 samples a pixel (grey, grey and alpha, RGB, RGBA), 8 or 16 bits a
// sample, 16-bit samples in the machine's own byte order.
struct PngPixels {
    const unsigned char* data = nullptr; // the first row
    int width = 0;
    int height = 0;
    std::ptrdiff_t pitch = 0; // bytes from one row to the next
    int bands = 0;
    int bitDepth = 8;
};

// What a PNG carries besides its pixels; empty strings and a zero resolution are left out.
struct PngMetadata {
    double xPixelsPerMetre = 0;
    double yPixelsPerMetre = 0;
    std::string icc;
    std::string exif; // TIFF data, with or without the "Exif\0\0" header in front
    std::string xmp;
};

// The whole PNG file: IHDR, pHYs, iCCP, eXIf and the XMP packet (iTXt), then the pixels, each
// chunk once. An image whose filtered rows take more than wholeImageBytes is deflated row by
// row through zlib instead of whole, so that it never needs a second copy of itself in memory.
std::string encodePng(const PngPixels& pixels, const PngMetadata& metadata,
                      std::size_t wholeImageBytes = std::size_t(192) << 20);

} // namespace imaging
