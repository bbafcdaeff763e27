/*
 * Applies the link's live events to the conversation list and carries the changes to the store.
 * onChatEvent and onGroupEvent choose a handler by the event's type; a handler copies the row's
 * map, edits the copy, puts it back with replace, moves the row if its place may have changed,
 * then notifies the listeners and writes the changed columns where needed. A message for a
 * conversation that is not in the list goes through insert, which consults the store and, for a
 * doubtful peer, the friend cache. List, user id and open conversation belong to the controller
 * behind _host. Other events can change the list during an await, so a coroutine that edits it
 * afterwards first checks self and isDisposed and looks the row up again by id.
 */
#include "chat_list/chat_list_events.h"

#include "chat_list/chat_list_controller.h"
#include "chat_list/conversation_map.h"
#include "contacts/friend_api.h"
#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "store/local_database.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vontu {

namespace cm = conversationmap;

namespace {

// For keys held in a table or a loop variable, which QStringLiteral cannot take since it needs a
// literal.
QString key(const char* k) {
    return QLatin1String(k);
}

// Handlers test this before toMap(), which would turn a null or a plain text into an empty map
// that looks like an event without fields.
bool isMap(const QVariant& v) {
    return v.typeId() == QMetaType::QVariantMap;
}

// applyMessage and onMessagesPage set lastMessageSenderName only on rows for which this holds.
bool isGroup(const QVariantMap& map) {
    return cm::number(map.value(QStringLiteral("type"))) == 1;
}

// The store holds the mentions as JSON text: a list of 5 and 9 becomes "[5,9]", an empty list
// "[]".
QString mentionsText(const QVariant& list) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(list.toList())).toJson(QJsonDocument::Compact));
}

// Keeps a field that was not sent apart from an empty text in the log.
QString nullableText(const QVariant& v) {
    return v.isNull() ? QStringLiteral("null") : cm::text(v);
}

// Either spelling of the flag is enough, so messages keyed in camel case and in snake case are
// both recognised.
bool recalled(const QVariantMap& m) {
    return cm::flag(m.value(QStringLiteral("isRecalled"))) || cm::flag(m.value(QStringLiteral("is_recalled")));
}

}  // namespace

// The host is held by reference and owns this object. Coroutines therefore test self before they
// touch _host after an await: once self is gone, so may the host be.
ChatListEvents::ChatListEvents(ChatListController& host) : _host(host) {}

// ---- Friends as peers --------------------------------------------------------------------------------

ChatListEvents::FriendPeer ChatListEvents::peerOfFriend(const QVariantMap& f) {
    // An empty displayName falls back to username. If both are empty the name stays empty, which
    // insert reads, together with an empty userId, as "no friend found".
    QString name = cm::text(f.value(QStringLiteral("displayName")));
    if (name.isEmpty()) name = cm::text(f.value(QStringLiteral("username")));
    return {cm::text(f.value(QStringLiteral("userId"))), name, cm::text(f.value(QStringLiteral("avatarUrl")))};
}

// Writes the peer under the camel case keys of the list's map. peerColumns gives the same three
// values under the store's column names; a change to one needs the other, or the row would look
// different once read back from the store.
void ChatListEvents::setPeer(QVariantMap& map, const FriendPeer& peer) {
    map.insert(QStringLiteral("peerUserId"), peer.userId);
    map.insert(QStringLiteral("peerUserName"), peer.name);
    map.insert(QStringLiteral("peerUserAvatar"), peer.avatar);
}

QVariantMap ChatListEvents::peerColumns(const FriendPeer& peer) {
    return {{QStringLiteral("peer_user_id"), peer.userId},
            {QStringLiteral("peer_user_name"), peer.name},
            {QStringLiteral("peer_user_avatar"), peer.avatar}};
}

// The parameters are taken by value because the coroutine can outlive the caller's strings. A
// failed read and a friend that is not found both give an empty FriendPeer, so callers test its
// fields and need no error path.
QCoro::Task<ChatListEvents::FriendPeer> ChatListEvents::friendFor(QString conversationId, QString failureLog) {
    QPointer<ChatListEvents> self(this);
    QList<QVariantMap> friends;
    try {
        friends = co_await _host.friends().getLocalFriends();
    } catch (...) {
        if (self) appLog(failureLog + currentExceptionText());
        co_return FriendPeer{};
    }
    co_return friendOfConversation(friends, conversationId).value_or(FriendPeer{});
}

// Matches on the conversation rather than the user, because it is needed just when the message or
// row names no peer or names the user themself. The first match wins.
std::optional<ChatListEvents::FriendPeer> ChatListEvents::friendOfConversation(const QList<QVariantMap>& friends,
                                                                               const QString& conversationId) {
    for (const QVariantMap& f : friends)
        if (cm::text(f.value(QStringLiteral("conversationId"))) == conversationId) return peerOfFriend(f);
    return std::nullopt;
}

