#pragma once
// Where a page is cut to its paper: plain geometry on the paper found, the page's part of the
// image and the block grid its compressed data can be cut on.

#include "imaging/gutter.h"
#include "imaging/jpeg_codec.h"

namespace imaging {

// The blocks a JPEG can be cut on without decoding it: its MCU, 8 or 16 (or 32) pixels a side.
// {1, 1} for an image written afresh, which can be cut anywhere.
struct BlockGrid {
    int width = 1;
    int height = 1;
};

// A frame whose least sure edge is at least this sure is cropped to: on real scans the frames
// that are right score 0.5 and more, those that stop short of the paper or reach past it less.
inline constexpr double kConfidentPaper = 0.5;

// The paper and the margin left around it, a small share of the scan's width: enough that a
// page's edge, slightly curved, shaded or placed a few pixels inside by the paper finder, is
// never shaved, and small beside the surroundings. On real scans 1 to 1.25 % keeps the most
// pages within 2 % of their paper; 0.5 % shaves a few.
inline constexpr double kCropMargin = 0.01;

// The margin around the paper, in pixels, for an image `imageWidth` wide: at least one pixel.
int cropMargin(int imageWidth);

// The part of `page` (a rectangle of the image) to write when it is cut to `paper` with `margin`
// pixels around it: its left and top edges moved outward onto `grid` (counted from the image's
// top left corner), so that it is written from the compressed data; its right and bottom edges
// wherever the paper and margin end. The page's own edges where `keepLeft` or `keepRight` is set
// (the edge at the fold) stay where they are. Never reaches outside `page`. nullopt when the
// paper does not overlap the page at all.
std::optional<Rect> cropToPaper(Rect page, const PaperFrame& paper, int margin, BlockGrid grid, bool keepLeft,
                                bool keepRight);

} // namespace imaging
