/*
 * Shows a popup menu under a button and plays its opening and closing. show() maps the button into
 * the overlay's coordinates, inserts the menu and gives the first entry the focus.
 * layoutInOverlay() computes the full-size geometry, and place() scales it by the animation's
 * curved value on each tick, while paintEvent() draws box, shadow and arrow from the same values.
 * dismiss() starts the way back: the animation runs in reverse and the menu then deletes itself,
 * so a pointer returned by show() must not be kept beyond that.
 */
#include "chat_list/quick_action_menu.h"

#include "shell/app_colors.h"
#include "shell/app_shadows.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/clock_animation.h"
#include "shell/scale_service.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {

constexpr QRgb kMenuColour = 0xFF3A3F42;
constexpr int kGrowMs = 220;

// One entry: icon, label and chevron in white; a light fill while the pointer is over it.
class AddMenuItem final : public QAbstractButton {
public:
    AddMenuItem(const QuickActionMenuItem& entry, QWidget* parent) : QAbstractButton(parent), _icon(entry.icon) {
        setText(entry.label);
        setAccessibleName(entry.label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Qt sends the HoverEnter and HoverLeave events, on which event() repaints, only to
        // widgets with this attribute.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keyboard focus gets the same fill as the pointer, so the current entry can be seen while
        // tabbing.
        if (underMouse() || hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 31));
            painter.drawRoundedRect(QRectF(rect()).adjusted(scaledWidth(6), 0, -scaledWidth(6), 0), AppRadius::sm(), AppRadius::sm());
        }
        const double left = scaledWidth(16);
        const double icon = scaledWidth(18);
        painter.drawPixmap(QPointF(left, (height() - icon) / 2), AppIcons::pixmap(_icon, icon, Qt::white, devicePixelRatioF()));
        painter.setFont(AppTextStyles::regular13().withWeight(500).font);
        painter.setPen(Qt::white);
        const double textLeft = left + icon + scaledWidth(12);
        const double chevron = scaledWidth(14);
        // The label gets what icon and chevron leave over: at scale 1 and a width of 200 it starts
        // at 16 + 18 + 12 = 46 and is 200 - 46 - 14 - 16 = 124 wide.
        painter.drawText(QRectF(textLeft, 0, width() - textLeft - chevron - left, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        painter.drawPixmap(QPointF(width() - left - chevron, (height() - chevron) / 2),
                           AppIcons::pixmap(AppIcon::chevronRight, chevron, QColor(255, 255, 255, 102), devicePixelRatioF()));
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QAbstractButton::event(e);
    }

private:
    AppIcon _icon;
};

}  // namespace

QuickActionMenuGeometry QuickActionMenuGeometry::of(const QRectF& anchor, double windowWidth, int entries) {
    QuickActionMenuGeometry g{};
    const double w = scaledWidth(200);
    g.entryHeight = scaledHeight(44);
    g.arrowHalf = scaledWidth(7);
    g.padding = scaledHeight(6);
    const double cx = anchor.center().x();
    // At scale 1, a button centred at 330 in a window 400 wide would put the right edge at 430; it
    // is held at 384, so the menu starts at 184. arrowLeft then becomes 330 - 184 - 7 = 139, which
    // brings the tip back to 330.
    const double right = std::min(cx + w / 2, windowWidth - scaledWidth(16));
    const double left = right - w;
    // Three entries at scale 1 give 3 * 44 + 7 + 16 = 155, arrow included.
    const double height = entries * g.entryHeight + g.arrowHalf + scaledHeight(16);
    g.menu = QRectF(left, anchor.bottom() + scaledHeight(6), w, height);
    g.arrowLeft = std::clamp(cx - left - g.arrowHalf, scaledWidth(20), w - scaledWidth(40));
    return g;
}

QuickActionMenu::QuickActionMenu(const QRectF& anchor, QList<QuickActionMenuItem> entries, QWidget* parent)
    : OverlayEntry(parent), _anchor(anchor), _entries(std::move(entries)), _box(new QWidget(this)), _grow(new ClockAnimation(kGrowMs, this)) {
    setAccessibleName(QStringLiteral("添加菜单"));
    setFocusPolicy(Qt::StrongFocus);
    // The last control value lies above 1, so the box grows a little past its full size before it
    // settles.
    _grow->setCurve(cubicCurve(0.175, 0.885, 0.32, 1.275));
    // The loop reads the member, because the parameter of nearly the same name has already been
    // moved from.
    for (const QuickActionMenuItem& entry : _entries) {
        auto* item = new AddMenuItem(entry, _box);
        const std::function<void()> onTap = entry.onTap;
        connect(item, &QAbstractButton::clicked, this, [this, onTap] {
            // The menu goes first; the entry's page then opens over what was under it.
            dismiss();
            // dismiss() deletes through deleteLater(), so the menu and this closure still exist
            // during the call.
            if (onTap) onTap();
        });
    }
    connect(_grow, &ClockAnimation::valueChanged, this, [this] {
        place();
        update();
    });
    connect(_grow, &ClockAnimation::dismissed, this, [this] {
        if (!_closing) return;
        hide();
        deleteLater();
    });
    _grow->forward();
}

QList<QAbstractButton*> QuickActionMenu::entryButtons() const {
    // The buttons come in the order of creation, and place() pairs the i-th one with the i-th row.
    // Raising one of them or putting another button into _box would mix up the rows.
    return _box->findChildren<QAbstractButton*>();
}