// ---- Dispatch -----------------------------------------------------------------------------------------

void ChatListEvents::onChatEvent(const QVariantMap& event) {
    // An event delivered after dispose() is dropped here, which keeps the controller's promise
    // that nothing changes afterwards.
    if (_host.isDisposed()) return;
    const QString type = cm::text(event.value(QStringLiteral("type")));
    const QVariant data = event.value(QStringLiteral("data"));
    if (type == QLatin1String("v3_conversation_list_response") || type == QLatin1String("v3_conversation_sync_response")) {
        _host.onConversationListResponse(event);
    } else if (type == QLatin1String("conversation_updated")) {
        if (isMap(data)) onConversationUpdated(data.toMap());
    } else if (type == QLatin1String("new_message") || type == QLatin1String("message_sent_ack")) {
        // Both types update preview and place the same way. The flag marks only "new_message" as
        // incoming, so an acknowledgement cannot raise the unread count.
        if (isMap(data)) onNewMessage(data.toMap(), type == QLatin1String("new_message"));
    } else if (type == QLatin1String("v3_query_messages_response") || type == QLatin1String("sync_response")) {
        // The event's own conversationId may be empty; onMessagesPage then takes the conversation
        // from the first message that names one.
        if (data.typeId() == QMetaType::QVariantList && !data.toList().isEmpty())
            onMessagesPage(data.toList(), cm::text(event.value(QStringLiteral("conversationId"))));
    } else if (type == QLatin1String("message_recalled")) {
        // The id is passed empty so that rereadPreview finds it in the data or, failing that, by
        // the message id. The last argument is what the row shows when the store has no preview
        // text left: the recall notice here, nothing for a deletion.
        if (isMap(data)) fireAndForget(rereadPreview(event, {}, true, kRecalledPreview), QStringLiteral("[ChatList] recall"));
    } else if (type == QLatin1String("message_deleted") || type == QLatin1String("message_deleted_local")) {
        if (isMap(data)) fireAndForget(rereadPreview(event, {}, true, QString()), QStringLiteral("[ChatList] deletion"));
    } else if (type == QLatin1String("message_send_failed")) {
        if (!isMap(data)) return;
        const QString id = cm::text(data.toMap().value(QStringLiteral("conversationId")));
        appLog(QStringLiteral("[ChatList] message_send_failed | convId=") + id);
        // A send failure must name its conversation, as no lookup by message id is made for it.
        // The preview is read again from the store, whose newest message may now be another one.
        if (!id.isEmpty()) fireAndForget(rereadPreview(event, id, false, QString()), QStringLiteral("[ChatList] send failure"));
    } else if (type == QLatin1String("profile_updated")) {
        if (isMap(data)) onProfileUpdated(data.toMap());
    } else if (type == QLatin1String("error")) {
        _host.onServerError();
    }
}

