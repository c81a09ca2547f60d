#pragma once
// A window that fits the screen it is on, however small the screen or large the scale: what does
// not fit scrolls.

#include <QSize>

class QWidget;

namespace app {

// What the window system adds around a window: the real frame once the window has one, or a
// title bar's height and a border before.
QSize frameAllowance(const QWidget* window);

// Gives a window whose content scrolls a fixed size: the content's, where that fits the screen's
// free area with the frame, or no more than fits, with room for the scroll bar that then shows.
void fitToScreen(QWidget* window, QSize content);

} // namespace app
