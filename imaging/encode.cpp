#include "imaging/image_source.h"

#include <algorithm>

namespace imaging {

namespace {

bool onBlockGrid(const Source& source, const Rect& region)
{
    return region.x % source.jpeg.mcuWidth() == 0 && region.y % source.jpeg.mcuHeight() == 0;
}

// Whether region is written from the compressed data. The regions cut from one image are
// written alike, all cut or all encoded afresh, so the pages of a book match.
bool cuttableRegion(const Source& source, const Rect& region)
{
    if (!source.jpegBytes || source.orientation != 1 || !source.jpeg.cuttable() ||
        !onBlockGrid(source, region))
        return false;
    return std::all_of(source.cuts.begin(), source.cuts.end(),
                       [&](const Rect& cut) { return onBlockGrid(source, cut); });
}

const JpegBytes& losslessCut(Source& source, const Rect& region)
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
    std::vector<JpegBytes> results = cropJpeg(*source.jpegBytes, source.jpeg, regions);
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

} // namespace

Encoded EncodeAsJpeg(const ImageHandle& handle, JpegSettings settings)
{
    const auto& image = handle.image();
    const ImageHeader size = GetImageHeader(handle);
    if (size.width > kMaxJpegSide || size.height > kMaxJpegSide)
        return {{}, Failure{FailureKind::TooLargeForJpeg,
                            "a JPEG holds at most " + std::to_string(kMaxJpegSide) + " pixels a side"}};
    const JpegMetadata metadata = jpegMetadataFor(image.metadata);

    if (settings.keepCompressedData && !image.hasOwn() && cuttableRegion(*image.source, image.region)) {
        const JpegBytes& cut = losslessCut(*image.source, image.region);
        if (cut.bytes.empty())
            return {{}, damaged(cut.error)};
        return {withJpegMetadata(cut.bytes, metadata), std::nullopt, true};
    }

    startVips();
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
        return {{}, Failure{FailureKind::WriteFailed, "cannot encode the JPEG (" + encoded.error + ")"}};
    return {withJpegMetadata(std::move(encoded.bytes), metadata), std::nullopt};
}

Encoded EncodeAsPng(const ImageHandle& handle)
{
    startVips();
    const auto& image = handle.image();
    VImage pixels = image.own;
    if (!image.hasOwn())
        if (auto failure = regionPixels(image, pixels))
            return {{}, failure};
    const Metadata& metadata = image.metadata;
    try {
        bool keepProfile = true;
        if (pixels.interpretation() == VIPS_INTERPRETATION_CMYK) {
            // PNG has no CMYK: convert through the file's own profile where it has one.
            pixels = pixels.copy();
            setBlob(pixels, "icc-profile-data", metadata.icc);
            pixels = pixels.colourspace(VIPS_INTERPRETATION_sRGB);
            keepProfile = false;
        }
        double xres = pixels.xres();
        double yres = pixels.yres();
        if (metadata.resolution.unit != 0) {
            const double perMillimetre = metadata.resolution.unit == 1 ? 25.4 : 10;
            xres = metadata.resolution.x * metadata.xScale / perMillimetre;
            yres = metadata.resolution.y * metadata.yScale / perMillimetre;
        }
        pixels = pixels.copy(VImage::option()->set("xres", xres)->set("yres", yres));
        setBlob(pixels, "exif-data", exifForResult(metadata.exif, metadata.xScale, metadata.yScale));
        setBlob(pixels, "xmp-data", metadata.xmp);
        setBlob(pixels, "icc-profile-data", keepProfile ? metadata.icc : std::string());
        pixels.remove("jpeg-thumbnail-data");
        pixels.remove("orientation");

        VipsBlob* blob = pixels.pngsave_buffer();
        size_t length = 0;
        const void* bytes = vips_blob_get(blob, &length);
        Encoded encoded{std::string(static_cast<const char*>(bytes), length), std::nullopt};
        vips_area_unref(VIPS_AREA(blob));
        return encoded;
    } catch (const VError& error) {
        return {{}, Failure{FailureKind::WriteFailed, "cannot encode the PNG (" + takeErrorText(error) + ")"}};
    }
}

} // namespace imaging
