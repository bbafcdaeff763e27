/*
 * Fills the widget's whole rectangle through an antialiased rounded path on each paint, leaving
 * the corners outside the path to whatever lies behind.
 */
#include "shell/rounded_box.h"

#include <QPainter>
#include <QPainterPath>

namespace vontu {

RoundedBox::RoundedBox(QColor fill, double radius, QWidget* parent) : QWidget(parent), _fill(fill), _radius(radius) {}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), _radius, _radius);
    painter.fillPath(path, _fill);
}

}  // namespace vontu
