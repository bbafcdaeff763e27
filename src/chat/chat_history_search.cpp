/*
 * Turns message hits into display text and runs two delayed searches, one inside a conversation
 * and one over all of them. An edit stops the timer, raises the generation and, for a non-empty
 * query, starts the timer again; its timeout starts the search coroutine, which stores the answer
 * only while its generation is still the current one. The in-chat search takes a new generation
 * for each run and shows a failure as an empty result. The global one keeps the generation of the
 * last edit and leaves the old hits in place when it fails.
 */
#include "chat/chat_history_search.h"

#include "diagnostics/app_log.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

namespace vontu {

namespace {

constexpr int kInChatDebounceMs = 400;
constexpr int kGlobalDebounceMs = 350;

// Gives nothing for empty text, malformed JSON and JSON whose top level is no object, such as
// "[1]"; the previews then fall back to their plain label.
std::optional<QJsonObject> contentJson(const QString& content) {
    if (content.isEmpty()) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

QString jsonText(const QJsonValue& v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        return d == static_cast<double>(static_cast<qint64>(d)) ? QString::number(static_cast<qint64>(d)) : QString::number(d);
    }
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

// With amount 50, senderName "A" and receiverName "B" this gives "[转账] 50 积分 A → B". The names
// appear only when both are present; a missing amount is left out.
QString transferPreview(const QString& content) {
    const auto json = contentJson(content);
    if (!json) return QStringLiteral("[转账]");
    QStringList parts{QStringLiteral("[转账]")};
    const QString amount = jsonText(json->value(QStringLiteral("amount")));
    if (!amount.isEmpty()) parts << amount + QStringLiteral(" 积分");
    const QString from = jsonText(json->value(QStringLiteral("senderName")));
    const QString to = jsonText(json->value(QStringLiteral("receiverName")));
    if (!from.isEmpty() && !to.isEmpty()) parts << from + QStringLiteral(" → ") + to;
    return parts.join(QLatin1Char(' '));
}

// Unreadable JSON and an empty greeting end the same way, in the bare label.
QString redPacketPreview(const QString& content) {
    const auto json = contentJson(content);
    const QString greeting = json ? jsonText(json->value(QStringLiteral("greeting"))) : QString();
    return greeting.isEmpty() ? QStringLiteral("[红包]") : QStringLiteral("[红包] ") + greeting;
}

// The detail is shown only behind a title; a detail alone gives the general label, like unreadable
// content.
QString noticePreview(const QString& content) {
    const auto json = contentJson(content);
    if (!json) return QStringLiteral("[钱包通知]");
    const QString title = jsonText(json->value(QStringLiteral("title")));
    const QString detail = jsonText(json->value(QStringLiteral("detail")));
    if (!title.isEmpty() && !detail.isEmpty()) return QStringLiteral("[通知] ") + title + QStringLiteral(": ") + detail;
    if (!title.isEmpty()) return QStringLiteral("[通知] ") + title;
    return QStringLiteral("[钱包通知]");
}

}  // namespace

namespace searchtext {

// Only types 10, 11 and 12 parse the content. A type without a case shows its content unchanged,
// so a new type with structured content needs a case here.
QString previewText(const MessageSearchResult& hit) {
    switch (hit.contentType) {
    case 1: return QStringLiteral("[图片]");
    case 2: return QStringLiteral("[语音]");
    case 3: return QStringLiteral("[视频]");
    case 4: return QStringLiteral("[文件]");
    case 5: return QStringLiteral("[通话记录]");
    case 6: return QStringLiteral("[系统通知]");
    case 8: return QStringLiteral("[表情]");
    case 10: return transferPreview(hit.content);
    case 11: return redPacketPreview(hit.content);
    case 12: return noticePreview(hit.content);
    case 16: return QStringLiteral("[会议]");
    case 19: return QStringLiteral("[实况图]");
    default: return hit.content;
    }
}

QList<QPair<int, int>> highlightRanges(const QString& text, const QString& keyword) {
    QList<QPair<int, int>> ranges;
    if (keyword.isEmpty()) return ranges;
    // Searched in the displayed text itself: lower-casing both sides first could change lengths
    // ("İ" becomes two units) and shift every later range.
    qsizetype from = 0;
    // from may reach the text's size after a match at the very end; indexOf then finds nothing and
    // the loop stops.
    while (from <= text.size()) {
        const qsizetype at = text.indexOf(keyword, from, Qt::CaseInsensitive);
        if (at < 0) break;
        // The matched span can differ in length from the keyword under case folding; the text's
        // own span is as long as the keyword's units where they compare equal.
        const qsizetype length = std::min<qsizetype>(keyword.size(), text.size() - at);
        ranges.append({static_cast<int>(at), static_cast<int>(length)});
        // Going on behind the match keeps ranges from overlapping: "aa" in "aaa" gives just (0,
        // 2). The minimum step of 1 makes sure the loop advances.
        from = at + std::max<qsizetype>(length, 1);
    }
    return ranges;
}

// Compares local calendar days, not elapsed hours: a message from 23:59 seen at 00:01 already
// shows its date.
QString inChatTimeText(qint64 createdAtMs, qint64 nowMs) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(createdAtMs);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    const QString hm = t.toString(QStringLiteral("HH:mm"));
    if (t.date() == now.date()) return hm;
    // Month and day are not padded but the time is, as in "3月5日 09:07".
    const QString md = QStringLiteral("%1月%2日 ").arg(t.date().month()).arg(t.date().day()) + hm;
    if (t.date().year() == now.date().year()) return md;
    return QStringLiteral("%1年").arg(t.date().year(), 4, 10, QLatin1Char('0')) + md;
}

QString globalTimeText(qint64 createdAtMs, qint64 nowMs) {
    // 0 stands for no time and would otherwise show as a date around 1970.
    if (createdAtMs == 0) return QString();
    const QDate day = QDateTime::fromMSecsSinceEpoch(createdAtMs).date();
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs).date();
    if (day == today) return QDateTime::fromMSecsSinceEpoch(createdAtMs).toString(QStringLiteral("HH:mm"));
    // Calendar arithmetic, so on the first of a month this is the last day of the month before.
    if (day == today.addDays(-1)) return QStringLiteral("昨天");
    return QStringLiteral("%1/%2").arg(day.month()).arg(day.day());
}

// "name" gets a readable fallback, while the two peer keys stay null when the hit has no value, so
// a reader can still tell that it was missing.
QVariantMap conversationOfHit(const MessageSearchResult& hit) {
    const QVariant name = hit.conversationName ? QVariant(*hit.conversationName) : QVariant();
    const QVariant avatar = hit.conversationAvatar ? QVariant(*hit.conversationAvatar) : QVariant();
    return {{QStringLiteral("id"), hit.conversationId},
            {QStringLiteral("conversationId"), hit.conversationId},
            {QStringLiteral("name"), hit.conversationName.value_or(QStringLiteral("未知用户"))},
            {QStringLiteral("avatar"), hit.conversationAvatar.value_or(QString())},
            {QStringLiteral("type"), hit.conversationType},
            {QStringLiteral("peerUserName"), name},
            {QStringLiteral("peerUserAvatar"), avatar}};
}

}  // namespace searchtext

