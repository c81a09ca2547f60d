/*
 * Turns option values into what a run works with: a format into a file extension, and typed text
 * into a number without ever failing.
 */
#include "batch/conversion_options.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace batch {

std::string outputExtension(OutputFormat format)
{
    return format == OutputFormat::Png ? ".png" : ".jpg";
}

int textToNumber(std::string_view text)
{
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    // Accumulate in 64 bits and stop growing once past the 32-bit range, so no digit count
    // can overflow.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), limit);

    // The limit is 2147483648, one past the largest int, so that "-2147483648" comes out exact
    // while the same digits without a sign are clamped to 2147483647. " -12px" gives -12.
    const std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max()));
}

} // namespace batch
