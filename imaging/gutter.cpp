#include "imaging/gutter.h"
#include "imaging/levels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace imaging {
namespace {

// About 800 columns: a page's inner margin is then several columns wide, and so is a blank
// gutter of 12 pixels between two printed frames on a 1600-pixel cradle scan; the gutter is then
// placed on the image's own columns.
constexpr int kReducedWidth = 800;
// Where the fold is looked for, across the paper.
constexpr double kSearchFrom = 0.1;
constexpr double kSearchTo = 0.9;
// A fold's crease or shadow: a column this much darker than the paper beside it (a share of the
// paper's level) over the paper's height is a clear one.
constexpr double kSeamDepth = 0.1;
// Blank runs parted by a crease this deep are one gutter.
constexpr double kCreaseDepth = 0.03;
// The weights the benchmark's leave-one-book-out tuning varies (bench/gutter/tune.py), through
// KORVANE_GUTTER_TUNING="BLANK_SHARE,MIDDLE_WEIGHT,SEAM_MIDDLE_WEIGHT,CLEAR_SEAM,BLANK_LEAD,
// PRINT_LEAD,MIDDLE_REACH,SEAM_SHARE,SEAM_THROUGHOUT,INK_SEAM,CREASE_SHARE,CREASE_REACH,
// CREASE_MARKS" (a leading part of the list sets the first ones); the program itself never sets
// it.
struct Tuning {
    // A column crossed by print in at most this share of the print's rows still counts as
    // blank: specks, foxing and the grain of the paper are not print.
    double blankShare = 0.02;
    // How much a band's distance from the paper's middle, over the paper's width, costs.
    double middleWeight = 4.0;
    // What the seam's distance from the paper's middle, over the paper's width, costs.
    double seamMiddleWeight = 2.0;
    // A seam this deep (a share of the paper's level) is the fold.
    double clearSeam = 0.08;
    // How far the seam must stand out from any other for a sure cut in a blank band beside it,
    // and for one across print.
    double blankLead = 0.2;
    double printLead = 0.3;
    // Beyond 2 % of the paper's width from its middle, a seam's cut is less sure, and not sure
    // at all this much further out.
    double middleReach = 0.06;
    // The seam is read a little above each column's median: print covers fewer than two rows
    // in five of any column of a page, the fold all of them.
    double seamShare = 0.6;
    // A seam darker than the paper beside it by this share in nearly all rows runs through them.
    double seamThroughout = 0.02;
    // A seam darker than this share of the paper's level is as dark as ink.
    double inkSeam = 0.3;
    // A fold's crease or thread, marks that come and go right beside the seam, crosses at
    // least this share of the print's rows (and fewer than half); the ends of a page's ruled
    // lines reaching the fold cross fewer.
    double creaseShare = 0.2;
    // How near the seam (a share of the paper's width) the crease's marks lie: the seam is the
    // shadow's deepest column, which may lie a little to one side of the crease.
    double creaseReach = 0.002;
    // A column crossed by more than this many times the specks a blank column may hold bears
    // marks; between them, the paper is nearly blank.
    double creaseMarks = 2.0;
};

const Tuning& tuning()
{
    static const Tuning tuned = [] {
        Tuning t;
        if (const char* given = std::getenv("KORVANE_GUTTER_TUNING"))
            std::sscanf(given, "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &t.blankShare, &t.middleWeight,
                        &t.seamMiddleWeight, &t.clearSeam, &t.blankLead, &t.printLead, &t.middleReach, &t.seamShare,
                        &t.seamThroughout, &t.inkSeam, &t.creaseShare, &t.creaseReach, &t.creaseMarks);
        return t;
    }();
    return tuned;
}

// A float image, rows packed.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<float> values;
    float& at(int x, int y) { return values[static_cast<std::size_t>(y) * width + x]; }
    float at(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
};

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

// The brightest value in a box of (2 rx + 1) x (2 ry + 1) around each one: the paper beside a
// stroke, wherever the stroke is narrower than the box.
Plane brightestAround(const Plane& plane, int rx, int ry)
{
    constexpr float none = std::numeric_limits<float>::lowest();
    std::vector<float> work;
    Plane across{plane.width, plane.height, std::vector<float>(plane.values.size())};
    for (int y = 0; y < plane.height; ++y)
        slidingExtreme<std::greater<float>>(&plane.values[static_cast<std::size_t>(y) * plane.width],
                                            &across.values[static_cast<std::size_t>(y) * plane.width], plane.width, 1,
                                            rx, none, work);
    Plane result{plane.width, plane.height, std::vector<float>(plane.values.size())};
    slidingExtremeDown<std::greater<float>>(across.values.data(), result.values.data(), plane.width, plane.height, ry);
    return result;
}

// Each column's paper level (the brightest tenth of it) divided out where a fold's shadow or an
// uneven light darkens it, so that the print stands on even paper. The plane's values are whole
// multiples of 1 / steps.
std::vector<float> flattenColumns(Plane& plane, float paper, int steps)
{
    std::vector<float> levels(plane.width);
    LevelCounts column(steps);
    for (int x = 0; x < plane.width; ++x) {
        column.clear();
        for (int y = 0; y < plane.height; ++y)
            column.add(plane.at(x, y));
        levels[x] = column.percentile(0.9);
        if (levels[x] < paper && levels[x] >= paper * 0.35f)
            for (int y = 0; y < plane.height; ++y)
                plane.at(x, y) = std::min(255.0f, plane.at(x, y) * paper / levels[x]);
    }
    return levels;
}

// Print: clearly darker than the paper right beside it.
std::vector<std::uint8_t> printIn(const Plane& flat)
{
    const Plane beside = brightestAround(flat, 2, 1);
    std::vector<std::uint8_t> print(flat.values.size());
    for (std::size_t i = 0; i < print.size(); ++i)
        print[i] = beside.values[i] - flat.values[i] > std::max(12.0f, 0.08f * beside.values[i]);
    return print;
}

struct Run {
    int from = 0;
    int to = 0;
};

// The runs of set entries in [from, to].
std::vector<Run> runsOf(const std::vector<bool>& set, int from, int to)
{
    std::vector<Run> runs;
    for (int i = from; i <= to; ++i) {
        if (!set[i])
            continue;
        int j = i;
        while (j + 1 <= to && set[j + 1])
            ++j;
        runs.push_back({i, j});
        i = j;
    }
    return runs;
}

// Runs with gaps of at most `gap` between them joined.
std::vector<Run> joined(const std::vector<Run>& runs, int gap)
{
    std::vector<Run> result;
    for (const Run& run : runs) {
        if (!result.empty() && run.from - result.back().to - 1 <= gap)
            result.back().to = run.to;
        else
            result.push_back(run);
    }
    return result;
}

// What the reduced copy shows of the paper and its print.
struct Layout {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0; // the paper, in reduced columns and rows (inclusive)
    int printFrom = 0, printTo = 0;     // the rows of the pages' print
    std::vector<int> columnPrint;       // print in each column over those rows
    std::vector<int> columnPicture;     // of which not paper: a picture, a photograph
    std::vector<bool> rowCounted;       // the rows of the print that columnPrint counts
    int countedRows = 0;
    std::vector<float> columnLevel;     // each column's paper level over the paper's rows, as scanned
    int paperWidthPixels = 0;           // the paper's width on the image's columns
    int paperMiddlePixels = 0;          // and its middle
};

// `reduced`: means of `steps` grey levels.
Layout layoutOf(Plane reduced, int steps)
{
    const int w = reduced.width;
    const int h = reduced.height;
    Layout layout;
    LevelCounts middle(steps);
    for (int y = h / 10; y < h - h / 10; ++y)
        for (int x = w / 10; x < w - w / 10; ++x)
            middle.add(reduced.at(x, y));
    // The paper is told by its level as it is; the print on the paper flattened, where a fold's
    // shadow would otherwise pass for print.
    const Plane unprinted = brightestAround(reduced, std::max(2, w / 100), 2);
    const Plane beside = brightestAround(reduced, 2, 1);
    const Plane asScanned = reduced;
    flattenColumns(reduced, std::max(1.0f, middle.percentile(0.9)), steps);
    const std::vector<std::uint8_t> print = printIn(reduced);

    // The paper's level: where there is strong print, ink on paper, which the table, the cradle
    // and the background around a book seldom hold.
    std::vector<std::uint8_t> nearPrint(print.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (const std::size_t i = static_cast<std::size_t>(y) * w + x;
                beside.values[i] - asScanned.values[i] > std::max(40.0f, 0.3f * beside.values[i]))
                for (int j = std::max(0, y - 3); j <= std::min(h - 1, y + 3); ++j)
                    for (int i = std::max(0, x - 3); i <= std::min(w - 1, x + 3); ++i)
                        nearPrint[static_cast<std::size_t>(j) * w + i] = 1;
    LevelCounts levels(steps);
    for (std::size_t i = 0; i < print.size(); ++i)
        if (nearPrint[i] && unprinted.values[i] > 40)
            levels.add(unprinted.values[i]);
    if (levels.size() < 50) {
        levels.clear();
        for (float value : unprinted.values)
            levels.add(value);
    }
    const float paperLevel = levels.percentile(0.5);
    // Paper in a fold's shadow or an uneven light is darker, seldom brighter: the white of a
    // scanner's lid or an export's page around a photographed book is not the book's paper.
    const float brighter = std::max(20.0f, 0.12f * paperLevel);
    std::vector<std::uint8_t> paper(print.size());
    for (std::size_t i = 0; i < paper.size(); ++i)
        paper[i] = unprinted.values[i] <= paperLevel + brighter && unprinted.values[i] >= 0.7f * paperLevel;
    // Inside the paper, what is neither paper nor print is a picture; a fold's shadow, darkening
    // whole columns, is flattened out of it first.
    const Plane unprintedFlat = brightestAround(reduced, std::max(2, w / 100), 2);
    std::vector<std::uint8_t> plain(print.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = unprintedFlat.values[i] <= paperLevel + brighter && unprintedFlat.values[i] >= 0.7f * paperLevel;

    // The paper's rows: even paper, once shadows are flattened, over most of the middle half;
    // the longest run of them. The edge of a photographed book and the table beyond it are
    // left out, though not much darker than its paper. The light may fall off down the paper
    // (a photograph lit from one side): a row even about its own level is paper too, when that
    // level is no darker than the paper's, as a table or a cloth would be.
    std::vector<bool> paperRow(h);
    std::vector<float> rowCells;
    LevelCounts rowLevels(steps);
    for (int y = 0; y < h; ++y) {
        rowCells.clear();
        for (int x = w / 4; x < w - w / 4; ++x)
            rowCells.push_back(unprintedFlat.at(x, y));
        const float rowLevel = percentile(rowCells, 0.5);
        int count = 0, even = 0;
        for (float value : rowCells) {
            count += std::abs(value - paperLevel) <= brighter;
            even += std::abs(value - rowLevel) <= brighter;
        }
        rowLevels.clear();
        for (int x = w / 4; x < w - w / 4; ++x)
            rowLevels.add(unprinted.at(x, y));
        const float asScannedLevel = rowLevels.percentile(0.5);
        paperRow[y] = 2 * count >= w - 2 * (w / 4) ||
                      (2 * even >= w - 2 * (w / 4) && asScannedLevel >= paperLevel - brighter / 2 &&
                       asScannedLevel <= paperLevel + brighter);
    }
    Run rows{0, h - 1};
    if (auto runs = joined(runsOf(paperRow, 0, h - 1), 4); !runs.empty())
        rows = *std::max_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
            return a.to - a.from < b.to - b.from;
        });
    // Paper in a sliver of rows is not the book's: a spine, a ruler, a strip of a label.
    if (rows.to - rows.from + 1 < h / 4)
        rows = {0, h - 1};
    layout.y0 = rows.from;
    layout.y1 = rows.to;
    // Its columns: from the first to the last long run of columns mostly paper over those rows.
    std::vector<bool> paperColumn(w);
    for (int x = 0; x < w; ++x) {
        int count = 0;
        for (int y = rows.from; y <= rows.to; ++y)
            count += paper[static_cast<std::size_t>(y) * w + x];
        paperColumn[x] = 2 * count >= rows.to - rows.from + 1;
    }
    layout.x0 = 0;
    layout.x1 = w - 1;
    std::vector<Run> columns = runsOf(paperColumn, 0, w - 1);
    std::erase_if(columns, [&](const Run& run) { return run.to - run.from + 1 < std::max(3, w * 3 / 100); });
    if (!columns.empty() && columns.back().to - columns.front().from + 1 >= w / 4) {
        layout.x0 = columns.front().from;
        layout.x1 = columns.back().to;
    }

    // Paper reaches only a little beyond the print on it: past that, a table or a background
    // as light as the paper is not the book.
    {
        std::vector<bool> printedColumn(w);
        for (int x = layout.x0; x <= layout.x1; ++x) {
            int count = 0;
            for (int y = layout.y0; y <= layout.y1; ++y)
                count += print[static_cast<std::size_t>(y) * w + x] && plain[static_cast<std::size_t>(y) * w + x];
            printedColumn[x] = count * 100 >= layout.y1 - layout.y0 + 1;
        }
        // A column of the margin is mostly paper of the paper's own level.
        const auto evenPaper = [&](int x) {
            int count = 0;
            for (int y = layout.y0; y <= layout.y1; ++y)
                count += std::abs(unprinted.at(x, y) - paperLevel) <= brighter;
            return 2 * count >= layout.y1 - layout.y0 + 1;
        };
        const auto runs = runsOf(printedColumn, layout.x0, layout.x1);
        if (!runs.empty() && runs.back().to - runs.front().from + 1 >= w / 4) {
            const int from = std::max(layout.x0, runs.front().from - w * 6 / 100);
            const int to = std::min(layout.x1, runs.back().to + w * 6 / 100);
            while (layout.x0 < from && !evenPaper(layout.x0))
                ++layout.x0;
            while (layout.x1 > to && !evenPaper(layout.x1))
                --layout.x1;
        }
    }

    // A fold's shadow darkens the paper's columns, not the cradle's or the table's above and below.
    layout.columnLevel.resize(w);
    LevelCounts column(steps);
    for (int x = 0; x < w; ++x) {
        column.clear();
        for (int y = layout.y0; y <= layout.y1; ++y)
            column.add(asScanned.at(x, y));
        layout.columnLevel[x] = column.percentile(0.9);
    }

    // The pages' print: rows with print beside the middle of the paper, in the block of them
    // holding the most; print further off (a ruler, a chart, a label below the book) is apart.
    const int paperWidth = layout.x1 - layout.x0 + 1;
    const int middleFrom = layout.x0 + paperWidth * 3 / 10;
    const int middleTo = layout.x0 + paperWidth * 7 / 10;
    std::vector<int> rowPrint(h);
    std::vector<bool> printRow(h);
    for (int y = layout.y0; y <= layout.y1; ++y) {
        for (int x = layout.x0; x <= layout.x1; ++x)
            if ((x < middleFrom || x > middleTo) && print[static_cast<std::size_t>(y) * w + x] &&
                plain[static_cast<std::size_t>(y) * w + x])
                ++rowPrint[y];
        printRow[y] = rowPrint[y] >= std::max(1, paperWidth * 4 / 1000);
    }
    layout.printFrom = layout.y0;
    layout.printTo = layout.y1;
    int mostPrint = -1;
    const std::vector<Run> blocks = joined(runsOf(printRow, layout.y0, layout.y1), std::max(2, h / 20));
    std::vector<int> blockPrint;
    for (const Run& block : blocks) {
        int sum = 0;
        for (int y = block.from; y <= block.to; ++y)
            sum += rowPrint[y];
        blockPrint.push_back(sum);
        if (sum > mostPrint) {
            mostPrint = sum;
            layout.printFrom = block.from;
            layout.printTo = block.to;
        }
    }
    // A page's print parted by blank lines (the end of a chapter, a register's empty lines) is
    // still the pages' print: blocks holding a good share of the most are taken in.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blockPrint[i] * 4 >= mostPrint) {
            layout.printFrom = std::min(layout.printFrom, blocks[i].from);
            layout.printTo = std::max(layout.printTo, blocks[i].to);
        }
    // Over those rows, a column is printed where print lies on the paper, and where something
    // that is not paper (a picture, a photograph) lies inside it.
    // Rows that a picture or what lies beyond the paper fills across the middle are looked past:
    // a picture may cross the fold, and the gutter is where the print beside it parts.
    // A page whose print fills most rows across the middle has no rows to look past.
    layout.rowCounted.assign(h, false);
    std::vector<bool> filled(h, false);
    int filledRows = 0;
    for (int y = 0; y < h; ++y) {
        int pictured = 0;
        for (int x = middleFrom; x <= middleTo; ++x)
            pictured += !plain[static_cast<std::size_t>(y) * w + x];
        filled[y] = pictured > (middleTo - middleFrom + 1) * 85 / 100;
    }
    // The edge of a picture or of the paper is print in the rows beside it, smeared by the
    // rows' means.
    std::vector<bool> nearFilled = filled;
    for (int y = 0; y < h; ++y)
        if (filled[y]) {
            for (int j = std::max(0, y - 2); j <= std::min(h - 1, y + 2); ++j)
                nearFilled[j] = true;
        }
    filled = nearFilled;
    for (int y = layout.printFrom; y <= layout.printTo; ++y)
        filledRows += filled[y];
    const bool lookPast = 2 * filledRows <= layout.printTo - layout.printFrom + 1;
    layout.columnPrint.assign(w, 0);
    layout.columnPicture.assign(w, 0);
    for (int y = layout.printFrom; y <= layout.printTo; ++y) {
        if (lookPast && filled[y])
            continue;
        layout.rowCounted[y] = true;
        ++layout.countedRows;
        for (int x = layout.x0; x <= layout.x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            layout.columnPrint[x] += plain[i] ? print[i] : 1;
            layout.columnPicture[x] += !plain[i];
        }
    }
    return layout;
}

