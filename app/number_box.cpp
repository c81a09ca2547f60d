/*
 * Filters the key presses and input-method commits on their way to a line edit, dropping those
 * that would type something other than digits.
 */
#include "app/number_box.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolTip>

#include <algorithm>

namespace app {
namespace {

class DigitsOnly : public QObject {
    Q_DECLARE_TR_FUNCTIONS(app::NumberBox)

public:
    explicit DigitsOnly(QLineEdit* box) : QObject(box), m_box(box) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        QString typed;
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // With Ctrl or Meta held, typed stays empty, so shortcuts such as Ctrl+V pass through.
            if (!(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
                typed = key->text();
        }
        else if (event->type() == QEvent::InputMethod)
            typed = static_cast<QInputMethodEvent*>(event)->commitString();
        // Backspace and the like carry control characters or no text, so they still reach the box.
        const bool printable = !typed.isEmpty() && typed.front().isPrint();
        // A commit is taken or refused whole: "12a" puts in nothing, not "12".
        if (printable && !std::all_of(typed.cbegin(), typed.cend(), [](QChar c) { return c.isDigit(); })) {
            QApplication::beep();
            QToolTip::showText(m_box->mapToGlobal(QPoint(0, m_box->height())),
                               tr("この欄には数字（0～9）だけを入力できます。マイナスの数や小数は使えません。"),
                               m_box);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLineEdit* m_box;
};

} // namespace

void takeDigitsOnly(QLineEdit* box)
{
    // The box, as parent, deletes the filter.
    box->installEventFilter(new DigitsOnly(box));
}

} // namespace app
