#include "app/review_window.h"

#include "app/screen_fit.h"
#include "app/thumbnail_model.h"
#include "imaging/thumbnail.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QWheelEvent>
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
#include <QScrollArea>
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

// A text whose lines may break at its spaces only: a word joiner between any other two
// characters, since Japanese, and a slash in English, may otherwise break anywhere.
QString breakingAtSpaces(const QString& text)
{
    QString joined;
    for (qsizetype i = 0; i < text.size(); ++i) {
        joined += text[i];
        if (i + 1 < text.size() && !text[i].isSpace() && !text[i + 1].isSpace() && !text[i].isHighSurrogate())
            joined += QChar(0x2060);
    }
    return joined;
}

// A key and what it does ("Ctrl+← / →  線を 8 px"), broken between the words of what it does
// only: the key stays whole and on the line of the first word.
QString keyUnit(const QString& unit)
{
    const qsizetype split = unit.indexOf(QStringLiteral("  "));
    if (split < 0)
        return breakingAtSpaces(unit);
    QString key = unit.left(split + 2);
    key.replace(QLatin1Char(' '), QChar(0x00A0));
    // A number stays with its unit.
    QString does = unit.mid(split + 2);
    does.replace(QStringLiteral(" px"), QString(QChar(0x00A0)) + QStringLiteral("px"));
    return breakingAtSpaces(key + does);
}

// The key help: every key shown whole, as high as its lines need at the window's width but no
// more lines than `most` pixels hold (three at least), the rest scrolled to, so that on a small
// screen the picture keeps its room.
class KeyHelpArea : public QScrollArea {
public:
    KeyHelpArea(QLabel* keys, int most) : m_keys(keys), m_most(most)
    {
        setObjectName(QStringLiteral("reviewKeysArea"));
        setWidget(keys);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Whole lines only; a line as high as the label lays it out, its Japanese font included.
        const int line = std::max(1, m_keys->heightForWidth(QWIDGETSIZE_MAX / 2));
        return std::min(m_keys->heightForWidth(width), std::max(3, m_most / line) * line);
    }
    QSize sizeHint() const override { return {0, heightForWidth(std::max(width(), 200))}; }
    QSize minimumSizeHint() const override
    {
        return {0, std::min(heightForWidth(std::max(width(), 200)), 2 * fontMetrics().lineSpacing())};
    }

private:
    QLabel* m_keys;
    int m_most;
};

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
    if (width != m_width || picture.isNull())
        m_zoom = 1;
    m_picture = picture;
    m_width = width;
    m_cut = cut;
    m_line = line;
    m_binding = binding;
    update();
}

