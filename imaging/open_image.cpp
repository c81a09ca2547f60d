#include "imaging/gif_frame.h"
#include "imaging/image_source.h"
#include "imaging/png_chunks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imaging {

namespace {

// Only the formats that scanners, cameras and image editors write are read. Everything else
// libvips could open (PDF, SVG, matrix and raw files, its own format…) is refused, so a dropped
// document or script never reaches a parser it was not meant for.
const char* const kAcceptedFormats = "JPEG, PNG, TIFF, BMP, GIF, WebP or HEIF";

// Checks an image whose decoder holds `perPixel` bytes for each of its pixels (its output, and
// the frames, coefficients or planes it keeps besides) and `besides` bytes more.
std::optional<Failure> checkDecodedSize(std::int64_t width, std::int64_t height, int bands,
                                        std::int64_t perPixel, std::int64_t besides = 0)
{
    if (bands > kMaxBands)
        return Failure{FailureKind::Unsupported,
                       "unsupported image: " + std::to_string(bands) + " bands (at most " +
                           std::to_string(kMaxBands) + " are converted)"};
    // Compared side by side first: the product of two huge sides overflows even 64 bits.
    const std::int64_t limit = kMaxDecodedBytes;
    if (width > limit || height > limit || width * height > limit ||
        width * height * perPixel + besides > limit)
        return Failure{FailureKind::SizeOutOfRange,
                       "image of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels needs more memory to decode than the limit of " +
                           megabytes(limit) +
                           (width * height <= limit
                                ? " (" + megabytes(width * height * perPixel + besides) + ")"
                                : std::string())};
    return std::nullopt;
}

// A progressive JPEG of many scans reads every block of the image once per scan: a file of a
// few kilobytes can keep a worker busy for minutes. Real files take a handful of passes (a
// progressive encoder's ten scans read each block about five times).
constexpr std::int64_t kMaxScanPasses = 24;

std::optional<Failure> checkScans(const JpegInfo& info)
{
    if (info.blocks == 0 || info.scanBlocks <= kMaxScanPasses * info.blocks)
        return std::nullopt;
    return Failure{FailureKind::Unsupported,
                   "unsupported image: its " + std::to_string(info.scans) + " scans read each block " +
                       std::to_string(info.scanBlocks / info.blocks) + " times (at most " +
                       std::to_string(kMaxScanPasses) + " are decoded)"};
}

ImageHandle openJpeg(std::string bytes)
{
    dropStrayHeaderBytes(bytes);
    JpegInfoResult read = readJpegInfo(bytes);
    if (!read.info)
        return ImageHandle(read.unsupported ? Failure{FailureKind::Unsupported, "unsupported image: " + read.error}
                                            : damaged(read.error));
    auto source = std::make_shared<Source>();
    source->jpeg = std::move(*read.info);
    const JpegInfo& info = source->jpeg;
    if (auto tooMuchWork = checkScans(info))
        return ImageHandle(*tooMuchWork);
    const ExifFacts exif = readExif(info.exif);
    source->orientation = exif.orientation;
    // The decoded pixels, turned once more when the image is, and the whole image's
    // coefficients when it has more than one scan; the file stays in memory for the cuts.
    const std::int64_t perPixel = (exif.orientation != 1 ? 2 : 1) * info.bands();
    const std::int64_t besides =
        (info.scans > 1 ? coefficientBytes(info) : 0) + std::int64_t(bytes.size());
    if (auto tooLarge = checkDecodedSize(info.width, info.height, info.bands(), perPixel, besides))
        return ImageHandle(*tooLarge);
    source->decodedBytes = std::int64_t{info.width} * info.height * perPixel + besides;
    const bool swap = swapsSides(exif.orientation);
    source->width = swap ? info.height : info.width;
    source->height = swap ? info.width : info.height;

    Metadata metadata;
    metadata.exif = info.exif;
    metadata.xmp = info.xmp;
    metadata.icc = info.icc;
    metadata.resolution = resolutionOfJpeg(info, exif);
    showUpright(metadata, exif.orientation);
    source->jpegBytes = std::move(bytes);
    return handleFor(std::move(source), std::move(metadata));
}

// What a libvips loader holds for each pixel while it decodes, besides the file, measured on
// Debian 12: the image it gives, plus the frame it decodes into first (GIF and WebP decode into
// an RGBA frame that is then copied; libwebp and the HEVC and AV1 decoders keep planes and
// reference frames of their own; an interlaced PNG is decoded whole before it is copied).
// An image that is turned as viewers show it is copied once more.
std::int64_t heldPerPixel(std::string_view loader, const VImage& image, int orientation)
{
    const std::int64_t sample = std::int64_t(vips_format_sizeof(image.format()));
    const std::int64_t pixel = image.bands() * sample;
    std::int64_t held = pixel;
    if (loader == "gifload_source")
        held += 4;
    else if (loader == "webpload_source")
        held += 8;
    else if (loader == "heifload_source")
        held += 14 * sample;
    else if (loader == "pngload_source" && image.get_typeof("interlaced") != 0 && image.get_int("interlaced"))
        held += pixel;
    if (orientation != 1)
        held += pixel;
    return held;
}

ImageHandle openWithVips(const char* loader, std::string bytes)
{
    if (std::string_view(loader) == "pngload_source")
        if (auto problem = checkPngChunks(bytes))
            return ImageHandle(problem->unsupported
                                   ? Failure{FailureKind::Unsupported, "unsupported image: " + problem->reason}
                                   : damaged(problem->reason));
    auto opened = std::make_shared<Source>();
    opened->fileBytes = std::move(bytes);
    opened->loader = loader;
    if (auto reason = readingInput([&] { opened->loaded = loadInput(*opened); })) {
        // libheif refuses images larger than it reads (16384 pixels a side in Debian 12's).
        if (reason->find("Security limit exceeded") != std::string::npos)
            return ImageHandle(Failure{FailureKind::SizeOutOfRange,
                                       "image larger than the HEIF decoder reads (" + *reason + ")"});
        return ImageHandle(damaged(*reason));
    }
    const VImage& image = opened->loaded;
    const VipsBandFormat format = image.format();
    if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_CHAR && format != VIPS_FORMAT_USHORT &&
        format != VIPS_FORMAT_SHORT && format != VIPS_FORMAT_FLOAT)
        return ImageHandle(Failure{FailureKind::Unsupported,
                                   "unsupported image: " +
                                       std::to_string(8 * vips_format_sizeof(format)) +
                                       "-bit samples (8, 16 and 32 bits are converted)"});
    opened->orientation = orientationOfVipsImage(image);
    const std::int64_t perPixel = heldPerPixel(loader, image, opened->orientation);
    const auto fileSize = std::int64_t(opened->fileBytes.size());
    if (auto tooLarge = checkDecodedSize(image.width(), image.height(), image.bands(), perPixel, fileSize))
        return ImageHandle(*tooLarge);
    if (std::string_view(loader) == "gifload_source")
        if (auto damage = damageInFirstGifFrame(opened->fileBytes))
            return ImageHandle(damaged(*damage));
    opened->decodedBytes = std::int64_t{image.width()} * image.height() * perPixel + fileSize;
    const bool swap = swapsSides(opened->orientation);
    opened->width = swap ? image.height() : image.width();
    opened->height = swap ? image.width() : image.height();
    Metadata metadata = metadataOfVipsImage(image);
    if (std::string_view(loader) == "pngload_source") {
        // libvips says 72 dpi for a PNG that states no resolution: the file's own pHYs tells,
        // or else its EXIF block, as it would for a JPEG. 1000 pixels a metre is what libvips
        // writes for an image of no resolution, and counts as none, as in the other formats.
        const ExifFacts exif = readExif(metadata.exif);
        const auto perMetre = pngPixelsPerMetre(opened->fileBytes);
        metadata.resolution = {};
        if (perMetre && *perMetre != std::pair<std::uint32_t, std::uint32_t>{1000, 1000})
            metadata.resolution = {1, perMetre->first * 0.0254, perMetre->second * 0.0254};
        else if (exif.resolutionUnit != 0)
            metadata.resolution = {exif.resolutionUnit, exif.xResolution, exif.yResolution};
    }
    showUpright(metadata, opened->orientation);
    return handleFor(std::move(opened), std::move(metadata));
}

