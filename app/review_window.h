#pragma once

#include "app/batch_runner.h"
#include "app/cut_review.h"

#include <QFutureWatcher>
#include <QImage>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QListView;
class QPushButton;

namespace app {

class ThumbnailModel;

// The selected image large, with its cut as a line: a click places the line, dragging moves it.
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
    // Where the picture is drawn.
    QRect pictureRect() const;

signals:
    void lineMoved(int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QImage m_picture;
    int m_width = 0;
    CutReview::Cut m_cut;
    std::optional<int> m_line;
    batch::Binding m_binding = batch::Binding::Right;
};

// The review of a run's cuts: a strip of thumbnails, the doubtful first, each with its cut; the
// selected image large; keys for every decision, shown in the window; Apply makes the changed
// images' pages again in the run's output folder.
class ReviewWindow : public QWidget {
    Q_OBJECT

public:
    ReviewWindow(const RunResult& run, QWidget* parent = nullptr);
    ~ReviewWindow() override;

    CutReview& review() { return m_review; }
    int currentRow() const { return m_row; }
    void selectRow(int row);
    CutCanvas* canvas() const { return m_canvas; }
    QListView* strip() const { return m_strip; }
    ThumbnailModel* thumbnails() const { return m_model; }
    // Whether a re-cut started by Apply is going.
    bool isApplying() const { return m_applying.isRunning(); }

    // The keys, as the window shows them.
    void next();
    void previous();
    void keepWhole();
    void splitAtLine();
    void cutAtTypical();
    void toggleCrop();
    void undo();
    void acceptAndGoOn();
    void apply();

signals:
    // Apply ended: what the notice of the re-cut says.
    void applied(const QString& summary);

private:
    void showCurrent();
    void loadPreview();
    void refreshRow(int row);
    void filterChanged();
    QString summaryOf(const std::vector<batch::InputOutcome>& outcomes) const;

    RunResult m_run;
    CutReview m_review;
    ThumbnailModel* m_model;
    QListView* m_strip;
    CutCanvas* m_canvas;
    QComboBox* m_filter;
    QLabel* m_status;
    QLabel* m_keys;
    QPushButton* m_apply;
    int m_row = -1;
    // The line was placed with the mouse on this image, rather than shown where it is cut.
    bool m_linePlaced = false;
    QImage m_preview;
    QString m_previewPath;
    QFutureWatcher<std::vector<batch::InputOutcome>> m_applying;
    QFutureWatcher<QImage> m_previewLoad;
};

} // namespace app
