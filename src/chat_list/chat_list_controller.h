#pragma once

#include "chat_list/conversation_list.h"
#include "messaging/value_holder.h"
#include "messaging/ws_types.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace vontu {

class ChatListEvents;
class FriendApi;
class LocalDatabase;
class Timer;
class WsService;

// What the controller works with; empty members take the process-wide instances.
struct ChatListServices {
    WsService* link = nullptr;
    LocalDatabase* store = nullptr;
    FriendApi* friends = nullptr;
    // The signed-in user's id as the session holds it. Empty: the credential store's, else the
    // preference "userId".
    QString sessionUserId;
};

// The model of the chats page: the conversations in list order. It shows the stored ones at once,
// asks the server for the list over the link, merges every answer into list and store, and keeps
// the list in step when the link connects again or the user refreshes. Time-outs make sure the
// syncing state always ends; while the list stays empty at most three fallback requests are made
// per connection. The user's actions on one conversation (pin, mute, delete, read marks) change the
// list at once and tell store and server without waiting. Live events of the link are handled by
// ChatListEvents, which this controller owns.
//
// Listeners hear changed() after every step that changed what a view shows; the list's own
// changed(ListChange) says which rows. Everything runs on the main event loop; every continuation
// after an await checks that the controller is still there and not disposed, and finds its maps
// again by id.
class ChatListController final : public QObject {
    Q_OBJECT
public:
    explicit ChatListController(ChatListServices services = {}, QObject* parent = nullptr);
    ~ChatListController() override;

    // ---- State read by the page ------------------------------------------------------------------

    ConversationList& list() { return _list; }
    // Every conversation's map in list order; the list's rows() read the same without maps.
    QList<QVariantMap> chats() const { return _list.maps(); }
    // A list request or the sync after connecting is outstanding.
    ValueHolder<bool>& isSyncing() { return _isSyncing; }
    bool isLoading() const { return _isLoading; }
    bool hasMore() const { return _hasMore; }
    bool isLoadingMore() const { return _isLoadingMore; }
    bool hasSyncedOnce() const { return _hasSyncedOnce; }
    bool isDisposed() const { return _disposed; }
    QString myUserId() const { return _myUserId; }
    // Called when a sync ends, so that the page can close its pull-to-refresh indicator.
    std::function<void()> onSyncFinished;

    // ---- Operations of the page -----------------------------------------------------------------

    // Subscribes and starts the first loads.
    void init();
    // Stops every subscription and timer; nothing changes afterwards.
    void dispose();
    // Replaces the list by the stored conversations (keeping live changes made meanwhile).
    QCoro::Task<> loadLocalConversations();
    void loadConversations();
    void loadMoreConversations();
    // Reconnects the link and waits up to 20 s for the list.
    void refresh();
    // reason: "bootstrap", "auth_success" or "sync_timeout".
    void requestFallback(const QString& reason);
    static QString displayNameOf(const QVariantMap& map);

    // ---- The user's actions ---------------------------------------------------------------------

    void togglePin(const QString& id);
    void toggleMute(const QString& id);
    // Removes the conversation from list and store (this device only); false when it was not held
    // or the store failed, in which case the row comes back at its place.
    QCoro::Task<bool> deleteConversation(QString id);
    void markRead(const QString& id);
    void clearMentions(const QString& id);
    void markAnnouncementRead(const QString& id);

    // ---- For the live events --------------------------------------------------------------------

    WsService& link() { return *_link; }
    LocalDatabase& store() { return *_store; }
    FriendApi& friends() { return *_friends; }
    void notifyListeners() { emit changed(); }
    // The conversation open in the chat page, if any.
    std::optional<QString> activeConversationId() const;
    // A column write nobody waits for; failures are logged.
    void writeConversation(const QString& id, const QVariantMap& columns);
    // Handles one list answer ("v3_conversation_list_response", "v3_conversation_sync_response").
    void onConversationListResponse(const QVariantMap& event);
    // A server error ends the sync state.
    void onServerError();

signals:
    void changed();

private:
    QCoro::Task<> loadMyUserId();
    QCoro::Task<> bootstrap();
    QCoro::Task<> onAuthSuccess();
    QCoro::Task<> settleListResponse(QVariantList rows, bool hasMore);
    QCoro::Task<> mergeLocalConversations();
    QCoro::Task<> correctSelfPeerConversations();
    QCoro::Task<> batchSyncLocalConversations();
    void subscribeSyncEvents();
    void onWsStatusChanged(WsStatus status);
    void onActiveConversationChanged();
    bool mergeServerRows(const QVariantList& rows);
    void endSync(std::optional<bool> hasMore);
    // A one-shot timer in slot, cancelling the one armed there before.
    void armSlot(QPointer<Timer>& slot, int ms, std::function<void()> onExpiry);
    static void cancelSlot(QPointer<Timer>& slot);
    // The one time-out slot shared by the first page, a refresh and a new connection; its expiry
    // does nothing once the sync has ended.
    void armTimeout(int ms, std::function<void()> onExpiry);
    void armPageTimeout();
    // A conversation setting for the server; kept while no socket exists and sent once one does.
    void sendSetting(const QString& key, const QVariantMap& frame);
    void flushUnsentSettings();
    void toggleFlag(const QString& id, const char* key, const char* type);
    void send(const QVariantMap& frame);

    WsService* _link;
    LocalDatabase* _store;
    FriendApi* _friends;
    QString _sessionUserId;

    ConversationList _list;
    ValueHolder<bool> _isSyncing{false};
    bool _isLoading = true;
    bool _hasMore = true;
    bool _isLoadingMore = false;
    bool _hasSyncedOnce = false;
    QString _myUserId;
    bool _disposed = false;
    bool _hasListResponse = false;
    int _fallbackAttempts = 0;
    bool _needsBatchSync = false;
    WsStatus _lastWsStatus = WsStatus::disconnected;
    QPointer<Timer> _timeoutTimer;
    QPointer<Timer> _pageTimer;

    QList<QMetaObject::Connection> _subscriptions;
    QMetaObject::Connection _syncEvents;
    // Newest unsent setting frame per "pin:<id>" / "mute:<id>", in the order first kept.
    QList<QPair<QString, QVariantMap>> _unsentSettings;

    std::unique_ptr<ChatListEvents> _events;
};

}  // namespace vontu
