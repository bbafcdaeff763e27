#pragma once

#include "chat/chat_rows.h"
#include "chat/chat_rules.h"
#include "messaging/value_holder.h"
#include "shell/app_toast_type.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace vontu {

class ChatScrollPosition;
class ChatTextInput;
class Clock;
class FriendApi;
class LocalDatabase;
class Preferences;
class Timer;
class WsService;

// What the controller works with; empty members take the process-wide instances.
struct ChatServices {
    WsService* link = nullptr;
    LocalDatabase* store = nullptr;
    FriendApi* friends = nullptr;
    Preferences* preferences = nullptr;
    Clock* clock = nullptr;
};

// The model of one open conversation: its Message maps newest first (with the user's pending
// rows), merged from the store, the server's pages and the engine's live events; beside them the
// read points, the group's settings and the user's role, pins, the peer's typing, presence and
// friendship. One controller per open chat page: made with the conversation, started once with the
// list's scroll position, disposed when the page closes. Views read it and never change it; every
// change ends in changed() (listeners) and a raised messagesVersion, except where a handler says
// only one of them runs.
//
// Everything runs on the main event loop. The opening awaits the store and the user id; events
// handled meanwhile find the list as the last step left it, and rows keep their identity only by
// id, clientMessageId and seqId. After every await the controller checks that it still exists and
// is not disposed; after disposal nothing changes any more.
class ChatController final : public QObject {
    Q_OBJECT
public:
    using ToastSink = std::function<void(const QString& text, AppToastType type)>;

    ChatController(QVariantMap conversation, std::optional<qint64> targetSeqId, bool fromNotification,
                   ChatServices services = {}, QObject* parent = nullptr);
    ~ChatController() override;

    // ---- The page's operations --------------------------------------------------------------------

    // Where toasts go; the page sets it while shown and clears it (nullptr) when it goes.
    void setToastSink(ToastSink sink) { _toastSink = std::move(sink); }
    // Typing and presence subscriptions; the page calls it before start.
    void subscribePeerSignals();
    // Opens the conversation; isLoading() is false once it ends.
    QCoro::Task<> start(ChatScrollPosition* scroll);
    // Ends every activity: read points sent, subscriptions and timers stopped.
    void dispose();
    void onChatEvent(const QVariantMap& event);
    void requestUnreadJump();
    void onScroll();
    void maybeLoadMore();
    void clearUnreadAnchor();

    // ---- The input (chat_input_changes.cpp, chat_sending.cpp) ---------------------------------------

    // Every change of the input: the mention picker's state and the typing signal.
    void onInputChanged(const QString& text, int cursor);
    // A member picked in the mention list replaces the "@" and the query being typed.
    void insertMention(const QString& userId, const QString& name, ChatTextInput& input);
    // A mention of a message's sender at the input's selection.
    void mentionUser(const QString& userId, const QString& name, ChatTextInput& input);
    // Sends the text as a chat message with a pending row, unless a rule refuses it (a toast).
    void sendText(const QString& text, ChatTextInput& input, ChatScrollPosition* scroll);
    // Sends a favourite sticker row (its "original_url") as a content-type 8 message with a
    // pending row.
    void sendSticker(const QVariantMap& sticker, ChatScrollPosition* scroll);

    // ---- Voice messages (chat_voice_sender.cpp) ------------------------------------------------------

    // Hold-to-talk: the recorder starts; the stop sends the recording unless it was cancelled.
    QCoro::Task<> startRecording();
    QCoro::Task<> stopRecording();
    // Sets the cancelled flag, then stops: the recording is released and nothing is sent.
    QCoro::Task<> cancelVoiceRecording();
    bool isRecording() const;
    int recordingSeconds() const;

    // ---- Resending failed messages (chat_resend.cpp) -----------------------------------------------

    // Sends the failed row again with its client message id: back to sending, the acknowledgement
    // timer started before any re-upload, media that never reached the server uploaded anew.
    QCoro::Task<> resendMessage(QString clientMessageId);
    // The content to send for a media row (types 1 to 4): unchanged when it is not JSON or its
    // "url" is already http(s), else the file uploaded again. Throws with the failure's text.
    QCoro::Task<QString> reuploadContent(QString content, int contentType, QString clientMessageId);

