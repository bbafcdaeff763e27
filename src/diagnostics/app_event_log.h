#pragma once

#include "diagnostics/log_tail.h"
#include "diagnostics/release_bin.h"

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
    // The same at a time the caller read from the clock (Unix milliseconds).
    void add(const QString& text, qint64 timeMs);
    // A line of head and tail whose tail is written out when the line is first read.
    void add(const QString& head, SharedLogTail tail);
    void add(const QString& head, SharedLogTail tail, qint64 timeMs);
    void clear();
    // Every line whole: the tails of lines added since the last call are written out (or taken
    // as another reader wrote them) here.
    const std::deque<AppEventEntry>& entries() const;

    // Listeners run synchronously inside add() and clear(), in registration order, so one that
    // repaints a view should only schedule the repaint. The id removes it again.
    int addListener(Listener listener);
    void removeListener(int id);

    void resetForTests();

private:
    AppEventLog() = default;
    void push(AppEventEntry entry);
    void notify();

    // A line whose tail is not in its entry yet; serial is the entry's place counted from the
    // first line ever added.
    struct PendingTail {
        quint64 serial = 0;
        SharedLogTail tail;
    };

    mutable std::deque<AppEventEntry> _entries;
    mutable std::deque<PendingTail> _pending;
    // The serial of _entries.front().
    quint64 _firstSerial = 0;
    std::vector<std::pair<int, Listener>> _listeners;
    // The lines pushed out by newer ones, let go of off the event loop.
    ReleaseBin<QString> _droppedTexts;
    ReleaseBin<SharedLogTail> _droppedTails;
    int _nextListenerId = 1;
};

}  // namespace vontu
