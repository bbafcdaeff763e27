// Incoming side of the link: frames to message maps, the dispatcher, forced logouts and the
// routing of messages onto the topic streams.

#include "messaging/ws_service.h"

#include "accounts/secure_storage.h"
#include "diagnostics/app_log.h"
#include "diagnostics/clock_sync.h"
#include "diagnostics/print_hook.h"
#include "messaging/frame_codec.h"
#include "messaging/payload_log.h"
#include "messaging/ws_readings.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "store/local_database.h"
#include "rtc/meeting_status_notifier.h"

#include <QCoro/QCoroFuture>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace vontu {

namespace {

// Frames up to this size are parsed on the event loop; larger ones (sync replies) on a worker, so
// that the loop keeps running while they are parsed.
constexpr qsizetype kInlineParseLimit = 10240;

// A message that is malformed where the dispatcher reads it.
class DispatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The branches of the dispatcher's switch. Several wire types can share one value: the ten call
// types in the table below end in the same branch. A type without an entry there has no value here
// and takes handleDefaultPath instead.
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

// Built once, on the first call, and matched by exact, case-sensitive text. Adding a type here
// takes it off the default path, so persistEvent and routeEvent no longer see it unless its branch
// calls handleDefaultPath itself, as the one for "userInfo" does.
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

// Types that routeEvent passes to emitSyncEvent after handleDefaultPath has given them to
// persistEvent. "message_deleted_local" is also built by the dispatcher itself, for
// "message_delete_success"; that one goes straight to emitSyncEvent and skips both steps.
const QSet<QString>& messageFamily() {
    static const QSet<QString> types{
        QStringLiteral("new_message"),
        QStringLiteral("message_sent_ack"),
        QStringLiteral("message_send_failed"),
        QStringLiteral("message_recalled"),
        QStringLiteral("message_deleted"),
        QStringLiteral("message_deleted_local"),
        QStringLiteral("v3_query_messages_response"),
        QStringLiteral("v3_batch_sync_response"),
        QStringLiteral("sync_response"),
        QStringLiteral("v3_conversation_list_response"),
        QStringLiteral("v3_conversation_sync_response"),
        QStringLiteral("conversation_updated"),
        QStringLiteral("read_point_updated"),
    };
    return types;
}

// Group types matched by full name, beside the prefixes tested in routeEvent.
// "search_groups_response", "message_pinned" and "message_unpinned" depend on this set, because
// they begin with none of those prefixes.
const QSet<QString>& groupFamilyExact() {
    static const QSet<QString> types{
        QStringLiteral("search_groups_response"), QStringLiteral("group_members_response"),
        QStringLiteral("group_apply_join_success"), QStringLiteral("message_pinned"),
        QStringLiteral("message_unpinned"),
    };
    return types;
}

// Matched by full name, as the three have no common prefix that routeEvent could test.
const QSet<QString>& sessionTypes() {
    static const QSet<QString> types{QStringLiteral("active_sessions_response"), QStringLiteral("session_terminated"),
                                     QStringLiteral("all_other_sessions_terminated")};
    return types;
}

using wsread::isNumber;

// The map under key; nullopt when the key is absent or null; a value of another kind is an error.
std::optional<QVariantMap> optionalMap(const QVariantMap& message, const QString& key) {
    // A missing key yields an invalid QVariant, which is null too, so an absent key and a JSON
    // null take the same way out.
    const QVariant v = message.value(key);
    if (v.isNull()) return std::nullopt;
    if (v.typeId() != QMetaType::QVariantMap) throw DispatchError(QStringLiteral("\"%1\" is not a map").arg(key).toStdString());
    return v.toMap();
}

// A text under key (a number counts by its decimal text, as ids often travel as numbers); nullopt
// when absent or null; maps, lists and booleans are an error.
std::optional<QString> optionalText(const QVariantMap& message, const QString& key) {
    const QVariant v = message.value(key);
    if (v.isNull()) return std::nullopt;
    if (v.typeId() == QMetaType::QString) return v.toString();
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        // The bound is 2^53, below which a double holds whole numbers exactly, so 12345.0 becomes
        // "12345" with no fraction or exponent. Fractions, larger values and non-finite ones take
        // the 17-digit form below, which is enough digits to tell one double from another.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', 17);
    }
    if (isNumber(v)) return v.toString();
    throw DispatchError(QStringLiteral("\"%1\" is not a text").arg(key).toStdString());
}

