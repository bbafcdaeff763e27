#include "diagnostics/app_event_log.h"

#include "platform/clock.h"

namespace vontu {

AppEventLog& AppEventLog::instance() {
    static AppEventLog log;
    return log;
}

void AppEventLog::add(const QString& text) {
    _entries.push_back({Clock::instance().nowMs(), text});
    while (_entries.size() > static_cast<size_t>(kCapacity)) _entries.pop_front();
    notify();
}

void AppEventLog::clear() {
    _entries.clear();
    notify();
}

int AppEventLog::addListener(Listener listener) {
    const int id = _nextListenerId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

void AppEventLog::removeListener(int id) {
    std::erase_if(_listeners, [id](const auto& l) { return l.first == id; });
}

void AppEventLog::notify() {
    if (_listeners.empty()) return;
    // A listener that adds or removes listeners changes the next notification, not this one.
    const auto listeners = _listeners;
    for (const auto& [id, fn] : listeners) {
        if (fn) fn();
    }
}

void AppEventLog::resetForTests() {
    _entries.clear();
    _listeners.clear();
}

}  // namespace vontu
