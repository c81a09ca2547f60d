#include "imaging/image_library.h"

#include "imaging/bmp_reader.h"
#include "imaging/exif_block.h"

#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace imaging {

namespace {

using vips::VError;
using vips::VImage;

// The resolution a result is written with; unit 0 when the input gives none.
struct Resolution {
    int unit = 0; // 1 per inch, 2 per centimetre
    double x = 0;
    double y = 0;
};

// What travels from an input to its results besides the pixels.
struct Metadata {
    std::string exif; // as read, thumbnail and orientation still in it
    std::string xmp;
    std::string icc;
    Resolution resolution;
    // The results' resolution relative to the input's, changed by a resize.
    double xScale = 1;
    double yScale = 1;
};

// Decoded pixels held at once by all workers, so that memory stays bounded for any number of
// them. A worker waits while its image does not fit beside the others; one image alone always
// fits, since each is at most kMaxDecodedBytes.
class DecodeBudget {
public:
    void take(std::int64_t bytes)
    {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [&] { return m_inUse == 0 || m_inUse + bytes <= kMaxDecodedBytesInAll; });
        m_inUse += bytes;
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

// A share of the budget, held as long as the pixels it was taken for.
class BudgetShare {
public:
    BudgetShare() = default;
    explicit BudgetShare(std::int64_t bytes) : m_bytes(bytes) { g_decodeBudget.take(bytes); }
    BudgetShare(BudgetShare&& other) noexcept : m_bytes(std::exchange(other.m_bytes, 0)) {}
    BudgetShare& operator=(BudgetShare&& other) noexcept
    {
        std::swap(m_bytes, other.m_bytes);
        return *this;
    }
    ~BudgetShare()
    {
        if (m_bytes)
            g_decodeBudget.give(m_bytes);
    }

private:
    std::int64_t m_bytes = 0;
};

} // namespace

// One input file: what its header says, and its pixels once something needs them. The image
// handles of one conversion share it, so the file is decoded at most once.
struct Source {
    std::optional<std::string> jpegBytes; // the file, for a JPEG
    JpegInfo jpeg;
    std::optional<BmpInfo> bmp; // a bitmap, read from `path` when decoded
    std::filesystem::path path;
    VImage loaded; // any other format: the loader's image, not decoded yet
    int orientation = 1;
    int width = 0; // as shown, orientation applied
    int height = 0;

    std::int64_t decodedBytes = 0; // what decoding it takes
    BudgetShare budget;            // taken for `decoded`
    VImage decoded; // the whole image as shown, in memory, once decoded
    bool isDecoded() const { return decoded.get_image() != nullptr; }
    std::optional<Failure> decodeFailure;

