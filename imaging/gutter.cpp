#include "imaging/gutter.h"
#include "imaging/levels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <optional>

namespace imaging {
namespace {

// About 400 columns: a page's inner margin is then several columns wide and a line of text
// still more than one; the gutter is then placed on the image's own columns.
constexpr int kReducedWidth = 400;
// Where the fold is looked for, across the paper.
constexpr double kSearchFrom = 0.1;
constexpr double kSearchTo = 0.9;
// The two weights the benchmark's leave-one-book-out tuning varies (bench/gutter/tune.py),
// through KORVANE_GUTTER_TUNING="BLANK_SHARE,MIDDLE_WEIGHT"; the program itself never sets it.
struct Tuning {
    // A column crossed by print in at most this share of the print's rows still counts as
    // blank: specks, foxing and the grain of the paper are not print.
    double blankShare = 0.02;
    // How much a band's distance from the paper's middle, over the paper's width, costs.
    double middleWeight = 4.0;
};

const Tuning& tuning()
{
    static const Tuning tuned = [] {
        Tuning t;
        if (const char* given = std::getenv("KORVANE_GUTTER_TUNING"))
            std::sscanf(given, "%lf,%lf", &t.blankShare, &t.middleWeight);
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
    Plane across = plane;
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            float brightest = 0;
            for (int i = std::max(0, x - rx); i <= std::min(plane.width - 1, x + rx); ++i)
                brightest = std::max(brightest, plane.at(i, y));
            across.at(x, y) = brightest;
        }
    Plane result = across;
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            float brightest = 0;
            for (int j = std::max(0, y - ry); j <= std::min(plane.height - 1, y + ry); ++j)
                brightest = std::max(brightest, across.at(x, j));
            result.at(x, y) = brightest;
        }
    return result;
}

// Each column's paper level (the brightest tenth of it) divided out where a fold's shadow or an
// uneven light darkens it, so that the print stands on even paper.
std::vector<float> flattenColumns(Plane& plane, float paper)
{
    std::vector<float> levels(plane.width);
    std::vector<float> column(plane.height);
    for (int x = 0; x < plane.width; ++x) {
        for (int y = 0; y < plane.height; ++y)
            column[y] = plane.at(x, y);
        levels[x] = percentile(column, 0.9);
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
};

Layout layoutOf(Plane reduced)
{
    const int w = reduced.width;
    const int h = reduced.height;
    Layout layout;
    std::vector<float> middle;
    for (int y = h / 10; y < h - h / 10; ++y)
        for (int x = w / 10; x < w - w / 10; ++x)
            middle.push_back(reduced.at(x, y));
    // The paper is told by its level as it is; the print on the paper flattened, where a fold's
    // shadow would otherwise pass for print.
    const Plane unprinted = brightestAround(reduced, std::max(2, w / 100), 2);
    const Plane beside = brightestAround(reduced, 2, 1);
    const Plane asScanned = reduced;
    flattenColumns(reduced, std::max(1.0f, percentile(middle, 0.9)));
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
    std::vector<float> levels;
    for (std::size_t i = 0; i < print.size(); ++i)
        if (nearPrint[i] && unprinted.values[i] > 40)
            levels.push_back(unprinted.values[i]);
    if (levels.size() < 50)
        levels = unprinted.values;
    const float paperLevel = percentile(levels, 0.5);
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
    // left out, though not much darker than its paper.
    std::vector<bool> paperRow(h);
    for (int y = 0; y < h; ++y) {
        int count = 0;
        for (int x = w / 4; x < w - w / 4; ++x)
            count += std::abs(unprintedFlat.values[static_cast<std::size_t>(y) * w + x] - paperLevel) <= brighter;
        paperRow[y] = 2 * count >= w - 2 * (w / 4);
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
    // A fold's shadow darkens the paper's columns, not the cradle's or the table's above and below.
    layout.columnLevel.resize(w);
    std::vector<float> column(layout.y1 - layout.y0 + 1);
    for (int x = 0; x < w; ++x) {
        for (int y = layout.y0; y <= layout.y1; ++y)
            column[y - layout.y0] = asScanned.at(x, y);
        layout.columnLevel[x] = percentile(column, 0.9);
    }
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
    for (const Run& block : joined(runsOf(printRow, layout.y0, layout.y1), std::max(2, h / 20))) {
        int sum = 0;
        for (int y = block.from; y <= block.to; ++y)
            sum += rowPrint[y];
        if (sum > mostPrint) {
            mostPrint = sum;
            layout.printFrom = block.from;
            layout.printTo = block.to;
        }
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
    bool blank = true;
};

// The blank bands across the paper and how much each looks like the gutter: wide, darkened by
// the fold, near the paper's middle, with as much print on one side as on the other.
std::vector<Band> bandsOf(const Layout& layout)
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
    // A blank band with hardly any print on one side is a page's outer margin, not a gutter.
    const long long printed = printedBefore[layout.x1 + 1] - printedBefore[layout.x0];
    // A blank band needs print on both sides: on a blank page, or beside one line drawn down
    // it, a blank side is no gutter.
    for (const Run& run : runsOf(blank, from, to))
        if (const long long least = std::min(printedLeftOf(run.from), printedRightOf(run.to));
            least > 0 && least * 20 >= printed)
            bands.push_back({run});
    if (bands.empty()) {
        // No blank column: the least printed one near the middle, for a closer look.
        int best = from;
        double least = std::numeric_limits<double>::max();
        for (int x = from; x <= to; ++x) {
            const double cost = layout.columnPrint[x] + tuning().middleWeight * rows * std::abs(x - middle) / paperWidth;
            if (cost < least) {
                least = cost;
                best = x;
            }
        }
        bands.push_back({{best, best}, 0, 0, false});
    }
    std::vector<float> paperLevels(layout.columnLevel.begin() + layout.x0, layout.columnLevel.begin() + layout.x1 + 1);
    const double paperLevel = std::max(1.0f, percentile(paperLevels, 0.5));
    for (Band& band : bands) {
        const Run& run = band.run;
        const double width = (run.to - run.from + 1) / static_cast<double>(paperWidth);
        float darkest = 255;
        for (int x = std::max(layout.x0, run.from - 1); x <= std::min(layout.x1, run.to + 1); ++x)
            darkest = std::min(darkest, layout.columnLevel[x]);
        band.shadow = std::max(0.0, (paperLevel - darkest) / paperLevel);
        const long long printedLeft = printedLeftOf(run.from);
        const long long printedRight = printedRightOf(run.to);
        const double balance = static_cast<double>(std::min(printedLeft, printedRight)) /
                               std::max<long long>(1, std::max(printedLeft, printedRight));
        const double printed = static_cast<double>(printedBefore[run.to + 1] - printedBefore[run.from]) /
                               (run.to - run.from + 1) / std::max(1, rows);
        const double centre = (run.from + run.to) / 2.0;
        band.score = std::min(1.0, width / 0.05) + std::min(1.0, band.shadow / 0.1) -
                     tuning().middleWeight * std::abs(centre - middle) / paperWidth + balance - 20.0 * printed;
    }
    std::stable_sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.score > b.score; });
    return bands;
}

// The band placed on the image's own columns: the widest run of blank columns in and around it,
// over the rows of the print.
GutterCandidate placeOnColumns(const GreyImage& grey, const Layout& layout, const Band& band, int factor)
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
    std::vector<float> all = strip.values;
    flattenColumns(strip, std::max(1.0f, percentile(std::move(all), 0.9)));
    const std::vector<std::uint8_t> print = printIn(strip);
    // A picture's inside has no strokes, but is no gutter.
    std::vector<bool> blank(strip.width);
    for (int x = 0; x < strip.width; ++x) {
        const std::size_t reducedColumn = std::min<std::size_t>((from + x) / factor, layout.columnPicture.size() - 1);
        int count = layout.columnPicture[reducedColumn];
        for (int y = 0; y < strip.height; ++y)
            count += layout.rowCounted[layout.printFrom + y] && print[static_cast<std::size_t>(y) * strip.width + x];
        blank[x] = count <= tuning().blankShare * std::max(1, layout.countedRows);
    }
    const double centre = (bandFrom + bandTo + 1) / 2.0 - from;
    const double halfBand = (bandTo - bandFrom + 1) / 2.0;
    double best = -std::numeric_limits<double>::max();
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
    const Layout layout = layoutOf(std::move(reduced));
    // The gutter is still looked for inside the frame its own reading of the print gives, which
    // the paper found as a region does not yet match on every kind of scan; the paper reported
    // is the region's.
    gutter.searched = {layout.x0 * factor, layout.y0 * rowScale, (layout.x1 - layout.x0 + 1) * factor,
                            (layout.y1 - layout.y0 + 1) * rowScale, 0, {}};
    gutter.paper = findPaperIn(grey, rowScale);
    const std::vector<Band> bands = bandsOf(layout);
    for (std::size_t i = 0; i < bands.size() && i < 3; ++i) {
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
    gutter.confidence = clamp01(std::min(best.blank && usualPlace ? 1.0 : 0.45, best.score) * lead);
    gutter.noGutter = !best.blank && best.shadow < 0.03;

    // One page: a sheet clearly taller than wide, or print across the whole middle of the paper.
    double leastPrinted = 1;
    for (int x = layout.x0 + paperWidth * 3 / 10; x <= layout.x0 + paperWidth * 7 / 10; ++x)
        leastPrinted = std::min(leastPrinted, static_cast<double>(layout.columnPrint[x]) / std::max(1, layout.countedRows));
    gutter.portraitSheet = gutter.searched.height > 1.15 * gutter.searched.width;
    // Print or a picture across every column of the middle, and nowhere a blank band: one
    // picture or one page of print. Frame lines of two pages can nearly touch at the fold, so
    // it takes print in a fifth of the rows of every column.
    const bool printAcross = leastPrinted >= 0.18 && !best.blank;
    gutter.onePage = gutter.portraitSheet || printAcross;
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
