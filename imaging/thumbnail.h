#pragma once
// Small pictures of images, cheaply: what a contact sheet or a review shows of each image.

#include "imaging/image_library.h"

#include <filesystem>
#include <optional>
#include <string>

namespace imaging {

struct Thumbnail {
    int width = 0;  // of the thumbnail
    int height = 0;
    std::string rgb; // width x height pixels of 8-bit sRGB, 3 bytes each, rows top to bottom
    ImageHeader shown; // the size of the image as shown, which a cut's column counts in
    std::optional<Failure> failure; // set, with nothing else, when the image cannot be read
};

// The image as shown (its EXIF orientation applied) reduced to fit a square of `side` pixels
// (at least 1), keeping its shape; transparency is laid on white, any colour space, depth or
// number of bands made 8-bit sRGB. A JPEG is decoded at 1/2, 1/4 or 1/8 of its size, the
// smallest that still covers the thumbnail, so that it costs a fraction of a full decode.
// Safe to call from several threads at once.
Thumbnail makeThumbnail(const std::filesystem::path& file, int side);

} // namespace imaging
