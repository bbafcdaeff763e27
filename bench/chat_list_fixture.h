/*
 * Builds a populated chat list on disk and makes the events that imitate live traffic over it. The
 * constructor opens and fills the store before it creates the engine, the friend API and the
 * controller, which are all handed raw pointers to that one store. The destructor takes this apart
 * from the controller downwards, and it needs the QCoreApplication to be still alive because it
 * runs the event loop. Live events name a seeded conversation by its "conv_N" id and carry times
 * later than every seeded one.
 */
#pragma once

// The chats list model over a store of 5,000 conversations on a real file (a quarter groups, one
// in fifty pinned, a few messages each), with the engine and the list controller over it, for the
// benchmarks of the list model and of its view.

#include "bench_drive.h"
#include "chat_list/chat_list_controller.h"
#include "contacts/friend_api.h"
#include "messaging/ws_service.h"
#include "store/local_database.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

namespace vontu::bench {

constexpr int kConversations = 5000;
constexpr int kMessagesPerConversation = 5;
inline const QString kOwner = QStringLiteral("10001");

inline QCoro::Task<> closeStore(LocalDatabase* store) {
    co_await store->closeForLogout();
}

struct ListFixture {
    // Members are destroyed in reverse order, so the store goes after the objects that were given
    // its pointer, and the directory holding its file goes last.
    QTemporaryDir dir;
    std::unique_ptr<LocalDatabase> store;
    std::unique_ptr<WsService> link;
    std::unique_ptr<FriendApi> friends;
    std::unique_ptr<ChatListController> controller;
    // Set by the live benchmark before it calls init(), so that repetitions sharing this fixture
    // subscribe the controller only once.
    bool live = false;

    ListFixture() {
        store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{dir.path(), 5000});
        driveVoid(store->openForUser(kOwner));
        QVariantList conversations;
        QVariantList messages;
        for (int i = 0; i < kConversations; ++i) {
            const bool group = i % 4 == 0;
            const QString id = QStringLiteral("conv_%1").arg(i);
            // Times rise with i, so conv_4999 is the newest row and the insertion order is the
            // reverse of newest first. Row 100 is both a group and pinned, with 100 % 7 = 2
            // unread.
            conversations << QVariantMap{{"id", id},
                                         {"type", group ? 1 : 0},
                                         {"peerUserId", QStringLiteral("%1").arg(20000 + i)},
                                         {"peerUserName", QStringLiteral("Peer %1").arg(i)},
                                         {"groupName", group ? QVariant(QStringLiteral("Group %1").arg(i)) : QVariant()},
                                         {"lastMessageTime", 1700000000000LL + i * 1000},
                                         {"lastMessageContent", QStringLiteral("server preview %1").arg(i)},
                                         {"unreadCount", i % 7},
                                         {"pinned", i % 50 == 0}};
            // The five messages fall 99 to 95 ms before the conversation's lastMessageTime, so
            // none is newer than its row.
            for (int m = 1; m <= kMessagesPerConversation; ++m)
                messages << QVariantMap{{"id", QStringLiteral("%1-%2").arg(id).arg(m)}, {"conversationId", id}, {"seqId", m},
                                        {"senderId", QStringLiteral("%1").arg(20000 + i)}, {"content", QStringLiteral("text %1").arg(m)},
                                        {"contentType", 0}, {"createdAt", 1700000000000LL + i * 1000 - 100 + m}};
        }
        driveVoid(store->upsertConversations(conversations));
        driveVoid(store->upsertMessages(messages));
        WsEnvironment environment = WsEnvironment::process();
        environment.store = store.get();
        link = std::make_unique<WsService>(environment);
        friends = std::make_unique<FriendApi>(nullptr, store.get());
        controller = std::make_unique<ChatListController>(ChatListServices{link.get(), store.get(), friends.get(), kOwner});
    }
    ~ListFixture() {
        // The controller goes first, then the events already queued are handled while the store is
        // still open.
        controller.reset();
        QCoreApplication::processEvents();
        driveVoid(closeStore(store.get()));
    }
};

// A text message from a peer, as the engine publishes a received "new_message" on its sync stream.
inline QVariantMap liveMessageEvent(const QString& conversationId, qint64 seq) {
    // seq makes the message id and also sets seqId and createdAt, so callers must keep raising it,
    // starting above the seeded 1 to 5.
    return QVariantMap{{"type", "new_message"},
                       {"data", QVariantMap{{"id", QStringLiteral("live-%1").arg(seq)},
                                            {"conversationId", conversationId},
                                            {"seqId", seq},
                                            {"senderId", "20001"},
                                            {"senderName", "Peer"},
                                            {"content", QStringLiteral("live %1").arg(seq)},
                                            {"contentType", 0},
                                            {"createdAt", 1800000000000LL + seq}}}};
}

}  // namespace vontu::bench
