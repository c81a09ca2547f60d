#pragma once
// One picture of many images at once, small, each with its name and its cut: the quickest look
// at a whole book's run.

#include "imaging/image_library.h"

#include <filesystem>
#include <optional>
#include <stop_token>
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
    // Each page's part of the image as shown, outlined in kSheetCropColour.
    std::vector<Rect> crops;
};

// The colours of the marks, 8-bit sRGB; none of them is grey.
inline constexpr unsigned char kSheetCutColour[3] = {0, 102, 255};
inline constexpr unsigned char kSheetMarkColour[3] = {230, 0, 0};
inline constexpr unsigned char kSheetWholeColour[3] = {255, 170, 0};
inline constexpr unsigned char kSheetCropColour[3] = {0, 190, 60};

enum class SheetFormat { Jpeg, Png };

struct ContactSheet {
    // Why the sheet was not written, naming its path; nothing is left of it then.
    std::optional<Failure> failure;
    bool stopped = false; // it was not written because a stop was asked for
    // Where each image's picture lies on the sheet, in the order given: its thumbnail, the image
    // as shown scaled to fit a square of kSheetPicture pixels. Empty for an image that could not
    // be read (its cell shows the reason instead).
    std::vector<Rect> pictures;
    // Each image's cell on the sheet, in the same order: its picture, its label, and the frame
    // of a marked image along its edges.
    std::vector<Rect> cells;
};

inline constexpr int kSheetPicture = 200;
// A cell: the picture's square, the label's two lines, and the padding around them.
inline constexpr int kSheetCellWidth = kSheetPicture + 16;
inline constexpr int kSheetCellHeight = kSheetPicture + 36 + 24;
// The most cells across: libjpeg writes at most 65500 pixels a side. Six across, the sheet grows
// taller up to 60000 pixels (a JPEG's limit again), then wider, up to this; a PNG then grows
// taller without end.
inline constexpr int kSheetMaxAcross = 65500 / kSheetCellWidth;

// Draws the images in the order given, row by row, each over its label, and writes the sheet to
// `path` (a temporary name in its folder first, renamed into place when whole): a JPEG is
// decoded at a reduced scale (1/2 to 1/8) for its thumbnail, others decoded and reduced. The
// labels are set with Pango, so any script the installed fonts cover is shown. `workers`
// pictures are made at once.
//
// The sheet is written as it is drawn, one row of cells at a time: it holds one row of cells
// (kSheetCellWidth x kSheetCellHeight x 3 bytes a cell, 170 KB; at most kSheetMaxAcross of
// them, 51 MB) and the pictures being made, whatever the number of images. A JPEG sheet holds
// at most kSheetMaxAcross x 230 images (69,690), a PNG any number.
//
// An image that cannot be read gets a grey square and the reason; the sheet fails only when it
// cannot be drawn or written, or when there is no image to draw. A stop asked for between two
// rows ends it, with nothing written.
ContactSheet writeContactSheet(const std::vector<SheetImage>& images, SheetFormat format,
                               const std::filesystem::path& path, unsigned workers = 1,
                               std::stop_token stop = {});

} // namespace imaging
