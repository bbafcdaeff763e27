#pragma once

#include "diagnostics/ordered_json.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace vontu {

// One part of the local-state snapshot. Each provider reads what it describes (the store, the
// link, the sign-in) and reports its own failures in place ({error: text}); one that fails
// anyway is given its default by the snapshotter.
using SnapshotProvider = std::function<QCoro::Task<OrderedJson>()>;

// The six providers, in the order of the snapshot's keys.
struct LocalStateProviders {
    SnapshotProvider db;             // {messageCount, conversationCount}
    SnapshotProvider conversations;  // list of at most 30 summaries
    SnapshotProvider syncCursors;    // {maxLastMessageTime, lastAuthSuccessAt}
    SnapshotProvider webSocket;      // {isConnected, isAuthenticated, status, nodeId}
    SnapshotProvider chatList;       // {totalUnread}
    SnapshotProvider auth;           // {hasToken, userId}
};

// What the client's store, link, list and sign-in held at one moment, written as
// local_state.json into pulled log archives. Ids appear only shortened; no token, password or key
// is ever part of it.
class LocalStateSnapshotter final {
public:
    static constexpr int kMaxConversations = 30;

    explicit LocalStateSnapshotter(LocalStateProviders providers);

    // Never fails: a part that cannot be read is reported in its own key.
    QCoro::Task<OrderedJson> snapshot() const;

    // The process-wide snapshotter (set by the logging wire-up); nullptr until then.
    static const LocalStateSnapshotter* current();
    static void install(std::unique_ptr<LocalStateSnapshotter> snapshotter);

    // Awaits one provider; a provider that throws yields the fallback (printed as one line).
    static QCoro::Task<OrderedJson> runProvider(SnapshotProvider provider, OrderedJson fallback);

private:
    std::shared_ptr<const LocalStateProviders> _providers;
};

// One conversation row of the store (snake_case columns) as the snapshot shows it: id, type,
// unread, lastMessageTime, readSeqId, maxSeqId, peerUserId, ids shortened; a missing column gives
// null (the empty text for the two ids).
OrderedJson summarizeConversation(const QVariantMap& row);

// The conversations whose store contents are known to be behind the server, as the messaging
// engine keeps them in the preference "im_resync_dirty_convs_v1". Read here, never written.
class ResyncMarkerStore final {
public:
    static ResyncMarkerStore& instance();

    // The ids, loaded from the preference once per process.
    QCoro::Task<QStringList> dirtyConversationIds();
    bool loaded() const { return _loaded; }

    void resetForTests();

private:
    ResyncMarkerStore() = default;
    void load();

    QStringList _ids;
    bool _loaded = false;
};

}  // namespace vontu
