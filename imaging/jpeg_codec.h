#pragma once
// JPEG in and out through libjpeg-turbo: reading a file's structure, decoding (whole or at 1/2,
// 1/4, 1/8 scale) and encoding from a region of a pixel buffer. Every call reads corrupt
// entropy-coded data as an error, never as grey rows (the regions cut from the compressed data
// are in jpeg_transform.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// What a JPEG file's markers say, read without decoding any pixel.
struct JpegInfo {
    int width = 0;
    int height = 0;
    // TJSAMP_*, or -1 for a sampling TurboJPEG has no name for (3 x 1, 4 x 2, chroma finer
    // than luma…), which only libjpeg's own API transforms.
    int subsampling = -1;
    int colourspace = -1; // TJCS_*
    // The iMCU, in pixels: what lossless cuts start on (8 for grey, 8 x the largest sampling
    // factors for colour: 16 for 4:2:0, 24 wide for 3 x 1).
    int blockWidth = 0;
    int blockHeight = 0;
    bool progressive = false;
    bool huffman = true;  // false for arithmetic coding and lossless JPEG
    bool adobeInverted = false; // CMYK stored inverted, as Adobe's APP14 marker declares
    // JFIF density; unit 0 when the file gives only an aspect ratio or no JFIF marker.
    int densityUnit = 0; // 1 = per inch, 2 = per centimetre
    int xDensity = 0;
    int yDensity = 0;
    std::string exif; // APP1 "Exif" payload, starting with "Exif\0\0"
    std::string xmp;  // APP1 XMP packet, without its namespace header
    std::string icc;  // ICC profile, reassembled from its APP2 chunks in sequence order
    // The work of decoding it: every scan reads each block of the components it holds, so a
    // progressive file of many scans costs as many passes over the image, whatever its size.
    int scans = 0;
    std::int64_t blocks = 0;     // 8 x 8 blocks of all components, which the coefficients fill
    std::int64_t scanBlocks = 0; // blocks read, summed over the scans
    // Block width and height of one MCU: lossless cuts start on multiples of these.
    int mcuWidth() const;
    int mcuHeight() const;
    bool cmyk() const;  // CMYK or YCCK
    int bands() const;  // as decodeJpeg gives them: 1 grey, 3 RGB, 4 CMYK
    // Regions can be cut from the compressed data: Huffman-coded YCbCr or grey.
    bool cuttable() const;
};

// The file's structure, or the reason it is not a JPEG that is read: damaged, or a valid file
// of a kind not converted (12-bit samples, an unknown colour space).
struct JpegInfoResult {
    std::optional<JpegInfo> info;
    std::string error;
    bool unsupported = false;
};
JpegInfoResult readJpegInfo(std::string_view jpeg);

// Removes bytes that stand between the markers before the first scan, which libjpeg skips with
// a warning ("extraneous bytes before marker") that would otherwise fail the file although the
// pixels are the same. The compressed data is left as it is. Returns whether anything was removed.
bool dropStrayHeaderBytes(std::string& jpeg);

// A pixel buffer region handed to the encoder: rows of `width` pixels, `pitch` bytes apart.
struct PixelRegion {
    const unsigned char* data = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
    int bands = 0; // 1 grey, 3 RGB, 4 CMYK (plain, 0 = no ink)
};

struct JpegBytes {
    std::string bytes;
    std::string error; // set when bytes is empty
    // Set, with bytes empty, when the coefficients are larger than libjpeg's encoders write: the
    // region is to be encoded afresh from the decoded pixels instead.
    bool beyondCodingRange = false;
};

// Decodes into `out` (width x height x bands bytes, rows packed) at 1/scale size, scale being
// 1, 2, 4 or 8: grey stays grey, CMYK and YCCK come out as plain CMYK, everything else RGB.
std::optional<std::string> decodeJpeg(std::string_view jpeg, const JpegInfo& info, int scale,
                                      unsigned char* out);

// The size decodeJpeg gives at 1/scale.
int scaledSize(int size, int scale);

// Encodes a region at `quality` without chroma subsampling.
JpegBytes encodeJpeg(const PixelRegion& pixels, int quality);

// The segments to write into a JPEG after its JFIF marker: EXIF, XMP and the ICC profile in
// as many APP2 chunks as it needs.
struct JpegMetadata {
    std::string exif; // starting with "Exif\0\0"
    std::string xmp;
    std::string icc;
    int densityUnit = 0;
    int xDensity = 1;
    int yDensity = 1;
};

// Puts metadata into an encoded JPEG that holds no APPn marker besides JFIF or Adobe: the JFIF
// density is set and the segments follow the first marker.
std::string withJpegMetadata(std::string jpeg, const JpegMetadata& metadata);

} // namespace imaging
