#pragma once

#include "message_views/message_content_readers.h"

#include <QColor>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <vector>

namespace vontu {

class Clock;

// What a message row hands the content views besides the message.
struct MessageContentContext {
    bool own = false;           // the message is the user's own ("isMe")
    bool isGroup = false;
    bool mentionsMe = false;    // a group message whose "mentions" hold the user
    QString myUserId;
    qint64 peerReadSeqId = 0;   // the highest sequence number the other side has read
    int groupReadCount = 0;     // members whose read point reached the message
    std::vector<GalleryMediaItem> galleryItems;
    // The gallery list of the conversation's loaded messages at the moment of a tap (older pages
    // may have come in since the row was built); when set, a tap opens the gallery over it
    // instead of galleryItems.
    std::function<std::vector<GalleryMediaItem>()> galleryItemsNow;
    // The row's quote jump (the page's jumpToQuotedMessage).
    std::function<void(const QString& messageId)> onQuoteTap;
    // Opens the message menu without a pointer position; empty in the menu's copy of the row.
    std::function<void()> onLongPress;
    std::function<void(int callType)> onCallAgain;
    // Rows in the chat list pass false: replies go through the message menu.
    bool swipeEnabled = false;
    // The clock of the views' animations and timers; the one in force when null.
    Clock* clock = nullptr;

    QColor bubbleColour() const;
    QColor textColour() const;
};

// The bubble of one content type, installed by the issue that builds it. It gets the message,
// what the dispatch read from its content and the row's context.
using MessageContentFactory =
    std::function<QWidget*(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                           QWidget* parent)>;

struct MessageContentViews {
    // Installs (or with an empty function removes) the bubble of a content type.
    static void setFactory(int contentType, MessageContentFactory factory);
    static bool hasFactory(int contentType);
};

// The content view of a message row, chosen by content type: a structured type's bubble (or,
// until that bubble is installed, a text bubble with its label), the quote block for replies,
// Markdown, or linkified text.
QWidget* buildMessageContent(const QVariantMap& message, const MessageContentContext& context, QWidget* parent);

// The frame of every text content: the body on the bubble colour inside the bubble radii (20,
// and 6 at the tail corner), no wider than the body needs.
class TextBubble final : public QWidget {
    Q_OBJECT
public:
    // The body comes after (setBody), made as the bubble's child.
    TextBubble(QColor fill, bool own, QWidget* parent = nullptr);
    // Takes the body (made as the bubble's child, or reparented into it); set once.
    void setBody(QWidget* body);
    QWidget* body() const { return _body; }
    QColor fill() const { return _fill; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend QWidget* buildMessageContent(const QVariantMap&, const MessageContentContext&, QWidget*);
    QWidget* _body = nullptr;
    QColor _fill;
    bool _own;
    std::function<void()> _onLongPress;
};

}  // namespace vontu
