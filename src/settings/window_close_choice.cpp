/*
 * Keeps the choice under two preference keys, a flag and the action's text, with textOf and
 * actionFrom translating between the enum and the stored words.
 */
#include "settings/window_close_choice.h"

#include "platform/preferences.h"

namespace vontu {

namespace {
const QString kRememberKey = QStringLiteral("window_close_remember");
const QString kBehaviorKey = QStringLiteral("window_close_behavior");
const QString kExit = QStringLiteral("exit");
const QString kMinimize = QStringLiteral("minimize");
}  // namespace

std::optional<WindowCloseChoice::Action> WindowCloseChoice::remembered() {
    auto& prefs = Preferences::instance();
    if (!prefs.getBool(kRememberKey).value_or(false)) return std::nullopt;
    const auto behavior = prefs.getString(kBehaviorKey);
    // The flag alone does not choose an action: without a stored text the caller gets nullopt, not
    // the minimize default of actionFrom.
    if (!behavior) return std::nullopt;
    return actionFrom(*behavior);
}

QCoro::Task<bool> WindowCloseChoice::remember(Action action) {
    auto& prefs = Preferences::instance();
    const bool remembered = co_await prefs.setBool(kRememberKey, true);
    // This write is made even when the first returned false; the result is true only when both
    // succeeded.
    const bool stored = co_await prefs.setString(kBehaviorKey, textOf(action));
    co_return remembered && stored;
}

WindowCloseChoice::Action WindowCloseChoice::actionFrom(const QString& text) {
    return text == kExit ? Action::exit : Action::minimize;
}

QString WindowCloseChoice::textOf(Action action) {
    return action == Action::exit ? kExit : kMinimize;
}

}  // namespace vontu
