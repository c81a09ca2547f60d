#include "app/korvane_dlg.h"

#include "app/about_dlg.h"
#include "app/dialog_units.h"
#include "app/key_guard.h"
#include "app/korvane_app.h"
#include "app/notice_dlg.h"
#include "app/number_box.h"
#include "app/review_window.h"
#include "app/run_check.h"
#include "app/run_queue.h"
#include "app/screen_fit.h"
#include "app/settings_store.h"
#include "imaging/image_library.h"
#include "ui_korvane_dlg.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>
#include <QLockFile>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSettings>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace app {
namespace {

// The About item's command in the window's system menu.
constexpr unsigned kIdmAboutBox = 16;

// How far each further window of the program opens from the one before: a title bar's height.
constexpr int kInstanceOffset = 32;
// Windows of the program open at once that get a place of their own.
constexpr int kMaxInstances = 8;
// An image that takes longer than this is shown with the time it has taken so far.
constexpr int kShowTimeAfterMs = 2000;

QStringList localPaths(const QMimeData* mime)
{
    QStringList paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

KorvaneDlg::KorvaneDlg(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::KorvaneDlg>()), m_queue(new RunQueue(this)),
      m_settings(new SharedSettings(this))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setAcceptDrops(true);
    // A long tip as rich text, which a tip wraps; plain text runs on in one line across the screen.
    for (QWidget* control : findChildren<QWidget*>())
        if (!control->toolTip().isEmpty() && !Qt::mightBeRichText(control->toolTip()))
            control->setToolTip(Qt::convertFromPlainText(control->toolTip(), Qt::WhiteSpaceNormal));
    m_form = ui->form;
    layOutForm();
    for (QLineEdit* edit : {ui->IDC_DIVSIZE, ui->IDC_SCALE})
        takeDigitsOnly(edit);

    ui->openTypeGroup->setId(ui->IDC_OPEN_LEFT, 0);
    ui->openTypeGroup->setId(ui->IDC_OPEN_RIGHT, 1);
    ui->selectTypeGroup->setId(ui->IDC_MODE_RESIZE, 0);
    ui->selectTypeGroup->setId(ui->IDC_MODE_SPLIT, 1);
    ui->outputTypeGroup->setId(ui->IDC_FORMAT_PNG, 0);
    ui->outputTypeGroup->setId(ui->IDC_FORMAT_JPG, 1);

    takeInstance();
    initDialog();
    restorePosition();

    // Tab stops at a group's checked button, the arrow keys move within the group (Qt's radio
    // buttons do that for a focused button; this covers the group never focused yet).
    for (QButtonGroup* group : {ui->openTypeGroup, ui->selectTypeGroup, ui->outputTypeGroup}) {
        const auto keepCheckedAsTabStop = [group] {
            for (QAbstractButton* button : group->buttons())
                button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        };
        keepCheckedAsTabStop();
        connect(group, &QButtonGroup::idToggled, this, keepCheckedAsTabStop);
    }
    // The window opens with the caret in the number box of the current mode.
    (ui->IDC_MODE_SPLIT->isChecked() ? ui->IDC_DIVSIZE : ui->IDC_SCALE)->setFocus();

    // A change of mode, binding, format or any check box reaches the inputs not started yet, a
    // change of a number the runs that start later; each is saved at once, so a program ended
    // without closing loses nothing.
    const auto passOptions = [this] {
        m_queue->setOptions(options());
        storeSettings();
    };
    for (QButtonGroup* group : {ui->openTypeGroup, ui->selectTypeGroup, ui->outputTypeGroup})
        connect(group, &QButtonGroup::idToggled, this, passOptions);
    for (QCheckBox* box : {ui->IDC_CONVERT16, ui->IDC_LOSSLESS, ui->IDC_FIND_GUTTER, ui->IDC_KEEP_SINGLE, ui->IDC_CROP,
                           ui->IDC_BOOK})
        connect(box, &QCheckBox::toggled, this, passOptions);
    connect(ui->IDC_BOOK_FORMAT, &QComboBox::currentIndexChanged, this, passOptions);
    connect(ui->IDC_BOOK, &QCheckBox::toggled, ui->IDC_BOOK_FORMAT, &QWidget::setEnabled);
    for (QLineEdit* edit : {ui->IDC_DIVSIZE, ui->IDC_SCALE})
        connect(edit, &QLineEdit::textChanged, this, passOptions);
    connect(ui->selectTypeGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            selectTypeChanged(id);
    });
    connect(ui->outputTypeGroup, &QButtonGroup::idToggled, this, &KorvaneDlg::updateLosslessEnabled);
    connect(ui->IDC_STOP, &QPushButton::clicked, this, &KorvaneDlg::stopRun);
    connect(m_queue, &RunQueue::inputStarted, this, &KorvaneDlg::inputStarted);
    m_activityTimer.setInterval(1000);
    connect(&m_activityTimer, &QTimer::timeout, this, &KorvaneDlg::updateActivity);

