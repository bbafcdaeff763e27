/*
 * Writes received events to the local store in lanes, one per conversation: events of a lane run
 * one after another, while different lanes may overlap. persistEvent and persistReceived start a
 * coroutine that waits for its turn, turns the event into store calls through applyToStore or
 * applyReceivedMessages, queues acknowledgements after the rows are stored and ends in passLane,
 * which wakes the next waiter. Messages piling up behind a busy lane are grouped, and sync pages
 * from several lanes are gathered by storeSyncPage. A write can outlast the writer, so a coroutine
 * tests a QPointer after an await before it uses members again.
 */
#include "messaging/ws_store_writer.h"

#include "diagnostics/print_hook.h"
#include "messaging/ws_acknowledgements.h"
#include "messaging/ws_catch_up.h"
#include "messaging/ws_gap_sync.h"
#include "messaging/ws_readings.h"
#include "messaging/ws_recent_events.h"
#include "messaging/ws_session.h"
#include "messaging/ws_streams.h"
#include "platform/clock.h"
#include "store/local_database.h"

#include <QCoreApplication>
#include <QPointer>

#include <exception>

namespace vontu {

using namespace wsread;

namespace {

// Fallbacks for applyGroupCreated when the event brings no last message of its own; text and type
// are replaced separately, each only where its key is missing or null.
const QString kGroupCreatedPreview = QStringLiteral("群聊创建成功，我们来聊天吧");
constexpr int kGroupCreatedPreviewType = 6;

// Accepts both spellings of the key, and as a value either a boolean true or a number equal to 1.
// Anything else, such as the number 2 or the text "true", leaves the message as not recalled.
bool countsAsRecalled(const QVariantMap& m) {
    for (const char* key : {"isRecalled", "is_recalled"}) {
        const QVariant v = m.value(QLatin1String(key));
        if (v.typeId() == QMetaType::Bool && v.toBool()) return true;
        if (isNumber(v) && v.toDouble() == 1.0) return true;
    }
    return false;
}

// Builds the conversation columns that show a message as the latest one. A message without
// createdAt gets nowMs as its time. Reading a number can throw, and callers count on that
// happening before the conversation is updated.
QVariantMap previewColumns(const QVariantMap& m, bool recalled, qint64 nowMs) {
    const QVariant created = m.value(QStringLiteral("createdAt"));
    const qint64 time = created.isNull() ? nowMs : intReading(created);
    // A recalled message keeps its time but loses its content: the fixed text and type 0 stand in,
    // so the recalled words do not stay visible in the preview.
    if (recalled) {
        return {{QStringLiteral("last_message_content"), kRecalledPreview},
                {QStringLiteral("last_message_content_type"), 0},
                {QStringLiteral("last_message_time"), time}};
    }
    return {{QStringLiteral("last_message_content"), textReading(m.value(QStringLiteral("content")))},
            {QStringLiteral("last_message_content_type"), intReading(m.value(QStringLiteral("contentType")))},
            {QStringLiteral("last_message_time"), time}};
}

// The lowest and highest sequence numbers of a page's messages of one conversation (those that
// name no conversation are taken as its own); zeros when it has none.
struct SeqSpan {
    qint64 lowest = 0;
    qint64 highest = 0;
};

// For a page with numbers 7, 5 and 9 of this conversation and 40 of another, the result is 5 to 9.
// The 40 must not count, because the span is reported to the gap sync as what this conversation
// now holds.
SeqSpan seqSpanOf(const QVariantList& page, const QString& conversationId) {
    SeqSpan span;
    for (const QVariant& element : page) {
        if (!isMap(element)) continue;
        const QVariantMap m = element.toMap();
        const QString id = idText(m.value(QStringLiteral("conversationId")));
        if (!id.isEmpty() && id != conversationId) continue;
        const qint64 seq = intReading(m.value(QStringLiteral("seqId")));
        // Zero stands for "nothing found" in the span, so numbers below 1 are left out rather than
        // becoming the lowest.
        if (seq < 1) continue;
        span.lowest = span.lowest == 0 ? seq : std::min(span.lowest, seq);
        span.highest = std::max(span.highest, seq);
    }
    return span;
}

// Uses the field names of a server conversation, which upsertConversations takes, and not the
// column names that updateConversation takes. A field missing from the event goes in as an invalid
// QVariant.
QVariantMap groupConversation(const QString& id, const QVariantMap& data) {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), 1},
            {QStringLiteral("groupName"), data.value(QStringLiteral("groupName"))},
            {QStringLiteral("groupAvatar"), data.value(QStringLiteral("groupAvatar"))},
            {QStringLiteral("ownerId"), data.value(QStringLiteral("ownerId"))},
            {QStringLiteral("memberCount"), data.value(QStringLiteral("memberCount"))}};
}

}  // namespace

WsStoreWriter::WsStoreWriter(LocalDatabase& store, WsStreams& streams, WsAcknowledgements& acknowledgements,
                             WsGapSync& gapSync, WsCatchUp& catchUp, const WsSession& session,
                             const std::optional<QString>& activeConversationId, Clock& clock, QObject* parent)
    : QObject(parent),
      _store(store),
      _streams(streams),
      _acknowledgements(acknowledgements),
      _gapSync(gapSync),
      _catchUp(catchUp),
      _session(session),
      _activeConversationId(activeConversationId),
      _clock(clock) {}

WsStoreWriter::~WsStoreWriter() {
    _written.releaseAll();
    // Pages still waiting are not written. Their writes end as failed ones once the writer is
    // gone, and the events waiting for their lane get their turn, see the writer gone and end
    // (from the event loop, so that none of them runs on in a half-destroyed writer).
    std::vector<Completion<std::exception_ptr>> waiting;
    // Copies of a Completion share one state: completing the copy taken here resumes the coroutine
    // that awaits the original.
    for (const WaitingPage& w : _waitingPages) waiting.push_back(w.stored);
    _waitingPages.clear();
    std::vector<Completion<>> turns;
    for (const WriterLane& lane : std::as_const(_lanes)) turns.insert(turns.end(), lane.waiters.begin(), lane.waiters.end());
    _lanes.clear();
    // Posting needs an application object. Without one, at the very end of the process, the
    // waiting coroutines are not resumed.
    if ((waiting.empty() && turns.empty()) || !QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [waiting = std::move(waiting), turns = std::move(turns)] {
            // The awaiting storeSyncPage rethrows this error up to runStoreWrite, which finds the
            // writer gone and ends without logging or acknowledging.
            for (const auto& stored : waiting)
                stored.complete(std::make_exception_ptr(std::runtime_error("the store writer is gone")));
            for (const auto& turn : turns) turn.complete();
        },
        Qt::QueuedConnection);
}