struct Band {
    Run run;        // reduced columns
    double score = 0;
    double shadow = 0;
    double seam = 0;
    double signs = 0; // what speaks for a fold itself: the band's width, the fold's shadow and seam
    bool blank = true;
};

// How much darker each of columns [x0, x1] is than the paper a little way off on both sides, by
// each column's level (a share of its rows: 0.5, the median), as a share of the paper's level;
// smoothed over a few columns, for a crease with a thread in it or leaning a little.
std::vector<double> valleysOf(const GreyImage& grey, int x0, int x1, const std::vector<float>& levels)
{
    const int smooth = std::max(1, grey.width / 500);
    std::vector<float> level(grey.width, 0.0f);
    for (int x = x0; x <= x1; ++x) {
        double sum = 0;
        int count = 0;
        for (int i = std::max(x0, x - smooth / 2); i <= std::min(x1, x + smooth / 2); ++i, ++count)
            sum += levels[i];
        level[x] = static_cast<float>(sum / count);
    }
    std::vector<float> paperColumns(level.begin() + x0, level.begin() + x1 + 1);
    const double paper = std::max(1.0f, percentile(paperColumns, 0.9));
    const int reach = std::max(4, (x1 - x0 + 1) / 50);
    const int near = std::max(1, reach / 4);
    std::vector<double> valley(grey.width, 0.0);
    for (int x = x0 + reach; x <= x1 - reach; ++x) {
        float left = 0, right = 0;
        for (int i = x - reach; i <= x - near; ++i)
            left = std::max(left, level[i]);
        for (int i = x + near; i <= x + reach; ++i)
            right = std::max(right, level[i]);
        valley[x] = std::max(0.0, (std::min(left, right) - level[x]) / paper);
    }
    return valley;
}