// Reads a number as a qint64. A fraction is cut toward zero, so 7.9 gives 7 and -7.9 gives -7.
// Null counts as no number and throws, so callers test for optional values first.
qint64 requireInteger(const QVariant& v, const QString& what) {
    if (!isNumber(v)) throw DispatchError(QStringLiteral("\"%1\" is not a number").arg(what).toStdString());
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        // Converting a double that does not fit into qint64 is undefined behaviour in C++. The
        // bound lies a little below 2^63 (about 9.223e18), so the cast after this test stays in
        // range.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
            throw DispatchError(QStringLiteral("\"%1\" is out of range").arg(what).toStdString());
        return static_cast<qint64>(std::trunc(d));
    }
    return v.toLongLong();
}

// An "error" about the session itself: "auth", "token" or "user not found" as whole words in any
// letter case. A word inside another ("author", "tokens") does not count; "_" separates words, so
// that "auth_failed" and "token_expired" do.
bool errorMeansLoggedOut(const QString& message) {
    // The look-arounds stand in for \b, which counts "_" as part of a word: with \b, "auth_failed"
    // would not match. "Token expired" matches, while "author not found" does not, because a
    // letter follows "auth".
    static const QRegularExpression words(QStringLiteral("(?<![A-Za-z0-9])(auth|token|user not found)(?![A-Za-z0-9])"),
                                          QRegularExpression::CaseInsensitiveOption);
    return words.match(message).hasMatch();
}

// Turns a Task<bool> into the Task<> that the other fire-and-forget calls pass. The task is taken
// by value so that it lives in this coroutine's frame until it has finished.
QCoro::Task<> discardResult(QCoro::Task<bool> task) {
    co_await std::move(task);
}

// What a worker hands back for one large frame.
struct ParsedFrame {
    // For a text frame, no map and an empty error means that the text was read but held no object;
    // handleFrame then drops the frame without a log line. A non-empty error carries the text of
    // an exception caught on the worker.
    std::optional<QVariantMap> map;
    QString error;
    QString description;
};

// Freeing the tree of a large message costs about a third of parsing it. Once the streams have
// delivered it (their events were posted before this one), the last reference is usually the one
// handed over here, and a worker frees the tree instead of the event loop.
void releaseOffThread(QObject* context, std::optional<QVariantMap> map) {
    if (!map) return;
    QMetaObject::invokeMethod(
        context,
        [map = std::move(map)]() mutable {
            // The map is moved on, not copied, so the event loop's lambda keeps no reference to
            // the tree. Otherwise reset() on the worker would merely lower the count, and the loop
            // would still do the freeing.
            QThreadPool::globalInstance()->start([map = std::move(map)]() mutable { map.reset(); });
        },
        Qt::QueuedConnection);
}

// Runs on a worker thread, so it touches no service state and returns failures as text for the
// event loop to log. The description is made here as well, which spares the loop a walk through a
// large tree when dispatchMessage writes its log line.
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

// The counterpart for envelopes. A failed decode comes back as an empty map with the error text,
// which dispatchBinary takes as its cue to try the bytes as JSON.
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

// ---- Frames -------------------------------------------------------------------------------------

QCoro::Task<> WsService::handleFrame(WsFrame frame, int generation) {
    // Frames belong to the connection they arrived on. forceLogout raises _connectionGeneration,
    // so a frame carrying an older number is dropped. The same test is repeated after each wait
    // for a worker, since the connection may have been replaced meanwhile, and the QPointer is
    // tested first because the service itself may be gone.
    if (generation != _connectionGeneration) co_return;
    QPointer<WsService> self(this);
    if (frame.kind == WsFrame::Kind::text) {
        ++_textFramesReceived;
        appLog(QStringLiteral("[WS RECV] JSON text frame | ") + QString::number(frame.text.size()) +
               QStringLiteral("B | total=") + QString::number(_textFramesReceived));
        // Text is measured in UTF-16 units and binary frames in bytes. A size of exactly 10240 is
        // still parsed inline.
        if (frame.text.size() <= kInlineParseLimit) {
            try {
                if (auto map = parseJsonObject(frame.text)) dispatchMessage(*map, nullptr);
            } catch (...) {
                // Exceptions from the handlers land here as well, so a DispatchError for a field
                // of the wrong kind is logged and ends this one frame without leaving the
                // coroutine.
                appLog(QStringLiteral("WS JSON parse error: ") + currentExceptionText());
            }
            co_return;
        }
        ParsedFrame parsed = co_await QtConcurrent::run(parseTextFrame, std::move(frame.text));
        if (!self) co_return;
        if (generation != _connectionGeneration) {
            appLog(QStringLiteral("[WS RECV] dropped a parsed frame of a socket that is gone"));
            releaseOffThread(this, std::move(parsed.map));
            co_return;
        }
        if (!parsed.error.isEmpty()) {
            appLog(QStringLiteral("WS JSON parse error: ") + parsed.error);
            co_return;
        }
        if (!parsed.map) co_return;
        try {
            dispatchMessage(*parsed.map, &parsed.description);
        } catch (...) {
            appLog(QStringLiteral("WS JSON parse error: ") + currentExceptionText());
        }
        releaseOffThread(this, std::move(parsed.map));
        co_return;
    }

    ++_binaryFramesReceived;
    appLog(QStringLiteral("[WS RECV] PROTOBUF binary frame | ") + QString::number(frame.bytes.size()) +
           QStringLiteral("B | total=") + QString::number(_binaryFramesReceived));
    if (frame.bytes.size() <= kInlineParseLimit) {
        std::optional<QVariantMap> decoded;
        QString error;
        try {
            decoded = decodeEnvelope(frame.bytes);
        } catch (...) {
            error = currentExceptionText();
        }
        // With a null description, dispatchMessage makes its own for the log. No try is needed
        // around this call, because dispatchBinary catches what decoding and dispatching throw.
        dispatchBinary(frame.bytes, std::move(decoded), error, nullptr);
        co_return;
    }
    // Once protobuf framing is agreed the large sync replies come as envelopes: they go to the
    // worker for the same reason as large text frames.
    ParsedFrame parsed = co_await QtConcurrent::run(parseBinaryFrame, frame.bytes);
    if (!self) co_return;
    if (generation != _connectionGeneration) {
        appLog(QStringLiteral("[WS RECV] dropped a parsed frame of a socket that is gone"));
        releaseOffThread(this, std::move(parsed.map));
        co_return;
    }
    // The map is passed as a copy that shares its data, so this coroutine still holds a reference
    // to hand to the worker on the next line. The raw bytes go along for the JSON fallback, which
    // is why the worker was given a shared copy of them and they were not moved away.
    dispatchBinary(frame.bytes, parsed.map, parsed.error, parsed.map ? &parsed.description : nullptr);
    releaseOffThread(this, std::move(parsed.map));
}

