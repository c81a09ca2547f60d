#include "app/key_guard.h"

#include <QKeyEvent>

namespace app {
namespace {

bool closes(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

} // namespace

KeyGuard::KeyGuard(QObject* parent) : QObject(parent) {}

bool KeyGuard::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!closes(key->key()))
        return QObject::eventFilter(watched, event);
    if (key->isAutoRepeat())
        return true;
    // A key event passes this filter once for each widget it is offered to on its way up to the
    // window; the set only records what is down.
    if (type == QEvent::KeyPress)
        m_held.insert(key->key());
    else if (type == QEvent::KeyRelease && m_held.remove(key->key()) && m_held.isEmpty())
        emit closingKeysReleased();
    return QObject::eventFilter(watched, event);
}

} // namespace app
