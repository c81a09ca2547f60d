#pragma once

#include <QObject>
#include <QSet>

namespace app {

// Makes one press of Enter or Esc act once, on the window that received it. Installed on the
// application, it drops the key's repeats, so that a key held a moment too long does not go on
// to close the next notice or the main window once the first window has gone, and it tells when
// the key is up again, so a window that follows can wait for that before it takes the focus.
class KeyGuard : public QObject {
    Q_OBJECT

public:
    explicit KeyGuard(QObject* parent = nullptr);

    // Whether Enter or Esc is down: pressed and not yet released.
    bool closingKeyHeld() const { return !m_held.isEmpty(); }

signals:
    // Every Enter and Esc that was down has been released.
    void closingKeysReleased();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSet<int> m_held;
};

} // namespace app
