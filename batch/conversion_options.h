#pragma once

#include <string>
#include <string_view>

namespace batch {

// The six choices that steer a batch run, as the window shows and the settings store them.
struct ConversionOptions {
    std::string DivSize = "1000";     // split threshold width in pixels, as typed
    int OpenType = 1;                 // 0 = left-opening, 1 = right-opening
    int SelectType = 1;               // 0 = resize mode, 1 = split mode
    std::string ScalePercent = "50";  // resize percentage, as typed
    bool Convert16 = false;           // reduce resized images to 16-bit colour
    int OutputType = 1;               // 0 = PNG, 1 = JPG
};

enum class OutputFormat { Png, Jpeg };

OutputFormat outputFormat(const ConversionOptions& options);

// ".png" or ".jpg".
std::string outputExtension(const ConversionOptions& options);

// The text-to-number rule of the two edits: leading white space, an optional sign, then the
// decimal digits up to the first other character. No digits gives 0; a value beyond the
// 32-bit range gives the nearest limit.
int textToNumber(std::string_view text);

} // namespace batch