void ChatListEvents::onGroupEvent(const QVariantMap& event) {
    if (_host.isDisposed()) return;
    const QString type = cm::text(event.value(QStringLiteral("type")));
    const QVariant dataValue = event.value(QStringLiteral("data"));
    const bool hasData = isMap(dataValue);
    const QVariantMap data = dataValue.toMap();
    const QString id = cm::text(data.value(QStringLiteral("conversationId")));
    ConversationList& list = _host.list();

    // These types need only the id, so they are handled before the check for data: without a map
    // the id is empty and nothing is deleted.
    if (type == QLatin1String("group_quit_success") || type == QLatin1String("group_disband_success") ||
        type == QLatin1String("group_disbanded")) {
        if (!id.isEmpty()) fireAndForget(deleteConversation(id), QStringLiteral("[ChatList] group left"));
        return;
    }
    if (type == QLatin1String("group_member_left")) {
        const QString who = cm::text(data.value(QStringLiteral("userId")));
        const QString me = _host.myUserId();
        // Another member's leaving does not touch the row. Both ids must be known, since two empty
        // ones would compare equal and delete the conversation.
        if (!who.isEmpty() && !me.isEmpty() && who == me && !id.isEmpty()) {
            appLog(QStringLiteral("[ChatList] group_member_left(self) → deleting conversation ") + id);
            fireAndForget(deleteConversation(id), QStringLiteral("[ChatList] group left"));
        }
        return;
    }
    if (!hasData) return;
    // Handled before the row is looked up, because the joined group may not be in the list yet and
    // onMemberJoined can add it.
    if (type == QLatin1String("group_member_joined")) {
        if (!id.isEmpty()) fireAndForget(onMemberJoined(data), QStringLiteral("[ChatList] group_member_joined"));
        return;
    }
    // The remaining types only edit a row that is held; for an unknown conversation they add none.
    const qsizetype i = list.indexOf(id);
    if (i < 0) return;
    QVariantMap map = list.at(i);
    if (type == QLatin1String("group_info_updated")) {
        // Tests for presence, not for content: a field left out of the event keeps the shown
        // value, while one sent empty replaces it.
        if (data.contains(key("name"))) map.insert(QStringLiteral("groupName"), data.value(key("name")));
        if (data.contains(key("avatarUrl"))) map.insert(QStringLiteral("groupAvatar"), data.value(key("avatarUrl")));
    } else if (type == QLatin1String("group_announcement_updated")) {
        const QString text = cm::text(data.value(QStringLiteral("announcement")));
        const QString previous = cm::text(map.value(QStringLiteral("announcement")));
        map.insert(QStringLiteral("announcement"), text);
        // Only a new, non-empty text becomes unread. "A" to "B" clears the read mark; "A" sent
        // again leaves it, and "A" to "" removes the text without marking anything unread.
        if (text != previous && !text.isEmpty()) {
            map.insert(QStringLiteral("announcementRead"), false);
            _host.writeConversation(id, {{QStringLiteral("announcement_read"), 0}});
        }
    } else if (type == QLatin1String("group_settings_updated")) {
        // Each setting arrives under its camel case name and goes into the map under both names,
        // so that readers of either spelling see the same value. A new setting needs a pair here.
        static const std::pair<const char*, const char*> kSettings[] = {
            {"muteAll", "mute_all"},         {"blockLinks", "block_links"}, {"addFriendMode", "add_friend_mode"},
            {"joinMode", "join_mode"},       {"searchable", "searchable"},  {"historyVisible", "history_visible"}};
        bool any = false;
        for (const auto& [camel, snake] : kSettings) {
            if (!data.contains(key(camel))) continue;
            map.insert(key(camel), data.value(key(camel)));
            map.insert(key(snake), data.value(key(camel)));
            any = true;
        }
        // An event with none of these settings causes no replace and no changed().
        if (!any) return;
    } else {
        return;
    }
    // There is no await between indexOf and here, so i still names the same row. The row is not
    // repositioned, as none of these fields decides its place.
    list.replace(i, std::move(map), true);
    _host.notifyListeners();
}

// Brings only the list in line; no column is written here. A row without mentions, or one not
// held, returns early and so causes no repaint.
void ChatListEvents::onMentionsCleared(const QString& conversationId) {
    if (_host.isDisposed()) return;
    ConversationList& list = _host.list();
    const qsizetype i = list.indexOf(conversationId);
    if (i < 0 || cm::hasNoMentions(list.at(i).value(QStringLiteral("mentionedSeqIds")))) return;
    QVariantMap map = list.at(i);
    map.insert(QStringLiteral("mentionedSeqIds"), QVariantList());
    list.replace(i, std::move(map), true);
    _host.notifyListeners();
}

void ChatListEvents::onDraftSaved(const QString& conversationId, const QVariant& draft) {
    if (_host.isDisposed()) return;
    ConversationList& list = _host.list();
    const qsizetype i = list.indexOf(conversationId);
    if (i < 0) return;
    const QVariant shown = list.at(i).value(QStringLiteral("draft"));
    // Null is compared separately because a null variant also reads as "" in toString(). Null
    // against "" is thus a change, while "hi" against "hi" returns without a notification.
    if (shown.isNull() == draft.isNull() && shown.toString() == draft.toString()) return;
    QVariantMap map = list.at(i);
    map.insert(QStringLiteral("draft"), draft);
    list.replace(i, std::move(map), true);
    _host.notifyListeners();
}

void ChatListEvents::onSettingsStored(const QString& conversationId, const QVariantMap& columns) {
    if (_host.isDisposed()) return;
    const QString pinnedKey = QStringLiteral("pinned");
    const QString mutedKey = QStringLiteral("muted");
    const QString remarkKey = QStringLiteral("peer_remark");
    // Column writes of other kinds leave here before the list is searched.
    if (!columns.contains(pinnedKey) && !columns.contains(mutedKey) && !columns.contains(remarkKey)) return;
    ConversationList& list = _host.list();
    const qsizetype i = list.indexOf(conversationId);
    if (i < 0) return;
    QVariantMap map = list.at(i);
    bool changed = false;
    bool moved = false;
    for (const QString& key : {pinnedKey, mutedKey}) {
        if (!columns.contains(key)) continue;
        const bool value = cm::flag(columns.value(key));
        // Both sides are compared as flags, so a stored 1 and a shown true do not count as a
        // change.
        if (cm::flag(map.value(key)) == value) continue;
        map.insert(key, value);
        changed = true;
        // Of the three settings only the pin decides the row's place; mute and remark leave it
        // where it is.
        moved = moved || key == pinnedKey;
    }
    if (columns.contains(remarkKey)) {
        const QVariant remark = columns.value(remarkKey);
        const QVariant shown = map.value(remarkKey);
        // As with the draft, removing a remark (null) differs from an empty one.
        if (shown.isNull() != remark.isNull() || shown.toString() != remark.toString()) {
            map.insert(remarkKey, remark);
            changed = true;
        }
    }
    if (!changed) return;
    // The new map must be in the list before reposition, which has to see the new pinned state.
    list.replace(i, std::move(map), true);
    if (moved) list.reposition(i);
    _host.notifyListeners();
}

