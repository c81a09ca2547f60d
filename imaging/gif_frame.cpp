#include "imaging/gif_frame.h"

#include <array>
#include <cstdint>

namespace imaging {
namespace {

// The bytes of the sub-blocks that start at `at`, a few at a time, as one stream of bits
// (least significant first). A stream that ends early reads as ended.
class SubBlockBits {
public:
    SubBlockBits(std::string_view gif, std::size_t at) : m_gif(gif), m_at(at) {}

    // The next code of `width` bits, or -1 when the data ends first.
    int read(int width)
    {
        while (m_count < width) {
            if (m_left == 0) {
                if (m_at >= m_gif.size() || m_gif[m_at] == 0)
                    return -1;
                m_left = std::uint8_t(m_gif[m_at++]);
            }
            if (m_at >= m_gif.size())
                return -1;
            m_bits |= std::uint32_t(std::uint8_t(m_gif[m_at++])) << m_count;
            m_count += 8;
            --m_left;
        }
        const int code = int(m_bits & ((1u << width) - 1));
        m_bits >>= width;
        m_count -= width;
        return code;
    }

private:
    std::string_view m_gif;
    std::size_t m_at;
    std::size_t m_left = 0; // bytes left in the current sub-block
    std::uint32_t m_bits = 0;
    int m_count = 0;
};

// Skips sub-blocks from `at` to past their terminator; gif.size() when the file ends first.
std::size_t pastSubBlocks(std::string_view gif, std::size_t at)
{
    while (at < gif.size() && gif[at] != 0)
        at += 1 + std::uint8_t(gif[at]);
    return at < gif.size() ? at + 1 : gif.size();
}

std::size_t colourTableBytes(std::uint8_t flags)
{
    return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0;
}

unsigned le16(std::string_view gif, std::size_t at)
{
    return std::uint8_t(gif[at]) | unsigned(std::uint8_t(gif[at + 1])) << 8;
}

} // namespace

std::optional<std::string> damageInFirstGifFrame(std::string_view gif)
{
    constexpr std::size_t kScreenEnd = 13;
    if (gif.size() < kScreenEnd)
        return std::nullopt;
    std::size_t at = kScreenEnd + colourTableBytes(std::uint8_t(gif[10]));
    while (at < gif.size() && gif[at] == '!')
        at = pastSubBlocks(gif, at + 2);
    if (at + 11 > gif.size() || gif[at] != ',')
        return std::nullopt;
    const std::uint64_t pixels = std::uint64_t(le16(gif, at + 5)) * le16(gif, at + 7);
    at += 10 + colourTableBytes(std::uint8_t(gif[at + 9]));
    if (at >= gif.size())
        return std::nullopt;
    const int minimumCodeSize = std::uint8_t(gif[at]);
    if (minimumCodeSize < 1 || minimumCodeSize > 11)
        return "the first image's LZW code size of " + std::to_string(minimumCodeSize) +
               " is not between 1 and 11";

    // LZW as GIF writes it, counting the pixels each code stands for without making them: a
    // table entry is one pixel longer than the entry it extends.
    const int clear = 1 << minimumCodeSize;
    const int end = clear + 1;
    std::array<std::uint32_t, 4096> length{};
    int next = clear + 2;
    int width = minimumCodeSize + 1;
    int previous = -1;
    std::uint64_t decoded = 0;
    SubBlockBits bits(gif, at + 1);
    const auto progress = [&] {
        return " after " + std::to_string(decoded) + " of its " + std::to_string(pixels) + " pixels";
    };
    while (decoded < pixels) {
        const int code = bits.read(width);
        if (code < 0 || code == end)
            return "the first image's data ends" + progress();
        if (code == clear) {
            next = clear + 2;
            width = minimumCodeSize + 1;
            previous = -1;
            continue;
        }
        std::uint32_t codeLength = 0;
        if (code < clear)
            codeLength = 1;
        else if (previous >= 0 && code < next)
            codeLength = length[code];
        else if (previous >= 0 && code == next)
            codeLength = (previous < clear ? 1 : length[previous]) + 1;
        else
            return "the first image's data holds an invalid code" + progress();
        decoded += codeLength;
        if (previous >= 0 && next < 4096) {
            length[next] = (previous < clear ? 1 : length[previous]) + 1;
            if (++next == 1 << width && width < 12)
                ++width;
        }
        previous = code;
    }
    return std::nullopt;
}

} // namespace imaging
