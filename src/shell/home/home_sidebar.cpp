#include "shell/home/home_sidebar.h"

#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/overlay.h"
#include "shell/plain_label.h"
#include "shell/scale_service.h"
#include "shell/unread_badge_text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

int px(double v) {
    return static_cast<int>(std::lround(v));
}

const QColor kPrimary(0x02, 0x72, 0xFC);
const QColor kMuted(0x78, 0x77, 0x8A);
const QColor kHoverFill(0xF6, 0xF8, 0xFA);
const QColor kDotRed(0xEF, 0x44, 0x44);

AppIcon tabIcon(int index) {
    switch (index) {
    case 0: return AppIcon::chat;
    case 1: return AppIcon::contacts;
    case 2: return AppIcon::discover;
    default: return AppIcon::me;
    }
}

void paintDot(QPainter& painter, const QPointF& topRight) {
    const double d = 8;
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(kDotRed);
    painter.drawEllipse(QRectF(topRight.x() - d, topRight.y(), d, d));
}

void paintCount(QPainter& painter, const QPointF& topRight, int count) {
    const QString text = unreadBadgeText(count);
    QFont font = AppTextStyles::regular11().withWeight(600).font;
    const QFontMetricsF m(font);
    const double h = m.height() + 2;
    const double w = std::max(h, m.horizontalAdvance(text) + 8);
    const QRectF box(topRight.x() - w, topRight.y(), w, h);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::danger());
    painter.drawRoundedRect(box, h / 2, h / 2);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

// A hoverable button of the sidebar (toggle, 多开): its own painter.
class SidebarButton final : public QAbstractButton {
public:
    SidebarButton(AppIcon icon, const QString& label, QWidget* parent) : QAbstractButton(parent), _icon(icon) {
        setText(label);
        setAccessibleName(label);
        setToolTip(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
    }
    void setLook(AppIcon icon, const QString& label, bool showLabel, double height) {
        _icon = icon;
        setText(label);
        setAccessibleName(label);
        _showLabel = showLabel;
        setFixedHeight(px(height));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(kHoverFill);
            painter.drawRoundedRect(QRectF(rect()), AppRadius::sm(), AppRadius::sm());
        }
        const double icon = scaledFontSize(_showLabel ? 14 : 18);
        QFont font = AppTextStyles::regular13().font;
        const double textWidth = _showLabel ? QFontMetricsF(font).horizontalAdvance(text()) + scaledWidth(6) : 0;
        const double left = (width() - icon - textWidth) / 2;
        painter.drawPixmap(QPointF(left, (height() - icon) / 2), AppIcons::pixmap(_icon, icon, kMuted, devicePixelRatioF()));
        if (_showLabel) {
            painter.setFont(font);
            painter.setPen(kMuted);
            painter.drawText(QRectF(left + icon + scaledWidth(6), 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        }
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QAbstractButton::event(e);
    }

private:
    AppIcon _icon;
    bool _showLabel = true;
};

// The 36 × 36 avatar of the signed-in user; the grey person while there is no picture.
class AccountButton final : public QAbstractButton {
public:
    explicit AccountButton(QWidget* parent) : QAbstractButton(parent) {
        setAccessibleName(QStringLiteral("账号"));
        setToolTip(QStringLiteral("账号"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(36, 36);
        _avatar = new AppAvatar(QString(), QString(), 36, AppRadius::sm(), this);
        _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        _avatar->hide();
    }
    void setUrl(const QString& url) {
        _avatar->setImageAddress(url);
        _avatar->setVisible(!url.isEmpty() && AppAvatar::imageLoader());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0xED, 0xED, 0xED), 0.5));
        painter.setBrush(kHoverFill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), AppRadius::sm(), AppRadius::sm());
        const double icon = scaledFontSize(18);
        painter.drawPixmap(QPointF((width() - icon) / 2, (height() - icon) / 2), AppIcons::pixmap(AppIcon::person, icon, kMuted, devicePixelRatioF()));
        if (hasFocus()) {
            painter.setPen(QPen(kPrimary, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), AppRadius::sm(), AppRadius::sm());
        }
    }

private:
    AppAvatar* _avatar;
};

