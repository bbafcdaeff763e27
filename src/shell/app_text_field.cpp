/*
 * Builds a labelled one-line input: a column with an optional label above a painted box that holds
 * the line edit and an optional suffix. Each edit reaches the textChanged handler, which first
 * cuts the text to the limit, then stores it as _accepted and only then emits the field's own
 * signal. The cut compares the new text with _accepted, so that member must be updated after the
 * cut and not before. Fonts, colours and box height are set by applyStyle, which runs at
 * construction and again when the scale metrics change.
 */
#include "shell/app_text_field.h"

#include "shell/app_colors.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {
constexpr double kBoxHeight = 52;  // design units
constexpr int kCursorWidth = 2;
constexpr QChar kObscureChar = QChar(0x2022);  // •

// A two pixel wide text cursor.
class CursorStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_TextCursorWidth) return kCursorWidth;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return kObscureChar.unicode();
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// One style object serves every field. QWidget::setStyle does not take ownership, so the
// application is made its parent, and a QApplication must exist before the first call.
QStyle* cursorStyle() {
    static CursorStyle* style = [] {
        auto* s = new CursorStyle;
        s->setParent(qApp);
        return s;
    }();
    return style;
}
}  // namespace

TextFieldBox::TextFieldBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
}

void TextFieldBox::setDecoration(const Decoration& decoration) {
    _decoration = decoration;
    update();
}

void TextFieldBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = _decoration.radius < 0 ? AppRadius::md() : _decoration.radius;
    // A pen is centred on its path, so half the border would fall outside the widget and be
    // clipped. With a width of 1 the path moves in by 0.5 on each side.
    const double inset = _decoration.borderWidth / 2;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    painter.fillPath(path, _decoration.fill);
    if (_decoration.borderWidth > 0) {
        // Focus on any child counts, the suffix included. The constructor ties focusChanged to
        // update(), since the box gets no focus event of its own when a child gains or loses
        // focus.
        const bool focused = isAncestorOf(QApplication::focusWidget());
        const QColor border = focused && _decoration.focusBorder.isValid() ? _decoration.focusBorder : _decoration.border;
        painter.setPen(QPen(border, _decoration.borderWidth));
        painter.drawPath(path);
    }
}

AppTextField::AppTextField(Options options, QWidget* parent)
    : QWidget(parent),
      _box(new TextFieldBox(this)),
      _edit(new QLineEdit(_box)),
      _suffix(options.suffix),
      _maxLength(std::max(0, options.maxLength)),
      _action(options.action),
      _onSubmitted(std::move(options.onSubmitted)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(std::lround(AppSpacing::sm())));
    if (!options.label.isEmpty()) {
        _label = new QLabel(options.label, this);
        _label->setTextFormat(Qt::PlainText);
        // With a buddy set, an ampersand in the label marks a shortcut key that moves the focus to
        // the edit.
        _label->setBuddy(_edit);
        column->addWidget(_label);
    }
    column->addWidget(_box);

    _box->setDecoration(options.decoration);
    auto* row = new QHBoxLayout(_box);
    row->setContentsMargins(options.contentInset);
    row->setSpacing(0);
    row->addWidget(_edit, 1);
    if (_suffix) {
        // The box becomes the owner of the suffix and deletes it with itself.
        _suffix->setParent(_box);
        row->addSpacing(static_cast<int>(std::lround(AppSpacing::lg())));
        row->addWidget(_suffix);
    }

    _edit->setStyle(cursorStyle());
    _edit->setFrame(false);
    _edit->setClearButtonEnabled(false);
    _edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _edit->setPlaceholderText(options.placeholder);
    _edit->setAccessibleName(options.label.isEmpty() ? options.placeholder : options.label);
    if (options.obscureText) _edit->setEchoMode(QLineEdit::Password);
    setFocusProxy(_edit);
    setFocusPolicy(_edit->focusPolicy());
    // The box's border follows the focus.
    connect(qApp, &QApplication::focusChanged, _box, qOverload<>(&QWidget::update));

    connect(_edit, &QLineEdit::textChanged, this, [this] {
        // enforceMaxLength() sets the text from inside this handler, which brings the signal back
        // here. The nested call returns at once, and the outer one goes on with the shortened
        // text, so listeners hear of one change and never see text over the limit.
        if (_enforcing) return;
        enforceMaxLength();
        _accepted = _edit->text();
        emit textChanged(_accepted);
    });
    connect(_edit, &QLineEdit::returnPressed, this, &AppTextField::onReturn);
    connect(&ScaleService::instance(), &ScaleService::metricsChanged, this, &AppTextField::applyStyle);
    applyStyle();
}

