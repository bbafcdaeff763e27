#pragma once

#include "platform/async.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace vontu {

// What the voice player needs of an audio player (video output off). The real one sits on the
// program's media player; tests drive a fake.
class VoiceAudioOutput : public QObject {
    Q_OBJECT
public:
    ~VoiceAudioOutput() override = default;

    // Loads a local file (isLocalFile) or an address; the error text, empty on success.
    virtual QCoro::Task<QString> load(QString location, bool isLocalFile) = 0;
    // Completes once playback was accepted.
    virtual QCoro::Task<> play() = 0;
    virtual void pause() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual void seek(qint64 positionMs) = 0;
    virtual bool isPlaying() const = 0;
    // None while the duration is not known.
    virtual std::optional<qint64> durationMs() const = 0;

signals:
    void positionChanged(qint64 positionMs);
    // The loaded file played to its end.
    void completed();
};

struct VoicePlayerStatus {
    QString url;
    bool playing = false;
    double progress = 0;
    bool loading = false;
    bool operator==(const VoicePlayerStatus&) const = default;
};

// The one player of voice messages: at most one sounds at a time, its state is one published
// value every bubble watches (keyed by the voice address), and remote files are kept in
// "voice_cache" of the application-support folder. A later setUrl supersedes one still resolving
// its file: only the newest loads, and reports of a superseded one are dropped.
class VoicePlayer final : public QObject {
    Q_OBJECT
public:
    using OutputFactory = std::function<std::unique_ptr<VoiceAudioOutput>()>;
    // A caller's own way to the local file (encrypted voice: the decrypt cache); none: nothing plays.
    using Resolver = std::function<QCoro::Task<std::optional<QString>>()>;

    explicit VoicePlayer(OutputFactory factory, QObject* parent = nullptr);
    ~VoicePlayer() override;

    // The process-wide player; its output comes from the factory installed at start-up.
    static VoicePlayer& instance();
    static void setDefaultOutputFactory(OutputFactory factory);

    QCoro::Task<> setUrl(QString url, Resolver resolver = {});
    QCoro::Task<> preload(QString url, Resolver resolver = {});
    void seekToFraction(double fraction);
    VoicePlayerStatus status() const { return _status; }

    // The local file of a remote address, downloaded once into the cache (under a temporary name,
    // renamed when complete); the address itself when it is local; none when the download fails.
    QCoro::Task<std::optional<QString>> cacheRemoteFile(QString url);
    static QString cacheDirectory();
    static QString cacheKey(const QString& url);
    static QString cachePathFor(const QString& url);

signals:
    void statusChanged(const vontu::VoicePlayerStatus& status);

private:
    void publish(VoicePlayerStatus status);
    void subscribe();
    void unsubscribe();
    QCoro::Task<std::optional<QString>> downloadIntoCache(QString url, QString path);
    QNetworkAccessManager* client();

    OutputFactory _factory;
    std::unique_ptr<VoiceAudioOutput> _output;
    std::optional<QString> _currentUrl;
    VoicePlayerStatus _status;
    quint64 _generation = 0;
    QHash<QString, QString> _cacheIndex;
    QHash<QString, Completion<std::optional<QString>>> _inFlight;
    QMetaObject::Connection _positionSubscription;
    QMetaObject::Connection _stateSubscription;
    QNetworkAccessManager* _client = nullptr;
};

}  // namespace vontu

Q_DECLARE_METATYPE(vontu::VoicePlayerStatus)