QRect CutCanvas::fittedRect() const
{
    if (m_picture.isNull())
        return {};
    const QSize fitted = m_picture.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

QRect CutCanvas::pictureRect() const
{
    const QRect fitted = fittedRect();
    if (fitted.isEmpty() || m_zoom == 1 || m_width <= 0)
        return fitted;
    const QSize zoomed = (QSizeF(fitted.size()) * m_zoom).toSize();
    // The column kept at the centre stays there; the rows too, where the picture is taller.
    const int left = int(std::lround(width() / 2.0 - m_centre * zoomed.width() / m_width));
    return QRect(QPoint(left, (height() - zoomed.height()) / 2), zoomed);
}

double CutCanvas::pixelsPerColumn() const
{
    const QRect picture = pictureRect();
    return m_width > 0 ? double(picture.width()) / m_width : 0;
}

void CutCanvas::setZoom(double zoom, double column, double atX)
{
    const QRect fitted = fittedRect();
    if (fitted.isEmpty() || m_width <= 0)
        return;
    // No closer than four canvas pixels to a column, enough to place a line on a 2-pixel gutter;
    // no smaller than fitted, or than one column to a pixel where that is smaller.
    const double pixels = double(m_width) / fitted.width();
    const double most = std::max(1.0, 4.0 * pixels);
    m_zoom = std::clamp(zoom, std::min(1.0, pixels), most);
    const double zoomedWidth = fitted.width() * m_zoom;
    m_centre = column + (width() / 2.0 - atX) * m_width / zoomedWidth;
    update();
}

void CutCanvas::zoomBy(int steps)
{
    setZoom(m_zoom * std::pow(1.25, steps), m_line.value_or(m_width / 2), width() / 2.0);
}

void CutCanvas::zoomToPixels()
{
    const QRect fitted = fittedRect();
    if (!fitted.isEmpty())
        setZoom(double(m_width) / fitted.width(), m_line.value_or(m_width / 2), width() / 2.0);
}

void CutCanvas::fit()
{
    m_zoom = 1;
    update();
}

std::optional<int> CutCanvas::columnAt(QPoint point) const
{
    const QRect picture = pictureRect();
    if (picture.isEmpty() || m_width <= 0 || point.x() < std::max(0, picture.left()) ||
        point.x() > std::min(width() - 1, picture.right()))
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
    // Zoomed in, each column of the picture shows as a block of its own, so the gutter's columns
    // can be told apart.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.width() <= m_picture.width() * 2);
    const QRect visible = target.intersected(rect());
    const QRectF source(double(visible.left() - target.left()) * m_picture.width() / target.width(),
                        double(visible.top() - target.top()) * m_picture.height() / target.height(),
                        double(visible.width()) * m_picture.width() / target.width(),
                        double(visible.height()) * m_picture.height() / target.height());
    painter.drawImage(QRectF(visible), m_picture, source);
    drawCut(painter, QRectF(target), m_cut, m_width, m_binding);
    // The line where a click, a drag or a key put it, dashed until it is taken, with its column.
    if (m_line && m_width > 0) {
        const double x = target.left() + (double(*m_line) + 0.0) * target.width() / m_width;
        if (m_cut.whole || *m_line != m_cut.column) {
            painter.setPen(QPen(QColor(255, 200, 0), 2, Qt::DashLine));
            painter.drawLine(QPointF(x, std::max(0, target.top())), QPointF(x, std::min(height(), target.bottom())));
        }
        const QString label = tr("%1 px").arg(*m_line);
        const QFontMetrics metrics(font());
        QRect box = metrics.boundingRect(label).adjusted(-4, -2, 4, 2);
        box.moveTopLeft(QPoint(int(x) + 4, 4));
        if (box.right() > width())
            box.moveRight(int(x) - 4);
        painter.fillRect(box, QColor(0, 0, 0, 170));
        painter.setPen(QColor(255, 200, 0));
        painter.drawText(box, Qt::AlignCenter, label);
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
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (const std::optional<int> column = columnAt(event->position().toPoint())) {
        m_line = *column;
        update();
        emit lineMoved(*column);
    }
}

void CutCanvas::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    // The column under the pointer stays under it.
    const QRect picture = pictureRect();
    if (picture.isEmpty() || m_width <= 0)
        return;
    const double x = event->position().x();
    setZoom(m_zoom * std::pow(1.25, steps), (x - picture.left()) * m_width / picture.width(), x);
    event->accept();
}

ReviewWindow::ReviewWindow(batch::RunRecord record, QWidget* parent)
    : QWidget(parent, Qt::Window), m_record(std::move(record)), m_review(m_record.report)
{
    setObjectName(QStringLiteral("reviewWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Two reviews open at once are told apart by their book's folder and output folder.
    const QFileInfo output(QFile::decodeName(outputFolder().c_str()));
    setWindowTitle(tr("切れ目の確認・修正 — %1").arg(QFileInfo(output.path()).fileName() + QLatin1Char('/') + output.fileName()));

    const batch::Binding binding = m_record.options.OpenType;
    m_model = new ThumbnailModel(m_review, binding, this);
    m_strip = new QListView;
    m_strip->setObjectName(QStringLiteral("thumbnailStrip"));
    m_strip->setModel(m_model);
    m_strip->setViewMode(QListView::ListMode);
    m_strip->setIconSize(QSize(ThumbnailModel::kBox, ThumbnailModel::kBox));
    m_strip->setUniformItemSizes(true);
    m_strip->setSelectionMode(QAbstractItemView::SingleSelection);
    // A narrow strip shortens the names rather than scrolling sideways.
    m_strip->setTextElideMode(Qt::ElideMiddle);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window's keys choose the image; the strip takes clicks.
    m_strip->setFocusPolicy(Qt::NoFocus);
    // Wide enough for the thumbnail and the longest name beside it, so no name is cut off, where
    // the window has room; never more than a third of it.
    int longestName = 0;
    for (int row = 0; row < m_review.total(); ++row)
        longestName = std::max(longestName, m_strip->fontMetrics().horizontalAdvance(
                                                 m_model->data(m_model->index(row), Qt::DisplayRole).toString() +
                                                 QStringLiteral(" ✓")));
    const int stripWidth = ThumbnailModel::kBox + longestName + 48 + m_strip->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_besideWidth = stripWidth;
    m_strip->installEventFilter(this);

    m_canvas = new CutCanvas;
    m_filter = new QComboBox;
    m_filter->setObjectName(QStringLiteral("reviewFilter"));
    m_filter->setFocusPolicy(Qt::NoFocus);
    // Its longest choice must not set the width of a window on a small screen.
    m_filter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_filter->setMinimumContentsLength(8);
    m_filter->addItem(tr("確認が必要な画像だけ（%1）").arg(m_review.toCheck()));
    m_filter->addItem(tr("すべての画像（%1）").arg(m_review.total()));
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("reviewStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    // Its width is the window's to give; its height follows from it.
    QSizePolicy statusPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusPolicy.setHeightForWidth(true);
    m_status->setSizePolicy(statusPolicy);
    const QStringList keys{
        tr("→ / ↓  次"), tr("← / ↑  前"), tr("Home / End  最初 / 最後"), tr("W  分割しない"), tr("S  線で分割"),
        tr("Shift+S  未確認のすべてを同じ位置で分割"), tr("G  典型的なのどで分割"), tr("C  紙の外の切り落とし 入/切"),
        tr("Shift+← / →  線を 1 px"), tr("Ctrl+← / →  線を 8 px（ブロック）"),
        tr("+ / −  拡大・縮小"), tr("1  等倍"), tr("0  全体"), tr("Ctrl+Z  元に戻す"),
        tr("Enter  確定して次へ"), tr("クリック・ドラッグ  線を置く"), tr("Ctrl+S  適用"), tr("Esc  閉じる")};
    // Each key with what it does is one unit: lines break between units, or between words, never
    // inside a word.
    QStringList units;
    for (const QString& unit : keys)
        units << keyUnit(unit);
    m_keys = new QLabel(units.join(QStringLiteral("\u3000 ")));
    m_keys->setObjectName(QStringLiteral("reviewKeys"));
    m_keys->setWordWrap(true);
    m_keys->setTextFormat(Qt::PlainText);
    // As many lines as a fifth of the screen's height holds, and never less than three.
    auto* keyArea = new KeyHelpArea(m_keys, screen()->availableGeometry().height() / 5);
    m_apply = new QPushButton(tr("適用"));
    m_apply->setObjectName(QStringLiteral("applyButton"));
    m_apply->setFocusPolicy(Qt::NoFocus);
    auto* closeButton = new QPushButton(tr("閉じる"));
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setFocusPolicy(Qt::NoFocus);

    auto* splitter = new QSplitter;
    splitter->setObjectName(QStringLiteral("reviewSplitter"));
    splitter->addWidget(m_strip);
    splitter->addWidget(m_canvas);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    // The status on a line of its own, so that a narrow window still shows it whole.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_filter, 1);
    bottom->addWidget(m_apply);
    bottom->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_status);
    layout->addWidget(keyArea);
    layout->addLayout(bottom);

    const auto key = [this](const QKeySequence& sequence, auto action) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    for (auto sequence : {Qt::Key_Right, Qt::Key_Down, Qt::Key_N})
        key(QKeySequence(sequence), &ReviewWindow::next);
    for (auto sequence : {Qt::Key_Left, Qt::Key_Up, Qt::Key_P})
        key(QKeySequence(sequence), &ReviewWindow::previous);
    key(QKeySequence(Qt::Key_Home), [this] { selectRow(0); });
    key(QKeySequence(Qt::Key_End), [this] { selectRow(m_review.rows() - 1); });
    // A page of the strip: as many rows as it shows.
    const auto page = [this] { return std::max(1, m_strip->viewport()->height() / std::max(1, m_strip->sizeHintForRow(0))); };
    key(QKeySequence(Qt::Key_PageDown), [this, page] { selectRow(std::min(m_row + page(), m_review.rows() - 1)); });
    key(QKeySequence(Qt::Key_PageUp), [this, page] { selectRow(std::max(m_row - page(), 0)); });
    key(QKeySequence(Qt::Key_W), &ReviewWindow::keepWhole);
    key(QKeySequence(Qt::Key_S), &ReviewWindow::splitAtLine);
    key(QKeySequence(Qt::SHIFT | Qt::Key_S), &ReviewWindow::splitAllUnconfirmedAtLine);
    key(QKeySequence(Qt::Key_G), &ReviewWindow::cutAtTypical);
    key(QKeySequence(Qt::Key_C), &ReviewWindow::toggleCrop);
    key(QKeySequence(Qt::SHIFT | Qt::Key_Left), [this] { moveLine(-1); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_Right), [this] { moveLine(1); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Left), [this] { moveLineToBlock(-1); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Right), [this] { moveLineToBlock(1); });
    for (auto sequence : {Qt::Key_Plus, Qt::Key_Equal})
        key(QKeySequence(sequence), [this] { m_canvas->zoomBy(1); });
    for (auto sequence : {Qt::Key_Minus, Qt::Key_Underscore})
        key(QKeySequence(sequence), [this] { m_canvas->zoomBy(-1); });
    key(QKeySequence(Qt::Key_1), [this] { m_canvas->zoomToPixels(); });
    key(QKeySequence(Qt::Key_0), [this] { m_canvas->fit(); });
    key(QKeySequence::Undo, &ReviewWindow::undo);
    key(QKeySequence::Save, &ReviewWindow::apply);
    for (auto sequence : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        key(QKeySequence(sequence), &ReviewWindow::acceptAndGoOn);
    for (const QKeySequence& sequence : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        key(sequence, &QWidget::close);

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
    connect(&m_applying, &QFutureWatcher<book::RecutRun>::finished, this, [this] {
        const book::RecutRun made = m_applying.result();
        m_apply->setEnabled(true);
        emit applied(summaryOf(made));
        // What was asked is done: nothing is left to ask about on closing.
        m_closeAfterApply = true;
        close();
    });

    // The doubtful first when there are any; the rest a choice away.
    m_filter->setCurrentIndex(m_review.toCheck() > 0 ? 0 : 1);
    filterChanged();

    // A useful size: most of a large screen, all of a small one, never more than it holds.
    const QRect area = screen()->availableGeometry();
    const QSize frame = frameAllowance(this);
    const QSize room = area.size() - frame;
    const bool small = area.width() < 1200 || area.height() < 800;
    const QSize wanted = small ? room : QSize(area.width() * 4 / 5 - frame.width(), area.height() * 4 / 5 - frame.height());
    resize(wanted.boundedTo(room));
    // The large view gets most of the width: the strip its names where they fit in a third.
    const int strip = std::min(stripWidth, width() / 3);
    splitter->setSizes({strip, std::max(1, width() - strip)});
    // Centred, its frame's top left corner never above or left of the free area (QRect::center()
    // rounds down).
    move(area.topLeft() + QPoint(std::max(0, (area.width() - width() - frame.width()) / 2),
                                 std::max(0, (area.height() - height() - frame.height()) / 2)));
}

bool ReviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_strip && event->type() == QEvent::Resize)
        fitStrip();
    return QWidget::eventFilter(watched, event);
}

// Each name beside its thumbnail where the strip is wide enough; in a narrow one, under it, the
// thumbnail as wide as the strip allows.
void ReviewWindow::fitStrip()
{
    const int bar = m_strip->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_strip);
    const int room = m_strip->width() - 2 * m_strip->frameWidth() - bar;
    if (m_strip->width() >= m_besideWidth) {
        if (m_strip->viewMode() != QListView::ListMode)
            m_strip->setViewMode(QListView::ListMode);
        m_strip->setGridSize({});
        m_model->setShownBox(ThumbnailModel::kBox);
        m_strip->setIconSize(QSize(ThumbnailModel::kBox, ThumbnailModel::kBox));
        return;
    }
    const int box = std::clamp(room - 12, 16, int(ThumbnailModel::kBox));
    if (m_strip->viewMode() != QListView::IconMode) {
        m_strip->setViewMode(QListView::IconMode);
        m_strip->setFlow(QListView::TopToBottom);
        m_strip->setWrapping(false);
        m_strip->setMovement(QListView::Static);
        m_strip->setResizeMode(QListView::Adjust);
    }
    m_model->setShownBox(box);
    m_strip->setIconSize(QSize(box, box));
    // A cell as wide as the strip, so that a long name is shortened rather than widening it.
    m_strip->setGridSize(QSize(std::max(1, room), box + m_strip->fontMetrics().lineSpacing() + 12));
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
        m_canvas->show({}, 0, {}, std::nullopt, m_record.options.OpenType);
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
        // A new image: the line stands where it is cut. An image kept whole shows no line until
        // one is placed; the typical gutter is where it would start.
        line = cut.whole ? std::optional<int>() : std::optional<int>(cut.column);
        m_canvas->setProperty("row", m_row);
        m_linePlaced = false;
    }
    m_canvas->show(m_preview, image.width, cut, line, m_record.options.OpenType);

    QString state;
    const bool changed = m_review.changed(m_row);
    if (changed)
        state = cut.whole ? tr("分割しない（変更）") : tr("%1 px で分割（変更）").arg(cut.column);
    else
        state = cut.whole ? tr("分割していない") : tr("%1 px で分割").arg(cut.column);
    if (m_review.cropped(m_row))
        state += tr("・紙に合わせて切る");
    if (image.accepted)
        state += tr("・確認済み");
    else if (image.outcome.check && !changed)
        state += tr("・要確認");
    if (m_linePlaced && line && (cut.whole || *line != cut.column))
        state += tr("　線 %1 px").arg(*line);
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

void ReviewWindow::refreshAll()
{
    for (int row = 0; row < m_review.rows(); ++row)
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
    m_canvas->setProperty("row", -1);
    refreshRow(m_row);
}

void ReviewWindow::splitAtLine()
{
    if (m_row < 0 || !m_canvas->line())
        return;
    m_review.cutAt(m_row, *m_canvas->line());
    refreshRow(m_row);
}

// The line placed on this image, taken first when it is not yet, goes to every image not yet
// looked at: a book whose scans all fold at one place is fixed in one move.
void ReviewWindow::splitAllUnconfirmedAtLine()
{
    if (m_row < 0)
        return;
    const CutReview::Cut cut = m_review.cut(m_row);
    const std::optional<int> line = m_canvas->line();
    if (line && (cut.whole || *line != cut.column))
        m_review.cutAt(m_row, *line);
    if (m_review.cutUnconfirmedLike(m_row) == 0 && !(line && (cut.whole || *line != cut.column)))
        return;
    refreshAll();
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

void ReviewWindow::placeLine(int column)
{
    const int width = m_row >= 0 ? m_review.image(m_row).width : 0;
    if (width <= 1)
        return;
    m_canvas->show(m_preview, width, m_review.cut(m_row), std::clamp(column, 1, width - 1), m_record.options.OpenType);
    m_linePlaced = true;
    showCurrent();
}

// From where the line stands, or where the typical gutter is on an image kept whole.
static std::optional<int> startOfLine(const CutCanvas& canvas, const CutReview& review, int row)
{
    if (canvas.line())
        return canvas.line();
    return review.typicalColumn(row).value_or(review.image(row).width / 2);
}

void ReviewWindow::moveLine(int columns)
{
    if (m_row < 0)
        return;
    if (const std::optional<int> from = startOfLine(*m_canvas, m_review, m_row))
        placeLine(*from + columns);
}

// JPEG pages are cut from the compressed data where the cut lies on the 8-pixel block grid.
void ReviewWindow::moveLineToBlock(int direction)
{
    if (m_row < 0)
        return;
    const std::optional<int> from = startOfLine(*m_canvas, m_review, m_row);
    if (!from)
        return;
    constexpr int kBlock = 8;
    const int column = direction > 0 ? (*from / kBlock + 1) * kBlock : (*from - 1) / kBlock * kBlock;
    placeLine(column);
}

void ReviewWindow::undo()
{
    const std::optional<int> row = m_review.undo();
    if (!row)
        return;
    m_canvas->setProperty("row", -1);
    for (int shown = 0; shown < m_review.rows(); ++shown)
        m_model->rowChanged(shown);
    if (*row >= 0) {
        selectRow(*row);
        refreshRow(*row);
    } else {
        showCurrent();
    }
}

// What the image shows is taken: a line placed with the mouse or the keys cuts there (an image
// kept whole too), anything else stays as it is.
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
    m_applying.setFuture(QtConcurrent::run([record = m_record, requests]() mutable {
        return book::recutRun(record, requests);
    }));
}

void ReviewWindow::closeEvent(QCloseEvent* event)
{
    // The re-cut under way ends by closing the window.
    if (m_applying.isRunning()) {
        m_closeAfterApply = true;
        event->ignore();
        return;
    }
    if (m_closeAfterApply || m_review.changes().empty()) {
        event->accept();
        return;
    }
    event->ignore();
    askBeforeClosing();
}

// Enter and Esc go on reviewing: a key pressed by habit loses nothing and changes no page.
void ReviewWindow::askBeforeClosing()
{
    if (m_closeQuestion)
        return;
    const int changes = int(m_review.changes().size());
    m_closeQuestion = new QMessageBox(QMessageBox::Question, windowTitle(),
                                      tr("適用していない変更が %1 件あります。閉じる前に適用しますか？").arg(changes),
                                      QMessageBox::NoButton, this);
    m_closeQuestion->setObjectName(QStringLiteral("reviewCloseQuestion"));
    m_closeQuestion->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* applyNow = m_closeQuestion->addButton(tr("適用して閉じる"), QMessageBox::AcceptRole);
    QPushButton* discard = m_closeQuestion->addButton(tr("変更を破棄して閉じる"), QMessageBox::DestructiveRole);
    QPushButton* stay = m_closeQuestion->addButton(tr("確認を続ける"), QMessageBox::RejectRole);
    applyNow->setObjectName(QStringLiteral("applyAndClose"));
    discard->setObjectName(QStringLiteral("discardAndClose"));
    stay->setObjectName(QStringLiteral("goOnReviewing"));
    m_closeQuestion->setDefaultButton(stay);
    m_closeQuestion->setEscapeButton(stay);
    connect(m_closeQuestion, &QMessageBox::finished, this, [this, applyNow, discard] {
        QAbstractButton* answer = m_closeQuestion->clickedButton();
        m_closeQuestion = nullptr;
        if (answer == applyNow) {
            m_closeAfterApply = true;
            apply();
        } else if (answer == discard) {
            m_closeAfterApply = true;
            close();
        } else {
            activateWindow();
        }
    });
    // Three answers side by side may be wider than a small screen: then one above the other.
    m_closeQuestion->ensurePolished();
    const int room = screen()->availableGeometry().width() - frameAllowance(this).width();
    if (auto* box = m_closeQuestion->findChild<QDialogButtonBox*>(); box && m_closeQuestion->sizeHint().width() > room)
        box->setOrientation(Qt::Vertical);
    m_closeQuestion->open();
}

QString ReviewWindow::summaryOf(const book::RecutRun& run) const
{
    QStringList made, failed;
    for (const batch::InputOutcome& outcome : run.outcomes) {
        const QString name = QFileInfo(pathOf(outcome)).fileName();
        if (outcome.status == batch::Status::Converted) {
            // Page a first, whichever half it is.
            std::vector<std::filesystem::path> written = outcome.written;
            std::sort(written.begin(), written.end());
            QStringList pages;
            for (const auto& page : written)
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
    if (run.book) {
        const QString book = QFile::decodeName(run.book->path.filename().c_str());
        if (run.book->failure)
            summary += tr("\n\n本 %1 は作り直せませんでした（前のままです）: %2").arg(book, QString::fromStdString(*run.book->failure));
        else
            summary += tr("\n\n本 %1 を修正したページで作り直しました（%2 ページ）").arg(book).arg(run.book->pages);
    }
    if (run.recordFailure)
        summary += tr("\n\nこの修正は次に確認・修正を開いたときには反映されません: %1").arg(QString::fromStdString(*run.recordFailure));
    return summary;
}

} // namespace app
