#include "app/korvane_dlg.h"

#include "app/about_dlg.h"
#include "app/batch_runner.h"
#include "app/dialog_units.h"
#include "app/korvane_app.h"
#include "app/settings_store.h"
#include "ui_korvane_dlg.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace app {
namespace {

// The About item's command in the window's system menu.
constexpr unsigned kIdmAboutBox = 16;

const QString kAboutItem = QStringLiteral("バージョン情報 Korvane(&A)...");

// Typing puts only digits into the number edits; pasted text goes in as it is, and the run reads
// it by the text-to-number rule.
class DigitsOnly : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        QString typed;
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
                typed = key->text();
        }
        else if (event->type() == QEvent::InputMethod)
            typed = static_cast<QInputMethodEvent*>(event)->commitString();
        const bool printable = !typed.isEmpty() && typed.front().isPrint();
        if (printable && !std::all_of(typed.cbegin(), typed.cend(), [](QChar c) { return c.isDigit(); })) {
            QApplication::beep();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

const QString kStopAndClose = QStringLiteral("中止して閉じる");
const QString kKeepConverting = QStringLiteral("変換を続ける");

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
    : QDialog(parent), ui(std::make_unique<Ui::KorvaneDlg>()), m_runner(new BatchRunner(this))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setAcceptDrops(true);
    layoutInDialogUnits(this);
    // The frames are drawn over the controls they surround and must not take their clicks.
    for (QGroupBox* frame : findChildren<QGroupBox*>())
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QLineEdit* edit : {ui->IDC_DIVSIZE, ui->IDC_SCALE})
        edit->installEventFilter(new DigitsOnly(edit));

    ui->openTypeGroup->setId(ui->IDC_OPEN_LEFT, 0);
    ui->openTypeGroup->setId(ui->IDC_OPEN_RIGHT, 1);
    ui->selectTypeGroup->setId(ui->IDC_MODE_RESIZE, 0);
    ui->selectTypeGroup->setId(ui->IDC_MODE_SPLIT, 1);
    ui->outputTypeGroup->setId(ui->IDC_FORMAT_PNG, 0);
    ui->outputTypeGroup->setId(ui->IDC_FORMAT_JPG, 1);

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

    // A change of mode, binding, format or colour reduction reaches the inputs not started yet.
    const auto passOptions = [this] { m_runner->setOptions(options()); };
    for (QButtonGroup* group : {ui->openTypeGroup, ui->selectTypeGroup, ui->outputTypeGroup})
        connect(group, &QButtonGroup::idToggled, this, passOptions);
    connect(ui->IDC_CONVERT16, &QCheckBox::toggled, this, passOptions);
    connect(ui->selectTypeGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            selectTypeChanged(id);
    });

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
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kIdmAboutBox, reinterpret_cast<LPCWSTR>(kAboutItem.utf16()));
    }
#endif
}

KorvaneDlg::~KorvaneDlg() = default;

void KorvaneDlg::initDialog()
{
    QSettings store;
    const batch::ConversionOptions loaded = loadSettings(store);
    (loaded.OpenType == batch::Binding::Left ? ui->IDC_OPEN_LEFT : ui->IDC_OPEN_RIGHT)->setChecked(true);
    (loaded.SelectType == batch::Mode::Resize ? ui->IDC_MODE_RESIZE : ui->IDC_MODE_SPLIT)->setChecked(true);
    (loaded.OutputType == batch::OutputFormat::Png ? ui->IDC_FORMAT_PNG : ui->IDC_FORMAT_JPG)->setChecked(true);
    ui->IDC_CONVERT16->setChecked(loaded.Convert16);
    selectTypeChanged(ui->selectTypeGroup->checkedId());
    ui->IDC_DIVSIZE->setText(QString::fromStdString(loaded.DivSize));
    ui->IDC_SCALE->setText(QString::fromStdString(loaded.ScalePercent));
    m_runner->setOptions(options());
}

void KorvaneDlg::restorePosition()
{
    QSettings store;
    const std::optional<QPoint> position = loadWindowPosition(store);
    if (!position)
        return;
    // The title bar must be on a screen, or the window could not be seen or moved back.
    const QRect titleBar(*position, QSize(width(), 16));
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(titleBar.center())) {
            move(*position);
            return;
        }
    }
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
    ui->IDC_SCALE->setEnabled(!split);
    ui->IDC_CONVERT16->setEnabled(!split);
}

