// Incoming side of the link: frames to message maps, the dispatcher and forced logouts.

#include "messaging/ws_dispatcher.h"

#include "accounts/stored_session.h"
#include "diagnostics/app_log.h"
#include "diagnostics/clock_sync.h"
#include "messaging/frame_codec.h"
#include "messaging/payload_log.h"
#include "messaging/ws_acknowledgements.h"
#include "messaging/ws_catch_up.h"
#include "messaging/ws_gap_sync.h"
#include "messaging/ws_hooks.h"
#include "messaging/ws_link.h"
#include "messaging/ws_outbox.h"
#include "messaging/ws_readings.h"
#include "messaging/ws_recent_events.h"
#include "messaging/ws_session.h"
#include "messaging/ws_store_writer.h"
#include "messaging/ws_streams.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "rtc/meeting_status_notifier.h"
#include "store/local_database.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <charconv>
#include <cstring>

namespace vontu {

using namespace wsread;

namespace {

// Frames up to this size are parsed on the event loop; larger ones (sync replies) on a worker, so
// that the loop keeps running while they are parsed.
constexpr qsizetype kInlineParseLimit = 10240;

// One value stands for one way of handling, not for one wire name: several type names may share a
// value, and a type without one is left to handleDefaultPath.
enum class Case {
    batch,
    mediaKeysPush,
    pong,
    authSuccess,
    forceOffline,
    authFailed,
    forceUpdate,
    error,
    newDeviceLogin,
    friendAccepted,
    friendDeleted,
    friendRequest,
    momentDeleted,
    call,
    typing,
    presence,
    meetingEnded,
    endedMeetingsSync,
    pullLogCmd,
    userInfo,
    messageDeleteSuccess,
};

// Maps the wire's type names to their handling. The ten call names share Case::call because their
// messages leave unchanged on one stream. A name missing here is no error; its message takes the
// default path, where it is stored and routed.
const QHash<QString, Case>& cases() {
    static const QHash<QString, Case> table{
        {QStringLiteral("batch"), Case::batch},
        {QStringLiteral("media_keys_push"), Case::mediaKeysPush},
        {QStringLiteral("pong"), Case::pong},
        {QStringLiteral("auth_success"), Case::authSuccess},
        {QStringLiteral("force_offline"), Case::forceOffline},
        {QStringLiteral("auth_failed"), Case::authFailed},
        {QStringLiteral("force_update"), Case::forceUpdate},
        {QStringLiteral("error"), Case::error},
        {QStringLiteral("new_device_login"), Case::newDeviceLogin},
        {QStringLiteral("friend_accepted_notification"), Case::friendAccepted},
        {QStringLiteral("friend_deleted_notification"), Case::friendDeleted},
        {QStringLiteral("friend_request_notification"), Case::friendRequest},
        {QStringLiteral("moment_deleted"), Case::momentDeleted},
        {QStringLiteral("incoming_call"), Case::call},
        {QStringLiteral("call_invite_ack"), Case::call},
        {QStringLiteral("call_accepted"), Case::call},
        {QStringLiteral("call_rejected"), Case::call},
        {QStringLiteral("call_cancelled"), Case::call},
        {QStringLiteral("call_ended"), Case::call},
        {QStringLiteral("call_busy"), Case::call},
        {QStringLiteral("call_accept_rejected"), Case::call},
        {QStringLiteral("call_target_offline"), Case::call},
        {QStringLiteral("my_call_state"), Case::call},
        {QStringLiteral("typing_status"), Case::typing},
        {QStringLiteral("presence_response"), Case::presence},
        {QStringLiteral("meeting_ended"), Case::meetingEnded},
        {QStringLiteral("ended_meetings_sync"), Case::endedMeetingsSync},
        {QStringLiteral("pull_log_cmd"), Case::pullLogCmd},
        {QStringLiteral("userInfo"), Case::userInfo},
        {QStringLiteral("message_delete_success"), Case::messageDeleteSuccess},
    };
    return table;
}

// An "error" about the session itself: "auth", "token" or "user not found" as whole words in any
// letter case. A word inside another ("author", "tokens") does not count; "_" separates words, so
// that "auth_failed" and "token_expired" do.
bool errorMeansLoggedOut(const QString& message) {
    // The look-around groups name letters and digits explicitly because \b counts "_" as part of a
    // word, so "auth_failed" would not match with it. "authFailed" stays unmatched, since a letter
    // follows "auth".
    static const QRegularExpression words(QStringLiteral("(?<![A-Za-z0-9])(auth|token|user not found)(?![A-Za-z0-9])"),
                                          QRegularExpression::CaseInsensitiveOption);
    return words.match(message).hasMatch();
}

// "[WS RECV] <kind> frame | <bytes>B | total=<count>": written as Latin-1 on the stack and made
// a string once, at its size.
QString receivedFrameLine(QLatin1StringView kind, qsizetype bytes, qint64 total) {
    // The longest line takes 117 characters: 10 for the prefix, 48 for the kind, 9 and 10 for the
    // two separators, and at most 20 for each 64-bit number. put() checks no bounds, so a longer
    // piece or a further field needs this sum done again.
    char text[128];
    char* p = text;
    auto put = [&p](QLatin1StringView piece) {
        std::memcpy(p, piece.data(), static_cast<size_t>(piece.size()));
        p += piece.size();
    };
    auto number = [&p, &text](qint64 n) { p = std::to_chars(p, text + sizeof text, n).ptr; };
    put(QLatin1StringView("[WS RECV] "));
    // Clipping the kind to 48 characters keeps the sum above true for any caller.
    put(kind.size() <= 48 ? kind : kind.first(48));
    put(QLatin1StringView(" frame | "));
    number(bytes);
    put(QLatin1StringView("B | total="));
    number(total);
    return QString::fromLatin1(text, p - text);
}

// What a worker hands back for one large frame.
struct ParsedFrame {
    // Empty together with an empty error means that the text was parsed but held no JSON object.
    std::optional<QVariantMap> map;
    QString error;
    // Written on the worker while the tree is at hand, so the event loop need not walk a large
    // message to log it.
    QString description;
};

// Freeing the tree of a large message costs about a third of parsing it. Once the streams have
// delivered it (their events were posted before this one), the last reference is usually the one
// handed over here, and a worker frees the tree instead of the event loop.
void releaseOffThread(QObject* context, std::optional<QVariantMap> map) {
    if (!map) return;
    // The queued connection matters even though the caller may already be on the context's thread:
    // a direct call would give the map away before the deliveries posted earlier had run.
    QMetaObject::invokeMethod(
        context,
        [map = std::move(map)]() mutable {
            // The map is moved on, not copied, so that the event loop's closure keeps no reference
            // to the tree and the worker's reset() can be the one that frees it.
            QThreadPool::globalInstance()->start([map = std::move(map)]() mutable { map.reset(); });
        },
        Qt::QueuedConnection);
}

// Runs on a worker thread. Failures are turned into text here, so the awaiting coroutine gets an
// ordinary ParsedFrame and reads the outcome from its fields.
ParsedFrame parseTextFrame(const QString& text) {
    ParsedFrame out;
    try {
        out.map = parseJsonObject(text);
        if (out.map) out.description = describePayload(*out.map);
    } catch (...) {
        out.error = currentExceptionText();
    }
    return out;
}

// The binary counterpart has no "not an object" outcome: the map is dereferenced at once, so
// decodeEnvelope has to deliver one or throw.
ParsedFrame parseBinaryFrame(const QByteArray& bytes) {
    ParsedFrame out;
    try {
        out.map = decodeEnvelope(bytes);
        out.description = describePayload(*out.map);
    } catch (...) {
        out.error = currentExceptionText();
    }
    return out;
}

}  // namespace

WsDispatcher::WsDispatcher(Parts parts, QObject* parent)
    : QObject(parent), _parts(parts), _router(parts.streams, parts.recentEvents, parts.store) {}

// ---- Frames -------------------------------------------------------------------------------------

QCoro::Task<> WsDispatcher::handleFrame(WsFrame frame, int generation) {
    // The generation names the connection the frame came from. The frame is taken by value because
    // the coroutine may suspend and still need it when the caller's copy is gone.
    WsLink& link = _parts.link;
    // A frame of an earlier connection is dropped before it is counted or logged, so the totals
    // cover the current connection only.
    if (generation != link.connectionGeneration()) co_return;
    // The dispatcher may be destroyed while a worker parses. After each co_await this pointer is
    // tested before any member is touched.
    QPointer<WsDispatcher> self(this);
    if (frame.kind == WsFrame::Kind::text) {
        ++_textFramesReceived;
        appLog(receivedFrameLine(QLatin1StringView("JSON text"), frame.text.size(), _textFramesReceived));
        // For text the limit counts UTF-16 units, for binary frames bytes. A text of 10240 units
        // is still parsed here; one of 10241 goes to the worker.
        if (frame.text.size() <= kInlineParseLimit) {
            try {
                // This try covers the dispatch as well as the parsing, so a DispatchError from a
                // handler is also logged here and does not leave the coroutine.
                if (auto map = parseJsonObject(frame.text)) dispatchMessage(*map, nullptr);
            } catch (...) {
                appLog(QStringLiteral("WS JSON parse error: ") + currentExceptionText());
            }
            co_return;
        }
        // The text may be moved into the worker because nothing below reads it again. Control goes
        // back to the event loop until the result is there.
        ParsedFrame parsed = co_await QtConcurrent::run(parseTextFrame, std::move(frame.text));
        if (!self) co_return;
        // The connection may have been replaced during the wait. Dispatching now would apply an
        // old socket's message to the new session, so the generation is compared a second time.
        if (generation != link.connectionGeneration()) {
            appLog(QStringLiteral("[WS RECV] dropped a parsed frame of a socket that is gone"));
            releaseOffThread(this, std::move(parsed.map));
            co_return;
        }
        if (!parsed.error.isEmpty()) {
            appLog(QStringLiteral("WS JSON parse error: ") + parsed.error);
            co_return;
        }
        // Valid JSON that is no object, such as a list or a number, is ignored without a log line.
        if (!parsed.map) co_return;
        try {
            dispatchMessage(*parsed.map, &parsed.description);
        } catch (...) {
            appLog(QStringLiteral("WS JSON parse error: ") + currentExceptionText());
        }
        // Reached after a failed dispatch too, since the catch above does not return; either way
        // the large tree is handed to a worker.
        releaseOffThread(this, std::move(parsed.map));
        co_return;
    }

    ++_binaryFramesReceived;
    appLog(receivedFrameLine(QLatin1StringView("PROTOBUF binary"), frame.bytes.size(), _binaryFramesReceived));
    if (frame.bytes.size() <= kInlineParseLimit) {
        // Decoding has its own try, apart from the dispatch, so that a failure arrives in
        // dispatchBinary as an empty map with its text and the JSON fallback gets its turn.
        std::optional<QVariantMap> decoded;
        QString error;
        try {
            decoded = decodeEnvelope(frame.bytes);
        } catch (...) {
            error = currentExceptionText();
        }
        dispatchBinary(frame.bytes, std::move(decoded), error, nullptr);
        co_return;
    }
    // Once protobuf framing is agreed the large sync replies come as envelopes: they go to the
    // worker for the same reason as large text frames.
    ParsedFrame parsed = co_await QtConcurrent::run(parseBinaryFrame, frame.bytes);
    // The worker was given a copy of the byte array, which shares its data, because the fallback
    // in dispatchBinary still needs the raw bytes after the wait.
    if (!self) co_return;
    if (generation != link.connectionGeneration()) {
        appLog(QStringLiteral("[WS RECV] dropped a parsed frame of a socket that is gone"));
        releaseOffThread(this, std::move(parsed.map));
        co_return;
    }
    // The map is passed as a copy, which only shares the tree. The reference kept in parsed is
    // what the next line hands over for freeing.
    dispatchBinary(frame.bytes, parsed.map, parsed.error, parsed.map ? &parsed.description : nullptr);
    releaseOffThread(this, std::move(parsed.map));
}

// Tries the decoded envelope first and returns once it is dispatched. A missing envelope or an
// exception during its dispatch leads to a second attempt that reads the same bytes as JSON text.
// Exceptions of both attempts end here, so the calling coroutine needs no try of its own.
void WsDispatcher::dispatchBinary(const QByteArray& bytes, std::optional<QVariantMap> decoded,
                                  const QString& decodeError, const QString* description) {
    QString error = decodeError;
    if (decoded) {
        try {
            dispatchMessage(*decoded, description);
            return;
        } catch (...) {
            // Replaces the decoder's text, which is empty when a map was delivered, so the line
            // below names the dispatch failure.
            error = currentExceptionText();
        }
    }
    appLog(QStringLiteral("[WS RECV] Protobuf decode failed, trying JSON fallback: ") + error);
    try {
        const auto text = decodeUtf8Strict(bytes);
        // Thrown only to reach the catch below, so that bytes that are no text, text that is no
        // object and a failed dispatch share one ending.
        if (!text) throw FrameDecodeError("bytes are no UTF-8 text");
        const auto map = parseJsonObject(*text);
        if (!map) throw FrameDecodeError("text is no JSON object");
        dispatchMessage(*map, nullptr);
    } catch (...) {
        appLog(QStringLiteral("[WS RECV] binary fallback also failed"));
    }
}

// ---- Dispatch -----------------------------------------------------------------------------------

void WsDispatcher::dispatch(const QVariantMap& message) {
    // Unlike handleFrame this entry catches nothing: a DispatchError for a malformed message
    // reaches the caller.
    dispatchMessage(message, nullptr);
}

// The common path of all messages, whichever framing they came in, and of the elements of a batch,
// for which it calls itself. The description is an optional ready-made log text; null means that
// it is written later from the message. Malformed fields are reported by throwing.
void WsDispatcher::dispatchMessage(const QVariantMap& message, const QString* description) {
    const WsHooks& hooks = _parts.hooks;
    WsStreams& streams = _parts.streams;
    _parts.link.heartbeat().noteActivity();
    // Stands before any look at the type, so the tracker also sees messages that are rejected
    // further down.
    _requestTracker.handleIncoming(message);

    // Looked up in place: the message holds the value while it is dispatched.
    static const QString kTypeKey = QStringLiteral("type");
    // A lasting empty value for the reference below to bind to when the key is missing, which lets
    // both cases go without copying a QVariant.
    static const QVariant kNoType;
    const auto typeAt = message.constFind(kTypeKey);
    const QVariant& typeValue = typeAt == message.constEnd() ? kNoType : *typeAt;
    const bool typeIsText = typeValue.typeId() == QMetaType::QString;
    // The cast reads the stored string directly and is valid only because the type id was just
    // checked. In the other case the text serves logging alone: a type of 7 is shown as "7", a
    // missing one as "null", and the message is refused below.
    const QString type = typeIsText ? *static_cast<const QString*>(typeValue.constData())
                                    : (typeValue.isNull() ? QStringLiteral("null") : typeValue.toString());
    // Pongs are left out of this log, since they would add a line for each heartbeat.
    if (type != QLatin1String("pong")) {
        // The payload's description is written out when the line is first read, usually by the
        // day file's worker; the implicitly shared tree it is written from changes no more.
        if (type != _headType || _head.isEmpty()) {
            // The head is rebuilt only when the type changes. In a run of messages of one type all
            // lines share the same string.
            _headType = type;
            _head = QStringLiteral("[WS 收到] type=") + type + QLatin1Char('\n');
        }
        // The lambda captures the message by value. That copy shares the tree and keeps it alive
        // until the line is read, which may be after this dispatch has ended.
        appLog(_head, description ? std::make_shared<const LogTail>(*description)
                                 : std::make_shared<const LogTail>([message](QString& out) { out = describePayload(message); }));
    }
    // A plain substring test, so it reports types the table does not know as well. Only the names
    // of the top-level keys are passed on, not their values.
    if (hooks.pullLogWarn && (type.contains(QLatin1String("log")) || type.contains(QLatin1String("pull")) ||
                              type.contains(QLatin1String("debug")))) {
        hooks.pullLogWarn(QStringLiteral("ws recv tap"),
                          QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("topKeys"), message.keys()}});
    }
    // handleDefaultPath refuses a type that is no text by throwing, so that check stays in one
    // place.
    if (!typeIsText) {
        handleDefaultPath(typeValue, message);
        return;
    }

    // Nearly every frame is a received message: it takes the default path without the table.
    static const QString kNewMessage = QStringLiteral("new_message");
    const auto found = type == kNewMessage ? cases().constEnd() : cases().constFind(type);
    if (found == cases().constEnd()) {
        handleDefaultPath(typeValue, message);
        return;
    }
    switch (*found) {
    // Elements are dispatched one after the other in list order, each as a full message with its
    // own logging and activity note. A missing list is accepted as empty, any other type throws,
    // and elements that are no maps are skipped.
    case Case::batch: {
        const QVariant messages = message.value(QStringLiteral("messages"));
        if (messages.isNull()) return;
        if (messages.typeId() != QMetaType::QVariantList) throw DispatchError("\"messages\" is not a list");
        for (const QVariant& element : messages.toList()) {
            if (element.typeId() == QMetaType::QVariantMap) dispatchMessage(element.toMap(), nullptr);
        }
        return;
    }
    case Case::mediaKeysPush: {
        const QVariant data = message.value(QStringLiteral("data"));
        if (data.typeId() != QMetaType::QVariantMap) {
            appLog(QStringLiteral("[WS] media_keys_push without data payload"));
        } else if (!hooks.acceptMediaKeys) {
            appLog(QStringLiteral("[WS] media_keys_push dropped: no media key service"));
        } else {
            fireAndForget(hooks.acceptMediaKeys(data.toMap()), QStringLiteral("MediaKeyService.acceptPush"));
        }
        return;
    }
    case Case::pong:
        // Comes on top of noteActivity above: every message shows activity, but only this one
        // answers a ping.
        _parts.link.heartbeat().notePong();
        return;
    case Case::authSuccess:
        handleAuthSuccess(message);
        return;
    case Case::forceOffline:
        startForceLogout(optionalText(message, QStringLiteral("message")).value_or(QStringLiteral("您的账号在其他设备上登录")));
        return;
    case Case::authFailed:
        startForceLogout(optionalText(message, QStringLiteral("message")).value_or(QStringLiteral("登录已过期，请重新登录")));
        return;
    // The reason carries three fields joined by "|". With updateUrl "u" and message "m" it reads
    // "force_update|u|m"; with neither given it is "force_update||请更新客户端", so the second separator
    // stays in place.
    case Case::forceUpdate: {
        const auto data = optionalMap(message, QStringLiteral("data"));
        const QString url = data ? optionalText(*data, QStringLiteral("updateUrl")).value_or(QString()) : QString();
        const QString text = optionalText(message, QStringLiteral("message")).value_or(QStringLiteral("请更新客户端"));
        startForceLogout(QStringLiteral("force_update|") + url + QLatin1Char('|') + text);
        return;
    }
    case Case::error:
        handleServerError(message);
        return;
    case Case::newDeviceLogin:
        // Without data there is nothing to report and no event is sent, unlike the friend request
        // below.
        if (auto data = optionalMap(message, QStringLiteral("data"))) emit streams.newDeviceLoginStream(*data);
        return;
    case Case::friendAccepted:
        handleFriendAccepted(message);
        return;
    case Case::friendDeleted:
        handleFriendDeleted(message);
        return;
    case Case::friendRequest:
        // Listeners reload on the event itself; a request without data still announces one.
        emit streams.friendEventStream(optionalMap(message, QStringLiteral("data")).value_or(QVariantMap()));
        return;
    case Case::momentDeleted: {
        const auto data = optionalMap(message, QStringLiteral("data"));
        if (!data) return;
        if (auto id = optionalText(*data, QStringLiteral("momentId"))) emit streams.momentDeletedStream(*id);
        return;
    }
    case Case::call:
        // The whole message is sent, not just its data, because listeners need the type to tell
        // the ten call events apart.
        emit streams.callEventStream(message);
        return;
    case Case::typing:
        if (auto data = optionalMap(message, QStringLiteral("data"))) emit streams.typingStream(*data);
        return;
    case Case::presence:
        if (auto data = optionalMap(message, QStringLiteral("data"))) emit streams.presenceStream(*data);
        return;
    case Case::meetingEnded:
        handleMeetingEnded(message);
        return;
    case Case::endedMeetingsSync:
        handleEndedMeetingsSync(message);
        return;
    case Case::pullLogCmd:
        handlePullLogCommand(message);
        return;
    case Case::userInfo:
        // The one table entry that also continues on the default path, so the message is stored
        // and routed like one without an entry.
        handleUserInfo(message);
        handleDefaultPath(typeValue, message);
        return;
    case Case::messageDeleteSuccess: {
        const auto id = optionalText(message, QStringLiteral("messageId"));
        if (!id) return;
        // The write is started but not awaited; the event below does not wait for the row to be
        // marked.
        fireAndForget(_parts.store.markDeleted(*id), QStringLiteral("LocalDatabase.markDeleted"));
        _parts.recentEvents.emitSyncEvent(
            QVariantMap{{QStringLiteral("type"), QStringLiteral("message_deleted_local")},
                        {QStringLiteral("data"), QVariantMap{{QStringLiteral("messageId"), *id}}}});
        return;
    }
    }
}