// The fold's seam in each column: a crease or the shadow of a fold runs through the paper's
// height, so the column is darker than the paper beside it in most rows (its median shows it
// however much print, a picture or a grid crosses it) and still in nearly all (where print
// does not reach: between lines of dense print, the edge of a text block is paper again).
std::vector<double> seamOf(const GreyImage& grey, int x0, int x1, const std::vector<bool>& rows)
{
    // Both levels of a column from one count of its levels.
    std::vector<float> seamLevels(grey.width, 0.0f), upperLevels(grey.width, 0.0f);
    LevelCounts column;
    for (int x = x0; x <= x1; ++x) {
        column.clear();
        for (int y = 0; y < grey.height; ++y)
            if (rows[y])
                column.add(grey.at(x, y));
        seamLevels[x] = column.percentile(tuning().seamShare);
        upperLevels[x] = column.percentile(0.85);
    }
    std::vector<double> seam = valleysOf(grey, x0, x1, seamLevels);
    const std::vector<double> upper = valleysOf(grey, x0, x1, upperLevels);
    const int lean = std::max(1, grey.width / 1000);
    for (int x = x0; x <= x1; ++x) {
        double deepest = 0;
        for (int i = std::max(x0, x - lean); i <= std::min(x1, x + lean); ++i)
            deepest = std::max(deepest, upper[i]);
        if (deepest < tuning().seamThroughout)
            seam[x] = 0;
    }
    return seam;
}

