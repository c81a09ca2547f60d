#include "imaging/gutter.h"
#include "imaging/image_source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace imaging {
namespace {

// The rows of the grey copy are means of this many of the image's: JPEG blocks are 8 rows tall,
// and a line of print is still several rows of it.
constexpr int kRowScale = 8;


// Grey levels of an image of any sample format, bands and colour space, one byte a pixel.
GreyImage greyOf(const VImage& image, bool cmykHint)
{
    const VipsBandFormat format = image.format();
    const bool cmyk = (cmykHint || image.interpretation() == VIPS_INTERPRETATION_CMYK) && image.bands() >= 4;
    const int colourBands = cmyk ? 4 : (image.bands() >= 3 ? 3 : 1);
    VImage samples = image.cast(VIPS_FORMAT_FLOAT);
    std::size_t size = 0;
    auto* memory = static_cast<float*>(samples.write_to_memory(&size));
    const int bands = image.bands();
    GreyImage grey;
    grey.width = image.width();
    grey.height = image.height();
    const std::size_t count = static_cast<std::size_t>(grey.width) * grey.height;
    double top = 255;
    if (format == VIPS_FORMAT_USHORT || format == VIPS_FORMAT_SHORT)
        top = 65535;
    else if (format == VIPS_FORMAT_UINT || format == VIPS_FORMAT_INT)
        top = 4294967295.0;
    else if (format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE) {
        top = 1;
        for (std::size_t i = 0; i < count * bands; ++i)
            top = std::max(top, static_cast<double>(memory[i]));
    }
    grey.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float* pixel = memory + i * bands;
        double level;
        if (cmyk)
            level = 1 - std::min(1.0, (0.3 * pixel[0] + 0.59 * pixel[1] + 0.11 * pixel[2] + pixel[3]) / top);
        else if (colourBands == 3)
            level = (0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2]) / top;
        else
            level = pixel[0] / top;
        grey.pixels[i] = static_cast<std::uint8_t>(std::lround(std::clamp(level, 0.0, 1.0) * 255));
    }
    g_free(memory);
    return grey;
}

// A decoded 8-bit image's grey levels with its own columns, each row the mean of kRowScale of
// its rows (a last part row left out).
GreyImage columnGrey(const VImage& image, bool cmyk)
{
    const int bands = image.bands();
    GreyImage grey;
    grey.width = image.width();
    grey.height = image.height() / kRowScale;
    grey.pixels.resize(static_cast<std::size_t>(grey.width) * grey.height);
    std::vector<std::uint32_t> sums(grey.width);
    for (int oy = 0; oy < grey.height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = oy * kRowScale; y < (oy + 1) * kRowScale; ++y) {
            const unsigned char* p = pixelAddress(image, 0, y);
            for (int x = 0; x < grey.width; ++x, p += bands) {
                if (cmyk)
                    sums[x] += 255 - std::min(255, (77 * p[0] + 151 * p[1] + 28 * p[2]) / 256 + p[3]);
                else if (bands >= 3)
                    sums[x] += (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
                else
                    sums[x] += p[0];
            }
        }
        for (int x = 0; x < grey.width; ++x)
            grey.pixels[static_cast<std::size_t>(oy) * grey.width + x] =
                static_cast<std::uint8_t>((sums[x] + kRowScale / 2) / kRowScale);
    }
    return grey;
}

// Grey levels with kRowScale rows averaged, for an image of any other sample format or bands.
GreyImage columnGreyOf(const VImage& image, bool cmyk)
{
    const GreyImage full = greyOf(image, cmyk);
    GreyImage grey;
    grey.width = full.width;
    grey.height = full.height / kRowScale;
    grey.pixels.resize(static_cast<std::size_t>(grey.width) * grey.height);
    for (int oy = 0; oy < grey.height; ++oy)
        for (int x = 0; x < grey.width; ++x) {
            int sum = 0;
            for (int y = oy * kRowScale; y < (oy + 1) * kRowScale; ++y)
                sum += full.at(x, y);
            grey.pixels[static_cast<std::size_t>(oy) * grey.width + x] = static_cast<std::uint8_t>(sum / kRowScale);
        }
    return grey;
}

// The grey copy of a whole image as shown, or an empty one when the image is a part of another
// or resized: for a JPEG shown as stored, from its coefficients, which are kept for the pages
// cut from them; otherwise from the image decoded.
std::optional<Failure> greyCopy(const ImageHandle& handle, GreyImage& grey)
{
    const auto& image = handle.image();
    Source& source = *image.source;
    grey = GreyImage{};
    if (image.hasOwn() || !(image.region == Rect{0, 0, source.width, source.height}))
        return std::nullopt;
    try {
        // A JPEG read from its coefficients needs no libvips: started only to decode, it is
        // not started at all for a run of such JPEGs.
        if (source.jpegBytes && !source.isDecoded() && source.orientation == 1 && source.jpeg.cuttable() &&
            !source.jpeg.cmyk()) {
            if (!source.coefficients) {
                if (auto failure = source.coefficientsBudget.take(coefficientBytes(source.jpeg)))
                    return failure;
                std::string error;
                source.coefficients = readJpegCoefficients(*source.jpegBytes, error);
                if (!source.coefficients) {
                    source.coefficientsBudget = BudgetShare();
                    return damaged(error);
                }
            }
            if (grey = columnMeans(*source.coefficients); !grey.pixels.empty())
                return std::nullopt;
        }
        if (auto failure = decode(source))
            return failure;
        const VImage& whole = source.decoded;
        const bool cmyk = source.jpegBytes ? source.jpeg.cmyk() : whole.interpretation() == VIPS_INTERPRETATION_CMYK;
        if (whole.format() == VIPS_FORMAT_UCHAR && whole.bands() <= 4 && (whole.bands() != 4 || cmyk))
            grey = columnGrey(whole, cmyk);
        else
            grey = columnGreyOf(whole, cmyk);
    } catch (const VError& error) {
        return cannotHold(error);
    }
    return std::nullopt;
}

// The frame's rows held to the image's: the last rows that the copy leaves out (fewer than
// kRowScale) belong to paper reaching its bottom.
void holdRows(PaperFrame& paper, int copyHeight, int height)
{
    if (paper.y + paper.height >= copyHeight * kRowScale)
        paper.height = height - paper.y;
    paper.height = std::min(paper.height, height - paper.y);
}

} // namespace

std::optional<Failure> findGutter(const ImageHandle& handle, Gutter& gutter)
{
    const ImageHeader size = imageHeader(handle);
    gutter = Gutter{};
    gutter.column = size.width / 2;
    gutter.paper = {0, 0, size.width, size.height, 0, {}};
    gutter.searched = gutter.paper;
    GreyImage grey;
    if (auto failure = greyCopy(handle, grey))
        return failure;
    if (grey.pixels.empty())
        return std::nullopt;
    gutter = findGutterIn(grey, kRowScale);
    holdRows(gutter.paper, grey.height, size.height);
    holdRows(gutter.searched, grey.height, size.height);
    return std::nullopt;
}

std::optional<Failure> findPaper(const ImageHandle& handle, PaperFrame& paper)
{
    const ImageHeader size = imageHeader(handle);
    paper = {0, 0, size.width, size.height, 0, {}};
    GreyImage grey;
    if (auto failure = greyCopy(handle, grey))
        return failure;
    if (grey.pixels.empty())
        return std::nullopt;
    paper = findPaperIn(grey, kRowScale);
    holdRows(paper, grey.height, size.height);
    return std::nullopt;
}

} // namespace imaging
