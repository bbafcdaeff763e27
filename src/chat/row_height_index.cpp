#include "chat/row_height_index.h"

#include <algorithm>

namespace vontu {
namespace {

int lowbit(int i) { return i & -i; }

}  // namespace

void RowHeightIndex::reset(std::vector<int> heights) {
    _heights = std::move(heights);
    for (int& h : _heights) h = std::max(h, 0);
    rebuild();
}

void RowHeightIndex::rebuild() {
    const int n = size();
    _tree.assign(size_t(n) + 1, 0);
    _total = 0;
    // Linear build: each node passes its sum on to its parent.
    for (int i = 1; i <= n; ++i) {
        _tree[size_t(i)] += _heights[size_t(i - 1)];
        _total += _heights[size_t(i - 1)];
        const int parent = i + lowbit(i);
        if (parent <= n) _tree[size_t(parent)] += _tree[size_t(i)];
    }
}

void RowHeightIndex::append(int height) {
    height = std::max(height, 0);
    _heights.push_back(height);
    const int i = size();
    // The new node covers (i - lowbit(i), i]: the new row and the rows before it in that range.
    _tree.push_back(height + offsetOf(i - 1) - offsetOf(i - lowbit(i)));
    _total += height;
}

void RowHeightIndex::insert(int row, const std::vector<int>& heights) {
    row = std::clamp(row, 0, size());
    if (row == size()) {
        for (int h : heights) append(h);
        return;
    }
    _heights.insert(_heights.begin() + row, heights.begin(), heights.end());
    for (auto it = _heights.begin() + row; it != _heights.begin() + row + qsizetype(heights.size()); ++it)
        *it = std::max(*it, 0);
    rebuild();
}

void RowHeightIndex::remove(int row, int count) {
    row = std::clamp(row, 0, size());
    count = std::clamp(count, 0, size() - row);
    if (count == 0) return;
    _heights.erase(_heights.begin() + row, _heights.begin() + row + count);
    rebuild();
}

void RowHeightIndex::setHeight(int row, int height) {
    height = std::max(height, 0);
    const int delta = height - _heights[size_t(row)];
    if (delta == 0) return;
    _heights[size_t(row)] = height;
    _total += delta;
    for (int i = row + 1; i <= size(); i += lowbit(i)) _tree[size_t(i)] += delta;
}

qint64 RowHeightIndex::offsetOf(int row) const {
    qint64 sum = 0;
    for (int i = std::clamp(row, 0, size()); i > 0; i -= lowbit(i)) sum += _tree[size_t(i)];
    return sum;
}

int RowHeightIndex::rowAt(qint64 distance) const {
    const int n = size();
    if (n == 0) return -1;
    if (distance < 0) return 0;
    if (distance >= _total) return n - 1;
    // Descend the tree for the longest prefix whose sum stays at or below the distance; the row
    // after it holds the distance.
    int pos = 0;
    int step = 1;
    while (step * 2 <= n) step *= 2;
    qint64 rest = distance;
    for (; step > 0; step /= 2) {
        const int next = pos + step;
        if (next <= n && _tree[size_t(next)] <= rest) {
            pos = next;
            rest -= _tree[size_t(next)];
        }
    }
    return std::min(pos, n - 1);
}

}  // namespace vontu
