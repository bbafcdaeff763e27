// Voice messages: hold-to-talk recording with its one-second tick, the stop that works out the
// length and sends, and the upload and send of the recorded file.
#include "chat/chat_voice_sender.h"

#include "chat/chat_controller.h"
#include "chat/chat_send_context.h"
#include "chat/pending_seq_id.h"

#include "diagnostics/print_hook.h"
#include "media/direct_upload_service.h"
#include "media/upload_bridge.h"
#include "media/voice_recorder.h"
#include "platform/clock.h"
#include "platform/standard_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>

namespace vontu {

namespace {

constexpr int kVoiceTickMs = 1000;

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The address is the local path for the pending row and the uploaded one for the outgoing message.
// Both share this shape, for example {"duration":3,"url":"/tmp/voice_5.m4a"}.
QString voiceContent(const QString& url, int duration) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("duration"), duration}}).toJson(QJsonDocument::Compact));
}

}  // namespace

ChatVoiceSender::ChatVoiceSender(ChatController& controller) : _controller(controller) {}

ChatVoiceSender::~ChatVoiceSender() = default;

// Only looks and creates nothing: an empty slot gives null, so callers must test the result.
ChatVoiceSender* ChatVoiceSender::existing(const ChatController& controller) {
    return qobject_cast<ChatVoiceSender*>(controller.voiceRecorder.get());
}

// Creates the sender on first use. The reference is taken before the move, because the local
// pointer is null afterwards while the object lives on in the controller's slot.
ChatVoiceSender& ChatVoiceSender::of(ChatController& controller) {
    if (auto* sender = existing(controller)) return *sender;
    auto sender = std::make_unique<ChatVoiceSender>(controller);
    ChatVoiceSender& ref = *sender;
    controller.voiceRecorder = std::move(sender);
    return ref;
}

QCoro::Task<> ChatVoiceSender::startRecording() {
    // One start at a time: a call during a recording or during a start still under way does
    // nothing, which keeps a single recorder and a single tick.
    if (_recording || _pendingStart || _controller.isDisposed()) co_return;
    QPointer<ChatVoiceSender> self(this);
    // The local handle outlives the member, so waiters can still be woken when this object is
    // destroyed during the await.
    Completion<> started;
    _pendingStart = started;
    // Cleared before the await, not after it: a cancel that arrives while the recorder is starting
    // must survive until the stop reads it.
    _cancelled = false;
    _seconds = 0;
    // Made once and reused by later recordings; as a child of this object it is deleted with it.
    if (!_recorder) _recorder = new VoiceRecorder(this);
    Clock& clock = _controller.clock();
    const QString path = StandardFolders::temporary() + QStringLiteral("/voice_") + QString::number(clock.nowMs()) +
                         QStringLiteral(".m4a");
    printHook(QStringLiteral("[VOICE] startRecording path=") + path);
    const bool ok = co_await _recorder->start(path);
    // A stop waiting for this start resumes inside complete(): the state it reads is settled first.
    if (!self) {
        started.complete();
        co_return;
    }
    _pendingStart.reset();
    // The recording flag is still false here, so a stop that waited for this start takes its skip
    // branch and sends nothing.
    if (!ok) {
        printHook(QStringLiteral("[VOICE] startRecording failed"));
        _controller.notifyListeners();
        started.complete();
        co_return;
    }
    _recording = true;
    // Taken after the recorder has started, so the time spent opening it does not count towards
    // the message's length.
    _startedAtMs = clock.nowMs();
    _tick = new Timer(clock, this);
    QObject::connect(_tick, &Timer::timeout, this, [this] {
        // These ticks serve the display; the length that is sent comes from the start time, with
        // the ticks as fallback.
        ++_seconds;
        _controller.notifyListeners();
    });
    _tick->start(kVoiceTickMs);
    _controller.notifyListeners();
    started.complete();
}