QuickActionMenu* QuickActionMenu::show(QWidget* button, QList<QuickActionMenuItem> entries) {
    if (!button || !button->isVisible()) return nullptr;
    Overlay* overlay = Overlay::of(button);
    if (!overlay) return nullptr;
    const QPoint topLeft = button->mapTo(overlay->host(), QPoint(0, 0));
    auto* menu = new QuickActionMenu(QRectF(topLeft, button->size()), std::move(entries));
    overlay->insert(menu);
    // The menu itself takes the focus first, so that Escape also works when there are no entries.
    menu->setFocus(Qt::PopupFocusReason);
    if (!menu->entryButtons().isEmpty()) menu->entryButtons().first()->setFocus(Qt::PopupFocusReason);
    return menu;
}

void QuickActionMenu::layoutInOverlay(const QRect& bounds) {
    // The whole overlay: a tap anywhere outside the entries lands here and closes the menu.
    setGeometry(bounds);
    _geometry = QuickActionMenuGeometry::of(_anchor, bounds.width(), static_cast<int>(_entries.size()));
    // Needed besides the animation's ticks: once the animation has stopped, a resize of the
    // overlay would otherwise leave the box in its old place.
    place();
}

void QuickActionMenu::place() {
    const QRectF full = _geometry.menu;
    // The factor is cut at 0 because negative sizes make no box; it is not cut at 1, which lets
    // the overshoot show.
    const double t = std::max(0.0, _grow->curvedValue());
    // Grows out of the arrow's tip.
    const QPointF origin(full.left() + _geometry.arrowLeft + _geometry.arrowHalf, full.top());
    const QRectF boxFull(full.left(), full.top() + _geometry.arrowHalf, full.width(), full.height() - _geometry.arrowHalf);
    // Each corner moves on a straight line away from the tip. With the tip at (330, 56) and a full
    // box at (184, 63) of 200 by 148, t = 0.5 gives (257, 59.5) and 100 by 74.
    const QRectF box(origin + (boxFull.topLeft() - origin) * t, boxFull.size() * t);
    _box->setGeometry(box.toAlignedRect());
    const QList<QAbstractButton*> items = entryButtons();
    for (int i = 0; i < items.size(); ++i) {
        // Rows are in the coordinates of _box, which has already been moved, so they are scaled
        // from its own corner and not from the tip.
        const QRectF itemFull(0, _geometry.padding + i * _geometry.entryHeight, full.width(), _geometry.entryHeight);
        items.at(i)->setGeometry(QRectF(itemFull.topLeft() * t, itemFull.size() * t).toAlignedRect());
    }
}

void QuickActionMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = std::max(0.0, _grow->curvedValue());
    if (t <= 0) return;
    // The opacity follows the plain value, not the curved one. It covers only what this painter
    // draws; the entries paint themselves at full strength.
    painter.setOpacity(std::min(1.0, _grow->value()));
    // Taking the rounded geometry of _box keeps the painted background in line with the entries
    // inside it.
    const QRectF box = _box->geometry();
    for (const BoxShadow& shadow : AppShadows::card()) {
        QPainterPath path;
        path.addRoundedRect(box.translated(shadow.offset).adjusted(-shadow.spreadRadius, -shadow.spreadRadius, shadow.spreadRadius, shadow.spreadRadius),
                            AppRadius::md(), AppRadius::md());
        QColor c = shadow.color;
        c.setAlphaF(c.alphaF() * 0.6);
        painter.fillPath(path, c);
    }
    QPainterPath boxPath;
    boxPath.addRoundedRect(box, AppRadius::md() * t, AppRadius::md() * t);
    painter.fillPath(boxPath, QColor::fromRgba(kMenuColour));
    // The arrow: a curved triangle on the box, tip up.
    const double w = 2 * _geometry.arrowHalf * t;
    const double h = _geometry.arrowHalf * t;
    // Half the current width is taken off the tip's x, so the arrow shrinks around a fixed tip
    // line while its base stays on the box.
    const QPointF at(_geometry.menu.left() + (_geometry.arrowLeft + _geometry.arrowHalf) - w / 2, box.top() - h);
    QPainterPath arrow;
    arrow.moveTo(at + QPointF(w / 2, 0));
    arrow.quadTo(at + QPointF(w / 2 + 2, 0.4 * h), at + QPointF(w, h));
    arrow.lineTo(at + QPointF(0, h));
    arrow.quadTo(at + QPointF(w / 2 - 2, 0.4 * h), at + QPointF(w / 2, 0));
    painter.fillPath(arrow, QColor::fromRgba(kMenuColour));
}

void QuickActionMenu::dismiss() {
    // A tap, Escape and an entry can each ask for closing; only the first request counts.
    if (_closing) return;
    _closing = true;
    // This has to come before the entries are disabled, because Qt moves the focus on by itself
    // when the focused widget is disabled.
    returnFocus();
    for (QAbstractButton* item : entryButtons()) item->setEnabled(false);
    // While the menu fades, clicks already go to what lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _grow->reverse();
    // If the animation is not running after reverse(), there may be no later signal to wait for,
    // so the menu goes at once. A second deleteLater() does no harm.
    if (!_grow->isRunning()) {
        hide();
        deleteLater();
    }
}

// A press on the padding of _box also ends here, since a plain QWidget passes on mouse presses it
// does not handle.
void QuickActionMenu::mousePressEvent(QMouseEvent*) {
    dismiss();
}

void QuickActionMenu::keyPressEvent(QKeyEvent* event) {
    // A focused entry that is not held down ignores Escape, and Qt then offers the key to its
    // parents up to this menu.
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    OverlayEntry::keyPressEvent(event);
}

}  // namespace vontu
