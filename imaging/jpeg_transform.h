#pragma once
// Lossless work on a JPEG's compressed data through libjpeg's coefficient API: pages cut from
// it with Huffman tables of their own, and turns that are exact for the image's size.

#include "imaging/jpeg_codec.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

// Cuts each region out of the compressed data, reading its coefficients once for all of them:
// the same coefficients, quantisation tables and sampling, with Huffman tables optimised for
// each region, progressive when `progressive` is set. Each region's x and y must fall on the
// block grid (multiples of the MCU size). No marker of the input is copied. Results are in
// region order; when the data is damaged (corrupt or cut-short entropy-coded data, too many
// scans) every result carries the reason. Warnings about the markers before the first scan do
// not touch the coefficients and are not failures.
std::vector<JpegBytes> cutJpegRegions(std::string_view jpeg, const std::vector<Rect>& regions,
                                      bool progressive);

// The JPEG turned as an EXIF orientation of 2 to 8 says, in its compressed data, baseline and
// without any marker of the input: only where the transform is exact for the image's size (no
// partial block on an edge that moves). nullopt otherwise, or when the data cannot be read.
std::optional<std::string> turnJpeg(std::string_view jpeg, int orientation);

} // namespace imaging
