#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <vector>

namespace vontu {

// The web addresses of a chat text: "http://" or "https://" in any letter case, up to the next
// white space (punctuation that follows without a space belongs to the address). Compiled once.
const QRegularExpression& linkPattern();
// The marks that make a text count as Markdown. Compiled once.
const QRegularExpression& markdownHintPattern();

bool looksLikeMarkdown(const QString& text);

// Every HTML-like tag of the text with its angle brackets written as entities; a "<" followed by
// a space, or without a closing ">", stays as it is.
QString escapeHtmlTags(const QString& text);
// The same outside fenced code blocks; the blocks stay as written. An unmatched fence is no block.
QString escapeHtmlOutsideCodeFences(const QString& text);

// The renderer knows no footnotes and would swallow "[^1]: …" as a link reference: outside code
// (fenced blocks and inline code spans) "[^" becomes "\[^", which shows as written.
QString escapeFootnoteMarkers(const QString& text);

// One chunk of a linkified text: plain text or an address.
struct TextPart {
    QString text;
    bool isLink = false;
    bool operator==(const TextPart& other) const { return text == other.text && isLink == other.isLink; }
};
// The text cut at its addresses, left to right, without empty chunks.
std::vector<TextPart> splitLinks(const QString& text);

}  // namespace vontu
