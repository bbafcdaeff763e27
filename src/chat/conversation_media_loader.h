#pragma once

#include "message_views/message_content_readers.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace vontu {

// One stored picture, video or live photo of a conversation as the gallery lists it.
struct ConversationMediaItem {
    QString url;
    std::optional<QString> videoUrl;  // live photos only
    std::optional<QString> thumbnailUrl;
    std::optional<QVariantMap> encrypted;
    std::optional<QVariantMap> videoEncrypted;
    int contentType = 0;  // 1 image, 3 video, 19 live photo
    qint64 createdAt = 0;
    QString messageId;
};

// The item a stored media row gives, or none when it has no usable address (content that is not
// JSON counts as a bare address when it starts with "http").
std::optional<ConversationMediaItem> mediaItemFromRow(const QVariantMap& row);

// The section header of a creation time in Unix milliseconds, in local time: "12月" in the year
// of now, "2025年12月" in another; a time below 1 gives "".
QString mediaMonthLabel(qint64 createdAtMs, qint64 nowMs);

// The items under their month labels, the labels in the order they first occur, each label's
// items in list order (indexes into the list).
struct MediaMonthSection {
    QString label;
    std::vector<int> indexes;
};
std::vector<MediaMonthSection> mediaMonthSections(const std::vector<ConversationMediaItem>& items, qint64 nowMs);

// What the full-screen viewer gets: every item as a viewer item, and where to start for the
// tapped one (the first with the same address).
GalleryMediaItem toViewerItem(const ConversationMediaItem& item);
struct MediaViewerRequest {
    std::vector<GalleryMediaItem> items;
    int startIndex = 0;
};
std::optional<MediaViewerRequest> mediaViewerRequest(const std::vector<ConversationMediaItem>& items, int tappedIndex);

// The "图片与视频" page's state without widgets: the conversation's stored media read from the store
// newest first, 60 rows a page, each page below the oldest row read so far, until a page comes
// back short. It never reads two pages at once; answers that arrive after close() are dropped.
class ConversationMediaLoader final : public QObject {
    Q_OBJECT
public:
    // One page of stored media rows of the conversation below the sequence number (none: from
    // the newest), at most kPageSize rows, newest first.
    using PageReader = std::function<QCoro::Task<QList<QVariantMap>>(QString conversationId, std::optional<qint64> beforeSeqId)>;
    // The stored sequence number of a message of the conversation, or none.
    using SeqFinder = std::function<QCoro::Task<std::optional<qint64>>(QString conversationId, QString messageId)>;
    static constexpr int kPageSize = 60;

    ConversationMediaLoader(QString conversationId, PageReader reader, SeqFinder finder, QObject* parent = nullptr);
    // Reads the process's store.
    explicit ConversationMediaLoader(QString conversationId, QObject* parent = nullptr);

    const QString& conversationId() const { return _conversationId; }
    const std::vector<ConversationMediaItem>& items() const { return _items; }
    bool isLoading() const { return _loading; }
    bool hasMore() const { return _hasMore; }
    std::optional<qint64> beforeSeqId() const { return _beforeSeqId; }

    // Reads the next page unless the last one was short or one is being read.
    QCoro::Task<> loadMedia();
    // The scroll rule: a scroll that ended within 200 pixels of the end reads the next page.
    void onScrollEnded(int position, int maximum);
    // The sequence number to open the chat at for the message, when it is stored (and the
    // loader not closed).
    QCoro::Task<std::optional<qint64>> locate(QString messageId);

    void close();
    bool isClosed() const { return _closed; }

signals:
    void changed();

private:
    QString _conversationId;
    PageReader _reader;
    SeqFinder _finder;
    std::vector<ConversationMediaItem> _items;
    bool _loading = true;
    bool _reading = false;
    bool _hasMore = true;
    std::optional<qint64> _beforeSeqId;
    bool _closed = false;
};

}  // namespace vontu
