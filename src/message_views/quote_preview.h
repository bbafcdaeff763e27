#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

namespace vontu {

// Whether a meeting is known to have ended; the views pass MeetingStatusNotifier's answer.
using MeetingEndedFn = std::function<bool(const QString& meetingId)>;

// The quoted sender: "senderName", else "senderId", else "" (a present empty name stays empty).
QString quoteSenderLine(const QVariantMap& quote);
// The preview of the quoted message: the label of its content type, or its content as stored.
// A meeting card reads "[会议中]" only while its status is exactly "active" and the meeting is not
// known to have ended; any other status or an unreadable content gives "[会议已结束]".
QString quotePreviewLine(const QVariantMap& quote, const MeetingEndedFn& isMeetingEnded);
// The meeting rule alone, over a meeting card's content.
QString meetingCardLabel(const QString& content, const MeetingEndedFn& isMeetingEnded);

// What a structured message shows until its bubble is built: the quote box's label ("[图片]" …;
// "[接龙]" for a chain, whose content is JSON), never its raw JSON content.
QString messageContentLabel(const QVariantMap& message, const MeetingEndedFn& isMeetingEnded);

}  // namespace vontu