    connect(m_queue, &RunQueue::changed, this, &KorvaneDlg::queueChanged);
    connect(m_queue, &RunQueue::noticeReady, this, &KorvaneDlg::showNextNotice);
    connect(m_queue, &RunQueue::numbersRefused, this, &KorvaneDlg::showNumberProblem);

#ifdef Q_OS_WIN
    if (HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
        const QString aboutItem = tr("バージョン情報 Korvane(&A)...");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kIdmAboutBox, reinterpret_cast<LPCWSTR>(aboutItem.utf16()));
    }
#endif
}

KorvaneDlg::~KorvaneDlg() = default;

// Qt's layouts give each control the size its text needs in the font and language the window
// runs with; the form keeps the width it has always had in dialog units where that is enough, and
// takes its height at that width, a wrapped instruction included. On a small screen, or at a large
// scale, the window is no larger than the screen and the form scrolls.
void KorvaneDlg::layOutForm()
{
    const DialogBaseUnits units = dialogBaseUnits(font());
    ui->IDC_SCALE->setFixedWidth(toPixels(QRect(0, 0, 72, 14), units).width());
    ui->IDC_DIVSIZE->setFixedWidth(toPixels(QRect(0, 0, 40, 14), units).width());
    // A button's or label's minimum is less than its text in some styles: the whole text is
    // what it needs.
    for (QWidget* control : m_form->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<QLabel*>(control);
        if (qobject_cast<QAbstractButton*>(control) ||
            (label && !label->wordWrap() && label->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored))
            control->setMinimumWidth(control->sizeHint().width());
    }
    QLayout* layout = m_form->layout();
    layout->activate();
    const int width = std::max(layout->minimumSize().width(), toPixels(QRect(0, 0, 147, 229), units).width());
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->sizeHint().height();
    m_form->setFixedSize(width, height);
    fitToScreen(this, m_form->size());
}

void KorvaneDlg::initDialog()
{
    showOptions(m_settings->load());
    // Another window's change is shown here too: the last change of each value wins.
    connect(m_settings, &SharedSettings::changedElsewhere, this, &KorvaneDlg::showOptions);
}

// Nothing is stored while the stored options are shown: the first control set would store the
// others' old values over the store's.
void KorvaneDlg::showOptions(const batch::ConversionOptions& loaded)
{
    const QScopedValueRollback showing(m_showingStored, true);
    (loaded.OpenType == batch::Binding::Left ? ui->IDC_OPEN_LEFT : ui->IDC_OPEN_RIGHT)->setChecked(true);
    (loaded.SelectType == batch::Mode::Resize ? ui->IDC_MODE_RESIZE : ui->IDC_MODE_SPLIT)->setChecked(true);
    (loaded.OutputType == batch::OutputFormat::Png ? ui->IDC_FORMAT_PNG : ui->IDC_FORMAT_JPG)->setChecked(true);
    ui->IDC_CONVERT16->setChecked(loaded.Convert16);
    ui->IDC_LOSSLESS->setChecked(loaded.Lossless);
    ui->IDC_FIND_GUTTER->setChecked(loaded.FindGutter);
    ui->IDC_KEEP_SINGLE->setChecked(loaded.KeepSinglePages);
    ui->IDC_CROP->setChecked(loaded.Crop);
    ui->IDC_BOOK->setChecked(loaded.Book != batch::BookFormat::None);
    ui->IDC_BOOK_FORMAT->setCurrentIndex(loaded.Book == batch::BookFormat::Cbz ? 1 : 0);
    ui->IDC_BOOK_FORMAT->setEnabled(ui->IDC_BOOK->isChecked());
    selectTypeChanged(ui->selectTypeGroup->checkedId());
    // Set only when changed, so that a box being typed in keeps its caret.
    for (auto [box, text] : {std::pair{ui->IDC_DIVSIZE, &loaded.DivSize}, std::pair{ui->IDC_SCALE, &loaded.ScalePercent}})
        if (box->text() != QString::fromStdString(*text))
            box->setText(QString::fromStdString(*text));
    m_queue->setOptions(options());
}

