#pragma once

#include "message_views/message_content_views.h"

#include <QWidget>

namespace vontu {

class EncryptedImage;

// A sticker (type 8): a plain picture without frame inside a square bound of 160 width units
// divided by the text scale (at least 1), kept in its ratio. Network stickers come through the
// shared picture cache ("//" addresses over https); a local path is read only for the user's own
// pending row. An empty address, a failure or a refused path shows the 120-unit picture box. No
// tap of its own: the message menu saves it as a favourite.
class StickerMessageBubble final : public QWidget {
    Q_OBJECT
public:
    StickerMessageBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                         QWidget* parent = nullptr);

    EncryptedImage* picture() const { return _picture; }  // null for an empty address
    QString loadedAddress() const { return _address; }
    int boundSide() const { return _side; }

    QSize sizeHint() const override { return {_side, _side}; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int _side;
    QString _address;
    EncryptedImage* _picture = nullptr;
    QWidget* _empty = nullptr;
    std::function<void()> _onLongPress;
};

QWidget* makeStickerBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                           QWidget* parent);

}  // namespace vontu
