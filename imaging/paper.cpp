#include "imaging/paper.h"
#include "imaging/levels.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <tuple>

namespace imaging {
namespace {

// About 200 cells across: a leaf's margin is still several cells wide, and a line of print is
// less than a few.
constexpr int kCellsAcross = 200;

// The share of a cell's pixels darker than its level: the paper between the strokes.
constexpr double kBetweenStrokes = 0.8;

// A step of level between cells two apart is the paper's edge when it is this many times the
// paper's own unevenness (the steps most cells in the middle of the image stay under), and at
// least kLeastStep levels: a white lid a few levels whiter than the paper steps that much, light
// falling off across a leaf or a cloth's folds much less. On the development set 4 to 8 times
// give nearly the same frames (33 to 34 of 39 overlapping by 0.9), 2 takes the edge of a block of
// print for the paper's (27).
constexpr float kOverUnevenness = 5;
constexpr float kLeastStep = 6;

// The middle cells of the border's own level are left out of the paper's seeds when they are at
// most this share of the middle; more, and the paper has the border's level.
constexpr double kBorderInMiddle = 0.8;

// The largest share of the paper's cells that may lie apart from the book's.
constexpr double kMostApart = 0.2;

// The most the border's levels (from the 5th to the 95th percentile) spread on a page around a
// photograph that is made, not scanned.
constexpr float kMadePageSpread = 2;

// A layer darker than this share of both the paper's and its surroundings' levels lies between
// them, not on the paper.
constexpr float kDarkerThanBoth = 0.6f;

// How sure a top or bottom edge stays with a layer of its own level beyond it, which may or may
// not be the book's: below the least sure edge that is cropped to.
constexpr double kLayerDoubt = 0.4;
// A layer is at least this share of the paper's height thick.
constexpr double kLayerThickness = 0.05;

// Lines along a side edge are looked for in the copy's columns taken about 1000 across, each
// averaged over this many of its rows: a stack of leaves' edges bends that profile by several
// levels a column, a cloth or black by less than one.
constexpr int kLinesAcross = 1000;
constexpr int kRowsAveraged = 16;
constexpr float kLinedBend = 2;

struct Span {
    int from = 0;
    int to = -1;
};

struct Cells {
    int width = 0;
    int height = 0;
    std::vector<float> values;
    float& at(int x, int y) { return values[static_cast<std::size_t>(y) * width + x]; }
    float at(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
};

// The brightest (or darkest) value in a square of side 2 r + 1 around each cell.
Cells extreme(const Cells& cells, int r, bool brightest)
{
    std::vector<float> work;
    const auto line = [&](const float* in, float* out, int count, std::ptrdiff_t stride) {
        if (brightest)
            slidingExtreme<std::greater<float>>(in, out, count, stride, r, std::numeric_limits<float>::lowest(), work);
        else
            slidingExtreme<std::less<float>>(in, out, count, stride, r, std::numeric_limits<float>::max(), work);
    };
    Cells across{cells.width, cells.height, std::vector<float>(cells.values.size())};
    for (int y = 0; y < cells.height; ++y)
        line(&cells.values[static_cast<std::size_t>(y) * cells.width], &across.values[static_cast<std::size_t>(y) * cells.width],
             cells.width, 1);
    Cells result{cells.width, cells.height, std::vector<float>(cells.values.size())};
    if (brightest)
        slidingExtremeDown<std::greater<float>>(across.values.data(), result.values.data(), cells.width, cells.height, r);
    else
        slidingExtremeDown<std::less<float>>(across.values.data(), result.values.data(), cells.width, cells.height, r);
    return result;
}

// Takes into `reached` every cell joined to those on `stack` (already taken) through neighbours
// across an edge that `enters` lets in.
template <class Enters>
void spreadFrom(std::vector<int>& stack, std::vector<std::uint8_t>& reached, int w, int h, Enters enters)
{
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int x = i % w, y = i / w;
        const int next[4] = {x > 0 ? i - 1 : -1, x + 1 < w ? i + 1 : -1, y > 0 ? i - w : -1, y + 1 < h ? i + w : -1};
        for (int j : next)
            if (j >= 0 && !reached[j] && enters(j)) {
                reached[j] = 1;
                stack.push_back(j);
            }
    }
}

} // namespace

PaperFrame findPaperIn(const GreyImage& grey, int rowScale)
{
    PaperFrame frame{0, 0, grey.width, grey.height * rowScale, 0, {}};
    // Cells about as tall as wide in the image.
    const int cellColumns = std::max(1, grey.width / kCellsAcross);
    const int cellRows = std::max(1, static_cast<int>(std::lround(static_cast<double>(cellColumns) / rowScale)));
    const int w = grey.width / cellColumns;
    const int h = grey.height / cellRows;
    if (w < 16 || h < 16)
        return frame;
    // Each cell's level is the paper's between the strokes inside it: a line of print is seldom
    // wider than a cell, so the brighter part of a cell is the paper beside it.
    Cells cells{w, h, std::vector<float>(static_cast<std::size_t>(w) * h)};
    LevelCounts inCell;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            inCell.clear();
            for (int j = y * cellRows; j < (y + 1) * cellRows; ++j)
                for (int i = x * cellColumns; i < (x + 1) * cellColumns; ++i)
                    inCell.add(grey.at(i, j));
            cells.at(x, y) = inCell.percentile(kBetweenStrokes);
        }
    // The print looked past: a closing leaves the paper's level where strokes were, and keeps
    // the paper's edges where they are.
    const int reach = std::max(2, w / 100);
    const Cells level = extreme(extreme(cells, reach, true), reach, false);

