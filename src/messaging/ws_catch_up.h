#pragma once

#include "platform/async.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace vontu {

class Clock;
class LocalDatabase;
class Preferences;
class StoredSession;
class WsAcknowledgements;
class WsGapSync;
class WsLink;
class WsOutbox;
class WsStreams;
struct WsHooks;
struct WsSession;

// The preference "im_resync_dirty_convs_v1" as a list of texts; nullopt when the key is absent.
std::optional<QStringList> readResyncDirtyConversationIds(Preferences& preferences);

// The catch-up after each authentication: the signed-in user's store, the profile, the read
// points, the conversation list or the changes since the last sync, the gap detector, the pages
// of conversations left behind the server, the messages never acknowledged, a warm store and the
// friend sync; and, when the list arrives, the sync of stale conversations and the prefetch of
// unread ones with nothing stored. It also holds the auth-success signal that is pending from its
// list request until the store writer has stored the answer.
class WsCatchUp final : public QObject {
    Q_OBJECT
public:
    // session: the engine's; when it names no user, the stored session's user is taken into it.
    WsCatchUp(WsLink& link, LocalDatabase& store, WsOutbox& outbox, WsAcknowledgements& acknowledgements,
              WsGapSync& gapSync, WsStreams& streams, const WsHooks& hooks, WsSession& session,
              StoredSession& storedSession, Clock& clock, QObject* parent = nullptr);

    // Marks the link authenticated at once (the dispatcher relies on it right after starting this)
    // and runs the sequence from the next turn of the event loop.
    QCoro::Task<> onAuthenticated();
    QCoro::Task<> resendPendingMessages(LocalDatabase& database);
    // Pages on the conversations whose stored messages have a hole or end below the server's
    // highest number.
    QCoro::Task<> resumeUnfinishedCatchUp(LocalDatabase& database);
    QCoro::Task<> warmCache(LocalDatabase& database);
    QCoro::Task<> syncStaleConversations(QVariantList serverList, LocalDatabase& database);
    QCoro::Task<> prefetchConversations(QVariantList serverList, LocalDatabase& database);
    // Sequences still running.
    int running() const { return _running; }

    bool authSuccessPending() const { return _authSuccessPending; }
    void setAuthSuccessPending(bool pending) { _authSuccessPending = pending; }
    // Clears the pending signal; true when it was pending (the caller fires authSuccessStream).
    bool takePendingAuthSuccess();
    // A server error fires the pending signal early.
    void releasePendingAuthSuccess();

private:
    using ConversationTimes = QHash<QString, qint64>;
    QCoro::Task<> runSteps();
    static QCoro::Task<> readConversationTimes(LocalDatabase& database, Completion<ConversationTimes> into);

    WsLink& _link;
    LocalDatabase& _store;
    WsOutbox& _outbox;
    WsAcknowledgements& _acknowledgements;
    WsGapSync& _gapSync;
    WsStreams& _streams;
    const WsHooks& _hooks;
    WsSession& _session;
    StoredSession& _storedSession;
    Clock& _clock;
    int _running = 0;
    bool _authSuccessPending = false;
    // The stored conversations' last-message times as they were when the catch-up asked for the
    // list. Its answer is compared with these: the chats list stores that same answer too, and
    // may have done so before the comparison reads the store.
    std::optional<Completion<ConversationTimes>> _timesBeforeList;
};

}  // namespace vontu