// Each open window holds a lock file of its own number; a program that ended without closing
// leaves a lock that the next one finds stale and takes over.
void KorvaneDlg::takeInstance()
{
    const QString folder = QFileInfo(QSettings().fileName()).absolutePath();
    QDir().mkpath(folder);
    for (int number = 0; number < kMaxInstances; ++number) {
        auto lock = std::make_unique<QLockFile>(
            QStringLiteral("%1/%2.window%3.lock").arg(folder, QCoreApplication::applicationName()).arg(number));
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            m_instance = number;
            m_instanceLock = std::move(lock);
            return;
        }
    }
    m_instance = kMaxInstances;
}

void KorvaneDlg::restorePosition()
{
    QSettings store;
    const std::optional<QPoint> stored = loadWindowPosition(store);
    const QRect screenArea = QGuiApplication::primaryScreen()->availableGeometry();
    QPoint position;
    if (stored) {
        position = *stored;
        // The title bar must be on a screen, or the window could not be seen or moved back.
        const QRect titleBar(position, QSize(width(), 16));
        const auto screens = QGuiApplication::screens();
        if (std::none_of(screens.cbegin(), screens.cend(), [&](const QScreen* screen) {
                return screen->availableGeometry().contains(titleBar.center());
            })) {
            if (m_instance == 0)
                return;
            position = screenArea.center() - rect().center();
        }
    } else if (m_instance == 0) {
        return;
    } else {
        position = screenArea.center() - rect().center();
    }
    position += QPoint(kInstanceOffset, kInstanceOffset) * m_instance;
    // A window far down the line starts again at the top of the screen rather than leave it.
    if (!screenArea.contains(QRect(position, size())))
        position = screenArea.topLeft() + QPoint(kInstanceOffset, kInstanceOffset) * (m_instance % 4);
    // A place kept from a larger screen is moved in, so that the whole window, frame and all,
    // is on this one.
    const QScreen* shownOn = QGuiApplication::screenAt(position + QPoint(width() / 2, 8));
    const QRect area = shownOn ? shownOn->availableGeometry() : screenArea;
    const QSize frame = frameAllowance(this);
    position.setX(std::clamp(position.x(), area.left(), std::max(area.left(), area.right() + 1 - width() - frame.width())));
    position.setY(std::clamp(position.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height() - frame.height())));
    move(position);
}

batch::ConversionOptions KorvaneDlg::options() const
{
    batch::ConversionOptions options;
    options.DivSize = ui->IDC_DIVSIZE->text().toStdString();
    options.OpenType = ui->IDC_OPEN_LEFT->isChecked() ? batch::Binding::Left : batch::Binding::Right;
    options.SelectType = ui->IDC_MODE_RESIZE->isChecked() ? batch::Mode::Resize : batch::Mode::Split;
    options.ScalePercent = ui->IDC_SCALE->text().toStdString();
    options.Convert16 = ui->IDC_CONVERT16->isChecked();
    options.OutputType =
        ui->IDC_FORMAT_PNG->isChecked() ? batch::OutputFormat::Png : batch::OutputFormat::Jpeg;
    options.Lossless = ui->IDC_LOSSLESS->isChecked();
    options.FindGutter = ui->IDC_FIND_GUTTER->isChecked();
    options.KeepSinglePages = ui->IDC_KEEP_SINGLE->isChecked();
    options.Crop = ui->IDC_CROP->isChecked();
    if (ui->IDC_BOOK->isChecked())
        options.Book = ui->IDC_BOOK_FORMAT->currentIndex() == 1 ? batch::BookFormat::Cbz : batch::BookFormat::Pdf;
    return options;
}

