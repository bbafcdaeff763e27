/*
 * Keeps the sidebar's state in one process-wide object and mirrors the user's choice to a single
 * preference key. load and toggle both set _userPreference before setExpanded emits, so a listener
 * already reads the new choice.
 */
#include "shell/sidebar_state_service.h"

#include "platform/preferences.h"

namespace vontu {

namespace {
const QString kExpandedKey = QStringLiteral("sidebar_expanded");
}  // namespace

SidebarStateService& SidebarStateService::instance() {
    static SidebarStateService* service = new SidebarStateService;  // lives for the whole process
    return *service;
}

void SidebarStateService::setExpanded(bool expanded) {
    if (expanded == _expanded) return;
    _expanded = expanded;
    emit expandedChanged(expanded);
}

QCoro::Task<> SidebarStateService::load() {
    if (const auto stored = Preferences::instance().getBool(kExpandedKey)) {
        _userPreference = *stored;
        setExpanded(*stored);
    }
    co_return;
}

QCoro::Task<> SidebarStateService::toggle() {
    const bool value = !_expanded;
    _userPreference = value;
    // Listeners hear of the change before the write is awaited.
    setExpanded(value);
    co_await Preferences::instance().setBool(kExpandedKey, value);
}

}  // namespace vontu
