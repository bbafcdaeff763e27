/*
 * Paints a spinner whose angle comes from a repeating ClockAnimation: each new value requests a
 * repaint, and paintEvent turns it into the arc's start. Show and hide events start and stop the
 * animation, so a hidden spinner causes no repaints.
 */
#include "shell/activity_indicator.h"

#include "shell/app_colors.h"
#include "shell/clock_animation.h"

#include <QPainter>

namespace vontu {

namespace {
constexpr int kTurnMs = 900;
}  // namespace

ActivityIndicator::ActivityIndicator(int diameter, QColor color, QWidget* parent)
    : QWidget(parent), _diameter(diameter), _color(color.isValid() ? color : AppColors::primary()),
      _turn(new ClockAnimation(kTurnMs, this)) {
    setAccessibleName(QStringLiteral("加载中"));
    setFixedSize(diameter, diameter);
    connect(_turn, &ClockAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

QSize ActivityIndicator::sizeHint() const {
    return {_diameter, _diameter};
}

void ActivityIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _turn->repeat();
}

void ActivityIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _turn->stop();
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A tenth of the diameter but at least 2: 40 gives 4, 12 gives 2. The box is inset by it,
    // since a pen draws half its width outside the outline.
    const double stroke = std::max(2.0, _diameter / 10.0);
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QPen track(AppColors::withOpacity(_color, 0.2), stroke);
    painter.setPen(track);
    painter.drawEllipse(box);
    QPen arc(_color, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // drawArc counts sixteenths of a degree, counter-clockwise, so the minus turns the arc
    // clockwise: 0.25 gives -1440, or 90 degrees.
    const int start = static_cast<int>(-_turn->value() * 360.0 * 16);
    painter.drawArc(box, start, 100 * 16);
}

}  // namespace vontu
