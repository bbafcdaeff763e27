/*
 * Builds and animates the head of a profile page. The inputs pass through build(), which makes the
 * text block anew, hands the avatar its address, starts the cover load and ends in place(). From
 * then on the entrance drives everything: each tick calls place() for the avatar's scale and the
 * text's position and opacity, and repaints the cover with its own opacity. Pictures arrive later
 * through coroutines that hold a guarded pointer and a generation number, so a late answer for a
 * replaced address or a destroyed widget is dropped.
 */
#include "contacts/profile_header_card.h"

#include "contacts/contact_picture.h"
#include "contacts/contact_style.h"
#include "media/avatar_viewer.h"
#include "media/oss_image_url.h"
#include "platform/async.h"
#include "shell/app_spacing.h"
#include "shell/clock_animation.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vontu {

namespace {

// The parts of the 800 ms entrance, as shares of it.
constexpr double kCoverEnd = 0.4;
// The parts overlap: the avatar starts at 0.2, while the cover is still fading until 0.4, and the
// text starts at 0.4, while the avatar is still growing until 0.6. The last fifth is still.
constexpr double kAvatarBegin = 0.2;
constexpr double kAvatarEnd = 0.6;
constexpr double kInfoBegin = 0.4;
constexpr double kInfoEnd = 0.8;
constexpr double kInfoRise = 0.15;  // of the text block's height

// Design units.
constexpr double kCoverHeight = 400;
constexpr double kAvatarImage = 184;
constexpr double kAvatarBorder = 6;
// How far the avatar's lower edge reaches below the cover. The text starts at 112, which leaves 16
// units between the two.
constexpr double kAvatarHang = 96;
constexpr double kInfoTop = 112;
constexpr double kInfoSide = 48;

const QEasingCurve& easeOut() {
    static const QEasingCurve curve = cubicCurve(0.0, 0.0, 0.58, 1.0);
    return curve;
}

// The second control point lies above 1 (1.275), so the curve passes its end value and comes back:
// this is the avatar's overshoot.
const QEasingCurve& easeOutBack() {
    static const QEasingCurve curve = cubicCurve(0.175, 0.885, 0.32, 1.275);
    return curve;
}

// The value of one part of the entrance at the controller's value t.
double partOf(double t, double begin, double end, const QEasingCurve& curve) {
    // Only the progress is clamped, not the result, which may exceed 1 with easeOutBack. For the
    // avatar (0.2 to 0.6) a t of 0.3 gives the progress 0.25; before 0.2 it is 0 and after 0.6 it
    // is 1.
    return curve.valueForProgress(std::clamp((t - begin) / (end - begin), 0.0, 1.0));
}

// The 48-unit circle with the gender sign.
class GenderMark final : public QWidget {
public:
    GenderMark(bool female, QWidget* parent) : QWidget(parent), _female(female) {
        setFixedSize(pw(48), pw(48));
        setAccessibleName(female ? QStringLiteral("女") : QStringLiteral("男"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = _female ? ContactColors::female() : ContactColors::male();
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::withOpacity(color, 0.12));
        painter.drawEllipse(rect());
        const double side = dw(28);
        const QPixmap sign = contactIcon(_female ? ContactIcon::female : ContactIcon::male, side, color, devicePixelRatioF());
        painter.drawPixmap(QRectF((width() - side) / 2, (height() - side) / 2, side, side), sign, sign.rect());
    }

private:
    bool _female;
};

}  // namespace

// The avatar in its white ring with a soft shadow, drawn at the entrance's scale.
class AvatarRing final : public QAbstractButton {
public:
    explicit AvatarRing(QWidget* parent) : QAbstractButton(parent) {
        setAccessibleName(QStringLiteral("头像"));
        // The widget has its full size from the start, 184 + 2 × 6 = 196 units; the entrance
        // scales only the painting, so the layout in place() can rely on a fixed width.
        const int side = pw(kAvatarImage + 2 * kAvatarBorder);
        setFixedSize(side, side);
    }