// Writes a page at once when no page is being written, otherwise leaves it to writeWaitingPages
// and waits for its result. If page A is being written when B and C arrive from other lanes, B and
// C go to the store in one call after A. In both cases the caller resumes after its own page is
// done and gets that page's error as an exception.
QCoro::Task<> WsStoreWriter::storeSyncPage(QVariantList messages, ConversationPageUpdate update) {
    if (_writingPages) {
        Completion<std::exception_ptr> stored;
        // The page is moved into the queue together with a copy of the completion, so whoever
        // writes it can report back to this coroutine.
        _waitingPages.push_back(WaitingPage{ConversationPage{std::move(messages), std::move(update)}, stored});
        const std::exception_ptr error = co_await stored;
        if (error) std::rethrow_exception(error);
        co_return;
    }
    QPointer<WsStoreWriter> self(this);
    _writingPages = true;
    std::exception_ptr error;
    try {
        co_await _store.upsertConversationPage(std::move(messages), std::move(update));
    } catch (...) {
        // The error is kept instead of thrown here, so that the waiting pages are handed on even
        // when this page fails.
        error = std::current_exception();
    }
    // When pages are waiting, _writingPages stays true and passes to writeWaitingPages. Clearing
    // it in between would let a new page start a second write beside the batch.
    if (self) {
        if (_waitingPages.empty()) {
            _writingPages = false;
        } else {
            fireAndForget(writeWaitingPages(), QStringLiteral("WsStoreWriter.writeWaitingPages"));
        }
    }
    if (error) std::rethrow_exception(error);
}

// Runs while _writingPages is true and clears it at the end. Each round takes what has gathered so
// far; pages that arrive during the round's write form the next batch.
QCoro::Task<> WsStoreWriter::writeWaitingPages() {
    QPointer<WsStoreWriter> self(this);
    while (!_waitingPages.empty()) {
        // Emptying the queue before the await lets new pages gather for the next round without
        // changing the batch being written.
        std::vector<WaitingPage> batch = std::exchange(_waitingPages, {});
        std::vector<ConversationPage> pages;
        pages.reserve(batch.size());
        for (const WaitingPage& w : batch) pages.push_back(w.page);
        std::vector<std::exception_ptr> errors;
        try {
            errors = co_await _store.upsertConversationPages(std::move(pages));
        } catch (...) {
            // When the call as a whole fails, each page of the batch gets the same error, so no
            // waiter is left suspended.
            errors.assign(batch.size(), std::current_exception());
        }
        // Makes the indexing below valid for a result of another length; an added entry is a null
        // exception_ptr, which the waiter takes as success.
        errors.resize(batch.size());
        for (size_t i = 0; i < batch.size(); ++i) batch[i].stored.complete(errors[i]);
        // Must come before the loop condition, which reads a member. The batch itself is local, so
        // its waiters are told even when the writer is gone.
        if (!self) co_return;
    }
    // Nothing is awaited between finding the queue empty and this line, so no page can be queued
    // in between and then be left behind.
    _writingPages = false;
}

// For callers that have not worked out the conversation yet; the id decides the lane, so it has to
// be found before anything is queued.
void WsStoreWriter::persistEvent(const QString& type, const QVariantMap& message) {
    persistEvent(type, message, WsRecentEvents::extractConversationId(message));
}

// Returns at once; the write runs on its own. Received messages take the path that can group them,
// other types keep a place of their own in the lane.
void WsStoreWriter::persistEvent(const QString& type, const QVariantMap& message,
                                 const std::optional<QString>& conversationId) {
    if (type == QLatin1String("new_message")) {
        persistReceived(message, conversationId, ReceivedFields::of(message));
        return;
    }
    // Events without a conversation share the lane with the empty name and so keep their order
    // among themselves.
    const QString lane = conversationId.value_or(QString());
    // Counted when the event is accepted, not when its write starts, so waiting events are
    // included. runStoreWrite takes it off again.
    ++_pendingWrites;
    const auto found = _lanes.find(lane);
    // Any other event than a received message closes the lane's group, so that nothing overtakes it.
    if (found != _lanes.end() && found->busy) found->openBatch.reset();
    fireAndForget(runStoreWrite(lane, type, message), QStringLiteral("WsService.persistEvent"));
}

// On an idle lane the message is written alone. If m2 and m3 arrive while m1 is written, they form
// one group; a recall arriving then closes it, and a following m4 opens a new group behind the
// recall, so the recall is applied between m3 and m4.
void WsStoreWriter::persistReceived(const QVariantMap& message, const std::optional<QString>& conversationId,
                                    const ReceivedFields& fields) {
    const QString lane = conversationId.value_or(QString());
    ++_pendingWrites;
    const auto found = _lanes.find(lane);
    if (found != _lanes.end() && found->busy) {
        // Messages that queue behind a busy lane wait together: the ones that arrive while the
        // lane's last waiter is such a group join it and are written in one transaction.
        if (found->openBatch) {
            // Joining is enough: the group's coroutine already stands in the lane. The message was
            // counted above, and the group takes off its full size when it is done.
            found->openBatch->push_back(readReceived(message, fields));
            return;
        }
        // Shared between the lane, which lets later messages join, and the coroutine, which writes
        // them. The group thus survives when the lane closes it or the writer goes away.
        auto batch = std::make_shared<ReceivedGroup>();
        batch->push_back(readReceived(message, fields));
        found->openBatch = batch;
        fireAndForget(runMessageBatch(lane, std::move(batch)), QStringLiteral("WsService.persistEvent"));
        return;
    }
    fireAndForget(runStoreWrite(lane, QStringLiteral("new_message"), message), QStringLiteral("WsService.persistEvent"));
}

