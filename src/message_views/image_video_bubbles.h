#pragma once

#include "message_views/message_content_views.h"

#include <QWidget>

#include <optional>

namespace vontu {

class EncryptedImage;
class UploadProgressOverlay;

// The bounds of the picture bubbles in the chat list: half the window's logical width and 200
// height units.
QSizeF mediaBubbleBounds();

// A picture message (type 1): its thumbnail inside the bounds, with the content's ratio when it
// gives a size (so the row keeps its height while the picture loads), else the picture's own size
// once it is in and a 150-unit square until then. While the message uploads the overlay covers it
// and taps do nothing; otherwise a tap opens the conversation's gallery at this message.
class ImageMessageBubble final : public QWidget {
    Q_OBJECT
public:
    ImageMessageBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                       QWidget* parent = nullptr);

    EncryptedImage* picture() const { return _picture; }
    bool isUploading() const { return _overlay != nullptr; }
    int galleryIndex() const { return _galleryIndex; }
    QVariantMap payload() const { return _payload; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _open();
    QSize _box() const;

    QVariantMap _message;
    std::vector<GalleryMediaItem> _items;
    std::function<std::vector<GalleryMediaItem>()> _itemsNow;
    int _galleryIndex = 0;
    bool _ownPending = false;
    bool _foreignPath = false;  // names a local file the user may not read: opens nothing
    std::optional<QSizeF> _media;
    std::optional<QSizeF> _loaded;
    QVariantMap _payload;
    EncryptedImage* _picture = nullptr;
    UploadProgressOverlay* _overlay = nullptr;
    std::function<void()> _onLongPress;
};

// A video message (type 3): its thumbnail (or the video glyph) on a dark box, sized by the
// content's ratio or a 160-unit square, with the play mark; the overlay while it uploads; a tap
// opens the gallery at this message.
class VideoMessageBubble final : public QWidget {
    Q_OBJECT
public:
    VideoMessageBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                       QWidget* parent = nullptr);

    EncryptedImage* picture() const { return _picture; }  // null when only the glyph shows
    bool isUploading() const { return _overlay != nullptr; }
    bool showsPlayMark() const { return _playMark != nullptr; }
    int galleryIndex() const { return _galleryIndex; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _open();
    QSize _box() const;

    QVariantMap _message;
    std::vector<GalleryMediaItem> _items;
    std::function<std::vector<GalleryMediaItem>()> _itemsNow;
    int _galleryIndex = 0;
    bool _ownPending = false;
    bool _foreignPath = false;  // names a local file the user may not read: opens nothing
    std::optional<QSizeF> _media;
    EncryptedImage* _picture = nullptr;
    QWidget* _glyph = nullptr;
    QWidget* _playMark = nullptr;
    UploadProgressOverlay* _overlay = nullptr;
    std::function<void()> _onLongPress;
};

QWidget* makeImageBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                         QWidget* parent);
QWidget* makeVideoBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                         QWidget* parent);

}  // namespace vontu
