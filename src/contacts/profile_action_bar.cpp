/*
 * Shows the actions that fit a profile: one add button for a stranger, call and message for a
 * friend, message alone for an official account. The inputs carry both the state and the
 * callbacks, and a new set makes build() replace the whole panel of buttons. A single animation
 * drives the entrance: place() derives the panel's offset and opacity from its progress, and
 * paintEvent draws the backdrop and shadow where the panel is, so they move as one.
 */
#include "contacts/profile_action_bar.h"

#include "contacts/contact_button.h"
#include "contacts/contact_style.h"
#include "shell/app_spacing.h"
#include "shell/clock_animation.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace vontu {

namespace {

// Design units.
constexpr double kProfileActionBarButtonHeight = 96;
constexpr double kSide = 40;
constexpr double kTop = 32;
constexpr double kProfileActionBarGlyph = 40;

// The common look of the buttons; the call button starts from it and overrides the colours and
// border.
ContactButton::Look filled(const AppTextStyle& style, ContactIcon glyph, double gap) {
    ContactButton::Look look;
    look.fill = ContactColors::darkButton();
    look.textColor = Qt::white;
    look.style = style;
    look.glyph = glyph;
    look.glyphSize = dw(kProfileActionBarGlyph);
    look.gap = gap;
    look.height = dh(kProfileActionBarButtonHeight);
    look.radius = AppRadius::md();
    return look;
}

}  // namespace

ProfileActionBar::ProfileActionBar(Inputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _entrance(new ClockAnimation(kEntranceMs, this)) {
    // The backdrop has round corners and starts below its place, so what it does not cover has to
    // stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // The clock must run evenly, because place() and paintEvent bend the progress with curves of
    // their own; a curve here would be applied on top of those.
    _entrance->setCurve(QEasingCurve::Linear);
    connect(_entrance, &ClockAnimation::valueChanged, this, &ProfileActionBar::place);
    build();
}

void ProfileActionBar::setInputs(Inputs inputs) {
    _inputs = std::move(inputs);
    build();
}

bool ProfileActionBar::showsSpinner() const {
    // The add button exists only for a stranger, so the pointer is tested first and the other
    // profiles report no spinner.
    return _add && _add->isBusy();
}

void ProfileActionBar::build() {
    delete _panel;
    // The buttons were children of the deleted panel. Clearing the pointers keeps showsSpinner()
    // from reading a dead button when the new panel has none.
    _add = _call = _message = nullptr;
    _panel = new QWidget(this);
    _opacity = new QGraphicsOpacityEffect(_panel);
    // The panel takes ownership of the effect, so the next rebuild removes both together.
    _panel->setGraphicsEffect(_opacity);
    auto* row = new QHBoxLayout(_panel);
    row->setContentsMargins(pw(kSide), ph(kTop), pw(kSide), ph(kTop));
    row->setSpacing(pw(24));
    if (!_inputs.isFriend && !_inputs.isOfficial) {
        _add = new ContactButton(QStringLiteral("添加好友"), filled(ContactText::sized(32, 600), ContactIcon::personAdd, dw(16)), _panel);
        // While the request is on its way the button waits and taps do nothing.
        _add->setBusy(_inputs.isSending);
        connect(_add, &QAbstractButton::clicked, this, [this] {
            // The inputs are read at the moment of the tap, and an unset callback makes the tap do
            // nothing.
            if (!_inputs.isSending && _inputs.onAddFriend) _inputs.onAddFriend();
        });
        row->addWidget(_add);
    } else {
        if (!_inputs.isOfficial) {
            ContactButton::Look outlined = filled(ContactText::sized(30, 500), ContactIcon::phone, dw(12));
            outlined.fill = QColor();
            outlined.border = ContactColors::darkButton();
            // The border never gets thinner than 1: a scaled width of 0.6 is raised to 1, while
            // 1.8 stays.
            outlined.borderWidth = std::max(1.0, dw(1.5));
            outlined.textColor = ContactColors::darkButton();
            _call = new ContactButton(QStringLiteral("通话"), outlined, _panel);
            connect(_call, &QAbstractButton::clicked, this, [this] {
                if (_inputs.onCall) _inputs.onCall();
            });
            row->addWidget(_call, 1);
        }
        _message = new ContactButton(QStringLiteral("发消息"), filled(ContactText::sized(30, 600), ContactIcon::chat, dw(12)), _panel);
        connect(_message, &QAbstractButton::clicked, this, [this] {
            if (_inputs.onSendMessage) _inputs.onSendMessage();
        });
        // Stretch 2 against the call button's 1: of 300 free pixels the message button gets about
        // 200. For an official account it is alone and takes the whole row.
        row->addWidget(_message, 2);
    }
    // A child created after its parent is already on screen stays hidden until it is shown
    // explicitly, as happens when setInputs rebuilds the panel.
    _panel->show();
    updateGeometry();
    place();
}

QSize ProfileActionBar::sizeHint() const {
    // Button height plus the margin above and below: 96 + 2 * 32 = 160 design units.
    return {pw(600), ph(kProfileActionBarButtonHeight) + 2 * ph(kTop)};
}

void ProfileActionBar::place() {
    // Rises from one bar height below its place while fading in.
    static const QEasingCurve rise = cubicCurve(0.215, 0.61, 0.355, 1.0);
    static const QEasingCurve fade = cubicCurve(0.0, 0.0, 0.58, 1.0);
    // At 0 the panel sits a full bar height down and is invisible; at 1 the offset is 0 and it is
    // opaque.
    const double t = _entrance->value();
    const int offset = static_cast<int>(std::lround((1.0 - rise.valueForProgress(t)) * height()));
    _panel->setGeometry(0, offset, width(), height());
    _opacity->setOpacity(fade.valueForProgress(t));
    // The backdrop is painted by the bar and not by the panel, so moving the panel alone would
    // leave it behind.
    update();
}

void ProfileActionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    static const QEasingCurve fade = cubicCurve(0.0, 0.0, 0.58, 1.0);
    // The opacity effect covers only the panel and its buttons, so the backdrop has to apply the
    // same fade itself.
    painter.setOpacity(fade.valueForProgress(_entrance->value()));
    // The white starts 4 pixels below the panel's top, which leaves room for the four shadow
    // layers.
    const QRectF panel = QRectF(_panel->geometry()).adjusted(0, 4, 0, 0);
    const double r = AppRadius::xl();
    // The shadow cast upwards.
    for (int i = 1; i <= 4; ++i) {
        // Each layer reaches one pixel higher than the one before. The strip next to the white
        // edge is covered by all four and the topmost by one, so the shadow thins out upwards.
        QPainterPath shade;
        shade.addRoundedRect(panel.adjusted(0, -i, 0, 0), r, r);
        painter.fillPath(shade, QColor(0, 0, 0, 4));
    }
    QPainterPath path;
    // Lengthened by the radius so that the lower round corners fall below the widget's edge and
    // only the upper ones are seen.
    path.addRoundedRect(panel.adjusted(0, 0, 0, r), r, r);
    painter.fillPath(path, Qt::white);
}

void ProfileActionBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Both the panel's size and its entrance offset depend on the bar's size.
    place();
}

void ProfileActionBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The bar can be shown again after being hidden; the entrance plays only the first time.
    if (_started) return;
    _started = true;
    _entrance->forward();
}

}  // namespace vontu
