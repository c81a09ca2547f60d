#include "imaging/png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace imaging {

namespace {

// Measured on 1200 x 1700 pages (text on paper with sensor noise, the same after a JPEG scan,
// greyscale, line art, a photo): libdeflate's level 5 is within 1 % of its levels 6 to 9 and
// well ahead of zlib's level 6 in time; levels 10 and up save a further 2 to 9 % at four
// times the time.
constexpr int kDeflateLevel = 5;
// zlib's fast levels for images too large to deflate whole.
constexpr int kStreamLevel = 3;
constexpr std::size_t kIdatChunk = std::size_t(1) << 20;

enum Filter : std::uint8_t { None, Sub, Up, Average, Paeth };

void putBigEndian32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(value >> shift & 0xFF);
}

void putChunk(std::string& out, const char* type, std::string_view data)
{
    putBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out.append(data);
    putBigEndian32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

Compressor compressor()
{
    Compressor c(libdeflate_alloc_compressor(kDeflateLevel));
    if (!c)
        throw std::bad_alloc();
    return c;
}

std::string zlibWhole(libdeflate_compressor* c, const std::uint8_t* data, std::size_t size)
{
    std::string out(libdeflate_zlib_compress_bound(c, size), '\0');
    out.resize(libdeflate_zlib_compress(c, data, size, out.data(), out.size()));
    return out;
}

void filterRow(Filter filter, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
               std::size_t bpp, std::uint8_t* out)
{
    const std::size_t head = std::min(bpp, n);
    switch (filter) {
    case None:
        std::memcpy(out, row, n);
        break;
    case Sub:
        std::memcpy(out, row, head);
        for (std::size_t i = bpp; i < n; ++i)
            out[i] = std::uint8_t(row[i] - row[i - bpp]);
        break;
    case Up:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = std::uint8_t(row[i] - prev[i]);
        break;
    case Average:
        for (std::size_t i = 0; i < head; ++i)
            out[i] = std::uint8_t(row[i] - (prev[i] >> 1));
        for (std::size_t i = bpp; i < n; ++i)
            out[i] = std::uint8_t(row[i] - ((row[i - bpp] + prev[i]) >> 1));
        break;
    case Paeth:
        for (std::size_t i = 0; i < head; ++i)
            out[i] = std::uint8_t(row[i] - prev[i]);
        for (std::size_t i = bpp; i < n; ++i) {
            const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            out[i] = std::uint8_t(row[i] - predicted);
        }
        break;
    }
}

// The usual estimate of how well a filtered row deflates: the sum of its bytes taken as signed.
std::uint64_t rowCost(const std::uint8_t* filtered, std::size_t n)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += filtered[i] < 128 ? filtered[i] : 256 - filtered[i];
    return sum;
}

// How the rows of one image are filtered. Rows decoded from a JPEG deflate best with Up
// throughout (its 8 x 8 blocks repeat down the page), 7 to 9 % smaller than with a filter
// chosen row by row; noisy scans, photos and line art do best with the filter chosen row by
// row, 3 to 5 % smaller than with Up. Neither estimate of a row's cost tells the two apart, so
// a sample of the image is deflated both ways.
enum class Strategy { UpThroughout, RowByRow };

class RowFilter {
public:
    explicit RowFilter(const PngPixels& pixels)
        : m_pixels(pixels), m_bpp(std::size_t(pixels.bands) * pixels.bitDepth / 8),
          m_rowBytes(m_bpp * std::size_t(pixels.width)), m_zeros(m_rowBytes, 0),
          m_swapped(pixels.bitDepth == 16 ? 2 : 0, std::vector<std::uint8_t>(m_rowBytes))
    {
        for (auto& candidate : m_candidates)
            candidate.resize(m_rowBytes);
    }

    std::size_t rowBytes() const { return m_rowBytes; }

    // Appends rows [first, last) filtered, each after its filter type byte.
    void filterRows(Strategy strategy, int first, int last, std::vector<std::uint8_t>& out)
    {
        const std::uint8_t* prev = first == 0 ? m_zeros.data() : row(first - 1, 1);
        for (int y = first; y < last; ++y) {
            const std::uint8_t* current = row(y, y - first);
            const std::size_t at = out.size();
            out.resize(at + 1 + m_rowBytes);
            if (strategy == Strategy::UpThroughout) {
                out[at] = Up;
                filterRow(Up, current, prev, m_rowBytes, m_bpp, &out[at + 1]);
            } else {
                Filter best = None;
                std::uint64_t bestCost = UINT64_MAX;
                for (const Filter f : {None, Sub, Up, Average, Paeth}) {
                    filterRow(f, current, prev, m_rowBytes, m_bpp, m_candidates[f].data());
                    if (const std::uint64_t cost = rowCost(m_candidates[f].data(), m_rowBytes); cost < bestCost) {
                        bestCost = cost;
                        best = f;
                    }
                }
                out[at] = best;
                std::memcpy(&out[at + 1], m_candidates[best].data(), m_rowBytes);
            }
            prev = current;
        }
    }

private:
    // Row y as PNG stores it: 16-bit samples big-endian. Swapped rows alternate between two
    // buffers, so the previous row stays valid while the next is read.
    const std::uint8_t* row(int y, int turn)
    {
        const std::uint8_t* data = m_pixels.data + std::ptrdiff_t(y) * m_pixels.pitch;
        if (m_pixels.bitDepth != 16)
            return data;
        std::uint8_t* out = m_swapped[std::size_t(turn) & 1].data();
        for (std::size_t i = 0; i < m_rowBytes; i += 2) {
            std::uint16_t sample;
            std::memcpy(&sample, data + i, 2);
            out[i] = std::uint8_t(sample >> 8);
            out[i + 1] = std::uint8_t(sample & 0xFF);
        }
        return out;
    }

