#pragma once
// Window geometry in dialog units: positions and sizes that scale with the dialog's font, so the
// forms keep their proportions whichever Japanese font a machine has.

#include <QRect>

class QFont;
class QWidget;

namespace app {

// Pixels per 4 horizontal and per 8 vertical dialog units for a font: the average width of the
// 52 Latin letters, rounded, and the font's height.
struct DialogBaseUnits {
    int x = 0;
    int y = 0;
};

DialogBaseUnits dialogBaseUnits(const QFont& font);

// A rectangle in dialog units in pixels; each edge is converted on its own, so neighbouring
// controls stay flush.
QRect toPixels(const QRect& dialogUnits, DialogBaseUnits units);

// Lays out a form whose widgets carry their rectangle in dialog units as the "dialogRect"
// property (the form's own gives its client size), in the form's font, and fixes the form's size.
// A label, checkbox or radio button whose text is wider than its control in this font grows to
// the right, up to the margin the form keeps on its left, so that no text is cut off; a label
// that wraps takes the lines it needs, and what lies below it moves down as the form grows.
void layoutInDialogUnits(QWidget* form);

} // namespace app