// The blank bands across the paper and how much each looks like the gutter: wide, darkened by
// the fold, near the paper's middle, with as much print on one side as on the other.
std::vector<Band> bandsOf(const Layout& layout, const std::vector<double>& seam, int factor)
{
    const int paperWidth = layout.x1 - layout.x0 + 1;
    const int rows = std::max(1, layout.countedRows);
    const int from = layout.x0 + static_cast<int>(kSearchFrom * paperWidth);
    const int to = layout.x0 + static_cast<int>(kSearchTo * paperWidth);
    const double middle = (layout.x0 + layout.x1) / 2.0;
    std::vector<bool> blank(layout.columnPrint.size());
    for (std::size_t x = 0; x < blank.size(); ++x)
        blank[x] = layout.columnPrint[x] <= tuning().blankShare * rows;
    std::vector<long long> printedBefore(layout.columnPrint.size() + 1, 0);
    for (std::size_t x = 0; x < layout.columnPrint.size(); ++x)
        printedBefore[x + 1] = printedBefore[x] + layout.columnPrint[x];
    const auto printedLeftOf = [&](int x) { return printedBefore[x] - printedBefore[layout.x0]; };
    const auto printedRightOf = [&](int x) { return printedBefore[layout.x1 + 1] - printedBefore[x + 1]; };
    std::vector<Band> bands;
    std::vector<float> paperLevels(layout.columnLevel.begin() + layout.x0, layout.columnLevel.begin() + layout.x1 + 1);
    const double paperLevel = std::max(1.0f, percentile(paperLevels, 0.5));
    // The deepest seam over reduced columns [from, to], on the image's columns.
    const auto seamIn = [&](int from, int to) {
        double deepest = 0;
        for (int x = std::max(0, from * factor); x < std::min<int>(seam.size(), (to + 1) * factor); ++x)
            deepest = std::max(deepest, seam[x]);
        return deepest;
    };
    // The fold's crease, where it leans or a thread runs along it, reads as print: blank runs
    // parted by a few columns that darken the paper's whole height are one gutter.
    std::vector<Run> blankRuns;
    {
        const int crease = std::max(1, paperWidth * 4 / 1000);
        for (const Run& run : runsOf(blank, from, to)) {
            if (!blankRuns.empty() && run.from - blankRuns.back().to - 1 <= crease) {
                if (seamIn(blankRuns.back().to + 1, run.from - 1) >= kCreaseDepth) {
                    blankRuns.back().to = run.to;
                    continue;
                }
            }
            blankRuns.push_back(run);
        }
    }
    // A blank band with hardly any print on one side is a page's outer margin, not a gutter.
    const long long printed = printedBefore[layout.x1 + 1] - printedBefore[layout.x0];
    // A blank band needs print on both sides: on a blank page, or beside one line drawn down
    // it, a blank side is no gutter.
    for (const Run& run : blankRuns)
        if (const long long least = std::min(printedLeftOf(run.from), printedRightOf(run.to));
            least > 0 && least * 20 >= printed)
            bands.push_back({run});
    if (bands.empty()) {
        // No blank column: the least printed one near the middle, for a closer look.
        int best = from;
        double least = std::numeric_limits<double>::max();
        for (int x = from; x <= to; ++x) {
            const double cost = layout.columnPrint[x] + tuning().middleWeight * rows * std::abs(x - middle) / paperWidth -
                                rows * std::min(1.0, seamIn(x, x) / kSeamDepth);
            if (cost < least) {
                least = cost;
                best = x;
            }
        }
        bands.push_back({.run = {best, best}, .blank = false});
    }
    for (Band& band : bands) {
        const Run& run = band.run;
        const double width = (run.to - run.from + 1) / static_cast<double>(paperWidth);
        float darkest = 255;
        for (int x = std::max(layout.x0, run.from - 1); x <= std::min(layout.x1, run.to + 1); ++x)
            darkest = std::min(darkest, layout.columnLevel[x]);
        band.shadow = std::max(0.0, (paperLevel - darkest) / paperLevel);
        const int near = std::max(1, paperWidth / 200);
        band.seam = seamIn(std::max(layout.x0, run.from - near), std::min(layout.x1, run.to + near));
        const long long printedLeft = printedLeftOf(run.from);
        const long long printedRight = printedRightOf(run.to);
        const double balance = static_cast<double>(std::min(printedLeft, printedRight)) /
                               std::max<long long>(1, std::max(printedLeft, printedRight));
        const double printed = static_cast<double>(printedBefore[run.to + 1] - printedBefore[run.from]) /
                               (run.to - run.from + 1) / std::max(1, rows);
        const double centre = (run.from + run.to) / 2.0;
        band.signs = std::min(1.0, width / 0.05) + std::min(1.0, band.shadow / 0.1) + std::min(1.0, band.seam / kSeamDepth);
        band.score = band.signs - tuning().middleWeight * std::abs(centre - middle) / paperWidth + balance - 20.0 * printed;
    }
    std::stable_sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.score > b.score; });
    return bands;
}

