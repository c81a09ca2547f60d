#include "app/review_window.h"

#include "app/screen_fit.h"
#include "app/thumbnail_model.h"
#include "batch/recut.h"
#include "imaging/thumbnail.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace app {
namespace {

// The longer side of the large picture: enough for a cut placed within a few pixels of a
// full-screen view, a DCT-scaled decode of a scan.
constexpr int kPreviewBox = 1400;

QString pathOf(const batch::InputOutcome& outcome)
{
    return QFile::decodeName(outcome.input.c_str());
}

} // namespace

CutCanvas::CutCanvas(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("cutCanvas"));
    setMinimumSize(120, 90);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::SplitHCursor);
}

void CutCanvas::show(const QImage& picture, int width, const CutReview::Cut& cut, std::optional<int> line,
                     batch::Binding binding)
{
    m_picture = picture;
    m_width = width;
    m_cut = cut;
    m_line = line;
    m_binding = binding;
    update();
}

QRect CutCanvas::pictureRect() const
{
    if (m_picture.isNull())
        return {};
    const QSize fitted = m_picture.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

std::optional<int> CutCanvas::columnAt(QPoint point) const
{
    const QRect picture = pictureRect();
    if (picture.isEmpty() || m_width <= 0 || point.x() < picture.left() || point.x() > picture.right())
        return std::nullopt;
    const int column = int(std::lround(double(point.x() - picture.left()) * m_width / picture.width()));
    return std::clamp(column, 1, m_width - 1);
}

void CutCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    const QRect target = pictureRect();
    if (target.isEmpty())
        return;
    QImage shown = m_picture.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    drawCut(shown, m_cut, m_width, m_binding);
    painter.drawImage(target.topLeft(), shown);
    // The line where a click or a drag put it, dashed until it is taken.
    if (m_line && m_width > 0 && (m_cut.whole || *m_line != m_cut.column)) {
        const double x = target.left() + double(*m_line) * target.width() / m_width;
        painter.setPen(QPen(QColor(255, 200, 0), 2, Qt::DashLine));
        painter.drawLine(QPointF(x, target.top()), QPointF(x, target.bottom()));
    }
}

void CutCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (const std::optional<int> column = columnAt(event->position().toPoint())) {
        m_line = *column;
        update();
        emit lineMoved(*column);
    }
}

void CutCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        mousePressEvent(event);
}

