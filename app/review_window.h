#pragma once

#include "app/cut_review.h"
#include "batch/run_record.h"
#include "book/recut_run.h"

#include <QFutureWatcher>
#include <QImage>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QListView;
class QMessageBox;
class QPushButton;

namespace app {

class ThumbnailModel;

// The selected image large, with its cut as a line: a click places the line, dragging moves it.
// It fits the picture in the canvas, or shows it larger around the line: the wheel and zoomBy()
// change the scale, each step by a quarter; zoomToPixels() shows one column of the image to
// each of the canvas's pixels.
class CutCanvas : public QWidget {
    Q_OBJECT

public:
    explicit CutCanvas(QWidget* parent = nullptr);
    // The picture of an image `width` columns wide, the cut the review shows and the line.
    void show(const QImage& picture, int width, const CutReview::Cut& cut, std::optional<int> line,
              batch::Binding binding);
    // The column the line stands at, in the image's columns.
    std::optional<int> line() const { return m_line; }
    // Where a point of the canvas falls in the image's columns; nullopt outside the picture.
    std::optional<int> columnAt(QPoint point) const;
    // Where the picture is drawn; larger than the canvas when zoomed in.
    QRect pictureRect() const;

    // How much larger than fitted the picture is drawn: 1 when it fits the canvas.
    double zoom() const { return m_zoom; }
    void zoomBy(int steps);
    void zoomToPixels();
    void fit();
    // Canvas pixels for one column of the image.
    double pixelsPerColumn() const;

signals:
    void lineMoved(int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QRect fittedRect() const;
    // The picture `zoom` times its fitted size, with `column` of the image at the canvas's x `atX`.
    void setZoom(double zoom, double column, double atX);

    QImage m_picture;
    int m_width = 0;
    CutReview::Cut m_cut;
    std::optional<int> m_line;
    batch::Binding m_binding = batch::Binding::Right;
    double m_zoom = 1;
    // The column at the canvas's centre while zoomed in.
    double m_centre = 0;
};

// The review of a run's cuts: a strip of thumbnails, the doubtful first, each with its cut; the
// selected image large; keys for every decision, shown in the window; Apply makes the changed
// images' pages again in the run's output folder, and its book when it made one. Closing with
// changes not applied asks first.
class ReviewWindow : public QWidget {
    Q_OBJECT

public:
    // The review of the run `record` describes, its pages in record.report.outputFolder.
    explicit ReviewWindow(batch::RunRecord record, QWidget* parent = nullptr);
    ~ReviewWindow() override;

    CutReview& review() { return m_review; }
    const std::filesystem::path& outputFolder() const { return m_record.report.outputFolder.path; }
    int currentRow() const { return m_row; }
    void selectRow(int row);
    CutCanvas* canvas() const { return m_canvas; }
    QListView* strip() const { return m_strip; }
    ThumbnailModel* thumbnails() const { return m_model; }
    QLabel* status() const { return m_status; }
    QLabel* keyHelp() const { return m_keys; }
    // Whether a re-cut started by Apply is going.
    bool isApplying() const { return m_applying.isRunning(); }
    // The question asked on closing with changes not applied, while it is open.
    QMessageBox* closeQuestion() const { return m_closeQuestion; }

    // The keys, as the window shows them.
    void next();
    void previous();
    void keepWhole();
    void splitAtLine();
    void splitAllUnconfirmedAtLine();
    void cutAtTypical();
    void toggleCrop();
    void moveLine(int columns);
    void moveLineToBlock(int direction);
    void undo();
    void acceptAndGoOn();
    void apply();

signals:
    // Apply ended: what the notice of the re-cut says.
    void applied(const QString& summary);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showCurrent();
    void loadPreview();
    void refreshRow(int row);
    void refreshAll();
    void filterChanged();
    void placeLine(int column);
    void fitStrip();
    void askBeforeClosing();
    QString summaryOf(const book::RecutRun& run) const;

    batch::RunRecord m_record;
    CutReview m_review;
    ThumbnailModel* m_model;
    QListView* m_strip;
    CutCanvas* m_canvas;
    QComboBox* m_filter;
    QLabel* m_status;
    QLabel* m_keys;
    QPushButton* m_apply;
    QMessageBox* m_closeQuestion = nullptr;
    int m_row = -1;
    // The width the strip needs to show each name whole beside its thumbnail.
    int m_besideWidth = 0;
    // The line was placed with the mouse or the keys on this image, rather than shown where it is cut.
    bool m_linePlaced = false;
    // Apply was asked for on closing: the window closes once it is done.
    bool m_closeAfterApply = false;
    QImage m_preview;
    QString m_previewPath;
    QFutureWatcher<book::RecutRun> m_applying;
    QFutureWatcher<QImage> m_previewLoad;
};

} // namespace app