// The white menu beside the avatar: 切换账号 and 退出登录. A tap outside closes it without a choice.
class AccountMenu final : public OverlayEntry {
public:
    AccountMenu(const QRect& avatar, std::function<void()> onSwitch, std::function<void()> onLogout)
        : _avatar(avatar), _box(new QWidget(this)) {
        setAccessibleName(QStringLiteral("账号菜单"));
        auto* column = new QVBoxLayout(_box);
        column->setContentsMargins(0, 6, 0, 6);
        column->setSpacing(0);
        addEntry(column, AppIcon::contacts, QStringLiteral("切换账号"), AppColors::textTertiary(), AppColors::textPrimary(), std::move(onSwitch));
        addEntry(column, AppIcon::logout, QStringLiteral("退出登录"), AppColors::danger(), AppColors::danger(), std::move(onLogout));
    }
    void layoutInOverlay(const QRect& bounds) override {
        setGeometry(bounds);
        const QSize size(160, 6 * 2 + 40 * 2);
        // Beside the avatar, 4 to its right and 8 above its top; kept inside the window.
        int top = std::min(_avatar.top() - 8, bounds.height() - size.height() - 4);
        _box->setGeometry(QRect(QPoint(_avatar.right() + 1 + 4, std::max(0, top)), size));
    }
    void dismiss() {
        hide();
        deleteLater();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = _box->geometry();
        for (int i = 4; i > 0; --i) {
            QPainterPath shade;
            shade.addRoundedRect(box.adjusted(-i, -i + 2, i, i + 2), AppRadius::md() + i, AppRadius::md() + i);
            painter.fillPath(shade, QColor(0, 0, 0, 8));
        }
        QPainterPath path;
        path.addRoundedRect(box, AppRadius::md(), AppRadius::md());
        painter.fillPath(path, Qt::white);
    }
    void mousePressEvent(QMouseEvent*) override { dismiss(); }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) dismiss();
        else OverlayEntry::keyPressEvent(event);
    }

private:
    void addEntry(QVBoxLayout* column, AppIcon icon, const QString& label, const QColor& iconColour, const QColor& textColour,
                  std::function<void()> action) {
        auto* entry = new MenuEntry(icon, label, iconColour, textColour, _box);
        column->addWidget(entry);
        connect(entry, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
            dismiss();
            if (action) action();
        });
    }
    class MenuEntry final : public QAbstractButton {
    public:
        MenuEntry(AppIcon icon, const QString& label, QColor iconColour, QColor textColour, QWidget* parent)
            : QAbstractButton(parent), _icon(icon), _iconColour(iconColour), _textColour(textColour) {
            setText(label);
            setAccessibleName(label);
            setFixedHeight(40);
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
            setAttribute(Qt::WA_Hover);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            if (underMouse() || hasFocus()) painter.fillRect(rect(), kHoverFill);
            const double icon = scaledFontSize(18);
            painter.drawPixmap(QPointF(12, (height() - icon) / 2), AppIcons::pixmap(_icon, icon, _iconColour, devicePixelRatioF()));
            QFont font = AppTextStyles::regular14().font;
            painter.setFont(font);
            painter.setPen(_textColour);
            painter.drawText(QRectF(12 + icon + scaledWidth(8), 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        }
        bool event(QEvent* e) override {
            if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
            return QAbstractButton::event(e);
        }

    private:
        AppIcon _icon;
        QColor _iconColour;
        QColor _textColour;
    };

    QRect _avatar;
    QWidget* _box;
};

}  // namespace

QStringList homeTabLabels() {
    return {QStringLiteral("聊天"), QStringLiteral("通讯录"), QStringLiteral("发现"), QStringLiteral("我的")};
}

