#include "imaging/image_source.h"

#include <algorithm>
#include <cmath>

namespace imaging {

namespace {

std::string blobField(const VImage& image, const char* field)
{
    if (image.get_typeof(field) != VIPS_TYPE_BLOB)
        return {};
    size_t length = 0;
    const void* data = image.get_blob(field, &length);
    return std::string(static_cast<const char*>(data), length);
}

int densityValue(double value)
{
    return static_cast<int>(std::clamp(std::lround(value), 1L, 65535L));
}

} // namespace

Resolution resolutionOfJpeg(const JpegInfo& info, const ExifFacts& exif)
{
    if (info.densityUnit != 0 && info.xDensity > 0 && info.yDensity > 0)
        return {info.densityUnit, double(info.xDensity), double(info.yDensity)};
    if (exif.resolutionUnit != 0)
        return {exif.resolutionUnit, exif.xResolution, exif.yResolution};
    return {};
}

Metadata metadataOfVipsImage(const VImage& image)
{
    Metadata metadata;
    metadata.exif = blobField(image, "exif-data");
    metadata.xmp = blobField(image, "xmp-data");
    metadata.icc = blobField(image, "icc-profile-data");
    // libvips gives 1 pixel per millimetre when a file states no resolution.
    if (std::abs(image.xres() - 1.0) > 1e-9 || std::abs(image.yres() - 1.0) > 1e-9) {
        bool centimetres = false;
        if (image.get_typeof("resolution-unit") == G_TYPE_STRING)
            centimetres = std::string(image.get_string("resolution-unit")) == "cm";
        metadata.resolution = centimetres
                                  ? Resolution{2, image.xres() * 10, image.yres() * 10}
                                  : Resolution{1, image.xres() * 25.4, image.yres() * 25.4};
    }
    return metadata;
}

int orientationOfVipsImage(const VImage& image)
{
    if (image.get_typeof("orientation") != G_TYPE_INT)
        return 1;
    const int orientation = image.get_int("orientation");
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

JpegMetadata jpegMetadataFor(const Metadata& metadata)
{
    JpegMetadata out;
    out.exif = exifForResult(metadata.exif, metadata.xScale, metadata.yScale);
    out.xmp = metadata.xmp;
    out.icc = metadata.icc;
    if (metadata.resolution.unit != 0) {
        out.densityUnit = metadata.resolution.unit;
        out.xDensity = densityValue(metadata.resolution.x * metadata.xScale);
        out.yDensity = densityValue(metadata.resolution.y * metadata.yScale);
    }
    return out;
}

} // namespace imaging