    void setScale(double scale) {
        _scale = scale;
        update();
    }
    // The same address returns early, so a rebuild with unchanged inputs neither flickers nor
    // loads again. A new one clears the old picture at once and raises the generation, also for an
    // empty address, so that a load still running cannot bring the old picture back.
    void setAddress(const QString& address) {
        if (address == _address) return;
        _address = address;
        _image = QImage();
        ++_generation;
        update();
        if (!address.isEmpty())
            fireAndForget(load(QPointer<AvatarRing>(this), _generation, address), QStringLiteral("ProfileHeaderCard.avatar"));
    }
    bool showsImage() const { return !_image.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        // At the start of the entrance the scale is 0 and there is nothing to draw.
        if (_scale <= 0.001) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moves the origin to the centre, scales, and moves it back, so the avatar grows from its
        // middle and not from the top left corner.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.scale(_scale, _scale);
        painter.translate(-width() / 2.0, -height() / 2.0);
        // The inset keeps a margin inside the widget for the shadow, since painting is clipped to
        // the widget's bounds.
        const QRectF outer = QRectF(rect()).adjusted(4, 4, -4, -4);
        paintShadowedShape(painter, outer, -1, Qt::white, 4, 7, 2);
        const double border = dw(kAvatarBorder);
        const QRectF inner = outer.adjusted(border, border, -border, -border);
        if (!_image.isNull()) {
            paintCropped(painter, inner, _image, -1);
        } else {
            paintPlaceholder(painter, inner, -1, ContactPicture::Glyph::person, ContactColors::placeholder(), Qt::white, 0.5,
                             devicePixelRatioF());
        }
    }

private:
    // Static, with a guarded pointer, because the widget may be destroyed while the picture loads.
    // After the wait, self must be checked before its generation is read.
    static QCoro::Task<> load(QPointer<AvatarRing> self, quint64 generation, QString address) {
        std::optional<QImage> image = co_await loadContactPicture(address);
        if (!self || self->_generation != generation) co_return;
        if (!image || image->isNull()) {
            // Whatever the cache kept for this address did not decode: drop it so that the next
            // look fetches it afresh.
            forgetCachedPicture(address);
            co_return;
        }
        self->_image = std::move(*image);
        self->update();
    }

