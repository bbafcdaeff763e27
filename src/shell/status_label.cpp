#include "shell/status_label.h"

#include <QAccessible>

namespace vontu {

StatusLabel::StatusLabel(const QString& purpose, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAccessibleName(purpose);
    setVisible(false);
}

void StatusLabel::setStatus(const QString& text) {
    setVisible(!text.isEmpty());
    // Pages refresh on every change of their state; an unchanged text is not announced again.
    if (text == this->text()) return;
    setText(text);
    // setAccessibleDescription tells assistive technology of the change itself.
    setAccessibleDescription(text);
    if (!text.isEmpty()) {
        // A new message is announced like an alert, the way a screen reader treats a toast.
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

}  // namespace vontu
