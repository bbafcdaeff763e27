/*
 * Turns stored message records into the short lines that stand in for them. The content type
 * decides the path: meeting cards go through meetingCardLabel, which parses their JSON, and other
 * types take a fixed label or, lacking one, the message's own text.
 */
#include "message_views/quote_preview.h"

#include "message_views/message_content_readers.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace vontu {

namespace {

int quoteContentType(const QVariantMap& quote) {
    const QVariant value = quote.value(QStringLiteral("contentType"));
    bool ok = false;
    const double number = value.toDouble(&ok);
    // A missing, non-numeric or infinite type counts as 0; a fraction is cut towards zero, so 16.9
    // reads as 16.
    if (!ok || !std::isfinite(number)) return 0;
    return static_cast<int>(std::trunc(number));
}

}  // namespace

QString quoteSenderLine(const QVariantMap& quote) {
    if (quote.contains(QStringLiteral("senderName"))) return quote.value(QStringLiteral("senderName")).toString();
    return quote.value(QStringLiteral("senderId")).toString();
}

QString meetingCardLabel(const QString& content, const MeetingEndedFn& isMeetingEnded) {
    const QString ended = QStringLiteral("[会议已结束]");
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(content.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return ended;
    const QJsonObject object = doc.object();
    const QJsonValue status = object.value(QStringLiteral("status"));
    const QJsonValue meetingId = object.value(QStringLiteral("meetingId"));
    if (!status.isUndefined() && !status.isString()) return ended;
    if (!meetingId.isUndefined() && !meetingId.isString()) return ended;
    // A missing status gets past the type checks above but reads as "" here, so it counts as
    // ended.
    if (status.toString() != QStringLiteral("active")) return ended;
    const QString id = meetingId.toString();
    if (!id.isEmpty() && isMeetingEnded && isMeetingEnded(id)) return ended;
    return QStringLiteral("[会议中]");
}

QString quotePreviewLine(const QVariantMap& quote, const MeetingEndedFn& isMeetingEnded) {
    const QString content = quote.value(QStringLiteral("content")).toString();
    const int type = quoteContentType(quote);
    if (type == 16) return meetingCardLabel(content, isMeetingEnded);
    // Returned before the label lookup, so a quote of this type shows its content as stored;
    // messageContentLabel has no such exception.
    if (type == 18) return content;
    return contentTypeLabel(type).value_or(content);
}

QString messageContentLabel(const QVariantMap& message, const MeetingEndedFn& isMeetingEnded) {
    const int type = messageContentType(message);
    if (type == 16) return meetingCardLabel(messageStructuredContent(message), isMeetingEnded);
    return contentTypeLabel(type).value_or(messageText(message));
}

}  // namespace vontu