// Text set from code loses its end. Without this cut first, enforceMaxLength() would treat it as
// an edit of the old text and might drop characters from the middle.
void AppTextField::setText(const QString& text) {
    _edit->setText(_maxLength > 0 ? truncateToCharacters(text, _maxLength) : text);
}

void AppTextField::applyStyle() {
    if (_label) {
        _label->setFont(AppTextStyles::regular14().withWeight(500).withFamily(QStringLiteral("PingFang SC")).font);
        QPalette p = _label->palette();
        p.setColor(QPalette::WindowText, AppColors::textTertiary());
        _label->setPalette(p);
    }
    const QFont font = AppTextStyles::regular15().withFamily(QStringLiteral("PingFang SC")).font;
    _edit->setFont(font);
    // Never lower than one line of its text.
    const int line = QFontMetrics(font).height() + 8;
    // If the scaled height came to 26 and the font were 21 high, the box would be 21 + 8 = 29.
    _box->setFixedHeight(std::max(static_cast<int>(std::lround(scaledHeight(kBoxHeight))), line));
    QPalette p = _edit->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, AppColors::textPrimary());
    p.setColor(QPalette::PlaceholderText, AppColors::textSecondary());
    p.setColor(QPalette::Highlight, AppColors::withOpacity(AppColors::primary(), 0.3));
    p.setColor(QPalette::HighlightedText, AppColors::textPrimary());
    _edit->setPalette(p);
}

int AppTextField::characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

QToolButton* AppTextField::makeSuffixButton() {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; border-radius: 6px; }"
                                         "QToolButton:focus { background: %1; }")
                              .arg(AppColors::focusFill().name()));
    return button;
}

// Cuts at grapheme boundaries, so an emoji or a letter with combining marks stays whole. With max
// 5 and a text of 3 characters the fourth step finds no boundary and the text comes back
// unchanged. A max of 0 or less means no limit, not an empty result.
QString AppTextField::truncateToCharacters(const QString& text, int max) {
    if (max <= 0) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < max; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;
        end = next;
    }
    return text.left(end);
}

// Finds the inserted part as what lies between the common start and common end of old and new
// text. With a limit of 5, "abcd" turned into "abXYcd" gives head "ab", tail "cd" and room for 1,
// so "abXcd" is kept with the cursor at 3, behind the X.
void AppTextField::enforceMaxLength() {
    if (_maxLength <= 0) return;
    const QString text = _edit->text();
    if (characterCount(text) <= _maxLength) return;
    // Cut the inserted part, not the end: typing or pasting in the middle keeps what was there.
    const QString& old = _accepted;
    qsizetype prefix = 0;
    while (prefix < old.size() && prefix < text.size() && old[prefix] == text[prefix]) ++prefix;
    // Two different emoji can share their first UTF-16 unit. Stepping back keeps the pair together
    // in the middle part; the suffix gets the same care for a shared second unit.
    if (prefix > 0 && text[prefix - 1].isHighSurrogate()) --prefix;
    qsizetype suffix = 0;
    // The bounds leave out the prefix, so repeated letters are not counted twice: from "aa" to
    // "aaa" the prefix is 2 and the suffix stays 0.
    while (suffix < old.size() - prefix && suffix < text.size() - prefix &&
           old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix]) {
        ++suffix;
    }
    if (suffix > 0 && text[text.size() - suffix].isLowSurrogate()) --suffix;
    const QString head = text.left(prefix);
    const QString tail = text.right(suffix);
    const int room = _maxLength - characterCount(head) - characterCount(tail);
    QString kept = room > 0 ? head + truncateToCharacters(text.mid(prefix, text.size() - prefix - suffix), room) + tail
                            : head + tail;
    // Graphemes can regroup where the parts join, so the sum of the three counts does not prove
    // the limit. This last cut does fall at the end.
    if (characterCount(kept) > _maxLength) kept = truncateToCharacters(kept, _maxLength);
    const int cursor = static_cast<int>(std::min(kept.size(), kept.size() - tail.size()));
    _enforcing = true;
    _edit->setText(kept);
    // Must follow setText(), which moves the cursor to the end. The lower bound covers a kept text
    // that was cut shorter than the tail.
    _edit->setCursorPosition(std::max(0, cursor));
    _enforcing = false;
}

// The text is copied first, so the callback and the signal get the same value even if the callback
// edits the field. The field is used after both, for the focus move that Action::next asks for.
void AppTextField::onReturn() {
    const QString text = _edit->text();
    if (_onSubmitted) _onSubmitted(text);
    emit submitted(text);
    if (_action == Action::next) focusNextChild();
}

}  // namespace vontu