    const PngPixels& m_pixels;
    std::size_t m_bpp;
    std::size_t m_rowBytes;
    std::vector<std::uint8_t> m_zeros;
    std::vector<std::vector<std::uint8_t>> m_swapped;
    std::array<std::vector<std::uint8_t>, 5> m_candidates;
};

// Deflates four bands of 32 rows spread over the image both ways and keeps the smaller.
Strategy chooseStrategy(RowFilter& filter, libdeflate_compressor* c, int height)
{
    constexpr int kBands = 4;
    constexpr int kBandRows = 32;
    std::vector<std::uint8_t> up, rowByRow;
    for (int band = 0; band < kBands; ++band) {
        const int first = height <= kBands * kBandRows ? band * height / kBands
                                                       : (2 * band + 1) * height / (2 * kBands) - kBandRows / 2;
        const int last = height <= kBands * kBandRows ? (band + 1) * height / kBands : first + kBandRows;
        filter.filterRows(Strategy::UpThroughout, first, last, up);
        filter.filterRows(Strategy::RowByRow, first, last, rowByRow);
    }
    return zlibWhole(c, up.data(), up.size()).size() < zlibWhole(c, rowByRow.data(), rowByRow.size()).size()
               ? Strategy::UpThroughout
               : Strategy::RowByRow;
}

// The image data as one zlib stream through zlib itself, a band of rows at a time.
std::string zlibByRows(RowFilter& filter, Strategy strategy, int height)
{
    z_stream stream{};
    if (deflateInit(&stream, kStreamLevel) != Z_OK)
        throw std::bad_alloc();
    std::string out;
    std::vector<std::uint8_t> band;
    std::vector<std::uint8_t> buffer(std::size_t(1) << 20);
    constexpr int kRows = 64;
    for (int first = 0; first < height; first += kRows) {
        band.clear();
        filter.filterRows(strategy, first, std::min(height, first + kRows), band);
        const bool last = first + kRows >= height;
        stream.next_in = band.data();
        stream.avail_in = static_cast<uInt>(band.size());
        int status = Z_OK;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (last && status != Z_STREAM_END));
    }
    deflateEnd(&stream);
    return out;
}

} // namespace

std::string encodePng(const PngPixels& pixels, const PngMetadata& metadata, std::size_t wholeImageBytes)
{
    RowFilter filter(pixels);
    const Compressor c = compressor();
    const Strategy strategy = chooseStrategy(filter, c.get(), pixels.height);
    std::string data;
    const std::size_t filteredBytes = (filter.rowBytes() + 1) * std::size_t(pixels.height);
    if (filteredBytes <= wholeImageBytes) {
        std::vector<std::uint8_t> filtered;
        filtered.reserve(filteredBytes);
        filter.filterRows(strategy, 0, pixels.height, filtered);
        data = zlibWhole(c.get(), filtered.data(), filtered.size());
    } else {
        data = zlibByRows(filter, strategy, pixels.height);
    }

    std::string png("\x89PNG\r\n\x1A\n", 8);
    std::string header;
    putBigEndian32(header, std::uint32_t(pixels.width));
    putBigEndian32(header, std::uint32_t(pixels.height));
    static constexpr std::uint8_t kColourType[] = {0, 0, 4, 2, 6}; // by bands
    header += char(pixels.bitDepth);
    header += char(kColourType[pixels.bands]);
    header.append(3, '\0'); // deflate, adaptive filtering, no interlace
    putChunk(png, "IHDR", header);
    if (metadata.xPixelsPerMetre > 0 && metadata.yPixelsPerMetre > 0) {
        std::string phys;
        putBigEndian32(phys, std::uint32_t(std::lround(metadata.xPixelsPerMetre)));
        putBigEndian32(phys, std::uint32_t(std::lround(metadata.yPixelsPerMetre)));
        phys += '\1'; // per metre
        putChunk(png, "pHYs", phys);
    }
    if (!metadata.icc.empty()) {
        std::string iccp("ICC profile\0\0", 13); // name, then deflate
        iccp += zlibWhole(c.get(), reinterpret_cast<const std::uint8_t*>(metadata.icc.data()),
                          metadata.icc.size());
        putChunk(png, "iCCP", iccp);
    }
    std::string_view exif = metadata.exif;
    if (exif.substr(0, 6) == std::string_view("Exif\0\0", 6))
        exif.remove_prefix(6);
    if (!exif.empty())
        putChunk(png, "eXIf", exif);
    if (!metadata.xmp.empty())
        // Keyword, then uncompressed, no language and no translated keyword.
        putChunk(png, "iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + metadata.xmp);
    for (std::size_t at = 0; at < data.size(); at += kIdatChunk)
        putChunk(png, "IDAT", std::string_view(data).substr(at, kIdatChunk));
    if (data.empty())
        putChunk(png, "IDAT", {});
    putChunk(png, "IEND", {});
    return png;
}

} // namespace imaging