SidebarTabItem::SidebarTabItem(int index, QWidget* parent) : QAbstractButton(parent), _index(index) {
    const QString label = homeTabLabels().value(index);
    setText(label);
    setAccessibleName(label);
    setToolTip(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void SidebarTabItem::setState(bool selected, bool expanded, int badge, bool dot) {
    _selected = selected;
    _expanded = expanded;
    _badge = badge;
    _dot = dot;
    setAccessibleDescription(badge > 0 ? unreadBadgeText(badge) : (dot ? QStringLiteral("有新内容") : QString()));
    setToolTip(expanded ? QString() : text());
    setFixedHeight(expanded ? 44 : 48);
    update();
}

QSize SidebarTabItem::sizeHint() const {
    return {_expanded ? 176 : 56, _expanded ? 44 : 48};
}

void SidebarTabItem::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarTabItem::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SidebarTabItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = _expanded ? QRectF(rect()).adjusted(12, 0, -12, 0) : QRectF((width() - 44) / 2.0, (height() - 40) / 2.0, 44, 40);
    QColor fillColour = Qt::transparent;
    if (_selected) fillColour = AppColors::withOpacity(kPrimary, 0.1);
    else if (_hovered || hasFocus()) fillColour = kHoverFill;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColour);
    painter.drawRoundedRect(box, AppRadius::sm(), AppRadius::sm());
    const QColor iconColour = _selected ? kPrimary : (_hovered ? AppColors::textPrimary() : kMuted);
    const double icon = scaledFontSize(22);
    if (_expanded) {
        painter.drawPixmap(QPointF(box.left() + 12, box.center().y() - icon / 2), AppIcons::pixmap(tabIcon(_index), icon, iconColour, devicePixelRatioF()));
        QFont font = AppTextStyles::regular14().withWeight(_selected ? 600 : 500).font;
        painter.setFont(font);
        painter.setPen(_selected ? kPrimary : (_hovered ? AppColors::textPrimary() : AppColors::textTertiary()));
        const double textLeft = box.left() + 12 + icon + 12;
        painter.drawText(QRectF(textLeft, box.top(), box.right() - textLeft, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(font).elidedText(text(), Qt::ElideRight, box.right() - textLeft));
        if (_selected) painter.fillRect(QRectF(box.left(), box.center().y() - 10, 3, 20), kPrimary);
        if (_badge > 0) paintCount(painter, QPointF(box.right() - 8, box.top() + 4), _badge);
        else if (_dot) paintDot(painter, QPointF(box.right() - 12, box.top() + 8));
    } else {
        painter.drawPixmap(QPointF(box.center().x() - icon / 2, box.center().y() - icon / 2), AppIcons::pixmap(tabIcon(_index), icon, iconColour, devicePixelRatioF()));
        if (_selected) painter.fillRect(QRectF(box.left(), box.center().y() - 10, 3, 20), kPrimary);
        if (_badge > 0) paintCount(painter, QPointF(width() - 2, scaledHeight(2)), _badge);
        else if (_dot) paintDot(painter, QPointF(width() - 8, scaledHeight(6)));
    }
}

HomeSidebar::HomeSidebar(Callbacks callbacks, QWidget* parent) : QWidget(parent), _callbacks(std::move(callbacks)) {
    setAccessibleName(QStringLiteral("侧边栏"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, px(scaledHeight(20)), 0, px(scaledHeight(20)));
    column->setSpacing(0);

    _header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(_header);
    headerRow->setContentsMargins(16, 0, 16, 0);
    headerRow->setSpacing(12);
    auto* logo = new QLabel(_header);
    QPixmap mark(72, 72);
    mark.setDevicePixelRatio(2);
    mark.fill(Qt::transparent);
    {
        QPainter painter(&mark);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 36, 36);
        gradient.setColorAt(0, kPrimary);
        gradient.setColorAt(1, QColor(0x58, 0xA6, 0xFF));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(QRectF(0, 0, 36, 36), AppRadius::sm(), AppRadius::sm());
        const double icon = scaledFontSize(20);
        painter.drawPixmap(QPointF((36 - icon) / 2, (36 - icon) / 2), AppIcons::pixmap(AppIcon::chat, icon, Qt::white, 2));
    }
    logo->setPixmap(mark);
    logo->setFixedSize(36, 36);
    headerRow->addWidget(logo);
    QFont nameFont = AppTextStyles::regular16().withWeight(700).font;
    nameFont.setPixelSize(std::max(1, px(scaledFontSize(18))));
    _name = plainLabel(QStringLiteral("Vontu"), nameFont, kPrimary, _header);
    headerRow->addWidget(_name, 1);
    column->addWidget(_header);
    column->addSpacing(px(scaledHeight(8)));

    _toggle = new SidebarButton(AppIcon::sidebarCollapse, QStringLiteral("收起"), this);
    column->addWidget(_toggle);
    column->addSpacing(px(scaledHeight(8)));
    connect(_toggle, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onToggle) _callbacks.onToggle();
    });

    for (int i = 0; i < 4; ++i) {
        auto* tab = new SidebarTabItem(i, this);
        _tabs.append(tab);
        column->addWidget(tab, 0, Qt::AlignHCenter);
        if (i < 3) column->addSpacing(px(scaledHeight(4)));
        connect(tab, &QAbstractButton::clicked, this, [this, i] {
            if (_callbacks.onTab) _callbacks.onTab(i);
        });
    }
    column->addStretch(1);
    _multi = new SidebarButton(AppIcon::multiInstance, QStringLiteral("多开"), this);
    column->addWidget(_multi);
    column->addSpacing(px(scaledHeight(12)));
    connect(_multi, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onMultiInstance) _callbacks.onMultiInstance();
    });
    _account = new AccountButton(this);
    column->addWidget(_account, 0, Qt::AlignHCenter);
    connect(_account, &QAbstractButton::clicked, this, &HomeSidebar::openAccountMenu);
    setState(0, true, 0, 0, false);
}

