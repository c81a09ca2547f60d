#include "imaging/paper.h"
#include "imaging/levels.h"

#include <algorithm>
#include <cmath>

namespace imaging {
namespace {

// About 200 cells across: a leaf's margin is still several cells wide, and a line of print is
// less than a few.
constexpr int kCellsAcross = 200;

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
    const auto pick = [brightest](float a, float b) { return brightest ? std::max(a, b) : std::min(a, b); };
    Cells across = cells;
    for (int y = 0; y < cells.height; ++y)
        for (int x = 0; x < cells.width; ++x) {
            float value = cells.at(x, y);
            for (int i = std::max(0, x - r); i <= std::min(cells.width - 1, x + r); ++i)
                value = pick(value, cells.at(i, y));
            across.at(x, y) = value;
        }
    Cells result = across;
    for (int y = 0; y < cells.height; ++y)
        for (int x = 0; x < cells.width; ++x) {
            float value = across.at(x, y);
            for (int j = std::max(0, y - r); j <= std::min(cells.height - 1, y + r); ++j)
                value = pick(value, across.at(x, j));
            result.at(x, y) = value;
        }
    return result;
}

struct Span {
    int from = 0;
    int to = -1;
    int length() const { return to - from + 1; }
};

// The entries that reach half of what the fuller entries hold: a leaf's rounded corner or a
// ragged edge is in, a ruler or a label touching the paper at one place is not.
Span mostlyFilled(const std::vector<int>& counts, int gap)
{
    std::vector<float> held;
    for (int count : counts)
        if (count > 0)
            held.push_back(static_cast<float>(count));
    Span span;
    if (held.empty())
        return span;
    const float full = percentile(held, 0.8);
    // The longest run of such entries, parted by no more than `gap` others.
    Span run;
    int lastFilled = -100;
    for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
        if (counts[i] < 0.5f * full)
            continue;
        if (i - lastFilled > gap + 1)
            run = {i, i};
        run.to = i;
        lastFilled = i;
        if (run.length() > span.length())
            span = run;
    }
    return span;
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
    Cells cells{w, h, std::vector<float>(static_cast<std::size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int j = y * cellRows; j < (y + 1) * cellRows; ++j)
                for (int i = x * cellColumns; i < (x + 1) * cellColumns; ++i)
                    sum += grey.at(i, j);
            cells.at(x, y) = static_cast<float>(sum) / (cellRows * cellColumns);
        }
    // The print looked past: a closing leaves the paper's level where strokes were, and keeps
    // the paper's edges where they are.
    const int reach = std::max(2, w / 100);
    const Cells level = extreme(extreme(cells, reach, true), reach, false);

