/*
 * Converts rectangles from dialog units to pixels for a given font, and places a form's direct
 * child widgets by them. The layout first works out pixel rectangles in a list, widening text
 * controls and then making room for wrapped labels, and touches the widgets only once the list is
 * final. Children without the property are left where they are.
 */
#include "app/dialog_units.h"

#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QRadioButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace app {
namespace {

constexpr char kDialogRect[] = "dialogRect";

// Rounds half away from zero, as the dialog-unit conversion always has.
int scale(int value, int numerator, int denominator)
{
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

} // namespace

DialogBaseUnits dialogBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The first division truncates and the second rounds: 350 pixels for the 52 letters gives 13,
    // then 14 / 2 = 7.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

QRect toPixels(const QRect& dialogUnits, DialogBaseUnits units)
{
    const int left = scale(dialogUnits.x(), units.x, 4);
    const int top = scale(dialogUnits.y(), units.y, 8);
    const int right = scale(dialogUnits.x() + dialogUnits.width(), units.x, 4);
    const int bottom = scale(dialogUnits.y() + dialogUnits.height(), units.y, 8);
    // The size comes from the rounded edges: with 6 pixels per 4 units, x 3 and width 5 give edges
    // 5 and 12, so width 7, where 7.5 alone would round to 8.
    return {left, top, right - left, bottom - top};
}

void layoutInDialogUnits(QWidget* form)
{
    const DialogBaseUnits units = dialogBaseUnits(form->font());
    QSize size = toPixels(form->property(kDialogRect).toRect(), units).size();

    // Starts at the form's width so that the leftmost child sets the margin.
    int margin = size.width();
    const auto children = form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        const QVariant dialogRect = child->property(kDialogRect);
        if (dialogRect.isValid())
            margin = std::min(margin, toPixels(dialogRect.toRect(), units).x());
    }
    std::vector<std::pair<QWidget*, QRect>> placed;
    for (QWidget* child : children) {
        const QVariant dialogRect = child->property(kDialogRect);
        if (!dialogRect.isValid())
            continue;
        QRect geometry = toPixels(dialogRect.toRect(), units);
        const bool showsText = qobject_cast<QLabel*>(child) || qobject_cast<QCheckBox*>(child) ||
                               qobject_cast<QRadioButton*>(child);
        const int wanted = child->sizeHint().width();
        // In a form 300 wide with margin 10, a label at x 50 that wants 280 gets 240.
        if (showsText && wanted > geometry.width())
            geometry.setWidth(std::clamp(wanted, geometry.width(), size.width() - margin - geometry.x()));
        placed.emplace_back(child, geometry);
    }
    // A wrapping label takes the lines its text needs at the width it has; the controls below it
    // move down by as much and the form grows, so that nothing is cut off or covered.
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.second.y() < b.second.y(); });
    for (auto& [child, geometry] : placed) {
        const auto* label = qobject_cast<QLabel*>(child);
        if (!label || !label->wordWrap())
            continue;
        // Measured at the width after any widening above; a label with room to spare is not
        // shrunk.
        const int extra = label->heightForWidth(geometry.width()) - geometry.height();
        if (extra <= 0)
            continue;
        // Taken before the label grows, so a control directly beneath still counts as below, while
        // one beside it stays put.
        const int below = geometry.bottom();
        for (auto& [other, place] : placed)
            if (place.top() > below)
                place.translate(0, extra);
        geometry.setHeight(geometry.height() + extra);
        size.rheight() += extra;
    }
    for (const auto& [child, geometry] : placed)
        child->setGeometry(geometry);
    form->setFixedSize(size);
}

} // namespace app
