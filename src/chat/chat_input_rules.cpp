/*
 * Decides whether a typed text may go out, edits the input around mentions and selections, and
 * turns message and conversation maps into names, titles and labels. Each function works from its
 * arguments alone and hands back a new value, so the caller applies the result. The mention
 * functions form a chain: detectMention finds the "@", insertPickedMention replaces it with the
 * form mentionText builds, and mentionsStillInText later looks for that same form. Map lookups try
 * several key spellings in a fixed order, where the first usable value wins. Indexes and lengths
 * count UTF-16 units, as QString does.
 */
#include "chat/chat_input_rules.h"

#include "chat/chat_rules.h"
#include "chat/message_list_rules.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {

bool isWhite(QChar c) {
    return c.isSpace();
}

}  // namespace

// 4499 units give a hidden counter, 4500 gives "4500/5000", and 5000 still looks normal; 5001 is
// the first length shown as over.
LengthCounter lengthCounter(qsizetype units) {
    if (units < kLengthCounterFrom) return {};
    return {units > kMaxMessageUnits ? LengthCounterLook::over : LengthCounterLook::normal,
            QStringLiteral("%1/%2").arg(units).arg(kMaxMessageUnits)};
}

bool containsHtmlTag(const QString& text) {
    // A letter must follow "<" or "</" directly and a ">" must close it: "<b>" and "</div>" match,
    // while "a < b" and "<3" do not.
    static const QRegularExpression tag(QStringLiteral("<\\/?[a-zA-Z][^>]*\\/?>"));
    return tag.match(text).hasMatch();
}

