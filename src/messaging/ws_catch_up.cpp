#include "messaging/ws_catch_up.h"

#include "accounts/stored_session.h"
#include "diagnostics/print_hook.h"
#include "messaging/frame_codec.h"
#include "messaging/ws_acknowledgements.h"
#include "messaging/ws_gap_sync.h"
#include "messaging/ws_hooks.h"
#include "messaging/ws_json.h"
#include "messaging/ws_link.h"
#include "messaging/ws_outbox.h"
#include "messaging/ws_readings.h"
#include "messaging/ws_session.h"
#include "messaging/ws_streams.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "store/local_database.h"

#include <QPointer>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vontu {

using namespace wsjson;
using namespace wsread;

namespace {

constexpr int kFirstListLimit = 100;
constexpr qint64 kResendMaxAgeMs = 300000;
constexpr qint64 kResendMaxRetries = 2;
constexpr int kWarmConversations = 20;
constexpr int kMaxStaleSyncs = 50;
constexpr int kPrefetchBatch = 10;
constexpr int kPrefetchPauseMs = 200;

const QString kResyncDirtyKey = QStringLiteral("im_resync_dirty_convs_v1");

// A chat message map as JSON text, its keys in the order the message is built.
QString encodeChatMessage(const QVariantMap& message) {
    return dump(toJson(message, {"type", "clientMessageId", "conversationId", "content", "contentType", "mentions",
                                 "replyToMessageId"}));
}

// A message whose content is still a path on this machine: its media has not been uploaded yet.
// Sending it as is would hand the peer a path it cannot open.
bool contentIsLocalPath(const QVariantMap& message) {
    const QVariant content = message.value(QStringLiteral("content"));
    if (content.typeId() != QMetaType::QString) return false;
    const QString text = content.toString().trimmed();
    if (text.startsWith(QLatin1String("file://"))) return true;
    if (text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1String("~/"))) return true;
    // A JSON media payload whose address is a local path.
    if (text.startsWith(QLatin1Char('{'))) {
        try {
            if (const auto inner = parseJsonObject(text)) {
                for (const char* key : {"url", "localPath", "path", "filePath"}) {
                    const QString v = inner->value(QLatin1String(key)).toString();
                    if (v.startsWith(QLatin1String("file://")) || v.startsWith(QLatin1Char('/'))) return true;
                }
            }
        } catch (...) {
        }
    }
    return false;
}

}  // namespace

std::optional<QStringList> readResyncDirtyConversationIds(Preferences& preferences) {
    return preferences.getStringList(kResyncDirtyKey);
}

WsCatchUp::WsCatchUp(WsLink& link, LocalDatabase& store, WsOutbox& outbox, WsAcknowledgements& acknowledgements,
                     WsGapSync& gapSync, WsStreams& streams, const WsHooks& hooks, WsSession& session,
                     StoredSession& storedSession, Clock& clock, QObject* parent)
    : QObject(parent),
      _link(link),
      _store(store),
      _outbox(outbox),
      _acknowledgements(acknowledgements),
      _gapSync(gapSync),
      _streams(streams),
      _hooks(hooks),
      _session(session),
      _storedSession(storedSession),
      _clock(clock) {}

bool WsCatchUp::takePendingAuthSuccess() {
    return std::exchange(_authSuccessPending, false);
}

void WsCatchUp::releasePendingAuthSuccess() {
    if (!takePendingAuthSuccess()) return;
    emit _streams.authSuccessStream();
    printHook(QStringLiteral("[WS] Released pending authSuccess signal due to server error"));
}

QCoro::Task<> WsCatchUp::onAuthenticated() {
    // Both before anything is awaited: the dispatcher relies on them right after starting this.
    _link.markAuthenticated();
    // The live messages of this connection are checked for gaps only once the detector has been
    // refilled from the store below.
    _gapSync.holdChecksUntilRefill();
    // The dispatcher releases the frames held back during authentication right after starting
    // this; they must leave before anything the catch-up sends, even when the reads below
    // complete without waiting.
    QPointer<WsCatchUp> self(this);
    ++_running;
    // Counted down however the sequence ends, unless the catch-up has gone meanwhile; a sequence
    // that ended before the refill lets the held gap checks run against what the detector holds.
    struct Running {
        QPointer<WsCatchUp> catchUp;
        ~Running() {
            if (!catchUp) return;
            --catchUp->_running;
            catchUp->_gapSync.releaseHeldChecks();
        }
    } running{self};
    Completion<> nextTurn;
    QMetaObject::invokeMethod(this, [nextTurn] { nextTurn.complete(); }, Qt::QueuedConnection);
    co_await nextTurn;
    if (!self) co_return;
    co_await runSteps();
}

