#include "app/korvane_dlg.h"

#include "app/about_dlg.h"
#include "app/batch_runner.h"
#include "app/completion_notice.h"
#include "app/dialog_units.h"
#include "app/settings_store.h"
#include "ui_korvane_dlg.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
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
        // An empty range would turn the bar into a busy indicator.
        ui->IDC_PROGRESS->setRange(0, std::max(inputs, 1));
        ui->IDC_PROGRESS->setValue(0);
    });
    connect(m_runner, &BatchRunner::progress, ui->IDC_PROGRESS, &QProgressBar::setValue);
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
}

void KorvaneDlg::done(int result)
{
    storeSettings();
    if (m_runner->isRunning()) {
        m_closing = true;
        m_closeResult = result;
        m_pendingDrops.clear();
        m_runner->stop();
        return;
    }
    QDialog::done(result);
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
    QDialog::keyPressEvent(event);
}

void KorvaneDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (!localPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void KorvaneDlg::dropEvent(QDropEvent* event)
{
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    dropFiles(paths);
}

void KorvaneDlg::dropFiles(const QStringList& paths)
{
    if (paths.isEmpty() || m_closing)
        return;
    m_pendingDrops.append(paths);
    startNextRun();
}

void KorvaneDlg::startNextRun()
{
    if (m_runner->isRunning() || m_notice || m_pendingDrops.isEmpty())
        return;
    std::vector<std::filesystem::path> dropped;
    for (const QString& path : m_pendingDrops.takeFirst())
        dropped.push_back(toPath(path));
    m_runner->setOptions(options());
    m_runner->start(std::move(dropped));
}

void KorvaneDlg::runFinished(const RunResult& result)
{
    if (m_closing) {
        QDialog::done(m_closeResult);
        return;
    }
    if (result.error) {
        showNotice(runFailedNotice(*result.error));
        return;
    }
    if (!result.report.outputFolder.failure)
        ui->IDC_PROGRESS->setValue(ui->IDC_PROGRESS->maximum());
    showNotice(completionNotice(result.report));
}

void KorvaneDlg::showNotice(const QString& text)
{
    m_notice = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text,
                               QMessageBox::Ok, this);
    m_notice->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_notice, &QMessageBox::finished, this, [this] {
        ui->IDC_PROGRESS->setValue(0);
        m_notice = nullptr;
        startNextRun();
    });
    m_notice->open();
}

void KorvaneDlg::openAboutBox()
{
    auto* about = new AboutDlg(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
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
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(kAboutItem, this, &KorvaneDlg::openAboutBox);
    menu->popup(event->globalPos());
}
#endif

} // namespace app