// Waits for the lane, tries the whole group in one go and falls back to single messages when that
// fails. It is started only behind a busy lane, so it always waits and never sets the busy flag
// itself.
QCoro::Task<> WsStoreWriter::runMessageBatch(QString lane, std::shared_ptr<ReceivedGroup> batch) {
    QPointer<WsStoreWriter> self(this);
    Completion<> turn;
    // A QCoro task runs at once up to its first suspension, so the place in the queue is taken
    // before persistReceived returns and the order of arrival is kept.
    _lanes[lane].waiters.push_back(turn);
    co_await turn;
    // A group the writer no longer takes, because it went away meanwhile (a sign-out), is let go
    // of on a pool thread, as written ones are: it may hold thousands of messages.
    if (!self) {
        releaseOnPool(std::move(*batch));
        co_return;
    }
    // Looked up after the wait, since a reference into the hash from before it may have become
    // invalid when other lanes were added or removed.
    WriterLane& entry = _lanes[lane];
    // From here on the group must not grow, or a message could join after its rows were collected.
    // The comparison matters: with group A, a recall and group B in the lane, openBatch already
    // names B when A gets its turn, and B must stay open.
    if (entry.openBatch == batch) entry.openBatch.reset();
    ReceivedGroup messages = std::move(*batch);
    // Covers the early exits below, where the writer is gone but the group still holds its
    // messages; after a normal end the vector has been cleared and the destructor does nothing.
    struct DropOffLoop {
        ReceivedGroup& group;
        ~DropOffLoop() {
            if (!group.empty()) releaseOnPool(std::move(group));
        }
    } dropOffLoop{messages};

    // The fallback needs co_await, which C++ does not allow inside a catch block, so the outcome
    // is carried out of it in this flag.
    bool applied = false;
    try {
        co_await applyReceivedMessages(messages);
        applied = true;
    } catch (...) {
        // Written one by one below, so that one message the store refuses leaves only itself
        // unacknowledged.
    }
    if (!self) co_return;
    if (!applied) {
        // The group may have failed after its rows were stored, so a row can be written a second
        // time here; the store calls are upserts. Acknowledgements come last in
        // applyReceivedMessages, so a failure before them has queued none.
        for (const ReceivedMessage& received : messages) {
            const QVariantMap& message = received.message;
            bool stored = false;
            try {
                co_await applyToStore(QStringLiteral("new_message"), message);
                stored = true;
            } catch (...) {
                if (self) printHook(QStringLiteral("[DB] persist error type=new_message: ") + currentExceptionText());
            }
            if (!self) co_return;
            // Queued per message right after its own write, so a later failure in the group does
            // not hold back those already stored.
            if (stored) queueAckOf(message);
        }
    }
    // persistReceived counted each message separately, so the whole size comes off, whether the
    // messages were stored or refused.
    _pendingWrites -= static_cast<int>(messages.size());
    for (ReceivedMessage& received : messages) _written.add(std::move(received));
    messages.clear();  // what is left are emptied messages
    // Last, because the next event of the lane may start as soon as its turn is completed.
    passLane(lane);
}

namespace {

const QString kReceivedData = QStringLiteral("data");
const QString kReceivedSeqId = QStringLiteral("seqId");
const QString kReceivedConversationId = QStringLiteral("conversationId");

}  // namespace

// Finds the fields once so that readReceived need not search again. The pointers lead into the
// message's own map and hold only while that message exists unchanged. A field that is absent
// stays null; data that is not a map gives its own pointer and no others.
WsStoreWriter::ReceivedFields WsStoreWriter::ReceivedFields::of(const QVariantMap& message) {
    ReceivedFields fields;
    const auto data = message.constFind(kReceivedData);
    if (data == message.constEnd()) return fields;
    fields.data = &*data;
    if (!isMap(*data)) return fields;
    // Reads the map inside the QVariant in place instead of copying it with toMap; this is valid
    // only after the isMap test.
    const QVariantMap& map = *static_cast<const QVariantMap*>(data->constData());
    if (const auto seqId = map.constFind(kReceivedSeqId); seqId != map.constEnd()) fields.seqId = &*seqId;
    if (const auto id = map.constFind(kReceivedConversationId); id != map.constEnd()) fields.conversationId = &*id;
    return fields;
}

// Takes what the group write needs from the message on arrival. Three outcomes are independent:
// ackSeqId is set when both ids are there, row when data has an id, and conversationId when the
// conversation's preview is to be updated as well.
WsStoreWriter::ReceivedMessage WsStoreWriter::readReceived(const QVariantMap& message, const ReceivedFields& fields) {
    static const QString kId = QStringLiteral("id");
    static const QString kCreatedAt = QStringLiteral("createdAt");
    static const QVariant kNone;
    ReceivedMessage r;
    r.message = message;
    if (!fields.data) return r;
    if (!isMap(*fields.data)) {
        // Not a map: the acknowledgement reads what toMap makes of it, and nothing is stored.
        const QVariantMap converted = fields.data->toMap();
        const QVariant seqId = converted.value(kReceivedSeqId);
        const QVariant conversationId = converted.value(kReceivedConversationId);
        if (!seqId.isNull() && !conversationId.isNull()) {
            r.ackSeqId = seqId;
            r.ackConversationId = conversationId;
        }
        return r;
    }
    const QVariantMap& data = *static_cast<const QVariantMap*>(fields.data->constData());
    // A missing field reads like a null one. kNone is static so that the reference stays valid.
    const QVariant& seqId = fields.seqId ? *fields.seqId : kNone;
    const QVariant& conversationId = fields.conversationId ? *fields.conversationId : kNone;
    if (!seqId.isNull() && !conversationId.isNull()) {
        r.ackSeqId = seqId;
        r.ackConversationId = conversationId;
    }
    // Without an id there is no row to store, but an acknowledgement set above is still sent.
    if (!data.contains(kId)) return r;
    r.row = *fields.data;
    r.conversationId = idText(conversationId);
    // The row is still stored, only no conversation is updated. The numbers are not read in this
    // case, so they cannot make the message unreadable.
    if (r.conversationId.isEmpty()) return r;
    try {
        const auto created = data.constFind(kCreatedAt);
        // A missing time stays unset and is filled in when the group is written, with the same
        // value for all messages of the group.
        if (created != data.constEnd() && !created->isNull()) r.time = intReading(*created);
        r.seq = intReading(seqId);
    } catch (const std::runtime_error&) {
        // Noted rather than thrown, since this runs while the event is being accepted.
        // applyReceivedMessages turns it into a failure of the group later.
        r.unreadable = true;
    }
    return r;
}