    // Regions cut from the JPEG, and the ones already cut from its compressed data: every
    // region is cut in the same read of the data.
    std::vector<Rect> cuts;
    std::vector<std::pair<Rect, JpegBytes>> crops;
};

struct ImageHandle::Image {
    std::shared_ptr<Source> source;
    Rect region;          // the part of the source this image is, while it has no pixels of its own
    VImage own;           // pixels of its own, after a resize or colour reduction
    bool hasOwn() const { return own.get_image() != nullptr; }
    Metadata metadata;
};

ImageHandle::ImageHandle() = default;
ImageHandle::ImageHandle(Failure failure) : m_failure(std::move(failure)) {}
ImageHandle::ImageHandle(std::unique_ptr<Image> image) : m_image(std::move(image)) {}
ImageHandle::ImageHandle(ImageHandle&&) noexcept = default;
ImageHandle& ImageHandle::operator=(ImageHandle&&) noexcept = default;
ImageHandle::~ImageHandle() = default;

namespace {

// Only the formats that scanners, cameras and image editors write are read. Everything else
// libvips could open (PDF, SVG, matrix and raw files, its own format…) is refused, so a dropped
// document or script never reaches a parser it was not meant for.
const char* const kAcceptedFormats = "JPEG, PNG, TIFF, BMP, GIF, WebP or HEIF";

// libvips keeps one error buffer for the whole process. Every libvips call that reads an
// input's data runs under this lock, so that the text taken from the buffer after a failure
// is that call's own and not another worker's.
std::mutex g_vipsInputLock;

void silenceLibraryWarnings(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

std::string takeErrorText(const VError& error)
{
    std::string text = error.what();
    vips_error_clear();
    // The first line says what went wrong; later lines repeat it from the calling operations.
    text = text.substr(0, text.find('\n'));
    // Drop a leading "VipsJpeg: " style domain; the person reading it did not call libvips.
    if (const auto colon = text.find(": "); colon != std::string::npos && colon < 24 &&
                                             text.find(' ') > colon)
        text.erase(0, colon + 2);
    return text.empty() ? "the decoder gave no reason" : text;
}

Failure damaged(const std::string& reason)
{
    return {FailureKind::Damaged, "damaged image (" + reason + ")"};
}

// Runs a libvips call that reads input data; a failure is the input's, with libvips's reason.
template <typename Call>
std::optional<Failure> readingInput(Call&& call)
{
    std::lock_guard lock(g_vipsInputLock);
    // Whatever an earlier call left behind, a complaint that did not stop it, say, is not
    // this call's reason.
    vips_error_clear();
    try {
        call();
        return std::nullopt;
    } catch (const VError& error) {
        return damaged(takeErrorText(error));
    }
}

// Sizes are told in MiB, the unit of the limits.
std::string megabytes(std::int64_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

std::optional<Failure> checkDecodedSize(std::int64_t width, std::int64_t height, int bands,
                                        int bytesPerSample)
{
    if (bands > kMaxBands)
        return Failure{FailureKind::Unsupported,
                       "unsupported image: " + std::to_string(bands) + " bands (at most " +
                           std::to_string(kMaxBands) + " are converted)"};
    // Compared side by side first: the product of two huge sides overflows even 64 bits.
    const std::int64_t limit = kMaxDecodedBytes;
    if (width > limit || height > limit || width * height > limit ||
        width * height * bands * bytesPerSample > limit)
        return Failure{FailureKind::SizeOutOfRange,
                       "image of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels needs more memory to decode than the limit of " +
                           megabytes(limit)};
    return std::nullopt;
}

VipsInterpretation interpretationFor(int bands)
{
    return bands == 1 ? VIPS_INTERPRETATION_B_W
                      : bands == 4 ? VIPS_INTERPRETATION_CMYK : VIPS_INTERPRETATION_sRGB;
}

// An 8-bit image in memory whose pixels are written directly, by the JPEG decoder.
VImage memoryImage(int width, int height, int bands)
{
    VipsImage* raw = vips_image_new_memory();
    vips_image_init_fields(raw, width, height, bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           interpretationFor(bands), 1.0, 1.0);
    VImage image(raw);
    if (vips_image_write_prepare(raw) != 0)
        throw VError();
    return image;
}

unsigned char* pixelAddress(const VImage& image, int x, int y)
{
    return reinterpret_cast<unsigned char*>(VIPS_IMAGE_ADDR(image.get_image(), x, y));
}

int linePitch(const VImage& image)
{
    return static_cast<int>(VIPS_IMAGE_SIZEOF_LINE(image.get_image()));
}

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

bool swapsSides(int orientation)
{
    return orientation >= 5;
}

const char* g_programName = "korvane";

// libvips is started the first time it is needed: a run of JPEG pages cut from their
// compressed data needs none of it, and starting it (its modules above all) costs a tenth of
// a second.
void startVips()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT(g_programName))
            vips_error_exit("cannot start libvips");
        vips_cache_set_max(0);
        vips_concurrency_set(1);
        // Decoder warnings (a damaged file) come back as failures with their reason instead,
        // and warnings of the libraries below (GLib about an absurd PNG resolution, say) are no
        // business of the person reading one line per input.
        g_log_set_default_handler(silenceLibraryWarnings, nullptr);
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, silenceLibraryWarnings, nullptr);
    });
}

Failure cannotHold(const VError& error)
{
    return {FailureKind::SizeOutOfRange, "cannot hold the decoded image: " + takeErrorText(error)};
}

