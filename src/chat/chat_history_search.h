#pragma once

#include "store/message_search_result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace vontu {

class Timer;

// Rules the two message searches show their hits by.
namespace searchtext {

// The one-line text of a hit: a label by content type, the transfer, red-packet and notice
// previews from their JSON, the content itself otherwise.
QString previewText(const MessageSearchResult& hit);
// Where the keyword occurs in the text, case-insensitively, as (start, length) ranges of the text
// itself, left to right, never overlapping; none for an empty keyword.
QList<QPair<int, int>> highlightRanges(const QString& text, const QString& keyword);
// The in-chat search's time: HH:mm today, M月d日 HH:mm this year, else yyyy年M月d日 HH:mm.
QString inChatTimeText(qint64 createdAtMs, qint64 nowMs);
// The global search's time: "" for 0, HH:mm today, 昨天 for the day before, else M/d.
QString globalTimeText(qint64 createdAtMs, qint64 nowMs);
// The conversation map a hit of the global search opens the chat with.
QVariantMap conversationOfHit(const MessageSearchResult& hit);

}  // namespace searchtext

using MessageSearcher = std::function<QCoro::Task<QList<MessageSearchResult>>(QString query)>;

// The search inside one conversation: 400 ms after the last edit of a non-empty text the store is
// asked; only the answer to the newest query is shown (an answer that arrives after the text
// changed, was emptied or the search was closed is dropped).
class ChatMessageSearchController final : public QObject {
    Q_OBJECT
public:
    explicit ChatMessageSearchController(MessageSearcher searcher, QObject* parent = nullptr);

    void onQueryChanged(const QString& text);
    void clearQuery();
    QCoro::Task<> search(QString text);
    // The page closes: the pending search and any answer still to come are dropped.
    void close();

    const QList<MessageSearchResult>& results() const { return _results; }
    bool isLoading() const { return _isLoading; }
    bool hasSearched() const { return _hasSearched; }
    bool searchPending() const;
    QString query() const { return _query; }

signals:
    void changed();

private:
    MessageSearcher _searcher;
    Timer* _debounce;
    QString _typed;
    QString _query;
    quint64 _generation = 0;
    QList<MessageSearchResult> _results;
    bool _isLoading = false;
    bool _hasSearched = false;
};

// The search over every stored conversation: 350 ms after the last edit; the hits of a query
// that is no longer the page's query are dropped.
class ChatHistorySearchController final : public QObject {
    Q_OBJECT
public:
    using Counter = std::function<QCoro::Task<qint64>()>;
    ChatHistorySearchController(MessageSearcher searcher, Counter counter, QObject* parent = nullptr);

    void onQueryChanged(const QString& text);
    QCoro::Task<> search(QString query);
    QCoro::Task<> loadIndexedCount();
    void close();

    QString query() const { return _query; }
    bool isSearching() const { return _isSearching; }
    const QList<MessageSearchResult>& results() const { return _results; }
    qint64 indexedCount() const { return _indexedCount; }

signals:
    void changed();

private:
    MessageSearcher _searcher;
    Counter _counter;
    Timer* _debounce;
    QString _query;
    quint64 _generation = 0;
    bool _closed = false;
    QList<MessageSearchResult> _results;
    bool _isSearching = false;
    qint64 _indexedCount = 0;
};

}  // namespace vontu
