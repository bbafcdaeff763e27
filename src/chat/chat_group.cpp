// Group state and peer signals: members and the user's role, group settings, members' read
// points, pins, the peer's typing and presence, and the sender names taken from the members.
#include "chat/chat_controller.h"

#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "store/local_database.h"

namespace vontu {

namespace {

// Counted from the latest typing event, since each new one replaces the running timer.
constexpr int kTypingResetMs = 3000;

// Entries are compared as text, so a numeric 42 in the list matches the id "42". A value that
// holds no list converts to an empty one and gives false.
bool listContains(const QVariant& list, const QString& id) {
    if (list.typeId() == QMetaType::QStringList) return list.toStringList().contains(id);
    for (const QVariant& v : list.toList())
        if (v.toString() == id) return true;
    return false;
}

// A missing key gives an invalid value and fails here, so callers keep the muted flag they had.
bool isList(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

}  // namespace

// Events come in two shapes: the members response carries a list in "data" and its conversation id
// at the top, the others carry a map with the id inside. For a list, data stays empty and
// eventConversation with it, so the members response has to be handled before the conversation
// check further down.
void ChatController::onGroupEvent(const QVariantMap& event) {
    if (_disposed) return;
    const QString type = valueText(event.value(QStringLiteral("type")));
    const QVariant dataValue = event.value(QStringLiteral("data"));
    const QVariantMap data = dataValue.typeId() == QMetaType::QVariantMap ? dataValue.toMap() : QVariantMap();
    const QString eventConversation = valueText(data.value(QStringLiteral("conversationId")));
    const QString me = _myUserId.value_or(QString());
    const QString mine = _conversationId.value_or(QString());

    if (type == QLatin1String("group_members_response")) {
        const QString top = valueText(event.value(QStringLiteral("conversationId")));
        // A response without an id is taken as meant for the open conversation; only a different
        // id drops it.
        if (!top.isEmpty() && top != mine) return;
        if (event.contains(QStringLiteral("muteAll"))) _muteAll = isTrue(event.value(QStringLiteral("muteAll")));
        if (event.contains(QStringLiteral("blockLinks"))) _blockLinks = isTrue(event.value(QStringLiteral("blockLinks")));
        const QVariant muted = event.value(QStringLiteral("mutedMembers"));
        if (isList(muted)) _iAmMuted = _myUserId && listContains(muted, me);
        if (dataValue.typeId() != QMetaType::QVariantList) return;
        const QVariantList list = dataValue.toList();
        // The store write is started but not awaited; the members and rows in memory are updated
        // from the same list without waiting for it.
        if (_conversationId) fireAndForget(_store->replaceGroupMembers(*_conversationId, list), QStringLiteral("[ChatController] replaceGroupMembers"));
        for (const QVariant& v : list) {
            const QVariantMap member = v.toMap();
            const QString userId = valueText(member.value(QStringLiteral("userId")));
            _members.insert(userId, member);
            if (_myUserId && userId == me) {
                const qint64 role = asInteger(member.value(QStringLiteral("role")), 0);
                // Role 2 sets both flags, role 1 only the admin one, and a missing role counts as
                // 0, a plain member.
                _iAmAdmin = role > 0;
                _iAmOwner = role == 2;
                // The user's own entry has the last word over the mutedMembers list read above.
                _iAmMuted = isTrue(member.value(QStringLiteral("isMuted")));
            }
        }
        // Runs after the loop because it looks the senders up in _members.
        refreshSenderProfiles();
        notifyChanged();
        return;
    }
    // The empty test matters when no conversation is open: mine is then empty too, and an event
    // without an id would match it.
    if (eventConversation.isEmpty() || eventConversation != mine) return;
    if (type == QLatin1String("group_member_joined")) {
        for (const QVariant& v : data.value(QStringLiteral("newMembers")).toList()) {
            const QVariantMap member = v.toMap();
            const QString userId = valueText(member.value(QStringLiteral("userId")));
            if (!userId.isEmpty()) _members.insert(userId, member);
        }
        // Rows may have arrived before their sender was known as a member; they get their name and
        // avatar now.
        refreshSenderProfiles();
        notifyListeners();
    } else if (type == QLatin1String("group_member_left")) {
        const QString userId = valueText(data.value(QStringLiteral("userId")));
        // Only the member entry goes. Names and avatars already copied into the rows stay, so old
        // messages keep their sender.
        if (!userId.isEmpty()) _members.remove(userId);
        notifyListeners();
    } else if (type == QLatin1String("group_announcement_updated")) {
        _announcement = valueText(data.value(QStringLiteral("announcement")));
        _showAnnouncement = !latestAnnouncementText().isEmpty();
        notifyListeners();
    }
}

// Takes partial updates: a setting whose key is absent keeps its value. Most settings go into
// _conversation under both the camel-case and the snake-case key, the on/off ones as 0 or 1 under
// the latter, so both spellings must be changed together.
void ChatController::onGroupSettings(const QVariantMap& data) {
    // The last test covers the case of no open conversation, where an event without an id would
    // equal the empty fallback.
    if (_disposed || valueText(data.value(QStringLiteral("conversationId"))) != _conversationId.value_or(QString()) || !_conversationId) return;
    if (data.contains(QStringLiteral("muteAll"))) {
        _muteAll = isTrue(data.value(QStringLiteral("muteAll")));
        _conversation.insert(QStringLiteral("muteAll"), _muteAll);
        _conversation.insert(QStringLiteral("mute_all"), _muteAll ? 1 : 0);
    }
    if (data.contains(QStringLiteral("blockLinks"))) {
        _blockLinks = isTrue(data.value(QStringLiteral("blockLinks")));
        _conversation.insert(QStringLiteral("blockLinks"), _blockLinks);
        _conversation.insert(QStringLiteral("block_links"), _blockLinks ? 1 : 0);
    }
    if (data.contains(QStringLiteral("addFriendMode"))) {
        const QVariant mode = data.value(QStringLiteral("addFriendMode"));
        // Both null and a value that is no number fall back to mode 1.
        _addFriendMode = mode.isNull() ? 1 : int(asInteger(mode, 1));
        _conversation.insert(QStringLiteral("addFriendMode"), _addFriendMode);
        _conversation.insert(QStringLiteral("add_friend_mode"), _addFriendMode);
    }
    const QVariant muted = data.value(QStringLiteral("mutedMembers"));
    if (isList(muted)) {
        _iAmMuted = _myUserId && listContains(muted, *_myUserId);
        _conversation.insert(QStringLiteral("mutedMembers"), muted);
    }
    if (data.contains(QStringLiteral("joinMode"))) {
        _conversation.insert(QStringLiteral("joinMode"), data.value(QStringLiteral("joinMode")));
        _conversation.insert(QStringLiteral("join_mode"), data.value(QStringLiteral("joinMode")));
    }
    if (data.contains(QStringLiteral("historyVisible"))) {
        _conversation.insert(QStringLiteral("historyVisible"), data.value(QStringLiteral("historyVisible")));
        // The camel-case key keeps the value as received, while this one is reduced to 0 or 1.
        _conversation.insert(QStringLiteral("history_visible"), isTrue(data.value(QStringLiteral("historyVisible"))) ? 1 : 0);
    }
    notifyChanged();
}

// Merges into the points already known: a readMap with one entry changes that entry and leaves the
// others as they were. Anything but a map is ignored.
void ChatController::onGroupRead(const QVariantMap& data) {
    if (_disposed || !_conversationId || valueText(data.value(QStringLiteral("conversationId"))) != *_conversationId) return;
    const QVariant readMap = data.value(QStringLiteral("readMap"));
    if (readMap.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap map = readMap.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) _groupReadMap.insert(it.key(), asInteger(it.value(), 0));
    notifyChanged();
}

// Both the conversation id and the pin list are looked for at the top of the event first, then
// inside "data".
void ChatController::onPinEvent(const QVariantMap& event) {
    if (_disposed) return;
    const QVariant dataValue = event.value(QStringLiteral("data"));
    const QVariantMap data = dataValue.typeId() == QMetaType::QVariantMap ? dataValue.toMap() : QVariantMap();
    QString id = valueText(event.value(QStringLiteral("conversationId")));
    if (id.isEmpty()) id = valueText(data.value(QStringLiteral("conversationId")));
    if (!_conversationId || id != *_conversationId) return;
    QVariant all = event.value(QStringLiteral("allPinned"));
    if (!all.isValid()) all = data.value(QStringLiteral("allPinned"));
    // The list replaces the pins as a whole, so an empty one clears them. Without a list the pins
    // stay as they are, and listeners are notified all the same.
    if (all.typeId() == QMetaType::QVariantList) {
        QList<QVariantMap> pins;
        for (const QVariant& v : all.toList())
            if (v.typeId() == QMetaType::QVariantMap) pins.append(v.toMap());
        _pinnedMessages = std::move(pins);
    }
    notifyChanged();
}

void ChatController::onTyping(const QVariantMap& data) {
    if (_disposed || !_conversationId || valueText(data.value(QStringLiteral("conversationId"))) != *_conversationId) return;
    // The user's own typing, possibly echoed back, must not show as the peer's.
    if (_myUserId && valueText(data.value(QStringLiteral("userId"))) == *_myUserId) return;
    _peerTyping = true;
    _peerTypingNotifier.set(true);
    // The old timer has to go first, or it would end the indicator too early: with events at 0 and
    // 2000 ms the indicator must last until 5000 ms, not 3000. Deleting a null pointer does
    // nothing, which covers the first event.
    delete _typingResetTimer.data();
    _typingResetTimer = Timer::singleShot(*_clock, kTypingResetMs, this, [this] {
        _peerTyping = false;
        _peerTypingNotifier.set(false);
    });
}

// Presence is matched by user and not by conversation; without a peer the event is ignored.
void ChatController::onPresence(const QVariantMap& data) {
    if (_disposed) return;
    const std::optional<QString> peer = peerId();
    if (!peer || valueText(data.value(QStringLiteral("userId"))) != *peer) return;
    _peerOnline = isTrue(data.value(QStringLiteral("online")));
    _peerOnlineNotifier.set(_peerOnline);
}

// Fills gaps in the loaded rows from _members. A name or avatar a row already has is kept, even
// when the member's differs.
void ChatController::refreshSenderProfiles() {
    bool changedAny = false;
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        const QVariantMap& row = _rows.at(i);
        const QString sender = valueText(row.value(QStringLiteral("senderId")));
        const auto it = _members.constFind(sender);
        if (sender.isEmpty() || it == _members.constEnd()) continue;
        const QString rowName = valueText(row.value(QStringLiteral("senderName")));
        const QString rowAvatar = valueText(row.value(QStringLiteral("senderAvatar")));
        const QString name = memberDisplayName(&*it).value_or(QString());
        QString avatar = valueText(it->value(QStringLiteral("avatarUrl")));
        if (avatar.isEmpty()) avatar = valueText(it->value(QStringLiteral("avatar_url")));
        // Go on only if the row gains something. A row with a name but no avatar passes when the
        // member has an avatar; a row with both is skipped, as is one whose member has nothing to
        // add.
        if (!((rowAvatar.isEmpty() && !avatar.isEmpty()) || (rowName.isEmpty() && !name.isEmpty()))) continue;
        // row refers into _rows, so the changes are made on a copy that then replaces the entry.
        QVariantMap copy = row;
        copy.insert(QStringLiteral("senderAvatar"), rowAvatar.isEmpty() ? avatar : rowAvatar);
        copy.insert(QStringLiteral("senderName"), rowName.isEmpty() ? name : rowName);
        _rows.replace(i, std::move(copy));
        changedAny = true;
    }
    // Raised once after the loop, however many rows changed, and not at all when none did.
    if (changedAny && !_disposed) _messagesVersion.set(_messagesVersion.value() + 1);
}

}  // namespace vontu