ReviewWindow::ReviewWindow(const RunResult& run, QWidget* parent)
    : QWidget(parent, Qt::Window), m_run(run), m_review(run.report)
{
    // The main window stays on top of other programs' windows; the review, opened from it, must
    // not open beneath it.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setObjectName(QStringLiteral("reviewWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("切れ目の確認・修正 — %1").arg(QFileInfo(QFile::decodeName(run.report.outputFolder.path.c_str())).fileName()));

    m_model = new ThumbnailModel(m_review, run.options.OpenType, this);
    m_strip = new QListView;
    m_strip->setObjectName(QStringLiteral("thumbnailStrip"));
    m_strip->setModel(m_model);
    m_strip->setViewMode(QListView::ListMode);
    m_strip->setIconSize(QSize(ThumbnailModel::kBox, ThumbnailModel::kBox));
    m_strip->setUniformItemSizes(true);
    m_strip->setSelectionMode(QAbstractItemView::SingleSelection);
    // The window's keys choose the image; the strip takes clicks.
    m_strip->setFocusPolicy(Qt::NoFocus);
    // Wide enough for the thumbnail and the longest name beside it, so no name is cut off.
    int longestName = 0;
    for (int row = 0; row < m_review.total(); ++row)
        longestName = std::max(longestName, m_strip->fontMetrics().horizontalAdvance(
                                                 m_model->data(m_model->index(row), Qt::DisplayRole).toString() +
                                                 QStringLiteral(" ✓")));
    const int stripWidth = ThumbnailModel::kBox + longestName + 48 + m_strip->style()->pixelMetric(QStyle::PM_ScrollBarExtent);

    m_canvas = new CutCanvas;
    m_filter = new QComboBox;
    m_filter->setObjectName(QStringLiteral("reviewFilter"));
    m_filter->setFocusPolicy(Qt::NoFocus);
    m_filter->addItem(tr("確認が必要な画像だけ（%1）").arg(m_review.toCheck()));
    m_filter->addItem(tr("すべての画像（%1）").arg(m_review.total()));
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("reviewStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_keys = new QLabel(tr("→ / ↓  次　　← / ↑  前　　W  分割しない　　S  線で分割　　"
                           "G  典型的なのどで分割　　C  紙の外の切り落とし 入/切　　Ctrl+Z  元に戻す　　Enter  確定して次へ　　"
                           "クリック・ドラッグ  線を置く　　Ctrl+S  適用"));
    m_keys->setObjectName(QStringLiteral("reviewKeys"));
    m_keys->setWordWrap(true);
    m_keys->setTextFormat(Qt::PlainText);
    m_apply = new QPushButton(tr("適用"));
    m_apply->setObjectName(QStringLiteral("applyButton"));
    m_apply->setFocusPolicy(Qt::NoFocus);
    auto* closeButton = new QPushButton(tr("閉じる"));
    closeButton->setFocusPolicy(Qt::NoFocus);

    auto* splitter = new QSplitter;
    splitter->addWidget(m_strip);
    splitter->addWidget(m_canvas);
    splitter->setStretchFactor(1, 1);
    // The strip as wide as its names where the window has room; on a small screen the splitter
    // gives and takes.
    splitter->setSizes({stripWidth, 2 * stripWidth});
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_filter);
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_apply);
    bottom->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_keys);
    layout->addLayout(bottom);

    const auto key = [this](const QKeySequence& sequence, void (ReviewWindow::*action)()) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    for (auto sequence : {Qt::Key_Right, Qt::Key_Down, Qt::Key_N})
        key(QKeySequence(sequence), &ReviewWindow::next);
    for (auto sequence : {Qt::Key_Left, Qt::Key_Up, Qt::Key_P})
        key(QKeySequence(sequence), &ReviewWindow::previous);
    key(QKeySequence(Qt::Key_W), &ReviewWindow::keepWhole);
    key(QKeySequence(Qt::Key_S), &ReviewWindow::splitAtLine);
    key(QKeySequence(Qt::Key_G), &ReviewWindow::cutAtTypical);
    key(QKeySequence(Qt::Key_C), &ReviewWindow::toggleCrop);
    key(QKeySequence::Undo, &ReviewWindow::undo);
    key(QKeySequence::Save, &ReviewWindow::apply);
    for (auto sequence : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        key(QKeySequence(sequence), &ReviewWindow::acceptAndGoOn);

    connect(m_strip->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid() && current.row() != m_row) {
                    m_row = current.row();
                    showCurrent();
                }
            });
    connect(m_model, &ThumbnailModel::thumbnailReady, this, [this](int row) {
        if (row == m_row)
            showCurrent();
    });
    connect(m_canvas, &CutCanvas::lineMoved, this, [this] {
        m_linePlaced = true;
        showCurrent();
    });
    connect(m_filter, &QComboBox::currentIndexChanged, this, &ReviewWindow::filterChanged);
    connect(m_apply, &QPushButton::clicked, this, &ReviewWindow::apply);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(&m_previewLoad, &QFutureWatcher<QImage>::finished, this, [this] {
        m_preview = m_previewLoad.result();
        showCurrent();
    });
    connect(&m_applying, &QFutureWatcher<std::vector<batch::InputOutcome>>::finished, this, [this] {
        const QString summary = summaryOf(m_applying.result());
        m_apply->setEnabled(true);
        emit applied(summary);
        close();
    });

    // The doubtful first when there are any; the rest a choice away.
    m_filter->setCurrentIndex(m_review.toCheck() > 0 ? 0 : 1);
    filterChanged();

    // A useful size: most of the screen, never more than it holds.
    const QRect area = screen()->availableGeometry();
    const QSize frame = frameAllowance(this);
    resize(std::max(minimumSizeHint().width(), area.width() * 4 / 5 - frame.width()),
           std::max(std::min(minimumSizeHint().height(), area.height() - frame.height()),
                    area.height() * 4 / 5 - frame.height()));
    resize(size().boundedTo(area.size() - frame));
    move(area.center() - QPoint((width() + frame.width()) / 2, (height() + frame.height()) / 2));
}

