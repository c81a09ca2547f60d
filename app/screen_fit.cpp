/*
 * Sizes a window to its content, or to what the screen leaves beside the frame, adding a scroll
 * bar's extent for an overflow.
 */
#include "app/screen_fit.h"

#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace app {

QSize frameAllowance(const QWidget* window)
{
    const QSize frame = window->frameGeometry().size() - window->size();
    if (window->isVisible() && !frame.isEmpty())
        return frame;
    return {8, window->fontMetrics().height() * 2};
}

void fitToScreen(QWidget* window, QSize content)
{
    const QSize room = window->screen()->availableGeometry().size() - frameAllowance(window);
    const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window);
    QSize size = content;
    if (size.height() > room.height())
        size = {size.width() + bar, room.height()};
    // Tested after the height, since the vertical bar can cause this overflow: in a room of 800 ×
    // 600 with a bar of 16, content of 790 × 700 becomes 806 × 600, then 800 × 600.
    if (size.width() > room.width())
        size = {room.width(), std::min(size.height() + bar, room.height())};
    window->setFixedSize(size);
}

} // namespace app
