/*
 * Shows a message as a card that slides down from the top of its overlay while fading in, and
 * leaves the same way. One ClockAnimation drives both: each value change reaches applyAnimation(),
 * which sets the opacity and repeats layoutInOverlay() with the last bounds. Clicks and the
 * accessible press action meet in tap(), fast upward flicks and the accessible dismiss action in
 * dismiss(). dismiss() only starts the reverse run; the owner's callback follows when the
 * animation reports that it is dismissed. The parts of the card are small widgets that paint
 * themselves.
 */
#include "shell/notifications/in_app_banner.h"

#include "media/oss_image_url.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_shadows.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/clock_animation.h"
#include "shell/scale_service.h"
#include "shell/section_card.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vontu {

namespace {

const QString kFamily = QStringLiteral("PingFang SC");
// A press that moves less than this (logical pixels) is a click, not a drag.
constexpr double kTapSlop = 6.0;
// The red of money and notice labels.
QColor highlightRed() {
    return QColor(0xE7, 0x4C, 0x3C);
}
// The green of a channel's mark.
QColor channelGreen() {
    return QColor(0x4C, 0xAF, 0x50);
}

// Text, red label part first: the label up to and including the first "]" when highlighted.
std::pair<QString, QString> splitBody(const BannerContent& content) {
    // Example: a highlighted "[ab] cd" gives "[ab]" and " cd". A body without a leading "[" or
    // without any "]" comes back whole as the plain part.
    const QString& body = content.body;
    if (content.highlight && body.startsWith(QLatin1Char('['))) {
        const qsizetype close = body.indexOf(QLatin1Char(']'));
        if (close >= 0) return {body.left(close + 1), body.mid(close + 1)};
    }
    return {QString(), body};
}

void keepFocusAway(QWidget* widget) {
    widget->setFocusPolicy(Qt::NoFocus);
    // findChildren() goes through the whole subtree, but only as it stands at this moment, so this
    // must run after the last child is built.
    for (QWidget* child : widget->findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
}

// The white card with the primary line along its top edge (its shadow is the banner's to draw:
// the banner already fades through an effect, and effects do not nest).
class BannerCard final : public QWidget {
public:
    explicit BannerCard(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), AppRadius::lg(), AppRadius::lg());
        painter.fillPath(path, AppColors::white());
        // The line follows the rounded corners: it is the top band of the card's own shape.
        painter.setClipPath(path);
        painter.fillRect(QRectF(0, 0, width(), scaledHeight(2.5)), AppColors::primary());
    }
};

