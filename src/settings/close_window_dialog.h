#pragma once

#include "shell/window_config.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include "shell/dialog_card.h"

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vontu {

// Asks what closing the window should do: 最小化到托盘 or 退出, with 记住我的选择 (unticked at
// first). A choice calls the callback with "minimize" or "exit" and the box's state, then closes
// the dialog.
class CloseWindowDialog final : public DialogCard {
    Q_OBJECT
public:
    using Callback = std::function<void(const QString& action, bool remember)>;
    explicit CloseWindowDialog(Callback callback, QWidget* parent = nullptr);

    QPushButton* minimizeButton() const { return _minimize; }
    QPushButton* exitButton() const { return _exit; }
    QCheckBox* rememberBox() const { return _remember; }

    // Shows the dialog on the root navigator above the context (not closed by a tap outside)
    // and completes with the answer; the action is empty when it closed without a choice.
    // This is the runner the window's close handling is given.
    static QCoro::Task<CloseDialogOutcome> ask(QWidget* context);

private:
    void choose(const QString& action);

    Callback _callback;
    QLabel* _title;
    QLabel* _prompt;
    QCheckBox* _remember;
    QPushButton* _minimize;
    QPushButton* _exit;
};

}  // namespace vontu