// Order matters here: the link accepts the session first, then the counters and the clock are set,
// and only after onAuthenticated has begun are the waiting messages, acknowledgements and read
// points sent.
void WsDispatcher::handleAuthSuccess(const QVariantMap& message) {
    _parts.link.acceptAuthentication(message.value(QStringLiteral("negotiatedProtocol")),
                                     optionalText(message, QStringLiteral("nodeId")));
    // The frame that brought this message was counted and logged before its dispatch, so the next
    // text frame is logged with total=1.
    _textFramesReceived = 0;
    _binaryFramesReceived = 0;

    const QVariant serverTime = message.value(QStringLiteral("serverTime"));
    // The server time is optional. A missing, zero or negative value leaves the clock as it is,
    // and an exception is only logged, because the rest of the login must not depend on it.
    if (isNumber(serverTime)) {
        try {
            const qint64 ms = requireInteger(serverTime, QStringLiteral("serverTime"));
            if (ms > 0) _parts.clockSync.update(ms);
        } catch (...) {
            appLog(QStringLiteral("[WS] ClockSync update failed: ") + currentExceptionText());
        }
    }
    if (_parts.hooks.logSessionHeader) {
        fireAndForget(_parts.hooks.logSessionHeader(QVariantMap{{QStringLiteral("phase"), QStringLiteral("auth_success")}}),
                      QStringLiteral("ImLogger.logSessionHeader"));
    }
    // Sets isAuthenticated and resets the back-off before its first wait, so both hold below.
    fireAndForget(_parts.catchUp.onAuthenticated(), QStringLiteral("WsService.onAuthenticated"));
    // Reached as soon as onAuthenticated first suspends, so the flushes below do not wait for the
    // catch-up to finish.
    _parts.gapSync.clearBackgroundPaging();
    _parts.link.flushAuthPendingQueue();
    _parts.acknowledgements.flushAcks();
    _parts.acknowledgements.flushReadPoints();
}

