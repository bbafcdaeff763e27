/*
 * Keeps recent log records in a circular array. append writes at _writeIndex and moves it on,
 * wrapping at capacity; records() unrolls the circle into copies, so writing out their tails
 * leaves the slots' records unchanged.
 */
#include "diagnostics/log_ring_buffer.h"

#include "diagnostics/print_hook.h"
#include "platform/async.h"

namespace vontu {

LogRingBuffer& LogRingBuffer::instance() {
    static LogRingBuffer ring;
    return ring;
}

void LogRingBuffer::append(const LogRecord& record) {
    try {
        LogRecord& slot = _slots[static_cast<size_t>(_writeIndex)];
        // Once full, the write position holds the oldest record.
        if (_size == capacity) _overwritten.add(std::move(slot));
        slot = record;
        _writeIndex = (_writeIndex + 1) % capacity;
        if (_size < capacity) ++_size;
    } catch (...) {
        printHook(QStringLiteral("[LogRingBuffer] append failed: ") + currentExceptionText());
    }
}

std::vector<LogRecord> LogRingBuffer::records() const {
    std::vector<LogRecord> out;
    out.reserve(static_cast<size_t>(_size));
    // After 501 appends, _writeIndex is 1 and slot 1 holds the oldest record; before the array
    // fills, that is slot 0.
    const int start = _size < capacity ? 0 : _writeIndex;
    for (int i = 0; i < _size; ++i) {
        LogRecord record = _slots[static_cast<size_t>((start + i) % capacity)];
        if (record.tail) {
            record.message = record.text();
            record.tail.reset();
        }
        out.push_back(std::move(record));
    }
    return out;
}

void LogRingBuffer::resetForTests() {
    _slots = {};
    _writeIndex = 0;
    _size = 0;
}

}  // namespace vontu
