#pragma once

#include "app/completion_notice.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace app {

// The notice at the end of a run: its text in a scrolling area, the full list behind
// "詳細を表示...", "フォルダを開く" when the run left an output folder (when no file manager opens
// it, the notice says so and shows the folder's place, selected, to be copied), and OK. It can be resized,
// opens no larger than the screen's free area, and keeps its buttons in view however long the
// lists are. Enter always presses OK.
class NoticeDlg : public QDialog {
    Q_OBJECT

public:
    NoticeDlg(const Notice& notice, QWidget* parent);

    const Notice& notice() const { return m_notice; }
    QString text() const;
    bool detailsShown() const;

    QPushButton* okButton() const { return m_ok; }
    // Null when there is nothing more to show, or no folder to open.
    QPushButton* detailsButton() const { return m_detailsButton; }
    QPushButton* openFolderButton() const { return m_openFolder; }
    // "確認・修正...": opens the review of the run's cuts; null when it split nothing.
    QPushButton* reviewButton() const { return m_review; }

signals:
    // "確認・修正..." was pressed: the review of each run the notice tells of is wanted.
    void reviewAsked(const app::RunResult& run);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void toggleDetails();
    void openFolder();
    void openReview();
    void fitScreen();

    Notice m_notice;
    QLabel* m_text = nullptr;
    QScrollArea* m_scroll = nullptr;
    QPlainTextEdit* m_details = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_detailsButton = nullptr;
    QPushButton* m_openFolder = nullptr;
    QPushButton* m_review = nullptr;
    // Where the folder is, when it could not be opened.
    QLabel* m_openFailed = nullptr;
};

} // namespace app
