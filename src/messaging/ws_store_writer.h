#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "diagnostics/release_bin.h"
#include "platform/async.h"
#include "store/message_dao.h"

namespace vontu {

class Clock;
class LocalDatabase;
class WsAcknowledgements;
class WsCatchUp;
class WsGapSync;
class WsStreams;
struct WsSession;

// Applies every received message, conversation, group and pin event to the user's store. Events
// of one conversation are applied strictly one after another, in arrival order, so that an older
// write can never land after a newer one (a recall overwritten by the upsert that preceded it). A
// received message is acknowledged only after its row is committed: should the process die
// between receipt and write, the server still holds the message as undelivered and sends it
// again. The first conversation list or sync answer after an authentication records the
// synchronisation time and fires authSuccessStream; a "sync_response" drives background paging.
class WsStoreWriter final : public QObject {
    Q_OBJECT
public:
    // session: whose own read points and group joins are told apart; activeConversationId: the
    // conversation whose chat page is open (its unread count is stored as 0).
    ~WsStoreWriter() override;
    WsStoreWriter(LocalDatabase& store, WsStreams& streams, WsAcknowledgements& acknowledgements, WsGapSync& gapSync,
                  WsCatchUp& catchUp, const WsSession& session, const std::optional<QString>& activeConversationId,
                  Clock& clock, QObject* parent = nullptr);

    // What a received "new_message" is read for on its way in, by the store writer and the gap
    // check, looked up once: its "data", and the "seqId" and "conversationId" of data when it is a
    // map. Each is null when absent; they point into the message and hold while it lives.
    struct ReceivedFields {
        const QVariant* data = nullptr;
        const QVariant* seqId = nullptr;
        const QVariant* conversationId = nullptr;

        static ReceivedFields of(const QVariantMap& message);
    };

    // Starts the store writer for one received event and returns at once. A failure is logged as
    // "[DB] persist error type=...".
    void persistEvent(const QString& type, const QVariantMap& message);
    // The same when the caller has the event's lane already (WsRecentEvents::extractConversationId).
    void persistEvent(const QString& type, const QVariantMap& message, const std::optional<QString>& conversationId);
    // The same for a "new_message" whose fields the caller has read already.
    void persistReceived(const QVariantMap& message, const std::optional<QString>& conversationId,
                         const ReceivedFields& fields);
    // Applies one event to the store; completes when its awaited steps have. Throws what a store
    // step or a reading of the event throws.
    QCoro::Task<> applyToStore(QString type, QVariantMap message);
    // Writes not finished yet.
    int pendingWrites() const { return _pendingWrites; }
    // Completes once the events of the lane (a conversation id, as WsRecentEvents::
    // extractConversationId gives it) handed over before this call are applied, or failed; at once
    // when none wait.
    QCoro::Task<> settled(QString lane);

private:
    QCoro::Task<> runStoreWrite(QString lane, QString type, QVariantMap message);
    // A group of received messages that waited in one lane: one transaction, then their
    // conversations' updates and acknowledgements.
    // A received message of a group, with what its write, its conversation's update and its
    // acknowledgement read, taken as it arrives: its tree is then still in the processor's caches,
    // while by the time the group's write is back each lookup would wait on memory.
    struct ReceivedMessage {
        QVariantMap message;
        QVariant row;  // the "data" map to store; null when the message is not stored
        QString conversationId;  // empty: no conversation update
        qint64 seq = 0;
        std::optional<qint64> time;  // none: no creation time, the clock's time after the write
        QVariant ackSeqId;  // null (either): no acknowledgement
        QVariant ackConversationId;
        bool unreadable = false;  // a number that is none: the group is written one by one
    };
    // A deque: a group that grows one message at a time is never moved into a larger block
    // (blocks of that size are what the event loop's allocator is slowest at).
    using ReceivedGroup = std::deque<ReceivedMessage>;
    static ReceivedMessage readReceived(const QVariantMap& message, const ReceivedFields& fields);
    QCoro::Task<> runMessageBatch(QString lane, std::shared_ptr<ReceivedGroup> batch);
    // One transaction for the group, then its conversations' updates and its acknowledgements.
    // messages stays the caller's, who awaits the call at once: the group is not copied, so that
    // the caller's list keeps the only references once the rows are stored.
    QCoro::Task<> applyReceivedMessages(const ReceivedGroup& messages);
    void queueAckOf(const QVariantMap& message);
    // Hands the lane to its next waiter, or frees it when none waits.
    void passLane(const QString& lane);
    QCoro::Task<> applySyncResponse(QVariantMap message);
    // Asks for the conversation's next page when the sync answer says there is more, else ends
    // its background paging.
    void pageOn(const QString& id, const QVariantMap& message, const QVariantList& list);
    // Stores a sync page with its conversation's update. Pages that arrive while one is being
    // written wait and are then written together, in arrival order, in one transaction; each
    // completes (or throws what storing it alone would have) once its rows are committed, so its
    // lane stays busy until then.
    QCoro::Task<> storeSyncPage(QVariantList messages, ConversationPageUpdate update);
    QCoro::Task<> writeWaitingPages();
    QCoro::Task<> applyListResponse(QVariantMap message);
    QCoro::Task<> applyMemberJoined(QVariantMap data);
    QCoro::Task<> applyGroupCreated(QVariantMap data);

    LocalDatabase& _store;
    WsStreams& _streams;
    WsAcknowledgements& _acknowledgements;
    WsGapSync& _gapSync;
    WsCatchUp& _catchUp;
    const WsSession& _session;
    const std::optional<QString>& _activeConversationId;
    Clock& _clock;

    // One lane per conversation; an event waits for the lane's earlier events.
    struct WriterLane {
        bool busy = false;
        std::deque<Completion<>> waiters;
        // The received messages gathered by the lane's last waiter, while it still waits.
        std::shared_ptr<ReceivedGroup> openBatch;
    };
    QHash<QString, WriterLane> _lanes;
    int _pendingWrites = 0;
    // The events written. Once an event is stored and acknowledged, its tree's last references are
    // usually here (the log has written its description, the recent events have let it go), and
    // freeing it costs the event loop about a third of what reading it did: a pool thread frees
    // them, many at a time.
    ReleaseBin<ReceivedMessage> _written;

    struct WaitingPage {
        ConversationPage page;
        Completion<std::exception_ptr> stored;
    };
    std::vector<WaitingPage> _waitingPages;
    bool _writingPages = false;
};

}  // namespace vontu
