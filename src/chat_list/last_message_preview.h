#pragma once

#include <QString>
#include <QVariant>

namespace vontu {

// The one-line text of a conversation's last message, as rows and pickers show it: the text of a
// text message, a bracketed label for other kinds, some with a detail read from their JSON
// content (a file's name, a red packet's greeting, a transfer's amount and receiver, a notice's
// title, a meeting's state, a chain's title and entries). Never fails: content that cannot be
// read gives the plain label of its type, and for text messages the content itself.
QString lastMessagePreviewText(const QVariant& content, qint64 contentType);

}  // namespace vontu