// Stores the rows, then updates each conversation once, then queues the acknowledgements. An
// exception sends runMessageBatch to the one-by-one path, so nothing may be acknowledged before
// the rows are stored. The group belongs to the caller's frame and must stay unchanged meanwhile,
// because pointers into it are used below.
QCoro::Task<> WsStoreWriter::applyReceivedMessages(const ReceivedGroup& messages) {
    QPointer<WsStoreWriter> self(this);
    // A message whose numbers cannot be read fails the group; it is then written one by one, which
    // stores the same rows and leaves only that message unacknowledged.
    for (const ReceivedMessage& r : messages) {
        if (r.unreadable) throw std::runtime_error("a received message has a number that is none");
    }
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(messages.size()));
    for (const ReceivedMessage& r : messages) {
        if (!r.row.isNull()) rows.append(r.row);
    }
    if (!rows.isEmpty()) {
        // The rows go to the store's worker, which drops them there.
        co_await _store.upsertMessages(std::move(rows));
        if (!self) co_return;

        // One update of each conversation for the whole group: the sequence number only grows and
        // the preview only moves to a time not older than the stored one, so the largest sequence
        // number and the newest message (the later one of equal times) leave what one update per
        // message would have left.
        struct Newest {
            qint64 seq = 0;
            qint64 time = 0;
            const QVariantMap* data = nullptr;
        };
        // The hash has no order of its own; this list keeps the conversations in the order their
        // first message arrived.
        QStringList order;
        QHash<QString, Newest> newest;
        const qint64 now = _clock.nowMs();
        for (const ReceivedMessage& r : messages) {
            if (r.row.isNull() || r.conversationId.isEmpty()) continue;
            const qint64 time = r.time.value_or(now);
            // Points into the row held by the group, not into the list that was moved to the
            // store.
            const auto* data = static_cast<const QVariantMap*>(r.row.constData());
            auto it = newest.find(r.conversationId);
            if (it == newest.end()) {
                order.append(r.conversationId);
                newest.insert(r.conversationId, Newest{r.seq, time, data});
                continue;
            }
            it->seq = std::max(it->seq, r.seq);
            // Sequence number and preview are followed separately. From messages (10, time 500),
            // (12, time 400) and (11, time 500) the conversation gets number 12 and the preview of
            // the third, because an equal time lets the later message win.
            if (time >= it->time) {
                it->time = time;
                it->data = data;
            }
        }
        for (const QString& id : order) {
            const Newest& n = newest[id];
            // Not awaited, like the update below: an error in either is left to fireAndForget and
            // does not fail a group whose rows are already stored.
            if (n.seq > 0) fireAndForget(_store.updateServerMaxSeq(id, n.seq), QStringLiteral("LocalDatabase.updateServerMaxSeq"));
            fireAndForget(_store.updateConversation(id, previewColumns(*n.data, false, now)),
                          QStringLiteral("LocalDatabase.updateConversation"));
        }
    }
    // The acknowledgements follow the commit.
    for (const ReceivedMessage& r : messages) {
        // Goes over the whole group, so messages that brought both ids but no row are acknowledged
        // too.
        if (!r.ackSeqId.isNull()) _acknowledgements.queueAck(r.ackSeqId, r.ackConversationId);
    }
}

// Counterpart of the fields set by readReceived, for messages written singly. Both ids must be
// present; otherwise nothing is queued.
void WsStoreWriter::queueAckOf(const QVariantMap& message) {
    static const QString kData = QStringLiteral("data");
    static const QString kSeqId = QStringLiteral("seqId");
    static const QString kConversationId = QStringLiteral("conversationId");
    const QVariant dataValue = message.value(kData);
    // Filled only when data is not a map. It is a named variable so that the reference below has
    // something to refer to for the rest of the function.
    const QVariantMap converted = isMap(dataValue) ? QVariantMap() : dataValue.toMap();
    const QVariantMap& data = isMap(dataValue) ? *static_cast<const QVariantMap*>(dataValue.constData()) : converted;
    const QVariant seqId = data.value(kSeqId);
    const QVariant conversationId = data.value(kConversationId);
    if (!seqId.isNull() && !conversationId.isNull()) _acknowledgements.queueAck(seqId, conversationId);
}

// Writes one event in its lane. The parameters are values because the coroutine outlives the call
// that started it. A failed write is logged and ends normally, so the lane moves on to the next
// event.
QCoro::Task<> WsStoreWriter::runStoreWrite(QString lane, QString type, QVariantMap message) {
    QPointer<WsStoreWriter> self(this);
    WriterLane& entry = _lanes[lane];
    // A busy lane is handed over, not freed: passLane leaves the flag set when it wakes a waiter,
    // so only the first event of an idle lane sets it.
    if (entry.busy) {
        Completion<> turn;
        entry.waiters.push_back(turn);
        co_await turn;
        if (!self) co_return;
    } else {
        entry.busy = true;
    }

    bool applied = false;
    try {
        co_await applyToStore(type, message);
        applied = true;
    } catch (...) {
        if (self) printHook(QStringLiteral("[DB] persist error type=") + type + QStringLiteral(": ") + currentExceptionText());
    }
    // After this point members are used again. The lanes are gone with the writer, and the
    // destructor has already seen to those waiting in them.
    if (!self) co_return;
    --_pendingWrites;

    // The acknowledgement follows the commit; a failed write leaves the message unacknowledged,
    // so the server delivers it again after the next authentication.
    if (applied && type == QLatin1String("new_message")) queueAckOf(message);
    // The message is moved away here, so this has to follow queueAckOf, which still reads it.
    ReceivedMessage written;
    written.message = std::move(message);
    _written.add(std::move(written));

    passLane(lane);
}

