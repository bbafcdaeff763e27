#include "chat_list/conversation_list.h"

#include "diagnostics/release_bin.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace vontu {

namespace cm = conversationmap;

namespace {

// Lists shorter than this are freed where they are replaced.
constexpr qsizetype kFreeOnWorkerFrom = 256;

}  // namespace

QList<QVariantMap> ConversationList::maps() const {
    QList<QVariantMap> out;
    out.reserve(_rows.size());
    for (const ConversationRow& row : _rows) out.append(row.map());
    return out;
}

qsizetype ConversationList::indexOf(const QString& id) const {
    if (id.isEmpty()) return -1;
    const qsizetype* cell = _index.value(id, nullptr);
    return cell ? *cell : -1;
}

void ConversationList::replace(qsizetype index, ConversationRow row, bool live) {
    const bool sameId = _rows.at(index).id() == row.id();
    _rows[index] = std::move(row);
    if (live) _revisions[index] = ++_revision;
    if (!sameId) rebuildIndex();
    emit changed({ListChange::Kind::fields, index, index, _rows.at(index).id()});
}

void ConversationList::insert(qsizetype index, ConversationRow row, bool live) {
    index = std::clamp<qsizetype>(index, 0, _rows.size());
    const QString id = row.id();
    _rows.insert(index, std::move(row));
    _cells.insert(index, std::make_shared<qsizetype>(index));
    _revisions.insert(index, live ? ++_revision : 0);
    if (!id.isEmpty()) {
        if (_index.contains(id)) {
            _hasDuplicates = true;
        } else {
            _index.insert(id, _cells.at(index).get());
        }
    }
    reindex(index, _rows.size() - 1);
    emit changed({ListChange::Kind::inserted, index, index, id});
}

QVariantMap ConversationList::removeAt(qsizetype index) {
    const ConversationRow row = _rows.takeAt(index);
    _revisions.removeAt(index);
    const QString& id = row.id();
    const std::shared_ptr<qsizetype> cell = _cells.takeAt(index);
    if (_index.value(id, nullptr) == cell.get()) _index.remove(id);
    if (!id.isEmpty()) _removed.insert(id, ++_revision);
    reindex(index, _rows.size() - 1);
    emit changed({ListChange::Kind::removed, index, index, id});
    return row.map();
}

void ConversationList::reset(QList<ConversationRow> rows, QList<quint64> revisions) {
    QList<ConversationRow> previous = std::exchange(_rows, std::move(rows));
    _revisions = std::move(revisions);
    _revisions.resize(_rows.size(), 0);
    rebuildIndex();
    emit changed({ListChange::Kind::reset, -1, -1, {}});
    // Freeing a list read again (with the maps its rows built) cost the event loop a fifth of the
    // read; a worker frees a long list instead. A copy held elsewhere keeps its own count.
    if (previous.size() >= kFreeOnWorkerFrom) releaseOnPool(std::move(previous));
}

void ConversationList::reset(const QList<QVariantMap>& maps, QList<quint64> revisions) {
    QList<ConversationRow> rows;
    rows.reserve(maps.size());
    for (const QVariantMap& map : maps) rows.append(ConversationRow(map));
    reset(std::move(rows), std::move(revisions));
}

void ConversationList::sort() {
    // Sort keys gathered once, beside the rows' positions, so that the sort moves small records.
    struct Key {
        bool pinned;
        qint64 time;
        qsizetype at;
    };
    std::vector<Key> keys;
    keys.reserve(static_cast<size_t>(_rows.size()));
    for (qsizetype i = 0; i < _rows.size(); ++i) keys.push_back({_rows.at(i).keys().pinned, _rows.at(i).keys().time, i});
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.pinned != b.pinned) return a.pinned;
        return a.time > b.time;
    });
    bool moved = false;
    for (qsizetype i = 0; i < static_cast<qsizetype>(keys.size()) && !moved; ++i) moved = keys[static_cast<size_t>(i)].at != i;
    if (!moved) return;
    QList<ConversationRow> rows;
    QList<quint64> revisions;
    rows.reserve(_rows.size());
    revisions.reserve(_rows.size());
    for (const Key& k : keys) {
        rows.append(std::move(_rows[k.at]));
        revisions.append(_revisions.at(k.at));
    }
    reset(std::move(rows), std::move(revisions));
}

qsizetype ConversationList::reposition(qsizetype index) {
    if (index < 0 || index >= _rows.size()) return index;
    const cm::RowKeys& moving = _rows.at(index).keys();
    // The first row from the top the row goes before. Every other row stands in list order, where
    // the rule holds from some row to the end: a binary search finds that row, without reading
    // two keys of every row above it.
    auto other = [&](qsizetype at) -> const cm::RowKeys& { return _rows.at(at < index ? at : at + 1).keys(); };
    qsizetype low = 0;
    qsizetype high = _rows.size() - 1;  // rows other than the moving one
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (cm::movesBefore(moving, other(mid))) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    const qsizetype target = low;
    if (target == index) return index;
    _rows.move(index, target);
    _cells.move(index, target);
    _revisions.move(index, target);
    reindex(std::min(index, target), std::max(index, target));
    emit changed({ListChange::Kind::moved, target, index, _rows.at(target).id()});
    return target;
}

// Rows before from kept their places; those from from to to may have shifted. Each row's cell
// holds its index, so that a shift rewrites integers rather than hash entries.
void ConversationList::reindex(qsizetype from, qsizetype to) {
    if (_hasDuplicates) {
        rebuildIndex();
        return;
    }
    to = std::min(to, _rows.size() - 1);
    for (qsizetype i = from; i <= to; ++i) *_cells[i] = i;
}

// An id held twice (a store that let a duplicate through) is found at its first row, as a scan
// from the top would find it.
void ConversationList::rebuildIndex() {
    _index.clear();
    _index.reserve(_rows.size());
    while (_cells.size() < _rows.size()) _cells.append(std::make_shared<qsizetype>(0));
    _cells.resize(_rows.size());
    _hasDuplicates = false;
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        *_cells[i] = i;
        const QString& id = _rows.at(i).id();
        if (id.isEmpty()) continue;
        if (_index.contains(id)) {
            _hasDuplicates = true;
        } else {
            _index.insert(id, _cells.at(i).get());
        }
    }
}

}  // namespace vontu