    double _scale = 0.0;
    QString _address;
    QImage _image;
    quint64 _generation = 0;
};

// Gives "" for no source as well as for an unknown one, and build() then leaves the line out.
// "qrcode" gives 添加方式：通过二维码添加.
QString ProfileHeaderCard::sourceLine(const std::optional<QString>& source) {
    if (!source) return {};
    QString way;
    if (*source == QLatin1String("search")) way = QStringLiteral("通过搜索添加");
    if (*source == QLatin1String("group")) way = QStringLiteral("通过群聊添加");
    if (*source == QLatin1String("card")) way = QStringLiteral("通过名片添加");
    if (*source == QLatin1String("qrcode")) way = QStringLiteral("通过二维码添加");
    return way.isEmpty() ? QString() : QStringLiteral("添加方式：") + way;
}

ProfileHeaderCard::ProfileHeaderCard(Inputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _entrance(new ClockAnimation(kEntranceMs, this)) {
    _avatar = new AvatarRing(this);
    connect(_avatar, &QAbstractButton::clicked, this, [this] {
        // The inputs are read at the time of the click, so setInputs needs no new connection. The
        // viewer gets the address as given, whereas the ring loads the resized one.
        if (!_inputs.avatarTappable || _inputs.avatarUrl.isEmpty()) return;
        AvatarViewer::open(this, _inputs.avatarUrl, QStringLiteral("contact_avatar"));
    });
    connect(_entrance, &ClockAnimation::valueChanged, this, [this] {
        place();
        update();
    });
    // Comes last, because build() ends in place(), which uses both the avatar and the entrance.
    build();
}

QAbstractButton* ProfileHeaderCard::avatarButton() const {
    return _avatar;
}

void ProfileHeaderCard::setInputs(Inputs inputs) {
    _inputs = std::move(inputs);
    build();
}

// Replaces the whole text block instead of updating it. Deleting _info also deletes its labels,
// the gender mark and the opacity effect, so pointers obtained from the accessors before setInputs
// must not be used after it. The optional members are set to null first and filled only if their
// input is present; otherwise they would point at deleted widgets.
void ProfileHeaderCard::build() {
    delete _info;
    _info = new QWidget(this);
    _infoOpacity = new QGraphicsOpacityEffect(_info);
    _info->setGraphicsEffect(_infoOpacity);
    auto* column = new QVBoxLayout(_info);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(pw(16));
    nameRow->addStretch(1);
    _name = plainLabel(_inputs.name, ContactText::sized(40, 600), AppColors::textPrimary(), _info);
    _name->setAccessibleName(_inputs.name);
    _name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    nameRow->addWidget(_name, 0, Qt::AlignVCenter);
    _gender = nullptr;
    if (_inputs.gender != 0) {
        _gender = new GenderMark(_inputs.gender == 1, _info);
        nameRow->addWidget(_gender, 0, Qt::AlignVCenter);
    }
    nameRow->addStretch(1);
    column->addLayout(nameRow);

    column->addSpacing(ph(12));
    _id = plainLabel(QStringLiteral("ID: ") + _inputs.idText, ContactText::regular28(), AppColors::textSecondary(), _info);
    _id->setAlignment(Qt::AlignHCenter);
    column->addWidget(_id);

    _remark = nullptr;
    if (!_inputs.remark.isEmpty()) {
        column->addSpacing(ph(8));
        _remark = plainLabel(QStringLiteral("备注: ") + _inputs.remark, ContactText::sized(24, 400), ContactColors::remark(), _info);
        const QColor tint = AppColors::withOpacity(ContactColors::remark(), 0.08);
        // A pill: the corners are half the chip's height.
        const int padding = ph(6);
        // Uses the same padding as the style sheet below. With a text height of 33 and a padding
        // of 6 this is (33 + 12) / 2 = 22 in whole numbers.
        const int radius = (_remark->fontMetrics().height() + 2 * padding) / 2;
        _remark->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); border-radius: %5px; padding: %6px %7px;")
                                   .arg(tint.red())
                                   .arg(tint.green())
                                   .arg(tint.blue())
                                   .arg(tint.alpha())
                                   .arg(radius)
                                   .arg(padding)
                                   .arg(pw(20)));
        column->addWidget(_remark, 0, Qt::AlignHCenter);
    }

    _source = nullptr;
    const QString source = sourceLine(_inputs.source);
    if (!source.isEmpty()) {
        column->addSpacing(ph(8));
        _source = plainLabel(source, ContactText::sized(24, 400), AppColors::textSecondary(), _info);
        _source->setAlignment(Qt::AlignHCenter);
        column->addWidget(_source);
    }

