#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vontu {

// The end of a log line that is written out when it is first read. A received payload's
// description costs more to write than everything else its line goes through, and the first to
// read it is usually the day file's worker: the thread that logs the line only hands this over.
// One tail is shared by every sink of its line and may be read on any thread; the first reader
// writes the text, once, and lets go of what it was written from, so that a tail kept for long
// (the event log keeps 5000 lines) holds only its text.
class LogTail final {
public:
    // Writes the text after what the string holds (an empty string). It runs on whatever thread
    // reads first, so it may only read what nobody changes any more: implicitly shared values
    // taken by copy are fine.
    using Writer = std::function<void(QString&)>;

    explicit LogTail(Writer writer) : _writer(std::move(writer)) {}
    // A tail whose text is known already.
    explicit LogTail(QString text) : _written(true), _text(std::move(text)) {}

    const QString& text() const {
        if (_written.load(std::memory_order_acquire)) return _text;
        // Not std::call_once: the C library wakes waiters of a once flag with a system call every
        // time, one for each line the day file writes. The lock is only ever contended when two
        // threads read a new tail at once.
        std::lock_guard lock(_mutex);
        if (!_written.load(std::memory_order_relaxed)) {
            if (_writer) {
                _writer(_text);
                _writer = nullptr;
            }
            _written.store(true, std::memory_order_release);
        }
        return _text;
    }

private:
    mutable std::mutex _mutex;
    mutable std::atomic<bool> _written{false};
    mutable Writer _writer;
    mutable QString _text;
};

using SharedLogTail = std::shared_ptr<const LogTail>;

}  // namespace vontu
