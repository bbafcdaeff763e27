#pragma once

#include "chat/chat_history_search.h"

#include <QVariantMap>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QStackedLayout;
class QVBoxLayout;

namespace vontu {

class IconButton;

// Opens the chat at a hit: the chat page of the conversation map at the sequence number; the
// chat page's own part of the program installs it. Without it a hit does nothing.
using ChatPageMaker = std::function<QWidget*(const QVariantMap& conversation, qint64 targetSeqId, bool wide)>;
void setSearchChatPageMaker(ChatPageMaker maker);

// The hits of a search as rows of one rounded card (in-chat) or as separate cards (global).
class SearchResultList;

// "查找聊天记录" of one conversation: the store's hits of the text typed, newest first.
class ChatMessageSearchPage final : public QWidget {
    Q_OBJECT
public:
    ChatMessageSearchPage(QString conversationId, QVariantMap conversation, bool inWideLayout, MessageSearcher searcher,
                          QWidget* parent = nullptr);
    // Searches the process's store.
    ChatMessageSearchPage(QString conversationId, QVariantMap conversation, bool inWideLayout, QWidget* parent = nullptr);
    ~ChatMessageSearchPage() override;

    ChatMessageSearchController* controller() const { return _controller; }
    QLineEdit* field() const { return _field; }
    // What the body shows: "loading", "hint", "results" or "empty".
    QString bodyState() const;
    void openResult(int index);

private:
    void refresh();

    QString _conversationId;
    QVariantMap _conversation;
    bool _inWideLayout;
    ChatMessageSearchController* _controller;
    QLineEdit* _field;
    IconButton* _close;
    QStackedLayout* _body;
    SearchResultList* _list;
};

// "搜索所有消息记录": every stored conversation, with the number of stored messages before the
// first search.
class ChatHistorySearchPage final : public QWidget {
    Q_OBJECT
public:
    ChatHistorySearchPage(MessageSearcher searcher, ChatHistorySearchController::Counter counter, QWidget* parent = nullptr);
    explicit ChatHistorySearchPage(QWidget* parent = nullptr);
    ~ChatHistorySearchPage() override;

    ChatHistorySearchController* controller() const { return _controller; }
    QLineEdit* field() const { return _field; }
    QString bodyState() const;  // "idle", "searching", "results" or "empty"
    QString idleHint() const;
    void openResult(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    ChatHistorySearchController* _controller;
    QLineEdit* _field;
    QStackedLayout* _body;
    QLabel* _idleHint;
    QLabel* _count;
    SearchResultList* _list;
    bool _started = false;
};

// The highlighted text of a hit as rich text: every segment escaped, the hits in the accent.
QString highlightedHtml(const QString& text, const QString& keyword);

}  // namespace vontu
