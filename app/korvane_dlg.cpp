#include "app/korvane_dlg.h"

#include "app/about_dlg.h"
#include "app/batch_runner.h"
#include "app/dialog_units.h"
#include "app/key_guard.h"
#include "app/korvane_app.h"
#include "app/notice_dlg.h"
#include "app/number_box.h"
#include "app/run_check.h"
#include "app/screen_fit.h"
#include "app/settings_store.h"
#include "ui_korvane_dlg.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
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

std::filesystem::path toPath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

KorvaneDlg::KorvaneDlg(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::KorvaneDlg>()), m_runner(new BatchRunner(this)),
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
    layoutInDialogUnits(this);
    // On a small screen, or at a large scale, the window is no larger than the screen and its
    // controls scroll.
    m_form = putIntoScrollArea(this);
    fitToScreen(this, m_form->size());
    // The frames are drawn over the controls they surround and must not take their clicks.
    for (QGroupBox* frame : findChildren<QGroupBox*>())
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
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

    // A change of mode, binding, format or any check box reaches the
    // inputs not started yet, and is saved at once, so a program ended without closing loses
    // nothing.
    const auto passOptions = [this] {
        m_runner->setOptions(options());
        storeSettings();
    };
    for (QButtonGroup* group : {ui->openTypeGroup, ui->selectTypeGroup, ui->outputTypeGroup})
        connect(group, &QButtonGroup::idToggled, this, passOptions);
    for (QCheckBox* box : {ui->IDC_CONVERT16, ui->IDC_LOSSLESS, ui->IDC_FIND_GUTTER, ui->IDC_KEEP_SINGLE})
        connect(box, &QCheckBox::toggled, this, passOptions);
    for (QLineEdit* edit : {ui->IDC_DIVSIZE, ui->IDC_SCALE})
        connect(edit, &QLineEdit::textChanged, this, &KorvaneDlg::storeSettings);
    connect(ui->selectTypeGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            selectTypeChanged(id);
    });
    connect(ui->outputTypeGroup, &QButtonGroup::idToggled, this, &KorvaneDlg::updateLosslessEnabled);
    connect(ui->IDC_STOP, &QPushButton::clicked, this, &KorvaneDlg::stopRun);
    connect(m_runner, &BatchRunner::inputStarted, this,
            [this](int, const QString& path) { inputStarted(path); });
    m_activityTimer.setInterval(1000);
    connect(&m_activityTimer, &QTimer::timeout, this, &KorvaneDlg::updateActivity);

    connect(m_runner, &BatchRunner::started, this, [this](int inputs) {
        m_done = 0;
        m_total = inputs;
        updateBar();
    });
    connect(m_runner, &BatchRunner::progress, this, [this](int done, int total) {
        // Posted from the workers; a late one from a run that has ended must not move the bar.
        if (!m_runner->isRunning())
            return;
        m_done = done;
        m_total = total;
        updateBar();
    });
    connect(m_runner, &BatchRunner::finished, this, &KorvaneDlg::runFinished);

#ifdef Q_OS_WIN
    if (HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
        const QString aboutItem = tr("バージョン情報 Korvane(&A)...");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kIdmAboutBox, reinterpret_cast<LPCWSTR>(aboutItem.utf16()));
    }
#endif
}

KorvaneDlg::~KorvaneDlg() = default;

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
    selectTypeChanged(ui->selectTypeGroup->checkedId());
    // Set only when changed, so that a box being typed in keeps its caret.
    for (auto [box, text] : {std::pair{ui->IDC_DIVSIZE, &loaded.DivSize}, std::pair{ui->IDC_SCALE, &loaded.ScalePercent}})
        if (box->text() != QString::fromStdString(*text))
            box->setText(QString::fromStdString(*text));
    m_runner->setOptions(options());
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
    return options;
}

bool KorvaneDlg::isRunning() const
{
    return m_runner->isRunning();
}

void KorvaneDlg::selectTypeChanged(int selectType)
{
    const bool split = selectType != 0;
    ui->IDC_DIVSIZE->setEnabled(split);
    ui->IDC_OPEN_LEFT->setEnabled(split);
    ui->IDC_OPEN_RIGHT->setEnabled(split);
    ui->IDC_FIND_GUTTER->setEnabled(split);
    ui->IDC_KEEP_SINGLE->setEnabled(split);
    ui->IDC_SCALE->setEnabled(!split);
    ui->IDC_CONVERT16->setEnabled(!split);
    updateLosslessEnabled();
}