ImageHandle openBmp(const std::filesystem::path& path, std::string_view head, std::uint64_t size)
{
    BmpInfoResult read = readBmpInfo(head, size);
    if (!read.info)
        return ImageHandle(read.unsupported ? Failure{FailureKind::Unsupported, "unsupported image: " + read.error}
                                            : damaged(read.error));
    const BmpInfo& info = *read.info;
    if (auto tooLarge = checkDecodedSize(info.width, info.height, info.bands(), info.bands()))
        return ImageHandle(*tooLarge);
    auto source = std::make_shared<Source>();
    source->width = info.width;
    source->height = info.height;
    source->decodedBytes = std::int64_t{info.width} * info.height * info.bands();
    source->path = path;
    Metadata metadata;
    if (info.xPixelsPerMetre > 0 && info.yPixelsPerMetre > 0)
        metadata.resolution = {1, info.xPixelsPerMetre * 0.0254, info.yPixelsPerMetre * 0.0254};
    source->bmp = std::move(*read.info);
    return handleFor(std::move(source), std::move(metadata));
}

ImageHandle openTiff(const std::filesystem::path& path, std::string bytes)
{
    TiffInfoResult read = readTiffInfo(bytes, path.string());
    if (!read.info)
        return ImageHandle(read.unsupported ? Failure{FailureKind::Unsupported, "unsupported image: " + read.error}
                                            : damaged(read.error));
    TiffInfo& info = *read.info;
    const std::int64_t besides = info.bufferBytes + std::int64_t(bytes.size());
    if (auto tooLarge = checkDecodedSize(info.width, info.height, info.bands,
                                         std::int64_t{info.bands} * info.bytesPerSample(), besides))
        return ImageHandle(*tooLarge);
    auto source = std::make_shared<Source>();
    source->orientation = info.orientation;
    const bool swap = swapsSides(info.orientation);
    source->width = int(swap ? info.height : info.width);
    source->height = int(swap ? info.width : info.height);
    source->decodedBytes = info.decodedBytes() + besides;
    source->path = path;
    source->fileBytes = std::move(bytes);
    Metadata metadata;
    // A Lab image is converted to sRGB when decoded; a profile for its Lab numbers would
    // mislead whoever reads the result.
    if (info.colour != TiffColour::Lab)
        metadata.icc = std::move(info.icc);
    metadata.xmp = std::move(info.xmp);
    if (info.resolutionUnit != 0)
        metadata.resolution = {info.resolutionUnit, info.xResolution, info.yResolution};
    showUpright(metadata, info.orientation);
    source->tiff = std::move(info);
    return handleFor(std::move(source), std::move(metadata));
}

