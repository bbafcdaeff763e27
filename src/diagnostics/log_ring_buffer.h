#pragma once

#include "diagnostics/log_record.h"
#include "diagnostics/release_bin.h"

#include <array>

namespace vontu {

// The newest 500 records in a fixed array; the oldest is overwritten once it is full.
class LogRingBuffer final {
public:
    static constexpr int capacity = 500;

    static LogRingBuffer& instance();

    void append(const LogRecord& record);
    int size() const { return _size; }
    // Oldest first, each with its whole message (tails written out); for tests and diagnostics
    // pages.
    std::vector<LogRecord> records() const;

    void resetForTests();

private:
    LogRingBuffer() = default;

    std::array<LogRecord, capacity> _slots;
    // The records overwritten, let go of off the event loop.
    ReleaseBin<LogRecord> _overwritten;
    int _writeIndex = 0;
    int _size = 0;
};

}  // namespace vontu
