#include "chat_list/conversation_list.h"

#include "chat_list/conversation_map.h"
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

QString ConversationList::idOf(const QVariantMap& map) {
    return cm::text(map.value(QStringLiteral("id")));
}

qsizetype ConversationList::indexOf(const QString& id) const {
    if (id.isEmpty()) return -1;
    const qsizetype* cell = _index.value(id, nullptr);
    return cell ? *cell : -1;
}

void ConversationList::replace(qsizetype index, QVariantMap map, bool live) {
    const QString newId = idOf(map);
    _maps[index] = std::move(map);
    if (live) _revisions[index] = ++_revision;
    if (_ids.at(index) != newId) {
        _ids[index] = newId;
        rebuildIndex();
    }
    emit changed({ListChange::Kind::fields, index, index, newId});
}

void ConversationList::append(QVariantMap map, bool live) {
    insert(_maps.size(), std::move(map), live);
}

void ConversationList::insert(qsizetype index, QVariantMap map, bool live) {
    index = std::clamp<qsizetype>(index, 0, _maps.size());
    const QString id = idOf(map);
    _maps.insert(index, std::move(map));
    _ids.insert(index, id);
    _cells.insert(index, std::make_shared<qsizetype>(index));
    _revisions.insert(index, live ? ++_revision : 0);
    if (!id.isEmpty()) {
        if (_index.contains(id)) {
            _hasDuplicates = true;
        } else {
            _index.insert(id, _cells.at(index).get());
        }
    }
    reindex(index, _maps.size() - 1);
    emit changed({ListChange::Kind::inserted, index, index, id});
}

QVariantMap ConversationList::removeAt(qsizetype index) {
    QVariantMap map = _maps.takeAt(index);
    _revisions.removeAt(index);
    const QString id = _ids.takeAt(index);
    const std::shared_ptr<qsizetype> cell = _cells.takeAt(index);
    if (_index.value(id, nullptr) == cell.get()) _index.remove(id);
    if (!id.isEmpty()) _removed.insert(id, ++_revision);
    reindex(index, _maps.size() - 1);
    emit changed({ListChange::Kind::removed, index, index, id});
    return map;
}

void ConversationList::reset(QList<QVariantMap> maps, QList<quint64> revisions) {
    QList<QVariantMap> previous = std::exchange(_maps, std::move(maps));
    _revisions = std::move(revisions);
    _revisions.resize(_maps.size(), 0);
    _ids.clear();
    _ids.reserve(_maps.size());
    for (const QVariantMap& map : std::as_const(_maps)) _ids.append(idOf(map));
    rebuildIndex();
    emit changed({ListChange::Kind::reset, -1, -1, {}});
    // Freeing the trees of a list read again (thousands of maps of forty entries) cost the event
    // loop a fifth of the read; a worker frees a long list instead. A copy held elsewhere keeps
    // its own count.
    if (previous.size() >= kFreeOnWorkerFrom) releaseOnPool(std::move(previous));
}

void ConversationList::sort() {
    // Sort keys read once: the comparison runs n log n times over maps of forty keys.
    struct Key {
        bool pinned;
        qint64 time;
        qsizetype at;
    };
    std::vector<Key> keys;
    keys.reserve(static_cast<size_t>(_maps.size()));
    for (qsizetype i = 0; i < _maps.size(); ++i) keys.push_back({cm::isPinned(_maps.at(i)), cm::timeOf(_maps.at(i)), i});
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.pinned != b.pinned) return a.pinned;
        return a.time > b.time;
    });
    bool moved = false;
    for (qsizetype i = 0; i < static_cast<qsizetype>(keys.size()) && !moved; ++i) moved = keys[static_cast<size_t>(i)].at != i;
    if (!moved) return;
    QList<QVariantMap> maps;
    QList<quint64> revisions;
    maps.reserve(_maps.size());
    revisions.reserve(_maps.size());
    for (const Key& k : keys) {
        maps.append(std::move(_maps[k.at]));
        revisions.append(_revisions.at(k.at));
    }
    reset(std::move(maps), std::move(revisions));
}

qsizetype ConversationList::reposition(qsizetype index) {
    if (index < 0 || index >= _maps.size()) return index;
    const QVariantMap& moving = _maps.at(index);
    // The first row from the top the map goes before. Every other row stands in list order, where
    // the rule holds from some row to the end: a binary search finds that row, without reading
    // two keys of every row above it.
    auto other = [&](qsizetype at) -> const QVariantMap& { return _maps.at(at < index ? at : at + 1); };
    qsizetype low = 0;
    qsizetype high = _maps.size() - 1;  // rows other than the moving one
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
    _maps.move(index, target);
    _ids.move(index, target);
    _cells.move(index, target);
    _revisions.move(index, target);
    reindex(std::min(index, target), std::max(index, target));
    emit changed({ListChange::Kind::moved, target, index, _ids.at(target)});
    return target;
}

// Rows before from kept their places; those from from to to may have shifted. Each row's cell
// holds its index, so that a shift rewrites integers rather than hash entries.
void ConversationList::reindex(qsizetype from, qsizetype to) {
    if (_hasDuplicates) {
        rebuildIndex();
        return;
    }
    to = std::min(to, _maps.size() - 1);
    for (qsizetype i = from; i <= to; ++i) *_cells[i] = i;
}

// An id held twice (a store that let a duplicate through) is found at its first row, as a scan
// from the top would find it.
void ConversationList::rebuildIndex() {
    _index.clear();
    _index.reserve(_maps.size());
    _ids.resize(_maps.size());
    while (_cells.size() < _maps.size()) _cells.append(std::make_shared<qsizetype>(0));
    _cells.resize(_maps.size());
    _hasDuplicates = false;
    for (qsizetype i = 0; i < _maps.size(); ++i) {
        *_cells[i] = i;
        const QString& id = _ids.at(i);
        if (id.isEmpty()) continue;
        if (_index.contains(id)) {
            _hasDuplicates = true;
        } else {
            _index.insert(id, _cells.at(i).get());
        }
    }
}

}  // namespace vontu