// ---- In one conversation --------------------------------------------------------------------

ChatMessageSearchController::ChatMessageSearchController(MessageSearcher searcher, QObject* parent)
    : QObject(parent), _searcher(std::move(searcher)), _debounce(new Timer(this)) {
    _debounce->setSingleShot(true);
    _debounce->setInterval(kInChatDebounceMs);
    // Passes the text as typed, outer spaces included; the trimmed _query only decides whether a
    // search is due.
    connect(_debounce, &Timer::timeout, this, [this] { fireAndForget(search(_typed), QStringLiteral("[ChatSearch] search")); });
}

// True from a non-empty edit until the timer fires; from then on isLoading tells the state.
bool ChatMessageSearchController::searchPending() const {
    return _debounce->isActive();
}

// For a non-empty text the old hits stay and no change is signalled until the search starts. An
// emptied text resets everything at once.
void ChatMessageSearchController::onQueryChanged(const QString& text) {
    _debounce->stop();
    _typed = text;
    _query = text.trimmed();
    ++_generation;  // an answer still to come is for an older text
    if (!_query.isEmpty()) {
        _debounce->start();
        return;
    }
    _results.clear();
    _hasSearched = false;
    // A search still under way leaves early at its generation check and would not reset this flag
    // itself.
    _isLoading = false;
    emit changed();
}

