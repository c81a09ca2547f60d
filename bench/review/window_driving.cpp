/*
 * Synthesises a folder drag and drop by sending Qt events straight to a widget, and searches the
 * application's top-level widgets for a visible review window.
 */
#include "bench/review/window_driving.h"

#include "app/review_window.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>

namespace bench {

bool drop(QWidget& window, const QString& folder)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(folder)});
    const QPointF centre = QRectF(window.rect()).center();
    // sendEvent returns only after the window has handled the event, so the stack-held mime data
    // outlives its use.
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent dropped(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &dropped);
    return dropped.isAccepted();
}

app::ReviewWindow* shownReview()
{
    // Hidden review windows are skipped; with several visible, Qt's unspecified list order
    // decides.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* review = qobject_cast<app::ReviewWindow*>(widget); review && review->isVisible())
            return review;
    return nullptr;
}

} // namespace bench