void KorvaneDlg::selectTypeChanged(int selectType)
{
    const bool split = selectType != 0;
    ui->IDC_DIVSIZE->setEnabled(split);
    ui->IDC_OPEN_LEFT->setEnabled(split);
    ui->bindingAdviceLabel->setEnabled(split);
    ui->IDC_OPEN_RIGHT->setEnabled(split);
    ui->IDC_FIND_GUTTER->setEnabled(split);
    ui->IDC_KEEP_SINGLE->setEnabled(split);
    ui->IDC_CROP->setEnabled(split);
    ui->IDC_SCALE->setEnabled(!split);
    ui->IDC_CONVERT16->setEnabled(!split);
    updateLosslessEnabled();
}

// The lossless choice matters only for JPEG pages cut in split mode.
void KorvaneDlg::updateLosslessEnabled()
{
    ui->IDC_LOSSLESS->setEnabled(!m_closing && ui->IDC_MODE_SPLIT->isChecked() &&
                                 ui->IDC_FORMAT_JPG->isChecked());
}

void KorvaneDlg::storeSettings()
{
    if (!m_showingStored)
        m_settings->save(options());
}

bool KorvaneDlg::event(QEvent* event)
{
    // A store that tells of no change (the registry) is read again as the window comes to the front.
    if (event->type() == QEvent::WindowActivate)
        m_settings->refresh();
    return QDialog::event(event);
}

void KorvaneDlg::storePosition()
{
    // A window that opened offset from another keeps the first one's place for the next start.
    if (isVisible() && m_instance == 0) {
        QSettings store;
        saveWindowPosition(store, pos());
    }
}

bool KorvaneDlg::isRunning() const
{
    return m_queue->isRunning();
}

int KorvaneDlg::waitingDrops() const
{
    return m_queue->waiting();
}

void KorvaneDlg::done(int result)
{
    storePosition();
    if (m_closing) {
        if (m_notice) {
            m_notice->raise();
            m_notice->activateWindow();
        }
        return;
    }
    if (m_queue->isBusy())
        askBeforeClosing(result);
    else if (m_queue->noticesWaiting() > 0)
        beginClosing(result);
    else
        QDialog::done(result);
}

QString KorvaneDlg::closeQuestionText() const
{
    QString question = tr("変換の途中です。変換を中止してウインドウを閉じますか？\n"
                          "中止すると、変換中のファイルを書き終えてから閉じます。");
    if (m_queue->waiting() > 0)
        question += tr("\n待機中の %n 件は変換されません。", nullptr, int(m_queue->waiting()));
    return question;
}

void KorvaneDlg::askBeforeClosing(int result)
{
    // A question that has closed itself lives on until the event loop deletes it.
    if (m_closeQuestion && m_closeQuestion->isVisible()) {
        m_closeQuestion->raise();
        m_closeQuestion->activateWindow();
        return;
    }
    m_closeQuestion = new QMessageBox(QMessageBox::Question, KorvaneApp::displayName(), closeQuestionText(),
                                      QMessageBox::NoButton, this);
    QPushButton* stop = m_closeQuestion->addButton(tr("中止して閉じる"), QMessageBox::AcceptRole);
    QPushButton* keep = m_closeQuestion->addButton(tr("変換を続ける"), QMessageBox::RejectRole);
    // A second stray Enter or Esc must not be what stops the run.
    m_closeQuestion->setDefaultButton(keep);
    m_closeQuestion->setEscapeButton(keep);
    // Not modal either: the window takes drops while it asks.
    m_closeQuestion->setWindowModality(Qt::NonModal);
    m_closeQuestion->setAttribute(Qt::WA_DeleteOnClose);
    takeDropsOn(m_closeQuestion);
    connect(m_closeQuestion, &QMessageBox::buttonClicked, this, [this, stop, result](QAbstractButton* answer) {
        if (answer == stop)
            beginClosing(result);
    });
    // The notices that waited for the answer.
    connect(m_closeQuestion, &QDialog::finished, this, &KorvaneDlg::showNextNotice);
    m_closeQuestion->show();
}

