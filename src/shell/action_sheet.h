#pragma once

#include "shell/sheet_frame.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace vontu {

struct ActionSheetAction {
    QString label;
    bool destructive = false;  // drawn in red
};

struct ActionSheetOptions {
    QString title;    // empty: no title
    QString message;  // empty: no message
    QList<ActionSheetAction> actions;
    QString cancelLabel = QStringLiteral("取消");
};

// A sheet of choices that rises from the bottom of the window: a card with the title, the message
// and one button per action, and the cancel button apart below it. Every button takes focus and
// answers Return and Space; Escape and a click beside the card cancel. Texts are plain text.
class ActionSheet final : public SheetFrame {
    Q_OBJECT
public:
    explicit ActionSheet(ActionSheetOptions options, QWidget* parent = nullptr);

    const QList<QPushButton*>& actionButtons() const { return _actions; }
    QPushButton* cancelButton() const { return _cancel; }
    QLabel* titleLabel() const { return _title; }
    QLabel* messageLabel() const { return _message; }

    // The sheet on screen, if any (tests and the keyboard).
    static ActionSheet* current();

protected:
    QWidget* firstFocus() const override;

private:
    QLabel* _title = nullptr;
    QLabel* _message = nullptr;
    QList<QPushButton*> _actions;
    QPushButton* _cancel;
};

// Shows the sheet above every page of the context's window. Completes with the index of the
// chosen action, or nullopt when it was cancelled (or there is no window to show it in).
QCoro::Task<std::optional<int>> showActionSheet(const QWidget* context, ActionSheetOptions options);

}  // namespace vontu
