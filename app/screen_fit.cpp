#include "app/screen_fit.h"

#include <QFrame>
#include <QList>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace app {

QWidget* putIntoScrollArea(QWidget* form)
{
    // A widget given a new parent goes to the end of the focus chain: the order is laid again.
    QList<QWidget*> chain;
    for (QWidget* next = form->nextInFocusChain(); next && next != form; next = next->nextInFocusChain())
        if (next->parentWidget() == form && !chain.contains(next))
            chain << next;

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("form"));
    for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow())
            continue;
        const bool hidden = child->isHidden();
        child->setParent(content);
        child->setHidden(hidden);
    }
    content->setFixedSize(form->size());

    auto* scroll = new QScrollArea(form);
    scroll->setObjectName(QStringLiteral("formScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes from control to control; the area scrolls to the one that takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    return content;
}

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
    if (size.width() > room.width())
        size = {room.width(), std::min(size.height() + bar, room.height())};
    window->setFixedSize(size);
}

} // namespace app
