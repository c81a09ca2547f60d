#include "imaging/gutter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace imaging {
namespace {

constexpr double kSearchFrom = 0.28;
constexpr double kSearchTo = 0.72;

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

// The value below which `share` of the values lie.
int percentile(std::vector<int> values, double share)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(share * (values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The brightest value in a box of (2 rx + 1) x (2 ry + 1) pixels around each one: the paper
// beside a stroke, wherever the stroke is narrower than the box.
std::vector<int> localPaper(const GreyImage& grey, int rx, int ry)
{
    const int w = grey.width;
    const int h = grey.height;
    std::vector<int> across(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int brightest = 0;
            for (int i = std::max(0, x - rx); i <= std::min(w - 1, x + rx); ++i)
                brightest = std::max<int>(brightest, grey.at(i, y));
            across[static_cast<std::size_t>(y) * w + x] = brightest;
        }
    std::vector<int> paper(across.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int brightest = 0;
            for (int j = std::max(0, y - ry); j <= std::min(h - 1, y + ry); ++j)
                brightest = std::max(brightest, across[static_cast<std::size_t>(j) * w + x]);
            paper[static_cast<std::size_t>(y) * w + x] = brightest;
        }
    return paper;
}

// A run of columns that no printed content crosses, and how much it looks like the gutter.
struct Band {
    int from = 0; // first and last blank column, reduced
    int to = 0;
    int fold = 0;        // its darkest column
    double shadow = 0;   // how much darker its darkest column is than the page, 0 to 1
    double score = 0;
    bool holdsMiddle = false;
    int width() const { return to - from + 1; }
};

} // namespace

Gutter findGutterIn(const GreyImage& grey, int fullWidth)
{
    const int w = grey.width;
    const int h = grey.height;
    Gutter unsure;
    unsure.column = fullWidth / 2;
    if (w < 24 || h < 8 || fullWidth < 2)
        return unsure;

    const int searchFrom = static_cast<int>(kSearchFrom * w);
    const int searchTo = static_cast<int>(std::ceil(kSearchTo * w)) - 1;

    // The paper's brightness, from the middle of the image where the pages are.
    std::vector<int> middle;
    for (int y = h / 10; y < h - h / 10; ++y)
        for (int x = w / 10; x < w - w / 10; ++x)
            middle.push_back(grey.at(x, y));
    const int paper = percentile(middle, 0.9);
    if (paper < 60)
        return unsure;

    // The paper's own level in each column: the brightest tenth of it, which the margins above
    // and below the text give even under vertical lines of text. A fold's shadow darkens whole
    // columns; dividing it out leaves the print on even paper.
    std::vector<int> paperLevel(w);
    for (int x = 0; x < w; ++x) {
        std::vector<int> column(h);
        for (int y = 0; y < h; ++y)
            column[y] = grey.at(x, y);
        paperLevel[x] = std::max(1, percentile(std::move(column), 0.9));
    }
    GreyImage flat = grey;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (paperLevel[x] >= paper * 35 / 100 && paperLevel[x] < paper)
                flat.pixels[static_cast<std::size_t>(y) * w + x] =
                    static_cast<std::uint8_t>(std::min(255, grey.at(x, y) * paper / paperLevel[x]));

    // Content: a pixel clearly darker than the paper right beside it (text, lines, the edges of
    // pictures), or clearly darker than most of its own column (the inside of a picture).
    // Inside a shadow the paper beside a pixel is looked for above and below it only: across
    // the shadow, what is left of its slope would pass for print.
    const std::vector<int> besidePaper = localPaper(flat, 2, 1);
    const std::vector<int> abovePaper = localPaper(flat, 0, 3);
    std::vector<int> columnLevel(w);
    for (int x = 0; x < w; ++x) {
        std::vector<int> column(h);
        for (int y = 0; y < h; ++y)
            column[y] = flat.at(x, y);
        columnLevel[x] = percentile(std::move(column), 0.75);
    }
    const int strokeContrast = std::max(10, paper * 8 / 100);
    const int pictureContrast = std::max(24, paper / 5);
    std::vector<std::uint8_t> content(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int value = flat.at(x, y);
            const std::size_t at = static_cast<std::size_t>(y) * w + x;
            const bool shadowed = paperLevel[x] < paper * 9 / 10;
            content[at] = (shadowed ? abovePaper[at] : besidePaper[at]) - value > strokeContrast ||
                          columnLevel[x] - value > pictureContrast;
        }

    // Rows outside the pages (the scanner's lid, the table under a camera) and rows that
    // something crosses from side to side (a ruler, a cradle bar, a picture across both pages)
    // say nothing about where the pages meet.
    std::vector<int> rows;
    std::vector<bool> crossed(h);
    std::vector<bool> outside(h);
    const int searchWidth = searchTo - searchFrom + 1;
    for (int y = 0; y < h; ++y) {
        int inked = 0;
        std::vector<int> values;
        for (int x = searchFrom; x <= searchTo; ++x) {
            inked += content[static_cast<std::size_t>(y) * w + x];
            values.push_back(flat.at(x, y));
        }
        const int level = percentile(std::move(values), 0.5);
        outside[y] = level < paper / 2;
        // Mostly darker than paper: the surroundings above or below the book, or a picture.
        crossed[y] = inked >= searchWidth * 85 / 100 || level < paper * 8 / 10;
    }
    // A picture or a bar crosses in a run of rows; lines of text cross one at a time. Where most
    // of the page's rows are crossed line by line, it is the text of one page that crosses the
    // middle: those rows are the evidence, not something to look past.
    const int tallCrossing = std::max(4, h / 15);
    std::vector<bool> tall(h, false);
    std::vector<bool> aroundPages(h, false);
    for (int y = 0; y < h;) {
        int end = y;
        while (end < h && crossed[end])
            ++end;
        if (end - y >= tallCrossing)
            std::fill(tall.begin() + y, tall.begin() + end, true);
        // What runs from the image's top or bottom edge is around the book, not on its pages.
        if (y == 0 || end == h)
            std::fill(aroundPages.begin() + y, aroundPages.begin() + end, true);
        y = end + 1;
    }
    const auto pageRows = std::count(outside.begin(), outside.end(), false);
    int crossedLines = 0;
    for (int y = 0; y < h; ++y)
        crossedLines += crossed[y] && !tall[y] && !outside[y];
    if (crossedLines * 2 > pageRows)
        crossed = tall;
    // The edges of what crosses blur into the rows beside it at this scale.
    for (int y = 0; y < h; ++y) {
        bool near = outside[y];
        for (int j = std::max(0, y - 2); j <= std::min(h - 1, y + 2); ++j)
            near = near || crossed[j];
        if (!near)
            rows.push_back(y);
    }
    if (static_cast<int>(rows.size()) < h / 4) {
        rows.clear();
        for (int y = 0; y < h; ++y)
            rows.push_back(y);
    }

    // For each column, the share of the page's rows with content, and its darkness.
    std::vector<double> inked(w);
    std::vector<double> darkness(w);
    for (int x = 0; x < w; ++x) {
        int count = 0;
        for (int y : rows)
            count += content[static_cast<std::size_t>(y) * w + x];
        inked[x] = static_cast<double>(count) / rows.size();
        darkness[x] = std::max(0.0, static_cast<double>(paper - paperLevel[x]) / paper);
    }
    std::vector<double> shade(w);
    for (int x = 0; x < w; ++x)
        shade[x] = (darkness[std::max(0, x - 1)] + darkness[x] + darkness[std::min(w - 1, x + 1)]) / 3;
    std::vector<double> searchShade(shade.begin() + searchFrom, shade.begin() + searchTo + 1);
    std::nth_element(searchShade.begin(), searchShade.begin() + searchShade.size() / 2, searchShade.end());
    const double pageShade = searchShade[searchShade.size() / 2];

    // Blank: no more content than the emptiest column has, which a ruler or a label under the
    // pages raises for every column alike.
    const double emptiest = *std::min_element(inked.begin() + searchFrom, inked.begin() + searchTo + 1);
    const double blankLimit = std::min(0.1, std::max(0.04, 1.5 * emptiest + 0.03));

    // The fold itself shows as a dark band down the whole page, narrow in a tight binding, and
    // would split the blank gutter in two. A printed rule is as dark but one or two columns
    // wide at this scale with plain paper beside it; a wider band is the fold's shadow. A few
    // marks at the very top of the shadow, where the pages curve away, are the fold's too.
    const int widestFold = std::max(3, w * 6 / 100);
    for (int x = searchFrom; x <= searchTo; ++x) {
        if (inked[x] <= blankLimit || inked[x - 1] > blankLimit)
            continue;
        int end = x;
        bool solid = true;
        bool faint = true;
        double darkest = 0;
        while (end <= searchTo && end - x <= widestFold && inked[end] > blankLimit) {
            solid = solid && inked[end] >= 0.6;
            faint = faint && inked[end] <= 0.15;
            darkest = std::max(darkest, shade[end]);
            ++end;
        }
        for (int i = std::max(0, x - 3); i <= std::min(w - 1, end + 2); ++i)
            darkest = std::max(darkest, shade[i]);
        if (end > searchTo || inked[end] > blankLimit || end - x > widestFold ||
            darkest < pageShade + 0.08) {
            x = end;
            continue;
        }
        const bool shadowed = shade[std::max(0, x - 2)] > pageShade + 0.02 &&
                              shade[std::min(w - 1, end + 1)] > pageShade + 0.02;
        const bool topOfShadow = darkest > std::max(shade[x - 1], shade[end]);
        if ((solid && (end - x >= 3 || shadowed)) || (faint && topOfShadow) || (end - x <= 3 && shadowed))
            for (int i = x; i < end; ++i)
                inked[i] = 0;
        x = end;
    }

    // What lies around the pages (the table, the lid) reaches the image's edge; a fold's shadow
    // can be as dark but has paper on both sides.
    // A column of the surroundings is dark, or at least darker than paper in most of its rows,
    // where even a column of text is paper between its lines.
    std::vector<bool> notPaper(w);
    for (int x = 0; x < w; ++x) {
        std::vector<int> column(h);
        for (int y = 0; y < h; ++y)
            column[y] = grey.at(x, y);
        notPaper[x] = paperLevel[x] < paper * 6 / 10 || percentile(std::move(column), 0.5) < paper * 85 / 100;
    }
    std::vector<bool> background(w, false);
    for (int x = 0; x < w && notPaper[x]; ++x)
        background[x] = true;
    for (int x = w - 1; x >= 0 && notPaper[x]; --x)
        background[x] = true;
    // Whether most columns of [from, to] are background.
    const int reach = std::max(3, w * 6 / 100);
    auto offPaper = [&](int from, int to) {
        int count = 0;
        int off = 0;
        for (int x = std::max(0, from); x <= std::min(w - 1, to); ++x, ++count)
            off += background[x];
        return count > 0 && off * 2 > count;
    };

    // Where the printed matter of the pages begins and ends, for how evenly a cut divides it.
    int contentFrom = -1;
    int contentTo = -1;
    for (int x = 0; x < w; ++x)
        if (inked[x] > 0.03 && !background[x]) {
            if (contentFrom < 0)
                contentFrom = x;
            contentTo = x;
        }

    std::vector<Band> bands;
    for (int x = 0; x < w;) {
        if (inked[x] > blankLimit) {
            ++x;
            continue;
        }
        Band band;
        band.from = x;
        while (x < w && inked[x] <= blankLimit)
            ++x;
        band.to = x - 1;
        if (band.to < searchFrom || band.from > searchTo || band.width() < 2)
            continue;
        // A band that runs to the image's edge is the margin outside the content, not a gutter
        // between two pages; only its part near the middle can hold a fold.
        const bool open = band.from <= contentFrom || band.to >= contentTo || contentFrom < 0;
        // Nor is a margin that ends at the paper's edge, with the table or the scanner's lid
        // beyond it: a page photographed on its own shows one on either side.
        if (offPaper(band.from, band.to) || offPaper(band.from - reach, band.from - 1) ||
            offPaper(band.to + 1, band.to + reach))
            continue;
        const int lookFrom = std::max(band.from, searchFrom);
        const int lookTo = std::min(band.to, searchTo);
        band.fold = lookFrom;
        for (int i = lookFrom; i <= lookTo; ++i)
            if (shade[i] > shade[band.fold])
                band.fold = i;
        band.shadow = std::max(0.0, shade[band.fold] - pageShade);
        band.holdsMiddle = band.from <= w / 2 && w / 2 <= band.to;

        const int usefulWidth = open ? lookTo - lookFrom + 1 : band.width();
        const double widthScore = std::min(1.0, usefulWidth / (0.045 * w));
        const double shadowScore = std::min(1.0, band.shadow / 0.12);
        const double centre = (band.from + band.to + 1) / 2.0;
        const double centreScore = 1 - std::min(1.0, std::abs(centre - w / 2.0) / (0.2 * w));
        // The two pages of a book are set alike: the printed width on either side of the real
        // gutter is about the same, where a gap between two columns of one page leaves a quarter
        // on one side and three on the other.
        double balance = 0;
        if (!open) {
            const double left = band.from - contentFrom;
            const double right = contentTo - band.to;
            balance = clamp01(1 - std::abs(left - right) / (0.5 * std::max(left, right)));
            // A page that runs off the image's edge shows only part of its width.
            if (contentFrom < w * 3 / 100 || contentTo > w * 97 / 100)
                balance = std::max(balance, 0.5);
        }
        band.score = 0.30 * widthScore + 0.20 * shadowScore + 0.15 * centreScore + 0.35 * balance +
                     (band.holdsMiddle ? 0.05 : 0);
        bands.push_back(band);
    }

    const double scale = static_cast<double>(fullWidth) / w;
    auto toFull = [&](double reducedColumn) {
        return std::clamp(static_cast<int>(std::lround(reducedColumn * scale)), 1, fullWidth - 1);
    };

    std::sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.score > b.score; });
    const Band* best = bands.empty() ? nullptr : &bands[0];
    // Where the middle itself lies in a blank band, a cut there loses nothing: only a clearly
    // better band moves the cut away from it.
    if (best && !best->holdsMiddle)
        for (const Band& band : bands)
            // A fold shadow that the middle's band lacks is evidence enough.
            if (band.holdsMiddle && best->score - band.score < 0.15 &&
                !(best->shadow >= 0.05 && band.shadow < 0.02)) {
                best = &band;
                break;
            }

