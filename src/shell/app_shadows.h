#pragma once

#include <QColor>
#include <QList>
#include <QPointF>

namespace vontu {

struct BoxShadow {
    QColor color;
    QPointF offset;
    double blurRadius = 0;
    double spreadRadius = 0;
};

struct AppShadows {
    // The shadow of cards and floating panels: their whole shadow list.
    static QList<BoxShadow> card();
};

}  // namespace vontu