void WsService::dispatchBinary(const QByteArray& bytes, std::optional<QVariantMap> decoded, const QString& decodeError,
                               const QString* description) {
    // Two failures lead to the JSON attempt: no decoded map, or an exception while the decoded map
    // was being dispatched. In the second case the handler's error replaces the empty decode error
    // in the log line. A successful dispatch returns at once, so the bytes are not read a second
    // time.
    QString error = decodeError;
    if (decoded) {
        try {
            dispatchMessage(*decoded, description);
            return;
        } catch (...) {
            error = currentExceptionText();
        }
    }
    appLog(QStringLiteral("[WS RECV] Protobuf decode failed, trying JSON fallback: ") + error);
    try {
        // Decoding is strict, so bytes that are not valid UTF-8 stop here and are not patched up
        // and handed to the JSON parser. Each failed step throws to reach the single catch below,
        // which ends the handling of the frame.
        const auto text = decodeUtf8Strict(bytes);
        if (!text) throw FrameDecodeError("bytes are no UTF-8 text");
        const auto map = parseJsonObject(*text);
        if (!map) throw FrameDecodeError("text is no JSON object");
        dispatchMessage(*map, nullptr);
    } catch (...) {
        appLog(QStringLiteral("[WS RECV] binary fallback also failed"));
    }
}

// ---- Dispatch -----------------------------------------------------------------------------------

void WsService::dispatch(const QVariantMap& message) {
    // Without a description the log text is computed on the spot. Exceptions pass through to the
    // caller, unlike on the paths that start in handleFrame.
    dispatchMessage(message, nullptr);
}