bool containsLink(const QString& text) {
    // The closing \b keeps longer endings out: "a.com" matches by its host ending, "a.community"
    // does not. Addresses with http, https or www need no known ending.
    static const QRegularExpression link(QStringLiteral("https?://\\S+|www\\.\\S+|\\S+\\.(com|cn|net|org|io)\\b"),
                                         QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return link.match(text).hasMatch();
}

std::optional<TextRefusal> refuseOutgoingText(const QString& text, const OutgoingTextFacts& facts) {
    if (text.trimmed().isEmpty()) return TextRefusal{};
    const int type = conversationType(facts.conversation);
    const QVariant isFriend = facts.conversation.value(QStringLiteral("isFriend"));
    // Only a real boolean false blocks the text. A missing isFriend, or one of another type, lets
    // it through, so a map that never carried the flag does not stop a conversation.
    if (type != 1 && type != 2 && isFriend.typeId() == QMetaType::Bool && !isFriend.toBool())
        return TextRefusal{QStringLiteral("对方不是你的好友，请先添加对方为好友后再尝试"), AppToastType::warning};
    if (containsHtmlTag(text)) return TextRefusal{QStringLiteral("消息中不能包含HTML代码"), AppToastType::info};
    if (type == 1 && facts.blockLinks && containsLink(text)) return TextRefusal{QStringLiteral("本群禁止发送链接"), AppToastType::info};
    if (!facts.hasConversationId) return TextRefusal{QStringLiteral("会话异常，无法发送消息"), AppToastType::info};
    return std::nullopt;
}

std::optional<MentionQuery> detectMention(const QString& text, int cursor, bool isGroup) {
    // Cursor 0 has nothing before it that could be an "@", and a cursor past the end does not
    // belong to this text.
    if (!isGroup || cursor < 1 || cursor > text.size()) return std::nullopt;
    const QString before = text.left(cursor);
    // The last "@" wins, so an earlier finished mention does not matter. For "hi @Bo" with the
    // cursor at 6 the result is start 3 and query "bo".
    const qsizetype at = before.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return std::nullopt;
    const QString query = before.mid(at + 1);
    if (query.contains(QLatin1Char(' ')) || query.contains(QLatin1Char('\n'))) return std::nullopt;
    return MentionQuery{query.toLower(), int(at)};
}

TextEdit insertPickedMention(const QString& text, int cursor, int mentionStart, const QString& name) {
    const int size = int(text.size());
    const int c = (cursor < 0 || cursor > size) ? size : cursor;
    // Keeping the start within 0..c means the kept head and tail never overlap, even when
    // mentionStart is stale. With "hi @bo", cursor 6, start 3 and name "Bob", the result is "hi
    // @Bob " with the cursor at 8.
    const int p = std::clamp(mentionStart, 0, c);
    const QString inserted = mentionText(name);
    return {text.left(p) + inserted + text.mid(c), p + int(inserted.size())};
}

std::optional<TextEdit> insertSenderMention(const QString& text, int start, int end, const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const int size = int(text.size());
    const int a = (start < 0 || start > size) ? size : start;
    // An invalid end, or one before the start, collapses the selection to a plain insertion at the
    // start, so no text is removed.
    const int e = (end < 0 || end > size) ? a : std::max(end, a);
    QString inserted = mentionText(trimmed);
    // Keeps the mention apart from the word before it: "hi" with the cursor at 2 and name "Bob"
    // becomes "hi @Bob " with the cursor at 8. At the start of the text no blank is added.
    if (a >= 1 && !isWhite(text.at(a - 1))) inserted.prepend(QLatin1Char(' '));
    return TextEdit{text.left(a) + inserted + text.mid(e), a + int(inserted.size())};
}

TextEdit insertAtSelection(const QString& text, int start, int end, const QString& inserted) {
    const int size = int(text.size());
    int a = start;
    int e = end;
    // One negative end invalidates the whole selection, and the text is appended. Ends that are
    // merely too large are cut back to the text's length below.
    if (a < 0 || e < 0) a = e = size;
    a = std::min(a, size);
    e = std::clamp(e, a, size);
    return {text.left(a) + inserted + text.mid(e), a + int(inserted.size())};
}

// The trailing blank also ends the mention for detectMention, which stops at a space after the
// last "@".
QString mentionText(const QString& name) {
    return QLatin1Char('@') + name + QLatin1Char(' ');
}

QStringList mentionsStillInText(const QString& text, const QStringList& ids, const QHash<QString, QStringList>& textsById) {
    QStringList kept;
    for (const QString& id : ids) {
        // The first occurrence of an id sets its place in the result; later ones are skipped
        // before any text search.
        if (kept.contains(id)) continue;
        const auto texts = textsById.constFind(id);
        if (texts == textsById.constEnd() || texts->isEmpty()) {
            kept << id;
            continue;
        }
        // The blank after the name may have been the last thing deleted or trimmed away: the
        // name itself must still stand after its "@".
        const bool stands = std::any_of(texts->begin(), texts->end(), [&text](const QString& t) { return text.contains(t.trimmed()); });
        if (stands) kept << id;
    }
    return kept;
}

bool typingSignalDue(std::optional<qint64> lastSentAtMs, qint64 nowMs) {
    // Both sides are whole seconds, so 2999 ms counts as 2 and is not due, while 3000 ms counts as
    // 3 and is.
    return !lastSentAtMs || (nowMs - *lastSentAtMs) / 1000 >= kTypingIntervalMs / 1000;
}

QString replyPreviewText(const QVariantMap& message) {
    const QVariant raw = message.value(QStringLiteral("contentType"));
    // The type may arrive as an integer, a double or numeric text; all go through double. A
    // missing or unconvertible value becomes 0 and so shows the message's own text.
    const int type = raw.isNull() ? 0 : int(std::trunc(raw.toDouble()));
    switch (type) {
    case 1: return QStringLiteral("[图片]");
    case 2: return QStringLiteral("[语音]");
    case 3: return QStringLiteral("[视频]");
    case 4: return QStringLiteral("[文件]");
    case 5: return QStringLiteral("[通话]");
    case 8: return QStringLiteral("[表情]");
    case 10: return QStringLiteral("[转账]");
    case 11: return QStringLiteral("[红包]");
    case 12: return QStringLiteral("[钱包通知]");
    case 13:
    case 14: return QStringLiteral("[名片]");
    case 15: return QStringLiteral("[合并转发]");
    case 16: return QStringLiteral("[会议]");
    case 19: return QStringLiteral("[实况图]");
    default: return firstPresentText(message, {"text", "content"}).value_or(QString());
    }
}

namespace {

// A sender name that names someone: non-empty and not just the sender's id.
std::optional<QString> ownSenderName(const QVariantMap& message) {
    const QVariant name = message.value(QStringLiteral("senderName"));
    if (name.typeId() != QMetaType::QString) return std::nullopt;
    const QString text = name.toString();
    // A name that merely repeats the id is rejected so that the callers can go on to the member
    // list for a better one.
    if (text.isEmpty() || text == valueText(message.value(QStringLiteral("senderId")))) return std::nullopt;
    return text;
}

std::optional<QString> memberName(const QVariantMap& message, const QHash<QString, QVariantMap>& members) {
    const auto member = members.constFind(valueText(message.value(QStringLiteral("senderId"))));
    if (member == members.constEnd()) return std::nullopt;
    return firstPresentText(*member, {"myNickname", "displayName", "display_name"});
}

}  // namespace

// Tries the message's own name, then the group member's, then "你" for the user's own message, then
// the conversation's name. Only after these does it accept a senderName equal to the id, or the
// bare id.
QString replyPreviewSenderName(const QVariantMap& message, const QHash<QString, QVariantMap>& members,
                               const QString& myUserId, const QVariantMap& conversation) {
    if (auto name = ownSenderName(message)) return *name;
    if (auto name = memberName(message, members)) return *name;
    const QString senderId = valueText(message.value(QStringLiteral("senderId")));
    if (!myUserId.isEmpty() && senderId == myUserId) return QStringLiteral("你");
    if (auto name = firstPresentText(conversation, {"peer_remark", "peerRemark", "name"})) return *name;
    return firstPresentText(message, {"senderName", "senderId"}).value_or(QString());
}

QString quotedSenderName(const QVariantMap& message, const QHash<QString, QVariantMap>& members,
                         const QString& myUserId, const QVariantMap& conversation) {
    if (auto name = ownSenderName(message)) return *name;
    if (auto name = memberName(message, members)) return *name;
    const QString senderId = valueText(message.value(QStringLiteral("senderId")));
    // The conversation's name describes the other side, so it is never given to the user's own
    // message. Unlike the preview, this name is stored with the reply, so it does not say "你",
    // which would be wrong for other readers.
    if (senderId != myUserId)
        if (auto name = firstPresentText(conversation, {"peer_remark", "peerRemark", "name"})) return *name;
    if (message.contains(QStringLiteral("senderName"))) return valueText(message.value(QStringLiteral("senderName")));
    return senderId;
}

QVariantMap replySummary(const QVariantMap& quoted, const QString& senderName) {
    // A quoted message without a type is recorded as type 0, the same default replyPreviewText
    // uses.
    const QVariant type = quoted.value(QStringLiteral("contentType"));
    return {{QStringLiteral("messageId"), quoted.value(QStringLiteral("id"))},
            {QStringLiteral("senderId"), quoted.value(QStringLiteral("senderId"))},
            {QStringLiteral("senderName"), senderName},
            {QStringLiteral("content"), firstPresentText(quoted, {"text", "content"}).value_or(QString())},
            {QStringLiteral("contentType"), type.isNull() ? QVariant(0) : type}};
}

bool isOwnerOrAdmin(const QVariantMap& conversation, const QString& myUserId) {
    if (conversationType(conversation) != 1) return false;
    const QString owner = firstPresentText(conversation, {"ownerId", "owner_id"}).value_or(QString());
    // The emptiness check stops a conversation without an owner from matching an empty user id.
    if (!owner.isEmpty() && owner == myUserId) return true;
    const QVariant admins = hasPresentValue(conversation, "adminIds") ? conversation.value(QStringLiteral("adminIds"))
                                                              : conversation.value(QStringLiteral("admin_ids"));
    // Anything but a list counts as no administrators, so a malformed value grants no rights.
    if (admins.typeId() != QMetaType::QVariantList && admins.typeId() != QMetaType::QStringList) return false;
    const QVariantList list = admins.toList();
    return std::any_of(list.begin(), list.end(), [&myUserId](const QVariant& v) { return valueText(v) == myUserId; });
}

QString groupTitle(const QVariantMap& conversation) {
    // An empty remark falls through to the group's name, and an empty name to the fixed title.
    if (auto remark = firstPresentText(conversation, {"groupRemark", "group_remark"}); remark && !remark->isEmpty()) return *remark;
    if (auto name = firstPresentText(conversation, {"groupName", "group_name", "name"}); name && !name->isEmpty()) return *name;
    return QStringLiteral("群聊");
}

QString chatTitle(const QVariantMap& conversation, int memberCount) {
    // Groups show their size after the title: a group titled "A" with 12 members reads "A(12)".
    if (conversationType(conversation) == 1) return groupTitle(conversation) + QStringLiteral("(%1)").arg(memberCount);
    // An empty remark is no remark (the stored row keeps "" for none), as for groups.
    for (const char* key : {"peer_remark", "peerRemark"}) {
        const QString remark = valueText(conversation.value(QLatin1String(key)));
        if (!remark.isEmpty()) return remark;
    }
    return firstPresentText(conversation, {"name"}).value_or(QStringLiteral("Chat"));
}

QString selectionTitle(int selectedCount) {
    return selectedCount > 0 ? QStringLiteral("已选 %1 条").arg(selectedCount) : QStringLiteral("请选择消息");
}

QString headerPeerId(const QVariantMap& conversation) {
    return firstPresentText(conversation, {"peerId", "peerUserId", "peer_user_id"}).value_or(QString());
}

double inputHeightAfterDrag(double height, double dy) {
    // Dragging up gives a negative dy and so a taller area: 120 with dy -50 becomes 170. A drag of
    // 60 down from 120 would give 60 and stops at 80.
    return std::clamp(height - dy, kInputHeightMin, kInputHeightMax);
}

std::optional<QString> mimeTypeForPath(const QString& path) {
    static const QList<QPair<QString, QString>> types = {
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},     {".png", "image/png"},       {".gif", "image/gif"},
        {".webp", "image/webp"},       {".bmp", "image/bmp"},       {".heic", "image/heic"},     {".heif", "image/heif"},
        {".mp4", "video/mp4"},         {".mov", "video/quicktime"}, {".avi", "video/x-msvideo"}, {".mkv", "video/x-matroska"},
        {".m4v", "video/x-m4v"},       {".3gp", "video/3gpp"},
    };
    const QString lower = path.toLower();
    // The dot is part of each ending, so a path ending in "photojpg" has no type. Callers get
    // nothing rather than a generic type for unlisted endings.
    for (const auto& [ending, type] : types)
        if (lower.endsWith(ending)) return type;
    return std::nullopt;
}

