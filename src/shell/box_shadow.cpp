#include "shell/box_shadow.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {

// The blur's reach outside the box, in whole pixels (at least one).
int marginFor(double blurRadius) {
    return std::max(1, static_cast<int>(std::ceil(blurRadius)));
}

// The part of the blurred box that one corner shapes: the blur's reach outside the box, the box's
// own corner radius, and three times the reach inside it for the blur's tail, so that the middle
// of an edge is straight.
int cornerFor(double radius, int margin) {
    return margin + static_cast<int>(std::ceil(radius)) + 3 * margin;
}

class Silhouette final : public QWidget {
public:
    Silhouette(double radius, QWidget* parent) : QWidget(parent), _radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), _radius, _radius);
        painter.fillPath(path, Qt::black);
    }

private:
    double _radius;
};

// The shadow alone of a box whose corners and straight middles are those of any larger box, made
// by the toolkit's own drop shadow: the effect is given an offset that puts the shadow beside the
// box instead of under it, and the shadow is cut out of the picture. Beneath a box the blurred
// picture starts one margin before the box; here it starts at the box and the shadow lies one
// offset further, so the offset has the margin's parity, and the box's width and height have the
// parity of the box it stands for: the blur's half-size pass then pairs the pixels of all four
// edges as it does beneath that box.
QImage makeShadow(double radius, const QColor& color, double blurRadius, qreal dpr, bool oddWidth, bool oddHeight) {
    const int margin = marginFor(blurRadius);
    const int corner = cornerFor(radius, margin);
    const QSize box(2 * (corner - margin) + 2 + (oddWidth ? 1 : 0), 2 * (corner - margin) + 2 + (oddHeight ? 1 : 0));
    const QSize shadowSize = box + QSize(2 * margin, 2 * margin);
    int offset = shadowSize.width() + margin + 1;
    if (offset % 2 != margin % 2) ++offset;

    QWidget holder;
    holder.setAttribute(Qt::WA_DontShowOnScreen);
    holder.resize(offset + shadowSize.width() + margin, shadowSize.height());
    auto* silhouette = new Silhouette(radius, &holder);
    silhouette->setGeometry(QRect(QPoint(margin, margin), box));
    auto* effect = new QGraphicsDropShadowEffect(silhouette);
    effect->setColor(color);
    effect->setBlurRadius(blurRadius);
    effect->setOffset(offset, 0);
    silhouette->setGraphicsEffect(effect);

    QImage picture(holder.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    holder.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage shadow = picture.copy(QRect(QPoint(static_cast<int>(std::lround(offset * dpr)), 0), shadowSize * dpr));
    shadow.setDevicePixelRatio(dpr);
    return shadow;
}

const QImage& shadowFor(double radius, const QColor& color, double blurRadius, qreal dpr, const QSize& box) {
    static QHash<QString, QImage> made;
    // The parity of the box in the picture's pixels.
    const bool oddWidth = static_cast<int>(std::lround(box.width() * dpr)) % 2 != 0;
    const bool oddHeight = static_cast<int>(std::lround(box.height() * dpr)) % 2 != 0;
    const QString key =
        QStringLiteral("%1/%2/%3/%4/%5%6").arg(radius).arg(color.rgba()).arg(blurRadius).arg(dpr).arg(int(oddWidth)).arg(int(oddHeight));
    auto it = made.find(key);
    if (it == made.end()) it = made.insert(key, makeShadow(radius, color, blurRadius, dpr, oddWidth, oddHeight));
    return *it;
}

class BoxShadowUnderlay final : public QWidget {
public:
    BoxShadowUnderlay(QWidget* box, double radius, const QColor& color, double blurRadius)
        : QWidget(box->parentWidget()), _box(box), _radius(radius), _color(color), _blurRadius(blurRadius),
          _margin(marginFor(blurRadius)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        box->installEventFilter(this);
        // Gone with its box: a box deleted before its parent leaves no shadow behind.
        connect(box, &QObject::destroyed, this, [this] {
            hide();
            deleteLater();
        });
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _box) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ZOrderChange:
                follow();
                break;
            default:
                break;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override {
        const qreal dpr = devicePixelRatioF();
        const QSize box = size() - QSize(2 * _margin, 2 * _margin);
        const QImage& shadow = shadowFor(_radius, _color, _blurRadius, dpr, box);
        const double across = shadow.width() / dpr;
        const double down = shadow.height() / dpr;
        const double corner = std::min({double(cornerFor(_radius, _margin)), width() / 2.0, height() / 2.0});
        const double w = width();
        const double h = height();
        QPainter painter(this);
        // Source rectangles in the picture's pixels, targets in this widget's.
        const auto part = [&](const QRectF& target, const QRectF& source) {
            if (target.width() > 0 && target.height() > 0)
                painter.drawImage(target, shadow, QRectF(source.topLeft() * dpr, source.size() * dpr));
        };
        part(QRectF(0, 0, corner, corner), QRectF(0, 0, corner, corner));
        part(QRectF(w - corner, 0, corner, corner), QRectF(across - corner, 0, corner, corner));
        part(QRectF(0, h - corner, corner, corner), QRectF(0, down - corner, corner, corner));
        part(QRectF(w - corner, h - corner, corner, corner), QRectF(across - corner, down - corner, corner, corner));
        // The edges: one straight column or row of the picture's middle, stretched. The middle
        // itself lies inside the box, which covers it.
        const double one = 1 / dpr;
        const double midX = std::floor(across * dpr / 2) / dpr;
        const double midY = std::floor(down * dpr / 2) / dpr;
        part(QRectF(corner, 0, w - 2 * corner, corner), QRectF(midX, 0, one, corner));
        part(QRectF(corner, h - corner, w - 2 * corner, corner), QRectF(midX, down - corner, one, corner));
        part(QRectF(0, corner, corner, h - 2 * corner), QRectF(0, midY, corner, one));
        part(QRectF(w - corner, corner, corner, h - 2 * corner), QRectF(across - corner, midY, corner, one));
    }

private:
    void follow() {
        if (!_box) return;
        setGeometry(_box->geometry().adjusted(-_margin, -_margin, _margin, _margin));
        setVisible(!_box->isHidden());
        stackUnder(_box);
    }

    QPointer<QWidget> _box;
    double _radius;
    QColor _color;
    double _blurRadius;
    int _margin;
};

}  // namespace

void addBoxShadow(QWidget* box, double radius, const QColor& color, double blurRadius) {
    if (!box || !box->parentWidget()) return;
    new BoxShadowUnderlay(box, radius, color, blurRadius);
}

}  // namespace vontu