void WsService::dispatchMessage(const QVariantMap& message, const QString* description) {
    // Whatever arrives counts as a sign of life, even a message whose type turns out to be
    // unusable, because this runs before the type is looked at. The elements of a batch pass here
    // one by one, so the request tracker also sees answers that travel inside a batch.
    _lastActivityMs = Clock::instance().nowMs();
    _missedPongs = 0;
    _requestTracker.handleIncoming(message);

    const QVariant typeValue = message.value(QStringLiteral("type"));
    const bool typeIsText = typeValue.typeId() == QMetaType::QString;
    // For a type that is not text this string serves the log and the tap below. A numeric type 5
    // is logged as "5", and handleDefaultPath then throws for it because it tests the original
    // value.
    const QString type = typeIsText ? typeValue.toString()
                                    : (typeValue.isNull() ? QStringLiteral("null") : typeValue.toString());
    if (type != QLatin1String("pong")) {
        appLog(QStringLiteral("[WS 收到] type=") + type + QLatin1Char('\n') +
               (description ? *description : describePayload(message)));
    }
    // A plain substring test, made before the type is looked up. It reports "pull_log_cmd" once
    // although two of the words match, and it also reports "new_device_login", since "login"
    // contains "log".
    if (_hooks.pullLogWarn && (type.contains(QLatin1String("log")) || type.contains(QLatin1String("pull")) ||
                               type.contains(QLatin1String("debug")))) {
        _hooks.pullLogWarn(QStringLiteral("ws recv tap"),
                           QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("topKeys"), message.keys()}});
    }
    if (!typeIsText) {
        handleDefaultPath(typeValue, message);
        return;
    }

    const auto found = cases().constFind(type);
    if (found == cases().constEnd()) {
        handleDefaultPath(typeValue, message);
        return;
    }
    switch (*found) {
    case Case::batch: {
        const QVariant messages = message.value(QStringLiteral("messages"));
        if (messages.isNull()) return;
        if (messages.typeId() != QMetaType::QVariantList) throw DispatchError("\"messages\" is not a list");
        // Elements run in list order through the full dispatcher, so a batch inside a batch works
        // too. Elements that are not maps are passed over, while a DispatchError from one of them
        // leaves the loop and ends the whole batch.
        for (const QVariant& element : messages.toList()) {
            if (element.typeId() == QMetaType::QVariantMap) dispatchMessage(element.toMap(), nullptr);
        }
        return;
    }
    case Case::mediaKeysPush: {
        const QVariant data = message.value(QStringLiteral("data"));
        if (data.typeId() != QMetaType::QVariantMap) {
            appLog(QStringLiteral("[WS] media_keys_push without data payload"));
        } else if (!_hooks.acceptMediaKeys) {
            appLog(QStringLiteral("[WS] media_keys_push dropped: no media key service"));
        } else {
            fireAndForget(_hooks.acceptMediaKeys(data.toMap()), QStringLiteral("MediaKeyService.acceptPush"));
        }
        return;
    }
    case Case::pong:
        _missedPongs = 0;
        // The round trip is the time since the ping was noted: sent at 1000 and answered at 1045
        // gives 45 ms. Resetting the time means that a second pong without a new ping does not
        // produce another reading.
        if (_pingSentAt) {
            _rttNotifier.set(static_cast<int>(Clock::instance().nowMs() - *_pingSentAt));
            _pingSentAt.reset();
        }
        return;
    case Case::authSuccess:
        handleAuthSuccess(message);
        return;
    case Case::forceOffline:
        // The built-in text stands in when "message" is absent or null; an empty text from the
        // server is passed on as it is.
        fireAndForget(forceLogout(optionalText(message, QStringLiteral("message")).value_or(QStringLiteral("您的账号在其他设备上登录"))),
                      QStringLiteral("WsService.forceLogout"));
        return;
    case Case::authFailed:
        fireAndForget(forceLogout(optionalText(message, QStringLiteral("message")).value_or(QStringLiteral("登录已过期，请重新登录"))),
                      QStringLiteral("WsService.forceLogout"));
        return;
    case Case::forceUpdate: {
        const auto data = optionalMap(message, QStringLiteral("data"));
        const QString url = data ? optionalText(*data, QStringLiteral("updateUrl")).value_or(QString()) : QString();
        const QString text = optionalText(message, QStringLiteral("message")).value_or(QStringLiteral("请更新客户端"));
        // The reason is one text with three fields, which listeners of forceLogoutStream receive
        // whole. Without a URL it reads "force_update||" followed by the text. The free text comes
        // last, so a "|" inside it does not shift the first two fields.
        fireAndForget(forceLogout(QStringLiteral("force_update|") + url + QLatin1Char('|') + text),
                      QStringLiteral("WsService.forceLogout"));
        return;
    }
    case Case::error:
        handleServerError(message);
        return;
    case Case::newDeviceLogin:
        if (auto data = optionalMap(message, QStringLiteral("data"))) emit newDeviceLoginStream(*data);
        return;
    case Case::friendAccepted:
        handleFriendAccepted(message);
        return;
    case Case::friendDeleted:
        handleFriendDeleted(message);
        return;
    case Case::friendRequest:
        // Listeners reload on the event itself; a request without data still announces one.
        emit friendEventStream(optionalMap(message, QStringLiteral("data")).value_or(QVariantMap()));
        return;
    case Case::momentDeleted: {
        const auto data = optionalMap(message, QStringLiteral("data"));
        if (!data) return;
        if (auto id = optionalText(*data, QStringLiteral("momentId"))) emit momentDeletedStream(*id);
        return;
    }
    case Case::call:
        // The whole message goes out and not just its data, because ten types share this stream
        // and listeners can tell them apart by "type".
        emit callEventStream(message);
        return;
    case Case::typing:
        if (auto data = optionalMap(message, QStringLiteral("data"))) emit typingStream(*data);
        return;
    case Case::presence:
        if (auto data = optionalMap(message, QStringLiteral("data"))) emit presenceStream(*data);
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
        // The profile is taken over first; then the message continues on the default path, which
        // persists it and routes it to userInfoStream.
        handleUserInfo(message);
        handleDefaultPath(typeValue, message);
        return;
    case Case::messageDeleteSuccess: {
        const auto id = optionalText(message, QStringLiteral("messageId"));
        if (!id) return;
        // The store write is started but not awaited, so listeners of the event below may run
        // before the row is marked. The event therefore carries the message id, and they need not
        // find the change in the store.
        fireAndForget(store().markDeleted(*id), QStringLiteral("LocalDatabase.markDeleted"));
        emitSyncEvent(QVariantMap{{QStringLiteral("type"), QStringLiteral("message_deleted_local")},
                                  {QStringLiteral("data"), QVariantMap{{QStringLiteral("messageId"), *id}}}});
        return;
    }
    }
}