// Reads the rest of a file whose first `done` bytes are in bytes, which holds `size` bytes.
// A file that ends early was changed while it was read: truncated, or replaced.
std::optional<std::string> readRest(int fd, std::string& bytes, std::size_t done)
{
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::string(std::strerror(errno));
        if (n == 0)
            return std::string("the file changed while it was read");
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

VImage loadInput(const Source& source)
{
    VImage image;
    VImage::call(source.loader,
                 VImage::option()
                     ->set("source", vips::VSource::new_from_memory(source.fileBytes.data(),
                                                                   source.fileBytes.size()))
                     ->set("out", &image)
                     // Read once, top to bottom, straight into the decoded image.
                     ->set("access", VIPS_ACCESS_SEQUENTIAL)
                     // Truncated or corrupt data is an error, never rows filled with grey.
                     // Decoders also warn about harmless things, such as a PNG's odd sRGB
                     // profile, so warnings are not.
                     ->set("fail_on", VIPS_FAIL_ON_ERROR));
    return image;
}

ImageHandle handleFor(std::shared_ptr<Source> source, Metadata metadata)
{
    auto image = std::make_unique<ImageHandle::Image>();
    image->region = {0, 0, source->width, source->height};
    image->source = std::move(source);
    image->metadata = std::move(metadata);
    return ImageHandle(std::move(image));
}

ImageHandle loadImageFile(const std::filesystem::path& path)
{
    const auto cannotOpen = [](const std::string& reason) {
        return ImageHandle({FailureKind::Unreadable, "cannot open (" + reason + ")"});
    };
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return cannotOpen(std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        return ImageHandle({FailureKind::NotAnImage, "is a folder, not an image"});
    // A pipe, socket or device would block or never end; it is not opened at all.
    if (!S_ISREG(status.st_mode))
        return ImageHandle({FailureKind::NotAnImage, "not a regular file"});
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    if (size == 0)
        return ImageHandle({FailureKind::NotAnImage, "empty file, not an image"});

    // Each input is read with its own descriptor and the reason is this thread's errno, so a
    // file that cannot be opened (too many open files, say) fails with its own reason.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0)
        return cannotOpen(std::strerror(errno));
    // The start of the file: enough for every signature, and for a bitmap's headers and palette.
    std::string head(std::min<std::uintmax_t>(size, 4096), '\0');
    {
        const ssize_t n = ::read(file.fd, head.data(), head.size());
        if (n < 0)
            return cannotOpen(std::strerror(errno));
        head.resize(std::size_t(n));
    }
    // Signatures hold NUL bytes, so they are string_view literals, never C strings.
    using namespace std::string_view_literals;
    const auto starts = [&](std::string_view prefix, std::size_t at = 0) {
        return head.size() >= at + prefix.size() && std::string_view(head).substr(at, prefix.size()) == prefix;
    };
    if (starts("BM"sv))
        return openBmp(path, head, size);
    // The format is told by the file's signature alone, so that a damaged file of a known
    // format reaches its decoder and fails with the decoder's reason.
    const bool tiff = starts("II*\0"sv) || starts("MM\0*"sv) || starts("II+\0"sv) || starts("MM\0+"sv);
    const char* loader = nullptr;
    if (starts("\x89PNG\r\n\x1A\n"sv))
        loader = "pngload_source";
    else if (starts("GIF87a"sv) || starts("GIF89a"sv))
        loader = "gifload_source";
    else if (starts("RIFF"sv) && starts("WEBP"sv, 8))
        loader = "webpload_source";
    else if (starts("ftyp"sv, 4) && (starts("heic"sv, 8) || starts("heix"sv, 8) || starts("mif1"sv, 8) ||
                                   starts("msf1"sv, 8) || starts("avif"sv, 8) || starts("heim"sv, 8) ||
                                   starts("heis"sv, 8) || starts("hevc"sv, 8) ||
                                   starts("avis"sv, 8)))
        loader = "heifload_source";
    // A JPEG is told by its start-of-image marker alone: stray bytes may follow it, which
    // libjpeg skips as it does before any other marker.
    if (!loader && !tiff && !starts("\xFF\xD8"sv))
        return ImageHandle(Failure{FailureKind::NotAnImage,
                                   std::string("not a ") + kAcceptedFormats + " image"});

    // The whole file is read into memory and decoded from there, never mapped: a file that is
    // truncated while it is decoded would end the process with SIGBUS. It counts towards the
    // image's memory.
    if (size > std::uintmax_t(kMaxDecodedBytes))
        return ImageHandle({FailureKind::SizeOutOfRange,
                            "file of " + megabytes(std::int64_t(size)) +
                                " is larger than the limit of " + megabytes(kMaxDecodedBytes)});
    std::string bytes(size, '\0');
    std::copy(head.begin(), head.end(), bytes.begin());
    if (auto error = readRest(file.fd, bytes, head.size()))
        return ImageHandle({FailureKind::Unreadable, "cannot read (" + *error + ")"});
    if (tiff)
        return openTiff(path, std::move(bytes));
    if (!loader)
        return openJpeg(std::move(bytes));
    if (auto failure = startVips())
        return ImageHandle(*failure);
    return openWithVips(loader, std::move(bytes));
}

} // namespace imaging
