#pragma once

// The merge of one conversation map from the server with the stored row of the same id. Kept
// apart from the SQL so that the rules read as one table.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace vontu::conversationmerge {

// The stored columns the merge reads.
const QStringList& readColumns();
// The columns the merge writes (id first); every other column keeps its stored value.
const QStringList& writtenColumns();

// The row to write for server entry `server` with id `id`, given the stored row (nullopt when
// there is none). Keys are the written columns.
QVariantMap merge(const QVariantMap& server, const QString& id, const std::optional<QVariantMap>& stored);

}  // namespace vontu::conversationmerge
