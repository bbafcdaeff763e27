/*
 * Lays out one list item by hand: an optional day label, an optional divider, then the message
 * bubble. bind() fills the row and places its children. The height reported to the list must add
 * up exactly as layoutChildren() places things, or the bubble would be cut off or leave a gap. The
 * chip behind the day label and the lines beside the divider are painted by the row itself, from
 * the labels' geometry. The footer is simpler and shows either its text or a spinner in the same
 * place.
 */
#include "chat/views/chat_message_row.h"

#include "message_views/message_bubble.h"
#include "message_views/message_colors.h"
#include "shell/activity_indicator.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QLabel>
#include <QPainter>

namespace vontu {
namespace {

QLabel* greyLabel(QWidget* parent, double size) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppTextStyles::regular11().withDesignSize(size).font);
    label->setAlignment(Qt::AlignCenter);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, AppColors::textSecondary());
    label->setPalette(p);
    return label;
}

// Functions and not constants, so that each layout reads the current scale.
int chipPadX() { return int(scaledWidth(10)); }
int chipPadY() { return int(scaledHeight(3)); }
int blockGap() { return int(scaledHeight(8)); }

}  // namespace

ChatMessageRow::ChatMessageRow(QWidget* parent) : QWidget(parent) {
    _day = greyLabel(this, 11);
    _divider = greyLabel(this, 12);
    _divider->setText(QStringLiteral("以下为新消息"));
    _bubble = new MessageBubble(this);
}

// Visibility is set before the layout, because the header's height and the positions depend on
// which labels are shown. The final update() repaints the chip and lines, which belong to this
// widget and not to the labels.
void ChatMessageRow::bind(MessageRowProps props, const QString& dayLabel, bool divider) {
    _day->setText(dayLabel);
    _day->setVisible(!dayLabel.isEmpty());
    _divider->setVisible(divider);
    _bubble->setProps(std::move(props));
    QStringList name;
    if (!dayLabel.isEmpty()) name << dayLabel;
    if (divider) name << _divider->text();
    name << _bubble->visibleText();
    setAccessibleName(name.join(QLatin1Char(' ')));
    layoutChildren();
    update();
}

QString ChatMessageRow::dayLabel() const { return _day->isVisibleTo(this) ? _day->text() : QString(); }
bool ChatMessageRow::hasDivider() const { return _divider->isVisibleTo(this); }

// Mirrors layoutChildren(); change both together. With a gap of 8, a padding of 3 and labels 14
// high, the day takes 8 + 14 + 6 = 28 and the divider 8 + 14 = 22, and the closing half gap makes
// 54. Without either label it is 0.
int ChatMessageRow::headerHeight() const {
    int h = 0;
    if (_day->isVisibleTo(this)) h += blockGap() + _day->sizeHint().height() + 2 * chipPadY();
    if (_divider->isVisibleTo(this)) h += blockGap() + _divider->sizeHint().height();
    return h == 0 ? 0 : h + blockGap() / 2;
}

int ChatMessageRow::heightForWidth(int width) const { return headerHeight() + _bubble->heightForWidth(width); }

void ChatMessageRow::resizeEvent(QResizeEvent*) { layoutChildren(); }

void ChatMessageRow::layoutChildren() {
    const int W = width();
    int y = 0;
    if (_day->isVisibleTo(this)) {
        y += blockGap();
        const QSize s = _day->sizeHint();
        const int w = s.width() + 2 * chipPadX();
        const int h = s.height() + 2 * chipPadY();
        _day->setGeometry((W - w) / 2, y, w, h);
        y += h;
    }
    if (_divider->isVisibleTo(this)) {
        y += blockGap();
        const QSize s = _divider->sizeHint();
        const int w = s.width() + 2 * chipPadX();
        _divider->setGeometry((W - w) / 2, y, w, s.height());
        y += s.height();
    }
    if (y > 0) y += blockGap() / 2;
    _bubble->setGeometry(0, y, W, _bubble->heightForWidth(W));
}

void ChatMessageRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_day->isVisibleTo(this)) {
        p.setPen(Qt::NoPen);
        p.setBrush(MessageColors::dayChip());
        p.drawRoundedRect(_day->geometry(), 8, 8);
    }
    // The divider's geometry already includes its side padding, so the lines end 4 pixels outside
    // that.
    if (_divider->isVisibleTo(this)) {
        // A thin line on each side of the text.
        const QRect d = _divider->geometry();
        const int y = d.center().y();
        const int margin = int(scaledWidth(16));
        p.setPen(QPen(MessageColors::dividerLine(), 1));
        p.drawLine(margin, y, d.left() - 4, y);
        p.drawLine(d.right() + 4, y, width() - margin, y);
    }
}

LoadMoreFooter::LoadMoreFooter(QWidget* parent) : QWidget(parent) {
    _text = greyLabel(this, 12);
    _text->setText(QStringLiteral("上滑加载更多"));
    _spinner = new ActivityIndicator(16, AppColors::textSecondary(), this);
    _spinner->setAccessibleName(QStringLiteral("加载中"));
    _spinner->hide();
    setAccessibleName(_text->text());
}

// Text and spinner share the space, so exactly one of them is made visible, and the accessible
// name follows it.
void LoadMoreFooter::setLoading(bool loading) {
    _loading = loading;
    _text->setVisible(!loading);
    _spinner->setVisible(loading);
    setAccessibleName(loading ? QStringLiteral("加载中") : _text->text());
    layoutChildren();
}

void LoadMoreFooter::resizeEvent(QResizeEvent*) { layoutChildren(); }

void LoadMoreFooter::layoutChildren() {
    _text->setGeometry(0, 0, width(), height());
    _spinner->setGeometry((width() - 16) / 2, (height() - 16) / 2, 16, 16);
}

// The same 40 scaled units that the list's estimateHeight() gives for the footer, so the estimate
// matches this height.
QSize LoadMoreFooter::sizeHint() const { return {width(), int(scaledHeight(40))}; }

}  // namespace vontu