    _bio = nullptr;
    if (!_inputs.bio.isEmpty()) {
        column->addSpacing(ph(32));
        auto* card = new ShadowedBox(AppRadius::lg(), 3, _info);
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(pw(32), ph(24), pw(32), ph(24));
        _bio = plainLabel(_inputs.bio, ContactText::regular28(), AppColors::textSecondary(), card);
        _bio->setAlignment(Qt::AlignHCenter);
        // Wrapping makes the block's height depend on its width, which heightForWidth() takes into
        // account.
        _bio->setWordWrap(true);
        cardColumn->addWidget(_bio);
        column->addWidget(card);
    }
    // A child created after its parent became visible stays hidden until it is shown, which is the
    // case when setInputs rebuilds the block.
    _info->show();
    _avatar->setAddress(ossResizedImageUrl(_inputs.avatarUrl));
    _avatar->setCursor(_inputs.avatarTappable && !_inputs.avatarUrl.isEmpty() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    loadCover();
    // The new text may need another height, so the surrounding layout has to ask again. place()
    // then puts the new block where the entrance currently stands.
    updateGeometry();
    place();
}

// Loads only when the address changes. No cover counts as the empty address, which is also the
// initial value of _coverLoadedFor, so a card without a cover returns at once. Until the new
// picture arrives, the plain fill shows.
void ProfileHeaderCard::loadCover() {
    const QString address = _inputs.coverUrl.value_or(QString());
    if (address == _coverLoadedFor) return;
    _coverLoadedFor = address;
    _cover = QImage();
    const quint64 generation = ++_coverGeneration;
    update();
    if (address.isEmpty()) return;
    // The lambda captures nothing and takes all it needs as parameters. These are kept in the
    // coroutine frame, while captures would be gone with the lambda object when loadCover()
    // returns.
    auto load = [](QPointer<ProfileHeaderCard> self, quint64 generation, QString address) -> QCoro::Task<> {
        std::optional<QImage> image = co_await loadContactPicture(address);
        if (!self || self->_coverGeneration != generation || !image) co_return;
        self->_cover = std::move(*image);
        self->update();
    };
    fireAndForget(load(QPointer<ProfileHeaderCard>(this), generation, address), QStringLiteral("ProfileHeaderCard.cover"));
}

int ProfileHeaderCard::coverHeight() const {
    return ph(kCoverHeight);
}

// Adds the cover, the gap below it and the text at the width left between the side margins. The
// avatar needs no height of its own, as it ends within the gap. A text block 200 units high gives
// 400 + 112 + 200 = 712.
int ProfileHeaderCard::heightForWidth(int width) const {
    const int infoWidth = std::max(1, width - 2 * pw(kInfoSide));
    const int info = _info->layout()->hasHeightForWidth() ? _info->layout()->totalHeightForWidth(infoWidth)
                                                          : _info->layout()->totalSizeHint().height();
    return coverHeight() + ph(kInfoTop) + info;
}

QSize ProfileHeaderCard::sizeHint() const {
    // Takes the present width if it is larger than the default, so the height fits the way the bio
    // wraps now.
    const int width = std::max(this->width(), pw(600));
    return {width, heightForWidth(width)};
}

QSize ProfileHeaderCard::minimumSizeHint() const {
    return {pw(300), heightForWidth(std::max(width(), pw(300)))};
}

// Applies the current value of the entrance to the geometry. It runs on every tick, on a resize
// and after a rebuild, and computes everything from scratch, so the calls may come in any order.
void ProfileHeaderCard::place() {
    const double t = _entrance->value();
    const int side = _avatar->width();
    // The y coordinate is that of the upper edge: with 196 units of side and 96 hanging below the
    // cover, 100 remain over it.
    _avatar->move((width() - side) / 2, coverHeight() + ph(kAvatarHang) - side);
    _avatar->setScale(partOf(t, kAvatarBegin, kAvatarEnd, easeOutBack()));
    const int infoWidth = std::max(1, width() - 2 * pw(kInfoSide));
    const int infoHeight = heightForWidth(width()) - coverHeight() - ph(kInfoTop);
    const double rise = 1.0 - partOf(t, kInfoBegin, kInfoEnd, easeOut());
    // The text starts lower by 15% of its own height and ends at its place: a block of 200 pixels
    // begins 30 pixels down, and the offset is 0 from t = 0.8 on.
    _info->setGeometry(pw(kInfoSide), coverHeight() + ph(kInfoTop) + static_cast<int>(std::lround(rise * kInfoRise * infoHeight)),
                       infoWidth, infoHeight);
    _infoOpacity->setOpacity(partOf(t, kInfoBegin, kInfoEnd, easeOut()));
}

void ProfileHeaderCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The opacity applies to the fill and the picture alike, so they fade in together.
    painter.setOpacity(partOf(_entrance->value(), 0.0, kCoverEnd, easeOut()));
    const QRectF cover(0, 0, width(), coverHeight());
    painter.fillRect(cover, ContactColors::coverFill());
    if (!_cover.isNull()) paintCropped(painter, cover, _cover, 0);
}

void ProfileHeaderCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void ProfileHeaderCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget reappears; the flag keeps the entrance to the
    // first one.
    if (_started) return;
    _started = true;
    _entrance->forward();
}

}  // namespace vontu