// The JPEG decoded at 1/scale size, as shown.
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
    startVips();
    if (source.isDecoded())
        return std::nullopt;
    if (source.decodeFailure)
        return source.decodeFailure;
    source.budget = BudgetShare(source.decodedBytes);
    if (source.jpegBytes) {
        source.decodeFailure = decodeJpegAtScale(source, 1, source.decoded);
    } else if (source.bmp) {
        try {
            VImage image = memoryImage(source.bmp->width, source.bmp->height, source.bmp->bands());
            if (auto error = decodeBmp(source.path, *source.bmp, pixelAddress(image, 0, 0)))
                source.decodeFailure = Failure{FailureKind::Unreadable, "cannot read (" + *error + ")"};
            else
                source.decoded = image;
        } catch (const VError& error) {
            source.decodeFailure = cannotHold(error);
        }
    } else {
        source.decodeFailure = readingInput([&] {
            source.decoded = turned(source.loaded.copy_memory(), source.orientation);
        });
        source.loaded = VImage();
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

// The pixels of an image without pixels of its own: its region of the decoded source.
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

Resolution resolutionOfJpeg(const JpegInfo& info, const ExifFacts& exif)
{
    if (info.densityUnit != 0 && info.xDensity > 0 && info.yDensity > 0)
        return {info.densityUnit, double(info.xDensity), double(info.yDensity)};
    if (exif.resolutionUnit != 0)
        return {exif.resolutionUnit, exif.xResolution, exif.yResolution};
    return {};
}

std::string blobField(const VImage& image, const char* field)
{
    if (image.get_typeof(field) != VIPS_TYPE_BLOB)
        return {};
    size_t length = 0;
    const void* data = image.get_blob(field, &length);
    return std::string(static_cast<const char*>(data), length);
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

ImageHandle handleFor(std::shared_ptr<Source> source, Metadata metadata)
{
    auto image = std::make_unique<ImageHandle::Image>();
    image->region = {0, 0, source->width, source->height};
    image->source = std::move(source);
    image->metadata = std::move(metadata);
    return ImageHandle(std::move(image));
}

ImageHandle openJpeg(std::string bytes)
{
    JpegInfoResult read = readJpegInfo(bytes);
    if (!read.info)
        return ImageHandle(damaged(read.error));
    auto source = std::make_shared<Source>();
    source->jpeg = std::move(*read.info);
    const JpegInfo& info = source->jpeg;
    if (auto tooLarge = checkDecodedSize(info.width, info.height, info.bands(), 1))
        return ImageHandle(*tooLarge);
    source->decodedBytes = std::int64_t{info.width} * info.height * info.bands();
    const ExifFacts exif = readExif(info.exif);
    source->orientation = exif.orientation;
    const bool swap = swapsSides(exif.orientation);
    source->width = swap ? info.height : info.width;
    source->height = swap ? info.width : info.height;

    Metadata metadata;
    metadata.exif = info.exif;
    metadata.xmp = info.xmp;
    metadata.icc = info.icc;
    metadata.resolution = resolutionOfJpeg(info, exif);
    if (swap)
        std::swap(metadata.resolution.x, metadata.resolution.y);
    source->jpegBytes = std::move(bytes);
    return handleFor(std::move(source), std::move(metadata));
}

VImage openWithLoader(const std::string& loader, vips::VSource source)
{
    VImage image;
    VImage::call(loader.c_str(),
                 VImage::option()
                     ->set("source", source)
                     ->set("out", &image)
                     // Read once, top to bottom, straight into the decoded image.
                     ->set("access", VIPS_ACCESS_SEQUENTIAL)
                     // Truncated or corrupt data is an error, never rows filled with grey.
                     // Decoders also warn about harmless things, such as a PNG's odd sRGB
                     // profile, so warnings are not.
                     ->set("fail_on", VIPS_FAIL_ON_ERROR));
    return image;
}

ImageHandle openWithVips(const std::string& loader, vips::VSource source)
{
    auto opened = std::make_shared<Source>();
    if (auto failure = readingInput([&] { opened->loaded = openWithLoader(loader, source); })) {
        // libtiff's reader refuses sample kinds it has no conversion for (64-bit floats,
        // complex numbers): a valid file of a kind not converted, not a damaged one.
        if (failure->reason.find("samples out of range") != std::string::npos ||
            failure->reason.find("unsupported") != std::string::npos)
            failure = Failure{FailureKind::Unsupported,
                              "unsupported image: samples of a kind not converted (" +
                                  failure->reason.substr(failure->reason.find('(') + 1)};
        return ImageHandle(*failure);
    }
    const VImage& image = opened->loaded;
    const VipsBandFormat format = image.format();
    if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_CHAR && format != VIPS_FORMAT_USHORT &&
        format != VIPS_FORMAT_SHORT && format != VIPS_FORMAT_FLOAT)
        return ImageHandle(Failure{FailureKind::Unsupported,
                                   "unsupported image: " +
                                       std::to_string(8 * vips_format_sizeof(format)) +
                                       "-bit samples (8, 16 and 32 bits are converted)"});
    if (auto tooLarge = checkDecodedSize(image.width(), image.height(), image.bands(),
                                         int(vips_format_sizeof(format))))
        return ImageHandle(*tooLarge);
    opened->decodedBytes = std::int64_t{image.width()} * image.height() * image.bands() *
                           std::int64_t(vips_format_sizeof(format));
    opened->orientation = orientationOfVipsImage(image);
    const bool swap = swapsSides(opened->orientation);
    opened->width = swap ? image.height() : image.width();
    opened->height = swap ? image.width() : image.height();
    Metadata metadata = metadataOfVipsImage(image);
    if (swap)
        std::swap(metadata.resolution.x, metadata.resolution.y);
    return handleFor(std::move(opened), std::move(metadata));
}

ImageHandle openBmp(const std::filesystem::path& path, std::string_view head, std::uint64_t size)
{
    BmpInfoResult read = readBmpInfo(head, size);
    if (!read.info)
        return ImageHandle(read.unsupported ? Failure{FailureKind::Unsupported, "unsupported image: " + read.error}
                                            : damaged(read.error));
    const BmpInfo& info = *read.info;
    if (auto tooLarge = checkDecodedSize(info.width, info.height, info.bands(), 1))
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

// Reads a whole file the caller has checked is a regular file of `size` bytes.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::uintmax_t size,
                                         std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "the file became shorter while it was read";
            ::close(fd);
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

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

int densityValue(double value)
{
    return static_cast<int>(std::clamp(std::lround(value), 1L, 65535L));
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

void setBlob(VImage& image, const char* field, const std::string& bytes)
{
    if (bytes.empty())
        image.remove(field);
    else
        vips_image_set_blob_copy(image.get_image(), field, bytes.data(), bytes.size());
}

// One lookup table that maps each 8-bit level of a band to its 16-bit-colour level.
std::vector<unsigned char> levelsFor(int bits)
{
    const int top = (1 << bits) - 1;
    std::vector<unsigned char> table(256);
    for (int v = 0; v < 256; ++v) {
        const int q = (v * top + 127) / 255;
        table[v] = static_cast<unsigned char>((q << (8 - bits)) | (q >> (2 * bits - 8)));
    }
    return table;
}

} // namespace

void initialise(const char* programName)
{
    g_programName = programName;
    // Decoders and the JPEG transform take and give back buffers of several megabytes for every
    // image. glibc would return them to the system each time and fault them in again for the
    // next image, which costs more than cutting a page does; they are kept for reuse instead.
    // (Above 32 MiB a block is still mapped on its own and returned when freed.)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
}

ImageHandle LoadImageFile(const std::filesystem::path& path)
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

    const Failure notAnImage{FailureKind::NotAnImage,
                             std::string("not a ") + kAcceptedFormats + " image"};
    // The start of the file: enough for every signature, and for a bitmap's headers and palette.
    std::string head(std::min<std::uintmax_t>(size, 4096), '\0');
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return cannotOpen(std::strerror(errno));
        const ssize_t n = ::read(fd, head.data(), head.size());
        ::close(fd);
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
    if (starts("\xFF\xD8\xFF"sv)) {
        if (size > std::uintmax_t(kMaxDecodedBytes))
            return ImageHandle({FailureKind::SizeOutOfRange,
                                "file of " + megabytes(std::int64_t(size)) +
                                    " is larger than the limit of " + megabytes(kMaxDecodedBytes)});
        std::string error;
        auto bytes = readWholeFile(path, size, error);
        if (!bytes)
            return cannotOpen(error);
        return openJpeg(std::move(*bytes));
    }

    // The format is told by the file's signature alone, so that a damaged file of a known
    // format reaches its decoder and fails with the decoder's reason.
    const char* loader = nullptr;
    if (starts("\x89PNG\r\n\x1A\n"sv))
        loader = "pngload_source";
    else if (starts("II*\0"sv) || starts("MM\0*"sv) || starts("II+\0"sv) || starts("MM\0+"sv))
        loader = "tiffload_source";
    else if (starts("GIF87a"sv) || starts("GIF89a"sv))
        loader = "gifload_source";
    else if (starts("RIFF"sv) && starts("WEBP"sv, 8))
        loader = "webpload_source";
    else if (starts("ftyp"sv, 4) && (starts("heic"sv, 8) || starts("heix"sv, 8) || starts("mif1"sv, 8) ||
                                   starts("msf1"sv, 8) || starts("avif"sv, 8) || starts("heim"sv, 8) ||
                                   starts("heis"sv, 8) || starts("hevc"sv, 8)))
        loader = "heifload_source";
    if (!loader)
        return ImageHandle(Failure{FailureKind::NotAnImage,
                                   std::string("not a ") + kAcceptedFormats + " image"});
    startVips();
    std::optional<vips::VSource> source;
    {
        std::lock_guard lock(g_vipsInputLock);
        try {
            source = vips::VSource::new_from_file(path.c_str());
        } catch (const VError& error) {
            return cannotOpen(takeErrorText(error));
        }
    }
    return openWithVips(loader, *source);
}

ImageHeader GetImageHeader(const ImageHandle& handle)
{
    const auto& image = handle.image();
    if (image.hasOwn())
        return {image.own.width(), image.own.height()};
    return {image.region.width, image.region.height};
}

ImageHandle CutImage(const ImageHandle& source, Rect rectangle)
{
    const auto& from = source.image();
    const ImageHeader size = GetImageHeader(source);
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
        cut->region = {from.region.x + rectangle.x, from.region.y + rectangle.y, rectangle.width,
                       rectangle.height};
        cut->source->cuts.push_back(cut->region);
    }
    return ImageHandle(std::move(cut));
}

