#pragma once
// Lossless work on a JPEG's compressed data through libjpeg's coefficient API: pages cut from
// it with Huffman tables of their own, and turns that are exact for the image's size.

#include "imaging/gutter.h"
#include "imaging/jpeg_codec.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

// Cuts each region out of the compressed data, reading its coefficients once for all of them:
// the same coefficients, quantisation tables and sampling, progressive when `progressive` is
// set; with Huffman tables optimised for each region when `fitTables` is set, else a baseline
// region with the standard tables, in one pass. Each region's x and y must fall on the block
// grid (multiples of the MCU size). No marker of the input is copied. Results are in region
// order; when the data is damaged (corrupt or cut-short entropy-coded data, too many scans)
// every result carries the reason, read as carefully as djpeg reads it (jpeg_reading.h).
// Warnings about the markers before the first scan do not touch the coefficients and are not
// failures. When a coefficient anywhere in the image is larger than libjpeg's encoders write
// (which no encoder of 8-bit pixels makes, but decoders read), every result is empty with
// `beyondCodingRange` set.
std::vector<JpegBytes> cutJpegRegions(std::string_view jpeg, const std::vector<Rect>& regions,
                                      bool progressive, bool fitTables);

// A JPEG's coefficients, read once: first for the means of its blocks (where a spread's gutter
// is looked for), then for the pages cut from them, without reading the data a second time.
// The file's bytes must stay as they are while it lives.
class JpegCoefficients {
public:
    JpegCoefficients();
    ~JpegCoefficients();
    JpegCoefficients(const JpegCoefficients&) = delete;
    JpegCoefficients& operator=(const JpegCoefficients&) = delete;

    struct Read; // libjpeg's session, behind the door
    std::unique_ptr<Read> m_read;
};

// Reads every scan of a JPEG into its coefficients; null, with libjpeg's reason in `error`, when
// the data is damaged (as cutJpegRegions fails).
std::unique_ptr<JpegCoefficients> readJpegCoefficients(std::string_view jpeg, std::string& error);

// The first component (the luma, or the grey) with the image's own columns, each row the mean
// of eight of its rows (a last part row left out). Empty when it cannot be read, or when that
// component is subsampled.
GreyImage columnMeans(const JpegCoefficients& coefficients);

// cutJpegRegions for coefficients already read; may be called once. Without `fitTables` a
// baseline region is written with the standard Huffman tables, in one pass.
std::vector<JpegBytes> cutJpegRegions(JpegCoefficients& coefficients, const std::vector<Rect>& regions,
                                      bool progressive, bool fitTables);

// The JPEG turned as an EXIF orientation of 2 to 8 says, in its compressed data, baseline and
// without any marker of the input: only where the transform is exact for the image's size (no
// partial block on an edge that moves). nullopt otherwise, when the data cannot be read
// (damaged), or when its coefficients are beyond the encoder's range (as for cutJpegRegions).
std::optional<std::string> turnJpeg(std::string_view jpeg, int orientation);

} // namespace imaging