void ChatMessageSearchController::clearQuery() {
    onQueryChanged(QString());
}

// Taking a new generation here makes a direct call replace an earlier search too. After a failure
// hits is still empty, so the search ends as finished with no results.
QCoro::Task<> ChatMessageSearchController::search(QString text) {
    // The controller can be destroyed during the await, so self is tested before any member is
    // touched.
    QPointer<ChatMessageSearchController> self(this);
    const quint64 generation = ++_generation;
    _isLoading = true;
    emit changed();
    QList<MessageSearchResult> hits;
    try {
        hits = co_await _searcher(text);
    } catch (...) {
        if (self) appLog(QStringLiteral("[ChatSearch] search failed: ") + currentExceptionText());
    }
    // For example, an edit sets generation 1 and its search takes 2; another edit during the await
    // makes it 3, and the late answer is dropped.
    if (!self || generation != _generation) co_return;
    _results = std::move(hits);
    _isLoading = false;
    _hasSearched = true;
    emit changed();
}

void ChatMessageSearchController::close() {
    _debounce->stop();
    // A search still waiting then fails its generation check and neither stores hits nor emits.
    ++_generation;
}

// ---- Every conversation ----------------------------------------------------------------------

ChatHistorySearchController::ChatHistorySearchController(MessageSearcher searcher, Counter counter, QObject* parent)
    : QObject(parent), _searcher(std::move(searcher)), _counter(std::move(counter)), _debounce(new Timer(this)) {
    _debounce->setSingleShot(true);
    _debounce->setInterval(kGlobalDebounceMs);
    connect(_debounce, &Timer::timeout, this, [this] { fireAndForget(search(_query), QStringLiteral("[ChatHistorySearch] search")); });
}

// _isSearching is set at the edit itself, so it covers the delay as well as the query. The earlier
// hits stay until the new answer replaces them.
void ChatHistorySearchController::onQueryChanged(const QString& text) {
    _debounce->stop();
    ++_generation;
    _query = text.trimmed();
    if (!_query.isEmpty()) {
        _isSearching = true;
        emit changed();
        _debounce->start();
        return;
    }
    _results.clear();
    _isSearching = false;
    emit changed();
}

// Reads the generation without raising it, so only an edit or close() outdates a running search.
QCoro::Task<> ChatHistorySearchController::search(QString query) {
    QPointer<ChatHistorySearchController> self(this);
    const quint64 generation = _generation;
    QList<MessageSearchResult> hits;
    try {
        hits = co_await _searcher(query);
    } catch (...) {
        if (!self || _closed) co_return;
        appLog(QStringLiteral("[ChatHistorySearch] search failed: ") + currentExceptionText());
        // The failure of an outdated search is logged but must not end _isSearching, which by now
        // belongs to a newer query.
        if (generation != _generation) co_return;
        _isSearching = false;
        emit changed();
        co_return;
    }
    // The text is compared as well, so a direct call with something other than the page's query
    // stores nothing.
    if (!self || _closed || generation != _generation || _query != query) co_return;
    _results = std::move(hits);
    _isSearching = false;
    emit changed();
}

// The count does not depend on the query, so no generation is checked. On failure the earlier
// count stays, 0 at the start.
QCoro::Task<> ChatHistorySearchController::loadIndexedCount() {
    QPointer<ChatHistorySearchController> self(this);
    qint64 count = 0;
    try {
        count = co_await _counter();
    } catch (...) {
        if (self) appLog(QStringLiteral("[ChatHistorySearch] counting the messages failed: ") + currentExceptionText());
        co_return;
    }
    if (!self || _closed) co_return;
    _indexedCount = count;
    emit changed();
}

void ChatHistorySearchController::close() {
    // Needed besides the generation because loadIndexedCount() checks only this flag. Nothing sets
    // it back.
    _closed = true;
    _debounce->stop();
    ++_generation;
}

}  // namespace vontu
