/*
 * Wraps plain text to the widget's width and cuts it at a maximum number of lines. linesFor() does
 * the wrapping, and painting, visibleLines() and heightForWidth() all go through it, so the
 * measured height and the drawn lines agree. Nothing is cached: the text is laid out again on each
 * call.
 */
#include "shell/elided_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vontu {

ElidedText::ElidedText(const QString& text, const QFont& font, const QColor& color, int maxLines, QWidget* parent)
    : QWidget(parent), _text(text), _font(font), _color(color), _maxLines(std::max(1, maxLines)) {
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QSizePolicy policy = sizePolicy();
    // Without this flag a layout would not ask heightForWidth(), and wrapped lines could be cut
    // off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedText::setText(const QString& text) {
    _text = text;
    setAccessibleName(text);
    // New text can need another number of lines, so the layout has to measure again; a new
    // alignment only needs a repaint.
    updateGeometry();
    update();
}

void ElidedText::setAlignment(Qt::Alignment alignment) {
    _alignment = alignment;
    update();
}

QStringList ElidedText::linesFor(int width) const {
    QStringList lines;
    if (width <= 0 || _text.isEmpty()) return lines;
    const QFontMetricsF metrics(_font);
    // Line breaks in the text count as breaks; each paragraph wraps at the width.
    const QStringList paragraphs = _text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        QTextLayout layout(paragraphs.at(p), _font);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const QString piece = paragraphs.at(p).mid(line.textStart(), line.textLength());
            // With two lines allowed, "a\nb\nc" gives "a" and then "b c": the remaining paragraphs
            // are joined with spaces before the cut.
            if (lines.size() == _maxLines - 1) {
                // The last line takes the rest of the text and is cut when it does not fit.
                QString rest = paragraphs.at(p).mid(line.textStart());
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q) rest += QLatin1Char(' ') + paragraphs.at(q);
                lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
                layout.endLayout();
                return lines;
            }
            lines.append(piece.trimmed());
        }
        layout.endLayout();
    }
    return lines;
}

QStringList ElidedText::visibleLines() const {
    return linesFor(width());
}

int ElidedText::heightForWidth(int width) const {
    // Empty text still takes the height of one line.
    const qsizetype count = std::max<qsizetype>(1, linesFor(width).size());
    return static_cast<int>(std::ceil(QFontMetricsF(_font).lineSpacing() * count));
}

QSize ElidedText::sizeHint() const {
    const int width = static_cast<int>(std::ceil(QFontMetricsF(_font).horizontalAdvance(_text)));
    // The natural width is capped at 480: text 700 pixels wide asks for 480 and the height of its
    // wrapped lines. The lower bound of 1 keeps the width valid for empty text.
    return {std::min(width, 480), heightForWidth(std::min(std::max(width, 1), 480))};
}

QSize ElidedText::minimumSizeHint() const {
    return {0, static_cast<int>(std::ceil(QFontMetricsF(_font).lineSpacing()))};
}

void ElidedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(_font);
    painter.setPen(_color);
    const double spacing = QFontMetricsF(_font).lineSpacing();
    double y = 0;
    for (const QString& line : linesFor(width())) {
        painter.drawText(QRectF(0, y, width(), spacing), static_cast<int>(_alignment | Qt::AlignVCenter), line);
        y += spacing;
    }
}

}  // namespace vontu
