#pragma once
// A page file as a PDF holds it: one image stream of its colour samples (and one of its alpha,
// when it has any), taken from a JPEG or PNG page without changing a pixel. A JPEG is its own
// stream, byte for byte; a PNG gives its compressed rows where a PDF reader can read them as
// they are, and is decoded and deflated afresh only where it cannot (alpha, a palette,
// transparency by colour, interlacing).

#include <filesystem>
#include <optional>
#include <string>

namespace imaging {

struct PageImage {
    enum class Encoding {
        Jpeg,          // `data` is the JPEG file itself: a PDF's DCTDecode stream
        PngRows,       // `data` is the PNG's zlib stream of filtered rows: FlateDecode with the
                       // PNG predictors (Predictor 15, Colors, BitsPerComponent, Columns)
        Deflated,      // `data` is the samples, rows packed, deflated in zlib format
    };
    int width = 0;
    int height = 0;
    // The resolution the file states, in dots per inch; 0 when it states none.
    double xDpi = 0;
    double yDpi = 0;
    int colours = 0; // 1 grey, 3 RGB, 4 CMYK
    int bitsPerComponent = 8; // 1, 2, 4, 8 or 16; 16-bit samples big-endian, as PDF reads them
    Encoding encoding = Encoding::Jpeg;
    // A CMYK JPEG that stores its samples inverted, as Adobe's APP14 marker declares: a PDF
    // reader must be told to invert them back (a Decode array of 1 0 per colour).
    bool invertedCmyk = false;
    bool hasAlpha = false;
    std::string data;  // empty when read without data
    std::string alpha; // alpha samples, bitsPerComponent each, rows packed, deflated in zlib
                       // format; empty when hasAlpha is false or read without data
};

struct PageImageResult {
    std::optional<PageImage> page;
    std::string error; // why the file cannot be a page, naming it; set when page is empty
};

// Reads a JPEG or PNG page file (told by its first bytes, not its name). With withData false,
// only what the page is (size, resolution, colours, encoding) is read, and data and alpha stay
// empty: a PNG that must be decoded is not decoded yet. Never throws.
PageImageResult readPageImage(const std::filesystem::path& path, bool withData);

} // namespace imaging
