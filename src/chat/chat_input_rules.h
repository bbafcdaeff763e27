#pragma once

// The pure rules of the chat page's input and frame: what a text must pass before it is sent,
// the length counter, mention detection and the edits that insert mentions and text, the typing
// signal's pace, the labels of the reply preview, the titles of the header and the file types of
// dropped and pasted files. Nothing here reads a clock, a store or the link.

#include "shell/app_toast_type.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace vontu {

// The longest text a message may carry, in UTF-16 code units.
inline constexpr int kMaxMessageUnits = 5000;
// The counter under the toolbar appears from this many units on.
inline constexpr int kLengthCounterFrom = 4500;
// The typing signal goes out at most once in this many milliseconds.
inline constexpr qint64 kTypingIntervalMs = 3000;
// At most this many messages can be picked in multi-select mode.
inline constexpr int kMaxSelectedMessages = 100;

enum class LengthCounterLook { hidden, normal, over };
struct LengthCounter {
    LengthCounterLook look = LengthCounterLook::hidden;
    QString text;  // "4600/5000"; empty while hidden
    bool operator==(const LengthCounter&) const = default;
};
LengthCounter lengthCounter(qsizetype units);

bool containsHtmlTag(const QString& text);
// A web address or a host name in the text (what groups that block links refuse).
bool containsLink(const QString& text);

// Why a text is not sent, with the toast that says so; nothing for a text that may go.
struct TextRefusal {
    QString toast;
    AppToastType type = AppToastType::info;
    bool operator==(const TextRefusal&) const = default;
};
struct OutgoingTextFacts {
    QVariantMap conversation;
    bool blockLinks = false;
    bool hasConversationId = true;
};
// The checks in their order: friendship (one-to-one chats whose map says isFriend false), HTML,
// links in groups that block them, a conversation id. An empty text is refused without a toast
// (an empty toast).
std::optional<TextRefusal> refuseOutgoingText(const QString& text, const OutgoingTextFacts& facts);

// An "@" being typed before the cursor in a group: the text between it and the cursor (lower
// case) and its index. None outside groups, for a cursor outside 1..length, or when a space or a
// line break lies between the last "@" and the cursor.
struct MentionQuery {
    QString query;
    int start = 0;
    bool operator==(const MentionQuery&) const = default;
};
std::optional<MentionQuery> detectMention(const QString& text, int cursor, bool isGroup);

// The input after an edit: its text and the collapsed cursor.
struct TextEdit {
    QString text;
    int cursor = 0;
    bool operator==(const TextEdit&) const = default;
};
// The "@" and the query typed from mentionStart to the cursor become "@", the name and a blank;
// the text after the cursor stays. An invalid cursor counts as the end of the text.
TextEdit insertPickedMention(const QString& text, int cursor, int mentionStart, const QString& name);
// "@", the trimmed name and a blank replace the selection [start, end), with a blank before them
// when the character before the selection is not white space. None for a blank name.
std::optional<TextEdit> insertSenderMention(const QString& text, int start, int end, const QString& name);
// The selection [start, end) replaced by inserted; an invalid selection counts as the end of the
// text.
TextEdit insertAtSelection(const QString& text, int start, int end, const QString& inserted);
// The text a mention of this name puts into the input ("@name ").
QString mentionText(const QString& name);
// The ids whose mention texts still stand in the text being sent; an id the input holds no text
// for (none was recorded) is kept.
QStringList mentionsStillInText(const QString& text, const QStringList& ids, const QHash<QString, QStringList>& textsById);

// Whether a typing signal is due: never sent, or the last one at least 3 s ago.
bool typingSignalDue(std::optional<qint64> lastSentAtMs, qint64 nowMs);

// The one-line label of a quoted message in the reply preview.
QString replyPreviewText(const QVariantMap& message);
// The sender line of the reply preview.
QString replyPreviewSenderName(const QVariantMap& message, const QHash<QString, QVariantMap>& members,
                               const QString& myUserId, const QVariantMap& conversation);
// The sender name stored with a reply summary when a quoting text is sent.
QString quotedSenderName(const QVariantMap& message, const QHash<QString, QVariantMap>& members,
                         const QString& myUserId, const QVariantMap& conversation);
// The reply summary a quoting text carries.
QVariantMap replySummary(const QVariantMap& quoted, const QString& senderName);

// The signed-in user owns or administers the group (false outside groups).
bool isOwnerOrAdmin(const QVariantMap& conversation, const QString& myUserId);

// The header's titles.
QString groupTitle(const QVariantMap& conversation);
QString chatTitle(const QVariantMap& conversation, int memberCount);
QString selectionTitle(int selectedCount);
// The peer a tap on a one-to-one title opens; "" for none.
QString headerPeerId(const QVariantMap& conversation);

// The text area's height after a drag on its handle by dy pixels (down is positive).
inline constexpr double kInputHeightInitial = 120;
inline constexpr double kInputHeightMin = 80;
inline constexpr double kInputHeightMax = 400;
double inputHeightAfterDrag(double height, double dy);

// File types by the path's ending (any case).
std::optional<QString> mimeTypeForPath(const QString& path);
bool isHeicPath(const QString& path);
bool isImagePath(const QString& path);
bool isVideoPath(const QString& path);

// The file ending and MIME type of encoded image bytes by their signature (PNG, JPEG, GIF, WebP,
// BMP); none for anything else.
struct ImageFormat {
    QString extension;
    QString mimeType;
    bool operator==(const ImageFormat&) const = default;
};
std::optional<ImageFormat> imageFormatOf(const QByteArray& bytes);

}  // namespace vontu
