#pragma once
// The EXIF block carried from an input to its results, through libexif.

#include <string>
#include <string_view>

namespace imaging {

struct ExifFacts {
    int orientation = 1;   // 1 to 8, as the TIFF orientation tag counts
    int resolutionUnit = 0; // 0 none given, 1 per inch, 2 per centimetre
    double xResolution = 0;
    double yResolution = 0;
};

// Reads an EXIF block (with or without its "Exif\0\0" header); defaults when it cannot be read.
ExifFacts readExif(std::string_view exif);

// The block to write with a result: no thumbnail (it shows the whole input), orientation 1
// (the pixels are already turned), and the resolution multiplied by xScale and yScale.
// Empty when the block cannot be read.
std::string exifForResult(std::string_view exif, double xScale, double yScale);

} // namespace imaging
