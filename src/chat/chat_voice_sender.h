#pragma once

#include "platform/async.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace vontu {

class ChatController;
class Timer;
class VoiceRecorder;

// The recording state of one chat page and the voice send: the recorder, the recording and
// cancelled flags, the whole seconds of the one-second tick, the start time and a start still
// under way. Owned by the controller (its voiceRecorder slot) and released with it; a send that
// has begun holds its own values and completes after the page closed.
class ChatVoiceSender final : public QObject {
    Q_OBJECT
public:
    explicit ChatVoiceSender(ChatController& controller);
    ~ChatVoiceSender() override;

    static ChatVoiceSender& of(ChatController& controller);
    static ChatVoiceSender* existing(const ChatController& controller);

    QCoro::Task<> startRecording();
    QCoro::Task<> stopRecording();
    void setCancelled() { _cancelled = true; }
    bool isRecording() const { return _recording; }
    int seconds() const { return _seconds; }

    // Uploads the file plainly (category "audio") and sends it as a voice message of that length,
    // shown and stored as a pending message with its local path first.
    static QCoro::Task<> uploadAndSendVoice(ChatController& controller, QString filePath, int duration);

private:
    ChatController& _controller;
    VoiceRecorder* _recorder = nullptr;
    bool _recording = false;
    bool _cancelled = false;
    int _seconds = 0;
    std::optional<qint64> _startedAtMs;
    std::optional<Completion<>> _pendingStart;
    QPointer<Timer> _tick;
};

}  // namespace vontu
