#include "imaging/jpeg_codec.h"
#include "imaging/jpeg_reading.h"

#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include <jpeglib.h>

namespace imaging {
namespace {

struct TjHandle {
    tjhandle handle;
    explicit TjHandle(tjhandle h) : handle(h) {}
    ~TjHandle()
    {
        if (handle)
            tjDestroy(handle);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    // Each handle keeps its own error text, so workers never read each other's. TurboJPEG puts
    // the name of its function before its own reasons ("tjTransform(): …"); the person reading
    // the reason has no use for it.
    std::string error() const
    {
        if (!handle)
            return "cannot start libjpeg-turbo";
        std::string text = tjGetErrorStr2(handle);
        if (const auto call = text.find("(): "); call != std::string::npos && text.rfind("tj", 0) == 0)
            text.erase(0, call + 4);
        return text;
    }
};

struct TjBuffer {
    unsigned char* data = nullptr;
    ~TjBuffer() { tjFree(data); }
};

const unsigned char* bytesOf(std::string_view jpeg)
{
    return reinterpret_cast<const unsigned char*>(jpeg.data());
}

int bigEndian16(std::string_view s, std::size_t at)
{
    return static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]);
}

bool startsWith(std::string_view payload, std::string_view prefix)
{
    return payload.substr(0, prefix.size()) == prefix;
}

constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kIccHeader{"ICC_PROFILE\0", 12};
constexpr std::string_view kJfifHeader{"JFIF\0", 5};

// Walks the markers before the first scan and records what the conversion keeps.
void readMarkers(std::string_view jpeg, JpegInfo& info)
{
    std::map<int, std::string> iccChunks;
    int iccCount = 0;
    bool iccDamaged = false;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (static_cast<unsigned char>(jpeg[at]) != 0xFF)
            break;
        const int marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const int length = bigEndian16(jpeg, at + 2);
        if (length < 2 || at + 2 + length > jpeg.size())
            break;
        const std::string_view payload = jpeg.substr(at + 4, length - 2);
        if (marker == 0xDA)
            break;
        if (marker == 0xE0 && startsWith(payload, kJfifHeader) && payload.size() >= 12) {
            info.densityUnit = static_cast<unsigned char>(payload[7]);
            info.xDensity = bigEndian16(payload, 8);
            info.yDensity = bigEndian16(payload, 10);
        } else if (marker == 0xE1 && startsWith(payload, kExifHeader) && info.exif.empty()) {
            info.exif = payload;
        } else if (marker == 0xE1 && startsWith(payload, kXmpHeader) && info.xmp.empty()) {
            info.xmp = payload.substr(kXmpHeader.size());
        } else if (marker == 0xE2 && startsWith(payload, kIccHeader) && payload.size() > 14) {
            const int sequence = static_cast<unsigned char>(payload[12]);
            const int count = static_cast<unsigned char>(payload[13]);
            if (iccCount == 0)
                iccCount = count;
            if (count != iccCount || sequence < 1 || sequence > count ||
                !iccChunks.emplace(sequence, payload.substr(14)).second)
                iccDamaged = true;
        } else if (marker == 0xEE && startsWith(payload, "Adobe")) {
            info.adobeInverted = true;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                   marker != 0xCC) {
            info.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            info.huffman = marker == 0xC0 || marker == 0xC1 || marker == 0xC2;
        }
        at += 2 + length;
    }
    // A profile is kept only whole, every chunk its count declares there once: glued from the
    // chunks that are there, it would describe the colours wrongly.
    if (!iccDamaged && int(iccChunks.size()) == iccCount)
        for (auto& [sequence, chunk] : iccChunks)
            info.icc += chunk;
    if (info.densityUnit != 1 && info.densityUnit != 2)
        info.densityUnit = 0;
}

