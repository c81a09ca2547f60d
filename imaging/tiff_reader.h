#pragma once
// TIFF files read with libtiff, first directory only. Grey, RGB, CMYK and CIELab samples of
// any integer width from 1 to 32 bits (signed or unsigned) or 32-bit floats, in strips or
// tiles, interleaved or in separate planes, with any compression libtiff decodes, are read
// sample by sample; every other kind libtiff's RGBA interface reads (palettes, YCbCr and
// old-style JPEG, LogLuv…) through it, as 8-bit RGB or RGBA. Pixels come out as stored: the
// orientation (tag 274) is reported, not applied.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace imaging {

// How the decoded pixels are laid out and what they mean.
enum class TiffColour {
    Grey, // black is 0
    Rgb,
    Cmyk,
    Lab, // float L* 0..100, a* and b* about -128..127; extra bands in the range of `depth`
};

struct TiffInfo {
    std::int64_t width = 0; // as declared: up to 2^32 - 1, for the caller to limit
    std::int64_t height = 0;
    int orientation = 1; // tag 274, 1 to 8
    TiffColour colour = TiffColour::Rgb;
    int bands = 0;       // decoded: the colour bands, then the extra samples (alpha first)
    // The band of an associated (premultiplied) alpha, whose colours the decoder divides by it;
    // -1 when there is none. Decoded pixels always have their colours apart from their alpha.
    int associatedAlpha = -1;
    int depth = 8;       // decoded bits a sample: 8 or 16 (Lab: the range of its RGB result; CMYK: 8)
    bool rgbaInterface = false; // read through libtiff's RGBA interface, 8-bit RGB or RGBA

    std::string icc;
    std::string xmp;
    int resolutionUnit = 0; // 0 none, 1 per inch, 2 per centimetre
    double xResolution = 0;
    double yResolution = 0;

    // What the file holds, for the decoder.
    int bitsPerSample = 8;
    int sampleFormat = 1; // 1 unsigned, 2 signed, 3 IEEE float
    int samplesPerPixel = 1;
    int photometric = 1;
    bool separatePlanes = false;
    bool tiled = false;
    // What decoding holds besides the pixels: a tile, a strip for the RGBA interface, or a row.
    std::int64_t bufferBytes = 0;

    int bytesPerSample() const { return colour == TiffColour::Lab ? 4 : depth / 8; }
    std::int64_t decodedBytes() const
    {
        return width * height * bands * bytesPerSample();
    }
};

struct TiffInfoResult {
    std::optional<TiffInfo> info;
    std::string error;        // why it is not read, without the file's path
    bool unsupported = false; // a valid file of a kind not read
};

// Reads the first directory's tags from the whole file in memory. `name`, the file's path, is
// taken out of libtiff's messages wherever it repeats it.
TiffInfoResult readTiffInfo(std::string_view file, const std::string& name);

struct TiffDecodeError {
    std::string reason;
    bool unsupported = false;
};

// Decodes the pixels into `out`: width x height x bands samples of depth/8 bytes (floats for
// Lab), rows top to bottom as stored, packed. A warning libtiff or its codecs raise about the
// pixel data (a strip overrun, a JPEG tile of the wrong size, a truncated fax line) fails it,
// like an error: the file is damaged even where libtiff filled the gap.
std::optional<TiffDecodeError> decodeTiff(std::string_view file, const std::string& name,
                                          const TiffInfo& info, void* out);

} // namespace imaging
