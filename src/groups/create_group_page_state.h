#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>

namespace vontu {

class WsService;

// What the create-group page does once the server reports the new group: it opens the group's
// chat (as the detail pane's only page on wide windows; after leaving the create-group page on
// narrow ones) and says "群聊创建成功". The page owns this object and calls open() when it opens;
// the subscription to the group events lasts as long as the page.
class CreateGroupPageState final : public QObject {
    Q_OBJECT
public:
    explicit CreateGroupPageState(QWidget* page);

    void open(WsService& ws);
    // One event of the group stream; everything but "create_group_success" is ignored.
    void onCreated(const QVariantMap& event);

    // The chat page of a conversation map; the chat subsystem installs it from src/app/. Until
    // then no chat opens (the toast still shows).
    using ChatPageMaker = std::function<QWidget*(const QVariantMap& chat)>;
    static void setChatPageMaker(ChatPageMaker maker);

    // The chat map of a "create_group_success" event: {id, type 1, name, avatar}.
    static QVariantMap chatMapOf(const QVariantMap& event);

private:
    QWidget* makeChatPage(const QVariantMap& chat) const;

    QPointer<QWidget> _page;
};

}  // namespace vontu
