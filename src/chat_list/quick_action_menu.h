#pragma once

#include "shell/app_icons.h"
#include "shell/overlay.h"

#include <QRectF>
#include <QString>

#include <functional>

class QAbstractButton;

namespace vontu {

class ClockAnimation;

struct QuickActionMenuItem {
    AppIcon icon;
    QString label;
    std::function<void()> onTap;
};

// Where the menu stands for an anchor (the button's box in the overlay's coordinates): 200 wide,
// centred under the button but at least 16 from the window's right edge, 6 below it; its arrow,
// 14 wide and 7 high on top, points at the button's centre while staying 20 from the left end and
// 40 from the right end.
struct QuickActionMenuGeometry {
    QRectF menu;        // arrow and box
    double arrowLeft;   // from the menu's left edge
    double arrowHalf;   // half the arrow's width (its height)
    double entryHeight;
    double padding;     // above the first entry and below the last
    static QuickActionMenuGeometry of(const QRectF& anchor, double windowWidth, int entries);
};

// The dark popup below the add button: one row per entry (icon, label, chevron; lighter while
// hovered). It grows out of its arrow's tip; a tap outside the entries closes it, an entry
// closes it and then runs.
class QuickActionMenu final : public OverlayEntry {
    Q_OBJECT
public:
    QuickActionMenu(const QRectF& anchor, QList<QuickActionMenuItem> entries, QWidget* parent = nullptr);

    // Shows the menu on the overlay above the button; nothing when the button is not on screen.
    static QuickActionMenu* show(QWidget* button, QList<QuickActionMenuItem> entries);
    void layoutInOverlay(const QRect& bounds) override;
    void dismiss();
    QuickActionMenuGeometry geometry() const { return _geometry; }
    QList<QAbstractButton*> entryButtons() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void place();

    QRectF _anchor;
    QList<QuickActionMenuItem> _entries;
    QuickActionMenuGeometry _geometry{};
    QWidget* _box;
    ClockAnimation* _grow;
    bool _closing = false;
};

}  // namespace vontu
