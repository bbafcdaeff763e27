/*
 * Makes a styled QLabel in one call, setting the format before the text and replacing just the
 * text colour in the label's own palette.
 */
#include "shell/plain_label.h"

#include <QPalette>

namespace vontu {

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAccessibleName(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace vontu