// ---- Messages -----------------------------------------------------------------------------------------

bool ChatListEvents::counts(const QString& conversationId, const QVariantMap& message, bool incoming) const {
    // A message in the conversation open in the chat page counts as read. With none open the
    // optional is empty and equals no id, so this test then holds nothing back.
    if (!incoming || _host.activeConversationId() == conversationId) return false;
    // The user's own messages reach this device as "new_message" too (sent from another device,
    // or forwarded from here, which no acknowledgement answers); they are never unread.
    const QString me = _host.myUserId();
    // While the user's own id is unknown, every incoming message outside the open conversation
    // counts.
    return me.isEmpty() || cm::text(message.value(QStringLiteral("senderId"))) != me;
}

// Takes the totals from the map, so it must run after they were raised there: with 3 unread before
// the message, the column is written as 4. Mentions that are not a list leave their column out of
// the write.
void ChatListEvents::addCountColumns(const QVariantMap& map, QVariantMap& columns) {
    columns.insert(QStringLiteral("unread_count"), cm::number(map.value(QStringLiteral("unreadCount"))));
    const QVariant mentions = map.value(QStringLiteral("mentionedSeqIds"));
    if (mentions.typeId() == QMetaType::QVariantList) columns.insert(QStringLiteral("mentioned_seq_ids"), mentionsText(mentions));
}

void ChatListEvents::onNewMessage(const QVariantMap& message, bool incoming) {
    const QString id = cm::text(message.value(QStringLiteral("conversationId")));
    if (id.isEmpty()) return;
    const qsizetype i = _host.list().indexOf(id);
    if (i < 0) {
        // insert awaits the store, so a second message may start another insert for the same
        // conversation before the first has added it; insert checks for that before it appends.
        fireAndForget(insert(message, incoming), QStringLiteral("[ChatList] _insert"));
        return;
    }
    applyMessage(i, message, incoming);
}

// index must be fresh from indexOf, with no await in between.
void ChatListEvents::applyMessage(qsizetype index, const QVariantMap& message, bool incoming) {
    ConversationList& list = _host.list();
    QVariantMap map = list.at(index);
    const QString id = cm::idOf(map);
    const QVariant created = message.value(QStringLiteral("createdAt"));
    // A message without a creation time is taken as arriving now.
    const qint64 time = created.isNull() ? Clock::instance().nowMs() : cm::number(created);
    // A late message (an acknowledgement after a newer incoming one) keeps the newer preview and
    // place, as the store does.
    const bool newer = time >= cm::timeOf(map);
    const bool counted = counts(id, message, incoming);
    // With the row at time 2000, an incoming message of 1500 raises the count but leaves preview
    // and place; an acknowledgement of 1500 changes nothing. An equal time passes as newer, so of
    // two messages with the same time the later to arrive gives the preview.
    if (!newer && !counted) return;
    QVariantMap columns;
    if (newer) {
        map.insert(QStringLiteral("lastMessageContent"), cm::text(message.value(QStringLiteral("content"))));
        map.insert(QStringLiteral("lastMessageContentType"), cm::number(message.value(QStringLiteral("contentType"))));
        map.insert(QStringLiteral("lastMessageTime"), time);
        if (isGroup(map))
            map.insert(QStringLiteral("lastMessageSenderName"), cm::text(message.value(QStringLiteral("senderName"))).trimmed());
        columns = {{QStringLiteral("last_message_time"), time},
                   {QStringLiteral("last_message_content"), map.value(QStringLiteral("lastMessageContent"))},
                   {QStringLiteral("last_message_content_type"), map.value(QStringLiteral("lastMessageContentType"))}};
    }
    if (counted) {
        map.insert(QStringLiteral("unreadCount"), cm::number(map.value(QStringLiteral("unreadCount"))) + 1);
        // Reached only for counted messages, so a mention in the open conversation or in the
        // user's own message leaves no mark.
        cm::addMention(map, message.value(QStringLiteral("mentions")), cm::number(message.value(QStringLiteral("seqId"))),
                       _host.myUserId());
        addCountColumns(map, columns);
    }
    // Replace comes first because the place depends on the new time. It takes the map away, and
    // reposition can make index stale, which is why id and columns were read before.
    list.replace(index, std::move(map), true);
    if (newer) list.reposition(index);
    _host.notifyListeners();
    _host.writeConversation(id, columns);
}

