/*
 * Pages through a conversation's stored media and prepares it for a month-grouped gallery and a
 * full-screen viewer. loadMedia reads one page through the injected reader, turns its rows into
 * items and moves the cursor to the last row; onScrollEnded asks for the next page near the end.
 * The free functions work on the collected items and keep no state. Results that arrive after
 * closing or destruction are dropped.
 */
#include "chat/conversation_media_loader.h"

#include "chat/chat_rules.h"
#include "diagnostics/app_log.h"
#include "platform/async.h"
#include "store/local_database.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace vontu {

namespace {

// How close to the end a finished scroll must come to read the next page.
constexpr int kLoadMoreDistancePx = 200;

// A member of another type, such as a string, counts as absent.
std::optional<QVariantMap> mediaMapMember(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return value.toMap();
}

std::optional<QString> mediaTextMember(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    // JSON null and a missing key both count as absent, but an empty string is a present value.
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
}

// toViewerItem shows 3 as a video and 19 as a live photo. Types outside this set never reach the
// viewer.
bool isGalleryContentType(int type) {
    return type == 1 || type == 3 || type == 19;
}

}  // namespace

std::optional<ConversationMediaItem> mediaItemFromRow(const QVariantMap& row) {
    ConversationMediaItem item;
    item.contentType = static_cast<int>(asInteger(row.value(QStringLiteral("content_type")), 0));
    item.createdAt = asInteger(row.value(QStringLiteral("created_at")), 0);
    item.messageId = row.value(QStringLiteral("id")).toString();
    const QString content = row.value(QStringLiteral("content")).toString();
    QJsonParseError error{};
    // Content is either a JSON object or a bare address. An address does not parse as JSON and so
    // lands in the branch below; anything else leaves the address empty and the row is dropped.
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        const QVariantMap json = doc.object().toVariantMap();
        item.url = json.value(QStringLiteral("url")).toString();
        if (item.contentType == 19) item.videoUrl = mediaTextMember(json, "videoUrl");
        item.thumbnailUrl = mediaTextMember(json, "thumbnailUrl");
        if (!item.thumbnailUrl) item.thumbnailUrl = mediaTextMember(json, "thumbnail");
        item.encrypted = mediaMapMember(json, "encrypted");
        item.videoEncrypted = mediaMapMember(json, "videoEncrypted");
    } else if (content.startsWith(QLatin1String("http"))) {
        item.url = content;
    }
    if (item.url.isEmpty()) return std::nullopt;
    return item;
}

QString mediaMonthLabel(qint64 createdAtMs, qint64 nowMs) {
    // A row without a creation time was read as 0; it gets an empty label and thus a section of
    // its own.
    if (createdAtMs < 1) return {};
    const QDate day = QDateTime::fromMSecsSinceEpoch(createdAtMs).date();
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs).date();
    // The current year is left out: in 2024 a message from May 2024 reads "5月", one from May 2023
    // "2023年5月". Both dates are in local time.
    if (day.year() == today.year()) return QStringLiteral("%1月").arg(day.month());
    return QStringLiteral("%1年%2月").arg(day.year(), 4, 10, QLatin1Char('0')).arg(day.month());
}

std::vector<MediaMonthSection> mediaMonthSections(const std::vector<ConversationMediaItem>& items, qint64 nowMs) {
    std::vector<MediaMonthSection> sections;
    // Maps a label to its section's position, so items of one month meet in one section even when
    // they are not neighbours. Sections keep the order of first appearance.
    QHash<QString, size_t> byLabel;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const QString label = mediaMonthLabel(items[i].createdAt, nowMs);
        auto found = byLabel.constFind(label);
        if (found == byLabel.constEnd()) {
            // The size before the push is the index the new section is about to get.
            found = byLabel.insert(label, sections.size());
            sections.push_back({label, {}});
        }
        // Positions in the caller's vector, not copies, so they hold only while that vector keeps
        // its order.
        sections[*found].indexes.push_back(i);
    }
    return sections;
}

GalleryMediaItem toViewerItem(const ConversationMediaItem& item) {
    GalleryMediaItem viewer;
    viewer.url = item.url;
    viewer.isVideo = item.contentType == 3;
    viewer.isLivePhoto = item.contentType == 19;
    if (viewer.isLivePhoto) {
        viewer.videoUrl = item.videoUrl;
        viewer.videoEncrypted = item.videoEncrypted;
    }
    viewer.id = item.messageId;
    viewer.thumbnailUrl = item.thumbnailUrl;
    viewer.encrypted = item.encrypted;
    return viewer;
}