QCoro::Task<> WsCatchUp::runSteps() {
    QPointer<WsCatchUp> self(this);
    const int generation = _link.connectionGeneration();
    auto stillCurrent = [&] { return self && generation == _link.connectionGeneration() && _link.isAuthenticated(); };

    // The user signed in during this run; else the stored session's (a start that authenticates
    // with the token left by the last run).
    QString userId = _session.userId;
    if (userId.isEmpty()) {
        userId = co_await _storedSession.restoreUserId();
        if (!self) co_return;
        if (_session.userId.isEmpty()) {
            _session.userId = userId;
        } else {
            userId = _session.userId;  // a sign-in meanwhile
        }
    }
    if (!userId.isEmpty()) {
        co_await _store.openForUser(userId);
        if (!self) co_return;
    }

    _link.send(QStringLiteral(R"({"type":"getUserInfo"})"));
    if (_hooks.pushOnResume) fireAndForget(_hooks.pushOnResume(), QStringLiteral("PushService.onResume"));
    printHook(QStringLiteral("[Push] WS 连接建立，发送清除 PushKit token 指令"));
    if (_hooks.pushClearVoipToken) fireAndForget(_hooks.pushClearVoipToken(), QStringLiteral("PushService.clearVoipToken"));

    co_await _acknowledgements.syncReadPoints(_store);
    if (!self) co_return;

    const qint64 syncedAt = co_await _store.getConversationSyncTimestamp();
    if (!stillCurrent()) co_return;
    nlohmann::ordered_json request;
    if (syncedAt < 1) {
        request["type"] = "v3_conversation_list";
        request["limit"] = kFirstListLimit;
    } else {
        request["type"] = "v3_conversation_sync";
        request["afterTimestamp"] = syncedAt;
    }
    _link.send(dump(request));
    _authSuccessPending = true;
    // Read at once, so the store's one worker reads it before it can store any answer.
    Completion<ConversationTimes> timesBeforeList;
    _timesBeforeList = timesBeforeList;
    fireAndForget(readConversationTimes(_store, timesBeforeList), QStringLiteral("WsCatchUp.readConversationTimes"));

    co_await _gapSync.initGapDetector(_store);
    if (!self) co_return;
    co_await resumeUnfinishedCatchUp(_store);
    if (!self) co_return;

    auto resend = resendPendingMessages(_store);
    auto warm = warmCache(_store);
    co_await std::move(resend);
    co_await std::move(warm);
    if (!stillCurrent()) co_return;

    if (_hooks.startContactSync) _hooks.startContactSync();
}

QCoro::Task<> WsCatchUp::resumeUnfinishedCatchUp(LocalDatabase& database) {
    // The synchronisation time is taken at the first list response, before the messages of the
    // listed conversations have arrived, and background paging keeps its place only in memory; a
    // client stopped in between (killed, crashed, link lost) would ask next time only for what
    // changed afterwards and never fetch the rest. So every conversation with a hole in its stored
    // range is paged on from the hole, and every one whose stored messages end below the server's
    // highest known number from its end.
    QPointer<WsCatchUp> self(this);
    try {
        const QHash<QString, qint64> holes = co_await database.getSeqHoleStarts();
        if (!self) co_return;
        const QList<QVariantMap> conversations = co_await database.getConversations();
        if (!self) co_return;
        const GapDetector& detector = _gapSync.gapDetector();
        QHash<QString, qint64> resume = holes;
        for (const QVariantMap& row : conversations) {
            const QString id = row.value(QStringLiteral("id")).toString();
            const qint64 serverMax = row.value(QStringLiteral("server_max_seq_id")).toLongLong();
            if (id.isEmpty() || resume.contains(id) || serverMax <= detector.highest(id)) continue;
            resume.insert(id, detector.highest(id));
        }
        int resumed = 0;
        for (auto it = resume.cbegin(); it != resume.cend() && resumed < kMaxStaleSyncs; ++it, ++resumed) {
            if (it.value() > 0) {
                _gapSync.requestBackgroundPage(it.key(), it.value(), QStringLiteral("resume_after_auth"));
            } else {
                _gapSync.requestV3Sync(it.key(), 0);
            }
        }
        if (resumed > 0) printHook(QStringLiteral("[GapSync] resuming %1 conversations behind the server").arg(resumed));
    } catch (...) {
        printHook(QStringLiteral("[GapSync] resume error: ") + currentExceptionText());
    }
}

