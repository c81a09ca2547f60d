#pragma once
// Small statistics over grey levels, shared by the paper and the gutter finders.

#include <algorithm>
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

// Values counted that are whole multiples of 1 / steps from 0 to 255 (grey levels, or means of
// `steps` of them), so that their percentiles are read without sorting: the same values
// percentile() gives of them, in a few steps a value added. The counts are also kept in groups
// of sixteen, so that a percentile is looked for in its group first.
class LevelCounts {
public:
    explicit LevelCounts(int steps = 1)
        : m_steps(steps), m_counts(255 * static_cast<std::size_t>(steps) + 1), m_groups(m_counts.size() / 16 + 1)
    {
    }
    void clear()
    {
        std::fill(m_counts.begin(), m_counts.end(), 0);
        std::fill(m_groups.begin(), m_groups.end(), 0);
        m_total = 0;
    }
    void add(std::uint8_t level) { count(static_cast<std::size_t>(level) * m_steps); }
    // Rounded to the nearest step: a mean of levels is a whole number over the steps, give or
    // take the float division's rounding.
    void add(float value) { count(static_cast<std::size_t>(value * m_steps + 0.5f)); }
    std::size_t size() const { return m_total; }
    float percentile(double share) const
    {
        if (m_total == 0)
            return 0;
        const auto rank = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(share * (m_total - 1)));
        std::size_t below = 0;
        std::size_t group = 0;
        while (group + 1 < m_groups.size() && below + m_groups[group] <= rank)
            below += m_groups[group++];
        std::size_t at = group * 16;
        while (at + 1 < m_counts.size() && below + m_counts[at] <= rank)
            below += m_counts[at++];
        // As the values were made: a whole number over the steps.
        return static_cast<float>(at) / m_steps;
    }

private:
    void count(std::size_t at)
    {
        ++m_counts[at];
        ++m_groups[at / 16];
        ++m_total;
    }
    int m_steps;
    std::vector<std::uint32_t> m_counts;
    std::vector<std::uint32_t> m_groups;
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