// Counts the scans and the blocks each reads, skipping the entropy-coded data between them.
void countScans(std::string_view jpeg, JpegInfo& info)
{
    struct Component {
        int id, h, v;
    };
    std::vector<Component> components;
    int hMax = 1;
    int vMax = 1;
    const auto componentBlocks = [&](const Component& c) {
        const std::int64_t width = (std::int64_t{info.width} * c.h + hMax - 1) / hMax;
        const std::int64_t height = (std::int64_t{info.height} * c.v + vMax - 1) / vMax;
        return ((width + 7) / 8) * ((height + 7) / 8);
    };
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (static_cast<unsigned char>(jpeg[at]) != 0xFF) {
            // Entropy-coded data: the next marker is an FF that is neither a stuffed zero, a
            // fill byte nor a restart marker.
            const auto next = jpeg.find('\xFF', at + 1);
            if (next == std::string_view::npos)
                break;
            at = next;
            continue;
        }
        const int marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xD9)
            break;
        if (marker == 0x00 || marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        const int length = bigEndian16(jpeg, at + 2);
        if (length < 2 || at + 2 + length > jpeg.size())
            break;
        const std::string_view payload = jpeg.substr(at + 4, length - 2);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
            components.empty() && payload.size() >= 6) {
            const int count = static_cast<unsigned char>(payload[5]);
            for (int i = 0; i < count && 6 + 3 * i + 2 < int(payload.size()); ++i) {
                const int sampling = static_cast<unsigned char>(payload[6 + 3 * i + 1]);
                const Component c{static_cast<unsigned char>(payload[6 + 3 * i]),
                                  std::clamp(sampling >> 4, 1, 4), std::clamp(sampling & 15, 1, 4)};
                hMax = std::max(hMax, c.h);
                vMax = std::max(vMax, c.v);
                components.push_back(c);
            }
            for (const auto& c : components)
                info.blocks += componentBlocks(c);
        } else if (marker == 0xDA && !payload.empty()) {
            ++info.scans;
            const int count = static_cast<unsigned char>(payload[0]);
            for (int i = 0; i < count && 1 + 2 * i < int(payload.size()); ++i)
                for (const auto& c : components)
                    if (c.id == static_cast<unsigned char>(payload[1 + 2 * i]))
                        info.scanBlocks += componentBlocks(c);
        }
        at += 2 + length;
    }
}

unsigned char byteAt(std::string_view s, std::size_t at)
{
    return static_cast<unsigned char>(s[at]);
}

} // namespace

bool dropStrayHeaderBytes(std::string& jpeg)
{
    if (jpeg.size() < 4 || byteAt(jpeg, 0) != 0xFF || byteAt(jpeg, 1) != 0xD8)
        return false;
    std::vector<std::pair<std::size_t, std::size_t>> stray; // [first, last) byte ranges
    std::size_t at = 2;
    for (;;) {
        // As libjpeg looks for the next marker: anything but 0xFF is skipped, and so is a
        // stuffed 0xFF 0x00; a run of 0xFF is fill before the marker's code.
        std::size_t code = at;
        for (;;) {
            while (code < jpeg.size() && byteAt(jpeg, code) != 0xFF)
                ++code;
            while (code < jpeg.size() && byteAt(jpeg, code) == 0xFF)
                ++code;
            if (code >= jpeg.size())
                return false; // no scan: left for the decoder to report
            if (byteAt(jpeg, code) != 0x00)
                break;
            ++code;
        }
        std::size_t fill = code;
        while (fill > at && byteAt(jpeg, fill - 1) == 0xFF)
            --fill;
        if (fill > at)
            stray.emplace_back(at, fill);
        const int marker = byteAt(jpeg, code);
        if (marker == 0xDA)
            break;
        if (marker == 0xD9)
            return false;
        at = code + 1;
        if (!(marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))) {
            if (at + 2 > jpeg.size() || bigEndian16(jpeg, at) < 2)
                return false;
            at += std::size_t(bigEndian16(jpeg, at));
        }
    }
    for (auto range = stray.rbegin(); range != stray.rend(); ++range)
        jpeg.erase(range->first, range->second - range->first);
    return !stray.empty();
}

