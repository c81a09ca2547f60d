#include "imaging/image_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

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

// The EXIF block with its "Exif\0\0" header, as a JPEG holds it: PNG and WebP files hold it
// without, starting with the TIFF byte order.
std::string exifOf(const VImage& image)
{
    std::string exif = blobField(image, "exif-data");
    using namespace std::string_view_literals;
    const std::string_view start = std::string_view(exif).substr(0, 4);
    if (start == "II*\0"sv || start == "MM\0*"sv)
        exif.insert(0, "Exif\0\0"sv);
    return exif;
}

int densityValue(double value)
{
    return static_cast<int>(std::clamp(std::lround(value), 1L, 65535L));
}

bool isNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// The prefixes an XMP packet binds to the TIFF namespace, "tiff" in almost every file.
std::vector<std::string> tiffPrefixes(const std::string& xmp)
{
    std::vector<std::string> prefixes;
    for (const char quote : {'"', '\''}) {
        const std::string uri = std::string(1, quote) + "http://ns.adobe.com/tiff/1.0/" + quote;
        for (std::size_t at = xmp.find(uri); at != std::string::npos; at = xmp.find(uri, at + 1)) {
            std::size_t end = at;
            while (end > 0 && std::isspace(static_cast<unsigned char>(xmp[end - 1])))
                --end;
            if (end == 0 || xmp[end - 1] != '=')
                continue;
            --end;
            while (end > 0 && std::isspace(static_cast<unsigned char>(xmp[end - 1])))
                --end;
            std::size_t start = end;
            while (start > 0 && isNameCharacter(xmp[start - 1]))
                --start;
            const std::string name = xmp.substr(start, end - start);
            if (name.rfind("xmlns:", 0) == 0 && name.size() > 6)
                prefixes.push_back(name.substr(6));
        }
    }
    return prefixes;
}

// The XMP packet with every tiff:Orientation, attribute or element, set to 1.
std::string xmpUpright(std::string xmp)
{
    const auto skipSpace = [&](std::size_t at) {
        while (at < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[at])))
            ++at;
        return at;
    };
    for (const std::string& prefix : tiffPrefixes(xmp)) {
        const std::string name = prefix + ":Orientation";
        for (std::size_t at = xmp.find(name); at != std::string::npos; at = xmp.find(name, at + 1)) {
            if (at > 0 && isNameCharacter(xmp[at - 1]))
                continue;
            std::size_t after = skipSpace(at + name.size());
            if (after >= xmp.size())
                break;
            std::size_t valueStart = std::string::npos;
            std::size_t valueEnd = std::string::npos;
            if (xmp[after] == '=') { // an attribute
                after = skipSpace(after + 1);
                if (after < xmp.size() && (xmp[after] == '"' || xmp[after] == '\'')) {
                    valueStart = after + 1;
                    valueEnd = xmp.find(xmp[after], valueStart);
                }
            } else if (xmp[after] == '>' && at > 0 && xmp[at - 1] == '<') { // an element
                valueStart = after + 1;
                valueEnd = xmp.find('<', valueStart);
            }
            if (valueEnd == std::string::npos)
                continue;
            xmp.erase(valueStart, valueEnd - valueStart);
            xmp.insert(xmp.begin() + std::ptrdiff_t(valueStart), '1');
        }
    }
    return xmp;
}

} // namespace

void showUpright(Metadata& metadata, int orientation)
{
    // The EXIF block is written with orientation 1 anyway; an XMP reader must not turn the
    // page again either. An orientation found only in XMP is not applied, as most viewers
    // show such a file, so it must not turn the results in the viewers that honour it.
    metadata.xmp = xmpUpright(std::move(metadata.xmp));
    if (swapsSides(orientation))
        std::swap(metadata.resolution.x, metadata.resolution.y);
}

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
    metadata.exif = exifOf(image);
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
    if (image.get_typeof("orientation") == G_TYPE_INT) {
        const int orientation = image.get_int("orientation");
        if (orientation >= 2 && orientation <= 8)
            return orientation;
    }
    // libvips reads a numeric EXIF orientation only; one written as text counts as well.
    return readExif(exifOf(image)).orientation;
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