// Must be called exactly once by whoever holds the lane, after its work. An empty lane is removed,
// which also clears its busy flag, so the hash holds only lanes in use.
void WsStoreWriter::passLane(const QString& lane) {
    WriterLane& after = _lanes[lane];
    if (after.waiters.empty()) {
        _lanes.remove(lane);
    } else {
        // Taken out of the queue before it is completed, since completing it can let the next
        // event run and change the lanes; the entry is not touched afterwards.
        Completion<> next = after.waiters.front();
        after.waiters.pop_front();
        next.complete();  // the lane stays busy: it passes to the next event
    }
}

// Returns once the events queued in the lane before the call are done, at once if the lane is
// idle. It leaves an open group open, so messages that arrive later may still join a group
// standing ahead of this turn.
QCoro::Task<> WsStoreWriter::settled(QString lane) {
    auto it = _lanes.find(lane);
    if (it == _lanes.end() || !it->busy) co_return;
    // A turn in the lane like any event's: it comes once the events before it are done.
    QPointer<WsStoreWriter> self(this);
    Completion<> turn;
    it->waiters.push_back(turn);
    co_await turn;
    if (!self) co_return;
    // The turn carries no work but still has to be passed on, or the events behind it would wait
    // for good.
    passLane(lane);
}

// Maps an event type to its store calls. Malformed data mostly ends the event quietly, which
// counts as applied, and so does a type without a branch; an exception counts as failed. For
// new_message the difference decides whether it is acknowledged.
QCoro::Task<> WsStoreWriter::applyToStore(QString type, QVariantMap message) {
    QPointer<WsStoreWriter> self(this);
    LocalDatabase& db = _store;
    const QVariant dataValue = message.value(QStringLiteral("data"));

    if (type == QLatin1String("new_message") || type == QLatin1String("message_sent_ack")) {
        if (!isMap(dataValue)) co_return;
        const QVariantMap data = dataValue.toMap();
        if (!data.contains(QStringLiteral("id"))) co_return;
        co_await db.upsertMessage(data);
        // A sent acknowledgement brings only the row up to date; the conversation's number and
        // preview are moved by received messages.
        if (!self || type != QLatin1String("new_message")) co_return;
        const QString id = idText(data.value(QStringLiteral("conversationId")));
        // If the number cannot be read, this throws after the row was stored: the row stays and
        // the message goes unacknowledged.
        const qint64 seq = intReading(data.value(QStringLiteral("seqId")));
        if (id.isEmpty()) co_return;
        const QVariantMap preview = previewColumns(data, false, _clock.nowMs());
        if (seq > 0) fireAndForget(db.updateServerMaxSeq(id, seq), QStringLiteral("LocalDatabase.updateServerMaxSeq"));
        fireAndForget(db.updateConversation(id, preview), QStringLiteral("LocalDatabase.updateConversation"));
        co_return;
    }
    if (type == QLatin1String("v3_query_messages_response")) {
        if (!isList(dataValue)) co_return;
        const QVariantList list = dataValue.toList();
        co_await db.upsertMessages(list);
        if (!self || list.isEmpty()) co_return;
        QString id;
        // The response's own conversation id comes first, and the first message's id serves when
        // the response names none or a null one.
        if (message.contains(QStringLiteral("conversationId")) && !message.value(QStringLiteral("conversationId")).isNull()) {
            id = idText(message.value(QStringLiteral("conversationId")));
        } else if (isMap(list.first())) {
            id = idText(list.first().toMap().value(QStringLiteral("conversationId")));
        }
        if (id.isEmpty()) co_return;
        const SeqSpan span = seqSpanOf(list, id);
        if (span.highest > 0) fireAndForget(db.updateServerMaxSeq(id, span.highest), QStringLiteral("LocalDatabase.updateServerMaxSeq"));
        // Reported after the rows are stored, so the gap sync does not take a range as present
        // that the store still lacks.
        _gapSync.onPageStored(id, span.lowest, span.highest);
        co_return;
    }
    if (type == QLatin1String("sync_response")) {
        co_await applySyncResponse(std::move(message));
        co_return;
    }
    if (type == QLatin1String("v3_batch_sync_response")) {
        if (!isList(dataValue)) co_return;
        for (const QVariant& element : dataValue.toList()) {
            // Ends the batch at this entry, while the pages before it stay stored. An entry whose
            // data is not a list is merely skipped.
            if (!isMap(element)) throw std::runtime_error("a batch entry is not a map");
            const QVariantMap entry = element.toMap();
            const QVariant inner = entry.value(QStringLiteral("data"));
            if (!isList(inner)) continue;
            const QVariantList page = inner.toList();
            co_await db.upsertMessages(page);
            if (!self) co_return;
            const QString id = idText(entry.value(QStringLiteral("conversationId")));
            const SeqSpan span = seqSpanOf(page, id);
            _gapSync.onPageStored(id, span.lowest, span.highest);
        }
        co_return;
    }
    if (type == QLatin1String("v3_conversation_list_response") || type == QLatin1String("v3_conversation_sync_response")) {
        co_await applyListResponse(std::move(message));
        co_return;
    }
    if (type == QLatin1String("conversation_updated")) {
        if (!isMap(dataValue)) co_return;
        QVariantMap data = dataValue.toMap();
        QVariant idValue = data.value(QStringLiteral("id"));
        // Some payloads name the conversation by conversationId; this lookup only serves the
        // comparison with the open conversation, and data itself goes on unchanged in that
        // respect.
        if (idValue.isNull()) idValue = data.value(QStringLiteral("conversationId"));
        const QString id = textReading(idValue);
        // The conversation the user has open counts as read, so the server's number must not bring
        // its badge back. The key is set only where the event carries it, which keeps a partial
        // update partial.
        if (!id.isEmpty() && _activeConversationId && *_activeConversationId == id &&
            data.contains(QStringLiteral("unreadCount")))
            data.insert(QStringLiteral("unreadCount"), 0);
        QVariantList one{data};
        co_await db.upsertConversations(std::move(one));
        co_return;
    }
    if (type == QLatin1String("message_recalled") || type == QLatin1String("message_deleted") ||
        type == QLatin1String("message_deleted_local")) {
        if (!isMap(dataValue)) co_return;
        const QVariantMap data = dataValue.toMap();
        if (!data.contains(QStringLiteral("messageId"))) co_return;
        const QString messageId = idText(data.value(QStringLiteral("messageId")));
        if (type == QLatin1String("message_recalled")) {
            co_await db.markRecalled(messageId);
        } else {
            co_await db.markDeleted(messageId);
        }
        co_return;
    }
    if (type == QLatin1String("group_read_update")) {
        if (!isMap(dataValue)) co_return;
        const QVariantMap data = dataValue.toMap();
        const QString id = idText(data.value(QStringLiteral("conversationId")));
        const QVariant readMap = data.value(QStringLiteral("readMap"));
        if (!id.isEmpty() && isMap(readMap)) co_await db.saveGroupReadCache(id, readMap.toMap());
        // Sent after the cache is saved, so a listener that reads the store finds the new values.
        // It is also sent when nothing could be saved, for lack of an id or a map.
        if (self) emit _streams.groupReadStream(data);
        co_return;
    }
    if (type == QLatin1String("read_point_updated")) {
        const QString user = idText(message.value(QStringLiteral("userId")));
        // The user's own read point, for instance from another device, must not be stored as the
        // point the other side has read to. An empty user id is not taken as one's own.
        if (!user.isEmpty() && user == _session.userId) co_return;
        const QString id = idText(message.value(QStringLiteral("conversationId")));
        const qint64 seq = intReading(message.value(QStringLiteral("readSeqId")));
        if (!id.isEmpty() && seq > 0) co_await db.updatePeerReadSeq(id, seq);
        co_return;
    }
    if (type == QLatin1String("group_settings_updated")) {
        if (!isMap(dataValue)) co_return;
        const QVariantMap data = dataValue.toMap();
        const QString id = idText(data.value(QStringLiteral("conversationId")));
        if (!id.isEmpty()) {
            // Only a real boolean true gives 1; a number 1 or a text gives 0.
            auto exactlyTrue = [](const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool() ? 1 : 0; };
            QVariantMap columns;
            // Each column is written only when its key is present, so an event with just muteAll
            // leaves the other settings as they are.
            if (data.contains(QStringLiteral("muteAll"))) columns.insert(QStringLiteral("mute_all"), exactlyTrue(data.value(QStringLiteral("muteAll"))));
            if (data.contains(QStringLiteral("blockLinks"))) columns.insert(QStringLiteral("block_links"), exactlyTrue(data.value(QStringLiteral("blockLinks"))));
            if (data.contains(QStringLiteral("addFriendMode"))) columns.insert(QStringLiteral("add_friend_mode"), intReading(data.value(QStringLiteral("addFriendMode")), 1));
            if (data.contains(QStringLiteral("joinMode"))) columns.insert(QStringLiteral("join_mode"), intReading(data.value(QStringLiteral("joinMode")), 0));
            if (data.contains(QStringLiteral("searchable"))) columns.insert(QStringLiteral("searchable"), exactlyTrue(data.value(QStringLiteral("searchable"))));
            if (data.contains(QStringLiteral("historyVisible"))) columns.insert(QStringLiteral("history_visible"), exactlyTrue(data.value(QStringLiteral("historyVisible"))));
            if (!columns.isEmpty()) co_await db.updateConversation(id, columns);
        }
        if (self) emit _streams.groupSettingsStream(data);
        co_return;
    }
    if (type == QLatin1String("group_announcement_updated")) {
        if (!isMap(dataValue)) co_return;
        const QVariantMap data = dataValue.toMap();
        const QString id = idText(data.value(QStringLiteral("conversationId")));
        if (id.isEmpty()) co_return;
        const QVariant announcement = data.value(QStringLiteral("announcement"));
        // A missing or null announcement is stored as an empty text, which clears the previous
        // one.
        const QVariantMap columns{{QStringLiteral("announcement"), announcement.isNull() ? QVariant(QString()) : announcement}};
        co_await db.updateConversation(id, columns);
        co_return;
    }
    if (type == QLatin1String("group_member_joined")) {
        if (isMap(dataValue)) co_await applyMemberJoined(dataValue.toMap());
        co_return;
    }
    if (type == QLatin1String("group_member_left") || type == QLatin1String("group_member_info_updated")) {
        if (!isMap(dataValue)) co_return;
        const QVariantMap data = dataValue.toMap();
        const QString id = idText(data.value(QStringLiteral("conversationId")));
        const QString user = idText(data.value(QStringLiteral("userId")));
        if (id.isEmpty() || user.isEmpty()) co_return;
        if (type == QLatin1String("group_member_left")) {
            co_await db.deleteGroupMember(id, user);
        } else {
            const QVariant nick = data.value(QStringLiteral("myNickname"));
            // A nickname that is not a text, null included, is passed as no nickname rather than
            // converted.
            const std::optional<QString> nickname = nick.typeId() == QMetaType::QString ? std::optional<QString>(nick.toString()) : std::nullopt;
            co_await db.updateMemberNickname(id, user, nickname);
        }
        co_return;
    }
    if (type == QLatin1String("group_info_updated")) {
        if (!isMap(dataValue)) co_return;
        const QVariantMap data = dataValue.toMap();
        const QString id = idText(data.value(QStringLiteral("conversationId")));
        if (id.isEmpty()) co_return;
        QVariantMap columns;
        // A key that is present with a null value is passed on as null; only an absent key leaves
        // the column alone.
        if (data.contains(QStringLiteral("name"))) columns.insert(QStringLiteral("group_name"), data.value(QStringLiteral("name")));
        if (data.contains(QStringLiteral("avatarUrl"))) columns.insert(QStringLiteral("group_avatar"), data.value(QStringLiteral("avatarUrl")));
        if (!columns.isEmpty()) co_await db.updateConversation(id, columns);
        co_return;
    }
    if (type == QLatin1String("group_disbanded")) {
        if (!isMap(dataValue)) co_return;
        const QString id = idText(dataValue.toMap().value(QStringLiteral("conversationId")));
        if (!id.isEmpty()) co_await db.deleteConversation(id);
        co_return;
    }
    if (type == QLatin1String("group_join_request_notification")) {
        if (isMap(dataValue)) co_await db.upsertJoinRequest(dataValue.toMap());
        co_return;
    }
    if (type == QLatin1String("group_created")) {
        if (isMap(dataValue)) co_await applyGroupCreated(dataValue.toMap());
        co_return;
    }
    if (type == QLatin1String("group_join_approved")) {
        if (!isMap(dataValue)) co_return;
        const QVariantMap data = dataValue.toMap();
        const QString id = idText(data.value(QStringLiteral("conversationId")));
        if (id.isEmpty()) co_return;
        QVariantList one{groupConversation(id, data)};
        co_await db.upsertConversations(std::move(one));
        co_return;
    }
    if (type == QLatin1String("message_pinned") || type == QLatin1String("message_unpinned")) {
        if (!isMap(dataValue)) co_return;
        const QVariantMap data = dataValue.toMap();
        const QString id = idText(data.value(QStringLiteral("conversationId")));
        if (!id.isEmpty()) {
            const QVariant all = data.value(QStringLiteral("allPinned"));
            // A missing or null list is saved as an empty one, so no pins remain. Any other type
            // throws, and then the stream is not told either.
            if (!all.isNull() && !isList(all)) throw std::runtime_error("\"allPinned\" is not a list");
            co_await db.savePinnedMessages(id, all.toList());
        }
        if (self) emit _streams.pinEventStream(data);
        co_return;
    }
}

