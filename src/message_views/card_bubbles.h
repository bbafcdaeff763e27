#pragma once

#include "message_views/media_bubble_rules.h"
#include "message_views/message_content_views.h"

#include <QWidget>

namespace vontu {

class NetworkImage;

// A contact or group card (types 13 and 14): a white 220-unit card with the avatar (the storage's
// 100-pixel crop, the fallback person or group glyph on failure), the name, the title and company
// line, a divider and "个人名片" or "群聊名片". Any content draws: what does not read falls back.
class CardMessageBubble final : public QWidget {
    Q_OBJECT
public:
    CardMessageBubble(const QVariantMap& message, const MessageContentContext& context, QWidget* parent = nullptr);

    const CardFields& fields() const { return _fields; }
    NetworkImage* avatar() const { return _avatar; }  // null when the fallback shows

    // What a tap on a card opens: the card page of the message, put in by app/ (the contact pages
    // link above these views). Empty: a tap does nothing.
    using Opener = std::function<void(const QWidget* context, const QVariantMap& message)>;
    static void setOpener(Opener opener);

    QSize sizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _open();

    QVariantMap _message;
    CardFields _fields;
    NetworkImage* _avatar = nullptr;
    QWidget* _fallback = nullptr;
    std::function<void()> _onLongPress;
};

// A chain sign-up list (接龙, type 18): the title, the first two entries, the count with
// "已结束" for a closed chain and "查看详情 >"; a content that is no JSON object shows "[接龙]"
// alone. A tap opens the chain's page for a chain with an id, through the maker app/ installs
// once chain pages exist; until then, and for a chain without an id, it does nothing.
class ChainCardBubble final : public QWidget {
    Q_OBJECT
public:
    ChainCardBubble(const QVariantMap& message, const MessageContentContext& context, QWidget* parent = nullptr);

    const ChainFields& fields() const { return _fields; }

    using Opener = std::function<void(const QWidget* context, const QString& chainId)>;
    static void setOpener(Opener opener);

    QSize sizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int _entriesHeight() const;

    ChainFields _fields;
    bool _own;
    std::function<void()> _onLongPress;
};

QWidget* makeCardBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                        QWidget* parent);
QWidget* makeChainBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                         QWidget* parent);

}  // namespace vontu
