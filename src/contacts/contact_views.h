#pragma once

#include "shell/choice_dialog.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <cmath>
#include <functional>

#include "shell/dialog_card.h"
#include "shell/elided_text.h"
#include "shell/plain_label.h"

class QScrollArea;

namespace vontu {

// Logical pixels of a length, rounded.
inline int px(double v) {
    return static_cast<int>(std::lround(v));
}

// The glyphs of the friend pages that the kit's icon set does not have.
enum class ContactGlyph { search, qrCode, personAdd };
QPixmap contactGlyphPixmap(ContactGlyph glyph, double size, const QColor& color, qreal devicePixelRatio);

// A square picture of a user: the resized copy of the picture at the address through the picture
// cache, cropped to fill; while it loads a light square, and when it cannot be shown (no web
// address, a failed download) the failure view.
enum class AvatarFailure {
    personBox,   // a light box with a grey person glyph
    tintedCard,  // a box tinted with the primary colour holding a person glyph in that colour
};
QWidget* buildContactAvatar(const QString& address, double size, double radius, AvatarFailure failure,
                            QWidget* parent = nullptr);

// The frame of the friend pages pushed as pages: the light page background, a header row with a
// back button (AppNavigator::back) and the title, and a white panel with rounded top corners that
// holds the content.
class ContactPageFrame final : public QWidget {
    Q_OBJECT
public:
    ContactPageFrame(const QString& title, QWidget* content, QWidget* parent = nullptr);
    QAbstractButton* backButton() const { return _back; }
    QLabel* titleLabel() const { return _title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* _back;
    QLabel* _title;
    QWidget* _panel;
};

// A list row that dims while pressed and answers a click (and Return or Space when focused); its
// accessible name is the row's visible name.
class PressableRow final : public QAbstractButton {
    Q_OBJECT
public:
    explicit PressableRow(const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small box with a text: the buttons and status labels of the request rows.
class TagButton final : public QAbstractButton {
    Q_OBJECT
public:
    TagButton(const QString& text, const QColor& foreground, const QColor& background, QWidget* parent = nullptr);
    QColor foreground() const { return _foreground; }
    QColor background() const { return _background; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _foreground;
    QColor _background;
};

// A vertical list scroller that lets the panel under it show through, and its content.
QScrollArea* buildListScroll(QWidget* parent);
void setListContent(QScrollArea* scroll, QWidget* content);

// The red pill with a count in white, its ends fully rounded. Unlike the kit's unread badge it
// shows the exact number, however large.
class CountPill final : public QLabel {
    Q_OBJECT
public:
    CountPill(const QFont& font, QWidget* parent = nullptr);
    void setCount(int count);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Centred: a large grey glyph, a gap and a grey text (the empty and idle states of the lists).
QWidget* buildEmptyState(ContactGlyph glyph, const QString& text, QWidget* parent = nullptr);
// A thin light divider, indented on the left.
QWidget* buildListDivider(double indent, QWidget* parent = nullptr);

}  // namespace vontu