    // ---- The list ---------------------------------------------------------------------------------

    void mergeMessages(const QList<QVariantMap>& incoming);
    void resortMessages();
    void markSendFailed(const QString& clientMessageId);
    void markResendFailed(const QString& clientMessageId);
    void startAckTimer(const QString& clientMessageId);
    void updateUploadProgress(const QString& clientMessageId, double fraction);
    void setResendProgress(const QString& clientMessageId, double fraction);
    void setPendingStatusText(const QString& clientMessageId, const QString& text);
    void clearUploadProgress(const QString& clientMessageId);
    // Sets keys of the user's own row with this client id (a media send rewriting its content).
    void updateOwnRow(const QString& clientMessageId, const QVariantMap& changes);
    // A toast on the page while it is shown; nothing once disposed.
    void showToast(const QString& text, AppToastType type = AppToastType::info) { toast(text, type); }
    void removeLocalRow(const QString& idOrClientId);
    // Empties the model after the user cleared the conversation's history up to the mark (also
    // what the page's history-cleared handler needs: seen ids, the awaited first page, the
    // conversation map); pages and syncs from then on leave out what is at or below the mark.
    void resetAfterHistoryCleared(qint64 clearedBeforeSeqId);
    void notifyChanged();
    void notifyMessages();
    // Listeners only (the views that do not rebuild the list).
    void notifyListeners();

    // ---- Read by views ----------------------------------------------------------------------------

    const ChatRows& rows() const { return _rows; }
    // The engine the controller sends through (the bundle's pin requests go the same way).
    WsService& link() const { return *_link; }
    // The store and the clock the controller works with (media sends keep them past the page).
    LocalDatabase* store() const { return _store; }
    Clock& clock() const { return *_clock; }
    QList<QVariantMap> messages() const { return _rows.maps(); }
    ValueHolder<qint64>& messagesVersion() { return _messagesVersion; }
    ValueHolder<bool>& peerTypingNotifier() { return _peerTypingNotifier; }
    ValueHolder<bool>& peerOnlineNotifier() { return _peerOnlineNotifier; }
    ValueHolder<std::optional<qint64>>& scrollTargetSeqId() { return _scrollTargetSeqId; }
    const QVariantMap& conversation() const { return _conversation; }
    std::optional<QString> conversationId() const { return _conversationId; }
    std::optional<QString> myUserId() const { return _myUserId; }
    bool isLoading() const { return _isLoading; }
    bool isDisposed() const { return _disposed; }
    bool loadingMore() const { return _loadingMore; }
    bool hasMoreBefore() const { return _hasMoreBefore; }
    bool recentHistoryMode() const { return _recentHistoryMode; }
    bool isActive() const { return _isActive; }
    bool isFriend() const { return _isFriend; }
    bool peerTyping() const { return _peerTyping; }
    bool peerOnline() const { return _peerOnline; }
    qint64 maxLoadedSeqId() const { return _rows.maxLoadedSeqId(); }
    qint64 localMaxFromDb() const { return _localMaxFromDb; }
    qint64 peerReadSeqId() const { return _peerReadSeqId; }
    qint64 serverMaxSeqId() const { return _serverMaxSeqId; }
    qint64 unreadCount() const { return _unreadCount; }
    qint64 clearedBeforeSeqId() const { return _clearedBeforeSeqId; }
    std::optional<qint64> unreadAnchorSeqId() const { return _unreadAnchorSeqId; }
    std::optional<QString> pendingHistoryConvId() const { return _pendingHistoryConvId; }
    std::optional<int> backgroundPagingHops() const { return _backgroundPagingHops; }
    bool targetFetchPending() const { return _targetFetchPending; }
    const QHash<QString, qint64>& groupReadMap() const { return _groupReadMap; }
    const QHash<QString, QVariantMap>& members() const { return _members; }
    const QList<QVariantMap>& pinnedMessages() const { return _pinnedMessages; }
    bool muteAll() const { return _muteAll; }
    bool iAmMuted() const { return _iAmMuted; }
    bool iAmAdmin() const { return _iAmAdmin; }
    bool iAmOwner() const { return _iAmOwner; }
    bool blockLinks() const { return _blockLinks; }
    int addFriendMode() const { return _addFriendMode; }
    const QString& announcement() const { return _announcement; }
    bool showAnnouncement() const { return _showAnnouncement; }
    void setShowAnnouncement(bool show) { _showAnnouncement = show; }
    QString latestAnnouncementText() const { return vontu::latestAnnouncementText(_announcement); }
    const QSet<QString>& seenMessageIds() const { return _seenMessageIds; }
    int ackTimerCount() const { return int(_ackTimers.size()); }
    bool isSendingBlocked() const;
    // The page's selection of the quoted message and of the highlighted row.
    std::optional<QVariantMap> replyTarget;
    std::optional<QString> highlightedMessageId;
    // Mention state of the input (the input bar's operations change it).
    bool mentionActive = false;
    QString mentionQuery;
    int mentionStart = -1;
    QStringList mentionedUserIds;
    // What each mention put into the input ("@name "), so that a mention the user deleted again
    // is not sent.
    QHash<QString, QStringList> mentionTexts;
    // When the last typing signal went out (Unix ms).
    std::optional<qint64> lastTypingSentAt;
    // Running uploads: when each row's progress was last written, and how to cancel each.
    QHash<QString, qint64> uploadProgressTimes;
    QHash<QString, std::function<void()>> uploadCancelTokens;
    // The hold-to-talk recorder of the voice sending, released at disposal; none until it exists.
    std::unique_ptr<QObject> voiceRecorder;

