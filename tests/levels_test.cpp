// The quick statistics the paper and gutter finders use, against plain ones on random lines:
// counted percentiles against sorting, sliding extremes against looking at every window.

#include "imaging/levels.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

namespace {

using imaging::LevelCounts;

// Levels of a few kinds: spread over the whole range, crowded into a few values (ties), all one.
std::vector<std::uint8_t> randomLevels(std::mt19937& random, int count, int kind)
{
    std::vector<std::uint8_t> levels(count);
    for (auto& level : levels)
        level = static_cast<std::uint8_t>(kind == 0 ? random() % 256 : kind == 1 ? 250 + random() % 6 : 17);
    return levels;
}

TEST(LevelCounts, GivesWhatSortingGives)
{
    std::mt19937 random(7);
    const double shares[] = {0, 0.1, 0.5, 0.6, 0.75, 0.8, 0.85, 0.9, 0.999, 1};
    for (int count : {0, 1, 2, 3, 15, 16, 17, 24, 212, 1000})
        for (int kind = 0; kind < 3; ++kind)
            for (int steps : {1, 3, 7}) {
                // Levels, or means of `steps` levels made as the finders make them.
                std::vector<float> values;
                for (int i = 0; i < count; ++i) {
                    int sum = 0;
                    for (int s = 0; s < steps; ++s)
                        sum += randomLevels(random, 1, kind)[0];
                    values.push_back(static_cast<float>(sum) / steps);
                }
                LevelCounts counts(steps);
                counts.add(99.0f); // cleared below: nothing of an earlier use is left
                counts.clear();
                for (float value : values)
                    counts.add(value);
                LevelCounts levels;
                if (steps == 1)
                    for (float value : values)
                        levels.add(static_cast<std::uint8_t>(value));
                for (double share : shares) {
                    SCOPED_TRACE(testing::Message() << count << " values of kind " << kind << " in steps of 1/" << steps
                                                    << ", share " << share);
                    EXPECT_EQ(counts.percentile(share), imaging::percentile(values, share));
                    if (steps == 1)
                        EXPECT_EQ(levels.percentile(share), imaging::percentile(values, share));
                }
            }
}

// The extreme of every window looked at one by one, the line's ends cutting the window short.
template <class Pick>
std::vector<float> plainExtreme(const std::vector<float>& line, int reach)
{
    std::vector<float> result(line.size());
    for (int i = 0; i < static_cast<int>(line.size()); ++i) {
        float value = line[i];
        for (int j = std::max(0, i - reach); j <= std::min<int>(line.size() - 1, i + reach); ++j)
            value = Pick()(line[j], value) ? line[j] : value;
        result[i] = value;
    }
    return result;
}

TEST(SlidingExtreme, GivesEveryWindowsExtreme)
{
    std::mt19937 random(11);
    std::vector<float> work;
    for (int count : {0, 1, 2, 5, 17, 200})
        for (int reach : {0, 1, 2, 3, 8, 250})
            for (bool ties : {false, true}) {
                SCOPED_TRACE(testing::Message() << count << " values, reach " << reach << (ties ? ", ties" : ""));
                // A plane `count` wide and 7 tall, so that the same values are read along rows,
                // down columns through a stride, and down whole rows at a time.
                const int height = 7;
                std::vector<float> plane(static_cast<std::size_t>(count) * height);
                for (float& value : plane)
                    value = ties ? static_cast<float>(random() % 3) : static_cast<float>(random() % 10000) / 7;
                for (int y = 0; y < height; ++y) {
                    const std::vector<float> row(plane.begin() + y * count, plane.begin() + (y + 1) * count);
                    std::vector<float> largest(count), smallest(count);
                    imaging::slidingExtreme<std::greater<float>>(row.data(), largest.data(), count, 1, reach,
                                                                 std::numeric_limits<float>::lowest(), work);
                    imaging::slidingExtreme<std::less<float>>(row.data(), smallest.data(), count, 1, reach,
                                                              std::numeric_limits<float>::max(), work);
                    EXPECT_EQ(largest, plainExtreme<std::greater<float>>(row, reach));
                    EXPECT_EQ(smallest, plainExtreme<std::less<float>>(row, reach));
                }
                std::vector<float> strided(plane.size()), down(plane.size());
                for (int x = 0; x < count; ++x)
                    imaging::slidingExtreme<std::greater<float>>(&plane[x], &strided[x], height, count, reach,
                                                                 std::numeric_limits<float>::lowest(), work);
                imaging::slidingExtremeDown<std::greater<float>>(plane.data(), down.data(), count, height, reach);
                for (int x = 0; x < count; ++x) {
                    std::vector<float> column(height);
                    for (int y = 0; y < height; ++y)
                        column[y] = plane[static_cast<std::size_t>(y) * count + x];
                    const std::vector<float> expected = plainExtreme<std::greater<float>>(column, reach);
                    for (int y = 0; y < height; ++y) {
                        EXPECT_EQ(strided[static_cast<std::size_t>(y) * count + x], expected[y]) << "column " << x;
                        EXPECT_EQ(down[static_cast<std::size_t>(y) * count + x], expected[y]) << "column " << x;
                    }
                }
            }
}

} // namespace
