/*
 * Gives the window tests their fixtures and their hands: it paints spreads to disk, sends a window
 * the events a user or window system would, and reads back what the window shows. A test first
 * points the settings at a temporary folder, then makes images, drops them and waits for a notice.
 * Windows are found through the main window's child widgets, so only boxes and notices parented to
 * it are seen. Nothing is kept between calls; failure comes back as false, nullptr or an empty
 * list, and the caller decides whether the test fails.
 */
#include "app_test_support.h"

#include "app/key_guard.h"
#include "app/korvane_dlg.h"
#include "app/notice_dlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QRadioButton>
#include <QRawFont>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <QWindow>

void keepSettingsIn(const QTemporaryDir& dir)
{
    // Both formats are redirected because each has its own path. This has to run before the first
    // QSettings is made, since setPath does not affect existing objects.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}

bool writeBookSpread(const QString& path, QSize size, int fold, int seed)
{
    QImage spread(size, QImage::Format_RGB32);
    spread.fill(QColor(236, 231, 218));
    QPainter painter(&spread);
    // The shadow is strongest at the fold and fades to both sides: opacity 150 at x = 0, and 150 -
    // 146 = 4 at 40 columns away. Dividing by 41 keeps it above zero at the outermost column.
    for (int x = -40; x <= 40; ++x)
        painter.fillRect(fold + x, 0, 1, size.height(), QColor(30, 26, 20, 150 - std::abs(x) * 150 / 41));
    // All measures scale with the image. At 2400 x 1600 the margin is 171, the top 177 and the
    // step 50, so marks are 25 wide and 40 high, one every 60 rows. The loops advance by step, so
    // the width must be at least 48.
    const int margin = size.width() / 14, top = size.height() / 9, step = size.width() / 48;
    for (const auto& [left, right] : {std::pair{margin, fold - margin}, std::pair{fold + margin, size.width() - margin}})
        for (int x = right - step, line = seed; x >= left; x -= step, ++line) {
            // Every seventh column is cut to 45 % like the end of a paragraph. With seed 0 that is
            // the fourth column from the right of each page, with seed 3 the first.
            const int length = (size.height() - 2 * top) * (line % 7 == 3 ? 45 : 100) / 100;
            for (int y = top; y < top + length; y += step * 6 / 5)
                painter.fillRect(x, y, step / 2, step * 4 / 5, QColor(48, 42, 38));
        }
    painter.end();
    return spread.save(path, nullptr, 90);
}

bool writeSpread(const QString& path, QSize size)
{
    QImage spread(size, QImage::Format_RGB32);
    QPainter painter(&spread);
    painter.fillRect(0, 0, size.width() / 2, size.height(), kLeftPage);
    // The right page takes the odd column: a width of 101 gives 50 and 51. The two fills must
    // cover the whole image, as a new QImage starts with undefined pixels.
    painter.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), kRightPage);
    painter.end();
    return spread.save(path, nullptr, 100);
}

bool sameColour(const QColor& colour, const QColor& expected)
{
    // Each channel may be off by 6 either way: 206 passes for 200, 207 does not. Alpha is not
    // compared.
    return std::abs(colour.red() - expected.red()) <= 6 &&
           std::abs(colour.green() - expected.green()) <= 6 &&
           std::abs(colour.blue() - expected.blue()) <= 6;
}

QStringList outputFolders(const QString& root)
{
    QStringList found;
    // Looks exactly two levels down; an output folder directly in root or nested deeper is not
    // listed.
    for (const QString& folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& output : QDir(root + "/" + folder).entryList({"Output*"}, QDir::Dirs))
            found << folder + "/" + output;
    return found;
}