    // ---- Pure conversions over this controller's context -------------------------------------------

    QVariantMap normaliseStoreRow(const QVariantMap& row) const;
    QVariantMap normaliseWireMessage(const QVariantMap& payload) const;
    QList<SeqGap> findGaps(qint64 clearedBefore) const { return vontu::findGaps(_rows.seqIds(), clearedBefore); }
    void logInMemoryGaps(const QString& trigger, qint64 clearedBefore);
    // The gap log's throttle is process-wide; tests start from an empty one.
    static void resetGapLogThrottle();

    // Opening steps, each also run again by the events that call for it.
    QCoro::Task<> checkFriendStatus(std::optional<QString> peerId);
    QCoro::Task<> catchUpFromDb();
    void activeDetailSync();

signals:
    // Something the page shows changed.
    void changed();

private:
    friend class ChatControllerTest;

    // The most messages one "v3_sync" asks for.
    static constexpr int kSyncLimit = 200;

    // Opening.
    QCoro::Task<> resolveMyUserId();
    QCoro::Task<> loadConversationRow();
    void replayRecentEvents();
    QCoro::Task<> loadGroupSettings();
    QCoro::Task<> loadInitialMessages();
    void decideFirstFetch();
    void openRecentHistory();
    void subscribeLinkSignals();

    // Live events.
    void onMessageAck(const QVariantMap& event);
    void onHistoryResponse(const QVariantMap& event);
    void onSyncResponse(const QVariantMap& event);
    void onMessageRecalled(const QVariantMap& event);
    void onMessageDeleted(const QVariantMap& event);
    void onReadPointUpdated(const QVariantMap& event);
    void onSendFailed(const QVariantMap& event);
    void onConversationUpdated(const QVariantMap& event);
    void onConversationList(const QVariantMap& event);
    void onChainUpdated(const QVariantMap& event);
    void onError(const QVariantMap& event);
    void onAuthSuccess();
    void onUnackedOnDisconnect(const QStringList& clientMessageIds);
    void checkConversationFreshness(const QVariantMap& entry);
    bool belongs(const QVariant& conversationId) const;
    bool pageBelongs(const QVariantMap& event, const QVariantList& payloads) const;
    // The shared steps of a sync or history page; the number of payloads kept and their range.
    QPair<int, QString> mergePage(const QVariantList& payloads, bool& wasAwaitingFirstPage);
    void cleanUpGhosts(bool log);
    void markRowFailed(qsizetype index, bool keepTime, bool keepUploadProgress);
    // The row of the user's own send with this client id: only the user's rows carry the ids the
    // user's sends made; another member's message may carry the same one.
    qsizetype ownRowOf(const QString& clientMessageId) const;
    void cancelAckTimer(const QString& clientMessageId);
    void toast(const QString& text, AppToastType type = AppToastType::info);
    void scheduleReadPoint(qint64 seqId);