void WsService::handleAuthSuccess(const QVariantMap& message) {
    const QVariant negotiated = message.value(QStringLiteral("negotiatedProtocol"));
    // Set even when the message names no node, so that the id from an earlier connection does not
    // linger.
    _nodeIdNotifier.set(optionalText(message, QStringLiteral("nodeId")));
    stopAuthTimer();
    // Only the exact text "protobuf" selects binary frames. A missing value, another kind or other
    // spelling falls back to JSON, so a protocol agreed on an earlier connection is not carried
    // over.
    if (negotiated.typeId() == QMetaType::QString && negotiated.toString() == QLatin1String("protobuf")) {
        _protocol = WsProtocol::protobuf;
        appLog(QStringLiteral("[WS PROTO] ✅ 协议协商成功: PROTOBUF | 后续消息将使用二进制帧"));
    } else {
        _protocol = WsProtocol::json;
        appLog(QStringLiteral("[WS PROTO] ⚠️ 协议协商结果: JSON | negotiatedProtocol=") +
               (negotiated.isNull() ? QStringLiteral("null") : negotiated.toString()));
    }
    _textFramesReceived = 0;
    _binaryFramesReceived = 0;

    const QVariant serverTime = message.value(QStringLiteral("serverTime"));
    if (isNumber(serverTime)) {
        // The try keeps an unusable server time from ending the whole handler: without it, a
        // number out of range would leave onAuthenticated() and the flushes below unrun. Zero and
        // negative times are ignored.
        try {
            const qint64 ms = requireInteger(serverTime, QStringLiteral("serverTime"));
            if (ms > 0) ClockSync::instance().update(ms);
        } catch (...) {
            appLog(QStringLiteral("[WS] ClockSync update failed: ") + currentExceptionText());
        }
    }
    if (_hooks.logSessionHeader) {
        fireAndForget(_hooks.logSessionHeader(QVariantMap{{QStringLiteral("phase"), QStringLiteral("auth_success")}}),
                      QStringLiteral("ImLogger.logSessionHeader"));
    }
    // Sets isAuthenticated and resets the back-off before its first wait, so both hold below.
    fireAndForget(onAuthenticated(), QStringLiteral("WsService.onAuthenticated"));
    clearBackgroundPaging();
    // These flushes rely on the link already counting as authenticated, so they must stay below
    // the start of onAuthenticated(). They do not wait for the catch-up, whose sequence runs from
    // a later turn of the event loop.
    flushAuthPendingQueue();
    flushAcks();
    _readPointBatcher.flushAll();
}

void WsService::handleServerError(const QVariantMap& message) {
    const QString text = optionalText(message, QStringLiteral("message")).value_or(QStringLiteral("Unknown error"));
    appLog(QStringLiteral("[WS] Server returned error: ") + text);
    // "Token expired" leads to a logout, "Unknown error" does not. forceLogout runs up to its
    // first wait within this call, so in the logout case the link is already torn down when the
    // error event goes out. The pending signal is released either way, so nobody is left waiting
    // for a list that the server refused.
    if (errorMeansLoggedOut(text)) fireAndForget(forceLogout(text), QStringLiteral("WsService.forceLogout"));
    emitSyncEvent(message);
    releasePendingAuthSuccess();
}

void WsService::handleFriendAccepted(const QVariantMap& message) {
    fireAndForget(refreshFriendsThenNotify(), QStringLiteral("FriendApi.refreshFriendList"));
    // Sent without waiting for the friend list started above; the end of that refresh is announced
    // separately through notifyFriendListChanged. Listeners of this event cannot count on the new
    // friend being in the list yet.
    emit friendEventStream(optionalMap(message, QStringLiteral("data")).value_or(QVariantMap()));
    if (_isAuthenticated) requestRecentConversations();
    Timer::singleShot(1500, this, [this] { refreshAfterFriendAccepted(); });
}

