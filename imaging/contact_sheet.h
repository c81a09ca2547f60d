#pragma once
// One picture of many images at once, small, each with its name and its cut: the quickest look
// at a whole book's run.

#include "imaging/image_library.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace imaging {

// One image on a contact sheet.
struct SheetImage {
    std::filesystem::path file;
    std::string label;            // printed below it; "\n" ends a line
    std::optional<int> cutColumn; // drawn as a line: the column of the image as shown
    bool marked = false;          // framed in kSheetMarkColour: an image the user should look at
    bool whole = false;           // its picture framed in kSheetWholeColour: kept whole as one page
};

// The colours of the marks, 8-bit sRGB; none of them is grey.
inline constexpr unsigned char kSheetCutColour[3] = {0, 102, 255};
inline constexpr unsigned char kSheetMarkColour[3] = {230, 0, 0};
inline constexpr unsigned char kSheetWholeColour[3] = {255, 170, 0};

enum class SheetFormat { Jpeg, Png };

struct ContactSheet {
    Encoded encoded;
    // Where each image's picture lies on the sheet, in the order given: its thumbnail, the image
    // as shown scaled to fit a square of kSheetPicture pixels. Empty for an image that could not
    // be read (its cell shows the reason instead).
    std::vector<Rect> pictures;
    // Each image's cell on the sheet, in the same order: its picture, its label, and the frame
    // of a marked image along its edges.
    std::vector<Rect> cells;
};

inline constexpr int kSheetPicture = 200;

// Draws the images in the order given, row by row, each over its label: a JPEG is decoded at a
// reduced scale (1/2 to 1/8) for its thumbnail, others decoded and reduced. The labels are set
// with Pango, so any script the installed fonts cover is shown. `workers` pictures are made at
// once. An image that cannot be read gets a grey square and the reason; the sheet fails only
// when it cannot be drawn or encoded. Holds about 175 KB a picture until it is encoded.
ContactSheet drawContactSheet(const std::vector<SheetImage>& images, SheetFormat format, unsigned workers = 1);

} // namespace imaging
