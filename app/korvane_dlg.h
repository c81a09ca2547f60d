#pragma once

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
struct RunResult;

// The main window: takes drops of files or of a folder and converts them with the options its
// controls show, with a progress bar and a notice at the end of each run. It loads the settings
// when it is created and saves them whenever it is asked to close.
class KorvaneDlg : public QDialog {
    Q_OBJECT

public:
    explicit KorvaneDlg(QWidget* parent = nullptr);
    ~KorvaneDlg() override;

    // A drop, as the local paths the file manager gave. It runs now, or, while a run or its notice
    // is going, after the drops before it, each with its own output folder and notice.
    void dropFiles(const QStringList& paths);

    // Every way of closing ends here: the settings are saved first. During a run no further input
    // starts, and the window closes once the inputs in progress have finished.
    void done(int result) override;

    // The options as the controls show them.
    batch::ConversionOptions options() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#else
    void contextMenuEvent(QContextMenuEvent* event) override;
#endif

private:
    void initDialog();
    void selectTypeChanged(int selectType);
    void storeSettings();
    void openAboutBox();
    void startNextRun();
    void runFinished(const RunResult& result);
    void showNotice(const QString& text);

    std::unique_ptr<Ui::KorvaneDlg> ui;
    BatchRunner* m_runner;
    QList<QStringList> m_pendingDrops;
    QPointer<QMessageBox> m_notice;
    bool m_closing = false;
    int m_closeResult = Rejected;
};

} // namespace app
