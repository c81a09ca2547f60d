#include "imaging/image_library.h"

#include "imaging/atomic_file.h"

#include <vips/vips8>

#include <algorithm>
#include <cassert>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

namespace imaging {

struct ImageHandle::Image {
    vips::VImage pixels;
    std::string loader;         // libvips loader that opened the file
    std::filesystem::path path; // the file, for decoding it again with shrink-on-load
    bool decoded = false;       // pixels live in memory, so any region can be read cheaply
    bool asLoaded = true;       // pixels are exactly what the loader gives, no operation yet
};

ImageHandle::ImageHandle() = default;
ImageHandle::ImageHandle(Failure failure) : m_failure(std::move(failure)) {}
ImageHandle::ImageHandle(std::unique_ptr<Image> image) : m_image(std::move(image)) {}
ImageHandle::ImageHandle(ImageHandle&&) noexcept = default;
ImageHandle& ImageHandle::operator=(ImageHandle&&) noexcept = default;
ImageHandle::~ImageHandle() = default;

namespace {

using vips::VImage;
using vips::VError;

// Loaders for the formats that scanners, cameras and image editors write. Everything else
// libvips could open (PDF, SVG, matrix and raw files, its own format…) is refused, so a dropped
// document or script never reaches a parser it was not meant for.
const std::set<std::string, std::less<>> kAcceptedLoaders = {
    "VipsForeignLoadJpegSource",  "VipsForeignLoadPngSource",  "VipsForeignLoadTiffSource",
    "VipsForeignLoadNsgifSource", "VipsForeignLoadWebpSource", "VipsForeignLoadHeifSource",
};
const char* const kAcceptedFormats = "JPEG, PNG, TIFF, BMP, GIF, WebP or HEIF";

// libvips keeps one error buffer for the process; take the text and clear it so the next
// failure on this or another worker does not repeat it.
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
    return text.empty() ? "unknown error" : text;
}

Failure damaged(const VError& error)
{
    return {FailureKind::Damaged, "damaged image (" + takeErrorText(error) + ")"};
}

std::optional<Failure> checkPixelCount(std::int64_t width, std::int64_t height)
{
    if (width * height <= kMaxPixels)
        return std::nullopt;
    return Failure{FailureKind::SizeOutOfRange,
                   "image of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is larger than the limit of " +
                       std::to_string(kMaxPixels / 1'000'000) + " megapixels"};
}

bool isJpeg(const std::string& loader)
{
    return loader == "VipsForeignLoadJpegSource";
}

VImage openWithLoader(const std::string& loader, vips::VSource source, int jpegShrink = 1)
{
    VImage image;
    auto* options = VImage::option()
                        ->set("source", source)
                        ->set("out", &image)
                        // Streaming decode: a pipeline reads the file once, top to bottom.
                        ->set("access", VIPS_ACCESS_SEQUENTIAL)
                        // Truncated or corrupt data is an error, never rows filled with grey.
                        // libjpeg only warns about corrupt entropy-coded data; other decoders
                        // also warn about harmless things, such as a PNG's odd sRGB profile.
                        ->set("fail_on", isJpeg(loader) ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR);
    if (jpegShrink > 1)
        options->set("shrink", jpegShrink);
    VImage::call(loader.c_str(), options);
    return image;
}

// BMP is only readable through ImageMagick here. It is handed over as bytes that start with
// the BMP signature, never as a file name, which ImageMagick would read "format:" prefixes
// and other syntax from.
std::optional<std::string> readBmp(const std::filesystem::path& path, std::uintmax_t size)
{
    std::ifstream file(path, std::ios::binary);
    std::array<char, 26> header{};
    if (!file.read(header.data(), header.size()) || header[0] != 'B' || header[1] != 'M')
        return std::nullopt;
    std::string bytes(size, '\0');
    file.seekg(0);
    if (!file.read(bytes.data(), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return bytes;
}

std::int32_t littleEndian32(const char* p)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24);
}

ImageHandle loadBmp(const std::filesystem::path& path, std::string bytes)
{
    // ImageMagick allocates as soon as it reads a header, so the size is checked first.
    if (bytes.size() >= 26) {
        const std::int64_t width = std::abs(std::int64_t{littleEndian32(bytes.data() + 18)});
        const std::int64_t height = std::abs(std::int64_t{littleEndian32(bytes.data() + 22)});
        if (auto tooLarge = checkPixelCount(width, height))
            return ImageHandle(*tooLarge);
    }
    VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
    auto image = std::make_unique<ImageHandle::Image>();
    try {
        image->pixels = VImage::magickload_buffer(
            blob, VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
        vips_area_unref(VIPS_AREA(blob));
    } catch (const VError& error) {
        vips_area_unref(VIPS_AREA(blob));
        return ImageHandle(damaged(error));
    }
    image->loader = "magickload_buffer";
    image->path = path;
    image->decoded = true; // ImageMagick decodes the whole file while loading
    return ImageHandle(std::move(image));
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

// The EXIF thumbnail shows the image as it was loaded; in a cut half or a resized copy it
// would show something else. libvips writes it back from this field, so it goes, and the rest
// of the EXIF block stays.
VImage withoutExifThumbnail(const VImage& image)
{
    constexpr const char* thumbnailField = "jpeg-thumbnail-data";
    if (image.get_typeof(thumbnailField) == 0)
        return image;
    VImage copy = image.copy();
    copy.remove(thumbnailField);
    return copy;
}

std::optional<Failure> encodeAndWrite(const std::filesystem::path& path, const VImage& image,
                                      VipsBlob* (VImage::*encode)(vips::VOption*) const,
                                      vips::VOption* options)
{
    VipsBlob* blob = nullptr;
    try {
        blob = (withoutExifThumbnail(image).*encode)(options);
    } catch (const VError& error) {
        // Pixels are decoded while they are encoded, so this is almost always the input.
        return damaged(error);
    }
    size_t length = 0;
    const void* bytes = vips_blob_get(blob, &length);
    auto writeFailure =
        writeFileAtomically(path, std::string_view(static_cast<const char*>(bytes), length));
    vips_area_unref(VIPS_AREA(blob));
    if (writeFailure)
        return Failure{FailureKind::WriteFailed, *writeFailure};
    return std::nullopt;
}

void silenceLibraryWarnings(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

} // namespace

void initialise(const char* programName)
{
    static std::once_flag once;
    std::call_once(once, [programName] {
        if (VIPS_INIT(programName))
            vips_error_exit("cannot start libvips");
        vips_cache_set_max(0);
        vips_concurrency_set(1);
        // Decoder warnings (a damaged file) come back as failures with their reason instead.
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, silenceLibraryWarnings, nullptr);
    });
}

ImageHandle LoadImageFile(const std::filesystem::path& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error)
        return ImageHandle({FailureKind::Unreadable, "cannot open (" + error.message() + ")"});
    if (std::filesystem::is_directory(status))
        return ImageHandle({FailureKind::NotAnImage, "is a folder, not an image"});
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return ImageHandle({FailureKind::Unreadable, "cannot open (" + error.message() + ")"});
    if (size == 0)
        return ImageHandle({FailureKind::NotAnImage, "empty file, not an image"});

    const Failure notAnImage{FailureKind::NotAnImage,
                             std::string("not a ") + kAcceptedFormats + " image"};
    std::string loader;
    std::optional<vips::VSource> source;
    try {
        source = vips::VSource::new_from_file(path.c_str());
        const char* found = vips_foreign_find_load_source(source->get_source());
        if (found)
            loader = found;
    } catch (const VError& error) {
        return ImageHandle({FailureKind::Unreadable, "cannot open (" + takeErrorText(error) + ")"});
    }
    vips_error_clear();
    if (loader.empty()) {
        if (auto bmp = readBmp(path, size))
            return loadBmp(path, std::move(*bmp));
        return ImageHandle(notAnImage);
    }
    if (!kAcceptedLoaders.contains(loader))
        return ImageHandle(notAnImage);

    auto image = std::make_unique<ImageHandle::Image>();
    try {
        image->pixels = openWithLoader(loader, *source);
    } catch (const VError& error) {
        return ImageHandle(damaged(error));
    }
    if (auto tooLarge = checkPixelCount(image->pixels.width(), image->pixels.height()))
        return ImageHandle(*tooLarge);
    image->loader = std::move(loader);
    image->path = path;
    return ImageHandle(std::move(image));
}

ImageHeader GetImageHeader(const ImageHandle& image)
{
    return {image.image().pixels.width(), image.image().pixels.height()};
}

ImageHandle CutImage(ImageHandle& source, int x, int y, int width, int height)
{
    auto& from = source.image();
    // Cut halves read the same rows twice, which a streaming decode cannot do.
    if (!from.decoded) {
        try {
            from.pixels = from.pixels.copy_memory();
        } catch (const VError& error) {
            return ImageHandle(damaged(error));
        }
        from.decoded = true;
        from.asLoaded = false;
    }
    const int fullWidth = from.pixels.width();
    const int fullHeight = from.pixels.height();
    if (x < 0)
        x += fullWidth;
    if (y < 0)
        y += fullHeight;
    if (width == 0)
        width = fullWidth - x;
    if (height == 0)
        height = fullHeight - y;
    assert(x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= fullWidth &&
           y + height <= fullHeight);

    auto cut = std::make_unique<ImageHandle::Image>();
    cut->pixels = from.pixels.extract_area(x, y, width, height);
    cut->loader = from.loader;
    cut->decoded = true;
    cut->asLoaded = false;
    return ImageHandle(std::move(cut));
}

void ResizeImage(ImageHandle& handle, int width, int height)
{
    assert(width >= 1 && height >= 1);
    auto& image = handle.image();
    const int originalWidth = image.pixels.width();
    const int originalHeight = image.pixels.height();
    const double xres = image.pixels.xres();
    const double yres = image.pixels.yres();

    // libjpeg can decode at 1/2, 1/4 or 1/8 size for a fraction of the work; take the
    // largest of those that still leaves at least the target size to resample from.
    if (image.asLoaded && isJpeg(image.loader)) {
        int shrink = 8;
        while (shrink > 1 && ((originalWidth + shrink - 1) / shrink < width ||
                              (originalHeight + shrink - 1) / shrink < height))
            shrink /= 2;
        if (shrink > 1)
            image.pixels = openWithLoader(
                image.loader, vips::VSource::new_from_file(image.path.c_str()), shrink);
    }
    image.asLoaded = false;

    VImage pixels = image.pixels;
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
    image.pixels = pixels.copy(VImage::option()
                                   ->set("xres", xres * width / originalWidth)
                                   ->set("yres", yres * height / originalHeight));
    // The result of a resize is streamed again; it is no longer in memory.
    image.decoded = false;
}

void ReduceTo16Bit(ImageHandle& handle)
{
    auto& image = handle.image();
    VImage pixels = image.pixels;
    const bool grey = pixels.bands() < 3;
    if (pixels.format() != VIPS_FORMAT_UCHAR ||
        (pixels.interpretation() != VIPS_INTERPRETATION_sRGB &&
         pixels.interpretation() != VIPS_INTERPRETATION_B_W))
        pixels = pixels.colourspace(grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB)
                     .cast(VIPS_FORMAT_UCHAR);

    const int colourBands = grey ? 1 : 3;
    std::vector<std::vector<unsigned char>> bandLevels;
    if (grey) {
        bandLevels.push_back(levelsFor(6));
    } else {
        bandLevels = {levelsFor(5), levelsFor(6), levelsFor(5)};
    }
    const int bands = pixels.bands();
    std::vector<unsigned char> table(256 * bands);
    for (int v = 0; v < 256; ++v)
        for (int b = 0; b < bands; ++b)
            table[v * bands + b] = b < colourBands ? bandLevels[b][v] : static_cast<unsigned char>(v);
    VImage lut = VImage::new_from_memory(table.data(), table.size(), 256, 1, bands,
                                         VIPS_FORMAT_UCHAR)
                     .copy_memory();
    image.pixels = pixels.maplut(lut);
    image.asLoaded = false;
}

std::optional<Failure> SaveAsJpeg(const std::filesystem::path& path, const ImageHandle& handle,
                                  int quality)
{
    VImage pixels = handle.image().pixels;
    if (pixels.width() > kMaxJpegSide || pixels.height() > kMaxJpegSide)
        return Failure{FailureKind::SizeOutOfRange, "a JPEG holds at most " +
                                                  std::to_string(kMaxJpegSide) +
                                                  " pixels a side"};
    if (pixels.has_alpha()) {
        const double white = pixels.format() == VIPS_FORMAT_USHORT ? 65535 : 255;
        pixels = pixels.flatten(VImage::option()->set("background", std::vector<double>{white}));
    }
    return encodeAndWrite(path, pixels, &VImage::jpegsave_buffer,
                          VImage::option()
                              ->set("Q", quality)
                              // 4:4:4: no colour resolution is thrown away.
                              ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF));
}

std::optional<Failure> SaveAsPng(const std::filesystem::path& path, const ImageHandle& handle)
{
    return encodeAndWrite(path, handle.image().pixels, &VImage::pngsave_buffer,
                          VImage::option());
}

void DeleteImage(ImageHandle& image)
{
    image = ImageHandle();
}

} // namespace imaging