void WsService::handleFriendDeleted(const QVariantMap& message) {
    if (const auto data = optionalMap(message, QStringLiteral("data"))) {
        std::optional<QString> friendId = optionalText(*data, QStringLiteral("friendId"));
        // "userId" is consulted when "friendId" is absent or null. If neither is there, no friend
        // is deleted, but the conversation is still cleared when its id is given, and the friend
        // list is refreshed in the end.
        if (!friendId) friendId = optionalText(*data, QStringLiteral("userId"));
        if (friendId) fireAndForget(store().deleteFriends(QStringList{*friendId}), QStringLiteral("LocalDatabase.deleteFriends"));
        const auto conversationId = optionalText(*data, QStringLiteral("conversationId"));
        if (conversationId && !conversationId->isEmpty()) {
            fireAndForget(store().deleteMessagesOfConversation(*conversationId),
                          QStringLiteral("LocalDatabase.deleteMessagesOfConversation"));
            fireAndForget(store().deleteConversation(*conversationId), QStringLiteral("LocalDatabase.deleteConversation"));
        }
    }
    fireAndForget(refreshFriendsThenNotify(), QStringLiteral("FriendApi.refreshFriendList"));
}

// Notifies even when the refresh failed or no hook is set, so listeners waiting for the change are
// not left hanging. The service may be destroyed during the wait, hence the QPointer tests before
// its members are used again, in the catch block as well.
QCoro::Task<> WsService::refreshFriendsThenNotify() {
    QPointer<WsService> self(this);
    if (_hooks.refreshFriendList) {
        try {
            co_await _hooks.refreshFriendList();
        } catch (...) {
            if (self) appLog(QStringLiteral("[WS] friend list refresh failed: ") + currentExceptionText());
        }
    }
    if (self) self->notifyFriendListChanged();
}

void WsService::handleMeetingEnded(const QVariantMap& message) {
    const auto data = optionalMap(message, QStringLiteral("data"));
    if (!data) return;
    const auto meetingId = optionalText(*data, QStringLiteral("meetingId"));
    if (!meetingId) return;
    // Recorded before the hooks are consulted, so the ended state is kept even when the user is in
    // another meeting or in none. The comparison below is between texts: an id sent as the number
    // 42 has become "42" through optionalText.
    MeetingStatusNotifier::instance().markEnded(*meetingId);
    if (!_hooks.currentMeetingId) return;
    const auto current = _hooks.currentMeetingId();
    if (current && *current == *meetingId) {
        appLog(QStringLiteral("[WS] meeting_ended: user is in this meeting, force leaving"));
        if (_hooks.forceLeaveMeeting) fireAndForget(_hooks.forceLeaveMeeting(), QStringLiteral("MeetingFloating.forceLeave"));
    }
}

void WsService::handleEndedMeetingsSync(const QVariantMap& message) {
    const auto data = optionalMap(message, QStringLiteral("data"));
    const QVariant list = data ? data->value(QStringLiteral("meetingIds")) : QVariant();
    // Missing data, a missing list and a null list all mean that there is nothing to mark. An
    // empty list ends a few lines below, before the notifier is called.
    if (list.isNull()) return;
    if (list.typeId() != QMetaType::QVariantList) throw DispatchError("\"meetingIds\" is not a list");
    QStringList ids;
    for (const QVariant& id : list.toList()) ids.append(id.toString());
    if (ids.isEmpty()) return;
    MeetingStatusNotifier::instance().markAllEnded(ids);
    appLog(QStringLiteral("[WS] ended_meetings_sync: %1 meetings marked ended").arg(ids.size()));
}

void WsService::handlePullLogCommand(const QVariantMap& message) {
    // Failures are caught here and not left to the frame's handler, so that they reach the
    // pullLogError hook. For a command from a binary frame this also keeps an exception from
    // setting off the JSON fallback in dispatchBinary.
    try {
        const QVariant inner = message.value(QStringLiteral("data"));
        const bool usedInner = inner.typeId() == QMetaType::QVariantMap;
        // The command may be nested under "data" or spread over the message itself. If "data" is
        // not a map the whole message is taken as the command, and usedInner in the log tells
        // which form arrived.
        const QVariantMap command = usedInner ? inner.toMap() : message;
        const bool ready = static_cast<bool>(_hooks.handlePullLogCommand);
        if (_hooks.pullLogInfo) {
            _hooks.pullLogInfo(QStringLiteral("ws dispatch"), QVariantMap{{QStringLiteral("execReady"), ready},
                                                                        {QStringLiteral("usedInner"), usedInner},
                                                                        {QStringLiteral("topKeys"), message.keys()},
                                                                        {QStringLiteral("cmdKeys"), command.keys()}});
        }
        if (!ready) {
            if (_hooks.pullLogError) {
                _hooks.pullLogError(QStringLiteral("executor not initialized"),
                                    QVariantMap{{QStringLiteral("requestId"), command.value(QStringLiteral("requestId"))}});
            }
            appLog(QStringLiteral("[WS] pull_log_cmd received but executor not initialized"));
            return;
        }
        fireAndForget(_hooks.handlePullLogCommand(command), QStringLiteral("PullLogExecutor.handleCommand"));
    } catch (...) {
        const QString error = currentExceptionText();
        appLog(QStringLiteral("[WS] pull_log_cmd dispatch failed: ") + error);
        if (_hooks.pullLogError) _hooks.pullLogError(QStringLiteral("ws dispatch failed"), QVariantMap{{QStringLiteral("err"), error}});
    }
}