    if (!best || (best->width() < 0.015 * w && best->score < 0.35)) {
        // No blank band: a picture across both pages, or one page. The fold may still show as
        // a shadow darker than anything beside it.
        int fold = searchFrom;
        for (int x = searchFrom; x <= searchTo; ++x)
            if (shade[x] > shade[fold])
                fold = x;
        const double shadow = shade[fold] - pageShade;
        // A fold's shadow fades on both sides into paper; the paper's own edge does not.
        const double halfway = shade[fold] - shadow / 2;
        const bool valley = shade[std::max(0, fold - reach)] < halfway &&
                            shade[std::min(w - 1, fold + reach)] < halfway &&
                            !offPaper(fold - reach, fold - 1) && !offPaper(fold + 1, fold + reach);
        if (shadow < 0.1 || !valley) {
            unsure.noGutter = true;
            return unsure;
        }
        Gutter gutter;
        gutter.column = toFull(fold + 0.5);
        gutter.confidence = std::min(0.6, shadow * 3);
        return gutter;
    }

    Gutter gutter;
    if (best->shadow >= 0.05)
        gutter.column = toFull(best->fold + 0.5);
    else if (best->holdsMiddle && best->width() > 0.15 * w)
        gutter.column = fullWidth / 2;
    else
        gutter.column = toFull((std::max(best->from, searchFrom) + std::min(best->to, searchTo) + 1) / 2.0);
    gutter.column = std::clamp(gutter.column, std::max(1, static_cast<int>(std::ceil((best->from + 1) * scale))),
                               std::max(1, std::min(fullWidth - 1, static_cast<int>(std::floor(best->to * scale)))));
    // The band is blank in the rows looked at; a picture looked past may still cross part of it.
    // Only the columns it leaves blank too are blank over the whole page.
    auto pictureAt = [&](int x) {
        for (int y = 0; y < h; ++y)
            if (tall[y] && !outside[y] && !aroundPages[y] && content[static_cast<std::size_t>(y) * w + x])
                return true;
        return false;
    };
    const int cutAt = std::clamp(static_cast<int>(gutter.column / scale), best->from, best->to);
    if (!pictureAt(cutAt)) {
        int from = cutAt;
        int to = cutAt;
        while (from > best->from && !pictureAt(from - 1))
            --from;
        while (to < best->to && !pictureAt(to + 1))
            ++to;
        gutter.blankFrom = std::max(1, static_cast<int>(std::ceil((from + 1) * scale)));
        gutter.blankTo = std::min(fullWidth - 1, static_cast<int>(std::floor(to * scale)));
    }
    double runnerUp = 0;
    for (const Band& band : bands)
        if (&band != best)
            runnerUp = std::max(runnerUp, band.score);
    const double margin = best->score - runnerUp;
    gutter.confidence = clamp01(best->score * std::min(1.0, 0.5 + 3 * margin));
    // Two pages' inner margins make a gutter at least a fiftieth of the width, unless the fold
    // shows as a shadow: a narrower band without one is a gap inside a picture or a page.
    gutter.noGutter = std::none_of(bands.begin(), bands.end(), [&](const Band& band) {
        return (band.score >= 0.35 || band.shadow >= 0.1) && (band.width() >= 0.02 * w || band.shadow >= 0.05);
    });
    if (gutter.noGutter)
        gutter.confidence = std::min(gutter.confidence, kConfidentGutter / 2);
    return gutter;
}

} // namespace imaging
