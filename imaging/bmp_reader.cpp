/*
 * Decodes uncompressed bitmaps in two steps that share a BmpInfo. readBmpInfo checks the header
 * fields, palette and pixel area against the bytes given and the file's size, and works out masks,
 * palette and row length. decodeBmp relies on those checks: it reads the file again, one row at a
 * time, and writes one grey or three colour bytes a pixel, plus alpha where there is a mask for
 * it. Between the two, the caller provides an output buffer of width x height x bands() bytes.
 */
#include "imaging/bmp_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace imaging {
namespace {

// Little-endian. The cast to unsigned char matters where char is signed: a byte of 0xFF would
// otherwise fill the upper bits. The caller makes sure that both bytes are there.
std::uint32_t u16(std::string_view s, std::size_t at)
{
    return std::uint32_t(static_cast<unsigned char>(s[at])) |
           std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 8;
}

std::uint32_t u32(std::string_view s, std::size_t at)
{
    return u16(s, at) | u16(s, at + 2) << 16;
}

// Scales a masked field to 0..255.
unsigned char channel(std::uint32_t pixel, std::uint32_t mask)
{
    // Without this the search below for the lowest set bit would find none.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!(mask >> shift & 1))
        ++shift;
    // The largest value the field can hold. For mask 0x03E0 the shift is 5 and top is 31, so a
    // field of 16 becomes 16 * 255 / 31 = 131, and 31 becomes 255.
    const std::uint32_t top = mask >> shift;
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / top);
}

} // namespace

BmpInfoResult readBmpInfo(std::string_view head, std::uint64_t fileSize)
{
    BmpInfoResult result;
    const auto damaged = [&](const std::string& why) {
        result.error = why;
        return result;
    };
    // 14 bytes of file header and the 12 of the shortest bitmap header; the 40-byte form is
    // checked for its 54 bytes below.
    if (head.size() < 26 || head.substr(0, 2) != "BM")
        return damaged("the bitmap header is cut short");
    BmpInfo info;
    info.pixelOffset = u32(head, 10);
    const std::uint32_t headerSize = u32(head, 14);
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    std::size_t paletteEntry = 4;
    if (headerSize == 12) { // OS/2 1.x: 16-bit sizes, 3-byte palette entries
        info.width = static_cast<int>(u16(head, 18));
        info.height = static_cast<int>(u16(head, 20));
        info.bitsPerPixel = static_cast<int>(u16(head, 24));
        paletteEntry = 3;
    } else if (headerSize >= 40 && head.size() >= 54) {
        const auto width = static_cast<std::int32_t>(u32(head, 18));
        const auto height = static_cast<std::int32_t>(u32(head, 22));
        // INT32_MIN is refused because its negation below does not fit an int.
        if (width <= 0 || height == 0 || height == INT32_MIN)
            return damaged("the bitmap declares no pixels");
        info.width = width;
        // A negative height means that the rows are stored from the top: -480 is 480 rows, top row
        // first.
        info.topDown = height < 0;
        info.height = height < 0 ? -height : height;
        info.bitsPerPixel = static_cast<int>(u16(head, 28));
        compression = u32(head, 30);
        info.xPixelsPerMetre = static_cast<std::int32_t>(u32(head, 38));
        info.yPixelsPerMetre = static_cast<std::int32_t>(u32(head, 42));
        coloursUsed = u32(head, 46);
    } else {
        return damaged("unknown bitmap header of " + std::to_string(headerSize) + " bytes");
    }
    if (info.width < 1 || info.height < 1)
        return damaged("the bitmap declares no pixels");
    const int bpp = info.bitsPerPixel;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return damaged(std::to_string(bpp) + " bits a pixel is not a bitmap depth");
    // 3 and 6 are bit fields; 0 is plain.
    if (compression != 0 && !(compression == 3 && (bpp == 16 || bpp == 32)) &&
        !(compression == 6 && (bpp == 16 || bpp == 32))) {
        // Kept apart from damage, so that the caller can tell a kind that is not read from a
        // broken file.
        result.unsupported = true;
        result.error = "compressed bitmaps (method " + std::to_string(compression) + ") are not read";
        return result;
    }
    // The layout when the file brings no masks of its own: five bits a colour at 16 bits, eight at
    // 32. The alpha mask stays 0, so the spare bits are ignored.
    if (bpp == 16)
        info.masks[0] = 0x7C00, info.masks[1] = 0x03E0, info.masks[2] = 0x001F;
    else if (bpp == 32)
        info.masks[0] = 0xFF0000, info.masks[1] = 0x00FF00, info.masks[2] = 0x0000FF;
    if (compression == 3 || compression == 6) {
        // The masks follow a 40-byte header, or are its fields in the longer ones. An alpha
        // mask is there in headers of 56 bytes and more, and after a 40-byte header when the
        // method says so (6).
        const bool alphaMask = compression == 6 || headerSize >= 56;
        // Both header layouts have the masks at offset 54, so 66 bytes are needed for three and 70
        // for four.
        if (head.size() < 14 + 40 + (alphaMask ? 16 : 12))
            return damaged("the bitmap's colour masks are cut short");
        for (int i = 0; i < (alphaMask ? 4 : 3); ++i)
            info.masks[i] = u32(head, 14 + 40 + 4 * std::size_t(i));
    }
    if (bpp <= 8) {
        // Zero stands for the full palette of the depth, 16 entries at 4 bits.
        std::uint32_t count = coloursUsed ? coloursUsed : 1u << bpp;
        if (count > 256u)
            return damaged("a palette of " + std::to_string(count) + " colours");
        const std::size_t paletteAt = 14 + headerSize;
        if (info.pixelOffset < paletteAt)
            return damaged("the bitmap's pixels start inside its header");
        if (paletteAt + count * paletteEntry > info.pixelOffset) {
            // An OS/2 1.x header cannot tell the palette's size: it is what fits before the
            // pixels. Any other palette that runs into the pixels leaves no way to tell which
            // bytes are colours and which are pixels.
            if (headerSize != 12)
                return damaged("the bitmap's pixels start inside its palette");
            // With 8 bits a pixel and pixels at offset 602, the palette starts at 26 and (602 -
            // 26) / 3 = 192 entries fit.
            count = std::uint32_t((info.pixelOffset - paletteAt) / paletteEntry);
            if (count == 0)
                return damaged("the bitmap has no palette");
        }
        // The entries are read from `head`, which may be only the start of the file.
        if (paletteAt + count * paletteEntry > head.size())
            return damaged("the bitmap's palette is cut short");
        // One entry with unequal parts makes the image colour for good. A black and white palette
        // stays grey, and the image then takes one band instead of three.
        info.grey = true;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = paletteAt + i * paletteEntry;
            const std::uint32_t b = static_cast<unsigned char>(head[at]);
            const std::uint32_t g = static_cast<unsigned char>(head[at + 1]);
            const std::uint32_t r = static_cast<unsigned char>(head[at + 2]);
            info.palette.push_back(r << 16 | g << 8 | b);
            info.grey = info.grey && r == g && g == b;
        }
    }
    // Rows are padded to whole groups of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 * 4 = 16 bytes, the last one padding.
    info.rowBytes = (std::uint64_t(info.width) * std::uint64_t(bpp) + 31) / 32 * 4;
    // The offset is compared first, so the subtraction cannot wrap. The product stays below 2^64
    // even at the largest width, height and depth.
    if (info.pixelOffset > fileSize || info.rowBytes * std::uint64_t(info.height) > fileSize - info.pixelOffset)
        return damaged("the file ends before its pixel data");
    result.info = std::move(info);
    return result;
}

