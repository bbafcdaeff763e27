#pragma once

#include "media/media_player.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace vontu {

// The short video of a live photo, played while a press lasts (in the gallery and in the chat).
// start() resolves the source (the decrypted copy of "videoEncrypted", else "videoUrl" through the
// address gate; a media-proxy address or none plays nothing), then loops it from the beginning in
// a new player; stop() disposes the player. A press that ends while the video is still being
// decrypted starts nothing, and a new press releases a player still playing first, so one
// live photo never holds two. Failures are silent: the still picture stays.
class LivePhotoPlayback final : public QObject {
    Q_OBJECT
public:
    explicit LivePhotoPlayback(QObject* parent = nullptr);
    ~LivePhotoPlayback() override;

    void start(QString videoUrl, std::optional<QVariantMap> videoEncrypted, bool localFileAllowed = false);
    void stop();

    MediaPlayer* player() const { return _player.get(); }
    bool isActive() const { return _player != nullptr; }
    // The first frame's size is known: the video may replace the still.
    bool isReady() const { return _ready; }

    static void setPlayerOptions(MediaPlayer::Options options);
    // Live-photo players alive in the process.
    static int liveCount();

signals:
    // Active, ready or stopped changed.
    void changed();

private:
    static QCoro::Task<> _run(QPointer<LivePhotoPlayback> self, quint64 press, QString videoUrl,
                              std::optional<QVariantMap> videoEncrypted, bool localFileAllowed);
    std::unique_ptr<MediaPlayer> _player;
    bool _ready = false;
    quint64 _press = 0;
};

}  // namespace vontu