// Stores one page of a conversation's history and asks for the next. It runs in the conversation's
// lane, so the next page's answer waits there until this one is finished. A page without messages
// or without a conversation has nothing to update and takes the short way.
QCoro::Task<> WsStoreWriter::applySyncResponse(QVariantMap message) {
    QPointer<WsStoreWriter> self(this);
    LocalDatabase& db = _store;
    const QVariant dataValue = message.value(QStringLiteral("data"));
    const bool isListData = isList(dataValue);
    const QVariantList list = isListData ? dataValue.toList() : QVariantList();
    const QString id = idText(message.value(QStringLiteral("conversationId")));
    if (list.isEmpty() || id.isEmpty()) {
        // Messages without a conversation on the response are still stored; without an id paging
        // cannot go on, so the function ends after them.
        if (isListData) co_await db.upsertMessages(list);
        if (!self || id.isEmpty()) co_return;
    } else {
        // The page's rows and its conversation's update are one job and one transaction. What the
        // update needs is read from the page first; a number that cannot be read still leaves the
        // rows stored (and, past the span, the detector raised), as storing them first did.
        SeqSpan span;
        // Read in its own step, before the preview, because the later failure path still needs the
        // span for the gap sync.
        std::exception_ptr unreadable;
        try {
            span = seqSpanOf(list, id);
        } catch (...) {
            unreadable = std::current_exception();
        }
        // The rows are stored outside the catch block, since co_await is not allowed in one, and
        // then the error is thrown on so that the event counts as failed. The next page is not
        // asked for in this case.
        if (unreadable) {
            co_await db.upsertMessages(list);
            std::rethrow_exception(unreadable);
        }
        ConversationPageUpdate update;
        update.conversationId = id;
        try {
            // Only the messages of this conversation move its sequence number and preview: a reply
            // that carries others' messages must not raise the highest number of this one. The
            // newest one (highest number, the later of equal ones) gives the preview unless the
            // user cleared it, which the store checks against the cleared mark it holds.
            const QVariantMap* newest = nullptr;
            qint64 newestSeq = 0;
            qint64 newestCreated = 0;
            for (const QVariant& element : list) {
                if (!isMap(element)) continue;
                const QVariantMap& m = *static_cast<const QVariantMap*>(element.constData());
                // Stricter than seqSpanOf: a message that names no conversation widens the span
                // but moves neither number nor preview.
                if (idText(m.value(QStringLiteral("conversationId"))) != id) continue;
                const qint64 seq = intReading(m.value(QStringLiteral("seqId")));
                const qint64 created = intReading(m.value(QStringLiteral("createdAt")));
                update.highestSeq = std::max(update.highestSeq, seq);
                // With (seq 8, created 100), (seq 9, created 90) and (seq 9, created 95) the third
                // gives the preview: the number decides first, the time only between equal
                // numbers. The pointer stays valid because the list is not changed.
                if (!newest || seq > newestSeq || (seq == newestSeq && created > newestCreated)) {
                    newest = &m;
                    newestSeq = seq;
                    newestCreated = created;
                }
            }
            if (newest) {
                update.preview = previewColumns(*newest, countsAsRecalled(*newest), _clock.nowMs());
                update.previewSeq = newestSeq;
            }
        } catch (...) {
            unreadable = std::current_exception();
        }
        if (unreadable) {
            co_await db.upsertMessages(list);
            if (self) _gapSync.onPageStored(id, span.lowest, span.highest);
            std::rethrow_exception(unreadable);
        }
        // The next page is asked for before this one is written: its answer then travels while
        // the rows are committed, and still lands after them (it waits in this lane).
        pageOn(id, message, list);
        // The update is moved, the list is passed as a shared copy. If the write fails the
        // exception leaves here, and the page is not reported to the gap sync.
        co_await storeSyncPage(list, std::move(update));
        if (!self) co_return;
        _gapSync.onPageStored(id, span.lowest, span.highest);
        co_return;
    }
    // Reached for an empty page with a known conversation, which can still say that more follows
    // or that paging is over.
    pageOn(id, message, list);
}