// The lossless choice matters only for JPEG pages cut in split mode.
void KorvaneDlg::updateLosslessEnabled()
{
    ui->IDC_LOSSLESS->setEnabled(!m_stopping && ui->IDC_MODE_SPLIT->isChecked() &&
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

void KorvaneDlg::done(int result)
{
    storePosition();
    if (!m_runner->isRunning()) {
        QDialog::done(result);
        return;
    }
    if (!m_stopping)
        askBeforeClosing(result);
}

void KorvaneDlg::askBeforeClosing(int result)
{
    if (m_closeQuestion) {
        m_closeQuestion->raise();
        m_closeQuestion->activateWindow();
        return;
    }
    QString question = tr("変換の途中です。変換を中止してウインドウを閉じますか？\n"
                          "中止すると、変換中のファイルを書き終えてから閉じます。");
    if (!m_pendingRuns.isEmpty())
        question += tr("\n待機中の %1 件は変換されません。").arg(m_pendingRuns.size());
    m_closeQuestion = new QMessageBox(QMessageBox::Question, KorvaneApp::displayName(), question,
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
            stopAndClose(result);
    });
    m_closeQuestion->show();
}

void KorvaneDlg::stopAndClose(int result)
{
    if (!m_runner->isRunning()) {
        // The run ended while the question was open.
        QDialog::done(result);
        return;
    }
    m_stopping = true;
    m_closeResult = result;
    m_pendingRuns.clear();
    m_pendingNotices.clear();
    setAcceptDrops(false);
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!control->isWindow())
            control->setEnabled(false);
    if (m_stopQuestion)
        m_stopQuestion->close();
    m_runner->stop();
    updateBar();
}

void KorvaneDlg::stopRun()
{
    if (!m_runner->isRunning() || m_stopping)
        return;
    m_runner->stop();
    ui->IDC_STOP->setEnabled(false);
    updateBar();
    if (m_pendingRuns.isEmpty() || m_stopQuestion)
        return;
    m_holdQueue = true;
    m_stopQuestion = new QMessageBox(
        QMessageBox::Question, KorvaneApp::displayName(),
        tr("この変換を中止します。待機中の %1 件も中止しますか？").arg(m_pendingRuns.size()),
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
        if (m_stopQuestion && m_stopQuestion->clickedButton() == stopAll) {
            m_pendingRuns.clear();
            if (!m_runner->isRunning())
                finishDrop();
        }
        m_holdQueue = false;
        startNextRun();
        updateBar();
    });
    m_stopQuestion->show();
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
    if (!m_stopping && !localPaths(event->mimeData()).isEmpty()) {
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
    if (paths.isEmpty() || m_stopping)
        return;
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
        if (!m_stopping && !localPaths(drag->mimeData()).isEmpty())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = localPaths(drop->mimeData());
        if (!paths.isEmpty() && !m_stopping && dropFiles(paths))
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
    if (paths.isEmpty() || m_stopping)
        return false;
    std::vector<std::filesystem::path> dropped;
    for (const QString& path : paths)
        dropped.push_back(toPath(path));
    const auto runs = batch::groupIntoRuns(dropped);
    if (runs.empty() || refuseNumbers(runs.front(), false))
        return false;
    const int drop = m_nextDrop++;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        PendingRun run{{}, drop, int(i), int(runs.size())};
        for (const auto& path : runs[i])
            run.paths << QFile::decodeName(path.c_str());
        m_pendingRuns.append(run);
    }
    startNextRun();
    updateBar();
    return true;
}

// A run that cannot use a number is refused before it makes a folder, with a message that
// names the box; the box gets the focus to be corrected.
bool KorvaneDlg::refuseNumbers(const std::vector<std::filesystem::path>& dropped, bool waited)
{
    const std::optional<NumberProblem> problem = checkNumbers(options(), dropped);
    if (!problem)
        return false;
    QLineEdit* box = problem->box == NumberProblem::Box::Threshold ? ui->IDC_DIVSIZE : ui->IDC_SCALE;
    QString message = problem->message;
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
    return true;
}

