#pragma once

#include "app/completion_notice.h"
#include "batch/conversion_options.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>

class QMessageBox;

namespace Ui {
class KorvaneDlg;
}

namespace app {

class BatchRunner;

// The main window: takes drops of files or of a folder and converts them with the options its
// controls show, with a progress bar and a notice at the end of each run. It loads the settings
// when it is created and saves them whenever it is asked to close.
class KorvaneDlg : public QDialog {
    Q_OBJECT

public:
    explicit KorvaneDlg(QWidget* parent = nullptr);
    ~KorvaneDlg() override;

    // A drop, as the local paths the file manager gave. It runs now, or, while a run is going,
    // as soon as the runs dropped before it have ended, with its own output folder and notice.
    // Ignored only once the window is stopping to close.
    void dropFiles(const QStringList& paths);

    // Every way of closing ends here: the settings and the window's place are saved first.
    // During a run the window asks whether to stop and close or to keep converting; stopping
    // starts no further input and closes once the inputs in progress have been written.
    void done(int result) override;

    // The options as the controls show them.
    batch::ConversionOptions options() const;

    // Whether a run is going.
    bool isRunning() const;

    // Drops waiting for the run before them to end.
    int waitingDrops() const { return int(m_pendingDrops.size()); }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#else
    void contextMenuEvent(QContextMenuEvent* event) override;
#endif

private:
    void initDialog();
    void restorePosition();
    void selectTypeChanged(int selectType);
    void storeSettings();
    void openAboutBox();
    void openWindowMenu(const QPoint& globalPos);
    void takeDropsOn(QWidget* window);
    void askBeforeClosing(int result);
    void stopAndClose(int result);
    void startNextRun();
    void runFinished(const RunResult& result);
    void showNextNotice();
    void updateBar();

    std::unique_ptr<Ui::KorvaneDlg> ui;
    BatchRunner* m_runner;
    QList<QStringList> m_pendingDrops;
    // Notices of runs that ended while an earlier notice was still open, oldest first.
    QList<Notice> m_pendingNotices;
    QPointer<QMessageBox> m_notice;
    QPointer<QMessageBox> m_closeQuestion;
    int m_done = 0;
    int m_total = 0;
    bool m_stopping = false;
    int m_closeResult = Rejected;
};

} // namespace app
