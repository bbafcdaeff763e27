#pragma once

// Many stored text messages written fast, for tests that need a large store: one transaction and
// one prepared INSERT on a connection of the caller's (a second connection to the user's file
// beside the open store). Building 200,000 rows through the store's upsert would take most of a
// test's time limit under the sanitizers.

#include "store/sql_connection.h"

#include <QString>
#include <QVariantList>

#include <functional>

namespace vontu::test {

// Rows 1..count of one conversation: id "<conversation>-<n>", seq_id n, content contentOf(n),
// sender senderId, created at base + n ms; neither recalled nor deleted.
inline void insertTextMessages(SqlConnection& db, const QString& conversationId, int count,
                               const std::function<QString(int)>& contentOf, const QString& senderId = QStringLiteral("10002"),
                               qint64 createdAtBase = 1700000000000) {
    db.transaction([&] {
        const auto insert = db.statement(
            "INSERT INTO messages (id, conversation_id, sender_id, content, content_type, seq_id, is_recalled, is_deleted, "
            "created_at, client_message_id) VALUES (?, ?, ?, ?, 0, ?, 0, 0, ?, ?)");
        for (int n = 1; n <= count; ++n) {
            const QString id = conversationId + QLatin1Char('-') + QString::number(n);
            db.execute(insert, {id, conversationId, senderId, contentOf(n), n, createdAtBase + n, id});
        }
    });
}

}  // namespace vontu::test
