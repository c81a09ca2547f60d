#include "imaging/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

// What libtiff said about one file. Each handle has handlers of its own, so workers reading
// TIFFs at once never see each other's messages, and nothing reaches the process's stderr.
struct Messages {
    std::string path;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

    void clear()
    {
        errors.clear();
        warnings.clear();
    }
    // The first thing libtiff complained about, errors before warnings.
    std::string first(const std::string& otherwise) const
    {
        return !errors.empty() ? errors.front() : !warnings.empty() ? warnings.front() : otherwise;
    }
};

// libtiff names the file in many of its messages, as the module or inside the text; the
// person reading the reason already sees the file's path once, before it.
std::string withoutPath(std::string text, const std::string& path)
{
    for (const std::string& repeat : {path + ": ", path}) {
        if (repeat.empty())
            continue;
        for (auto at = text.find(repeat); at != std::string::npos; at = text.find(repeat))
            text.erase(at, repeat.size());
    }
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n'))
        text.pop_back();
    return text;
}

std::string formatted(const char* format, va_list arguments)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    return text;
}

int onError(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    auto& messages = *static_cast<Messages*>(user);
    messages.errors.push_back(withoutPath(formatted(format, arguments), messages.path));
    return 1; // handled: the process-wide handlers (libvips's among them) are not called
}

int onWarning(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    auto& messages = *static_cast<Messages*>(user);
    messages.warnings.push_back(withoutPath(formatted(format, arguments), messages.path));
    return 1;
}

// Warnings raised while pixels are decoded that say nothing is wrong with them.
bool harmless(const std::string& warning)
{
    // LZW as written by libtiff before 1991 (and still by a few scanners), and old-style JPEG:
    // valid variants that libtiff reads, with a word to convert them.
    return warning.find("Old-style LZW codes") != std::string::npos ||
           warning.find("old-style JPEG compression mode") != std::string::npos;
}

// The file's bytes as libtiff reads them: from memory, never from the file again, so what was
// read when the file was opened is what is decoded.
struct MemoryFile {
    std::string_view bytes;
    toff_t at = 0;
};

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t size)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    if (size < 0)
        return -1;
    const toff_t available = file.at < file.bytes.size() ? file.bytes.size() - file.at : 0;
    const auto n = std::min<toff_t>(toff_t(size), available);
    std::memcpy(buffer, file.bytes.data() + file.at, std::size_t(n));
    file.at += n;
    return tmsize_t(n);
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    const toff_t base = whence == SEEK_CUR ? file.at : whence == SEEK_END ? file.bytes.size() : 0;
    file.at = base + offset;
    return file.at;
}

int closeMemory(thandle_t)
{
    return 0;
}

toff_t sizeOfMemory(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->bytes.size();
}

// The bytes are in memory already: libtiff reads uncompressed strips straight from them.
int mapMemory(thandle_t handle, void** base, toff_t* size)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    *base = const_cast<char*>(file.bytes.data());
    *size = file.bytes.size();
    return 1;
}

void unmapMemory(thandle_t, void*, toff_t) {}

// One TIFF file opened for reading, with its messages.
class OpenTiff {
public:
    OpenTiff(std::string_view bytes, const std::string& name) : m_file{bytes}
    {
        m_messages.path = name;
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &m_messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &m_messages);
        // No single buffer of a readable image is larger than the largest image decoded; a
        // header that asks for more is not believed.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{2} << 30);
        m_tiff = TIFFClientOpenExt(name.c_str(), "r", &m_file, readMemory, refuseWrite, seekMemory,
                                   closeMemory, sizeOfMemory, mapMemory, unmapMemory, options);
        TIFFOpenOptionsFree(options);
    }
    ~OpenTiff()
    {
        if (m_tiff)
            TIFFClose(m_tiff);
    }
    OpenTiff(const OpenTiff&) = delete;
    OpenTiff& operator=(const OpenTiff&) = delete;

    TIFF* get() const { return m_tiff; }
    Messages& messages() { return m_messages; }