// The band placed on the image's own columns: the widest run of blank columns in and around it,
// over the rows of the print.
GutterCandidate placeOnColumns(const GreyImage& grey, const Layout& layout, const Band& band, int factor,
                               std::optional<int> seamColumn = std::nullopt, bool seamInk = false)
{
    GutterCandidate candidate;
    candidate.score = band.score;
    const int bandFrom = band.run.from * factor;
    const int bandTo = (band.run.to + 1) * factor - 1;
    candidate.column = (bandFrom + bandTo + 1) / 2;
    const int reach = grey.width * 15 / 1000 + 2 * factor;
    const int from = std::max(0, bandFrom - reach);
    const int to = std::min(grey.width - 1, bandTo + reach);
    Plane strip{to - from + 1, layout.printTo - layout.printFrom + 1, {}};
    strip.values.resize(static_cast<std::size_t>(strip.width) * strip.height);
    for (int y = 0; y < strip.height; ++y)
        for (int x = 0; x < strip.width; ++x)
            strip.at(x, y) = grey.at(from + x, layout.printFrom + y);
    LevelCounts all;
    for (float value : strip.values)
        all.add(value);
    flattenColumns(strip, std::max(1.0f, all.percentile(0.9)), 1);
    const std::vector<std::uint8_t> print = printIn(strip);
    // A picture's inside has no strokes, but is no gutter.
    std::vector<bool> blank(strip.width);
    std::vector<int> counts(strip.width);
    for (int x = 0; x < strip.width; ++x) {
        const std::size_t reducedColumn = std::min<std::size_t>((from + x) / factor, layout.columnPicture.size() - 1);
        int count = seamColumn ? 0 : layout.columnPicture[reducedColumn];
        for (int y = 0; y < strip.height; ++y)
            count += layout.rowCounted[layout.printFrom + y] && print[static_cast<std::size_t>(y) * strip.width + x];
        counts[x] = count;
    }
    // Near the seam, specks, stains and threads at the fold cross every column as much as the
    // gutter: the gutter is where print is least, if little.
    const double allowed = tuning().blankShare * std::max(1, layout.countedRows);
    const double threshold =
        seamColumn ? std::max(allowed, *std::min_element(counts.begin(), counts.end()) + std::max(2.0, allowed)) : allowed;
    for (int x = 0; x < strip.width; ++x)
        blank[x] = counts[x] <= threshold;
    const double centre = (bandFrom + bandTo + 1) / 2.0 - from;
    const double halfBand = (bandTo - bandFrom + 1) / 2.0;
    double best = -std::numeric_limits<double>::max();
    if (seamColumn) {
        // At the fold's seam: the blank run nearest it, the seam itself where print crosses it
        // (a grid, writing into the gutter). A crack between two strokes is no gutter.
        candidate.column = *seamColumn;
        const int least = std::max(2, grey.width * 15 / 10000);
        const int seamAt = *seamColumn - from;
        const int middleAt = layout.paperMiddlePixels - from;
        // A seam as dark as ink is a printed frame line as often as the fold: the gutter may lie
        // a little further beside it. A blank run further off is a margin inside a page, and the
        // cut stays on the fold.
        const int reach = std::max(2, seamInk ? layout.paperWidthPixels * 15 / 1000 : layout.paperWidthPixels / 200);
        std::optional<Run> chosen;
        for (const Run& run : runsOf(blank, 0, strip.width - 1)) {
            const auto distanceTo = [&](int at) { return at < run.from ? run.from - at : (at > run.to ? at - run.to : 0); };
            if (run.to - run.from + 1 < least || distanceTo(seamAt) > reach)
                continue;
            // Two pages of one book are about as wide: of the runs beside the seam (a printed
            // frame line at a narrow gutter, a crease at a band's edge), the one nearer the
            // paper's middle. Past a few columns, a wider run says no more.
            const double worth = std::min(run.to - run.from + 1, std::max(least, layout.paperWidthPixels / 200)) -
                                 0.5 * distanceTo(seamAt) - 0.5 * distanceTo(middleAt);
            if (worth > best) {
                best = worth;
                chosen = run;
            }
        }
        // Marks that come and go in a few columns right beside the seam, blank paper on both
        // sides of them, are the fold's crease or its thread: where the leaves meet. The cut goes
        // onto them; a printed rule would run through the rows.
        std::optional<Run> crease;
        if (!seamInk) {
            // Marks: more than specks. Between them, nearly blank paper.
            std::vector<bool> clear(strip.width);
            for (int x = 0; x < strip.width; ++x)
                clear[x] = counts[x] <= tuning().creaseMarks * threshold;
            std::vector<Run> runs = runsOf(clear, 0, strip.width - 1);
            std::erase_if(runs, [&](const Run& run) { return run.to - run.from + 1 < least; });
            const int widest = std::max(2, layout.paperWidthPixels * 4 / 1000);
            const int near = std::max(2, static_cast<int>(tuning().creaseReach * layout.paperWidthPixels));
            const auto distanceFrom = [&](const Run& run) {
                return seamAt < run.from ? run.from - seamAt : (seamAt > run.to ? seamAt - run.to : 0);
            };
            for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
                const Run gap{runs[i].to + 1, runs[i + 1].from - 1};
                if (gap.to - gap.from + 1 > widest || distanceFrom(gap) > near)
                    continue;
                const int most = *std::max_element(counts.begin() + gap.from, counts.begin() + gap.to + 1);
                if (most * 2 >= std::max(1, layout.countedRows) || most < tuning().creaseShare * layout.countedRows)
                    continue;
                if (!crease || distanceFrom(gap) < distanceFrom(*crease))
                    crease = Run{runs[i].from, runs[i + 1].to};
            }
        }
        if (crease) {
            // The cut on the marks' middle; any column of the nearly blank paper beside them is
            // as good.
            int markFrom = crease->to, markTo = crease->from;
            for (int x = crease->from; x <= crease->to; ++x)
                if (counts[x] > tuning().creaseMarks * threshold) {
                    markFrom = std::min(markFrom, x);
                    markTo = std::max(markTo, x);
                }
            candidate.blankFrom = from + crease->from;
            candidate.blankTo = from + crease->to;
            candidate.column = from + (markFrom + markTo + 1) / 2;
            return candidate;
        }
        // The cut goes as near the fold as the blank run allows, a little inside it.
        if (chosen) {
            const int inside = std::min((chosen->to - chosen->from + 1) / 2, std::max(2, grey.width / 500));
            candidate.blankFrom = from + chosen->from;
            candidate.blankTo = from + chosen->to;
            candidate.column = from + std::clamp(seamAt, chosen->from + inside, chosen->to + 1 - inside);
        }
        return candidate;
    }
    for (const Run& run : runsOf(blank, 0, strip.width - 1)) {
        const double middle = (run.from + run.to + 1) / 2.0;
        const double worth = (run.to - run.from + 1) - 0.5 * std::max(0.0, std::abs(middle - centre) - halfBand);
        if (worth > best) {
            best = worth;
            candidate.blankFrom = from + run.from;
            candidate.blankTo = from + run.to;
            candidate.column = from + (run.from + run.to + 1) / 2;
        }
    }
    return candidate;
}