// Reduces a page to its newest usable message of one conversation and shows that as the preview.
// For a row already held the unread count is not raised, however many messages the page brings.
void ChatListEvents::onMessagesPage(const QVariantList& messages, const QString& eventConversationId) {
    QString target = eventConversationId;
    std::optional<QVariantMap> kept;
    // Messages at or below the conversation's cleared mark are history the user cleared: they
    // give no preview (the mark is read once the target is known).
    std::optional<qint64> cleared;
    for (const QVariant& value : messages) {
        if (!isMap(value)) continue;
        const QVariantMap m = value.toMap();
        const QString id = cm::text(m.value(QStringLiteral("conversationId")));
        if (id.isEmpty()) continue;
        // The first message with an id fixes the conversation if the event named none; messages of
        // others are skipped.
        if (target.isEmpty()) target = id;
        if (id != target) continue;
        if (!cleared) {
            const qsizetype held = _host.list().indexOf(target);
            // Read once for the page. A conversation not in the list gets 0, meaning no mark here;
            // insert then checks the mark in its stored row.
            cleared = held < 0 ? 0 : cm::number(_host.list().at(held).value(QStringLiteral("clearedBeforeSeqId")));
        }
        const qint64 seq = cm::number(m.value(QStringLiteral("seqId")));
        // With a mark of 40, number 40 is skipped and 41 is used. A message without a number of at
        // least 1 cannot be placed against the mark and is kept.
        if (*cleared > 0 && seq >= 1 && seq <= *cleared) continue;
        if (!kept) {
            kept = m;
            continue;
        }
        const qint64 t = cm::number(m.value(QStringLiteral("createdAt")));
        const qint64 keptT = cm::number(kept->value(QStringLiteral("createdAt")));
        // Equal times are settled by the number: of 7 and 8, both created at 1000, 8 is kept
        // whichever comes first in the page.
        if (t > keptT || (t == keptT && cm::number(m.value(QStringLiteral("seqId"))) > cm::number(kept->value(QStringLiteral("seqId")))))
            kept = m;
    }
    if (target.isEmpty() || !kept) return;
    ConversationList& list = _host.list();
    const qsizetype i = list.indexOf(target);
    if (i < 0) {
        const QString me = _host.myUserId();
        const QString sender = cm::text(kept->value(QStringLiteral("senderId")));
        // Only the kept message is handed on, so the new row gains at most one unread. It counts
        // as incoming only if both ids are known and differ.
        fireAndForget(insert(*kept, !me.isEmpty() && !sender.isEmpty() && me != sender), QStringLiteral("[ChatList] _insert"));
        return;
    }
    QVariantMap map = list.at(i);
    const qint64 t = cm::number(kept->value(QStringLiteral("createdAt")));
    // An older page does not replace a newer preview. An equal time goes on, so the message
    // already shown can turn into its recall notice; so does a missing time, which leaves the
    // row's time as it is.
    if (t >= 1 && t < cm::timeOf(map)) return;
    const bool isRecalled = recalled(*kept);
    map.insert(QStringLiteral("lastMessageContent"), isRecalled ? kRecalledPreview : cm::text(kept->value(QStringLiteral("content"))));
    map.insert(QStringLiteral("lastMessageContentType"), isRecalled ? 0 : cm::number(kept->value(QStringLiteral("contentType"))));
    if (t > 0) map.insert(QStringLiteral("lastMessageTime"), t);
    // A page without sender names keeps the name shown.
    if (isGroup(map) && kept->contains(QStringLiteral("senderName")))
        map.insert(QStringLiteral("lastMessageSenderName"), cm::text(kept->value(QStringLiteral("senderName"))).trimmed());
    if (_host.activeConversationId() == target) map.insert(QStringLiteral("unreadCount"), 0);
    // The store takes a preview only with a time not older than its own: the row's present time.
    const QVariantMap columns{{QStringLiteral("last_message_content"), map.value(QStringLiteral("lastMessageContent"))},
                              {QStringLiteral("last_message_content_type"), map.value(QStringLiteral("lastMessageContentType"))},
                              {QStringLiteral("last_message_time"), cm::timeOf(map)}};
    list.replace(i, std::move(map), true);
    list.reposition(i);
    _host.notifyListeners();
    _host.writeConversation(target, columns);
}