// Runs in three stages: wait for a start under way, stop the recorder, then send or discard the
// file. The object may disappear at each await, so the guards are checked before members are
// touched again.
QCoro::Task<> ChatVoiceSender::stopRecording() {
    QPointer<ChatVoiceSender> self(this);
    QPointer<ChatController> page(&_controller);
    printHook(QStringLiteral("[VOICE] stopRecording called, isRecording=%1, recordingCancelled=%2, seconds=%3")
                  .arg(boolText(_recording), boolText(_cancelled))
                  .arg(_seconds));
    // A short press can end before the recorder has started. Without this wait the stop would find
    // nothing to stop, and the recording would begin after the release and run on.
    if (_pendingStart) {
        printHook(QStringLiteral("[VOICE] waiting for startRecording to complete..."));
        // Copied first, because startRecording resets the member before it completes the handle.
        const Completion<> pending = *_pendingStart;
        co_await pending;
        if (!self) co_return;
        printHook(QStringLiteral("[VOICE] startRecording completed, isRecording=") + boolText(_recording));
    }
    _pendingStart.reset();
    // Ends the tick at once, so the seconds stand still while the recorder finishes. Deleting null
    // is harmless, and the QPointer clears itself.
    delete _tick.data();
    if (!_recording) {
        printHook(QStringLiteral("[VOICE] stopRecording SKIP — isRecording=false"));
        // A cancel that met no recording is used up here.
        _cancelled = false;
        co_return;
    }
    // Stopped before the await below, so a second stop meanwhile only logs.
    _recording = false;
    const std::optional<QString> path = co_await _recorder->stop();
    if (!self || !page) co_return;
    printHook(QStringLiteral("[VOICE] recorder.stop() path=") + path.value_or(QStringLiteral("null")));
    // The audio session of this desktop has nothing to hand back to playback.
    const qint64 now = _controller.clock().nowMs();
    // Whole seconds, rounded down: 3900 ms gives 3, and 400 ms gives 0, which the minimum below
    // raises to 1.
    const int length = _startedAtMs ? int((now - *_startedAtMs) / 1000) : _seconds;
    // Kept in a local because the members are reset before listeners are notified; they then see
    // an idle sender while the upload has yet to begin.
    const bool wasCancelled = _cancelled;
    _cancelled = false;
    _seconds = 0;
    _startedAtMs.reset();
    _controller.notifyListeners();
    const int duration = std::max(1, length);
    printHook(QStringLiteral("[VOICE] stopRecording — wasCancelled=%1, path=%2, realSeconds=%3, seconds=%4")
                  .arg(boolText(wasCancelled), path.value_or(QStringLiteral("null")))
                  .arg(length)
                  .arg(duration));
    if (!wasCancelled && path) {
        // The callee is static and gets its values as arguments, so this object may be destroyed
        // while the upload runs.
        co_await uploadAndSendVoice(_controller, *path, duration);
    } else {
        printHook(QStringLiteral("[VOICE] stopRecording SKIP send — cancelled=%1, nullPath=%2")
                      .arg(boolText(wasCancelled), boolText(!path)));
        // A discarded recording is deleted; one that is sent keeps its file, since the pending
        // message names its path.
        if (path) QFile::remove(*path);
    }
}