// An error about the session, such as "token_expired", starts the logout, while "author not found"
// does not. In both cases the error is passed on as an event and a pending auth success is
// released, so nobody keeps waiting for it.
void WsDispatcher::handleServerError(const QVariantMap& message) {
    const QString text = optionalText(message, QStringLiteral("message")).value_or(QStringLiteral("Unknown error"));
    appLog(QStringLiteral("[WS] Server returned error: ") + text);
    if (errorMeansLoggedOut(text)) startForceLogout(text);
    _parts.recentEvents.emitSyncEvent(message);
    _parts.catchUp.releasePendingAuthSuccess();
}

void WsDispatcher::handleFriendAccepted(const QVariantMap& message) {
    WsOutbox& outbox = _parts.outbox;
    // The refresh runs on its own; the event on the next line goes out without waiting for the new
    // list.
    fireAndForget(outbox.refreshFriendsThenNotify(), QStringLiteral("FriendApi.refreshFriendList"));
    emit _parts.streams.friendEventStream(optionalMap(message, QStringLiteral("data")).value_or(QVariantMap()));
    // The conversations are requested only on an authenticated link. The refresh above and the
    // delayed one below are started regardless.
    if (_parts.link.isAuthenticated()) outbox.requestRecentConversations();
    Timer::singleShot(_parts.clock, 1500, &outbox, [&outbox] { outbox.refreshAfterFriendAccepted(); });
}

