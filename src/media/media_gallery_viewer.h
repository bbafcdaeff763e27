#pragma once

#include "message_views/message_content_readers.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QLabel;
class QListView;
class QPushButton;
class QToolButton;

namespace vontu {

class Timer;

class GalleryPlayers;
class GalleryThumbnailModel;
class VideoSeekBar;

// How the gallery viewer is opened: the conversation's items (oldest first), the page to start
// at, and, from the conversation's media gallery only, the callback of 定位到聊天.
struct GalleryViewerRequest {
    std::vector<GalleryMediaItem> items;
    int initialIndex = 0;
    std::function<void(const QString& messageId)> onLocate;
    // Ids of the user's own pending rows, whose local paths may be opened.
    QSet<QString> ownFileIds;
    // The message view the opened item was tapped in: while it is shown, its picture flies from
    // it to its place in the viewer when the viewer appears.
    QPointer<QWidget> source;
};

// The full-window viewer of a conversation's pictures, videos and live photos, one page at a
// time: pictures zoom, videos play and seek, live photos play while pressed. Only the current
// page and its neighbours exist as views; the players are GalleryPlayers' window. Over the pages:
// the top bar (close, "i / n", 定位到聊天 when a callback is given) and the white bottom panel
// (the seek bar of a ready current video, the strip of thumbnails, and 保存, 识别二维码 for
// anything but a video, 更多). A tap on a page hides and shows both; Left and Right page;
// Escape closes. 定位到聊天 closes the viewer with the current item's id as its result and hands
// the id to the callback. On this desktop there is no immersive system mode to ask for.
class MediaGalleryViewer final : public QWidget {
    Q_OBJECT
public:
    explicit MediaGalleryViewer(GalleryViewerRequest request, QWidget* parent = nullptr);
    ~MediaGalleryViewer() override;

    // In the detail pane on wide layouts, else pushed as a page.
    static void open(const QWidget* context, GalleryViewerRequest request);

    int currentIndex() const;
    int itemCount() const;
    // Changes the page as a swipe or a thumbnail tap does.
    void goToPage(int index);
    GalleryPlayers* players() const { return _players; }
    // The view of a page while it exists (current ± 1), else null.
    QWidget* pageView(int index) const;
    int builtPageCount() const { return static_cast<int>(_pages.size()); }
    bool overlaysVisible() const { return _overlaysVisible; }
    void toggleOverlays();
    QString positionText() const;
    QListView* thumbnailStrip() const { return _strip; }
    VideoSeekBar* seekBar() const { return _seekBar; }
    // The picture flying in from the source view, while it flies.
    QWidget* flight() const { return _flight; }
    static constexpr int kFlightMs = 220;

    QCoro::Task<> saveToAlbum();
    QCoro::Task<> recognizeQrCode();
    void showMoreSheet();
    void showImageSheet();
    void locateCurrent();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void _buildPagesAround(int index);
    QWidget* _makePage(int index);
    void _refreshIndex(int index);
    void _refreshOverlays();
    void _layoutPages();
    void _scrollThumbnailTo(int index);
    static QCoro::Task<> _runSheet(QPointer<MediaGalleryViewer> self, bool imageSheet);
    void _startFlight();
    void _stepFlight();

    std::vector<GalleryMediaItem> _items;
    std::function<void(const QString&)> _onLocate;
    QSet<QString> _ownFileIds;
    GalleryPlayers* _players;
    std::map<int, QWidget*> _pages;
    QWidget* _pageArea;
    QWidget* _topBar;
    QLabel* _position;
    QPushButton* _close;
    QPushButton* _locate = nullptr;
    QWidget* _panel;
    VideoSeekBar* _seekBar;
    QListView* _strip;
    GalleryThumbnailModel* _thumbnails;
    QToolButton* _save;
    QToolButton* _qr;
    QToolButton* _more;
    bool _overlaysVisible = true;
    QPixmap _flightPicture;  // taken from the source at the tap; empty when nothing flies
    QRect _flightFrom;       // the source's place on the screen
    QRect _flightTo;
    qint64 _flightStartMs = 0;
    QPointer<QWidget> _flight;
    Timer* _flightTimer = nullptr;
};

}  // namespace vontu
