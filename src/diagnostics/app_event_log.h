#pragma once

#include <QString>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <vector>

namespace vontu {

struct AppEventEntry {
    qint64 timeMs = 0;  // local wall clock, Unix milliseconds
    QString text;
};

// The in-memory event log behind the run-log page: the newest 5000 lines of the process, oldest
// first. Never persisted. Main thread only.
class AppEventLog final {
public:
    static constexpr int kCapacity = 5000;
    using Listener = std::function<void()>;

    static AppEventLog& instance();

    void add(const QString& text);
    void clear();
    const std::deque<AppEventEntry>& entries() const { return _entries; }

    // Listeners run synchronously inside add() and clear(), in registration order, so one that
    // repaints a view should only schedule the repaint. The id removes it again.
    int addListener(Listener listener);
    void removeListener(int id);

    void resetForTests();

private:
    AppEventLog() = default;
    void notify();

    std::deque<AppEventEntry> _entries;
    std::vector<std::pair<int, Listener>> _listeners;
    int _nextListenerId = 1;
};

}  // namespace vontu
