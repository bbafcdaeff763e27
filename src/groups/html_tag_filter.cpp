/*
 * Cuts tag-shaped runs from a copy of the text with one pattern compiled once.
 */
#include "groups/html_tag_filter.h"

#include <QRegularExpression>

namespace vontu {

QString HtmlTagFilter::stripTags(const QString& text) {
    static const QRegularExpression tag(QStringLiteral("</?[a-zA-Z][^>]*/?>"));
    QString out = text;
    out.remove(tag);
    return out;
}

}  // namespace vontu