std::optional<Failure> ResizeImage(ImageHandle& handle, int width, int height)
{
    assert(width >= 1 && height >= 1);
    startVips();
    auto& image = handle.image();
    const ImageHeader before = GetImageHeader(handle);
    Source& source = *image.source;

    VImage pixels;
    const bool wholeJpeg = !image.hasOwn() && source.jpegBytes && !source.isDecoded() &&
                           image.region.width == source.width && image.region.height == source.height;
    if (wholeJpeg) {
        // libjpeg decodes at 1/2, 1/4 or 1/8 size for a fraction of the work; take the smallest
        // of those that still leaves at least the target size to resample from.
        const int storedWidth = swapsSides(source.orientation) ? height : width;
        const int storedHeight = swapsSides(source.orientation) ? width : height;
        int scale = 8;
        while (scale > 1 && (scaledSize(source.jpeg.width, scale) < storedWidth ||
                             scaledSize(source.jpeg.height, scale) < storedHeight))
            scale /= 2;
        source.budget = BudgetShare(std::int64_t{scaledSize(source.jpeg.width, scale)} *
                                    scaledSize(source.jpeg.height, scale) * source.jpeg.bands());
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
        image.own = pixels.copy_memory();
    } catch (const VError& error) {
        return damaged(takeErrorText(error));
    }
    image.metadata.xScale *= double(width) / before.width;
    image.metadata.yScale *= double(height) / before.height;
    return std::nullopt;
}

std::optional<Failure> ReduceTo16Bit(ImageHandle& handle)
{
    startVips();
    auto& image = handle.image();
    VImage pixels = image.own;
    if (!image.hasOwn())
        if (auto failure = regionPixels(image, pixels))
            return failure;
    try {
        const bool grey = pixels.bands() < 3;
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

void DeleteImage(ImageHandle& image)
{
    image = ImageHandle();
}

} // namespace imaging
