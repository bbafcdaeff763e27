#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace vontu {

// What closing the main window does once the user ticked 记住我的选择. Kept in the instance's
// preferences, so it lasts across runs and every instance remembers its own.
struct WindowCloseChoice {
    enum class Action { exit, minimize };

    // The remembered action: only when "window_close_remember" is true and a
    // "window_close_behavior" is stored; "exit" exits, any other stored value minimises.
    static std::optional<Action> remembered();
    // Stores remember = true and the action's text; completes once both are in the file.
    static QCoro::Task<bool> remember(Action action);

    // "exit" is exit; every other text (and none) is minimise.
    static Action actionFrom(const QString& text);
    static QString textOf(Action action);
};

}  // namespace vontu
