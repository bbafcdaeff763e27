/*
 * Gives each row its list keys at once and its full map only on demand: a stored row reads its
 * keys from the table columns when constructed, and fromStoredRow runs at the first mapAt for that
 * row.
 */
#include "chat_list/conversation_row.h"

#include <utility>

namespace vontu {

namespace cm = conversationmap;

StoredConversations::StoredConversations(SqlTable table)
    : _table(std::move(table)), _columns(_table), _built(static_cast<size_t>(_table.rowCount()), false) {
    _maps.resize(_table.rowCount());
}

cm::RowKeys StoredConversations::keysAt(qsizetype row) const {
    return cm::keysOf(SqlTableRow(_table, _columns, row));
}

const QVariantMap& StoredConversations::mapAt(qsizetype row) const {
    const auto at = static_cast<size_t>(row);
    if (!_built[at]) {
        _maps[row] = cm::fromStoredRow(SqlTableRow(_table, _columns, row));
        _built[at] = true;
    }
    return _maps.at(row);
}

ConversationRow::ConversationRow(QVariantMap map) : _keys(cm::keysOf(map)), _map(std::move(map)) {}

// Members initialise in declaration order, _keys before _stored, so keysAt runs before stored is
// moved from.
ConversationRow::ConversationRow(std::shared_ptr<const StoredConversations> stored, qsizetype row)
    : _keys(stored->keysAt(row)), _stored(std::move(stored)), _row(row) {}

}  // namespace vontu