// Title over body, each one line cut with an ellipsis.
class BannerText final : public QWidget {
public:
    BannerText(const BannerContent& content, QWidget* parent) : QWidget(parent), _title(content.title) {
        std::tie(_red, _rest) = splitBody(content);
        _titleFont = AppTextStyles::make(15, QFont::DemiBold, 1.2).withFamily(kFamily).font;
        _bodyFont = AppTextStyles::make(13, QFont::Normal, 1.3).withFamily(kFamily).font;
        _redFont = _bodyFont;
        _redFont.setWeight(QFont::DemiBold);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF title(_titleFont);
        const QFontMetricsF body(_bodyFont);
        // Rounded up so that a fractional font height does not cut the last pixel row; the 3 is
        // the same gap that paintEvent() puts between the lines.
        return QSize(100, qCeil(title.height() + scaledHeight(3) + body.height()));
    }
    QSize minimumSizeHint() const override { return QSize(10, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QFontMetricsF titleMetrics(_titleFont);
        painter.setFont(_titleFont);
        painter.setPen(AppColors::textPrimary());
        painter.drawText(QPointF(0, titleMetrics.ascent()), titleMetrics.elidedText(_title, Qt::ElideRight, width()));
        const double top = titleMetrics.height() + scaledHeight(3);
        const QFontMetricsF redMetrics(_redFont);
        const QFontMetricsF bodyMetrics(_bodyFont);
        double x = 0;
        if (!_red.isEmpty()) {
            const QString red = redMetrics.elidedText(_red, Qt::ElideRight, width());
            painter.setFont(_redFont);
            painter.setPen(highlightRed());
            painter.drawText(QPointF(0, top + redMetrics.ascent()), red);
            x = redMetrics.horizontalAdvance(red);
        }
        // The rest gets only the width the red part left: in 200 px with a red part of 60 it
        // starts at 60 and is cut to 140. When the red part fills the line, the rest is left out.
        if (!_rest.isEmpty() && x < width()) {
            painter.setFont(_bodyFont);
            painter.setPen(AppColors::textTertiary());
            painter.drawText(QPointF(x, top + bodyMetrics.ascent()), bodyMetrics.elidedText(_rest, Qt::ElideRight, width() - x));
        }
    }

private:
    QString _title;
    QString _red;
    QString _rest;
    QFont _titleFont;
    QFont _bodyFont;
    QFont _redFont;
};

// The "Vontu" chip.
class ProductChip final : public QWidget {
public:
    explicit ProductChip(QWidget* parent) : QWidget(parent) {
        _font = AppTextStyles::make(10, QFont::DemiBold, 1.2).withFamily(kFamily).font;
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF m(_font);
        // paintEvent() only centres the text, so the margins of 8 at each side and 3 above and
        // below exist through this size alone.
        return QSize(qCeil(m.horizontalAdvance(text()) + 2 * scaledWidth(8)), qCeil(m.height() + 2 * scaledHeight(3)));
    }
    static QString text() { return QStringLiteral("Vontu"); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = AppColors::primary();
        fill.setAlphaF(0.08);
        QPainterPath path;
        const double r = qMin(height(), width()) / 2.0;  // fully rounded
        path.addRoundedRect(QRectF(rect()), r, r);
        painter.fillPath(path, fill);
        painter.setFont(_font);
        painter.setPen(AppColors::primary());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QFont _font;
};

// A person's picture in rounded corners, the placeholder until (and unless) it loads.
class BannerPicture final : public QWidget {
public:
    BannerPicture(const QString& address, double size, QWidget* parent) : QWidget(parent) {
        setFixedSize(qRound(size), qRound(size));
        _placeholder = buildImagePlaceholder();
        _placeholder->setParent(this);
        _placeholder->setGeometry(rect());
        // With no address or no loader nothing is started and the placeholder stays.
        if (!address.isEmpty() && AppAvatar::imageLoader())
            fireAndForget(load(QPointer<BannerPicture>(this), ossResizedImageUrl(address), qRound(size)), QStringLiteral("InAppBanner.avatar"));
    }
    bool hasImage() const { return !_image.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (_image.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), AppRadius::md(), AppRadius::md());
        painter.setClipPath(clip);
        // Cropped to fill the square.
        const QSizeF scaled = QSizeF(_image.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
        // The scaled image covers the square and is centred, so the surplus falls outside on both
        // sides: a 200 by 100 image in a 44 px square becomes 88 by 44 and is drawn from x = -22.
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
        painter.drawImage(target, _image);
    }

private:
    // Static, with the widget held through a QPointer and the rest by value, because the banner
    // can be deleted while the image loads. If the widget is gone, or the image is missing or
    // null, nothing changes.
    static QCoro::Task<> load(QPointer<BannerPicture> self, QString address, int size) {
        const std::optional<QImage> image = co_await AppAvatar::imageLoader()(address, size);
        if (!self || !image || image->isNull()) co_return;
        self->_image = *image;
        // Children paint above their parent, so the placeholder would cover the picture if it
        // stayed visible.
        self->_placeholder->hide();
        self->update();
    }

