/*
 * Keeps video players for the pages near the current one in a gallery and tells its listeners
 * through indexChanged when a page's state changes. start and onPageChanged lead to
 * _preloadAround, which creates missing players nearby and drops distant ones; _createPlayer
 * registers a player and _openSource then finds and opens its media asynchronously. The maps and
 * sets keyed by page index are the shared state: _players holds the players, _ready the pages
 * whose video width is known and _failed those with an error.
 */
#include "media/gallery_players.h"

#include "diagnostics/print_hook.h"
#include "media/media_download_service.h"
#include "media/media_source_gate.h"
#include "media/message_content.h"

#include <algorithm>
#include <cstdlib>

namespace vontu {

namespace {

// Pages on each side of the current one that get a player, and the farthest a player stays.
constexpr int kPreloadReach = 1;
// One more than kPreloadReach, so stepping back and forth between two pages does not destroy and
// rebuild players.
constexpr int kKeepReach = 2;

// Read each time a player is created, so setPlayerOptions has to be called before the players it
// is meant for.
MediaPlayer::Options& galleryPlayerOptions() {
    static MediaPlayer::Options options;
    return options;
}

}  // namespace

// Prefers the payload's "ext" when valid, else reads the suffix from the address: "a/clip.MP4?x=1"
// gives "mp4". No value comes back for an empty address, a last segment without a dot, or a suffix
// that is empty or longer than 11 characters.
std::optional<QString> gallerySaveExtension(const GalleryMediaItem& item) {
    if (item.encrypted) {
        const QString ext = item.encrypted->value(QStringLiteral("ext")).toString();
        if (isValidMediaExtension(ext)) return ext.toLower();
    }
    if (item.url.isEmpty()) return std::nullopt;
    QString address = item.url;
    // The query goes first, because a slash or dot inside it would otherwise be taken for part of
    // the file name.
    if (const qsizetype q = address.indexOf(QLatin1Char('?')); q >= 0) address.truncate(q);
    const QString segment = address.section(QLatin1Char('/'), -1);
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return std::nullopt;
    QString ext = segment.mid(dot + 1);
    ext.remove(QLatin1Char('.'));
    ext = ext.toLower();
    if (ext.isEmpty() || ext.size() > 11) return std::nullopt;
    return ext;
}

void GalleryPlayers::setPlayerOptions(MediaPlayer::Options options) {
    galleryPlayerOptions() = std::move(options);
}

GalleryPlayers::GalleryPlayers(std::vector<GalleryMediaItem> items, int initialIndex, QSet<QString> ownFileIds,
                               QObject* parent)
    : QObject(parent), _items(std::move(items)), _current(initialIndex), _ownFileIds(std::move(ownFileIds)) {}

GalleryPlayers::~GalleryPlayers() = default;

void GalleryPlayers::start() {
    _preloadAround(_current);
}

// Gives null for a picture page and for a video page out of reach. The player stays owned by this
// object and is destroyed when its page is dropped or retried, so callers should not hold on to
// the pointer.
MediaPlayer* GalleryPlayers::playerAt(int index) const {
    const auto it = _players.find(index);
    return it == _players.end() ? nullptr : it->second.get();
}

void GalleryPlayers::onPageChanged(int index) {
    if (index == _current || index < 0 || index >= static_cast<int>(_items.size())) return;
    if (MediaPlayer* old = playerAt(_current)) old->pause();
    // Set before preloading, because _openSource compares with _current to decide whether a new
    // player starts playing.
    _current = index;
    _preloadAround(index);
    // A page whose video is already known resumes here; a player just created gets its play flag
    // in _openSource.
    if (MediaPlayer* now = playerAt(index); now && _ready.contains(index)) now->play();
}

// The index must be that of an existing item, since _createPlayer reads _items without a check.
// The old player and both marks go first, so listeners see a clean page before the new attempt
// begins.
void GalleryPlayers::retryVideo(int index) {
    _players.erase(index);
    _failed.remove(index);
    _ready.remove(index);
    emit indexChanged(index);
    _createPlayer(index);
}

void GalleryPlayers::_preloadAround(int index) {
    const int count = static_cast<int>(_items.size());
    for (int i = index - kPreloadReach; i <= index + kPreloadReach; ++i) {
        if (i < 0 || i >= count) continue;
        // A failed page keeps its entry in _players, so it is not retried by mere paging, only by
        // retryVideo or after it has been dropped.
        if (_items[i].isVideo && !_players.count(i)) _createPlayer(i);
    }
    // Collected first because _drop erases from the map being walked. Going from page 5 to 6
    // creates 7, keeps 4 and drops 3.
    std::vector<int> far;
    for (const auto& [i, player] : _players)
        if (std::abs(i - index) > kKeepReach) far.push_back(i);
    for (int i : far) _drop(i);
}

void GalleryPlayers::_drop(int index) {
    _players.erase(index);
    _ready.remove(index);
    // A page that comes back gets a new player, so its old failure no longer holds either.
    _failed.remove(index);
    emit indexChanged(index);
}

void GalleryPlayers::_markFailed(int index) {
    _failed.insert(index);
    emit indexChanged(index);
}

void GalleryPlayers::_createPlayer(int index) {
    const GalleryMediaItem& item = _items[index];
    printHook(QStringLiteral("[VIDEO] creating controller index=%1 url=%2").arg(index).arg(item.url));
    auto owned = std::make_unique<MediaPlayer>(galleryPlayerOptions());
    MediaPlayer* player = owned.get();
    // Registered before the source is opened, so playerAt finds the player while it is still
    // loading.
    _players[index] = std::move(owned);
    _peak = std::max(_peak, playerCount());
    connect(player, &MediaPlayer::errorOccurred, this, [this, index](const QString& error) {
        printHook(QStringLiteral("[VIDEO] error for index=%1: %2").arg(index).arg(error));
        _markFailed(index);
    });
    connect(player, &MediaPlayer::videoWidthChanged, this, [this, index](int width) {
        // Only the first positive width marks the page ready; later size changes send no further
        // signal.
        if (width > 0 && !_ready.contains(index)) {
            _ready.insert(index);
            emit indexChanged(index);
        }
    });
    emit indexChanged(index);
    _openSource(QPointer<GalleryPlayers>(this), index, QPointer<MediaPlayer>(player));
}

// Works through guarded pointers because the gallery can close, or the page be dropped, while the
// coroutine waits. After each wait both must be checked again before use. The item is copied so it
// does not depend on the gallery's list.
QCoro::Task<> GalleryPlayers::_openSource(QPointer<GalleryPlayers> self, int index, QPointer<MediaPlayer> player) {
    const GalleryMediaItem item = self->_items[index];
    std::optional<MediaSource> source;
    if (!item.encrypted) {
        if (isMediaProxyUrl(item.url)) {
            self->_markFailed(index);
            co_return;
        }
        source = checkedMediaSource(item.url, self->mayOpenLocalFile(item));
        if (!source) {
            printHook(QStringLiteral("[VIDEO] error for index=%1: unsupported address").arg(index));
            self->_markFailed(index);
            co_return;
        }
    } else {
        const QString ext = gallerySaveExtension(item).value_or(QStringLiteral("mp4"));
        QString failure;
        std::optional<QString> file;
        try {
            file = co_await MediaDownloadService::instance().downloadDecrypted(*item.encrypted, ext, false);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // A player dropped or replaced during decryption ends the work here, without marking a
        // page that may already have a new player as failed.
        if (!self || !player) co_return;
        if (!file && failure.isEmpty()) failure = QStringLiteral("decrypt returned null");
        if (file) source = checkedMediaSource(*file);
        if (!source) {
            printHook(QStringLiteral("[VIDEO] decrypt failed for index=%1: %2")
                          .arg(index)
                          .arg(failure.isEmpty() ? QStringLiteral("unsupported address") : failure));
            self->_markFailed(index);
            co_return;
        }
    }
    const bool opened = co_await player->open(*source, index == self->_current);
    if (!self || !player || !opened) co_return;
    // The play flag was fixed when opening began; if the user has paged on since, the player must
    // not go on playing out of sight.
    if (index != self->_current) player->pause();
}

}  // namespace vontu
