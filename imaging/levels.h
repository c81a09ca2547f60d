#pragma once
// Small statistics over grey levels, shared by the paper and the gutter finders.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

// The value below which `share` (0 to 1) of the values lie; 0 for no values.
inline float percentile(std::vector<float> values, double share)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(share * (values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// Whole levels 0 to 255 counted, so that their percentiles are read without sorting: the same
// values percentile() gives of them, in a few steps a level added and a few dozen a percentile
// (the levels are counted in sixteen groups of sixteen as well, so a percentile is found in its
// group first).
class LevelCounts {
public:
    void clear()
    {
        m_counts.fill(0);
        m_groups.fill(0);
        m_total = 0;
    }
    void add(std::uint8_t level)
    {
        ++m_counts[level];
        ++m_groups[level >> 4];
        ++m_total;
    }
    std::size_t size() const { return m_total; }
    float percentile(double share) const
    {
        if (m_total == 0)
            return 0;
        const auto rank = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(share * (m_total - 1)));
        std::size_t below = 0;
        int group = 0;
        while (group < 15 && below + m_groups[group] <= rank)
            below += m_groups[group++];
        int level = group * 16;
        while (level < 255 && below + m_counts[level] <= rank)
            below += m_counts[level++];
        return static_cast<float>(level);
    }

private:
    std::array<std::uint32_t, 256> m_counts{};
    std::array<std::uint32_t, 16> m_groups{};
    std::size_t m_total = 0;
};

// The largest (Pick std::greater) or smallest (std::less) of the values around each one in a
// line of `count` values `stride` apart, `reach` either side and fewer at the line's ends, written
// to `out` with the same stride. A few comparisons a value whatever the reach (van Herk, Gil and
// Werman): the line is padded to whole blocks of 2 reach + 1 values, and each window's extreme is
// the one of a block's tail and the next block's head. `work` is scratch space.
template <class Pick>
void slidingExtreme(const float* in, float* out, int count, std::ptrdiff_t stride, int reach, float padding,
                    std::vector<float>& work)
{
    if (count <= 0)
        return;
    const Pick pick;
    const auto better = [&pick](float a, float b) { return pick(b, a) ? b : a; };
    const int block = 2 * reach + 1;
    const int padded = (count + 2 * reach + block - 1) / block * block;
    work.resize(3 * static_cast<std::size_t>(padded));
    float* line = work.data();
    float* head = line + padded; // extreme from each block's start to here
    float* tail = head + padded; // extreme from here to each block's end
    std::fill(line, line + reach, padding);
    for (int i = 0; i < count; ++i)
        line[reach + i] = in[i * stride];
    std::fill(line + reach + count, line + padded, padding);
    for (int start = 0; start < padded; start += block) {
        head[start] = line[start];
        for (int i = start + 1; i < start + block; ++i)
            head[i] = better(head[i - 1], line[i]);
        tail[start + block - 1] = line[start + block - 1];
        for (int i = start + block - 2; i >= start; --i)
            tail[i] = better(tail[i + 1], line[i]);
    }
    // The window of value i is padded values [i, i + 2 reach].
    for (int i = 0; i < count; ++i)
        out[i * stride] = better(tail[i], head[i + 2 * reach]);
}

// The same across rows: for each value of a plane `width` wide and `height` tall, the extreme of
// the values of its column `reach` rows either side and fewer at the plane's top and bottom.
// Whole rows at a time, which suits the short reaches it is used with.
template <class Pick>
void slidingExtremeDown(const float* in, float* out, int width, int height, int reach)
{
    const Pick pick;
    for (int y = 0; y < height; ++y) {
        const int from = std::max(0, y - reach), to = std::min(height - 1, y + reach);
        float* row = out + static_cast<std::size_t>(y) * width;
        std::copy(in + static_cast<std::size_t>(from) * width, in + static_cast<std::size_t>(from + 1) * width, row);
        for (int j = from + 1; j <= to; ++j) {
            const float* other = in + static_cast<std::size_t>(j) * width;
            for (int x = 0; x < width; ++x)
                row[x] = pick(other[x], row[x]) ? other[x] : row[x];
        }
    }
}

} // namespace imaging