    // How sharply the level steps at each cell: the surroundings meet the paper at a step, while
    // light falling off across a leaf, or a cloth's folds, change it only gradually.
    Cells step{w, h, std::vector<float>(cells.values.size(), 0.0f)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            if (x > 0 && x + 1 < w)
                s = std::abs(level.at(x + 1, y) - level.at(x - 1, y));
            if (y > 0 && y + 1 < h)
                s = std::max(s, std::abs(level.at(x, y + 1) - level.at(x, y - 1)));
            step.at(x, y) = s;
        }

    // The paper and its surroundings grown at once, the paper from the middle half of the image
    // and the surroundings from its border, each cell taken by whichever reaches it over the
    // lower steps: they meet where the level steps most between them, so a ruler or a chart
    // lying apart in the cloth is the cloth's, and a picture or dense print on the paper is the
    // paper's.
    enum : std::uint8_t { Unknown, Paper, Around };
    std::vector<std::uint8_t> owner(cells.values.size(), Unknown);
    struct Front {
        float height;
        int order;
        int cell;
        bool operator>(const Front& other) const
        {
            return height != other.height ? height > other.height : order > other.order;
        }
    };
    std::priority_queue<Front, std::vector<Front>, std::greater<>> front;
    int order = 0;
    const auto inMiddle = [&](int x, int y) { return x >= w / 4 && x < w - w / 4 && y >= h / 4 && y < h - h / 4; };
    const auto onBorder = [&](int x, int y) { return x == 0 || y == 0 || x == w - 1 || y == h - 1; };
    std::vector<float> inner;
    for (int y = h / 4; y < h - h / 4; ++y)
        for (int x = w / 4; x < w - w / 4; ++x)
            inner.push_back(step.at(x, y));
    const float sharp = std::max(kLeastStep, kOverUnevenness * percentile(inner, 0.75));
    // The middle is the paper's, except what has the border's own level where that is only a
    // part of it: a picture of a spread placed on a larger white page (an archive's export) lies
    // in one part of the image, and the white around it reaches into the middle. Where nearly
    // all the middle has the border's level, the paper itself fills the frame.
    std::vector<float> borderLevels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (onBorder(x, y))
                borderLevels.push_back(level.at(x, y));
    const float borderLevel = percentile(borderLevels, 0.5);
    const auto ofBorder = [&](int x, int y) { return std::abs(level.at(x, y) - borderLevel) < sharp; };
    int middleCells = 0, middleOfBorder = 0;
    for (int y = h / 4; y < h - h / 4; ++y)
        for (int x = w / 4; x < w - w / 4; ++x) {
            ++middleCells;
            middleOfBorder += ofBorder(x, y);
        }
    // Such a page is made, not scanned: its white is one level all round, where paper filling
    // the frame varies along the border with its light and its print.
    const bool madePage = percentile(borderLevels, 0.95) - percentile(borderLevels, 0.05) <= kMadePageSpread;
    const bool borderInMiddle =
        madePage && middleOfBorder > 0 && middleOfBorder <= kBorderInMiddle * middleCells;
    const auto seed = [&](int x, int y, std::uint8_t who) {
        const int i = y * w + x;
        if (owner[i] != Unknown)
            return;
        owner[i] = who;
        front.push({step.values[i], order++, i});
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (onBorder(x, y))
                seed(x, y, Around);
    for (int y = h / 4; y < h - h / 4; ++y)
        for (int x = w / 4; x < w - w / 4; ++x)
            if (!borderInMiddle || !ofBorder(x, y))
                seed(x, y, Paper);
    while (!front.empty()) {
        const Front f = front.top();
        front.pop();
        const int x = f.cell % w, y = f.cell / w;
        const int next[4] = {x > 0 ? f.cell - 1 : -1, x + 1 < w ? f.cell + 1 : -1, y > 0 ? f.cell - w : -1,
                             y + 1 < h ? f.cell + w : -1};
        for (int j : next)
            if (j >= 0 && owner[j] == Unknown) {
                owner[j] = owner[f.cell];
                front.push({std::max(f.height, step.values[j]), order++, j});
            }
    }

    // What the paper took that is of the surroundings' level rather than its own is not paper: a
    // strip of cloth closed in between the book, a ruler and the labels on it. What the rest
    // encloses is paper again.
    std::vector<std::uint8_t> paperCell(owner.size(), 0);
    float darkLayer = 0;
    {
        std::vector<float> paperLevels, aroundLevels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (owner[y * w + x] == Around)
                    aroundLevels.push_back(level.at(x, y));
                else if (inMiddle(x, y))
                    paperLevels.push_back(level.at(x, y));
            }
        const float paperLevel = percentile(paperLevels, 0.5);
        const float aroundLevel = aroundLevels.empty() ? -1000 : percentile(aroundLevels, 0.5);
        if (borderInMiddle)
            darkLayer = kDarkerThanBoth * std::min(paperLevel, aroundLevel);
        // A strip of cloth is a small part of what the paper took. Where much of it is nearer the
        // surroundings' level, the paper itself is (paper filling the frame, the border's ring of
        // it taken as the surroundings, a picture darkening the middle's level), and stays.
        const auto ofAround = [&](float v) { return std::abs(v - paperLevel) > std::abs(v - aroundLevel); };
        std::size_t owned = 0, nearer = 0;
        for (std::size_t i = 0; i < owner.size(); ++i)
            if (owner[i] == Paper) {
                ++owned;
                nearer += ofAround(level.values[i]);
            }
        const bool stripsApart = nearer <= kMostApart * owned;
        std::vector<std::uint8_t> outside(owner.size(), 0);
        std::vector<int> stack;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = y * w + x;
                const float v = level.values[i];
                // In a photograph placed on a larger page, a layer much darker than both the
                // paper and the page around is the photograph's background, not paper, where it
                // reaches the surroundings; elsewhere such a layer may be the paper's own (a
                // mourning card's black border). Its cells are read before the closing, which
                // lightens a thin band.
                const bool beyond = cells.values[i] < darkLayer;
                paperCell[i] = owner[i] == Paper && !beyond && !(stripsApart && ofAround(v));
                if (onBorder(x, y) && !paperCell[i]) {
                    outside[i] = 1;
                    stack.push_back(i);
                }
            }
        spreadFrom(stack, outside, w, h, [&](int j) { return !paperCell[j]; });
        for (std::size_t i = 0; i < owner.size(); ++i)
            paperCell[i] = !outside[i];