void take(Gutter& gutter, std::size_t index)
{
    std::rotate(gutter.candidates.begin(), gutter.candidates.begin() + index, gutter.candidates.begin() + index + 1);
    const GutterCandidate& chosen = gutter.candidates.front();
    gutter.column = chosen.column;
    gutter.blankFrom = chosen.blankFrom;
    gutter.blankTo = chosen.blankTo;
    gutter.place = chosen.place;
}

} // namespace

Gutter findGutterIn(const GreyImage& grey, int rowScale)
{
    Gutter gutter;
    gutter.column = grey.width / 2;
    gutter.paper = {0, 0, grey.width, grey.height * rowScale, 0, {}};
    gutter.searched = gutter.paper;
    const int factor = std::max(1, grey.width / kReducedWidth);
    const int w = grey.width / factor;
    const int h = grey.height;
    // Fewer than 16 rows of eight (a strip 128 pixels tall) show no pages to tell apart.
    if (w < 24 || h < 16)
        return gutter;

    Plane reduced{w, h, std::vector<float>(static_cast<std::size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int i = 0; i < factor; ++i)
                sum += grey.at(x * factor + i, y);
            reduced.at(x, y) = static_cast<float>(sum) / factor;
        }
    gutter.paper = findPaperIn(grey, rowScale);
    Layout layout = layoutOf(std::move(reduced), factor);
    layout.paperWidthPixels = (layout.x1 - layout.x0 + 1) * factor;
    layout.paperMiddlePixels = (layout.x0 + layout.x1 + 1) * factor / 2;
    // The gutter is still looked for inside the frame its own reading of the print gives, which
    // the paper found as a region does not yet match on every kind of scan; the paper reported
    // is the region's.
    gutter.searched = {layout.x0 * factor, layout.y0 * rowScale, (layout.x1 - layout.x0 + 1) * factor,
                            (layout.y1 - layout.y0 + 1) * rowScale, 0, {}};
    // The seam is looked for over the rows of the pages' print, past a picture that crosses the
    // fold, whose edges would pass for seams.
    std::vector<bool> seamRows = layout.rowCounted;
    if (std::count(seamRows.begin(), seamRows.end(), true) < 8)
        seamRows.assign(h, true);
    const std::vector<double> seam =
        seamOf(grey, layout.x0 * factor, std::min(grey.width - 1, (layout.x1 + 1) * factor - 1), seamRows);
    const std::vector<Band> bands = bandsOf(layout, seam, factor);
    // The fold's seam: the deepest near the paper's middle, where two pages of one book meet.
    const int seamFrom = layout.x0 * factor;
    const int seamTo = std::min(grey.width - 1, (layout.x1 + 1) * factor - 1);
    const int seamWidth = seamTo - seamFrom + 1;
    const double seamMiddle = (seamFrom + seamTo) / 2.0;
    int seamColumn = -1;
    double seamWorth = -std::numeric_limits<double>::max();
    for (int x = seamFrom + seamWidth / 10; x <= seamTo - seamWidth / 10; ++x)
        if (const double worth = seam[x] - tuning().seamMiddleWeight * std::abs(x - seamMiddle) / seamWidth;
            worth > seamWorth) {
            seamWorth = worth;
            seamColumn = x;
        }
    // A seam is a fold only between two pages' print: a line drawn down a blank sheet is not.
    const auto printBesideOf = [&](int column) {
        long long printedLeft = 0, printedRight = 0;
        for (int x = layout.x0; x <= layout.x1; ++x)
            if (std::abs(x * factor - column) > seamWidth / 100)
                (x * factor < column ? printedLeft : printedRight) += layout.columnPrint[x];
        return std::min(printedLeft, printedRight) * 20 >= printedLeft + printedRight &&
               std::min(printedLeft, printedRight) > 0;
    };
    const auto placeAtSeam = [&](int column, bool ink) {
        const int reach = std::max(2 * factor, seamWidth / 100);
        Band around{.run = {std::max(0, (column - reach) / factor), std::min(w - 1, (column + reach) / factor)}};
        GutterCandidate placed = placeOnColumns(grey, layout, around, factor, column, ink);
        placed.score = seam[column];
        placed.place = static_cast<double>(placed.column - gutter.searched.x) / gutter.searched.width;
        return placed;
    };
    // A seam as dark as ink off the middle is a printed frame line or rule as often as the fold,
    // which is seldom that dark: a fold's seam nearer the middle, in blank paper, is the fold.
    std::optional<GutterCandidate> atFold;
    if (seamColumn >= 0 && seam[seamColumn] >= tuning().inkSeam) {
        int fold = -1;
        double foldWorth = -std::numeric_limits<double>::max();
        for (int x = seamFrom + seamWidth / 10; x <= seamTo - seamWidth / 10; ++x)
            if (const double worth = seam[x] - tuning().seamMiddleWeight * std::abs(x - seamMiddle) / seamWidth;
                seam[x] >= tuning().clearSeam && seam[x] < tuning().inkSeam && std::abs(x - seamColumn) > seamWidth / 50 &&
                std::abs(x - seamMiddle) < std::abs(seamColumn - seamMiddle) && worth > foldWorth) {
                foldWorth = worth;
                fold = x;
            }
        if (fold >= 0 && printBesideOf(fold)) {
            if (GutterCandidate placed = placeAtSeam(fold, false); placed.blankFrom <= placed.blankTo) {
                seamColumn = fold;
                seamWorth = foldWorth;
                atFold = placed;
            }
        }
    }
    const double seamDepth = seamColumn >= 0 ? seam[seamColumn] : 0.0;
    // How far the seam stands out from any other, at its full depth: a printed rule or a grid
    // line as dark elsewhere leaves the fold in doubt. Seams beside the cut are the same gutter
    // (the frame lines of two pages on either side of a narrow one).
    const auto rivalSeamTo = [&](int cut) {
        double rival = 0;
        for (int x = seamFrom + seamWidth / 10; x <= seamTo - seamWidth / 10; ++x)
            if (std::abs(x - seamColumn) > seamWidth / 50 && std::abs(x - cut) > seamWidth / 50)
                rival = std::max(rival, seam[x] - tuning().seamMiddleWeight * std::abs(x - seamMiddle) / seamWidth);
        return rival;
    };
    const bool printBeside = printBesideOf(seamColumn);
    bool clearSeam = seamDepth >= tuning().clearSeam && printBeside;
    if (clearSeam && !atFold) {
        atFold = placeAtSeam(seamColumn, seamDepth >= tuning().inkSeam);
        // A seam as dark as ink with print across it is a printed line or dense print, not a
        // fold: the blank bands decide.
        if (seamDepth >= tuning().inkSeam && atFold->blankFrom > atFold->blankTo) {
            clearSeam = false;
            atFold.reset();
        }
    }
    // The blank band at the seam: the gutter, wherever else a band as wide lies.
    std::optional<std::size_t> atSeam;
    if (clearSeam) {
        const int reach = std::max(2 * factor, seamWidth / 100);
        int nearest = reach + 1;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            if (!bands[i].blank)
                continue;
            const int from = bands[i].run.from * factor;
            const int to = (bands[i].run.to + 1) * factor - 1;
            const int distance = seamColumn < from ? from - seamColumn : (seamColumn > to ? seamColumn - to : 0);
            if (distance < nearest) {
                nearest = distance;
                atSeam = i;
            }
        }
    }
    std::vector<std::size_t> order;
    if (atSeam)
        order.push_back(*atSeam);
    for (std::size_t i = 0; i < bands.size() && order.size() < 3; ++i)
        if (!atSeam || i != *atSeam)
            order.push_back(i);
    if (atFold)
        gutter.candidates.push_back(*atFold);
    for (std::size_t i : order) {
        GutterCandidate candidate = placeOnColumns(grey, layout, bands[i], factor);
        candidate.place = static_cast<double>(candidate.column - gutter.searched.x) / gutter.searched.width;
        gutter.candidates.push_back(candidate);
    }
    take(gutter, 0);

    // Sure when the best band looks like a gutter and no band far from it comes close; bands
    // beside it are the same gutter parted by the fold's crease.
    const Band& best = bands.front();
    const int paperWidth = layout.x1 - layout.x0 + 1;
    double rival = -std::numeric_limits<double>::max();
    for (const Band& band : bands)
        if (std::abs((band.run.from + band.run.to) - (best.run.from + best.run.to)) / 2.0 > 0.03 * paperWidth)
            rival = std::max(rival, band.score);
    const double lead = rival == -std::numeric_limits<double>::max() ? 1.0 : std::min(1.0, (best.score - rival) / 0.5);
    // A cut across print is never sure, however much else speaks for the place.
    // A book folds between 30 % and 70 % of its paper; a cut further out is in one page's
    // margin as often as at the fold (one page filling a photograph, a strip of the other).
    const double bestPlace = (best.run.from + best.run.to) / 2.0 / paperWidth - layout.x0 / static_cast<double>(paperWidth);
    const bool usualPlace = bestPlace >= 0.3 && bestPlace <= 0.7;
    // Balance and nearness to the middle rank the bands; only the band's width, the fold's
    // shadow and its seam say it is a fold at all (a crack between a chart's strokes is neither).
    gutter.confidence = clamp01(std::min({best.blank && usualPlace ? 1.0 : 0.45, best.score, best.signs}) * lead);
    gutter.noGutter = !best.blank && best.shadow < 0.03;
    if (clearSeam) {
        // The fold is as sure as its seam stands out from any other; a cut across print needs
        // more of that than one in a blank band beside the seam, and beside a seam as dark as
        // ink (a frame line as often as the fold) it is never sure.
        const double seamLead = seamWorth - rivalSeamTo(gutter.column);
        const bool blankCut = gutter.blankFrom <= gutter.blankTo;
        // The best blank band lying at the seam is two signs in one place: as sure as that band.
        const bool bandAgrees = atSeam && *atSeam == 0;
        // Two pages of one book are about as wide: a seam well off the paper's middle is as
        // likely a page's own rule or frame as the fold.
        const double offMiddle = std::abs(gutter.column - seamMiddle) / seamWidth;
        const double middle = clamp01(1 - std::max(0.0, offMiddle - 0.02) / tuning().middleReach);
        if (blankCut)
            gutter.confidence =
                std::max(clamp01(seamLead / tuning().blankLead) * middle, bandAgrees ? gutter.confidence : 0.0);
        else
            gutter.confidence = std::min(seamDepth >= tuning().inkSeam ? 0.45 : 1.0, clamp01(seamLead / tuning().printLead) * middle);
        gutter.noGutter = false;
    }

    // One page: a sheet clearly taller than wide, or print across the whole middle of the paper.
    double leastPrinted = 1;
    for (int x = layout.x0 + paperWidth * 3 / 10; x <= layout.x0 + paperWidth * 7 / 10; ++x)
        leastPrinted = std::min(leastPrinted, static_cast<double>(layout.columnPrint[x]) / std::max(1, layout.countedRows));
    gutter.portraitSheet = gutter.searched.height > 1.15 * gutter.searched.width;
    // Print or a picture across every column of the middle, and nowhere a blank band: one
    // picture or one page of print. Frame lines of two pages can nearly touch at the fold, so
    // it takes print in a fifth of the rows of every column.
    const bool printAcross = leastPrinted >= 0.18 && !best.blank;
    // No fold anywhere: no seam through the paper's height and no blank band where two pages
    // would part.
    const bool noFold = !clearSeam && !(best.blank && usualPlace) && best.shadow < 0.05;
    gutter.onePage = gutter.portraitSheet || printAcross || noFold;
    // Not a trace of a fold on a sheet seen whole: no blank band anywhere across the paper, no
    // seam half as deep as a fold's, and the paper's sides inside the image. Where the paper
    // runs off the image, the rest of the spread may lie beyond it (one page filling a
    // photograph, a strip of the other at its edge).
    const bool sheetSeen = gutter.paper.confidence >= 0.5 && gutter.paper.x > grey.width / 100 &&
                           gutter.paper.x + gutter.paper.width < grey.width - grey.width / 100;
    // No seam across such a paper is not enough: a hand-held photograph of one page and the
    // edge of the facing one may show its fold too faintly for a seam.
    gutter.foldless = noFold && !best.blank && seamDepth < tuning().clearSeam / 2 && sheetSeen;
    return gutter;
}

bool chooseNear(Gutter& gutter, double typicalPlace, double tolerance)
{
    std::optional<std::size_t> nearest;
    for (std::size_t i = 0; i < gutter.candidates.size(); ++i) {
        const double distance = std::abs(gutter.candidates[i].place - typicalPlace);
        if (distance <= tolerance &&
            (!nearest || distance < std::abs(gutter.candidates[*nearest].place - typicalPlace)))
            nearest = i;
    }
    if (!nearest)
        return false;
    take(gutter, *nearest);
    return true;
}

} // namespace imaging