QCoro::Task<> WsCatchUp::resendPendingMessages(LocalDatabase& database) {
    QPointer<WsCatchUp> self(this);
    const QList<QVariantMap> rows = co_await database.getPendingMessages();
    if (!self) co_return;
    const qint64 now = _clock.nowMs();
    QHash<QString, QVariantMap>& inFlight = _outbox.inFlight();
    for (const QVariantMap& row : rows) {
        const QString id = row.value(QStringLiteral("client_message_id")).toString();
        const QString payload = row.value(QStringLiteral("payload")).toString();
        if (id.isEmpty() || payload.isEmpty()) continue;
        const qint64 status = row.value(QStringLiteral("send_status")).toLongLong();
        const qint64 retries = row.value(QStringLiteral("retry_count")).toLongLong();
        const qint64 sentAt = row.value(QStringLiteral("sent_at")).toLongLong();
        if (status == 1 || retries > kResendMaxRetries || now - sentAt > kResendMaxAgeMs) {
            fireAndForget(database.updatePendingSendStatus(id, 1), QStringLiteral("LocalDatabase.updatePendingSendStatus"));
            continue;
        }
        if (inFlight.contains(id)) continue;
        std::optional<QVariantMap> message;
        try {
            message = parseJsonObject(payload);
        } catch (...) {
        }
        if (!message) continue;
        // Media still uploading: its upload sends it once the content is an address.
        if (contentIsLocalPath(*message)) continue;
        inFlight.insert(id, *message);
        fireAndForget(database.localTablesDao().incrementPendingRetry(id), QStringLiteral("LocalTablesDao.incrementPendingRetry"));
    }
    const auto snapshot = inFlight;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (!inFlight.contains(it.key())) continue;
        _link.send(encodeChatMessage(it.value()));
    }
}

QCoro::Task<> WsCatchUp::warmCache(LocalDatabase& database) {
    QPointer<WsCatchUp> self(this);
    try {
        const QList<QVariantMap> conversations = co_await database.getConversations();
        QStringList ids;
        for (qsizetype i = 0; i < std::min<qsizetype>(conversations.size(), kWarmConversations); ++i) {
            const QVariant id = conversations.at(i).value(QStringLiteral("id"));
            if (id.typeId() == QMetaType::QString) ids.append(id.toString());
        }
        for (const QString& id : ids) {
            co_await database.getMessagesPage(id, 1);
            if (!self) co_return;
        }
        printHook(QStringLiteral("[CacheWarm] warmed %1 conversations").arg(ids.size()));
    } catch (...) {
        printHook(QStringLiteral("[CacheWarm] error: ") + currentExceptionText());
    }
}

QCoro::Task<> WsCatchUp::readConversationTimes(LocalDatabase& database, Completion<ConversationTimes> into) {
    ConversationTimes times;
    try {
        const QList<QVariantMap> local = co_await database.getConversations();
        for (const QVariantMap& row : local) {
            const QVariant id = row.value(QStringLiteral("id"));
            if (id.typeId() == QMetaType::QString)
                times.insert(id.toString(), intReading(row.value(QStringLiteral("last_message_time"))));
        }
    } catch (...) {
        printHook(QStringLiteral("[GapSync] reading the stored conversations failed: ") + currentExceptionText());
    }
    into.complete(std::move(times));
}