bool dropOn(QWidget& window, const QStringList& paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    const QPointF centre = QRectF(window.rect()).center();

    // Both events only borrow mime, which is enough because sendEvent returns after the window has
    // handled them. Drop events start out ignored, so isAccepted reports the window's own answer.
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

QMessageBox* messageWithButton(const app::KorvaneDlg& window, const QString& buttonText)
{
    for (auto* box : window.findChildren<QMessageBox*>())
        if (box->isVisible())
            for (QAbstractButton* button : box->buttons())
                if (button->text() == buttonText)
                    return box;
    return nullptr;
}

app::NoticeDlg* waitForNotice(app::KorvaneDlg& window)
{
    // Looked up again at each poll, since the notice may appear only while qWaitFor is processing
    // events.
    const auto shown = [&]() -> app::NoticeDlg* {
        for (auto* notice : window.findChildren<app::NoticeDlg*>())
            if (notice->isVisible())
                return notice;
        return nullptr;
    };
    // Small images on a busy two-core machine: generous, and only the failing case waits it out.
    return QTest::qWaitFor([&] { return shown() != nullptr && app::takesClosingKeys(shown()); }, 120'000)
               ? shown()
               : nullptr;
}

QString shownText(const QString& text)
{
    QString shown = text;
    return shown.remove(QChar(0x200B));
}

QString missingGlyphs(const QWidget& widget)
{
    QString missing;
    QList<const QWidget*> widgets{&widget};
    for (const QWidget* child : widget.findChildren<QWidget*>())
        widgets << child;
    for (const QWidget* shown : widgets) {
        QString text = shown->windowTitle();
        if (auto* label = qobject_cast<const QLabel*>(shown))
            text += label->text();
        else if (auto* button = qobject_cast<const QAbstractButton*>(shown))
            text += button->text();
        // Resolves to one physical font, so a character that Qt would borrow from a fallback font
        // still counts as missing.
        const QRawFont font = QRawFont::fromFont(shown->font(), QFontDatabase::Japanese);
        for (const QChar c : text)
            if (!c.isSpace() && c.category() != QChar::Other_Format && !font.supportsCharacter(c) &&
                !missing.contains(c))
                missing += c;
    }
    return missing;
}

QStringList clippedTexts(const QWidget& root)
{
    QStringList clipped;
    const auto complain = [&](const QWidget* widget, const QString& why) {
        clipped << QStringLiteral("%1 \"%2\": %3").arg(widget->objectName(), widget->property("text").toString(), why);
    };
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        // A popup's contents (a combo box's list) belong to a window of their own, not shown.
        if (widget->isWindow() || widget->isHidden() || widget->window() != root.window())
            continue;
        const QFontMetrics metrics = widget->fontMetrics();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            // A label with an Ignored width policy is taken to shorten its own text, so its width
            // is not held against it.
            const bool elided = label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored;
            if (label->wordWrap() && label->height() < label->heightForWidth(label->width()))
                complain(widget, QStringLiteral("%1 high, its lines need %2").arg(label->height()).arg(label->heightForWidth(label->width())));
            else if (!label->wordWrap() && !elided && label->textFormat() == Qt::PlainText) {
                // Only plain text is measured, as markup would be counted as if its tags were
                // drawn.
                const int needed = metrics.horizontalAdvance(label->text());
                if (label->contentsRect().width() < needed)
                    complain(widget, QStringLiteral("%1 wide, its text %2").arg(label->contentsRect().width()).arg(needed));
            }
        } else if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget)) {
            const auto* button = static_cast<const QAbstractButton*>(widget);
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const bool check = qobject_cast<const QCheckBox*>(widget);
            // The style tells where the text begins after the indicator. If that is 22 and the
            // text is 90 wide, the button needs 112.
            const QRect contents = button->style()->subElementRect(
                check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, button);
            // The & marks the shortcut letter and is not drawn, so it must not add to the width.
            QString text = button->text();
            text.remove(QLatin1Char('&'));
            const int needed = contents.left() + metrics.horizontalAdvance(text);
            if (button->width() < needed)
                complain(widget, QStringLiteral("%1 wide, box and text %2").arg(button->width()).arg(needed));
        }
        // A widget's geometry is in its parent's coordinates, so it compares directly with the
        // parent's rect. Scroll areas are exempt because their contents may rightly be larger.
        const QWidget* parent = widget->parentWidget();
        if (parent && parent != &root && !parent->rect().contains(widget->geometry()) &&
            !parent->inherits("QScrollArea") && parent->objectName() != QLatin1String("qt_scrollarea_viewport"))
            complain(widget, QStringLiteral("%1 reaches past %2 %3")
                                 .arg(QLatin1String(widget->metaObject()->className()),
                                      QLatin1String(parent->metaObject()->className()), parent->objectName()));
        // Two overlapping labels are reported twice, once from each side. Group boxes do not count
        // as siblings in the way, since controls may lie on top of them.
        if (parent && (qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget)))
            for (const QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (sibling != widget && !sibling->isHidden() && !sibling->isWindow() &&
                    !sibling->inherits("QGroupBox") && sibling->geometry().intersects(widget->geometry()))
                    complain(widget, QStringLiteral("overlaps %1 %2")
                                         .arg(QLatin1String(sibling->metaObject()->className()), sibling->objectName()));
    }
    return clipped;
}

void closeBy(app::KorvaneDlg& window, const QString& way)
{
    auto* threshold = window.findChild<QLineEdit*>("IDC_DIVSIZE");
    if (way == "close") {
        // What the window system sends for the title-bar button.
        QCloseEvent closeRequest;
        // Goes to the native window, so the dialog must have been shown before.
        QCoreApplication::sendEvent(window.windowHandle(), &closeRequest);
    } else if (way == "alt-f4") {
        QTest::keyClick(threshold, Qt::Key_F4, Qt::AltModifier);
    } else if (way == "ctrl-w") {
        QTest::keyClick(threshold, Qt::Key_W, Qt::ControlModifier);
    } else {
        // Any other word ends up here, a misspelt one included.
        QTest::keyClick(threshold, Qt::Key_Escape);
    }
}

bool startWindowManager(QProcess& openbox, int milliseconds)
{
    // Runs from before the start, so the loop below counts the time already spent: with 30'000
    // allowed and 12'000 used, it goes on trying for 18'000 more.
    QElapsedTimer clock;
    clock.start();
    openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!openbox.waitForStarted(milliseconds))
        return false;
    const auto running = [] {
        QProcess xprop;
        // xprop prints "window id" only when the property is set on the root window.
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        return xprop.waitForFinished(20'000) && xprop.readAllStandardOutput().contains("window id");
    };
    bool shown = QTest::qWaitFor(running, milliseconds);
    QWidget first;
    first.resize(100, 60);
    // Hiding and showing again maps the window anew, giving the manager another chance to frame
    // it. Skipped when the property never appeared.
    while (shown && clock.elapsed() < milliseconds) {
        first.show();
        if (QTest::qWaitForWindowExposed(&first, 2'000))
            return true;
        first.hide();
    }
    openbox.terminate();
    openbox.waitForFinished();
    return false;
}
