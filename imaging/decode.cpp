#include "imaging/image_source.h"

#include <condition_variable>
#include <mutex>

namespace imaging {

namespace {

// What the libraries allocate besides the counted pixels (their threads' stacks, tables, the
// encoded results), kept free under an address-space limit.
constexpr std::int64_t kAddressSpaceReserve = std::int64_t{96} << 20;

// Decoded pixels held at once by all workers, so that memory stays bounded for any number of
// them. A worker waits while its image does not fit beside the others; one image alone always
// fits the limits, since each is at most kMaxDecodedBytes. Under an address-space limit an
// image must also fit what the process may still map; one that does not even alone is refused.
class DecodeBudget {
public:
    bool take(std::int64_t bytes)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_inUse == 0 || m_inUse + bytes <= kMaxDecodedBytesInAll) {
                if (bytes <= addressSpaceLeft() - kAddressSpaceReserve)
                    break;
                if (m_inUse == 0)
                    return false;
            }
            m_released.wait(lock);
        }
        m_inUse += bytes;
        return true;
    }
    void give(std::int64_t bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_inUse -= bytes;
        }
        m_released.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::int64_t m_inUse = 0;
};

DecodeBudget g_decodeBudget;

// The image as viewers show it, in memory, for an EXIF orientation of 2 to 8.
VImage turned(VImage image, int orientation)
{
    if (orientation == 1)
        return image;
    image = image.copy();
    image.set("orientation", orientation);
    VImage result = image.autorot().copy_memory();
    result.remove("orientation");
    return result;
}

std::optional<Failure> decodeTiffSource(Source& source)
{
    const TiffInfo& info = *source.tiff;
    const bool sixteen = info.depth == 16;
    VipsBandFormat format = sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    VipsInterpretation interpretation = VIPS_INTERPRETATION_CMYK;
    switch (info.colour) {
    case TiffColour::Grey:
        interpretation = sixteen ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
        break;
    case TiffColour::Rgb:
        interpretation = sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
        break;
    case TiffColour::Cmyk:
        break;
    case TiffColour::Lab:
        format = VIPS_FORMAT_FLOAT;
        interpretation = VIPS_INTERPRETATION_LAB;
        break;
    }
    try {
        VImage image = memoryImage(int(info.width), int(info.height), info.bands, format, interpretation);
        if (auto error = decodeTiff(source.fileBytes, source.path.string(), info, pixelAddress(image, 0, 0)))
            return error->unsupported ? Failure{FailureKind::Unsupported, "unsupported image: " + error->reason}
                                      : damaged(error->reason);
        // Lab is turned into RGB once, here, so that every result (JPEG, PNG, resized) starts
        // from the same pixels.
        if (info.colour == TiffColour::Lab)
            image = image.colourspace(sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                        .copy_memory();
        source.decoded = turned(image, source.orientation);
    } catch (const VError& error) {
        return cannotHold(error);
    }
    return std::nullopt;
}

} // namespace

BudgetShare::BudgetShare(std::int64_t bytes)
{
    if (g_decodeBudget.take(bytes))
        m_bytes = bytes;
}

std::optional<Failure> BudgetShare::take(std::int64_t bytes)
{
    *this = BudgetShare();
    BudgetShare share(bytes);
    if (share.m_bytes != bytes)
        return notEnoughMemory("decoding it takes " + megabytes(bytes) + "; the process may map only " +
                               megabytes(std::max<std::int64_t>(addressSpaceLeft() - kAddressSpaceReserve, 0)) +
                               " more");
    *this = std::move(share);
    return std::nullopt;
}

BudgetShare::~BudgetShare()
{
    if (m_bytes)
        g_decodeBudget.give(m_bytes);
}

bool swapsSides(int orientation)
{
    return orientation >= 5;
}

std::optional<Failure> decodeJpegAtScale(const Source& source, int scale, VImage& pixels)
{
    try {
        VImage image = memoryImage(scaledSize(source.jpeg.width, scale),
                                   scaledSize(source.jpeg.height, scale), source.jpeg.bands());
        if (auto error = decodeJpeg(*source.jpegBytes, source.jpeg, scale, pixelAddress(image, 0, 0)))
            return damaged(*error);
        pixels = turned(image, source.orientation);
    } catch (const VError& error) {
        return cannotHold(error);
    }
    return std::nullopt;
}

std::optional<Failure> decode(Source& source)
{
    if (source.isDecoded())
        return std::nullopt;
    if (auto failure = startVips())
        return failure;
    if (source.decodeFailure)
        return source.decodeFailure;
    // Pages encoded from the pixels need no coefficients.
    source.coefficients.reset();
    source.coefficientsBudget = BudgetShare();
    if (auto failure = source.budget.take(source.decodedBytes))
        return source.decodeFailure = failure;
    if (source.jpegBytes) {
        source.decodeFailure = decodeJpegAtScale(source, 1, source.decoded);
    } else if (source.bmp) {
        try {
            const BmpInfo& bmp = *source.bmp;
            VImage image = memoryImage(bmp.width, bmp.height, bmp.bands(), VIPS_FORMAT_UCHAR,
                                       bmp.grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
            const BmpPixels read = decodeBmp(source.path, bmp, pixelAddress(image, 0, 0));
            if (read.error)
                source.decodeFailure = Failure{FailureKind::Unreadable, "cannot read (" + *read.error + ")"};
            else if (bmp.hasAlpha() && !read.alphaUsed)
                // Many programs write zeros where an alpha mask says alpha is; a bitmap in
                // which every pixel would be invisible is shown opaque, as viewers do.
                source.decoded = image.extract_band(0, VImage::option()->set("n", bmp.bands() - 1)).copy_memory();
            else
                source.decoded = image;
        } catch (const VError& error) {
            source.decodeFailure = cannotHold(error);
        }
    } else if (source.tiff) {
        source.decodeFailure = decodeTiffSource(source);
        source.fileBytes = std::string();
    } else {
        // The image opened with the header is read once; a second run, alone for its reason,
        // opens the file's bytes again.
        if (auto reason = readingInput([&] {
                VImage loaded = std::exchange(source.loaded, VImage());
                if (!loaded.get_image())
                    loaded = loadInput(source);
                source.decoded = turned(loaded.copy_memory(), source.orientation);
            }))
            source.decodeFailure = damaged(*reason);
        source.loaded = VImage();
        source.fileBytes = std::string();
    }
    // Every region was checked against the size the header declared; a decoder that gives
    // another size has read a damaged file.
    if (!source.decodeFailure &&
        (source.decoded.width() != source.width || source.decoded.height() != source.height))
        source.decodeFailure = damaged("decoded as " + std::to_string(source.decoded.width()) + " x " +
                                       std::to_string(source.decoded.height()) + " pixels, not the " +
                                       std::to_string(source.width) + " x " +
                                       std::to_string(source.height) + " its header declares");
    if (source.decodeFailure) {
        source.decoded = VImage();
        source.budget = BudgetShare();
    }
    return source.decodeFailure;
}

std::optional<Failure> regionPixels(const ImageHandle::Image& image, VImage& pixels)
{
    if (auto failure = decode(*image.source))
        return failure;
    const Rect& r = image.region;
    const VImage& whole = image.source->decoded;
    try {
        pixels = r.x == 0 && r.y == 0 && r.width == whole.width() && r.height == whole.height()
                     ? whole
                     : whole.extract_area(r.x, r.y, r.width, r.height);
    } catch (const VError& error) {
        return damaged(takeErrorText(error));
    }
    return std::nullopt;
}

} // namespace imaging