void WsDispatcher::handleFriendDeleted(const QVariantMap& message) {
    LocalDatabase& store = _parts.store;
    if (const auto data = optionalMap(message, QStringLiteral("data"))) {
        std::optional<QString> friendId = optionalText(*data, QStringLiteral("friendId"));
        // userId is read only when friendId is missing; if both are given, friendId decides.
        if (!friendId) friendId = optionalText(*data, QStringLiteral("userId"));
        if (friendId) fireAndForget(store.deleteFriends(QStringList{*friendId}), QStringLiteral("LocalDatabase.deleteFriends"));
        const auto conversationId = optionalText(*data, QStringLiteral("conversationId"));
        // An empty id counts as no conversation, so neither of the two deletions is started with
        // it.
        if (conversationId && !conversationId->isEmpty()) {
            fireAndForget(store.deleteMessagesOfConversation(*conversationId),
                          QStringLiteral("LocalDatabase.deleteMessagesOfConversation"));
            fireAndForget(store.deleteConversation(*conversationId), QStringLiteral("LocalDatabase.deleteConversation"));
        }
    }
    // Outside the data check on purpose: even a notice without data leads to a fresh friend list.
    // It does not wait for the deletions started above.
    fireAndForget(_parts.outbox.refreshFriendsThenNotify(), QStringLiteral("FriendApi.refreshFriendList"));
}

