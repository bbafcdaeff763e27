#include "media/voice_audio_output.h"

#include <QPointer>

namespace vontu {

MediaPlayerVoiceOutput::MediaPlayerVoiceOutput(MediaPlayer::Options options) : _options(std::move(options)) {
    _options.noVideo = true;
}

MediaPlayerVoiceOutput::~MediaPlayerVoiceOutput() = default;

QCoro::Task<QString> MediaPlayerVoiceOutput::load(QString location, bool isLocalFile) {
    const std::optional<MediaSource> source = checkedMediaSource(location);
    // A caller that meant a local file never gets a network source in its place, nor the reverse.
    if (!source || source->isNetwork() == isLocalFile) co_return QStringLiteral("source refused: ") + location;
    _playRequested = false;
    _ended = false;
    _player = std::make_unique<MediaPlayer>(_options);
    MediaPlayer* player = _player.get();
    // After the end the library still reports where it stopped; the voice is back at its start by
    // then, so those reports are dropped until it plays again.
    connect(player, &MediaPlayer::positionChanged, this, [this](qint64 positionUs) {
        if (!_ended) emit positionChanged(positionUs / 1000);
    });
    connect(player, &MediaPlayer::completedChanged, this, [this](bool ended) {
        if (!ended) return;
        _playRequested = false;
        _ended = true;
        emit completed();
    });
    QPointer<MediaPlayerVoiceOutput> self(this);
    const bool opened = co_await player->open(*source, false);
    if (!self) co_return QStringLiteral("output gone");
    // A stop or a newer load while this one opened replaced the player: this load is void.
    if (_player.get() != player) co_return QStringLiteral("load superseded");
    if (opened) co_return QString();
    const QString error = player->lastError();
    _player.reset();
    co_return error.isEmpty() ? QStringLiteral("open failed") : error;
}

QCoro::Task<> MediaPlayerVoiceOutput::play() {
    if (!_player) co_return;
    _playRequested = true;
    _ended = false;
    _player->play();
}

void MediaPlayerVoiceOutput::pause() {
    _playRequested = false;
    if (_player) _player->pause();
}

QCoro::Task<> MediaPlayerVoiceOutput::stop() {
    _playRequested = false;
    _player.reset();
    co_return;
}

void MediaPlayerVoiceOutput::seek(qint64 positionMs) {
    _ended = false;
    if (_player) _player->seek(positionMs);
}

bool MediaPlayerVoiceOutput::isPlaying() const {
    // Playing from the request on, not from the library's later report: a second tap right after
    // the first must pause rather than start again from the beginning.
    return _player && _playRequested;
}

std::optional<qint64> MediaPlayerVoiceOutput::durationMs() const {
    if (!_player || _player->durationUs() <= 0) return std::nullopt;
    return _player->durationUs() / 1000;
}

}  // namespace vontu
