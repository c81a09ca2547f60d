#pragma once
// Finding the gutter of a scanned spread, the column where its two pages meet, in a reduced grey
// copy of it. Plain C++ on a pixel buffer, so that it can be tried on any image.

#include <cstdint>
#include <vector>

namespace imaging {

// A grey image, one byte a pixel, rows packed; 255 is white.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Where a spread's pages meet, in the columns of the full image the grey copy was reduced from.
struct Gutter {
    // Where to cut: the left page is [0, column), the right page [column, width).
    int column = 0;
    // Every cut in [blankFrom, blankTo] crosses no printed content over the pages' height;
    // blankFrom > blankTo when no such column was found (a picture across the fold).
    int blankFrom = 1;
    int blankTo = 0;
    // 0 to 1: how clearly this is the gutter rather than a gap inside one page. Below
    // kConfidentGutter the cut is a guess.
    double confidence = 0;
    // Nothing in the image looks like two pages meeting: no blank band between printed areas
    // and no fold shadow near the middle.
    bool noGutter = false;
};

inline constexpr double kConfidentGutter = 0.5;

// Looks for the gutter in `grey`, a copy of an image `fullWidth` pixels wide reduced by about the
// same factor in both directions. Only the middle part is searched: the columns from 28 % to
// 72 % of the width, since a book's fold lies within a fifth of the width of the middle even in
// camera captures of a book lying off-centre, and further out an inner page margin is as
// likely as the fold.
Gutter findGutterIn(const GreyImage& grey, int fullWidth);

} // namespace imaging
