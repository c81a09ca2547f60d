#include "app/key_guard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

namespace app {
namespace {

bool closes(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

bool isClosingKey(const QEvent* event)
{
    const QEvent::Type type = event->type();
    return (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) &&
           closes(static_cast<const QKeyEvent*>(event)->key());
}

// Lives as a child of its window for the window's first moment. It filters the application's
// events, because a key goes to the focused button, which acts on it before the window sees it.
class FreshWindowKeys : public QObject {
public:
    explicit FreshWindowKeys(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(QStringLiteral("freshWindowKeys"));
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show && !m_shown) {
            m_shown = true;
            QTimer::singleShot(kFreshWindowMs, this, [this] {
                // Unparented at once, so that takesClosingKeys() sees the moment is over.
                qApp->removeEventFilter(this);
                setParent(nullptr);
                deleteLater();
            });
        }
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != m_window)
            return false;
        return isClosingKey(event);
    }

private:
    QWidget* m_window;
    bool m_shown = false;
};

} // namespace

KeyGuard::KeyGuard(QObject* parent) : QObject(parent) {}

bool KeyGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (isClosingKey(event) && static_cast<QKeyEvent*>(event)->isAutoRepeat())
        return true;
    return QObject::eventFilter(watched, event);
}

void ignoreClosingKeysAtFirst(QWidget* window)
{
    new FreshWindowKeys(window);
}

bool takesClosingKeys(const QWidget* window)
{
    return !window->findChild<QObject*>(QStringLiteral("freshWindowKeys"), Qt::FindDirectChildrenOnly);
}

} // namespace app