void KorvaneDlg::beginClosing(int result)
{
    m_closing = true;
    m_closeResult = result;
    setAcceptDrops(false);
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!control->isWindow())
            control->setEnabled(false);
    // Stops the runs; the questions about them close themselves as the queue says so.
    m_queue->close();
    showNextNotice();
    closeIfDone();
}

// Once closing was asked for: when the runs have ended and every notice has been seen.
void KorvaneDlg::closeIfDone()
{
    if (!m_closing || m_closed || m_queue->isRunning() || m_queue->noticesWaiting() > 0 ||
        (m_notice && m_notice->isVisible()))
        return;
    m_closed = true;
    QDialog::done(m_closeResult);
}

void KorvaneDlg::stopRun()
{
    if (!m_queue->isRunning() || m_queue->isStopping() || m_closing)
        return;
    m_queue->stop();
    if (!m_queue->isHeld() || (m_stopQuestion && m_stopQuestion->isVisible()))
        return;
    m_stopQuestion = new QMessageBox(QMessageBox::Question, KorvaneApp::displayName(), stopQuestionText(),
                                     QMessageBox::NoButton, this);
    QPushButton* stopAll = m_stopQuestion->addButton(tr("待機中も中止"), QMessageBox::AcceptRole);
    QPushButton* keep = m_stopQuestion->addButton(tr("待機中は変換する"), QMessageBox::RejectRole);
    // Nothing is thrown away by a stray Enter or Esc.
    m_stopQuestion->setDefaultButton(keep);
    m_stopQuestion->setEscapeButton(keep);
    m_stopQuestion->setWindowModality(Qt::NonModal);
    m_stopQuestion->setAttribute(Qt::WA_DeleteOnClose);
    takeDropsOn(m_stopQuestion);
    connect(m_stopQuestion, &QMessageBox::finished, this, [this, stopAll] {
        m_queue->release(m_stopQuestion && m_stopQuestion->clickedButton() == stopAll);
        showNextNotice();
    });
    m_stopQuestion->show();
}

QString KorvaneDlg::stopQuestionText() const
{
    return m_queue->isRunning()
               ? tr("この変換を中止します。待機中の %n 件も中止しますか？", nullptr, int(m_queue->waiting()))
               : tr("この変換を中止しました。待機中の %n 件も中止しますか？", nullptr, int(m_queue->waiting()));
}

bool KorvaneDlg::questionOpen() const
{
    return (m_stopQuestion && m_stopQuestion->isVisible()) || (m_closeQuestion && m_closeQuestion->isVisible());
}

// A question says what is so now, and goes once what it asks about is over: the stop question
// when no run waits any more, the close question when nothing runs or waits.
void KorvaneDlg::followState()
{
    const auto follow = [](QMessageBox* question, bool stillAsks, const QString& text) {
        if (!question || !question->isVisible())
            return;
        if (!stillAsks)
            question->close();
        else if (question->text() != text)
            question->setText(text);
    };
    follow(m_stopQuestion, m_queue->isHeld(), stopQuestionText());
    follow(m_closeQuestion, m_queue->isBusy() && !m_closing, closeQuestionText());
}

void KorvaneDlg::queueChanged()
{
    ui->IDC_STOP->setEnabled(m_queue->isRunning() && !m_queue->isStopping() && !m_closing);
    if (!m_queue->isRunning() && !m_currentInput.isEmpty()) {
        m_currentInput.clear();
        updateActivity();
    }
    updateBar();
    followState();
    closeIfDone();
}