void HomeSidebar::setState(int tabIndex, bool expanded, int chatsBadge, int contactsBadge, bool discoverDot) {
    _expanded = expanded;
    const int badges[] = {chatsBadge, contactsBadge, 0, 0};
    for (int i = 0; i < _tabs.size(); ++i) {
        _tabs.at(i)->setState(i == tabIndex, expanded, badges[i], i == 2 && discoverDot);
        _tabs.at(i)->setFixedWidth(expanded ? 200 - 0 : 56);
    }
    relayout();
}

void HomeSidebar::relayout() {
    _name->setVisible(_expanded);
    auto* headerRow = static_cast<QHBoxLayout*>(_header->layout());
    headerRow->setContentsMargins(_expanded ? 16 : 14, 0, _expanded ? 16 : 14, 0);
    _toggle->setVisible(_toggleAvailable && static_cast<bool>(_callbacks.onToggle));
    auto* toggle = static_cast<SidebarButton*>(_toggle);
    toggle->setLook(_expanded ? AppIcon::sidebarCollapse : AppIcon::sidebarExpand, _expanded ? QStringLiteral("收起") : QStringLiteral("展开"), _expanded, 28);
    static_cast<SidebarButton*>(_multi)->setLook(AppIcon::multiInstance, QStringLiteral("多开"), _expanded, 36);
    _multi->setVisible(static_cast<bool>(_callbacks.onMultiInstance));
    const int margin = _expanded ? 16 : 14;
    auto* column = static_cast<QVBoxLayout*>(layout());
    for (QWidget* w : {static_cast<QWidget*>(_toggle), static_cast<QWidget*>(_multi)}) {
        w->setFixedWidth((_expanded ? 200 : 64) - 2 * margin);
        column->setAlignment(w, Qt::AlignHCenter);
    }
}

void HomeSidebar::setToggleAvailable(bool available) {
    _toggleAvailable = available;
    relayout();
}

void HomeSidebar::setAvatarUrl(const std::optional<QString>& url) {
    static_cast<AccountButton*>(_account)->setUrl(url.value_or(QString()));
}

void HomeSidebar::openAccountMenu() {
    Overlay* overlay = Overlay::of(this);
    if (!overlay) return;
    const QRect avatar(_account->mapTo(overlay->host(), QPoint(0, 0)), _account->size());
    auto* menu = new AccountMenu(avatar, _callbacks.onSwitchAccount, _callbacks.onLogout);
    overlay->insert(menu);
    if (auto* first = menu->findChild<QAbstractButton*>()) first->setFocus(Qt::PopupFocusReason);
}

void HomeSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, AppColors::withOpacity(kPrimary, 0.06));
    gradient.setColorAt(1, AppColors::withOpacity(kPrimary, 0.02));
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(rect(), gradient);
    painter.fillRect(QRectF(width() - 0.5, 0, 0.5, height()), QColor(0xED, 0xED, 0xED));
}

// ---- The bottom bar -----------------------------------------------------------------------------

