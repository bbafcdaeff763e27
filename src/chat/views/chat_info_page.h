#pragma once

#include "chat/chat_info_controller.h"

#include <QCoro/QCoroTask>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QLabel;

namespace vontu {

class AppAvatar;
class ChatSettingRow;
class ChatSettingSwitch;

// "聊天设置" of a one-to-one chat or a channel: the peer's header, the remark, the in-chat search
// and the media entries, the mute and pin switches and the local clearing of the history.
class ChatInfoPage final : public QWidget {
    Q_OBJECT
public:
    // inWideLayout: the opening chat page counts as wide; sub-pages then open through
    // AppNavigator::openPage, else as routes pushed on this page's navigator.
    ChatInfoPage(QVariantMap conversation, bool inWideLayout, ChatInfoController::Send send, QWidget* parent = nullptr);
    // Sends through the process's link and writes the process's store.
    ChatInfoPage(QVariantMap conversation, bool inWideLayout, QWidget* parent = nullptr);

    ChatInfoController* controller() const { return _controller; }
    // Run with the conversation id and the cleared mark after the history was cleared (the chat
    // page empties its list and leaves out what the server sends again up to the mark).
    void setOnHistoryCleared(std::function<void(const QString&, qint64)> handler);

    // Pages this one opens that belong to other parts of the program; an entry without its maker
    // does nothing.
    using PeerProfileFactory = std::function<QWidget*(const QString& peerId)>;
    using MediaGalleryFactory = std::function<QWidget*(const QString& conversationId, const QVariantMap& conversation)>;
    using MessageSearchFactory =
        std::function<QWidget*(const QString& conversationId, const QVariantMap& conversation, bool inWideLayout)>;
    static void setPeerProfileFactory(PeerProfileFactory factory);
    static void setMediaGalleryFactory(MediaGalleryFactory factory);
    static void setMessageSearchFactory(MessageSearchFactory factory);

    QCoro::Task<> editRemark();
    QCoro::Task<> confirmClearHistory();

signals:
    void conversationChanged(const QVariantMap& conversation);

private:
    void refresh();
    void openSubPage(QWidget* page);
    void openPeerProfile();
    void openMessageSearch();
    void openMediaGallery();

    ChatInfoController* _controller;
    bool _inWideLayout;
    QWidget* _header = nullptr;
    QLabel* _headerName = nullptr;
    ChatSettingRow* _remarkRow = nullptr;
    ChatSettingSwitch* _mute = nullptr;
    ChatSettingSwitch* _pin = nullptr;
};

}  // namespace vontu