void WsDispatcher::handleMeetingEnded(const QVariantMap& message) {
    const auto data = optionalMap(message, QStringLiteral("data"));
    if (!data) return;
    const auto meetingId = optionalText(*data, QStringLiteral("meetingId"));
    if (!meetingId) return;
    // The meeting is marked ended whether or not the user is in it. Leaving comes after that and
    // needs both hooks and an equal id.
    _parts.meetings.markEnded(*meetingId);
    const WsHooks& hooks = _parts.hooks;
    if (!hooks.currentMeetingId) return;
    const auto current = hooks.currentMeetingId();
    if (current && *current == *meetingId) {
        appLog(QStringLiteral("[WS] meeting_ended: user is in this meeting, force leaving"));
        if (hooks.forceLeaveMeeting) fireAndForget(hooks.forceLeaveMeeting(), QStringLiteral("MeetingFloating.forceLeave"));
    }
}

void WsDispatcher::handleEndedMeetingsSync(const QVariantMap& message) {
    const auto data = optionalMap(message, QStringLiteral("data"));
    // Missing data and a missing list both give a null value here and end quietly; only a value of
    // another type throws.
    const QVariant list = data ? data->value(QStringLiteral("meetingIds")) : QVariant();
    if (list.isNull()) return;
    if (list.typeId() != QMetaType::QVariantList) throw DispatchError("\"meetingIds\" is not a list");
    QStringList ids;
    // Ids are converted, not checked, so a numeric 17 is marked as "17".
    for (const QVariant& id : list.toList()) ids.append(id.toString());
    if (ids.isEmpty()) return;
    _parts.meetings.markAllEnded(ids);
    appLog(QStringLiteral("[WS] ended_meetings_sync: %1 meetings marked ended").arg(ids.size()));
}

