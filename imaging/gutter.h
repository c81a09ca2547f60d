#pragma once
// Finding the paper and the gutter of a scanned spread, the column where its two pages meet, in a
// grey copy of it whose columns are the image's own and whose rows are means of a few of its
// rows. Plain C++ on a pixel buffer, so that it can be tried on any image.

#include "imaging/paper.h"

#include <vector>

namespace imaging {

// A place where the pages may meet.
struct GutterCandidate {
    int column = 0;    // where to cut: the left page is [0, column)
    int blankFrom = 1; // every cut in [blankFrom, blankTo] crosses no print; from > to: none
    int blankTo = 0;
    double place = 0.5; // the column's place across the searched frame, 0 at its left edge, 1 at its right
    double score = 0;   // how much it looks like a gutter: about 1 for a clear one
};

struct Gutter {
    int column = 0;
    int blankFrom = 1;
    int blankTo = 0;
    double place = 0.5;
    // 0 to 1: how clearly this is the gutter rather than a gap inside one page or a guess.
    // Below kConfidentGutter the user is asked to check the cut.
    double confidence = 0;
    // Nothing looks like two pages meeting: no column near the middle of the paper is free of
    // print and no fold's shadow darkens one.
    bool noGutter = false;
    // Positive evidence of one page: a sheet taller than wide, print that runs across the whole
    // middle of the paper with no fold in it, or no fold anywhere (no seam through the paper's
    // height and no blank band where two pages would part).
    bool onePage = false;
    bool portraitSheet = false; // of which: the paper is taller than wide
    bool foldless = false;      // or: not a trace of a fold, no blank band and no seam
    // The paper found (findPaperIn), and the frame the gutter was looked for in: the columns and
    // rows that the pages' print and the paper's level give.
    PaperFrame paper;
    PaperFrame searched;
    // The places considered, best first; the first is the one above.
    std::vector<GutterCandidate> candidates;
};

inline constexpr double kConfidentGutter = 0.5;

// Looks for the paper and the gutter in `grey`: the image's columns, each row the mean of
// `rowScale` of its rows. The gutter is looked for between 10 % and 90 % of the paper's width,
// over the rows that hold the pages' print, and placed on the image's own columns, so a blank
// gutter a few pixels wide is found.
Gutter findGutterIn(const GreyImage& grey, int rowScale);

// Takes the candidate nearest `typicalPlace` (a place across the paper where the book's other
// spreads were cut) when it lies within `tolerance` of it; returns whether one was taken.
bool chooseNear(Gutter& gutter, double typicalPlace, double tolerance);

} // namespace imaging
