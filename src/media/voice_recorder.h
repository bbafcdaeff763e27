#pragma once

#include "platform/async.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace vontu {

// Where the recorder captures from: an FFmpeg input format and the input's name ("pulse" and
// "default", "alsa" and "default", or "wav" and a file for tests).
struct VoiceCaptureInput {
    QString format;
    QString name;
};

// Records a voice message: FFmpeg captures from the capture input (the preference
// "voiceCaptureFormat" / "voiceCaptureInput" when set, else PulseAudio's default source with ALSA's
// default as the fallback), resamples to mono and encodes AAC-LC into an .m4a file, all on a
// thread of its own. A stop waits for a start that is still under way, then ends the file and
// answers its path (none when nothing was recorded).
class VoiceRecorder final : public QObject {
    Q_OBJECT
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kBitRate = 64000;

    explicit VoiceRecorder(QObject* parent = nullptr);
    ~VoiceRecorder() override;

    // The input in force: the preferences' setting, or PulseAudio's default source.
    static QList<VoiceCaptureInput> captureInputs();

    // Opens the input and starts writing outputPath; false when no input opened.
    QCoro::Task<bool> start(QString outputPath);
    QCoro::Task<std::optional<QString>> stop();
    bool isRecording() const { return _recording; }

private:
    struct Session;
    void finishThread();

    std::shared_ptr<Session> _session;
    std::thread _thread;
    std::optional<Completion<bool>> _started;
    bool _recording = false;
    QString _path;
};

}  // namespace vontu
