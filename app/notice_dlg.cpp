#include "app/notice_dlg.h"


#include "app/korvane_app.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSizeGrip>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

NoticeDlg::NoticeDlg(const Notice& notice, QWidget* parent) : QDialog(parent), m_notice(notice)
{
    setWindowTitle(KorvaneApp::displayName());
    setSizeGripEnabled(true);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("iconLabel"));
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(notice.warning ? QStyle::SP_MessageBoxWarning
                                                      : QStyle::SP_MessageBoxInformation,
                                       nullptr, this)
                        .pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);

    m_text = new QLabel(notice.text);
    m_text->setObjectName(QStringLiteral("noticeText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidget(m_text);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wide enough for a path to break only at its separators.
    m_scroll->setMinimumWidth(fontMetrics().averageCharWidth() * 30);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(m_scroll, 1);

    auto* buttons = new QHBoxLayout;
    if (!notice.details.isEmpty()) {
        m_details = new QPlainTextEdit(notice.details, this);
        m_details->setObjectName(QStringLiteral("noticeDetails"));
        m_details->setReadOnly(true);
        m_details->setVisible(false);
        m_detailsButton = new QPushButton(tr("詳細を表示..."), this);
        m_detailsButton->setObjectName(QStringLiteral("detailsButton"));
        connect(m_detailsButton, &QPushButton::clicked, this, &NoticeDlg::toggleDetails);
        buttons->addWidget(m_detailsButton);
    }
    buttons->addStretch(1);
    if (!notice.reviewable.isEmpty()) {
        m_review = new QPushButton(tr("確認・修正..."), this);
        m_review->setObjectName(QStringLiteral("reviewButton"));
        m_review->setToolTip(tr("分割した画像と分割しなかった画像を、確認が必要なものから順に見て、切れ目を直します"));
        connect(m_review, &QPushButton::clicked, this, &NoticeDlg::openReview);
        buttons->addWidget(m_review);
    }
    if (!notice.folder.isEmpty()) {
        m_openFolder = new QPushButton(tr("フォルダを開く"), this);
        m_openFolder->setObjectName(QStringLiteral("openFolderButton"));
        connect(m_openFolder, &QPushButton::clicked, this, &NoticeDlg::openFolder);
        buttons->addWidget(m_openFolder);
    }
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_ok);
    // Only OK answers Enter, whichever button has the focus.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    m_ok->setDefault(true);
    m_ok->setFocus();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    if (m_details)
        layout->addWidget(m_details, 2);
    if (m_openFolder) {
        m_openFailed = new QLabel(this);
        m_openFailed->setObjectName(QStringLiteral("openFailedLabel"));
        m_openFailed->setTextFormat(Qt::PlainText);
        m_openFailed->setWordWrap(true);
        m_openFailed->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_openFailed->setVisible(false);
        layout->addWidget(m_openFailed);
    }
    layout->addLayout(buttons);
    // The size grip lies in the bottom right corner: OK keeps clear of it.
    if (const auto* grip = findChild<QSizeGrip*>()) {
        QMargins margins = layout->contentsMargins();
        margins.setRight(std::max(margins.right(), grip->sizeHint().width()));
        layout->setContentsMargins(margins);
    }
}

// The main window opens the review: it takes the drops on it and tells what its Apply changed.
// The notice goes first: a window manager that gives the focus back to the main window when the
// notice closes would raise it over a review already shown.
void NoticeDlg::openReview()
{
    const QList<RunResult> runs = m_notice.reviewable;
    accept();
    for (const RunResult& run : runs)
        emit reviewAsked(run);
}

// Without a file manager (or a desktop that names one) the folder cannot be opened: the notice
// says so and shows its place, selected, to be copied.
void NoticeDlg::openFolder()
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(m_notice.folder)))
        return;
    const QString why = tr("フォルダを開けませんでした（開くためのファイルマネージャーが見つかりません）。"
                           "フォルダの場所をコピーしてお使いください:\n");
    m_openFailed->setText(why + m_notice.folder);
    m_openFailed->setVisible(true);
    m_openFailed->setSelection(int(why.size()), int(m_notice.folder.size()));
    m_openFailed->setFocus();
    fitScreen();
}

QString NoticeDlg::text() const
{
    return m_notice.text;
}

bool NoticeDlg::detailsShown() const
{
    return m_details && m_details->isVisible();
}

void NoticeDlg::toggleDetails()
{
    const bool show = !detailsShown();
    m_details->setVisible(show);
    m_detailsButton->setText(show ? tr("詳細を隠す...") : tr("詳細を表示..."));
    fitScreen();
}

void NoticeDlg::showEvent(QShowEvent* event)
{
    fitScreen();
    QDialog::showEvent(event);
}

// The text's own height where it fits, never more than the screen's free area, the title bar
// and frame included; the scroll area takes what does not fit.
void NoticeDlg::fitScreen()
{
    const QScreen* shownOn = parentWidget() ? parentWidget()->screen() : screen();
    const QRect available = shownOn->availableGeometry();
    // The frame the window system adds is not known before the window is shown; a title bar's
    // height and a border are a fair guess.
    const int frameHeight = std::max(frameGeometry().height() - height(), fontMetrics().height() * 2);
    const int frameWidth = std::max(frameGeometry().width() - width(), 8);
    const QSize cap(available.width() - frameWidth, available.height() - frameHeight);
    setMaximumSize(cap);

    // As wide as the text's longest line, up to a line of about 40 Japanese or 80 Latin letters
    // (longer lines wrap), at least as wide as the buttons need, and never wider than the screen.
    const QFontMetrics metrics = m_text->fontMetrics();
    int longest = 0;
    for (const QString& line : m_notice.text.split(QLatin1Char('\n')))
        longest = std::max(longest, metrics.horizontalAdvance(line));
    const int chrome = sizeHint().width() - m_scroll->sizeHint().width() +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int wanted =
        chrome + std::clamp(longest, m_scroll->minimumWidth(), std::max(m_scroll->minimumWidth(), metrics.height() * 40));
    const int width = std::clamp(wanted, std::min(minimumSizeHint().width(), cap.width()), cap.width());
    const int textWidth = width - (sizeHint().width() - m_scroll->sizeHint().width());
    const int textHeight = m_text->heightForWidth(std::max(textWidth, 1));
    int height = sizeHint().height() - m_scroll->sizeHint().height() + textHeight + 4;
    if (detailsShown())
        height += fontMetrics().lineSpacing() * 12;
    resize(width, std::clamp(height, minimumSizeHint().height(), cap.height()));
    // Kept inside the free area, so the buttons at the bottom stay in view.
    QRect placed = frameGeometry();
    placed.moveTop(std::clamp(placed.top(), available.top(),
                              std::max(available.top(), available.bottom() - placed.height() - frameHeight)));
    placed.moveLeft(std::clamp(placed.left(), available.left(),
                               std::max(available.left(), available.right() - placed.width())));
    move(placed.topLeft());
}

} // namespace app
