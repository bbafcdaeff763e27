#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QVariantMap>

namespace vontu {

class LocalDatabase;
class WsService;

// The state of the 频道 page: the followed channels (the stored conversations of type 2, newest
// first), read from the store only and read again when the engine stored conversations and after
// each authentication.
class ChannelsController final : public QObject {
    Q_OBJECT
public:
    ChannelsController(WsService& ws, LocalDatabase& store, QObject* parent = nullptr);

    // Opening: the first read and the subscriptions.
    void subscribe();
    QCoro::Task<> loadOfficialAccounts();

    // A channel row from a stored conversation: "id", "type", "peerUserName", "peerUserAvatar",
    // "lastMessageTime" and "unreadCount" (0 when null).
    static QVariantMap channelFromRow(const QVariantMap& row);
    // Opening a channel: its unread count is cleared in the store (only when it has one); the
    // answer is the conversation map of its chat page.
    QVariantMap openChannel(const QVariantMap& channel);

    bool isLoading() const { return _isLoading; }
    const QList<QVariantMap>& channels() const { return _channels; }

signals:
    void changed();

private:
    WsService& _ws;
    LocalDatabase& _store;
    bool _isLoading = true;
    QList<QVariantMap> _channels;
};

}  // namespace vontu
