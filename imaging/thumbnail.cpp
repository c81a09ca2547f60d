/*
 * Turns an image file into a small block of 8-bit RGB bytes. thumbnailPixels loads, resizes and
 * converts the image and gives its reason in `why` when a step fails; makeThumbnail then copies
 * the rows out or wraps that reason in a Failure.
 */
#include "imaging/thumbnail.h"

#include "imaging/image_source.h"

#include <algorithm>
#include <cmath>

namespace imaging {

std::optional<VImage> thumbnailPixels(const std::filesystem::path& file, int side, ImageHeader& shown,
                                      std::string& why)
{
    ImageHandle image = loadImageFile(file);
    if (!image) {
        why = image.failure()->reason;
        return std::nullopt;
    }
    shown = imageHeader(image);
    // The longer side becomes `side`: 4000 x 3000 at 256 gives 256 x 192. A 10000 x 10 strip would
    // round to a height of 0, hence the lower bound of 1.
    const double scale = double(side) / std::max(shown.width, shown.height);
    const int width = std::clamp(int(std::lround(shown.width * scale)), 1, side);
    const int height = std::clamp(int(std::lround(shown.height * scale)), 1, side);
    if (auto failure = resizeImage(image, width, height)) {
        why = failure->reason;
        return std::nullopt;
    }
    try {
        VImage pixels = image.image().own;
        if (pixels.has_alpha())
            pixels = pixels.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        if (pixels.interpretation() != VIPS_INTERPRETATION_sRGB || pixels.bands() != 3)
            pixels = pixels.colourspace(VIPS_INTERPRETATION_sRGB);
        if (pixels.bands() > 3)
            pixels = pixels.extract_band(0, VImage::option()->set("n", 3));
        if (pixels.format() != VIPS_FORMAT_UCHAR)
            pixels = pixels.cast(VIPS_FORMAT_UCHAR);
        // libvips works lazily, so pending steps run here, inside the try, where their errors
        // still become `why`.
        return pixels.copy_memory();
    } catch (const VError& error) {
        why = takeErrorText(error);
        return std::nullopt;
    }
}

Thumbnail makeThumbnail(const std::filesystem::path& file, int side)
{
    Thumbnail thumbnail;
    std::string why;
    // At least 1, since std::clamp needs its upper bound no lower than its lower one.
    const std::optional<VImage> pixels = thumbnailPixels(file, std::max(side, 1), thumbnail.shown, why);
    if (!pixels) {
        // A later step can fail after `shown` was filled; the reset clears it.
        thumbnail = {};
        thumbnail.failure = Failure{FailureKind::Damaged, why};
        return thumbnail;
    }
    thumbnail.width = pixels->width();
    thumbnail.height = pixels->height();
    thumbnail.rgb.reserve(std::size_t(thumbnail.width) * thumbnail.height * 3);
    for (int y = 0; y < thumbnail.height; ++y)
        thumbnail.rgb.append(reinterpret_cast<const char*>(pixelAddress(*pixels, 0, y)),
                             std::size_t(thumbnail.width) * 3);
    return thumbnail;
}

} // namespace imaging