// Goes on paging while hasMore is a boolean true. With anything else, a missing value included, it
// ends the conversation's background paging.
void WsStoreWriter::pageOn(const QString& id, const QVariantMap& message, const QVariantList& list) {
    const QVariant hasMore = message.value(QStringLiteral("hasMore"));
    if (hasMore.typeId() == QMetaType::Bool && hasMore.toBool()) {
        qint64 next = intReading(message.value(QStringLiteral("nextAfterSeqId")));
        if (next < 1) {
            // Without a usable nextAfterSeqId the highest number in the page takes its place:
            // numbers 41, 43 and 42 continue after 43.
            qint64 derived = 0;
            for (const QVariant& element : list)
                if (isMap(element)) derived = std::max(derived, intReading(element.toMap().value(QStringLiteral("seqId"))));
            printHook(QStringLiteral("[IM_SYNC] bg paging missing nextAfterSeqId | convId=%1 derivedAfter=%2 payloadCount=%3")
                          .arg(id)
                          .arg(derived)
                          .arg(list.size()));
            next = derived;
        }
        // If no number could be derived either, as for an empty page, nothing is requested,
        // because there is no point to continue from.
        if (next > 0) _gapSync.requestBackgroundPage(id, next, QStringLiteral("ws_global_bg"));
    } else {
        _gapSync.resetBackgroundPaging(id);
    }
}