private:
    MemoryFile m_file;
    Messages m_messages;
    TIFF* m_tiff = nullptr;
};

std::string blobTag(TIFF* tiff, ttag_t tag)
{
    std::uint32_t length = 0;
    void* data = nullptr;
    if (TIFFGetField(tiff, tag, &length, &data) != 1 || !data)
        return {};
    return std::string(static_cast<const char*>(data), length);
}

std::string number(unsigned value)
{
    return std::to_string(value);
}

// A tile up to this size is read whatever the size of the image.
constexpr std::int64_t kMaxTileBytesBeyondTheImage = std::int64_t{16} << 20;

// The first directory as the decoder needs it, or why it is not read.
TiffInfoResult describe(TIFF* tiff)
{
    TiffInfoResult result;
    const auto unsupported = [&](const std::string& reason) {
        result.error = reason;
        result.unsupported = true;
        return result;
    };
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, format = SAMPLEFORMAT_UINT, samples = 1, planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    if (width == 0 || height == 0) {
        result.error = "declares no pixels";
        return result;
    }
    if (samples == 0 || extraCount >= samples) {
        result.error = "declares no colour samples";
        return result;
    }
    int colourSamples = samples - extraCount;
    std::uint16_t photometric = 0;
    // Tag 262 is required, yet some writers leave it out. libtiff then takes one sample for
    // grey and the rest for extra samples; three or more are RGB here, as other readers take
    // them.
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
        photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        colourSamples = samples >= 3 ? 3 : 1;
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    }
    if (!TIFFIsCODECConfigured(compression))
        return unsupported("compression " + number(compression) + " is not read");

    TiffInfo info;
    info.width = width;
    info.height = height;
    info.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    info.bitsPerSample = bits;
    info.sampleFormat = format == SAMPLEFORMAT_VOID ? SAMPLEFORMAT_UINT : format;
    info.samplesPerPixel = samples;
    info.photometric = photometric;
    info.separatePlanes = planar == PLANARCONFIG_SEPARATE;
    info.tiled = TIFFIsTiled(tiff) != 0;
    info.bands = samples;

    bool samplewise = true;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        info.colour = TiffColour::Grey;
        break;
    case PHOTOMETRIC_RGB:
        info.colour = TiffColour::Rgb;
        samplewise = colourSamples >= 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
        if (inks != INKSET_CMYK || colourSamples != 4)
            return unsupported("separations of " + number(unsigned(colourSamples)) +
                               " inks other than CMYK");
        info.colour = TiffColour::Cmyk;
        break;
    }
    case PHOTOMETRIC_CIELAB:
        info.colour = TiffColour::Lab;
        samplewise = colourSamples == 3 && (bits == 8 || bits == 16) && format != SAMPLEFORMAT_IEEEFP;
        break;
    default:
        samplewise = false;
    }

    if (samplewise) {
        if (info.sampleFormat == SAMPLEFORMAT_IEEEFP) {
            if (bits != 32)
                return unsupported(number(bits) + "-bit floating-point samples");
            info.depth = 16;
        } else if (info.sampleFormat == SAMPLEFORMAT_UINT || info.sampleFormat == SAMPLEFORMAT_INT) {
            if (bits < 1 || bits > 32)
                return unsupported(number(bits) + "-bit samples (1 to 32 bits are converted)");
            info.depth = bits <= 8 ? 8 : 16;
        } else {
            return unsupported("complex-number samples");
        }
        if (info.colour == TiffColour::Lab)
            info.depth = bits;
        // Every result of CMYK is 8-bit, JPEG's CMYK or PNG's sRGB, so its samples are too.
        if (info.colour == TiffColour::Cmyk)
            info.depth = 8;
        if (extraCount > 0 && extraKinds && extraKinds[0] == EXTRASAMPLE_ASSOCALPHA &&
            info.colour != TiffColour::Lab)
            info.associatedAlpha = colourSamples;
    } else {
        char reason[1024] = "";
        if (!TIFFRGBAImageOK(tiff, reason))
            return unsupported(reason[0] ? withoutPath(reason, TIFFFileName(tiff)) : "a kind libtiff does not read");
        info.rgbaInterface = true;
        info.colour = TiffColour::Rgb;
        info.depth = 8;
        const bool alpha = extraCount > 0 && (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA ||
                                              extraKinds[0] == EXTRASAMPLE_UNASSALPHA);
        info.bands = alpha ? 4 : 3;
    }

    // A tile is decoded whole at the size the header declares, however small the image: a
    // 16 x 16 image may declare tiles of 16384 x 16384, 800 MB to allocate and clear for 768
    // bytes of pixels. Tiles larger than the image are allowed (writers round up to their tile
    // size), but not far larger.
    if (info.tiled) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        info.bufferBytes = std::int64_t(TIFFTileSize64(tiff));
        const std::int64_t imageBytes = std::int64_t{width} * height * samples * ((bits + 7) / 8);
        if (info.bufferBytes > kMaxTileBytesBeyondTheImage && info.bufferBytes > 4 * imageBytes)
            return unsupported("tiles of " + number(tileWidth) + " x " + number(tileHeight) +
                               " pixels, far larger than the image of " + number(width) + " x " +
                               number(height));
    } else {
        info.bufferBytes = std::int64_t(info.rgbaInterface ? TIFFStripSize64(tiff) : TIFFScanlineSize64(tiff));
    }

    info.icc = blobTag(tiff, TIFFTAG_ICCPROFILE);
    info.xmp = blobTag(tiff, TIFFTAG_XMLPACKET);
    float x = 0, y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1 && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1 &&
        std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0 &&
        (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER)) {
        info.resolutionUnit = unit == RESUNIT_INCH ? 1 : 2;
        info.xResolution = x;
        info.yResolution = y;
    }
    result.info = std::move(info);
    return result;
}

