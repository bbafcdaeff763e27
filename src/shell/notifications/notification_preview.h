#pragma once

#include <QString>

namespace vontu {

class MeetingStatusNotifier;

// The one-line preview of a message in desktop notifications and in-app banners: a bracketed
// label for every kind but text, some with a detail read from their JSON content (a card's name,
// a meeting's state and title, a chain's title and entries, a notice's title and detail). Text
// longer than 50 UTF-16 units is cut to 50 and "..." follows; an emoji standing across the cut is
// left out whole rather than split. Never fails: content that cannot be read as JSON falls back to
// the plain label, or for text to the content itself.
QString notificationPreviewText(int contentType, const QString& content);
// The same, with the meetings known to have ended taken from the given notifier.
QString notificationPreviewText(int contentType, const QString& content, const MeetingStatusNotifier& meetings);

}  // namespace vontu