// Builds a row from the store or, failing that, from the message, and adds it to the list. Several
// awaits lie between start and append, so the arguments are owned copies and the list is searched
// again before the row goes in.
QCoro::Task<> ChatListEvents::insert(QVariantMap message, bool incoming) {
    QPointer<ChatListEvents> self(this);
    const QString id = cm::text(message.value(QStringLiteral("conversationId")));
    if (id.isEmpty()) co_return;
    std::optional<QVariantMap> row;
    try {
        row = co_await _host.store().getConversation(id);
    } catch (...) {
        if (self) appLog(QStringLiteral("[ChatList] _insert: store read failed: ") + currentExceptionText());
        // Going on as if no row were stored would overlook a cleared mark and the stored peer.
        co_return;
    }
    if (!self || _host.isDisposed()) co_return;
    // A message at or below the stored row's cleared mark (a catch-up page before the list was
    // read) brings the conversation into the list, but neither its preview nor an unread count.
    const qint64 clearedMark = row ? cm::number(row->value(QStringLiteral("cleared_before_seq_id"))) : 0;
    const qint64 messageSeq = cm::number(message.value(QStringLiteral("seqId")));
    const bool cleared = clearedMark > 0 && messageSeq >= 1 && messageSeq <= clearedMark;
    const QString me = _host.myUserId();
    const qint64 now = Clock::instance().nowMs();
    QVariantMap map;
    if (!row) {
        cm::Peer peer = cm::peerOfMessage(message, incoming);
        const QString peerId = cm::text(peer.id);
        // The row should show the other side, so a missing peer or the user themself is looked up
        // among the friends. While the own id is unknown there is no lookup, and without a match
        // the message's peer stays.
        if ((peerId.isEmpty() || peerId == me) && !me.isEmpty()) {
            appLog(QStringLiteral("[ChatList] _insert: peerId empty or self, looking up friend cache for conv=") + id);
            const FriendPeer found = co_await friendFor(id, QStringLiteral("[ChatList] _insert: friend lookup failed: "));
            if (!self || _host.isDisposed()) co_return;
            if (!found.userId.isEmpty() || !found.name.isEmpty()) {
                peer = {found.userId, found.name, found.avatar};
                appLog(QStringLiteral("[ChatList] _insert: found friend → peerId=") + found.userId + QStringLiteral(" name=") + found.name);
            }
        }
        map = cm::fromMessage(message, peer, now);
    } else {
        map = cm::fromStoredRow(*row);
        const QString peerId = cm::text(map.value(QStringLiteral("peerUserId")));
        if (!me.isEmpty() && peerId == me) {
            appLog(QStringLiteral("[ChatList] _insert: DB had self as peer, correcting for conv=") + id);
            const FriendPeer found = co_await friendFor(id, QStringLiteral("[ChatList] _insert: self-peer correction failed: "));
            if (!self || _host.isDisposed()) co_return;
            // Needs the id, not just a name, because the correction also goes to the store's
            // peer_user_id.
            if (!found.userId.isEmpty()) {
                setPeer(map, found);
                try {
                    co_await _host.store().updateConversation(id, peerColumns(found));
                } catch (...) {
                    // A failed write is only logged; the row still goes into the list with the
                    // corrected peer.
                    if (self) appLog(QStringLiteral("[ChatList] _insert: self-peer correction failed: ") + currentExceptionText());
                }
                if (!self || _host.isDisposed()) co_return;
            }
        }
        const QVariant created = message.value(QStringLiteral("createdAt"));
        const qint64 time = created.isNull() ? now : cm::number(created);
        // A stored row that is newer than the message keeps its own preview and time, though the
        // message may still count as unread below.
        if (!cleared && time >= cm::timeOf(map)) {
            const QVariant content = message.value(QStringLiteral("content"));
            // Without content the stored preview stays, and if that is null too it becomes an
            // empty text.
            if (!content.isNull()) map.insert(QStringLiteral("lastMessageContent"), content);
            if (map.value(QStringLiteral("lastMessageContent")).isNull()) map.insert(QStringLiteral("lastMessageContent"), QString());
            map.insert(QStringLiteral("lastMessageContentType"), cm::number(message.value(QStringLiteral("contentType"))));
            map.insert(QStringLiteral("lastMessageTime"), time);
        }
    }
    ConversationList& list = _host.list();
    const qsizetype meanwhile = list.indexOf(id);
    if (meanwhile >= 0) {
        // Another message added the conversation during the awaits: this one still counts.
        if (!cleared) applyMessage(meanwhile, message, incoming);
        co_return;
    }
    if (!cleared && counts(id, message, incoming)) {
        // Adds to the count the map already has: a stored row with 3 unread enters the list with
        // 4.
        map.insert(QStringLiteral("unreadCount"), cm::number(map.value(QStringLiteral("unreadCount"))) + 1);
        cm::addMention(map, message.value(QStringLiteral("mentions")), cm::number(message.value(QStringLiteral("seqId"))), me);
    }
    // Appended as a copy, since the same map goes to the store below. The end is only a temporary
    // place until sort().
    list.append(map, true);
    list.sort();
    _host.notifyListeners();
    fireAndForget(_host.store().upsertConversations({map}), QStringLiteral("[ChatList] upsertConversations"));
}