// The same layout as when the header was read, as a check that the buffer fits.
bool sameLayout(const TiffInfo& a, const TiffInfo& b)
{
    return a.width == b.width && a.height == b.height && a.bands == b.bands && a.depth == b.depth &&
           a.associatedAlpha == b.associatedAlpha &&
           a.colour == b.colour && a.rgbaInterface == b.rgbaInterface &&
           a.bitsPerSample == b.bitsPerSample && a.sampleFormat == b.sampleFormat &&
           a.samplesPerPixel == b.samplesPerPixel && a.photometric == b.photometric &&
           a.separatePlanes == b.separatePlanes && a.tiled == b.tiled;
}

// Sample `index` of a row whose samples are `bits` wide. libtiff has put 16-, 24- and 32-bit
// samples in the machine's byte order; narrower and odd widths are packed from the high bit.
std::uint32_t rawSample(const std::uint8_t* row, std::size_t index, int bits)
{
    switch (bits) {
    case 8:
        return row[index];
    case 16: {
        std::uint16_t value;
        std::memcpy(&value, row + 2 * index, 2);
        return value;
    }
    case 32: {
        std::uint32_t value;
        std::memcpy(&value, row + 4 * index, 4);
        return value;
    }
    case 24: {
        const std::uint8_t* p = row + 3 * index;
        if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
            return p[0] | p[1] << 8 | std::uint32_t{p[2]} << 16;
        else
            return std::uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
    }
    default: {
        const std::size_t first = index * bits;
        const std::size_t last = first + bits - 1;
        std::uint64_t gathered = 0;
        for (std::size_t byte = first / 8; byte <= last / 8; ++byte)
            gathered = gathered << 8 | row[byte];
        const int below = int(7 - last % 8);
        return std::uint32_t((gathered >> below) & ((std::uint64_t{1} << bits) - 1));
    }
    }
}

// Turns the samples of one band into decoded values.
struct BandConversion {
    int bits = 8;
    int format = SAMPLEFORMAT_UINT;
    int depth = 8;
    bool invert = false;   // min-is-white grey
    int labComponent = -1; // 0 for L*, 1 and 2 for a* and b*

