#pragma once

#include "media/media_player.h"
#include "media/voice_player.h"

#include <memory>

namespace vontu {

// The voice player's audio output over the program's media player, with video decoding off.
// Every location passes the address gate first: a local file plays only when it is one of the
// program's own files (the voice cache, the decrypted media), an address only over http(s).
// stop() drops the player, so nothing of the last file stays loaded; the next load makes a new one.
class MediaPlayerVoiceOutput final : public VoiceAudioOutput {
    Q_OBJECT
public:
    // options.noVideo is always set; tests add noAudio.
    explicit MediaPlayerVoiceOutput(MediaPlayer::Options options = {});
    ~MediaPlayerVoiceOutput() override;

    QCoro::Task<QString> load(QString location, bool isLocalFile) override;
    QCoro::Task<> play() override;
    void pause() override;
    QCoro::Task<> stop() override;
    void seek(qint64 positionMs) override;
    bool isPlaying() const override;
    std::optional<qint64> durationMs() const override;

private:
    MediaPlayer::Options _options;
    std::unique_ptr<MediaPlayer> _player;
    bool _playRequested = false;
    bool _ended = false;
};

}  // namespace vontu