// ---- Conversation rows and previews -------------------------------------------------------------

void ChatListEvents::onConversationUpdated(const QVariantMap& row) {
    // The id may come under either key; a row with neither is ignored.
    QVariant idValue = row.value(QStringLiteral("id"));
    if (idValue.isNull()) idValue = row.value(QStringLiteral("conversationId"));
    const QString id = cm::text(idValue);
    if (id.isEmpty()) return;
    ConversationList& list = _host.list();
    const qsizetype i = list.indexOf(id);
    if (i < 0) {
        list.append(cm::fromServerRow(row, Clock::instance().nowMs()), true);
        list.sort();
    } else {
        // The open conversation is passed along with the server's fields. The result has two
        // parts: the new map for the list and the columns to write to the store.
        cm::ServerUpdate update = cm::applyServerFields(list.at(i), row, id, _host.activeConversationId());
        list.replace(i, std::move(update.map), true);
        _host.writeConversation(id, update.storeWrites);
        list.reposition(i);
    }
    _host.notifyListeners();
    QVariantMap stored = cm::withListTime(row);
    stored.remove(QStringLiteral("mentionedSeqIds"));  // the stored mentions are this device's
    fireAndForget(_host.store().upsertConversations({stored}), QStringLiteral("[ChatList] upsertConversations"));
}

// Sets the preview again from the newest message the store still has, after a recall, a deletion
// or a failed send. conversationId may be empty; emptyPreview is shown when no text is left.
QCoro::Task<> ChatListEvents::rereadPreview(QVariantMap event, QString conversationId, bool resolveByMessage, QString emptyPreview) {
    QPointer<ChatListEvents> self(this);
    const QVariantMap data = event.value(QStringLiteral("data")).toMap();
    QString id = conversationId;
    if (id.isEmpty()) {
        // The first spelling that holds a non-empty id wins.
        for (const char* k : {"conversationId", "convId", "conversation_id"}) {
            id = cm::text(data.value(key(k)));
            if (!id.isEmpty()) break;
        }
    }
    const QString messageId = cm::text(data.value(QStringLiteral("messageId")));
    // The engine writes the event before publishing it, without waiting: wait for that write, so
    // that the preview read never shows a recalled or deleted text.
    co_await _host.link().storeWritesSettled(WsRecentEvents::extractConversationId(event).value_or(QString()));
    if (!self || _host.isDisposed()) co_return;
    if (id.isEmpty() && resolveByMessage && !messageId.isEmpty()) {
        const std::optional<QString> found = co_await _host.store().getConversationIdOfMessage(messageId);
        if (!self || _host.isDisposed()) co_return;
        id = found.value_or(QString());
    }
    // Ends before the preview is read if the conversation is still unknown or not in the list.
    if (id.isEmpty() || !_host.list().contains(id)) co_return;
    const std::optional<QVariantMap> preview = co_await _host.store().getLatestMessagePreview(id);
    if (!self || _host.isDisposed()) co_return;
    ConversationList& list = _host.list();
    // The row may have moved or gone during the last read, so its index is taken only now.
    const qsizetype i = list.indexOf(id);
    if (i < 0) co_return;
    QVariantMap map = list.at(i);
    const QVariant text = preview ? preview->value(QStringLiteral("display_content")) : QVariant();
    map.insert(QStringLiteral("lastMessageContent"), text.isNull() ? emptyPreview : cm::text(text));
    map.insert(QStringLiteral("lastMessageContentType"), preview ? cm::number(preview->value(QStringLiteral("display_content_type"))) : 0);
    // The time is the row's own, not that of the message found, so the row keeps its place and
    // needs no reposition.
    const QVariantMap columns{{QStringLiteral("last_message_content"), map.value(QStringLiteral("lastMessageContent"))},
                              {QStringLiteral("last_message_content_type"), map.value(QStringLiteral("lastMessageContentType"))},
                              {QStringLiteral("last_message_time"), cm::timeOf(map)}};
    list.replace(i, std::move(map), true);
    _host.notifyListeners();
    _host.writeConversation(id, columns);
}

