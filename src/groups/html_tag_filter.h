#pragma once

#include <QString>

namespace vontu {

// Removes markup tags from texts that other clients may have written as HTML (group
// announcements and the like) before they are shown as plain text. Only things shaped like a tag
// go: a "<" directly followed by a letter (or "/" and a letter) up to the next ">"; a lone "<"
// or "a < b" stays. Entities are not decoded.
class HtmlTagFilter final {
public:
    static QString stripTags(const QString& text);
};

}  // namespace vontu