void KorvaneDlg::storeSettings()
{
    QSettings store;
    saveSettings(store, options());
    if (isVisible())
        saveWindowPosition(store, pos());
}

void KorvaneDlg::done(int result)
{
    storeSettings();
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
    m_closeQuestion = new QMessageBox(
        QMessageBox::Question, KorvaneApp::displayName(),
        QStringLiteral("変換の途中です。変換を中止してウインドウを閉じますか？\n"
                       "中止すると、変換中のファイルを書き終えてから閉じます。"),
        QMessageBox::NoButton, this);
    QPushButton* stop = m_closeQuestion->addButton(kStopAndClose, QMessageBox::AcceptRole);
    QPushButton* keep = m_closeQuestion->addButton(kKeepConverting, QMessageBox::RejectRole);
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
    m_pendingDrops.clear();
    m_pendingNotices.clear();
    setAcceptDrops(false);
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!control->isWindow())
            control->setEnabled(false);
    m_runner->stop();
    updateBar();
}

void KorvaneDlg::keyPressEvent(QKeyEvent* event)
{
    const auto key = event->key();
    const auto modifiers = event->modifiers();
    // With no buttons to press, Enter ends the window as OK would (Esc already cancels).
    if ((key == Qt::Key_Return && modifiers == Qt::NoModifier) ||
        (key == Qt::Key_Enter && (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier)) {
        accept();
        return;
    }
    // A window manager takes Alt+F4 itself; without one it arrives here.
    if (key == Qt::Key_F4 && modifiers == Qt::AltModifier) {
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
    if (!m_stopping && !localPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void KorvaneDlg::dropEvent(QDropEvent* event)
{
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty() || m_stopping)
        return;
    event->acceptProposedAction();
    dropFiles(paths);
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
        dropEvent(static_cast<QDropEvent*>(event));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void KorvaneDlg::takeDropsOn(QWidget* window)
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

void KorvaneDlg::dropFiles(const QStringList& paths)
{
    if (paths.isEmpty() || m_stopping)
        return;
    m_pendingDrops.append(paths);
    startNextRun();
    updateBar();
}

void KorvaneDlg::startNextRun()
{
    if (m_runner->isRunning() || m_pendingDrops.isEmpty())
        return;
    std::vector<std::filesystem::path> dropped;
    for (const QString& path : m_pendingDrops.takeFirst())
        dropped.push_back(toPath(path));
    m_runner->setOptions(options());
    m_runner->start(std::move(dropped));
    m_done = 0;
    m_total = 0;
}

void KorvaneDlg::runFinished(const RunResult& result)
{
    if (m_stopping) {
        QDialog::done(m_closeResult);
        return;
    }
    // The bar shows the run as it ended until the next run starts or the notice is dismissed.
    if (!result.report.outputFolder.path.empty())
        m_done = m_total = int(result.report.outcomes.size());
    m_pendingNotices.append(completionNotice(result));
    startNextRun();
    updateBar();
    showNextNotice();
}

void KorvaneDlg::showNextNotice()
{
    if (m_notice || m_pendingNotices.isEmpty())
        return;
    const Notice notice = m_pendingNotices.takeFirst();
    // Not modal, so that the window still takes drops while the notice is open.
    m_notice = new QMessageBox(notice.warning ? QMessageBox::Warning : QMessageBox::Information,
                               KorvaneApp::displayName(), notice.text, QMessageBox::Ok, this);
    m_notice->setWindowModality(Qt::NonModal);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setDetailedText(notice.details);
    m_notice->setAttribute(Qt::WA_DeleteOnClose);
    takeDropsOn(m_notice);
    connect(m_notice, &QMessageBox::finished, this, [this] {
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
    if (m_stopping)
        text = QStringLiteral("中止しています…");
    else if (m_runner->isRunning() || m_total > 0)
        text = QStringLiteral("%1 / %2").arg(m_done).arg(m_total);
    if (!m_stopping && !m_pendingDrops.isEmpty())
        text += QStringLiteral("　待機中のドロップ %1 件").arg(m_pendingDrops.size());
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
    menu->addAction(kAboutItem, this, &KorvaneDlg::openAboutBox);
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
