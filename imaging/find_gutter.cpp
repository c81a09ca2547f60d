#include "imaging/gutter.h"
#include "imaging/image_source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace imaging {
namespace {

// About 300 columns: a page's inner margin is then several columns wide and a line of text
// still more than one, and the search takes a few milliseconds.
constexpr int kReducedWidth = 300;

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

// A decoded 8-bit image reduced by `factor` in both directions, from every other row and column
// of each box: the reduction reads half of the rows, and print a few pixels wide still darkens
// its box.
GreyImage reducedGrey(const VImage& image, int factor, bool cmyk)
{
    const int bands = image.bands();
    GreyImage grey;
    grey.width = std::max(1, image.width() / factor);
    grey.height = std::max(1, image.height() / factor);
    grey.pixels.resize(static_cast<std::size_t>(grey.width) * grey.height);
    std::vector<std::uint32_t> sums(grey.width);
    const int step = factor > 1 ? 2 : 1;
    const int samplesPerBox = ((factor + step - 1) / step) * ((factor + step - 1) / step);
    for (int oy = 0; oy < grey.height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = oy * factor; y < (oy + 1) * factor; y += step) {
            const unsigned char* row = pixelAddress(image, 0, y);
            for (int ox = 0; ox < grey.width; ++ox) {
                std::uint32_t sum = 0;
                for (int x = ox * factor; x < (ox + 1) * factor; x += step) {
                    const unsigned char* p = row + static_cast<std::size_t>(x) * bands;
                    if (cmyk)
                        sum += 255 - std::min(255, (77 * p[0] + 151 * p[1] + 28 * p[2]) / 256 + p[3]);
                    else if (bands >= 3)
                        sum += (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
                    else
                        sum += p[0];
                }
                sums[ox] += sum;
            }
        }
        for (int ox = 0; ox < grey.width; ++ox)
            grey.pixels[static_cast<std::size_t>(oy) * grey.width + ox] =
                static_cast<std::uint8_t>((sums[ox] + samplesPerBox / 2) / samplesPerBox);
    }
    return grey;
}

} // namespace

std::optional<Failure> findGutter(const ImageHandle& handle, Gutter& gutter, PagesFrom pages)
{
    const auto& image = handle.image();
    Source& source = *image.source;
    const ImageHeader size = imageHeader(handle);
    gutter = Gutter{};
    gutter.column = size.width / 2;
    // Only a whole image is looked at; a part of one or a resized one keeps its middle.
    if (image.hasOwn() || !(image.region == Rect{0, 0, source.width, source.height}))
        return std::nullopt;
    if (auto failure = startVips())
        return failure;
    try {
        VImage reduced;
        // Blocks are 8 pixels wide: a scan narrower than 8 x kReducedWidth is looked at closer.
        if (pages == PagesFrom::CompressedData && source.jpegBytes && !source.isDecoded() &&
            source.orientation == 1 && source.jpeg.cuttable() && !source.coefficients &&
            scaledSize(source.jpeg.width, 8) >= kReducedWidth) {
            // The pages are cut from these coefficients: read once, they serve both.
            if (auto failure = source.coefficientsBudget.take(coefficientBytes(source.jpeg)))
                return failure;
            std::string error;
            source.coefficients = readJpegCoefficients(*source.jpegBytes, error);
            if (!source.coefficients) {
                source.coefficientsBudget = BudgetShare();
                return damaged(error);
            }
            const GreyImage means = blockMeans(*source.coefficients);
            if (means.pixels.empty())
                return damaged("cannot read the blocks' coefficients");
            gutter = findGutterIn(means, size.width);
            return std::nullopt;
        }
        if (source.jpegBytes && !source.isDecoded() && pages != PagesFrom::Pixels) {
            // libjpeg scales while it decodes, from the coefficients, without the full image.
            int scale = 8;
            while (scale > 1 && scaledSize(std::max(source.jpeg.width, source.jpeg.height), scale) <
                                    kReducedWidth)
                scale /= 2;
            if (auto failure = decodeJpegAtScale(source, scale, reduced))
                return failure;
        } else {
            if (auto failure = decode(source))
                return failure;
            const int factor = std::max(1, size.width / kReducedWidth);
            const VImage& whole = source.decoded;
            const bool cmyk = source.jpegBytes ? source.jpeg.cmyk() : whole.interpretation() == VIPS_INTERPRETATION_CMYK;
            if (whole.format() == VIPS_FORMAT_UCHAR && whole.bands() <= 4 && (whole.bands() != 4 || cmyk)) {
                gutter = findGutterIn(reducedGrey(whole, factor, cmyk), size.width);
                return std::nullopt;
            }
            reduced = factor > 1 ? whole.shrink(factor, factor) : whole;
        }
        gutter = findGutterIn(greyOf(reduced, source.jpegBytes && source.jpeg.cmyk()), size.width);
    } catch (const VError& error) {
        return cannotHold(error);
    }
    return std::nullopt;
}

} // namespace imaging