void KorvaneDlg::keyPressEvent(QKeyEvent* event)
{
    const auto key = event->key();
    const auto modifiers = event->modifiers();
    // Enter confirms what was typed in a number box and never closes the window: there is no
    // OK button, and a number typed and confirmed is no reason to end the program.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (auto* edit = qobject_cast<QLineEdit*>(focusWidget()))
            edit->selectAll();
        event->accept();
        return;
    }
    // A window manager takes Alt+F4 itself; without one it arrives here.
    if ((key == Qt::Key_F4 && modifiers == Qt::AltModifier) ||
        (key == Qt::Key_W && modifiers == Qt::ControlModifier)) {
        close();
        return;
    }
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        // Under the control that has the focus, as a menu opened from the keyboard goes.
        const QWidget* anchor = focusWidget() ? focusWidget() : this;
        openWindowMenu(anchor->mapToGlobal(QPoint(0, anchor->height())));
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void KorvaneDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_closing && !localPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        showDropHighlight(true);
    }
}

void KorvaneDlg::dragLeaveEvent(QDragLeaveEvent* event)
{
    showDropHighlight(false);
    QDialog::dragLeaveEvent(event);
}

void KorvaneDlg::dropEvent(QDropEvent* event)
{
    showDropHighlight(false);
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty() || m_closing)
        return;
    // An output folder dropped with Shift held is reviewed again rather than converted.
    if ((event->modifiers() & Qt::ShiftModifier) && paths.size() == 1 && QFileInfo(paths.front()).isDir()) {
        openReview(paths.front());
        event->acceptProposedAction();
        return;
    }
    if (dropFiles(paths))
        event->acceptProposedAction();
    else
        event->ignore();
}

// While files are dragged over it, the window takes the selection colour, so it is plain that a
// drop will be taken.
void KorvaneDlg::showDropHighlight(bool shown)
{
    if (shown == testAttribute(Qt::WA_SetPalette))
        return;
    if (shown) {
        QPalette highlighted = palette();
        const QColor selection = highlighted.color(QPalette::Highlight);
        highlighted.setColor(QPalette::Window,
                             QColor::fromRgbF(selection.redF() * 0.3 + 0.7, selection.greenF() * 0.3 + 0.7,
                                              selection.blueF() * 0.3 + 0.7));
        setPalette(highlighted);
    } else {
        setPalette(QPalette());
        setAttribute(Qt::WA_SetPalette, false);
    }
    setAutoFillBackground(shown);
}

// The notice, the About box and the close question are the window's too: a drop on them is a
// drop on the window.
bool KorvaneDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!m_closing && !localPaths(drag->mimeData()).isEmpty())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = localPaths(drop->mimeData());
        if (!paths.isEmpty() && !m_closing && dropFiles(paths))
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void KorvaneDlg::takeDropsOn(QWidget* window)
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

bool KorvaneDlg::dropFiles(const QStringList& paths)
{
    return !m_closing && m_queue->add(paths);
}

// A run that cannot use a number is refused before it makes a folder, with a message that
// names the box; the box gets the focus to be corrected.
void KorvaneDlg::showNumberProblem(const NumberProblem& problem, bool waited)
{
    QLineEdit* box = problem.box == NumberProblem::Box::Threshold ? ui->IDC_DIVSIZE : ui->IDC_SCALE;
    QString message = problem.message;
    if (waited)
        message = tr("待機していたドロップを変換しませんでした。\n") + message;
    if (m_numberMessage)
        m_numberMessage->close();
    m_numberMessage = new QMessageBox(QMessageBox::Warning, KorvaneApp::displayName(), message,
                                      QMessageBox::Ok, this);
    m_numberMessage->setWindowModality(Qt::NonModal);
    m_numberMessage->setAttribute(Qt::WA_DeleteOnClose);
    takeDropsOn(m_numberMessage);
    connect(m_numberMessage, &QMessageBox::finished, this, [this, box] {
        activateWindow();
        box->setFocus();
        box->selectAll();
    });
    m_numberMessage->show();
    box->setFocus();
    box->selectAll();
}

