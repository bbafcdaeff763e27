#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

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

    // Takes the stored "sidebar_expanded" when there is one; otherwise keeps the current value.
    QCoro::Task<> load();

    // Tests: back to the value of a fresh process.
    void resetForTests() { _expanded = true; }

signals:
    void expandedChanged(bool expanded);

private:
    SidebarStateService() = default;
    bool _expanded = true;
};

}  // namespace vontu