ReviewWindow::~ReviewWindow()
{
    m_previewLoad.waitForFinished();
    m_applying.waitForFinished();
}

void ReviewWindow::filterChanged()
{
    const auto filter = m_filter->currentIndex() == 0 ? CutReview::Filter::ToCheck : CutReview::Filter::All;
    const int row = m_review.setFilter(filter, m_row);
    m_model->reset();
    m_row = -1;
    selectRow(m_review.rows() > 0 ? row : -1);
    if (m_review.rows() == 0)
        showCurrent();
}

void ReviewWindow::selectRow(int row)
{
    if (row < 0 || row >= m_review.rows())
        return;
    m_strip->setCurrentIndex(m_model->index(row));
    m_strip->scrollTo(m_model->index(row));
}

void ReviewWindow::showCurrent()
{
    if (m_row < 0 || m_row >= m_review.rows()) {
        m_canvas->show({}, 0, {}, std::nullopt, m_run.options.OpenType);
        m_status->setText(tr("確認する画像はありません"));
        return;
    }
    const CutReview::Image& image = m_review.image(m_row);
    if (pathOf(image.outcome) != m_previewPath)
        loadPreview();
    const CutReview::Cut cut = m_review.cut(m_row);
    std::optional<int> line = m_canvas->line();
    const bool lineInside = line && *line > 0 && *line < image.width;
    if (m_canvas->property("row").toInt() != m_row || !lineInside) {
        // A new image: the line starts where it is cut, or at the typical gutter, or the middle.
        line = cut.whole ? m_review.typicalColumn(m_row).value_or(image.width / 2) : cut.column;
        m_canvas->setProperty("row", m_row);
        m_linePlaced = false;
    }
    m_canvas->show(m_preview, image.width, cut, line, m_run.options.OpenType);

    QString state;
    if (image.decision)
        state = cut.whole ? tr("分割しない（変更）") : tr("%1 px で分割（変更）").arg(cut.column);
    else
        state = cut.whole ? tr("分割していない") : tr("%1 px で分割").arg(cut.column);
    if (m_review.cropped(m_row))
        state += tr("・紙に合わせて切る");
    if (image.outcome.check)
        state += tr("・要確認");
    if (image.accepted)
        state += tr("・確認済み");
    const int changes = int(m_review.changes().size());
    m_status->setText(tr("%1 / %2　%3　%4　変更 %5 件")
                          .arg(m_row + 1)
                          .arg(m_review.rows())
                          .arg(QFileInfo(pathOf(image.outcome)).fileName(), state)
                          .arg(changes));
    m_apply->setEnabled(changes > 0 && !m_applying.isRunning());
}

void ReviewWindow::loadPreview()
{
    const CutReview::Image& image = m_review.image(m_row);
    m_previewPath = pathOf(image.outcome);
    m_preview = QImage();
    m_previewLoad.waitForFinished();
    const QString path = m_previewPath;
    m_previewLoad.setFuture(QtConcurrent::run([path] {
        const imaging::Thumbnail made = imaging::makeThumbnail(QFile::encodeName(path).toStdString(), kPreviewBox);
        if (made.failure)
            return QImage();
        return QImage(reinterpret_cast<const uchar*>(made.rgb.data()), made.width, made.height, made.width * 3,
                      QImage::Format_RGB888)
            .copy();
    }));
}

