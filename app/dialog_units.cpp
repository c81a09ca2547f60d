#include "app/dialog_units.h"

#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QRadioButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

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
    return {(letters / 26 + 1) / 2, metrics.height()};
}

QRect toPixels(const QRect& dialogUnits, DialogBaseUnits units)
{
    const int left = scale(dialogUnits.x(), units.x, 4);
    const int top = scale(dialogUnits.y(), units.y, 8);
    const int right = scale(dialogUnits.x() + dialogUnits.width(), units.x, 4);
    const int bottom = scale(dialogUnits.y() + dialogUnits.height(), units.y, 8);
    return {left, top, right - left, bottom - top};
}

void layoutInDialogUnits(QWidget* form)
{
    const DialogBaseUnits units = dialogBaseUnits(form->font());
    const QSize size = toPixels(form->property(kDialogRect).toRect(), units).size();

    int margin = size.width();
    const auto children = form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        const QVariant dialogRect = child->property(kDialogRect);
        if (dialogRect.isValid())
            margin = std::min(margin, toPixels(dialogRect.toRect(), units).x());
    }
    for (QWidget* child : children) {
        const QVariant dialogRect = child->property(kDialogRect);
        if (!dialogRect.isValid())
            continue;
        QRect geometry = toPixels(dialogRect.toRect(), units);
        const bool showsText = qobject_cast<QLabel*>(child) || qobject_cast<QCheckBox*>(child) ||
                               qobject_cast<QRadioButton*>(child);
        const int wanted = child->sizeHint().width();
        if (showsText && wanted > geometry.width())
            geometry.setWidth(std::clamp(wanted, geometry.width(), size.width() - margin - geometry.x()));
        child->setGeometry(geometry);
    }
    form->setFixedSize(size);
}

} // namespace app
