#pragma once

#include <QtGlobal>

#include <vector>

namespace vontu {

// The heights of a list's rows in a Fenwick tree, so that the distance of a row from the list's
// start and the row at a distance are both found in O(log n) however long the list grows. Row 0
// starts at distance 0; heights are whole pixels and never negative (a negative one counts as 0).
//
// Appending keeps the tree (O(log n) per row); inserting before the end or removing rebuilds it
// (O(n)), which the message list does once per change of its rows.
class RowHeightIndex final {
public:
    RowHeightIndex() = default;
    explicit RowHeightIndex(std::vector<int> heights) { reset(std::move(heights)); }

    int size() const { return int(_heights.size()); }
    bool isEmpty() const { return _heights.empty(); }
    int height(int row) const { return _heights[size_t(row)]; }
    const std::vector<int>& heights() const { return _heights; }

    void reset(std::vector<int> heights);
    void clear() { reset({}); }
    void append(int height);
    void insert(int row, const std::vector<int>& heights);
    void remove(int row, int count);
    void setHeight(int row, int height);

    // The sum of the heights of the rows before `row` (row may be size(): the total).
    qint64 offsetOf(int row) const;
    qint64 total() const { return _total; }
    // The row whose span [offsetOf(row), offsetOf(row) + height(row)) holds the distance; rows of
    // height 0 hold none. A distance below 0 gives 0, one at or past the total gives size() - 1
    // (-1 for an empty list).
    int rowAt(qint64 distance) const;

private:
    void rebuild();

    std::vector<int> _heights;
    std::vector<qint64> _tree{0};  // 1-based: _tree[i] sums rows (i - lowbit(i), i]; _tree[0] unused
    qint64 _total = 0;
};

}  // namespace vontu