void WsDispatcher::handlePullLogCommand(const QVariantMap& message) {
    const WsHooks& hooks = _parts.hooks;
    // Every exception ends inside this method, unlike in most other handlers, so that the failure
    // also reaches the pull log's own error hook.
    try {
        const QVariant inner = message.value(QStringLiteral("data"));
        const bool usedInner = inner.typeId() == QMetaType::QVariantMap;
        // The command may be nested under "data" or be the message itself. With data {requestId:
        // "r1"} the inner map is used; with requestId at the top level and no data map, the whole
        // message is.
        const QVariantMap command = usedInner ? inner.toMap() : message;
        const bool ready = static_cast<bool>(hooks.handlePullLogCommand);
        // Written before the readiness test, so a command that finds no executor still leaves a
        // trace of its keys and of the form it came in.
        if (hooks.pullLogInfo) {
            hooks.pullLogInfo(QStringLiteral("ws dispatch"), QVariantMap{{QStringLiteral("execReady"), ready},
                                                                       {QStringLiteral("usedInner"), usedInner},
                                                                       {QStringLiteral("topKeys"), message.keys()},
                                                                       {QStringLiteral("cmdKeys"), command.keys()}});
        }
        if (!ready) {
            if (hooks.pullLogError) {
                hooks.pullLogError(QStringLiteral("executor not initialized"),
                                   QVariantMap{{QStringLiteral("requestId"), command.value(QStringLiteral("requestId"))}});
            }
            appLog(QStringLiteral("[WS] pull_log_cmd received but executor not initialized"));
            return;
        }
        fireAndForget(hooks.handlePullLogCommand(command), QStringLiteral("PullLogExecutor.handleCommand"));
    } catch (...) {
        const QString error = currentExceptionText();
        appLog(QStringLiteral("[WS] pull_log_cmd dispatch failed: ") + error);
        if (hooks.pullLogError) hooks.pullLogError(QStringLiteral("ws dispatch failed"), QVariantMap{{QStringLiteral("err"), error}});
    }
}

