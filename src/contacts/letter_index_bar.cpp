/*
 * Turns vertical drags on a letter column into bucket keys, and provides a bubble that displays
 * one letter. The bar keeps its own press and drag state and reports keys through signals; it does
 * not change its highlighted letter itself, so the owner must pass that back through
 * setCurrentLetter. The bubble is likewise driven from outside through showLetter. Keys and labels
 * differ only in the first entry, whose key is "#" but which is drawn as a star.
 */
#include "contacts/letter_index_bar.h"

#include "contacts/contact_index.h"
#include "contacts/contact_style.h"
#include "shell/app_spacing.h"
#include "shell/clock_animation.h"

#include <QMouseEvent>
#include <QPainter>

namespace vontu {

namespace {

// Design units.
constexpr double kColumnWidth = 40;
constexpr double kColumnPadding = 12;
constexpr double kEntryHeight = 36;

// "★" first, then "A" to "Z".
QString keyOfEntry(int entry) {
    return entry == 0 ? QStringLiteral("#") : bucketKeys().at(entry - 1);
}

}  // namespace

QString letterLabel(const QString& key) {
    return key == QLatin1String("#") ? QStringLiteral("★") : key;
}

LetterIndexBar::LetterIndexBar(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("字母索引"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
}

QSize LetterIndexBar::sizeHint() const {
    return {pw(kColumnWidth), columnHeight()};
}

// At a scale of 1 this is 27 * 36 + 2 * 12 = 996.
int LetterIndexBar::columnHeight() const {
    return static_cast<int>(kEntries * dh(kEntryHeight) + 2 * dh(kColumnPadding));
}

double LetterIndexBar::entryHeight() const {
    // Derived from the rounded column height, so that the 27 entries fill the space between the
    // paddings exactly.
    return (columnHeight() - 2 * dh(kColumnPadding)) / kEntries;
}

int LetterIndexBar::columnTop() const {
    // Centres the column: a bar 1200 high with a column of 996 starts it at 102. In a bar too
    // short for the column it starts at 0 instead of going negative.
    return std::max(0, (height() - columnHeight()) / 2);
}

QString LetterIndexBar::keyAt(double y, double areaHeight) {
    // Written as a negation so that NaN is refused along with zero and negative heights.
    if (!(areaHeight > 0)) return {};
    // With a height of 540 each entry takes 20, so y = 45 gives entry 2. The clamp turns -5 into
    // entry 0 and 900 into entry 26, which matters because a drag can leave the bar while the
    // button is held.
    const int entry = std::clamp(static_cast<int>(std::floor(y / (areaHeight / kEntries))), 0, kEntries - 1);
    return keyOfEntry(entry);
}

QPoint LetterIndexBar::centreOf(const QString& key) const {
    // The entry a drag reaches at that height, by the same rule as keyAt.
    int entry = key == QLatin1String("#") ? 0 : static_cast<int>(bucketKeys().indexOf(key)) + 1;
    // A key that is not in the list has index -1, which becomes 0, the star's entry.
    entry = std::clamp(entry, 0, kEntries - 1);
    const double step = static_cast<double>(height()) / kEntries;
    return {width() / 2, columnTop() + static_cast<int>((entry + 0.5) * step)};
}

void LetterIndexBar::setCurrentLetter(const std::optional<QString>& key) {
    // Dragging within one entry repeats the same key; returning here saves the repaint.
    if (key == _current) return;
    _current = key;
    update();
}

void LetterIndexBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double top = columnTop() + dh(kColumnPadding);
    const double step = entryHeight();
    const QFont normal = ContactText::sized(18, 500).font;
    const QFont chosen = ContactText::sized(22, 700).font;
    for (int i = 0; i < kEntries; ++i) {
        const QString key = keyOfEntry(i);
        const bool current = _current && *_current == key;
        painter.setFont(current ? chosen : normal);
        painter.setPen(current ? AppColors::primary() : AppColors::textSecondary());
        painter.drawText(QRectF(0, top + i * step, width(), step), Qt::AlignCenter, letterLabel(key));
    }
}

void LetterIndexBar::mousePressEvent(QMouseEvent* event) {
    // Only the left button can start a drag. The press itself chooses nothing, so a click without
    // movement emits no signal.
    _pressed = event->button() == Qt::LeftButton;
    _dragging = false;
    _pressY = static_cast<int>(event->position().y());
    event->accept();
}

void LetterIndexBar::mouseMoveEvent(QMouseEvent* event) {
    if (!_pressed) return;
    const int y = static_cast<int>(event->position().y());
    // Movement that keeps the starting height, such as a purely sideways one, does not begin a
    // drag. Once begun, returning to that height still chooses a letter.
    if (!_dragging && y == _pressY) return;
    _dragging = true;
    const QString key = keyAt(y - columnTop(), height());
    if (!key.isEmpty()) emit letterChosen(key);
    event->accept();
}

void LetterIndexBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!_pressed) return;
    _pressed = false;
    // Sent only if a drag took place, so a plain click reports no end.
    if (_dragging) emit dragEnded();
    _dragging = false;
    event->accept();
}

LetterBubble::LetterBubble(QWidget* parent) : QWidget(parent), _grow(new ClockAnimation(kGrowMs, this)) {
    // Mouse events pass through to whatever lies beneath, so the bubble does not block the list.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    // The last control value lies above 1, which carries the scale past full size before it
    // settles.
    _grow->setCurve(cubicCurve(0.175, 0.885, 0.32, 1.275));
    connect(_grow, &ClockAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    setFixedSize(sizeHint());
    // An explicit hide keeps the bubble from appearing along with its parent.
    hide();
}

QSize LetterBubble::sizeHint() const {
    return {pw(112), pw(112)};
}

void LetterBubble::showLetter(const std::optional<QString>& key) {
    if (!key) {
        _label.clear();
        hide();
        return;
    }
    _label = letterLabel(*key);
    setAccessibleName(_label);
    // The growth plays only from the hidden state; going from "B" to "C" while visible just swaps
    // the label. The value is reset before show so that the first frame is not drawn at full size.
    if (!isVisible()) {
        _grow->setValue(0.0);
        _grow->forward();
        show();
        raise();
    }
    update();
}

void LetterBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = _grow->curvedValue();
    // Moving the origin to the centre, scaling and moving back makes the square grow from its
    // middle; scaling alone would grow it from the top left corner.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    painter.translate(-width() / 2.0, -height() / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::withOpacity(AppColors::primary(), 0.9));
    painter.drawRoundedRect(QRectF(rect()), AppRadius::md(), AppRadius::md());
    painter.setPen(Qt::white);
    painter.setFont(ContactText::sized(56, 700).font);
    painter.drawText(rect(), Qt::AlignCenter, _label);
}

}  // namespace vontu
