#pragma once
// What the window tests share: settings kept away from the user's, test images, drops and the
// notice.

#include <QColor>
#include <QSize>
#include <QString>
#include <QStringList>

class QMessageBox;
class QProcess;
class QTemporaryDir;
class QWidget;

namespace app {
class KorvaneDlg;
class NoticeDlg;
}

// Points every QSettings of this process at dir, so that no test reads or writes the user's.
void keepSettingsIn(const QTemporaryDir& dir);

// The pages of the spreads the tests write: two colours without a zero channel, so a swapped or
// missing half shows.
inline const QColor kLeftPage{200, 60, 40};
inline const QColor kRightPage{40, 90, 200};

// Writes a two-page spread of the given size, in the format the path's extension names.
[[nodiscard]] bool writeSpread(const QString& path, QSize size);

// Writes a JPEG scan of a right-opening book's spread of the given size: paper darkening into
// the fold at column `fold`, and on each page columns of text-like marks, the lines of vertical
// Japanese print (`seed` varies their lengths).
[[nodiscard]] bool writeBookSpread(const QString& path, QSize size, int fold, int seed);

// Whether colour is close to expected, as a JPEG at quality 100 keeps a flat colour.
bool sameColour(const QColor& colour, const QColor& expected);

// Every output folder in the folders below root, relative to it: "book/Output0".
QStringList outputFolders(const QString& root);

// Drags the local paths over a window (the main window or one of its notices and boxes) and
// drops them, as a file manager does; false if the window refused the drag or the drop.
bool dropOn(QWidget& window, const QStringList& paths);

// The notice the window shows, once it shows one and its first moment, when it ignores Enter and
// Esc, is over; nullptr if none appears while a run of a few small images could last. The first
// when several are open.
app::NoticeDlg* waitForNotice(app::KorvaneDlg& window);

// The message box the window shows that has a button with this text, or nullptr.
QMessageBox* messageWithButton(const app::KorvaneDlg& window, const QString& buttonText);

// The characters of the texts that widget and its children show that their font has no glyph for.
QString missingGlyphs(const QWidget& widget);

// The controls below root whose text does not show whole, each with why: a label, check box or
// radio button narrower than its text in its font (QFontMetrics, after the box or circle a
// button draws), a wrapping label shorter than its lines, a control reaching past the widget it
// lies in, or one overlapping a sibling. Empty when every text shows whole.
QStringList clippedTexts(const QWidget& root);

// Asks the window to close the way a user does: "close" (the title-bar button), "alt-f4",
// "ctrl-w" or "esc", the keys pressed in the threshold box.
void closeBy(app::KorvaneDlg& window, const QString& way);

// A notice's text without the invisible break opportunities it puts into long names.
QString shownText(const QString& text);

// Starts openbox as the display's window manager and waits until it frames windows: it names
// itself on the root window a moment before it manages them, and a window mapped in that moment
// may never be shown, so a first window of no interest is shown until one is. False, with
// nothing left running, when that does not happen in `milliseconds`.
[[nodiscard]] bool startWindowManager(QProcess& openbox, int milliseconds);
