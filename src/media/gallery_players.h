#pragma once

#include "media/media_player.h"
#include "message_views/message_content_readers.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vontu {

// The extension of a gallery item's decrypted copy: the encrypted map's valid "ext" in lower
// case, else the suffix of the address's last segment before any "?" without dots when it has 1
// to 11 characters, else none.
std::optional<QString> gallerySaveExtension(const GalleryMediaItem& item);

// The video players of the gallery viewer: a window around the current page. Videos one page away
// get a player (opened paused unless they are the current page), a player stays until its page is
// more than two pages away, so at most five live at once; pictures and live photos get none.
// Leaving a page pauses its player, coming back plays it again where it stopped, and a player
// dropped by the window is gone with its marks (ready and failed): its video starts again from
// the beginning in a new player. Sources are the decrypted copy of an encrypted video, or its
// address through the address gate; a media-proxy address or a refused one fails at once.
class GalleryPlayers final : public QObject {
    Q_OBJECT
public:
    // ownFileIds: ids of the user's own pending rows, whose local paths may be opened.
    GalleryPlayers(std::vector<GalleryMediaItem> items, int initialIndex, QSet<QString> ownFileIds = {},
                   QObject* parent = nullptr);
    ~GalleryPlayers() override;

    // Builds the window around the initial page.
    void start();
    void onPageChanged(int index);
    // The retry of a failed video page: a new player for it.
    void retryVideo(int index);

    const std::vector<GalleryMediaItem>& items() const { return _items; }
    int currentIndex() const { return _current; }
    MediaPlayer* playerAt(int index) const;
    bool isReady(int index) const { return _ready.contains(index); }
    bool isFailed(int index) const { return _failed.contains(index); }
    int playerCount() const { return static_cast<int>(_players.size()); }
    // Most players alive at once since the start.
    int peakPlayerCount() const { return _peak; }
    bool mayOpenLocalFile(const GalleryMediaItem& item) const { return _ownFileIds.contains(item.id); }

    // Options of the players (tests: no audio).
    static void setPlayerOptions(MediaPlayer::Options options);

signals:
    // The marks or player of an index changed.
    void indexChanged(int index);

private:
    void _preloadAround(int index);
    void _createPlayer(int index);
    void _drop(int index);
    void _markFailed(int index);
    static QCoro::Task<> _openSource(QPointer<GalleryPlayers> self, int index, QPointer<MediaPlayer> player);

    std::vector<GalleryMediaItem> _items;
    int _current;
    QSet<QString> _ownFileIds;
    std::map<int, std::unique_ptr<MediaPlayer>> _players;
    QSet<int> _ready;
    QSet<int> _failed;
    int _peak = 0;
};

}  // namespace vontu