namespace {

class HomeNavItem final : public QAbstractButton {
public:
    HomeNavItem(int index, QWidget* parent) : QAbstractButton(parent), _index(index) {
        const QString label = homeTabLabels().value(index);
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    void setState(bool selected, int badge, bool dotOnly) {
        _selected = selected;
        _badge = badge;
        _dotOnly = dotOnly;
        setAccessibleDescription(badge > 0 ? (dotOnly ? QStringLiteral("有新内容") : unreadBadgeText(badge)) : QString());
        update();
    }
    QSize sizeHint() const override {
        QFont font = AppTextStyles::regular11().font;
        font.setPixelSize(std::max(1, px(scaledFontSize(12))));
        return {px(scaledWidth(60)), px(scaledHeight(6) * 2 + scaledWidth(24) + scaledHeight(4) + QFontMetricsF(font).height())};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double icon = scaledWidth(24);
        const double top = scaledHeight(6);
        const QPointF iconAt((width() - icon) / 2, top);
        const QColor grey(0x99, 0x97, 0xA5);
        QLinearGradient gradient(0, 0, width(), 0);
        gradient.setColorAt(0, QColor(0x71, 0x70, 0xFD));
        gradient.setColorAt(1, QColor(0xA5, 0x67, 0xFD));
        const QColor iconColour = _selected ? QColor(0x8B, 0x6C, 0xFD) : grey;
        painter.drawPixmap(iconAt, AppIcons::pixmap(tabIcon(_index), icon, iconColour, devicePixelRatioF()));
        QFont font = AppTextStyles::regular11().withWeight(_selected ? 600 : 500).font;
        font.setPixelSize(std::max(1, px(scaledFontSize(12))));
        painter.setFont(font);
        painter.setPen(_selected ? QPen(QBrush(gradient), 1) : QPen(grey));
        painter.drawText(QRectF(0, top + icon + scaledHeight(4), width(), QFontMetricsF(font).height()), Qt::AlignHCenter | Qt::AlignTop, text());
        if (_badge > 0) {
            const QColor amber(0xFF, 0xAE, 0x00);
            painter.setPen(Qt::NoPen);
            painter.setBrush(amber);
            if (_dotOnly) {
                painter.drawRect(QRectF(iconAt.x() + icon + 4 - 8, iconAt.y() - 4, 8, 8));
            } else {
                QFont countFont = font;
                countFont.setWeight(QFont::Bold);
                countFont.setPixelSize(std::max(1, px(scaledFontSize(10))));
                const QString t = unreadBadgeText(_badge);
                const QFontMetricsF m(countFont);
                const QRectF box(iconAt.x() + icon + 8 - (m.horizontalAdvance(t) + 8), iconAt.y() - 6, m.horizontalAdvance(t) + 8, m.height() * 1.1 + 4);
                painter.drawRect(box);
                painter.setFont(countFont);
                painter.setPen(Qt::white);
                painter.drawText(box, Qt::AlignCenter, t);
            }
        }
        if (hasFocus()) {
            painter.setPen(QPen(kPrimary, 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(rect()).adjusted(2, 2, -3, -3));
        }
    }

private:
    int _index;
    bool _selected = false;
    int _badge = 0;
    bool _dotOnly = false;
};

}  // namespace

HomeNavBar::HomeNavBar(std::function<void(int)> onTap, QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("底部导航"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, px(scaledHeight(3)), 0, px(scaledHeight(8)));
    row->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        auto* item = new HomeNavItem(i, this);
        item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        _items.append(item);
        row->addWidget(item, 1);
        connect(item, &QAbstractButton::clicked, this, [onTap, i] {
            if (onTap) onTap(i);
        });
    }
    setFixedHeight(barHeight());
}

int HomeNavBar::barHeight() {
    return px(scaledHeight(63) + scaledHeight(8));
}

void HomeNavBar::setState(int current, int chatsBadge, int contactsBadge, int discoverBadge) {
    const int badges[] = {chatsBadge, contactsBadge, discoverBadge, 0};
    for (int i = 0; i < _items.size(); ++i) static_cast<HomeNavItem*>(_items.at(i))->setState(i == current, badges[i], i == 1);
}

void HomeNavBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(QRectF(0, 0, width(), 0.5), QColor(0xF0, 0xF0, 0xF0));
}

}  // namespace vontu
