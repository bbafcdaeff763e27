#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace vontu {

// A label of plain text (names, messages and ids from other users never render as markup) in
// the font and colour, named for screen readers by its text.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);

}  // namespace vontu