    double operator()(std::uint32_t raw) const
    {
        const std::uint64_t top = bits == 32 ? 0xFFFFFFFFu : (std::uint64_t{1} << bits) - 1;
        if (labComponent > 0) {
            // a* and b* are signed whatever the sample format says.
            const std::int32_t value = bits == 8 ? std::int8_t(raw) : std::int16_t(raw);
            return bits == 8 ? value : value / 256.0;
        }
        if (labComponent == 0)
            return raw * 100.0 / double(top);
        const std::uint64_t outTop = depth == 8 ? 255 : 65535;
        std::uint64_t value;
        if (format == SAMPLEFORMAT_IEEEFP) {
            float f;
            std::memcpy(&f, &raw, 4);
            value = std::isnan(f) ? 0 : std::uint64_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 65535));
        } else {
            // Signed samples have their zero in the middle: -128 is black and 127 white, as
            // ImageMagick shows them; flipping the sign bit adds half the range.
            std::uint64_t level = format == SAMPLEFORMAT_INT ? (raw ^ (std::uint64_t{1} << (bits - 1))) & top : raw;
            value = bits == depth ? level : (level * outTop + top / 2) / top;
        }
        return double(invert ? outTop - value : value);
    }
};

template <typename Out>
void convertRun(const std::uint8_t* row, std::size_t firstSample, int count, int samplesInRow,
                int firstBand, int bandCount, int bits, const std::vector<BandConversion>& bands,
                Out* out, int outBands)
{
    for (int p = 0; p < count; ++p) {
        const std::size_t at = firstSample + std::size_t(p) * samplesInRow;
        for (int b = 0; b < bandCount; ++b) {
            const std::uint32_t raw = rawSample(row, at + b, bits);
            const double value = bands[firstBand + b](raw);
            out[std::size_t(p) * outBands + firstBand + b] = static_cast<Out>(value);
        }
    }
}

std::optional<TiffDecodeError> damagedBy(const Messages& messages, const std::string& otherwise)
{
    return TiffDecodeError{messages.first(otherwise)};
}

// Errors, and warnings other than harmless ones, raised while the pixels were read.
bool complained(const Messages& messages)
{
    return !messages.errors.empty() ||
           std::any_of(messages.warnings.begin(), messages.warnings.end(),
                       [](const std::string& w) { return !harmless(w); });
}

std::optional<TiffDecodeError> firstComplaint(const Messages& messages)
{
    if (!messages.errors.empty())
        return TiffDecodeError{messages.errors.front()};
    for (const std::string& warning : messages.warnings)
        if (!harmless(warning))
            return TiffDecodeError{warning};
    return std::nullopt;
}