    // Paging.
    QCoro::Task<> loadMoreFromDb(qint64 beforeSeqId);
    void startCatchUpTimer();
    void startActiveSyncTimer();
    void askServerBefore(qint64 beforeSeqId);

    // Group and peer signals.
    void onGroupEvent(const QVariantMap& event);
    void onGroupSettings(const QVariantMap& data);
    void onGroupRead(const QVariantMap& data);
    void onPinEvent(const QVariantMap& event);
    void onTyping(const QVariantMap& data);
    void onPresence(const QVariantMap& data);
    void refreshSenderProfiles();
    std::optional<QString> peerId() const;

    MessageContext context() const;
    qint64 nowMs() const;
    Timer* makeTimer(QObject* parent);

    WsService* _link;
    LocalDatabase* _store;
    FriendApi* _friends;
    Preferences* _preferences;
    Clock* _clock;
    ToastSink _toastSink;

    QVariantMap _conversation;
    std::optional<qint64> _targetSeqId;
    bool _fromNotification = false;
    bool _disposed = false;
    bool _started = false;
    bool _isLoading = true;
    // The first store load has read the cleared mark; the catch-up waits for it.
    bool _firstLoadDone = false;

    ChatRows _rows;
    std::optional<int> _backgroundPagingHops;
    std::optional<QString> _myUserId;
    std::optional<QString> _conversationId;
    qint64 _peerReadSeqId = 0;
    QHash<QString, qint64> _groupReadMap;
    bool _muteAll = false;
    bool _iAmMuted = false;
    bool _iAmAdmin = false;
    bool _iAmOwner = false;
    int _addFriendMode = 1;
    bool _blockLinks = false;
    QString _announcement;
    bool _showAnnouncement = false;
    QHash<QString, QVariantMap> _members;
    QList<QVariantMap> _pinnedMessages;
    bool _isFriend = true;
    bool _awaitingFirstServerPage = true;
    bool _loadingMore = false;
    bool _hasMoreBefore = true;
    std::optional<qint64> _unreadAnchorSeqId;
    bool _targetFetchPending = false;
    QHash<QString, QPointer<Timer>> _ackTimers;
    bool _peerTyping = false;
    bool _peerOnline = false;
    QPointer<Timer> _typingResetTimer;
    std::optional<QString> _pendingHistoryConvId;
    qint64 _clearedBeforeSeqId = 0;
    qint64 _serverMaxSeqId = 0;
    bool _recentHistoryMode = false;
    // The recent-history path emptied the list and its first page has not come.
    bool _recentAwaitingFirstPage = false;
    qint64 _unreadCount = 0;
    bool _unreadJumpPending = false;
    qint64 _unreadJumpTargetSeqId = 0;
    bool _isActive = true;
    // The offset onScroll saw last: the list's own layouts (the first page landing at the newest
    // end) notify too, and only a moved offset means the user has seen the newest messages.
    std::optional<double> _lastScrollOffset;
    QSet<QString> _seenMessageIds;
    qint64 _localMaxFromDb = 0;
    // The hole the opening's store page stopped at, when it stopped at one.
    std::optional<SeqGap> _storeHoleBelowOpening;

    QPointer<Timer> _catchUpTimer;
    QPointer<Timer> _activeSyncTimer;
    bool _catchUpRunning = false;
    qint64 _lastActiveSyncAfterSeqId = -1;
    qint64 _lastActiveSyncAtMs = 0;

    QPointer<ChatScrollPosition> _scroll;
    QMetaObject::Connection _chatEvents;
    QMetaObject::Connection _chainEvents;
    QMetaObject::Connection _authSuccess;
    QMetaObject::Connection _unacked;
    QMetaObject::Connection _groupEvents;
    QMetaObject::Connection _groupRead;
    QMetaObject::Connection _groupSettings;
    QMetaObject::Connection _pinEvents;
    QMetaObject::Connection _friendList;
    QMetaObject::Connection _typing;
    QMetaObject::Connection _presence;
    QMetaObject::Connection _scrollConnection;

    ValueHolder<qint64> _messagesVersion{0};
    ValueHolder<bool> _peerTypingNotifier{false};
    ValueHolder<bool> _peerOnlineNotifier{false};
    ValueHolder<std::optional<qint64>> _scrollTargetSeqId{std::nullopt};
};

}  // namespace vontu