void KorvaneDlg::startNextRun()
{
    while (!m_runner->isRunning() && !m_holdQueue && !m_pendingRuns.isEmpty()) {
        const PendingRun next = m_pendingRuns.takeFirst();
        if (next.drop != m_currentRun.drop)
            finishDrop();
        m_currentRun = next;
        std::vector<std::filesystem::path> dropped;
        for (const QString& path : next.paths)
            dropped.push_back(toPath(path));
        // The numbers may have changed while the drop waited.
        if (refuseNumbers(dropped, true))
            continue;
        m_runner->setOptions(options());
        m_runner->start(std::move(dropped));
        m_done = 0;
        m_total = 0;
        m_currentInput.clear();
        ui->IDC_STOP->setEnabled(true);
    }
}

void KorvaneDlg::inputStarted(const QString& path)
{
    if (!m_runner->isRunning())
        return;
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
    if (m_runner->isRunning() && !m_currentInput.isEmpty()) {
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

void KorvaneDlg::runFinished(const RunResult& result)
{
    if (m_stopping) {
        QDialog::done(m_closeResult);
        return;
    }
    ui->IDC_STOP->setEnabled(false);
    m_currentInput.clear();
    updateActivity();
    m_dropResults.append(result);
    // The bar shows the run as it ended until the next run starts or the notice is dismissed.
    if (!result.report.outputFolder.path.empty())
        m_done = m_total = int(result.report.outcomes.size());
    startNextRun();
    // The drop's notice once its last run has ended.
    const bool moreOfTheDrop = std::any_of(m_pendingRuns.cbegin(), m_pendingRuns.cend(),
                                           [this](const PendingRun& run) { return run.drop == m_currentRun.drop; });
    if (!m_runner->isRunning() && !moreOfTheDrop)
        finishDrop();
    updateBar();
    showNextNotice();
}

void KorvaneDlg::finishDrop()
{
    if (m_dropResults.isEmpty())
        return;
    m_pendingNotices.append(combinedNotice(m_dropResults));
    m_dropResults.clear();
    showNextNotice();
}

void KorvaneDlg::showNextNotice()
{
    if (m_notice || m_pendingNotices.isEmpty())
        return;
    // The Enter or Esc that closed the notice before must not reach this one: it waits until
    // the key is up.
    if (auto* keys = qApp->findChild<KeyGuard*>(); keys && keys->closingKeyHeld()) {
        connect(keys, &KeyGuard::closingKeysReleased, this, &KorvaneDlg::showNextNotice,
                Qt::SingleShotConnection);
        return;
    }
    const Notice notice = m_pendingNotices.takeFirst();
    // Not modal, so that the window still takes drops while the notice is open.
    m_notice = new NoticeDlg(notice, this);
    m_notice->setWindowModality(Qt::NonModal);
    m_notice->setAttribute(Qt::WA_DeleteOnClose);
    takeDropsOn(m_notice);
    connect(m_notice, &QDialog::finished, this, [this] {
        m_notice = nullptr;
        if (!m_runner->isRunning()) {
            m_done = m_total = 0;
            updateBar();
        }
        showNextNotice();
    });
    m_notice->show();
}

void KorvaneDlg::updateBar()
{
    QProgressBar* bar = ui->IDC_PROGRESS;
    // An empty range would turn the bar into a busy indicator.
    bar->setRange(0, std::max(m_total, 1));
    bar->setValue(m_done);
    QString text;
    if (m_stopping || (m_runner->isRunning() && m_runner->isStopping()))
        text = tr("中止しています…");
    else if (m_runner->isRunning() || m_total > 0)
        text = QStringLiteral("%1 / %2").arg(m_done).arg(m_total);
    if (!m_stopping && m_runner->isRunning() && m_currentRun.count > 1)
        text += tr("　フォルダ %1 / %2").arg(m_currentRun.index + 1).arg(m_currentRun.count);
    if (!m_stopping && !m_pendingRuns.isEmpty())
        text += tr("　待機中 %1 件").arg(m_pendingRuns.size());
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