        // The closing bridges a narrow strip of cloth between the paper and something as light
        // lying close beside it (a ruler a little below the book), which the cells themselves
        // still show. The paper is what joins the middle of the image over cells whose own
        // level is the paper's, and what that encloses; the rest, apart from it, is not the
        // book's.
        std::vector<std::uint8_t> joined(owner.size(), 0);
        const auto ownLevel = [&](int i) { return std::abs(cells.values[i] - aroundLevel) >= sharp; };
        for (int y = h / 4; y < h - h / 4; ++y)
            for (int x = w / 4; x < w - w / 4; ++x)
                if (const int i = y * w + x; paperCell[i] && ownLevel(i)) {
                    joined[i] = 1;
                    stack.push_back(i);
                }
        spreadFrom(stack, joined, w, h, [&](int j) { return paperCell[j] && ownLevel(j); });
        std::fill(outside.begin(), outside.end(), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (const int i = y * w + x; onBorder(x, y) && !joined[i]) {
                    outside[i] = 1;
                    stack.push_back(i);
                }
        spreadFrom(stack, outside, w, h, [&](int j) { return !joined[j]; });
        // Something lying apart is a small part of what the paper took; where much of it would
        // go, the paper has the surroundings' level itself (paper filling the frame, its light
        // falling off to the border) and stays as it is.
        std::size_t before = 0, after = 0;
        for (std::size_t i = 0; i < owner.size(); ++i) {
            before += paperCell[i] != 0;
            after += paperCell[i] && !outside[i];
        }
        if (after >= (1 - kMostApart) * before)
            for (std::size_t i = 0; i < owner.size(); ++i)
                paperCell[i] = paperCell[i] && !outside[i];
    }
    const auto isPaper = [&](int x, int y) { return paperCell[static_cast<std::size_t>(y) * w + x] != 0; };