void KorvaneDlg::inputStarted(const QString& path)
{
    m_currentInput = QFileInfo(path).fileName();
    m_inputClock.start();
    m_activityTimer.start();
    updateActivity();
}

// The name of the image being converted, and on a long one the seconds it has taken, so that
// a bar that stays put still shows the run is alive.
void KorvaneDlg::updateActivity()
{
    QString text;
    if (m_queue->isRunning() && !m_currentInput.isEmpty()) {
        const qint64 elapsed = m_inputClock.elapsed();
        text = elapsed >= kShowTimeAfterMs
                   ? tr("変換中: %1（%2 秒）").arg(m_currentInput).arg(elapsed / 1000)
                   : tr("変換中: %1").arg(m_currentInput);
    } else {
        m_activityTimer.stop();
    }
    QLabel* status = ui->statusLabel;
    status->setText(status->fontMetrics().elidedText(text, Qt::ElideMiddle, status->width()));
    status->setToolTip(text);
}

// The notices follow one another, oldest first, none over a question: they wait for its answer.
// A notice opens by itself, so for a moment it ignores Enter and Esc, which may have been meant
// for the window before it.
void KorvaneDlg::showNextNotice()
{
    if (m_queue->noticesWaiting() == 0 || (m_notice && m_notice->isVisible()) || questionOpen())
        return;
    // Not modal, so that the window still takes drops while the notice is open.
    m_notice = new NoticeDlg(m_queue->takeNotice(), this);
    m_notice->setWindowModality(Qt::NonModal);
    m_notice->setAttribute(Qt::WA_DeleteOnClose);
    ignoreClosingKeysAtFirst(m_notice);
    takeDropsOn(m_notice);
    for (const RunResult& run : m_notice->notice().reviewable)
        rememberRun(QFile::decodeName(run.report.outputFolder.path.c_str()));
    connect(m_notice, &NoticeDlg::reviewAsked, this, [this](const RunResult& run) { openReview(recordOf(run)); });
    connect(m_notice, &QDialog::finished, this, [this] {
        m_notice = nullptr;
        // The bar shows the run as it ended until its notice is dismissed.
        m_queue->clearProgress();
        showNextNotice();
        closeIfDone();
    });
    m_notice->show();
    // Above a review the run was dropped on.
    m_notice->raise();
    m_notice->activateWindow();
}

namespace {

constexpr int kRecentRuns = 8;

QString recentRunsKey()
{
    return QStringLiteral("Review/RecentRuns");
}

} // namespace

void KorvaneDlg::rememberRun(const QString& outputFolder)
{
    QStringList runs = recentRuns();
    runs.removeAll(outputFolder);
    runs.prepend(outputFolder);
    while (runs.size() > kRecentRuns)
        runs.removeLast();
    QSettings().setValue(recentRunsKey(), runs);
}

QStringList KorvaneDlg::recentRuns() const
{
    return QSettings().value(recentRunsKey()).toStringList();
}

ReviewWindow* KorvaneDlg::openReview(const QString& outputFolder)
{
    const batch::ReadRecord read = batch::readRunRecord(QFile::encodeName(outputFolder).toStdString());
    if (!read.record) {
        auto* message = new QMessageBox(QMessageBox::Warning, tr("切れ目の確認・修正"),
                                        tr("%1 の切れ目を確認・修正できません。").arg(QDir::toNativeSeparators(outputFolder)),
                                        QMessageBox::Ok, this);
        message->setInformativeText(QString::fromStdString(read.failure));
        message->setObjectName(QStringLiteral("reviewNotOpened"));
        message->setAttribute(Qt::WA_DeleteOnClose);
        takeDropsOn(message);
        message->show();
        return nullptr;
    }
    return openReview(*read.record);
}