    // The paper's level: where print lies on it (cells much darker than the paper the closing
    // finds beside them), which a cloth, a table, a blurred background or a picture's inside
    // seldom shows; failing that, the middle of the image.
    std::vector<float> beside;
    for (std::size_t i = 0; i < cells.values.size(); ++i)
        if (level.values[i] - cells.values[i] > std::max(12.0f, 0.12f * level.values[i]))
            beside.push_back(level.values[i]);
    std::vector<float> middle;
    for (int y = h / 4; y < h - h / 4; ++y)
        for (int x = w / 4; x < w - w / 4; ++x)
            middle.push_back(level.at(x, y));
    const float paper = std::max(1.0f, beside.size() * 100 >= cells.values.size() ? percentile(beside, 0.5)
                                                                                  : percentile(middle, 0.6));
    // The paper: cells within half the step from the paper's level to what lies along the image's
    // border. A border that is mostly paper itself tells nothing, and the paper's own unevenness
    // is then allowed for.
    std::vector<float> border;
    const int ring = std::max(1, std::min(w, h) / 50);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x < ring || y < ring || x >= w - ring || y >= h - ring)
                border.push_back(std::abs(level.at(x, y) - paper));
    const float tolerance = std::clamp(percentile(border, 0.5) / 2, 0.06f * paper, 0.25f * paper);
    std::vector<std::uint8_t> isPaper(cells.values.size());
    for (std::size_t i = 0; i < isPaper.size(); ++i)
        isPaper[i] = std::abs(level.values[i] - paper) <= tolerance;
    std::vector<int> region(isPaper.size(), -1);
    std::vector<int> stack;
    // What the paper encloses is on it: print too dark for the closing to look past, a picture,
    // a stain. The surroundings reach the image's border.
    {
        std::vector<std::uint8_t> outside(isPaper.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && !isPaper[y * w + x]) {
                    outside[y * w + x] = 1;
                    stack.push_back(y * w + x);
                }
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            const int next[4] = {x > 0 ? i - 1 : -1, x + 1 < w ? i + 1 : -1, y > 0 ? i - w : -1, y + 1 < h ? i + w : -1};
            for (int j : next)
                if (j >= 0 && !isPaper[j] && !outside[j]) {
                    outside[j] = 1;
                    stack.push_back(j);
                }
        }
        for (std::size_t i = 0; i < isPaper.size(); ++i)
            isPaper[i] = !outside[i];
    }

    // Regions of paper, four-connected.
    struct Region {
        int area = 0;
        int x0, x1, y0, y1;
        bool central = false;
    };
    std::vector<Region> regions;
    for (int start = 0; start < w * h; ++start) {
        if (!isPaper[start] || region[start] >= 0)
            continue;
        const int id = static_cast<int>(regions.size());
        Region r{0, w, -1, h, -1, false};
        region[start] = id;
        stack.push_back(start);
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            ++r.area;
            r.x0 = std::min(r.x0, x);
            r.x1 = std::max(r.x1, x);
            r.y0 = std::min(r.y0, y);
            r.y1 = std::max(r.y1, y);
            r.central = r.central || (x >= w / 4 && x < w - w / 4 && y >= h / 4 && y < h - h / 4);
            const int next[4] = {x > 0 ? i - 1 : -1, x + 1 < w ? i + 1 : -1, y > 0 ? i - w : -1, y + 1 < h ? i + w : -1};
            for (int j : next)
                if (j >= 0 && isPaper[j] && region[j] < 0) {
                    region[j] = id;
                    stack.push_back(j);
                }
        }
        regions.push_back(r);
    }
    int book = -1;
    for (int id = 0; id < static_cast<int>(regions.size()); ++id)
        if (regions[id].central && (book < 0 || regions[id].area > regions[book].area))
            book = id;
    if (book < 0 || regions[book].area < w * h / 20)
        return frame;
    // A fold's deep shadow can part the two leaves: a large region beside the book's over most
    // of its rows is the other leaf.
    std::vector<bool> taken(regions.size(), false);
    taken[book] = true;
    const Region& main = regions[book];
    for (int id = 0; id < static_cast<int>(regions.size()); ++id) {
        const Region& r = regions[id];
        if (id == book || r.area * 5 < main.area)
            continue;
        const int shared = std::min(r.y1, main.y1) - std::max(r.y0, main.y0) + 1;
        const int gap = std::max(r.x0 - main.x1, main.x0 - r.x1);
        taken[id] = shared * 10 >= 6 * std::min(r.y1 - r.y0 + 1, main.y1 - main.y0 + 1) && gap <= w / 10;
    }
    const auto inBook = [&](int x, int y) {
        const int id = region[static_cast<std::size_t>(y) * w + x];
        return id >= 0 && taken[id];
    };
    std::vector<int> rowCount(h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rowCount[y] += inBook(x, y);
    // A label or a ruler below the book is parted from it by a few rows that are not paper; the
    // fold's shadow may part the leaves by many columns.
    const Span rows = mostlyFilled(rowCount, 2);
    std::vector<int> columnCount(w, 0);
    for (int y = rows.from; y <= rows.to; ++y)
        for (int x = 0; x < w; ++x)
            columnCount[x] += inBook(x, y);
    const Span columns = mostlyFilled(columnCount, w / 4);
    if (rows.length() < 4 || columns.length() < 4)
        return frame;

    // How sure each edge is: paper just inside it, and not paper a little outside it.
    const int outward = std::max(2, reach);
    const auto sureAlong = [&](bool vertical, int inside, int outside, const Span& along) {
        int sure = 0;
        for (int k = along.from; k <= along.to; ++k) {
            const bool in = vertical ? inBook(inside, k) : inBook(k, inside);
            const bool outOfImage = outside < 0 || outside >= (vertical ? w : h);
            const bool out = outOfImage || !(vertical ? isPaper[static_cast<std::size_t>(k) * w + outside]
                                                      : isPaper[static_cast<std::size_t>(outside) * w + k]);
            sure += in && out;
        }
        return static_cast<double>(sure) / along.length();
    };
    frame.edges.left = sureAlong(true, columns.from, columns.from - outward, rows);
    frame.edges.right = sureAlong(true, columns.to, columns.to + outward, rows);
    frame.edges.top = sureAlong(false, rows.from, rows.from - outward, columns);
    frame.edges.bottom = sureAlong(false, rows.to, rows.to + outward, columns);
    frame.confidence = std::min({frame.edges.left, frame.edges.right, frame.edges.top, frame.edges.bottom});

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
    // surroundings' at `outer`.
    const auto edgeBetween = [](int outer, int inner, const auto& levelAt) {
        const float out = levelAt(outer), in = levelAt(inner);
        const int direction = inner > outer ? 1 : -1;
        for (int i = outer; i != inner; i += direction)
            if (std::abs(levelAt(i) - in) < std::abs(levelAt(i) - out))
                return i;
        return inner;
    };
    const int slack = (reach + 1) * cellColumns;
    const int rowSlack = (reach + 1) * cellRows;
    int left = gx0, right = gx1, top = gy0, bottom = gy1;
    if (gx0 - slack >= 0)
        left = edgeBetween(gx0 - slack, std::min(gx1, gx0 + slack), columnLevel);
    if (gx1 + slack < grey.width)
        right = edgeBetween(gx1 + slack, std::max(gx0, gx1 - slack), columnLevel);
    if (gy0 - rowSlack >= 0)
        top = edgeBetween(gy0 - rowSlack, std::min(gy1, gy0 + rowSlack), rowLevel);
    if (gy1 + rowSlack < grey.height)
        bottom = edgeBetween(gy1 + rowSlack, std::max(gy0, gy1 - rowSlack), rowLevel);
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
