#include "chat_list/conversation_list.h"

#include "chat_list/conversation_map.h"

#include <algorithm>
#include <vector>

namespace vontu {

namespace cm = conversationmap;

QString ConversationList::idOf(const QVariantMap& map) {
    return cm::text(map.value(QStringLiteral("id")));
}

qsizetype ConversationList::indexOf(const QString& id) const {
    if (id.isEmpty()) return -1;
    return _index.value(id, -1);
}

void ConversationList::replace(qsizetype index, QVariantMap map, bool live) {
    const QString oldId = idOf(_maps.at(index));
    const QString newId = idOf(map);
    _maps[index] = std::move(map);
    if (live) _revisions[index] = ++_revision;
    if (oldId != newId) {
        if (_index.value(oldId, -1) == index) _index.remove(oldId);
        if (!newId.isEmpty() && !_index.contains(newId)) _index.insert(newId, index);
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
    _revisions.insert(index, live ? ++_revision : 0);
    reindex(index, _maps.size() - 1);
    emit changed({ListChange::Kind::inserted, index, index, id});
}

QVariantMap ConversationList::removeAt(qsizetype index) {
    QVariantMap map = _maps.takeAt(index);
    _revisions.removeAt(index);
    const QString id = idOf(map);
    if (_index.value(id, -1) == index) _index.remove(id);
    if (!id.isEmpty()) _removed.insert(id, ++_revision);
    reindex(index, _maps.size() - 1);
    emit changed({ListChange::Kind::removed, index, index, id});
    return map;
}

void ConversationList::reset(QList<QVariantMap> maps, QList<quint64> revisions) {
    _maps = std::move(maps);
    _revisions = std::move(revisions);
    _revisions.resize(_maps.size(), 0);
    rebuildIndex();
    emit changed({ListChange::Kind::reset, -1, -1, {}});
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
    qsizetype target = _maps.size() - 1;  // the end, counted without the moving map
    for (qsizetype i = 0, seen = 0; i < _maps.size(); ++i) {
        if (i == index) continue;
        if (cm::movesBefore(moving, _maps.at(i))) {
            target = seen;
            break;
        }
        ++seen;
    }
    if (target == index) return index;
    _maps.move(index, target);
    _revisions.move(index, target);
    reindex(std::min(index, target), std::max(index, target));
    emit changed({ListChange::Kind::moved, target, index, idOf(_maps.at(target))});
    return target;
}

// Rows before from kept their places; those from from to to may have shifted. An id held twice
// (a store that let a duplicate through) is found at its first row, as a scan from the top would.
void ConversationList::reindex(qsizetype from, qsizetype to) {
    to = std::min(to, _maps.size() - 1);
    for (qsizetype i = from; i <= to; ++i) {
        auto it = _index.find(idOf(_maps.at(i)));
        if (it != _index.end() && *it >= from) _index.erase(it);
    }
    for (qsizetype i = from; i <= to; ++i) {
        const QString id = idOf(_maps.at(i));
        if (!id.isEmpty() && !_index.contains(id)) _index.insert(id, i);
    }
}

void ConversationList::rebuildIndex() {
    _index.clear();
    _index.reserve(_maps.size());
    for (qsizetype i = 0; i < _maps.size(); ++i) {
        const QString id = idOf(_maps.at(i));
        if (!id.isEmpty() && !_index.contains(id)) _index.insert(id, i);
    }
}

}  // namespace vontu
