/*
 * Changes the image behind a handle before it is encoded: cuts it, turns or resizes it, or
 * coarsens its colours. Cuts share the Source they come from and differ only in their region,
 * while resizing and colour reduction put a result in the handle's own pixels, which from then on
 * take precedence over the region. The lossless queries report where a JPEG can be divided on its
 * block edges; a JPEG stored sideways must pass through turnLosslessly first, and that must happen
 * before it is decoded or cut.
 */
#include "imaging/image_source.h"
#include "imaging/jpeg_transform.h"

#include <cassert>

namespace imaging {

namespace {

// One lookup table that maps each 8-bit level of a band to its 16-bit-colour level.
std::vector<unsigned char> levelsFor(int bits)
{
    const int top = (1 << bits) - 1;
    std::vector<unsigned char> table(256);
    for (int v = 0; v < 256; ++v) {
        // Rounds to the nearest of the reduced levels, then repeats the top bits in the freed low
        // ones so that 0 stays 0 and 255 stays 255. With 5 bits, 100 gives q = 12 and the result
        // 96 | 3 = 99. The second shift needs bits to be at least 4.
        const int q = (v * top + 127) / 255;
        table[v] = static_cast<unsigned char>((q << (8 - bits)) | (q >> (2 * bits - 8)));
    }
    return table;
}

} // namespace

ImageHeader imageHeader(const ImageHandle& handle)
{
    const auto& image = handle.image();
    // Own pixels come first: after a resize the region still describes the source, not the result.
    if (image.hasOwn())
        return {image.own.width(), image.own.height()};
    return {image.region.width, image.region.height};
}

// The rectangle counts from the corner of the image as the handle shows it, not from that of the
// source. It must not be empty and must lie wholly inside; only the assert checks this.
ImageHandle cutImage(const ImageHandle& source, Rect rectangle)
{
    const auto& from = source.image();
    const ImageHeader size = imageHeader(source);
    assert(rectangle.x >= 0 && rectangle.y >= 0 && rectangle.width > 0 && rectangle.height > 0 &&
           rectangle.x + rectangle.width <= size.width &&
           rectangle.y + rectangle.height <= size.height);
    (void)size;

    auto cut = std::make_unique<ImageHandle::Image>();
    cut->metadata = from.metadata;
    if (from.hasOwn()) {
        // Pixels of its own become the source of the cut.
        auto pixels = std::make_shared<Source>();
        pixels->decoded = from.own.copy_memory();
        pixels->width = pixels->decoded.width();
        pixels->height = pixels->decoded.height();
        cut->source = std::move(pixels);
        cut->region = rectangle;
    } else {
        cut->source = from.source;
        // A cut of a cut adds the offsets: x = 10 within a region that starts at 300 becomes 310
        // in the source.
        cut->region = {from.region.x + rectangle.x, from.region.y + rectangle.y, rectangle.width,
                       rectangle.height};
        // Recorded in the shared source because the encoder copies compressed data only if every
        // cut lies on the block grid, and because turnLosslessly refuses an image that has cuts.
        cut->source->cuts.push_back(cut->region);
    }
    return ImageHandle(std::move(cut));
}

// True means the stored JPEG is upright, whether turned now or before; it does not promise that it
// can be cut without loss, which losslessBlockWidth tells. On false the source is left as it was.
bool turnLosslessly(ImageHandle& handle)
{
    const auto& image = handle.image();
    Source& source = *image.source;
    const bool whole = image.region == Rect{0, 0, source.width, source.height};
    if (image.hasOwn() || !whole || !source.jpegBytes || source.isDecoded() || !source.cuts.empty())
        return false;
    if (source.orientation == 1)
        return true;
    if (!source.jpeg.cuttable())
        return false;
    std::optional<std::string> turned = turnJpeg(*source.jpegBytes, source.orientation);
    if (!turned)
        return false;
    // The source's width and height are those of the image as shown, so the upright file must have
    // exactly these, or regions would address the wrong pixels.
    JpegInfoResult read = readJpegInfo(*turned);
    if (!read.info || !read.info->cuttable() || read.info->width != source.width ||
        read.info->height != source.height)
        return false;
    // The turned data is an intermediate: the pages keep the input's metadata and coding.
    JpegInfo info = std::move(*read.info);
    info.progressive = source.jpeg.progressive;
    info.exif = std::move(source.jpeg.exif);
    info.xmp = std::move(source.jpeg.xmp);
    info.icc = std::move(source.jpeg.icc);
    source.jpeg = std::move(info);
    source.jpegBytes = std::move(*turned);
    // Without this the decoder would turn the already upright pixels a second time.
    source.orientation = 1;
    return true;
}

std::optional<int> losslessBlockWidth(const ImageHandle& handle)
{
    const auto& image = handle.image();
    const Source& source = *image.source;
    if (image.hasOwn() || !(image.region == Rect{0, 0, source.width, source.height}) ||
        !source.jpegBytes || source.orientation != 1 || !source.jpeg.cuttable())
        return std::nullopt;
    return source.jpeg.mcuWidth();
}

std::optional<BlockGrid> losslessBlockGrid(const ImageHandle& handle)
{
    if (!losslessBlockWidth(handle))
        return std::nullopt;
    const Source& source = *handle.image().source;
    return BlockGrid{source.jpeg.mcuWidth(), source.jpeg.mcuHeight()};
}

// Finds the block edge nearest the middle. For a width of 1000 and blocks of 16 the candidates are
// 496 and 512, and 496 is nearer. An image no wider than one block has no edge inside it and gives
// nothing.
std::optional<int> losslessCutColumn(const ImageHandle& handle)
{
    const std::optional<int> blockWidth = losslessBlockWidth(handle);
    if (!blockWidth)
        return std::nullopt;
    const int block = *blockWidth;
    const int width = handle.image().source->width;
    // The block edges on either side of the middle; the lower wins a tie, and one outside the
    // image gives way to the other.
    const int below = width / 2 / block * block;
    const int above = below + block;
    const bool belowInside = below > 0;
    const bool aboveInside = above < width;
    // Distances are compared doubled, so the middle of an odd width needs no fraction.
    if (belowInside && (!aboveInside || width - 2 * below <= 2 * above - width))
        return below;
    if (aboveInside)
        return above;
    return std::nullopt;
}

// The result goes into this handle alone; other handles on the same source keep their size.
std::optional<Failure> resizeImage(ImageHandle& handle, int width, int height)
{
    assert(width >= 1 && height >= 1);
    if (auto failure = startVips())
        return failure;
    auto& image = handle.image();
    const ImageHeader before = imageHeader(handle);
    Source& source = *image.source;

    VImage pixels;
    const bool wholeJpeg = !image.hasOwn() && source.jpegBytes && !source.isDecoded() &&
                           image.region.width == source.width && image.region.height == source.height;
    if (wholeJpeg) {
        // libjpeg decodes at 1/2, 1/4 or 1/8 size for a fraction of the work; take the smallest
        // of those that still leaves at least the target size to resample from.
        const int storedWidth = swapsSides(source.orientation) ? height : width;
        const int storedHeight = swapsSides(source.orientation) ? width : height;
        // For 4000 x 3000 stored and a target of 900 x 675, 1/8 gives only 500 across, so 1/4 with
        // 1000 x 750 is taken. Enlarging ends at full size.
        int scale = 8;
        while (scale > 1 && (scaledSize(source.jpeg.width, scale) < storedWidth ||
                             scaledSize(source.jpeg.height, scale) < storedHeight))
            scale /= 2;
        // A file of several scans keeps the coefficients of the whole image at any scale.
        const std::int64_t scaled = std::int64_t{scaledSize(source.jpeg.width, scale)} *
                                    scaledSize(source.jpeg.height, scale) * source.jpeg.bands();
        // Turning makes a second copy while the first is still held, hence twice the pixels for
        // any orientation but 1.
        if (auto failure = source.budget.take(
                (source.orientation != 1 ? 2 : 1) * scaled +
                (source.jpeg.scans > 1 ? coefficientBytes(source.jpeg) : 0) +
                std::int64_t(source.jpegBytes->size())))
            return failure;
        // Decoded into a local image, so the source does not pass for decoded at a reduced size.
        if (auto failure = decodeJpegAtScale(source, scale, pixels))
            return failure;
    } else if (image.hasOwn()) {
        pixels = image.own;
    } else if (auto failure = regionPixels(image, pixels)) {
        return failure;
    }

    try {
        if (pixels.width() != width || pixels.height() != height) {
            const VipsBandFormat format = pixels.format();
            const bool alpha = pixels.has_alpha();
            // Colours are weighted by alpha while resampling, or those of transparent pixels would
            // bleed into visible edges.
            if (alpha)
                pixels = pixels.premultiply();
            pixels = pixels.resize(double(width) / pixels.width(),
                                   VImage::option()->set("vscale", double(height) / pixels.height()));
            if (alpha)
                pixels = pixels.unpremultiply();
            pixels = pixels.cast(format);
            // resize rounds its output size; the size asked for is exact.
            if (pixels.width() != width || pixels.height() != height)
                pixels = pixels.embed(0, 0, width, height,
                                      VImage::option()->set("extend", VIPS_EXTEND_COPY));
        }
        // libvips computes lazily; copying here runs the work inside the try block, and a failure
        // leaves the handle's earlier pixels in place.
        image.own = pixels.copy_memory();
    } catch (const VError& error) {
        return damaged(takeErrorText(error));
    }
    // Halving 2000 pixels to 1000 halves xScale, so a resolution of 300 is written as 150 and the
    // printed size stays the same.
    image.metadata.xScale *= double(width) / before.width;
    image.metadata.yScale *= double(height) / before.height;
    return std::nullopt;
}

// Leaves 5, 6 and 5 bits of distinct levels in red, green and blue, or 6 in grey, still stored as
// 8-bit samples.
std::optional<Failure> reduceTo16Bit(ImageHandle& handle)
{
    if (auto failure = startVips())
        return failure;
    auto& image = handle.image();
    VImage pixels = image.own;
    if (!image.hasOwn())
        if (auto failure = regionPixels(image, pixels))
            return failure;
    try {
        const bool grey = pixels.bands() < 3;
        // The table has 256 entries a band, so deeper samples and other colour spaces are
        // converted first.
        if (pixels.format() != VIPS_FORMAT_UCHAR ||
            (pixels.interpretation() != VIPS_INTERPRETATION_sRGB &&
             pixels.interpretation() != VIPS_INTERPRETATION_B_W))
            pixels = pixels.colourspace(grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB)
                         .cast(VIPS_FORMAT_UCHAR);

        const int colourBands = grey ? 1 : 3;
        std::vector<std::vector<unsigned char>> bandLevels;
        if (grey)
            bandLevels.push_back(levelsFor(6));
        else
            bandLevels = {levelsFor(5), levelsFor(6), levelsFor(5)};
        const int bands = pixels.bands();
        std::vector<unsigned char> table(256 * bands);
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < bands; ++b)
                table[v * bands + b] = b < colourBands ? bandLevels[b][v] : static_cast<unsigned char>(v);
        VImage lut = VImage::new_from_memory(table.data(), table.size(), 256, 1, bands,
                                             VIPS_FORMAT_UCHAR)
                         .copy_memory();
        image.own = pixels.maplut(lut).copy_memory();
    } catch (const VError& error) {
        return damaged(takeErrorText(error));
    }
    return std::nullopt;
}

} // namespace imaging
