/*
 * Keeps a private copy of the list's rows and ids, which is what views read, and edits it between
 * Qt's begin and end calls so that views and copy stay in step. onChange applies a single-row
 * record to that copy at once; a reset, or a record that does not fit the copy, starts a timer
 * instead. While the timer runs, further records are dropped, because applyReset then copies the
 * whole list. The loading row exists only as the _hasMore flag, so it follows the copied rows and
 * has no entry in them.
 */
#include "chat_list/conversation_list_model.h"

#include "chat_list/conversation_map.h"
#include "chat_list/conversation_tile_text.h"
#include "platform/clock.h"

namespace vontu {

ConversationListModel::ConversationListModel(ConversationList* list, QObject* parent)
    : QAbstractListModel(parent), _list(list), _resetTimer(new Timer(this)) {
    _resetTimer->setSingleShot(true);
    _resetTimer->setInterval(kCoalesceMs);
    connect(_resetTimer, &Timer::timeout, this, &ConversationListModel::applyReset);
    _rows = list->rows();
    for (const ConversationRow& row : std::as_const(_rows)) _ids.append(row.id());
    connect(list, &ConversationList::changed, this, &ConversationListModel::onChange);
}

int ConversationListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(_rows.size()) + (_hasMore ? 1 : 0);
}

QDateTime ConversationListModel::now() const {
    return _now ? _now() : Clock::instance().now();
}

// The row number is checked against rowCount(), which includes the loading row; a number at or
// past _rows.size() must therefore be answered before _rows is read.
QVariant ConversationListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    if (index.row() >= _rows.size()) {
        if (role == LoadingRowRole) return true;
        if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole) return QStringLiteral("加载中...");
        return {};
    }
    const ConversationRow& row = _rows.at(index.row());
    // The id is answered before map() is called, so looking a row up by id does not make a stored
    // row build its map.
    if (role == IdRole) return row.id();
    if (role == LoadingRowRole) return false;
    const QVariantMap& map = row.map();
    switch (role) {
    case MapRole: return map;
    case Qt::DisplayRole: return tiletext::titleOf(map);
    case Qt::AccessibleTextRole: return tiletext::accessibleTextOf(map, now());
    // The badge: the unread count, or the dot of a muted conversation.
    case Qt::AccessibleDescriptionRole: {
        const tiletext::Trailing t = tiletext::trailingOf(map);
        return t.dot ? QStringLiteral("有未读消息") : t.pill;
    }
    default: return {};
    }
}

// The flag flips between the begin and end calls, because rowCount() reads it: with 3
// conversations the loading row comes and goes at row 3.
void ConversationListModel::setHasMore(bool hasMore) {
    if (hasMore == _hasMore) return;
    const int row = static_cast<int>(_rows.size());
    if (hasMore) {
        beginInsertRows({}, row, row);
        _hasMore = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, row, row);
        _hasMore = false;
        endRemoveRows();
    }
}

int ConversationListModel::rowOf(const QString& id) const {
    return static_cast<int>(_ids.indexOf(id));
}

bool ConversationListModel::resetPending() const {
    return _resetTimer->isActive();
}

void ConversationListModel::flush() {
    if (!_resetTimer->isActive()) return;
    _resetTimer->stop();
    applyReset();
}

int ConversationListModel::takeChangedRowCount() {
    return std::exchange(_changedRows, 0);
}

void ConversationListModel::onChange(const ListChange& change) {
    if (!_list) return;
    // While a reset waits, the rows held are out of date anyway: it brings every change along.
    if (_resetTimer->isActive()) return;
    const QList<ConversationRow>& rows = _list->rows();
    const int index = static_cast<int>(change.index);
    switch (change.kind) {
    case ListChange::Kind::fields:
        // Here break leads to the timer at the end, while return means the record has been
        // applied. The index must fit both the copy and the list, as the new row is read from the
        // list.
        if (index < 0 || index >= _rows.size() || index >= rows.size()) break;
        _rows[index] = rows.at(index);
        _ids[index] = rows.at(index).id();
        ++_changedRows;
        emit dataChanged(this->index(index), this->index(index));
        return;
    case ListChange::Kind::moved: {
        const int from = static_cast<int>(change.from);
        if (from < 0 || from >= _rows.size() || index < 0 || index >= _rows.size() || index >= rows.size()) break;
        // Moving row 1 to 3 gives destination 4, and moving 3 to 1 gives destination 1. Equal
        // positions skip the move, since Qt refuses to move a row onto itself, but the row is
        // still refreshed below.
        if (from != index) {
            // Qt's destination is the row the moved one will stand before, counted before the move.
            const int destination = index > from ? index + 1 : index;
            beginMoveRows({}, from, from, {}, destination);
            _rows.move(from, index);
            _ids.move(from, index);
            endMoveRows();
        }
        _rows[index] = rows.at(index);
        _ids[index] = rows.at(index).id();
        _changedRows += std::abs(from - index) + 1;
        emit dataChanged(this->index(index), this->index(index));
        return;
    }
    case ListChange::Kind::inserted:
        if (index < 0 || index > _rows.size() || index >= rows.size()) break;
        beginInsertRows({}, index, index);
        _rows.insert(index, rows.at(index));
        _ids.insert(index, rows.at(index).id());
        endInsertRows();
        ++_changedRows;
        return;
    case ListChange::Kind::removed:
        // Only the copy's size is checked, because the list no longer holds the removed row.
        if (index < 0 || index >= _rows.size()) break;
        beginRemoveRows({}, index, index);
        _rows.removeAt(index);
        _ids.removeAt(index);
        endRemoveRows();
        return;
    case ListChange::Kind::reset:
        break;
    }
    // A reset, or a record that does not fit what the views hold: the whole list again.
    _resetTimer->start();
}

void ConversationListModel::applyReset() {
    if (!_list) return;
    const QList<ConversationRow> rows = _list->rows();
    QStringList ids;
    ids.reserve(rows.size());
    for (const ConversationRow& row : rows) ids.append(row.id());
    _changedRows += static_cast<int>(rows.size());
    if (rows.size() != _rows.size()) {
        // Rows came or went: views start over (the page keeps the scroll position by id).
        beginResetModel();
        _rows = rows;
        _ids = ids;
        endResetModel();
        return;
    }
    // Same rows, another order: the views keep their place and selection on the rows by id.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the signal above, since views and proxies may create persistent indexes in
    // response to it.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before) {
        // The loading row lies past the ids and keeps its number, as the count is unchanged. An id
        // that is gone gives -1 and so an invalid index.
        const int row = old.row() < _ids.size() ? static_cast<int>(ids.indexOf(_ids.at(old.row()))) : old.row();
        after.append(row >= 0 ? index(row, old.column()) : QModelIndex());
    }
    _rows = rows;
    _ids = ids;
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // A layout change tells views about order alone; this makes them read the values again too.
    if (!_rows.isEmpty()) emit dataChanged(index(0), index(static_cast<int>(_rows.size()) - 1));
}

}  // namespace vontu
