#include "shell/box_shadow.h"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vontu {
namespace {

// An opaque white box with rounded corners, as the login card and the saved-accounts box are.
class WhiteBox final : public QWidget {
public:
    WhiteBox(double radius, QWidget* parent) : QWidget(parent), _radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), _radius, _radius);
        painter.fillPath(path, Qt::white);
    }

private:
    double _radius;
};

const QColor kBackground(0xF2, 0xF4, 0xF7);

struct Scene {
    std::unique_ptr<QWidget> parent;
    WhiteBox* box = nullptr;
};

Scene makeScene(const QRect& boxGeometry, double radius) {
    Scene scene;
    scene.parent = std::make_unique<QWidget>();
    scene.parent->resize(boxGeometry.right() + 40, boxGeometry.bottom() + 40);
    scene.parent->setAutoFillBackground(true);
    QPalette palette = scene.parent->palette();
    palette.setColor(QPalette::Window, kBackground);
    scene.parent->setPalette(palette);
    scene.box = new WhiteBox(radius, scene.parent.get());
    scene.box->setGeometry(boxGeometry);
    return scene;
}

QImage shown(QWidget* widget) {
    widget->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(widget));
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

int largestDifference(const QImage& a, const QImage& b) {
    EXPECT_EQ(a.size(), b.size());
    int largest = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

// The painted shadow looks as the toolkit's drop-shadow effect of the same box does, to within one
// level of a channel: the faint one of the login page, an opaque one that shows every step of the
// blur, odd and even box sizes (the blur's half-size pass pairs pixels from the picture's start)
// and a blur radius below the half-size pass's threshold.
TEST(BoxShadow, LooksAsTheToolkitsDropShadow) {
    struct Case {
        QRect box;
        double radius;
        QColor color;
        double blur;
        int tolerance;
    };
    QColor faint(0, 0, 0);
    faint.setAlphaF(0.03f);
    const Case cases[] = {
        {QRect(30, 30, 300, 220), 24, faint, 5, 0},
        {QRect(30, 30, 301, 221), 24, faint, 5, 0},
        {QRect(25, 35, 200, 120), 12, QColor(0, 0, 0), 5, 1},
        {QRect(25, 35, 201, 121), 12, QColor(0, 0, 0), 5, 1},
        {QRect(20, 20, 160, 90), 8, QColor(30, 60, 200), 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 radius %3 blur %4").arg(c.box.width()).arg(c.box.height()).arg(c.radius).arg(c.blur).toStdString());
        Scene effect = makeScene(c.box, c.radius);
        auto* drop = new QGraphicsDropShadowEffect(effect.box);
        drop->setColor(c.color);
        drop->setOffset(0, 0);
        drop->setBlurRadius(c.blur);
        effect.box->setGraphicsEffect(drop);
        const QImage expected = shown(effect.parent.get());

        Scene painted = makeScene(c.box, c.radius);
        addBoxShadow(painted.box, c.radius, c.color, c.blur);
        const QImage actual = shown(painted.parent.get());

        // There is a shadow to compare: beside the box the background is darkened.
        EXPECT_NE(expected.pixel(c.box.left() - 1, c.box.center().y()), kBackground.rgb());
        EXPECT_LE(largestDifference(expected, actual), c.tolerance);
    }
}

// The shadow follows its box: moved, resized, hidden and shown again, and deleted with it; it never
// takes the mouse.
TEST(BoxShadow, FollowsItsBoxAndLetsTheMouseThrough) {
    Scene scene = makeScene(QRect(40, 40, 200, 100), 12);
    addBoxShadow(scene.box, 12, QColor(0, 0, 0), 5);
    scene.parent->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scene.parent.get()));
    QWidget* underlay = nullptr;
    for (QWidget* child : scene.parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child != scene.box) underlay = child;
    ASSERT_NE(underlay, nullptr);
    EXPECT_TRUE(underlay->isVisible());
    EXPECT_EQ(underlay->geometry(), QRect(35, 35, 210, 110));

    scene.box->setGeometry(60, 50, 120, 80);
    EXPECT_EQ(underlay->geometry(), QRect(55, 45, 130, 90));
    // Beside the box, inside its shadow, the mouse reaches the parent.
    EXPECT_EQ(scene.parent->childAt(57, 60), nullptr);
    EXPECT_EQ(scene.parent->childAt(100, 90), scene.box);

    scene.box->hide();
    EXPECT_FALSE(underlay->isVisible());
    scene.box->show();
    EXPECT_TRUE(underlay->isVisible());
    scene.box->raise();
    // Still under the box: the box paints over its own shadow.
    const QList<QWidget*> order = scene.parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_LT(order.indexOf(underlay), order.indexOf(scene.box));

    // A box deleted before its parent takes its shadow with it.
    const QPointer<QWidget> shadow(underlay);
    delete scene.box;
    ASSERT_FALSE(shadow.isNull());
    EXPECT_FALSE(shadow->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shadow.isNull());
    EXPECT_TRUE(scene.parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
}

}  // namespace
}  // namespace vontu