void WsDispatcher::handleUserInfo(const QVariantMap& message) {
    const auto data = optionalMap(message, QStringLiteral("data"));
    if (!data) return;
    // The user map is published even if it has no usable id; the id is needed only for the session
    // and the preference store below.
    _currentUserNotifier.set(*data);
    const auto id = optionalText(*data, QStringLiteral("id"));
    if (!id || id->isEmpty()) return;
    // A session that began without a user (a start with a stored token whose user was not stored)
    // learns it here.
    if (_parts.session.userId.isEmpty()) _parts.session.userId = *id;
    if (_parts.storedSession.rememberUserId(*id))
        appLog(QStringLiteral("[WS] Wrote userId=") + *id + QStringLiteral(" to the preference store"));
}

void WsDispatcher::handleDefaultPath(const QVariant& typeValue, const QVariantMap& message) {
    if (typeValue.typeId() != QMetaType::QString) throw DispatchError("message has no type");
    const QString type = typeValue.toString();
    // The gap sync is told first, and the answer then continues like any other event to the store
    // and the router.
    if (type == QLatin1String("sync_response")) {
        const QVariant id = message.value(QStringLiteral("conversationId"));
        if (id.typeId() == QMetaType::QString) _parts.gapSync.onPacedSyncAnswered(id.toString());
    }
    // Read once for the store writer's lane and the recent events.
    const std::optional<QString> lane = WsRecentEvents::extractConversationId(message);

    if (type == QLatin1String("new_message")) {
        // The fields the store writer and the gap check read, looked up once.
        const auto fields = WsStoreWriter::ReceivedFields::of(message);
        // The store writer gets the message before its data is checked, so the exceptions below
        // stop the gap check and the routing but not this hand-over.
        _parts.storeWriter.persistReceived(message, lane, fields);
        if (fields.data && !fields.data->isNull()) {
            if (!isMap(*fields.data)) throw DispatchError("\"data\" is not a map");
            // Each field needs two tests: the pointer is null when the key is absent, and the
            // value is null when the server sent an explicit null. Either way there is no sequence
            // to check.
            if (fields.seqId && fields.conversationId && !fields.seqId->isNull() && !fields.conversationId->isNull()) {
                const qint64 seq = requireInteger(*fields.seqId, QStringLiteral("seqId"));
                _parts.gapSync.checkNewMessage(*optionalTextOf(*fields.conversationId, QStringLiteral("conversationId")), seq);
                // The acknowledgement is queued by the store writer once the row is committed.
            }
        }
    } else {
        _parts.storeWriter.persistEvent(type, message, lane);
        if (type == QLatin1String("message_sent_ack") || type == QLatin1String("message_send_failed")) {
            if (const auto data = optionalMap(message, QStringLiteral("data"))) {
                // The outbox is addressed by the client's own message id. Without one the
                // acknowledgement is still stored and routed, but no outgoing message is settled.
                if (const auto id = optionalText(*data, QStringLiteral("clientMessageId"))) {
                    if (type == QLatin1String("message_sent_ack")) {
                        _parts.outbox.onSentAck(*id);
                    } else {
                        _parts.outbox.onSendFailed(*id);
                    }
                }
            }
        }
    }

    // A message the router does not take is sent on the general stream, so unknown types still
    // reach listeners.
    if (!_router.routeEvent(type, message, lane)) emit _parts.streams.eventStream(message);
}