template <typename Out>
std::optional<TiffDecodeError> readSamples(TIFF* tiff, Messages& messages, const TiffInfo& info, Out* out)
{
    std::vector<BandConversion> bands(info.bands);
    for (int b = 0; b < info.bands; ++b) {
        BandConversion& c = bands[b];
        c.bits = info.bitsPerSample;
        c.format = info.sampleFormat;
        c.depth = info.depth;
        c.invert = info.photometric == PHOTOMETRIC_MINISWHITE && b == 0;
        if (info.colour == TiffColour::Lab && b < 3)
            c.labComponent = b;
    }
    const int planes = info.separatePlanes ? info.samplesPerPixel : 1;
    const int samplesInRow = info.separatePlanes ? 1 : info.samplesPerPixel;
    const int bandCount = info.separatePlanes ? 1 : info.bands;
    const std::size_t outRow = std::size_t(info.width) * info.bands;
    // Whole rows that are already what the decoder gives: copied as they are.
    const bool asStored = !info.separatePlanes && info.bitsPerSample == info.depth &&
                          info.sampleFormat == SAMPLEFORMAT_UINT && info.colour != TiffColour::Lab &&
                          info.photometric != PHOTOMETRIC_MINISWHITE && sizeof(Out) * 8 == unsigned(info.depth);

    if (!info.tiled) {
        const tmsize_t rowSize = TIFFScanlineSize(tiff);
        if (rowSize <= 0)
            return damagedBy(messages, "no row size");
        std::vector<std::uint8_t> row(std::size_t(rowSize) + 8);
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < info.height; ++y) {
                if (TIFFReadScanline(tiff, row.data(), std::uint32_t(y), std::uint16_t(plane)) < 0)
                    return damagedBy(messages, "cannot read row " + std::to_string(y));
                Out* target = out + std::size_t(y) * outRow;
                if (asStored)
                    std::memcpy(target, row.data(), outRow * sizeof(Out));
                else
                    convertRun(row.data(), 0, int(info.width), samplesInRow, info.separatePlanes ? plane : 0,
                               bandCount, info.bitsPerSample, bands, target, info.bands);
                if (complained(messages))
                    return firstComplaint(messages);
            }
        return std::nullopt;
    }

    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const tmsize_t tileSize = TIFFTileSize(tiff);
    const tmsize_t tileRow = TIFFTileRowSize(tiff);
    if (tileWidth == 0 || tileHeight == 0 || tileSize <= 0 || tileRow <= 0)
        return damagedBy(messages, "no tile size");
    std::vector<std::uint8_t> tile(std::size_t(tileSize) + 8);
    for (int plane = 0; plane < planes; ++plane)
        for (std::uint32_t ty = 0; ty < std::uint32_t(info.height); ty += tileHeight)
            for (std::uint32_t tx = 0; tx < std::uint32_t(info.width); tx += tileWidth) {
                if (TIFFReadTile(tiff, tile.data(), tx, ty, 0, std::uint16_t(plane)) < 0)
                    return damagedBy(messages, "cannot read the tile at " + std::to_string(tx) + ", " +
                                                   std::to_string(ty));
                const int columns = int(std::min<std::uint32_t>(tileWidth, std::uint32_t(info.width - tx)));
                const int rows = int(std::min<std::uint32_t>(tileHeight, std::uint32_t(info.height - ty)));
                for (int r = 0; r < rows; ++r) {
                    const std::uint8_t* source = tile.data() + std::size_t(r) * tileRow;
                    Out* target = out + (std::size_t(ty) + r) * outRow + std::size_t(tx) * info.bands;
                    if (asStored)
                        std::memcpy(target, source, std::size_t(columns) * info.bands * sizeof(Out));
                    else
                        convertRun(source, 0, columns, samplesInRow, info.separatePlanes ? plane : 0,
                                   bandCount, info.bitsPerSample, bands, target, info.bands);
                }
                if (complained(messages))
                    return firstComplaint(messages);
            }
    return std::nullopt;
}

// Divides the colours of each pixel by its associated alpha, at the depth the samples were
// decoded to (their own for 8- and 16-bit samples), rounding to the nearest level, so that a
// partly transparent pixel keeps its colour when it is later reduced to 8 bits or flattened.
// Where alpha is 0 the colour is lost; it stays 0.
template <typename Out>
void unpremultiply(const TiffInfo& info, Out* pixels)
{
    const std::uint32_t top = info.depth == 8 ? 255 : 65535;
    // A grey of white zero stores the ink premultiplied; the decoded value is its complement.
    const bool inverted = info.photometric == PHOTOMETRIC_MINISWHITE;
    const int alphaBand = info.associatedAlpha;
    const std::size_t count = std::size_t(info.width) * info.height;
    for (std::size_t i = 0; i < count; ++i) {
        Out* pixel = pixels + i * info.bands;
        const std::uint32_t alpha = pixel[alphaBand];
        if (alpha == top)
            continue;
        for (int b = 0; b < alphaBand; ++b) {
            const bool flip = inverted && b == 0;
            const std::uint32_t stored = flip ? top - pixel[b] : pixel[b];
            const std::uint32_t colour =
                alpha == 0 ? 0 : std::min<std::uint32_t>(top, (std::uint64_t{stored} * top + alpha / 2) / alpha);
            pixel[b] = Out(flip ? top - colour : colour);
        }
    }
}

