#pragma once

#include <QObject>

class QWidget;

namespace app {

// Makes one press of Enter or Esc act once, on the window that received it. Installed on the
// application, it drops the key's repeats, so that a key held a moment too long does not go on
// to close the next notice or the main window once the first window has gone. It never waits
// for a key to be released: the release may go to another program and never come.
class KeyGuard : public QObject {
    Q_OBJECT

public:
    explicit KeyGuard(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// How long a window that opens by itself ignores Enter and Esc after it is shown.
inline constexpr int kFreshWindowMs = 500;

// Makes a window that opens by itself, not at the user's asking (the notice at the end of a
// run), ignore Enter and Esc for a short moment after it is shown: a press meant for the window
// before it, given twice or just as this one opens, must not close it unread. Call before the
// window is shown.
void ignoreClosingKeysAtFirst(QWidget* window);

// Whether Enter and Esc reach the window: false during its first moment.
bool takesClosingKeys(const QWidget* window);

} // namespace app
