/*
 * Draws the agreement box, the saved-account rows and the submit pill of the account pages and
 * reports what the user does, without deciding anything about signing in. Input leaves through
 * callbacks and signals; the owner pushes state back in with setTicked() and setLoading().
 * SavedAccountsList builds one tile per account, and each tile keeps its own copy of the account
 * to hand to its callbacks. Hover and focus of a tile both end in updateEnd(), which picks what
 * stands at the end of the row. Fixed sizes are worked out in the constructors, so a new scale
 * needs new widgets.
 */
#include "accounts/login_widgets.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/pixels.h"
#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_shadows.h"
#include "shell/box_shadow.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace vontu {

namespace {

// The agreement's rich text is laid out as a whole document for every height asked of it, and
// the layouts of the page ask for the same few widths dozens of times while it is built: each
// width's height is kept. The text is set once, before any layout; a change of font or style
// forgets the heights.
class AgreementText final : public QLabel {
public:
    using QLabel::QLabel;

    // The first request for a width, say 300, lays the text out and stores the height; later
    // requests for 300 return the stored number. The key is the width alone, so whatever else
    // alters the layout has to clear the map, and setText() sends no change event that would do
    // it.
    int heightForWidth(int width) const override {
        if (const auto found = _heights.constFind(width); found != _heights.cend()) return *found;
        const int height = QLabel::heightForWidth(width);
        _heights.insert(width, height);
        return height;
    }

protected:
    // Clears before the base class handles the event, since QLabel may ask for a new layout there
    // and must not be answered with an old height. Events that leave the height alone clear it
    // too, which costs one more layout per width.
    void changeEvent(QEvent* event) override {
        _heights.clear();
        QLabel::changeEvent(event);
    }

private:
    mutable QHash<int, int> _heights;
};

constexpr double kTileHeight = 64;    // design units
constexpr double kTileAvatar = 40;    // design units
constexpr double kSeparatorIndent = 60;  // design units
constexpr double kRemoveDiameter = 24;   // design units
constexpr int kSpinnerStepMs = 16;
using LoginColors = AppColors::Login;

void setColor(QWidget* w, QPalette::ColorRole role, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(role, color);
    w->setPalette(p);
}

QFont fontOf(double designUnits, int weight) {
    return AppTextStyles::make(designUnits, weight, 1.2).font;
}

// The saved account's picture through the shared image loader, cropped to fill; the light box
// with a person while it loads, when it fails or when the account has no picture.
class TileAvatar final : public QWidget {
public:
    // side arrives already scaled by the caller. An account without an address gives an empty
    // string, which fails both prefix tests, so no load starts and the placeholder stays; the same
    // happens when no loader is installed.
    TileAvatar(double side, const std::optional<QString>& address, QWidget* parent) : QWidget(parent) {
        setFixedSize(px(side), px(side));
        const QString url = address.value_or(QString());
        const AppAvatar::ImageLoader& loader = AppAvatar::imageLoader();
        if (loader && (url.startsWith(QLatin1String("https://")) || url.startsWith(QLatin1String("http://"))))
            fireAndForget(load(this, loader, url, px(side)), QStringLiteral("SavedAccountTile.avatar"));
    }
    bool showsImage() const { return !_image.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box(rect());
        QPainterPath path;
        path.addRoundedRect(box, AppRadius::md(), AppRadius::md());
        if (!_image.isNull()) {
            painter.setClipPath(path);
            // Expanding keeps the proportions and covers the box: a 200 x 100 picture in a 40 x 40
            // box becomes 80 x 40, is centred from -20 to 60, and the clip path cuts 20 off each
            // side.
            const QSizeF scaled = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            QRectF target(QPointF(0, 0), scaled);
            target.moveCenter(box.center());
            painter.drawImage(target, _image);
            return;
        }
        painter.fillPath(path, LoginColors::placeholder());
        const double icon = width() * 0.55;
        painter.drawPixmap(QPointF((width() - icon) / 2, (height() - icon) / 2),
                           AppIcons::pixmap(AppIcon::person, icon, AppColors::textSecondary(), devicePixelRatioF()));
    }

private:
    // Static, with its arguments taken by value, because the tile may be deleted during the wait:
    // the parameters live in the coroutine's frame, and the QPointer turns null with the widget. A
    // plain this would dangle after co_await.
    static QCoro::Task<> load(QPointer<TileAvatar> self, AppAvatar::ImageLoader loader, QString url, int size) {
        std::optional<QImage> image;
        try {
            image = co_await loader(url, size);
        } catch (...) {
            image.reset();
        }
        if (!self || !image || image->isNull()) co_return;
        self->_image = *image;
        self->update();
    }

