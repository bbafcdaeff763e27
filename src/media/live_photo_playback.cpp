/*
 * Plays a live photo's short video for as long as a press lasts. Each start() takes a press number
 * and hands it to _run(), which resolves the source, perhaps after a decryption, and creates the
 * player. stop() raises the number again, so a _run() that resumes late sees that it is out of
 * date. Listeners follow the state through changed().
 */
#include "media/live_photo_playback.h"

#include "media/media_download_service.h"
#include "media/media_source_gate.h"
#include "media/message_content.h"

namespace vontu {

namespace {

MediaPlayer::Options& livePlayerOptions() {
    static MediaPlayer::Options options;
    return options;
}

// Goes up where _run() creates a player and down in stop() or the destructor, whichever ends it.
int gLivePhotoPlayers = 0;

}  // namespace

void LivePhotoPlayback::setPlayerOptions(MediaPlayer::Options options) {
    livePlayerOptions() = std::move(options);
}

int LivePhotoPlayback::liveCount() {
    return gLivePhotoPlayers;
}

LivePhotoPlayback::LivePhotoPlayback(QObject* parent) : QObject(parent) {}

LivePhotoPlayback::~LivePhotoPlayback() {
    if (_player) --gLivePhotoPlayers;
}

void LivePhotoPlayback::start(QString videoUrl, std::optional<QVariantMap> videoEncrypted, bool localFileAllowed) {
    // stop() raises the counter and so does the next line: from 4, stop() makes 5 and this press
    // is 6, so a _run() still waiting with 4 gives up.
    stop();
    const quint64 press = ++_press;
    if (videoUrl.isEmpty()) return;
    _run(QPointer<LivePhotoPlayback>(this), press, std::move(videoUrl), std::move(videoEncrypted), localFileAllowed);
}

void LivePhotoPlayback::stop() {
    ++_press;  // a decryption still running finds its press ended
    const bool had = _player != nullptr;
    if (_player) --gLivePhotoPlayers;
    _player.reset();
    _ready = false;
    if (had) emit changed();
}

QCoro::Task<> LivePhotoPlayback::_run(QPointer<LivePhotoPlayback> self, quint64 press, QString videoUrl,
                                      std::optional<QVariantMap> videoEncrypted, bool localFileAllowed) {
    std::optional<MediaSource> source;
    if (!videoEncrypted) {
        if (isMediaProxyUrl(videoUrl)) co_return;
        source = checkedMediaSource(videoUrl, localFileAllowed);
    } else {
        std::optional<QString> file;
        try {
            file = co_await MediaDownloadService::instance().downloadDecrypted(
                *videoEncrypted, videoExtension(videoEncrypted, videoUrl), false);
        } catch (...) {
        }
        // Only this branch suspends before the player exists, hence the test here: self first,
        // since the object may be gone, then the press number.
        if (!self || self->_press != press || !file) co_return;
        source = checkedMediaSource(*file);
    }
    if (!source) co_return;
    self->_player = std::make_unique<MediaPlayer>(livePlayerOptions());
    ++gLivePhotoPlayers;
    MediaPlayer* player = self->_player.get();
    LivePhotoPlayback* me = self.data();
    connect(player, &MediaPlayer::videoWidthChanged, me, [me](int width) {
        // Only the first positive width counts, so readiness is announced once per player.
        if (width > 0 && !me->_ready) {
            me->_ready = true;
            emit me->changed();
        }
    });
    connect(player, &MediaPlayer::completedChanged, me, [me](bool completed) {
        if (completed) me->stop();
    });
    player->setLoopFile(true);
    emit me->changed();
    // Not awaited further: a failure leaves the still picture in place.
    co_await player->open(*source, true);
}

}  // namespace vontu
