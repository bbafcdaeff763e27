/*
 * Plays one voice at a time through a replaceable audio output and publishes each change as a
 * complete status. setUrl() turns an address into a playable location, by a resolver or the disk
 * cache, then loads and starts it. Since it suspends several times, a generation counter lets a
 * newer request make an older one give up. Downloads are shared per address, so a preload and a
 * tap on the same voice fetch it once.
 */
#include "media/voice_player.h"

#include "diagnostics/print_hook.h"
#include "media/chunk_writer.h"
#include "media/plain_download.h"
#include "platform/standard_folders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <cstdio>

namespace vontu {

namespace {

// The most a single voice download may bring in, 64 MiB.
constexpr qint64 kMaxVoiceBytes = 64LL * 1024 * 1024;
constexpr int kVoiceReceiveTimeoutMs = 30 * 1000;

VoicePlayer::OutputFactory& defaultFactory() {
    static VoicePlayer::OutputFactory factory;
    return factory;
}

bool isLocalLocation(const QString& location) {
    return location.startsWith(u'/') || location.startsWith(QLatin1String("file://"));
}

// An empty file does not count as cached, so it is downloaded again.
bool nonEmptyFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

}  // namespace

VoicePlayer::VoicePlayer(OutputFactory factory, QObject* parent) : QObject(parent), _factory(std::move(factory)) {}

// Disconnected here because the output is destroyed after this body, and its late signals must not
// reach a player that is half torn down.
VoicePlayer::~VoicePlayer() {
    unsubscribe();
}

// Created on first use and never deleted, so it stays valid during static destruction. The default
// factory is looked up when the output is first needed, so it may be set after this call but must
// be set before the first playback.
VoicePlayer& VoicePlayer::instance() {
    static VoicePlayer* player = new VoicePlayer([] {
        return defaultFactory() ? defaultFactory()() : std::unique_ptr<VoiceAudioOutput>();
    });
    return *player;
}

void VoicePlayer::setDefaultOutputFactory(OutputFactory factory) {
    defaultFactory() = std::move(factory);
}

// The hash serves as a file name of fixed length without characters a path cannot hold.
QString VoicePlayer::cacheKey(const QString& url) {
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString VoicePlayer::cacheDirectory() {
    const QString path = StandardFolders::applicationSupport() + QStringLiteral("/voice_cache");
    if (!QFileInfo(path).isDir()) {
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return path;
}

QString VoicePlayer::cachePathFor(const QString& url) {
    return cacheDirectory() + u'/' + cacheKey(url) +
           (url.contains(QLatin1String(".m4a")) ? QStringLiteral(".m4a") : QStringLiteral(".aac"));
}

// The status is stored before the signal, so a slot that calls status() sees the same values.
void VoicePlayer::publish(VoicePlayerStatus status) {
    _status = std::move(status);
    emit statusChanged(_status);
}

void VoicePlayer::unsubscribe() {
    QObject::disconnect(_positionSubscription);
    QObject::disconnect(_stateSubscription);
    _positionSubscription = {};
    _stateSubscription = {};
}

void VoicePlayer::subscribe() {
    VoiceAudioOutput* output = _output.get();
    // Reports without a known duration are dropped, as no fraction can be computed. At 3000 ms of
    // 12000 ms the progress is 0.25.
    _positionSubscription = connect(output, &VoiceAudioOutput::positionChanged, this, [this, output](qint64 positionMs) {
        const std::optional<qint64> duration = output->durationMs();
        if (!duration || *duration <= 0) return;
        const double fraction = std::clamp(static_cast<double>(positionMs) / static_cast<double>(*duration), 0.0, 1.0);
        publish({_currentUrl.value_or(QString()), output->isPlaying(), fraction, false});
    });
    _stateSubscription = connect(output, &VoiceAudioOutput::completed, this,
                                 [this] { publish({_currentUrl.value_or(QString()), false, 0, false}); });
}

// Three cases: the loaded voice is playing and gets paused, it is loaded but not playing and
// starts over from 0, or another address is loaded first. After each suspension the player may be
// gone or a newer call may have taken over, so self is tested before any member is read.
QCoro::Task<> VoicePlayer::setUrl(QString url, Resolver resolver) {
    QPointer<VoicePlayer> self(this);
    if (!_output) _output = _factory ? _factory() : nullptr;
    if (!_output) {
        printHook(QStringLiteral("[VoicePlayer] setUrl error: no audio output"));
        co_return;
    }
    if (_currentUrl == url && _output->isPlaying()) {
        _output->pause();
        publish({url, false, _status.progress, false});
        co_return;
    }
    if (_currentUrl == url) {
        _output->seek(0);
    } else {
        // Raising the counter makes earlier calls still waiting here return without publishing or
        // loading.
        const quint64 generation = ++_generation;
        // Unsubscribed before the stop, so the old voice's last reports cannot overwrite the new
        // status.
        unsubscribe();
        co_await _output->stop();
        if (!self || generation != _generation) co_return;
        publish({url, false, 0, true});
        std::optional<QString> location;
        if (resolver) {
            // An exception counts as no location. A failed resolver ends the attempt with no
            // fallback to the address, unlike the plain branch, which hands the address itself to
            // the output when caching fails.
            try {
                location = co_await resolver();
            } catch (...) {
                location.reset();
            }
            if (!self || generation != _generation) co_return;
            if (!location) {
                publish({url, false, 0, false});
                co_return;
            }
        } else {
            location = co_await cacheRemoteFile(url);
            if (!self || generation != _generation) co_return;
            if (!location) location = url;
        }
        const bool local = isLocalLocation(*location);
        QString target = *location;
        if (target.startsWith(QLatin1String("file://"))) target = target.mid(7);
        const QString error = co_await _output->load(target, local);
        if (!self || generation != _generation) co_return;
        if (!error.isEmpty()) {
            printHook(QStringLiteral("[VoicePlayer] setUrl error: ") + error);
            publish({url, false, 0, false});
            co_return;
        }
        // Set only after a successful load, so tapping a voice that failed to load tries the load
        // again.
        _currentUrl = url;
        publish({url, false, 0, false});
        subscribe();
    }
    // Read afresh for both branches; a request for another voice during the start then keeps this
    // one from reporting itself as playing.
    const quint64 generation = _generation;
    co_await _output->play();
    if (!self || generation != _generation) co_return;
    publish({url, true, _status.progress, false});
}

// Fills the cache without touching the output or the status; the location is dropped, and setUrl()
// finds it again.
QCoro::Task<> VoicePlayer::preload(QString url, Resolver resolver) {
    if (resolver) {
        (void)co_await resolver();
    } else {
        (void)co_await cacheRemoteFile(url);
    }
}

void VoicePlayer::seekToFraction(double fraction) {
    if (!_output || !_currentUrl) return;
    const std::optional<qint64> duration = _output->durationMs();
    if (!duration) return;
    _output->seek(static_cast<qint64>(fraction * static_cast<double>(*duration)));
}

QNetworkAccessManager* VoicePlayer::client() {
    if (!_client) {
        _client = new QNetworkAccessManager(this);
        _client->setCookieJar(nullptr);
    }
    return _client;
}

// Looks in the cheapest place first: the index, a local address, the file on disk, a running
// download, and only then the network. Returns nothing when the download fails.
QCoro::Task<std::optional<QString>> VoicePlayer::cacheRemoteFile(QString url) {
    if (const auto it = _cacheIndex.constFind(url); it != _cacheIndex.constEnd()) {
        // The file may have been deleted since it was indexed, so a stale entry is dropped and the
        // search goes on.
        if (QFileInfo::exists(*it)) co_return *it;
        _cacheIndex.remove(url);
    }
    if (isLocalLocation(url)) co_return url;
    const QString path = cachePathFor(url);
    if (nonEmptyFile(path)) {
        _cacheIndex.insert(url, path);
        co_return path;
    }
    if (const auto it = _inFlight.constFind(url); it != _inFlight.constEnd()) {
        // Copied out of the hash, because the entry is removed while this caller is suspended.
        const Completion<std::optional<QString>> pending = *it;
        co_return co_await pending;
    }
    const Completion<std::optional<QString>> pending;
    // Registered before the first suspension, so a second request for the address joins this
    // download.
    _inFlight.insert(url, pending);
    QPointer<VoicePlayer> self(this);
    const std::optional<QString> result = co_await downloadIntoCache(url, path);
    if (self) {
        if (result) _cacheIndex.insert(url, *result);
        // The index is filled and the entry removed before the waiters resume. One that asks again
        // then finds the file or, after a failure, starts a new download. The waiters are
        // completed even if the player is gone.
        _inFlight.remove(url);
    }
    pending.complete(result);
    co_return result;
}

QCoro::Task<std::optional<QString>> VoicePlayer::downloadIntoCache(QString url, QString path) {
    // Written under a temporary name and renamed only once complete: a download cut off midway
    // must never pass for the cached file of the message.
    const QString partial = path + u'.' + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".part");
    PlainDownload downloaded;
    {
        ChunkWriter writer(partial);
        downloaded = co_await plainDownloadTo(client(), QUrl(url), &writer, kMaxVoiceBytes, kVoiceReceiveTimeoutMs);
        // After a failed download the writer is finished and destroyed before the partial file is
        // removed.
        if (!downloaded.ok()) co_await writer.finish();
    }
    if (!downloaded.ok()) {
        QFile::remove(partial);
        printHook(QStringLiteral("[VoicePlayer] cache download error: ") + downloaded.error);
        co_return std::nullopt;
    }
    // The temporary name is the final path with a suffix, so the rename stays within one directory
    // and copies no data.
    if (!nonEmptyFile(partial) ||
        std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(partial);
        co_return std::nullopt;
    }
    co_return path;
}

}  // namespace vontu