QCoro::Task<> WsCatchUp::syncStaleConversations(QVariantList serverList, LocalDatabase& database) {
    QPointer<WsCatchUp> self(this);
    try {
        // The first answer after the catch-up's request is compared with the times read as it
        // was sent; any other answer with the store as it is now.
        std::optional<Completion<ConversationTimes>> before = std::exchange(_timesBeforeList, std::nullopt);
        if (!before) {
            Completion<ConversationTimes> now;
            before = now;
            fireAndForget(readConversationTimes(database, now), QStringLiteral("WsCatchUp.readConversationTimes"));
        }
        const QHash<QString, qint64> maxSeq = co_await database.getMaxSeqIds();
        if (!self) co_return;
        const Completion<ConversationTimes> times = *before;
        const ConversationTimes localTime = co_await times;
        if (!self) co_return;
        struct Stale {
            QString id;
            qint64 difference;
        };
        std::vector<Stale> stale;
        for (const QVariant& element : serverList) {
            if (!isMap(element)) continue;
            const QVariantMap m = element.toMap();
            const QVariant idValue = m.value(QStringLiteral("id"));
            if (idValue.typeId() != QMetaType::QString || idValue.toString().isEmpty()) continue;
            const QString id = idValue.toString();
            const qint64 serverTime = intReading(m.value(QStringLiteral("lastMessageTime")));
            const qint64 mine = localTime.value(id, 0);
            if (mine < serverTime) stale.push_back({id, serverTime - mine});
        }
        if (stale.empty()) co_return;
        std::stable_sort(stale.begin(), stale.end(), [](const Stale& a, const Stale& b) { return a.difference > b.difference; });
        const std::size_t taken = std::min<std::size_t>(stale.size(), kMaxStaleSyncs);
        printHook(QStringLiteral("[GapSync] %1 stale conversations, syncing %2").arg(stale.size()).arg(taken));
        for (std::size_t i = 0; i < taken; ++i) {
            nlohmann::ordered_json m;
            m["type"] = "v3_sync";
            m["conversationId"] = stale[i].id.toStdString();
            m["afterSeqId"] = maxSeq.value(stale[i].id, 0);
            _gapSync.sendPacedSync(stale[i].id, dump(m));
        }
    } catch (...) {
        printHook(QStringLiteral("[GapSync] stale conversation sync error: ") + currentExceptionText());
    }
}

QCoro::Task<> WsCatchUp::prefetchConversations(QVariantList serverList, LocalDatabase& database) {
    QPointer<WsCatchUp> self(this);
    QStringList ids;
    for (const QVariant& element : serverList) {
        if (!isMap(element)) continue;
        const QVariantMap m = element.toMap();
        const QVariant id = m.value(QStringLiteral("id"));
        if (id.isNull()) continue;
        if (intReading(m.value(QStringLiteral("unreadCount"))) > 0) ids.append(idText(id));
    }
    if (ids.isEmpty()) co_return;
    const QSet<QString> have = co_await database.getConversationIdsWithMessages(ids);
    if (!self) co_return;
    QStringList missing;
    for (const QString& id : ids)
        if (!have.contains(id)) missing.append(id);
    const qsizetype batches = (missing.size() + kPrefetchBatch - 1) / kPrefetchBatch;
    for (qsizetype k = 0; k < batches; ++k) {
        const QStringList batch = missing.mid(k * kPrefetchBatch, kPrefetchBatch);
        printHook(QStringLiteral("[Prefetch] batch fetching %1 conversations (%2/%3)").arg(batch.size()).arg(k + 1).arg(batches));
        nlohmann::ordered_json m;
        m["type"] = "v3_batch_sync";
        auto list = nlohmann::ordered_json::array();
        for (const QString& id : batch) {
            nlohmann::ordered_json entry;
            entry["conversationId"] = id.toStdString();
            entry["afterSeqId"] = 0;
            list.push_back(std::move(entry));
        }
        m["conversations"] = std::move(list);
        _link.send(dump(m));
        if (k + 1 < batches) {
            co_await delayMs(_clock, kPrefetchPauseMs);
            if (!self) co_return;
        }
    }
}

}  // namespace vontu