std::optional<TiffDecodeError> readThroughRgba(TIFF* tiff, Messages& messages, const TiffInfo& info,
                                               std::uint8_t* out)
{
    char reason[1024] = "";
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tiff, 1, reason))
        return TiffDecodeError{reason[0] ? withoutPath(reason, messages.path) : messages.first("not readable"),
                               true};
    // Rows as stored, top first: the orientation is applied with the other formats'.
    image.req_orientation = image.orientation;
    // A band of rows at a time, whole strips or tiles where they are small, so that the 32-bit
    // raster never takes much more than the result.
    std::uint32_t band = 0;
    if (!TIFFGetField(tiff, info.tiled ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &band) || band == 0)
        band = std::uint32_t(info.height);
    band = std::min<std::uint32_t>(std::uint32_t(info.height),
                                   band * std::max<std::uint32_t>(1, std::uint32_t((1u << 20) / (band * std::uint64_t(info.width) + 1))));
    std::vector<std::uint32_t> raster(std::size_t(band) * info.width);
    std::optional<TiffDecodeError> failure;
    for (std::uint32_t y = 0; y < std::uint32_t(info.height) && !failure; y += band) {
        const std::uint32_t rows = std::min<std::uint32_t>(band, std::uint32_t(info.height - y));
        image.row_offset = int(y);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster.data(), std::uint32_t(info.width), rows)) {
            failure = damagedBy(messages, "cannot read rows from " + std::to_string(y));
            break;
        }
        if (complained(messages)) {
            failure = firstComplaint(messages);
            break;
        }
        std::uint8_t* target = out + std::size_t(y) * info.width * info.bands;
        for (std::size_t i = 0; i < std::size_t(rows) * info.width; ++i, target += info.bands) {
            const std::uint32_t pixel = raster[i];
            const unsigned alpha = TIFFGetA(pixel);
            unsigned colour[3] = {TIFFGetR(pixel), TIFFGetG(pixel), TIFFGetB(pixel)};
            if (info.bands == 4) {
                // The interface gives colours multiplied by alpha; results keep them apart.
                for (unsigned& c : colour)
                    c = alpha == 0 ? 0 : std::min(255u, (c * 255 + alpha / 2) / alpha);
                target[3] = std::uint8_t(alpha);
            }
            for (int c = 0; c < 3; ++c)
                target[c] = std::uint8_t(colour[c]);
        }
    }
    TIFFRGBAImageEnd(&image);
    return failure;
}

} // namespace

TiffInfoResult readTiffInfo(std::string_view file, const std::string& name)
{
    OpenTiff tiff(file, name);
    if (!tiff.get()) {
        TiffInfoResult result;
        result.error = tiff.messages().first("not a readable TIFF file");
        return result;
    }
    return describe(tiff.get());
}

std::optional<TiffDecodeError> decodeTiff(std::string_view file, const std::string& name,
                                          const TiffInfo& info, void* out)
{
    OpenTiff tiff(file, name);
    if (!tiff.get())
        return TiffDecodeError{tiff.messages().first("not a readable TIFF file")};
    const TiffInfoResult now = describe(tiff.get());
    if (!now.info || !sameLayout(*now.info, info))
        return TiffDecodeError{"the directory reads differently the second time"};
    // What the directory's tags drew is no complaint about the pixels.
    tiff.messages().clear();
    if (info.rgbaInterface)
        return readThroughRgba(tiff.get(), tiff.messages(), info, static_cast<std::uint8_t*>(out));
    if (info.colour == TiffColour::Lab)
        return readSamples(tiff.get(), tiff.messages(), info, static_cast<float*>(out));
    const auto read = [&](auto* pixels) {
        auto failure = readSamples(tiff.get(), tiff.messages(), info, pixels);
        if (!failure && info.associatedAlpha >= 0)
            unpremultiply(info, pixels);
        return failure;
    };
    if (info.depth == 8)
        return read(static_cast<std::uint8_t*>(out));
    return read(static_cast<std::uint16_t*>(out));
}

} // namespace imaging
