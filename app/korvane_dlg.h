#pragma once

#include "batch/conversion_options.h"
#include "batch/run_record.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <memory>

class QLineEdit;
class QLockFile;
class QMessageBox;

namespace Ui {
class KorvaneDlg;
}

namespace app {

class SharedSettings;
class NoticeDlg;
class ReviewWindow;
class RunQueue;
struct NumberProblem;

// The main window: takes drops of files or of a folder and converts them with the options its
// controls show, with a progress bar, the name of the image being converted, a Stop button and
// a notice at the end of each run. It loads the settings when it is created and saves each
// change as it is made, only the value changed, and shows the changes made in the program's
// other windows: the last change of each value wins. Its place is saved when it closes.
class KorvaneDlg : public QDialog {
    Q_OBJECT

public:
    explicit KorvaneDlg(QWidget* parent = nullptr);
    ~KorvaneDlg() override;

    // A drop, as the local paths the file manager gave: one run for each folder in it, into a
    // new output folder inside that folder, and one more for the other paths, with the results
    // next to the first of them. They run now, or, while a run is going, as soon as the runs
    // dropped before them have ended; one notice follows the last of them.
    // False when it was not taken: the window is closing, or a number box holds a value the run
    // cannot use (then a message names the box, which gets the focus).
    bool dropFiles(const QStringList& paths);

    // Every way of closing ends here: the window's place is saved first. While runs go or wait
    // the window asks whether to stop them and close or to keep converting; stopping starts no
    // further input, drops the waiting runs and closes once the inputs in progress have been
    // written. Notices not shown yet are shown first, and the window closes after the last.
    void done(int result) override;

    // Stops the run going, as the Stop button does: the inputs in progress finish, no other
    // starts, and its notice lists the rest. While runs wait, the window asks whether they are
    // to be stopped too, and none starts before the answer.
    void stopRun();

    // Opens the review of the run whose output folder this is, from the record the run left in
    // it; a review of that folder already open is brought to the front instead. Null, with a
    // message that says why, when the folder holds no run whose cuts can be reviewed.
    ReviewWindow* openReview(const QString& outputFolder);
    ReviewWindow* openReview(const batch::RunRecord& record);
    // The output folders of the runs last reviewable, the newest first (kept in the settings).
    QStringList recentRuns() const;

    // The options as the controls show them.
    batch::ConversionOptions options() const;

    // Whether a run is going.
    bool isRunning() const;

    // Runs waiting for the run before them to end: the other folders of the drop in progress
    // and the runs of later drops.
    int waitingDrops() const;

    // The widget that holds the controls, inside the area that scrolls them on a small screen.
    QWidget* form() const { return m_form; }

    // Which of the program's open windows this is, from 0; each opens offset from the one before.
    int instance() const { return m_instance; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#else
    void contextMenuEvent(QContextMenuEvent* event) override;
#endif

private:
    void layOutForm();
    void initDialog();
    void takeInstance();
    void restorePosition();
    void selectTypeChanged(int selectType);
    void updateLosslessEnabled();
    void showOptions(const batch::ConversionOptions& loaded);
    void storeSettings();
    void storePosition();
    void showDropHighlight(bool shown);
    void inputStarted(const QString& path);
    void updateActivity();
    void openAboutBox();
    void openWindowMenu(const QPoint& globalPos);
    void rememberRun(const QString& outputFolder);
    void chooseRunToReview();
    void takeDropsOn(QWidget* window);
    void askBeforeClosing(int result);
    QString closeQuestionText() const;
    QString stopQuestionText() const;
    void beginClosing(int result);
    void closeIfDone();
    void queueChanged();
    void followState();
    bool questionOpen() const;
    void showNumberProblem(const NumberProblem& problem, bool waited);
    void showNextNotice();
    void updateBar();

    std::unique_ptr<Ui::KorvaneDlg> ui;
    QWidget* m_form = nullptr;
    RunQueue* m_queue;
    SharedSettings* m_settings;
    bool m_showingStored = false;
    QPointer<NoticeDlg> m_notice;
    QPointer<QMessageBox> m_closeQuestion;
    QPointer<QMessageBox> m_stopQuestion;
    QPointer<QMessageBox> m_numberMessage;
    std::unique_ptr<QLockFile> m_instanceLock;
    int m_instance = 0;
    // Closing was asked for and answered: no drop is taken, the runs stop, the notices not
    // shown yet are shown, then the window closes.
    bool m_closing = false;
    bool m_closed = false;
    int m_closeResult = Rejected;
    // The input most recently started, and for how long it has been converting.
    QString m_currentInput;
    QElapsedTimer m_inputClock;
    QTimer m_activityTimer;
};

} // namespace app
