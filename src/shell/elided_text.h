#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace vontu {

// Plain text drawn in at most maxLines lines, the last one cut with an ellipsis; line breaks in
// the text count as breaks. Its accessible name is the whole text.
class ElidedText final : public QWidget {
    Q_OBJECT
public:
    ElidedText(const QString& text, const QFont& font, const QColor& color, int maxLines, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return _text; }
    // The lines as drawn for the current width.
    QStringList visibleLines() const;
    void setAlignment(Qt::Alignment alignment);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(int width) const;

    QString _text;
    QFont _font;
    QColor _color;
    int _maxLines;
    Qt::Alignment _alignment = Qt::AlignLeft;
};

}  // namespace vontu
