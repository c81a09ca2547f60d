#include "imaging/image_source.h"
#include "imaging/jpeg_transform.h"
#include "imaging/png_writer.h"

#include <algorithm>

namespace imaging {

namespace {

bool onBlockGrid(const Source& source, const Rect& region)
{
    return region.x % source.jpeg.mcuWidth() == 0 && region.y % source.jpeg.mcuHeight() == 0;
}

// What a cut from the compressed data holds: the coefficients of the whole image, and the pages
// written beside the file they come from.
std::int64_t cutBytes(const Source& source)
{
    return coefficientBytes(source.jpeg) + 2 * std::int64_t(source.jpegBytes->size());
}

// Whether region is written from the compressed data. The regions cut from one image are
// written alike, all cut or all encoded afresh, so the pages of a book match.
bool cuttableRegion(const Source& source, const Rect& region)
{
    // An image whose coefficients alone would take more than the limit is decoded instead,
    // a row of blocks at a time.
    if (!source.jpegBytes || source.orientation != 1 || !source.jpeg.cuttable() || source.beyondCodingRange ||
        !onBlockGrid(source, region) || cutBytes(source) > kMaxDecodedBytes)
        return false;
    return std::all_of(source.cuts.begin(), source.cuts.end(),
                       [&](const Rect& cut) { return onBlockGrid(source, cut); });
}

const JpegBytes& losslessCut(Source& source, const Rect& region, bool fitHuffmanTables)
{
    const auto cached = [&](const Rect& r) {
        return std::find_if(source.crops.begin(), source.crops.end(),
                            [&](const auto& crop) { return crop.first == r; });
    };
    if (auto found = cached(region); found != source.crops.end())
        return found->second;
    std::vector<Rect> regions{region};
    for (const Rect& cut : source.cuts)
        if (!(cut == region) && cuttableRegion(source, cut) && cached(cut) == source.crops.end())
            regions.push_back(cut);
    // Coefficients read to find the gutter serve the cut, rather than reading the file again.
    std::vector<JpegBytes> results =
        source.coefficients
            ? cutJpegRegions(*source.coefficients, regions, source.jpeg.progressive, fitHuffmanTables)
            : cutJpegRegions(*source.jpegBytes, regions, source.jpeg.progressive, fitHuffmanTables);
    source.beyondCodingRange = !results.empty() && results.front().beyondCodingRange;
    source.coefficients.reset();
    source.coefficientsBudget = BudgetShare();
    for (std::size_t i = 0; i < regions.size(); ++i)
        source.crops.emplace_back(regions[i], std::move(results[i]));
    return cached(region)->second;
}

// Pixels the JPEG encoder takes: 8-bit grey, RGB or CMYK without alpha, in memory.
VImage jpegReady(VImage pixels)
{
    if (pixels.has_alpha()) {
        const double white = pixels.format() == VIPS_FORMAT_USHORT ? 65535
                             : pixels.format() == VIPS_FORMAT_FLOAT ? 1.0 : 255;
        pixels = pixels.flatten(VImage::option()->set("background", std::vector<double>{white}));
    }
    const VipsInterpretation interpretation = pixels.interpretation();
    const bool cmyk = interpretation == VIPS_INTERPRETATION_CMYK && pixels.bands() == 4;
    const bool plain = pixels.format() == VIPS_FORMAT_UCHAR &&
                       ((pixels.bands() == 1 && interpretation == VIPS_INTERPRETATION_B_W) ||
                        (pixels.bands() == 3 && interpretation == VIPS_INTERPRETATION_sRGB) || cmyk);
    if (!plain) {
        if (!cmyk)
            pixels = pixels.colourspace(pixels.bands() < 3 ? VIPS_INTERPRETATION_B_W
                                                           : VIPS_INTERPRETATION_sRGB);
        pixels = pixels.cast(VIPS_FORMAT_UCHAR);
    }
    return pixels.copy_memory();
}

bool encodableAsIs(const VImage& image)
{
    if (image.format() != VIPS_FORMAT_UCHAR || image.has_alpha())
        return false;
    const VipsInterpretation i = image.interpretation();
    return (image.bands() == 1 && i == VIPS_INTERPRETATION_B_W) ||
           (image.bands() == 3 && i == VIPS_INTERPRETATION_sRGB) ||
           (image.bands() == 4 && i == VIPS_INTERPRETATION_CMYK);
}

// Pixels the PNG writer takes as they are: grey, grey and alpha, RGB or RGBA in 8 or 16 bits.
bool pngReady(const VImage& image)
{
    const VipsInterpretation i = image.interpretation();
    const int bands = image.bands();
    if (image.format() == VIPS_FORMAT_UCHAR)
        return (bands <= 2 && i == VIPS_INTERPRETATION_B_W) ||
               ((bands == 3 || bands == 4) && i == VIPS_INTERPRETATION_sRGB);
    if (image.format() == VIPS_FORMAT_USHORT)
        return (bands <= 2 && i == VIPS_INTERPRETATION_GREY16) ||
               ((bands == 3 || bands == 4) && i == VIPS_INTERPRETATION_RGB16);
    return false;
}

// Any other image as the PNG writer takes it: 16-bit samples stay 16-bit, everything else
// becomes 8-bit grey or sRGB, alpha kept.
VImage asPngPixels(VImage pixels)
{
    const bool deep = pixels.format() == VIPS_FORMAT_USHORT || pixels.format() == VIPS_FORMAT_SHORT ||
                      pixels.interpretation() == VIPS_INTERPRETATION_RGB16 ||
                      pixels.interpretation() == VIPS_INTERPRETATION_GREY16;
    const bool grey = pixels.bands() < 3 || pixels.interpretation() == VIPS_INTERPRETATION_B_W ||
                      pixels.interpretation() == VIPS_INTERPRETATION_GREY16;
    if (pixels.bands() > 4)
        pixels = pixels.extract_band(0, VImage::option()->set("n", 4));
    pixels = pixels.colourspace(deep ? (grey ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)
                                     : (grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    return pixels.cast(deep ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
}

} // namespace

Encoded encodeAsJpeg(const ImageHandle& handle, JpegSettings settings)
{
    const auto& image = handle.image();
    const ImageHeader size = imageHeader(handle);
    if (size.width > kMaxJpegSide || size.height > kMaxJpegSide)
        return {{}, Failure{FailureKind::TooLargeForJpeg,
                            "a JPEG holds at most " + std::to_string(kMaxJpegSide) + " pixels a side"}};
    const JpegMetadata metadata = jpegMetadataFor(image.metadata);

    if (settings.keepCompressedData && !image.hasOwn() && cuttableRegion(*image.source, image.region)) {
        // Coefficients already read hold their share; the pages' bytes are small beside them.
        BudgetShare share;
        if (!image.source->coefficients)
            if (auto failure = share.take(cutBytes(*image.source)))
                return {{}, failure};
        const JpegBytes& cut = losslessCut(*image.source, image.region, settings.fitHuffmanTables);
        if (!cut.bytes.empty())
            return {withJpegMetadata(cut.bytes, metadata), std::nullopt, true};
        // Coefficients too large to write are encoded afresh from the pixels they decode to.
        if (!cut.beyondCodingRange)
            return {{}, damaged(cut.error)};
    }

    if (auto failure = startVips())
        return {{}, failure};
    VImage pixels;
    PixelRegion region;
    if (!image.hasOwn()) {
        if (auto failure = decode(*image.source))
            return {{}, failure};
        const VImage& whole = image.source->decoded;
        if (encodableAsIs(whole)) {
            // Straight from the decoded image: a page is a region of it, rows a pitch apart.
            region = {pixelAddress(whole, image.region.x, image.region.y), image.region.width,
                      image.region.height, linePitch(whole), whole.bands()};
        } else if (auto failure = regionPixels(image, pixels)) {
            return {{}, failure};
        }
    } else {
        pixels = image.own;
    }
    if (!region.data) {
        try {
            pixels = jpegReady(pixels);
        } catch (const VError& error) {
            return {{}, damaged(takeErrorText(error))};
        }
        region = {pixelAddress(pixels, 0, 0), pixels.width(), pixels.height(), linePitch(pixels),
                  pixels.bands()};
    }
    JpegBytes encoded = encodeJpeg(region, settings.quality);
    if (encoded.bytes.empty())
        return {{}, isMemoryReason(encoded.error)
                        ? notEnoughMemory(encoded.error)
                        : Failure{FailureKind::WriteFailed, "cannot encode the JPEG (" + encoded.error + ")"}};
    return {withJpegMetadata(std::move(encoded.bytes), metadata), std::nullopt};
}

Encoded encodeAsPng(const ImageHandle& handle)
{
    if (auto failure = startVips())
        return {{}, failure};
    const auto& image = handle.image();
    const Metadata& metadata = image.metadata;
    VImage pixels = image.own;
    bool regionOfSource = false;
    if (!image.hasOwn()) {
        if (auto failure = decode(*image.source))
            return {{}, failure};
        pixels = image.source->decoded;
        regionOfSource = true;
    }
    try {
        bool keepProfile = true;
        if (!pngReady(pixels)) {
            if (pixels.interpretation() == VIPS_INTERPRETATION_CMYK) {
                // PNG has no CMYK: convert through the file's own profile where it has one.
                pixels = pixels.copy();
                setBlob(pixels, "icc-profile-data", metadata.icc);
                keepProfile = false;
            }
            if (regionOfSource) {
                const Rect& r = image.region;
                pixels = pixels.extract_area(r.x, r.y, r.width, r.height);
                regionOfSource = false;
            }
            pixels = asPngPixels(pixels);
        }
        pixels = pixels.copy_memory();
        // A page is written straight from the decoded scan, rows a pitch apart, never copied.
        const Rect region = regionOfSource ? image.region : Rect{0, 0, pixels.width(), pixels.height()};
        PngPixels png;
        png.data = pixelAddress(pixels, region.x, region.y);
        png.width = region.width;
        png.height = region.height;
        png.pitch = linePitch(pixels);
        png.bands = pixels.bands();
        png.bitDepth = pixels.format() == VIPS_FORMAT_USHORT ? 16 : 8;

        PngMetadata out;
        if (metadata.resolution.unit != 0) {
            const double perMetre = metadata.resolution.unit == 1 ? 1 / 0.0254 : 100;
            out.xPixelsPerMetre = metadata.resolution.x * metadata.xScale * perMetre;
            out.yPixelsPerMetre = metadata.resolution.y * metadata.yScale * perMetre;
        }
        out.icc = keepProfile ? metadata.icc : std::string();
        out.exif = exifForResult(metadata.exif, metadata.xScale, metadata.yScale);
        out.xmp = metadata.xmp;
        return {encodePng(png, out), std::nullopt};
    } catch (const VError& error) {
        const std::string reason = takeErrorText(error);
        return {{}, isMemoryReason(reason) ? notEnoughMemory(reason)
                                           : Failure{FailureKind::WriteFailed, "cannot encode the PNG (" + reason + ")"}};
    } catch (const std::bad_alloc&) {
        return {{}, notEnoughMemory("encoding the PNG")};
    }
}

} // namespace imaging
