/*
 * Runs the chat over the live link: frames from clients are checked against membership, friendship
 * and group role, stored in SQLite and passed to the members' open sockets. Sending, forwarding
 * and the test posts all go through post(), which numbers a message within its conversation and
 * then calls deliver(). A live push to an online recipient leaves a row in deliveries until it is
 * acknowledged, and onAuthenticated sends the rest again. Members who were offline catch up
 * through the sync handlers, which read by sequence number. The prefix of a conversation id
 * decides which rules apply, and install() connects the handlers to the hub.
 */
#include "message_routes.h"
#include "user_routes.h"

#include "channel_routes.h"
#include "conversation_settings_routes.h"
#include "group_settings_routes.h"
#include "dev_db.h"
#include "frame_fields.h"
#include "http_types.h"
#include "link_hub.h"
#include "peer_remark_routes.h"
#include "server_context.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

namespace devserver {

namespace {

constexpr int kDefaultSyncPage = 50;
// onSync clamps the client's limit to 1 through this value: a request for 10000 rows gets 500, and
// one for 0 gets 1.
constexpr int kMaxSyncPage = 500;
// Fixed size for each conversation in a batch sync; the client's frame cannot change it.
constexpr int kBatchSyncPage = 50;
constexpr int kMaxQueryCount = 200;
// Content types the client knows: 0 text to 19 live photo. Text (0) and Markdown (17) are limited
// to what the chat page lets a user type.
constexpr qint64 kHighestContentType = 19;
constexpr qint64 kTextType = 0;
constexpr qint64 kMarkdownType = 17;
// Counted with characterCount and inclusive: 5000 characters pass, 5001 are refused. Other content
// types are not measured.
constexpr qsizetype kMaxTextCharacters = 5000;
// Together with the call record type below, the kinds that onForward refuses.
constexpr int kVoiceType = 2;
constexpr int kCallRecordType = 5;

// Characters as a user counts them: one per code point, not per UTF-16 unit.
qsizetype characterCount(const QString& text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A whole surrogate pair is skipped as one character; a lone surrogate counts as one by
        // itself. The letter a followed by one pair has size 3 and count 2.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}


// Start of a query that stops after the users join, so callers can append a further JOIN or a
// WHERE. The names are the ones toMessage reads. SQLite's substr counts from 1: for "g_team" the
// first two characters are the prefix and those from position 3 are the group id. Outside a group,
// or for a sender who has left, sender_role is NULL and toMessage turns it into 0.
const char* kMessageColumns =
    "SELECT m.id, m.conversation_id, m.seq_id, m.sender_id, m.content, m.content_type, m.client_message_id, "
    "m.reply_to_message_id, m.mentions, m.is_recalled, m.created_at, COALESCE(u.nickname, '') AS sender_name, "
    "COALESCE(u.avatar, '') AS sender_avatar, "
    "(SELECT gm.role FROM group_members gm WHERE substr(m.conversation_id, 1, 2) = 'g_' AND gm.group_id = substr(m.conversation_id, 3) AND gm.user_id = m.sender_id) AS sender_role "
    "FROM messages m LEFT JOIN users u ON u.id = m.sender_id ";

// Messages the user may see: not deleted for everyone, not hidden by the user.
const char* kVisible =
    " AND m.is_deleted = 0 AND NOT EXISTS (SELECT 1 FROM hidden_messages h WHERE h.user_id = ? AND h.message_id = m.id) ";


// Text as QJsonDocument's compact writer puts it: quotes, backslashes and control characters
// escaped (lowercase hex), everything else as UTF-8. Text that is not valid UTF-8 is first made
// so the way QString::fromUtf8 does it, as the rows' QString would have been.
void appendJsonString(QByteArray& out, const char* text, qsizetype bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    QByteArray valid;
    for (qsizetype i = 0; i < bytes; ++i) {
        // One byte outside ASCII is enough to pass the whole text through QString and back; pure
        // ASCII skips that copy. The result lives in valid, which must stay in scope while text
        // points into it.
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            valid = QString::fromUtf8(text, bytes).toUtf8();
            text = valid.constData();
            bytes = valid.size();
            break;
        }
    }
    out += '"';
    for (qsizetype i = 0; i < bytes; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes of multi-byte UTF-8 characters are 0x80 or higher, so they pass unchanged and only
        // ASCII characters are ever escaped.
        if (c >= 0x20 && c != '"' && c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        out += '\\';
        switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '\b': out += 'b'; break;
        case '\f': out += 'f'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
            out += "u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    out += '"';
}

void appendJsonString(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    appendJsonString(out, utf8.constData(), utf8.size());
}

// The text is fetched before the length, because sqlite3_column_text may convert the value and so
// change its byte count. A NULL column gives an empty array. The bytes are copied, since SQLite
// reuses its buffer on the next step.
QByteArray columnBytes(sqlite3_stmt* stmt, int i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    return QByteArray(text ? text : "", sqlite3_column_bytes(stmt, i));
}

// The columns of a page row, in this order; the sender's name, avatar and role are looked up once
// per sender and page.
const char* kPageColumns =
    "SELECT m.id, m.conversation_id, m.seq_id, m.sender_id, m.content, m.content_type, m.client_message_id, "
    "m.reply_to_message_id, m.mentions, m.is_recalled, m.created_at FROM messages m ";
// The values are the column positions in kPageColumns, so both lists must be changed together.
enum PageColumn { kId, kConversation, kSeq, kSender, kContent, kContentType, kClientId, kReplyTo, kMentions, kRecalled, kCreated };

}  // namespace

MessagePeer::MessagePeer(ServerContext& ctx) : _ctx(ctx) {}

// Puts the two ids in text order so both sides get the same conversation. Text order is not
// numeric: "u9" and "u10" give "d_u10_u9" whichever comes first.
QString MessagePeer::directConversationId(const QString& a, const QString& b) {
    return a < b ? QStringLiteral("d_%1_%2").arg(a, b) : QStringLiteral("d_%1_%2").arg(b, a);
}

// The one source of who belongs to a conversation, used both for rights and for fan-out. A direct
// id is read from its own text with no database lookup, so the pair stay members after the
// friendship ends. An unknown prefix gives an empty list, which makes canRead refuse.
QStringList MessagePeer::members(const QString& conversationId) {
    QStringList out;
    if (conversationId.startsWith(QLatin1String("d_"))) {
        const QStringList parts = conversationId.mid(2).split(QLatin1Char('_'));
        // Anything but exactly two parts leaves the list empty, so canPost can use at(0) and at(1)
        // once canRead has passed.
        if (parts.size() == 2) out = parts;
    } else if (conversationId.startsWith(QLatin1String("g_"))) {
        for (const auto& row : _ctx.db->query(QStringLiteral("SELECT user_id FROM group_members WHERE group_id = ? ORDER BY user_id"),
                                              {conversationId.mid(2)}))
            out << row.value(QStringLiteral("user_id")).toString();
    } else if (isChannelConversation(conversationId)) {
        out = channelMembers(*_ctx.db, conversationId);
    }
    return out;
}

// The empty id is refused first, because splitting a malformed direct id can itself produce an
// empty part.
bool MessagePeer::canRead(const QString& userId, const QString& conversationId) {
    return !userId.isEmpty() && members(conversationId).contains(userId);
}

// Posting implies reading, so membership is checked first. A group member passes here whatever
// their role; the group's own sending limits are checked separately in onChatMessage.
bool MessagePeer::canPost(const QString& userId, const QString& conversationId) {
    if (!canRead(userId, conversationId)) return false;
    // Followers read a channel; only its account posts.
    if (isChannelConversation(conversationId)) return userId == channelOwnerOf(conversationId);
    if (conversationId.startsWith(QLatin1String("d_"))) {
        // Only friends talk one to one; a removed friend can read the history but not post, and
        // neither can a friend the other side has blocked.
        const QStringList pair = members(conversationId);
        const QString other = pair.at(0) == userId ? pair.at(1) : pair.at(0);
        // The poster's own friendship row must exist; it is the first of two directions looked at.
        if (_ctx.db->query(QStringLiteral("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ?"), {userId, other}).isEmpty())
            return false;
        // This looks at the other side's row, the one that holds their block. A block set by the
        // poster is in the poster's own row and does not stop them here.
        return _ctx.db->query(QStringLiteral("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ? AND blocked_at IS NOT NULL"),
                              {other, userId})
            .isEmpty();
    }
    return true;
}

// True for the user themselves, a friend, or someone who shares at least one group. UNION ALL with
// LIMIT 1 lets SQLite stop at the first match of either kind.
bool MessagePeer::knows(const QString& userId, const QString& other) {
    if (other.isEmpty()) return false;
    if (other == userId) return true;
    return !_ctx.db
                ->query(QStringLiteral("SELECT 1 FROM friendships WHERE user_id = ?1 AND friend_id = ?2 UNION ALL "
                                       "SELECT 1 FROM group_members a JOIN group_members b ON a.group_id = b.group_id "
                                       "WHERE a.user_id = ?1 AND b.user_id = ?2 LIMIT 1"),
                        {userId, other})
                .isEmpty();
}

// Friendships and memberships can exist before their conversation row, so the missing rows are
// made here on demand, before a list is read or when post() finds none. Channels are not created
// here.
void MessagePeer::ensureConversations(const QString& userId) {
    const qint64 now = nowMs();
    auto missing = [this](const QString& id) {
        return _ctx.db->query(QStringLiteral("SELECT 1 FROM conversations WHERE id = ?"), {id}).isEmpty();
    };
    for (const auto& row : _ctx.db->query(QStringLiteral("SELECT friend_id FROM friendships WHERE user_id = ?"), {userId})) {
        const QString other = row.value(QStringLiteral("friend_id")).toString();
        const QString id = directConversationId(userId, other);
        if (!missing(id)) continue;
        // Taking the pair back out of the id keeps user_a as the smaller id in text order, the
        // same order the id itself has.
        const QStringList pair = members(id);
        _ctx.db->exec(QStringLiteral("INSERT OR IGNORE INTO conversations (id, type, user_a, user_b, created_at) VALUES (?, 0, ?, ?, ?)"),
                      {id, pair.at(0), pair.at(1), distinctCreationTime(*_ctx.db, now)});
    }
    for (const auto& row : _ctx.db->query(QStringLiteral("SELECT group_id FROM group_members WHERE user_id = ?"), {userId})) {
        const QString group = row.value(QStringLiteral("group_id")).toString();
        const QString id = QStringLiteral("g_") + group;
        if (!missing(id)) continue;
        _ctx.db->exec(QStringLiteral("INSERT OR IGNORE INTO conversations (id, type, group_id, created_at) VALUES (?, 1, ?, ?)"),
                      {id, group, distinctCreationTime(*_ctx.db, now)});
    }
}

// Connects each frame type to its handler. The lambdas capture this, so the object has to outlive
// the hub's use of them.
void MessagePeer::install() {
    LinkHub& hub = *_ctx.hub;
    hub.on(QStringLiteral("chat_message"), [this](LinkSession& s, const QJsonObject& m) { onChatMessage(s, m); });
    hub.on(QStringLiteral("message_ack"), [this](LinkSession& s, const QJsonObject& m) { onAck(s, m); });
    hub.on(QStringLiteral("batch_ack"), [this](LinkSession& s, const QJsonObject& m) { onAck(s, m); });
    // List and sync share one handler; the flag picks between a page by time and everything
    // changed since a timestamp.
    hub.on(QStringLiteral("v3_conversation_list"), [this](LinkSession& s, const QJsonObject& m) { onConversationList(s, m, false); });
    hub.on(QStringLiteral("v3_conversation_sync"), [this](LinkSession& s, const QJsonObject& m) { onConversationList(s, m, true); });
    hub.on(QStringLiteral("v3_sync"), [this](LinkSession& s, const QJsonObject& m) { onSync(s, m); });
    hub.on(QStringLiteral("v3_query_messages"), [this](LinkSession& s, const QJsonObject& m) { onQueryMessages(s, m); });
    hub.on(QStringLiteral("v3_batch_sync"), [this](LinkSession& s, const QJsonObject& m) { onBatchSync(s, m); });
    hub.on(QStringLiteral("update_read_point"), [this](LinkSession& s, const QJsonObject& m) {
        onReadPoint(s, idField(m, "conversationId"), integerField(m, "seqId"));
    });
    // Each point is handled on its own, so one that is refused or out of date does not stop those
    // after it.
    hub.on(QStringLiteral("batch_update_read_points"), [this](LinkSession& s, const QJsonObject& m) {
        for (const QJsonValue& p : m.value(QStringLiteral("points")).toArray())
            onReadPoint(s, idField(p.toObject(), "conversationId"), integerField(p.toObject(), "seqId"));
    });
    // The own profile, as the user lookup gives it to its owner (with the own invite code).
    hub.on(QStringLiteral("getUserInfo"), [this](LinkSession& s, const QJsonObject&) {
        const std::optional<QJsonObject> user = userJsonOf(_ctx, s.userId, s.userId);
        if (!user) return refuse(s, QStringLiteral("unknown account"), QStringLiteral("not_found"));
        _ctx.hub->send(s, {{"type", "userInfo"}, {"data", *user}});
    });
    // Presence is given only where knows() allows it. Online means at least one open session at
    // this moment.
    hub.on(QStringLiteral("presence_query"), [this](LinkSession& s, const QJsonObject& m) {
        const QString target = idField(m, "targetUserId");
        if (!knows(s.userId, target))
            return refuse(s, QStringLiteral("presence only of friends and fellow members"), QStringLiteral("forbidden"));
        const bool online = !_ctx.hub->sessionsOf(target).empty();
        _ctx.hub->send(s, {{"type", "presence_response"}, {"data", QJsonObject{{"userId", target}, {"online", online}}}});
    });
    // Needs a role of 1 or more in the group; in the groups made by testControl an owner has 2 and
    // a plain member 0. The reply's list is empty.
    hub.on(QStringLiteral("get_join_requests"), [this](LinkSession& s, const QJsonObject& m) {
        const QString id = idField(m, "conversationId");
        const auto role = _ctx.db->query(QStringLiteral("SELECT role FROM group_members WHERE group_id = ? AND user_id = ?"),
                                         {id.mid(2), s.userId});
        if (!id.startsWith(QLatin1String("g_")) || role.isEmpty() || role.first().value("role").toInt() < 1)
            return refuse(s, QStringLiteral("only the owner and administrators see join requests"), QStringLiteral("forbidden"));
        _ctx.hub->send(s, {{"type", "join_requests_response"}, {"conversationId", id}, {"data", QJsonArray()}});
    });
    // Needs the right to post, not just to read, so a removed friend cannot show as typing. The
    // notice goes to the other members and is not stored, so offline members never get it.
    hub.on(QStringLiteral("typing_status"), [this](LinkSession& s, const QJsonObject& m) {
        const QString id = idField(m, "conversationId");
        if (!canPost(s.userId, id)) return refuse(s, QStringLiteral("no access to this conversation"), QStringLiteral("forbidden"));
        for (const QString& member : members(id)) {
            if (member == s.userId) continue;
            _ctx.hub->sendToUser(member, {{"type", "typing_status"}, {"data", QJsonObject{{"conversationId", id}, {"userId", s.userId}}}});
        }
    });
    hub.on(QStringLiteral("pin_message"), [this](LinkSession& s, const QJsonObject& m) { onPin(s, m, true); });
    hub.on(QStringLiteral("unpin_message"), [this](LinkSession& s, const QJsonObject& m) { onPin(s, m, false); });
    hub.on(QStringLiteral("message_recall"), [this](LinkSession& s, const QJsonObject& m) { onRecall(s, m); });
    hub.on(QStringLiteral("message_delete"), [this](LinkSession& s, const QJsonObject& m) { onDelete(s, m); });
    hub.on(QStringLiteral("message_forward"), [this](LinkSession& s, const QJsonObject& m) { onForward(s, m); });
    hub.onAuthenticated([this](LinkSession& s) { onAuthenticated(s); });
}

// An unknown user id counts as no operator.
bool MessagePeer::isOperator(const QString& userId) {
    const auto rows = _ctx.db->query(QStringLiteral("SELECT is_operator FROM users WHERE id = ?"), {userId});
    return !rows.isEmpty() && rows.first().value("is_operator").toInt() != 0;
}

// In a direct conversation either side may pin; in a group it takes a role of 1 or more. Other
// kinds, channels included, are refused.
bool MessagePeer::maySetPins(const QString& userId, const QString& conversationId) {
    if (conversationId.startsWith(QLatin1String("d_"))) return canRead(userId, conversationId);
    if (!conversationId.startsWith(QLatin1String("g_"))) return false;
    const auto role = _ctx.db->query(QStringLiteral("SELECT role FROM group_members WHERE group_id = ? AND user_id = ?"),
                                     {conversationId.mid(2), userId});
    return !role.isEmpty() && role.first().value("role").toInt() >= 1;
}

// Returns void so that handlers can write "return refuse(...)". Only the asking session hears of
// the refusal.
void MessagePeer::refuse(LinkSession& session, const QString& message, const QString& code) {
    _ctx.hub->send(session, {{"type", "error"}, {"message", message}, {"code", code}});
}

// Builds the message object that live pushes, acknowledgements, queries and quoting sync rows
// share. syncPageJson writes the same keys by hand for other rows, so a field added or changed
// here must be changed there too. The row needs the column names of kMessageColumns.
QJsonObject MessagePeer::toMessage(const QVariantMap& row) {
    const QString conversationId = row.value("conversation_id").toString();
    QJsonObject m{{"id", row.value("id").toString()},
                  {"conversationId", conversationId},
                  {"senderId", row.value("sender_id").toString()},
                  {"senderName", row.value("sender_name").toString()},
                  {"contentType", row.value("content_type").toInt()},
                  {"content", row.value("content").toString()},
                  {"seqId", row.value("seq_id").toLongLong()},
                  {"isRecalled", row.value("is_recalled").toInt() != 0},
                  {"mentions", QJsonDocument::fromJson(row.value("mentions").toString().toUtf8()).array()},
                  {"createdAt", row.value("created_at").toLongLong()}};
    const QString clientId = row.value("client_message_id").toString();
    if (!clientId.isEmpty()) m.insert(QStringLiteral("clientMessageId"), clientId);
    m.insert(QStringLiteral("senderAvatar"), row.value("sender_avatar").toString());
    m.insert(QStringLiteral("senderRole"), row.value("sender_role").toInt());
    const QString reply = row.value("reply_to_message_id").toString();
    // One more query for each message that quotes another. If the original cannot be found,
    // replyToMessageId is sent without replyTo.
    if (!reply.isEmpty()) {
        m.insert(QStringLiteral("replyToMessageId"), reply);
        // The quote as the sender saw it; a recalled or deleted original keeps its sender but no
        // longer hands its content to anyone.
        const auto quoted = _ctx.db->query(QStringLiteral("SELECT m.id, m.sender_id, m.content, m.content_type, m.is_recalled, "
                                                          "m.is_deleted, COALESCE(u.nickname, '') AS name "
                                                          "FROM messages m LEFT JOIN users u ON u.id = m.sender_id WHERE m.id = ?"),
                                           {reply});
        if (!quoted.isEmpty()) {
            const QVariantMap& q = quoted.first();
            QJsonObject quote{{"messageId", q.value("id").toString()},
                              {"senderId", q.value("sender_id").toString()},
                              {"senderName", q.value("name").toString()},
                              {"contentType", q.value("content_type").toInt()}};
            if (q.value("is_recalled").toInt() == 0 && q.value("is_deleted").toInt() == 0)
                quote.insert(QStringLiteral("content"), q.value("content").toString());
            m.insert(QStringLiteral("replyTo"), quote);
        }
    }
    return m;
}

// Checks the whole body before the first post, so a 400 stores nothing. The caller, testControl,
// has already checked that the sender may post to each conversation.
HttpReply MessagePeer::postComposed(const QString& sender, const QJsonArray& ids, const QJsonObject& body) {
    const QJsonValue content = body.value(QStringLiteral("content"));
    const QJsonValue type = body.value(QStringLiteral("contentType"));
    const QJsonValue reply = body.value(QStringLiteral("replyToMessageId"));
    const QJsonValue mentions = body.value(QStringLiteral("mentions"));
    if (!content.isString()) return HttpReply::error(400, QStringLiteral("content must be a text"), "bad_request");
    // A missing type counts as 0, text. A value of the wrong kind becomes -1 and is refused below;
    // so is 1.5, which differs from its floor.
    const double typeNumber = type.isUndefined() ? 0.0 : type.toDouble(-1.0);
    if (!type.isUndefined() && (!type.isDouble() || typeNumber != std::floor(typeNumber) || typeNumber < 0 ||
                                typeNumber > kHighestContentType))
        return HttpReply::error(400, QStringLiteral("contentType must be a known content type"), "bad_request");
    if (!reply.isUndefined() && !reply.isString())
        return HttpReply::error(400, QStringLiteral("replyToMessageId must be a text"), "bad_request");
    if (!mentions.isUndefined() && !mentions.isArray())
        return HttpReply::error(400, QStringLiteral("mentions must be a list"), "bad_request");
    const QString replyTo = reply.toString();
    for (const QJsonValue& id : ids) {
        if (replyTo.isEmpty()) continue;
        // As over the link: only a message the sender can see in that very conversation is quoted.
        const auto quoted = visibleRow(sender, replyTo);
        // A message belongs to a single conversation, so with a quote each id in the list must be
        // that same conversation or the request is refused.
        if (!quoted || quoted->value("conversation_id").toString() != id.toString())
            return HttpReply::error(400, QStringLiteral("引用的消息不存在"), "bad_request");
    }
    // Zero, negative and missing values all end up as 1.
    const int times = std::max(1, body.value(QStringLiteral("perConversation")).toInt(1));
    QJsonArray posted;
    // The posts run outside bulk mode, each in its own transaction, so a 500 part way through
    // leaves the earlier messages stored and delivered.
    for (int n = 0; n < times; ++n) {
        for (const QJsonValue& id : ids) {
            const auto result = this->post(sender, id.toString(), content.toString(), int(typeNumber), QString(), replyTo,
                                           mentions.toArray(), nullptr);
            if (!result) return HttpReply::error(500, QStringLiteral("store failed"), "store_failed");
            posted.append(result->message.value(QStringLiteral("id")));
        }
    }
    return HttpReply::ok(QJsonObject{{"posted", posted.size()}, {"messageIds", posted}});
}

// Finds a message whether or not it is deleted or hidden. Use visibleRow where a user's view
// matters.
std::optional<QVariantMap> MessagePeer::messageRow(const QString& messageId) {
    const auto rows = _ctx.db->query(QString::fromLatin1(kMessageColumns) + QStringLiteral("WHERE m.id = ?"), {messageId});
    if (rows.isEmpty()) return std::nullopt;
    return rows.first();
}

// The arguments follow the placeholders as the text is joined: the message id first, then the user
// id that kVisible needs. nullopt covers a missing message, one deleted for everyone and one this
// user hid. It does not check membership; callers do that on their own. Recalled messages are
// still found.
std::optional<QVariantMap> MessagePeer::visibleRow(const QString& userId, const QString& messageId) {
    const auto rows = _ctx.db->query(QString::fromLatin1(kMessageColumns) + QStringLiteral("WHERE m.id = ?") +
                                         QString::fromLatin1(kVisible),
                                     {messageId, userId});
    if (rows.isEmpty()) return std::nullopt;
    return rows.first();
}

// Runs a query built on kMessageColumns and keeps the order of its rows. The filtering by user has
// to be in the SQL and its arguments already.
QJsonArray MessagePeer::messagesOf(const QString& userId, const QString& sql, const QVariantList& args) {
    QJsonArray out;
    for (const auto& row : _ctx.db->query(sql, args)) {
        Q_UNUSED(userId);
        out.append(toMessage(row));
    }
    return out;
}

// Stores one message and delivers it. The caller has checked the rights; origin is the socket that
// will get an acknowledgement instead of a push, or null. nullopt means nothing was delivered;
// created is false when the client message id was already stored.
std::optional<MessagePeer::Posted> MessagePeer::post(const QString& senderId, const QString& conversationId,
                                                     const QString& content, int contentType,
                                                     const QString& clientMessageId, const QString& replyTo,
                                                     const QJsonArray& mentions, LinkSession* origin) {
    // Makes a resend harmless: when a client lost the acknowledgement and sends again, the stored
    // message is returned and nobody is sent a second copy. Messages without a client id are not
    // matched.
    if (!clientMessageId.isEmpty()) {
        const auto rows = _ctx.db->query(QString::fromLatin1(kMessageColumns) +
                                             QStringLiteral("WHERE m.sender_id = ? AND m.client_message_id = ?"),
                                         {senderId, clientMessageId});
        if (!rows.isEmpty()) return Posted{toMessage(rows.first()), false};
    }
    DevDb& db = *_ctx.db;
    // The first message between new friends or in a new group may come before anyone has listed
    // conversations, so the row is created now.
    if (db.query(QStringLiteral("SELECT 1 FROM conversations WHERE id = ?"), {conversationId}).isEmpty())
        ensureConversations(senderId);
    const qint64 now = nowMs();
    // In bulk mode the caller already holds a transaction, and SQLite does not allow a second
    // BEGIN inside it. Otherwise IMMEDIATE takes the write lock up front, so the new number and
    // the message are stored together or not at all.
    if (!_bulk) db.execScript(QStringLiteral("BEGIN IMMEDIATE"));
    // The time moves forward by at least 1 ms per message even if the clock stands still or goes
    // back: after 1000, a clock reading of 1000 gives 1001, and one of 5000 gives 5000. Clients
    // page by this value.
    bool ok = db.exec(QStringLiteral("UPDATE conversations SET last_seq = last_seq + 1, "
                                     "last_message_time = MAX(last_message_time + 1, ?) WHERE id = ?"),
                      {now, conversationId});
    const auto seqRows = db.query(QStringLiteral("SELECT last_seq, last_message_time FROM conversations WHERE id = ?"), {conversationId});
    // An UPDATE that matches no row still succeeds, so the empty SELECT is what shows that the
    // conversation does not exist.
    if (!ok || seqRows.isEmpty()) {
        if (!_bulk) db.execScript(QStringLiteral("ROLLBACK"));
        return std::nullopt;
    }
    const qint64 seq = seqRows.first().value("last_seq").toLongLong();
    const qint64 createdAt = seqRows.first().value("last_message_time").toLongLong();
    // The number is unique within its conversation, which makes the id unique as well: message 12
    // of g_team is "g_team-12".
    const QString id = QStringLiteral("%1-%2").arg(conversationId).arg(seq);
    ok = db.exec(QStringLiteral("INSERT INTO messages (id, conversation_id, seq_id, sender_id, content, content_type, "
                                "client_message_id, reply_to_message_id, mentions, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {id, conversationId, seq, senderId, content, contentType, clientMessageId, replyTo,
                  QString::fromUtf8(QJsonDocument(mentions).toJson(QJsonDocument::Compact)), createdAt});
    if (!ok) {
        if (!_bulk) db.execScript(QStringLiteral("ROLLBACK"));
        return std::nullopt;
    }
    if (!_bulk) db.execScript(QStringLiteral("COMMIT"));
    // Read back through the common query so that the pushed message carries the sender's name,
    // avatar and role in the same shape as later reads.
    QJsonObject message = toMessage(*messageRow(id));
    // These two keys are added only to a message posted just now. Synced messages, and the answer
    // to a repeated client message id, come from toMessage without them.
    if (conversationId.startsWith(QLatin1String("g_"))) {
        const auto group = db.query(QStringLiteral("SELECT name, avatar FROM groups WHERE id = ?"), {conversationId.mid(2)});
        if (!group.isEmpty()) {
            message.insert(QStringLiteral("groupName"), group.first().value("name").toString());
            message.insert(QStringLiteral("groupAvatar"), group.first().value("avatar").toString());
        }
    }
    // Outside bulk mode this runs after COMMIT, so nobody is told of a message that is then rolled
    // back.
    deliver(message, senderId, origin);
    return Posted{message, true};
}

// Sends a stored message to the members' open sockets. For recipients it also records what still
// needs an acknowledgement; the sender's own devices get the push without such a row.
void MessagePeer::deliver(const QJsonObject& message, const QString& senderId, LinkSession* origin) {
    const QString conversationId = message.value(QStringLiteral("conversationId")).toString();
    const QJsonObject frame{{"type", "new_message"}, {"data", message}};
    for (const QString& member : members(conversationId)) {
        std::vector<LinkSession*> sockets = _ctx.hub->sessionsOf(member);
        if (member != senderId) {
            if (sockets.empty()) continue;  // offline: the member catches up by syncing
            // Imitates a lost push: neither a frame nor a deliveries row is made, so a new login
            // does not repair it and the member has to sync. A count of 2 loses two messages, and
            // the third arrives.
            if (_skipLive.value(member) > 0) {
                _skipLive[member] -= 1;
                continue;
            }
            // Written before the frame goes out, so a socket that breaks during the send still
            // leaves the row for onAuthenticated. There is one row per user, not per device, so an
            // acknowledgement from one device clears it for the others.
            _ctx.db->exec(QStringLiteral("INSERT OR IGNORE INTO deliveries (user_id, message_id, conversation_id, seq_id) "
                                         "VALUES (?, ?, ?, ?)"),
                          {member, message.value("id").toString(), conversationId, message.value("seqId").toInteger()});
        }
        for (LinkSession* s : sockets)
            if (s != origin) _ctx.hub->send(*s, frame);
    }
}

// Checks in order the right to post, the group's limits, the content, its type and length, and the
// quote, and only then stores. Each failure is answered with message_send_failed, not the general
// error frame, so the client can mark the very message that failed.
void MessagePeer::onChatMessage(LinkSession& session, const QJsonObject& m) {
    const QString clientMessageId = idField(m, "clientMessageId");
    const QString conversationId = idField(m, "conversationId");
    // Both ids go back with the reason, so the client can match the failure to its pending
    // message. It returns void, which allows "return failed(...)".
    auto failed = [&](const QString& reason) {
        _ctx.hub->send(session, {{"type", "message_send_failed"},
                                 {"data", QJsonObject{{"clientMessageId", clientMessageId},
                                                      {"conversationId", conversationId},
                                                      {"reason", reason}}}});
    };
    if (!canPost(session.userId, conversationId)) {
        // A reader of a one-to-one conversation who may not post is no longer the other's friend.
        if (conversationId.startsWith(QLatin1String("d_")) && canRead(session.userId, conversationId))
            return failed(QStringLiteral("对方已将你删除"));
        return failed(QStringLiteral("你不能在此会话中发送消息"));
    }
    if (conversationId.startsWith(QLatin1String("g_"))) {
        // The group id is passed without its prefix. An empty refusal means the user may send;
        // other text goes to the client as the reason.
        const QString refusal = groupSendRefusal(*_ctx.db, conversationId.mid(2), session.userId);
        if (!refusal.isEmpty()) return failed(refusal);
    }
    const QJsonValue content = m.value(QStringLiteral("content"));
    if (!content.isString()) return failed(QStringLiteral("消息内容无效"));
    qint64 contentType = 0;
    QString replyTo;
    // These field readers can throw BadField. It is caught here so that the client gets a send
    // failure with its message id.
    try {
        contentType = integerField(m, "contentType");
        replyTo = idField(m, "replyToMessageId");
    } catch (const BadField&) {
        return failed(QStringLiteral("消息内容无效"));
    }
    if (contentType < 0 || contentType > kHighestContentType) return failed(QStringLiteral("不支持的消息类型"));
    // The length is taken in code points, so a character made of a surrogate pair uses up one of
    // the 5000, not two.
    if ((contentType == kTextType || contentType == kMarkdownType) && characterCount(content.toString()) > kMaxTextCharacters)
        return failed(QStringLiteral("消息内容过长"));
    if (!replyTo.isEmpty()) {
        // Only a message the sender can see in this very conversation can be quoted.
        const auto quoted = visibleRow(session.userId, replyTo);
        if (!quoted || quoted->value("conversation_id").toString() != conversationId)
            return failed(QStringLiteral("引用的消息不存在"));
    }
    // Passing the session as origin keeps deliver() from also pushing the message to the socket
    // that is acknowledged below.
    const auto posted = post(session.userId, conversationId, content.toString(), static_cast<int>(contentType),
                             clientMessageId, replyTo, m.value(QStringLiteral("mentions")).toArray(), &session);
    if (!posted) return failed(QStringLiteral("消息保存失败"));
    // Test control: a held acknowledgement is never sent (the message is stored and delivered);
    // a resend of the same client message id is acknowledged as usual.
    if (posted->created && _heldAcks.value(session.userId) > 0) {
        _heldAcks[session.userId] -= 1;
        return;
    }
    // A repeat of a stored client message id gets the same acknowledgement again.
    _ctx.hub->send(session, {{"type", "message_sent_ack"}, {"data", posted->message}});
}

// Serves both the single and the batch frame. Deleting by the session's own user id means a client
// can clear only its own deliveries, and acknowledging the same message twice does nothing.
void MessagePeer::onAck(LinkSession& session, const QJsonObject& m) {
    QJsonArray acks = m.value(QStringLiteral("acks")).toArray();
    // A frame with its own seqId is itself an acknowledgement, so it joins the list and takes the
    // same path.
    if (m.contains(QStringLiteral("seqId"))) acks.append(m);
    for (const QJsonValue& v : acks) {
        const QJsonObject a = v.toObject();
        _ctx.db->exec(QStringLiteral("DELETE FROM deliveries WHERE user_id = ? AND conversation_id = ? AND seq_id = ?"),
                      {session.userId, idField(a, "conversationId"), integerField(a, "seqId")});
    }
}

// Sends again what was pushed earlier but not acknowledged, in sequence order within each
// conversation. The rows stay until onAck removes them, so a client that never acknowledges gets
// them at each login. Messages deleted for everyone are left out.
void MessagePeer::onAuthenticated(LinkSession& session) {
    const auto rows = _ctx.db->query(QString::fromLatin1(kMessageColumns) +
                                         QStringLiteral("JOIN deliveries d ON d.message_id = m.id AND d.user_id = ? "
                                                        "WHERE m.is_deleted = 0 ORDER BY d.conversation_id, d.seq_id"),
                                     {session.userId});
    for (const auto& row : rows) _ctx.hub->send(session, {{"type", "new_message"}, {"data", toMessage(row)}});
}

// Builds one entry of the conversation list as this user sees it, from a full conversations row.
// Type 0 is a direct conversation, 1 a group and 2 a channel. It runs several queries per
// conversation, so the cost of a list grows with its length.
QJsonObject MessagePeer::conversationDto(const QString& userId, const QVariantMap& row) {
    const QString id = row.value("id").toString();
    const int type = row.value("type").toInt();
    QJsonObject c{{"id", id}, {"type", type}, {"createdAt", row.value("created_at").toLongLong()}};
    if (type == 0 || type == 2) {
        // A channel's other side is its account.
        const QString peer = type == 2 || row.value("user_a").toString() != userId ? row.value("user_a").toString()
                                                                                   : row.value("user_b").toString();
        const auto u = _ctx.db->query(QStringLiteral("SELECT nickname, avatar FROM users WHERE id = ?"), {peer});
        c.insert(QStringLiteral("peerUserId"), peer);
        c.insert(QStringLiteral("peerUserName"), u.isEmpty() ? QString() : u.first().value("nickname").toString());
        c.insert(QStringLiteral("peerUserAvatar"), u.isEmpty() ? QString() : u.first().value("avatar").toString());
        // Left out for channels: the remark belongs to a direct conversation.
        if (type == 0) c.insert(QStringLiteral("peerRemark"), peerRemarkOf(*_ctx.db, userId, id));
    } else {
        const QString group = row.value("group_id").toString();
        const auto g = _ctx.db->query(QStringLiteral("SELECT name, avatar, owner_id, announcement FROM groups WHERE id = ?"), {group});
        const auto count = _ctx.db->query(QStringLiteral("SELECT COUNT(*) AS n FROM group_members WHERE group_id = ?"), {group});
        if (!g.isEmpty()) {
            c.insert(QStringLiteral("groupName"), g.first().value("name").toString());
            c.insert(QStringLiteral("groupAvatar"), g.first().value("avatar").toString());
            c.insert(QStringLiteral("ownerId"), g.first().value("owner_id").toString());
            c.insert(QStringLiteral("announcement"), g.first().value("announcement").toString());
        }
        c.insert(QStringLiteral("memberCount"), count.isEmpty() ? 0 : count.first().value("n").toInt());
    }
    // The newest message this user can see, so it differs between members when one of them has
    // hidden the last message. With none visible, the lastMessage content, type and sender keys
    // are absent.
    const auto last = _ctx.db->query(QString::fromLatin1(kMessageColumns) + QStringLiteral("WHERE m.conversation_id = ?") +
                                         QString::fromLatin1(kVisible) + QStringLiteral("ORDER BY m.seq_id DESC LIMIT 1"),
                                     {id, userId});
    if (!last.isEmpty()) {
        const QVariantMap& l = last.first();
        const bool recalled = l.value("is_recalled").toInt() != 0;
        // A recalled message stays the last one but shows a fixed notice, and its type is sent as
        // 0 so that the client draws it as text.
        c.insert(QStringLiteral("lastMessageContent"), recalled ? QStringLiteral("[消息已撤回]") : l.value("content").toString());
        c.insert(QStringLiteral("lastMessageContentType"), recalled ? 0 : l.value("content_type").toInt());
        c.insert(QStringLiteral("lastMessageSenderId"), l.value("sender_id").toString());
    }
    // Comes from the conversation row, not from the last visible message, so hiding a message does
    // not move the conversation in the list.
    c.insert(QStringLiteral("lastMessageTime"), row.value("last_message_time").toLongLong());
    const auto read = _ctx.db->query(QStringLiteral("SELECT seq_id FROM read_points WHERE user_id = ? AND conversation_id = ?"), {userId, id});
    const qint64 readSeq = read.isEmpty() ? 0 : read.first().value("seq_id").toLongLong();
    // Counts visible messages of others above the read point. Own messages are excluded, while
    // recalled ones still count. The user id is passed twice, for the sender test and for
    // kVisible.
    const auto unread = _ctx.db->query(QStringLiteral("SELECT COUNT(*) AS n FROM messages m WHERE m.conversation_id = ? AND m.seq_id > ? "
                                                      "AND m.sender_id <> ?") +
                                           QString::fromLatin1(kVisible),
                                       {id, readSeq, userId, userId});
    c.insert(QStringLiteral("unreadCount"), unread.isEmpty() ? 0 : unread.first().value("n").toLongLong());
    c.insert(QStringLiteral("readSeqId"), readSeq);
    const ConversationSettings settings = conversationSettingsOf(*_ctx.db, userId, id);
    c.insert(QStringLiteral("pinned"), settings.pinned);
    c.insert(QStringLiteral("muted"), settings.muted);
    // The highest number given out, deleted messages included, so it can be above the newest
    // message the client is able to load.
    c.insert(QStringLiteral("serverMaxSeqId"), row.value("last_seq").toLongLong());
    return c;
}

void MessagePeer::onConversationList(LinkSession& session, const QJsonObject& m, bool sync) {
    // Must come before the query: a new friend or group has no conversation row yet and would be
    // missing from the list.
    ensureConversations(session.userId);
    // Direct conversations are found by their two users, not by friendship, so one with a removed
    // friend stays listed. Groups and channels need current membership. A conversation without
    // messages is sorted by its creation time, and the id settles ties.
    const auto rows = _ctx.db->query(
        QStringLiteral("SELECT c.* FROM conversations c WHERE "
                       "(c.type = 0 AND (c.user_a = ?1 OR c.user_b = ?1)) OR "
                       "(c.type = 1 AND EXISTS (SELECT 1 FROM group_members gm WHERE gm.group_id = c.group_id AND gm.user_id = ?1)) OR "
                       "(c.type = 2 AND EXISTS (SELECT 1 FROM channel_followers cf WHERE cf.channel_id = c.id AND cf.user_id = ?1)) "
                       "ORDER BY CASE WHEN c.last_message_time > 0 THEN c.last_message_time ELSE c.created_at END DESC, c.id"),
        {session.userId});
    QJsonArray data;
    bool hasMore = false;
    if (sync) {
        const qint64 after = integerField(m, "afterTimestamp");
        // Strictly later than the timestamp: a client that passes the newest time it holds does
        // not get that conversation again. This reply is not paged, so hasMore stays false.
        for (const auto& row : rows)
            if (row.value("last_message_time").toLongLong() > after) data.append(conversationDto(session.userId, row));
    } else {
        // Pages by time, newest first: a client asks for the next page below the oldest time it
        // holds, so a page never skips rows newer than its last one.
        for (const auto& row : conversationPage(rows, m, &hasMore)) data.append(conversationDto(session.userId, row));
    }
    _ctx.hub->send(session, {{"type", sync ? "v3_conversation_sync_response" : "v3_conversation_list_response"},
                             {"data", data},
                             {"hasMore", hasMore}});
}

// Sends the messages after a sequence number, oldest first, one page at a time. The client repeats
// the request with nextAfterSeqId until hasMore is false.
void MessagePeer::onSync(LinkSession& session, const QJsonObject& m) {
    const QString id = idField(m, "conversationId");
    if (!canRead(session.userId, id)) return refuse(session, QStringLiteral("no access to this conversation"), QStringLiteral("forbidden"));
    const qint64 after = integerField(m, "afterSeqId");
    const qint64 limit = std::clamp<qint64>(integerField(m, "limit", kDefaultSyncPage), 1, kMaxSyncPage);
    // A catch-up asks for hundreds of these pages: written as JSON text straight from the rows,
    // the object QJsonDocument would have written (keys in its sorted order).
    bool hasMore = false;
    qint64 lastSeq = 0;
    const QByteArray page = syncPageJson(session.userId, id, after, limit, &hasMore, &lastSeq);
    QByteArray reply = "{\"conversationId\":";
    appendJsonString(reply, id);
    reply += ",\"data\":";
    reply += page;
    reply += hasMore ? ",\"hasMore\":true" : ",\"hasMore\":false";
    // nextAfterSeqId is the last number written, not after plus limit, because deleted and hidden
    // messages leave gaps in the numbers.
    if (hasMore) {
        reply += ",\"nextAfterSeqId\":";
        reply += QByteArray::number(lastSeq);
    }
    // type comes last because the keys are written in sorted order; a new key has to go into its
    // sorted place.
    reply += ",\"type\":\"sync_response\"}";
    _ctx.hub->sendJson(session, "sync_response", reply);
}


// Writes one page as a JSON array straight from the SQLite rows. Plain rows are written at once;
// rows that quote another message leave a placeholder that is filled after the statement ends.
// lastSeq gets the number of the last row written and is not touched for an empty page, so the
// caller must set it first.
QByteArray MessagePeer::syncPageJson(const QString& userId, const QString& conversationId, qint64 after, qint64 limit,
                                     bool* hasMore, qint64* lastSeq, bool descending) {
    struct Sender {
        QString name;
        QString avatar;
        int role = 0;
    };
    QHash<QByteArray, Sender> senders;
    const bool group = conversationId.startsWith(QLatin1String("g_"));
    const QString groupId = group ? conversationId.mid(2) : QString();
    // Looks a sender up once per page and keeps the result, even for an unknown sender, who gets
    // empty texts and role 0. The returned reference points into the hash and holds only until the
    // next insert, so it is used for the current row alone.
    auto senderOf = [&](const QByteArray& id) -> const Sender& {
        auto found = senders.constFind(id);
        if (found != senders.constEnd()) return *found;
        Sender sender;
        const QString text = QString::fromUtf8(id);
        _ctx.db->forEachRow(QStringLiteral("SELECT COALESCE(nickname, ''), COALESCE(avatar, '') FROM users WHERE id = ?"), {text},
                            [&](sqlite3_stmt* row) {
                                sender.name = QString::fromUtf8(columnBytes(row, 0));
                                sender.avatar = QString::fromUtf8(columnBytes(row, 1));
                            });
        if (group) {
            bool first = true;
            _ctx.db->forEachRow(QStringLiteral("SELECT role FROM group_members WHERE group_id = ? AND user_id = ?"), {groupId, text},
                                [&](sqlite3_stmt* row) {
                                    if (first) sender.role = sqlite3_column_int(row, 0);
                                    first = false;
                                });
        }
        return *senders.insert(id, sender);
    };

    QByteArray out;
    // A first guess that saves repeated growth: a page of 500 reserves 160000 bytes. Longer
    // content still makes the buffer grow.
    out.reserve(static_cast<qsizetype>(limit) * 320);
    out += '[';
    qint64 count = 0;
    *hasMore = false;
    std::vector<QVariantMap> quoting;  // rows that quote another message: written the long way
    // Asks for one row more than the page holds, to learn whether more follow without a second
    // count. The arguments follow the placeholders: conversation, lower bound, the user for
    // kVisible, then the limit.
    _ctx.db->forEachRow(QString::fromLatin1(kPageColumns) + QStringLiteral("WHERE m.conversation_id = ? AND m.seq_id > ?") +
                            QString::fromLatin1(kVisible) +
                            (descending ? QStringLiteral("ORDER BY m.seq_id DESC LIMIT ?") : QStringLiteral("ORDER BY m.seq_id LIMIT ?")),
                        {conversationId, after, userId, limit + 1}, [&](sqlite3_stmt* row) {
        // With a limit of 50 the 51st row arrives when count is 50: it sets hasMore and is not
        // written, and lastSeq stays on the 50th row, where the next page has to begin.
        if (count == limit) {
            *hasMore = true;
            return;
        }
        // The comma is written before the quoting branch, so a placeholder already has its
        // separator and can be replaced by a bare object.
        if (count++ > 0) out += ',';
        *lastSeq = sqlite3_column_int64(row, kSeq);
        const QByteArray senderId = columnBytes(row, kSender);
        const Sender& sender = senderOf(senderId);
        const QByteArray replyTo = columnBytes(row, kReplyTo);
        // The map uses the column names that toMessage expects, filled from this row and the
        // cached sender, so the long way gives the same keys as the short one.
        if (!replyTo.isEmpty()) {
            const QVariantMap map{{"id", QString::fromUtf8(columnBytes(row, kId))},
                                  {"conversation_id", QString::fromUtf8(columnBytes(row, kConversation))},
                                  {"seq_id", sqlite3_column_int64(row, kSeq)},
                                  {"sender_id", QString::fromUtf8(senderId)},
                                  {"content", QString::fromUtf8(columnBytes(row, kContent))},
                                  {"content_type", sqlite3_column_int64(row, kContentType)},
                                  {"client_message_id", QString::fromUtf8(columnBytes(row, kClientId))},
                                  {"reply_to_message_id", QString::fromUtf8(replyTo)},
                                  {"mentions", QString::fromUtf8(columnBytes(row, kMentions))},
                                  {"is_recalled", sqlite3_column_int64(row, kRecalled)},
                                  {"created_at", sqlite3_column_int64(row, kCreated)},
                                  {"sender_name", sender.name},
                                  {"sender_avatar", sender.avatar},
                                  {"sender_role", sender.role}};
            // Its quote is read with another statement once this one is done.
            quoting.push_back(map);
            out += "\x01";
            return;
        }
        // The keys in QJsonObject's order (sorted), as toMessage's object would be written.
        const QByteArray clientId = columnBytes(row, kClientId);
        // clientMessageId sorts before content, so the object's opening depends on whether it is
        // present. toMessage leaves the key out for an empty id as well.
        if (!clientId.isEmpty()) {
            out += "{\"clientMessageId\":";
            appendJsonString(out, clientId.constData(), clientId.size());
            out += ",\"content\":";
        } else {
            out += "{\"content\":";
        }
        appendJsonString(out, reinterpret_cast<const char*>(sqlite3_column_text(row, kContent)), sqlite3_column_bytes(row, kContent));
        out += ",\"contentType\":";
        out += QByteArray::number(static_cast<int>(sqlite3_column_int64(row, kContentType)));
        out += ",\"conversationId\":";
        appendJsonString(out, reinterpret_cast<const char*>(sqlite3_column_text(row, kConversation)),
                         sqlite3_column_bytes(row, kConversation));
        out += ",\"createdAt\":";
        out += QByteArray::number(sqlite3_column_int64(row, kCreated));
        out += ",\"id\":";
        appendJsonString(out, reinterpret_cast<const char*>(sqlite3_column_text(row, kId)), sqlite3_column_bytes(row, kId));
        out += sqlite3_column_int64(row, kRecalled) != 0 ? ",\"isRecalled\":true" : ",\"isRecalled\":false";
        out += ",\"mentions\":";
        const QByteArray mentions = columnBytes(row, kMentions);
        // The usual empty list is copied without parsing. Other values are parsed and written
        // again, so text that is not a JSON list becomes [] just as in toMessage.
        if (mentions == "[]") {
            out += mentions;
        } else {
            out += QJsonDocument(QJsonDocument::fromJson(mentions).array()).toJson(QJsonDocument::Compact);
        }
        out += ",\"senderAvatar\":";
        appendJsonString(out, sender.avatar);
        out += ",\"senderId\":";
        appendJsonString(out, senderId.constData(), senderId.size());
        out += ",\"senderName\":";
        appendJsonString(out, sender.name);
        out += ",\"senderRole\":";
        out += QByteArray::number(sender.role);
        out += ",\"seqId\":";
        out += QByteArray::number(sqlite3_column_int64(row, kSeq));
        out += '}';
    });
    out += ']';
    if (!quoting.empty()) {
        // Each placeholder stands for one quoting row, in order (the byte never occurs in JSON
        // text written above: control characters are escaped there).
        QByteArray filled;
        filled.reserve(out.size());
        size_t next = 0;
        for (const char c : std::as_const(out)) {
            // Rows were put in quoting in the order of their placeholders, so the next unused
            // entry belongs to this one. The rest of the text is copied byte by byte.
            if (c == '\x01' && next < quoting.size()) {
                filled += QJsonDocument(toMessage(quoting[next++])).toJson(QJsonDocument::Compact);
            } else {
                filled += c;
            }
        }
        out = filled;
    }
    return out;
}

// Reads history backwards from a sequence number. The page holds the newest messages below
// beforeSeqId in either direction; "descending" changes only the order in which they are sent.
void MessagePeer::onQueryMessages(LinkSession& session, const QJsonObject& m) {
    const QString id = idField(m, "conversationId");
    if (!canRead(session.userId, id)) return refuse(session, QStringLiteral("no access to this conversation"), QStringLiteral("forbidden"));
    const qint64 count = std::clamp<qint64>(integerField(m, "maxCount", 30), 1, kMaxQueryCount);
    // Without beforeSeqId the bound is the largest possible number, so the page starts at the
    // newest message.
    const qint64 before = integerField(m, "beforeSeqId", std::numeric_limits<qint64>::max());
    const bool descending = m.value(QStringLiteral("descending")).toBool(true);
    QJsonArray page = messagesOf(session.userId,
                                 QString::fromLatin1(kMessageColumns) + QStringLiteral("WHERE m.conversation_id = ? AND m.seq_id < ?") +
                                     QString::fromLatin1(kVisible) + QStringLiteral("ORDER BY m.seq_id DESC LIMIT ?"),
                                 {id, before, session.userId, count + 1});
    // One extra row is read to find out whether older ones exist. With maxCount 30 and 31 rows,
    // hasMore is true and the last one, the oldest, is removed.
    const bool hasMore = page.size() > count;
    if (hasMore) page.removeLast();
    // Reversed only after the extra row is gone; turning the list round earlier would drop the
    // newest message instead.
    if (!descending) {
        QJsonArray ascending;
        for (qsizetype i = page.size() - 1; i >= 0; --i) ascending.append(page.at(i));
        page = ascending;
    }
    _ctx.hub->send(session, {{"type", "v3_query_messages_response"}, {"conversationId", id}, {"data", page}, {"hasMore", hasMore}});
}

void MessagePeer::onBatchSync(LinkSession& session, const QJsonObject& m) {
    // Written as JSON text like a sync page (the keys in QJsonObject's sorted order): building the
    // objects of ten pages held the server for tens of milliseconds while a catch-up waited.
    QByteArray reply = "{\"data\":[";
    bool first = true;
    for (const QJsonValue& v : m.value(QStringLiteral("conversations")).toArray()) {
        const QString id = idField(v.toObject(), "conversationId");
        if (!canRead(session.userId, id)) continue;  // not shown: the reply lists only readable ones
        bool hasMore = false;
        qint64 lastSeq = 0;
        // Descending, so a conversation with a long gap gives its newest 50 messages after the
        // client's number, not the oldest 50 as onSync would.
        const QByteArray page = syncPageJson(session.userId, id, integerField(v.toObject(), "afterSeqId"), kBatchSyncPage,
                                             &hasMore, &lastSeq, true);
        // A separate flag is needed because unreadable conversations are skipped: the first one
        // written need not be the first one asked for.
        if (!first) reply += ',';
        first = false;
        reply += "{\"conversationId\":";
        appendJsonString(reply, id);
        reply += ",\"data\":";
        reply += page;
        reply += '}';
    }
    reply += "],\"type\":\"v3_batch_sync_response\"}";
    _ctx.hub->sendJson(session, "v3_batch_sync_response", reply);
}

// Moves a user's read point forward and tells the members. A conversation the user cannot read, a
// number of 0 or less and a point that is not new are all ignored without a reply.
void MessagePeer::onReadPoint(LinkSession& session, const QString& conversationId, qint64 seqId) {
    if (!canRead(session.userId, conversationId) || seqId <= 0) return;
    const auto conv = _ctx.db->query(QStringLiteral("SELECT last_seq FROM conversations WHERE id = ?"), {conversationId});
    const qint64 highest = conv.isEmpty() ? 0 : conv.first().value("last_seq").toLongLong();
    // With 10 messages sent, a client that reports 25 is stored as 10, so messages 11 to 25 still
    // count as unread when they come.
    const qint64 seq = std::min(seqId, highest);  // nobody reads what was never sent
    if (seq <= 0) return;
    const auto before = _ctx.db->query(QStringLiteral("SELECT seq_id FROM read_points WHERE user_id = ? AND conversation_id = ?"),
                                       {session.userId, conversationId});
    // The point never moves back. A late frame from a second device ends here, so members are not
    // sent an older position.
    if (!before.isEmpty() && before.first().value("seq_id").toLongLong() >= seq) return;
    _ctx.db->exec(QStringLiteral("INSERT INTO read_points (user_id, conversation_id, seq_id, updated_at) VALUES (?, ?, ?, ?) "
                                 "ON CONFLICT(user_id, conversation_id) DO UPDATE SET seq_id = MAX(seq_id, excluded.seq_id), "
                                 "updated_at = excluded.updated_at"),
                  {session.userId, conversationId, seq, nowMs()});
    const QJsonObject frame{{"type", "read_point_updated"},
                            {"conversationId", conversationId},
                            {"userId", session.userId},
                            {"readSeqId", seq},
                            {"deviceId", session.deviceId}};
    // Goes to all members, the reader's other devices included, so those can lower their unread
    // count. The socket that reported the point is left out.
    for (const QString& member : members(conversationId))
        for (LinkSession* s : _ctx.hub->sessionsOf(member))
            if (s != &session) _ctx.hub->send(*s, frame);
    pushGroupReadUpdate(_ctx, conversationId, &session);
}

// visibleRow answers whether the message exists for this user and canRead whether they are still a
// member; both are needed, because the first does not look at membership. All failures give the
// same refusal, so the reply does not tell which check failed.
void MessagePeer::onRecall(LinkSession& session, const QJsonObject& m) {
    const auto row = visibleRow(session.userId, idField(m, "messageId"));
    // The sender recalls, or an operator, and only while still in the conversation.
    if (!row || !canRead(session.userId, row->value("conversation_id").toString()) ||
        (row->value("sender_id").toString() != session.userId && !isOperator(session.userId)))
        return refuse(session, QStringLiteral("you can recall only your own messages"), QStringLiteral("forbidden"));
    // The row is only flagged, so the message keeps its sequence number. kVisible does not filter
    // this flag, which lets later syncs report the recall through isRecalled.
    _ctx.db->exec(QStringLiteral("UPDATE messages SET is_recalled = 1 WHERE id = ?"), {row->value("id")});
    const QString id = row->value("conversation_id").toString();
    const QJsonObject frame{{"type", "message_recalled"},
                            {"data", QJsonObject{{"messageId", row->value("id").toString()},
                                                 {"conversationId", id},
                                                 {"seqId", row->value("seq_id").toLongLong()}}}};
    // The caller is a member too, so this frame also serves as their confirmation.
    for (const QString& member : members(id)) _ctx.hub->sendToUser(member, frame);
}

// Deletes for everyone, which needs the sender or an operator, or hides the message for the caller
// alone, which any member may do. Repeating either gets a refusal, since visibleRow no longer
// finds the message.
void MessagePeer::onDelete(LinkSession& session, const QJsonObject& m) {
    const auto row = visibleRow(session.userId, idField(m, "messageId"));
    const bool forAll = m.value(QStringLiteral("forAll")).toBool();
    if (!row || !canRead(session.userId, row->value("conversation_id").toString()))
        return refuse(session, QStringLiteral("no access to this message"), QStringLiteral("forbidden"));
    const QString messageId = row->value("id").toString();
    if (forAll) {
        if (row->value("sender_id").toString() != session.userId && !isOperator(session.userId))
            return refuse(session, QStringLiteral("you can delete only your own messages for everyone"), QStringLiteral("forbidden"));
        // A flag, not a removal: the number stays used, and kVisible drops the row from each
        // user's reads.
        _ctx.db->exec(QStringLiteral("UPDATE messages SET is_deleted = 1 WHERE id = ?"), {messageId});
        // A message deleted for everyone is no longer pinned anywhere.
        _ctx.db->exec(QStringLiteral("DELETE FROM pins WHERE message_id = ?"), {messageId});
        const QString id = row->value("conversation_id").toString();
        const QJsonObject frame{{"type", "message_deleted"},
                                {"data", QJsonObject{{"messageId", messageId}, {"conversationId", id}, {"seqId", row->value("seq_id").toLongLong()}}}};
        // The caller is skipped here because message_delete_success below tells them.
        for (const QString& member : members(id))
            if (member != session.userId) _ctx.hub->sendToUser(member, frame);
    } else {
        // Only this user's view changes, so no other member is told.
        _ctx.db->exec(QStringLiteral("INSERT OR IGNORE INTO hidden_messages (user_id, message_id) VALUES (?, ?)"), {session.userId, messageId});
    }
    // Sent to the user, not only to this session, so the caller's other devices remove the message
    // as well.
    _ctx.hub->sendToUser(session.userId, {{"type", "message_delete_success"}, {"messageId", messageId}, {"forAll", forAll}});
}

// Needs read access at the source and posting rights at the target. Recalled messages are refused,
// so their content cannot be spread by a forward.
void MessagePeer::onForward(LinkSession& session, const QJsonObject& m) {
    const auto row = visibleRow(session.userId, idField(m, "messageId"));
    const QString target = idField(m, "toConversationId");
    if (!row || !canRead(session.userId, row->value("conversation_id").toString()) || row->value("is_recalled").toInt() != 0)
        return refuse(session, QStringLiteral("no access to this message"), QStringLiteral("forbidden"));
    // Voice messages and call records stay where they were sent.
    const int type = row->value("content_type").toInt();
    if (type == kVoiceType || type == kCallRecordType)
        return refuse(session, QStringLiteral("this kind of message cannot be forwarded"), QStringLiteral("bad_request"));
    if (!canPost(session.userId, target))
        return refuse(session, QStringLiteral("no access to the target conversation"), QStringLiteral("forbidden"));
    // The copy is a new message from the forwarder: the quote, mentions and client id are not
    // taken along. With no origin it also reaches the requesting socket as new_message, which is
    // the only sign of success.
    const auto posted = post(session.userId, target, row->value("content").toString(), row->value("content_type").toInt(), QString(),
                             QString(), QJsonArray(), nullptr);
    if (!posted) refuse(session, QStringLiteral("forward failed"), QStringLiteral("store_failed"));
}

// The pins as all members see them, newest first. A recalled message keeps its row in pins but is
// not listed; messages hidden by one user are not filtered out.
QJsonArray MessagePeer::pinsOf(const QString& conversationId) {
    QJsonArray out;
    for (const auto& row : _ctx.db->query(
             QStringLiteral("SELECT p.message_id, p.pinned_by, p.pinned_at, m.content, m.content_type, m.seq_id, "
                            "COALESCE(u.nickname, '') AS sender_name FROM pins p JOIN messages m ON m.id = p.message_id "
                            "LEFT JOIN users u ON u.id = m.sender_id WHERE p.conversation_id = ? AND m.is_deleted = 0 AND m.is_recalled = 0 "
                            "ORDER BY p.pinned_at DESC"),
             {conversationId}))
        out.append(QJsonObject{{"messageId", row.value("message_id").toString()},
                               {"conversationId", conversationId},
                               {"content", row.value("content").toString()},
                               {"contentType", row.value("content_type").toInt()},
                               {"senderName", row.value("sender_name").toString()},
                               {"seqId", row.value("seq_id").toLongLong()},
                               {"pinnedBy", row.value("pinned_by").toString()},
                               {"pinnedAt", row.value("pinned_at").toLongLong()}});
    return out;
}

// Pins or unpins. The message has to belong to the conversation named in the frame, so rights in
// one conversation cannot be used on a message of another.
void MessagePeer::onPin(LinkSession& session, const QJsonObject& m, bool pin) {
    const QString id = idField(m, "conversationId");
    const QString messageId = idField(m, "messageId");
    // A message deleted for everyone (or by this user) cannot be pinned; a pin of it can still go.
    const auto row = pin ? visibleRow(session.userId, messageId) : messageRow(messageId);
    // Posting rights come before maySetPins, so a removed or blocked friend cannot change pins
    // even though they can still read the conversation.
    if (!canPost(session.userId, id) || !row || row->value("conversation_id").toString() != id)
        return refuse(session, QStringLiteral("no access to this message"), QStringLiteral("forbidden"));
    if (!maySetPins(session.userId, id))
        return refuse(session, QStringLiteral("only the owner and administrators pin in a group"), QStringLiteral("forbidden"));
    if (pin && row->value("is_recalled").toInt() != 0)
        return refuse(session, QStringLiteral("a recalled message cannot be pinned"), QStringLiteral("forbidden"));
    if (pin) {
        _ctx.db->exec(QStringLiteral("INSERT OR REPLACE INTO pins (conversation_id, message_id, pinned_by, pinned_at) VALUES (?, ?, ?, ?)"),
                      {id, messageId, session.userId, nowMs()});
    } else {
        _ctx.db->exec(QStringLiteral("DELETE FROM pins WHERE conversation_id = ? AND message_id = ?"), {id, messageId});
    }
    _ctx.hub->send(session, {{"type", pin ? "pin_message_success" : "unpin_message_success"},
                             {"data", QJsonObject{{"conversationId", id}, {"messageId", messageId}}}});
    // Built after the table was changed, so allPinned already shows the result and clients can
    // replace their list with it.
    const QJsonObject frame{{"type", pin ? "message_pinned" : "message_unpinned"},
                            {"data", QJsonObject{{"conversationId", id}, {"messageId", messageId}, {"allPinned", pinsOf(id)}}}};
    for (const QString& member : members(id)) _ctx.hub->sendToUser(member, frame);
}

// ---- Test control -------------------------------------------------------------------------------

HttpReply MessagePeer::testControl(HttpRequest& request) {
    const QString& path = request.path;
    const QJsonObject body = request.json();
    const bool post = request.method == QLatin1String("POST");
    // {"userId", "count"}: the next count live pushes of new messages to the user are lost.
    // {"userId", "count"}: the next count new chat messages of the user are stored and delivered
    // but not acknowledged to the sender.
    if (path == QLatin1String("/__test/messages/hold") && post) {
        // Replaces a count that is still running, it does not add to it; 0 ends the hold.
        // onChatMessage counts it down for newly stored messages only.
        _heldAcks.insert(body.value("userId").toString(), body.value("count").toInt());
        return HttpReply::ok();
    }
    if (path == QLatin1String("/__test/messages/skip_live") && post) {
        // Replaces the earlier count as well. deliver() counts it down only while the user is
        // online.
        _skipLive.insert(body.value("userId").toString(), body.value("count").toInt());
        return HttpReply::ok();
    }
    // ?conversationId= (optional): the stored messages, {id, conversationId, seqId, senderId, content,
    // contentType, ...}, by conversation and sequence number.
    if (path == QLatin1String("/__test/messages/rows") && request.method == QLatin1String("GET")) {
        const QString id = request.query.queryItemValue(QStringLiteral("conversationId"));
        QJsonArray out;
        // Reads the table without kVisible, so messages that are recalled, deleted or hidden are
        // listed too.
        for (const auto& row : _ctx.db->query(QStringLiteral("SELECT id, conversation_id, seq_id, sender_id, content, content_type, "
                                                             "client_message_id, mentions, reply_to_message_id FROM messages WHERE ?1 = '' OR "
                                                             "conversation_id = ?1 ORDER BY conversation_id, seq_id"),
                                              {id}))
            out.append(QJsonObject{{"id", row.value("id").toString()},
                                   {"conversationId", row.value("conversation_id").toString()},
                                   {"seqId", row.value("seq_id").toLongLong()},
                                   {"senderId", row.value("sender_id").toString()},
                                   {"content", row.value("content").toString()},
                                   {"contentType", row.value("content_type").toInt()},
                                   {"clientMessageId", row.value("client_message_id").toString()},
                                   {"mentions", QJsonDocument::fromJson(row.value("mentions").toString().toUtf8()).array()},
                                   {"replyToMessageId", row.value("reply_to_message_id").toString()}});
        return HttpReply::ok(out);
    }
    // {"ownerId", "members": [...], "count", "prefix"?}: creates count groups with those members;
    // answers their conversation ids.
    if (path == QLatin1String("/__test/messages/groups") && post) {
        const QString owner = body.value("ownerId").toString();
        const QString prefix = body.value("prefix").toString(QStringLiteral("bulk"));
        QJsonArray ids;
        const qint64 now = nowMs();
        // One transaction for all the groups, so SQLite commits once and not for each insert. No
        // conversation rows are made here: ensureConversations adds them when a member lists
        // conversations or posts.
        _ctx.db->execScript(QStringLiteral("BEGIN"));
        for (int i = 0; i < body.value("count").toInt(); ++i) {
            const QString group = QStringLiteral("%1%2").arg(prefix).arg(i);
            _ctx.db->exec(QStringLiteral("INSERT OR IGNORE INTO groups (id, name, owner_id, created_at) VALUES (?, ?, ?, ?)"),
                          {group, QStringLiteral("Group %1").arg(i), owner, now});
            for (const QJsonValue& member : body.value("members").toArray())
                _ctx.db->exec(QStringLiteral("INSERT OR IGNORE INTO group_members (group_id, user_id, role, joined_at) VALUES (?, ?, ?, ?)"),
                              {group, member.toString(), member.toString() == owner ? 2 : 0, now});
            ids.append(QStringLiteral("g_") + group);
        }
        _ctx.db->execScript(QStringLiteral("COMMIT"));
        return HttpReply::ok(ids);
    }
    // {"senderId", "conversationIds": [...], "perConversation", "prefix"?}: the sender posts that
    // many text messages to each conversation, round-robin, as if sent over the link. With
    // "content" ({"contentType"?, "replyToMessageId"?, "mentions"?} beside it) each conversation
    // gets that one message instead, "perConversation" times (once when absent).
    if (path == QLatin1String("/__test/messages/post") && post) {
        const QString sender = body.value("senderId").toString();
        const QJsonArray ids = body.value("conversationIds").toArray();
        const QString prefix = body.value("prefix").toString(QStringLiteral("msg"));
        // All the targets are checked before the first post, so a 403 means nothing was stored.
        for (const QJsonValue& id : ids)
            if (!canPost(sender, id.toString())) return HttpReply::error(403, QStringLiteral("sender may not post there"), "forbidden");
        if (body.contains(QStringLiteral("content"))) return postComposed(sender, ids, body);
        int posted = 0;
        // One transaction for the whole batch; a failure keeps what was posted before it.
        _bulk = true;
        // _bulk is set by now, so post() leaves BEGIN, COMMIT and ROLLBACK to this block. Messages
        // are therefore pushed to sockets before the COMMIT below.
        _ctx.db->execScript(QStringLiteral("BEGIN IMMEDIATE"));
        bool failed = false;
        // With two conversations and perConversation 2, both get "msg 0" before either gets "msg
        // 1", and posted ends at 4. The failed test in the condition stops the outer loop after
        // the inner break.
        for (int n = 0; n < body.value("perConversation").toInt() && !failed; ++n) {
            for (const QJsonValue& id : ids) {
                if (!this->post(sender, id.toString(), QStringLiteral("%1 %2").arg(prefix).arg(n), 0, QString(), QString(), QJsonArray(), nullptr)) {
                    failed = true;
                    break;
                }
                ++posted;
            }
        }
        _ctx.db->execScript(QStringLiteral("COMMIT"));
        // Has to be reset on both outcomes, before either return; otherwise the next ordinary post
        // would run without a transaction of its own.
        _bulk = false;
        if (failed) return HttpReply::error(500, QStringLiteral("store failed"), "store_failed");
        return HttpReply::ok(QJsonObject{{"posted", posted}});
    }
    return HttpReply::error(404, QStringLiteral("not found: ") + path, "not_found");
}

}  // namespace devserver