std::optional<MediaViewerRequest> mediaViewerRequest(const std::vector<ConversationMediaItem>& items, int tappedIndex) {
    if (tappedIndex < 0 || tappedIndex >= static_cast<int>(items.size())) return std::nullopt;
    const ConversationMediaItem& tapped = items[static_cast<size_t>(tappedIndex)];
    if (!isGalleryContentType(tapped.contentType)) return std::nullopt;
    MediaViewerRequest request;
    for (const ConversationMediaItem& item : items) {
        if (isGalleryContentType(item.contentType)) request.items.push_back(toViewerItem(item));
    }
    // Filtering shifts positions, so the tapped item is looked up again by address: with types 1,
    // 7 and 3, a tap on index 2 starts the viewer at 1.
    for (int i = 0; i < static_cast<int>(request.items.size()); ++i) {
        if (request.items[static_cast<size_t>(i)].url == tapped.url) {
            request.startIndex = i;
            break;
        }
    }
    return request;
}

ConversationMediaLoader::ConversationMediaLoader(QString conversationId, PageReader reader, SeqFinder finder, QObject* parent)
    : QObject(parent), _conversationId(std::move(conversationId)), _reader(std::move(reader)), _finder(std::move(finder)) {}

ConversationMediaLoader::ConversationMediaLoader(QString conversationId, QObject* parent)
    : ConversationMediaLoader(
          std::move(conversationId),
          [](QString id, std::optional<qint64> before) { return LocalDatabase::instance().getMediaMessages(std::move(id), before); },
          [](QString id, QString messageId) { return LocalDatabase::instance().findMessageSeqId(std::move(id), std::move(messageId)); },
          parent) {}

QCoro::Task<> ConversationMediaLoader::loadMedia() {
    // Only one read at a time: two would start from the same cursor and append the same rows
    // twice.
    if (!_hasMore || _reading || _closed) co_return;
    _reading = true;
    _loading = true;
    emit changed();
    QPointer<ConversationMediaLoader> self(this);
    QList<QVariantMap> rows;
    try {
        rows = co_await _reader(_conversationId, _beforeSeqId);
    } catch (...) {
        // After a failure the rows are empty, which below counts as the last page and leaves the
        // cursor where it was.
        appLog(QStringLiteral("[ChatMedia] reading media failed: ") + currentExceptionText());
    }
    if (!self || _closed) co_return;
    for (const QVariantMap& row : rows) {
        if (auto item = mediaItemFromRow(row)) _items.push_back(std::move(*item));
    }
    _loading = false;
    _reading = false;
    // Rows without an address still count: a page of 60 is full.
    _hasMore = rows.size() > kPageSize - 1;
    // Taken from the last row, not the last item, so rows that gave no item are not read again.
    if (!rows.isEmpty()) _beforeSeqId = asInteger(rows.last().value(QStringLiteral("seq_id")), 0);
    emit changed();
}

void ConversationMediaLoader::onScrollEnded(int position, int maximum) {
    // With a maximum of 1000, a scroll ending at 750 does nothing and one ending at 800 reads on.
    // A list shorter than the distance passes this test at any position.
    if (position < maximum - kLoadMoreDistancePx || _reading || !_hasMore) return;
    fireAndForget(loadMedia(), QStringLiteral("[ChatMedia] next page"));
}

// None stands for an empty id, a failed lookup or a loader closed meanwhile, as well as for a
// finder that returns none.
QCoro::Task<std::optional<qint64>> ConversationMediaLoader::locate(QString messageId) {
    if (messageId.isEmpty() || _closed) co_return std::nullopt;
    QPointer<ConversationMediaLoader> self(this);
    std::optional<qint64> seq;
    try {
        seq = co_await _finder(_conversationId, std::move(messageId));
    } catch (...) {
        appLog(QStringLiteral("[ChatMedia] locating a message failed: ") + currentExceptionText());
    }
    if (!self || _closed) co_return std::nullopt;
    co_return seq;
}

void ConversationMediaLoader::close() {
    // Does not cancel a read under way; its result is discarded by the check after the await.
    _closed = true;
}

}  // namespace vontu