// ---- Forced logout ------------------------------------------------------------------------------

void WsDispatcher::startForceLogout(const QString& reason) {
    // Lets plain methods start the coroutine. Everything up to its co_await runs before this call
    // returns, so the link is already closed when handleServerError goes on.
    fireAndForget(forceLogout(reason), QStringLiteral("WsService.forceLogout"));
}

// The reason is taken by value because it is read again after the wait, when the caller's string
// may be gone.
QCoro::Task<> WsDispatcher::forceLogout(QString reason) {
    appLog(QStringLiteral("Force logout: ") + reason);
    if (_parts.hooks.dropApiToken) _parts.hooks.dropApiToken();
    _parts.link.closeForLogout();
    _currentUserNotifier.set(std::nullopt);
    // With the user id empty again, the next userInfo message can fill it in.
    _parts.session = WsSession{};

    QPointer<WsDispatcher> self(this);
    try {
        // Awaited before the signal, so listeners that react to the logout do not find a clear
        // still in progress. A failure is only logged, because the user has to be logged out in
        // any case.
        co_await _parts.storedSession.clear();
    } catch (...) {
        appLog(QStringLiteral("[WS] clearing the stored session failed: ") + currentExceptionText());
    }
    if (!self) co_return;
    emit _parts.streams.forceLogoutStream(reason);
}

}  // namespace vontu
