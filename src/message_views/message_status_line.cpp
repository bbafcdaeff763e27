/*
 * Shows a message's delivery mark and time on one line and lets a failed message be sent again.
 * statusLineFieldsOf turns the message map and read state into fields, and MessageStatusLine
 * derives a StatusMark from them and hands it to StatusMarkView, which paints it. When the mark's
 * key changes, an animation drives the view's appearance value from 0, growing and fading the new
 * mark in. A click travels back from the view to resend, which calls the callback held in the
 * fields.
 */
#include "message_views/message_status_line.h"

#include "message_views/media_bubble_rules.h"

#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/clock_animation.h"
#include "shell/plain_label.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace vontu {

namespace {

constexpr int kSwitchMs = 300;

QString accessibleNameOf(const StatusMark& mark) {
    switch (mark.kind) {
    case StatusMarkKind::none: return {};
    case StatusMarkKind::failed: return QStringLiteral("发送失败，重新发送");
    case StatusMarkKind::sending: return QStringLiteral("发送中");
    case StatusMarkKind::groupRead: return mark.text();
    case StatusMarkKind::read: return QStringLiteral("已读");
    case StatusMarkKind::sent: return QStringLiteral("已发送");
    }
    return {};
}

void drawTick(QPainter& painter, const QRectF& box, double dx) {
    QPainterPath tick;
    tick.moveTo(box.left() + box.width() * 0.12 + dx, box.top() + box.height() * 0.52);
    tick.lineTo(box.left() + box.width() * 0.38 + dx, box.top() + box.height() * 0.76);
    tick.lineTo(box.left() + box.width() * 0.80 + dx, box.top() + box.height() * 0.28);
    painter.drawPath(tick);
}

}  // namespace

// onResend is not filled in here; until the caller sets it, a click on the failed mark does
// nothing.
StatusLineFields statusLineFieldsOf(const QVariantMap& message, bool isGroup, qint64 peerReadSeqId, int groupReadCount) {
    StatusLineFields fields;
    fields.mark.own = message.value(QStringLiteral("isMe")).toBool();
    fields.mark.seqId = messageSeqIdOf(message);
    // Without the check for a positive seqId, a message at 0 would count as read against a peer
    // position of 0.
    fields.mark.read = fields.mark.seqId > 0 && peerReadSeqId >= fields.mark.seqId;
    fields.mark.group = isGroup;
    fields.mark.readCount = groupReadCount;
    // Stricter than the isMe conversion above: the string "true" does not mark the message as
    // failed.
    fields.mark.sendFailed = message.value(QStringLiteral("sendFailed")).typeId() == QMetaType::Bool &&
                             message.value(QStringLiteral("sendFailed")).toBool();
    fields.clientMessageId = message.value(QStringLiteral("clientMessageId")).toString();
    fields.timeText = message.value(QStringLiteral("time")).toString();
    return fields;
}

StatusMarkView::StatusMarkView(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    _spinner = new ActivityIndicator(int(scaledWidth(12)), AppColors::textSecondary(), this);
    _spinner->hide();
}

void StatusMarkView::setMark(const StatusMark& mark) {
    _mark = mark;
    setText(mark.text());
    setAccessibleName(accessibleNameOf(mark));
    // Disabling the button in the other states is what keeps clicks and the keyboard from
    // triggering a resend of a message that has not failed.
    setEnabled(mark.kind == StatusMarkKind::failed);
    setCursor(mark.kind == StatusMarkKind::failed ? Qt::PointingHandCursor : Qt::ArrowCursor);
    _spinner->setVisible(mark.kind == StatusMarkKind::sending);
    setVisible(mark.kind != StatusMarkKind::none);
    // The size hint depends on the kind, text width for groupRead and a square otherwise, so the
    // layout has to ask again.
    updateGeometry();
    update();
}

void StatusMarkView::setAppearance(double value) {
    _appearance = value;
    update();
}

QSize StatusMarkView::sizeHint() const {
    if (_mark.kind == StatusMarkKind::groupRead) {
        const QFontMetrics metrics(AppTextStyles::make(11, QFont::Normal, 1.3).font);
        return {metrics.horizontalAdvance(_mark.text()) + 2, metrics.height()};
    }
    const int side = int(std::ceil(scaledFontSize(15)));
    return {side, side};
}