    QWidget* _placeholder;
    QImage _image;
};

// A channel's green mark with its icon.
class ChannelMark final : public QWidget {
public:
    explicit ChannelMark(QWidget* parent) : QWidget(parent) {
        const int side = qRound(scaledWidth(16));
        setFixedSize(side, side);
        setAccessibleName(QStringLiteral("频道"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double border = scaledWidth(1.5);
        painter.setPen(QPen(AppColors::white(), border));
        painter.setBrush(channelGreen());
        // The pen is centred on the outline, so half its width would fall outside the widget.
        // Moving the ellipse in by that half, 0.75 for a border of 1.5, keeps the whole ring
        // visible.
        painter.drawEllipse(QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2));
        const double icon = scaledWidth(9);
        const QPixmap pixmap = AppIcons::pixmap(AppIcon::channel, icon, AppColors::white(), devicePixelRatioF());
        painter.drawPixmap(QPointF((width() - icon) / 2, (height() - icon) / 2), pixmap);
    }
};

// Its assistive-technology face: a button whose default action taps and whose second dismisses.
class BannerAccessible final : public QAccessibleWidget {
public:
    explicit BannerAccessible(InAppBanner* banner) : QAccessibleWidget(banner, QAccessible::Button) {}
    QStringList actionNames() const override { return {pressAction(), dismissAction()}; }
    QString localizedActionDescription(const QString& name) const override {
        if (name == pressAction()) return QStringLiteral("打开");
        if (name == dismissAction()) return QStringLiteral("关闭");
        return QAccessibleWidget::localizedActionDescription(name);
    }
    // Both actions go through the same methods as the mouse, so a banner that is already leaving
    // ignores them too.
    void doAction(const QString& name) override {
        auto* banner = static_cast<InAppBanner*>(widget());
        if (name == pressAction()) banner->tap();
        else if (name == dismissAction()) banner->dismiss();
    }
    static QString dismissAction() { return QStringLiteral("dismiss"); }
};

QAccessibleInterface* makeBannerAccessible(const QString& className, QObject* object) {
    // The factory is asked about other classes as well; nullptr leaves those to other factories
    // and Qt's defaults. The string must match the qualified name in the class's meta-object.
    if (className != QLatin1String("vontu::InAppBanner")) return nullptr;
    auto* banner = qobject_cast<InAppBanner*>(object);
    return banner ? new BannerAccessible(banner) : nullptr;
}

}  // namespace

InAppBanner::InAppBanner(BannerContent content, std::function<void()> onTap, std::function<void()> onDismiss, QWidget* parent)
    : OverlayEntry(parent), _content(std::move(content)), _onTap(std::move(onTap)), _onDismiss(std::move(onDismiss)),
      _animation(new ClockAnimation(kAnimationMs, this)) {
    // Static, so the factory is installed once per process and not once per banner.
    static const bool installed = [] {
        QAccessible::installFactory(&makeBannerAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("InAppBanner"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAccessibleName(_content.title + QStringLiteral("，") + _content.body);

    auto* outer = new QVBoxLayout(this);
    // Nothing below the card but its shadow.
    outer->setContentsMargins(qRound(AppSpacing::lg()), qRound(scaledHeight(8)), qRound(AppSpacing::lg()), shadowReach());
    auto* card = new BannerCard(this);
    _card = card;
    outer->addWidget(card);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(qRound(AppSpacing::lg()), qRound(AppSpacing::md()), qRound(AppSpacing::lg()), qRound(AppSpacing::md()));
    row->setSpacing(0);
    row->addWidget(buildAvatar(), 0, Qt::AlignVCenter);
    row->addSpacing(qRound(AppSpacing::md()));
    row->addWidget(new BannerText(_content, card), 1, Qt::AlignVCenter);
    row->addSpacing(qRound(AppSpacing::sm()));
    row->addWidget(new ProductChip(card), 0, Qt::AlignVCenter);
    keepFocusAway(this);

    // The effect must exist before applyAnimation() runs below, which sets its opacity at once.
    // The widget takes ownership of it.
    _fade = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(_fade);
    connect(_animation, &ClockAnimation::valueChanged, this, [this] { applyAnimation(); });
    connect(_animation, &ClockAnimation::dismissed, this, [this] {
        if (_dismissing && _onDismiss) _onDismiss();
    });
    _animation->setCurve(cubicCurve(0.215, 0.61, 0.355, 1.0));
    applyAnimation();
    _animation->forward();
}

InAppBanner::~InAppBanner() = default;

QWidget* InAppBanner::buildAvatar() {
    const double side = scaledWidth(44);
    auto* block = new QWidget;
    // The channel mark reaches 2 px past the avatar's right and bottom edges.
    const int extra = _content.isChannel ? 2 : 0;
    // Example: a side of 44 makes a block of 46 for a channel; a mark of 16 then sits at 30 and
    // ends 2 px beyond the avatar.
    block->setFixedSize(qRound(side) + extra, qRound(side) + extra);
    QWidget* avatar = _content.isGroup ? static_cast<QWidget*>(new AppAvatar(_content.title, _content.avatarAddress, side, AppRadius::md(), block))
                                       : new BannerPicture(_content.avatarAddress, side, block);
    avatar->setGeometry(0, 0, qRound(side), qRound(side));
    if (_content.isChannel) {
        auto* mark = new ChannelMark(block);
        mark->move(block->width() - mark->width(), block->height() - mark->height());
        mark->raise();
    }
    return block;
}

QString InAppBanner::highlightedPart() const {
    return splitBody(_content).first;
}

QString InAppBanner::plainPart() const {
    return splitBody(_content).second;
}

double InAppBanner::slideOffset() const {
    // Runs from -1, a full height above the resting place, to 0, at rest, as the curved value goes
    // from 0 to 1.
    return _animation->curvedValue() - 1.0;
}

double InAppBanner::opacity() const {
    // The fade has its own curve over the same controller.
    static const QEasingCurve curve = cubicCurve(0.0, 0.0, 0.58, 1.0);
    return curve.valueForProgress(_animation->value());
}

// How far the card's shadow reaches below it.
int InAppBanner::shadowReach() {
    // Starting at 0 keeps the bottom margin from going negative. Example: offset 4, blur 12 and
    // spread 0 give 4 + 6 + 0 = 10.
    int reach = 0;
    for (const BoxShadow& shadow : AppShadows::card())
        reach = qMax(reach, qCeil(shadow.offset.y() + shadow.blurRadius / 2 + shadow.spreadRadius));
    return reach;
}

void InAppBanner::paintEvent(QPaintEvent*) {
    if (!_card) return;
    // A soft shadow: rings of the card's shape, fainter outwards, as far as the blur reaches.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(_card->geometry());
    for (const BoxShadow& shadow : AppShadows::card()) {
        const int steps = qMax(1, qRound(shadow.blurRadius / 2));
        // The shapes are filled whole, largest first, so they pile up towards the card and the
        // shadow darkens there. A blur of 12 makes 6 steps, each at 1.2 / 6 = 0.2 of the shadow's
        // alpha; more steps are each fainter, which keeps the total strength about the same.
        for (int i = steps; i >= 1; --i) {
            const double grow = shadow.spreadRadius + i;
            QPainterPath path;
            path.addRoundedRect(card.translated(shadow.offset).adjusted(-grow, -grow, grow, grow), AppRadius::lg() + grow,
                                AppRadius::lg() + grow);
            QColor c = shadow.color;
            c.setAlphaF(c.alphaF() * 1.2 / steps);
            painter.fillPath(path, c);
        }
    }
}

void InAppBanner::applyAnimation() {
    _fade->setOpacity(opacity());
    // Before the first layoutInOverlay(), as in the constructor, there are no bounds and only the
    // opacity is set.
    if (_bounds.isValid()) layoutInOverlay(_bounds);
}

void InAppBanner::layoutInOverlay(const QRect& bounds) {
    _bounds = bounds;
    // heightForWidth() gives -1 when nothing in the layout depends on the width, and then the size
    // hint decides. With h = 80 and an offset of -0.5 the top lies 40 px above the bounds.
    const int height = layout() ? layout()->heightForWidth(bounds.width()) : sizeHint().height();
    const int h = height > 0 ? height : sizeHint().height();
    setGeometry(bounds.left(), bounds.top() + qRound(slideOffset() * h), bounds.width(), h);
}

// Does not dismiss by itself: what follows a tap is up to the callback. Once the banner is
// leaving, taps are ignored.
void InAppBanner::tap() {
    if (_dismissing) return;
    if (_onTap) _onTap();
}

void InAppBanner::dismiss() {
    if (_dismissing) return;
    // Set before the reverse run, because the handler of dismissed calls the owner back only when
    // it finds this flag. It also makes a second dismiss() do nothing.
    _dismissing = true;
    _animation->reverse();
}

void InAppBanner::mousePressEvent(QMouseEvent* event) {
    _pressed = true;
    _dragged = false;
    // Global positions, because the banner itself moves while it slides and local ones would shift
    // with it.
    _pressPos = event->globalPosition();
    _pressMs = Clock::instance().monotonicMs();
    event->accept();
}

void InAppBanner::mouseMoveEvent(QMouseEvent* event) {
    // Once set, the flag stays until the next press, so a pointer that goes out and comes back
    // still counts as a drag. The distance is |dx| + |dy|: 4 across and 3 down make 7, past the
    // slop.
    if (_pressed && (event->globalPosition() - _pressPos).manhattanLength() > kTapSlop) _dragged = true;
    event->accept();
}

void InAppBanner::mouseReleaseEvent(QMouseEvent* event) {
    if (!_pressed) return;
    _pressed = false;
    event->accept();
    if ((event->globalPosition() - _pressPos).manhattanLength() > kTapSlop) _dragged = true;
    if (!_dragged) {
        tap();
        return;
    }
    // At least 1 ms, so that a release in the same millisecond does not divide by zero.
    const qint64 elapsed = qMax<qint64>(1, Clock::instance().monotonicMs() - _pressMs);
    // Pixels per second over the whole press, negative upwards: 60 px up in 100 ms give -600. Only
    // an upward flick faster than kDismissVelocity dismisses; any other drag leaves the banner as
    // it is.
    const double velocity = (event->globalPosition().y() - _pressPos.y()) * 1000.0 / static_cast<double>(elapsed);
    if (velocity < -kDismissVelocity) dismiss();
}

}  // namespace vontu