void WsService::handleUserInfo(const QVariantMap& message) {
    const auto data = optionalMap(message, QStringLiteral("data"));
    if (!data) return;
    // The profile is published even when it has no usable id; the checks below concern just the
    // stored "userId".
    _currentUserNotifier.set(*data);
    const auto id = optionalText(*data, QStringLiteral("id"));
    if (!id || id->isEmpty()) return;
    const auto stored = Preferences::instance().getString(QStringLiteral("userId"));
    // A user id that is already stored is left alone, so this merely fills a gap. forceLogout
    // removes the key, after which the next profile can set it again.
    if (stored && !stored->isEmpty()) return;
    fireAndForget(discardResult(Preferences::instance().setString(QStringLiteral("userId"), *id)),
                  QStringLiteral("Preferences.setString"));
    appLog(QStringLiteral("[WS] Wrote userId=") + *id + QStringLiteral(" to the preference store"));
}

void WsService::handleDefaultPath(const QVariant& typeValue, const QVariantMap& message) {
    // Messages with a missing or non-text type are sent here by dispatchMessage to fail in one
    // place. For the rest the order is fixed: persistEvent first, then gap and send bookkeeping,
    // then routing to the listeners.
    if (typeValue.typeId() != QMetaType::QString) throw DispatchError("message has no type");
    const QString type = typeValue.toString();
    if (type == QLatin1String("sync_response")) {
        const QVariant id = message.value(QStringLiteral("conversationId"));
        if (id.typeId() == QMetaType::QString) onPacedSyncAnswered(id.toString());
    }
    persistEvent(type, message);

    if (type == QLatin1String("new_message")) {
        if (const auto data = optionalMap(message, QStringLiteral("data"))) {
            const QVariant seqId = data->value(QStringLiteral("seqId"));
            const QVariant conversationId = data->value(QStringLiteral("conversationId"));
            // If either value is missing the gap check is skipped, yet the message is still
            // persisted and routed. The test also makes the dereference of optionalText below
            // valid, as that returns nullopt for null alone and throws for kinds it cannot read.
            if (!seqId.isNull() && !conversationId.isNull()) {
                const qint64 seq = requireInteger(seqId, QStringLiteral("seqId"));
                const QString conversation = *optionalText(*data, QStringLiteral("conversationId"));
                const GapCheckResult gap = _gapDetector.check(conversation, seq);
                if (gap.hasGap) {
                    // Both ends of the gap are inclusive: from 5 to 7 is logged as size 3. The
                    // message that revealed the gap is not held back until the missing ones
                    // arrive; it goes on to routing like any other.
                    appLog(QStringLiteral("[GapDetect] gap in %1: missing %2-%3 (size=%4)")
                               .arg(conversation)
                               .arg(gap.from)
                               .arg(gap.to)
                               .arg(gap.to - gap.from + 1));
                    requestGapSync(conversation, gap.from, gap.to);
                }
                // The acknowledgement is queued by the store writer once the row is committed.
            }
        }
    } else if (type == QLatin1String("message_sent_ack")) {
        if (const auto data = optionalMap(message, QStringLiteral("data"))) {
            if (const auto id = optionalText(*data, QStringLiteral("clientMessageId"))) {
                // An acknowledgement clears both records of the send, the one in memory and the
                // pending row in the store. If the row stayed, the message would still look
                // unacknowledged to the resend after the next authentication.
                _inFlight.remove(*id);
                fireAndForget(store().deletePendingMessage(*id), QStringLiteral("LocalDatabase.deletePendingMessage"));
            }
        }
    } else if (type == QLatin1String("message_send_failed")) {
        if (const auto data = optionalMap(message, QStringLiteral("data"))) {
            if (const auto id = optionalText(*data, QStringLiteral("clientMessageId"))) {
                // A failed send also leaves the in-flight set, but its pending row is kept and
                // gets a new status, whereas an acknowledged one is deleted.
                _inFlight.remove(*id);
                fireAndForget(store().updatePendingSendStatus(*id, 1), QStringLiteral("LocalDatabase.updatePendingSendStatus"));
            }
        }
    }

    // eventStream receives what no topic stream took, so a listener there does not see a message
    // twice.
    if (!routeEvent(type, message)) emit eventStream(message);
}

