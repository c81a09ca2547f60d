#include "imaging/page_crop.h"

#include <algorithm>
#include <cmath>

namespace imaging {

int cropMargin(int imageWidth)
{
    return std::max(1, static_cast<int>(std::lround(kCropMargin * imageWidth)));
}

std::optional<Rect> cropToPaper(Rect page, const PaperFrame& paper, int margin, BlockGrid grid, bool keepLeft,
                                bool keepRight)
{
    const int pageRight = page.x + page.width;
    const int pageBottom = page.y + page.height;
    int left = keepLeft ? page.x : std::max(page.x, paper.x - margin);
    int top = std::max(page.y, paper.y - margin);
    const int right = keepRight ? pageRight : std::min(pageRight, paper.x + paper.width + margin);
    const int bottom = std::min(pageBottom, paper.y + paper.height + margin);
    if (right <= left || bottom <= top || paper.x >= pageRight || paper.x + paper.width <= page.x)
        return std::nullopt;
    // Outward onto the grid, but never past the page's own edge: a page that does not start on the
    // grid is decoded in any case.
    if (left != page.x)
        left = std::max(page.x, left / grid.width * grid.width);
    if (top != page.y)
        top = std::max(page.y, top / grid.height * grid.height);
    return Rect{left, top, right - left, bottom - top};
}

} // namespace imaging