void ReviewWindow::refreshRow(int row)
{
    if (row >= 0)
        m_model->rowChanged(row);
    showCurrent();
}

void ReviewWindow::next()
{
    selectRow(std::min(m_row + 1, m_review.rows() - 1));
}

void ReviewWindow::previous()
{
    selectRow(std::max(m_row - 1, 0));
}

void ReviewWindow::keepWhole()
{
    if (m_row < 0)
        return;
    m_review.keepWhole(m_row);
    refreshRow(m_row);
}

void ReviewWindow::splitAtLine()
{
    if (m_row < 0 || !m_canvas->line())
        return;
    m_review.cutAt(m_row, *m_canvas->line());
    refreshRow(m_row);
}

void ReviewWindow::cutAtTypical()
{
    if (m_row < 0 || !m_review.cutAtTypical(m_row))
        return;
    m_canvas->setProperty("row", -1);
    refreshRow(m_row);
}

void ReviewWindow::toggleCrop()
{
    if (m_row < 0)
        return;
    m_review.toggleCrop(m_row);
    refreshRow(m_row);
}

void ReviewWindow::undo()
{
    const std::optional<int> row = m_review.undo();
    if (!row)
        return;
    m_canvas->setProperty("row", -1);
    if (*row >= 0) {
        selectRow(*row);
        refreshRow(*row);
    } else {
        showCurrent();
    }
}

// What the image shows is taken: a line placed with the mouse cuts there (an image kept whole
// too), anything else stays as it is.
void ReviewWindow::acceptAndGoOn()
{
    if (m_row < 0)
        return;
    const CutReview::Cut cut = m_review.cut(m_row);
    const std::optional<int> line = m_canvas->line();
    if (m_linePlaced && line && (cut.whole || *line != cut.column))
        m_review.cutAt(m_row, *line);
    else
        m_review.accept(m_row);
    refreshRow(m_row);
    next();
}

void ReviewWindow::apply()
{
    const std::vector<CutReview::Change> changes = m_review.changes();
    if (changes.empty() || m_applying.isRunning())
        return;
    std::vector<batch::Recut> requests;
    for (const CutReview::Change& change : changes)
        requests.push_back({change.previous, change.choice});
    m_apply->setEnabled(false);
    const std::filesystem::path folder = m_run.report.outputFolder.path;
    const batch::ConversionOptions options = m_run.options;
    const batch::RunNumbers numbers{batch::textToNumber(options.DivSize), batch::textToNumber(options.ScalePercent)};
    m_applying.setFuture(QtConcurrent::run([folder, options, numbers, requests] {
        return batch::recut(folder, options, numbers, requests);
    }));
}

QString ReviewWindow::summaryOf(const std::vector<batch::InputOutcome>& outcomes) const
{
    QStringList made, failed;
    for (const batch::InputOutcome& outcome : outcomes) {
        const QString name = QFileInfo(pathOf(outcome)).fileName();
        if (outcome.status == batch::Status::Converted) {
            QStringList pages;
            for (const auto& page : outcome.written)
                pages << QFile::decodeName(page.filename().c_str());
            made << tr("・%1 → %2").arg(name, pages.join(tr("、")));
        } else {
            failed << tr("・%1: %2").arg(name, QString::fromStdString(outcome.reason));
        }
    }
    QString summary = tr("切れ目を修正しました（%1 件）").arg(made.size());
    if (!made.isEmpty())
        summary += QStringLiteral("\n") + made.join(QStringLiteral("\n"));
    if (!failed.isEmpty())
        summary += tr("\n\n修正しなかった画像（%1 件）:\n").arg(failed.size()) + failed.join(QStringLiteral("\n"));
    return summary;
}

} // namespace app
