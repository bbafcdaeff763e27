/*
 * Keeps log lines in a capped queue and delays joining a line's tail to its head until entries()
 * is read. All forms of add() end in push(), which drops the oldest lines, lets go of tails whose
 * lines are gone and calls the listeners. Serials tie a waiting tail to its line and keep growing
 * when lines are dropped or cleared.
 */
#include "diagnostics/app_event_log.h"

#include "platform/clock.h"

namespace vontu {

AppEventLog& AppEventLog::instance() {
    static AppEventLog log;
    return log;
}

void AppEventLog::add(const QString& text) {
    add(text, Clock::instance().nowMs());
}

void AppEventLog::add(const QString& text, qint64 timeMs) {
    push({timeMs, text});
}

void AppEventLog::add(const QString& head, SharedLogTail tail) {
    add(head, std::move(tail), Clock::instance().nowMs());
}

void AppEventLog::add(const QString& head, SharedLogTail tail, qint64 timeMs) {
    // Must come before push(), while first serial plus size is still the new line's serial. With
    // 5000 entries from serial 0 the tail gets 5000; push() then drops one line, _firstSerial
    // becomes 1, and entries() finds the line at index 4999.
    if (tail) _pending.push_back({_firstSerial + _entries.size(), std::move(tail)});
    push({timeMs, head});
}

void AppEventLog::push(AppEventEntry entry) {
    _entries.push_back(std::move(entry));
    while (_entries.size() > static_cast<size_t>(kCapacity)) {
        _droppedTexts.add(std::move(_entries.front().text));
        _entries.pop_front();
        ++_firstSerial;
    }
    // Pending serials ascend, so looking at the front is enough. A tail left behind here would
    // give entries() an index below zero, which wraps around in unsigned arithmetic.
    while (!_pending.empty() && _pending.front().serial < _firstSerial) {
        _droppedTails.add(std::move(_pending.front().tail));
        _pending.pop_front();
    }
    notify();
}

const std::deque<AppEventEntry>& AppEventLog::entries() const {
    for (const PendingTail& p : _pending) _entries[static_cast<size_t>(p.serial - _firstSerial)].text += p.tail->text();
    _pending.clear();
    return _entries;
}

void AppEventLog::clear() {
    _firstSerial += _entries.size();
    _entries.clear();
    _pending.clear();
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
    _firstSerial += _entries.size();
    _entries.clear();
    _pending.clear();
    _listeners.clear();
}

}  // namespace vontu