void StatusMarkView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The switch curve overshoots 1, so opacity is clamped while the scale is left free to spring
    // slightly past full size: an appearance of 1.1 gives a scale of 1.05, and 0 gives 0.5.
    painter.setOpacity(std::clamp(_appearance, 0.0, 1.0));
    const double scale = 0.5 + 0.5 * _appearance;
    // Moving the origin to the centre and back makes the mark grow from its middle instead of its
    // top left corner.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    painter.translate(-width() / 2.0, -height() / 2.0);
    const double side = std::min(width(), height());
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    switch (_mark.kind) {
    case StatusMarkKind::failed: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::danger());
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        painter.setPen(QPen(AppColors::white(), std::max(1.5, side / 9.0), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(box.center().x(), box.top() + side * 0.28), QPointF(box.center().x(), box.top() + side * 0.58));
        // The round cap of the pen turns this single point into the dot of the exclamation mark.
        painter.drawPoint(QPointF(box.center().x(), box.top() + side * 0.74));
        break;
    }
    case StatusMarkKind::read:
        painter.setPen(QPen(AppColors::success(), std::max(1.4, side / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The two shifts overlap the ticks yet keep both inside the box: the first spans 0 to 0.68
        // of the side, the second 0.26 to 0.94.
        drawTick(painter, box, -side * 0.12);
        drawTick(painter, box, side * 0.14);
        break;
    case StatusMarkKind::sent:
        painter.setPen(QPen(AppColors::textSecondary(), std::max(1.4, side / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        drawTick(painter, box, 0);
        break;
    case StatusMarkKind::groupRead:
        painter.setFont(AppTextStyles::make(11, QFont::Normal, 1.3).font);
        painter.setPen(_mark.readCount < 1 ? AppColors::textSecondary() : AppColors::primary());
        painter.drawText(rect(), Qt::AlignCenter, _mark.text());
        break;
    // Nothing is painted for sending, because the child spinner that setMark shows draws itself.
    case StatusMarkKind::sending:
    case StatusMarkKind::none: break;
    }
}

MessageStatusLine::MessageStatusLine(const StatusLineFields& fields, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(scaledWidth(4)));
    _markView = new StatusMarkView(this);
    connect(_markView, &QAbstractButton::clicked, this, &MessageStatusLine::resend);
    row->addWidget(_markView);
    _time = plainLabel(QString(), AppTextStyles::make(11, QFont::Normal, 1.3).font, AppColors::textTertiary(), this);
    row->addWidget(_time);
    _switch = new ClockAnimation(kSwitchMs, this);
    // The last control value, 1.275, lies above 1 and gives the overshoot that paintEvent allows
    // for.
    _switch->setCurve(cubicCurve(0.175, 0.885, 0.32, 1.275));
    connect(_switch, &ClockAnimation::valueChanged, this, [this] { _markView->setAppearance(_switch->curvedValue()); });
    // The first mark is set directly, without running the switch animation; only later changes
    // through setFields animate.
    _fields = fields;
    _markView->setMark(statusMarkOf(fields.mark));
    _time->setText(fields.timeText);
    _time->setAccessibleName(fields.timeText);
}

void MessageStatusLine::setFields(const StatusLineFields& fields) {
    const StatusMark next = statusMarkOf(fields.mark);
    // Has to be compared before setMark below replaces the view's mark, or no change would ever be
    // seen. A new time with the same mark key updates the text without animating.
    const bool changed = next.key() != _markView->mark().key();
    _fields = fields;
    _markView->setMark(next);
    _time->setText(fields.timeText);
    _time->setAccessibleName(fields.timeText);
    if (changed) {
        // Rewinding first lets a change that arrives during a running switch start over from the
        // beginning, and the explicit appearance of 0 keeps the new mark from showing at full size
        // before the first step.
        _switch->setValue(0);
        _markView->setAppearance(0);
        _switch->forward();
    }
}

void MessageStatusLine::resend() {
    // Without a client message id there is nothing to name the message to the callback, and
    // calling an empty std::function would throw.
    if (_fields.clientMessageId.isEmpty() || !_fields.onResend) return;
    _fields.onResend(_fields.clientMessageId);
}

}  // namespace vontu