void ChatListEvents::onProfileUpdated(const QVariantMap& data) {
    const QVariant userValue = data.value(QStringLiteral("userId"));
    // Without a proper user id nothing may match; an empty one could equal the empty peer of some
    // row.
    if (userValue.typeId() != QMetaType::QString || userValue.toString().isEmpty()) return;
    const QString userId = userValue.toString();
    const QVariant name = data.value(QStringLiteral("displayName"));
    const QVariant avatar = data.value(QStringLiteral("avatarUrl"));
    appLog(QStringLiteral("[ChatList] profile_updated | userId=") + userId + QStringLiteral(" displayName=") + nullableText(name) +
           QStringLiteral(" avatarUrl=") + nullableText(avatar));
    ConversationList& list = _host.list();
    bool matched = false;
    // Runs through the whole list, as more than one row may have this peer. Replacing leaves the
    // order alone, so the index stays right while looping.
    for (qsizetype i = 0; i < list.size(); ++i) {
        // The keys settle most rows without their maps: a stored row's peer is its peer column.
        const ConversationRow& row = list.rowAt(i);
        if (row.keys().type != 0) continue;
        // A row not read from the store may have its peer under another key, so it goes on to the
        // check of its map below.
        if (row.isStoredRow() && row.keys().peerUserId != userId) continue;
        const QVariantMap& held = row.map();
        QVariant peer = held.value(QStringLiteral("peerUserId"));
        if (peer.isNull()) peer = held.value(QStringLiteral("peer_user_id"));
        if (cm::text(peer) != userId) continue;
        matched = true;
        QVariantMap map = held;
        QVariantMap columns;
        // A null name or avatar was not sent and keeps what the row has; an empty one is taken
        // over.
        if (!name.isNull()) {
            map.insert(QStringLiteral("peerUserName"), name);
            map.insert(QStringLiteral("peer_user_name"), name);
            columns.insert(QStringLiteral("peer_user_name"), name);
        }
        if (!avatar.isNull()) {
            map.insert(QStringLiteral("peerUserAvatar"), avatar);
            map.insert(QStringLiteral("peer_user_avatar"), avatar);
            columns.insert(QStringLiteral("peer_user_avatar"), avatar);
        }
        // Read before replace, because held refers into the row that is about to change.
        const QString id = held.value(QStringLiteral("id")).typeId() == QMetaType::QString ? cm::idOf(held) : QString();
        list.replace(i, std::move(map), true);
        _host.writeConversation(id, columns);
    }
    // One notification covers all the rows changed.
    if (matched) _host.notifyListeners();
}

// ---- Groups ---------------------------------------------------------------------------------------------

QCoro::Task<> ChatListEvents::deleteConversation(QString id) {
    // Drops the controller's bool, as the group events that start this have no use for the result.
    co_await _host.deleteConversation(std::move(id));
}

QCoro::Task<> ChatListEvents::onMemberJoined(QVariantMap data) {
    QPointer<ChatListEvents> self(this);
    const QString id = cm::text(data.value(QStringLiteral("conversationId")));
    const QString announcement = cm::text(data.value(QStringLiteral("announcement")));
    // Without an announcement the row keeps its text and read mark. The lambda refers to locals of
    // the coroutine, so it must not be kept beyond it.
    auto applyAnnouncement = [&](QVariantMap& map) {
        if (announcement.isEmpty()) return;
        map.insert(QStringLiteral("announcement"), announcement);
        map.insert(QStringLiteral("announcementRead"), false);
        _host.writeConversation(id, {{QStringLiteral("announcement"), announcement}, {QStringLiteral("announcement_read"), 0}});
    };
    ConversationList& list = _host.list();
    const qsizetype i = list.indexOf(id);
    if (i >= 0) {
        QVariantMap map = list.at(i);
        if (data.contains(QStringLiteral("memberCount"))) {
            map.insert(QStringLiteral("memberCount"), data.value(QStringLiteral("memberCount")));
            map.insert(QStringLiteral("member_count"), data.value(QStringLiteral("memberCount")));
        }
        applyAnnouncement(map);
        list.replace(i, std::move(map), true);
        _host.notifyListeners();
        co_return;
    }
    const std::optional<QVariantMap> row = co_await _host.store().getConversation(id);
    if (!self || _host.isDisposed()) co_return;
    // With the conversation neither in the list nor found in the store there is nothing to build a
    // row from, so the stored list is loaded again as a whole.
    if (!row) {
        co_await _host.loadLocalConversations();
        co_return;
    }
    QVariantMap map = cm::fromStoredRow(*row);
    applyAnnouncement(map);
    // Another event may have added the row during the read; that one is kept. The announcement was
    // already sent to the store above, so its write does not depend on this.
    if (list.contains(id)) co_return;
    // The place at the front is only temporary; sort() decides where the row belongs.
    list.insert(0, std::move(map), true);
    list.sort();
    _host.notifyListeners();
}

}  // namespace vontu
