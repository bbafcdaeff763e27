#pragma once

#include <QThreadPool>

#include <utility>
#include <vector>

namespace vontu {

// Lets go of value on a pool thread: freeing a large tree of implicitly shared values (a list
// of maps read again, a batch of old log lines) costs the event loop reads of memory no cache
// holds any more. The value must share nothing that is not reference-counted. Without the pool
// (the process is ending) it goes here.
template <typename T>
void releaseOnPool(T value) {
    if (QThreadPool* pool = QThreadPool::globalInstance()) {
        pool->start([held = std::move(value)]() mutable { T gone = std::move(held); });
    }
}

// Values the event loop lets go of long after it made them: the oldest lines of the logs, once
// newer ones push them out. Letting go of one means reading memory no cache holds any more and
// freeing text another thread may have written (a line's tail), for every line logged. They are
// gathered here and let go of on a pool thread, a batch at a time; nothing reads them again.
// Used on its owner's thread only.
template <typename T>
class ReleaseBin final {
public:
    ReleaseBin() = default;
    ReleaseBin(const ReleaseBin&) = delete;
    ReleaseBin& operator=(const ReleaseBin&) = delete;

    void add(T&& value) {
        if (_items.capacity() == 0) _items.reserve(kBatch);
        _items.push_back(std::move(value));
        if (_items.size() >= kBatch) handOver();
    }

    // Hands over what is gathered short of a batch, as the owner goes away.
    void releaseAll() {
        if (!_items.empty()) handOver();
    }

private:
    static constexpr size_t kBatch = 256;

    void handOver() {
        std::vector<T> items;
        items.swap(_items);
        releaseOnPool(std::move(items));
    }

    std::vector<T> _items;
};

}  // namespace vontu
