/*
 * Serves a review's images as list rows and draws the cut marks over their pictures. When data()
 * finds no thumbnail in the cache it returns a grey placeholder and queues a decode on the pool;
 * the result is posted back to arrived(), which caches it, gives the review the image's width and
 * announces the row, so that the view asks data() again. The cache holds pictures without marks,
 * and a changed cut or shown size therefore needs no new decode. Jobs never touch the cache or the
 * pending set, which have no lock.
 */
#include "app/thumbnail_model.h"

#include "imaging/thumbnail.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace app {
namespace {

// The decoded name is the key of both the cache and the pending set; request() encodes it back to
// open the file.
QString pathOf(const batch::InputOutcome& outcome)
{
    return QFile::decodeName(outcome.input.c_str());
}

} // namespace

void drawCut(QImage& picture, const CutReview::Cut& cut, int width, batch::Binding binding)
{
    QPainter painter(&picture);
    drawCut(painter, QRectF(picture.rect()), cut, width, binding);
}

void drawCut(QPainter& painter, const QRectF& picture, const CutReview::Cut& cut, int width, batch::Binding binding)
{
    // The caller's pen, brush and font come back through the matching restore on both ways out.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // As thick as in a picture of the size it is seen at, however far it is zoomed in.
    const double seen = std::min(picture.width(), double(painter.device()->width()));
    // A 160-pixel thumbnail gives 1, raised to 2; a view 1200 pixels wide gives 10.
    const int lineWidth = std::max(2, int(seen / 120));
    if (width > 0) {
        // Each page's crop, thin, under the cut.
        const double scale = picture.width() / width;
        painter.setPen(QPen(QColor(0, 190, 60), std::max(1, lineWidth / 2)));
        painter.setBrush(Qt::NoBrush);
        for (const imaging::Rect& crop : cut.crops)
            painter.drawRect(QRectF(picture.left() + crop.x * scale, picture.top() + crop.y * scale,
                                    crop.width * scale, crop.height * scale));
    }
    if (cut.whole || width <= 0) {
        painter.setPen(QPen(QColor(30, 120, 220), lineWidth * 2));
        painter.setBrush(Qt::NoBrush);
        // Half of a pen's stroke falls on each side of its path, so moving in by half the doubled
        // width keeps the whole frame inside the picture.
        painter.drawRect(picture.adjusted(lineWidth, lineWidth, -lineWidth, -lineWidth));
        painter.restore();
        return;
    }
    // From image columns to picture pixels: column 2000 of 4000 in a picture 160 wide lies 80 from
    // its left edge.
    const double x = picture.left() + double(cut.column) * picture.width() / width;
    painter.setPen(QPen(QColor(214, 39, 40), lineWidth));
    painter.drawLine(QPointF(x, picture.top()), QPointF(x, picture.bottom()));
    // Left-opening books read the right half first.
    const bool leftIsA = binding == batch::Binding::Right;
    QFont font = painter.font();
    font.setBold(true);
    const double seenHeight = std::min(picture.height(), double(painter.device()->height()));
    font.setPixelSize(std::max(10, int(seenHeight / 8)));
    painter.setFont(font);
    // The letters stand over the part of each page in view.
    const QRectF inView = picture.intersected(QRectF(0, 0, painter.device()->width(), painter.device()->height()));
    // Only the horizontal extent of these two counts, for centring the letters; the height of 1 is
    // a filler.
    const QRectF left(inView.left(), 0, x - inView.left(), 1), right(x, 0, inView.right() - x, 1);
    const double top = std::max(picture.top(), 0.0);
    for (const auto& [side, letter] : {std::pair{left, leftIsA ? "a" : "b"}, std::pair{right, leftIsA ? "b" : "a"}}) {
        // Zoomed in, the cut can lie outside the view, which leaves one page with nothing to stand
        // a letter on.
        if (side.width() <= 0)
            continue;
        const QRectF box(side.center().x() - font.pixelSize() * 0.6, top + font.pixelSize() * 0.3,
                         font.pixelSize() * 1.2, font.pixelSize() * 1.2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 210));
        painter.drawRoundedRect(box, 3, 3);
        painter.setPen(QColor(214, 39, 40));
        painter.drawText(box, Qt::AlignCenter, QString::fromLatin1(letter));
    }
    painter.restore();
}