    QImage _image;
};

class RemoveButton final : public QAbstractButton {
public:
    explicit RemoveButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        const int side = px(scaledWidth(kRemoveDiameter));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(LoginColors::removeFill());
        painter.drawEllipse(QRectF(rect()));
        const double icon = width() * 0.6;
        painter.drawPixmap(QPointF((width() - icon) / 2, (height() - icon) / 2),
                           AppIcons::pixmap(AppIcon::close, icon, AppColors::danger(), devicePixelRatioF()));
    }
};

class Separator final : public QWidget {
public:
    explicit Separator(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const double indent = scaledWidth(kSeparatorIndent);
        painter.fillRect(QRectF(indent, 0.5, width() - indent, 0.5), LoginColors::separator());
    }
};

// Paints the rounded background itself and leaves the corners outside the path untouched, so the
// parent shows there. The tiles on top paint nothing while idle, which lets this white through.
class WhiteBox final : public QWidget {
public:
    explicit WhiteBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), AppRadius::lg(), AppRadius::lg());
        painter.fillPath(path, AppColors::white());
    }
};

}  // namespace

// ---- ElidedLabel --------------------------------------------------------------------------------

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), _full(text) {
    setTextFormat(Qt::PlainText);
    // Ignored: the text's own width must not drive the layout. The label shows a cut text, so a
    // width taken from it would depend on the last cut.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refit();
}

void ElidedLabel::setFullText(const QString& text) {
    _full = text;
    refit();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

// Works from _full, not from the text on show, so a label that grows gets its letters back.
// Without a width yet it assumes 10000 pixels, which leaves a usual name whole. The tooltip is set
// just while the text is cut.
void ElidedLabel::refit() {
    const int available = width() > 0 ? width() : 10000;
    setText(fontMetrics().elidedText(_full, Qt::ElideRight, available));
    setToolTip(text() == _full ? QString() : _full);
}

// ---- Agreement ----------------------------------------------------------------------------------

AgreementCircle::AgreementCircle(double diameter, QWidget* parent) : QAbstractButton(parent), _diameter(diameter) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("已阅读并同意用户协议和隐私政策"));
    setFixedSize(sizeHint());
}

QColor AgreementCircle::accent() {
    return AppColors::Login::accent();
}

QSize AgreementCircle::sizeHint() const {
    // Room for the focus ring around the circle.
    const int side = px(_diameter) + 4;
    return {side, side};
}

void AgreementCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle((width() - _diameter) / 2, (height() - _diameter) / 2, _diameter, _diameter);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent());
        painter.drawEllipse(circle);
        const double icon = _diameter * 0.7;
        painter.drawPixmap(QPointF(circle.center().x() - icon / 2, circle.center().y() - icon / 2),
                           AppIcons::pixmap(AppIcon::check, icon, AppColors::white(), devicePixelRatioF()));
    } else {
        painter.setPen(QPen(LoginColors::ring(), 1.5));
        painter.setBrush(AppColors::white());
        // A pen is stroked half inside and half outside its outline. Moving the outline in by
        // 0.75, half of 1.5, keeps the outer edge at the diameter, so the circle does not change
        // size when ticked.
        painter.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    if (hasFocus()) {
        painter.setPen(QPen(AppColors::withOpacity(accent(), 0.5), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
}

AgreementCheckbox::AgreementCheckbox(bool ticked, std::function<void(bool)> onChange, double scale, QWidget* parent)
    : QWidget(parent), _circle(new AgreementCircle(20 * scale, this)), _text(new AgreementText(this)), _onChange(std::move(onChange)) {
    // Set before toggled is connected below, so the starting value does not reach _onChange.
    _circle->setChecked(ticked);
    // Our own fixed text with two links in it; nothing from outside goes into this label.
    _text->setTextFormat(Qt::RichText);
    _text->setWordWrap(true);
    _text->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The targets are the words agreement and privacy, not addresses. With this off the label
    // emits linkActivated, which is passed on as documentRequested for the owner to resolve.
    _text->setOpenExternalLinks(false);
    _text->setFont(fontOf(13, 400));
    const QString grey = AppColors::textSecondary().name();
    const QString blue = AppColors::primary().name();
    const QString link = QStringLiteral("<a href=\"%1\" style=\"color:%2; font-weight:600; text-decoration:none\">%3</a>");
    _text->setText(QStringLiteral("<span style=\"color:%1\">已阅读并同意 </span>").arg(grey) +
                   link.arg(QStringLiteral("agreement"), blue, QStringLiteral("用户协议")) +
                   QStringLiteral("<span style=\"color:%1\"> 和 </span>").arg(grey) +
                   link.arg(QStringLiteral("privacy"), blue, QStringLiteral("隐私政策")));
    _text->setAccessibleName(QStringLiteral("已阅读并同意 用户协议 和 隐私政策"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(AppSpacing::sm()));
    row->addWidget(_circle, 0, Qt::AlignTop);
    row->addWidget(_text, 1);
    // The state, not the click: keyboard, mouse and a screen reader's toggle action all end here.
    connect(_circle, &QAbstractButton::toggled, this, [this](bool checked) {
        if (_onChange) _onChange(checked);
    });
    connect(_text, &QLabel::linkActivated, this, &AgreementCheckbox::documentRequested);
}

// Meant for the owner's refresh. After a click the circle is already ticked when the refresh calls
// setTicked(true), so nothing is emitted and the round ends. A call that does change the circle
// runs _onChange just as a click would.
void AgreementCheckbox::setTicked(bool ticked) {
    if (_circle->isChecked() != ticked) _circle->setChecked(ticked);
}

// ---- Saved accounts -----------------------------------------------------------------------------

bool SavedAccountTile::showsPicture() const {
    return static_cast<const TileAvatar*>(_avatar)->showsImage();
}

QString SavedAccountTile::shownName(const SavedAccount& account) {
    return account.displayName.isEmpty() ? account.username : account.displayName;
}

// _account is declared first in the class and so is filled first; the avatar, the name and the
// accessible names read it and not the moved-from parameter.
SavedAccountTile::SavedAccountTile(SavedAccount account, std::function<void(const SavedAccount&)> onTap,
                                   std::function<void(const SavedAccount&)> onRemove, QWidget* parent)
    : QAbstractButton(parent),
      _account(std::move(account)),
      _onRemove(std::move(onRemove)),
      _avatar(new TileAvatar(scaledWidth(kTileAvatar), _account.avatarUrl, this)),
      _name(new ElidedLabel(shownName(_account), this)),
      _chevron(new QLabel(this)),
      _remove(new RemoveButton(this)) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(shownName(_account));
    setFixedHeight(px(scaledHeight(kTileHeight)));
    _remove->setAccessibleName(QStringLiteral("移除 ") + shownName(_account));

    _name->setFont(fontOf(15, 500));
    setColor(_name, QPalette::WindowText, AppColors::textPrimary());
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch(1);
    texts->addWidget(_name);
    if (!_account.displayName.isEmpty()) {
        _username = new ElidedLabel(_account.username, this);
        _username->setFont(fontOf(13, 400));
        setColor(_username, QPalette::WindowText, AppColors::textSecondary());
        texts->addWidget(_username);
    }
    texts->addStretch(1);
    const double chevron = scaledWidth(16);
    _chevron->setPixmap(AppIcons::pixmap(AppIcon::chevronRight, chevron, AppColors::textSecondary(), devicePixelRatioF()));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(px(AppSpacing::lg()), 0, px(AppSpacing::lg()), 0);
    row->setSpacing(px(AppSpacing::md()));
    row->addWidget(_avatar);
    row->addLayout(texts, 1);
    row->addWidget(_chevron);
    row->addWidget(_remove);
    // Clicks on these pass through to the tile, which makes the row one target. _remove is not
    // among them: it takes its own clicks, so removing an account does not also select it.
    for (QWidget* w : {static_cast<QWidget*>(_name), static_cast<QWidget*>(_chevron)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (_username) _username->setAttribute(Qt::WA_TransparentForMouseEvents);
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The callbacks get a reference to the tile's own _account, so one that deletes the tile has
    // to copy the account first.
    connect(this, &QAbstractButton::clicked, this, [this, onTap = std::move(onTap)] {
        if (onTap) onTap(_account);
    });
    connect(_remove, &QAbstractButton::clicked, this, [this] {
        if (_onRemove) _onRemove(_account);
    });
    updateEnd();
}

QSize SavedAccountTile::sizeHint() const {
    return {px(scaledWidth(320)), px(scaledHeight(kTileHeight))};
}

void SavedAccountTile::paintEvent(QPaintEvent*) {
    if (!_hovered && !hasFocus()) return;
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::hoverFill());
}

void SavedAccountTile::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

// Moving onto the remove button sends no leave event to the tile, since the button is its child,
// so the button does not vanish under the pointer.
void SavedAccountTile::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void SavedAccountTile::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    updateEnd();
}

void SavedAccountTile::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    updateEnd();
}

void SavedAccountTile::keyPressEvent(QKeyEvent* event) {
    // Returns straight after the callback, touching no member, and does not pass the key on.
    // Without a callback Delete goes to the base class.
    if (event->key() == Qt::Key_Delete && _onRemove) {
        _onRemove(_account);
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SavedAccountTile::setHovered(bool hovered) {
    if (_hovered == hovered) return;
    _hovered = hovered;
    updateEnd();
}

// Exactly one of the two widgets is shown. They differ in width, 16 against 24 design units, so
// the swap can resize the name label, which then cuts its text again. update() is needed for the
// background, which follows the same condition.
void SavedAccountTile::updateEnd() {
    // Keyboard users reach the remove button through the focused row (Delete removes it too).
    const bool active = _hovered || hasFocus();
    _chevron->setVisible(!active);
    _remove->setVisible(active);
    update();
}

SavedAccountsList::SavedAccountsList(const QList<SavedAccount>& accounts, std::function<void(const SavedAccount&)> onSelect,
                                     std::function<void(const SavedAccount&)> onRemove, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(AppSpacing::sm()));
    if (accounts.isEmpty()) {
        // Nothing, and no space taken.
        setFixedHeight(0);
        // hide() marks the widget as hidden explicitly, so showing the parent later does not bring
        // it back. _tiles stays empty.
        hide();
        return;
    }
    auto* label = new QLabel(QStringLiteral("已保存的账号"), this);
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppTextStyles::regular13().withWeight(500).font);
    setColor(label, QPalette::WindowText, AppColors::textSecondary());
    column->addWidget(label);

    auto* box = new WhiteBox(this);
    addFaintShadow(box, AppRadius::lg());
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, px(AppSpacing::xs()), 0, px(AppSpacing::xs()));
    rows->setSpacing(0);
    // Lines stand between rows, so three accounts get two. The callbacks are copied into each
    // tile, and the tiles keep the order of the list given.
    for (int i = 0; i < accounts.size(); ++i) {
        if (i > 0) rows->addWidget(new Separator(box));
        auto* tile = new SavedAccountTile(accounts.at(i), onSelect, onRemove, box);
        _tiles.append(tile);
        rows->addWidget(tile);
    }
    column->addWidget(box);
    column->addSpacing(px(AppSpacing::xxl()));
}

// ---- Login button -------------------------------------------------------------------------------

LoginButton::LoginButton(double height, double fontPx, QWidget* parent, const QString& label, const QString& busyText)
    : QAbstractButton(parent), _height(height), _fontPx(fontPx), _busyText(busyText) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(px(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize LoginButton::sizeHint() const {
    return {px(_height * 4), px(_height)};
}

// Owners may call this on each refresh with an unchanged value; the early return keeps the one
// running timer and its angle. The timer lives just as long as the loading state. Enabling is
// separate: the owner does that with setEnabled().
void LoginButton::setLoading(bool loading) {
    if (_loading == loading) return;
    _loading = loading;
    setAccessibleDescription(loading ? _busyText : QString());
    if (loading) {
        _spin = new Timer(this);
        connect(_spin, &Timer::timeout, this, [this] {
            // Twelve degrees every 16 ms make a full turn in 30 steps, about 480 ms.
            _angle = (_angle + 12) % 360;
            update();
        });
        _spin->start(kSpinnerStepMs);
    } else if (_spin) {
        delete _spin;
        _spin = nullptr;
    }
    update();
}

void LoginButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Enabled only when a sign-in may start; the spinner keeps the full colour while it runs.
    painter.setOpacity(isEnabled() || _loading ? 1.0 : 0.4);
    QPainterPath pill;
    const QRectF r = QRectF(rect());
    pill.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(pill, hasFocus() ? LoginColors::darkButton().lighter(140) : LoginColors::darkButton());
    if (_loading) {
        const double d = r.height() * 0.42;
        const QRectF arc(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
        painter.setPen(QPen(AppColors::white(), 2.0, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign makes
        // the arc turn clockwise; 270 * 16 is three quarters of a circle.
        painter.drawArc(arc, -_angle * 16, 270 * 16);
        return;
    }
    QFont font = fontOf(16, 500);
    // Replaces the size fontOf() gave and keeps its weight. With _fontPx 16 and a text scale of
    // 1.25, px() gets 20; the floor of 1 is there because QFont refuses a pixel size of 0.
    font.setPixelSize(std::max(1, px(_fontPx * ScaleService::instance().textScale())));
    painter.setFont(font);
    painter.setPen(AppColors::white());
    painter.drawText(r, Qt::AlignCenter, text());
}

void addFaintShadow(QWidget* box, double radius) {
    QColor black(0, 0, 0);
    black.setAlphaF(0.03f);
    addBoxShadow(box, radius, black, 5);
}

}  // namespace vontu
