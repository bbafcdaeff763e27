#pragma once

#include "message_views/message_content_readers.h"

#include <QWidget>

namespace vontu {

class EncryptedImage;
class LiveBadge;
class LivePhotoPlayback;
class VideoOutputView;
class ZoomPanView;

// The payload an EncryptedImage takes for a gallery item: "url", and "thumbnailUrl" and
// "encrypted" when present.
QVariantMap galleryItemPayload(const GalleryMediaItem& item);

// A picture page of the gallery: the full picture fitted into the page, zoomable from 1 to 5
// times; a symbol when it fails. Tap, long press and secondary click come out as signals.
class GalleryImagePage final : public QWidget {
    Q_OBJECT
public:
    GalleryImagePage(const GalleryMediaItem& item, bool localFileAllowed, QWidget* parent = nullptr);
    EncryptedImage* picture() const { return _picture; }
    ZoomPanView* zoom() const { return _zoom; }

signals:
    void tapped();
    void longPressed();
    void pressReleased();
    void contextRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EncryptedImage* _picture;
    ZoomPanView* _zoom;
};

// A live-photo page: the still as a picture page draws it, the LIVE badge near the top-left
// corner, and the short video while a long press lasts (shown once its first frame is in).
class LivePhotoPage final : public QWidget {
    Q_OBJECT
public:
    LivePhotoPage(const GalleryMediaItem& item, bool localFileAllowed, QWidget* parent = nullptr);
    ~LivePhotoPage() override;
    GalleryImagePage* still() const { return _still; }
    LivePhotoPlayback* playback() const { return _playback; }
    VideoOutputView* output() const { return _output; }
    LiveBadge* badge() const { return _badge; }
    bool videoShown() const;

signals:
    void tapped();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _refresh();
    GalleryMediaItem _item;
    bool _localAllowed;
    GalleryImagePage* _still;
    VideoOutputView* _output;
    LiveBadge* _badge;
    LivePhotoPlayback* _playback;
};

}  // namespace vontu