// ---- Forced logout ------------------------------------------------------------------------------

QCoro::Task<> WsService::forceLogout(QString reason) {
    // The reason is taken by value because this coroutine outlives the caller's text: it is needed
    // again after the waits below.
    appLog(QStringLiteral("Force logout: ") + reason);
    if (_hooks.dropApiToken) _hooks.dropApiToken();
    _manualClose = true;
    // Makes frames of the old socket stale, including large ones still being parsed on a worker;
    // handleFrame drops them when they come back. This and the rest of the teardown happen before
    // the first wait, so no other event runs in between and finds the link half closed.
    ++_connectionGeneration;
    cancelReconnectTimer();
    stopHeartbeat();
    stopAuthTimer();
    _isAuthenticated = false;
    _protocol = WsProtocol::json;
    detachChannel(true);
    clearLinkValues(true);

    QPointer<WsService> self(this);
    try {
        // The stored session is cleared before forceLogoutStream fires, so that listeners do not
        // start from the old token. An exception here is logged and the signal is still sent,
        // since the link is already down by then.
        co_await Preferences::instance().remove(QStringLiteral("token"));
        co_await Preferences::instance().remove(QStringLiteral("userId"));
        co_await SecureStorage::instance().clearSession();
    } catch (...) {
        appLog(QStringLiteral("[WS] clearing the stored session failed: ") + currentExceptionText());
    }
    if (!self) co_return;
    emit forceLogoutStream(reason);
}

void WsService::releasePendingAuthSuccess() {
    if (!_authSuccessPending) return;
    // Cleared before the signal is sent, so that a slot which leads back here does not fire it a
    // second time.
    _authSuccessPending = false;
    emit authSuccessStream();
    printHook(QStringLiteral("[WS] Released pending authSuccess signal due to server error"));
}

// ---- Routing ------------------------------------------------------------------------------------

bool WsService::routeEvent(const QString& type, const QVariantMap& message) {
    // Returns true once a stream has taken the message, which keeps it off eventStream. The first
    // match wins, so the order of the tests decides where a type goes if it fits more than one of
    // them.
    if (messageFamily().contains(type)) {
        emitSyncEvent(message);
        return true;
    }
    if (type.startsWith(QLatin1String("group_")) || type.startsWith(QLatin1String("create_group_")) ||
        type.startsWith(QLatin1String("join_requests_")) || groupFamilyExact().contains(type)) {
        // The store update is started before listeners hear of the response, but it is not
        // awaited, so they should read the settings from the message and not from the conversation
        // row.
        if (type == QLatin1String("group_members_response")) applyGroupMemberSettings(message);
        emit groupEventStream(message);
        return true;
    }
    if (type.startsWith(QLatin1String("wallet_"))) {
        emit walletEventStream(message);
        return true;
    }
    if (sessionTypes().contains(type)) {
        emit sessionEventStream(message);
        return true;
    }
    // These two have a stream of their own, unlike "message_pinned" and "message_unpinned", which
    // were already taken by the group branch above.
    if (type == QLatin1String("pin_message_success") || type == QLatin1String("unpin_message_success")) {
        emit pinEventStream(message);
        return true;
    }
    if (type == QLatin1String("userInfo_response") || type == QLatin1String("userInfo")) {
        emit userInfoStream(message);
        return true;
    }
    if (type == QLatin1String("profile_updated")) {
        emitSyncEvent(message);
        return true;
    }
    return false;
}

void WsService::applyGroupMemberSettings(const QVariantMap& message) {
    const QString conversationId = optionalText(message, QStringLiteral("conversationId")).value_or(QString());
    if (conversationId.isEmpty()) return;
    // Only a real boolean true counts. The number 1, the text "true" and null are stored as 0.
    auto exactlyTrue = [](const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool(); };
    QVariantMap columns;
    // Only keys that are present become columns, so a response without "muteAll" leaves the stored
    // mute_all as it was. With {"muteAll": true} alone, the update holds mute_all = 1 and does not
    // touch block_links.
    if (message.contains(QStringLiteral("muteAll")))
        columns.insert(QStringLiteral("mute_all"), exactlyTrue(message.value(QStringLiteral("muteAll"))) ? 1 : 0);
    if (message.contains(QStringLiteral("blockLinks")))
        columns.insert(QStringLiteral("block_links"), exactlyTrue(message.value(QStringLiteral("blockLinks"))) ? 1 : 0);
    if (columns.isEmpty()) return;
    fireAndForget(store().updateConversation(conversationId, columns), QStringLiteral("LocalDatabase.updateConversation"));
}

}  // namespace vontu