ThumbnailModel::ThumbnailModel(CutReview& review, batch::Binding binding, QObject* parent)
    : QAbstractListModel(parent), m_review(review), m_binding(binding), m_cache(kCacheBytes)
{
    // Two at a time: the decode is bound by the processor, and the window must stay quick.
    m_pool.setMaxThreadCount(2);
}

ThumbnailModel::~ThumbnailModel()
{
    // Drops the jobs not yet started, then waits for the running ones, which still use the model
    // to post their results.
    m_pool.clear();
    m_pool.waitForDone();
}

int ThumbnailModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_review.rows();
}

QVariant ThumbnailModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_review.rows())
        return {};
    const CutReview::Image& image = m_review.image(index.row());
    const QString path = pathOf(image.outcome);
    switch (role) {
    case Qt::DisplayRole: {
        QString name = QFileInfo(path).fileName();
        if (image.outcome.check)
            name = QStringLiteral("● ") + name;
        if (image.accepted || image.decision)
            name += QStringLiteral(" ✓");
        return name;
    }
    case Qt::ToolTipRole:
        return path;
    case Qt::DecorationRole: {
        // The cache owns this picture and may delete it at a later insert, so the pointer is not
        // kept beyond this call.
        const QImage* thumbnail = m_cache.object(path);
        if (!thumbnail) {
            request(path);
            QImage placeholder(m_box, m_box * 2 / 3, QImage::Format_RGB32);
            placeholder.fill(QColor(220, 220, 220));
            return placeholder;
        }
        // Cached pictures are RGB888, so the conversion yields a separate picture and the marks
        // never reach the cached one.
        QImage drawn = (m_box < kBox ? thumbnail->scaled(m_box, m_box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                     : *thumbnail)
                           .convertToFormat(QImage::Format_RGB32);
        drawCut(drawn, m_review.cut(index.row()), image.width, m_binding);
        return drawn;
    }
    default:
        return {};
    }
}

void ThumbnailModel::setShownBox(int box)
{
    box = std::clamp(box, 16, int(kBox));
    if (box == m_box)
        return;
    m_box = box;
    // An empty list has no first or last index to name. Names do not depend on the size, so only
    // the pictures are announced.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole});
}

void ThumbnailModel::request(const QString& path) const
{
    // A view may ask many times before a decode ends; one job per path answers them all.
    if (m_pending.contains(path))
        return;
    m_pending.insert(path);
    QPointer<ThumbnailModel> model(const_cast<ThumbnailModel*>(this));
    m_pool.start([model, path] {
        // Decoded at the full kBox whatever size is shown now, so the cached picture serves every
        // later setShownBox().
        const imaging::Thumbnail made = imaging::makeThumbnail(QFile::encodeName(path).toStdString(), kBox);
        QImage image;
        // The QImage made over made.rgb only borrows those bytes, which go when the job ends;
        // copy() gives it its own.
        if (!made.failure)
            image = QImage(reinterpret_cast<const uchar*>(made.rgb.data()), made.width, made.height, made.width * 3,
                           QImage::Format_RGB888)
                        .copy();
        else {
            // An image that cannot be read now shows as such, and is not asked for again.
            image = QImage(kBox, kBox * 2 / 3, QImage::Format_RGB888);
            image.fill(QColor(120, 40, 40));
        }
        const int shownWidth = made.shown.width;
        // Queued, so arrived() runs in the model's thread rather than in this worker.
        QMetaObject::invokeMethod(model, [model, path, image, shownWidth] {
            if (model)
                model->arrived(path, image, shownWidth);
        }, Qt::QueuedConnection);
    });
}

void ThumbnailModel::arrived(const QString& path, const QImage& image, int shownWidth)
{
    m_pending.remove(path);
    // The cache takes ownership and counts cost in bytes, dropping the least recently used
    // pictures once past kCacheBytes.
    m_cache.insert(path, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
    // The same file can stand in several rows, so the search goes on after a match.
    for (int row = 0; row < m_review.rows(); ++row) {
        if (pathOf(m_review.image(row).outcome) != path)
            continue;
        // The width must be known before the row is announced, since the redraw scales the cut by
        // it.
        m_review.setWidth(row, shownWidth);
        rowChanged(row);
        emit thumbnailReady(row);
    }
}

void ThumbnailModel::reset()
{
    // Nothing changes between the two calls: the review has changed already, and cached thumbnails
    // stay valid.
    beginResetModel();
    endResetModel();
}

void ThumbnailModel::rowChanged(int row)
{
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {Qt::DecorationRole, Qt::DisplayRole});
}

} // namespace app
