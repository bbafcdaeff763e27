#pragma once

#include "message_views/message_content_views.h"

#include <QPointer>
#include <QWidget>

namespace vontu {

class EncryptedImage;
class LiveBadge;
class LivePhotoPlayback;
class Timer;
class UploadProgressOverlay;
class VideoOutputView;

// A live photo in the chat: its still (the thumbnail variant) with the LIVE badge; held down, the
// short video plays in place once its first frame is in, and stops on release; a tap opens the
// conversation's gallery at this message. While the message uploads, the upload overlay covers
// the picture and the bubble takes no gestures.
class LivePhotoMessageBubble final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    LivePhotoMessageBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                           QWidget* parent = nullptr);
    ~LivePhotoMessageBubble() override;

    EncryptedImage* still() const { return _still; }
    LiveBadge* badge() const { return _badge; }
    LivePhotoPlayback* playback() const { return _playback; }
    bool videoShown() const;
    bool isUploading() const { return _overlay != nullptr; }
    int galleryIndex() const { return _galleryIndex; }

    // The thumbnail payload of the still: the content's "thumbnailUrl", else the url itself off
    // the object storage, else the storage's 400-pixel fitted copy of a web url.
    static QVariantMap stillPayload(const QString& url, const QVariantMap& content);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _refresh();
    void _openGallery();
    QSize _boundedSize(int maxWidth) const;

    QVariantMap _message;
    QVariantMap _content;
    QString _url;
    std::vector<GalleryMediaItem> _items;
    std::function<std::vector<GalleryMediaItem>()> _itemsNow;
    int _galleryIndex = 0;
    bool _own = false;
    EncryptedImage* _still = nullptr;
    VideoOutputView* _output = nullptr;
    LiveBadge* _badge = nullptr;
    UploadProgressOverlay* _overlay = nullptr;
    LivePhotoPlayback* _playback;
    Timer* _hold;
    bool _holding = false;
    bool _pressed = false;
};

QWidget* makeLivePhotoBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                             QWidget* parent);

}  // namespace vontu
