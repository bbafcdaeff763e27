#pragma once

#include "chat_list/conversation_map.h"
#include "store/sql_table.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace vontu {

// The conversations of one store read, each row's map built the first time it is asked for: a
// list of thousands of rows shows a screenful of them, and building forty-key maps for all of them
// was most of the read's time on the event loop. Built and asked on the main thread; the last
// holder may let go of it on any thread.
class StoredConversations final {
public:
    explicit StoredConversations(SqlTable table);
    StoredConversations(const StoredConversations&) = delete;
    StoredConversations& operator=(const StoredConversations&) = delete;

    qsizetype rowCount() const { return _table.rowCount(); }
    conversationmap::RowKeys keysAt(qsizetype row) const;
    // conversationmap::fromStoredRow of the row, built once.
    const QVariantMap& mapAt(qsizetype row) const;

private:
    SqlTable _table;
    SqlTableRow::Columns _columns;  // over _table
    mutable QList<QVariantMap> _maps;
    mutable std::vector<bool> _built;
};

// One conversation of the chats list: the keys the list orders, finds and filters by, and its map,
// held as a map or as a row of a store read whose map is built on demand. A row is never changed:
// it is replaced. Copies share the store read.
class ConversationRow final {
public:
    ConversationRow() = default;
    explicit ConversationRow(QVariantMap map);
    ConversationRow(std::shared_ptr<const StoredConversations> stored, qsizetype row);

    const conversationmap::RowKeys& keys() const { return _keys; }
    const QString& id() const { return _keys.id; }
    const QVariantMap& map() const { return _stored ? _stored->mapAt(_row) : _map; }
    // Whether the row is a store read's row exactly as read (its map has the stored row's keys).
    bool isStoredRow() const { return _stored != nullptr; }

private:
    conversationmap::RowKeys _keys;
    QVariantMap _map;
    std::shared_ptr<const StoredConversations> _stored;
    qsizetype _row = -1;
};

}  // namespace vontu
