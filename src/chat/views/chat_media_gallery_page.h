#pragma once

#include "chat/conversation_media_loader.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QScrollArea;

namespace vontu {

class ActivityIndicator;
class Timer;
class ViewScope;

// One square of the gallery: the picture from the tile factory (the grey box with the photo icon
// without one), a play badge on videos and a LIVE badge on live photos. A tap opens the viewer.
class ChatMediaTile final : public QAbstractButton {
    Q_OBJECT
public:
    ChatMediaTile(const ConversationMediaItem& item, int index, QWidget* picture, QWidget* parent = nullptr);
    int index() const { return _index; }
    int contentType() const { return _contentType; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int _index;
    int _contentType;
    QWidget* _picture;
    QWidget* _badge = nullptr;
};

// "图片与视频" of one conversation: its stored pictures, videos and live photos under month headers,
// newest first, four square tiles a row. Only the tiles in and near the visible part exist; the
// rest are made as they scroll into view and released when they scroll far away. A scroll that
// ends near the end reads the next page. A tile opens the full-screen viewer over every loaded
// item; the viewer's locate action comes back here and opens the chat at that message.
class ChatMediaGalleryPage final : public QWidget {
    Q_OBJECT
public:
    // The picture of one tile (the media views' encrypted thumbnail); nullptr: the grey box.
    using TileFactory = std::function<QWidget*(const QVariantMap& payload, QWidget* parent)>;
    // Shows the viewer as a full-screen route over the context, starting at the item; locate
    // is what its "定位到聊天" calls with the message id.
    using ViewerOpener = std::function<void(QWidget* context, std::vector<GalleryMediaItem> items, int startIndex,
                                            std::function<void(const QString& messageId)> locate)>;
    // The chat page of the conversation opened at the sequence number.
    using ChatPageMaker = std::function<QWidget*(const QVariantMap& conversation, qint64 targetSeqId)>;
    static void setTileFactory(TileFactory factory);
    static void setViewerOpener(ViewerOpener opener);
    static void setChatPageMaker(ChatPageMaker maker);

    // Takes the loader (nullptr: one over the process's store).
    ChatMediaGalleryPage(QString conversationId, QString title, QVariantMap conversation, ConversationMediaLoader* loader = nullptr,
                         QWidget* parent = nullptr);

    ConversationMediaLoader* loader() const { return _loader; }
    // "loading" (the first page), "empty" or "grid".
    QString bodyState() const;
    // The tiles that exist now.
    QList<ChatMediaTile*> tiles() const;
    QStringList sectionLabels() const;
    QScrollArea* scrollArea() const { return _scroll; }

    void openViewer(int index);
    QCoro::Task<> locateInChat(QString messageId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Placed {
        int index;
        QRect rect;
    };
    void rebuild();
    void relayout();
    void syncTiles();

    QString _conversationId;
    QVariantMap _conversation;
    ConversationMediaLoader* _loader;
    ViewScope* _scope;
    QScrollArea* _scroll;
    QWidget* _canvas;
    QLabel* _empty;
    ActivityIndicator* _spinner;
    Timer* _scrollEnd;
    std::vector<QLabel*> _headers;
    std::vector<Placed> _placed;
    QHash<int, QPointer<ChatMediaTile>> _tiles;
    size_t _laidOutItems = 0;
    int _laidOutWidth = -1;
    bool _started = false;
};

}  // namespace vontu
