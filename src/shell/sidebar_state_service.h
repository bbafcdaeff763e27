#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>

namespace vontu {

// Whether the sidebar of the wide home layout is expanded. Process-wide; expanded until a stored
// choice says otherwise.
class SidebarStateService final : public QObject {
    Q_OBJECT
public:
    static SidebarStateService& instance();

    bool expanded() const { return _expanded; }
    // Listeners are told only when the value differs from the one held.
    void setExpanded(bool expanded);

    // Takes the stored "sidebar_expanded" when there is one (it becomes the user's choice);
    // otherwise keeps the current value.
    QCoro::Task<> load();
    // The user's own choice: unset until the user toggled or a stored choice was loaded.
    std::optional<bool> userPreference() const { return _userPreference; }
    // Inverts what the sidebar shows, keeps it as the user's choice and stores it.
    QCoro::Task<> toggle();

    // Tests: back to the value of a fresh process.
    void resetForTests() {
        _expanded = true;
        _userPreference.reset();
    }

signals:
    void expandedChanged(bool expanded);

private:
    SidebarStateService() = default;
    bool _expanded = true;
    std::optional<bool> _userPreference;
};

}  // namespace vontu