// These endings are in the MIME table too, so isImagePath is also true for them; a caller that
// treats them separately must ask here.
bool isHeicPath(const QString& path) {
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".heic")) || lower.endsWith(QLatin1String(".heif"));
}

bool isImagePath(const QString& path) {
    const auto type = mimeTypeForPath(path);
    return type && type->startsWith(QLatin1String("image/"));
}

bool isVideoPath(const QString& path) {
    const auto type = mimeTypeForPath(path);
    return type && type->startsWith(QLatin1String("video/"));
}

std::optional<ImageFormat> imageFormatOf(const QByteArray& bytes) {
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return ImageFormat{QStringLiteral("png"), QStringLiteral("image/png")};
    if (bytes.startsWith("\xff\xd8\xff")) return ImageFormat{QStringLiteral("jpg"), QStringLiteral("image/jpeg")};
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return ImageFormat{QStringLiteral("gif"), QStringLiteral("image/gif")};
    // RIFF also wraps other formats such as WAV and AVI, so bytes 8 to 11 must name WEBP; the four
    // between hold a length. The size check comes first because shorter data cannot contain both
    // marks.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return ImageFormat{QStringLiteral("webp"), QStringLiteral("image/webp")};
    if (bytes.startsWith("BM")) return ImageFormat{QStringLiteral("bmp"), QStringLiteral("image/bmp")};
    return std::nullopt;
}

}  // namespace vontu