namespace {

std::string segment(int marker, std::string_view header, std::string_view body)
{
    const std::size_t length = 2 + header.size() + body.size();
    std::string s;
    s.reserve(length + 2);
    s += '\xFF';
    s += static_cast<char>(marker);
    s += static_cast<char>(length >> 8);
    s += static_cast<char>(length & 0xFF);
    s += header;
    s += body;
    return s;
}

} // namespace

int JpegInfo::mcuWidth() const
{
    return blockWidth;
}

int JpegInfo::mcuHeight() const
{
    return blockHeight;
}

bool JpegInfo::cmyk() const
{
    return colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
}

int JpegInfo::bands() const
{
    return colourspace == TJCS_GRAY ? 1 : cmyk() ? 4 : 3;
}

bool JpegInfo::cuttable() const
{
    return huffman && (colourspace == TJCS_YCbCr || colourspace == TJCS_GRAY) && mcuWidth() > 0;
}

namespace {

// libjpeg ends a call with an error by jumping back to the reader; warnings about the markers
// (stray bytes, an unknown JFIF revision) leave the header as it is and are not errors here.
struct HeaderErrors {
    jpeg_error_mgr pub; // first, so libjpeg's pointer to it is a pointer to this
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void headerFailed(j_common_ptr info)
{
    auto* errors = reinterpret_cast<HeaderErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}

// The first frame header's marker and sample precision; both 0 when there is none before the
// first scan.
struct Frame {
    int marker = 0;
    int precision = 0;
};

Frame firstFrame(std::string_view jpeg)
{
    for (std::size_t at = 2; at + 4 < jpeg.size();) {
        if (byteAt(jpeg, at) != 0xFF)
            return {};
        const int marker = byteAt(jpeg, at + 1);
        if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (marker == 0xDA)
            return {};
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return {marker, byteAt(jpeg, at + 4)};
        at += 2 + std::size_t(bigEndian16(jpeg, at + 2));
    }
    return {};
}

// TurboJPEG's name for the sampling of a header libjpeg has read, or -1 when it has none.
int turboSampling(const jpeg_decompress_struct& header)
{
    if (header.num_components == 1)
        return TJSAMP_GRAY;
    if (header.num_components != 3 && header.num_components != 4)
        return -1;
    const jpeg_component_info* c = header.comp_info;
    // Luma (and black, for YCCK) at the largest factors, both chroma components at 1 x 1.
    if (c[0].h_samp_factor != header.max_h_samp_factor || c[0].v_samp_factor != header.max_v_samp_factor)
        return -1;
    for (int i = 1; i < 3; ++i)
        if (c[i].h_samp_factor != 1 || c[i].v_samp_factor != 1)
            return -1;
    if (header.num_components == 4 &&
        (c[3].h_samp_factor != c[0].h_samp_factor || c[3].v_samp_factor != c[0].v_samp_factor))
        return -1;
    for (int sampling = 0; sampling < TJ_NUMSAMP; ++sampling)
        if (sampling != TJSAMP_GRAY && tjMCUWidth[sampling] == 8 * c[0].h_samp_factor &&
            tjMCUHeight[sampling] == 8 * c[0].v_samp_factor)
            return sampling;
    return -1;
}

// Reads the frame header with libjpeg's own API, which takes any sampling a JPEG can declare;
// TurboJPEG's header call refuses every sampling it has no name for.
bool readHeader(jpeg_decompress_struct& header, HeaderErrors& errors, std::string_view jpeg, JpegInfo& info)
{
    if (setjmp(errors.jump))
        return false;
    header.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = headerFailed;
    errors.pub.emit_message = ignoreMessage;
    jpeg_create_decompress(&header);
    jpeg_mem_src(&header, bytesOf(jpeg), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&header, TRUE);
    info.width = int(header.image_width);
    info.height = int(header.image_height);
    info.subsampling = turboSampling(header);
    switch (header.jpeg_color_space) {
    case JCS_GRAYSCALE: info.colourspace = TJCS_GRAY; break;
    case JCS_YCbCr: info.colourspace = TJCS_YCbCr; break;
    case JCS_RGB: info.colourspace = TJCS_RGB; break;
    case JCS_CMYK: info.colourspace = TJCS_CMYK; break;
    case JCS_YCCK: info.colourspace = TJCS_YCCK; break;
    default: info.colourspace = -1; break;
    }
    // One component is coded block by block, whatever its factors say.
    info.blockWidth = header.num_components == 1 ? 8 : 8 * header.max_h_samp_factor;
    info.blockHeight = header.num_components == 1 ? 8 : 8 * header.max_v_samp_factor;
    return true;
}

} // namespace

JpegInfoResult readJpegInfo(std::string_view jpeg)
{
    // Checked first, in the file's own words: libjpeg-turbo as built reads 8-bit samples of the
    // DCT processes only, and would call anything else an error in the file.
    const Frame frame = firstFrame(jpeg);
    if (frame.precision != 0 && frame.precision != 8)
        return {std::nullopt, std::to_string(frame.precision) + "-bit JPEG samples (8-bit JPEGs are converted)", true};
    if (frame.marker == 0xC3 || frame.marker == 0xCB)
        return {std::nullopt, "lossless JPEG (JPEGs of the DCT processes are converted)", true};
    if ((frame.marker >= 0xC5 && frame.marker <= 0xC7) || frame.marker >= 0xCD)
        return {std::nullopt, "hierarchical JPEG (JPEGs of the DCT processes are converted)", true};
    JpegInfo info;
    jpeg_decompress_struct header{};
    HeaderErrors errors;
    const bool read = readHeader(header, errors, jpeg, info);
    const int components = header.num_components;
    jpeg_destroy_decompress(&header);
    if (!read)
        return {std::nullopt, errors.message};
    if (info.colourspace < 0)
        return {std::nullopt, "a JPEG of " + std::to_string(components) + " components in an unknown colour space", true};
    readMarkers(jpeg, info);
    countScans(jpeg, info);
    return {std::move(info), {}};
}

int scaledSize(int size, int scale)
{
    return TJSCALED(size, (tjscalingfactor{1, scale}));
}

namespace {

// Decodes into out, rows packed. Everything that libjpeg may leave by longjmp runs here: no
// object in this frame has a destructor.
bool decodeRows(CarefulRead& read, std::string_view jpeg, J_COLOR_SPACE space, int scale, int width,
                int height, int bands, unsigned char* out)
{
    if (setjmp(read.errors.jump))
        return false;
    startReading(read, jpeg);
    read.in.out_color_space = space;
    read.in.scale_num = 1;
    read.in.scale_denom = static_cast<unsigned>(scale);
    jpeg_start_decompress(&read.in);
    if (int(read.in.output_width) != width || int(read.in.output_height) != height ||
        read.in.output_components != bands)
        failReading(read.errors, "the decoder gives another size than the header states");
    const std::size_t pitch = std::size_t(width) * bands;
    constexpr int kRowsAtOnce = 16; // libjpeg gives at most as many as a row of MCUs at 1/1
    JSAMPROW rows[kRowsAtOnce];
    while (read.in.output_scanline < read.in.output_height) {
        const JDIMENSION first = read.in.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(kRowsAtOnce, read.in.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = out + (first + i) * pitch;
        jpeg_read_scanlines(&read.in, rows, count);
    }
    jpeg_finish_decompress(&read.in);
    return true;
}

} // namespace

std::optional<std::string> decodeJpeg(std::string_view jpeg, const JpegInfo& info, int scale,
                                      unsigned char* out)
{
    const bool cmyk = info.cmyk();
    const J_COLOR_SPACE space = info.colourspace == TJCS_GRAY ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    const int width = scaledSize(info.width, scale);
    const int height = scaledSize(info.height, scale);
    CarefulRead read;
    if (!decodeRows(read, jpeg, space, scale, width, height, info.bands(), out))
        return std::string(read.errors.message);
    if (cmyk && info.adobeInverted) {
        const std::size_t size = std::size_t(width) * height * 4;
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<unsigned char>(255 - out[i]);
    }
    return std::nullopt;
}

JpegBytes encodeJpeg(const PixelRegion& pixels, int quality)
{
    TjHandle tj(tjInitCompress());
    const unsigned char* data = pixels.data;
    int pitch = pixels.pitch;
    int format = TJPF_RGB;
    int subsampling = TJSAMP_444;
    std::vector<unsigned char> inverted;
    if (pixels.bands == 1) {
        format = TJPF_GRAY;
        subsampling = TJSAMP_GRAY;
    } else if (pixels.bands == 4) {
        // libjpeg writes CMYK with Adobe's marker, which readers take as inverted ink.
        format = TJPF_CMYK;
        const std::size_t row = std::size_t(pixels.width) * 4;
        inverted.resize(row * pixels.height);
        for (int y = 0; y < pixels.height; ++y)
            for (std::size_t i = 0; i < row; ++i)
                inverted[y * row + i] = static_cast<unsigned char>(255 - data[std::size_t(y) * pitch + i]);
        data = inverted.data();
        pitch = static_cast<int>(row);
    }
    TjBuffer out;
    unsigned long size = 0;
    if (!tj.handle || tjCompress2(tj.handle, data, pixels.width, pitch, pixels.height, format,
                                  &out.data, &size, subsampling, quality, 0) != 0)
        return {{}, tj.error()};
    return {std::string(reinterpret_cast<const char*>(out.data), size), {}};
}

std::string withJpegMetadata(std::string jpeg, const JpegMetadata& metadata)
{
    std::size_t insertAt = 2;
    if (jpeg.size() >= 20 && static_cast<unsigned char>(jpeg[2]) == 0xFF &&
        static_cast<unsigned char>(jpeg[3]) == 0xE0 &&
        std::string_view(jpeg).substr(6, 5) == kJfifHeader) {
        if (metadata.densityUnit != 0) {
            jpeg[13] = static_cast<char>(metadata.densityUnit);
            jpeg[14] = static_cast<char>(metadata.xDensity >> 8);
            jpeg[15] = static_cast<char>(metadata.xDensity & 0xFF);
            jpeg[16] = static_cast<char>(metadata.yDensity >> 8);
            jpeg[17] = static_cast<char>(metadata.yDensity & 0xFF);
        }
        insertAt = 4 + static_cast<std::size_t>(bigEndian16(jpeg, 4));
    }
    // A segment holds at most 65533 bytes; an EXIF or XMP block larger than that cannot be
    // written into a JPEG in one piece and is left out.
    constexpr std::size_t kMaxPayload = 65533;
    std::string segments;
    if (!metadata.exif.empty() && metadata.exif.size() <= kMaxPayload)
        segments += segment(0xE1, {}, metadata.exif);
    if (!metadata.xmp.empty() && metadata.xmp.size() + kXmpHeader.size() <= kMaxPayload)
        segments += segment(0xE1, kXmpHeader, metadata.xmp);
    constexpr std::size_t kIccChunk = kMaxPayload - kIccHeader.size() - 2;
    const std::size_t chunks = (metadata.icc.size() + kIccChunk - 1) / kIccChunk;
    if (chunks <= 255) {
        for (std::size_t i = 0; i < chunks; ++i) {
            std::string header(kIccHeader);
            header += static_cast<char>(i + 1);
            header += static_cast<char>(chunks);
            segments += segment(0xE2, header,
                                std::string_view(metadata.icc).substr(i * kIccChunk, kIccChunk));
        }
    }
    jpeg.insert(insertAt, segments);
    return jpeg;
}

} // namespace imaging
