#pragma once
// Finding the paper of a scan: the book's leaves or the sheet, apart from the table, the cloth,
// the cradle and its bars, rulers, colour charts, labels and fingers around it. The gutter, the
// single-page decision and the crop all take the paper from here.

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

// How sure each edge of a paper frame is the paper's own edge, 0 to 1: the share of its length
// along which paper lies inside it and something else outside it. An edge on the image's border
// is as sure as the paper is seen reaching it.
struct PaperEdges {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// The paper, in the pixels of the image as shown.
struct PaperFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // The least sure of its edges: 0 when no paper was told from its surroundings and the frame
    // is the whole image.
    double confidence = 0;
    PaperEdges edges;
};

// Finds the paper in `grey`, a copy of the image with its own columns and each row the mean of
// `rowScale` of its rows; the frame is in the image's pixels.
//
// Notes:
//  1. The paper is a region: on a copy about 200 cells across, with the print looked past, the
//     paper is grown from the middle half of the image and its surroundings from the image's
//     border, each cell going to whichever reaches it over the lower steps of level, so they
//     meet where the level steps most between them. A ruler, a chart or a label lying apart in
//     the cloth is the cloth's; a picture or dense print on the paper is the paper's.
//  2. An edge of the region that no sharp step bears out (light falling off across a leaf, a
//     leaf filling the frame) moves outward to the first sharp step, or to the image's border:
//     paper reaching the border is found reaching it. A step is sharp at five times the paper's
//     own unevenness, so a cloth or a lid a few levels from the paper's level is still apart.
//  3. What the paper took that is nearer the surroundings' level than its own (a strip of cloth
//     closed in between the book, a ruler and the labels standing on it) is not paper, unless
//     the paper encloses it.
//  4. The leaves' edges stacked beside a thick book, darker than the leaf, are the book's where
//     they show fine lines along the side edge, which a cloth, black or a lid does not.
//  5. Grey levels only: a cloth of the paper's level and another colour is not told from it; a
//     coloured edge of the book (red, gilt) above or below the leaves is left out.
PaperFrame findPaperIn(const GreyImage& grey, int rowScale);

} // namespace imaging