// Each review is a window of its own, apart from this one, so that either can be in front; a
// drop on it is a drop here.
ReviewWindow* KorvaneDlg::openReview(const batch::RunRecord& record)
{
    std::error_code error;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* open = qobject_cast<ReviewWindow*>(widget);
            open && open->isVisible() && std::filesystem::equivalent(open->outputFolder(), record.report.outputFolder.path, error)) {
            open->raise();
            open->activateWindow();
            return open;
        }
    auto* review = new ReviewWindow(record);
    // Its thumbnails, pictures and re-cut buffers go back to the system once it is deleted.
    connect(review, &QObject::destroyed, this, [] { QTimer::singleShot(0, [] { imaging::releaseMemory(); }); });
    takeDropsOn(review);
    rememberRun(QFile::decodeName(record.report.outputFolder.path.c_str()));
    connect(review, &ReviewWindow::applied, this, [this](const QString& summary) {
        Notice told;
        told.text = summary;
        auto* notice = new NoticeDlg(told, this);
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->setObjectName(QStringLiteral("recutNotice"));
        takeDropsOn(notice);
        notice->show();
        notice->raise();
    });
    review->show();
    review->raise();
    review->activateWindow();
    return review;
}

void KorvaneDlg::chooseRunToReview()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("確認・修正する出力フォルダ（OutputN）を選ぶ"),
                                                             recentRuns().value(0));
    if (!folder.isEmpty())
        openReview(folder);
}

void KorvaneDlg::updateBar()
{
    QProgressBar* bar = ui->IDC_PROGRESS;
    // An empty range would turn the bar into a busy indicator.
    bar->setRange(0, std::max(m_queue->total(), 1));
    bar->setValue(m_queue->done());
    const bool running = m_queue->isRunning();
    QString text;
    if (running && (m_closing || m_queue->isStopping()))
        text = tr("中止しています…");
    else if (running || m_queue->total() > 0)
        text = QStringLiteral("%1 / %2").arg(m_queue->done()).arg(m_queue->total());
    if (!m_closing && running && m_queue->runCount() > 1)
        text += tr("　フォルダ %1 / %2").arg(m_queue->runIndex() + 1).arg(m_queue->runCount());
    if (!m_closing && m_queue->waiting() > 0)
        text += tr("　待機中 %1 件").arg(m_queue->waiting());
    bar->setFormat(text);
    bar->setTextVisible(!text.isEmpty());
}

void KorvaneDlg::openAboutBox()
{
    auto* about = new AboutDlg(this);
    about->setWindowModality(Qt::NonModal);
    about->setAttribute(Qt::WA_DeleteOnClose);
    takeDropsOn(about);
    about->show();
}

void KorvaneDlg::openWindowMenu(const QPoint& globalPos)
{
#ifdef Q_OS_WIN
    Q_UNUSED(globalPos);
    // The window's menu is the system menu, as Alt+Space opens it.
    PostMessageW(reinterpret_cast<HWND>(winId()), WM_SYSCOMMAND, SC_KEYMENU, ' ');
#else
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QMenu* recent = menu->addMenu(tr("最近の変換の切れ目を確認・修正(&R)"));
    for (const QString& run : recentRuns()) {
        const QFileInfo output(run);
        recent->addAction(QFileInfo(output.path()).fileName() + QLatin1Char('/') + output.fileName(), this,
                          [this, run] { openReview(run); })
            ->setToolTip(QDir::toNativeSeparators(run));
    }
    recent->setToolTipsVisible(true);
    recent->setEnabled(!recentRuns().isEmpty());
    menu->addAction(tr("出力フォルダを選んで切れ目を確認・修正(&O)..."), this, &KorvaneDlg::chooseRunToReview);
    menu->addSeparator();
    menu->addAction(tr("バージョン情報 Korvane(&A)..."), this, &KorvaneDlg::openAboutBox);
    menu->popup(globalPos);
#endif
}

#ifdef Q_OS_WIN
bool KorvaneDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    const auto* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_SYSCOMMAND && (msg->wParam & 0xFFF0) == kIdmAboutBox) {
        openAboutBox();
        *result = 0;
        return true;
    }
    return QDialog::nativeEvent(eventType, message, result);
}
#else
// The title-bar menu belongs to the window manager here, so the About item is in the window's own.
void KorvaneDlg::contextMenuEvent(QContextMenuEvent* event)
{
    openWindowMenu(event->globalPos());
}
#endif

} // namespace app
