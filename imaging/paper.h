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
//  1. The paper is the region of even level around the middle of the image, once the print on
//     it is looked past: what is as light as the paper but apart from it (a ruler, a label, the
//     white of a chart) is not taken in, nor is what is darker or lighter than the paper by more
//     than half the step from the paper to what lies along the image's border.
//  2. Two leaves parted by a fold's deep shadow are both taken: regions of paper level beside
//     each other over most of their rows are one paper.
//  3. A picture or dark print reaching the paper's edge is taken as not paper there; the frame
//     holds the rows and columns that are mostly paper, so a frame may fall short of a leaf
//     printed to its edge. Grey cloth as light as the paper is taken as paper.
PaperFrame findPaperIn(const GreyImage& grey, int rowScale);

} // namespace imaging