// The path is taken by value so that the coroutine keeps its own copy. The controller reference is
// used only before the first await; after it, everything goes through the context, which notices a
// closed page.
QCoro::Task<> ChatVoiceSender::uploadAndSendVoice(ChatController& controller, QString filePath, int duration) {
    const MediaSendContext ctx(controller);
    printHook(QStringLiteral("[VOICE] _uploadAndSendVoice called, convId=%1, filePath=%2, duration=%3")
                  .arg(ctx.conversationId.isEmpty() ? QStringLiteral("null") : ctx.conversationId, filePath)
                  .arg(duration));
    // The context turns a missing conversation into an empty string, so this test covers both
    // cases.
    if (ctx.conversationId.isEmpty()) {
        printHook(QStringLiteral("[VOICE] _uploadAndSendVoice SKIP — convId is null"));
        co_return;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString local = voiceContent(filePath, duration);
    const QVariantMap row{{QStringLiteral("id"), id},
                          {QStringLiteral("clientMessageId"), id},
                          {QStringLiteral("text"), local},
                          {QStringLiteral("contentType"), 2},
                          {QStringLiteral("senderId"), ctx.userId},
                          {QStringLiteral("isMe"), true},
                          {QStringLiteral("seqId"), kPendingSeqId},
                          {QStringLiteral("createdAt"), ctx.clock->nowMs()},
                          {QStringLiteral("failedAtMaxSeqId"), ctx.failedAtMaxSeqId},
                          {QStringLiteral("uploadProgress"), 0.0},
                          {QStringLiteral("time"), QStringLiteral("上传中...")}};
    controller.mergeMessages({row});
    controller.notifyChanged();
    // Stored before the upload, so that a failed upload leaves a failed message with its
    // recording rather than a row that vanishes with the page.
    if (ctx.store) {
        fireAndForget(ctx.store->savePendingMessage(id, ctx.conversationId, local, 2, local, ctx.userId),
                      QStringLiteral("[VOICE] savePendingMessage"));
    }
    const QFileInfo info(filePath);
    UploadBridge::maybeStart(info.fileName(), info.size(), QStringLiteral("uploading"));
    try {
        // The callback holds copies of the context and the id, since it can fire after the page
        // has closed; each call checks that before touching the controller.
        const DirectUploadService::Progress onProgress = [ctx, id](double fraction) {
            if (ctx.pageOpen()) ctx.controller->updateUploadProgress(id, fraction);
        };
        QCoro::Task<DirectUploadResult> uploading =
            DirectUploadService::instance().uploadFile(QStringLiteral("audio"), filePath, {}, onProgress);
        const DirectUploadResult uploaded = co_await std::move(uploading);
        // Success without an address counts as failure, because the message would have nothing to
        // point to.
        if (!uploaded.success || uploaded.fileUrl.isEmpty()) {
            printHook(QStringLiteral("[VOICE] _uploadAndSendVoice FAILED — error=") + uploaded.error.value_or(QStringLiteral("null")));
            ctx.markFailed(id);
        } else {
            const QString content = voiceContent(uploaded.fileUrl, duration);
            printHook(QStringLiteral("[VOICE] sendChatMessage contentType=2, content=") + content);
            // Sent under the pending row's id, now with the uploaded address in place of the local
            // path.
            ctx.sendUploaded(id, content, 2);
        }
    } catch (...) {
        printHook(QStringLiteral("[VOICE] _uploadAndSendVoice ERROR: ") + currentExceptionText());
        // Also reached when the send itself throws. With the controller gone, the failure is
        // written to the store instead.
        ctx.markFailed(id);
    }
    // Runs after success and failure alike, so no progress entry stays behind for a finished
    // upload.
    ctx.forgetThrottle(id);
}

QCoro::Task<> ChatController::startRecording() {
    co_await ChatVoiceSender::of(*this).startRecording();
}

QCoro::Task<> ChatController::stopRecording() {
    // Uses the lookup that does not create, so a stop without any earlier recording leaves the
    // slot empty.
    if (auto* sender = ChatVoiceSender::existing(*this)) {
        co_await sender->stopRecording();
    } else {
        printHook(QStringLiteral("[VOICE] stopRecording SKIP — isRecording=false"));
    }
}

QCoro::Task<> ChatController::cancelVoiceRecording() {
    // The flag must be set before the stop, which reads it to choose between sending and deleting
    // the file.
    if (auto* sender = ChatVoiceSender::existing(*this)) sender->setCancelled();
    co_await stopRecording();
}

bool ChatController::isRecording() const {
    const auto* sender = ChatVoiceSender::existing(*this);
    return sender && sender->isRecording();
}

// Counts completed ticks: 0 during the first second, and 0 again once a stop has finished.
int ChatController::recordingSeconds() const {
    const auto* sender = ChatVoiceSender::existing(*this);
    return sender ? sender->seconds() : 0;
}

}  // namespace vontu
