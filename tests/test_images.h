#pragma once
// Real image files for the tests, made with libvips.

#include "imaging/image_library.h"

#include <vips/vips8>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_images {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// An 8-bit sRGB image in which every pixel tells where it stands: red and green hold the
// column (x % 250 + 1, x / 250 + 1), blue the row (y % 250 + 1). No value is 0, so a shifted,
// swapped or truncated cut shows in any pixel.
vips::VImage positionImage(int width, int height);

// The column that a pixel of positionImage came from.
int columnAt(const vips::VImage& image, int x, int y);

// Writes image to path in the format its extension names.
void save(const vips::VImage& image, const std::filesystem::path& path);

vips::VImage load(const std::filesystem::path& path);

void writeBytes(const std::filesystem::path& path, const std::string& bytes);
std::string readBytes(const std::filesystem::path& path);

// The names of the files in folder, sorted; the record a split run keeps of itself is not
// listed (a test that cares looks for it by name).
std::vector<std::string> fileNames(const std::filesystem::path& folder);

// A valid PNG whose header declares width x height, with almost no data behind it.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height);

// A 16 x 16 grey PNG with one more chunk after its header: `type` holding `data`, or, when
// `declared` is not data's size, a chunk that declares `declared` bytes and ends the file
// after `data`.
std::string pngWithChunk(const std::string& type, std::uint32_t declared, const std::string& data);

// A PNG file's bytes without its chunks of `type` (a resolution, "pHYs", that libvips always
// writes, say).
std::string withoutChunk(const std::string& png, const std::string& type);

// An uncompressed 8-bit TIFF of width x height pixels (1 band grey, 3 RGB) stored in one tile
// of tileWidth x tileHeight: the whole tile, or only as many bytes as the image's pixels take.
std::string tiffWithTiles(int width, int height, int bands, int tileWidth, int tileHeight, bool wholeTile);

} // namespace testing_images

namespace testing_images {

// How a JPEG fixture is coded.
struct JpegLayout {
    int hSampling = 2; // luma sampling factors: 2 x 2 is 4:2:0, 2 x 1 is 4:2:2, 1 x 1 is 4:4:4
    int vSampling = 2;
    bool progressive = false;
    int quality = 90;
    int dpi = 0; // JFIF density in dots per inch; 0 writes none
};

// Writes an 8-bit grey, RGB or CMYK image (1, 3 or 4 bands) as a JPEG with libjpeg, as scanners
// do, with any sampling. extraSegments (whole APPn segments) follow SOI.
void writeJpeg(const vips::VImage& image, const std::filesystem::path& path, JpegLayout layout,
               const std::string& extraSegments = {});

// What a JPEG file's markers say.
struct JpegStructure {
    std::string quantisationTables; // every DQT payload, in order
    std::vector<std::pair<int, int>> sampling; // per component
    bool progressive = false;
    bool allTablesOne = false; // quality 100: every quantiser is 1
    int densityUnit = 0;       // JFIF
    int xDensity = 0;
    std::string exif;          // APP1 "Exif" payload
    std::string xmp;           // APP1 XMP packet, without its namespace
    std::string icc;           // reassembled from every APP2 chunk
    int iccChunks = 0;
};
JpegStructure jpegStructure(const std::string& jpeg);

// A grey scan of paper (232) with lines of dark "words" filling each of the text blocks given,
// as [left, right) column ranges over most of the height.
vips::VImage drawnScan(int width, int height, std::vector<std::pair<int, int>> blocks);

// positionImage with sensor-like noise (the same for every call), so that its JPEG holds
// coefficients in every band of frequencies, as a scan's does.
vips::VImage noisyPositionImage(int width, int height);

// Runs jpegtran (libjpeg-turbo's own tool, an independent reference) on `in` with `arguments`,
// writing `out`, and gives the decoded result.
vips::VImage jpegtran(const std::string& arguments, const std::filesystem::path& in,
                      const std::filesystem::path& out);

// The largest difference between two images of the same size, band for band.
double maxDifference(const vips::VImage& a, const vips::VImage& b);

// An APPn segment with the given payload.
std::string jpegSegment(int marker, const std::string& payload);

// Writes an encoded result to path; the encoder's or the write's failure otherwise.
std::optional<imaging::Failure> written(const std::filesystem::path& path, const imaging::Encoded& encoded);

} // namespace testing_images