    // The rows and then the columns that are mostly paper: a leaf's rounded corner or a ragged
    // edge is in, a tongue of paper reaching into the cloth is not.
    const auto mostly = [](const std::vector<int>& counts) {
        std::vector<float> held;
        for (int count : counts)
            if (count > 0)
                held.push_back(static_cast<float>(count));
        std::pair<int, int> span{0, -1};
        if (held.empty())
            return span;
        const float full = percentile(held, 0.8);
        for (int i = 0; i < static_cast<int>(counts.size()); ++i)
            if (counts[i] >= 0.5f * full) {
                span.first = span.second < 0 ? i : span.first;
                span.second = i;
            }
        return span;
    };
    std::vector<int> rowCount(h, 0), columnCount(w, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rowCount[y] += isPaper(x, y);
            columnCount[x] += isPaper(x, y);
        }
    // Plain variables, not a structured binding: the lambdas below capture them, which Clang 14
    // does not allow of a binding.
    int y0 = 0, y1 = 0;
    std::tie(y0, y1) = mostly(rowCount);
    std::fill(columnCount.begin(), columnCount.end(), 0);
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < w; ++x)
            columnCount[x] += isPaper(x, y);
    int x0 = 0, x1 = 0;
    std::tie(x0, x1) = mostly(columnCount);
    if (y1 - y0 < 3 || x1 - x0 < 3)
        return frame;

    // Where paper reaches into a part the surroundings took without a step between them (light
    // falling off towards the image's edge, a leaf filling the frame), the edge moves outward to
    // the first real step, or to the image's border. A real step is one well above the paper's
    // own unevenness, so that a white lid a few levels whiter than the paper still counts.
    // The share of a line across the frame where the level steps sharply, and how it steps at
    // its middle: the median of the steps over the line, each the largest within a cell of it.
    const auto stepsAlong = [&](bool vertical, int at, int from, int to) {
        std::vector<float> steps;
        for (int k = from; k <= to; ++k) {
            float s = 0;
            for (int d = -1; d <= 1; ++d) {
                const int i = at + d;
                if (i >= 0 && i < (vertical ? w : h))
                    s = std::max(s, vertical ? step.at(i, k) : step.at(k, i));
            }
            steps.push_back(s);
        }
        return steps;
    };
    const auto stepsAt = [&](bool vertical, int at, int from, int to) {
        return percentile(stepsAlong(vertical, at, from, to), 0.5);
    };
    const auto outwards = [&](int at, int direction, int limit, bool vertical, int from, int to) {
        for (; at != limit; at += direction)
            if (stepsAt(vertical, at, from, to) >= sharp)
                return at;
        return limit;
    };
    x0 = outwards(x0, -1, 0, true, y0, y1);
    x1 = outwards(x1, 1, w - 1, true, y0, y1);
    y0 = outwards(y0, -1, 0, false, x0, x1);
    y1 = outwards(y1, 1, h - 1, false, x0, x1);

    // The edges of the leaves stacked beside a thick book are paper seen edge on, darker than
    // the leaf and apart from it by a sharp step: fine lines along the page's edge, which a
    // cloth, a table, black or a lid does not show once its rows are averaged. Such a band
    // beside a side edge is the book's.
    const int bin = std::max(1, grey.width / kLinesAcross);
    const auto lined = [&](int cellX) {
        const int from = cellX * cellColumns, to = std::min(grey.width, (cellX + 1) * cellColumns);
        const int bins = (to - from) / bin;
        if (bins < 3)
            return false;
        double energy = 0;
        int chunks = 0;
        std::vector<float> profile(bins);
        for (int top = y0 * cellRows; top + kRowsAveraged <= (y1 + 1) * cellRows; top += kRowsAveraged) {
            for (int b = 0; b < bins; ++b) {
                int sum = 0;
                for (int j = top; j < top + kRowsAveraged; ++j)
                    for (int i = from + b * bin; i < from + (b + 1) * bin; ++i)
                        sum += grey.at(i, j);
                profile[b] = static_cast<float>(sum) / (kRowsAveraged * bin);
            }
            double bend = 0;
            for (int b = 1; b + 1 < bins; ++b)
                bend += std::abs(profile[b - 1] - 2 * profile[b] + profile[b + 1]);
            energy += bend / (bins - 2);
            ++chunks;
        }
        return chunks > 0 && energy / chunks >= kLinedBend;
    };
    // Paper seen edge on is not as dark as the black around a photograph.
    const auto darkColumn = [&](int cellX) {
        std::vector<float> values;
        for (int y = y0; y <= y1; ++y)
            values.push_back(cells.at(cellX, y));
        return percentile(values, 0.5) < darkLayer;
    };
    const auto stacked = [&](int edge, int direction, int limit) {
        // The column of cells just outside the edge may hold the step itself, part paper and
        // part stack, and show no lines: the stack is looked for past it too.
        int at = edge;
        for (int i = edge + direction; i != limit + direction && !darkColumn(i); i += direction) {
            if (lined(i))
                at = i;
            else if (i != edge + direction)
                break;
        }
        // A stack running into the image's last column reaches its border.
        if (std::abs(limit - at) <= 1)
            return limit;
        return std::abs(at - edge) >= 2 ? at : edge;
    };
    if (x0 > 0)
        x0 = stacked(x0, -1, 0);
    if (x1 < w - 1)
        x1 = stacked(x1, 1, w - 1);

    // How sure each edge is: inside the image, the share of its length along which the level
    // steps sharply; on the image's border, the share along which the paper is not seen ending
    // in the last few cells before it: no sharp step there, or the level at the border still
    // the level inside them (a printed frame line between them steps down and up again).
    const int band = std::max(2, std::min(w, h) / 30);
    const auto sureEdge = [&](int at, int border, int direction, bool vertical, int from, int to) {
        if (at != border) {
            const auto steps = stepsAlong(vertical, at, from, to);
            return static_cast<double>(std::count_if(steps.begin(), steps.end(),
                                                     [&](float s) { return s >= sharp; })) /
                   steps.size();
        }
        std::vector<bool> ends(to - from + 1, false);
        for (int i = border; i != border - direction * band; i -= direction) {
            const auto steps = stepsAlong(vertical, i, from, to);
            for (std::size_t k = 0; k < steps.size(); ++k)
                ends[k] = ends[k] || steps[k] >= sharp;
        }
        const int inside = border - direction * band;
        for (int k = from; k <= to; ++k) {
            const float out = vertical ? level.at(border, k) : level.at(k, border);
            const float in = vertical ? level.at(inside, k) : level.at(k, inside);
            ends[k - from] = ends[k - from] && std::abs(out - in) >= sharp;
        }
        return static_cast<double>(std::count(ends.begin(), ends.end(), false)) / ends.size();
    };
    frame.edges.left = sureEdge(x0, 0, -1, true, y0, y1);
    frame.edges.right = sureEdge(x1, w - 1, 1, true, y0, y1);
    frame.edges.top = sureEdge(y0, 0, -1, false, x0, x1);
    frame.edges.bottom = sureEdge(y1, h - 1, 1, false, x0, x1);

    // Beyond the top or bottom edge, a layer of its own level between the paper and the rest of
    // the surroundings may be the book's (its leaves' edges stacked above them, a red or gilt
    // top edge) or not (its board, a shadow): the rows of the copy are too coarse to show the
    // leaves' lines, so such an edge is in doubt. A layer is of its own level when the rows at
    // the image's border and the surroundings beside the paper (where there are any) differ
    // from it by a sharp step.
    const auto cellsRowLevel = [&](int y, int from, int to) {
        std::vector<float> values;
        for (int x = from; x <= to; ++x)
            values.push_back(cells.at(x, y));
        return percentile(values, 0.5);
    };
    std::vector<float> besideLevels;
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < w; ++x)
            if (x < x0 || x > x1)
                besideLevels.push_back(cells.at(x, y));
    const int thick = std::max(2, static_cast<int>(std::lround(kLayerThickness * (y1 - y0 + 1))));
    const auto layered = [&](int edge, int direction, int border) {
        // Past the step, which the closing may have moved by its reach.
        const int layer = edge + (reach + 1) * direction;
        if ((border - (layer + thick * direction)) * direction <= 0)
            return false;
        const float own = cellsRowLevel(layer, x0, x1);
        // A layer, not a shadow fading away from the edge.
        for (int k = 1; k <= thick; ++k)
            if (std::abs(cellsRowLevel(layer + k * direction, x0, x1) - own) >= sharp)
                return false;
        return std::abs(cellsRowLevel(border, x0, x1) - own) >= sharp &&
               (besideLevels.empty() || std::abs(percentile(besideLevels, 0.5) - own) >= sharp);
    };
    if (layered(y0, -1, 0))
        frame.edges.top *= kLayerDoubt;
    if (layered(y1, 1, h - 1))
        frame.edges.bottom *= kLayerDoubt;
    frame.confidence = std::min({frame.edges.left, frame.edges.right, frame.edges.top, frame.edges.bottom});
    const Span columns{x0, x1}, rows{y0, y1};

    // Each edge placed on the copy's own columns and rows: where the paper's level (the
    // brighter part of a line across the frame, past the print) is first the paper's.
    const int gx0 = columns.from * cellColumns, gx1 = (columns.to + 1) * cellColumns - 1;
    const int gy0 = rows.from * cellRows, gy1 = (rows.to + 1) * cellRows - 1;
    const auto columnLevel = [&](int x) {
        std::vector<float> values;
        for (int y = gy0; y <= gy1; y += std::max(1, (gy1 - gy0) / 200))
            values.push_back(grey.at(x, y));
        return percentile(values, 0.7);
    };
    const auto rowLevel = [&](int y) {
        std::vector<float> values;
        for (int x = gx0; x <= gx1; x += std::max(1, (gx1 - gx0) / 400))
            values.push_back(grey.at(x, y));
        return percentile(values, 0.7);
    };
    // From `outer` towards `inner`, the first line nearer the paper's level at `inner` than the
    // surroundings' at `outer`, and not of a dark layer between them. Where the lines before
    // the region's `edge` hold something on the other side of the paper's level than `outer`
    // (cloth between the paper and a ruler lighter than it), the search starts there.
    const auto edgeBetween = [darkLayer](int outer, int inner, int edge, const auto& levelAt) {
        const float in = levelAt(inner);
        float out = levelAt(outer);
        const int direction = inner > outer ? 1 : -1;
        int start = outer;
        for (int i = outer; i != edge; i += direction)
            if (const float v = levelAt(i); (v - in) * (out - in) < 0 && std::abs(v - in) > std::abs(levelAt(start) - in))
                start = i;
        if (start != outer) {
            out = levelAt(start);
            outer = start;
        }
        for (int i = outer; i != inner; i += direction) {
            const float v = levelAt(i);
            if (std::abs(v - in) < std::abs(v - out) && (darkLayer == 0 || v >= kDarkerThanBoth * std::min(in, out)))
                return i;
        }
        return inner;
    };
    const int slack = (reach + 1) * cellColumns;
    const int rowSlack = (reach + 1) * cellRows;
    int left = gx0, right = gx1, top = gy0, bottom = gy1;
    if (gx0 - slack >= 0)
        left = edgeBetween(gx0 - slack, std::min(gx1, gx0 + slack), gx0, columnLevel);
    if (gx1 + slack < grey.width)
        right = edgeBetween(gx1 + slack, std::max(gx0, gx1 - slack), gx1, columnLevel);
    if (gy0 - rowSlack >= 0)
        top = edgeBetween(gy0 - rowSlack, std::min(gy1, gy0 + rowSlack), gy0, rowLevel);
    if (gy1 + rowSlack < grey.height)
        bottom = edgeBetween(gy1 + rowSlack, std::max(gy0, gy1 - rowSlack), gy1, rowLevel);
    if (right <= left || bottom <= top)
        return PaperFrame{0, 0, grey.width, grey.height * rowScale, 0, {}};
    // The columns and rows of the image's border belong to the paper reaching it.
    if (columns.from == 0)
        left = 0;
    if (columns.to == w - 1)
        right = grey.width - 1;
    if (rows.from == 0)
        top = 0;
    if (rows.to == h - 1)
        bottom = grey.height - 1;
    frame.x = left;
    frame.width = right - left + 1;
    frame.y = top * rowScale;
    frame.height = (bottom - top + 1) * rowScale;
    return frame;
}

} // namespace imaging
