#pragma once
// The images of a review as a list the view shows: each image's thumbnail with its cut drawn and
// its pages marked, made off the GUI thread only when the view asks for it, and kept within a
// bounded cache.

#include "app/cut_review.h"

#include <QAbstractListModel>
#include <QCache>
#include <QImage>
#include <QSet>
#include <QThreadPool>

class QPainter;

namespace app {

// Draws the cut on a picture of an image of `width` columns: a red line at the column and the
// pages' letters, "a" on the side the binding reads first; a picture of an image kept whole is
// framed instead. The picture is drawn over in place.
void drawCut(QImage& picture, const CutReview::Cut& cut, int width, batch::Binding binding);
// The same, over the part of a painter's device where the picture is drawn (it may reach past
// the device when zoomed in): what the review's large view and its thumbnails both draw, in
// the order the marks lie on each other.
void drawCut(QPainter& painter, const QRectF& picture, const CutReview::Cut& cut, int width, batch::Binding binding);

class ThumbnailModel : public QAbstractListModel {
    Q_OBJECT

public:
    // The longer side of a thumbnail, in pixels.
    static constexpr int kBox = 160;
    // What the thumbnails kept at once may take: 160 x 160 x 3 bytes is 77 kB at most each, so
    // a 500-scan book fits whole; a longer one reloads what has scrolled far away.
    static constexpr qsizetype kCacheBytes = qsizetype{48} << 20;

    ThumbnailModel(CutReview& review, batch::Binding binding, QObject* parent = nullptr);
    ~ThumbnailModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The review's rows or decisions changed: the view asks again.
    void reset();
    void rowChanged(int row);
    // Thumbnails asked for and not made yet.
    int pending() const { return int(m_pending.size()); }
    // The longer side the thumbnails are shown at, up to kBox: a narrow strip shows them smaller
    // rather than cut off.
    void setShownBox(int box);
    int shownBox() const { return m_box; }

signals:
    // A thumbnail was made: the view shows it, the review now knows the image's width.
    void thumbnailReady(int row);

private:
    void request(const QString& path) const;
    void arrived(const QString& path, const QImage& image, int shownWidth);

    CutReview& m_review;
    batch::Binding m_binding;
    int m_box = kBox;
    mutable QCache<QString, QImage> m_cache;
    mutable QSet<QString> m_pending;
    mutable QThreadPool m_pool;
};

} // namespace app
