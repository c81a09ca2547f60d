#pragma once
// What the window benchmarks do to the real window as a person would: drop a folder on it and
// find the review it opens.

#include <QString>

class QWidget;

namespace app {
class ReviewWindow;
}

namespace bench {

// Drags `folder` onto `window` and drops it, as a file manager does; false if the window
// refused the drag or the drop.
bool drop(QWidget& window, const QString& folder);

// The review window on screen, if one is.
app::ReviewWindow* shownReview();

} // namespace bench