// Merges a conversation list in three steps whose order matters: stale conversations are found
// against the old rows, then the list is stored, then prefetching starts on the merged state.
// Prefetching is not awaited, so it does not hold the lane.
QCoro::Task<> WsStoreWriter::applyListResponse(QVariantMap message) {
    QPointer<WsStoreWriter> self(this);
    LocalDatabase& db = _store;
    const QVariant dataValue = message.value(QStringLiteral("data"));
    if (isList(dataValue)) {
        const QVariantList list = dataValue.toList();
        // Compared with the store as it was before this response is merged.
        co_await _catchUp.syncStaleConversations(list, db);
        if (!self) co_return;
        co_await db.upsertConversations(list);
        if (!self) co_return;
        fireAndForget(_catchUp.prefetchConversations(list, db), QStringLiteral("WsService.prefetchConversations"));
    }
    // Checked even when the response held no list, so a sign-in waiting for it is still finished.
    // An exception in the merge leaves before this point and keeps it pending.
    if (_catchUp.takePendingAuthSuccess()) {
        // Stored before the stream is told, so listeners to the success find the new timestamp in
        // place.
        co_await db.setConversationSyncTimestamp(_clock.nowMs());
        if (!self) co_return;
        emit _streams.authSuccessStream();
    }
}

// Adds the new members, and first the conversation itself when the signed-in user is among them
// and it is not stored yet.
QCoro::Task<> WsStoreWriter::applyMemberJoined(QVariantMap data) {
    LocalDatabase& db = _store;
    const QString id = idText(data.value(QStringLiteral("conversationId")));
    const QVariant members = data.value(QStringLiteral("newMembers"));
    if (id.isEmpty() || !isList(members)) co_return;
    const QString own = _session.userId;
    bool includesMe = false;
    // An empty own id matches nobody; without this test a member without a userId could be taken
    // for the user.
    for (const QVariant& m : members.toList())
        if (isMap(m) && !own.isEmpty() && idText(m.toMap().value(QStringLiteral("userId"))) == own) includesMe = true;
    if (includesMe) {
        const auto existing = co_await db.getConversation(id);
        // An existing conversation is left alone, since the event carries just a few fields and
        // the stored row may hold more, such as settings.
        if (!existing) {
            QVariantList one{groupConversation(id, data)};
            co_await db.upsertConversations(std::move(one));
        }
    }
    co_await db.upsertGroupMembers(id, members.toList());
    // Updated separately, because the conversation may have existed before and then was not
    // written above. A null count leaves the stored one.
    if (data.contains(QStringLiteral("memberCount")) && !data.value(QStringLiteral("memberCount")).isNull()) {
        const QVariantMap columns{{QStringLiteral("member_count"), data.value(QStringLiteral("memberCount"))}};
        co_await db.updateConversation(id, columns);
    }
}

// Stores the new group with a preview, so that it has a text and a time before its first message,
// and then its members. Name and picture come under other keys here than in groupConversation,
// which is why the map is built by hand.
QCoro::Task<> WsStoreWriter::applyGroupCreated(QVariantMap data) {
    LocalDatabase& db = _store;
    const QString id = idText(data.value(QStringLiteral("conversationId")));
    if (id.isEmpty()) co_return;
    // A key present with null is treated like a missing one and gives the fallback.
    auto orElse = [&data](const char* key, const QVariant& fallback) {
        const QVariant v = data.value(QLatin1String(key));
        return v.isNull() ? fallback : v;
    };
    const QVariantMap conversation{
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), 1},
        {QStringLiteral("groupName"), data.value(QStringLiteral("name"))},
        {QStringLiteral("groupAvatar"), data.value(QStringLiteral("avatarUrl"))},
        {QStringLiteral("ownerId"), data.value(QStringLiteral("ownerId"))},
        {QStringLiteral("memberCount"), data.value(QStringLiteral("memberCount"))},
        {QStringLiteral("lastMessageTime"), orElse("lastMessageTime", _clock.nowMs())},
        {QStringLiteral("lastMessageContent"), orElse("lastMessageContent", kGroupCreatedPreview)},
        {QStringLiteral("lastMessageContentType"), orElse("lastMessageContentType", kGroupCreatedPreviewType)}};
    QVariantList one{conversation};
    co_await db.upsertConversations(std::move(one));
    const QVariant members = data.value(QStringLiteral("members"));
    // The list is taken as the full membership and replaces what is stored, while
    // applyMemberJoined adds to it. Without a list the stored members stay as they are.
    if (isList(members)) co_await db.replaceGroupMembers(id, members.toList());
}

}  // namespace vontu
