/*
 * Checks how option text is read as a number, and which values a fresh set of options starts with.
 */
#include "batch/conversion_options.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(TextToNumber, FollowsTheLeadingDigitsRule)
{
    // A sign counts only directly before a digit, so "- 5" and "+-5" give 0. Numbers beyond the
    // range stop at INT_MAX or INT_MIN instead of wrapping.
    const struct {
        const char* text;
        int number;
    } cases[] = {
        {"1000", 1000},
        {"", 0},
        {"abc", 0},
        {"0012", 12},
        {"12abc", 12},
        {"  \t\n42", 42},
        {"+7", 7},
        {"-15", -15},
        {"- 5", 0},
        {"+-5", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"99999999999999999999999999999999", INT_MAX},
        {"-00000000000000000000000000000003", -3},
        {"５０", 0}, // full-width digits are not digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(batch::textToNumber(c.text), c.number);
    }
}

TEST(ConversionOptions, DefaultsAndOutputExtension)
{
    batch::ConversionOptions options;
    // Sizes and percentages are held as text, so the defaults are compared as strings.
    EXPECT_EQ(options.DivSize, "1000");
    EXPECT_EQ(options.ScalePercent, "50");
    EXPECT_EQ(options.OpenType, batch::Binding::Right);
    EXPECT_EQ(options.SelectType, batch::Mode::Split);
    EXPECT_FALSE(options.Convert16);
    EXPECT_FALSE(options.ReencodeJpeg);
    // Goes through the default OutputType, so this pins JPEG as the default format too.
    EXPECT_EQ(batch::outputExtension(options.OutputType), ".jpg");
    EXPECT_EQ(batch::outputExtension(batch::OutputFormat::Png), ".png");
}

} // namespace