BmpPixels decodeBmp(const std::filesystem::path& path, const BmpInfo& info, unsigned char* out)
{
    BmpPixels result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    std::vector<unsigned char> row(info.rowBytes);
    const int bands = info.bands();
    // Output rows are packed, unlike the padded rows of the file.
    const std::size_t outRow = std::size_t(info.width) * bands;
    const int bpp = info.bitsPerPixel;
    const int colours = info.grey ? 1 : 3;
    // An alias for the result's error. A failure ends the loops instead of returning, so that the
    // descriptor is still closed.
    std::optional<std::string>& failure = result.error;
    for (int y = 0; y < info.height && !failure; ++y) {
        const std::uint64_t at = info.pixelOffset + info.rowBytes * std::uint64_t(y);
        std::size_t done = 0;
        while (done < row.size()) {
            // A read may bring fewer bytes than asked for, so it continues at `done`; zero bytes
            // means that the file has ended early.
            const ssize_t n = ::pread(fd, row.data() + done, row.size() - done, off_t(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failure = n < 0 ? std::strerror(errno) : "the file became shorter while it was read";
                break;
            }
            done += std::size_t(n);
        }
        // Bottom-up files hold the lowest row first: of 10 rows, file row 0 goes to output row 9.
        unsigned char* target = out + outRow * std::size_t(info.topDown ? y : info.height - 1 - y);
        for (int x = 0; x < info.width && !failure; ++x) {
            std::uint32_t rgb = 0;
            unsigned char* pixel = target + std::size_t(x) * bands;
            if (bpp <= 8) {
                const int perByte = 8 / bpp;
                // The leftmost pixel is in the highest bits. At 4 bits, x = 0 gives shift 4 and x
                // = 1 gives shift 0; at 1 bit, x = 0 gives shift 7.
                const int shift = 8 - bpp * (x % perByte + 1);
                const std::uint32_t index = (row[x / perByte] >> shift) & ((1u << bpp) - 1);
                // An index past the palette is black, as viewers show it.
                rgb = index < info.palette.size() ? info.palette[index] : 0;
            } else if (bpp == 24) {
                // The file stores blue, green, red.
                rgb = std::uint32_t(row[3 * x + 2]) << 16 | std::uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
            } else {
                const std::uint32_t value =
                    bpp == 16 ? std::uint32_t(row[2 * x]) | std::uint32_t(row[2 * x + 1]) << 8
                              : std::uint32_t(row[4 * x]) | std::uint32_t(row[4 * x + 1]) << 8 |
                                    std::uint32_t(row[4 * x + 2]) << 16 | std::uint32_t(row[4 * x + 3]) << 24;
                rgb = std::uint32_t(channel(value, info.masks[0])) << 16 |
                      std::uint32_t(channel(value, info.masks[1])) << 8 | channel(value, info.masks[2]);
                if (info.hasAlpha()) {
                    // Masks go with 16 and 32 bits only, where there is no palette and so three
                    // colour bands; alpha is therefore always the fourth byte.
                    pixel[3] = channel(value, info.masks[3]);
                    result.alphaUsed = result.alphaUsed || pixel[3] != 0;
                }
            }
            if (colours == 1) {
                // The three parts are equal in a grey palette, so the lowest byte will do.
                pixel[0] = static_cast<unsigned char>(rgb & 0xFF);
            } else {
                pixel[0] = static_cast<unsigned char>(rgb >> 16);
                pixel[1] = static_cast<unsigned char>(rgb >> 8);
                pixel[2] = static_cast<unsigned char>(rgb);
            }
        }
    }
    ::close(fd);
    return result;
}

} // namespace imaging
