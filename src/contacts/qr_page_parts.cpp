/*
 * Builds the widgets of a QR page and saves its card as a picture. QrPage keeps one body widget at
 * a time and swaps it through showContent, be it a spinner, a card or something a subclass
 * supplies; followCurrentUser drives that choice from the current user map. A click on the save
 * button starts QrCardSaver, which draws the card's boundary on the GUI thread, writes the PNG on
 * a worker and reports back by signal, and the page passes its saving state on to the button. The
 * remaining widgets mostly paint themselves.
 */
#include "contacts/qr_page_parts.h"

#include "contacts/qr_code_view.h"
#include "contacts/qr_save_folder.h"
#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "platform/clock.h"
#include "platform/pixels.h"
#include "shell/activity_indicator.h"
#include "net/api_helpers.h"
#include "platform/async.h"
#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_shadows.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/page_title_bar.h"
#include "shell/scale_service.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoro/QCoroFuture>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace vontu {

namespace {

constexpr double kQrPagePartsHeaderHeight = 56;   // design units
constexpr double kQrPagePartsBackIcon = 24;       // design units
constexpr double kQrPagePartsButtonHeight = 48;   // design units
constexpr double kSpinner = 22;        // design units

}  // namespace

// The same width is kept free on both sides, so the title centres on the whole header and not on
// what the back control leaves over. Without a back control _back stays null, and callers of
// backButton() must expect that.
QrPageHeader::QrPageHeader(const QString& title, bool showBack, QWidget* parent) : QWidget(parent) {
    setFixedHeight(px(scaledHeight(kQrPagePartsHeaderHeight)));
    const int side = px(scaledWidth(kQrPagePartsBackIcon) + 2 * AppSpacing::sm());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(px(AppSpacing::sm()), 0, px(AppSpacing::sm()), 0);
    if (showBack) {
        auto* back = new IconButton(AppIcon::back, scaledWidth(kQrPagePartsBackIcon), AppColors::textPrimary(), QStringLiteral("返回"), this);
        back->setFixedSize(side, side);
        connect(back, &QAbstractButton::clicked, this, [this] { AppNavigator::back(this); });
        _back = back;
        row->addWidget(back);
    } else {
        row->addSpacing(side);
    }
    auto* label = new QLabel(title, this);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(AppTextStyles::semibold17().font);
    label->setAccessibleName(title);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, AppColors::textPrimary());
    label->setPalette(p);
    row->addWidget(label, 1);
    row->addSpacing(side);
}

void QrPageHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

QrSaveButton::QrSaveButton(bool pill, QWidget* parent)
    : QPushButton(QStringLiteral("保存到相册"), parent), _pill(pill),
      _spinner(new ActivityIndicator(px(scaledWidth(kSpinner)), Qt::white, this)) {
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(px(scaledHeight(kQrPagePartsButtonHeight)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont font = AppTextStyles::semibold17().font;
    setFont(font);
    _spinner->hide();
}

// The spinner is centred here from the button's present size: in a button 200 wide, a spinner of
// 22 goes to x = 89.
void QrSaveButton::setSaving(bool saving) {
    _saving = saving;
    setEnabled(!saving);
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
    _spinner->setVisible(saving);
    update();
}

void QrSaveButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = _pill ? height() / 2.0 : AppRadius::md();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    QColor fill = AppColors::textPrimary();
    if (isDown()) fill = fill.lighter(140);
    painter.fillPath(path, fill);
    // The base class paints nothing here, so keyboard focus has to be made visible by hand.
    if (hasFocus()) {
        painter.setPen(QPen(AppColors::primary(), 2));
        painter.drawPath(path);
    }
    // Leaves the middle free for the spinner, a child widget that is painted after this.
    if (_saving) return;
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

QrCardSaver::QrCardSaver(QWidget* page, QString prefix) : QObject(page), _page(page), _prefix(std::move(prefix)) {}

// Must run on the GUI thread, since it draws widgets. At a ratio of 3, a boundary of 100 by 50
// gives an image of 300 by 150; the device pixel ratio set on it lets the widget draw in its own
// logical coordinates and still fill the image.
std::optional<QImage> QrCardSaver::render(QWidget* boundary, double ratio) {
    if (!boundary || boundary->width() <= 0 || boundary->height() <= 0) return std::nullopt;
    QImage image(QSize(px(boundary->width() * ratio), px(boundary->height() * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so whatever the card leaves unpainted has to be cleared
    // first.
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps the page's ground out of the picture, so the
    // room around the card stays transparent.
    boundary->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Works on copies of its arguments and touches no widget, which lets it run on a worker. The PNG
// is made in memory first, so a picture that cannot be encoded never reaches the disk.
QrCardSaver::Written QrCardSaver::writePng(QImage image, QString prefix, qint64 unixMs) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    if (bytes.isEmpty()) return {};
    const QString folder = QrSaveFolder::path();
    if (folder.isEmpty()) return {std::nullopt, true};
    const QString path = QrSaveFolder::filePathFor(folder, prefix, unixMs);
    // Written beside and renamed into place: a file of the same name is replaced whole or not
    // at all.
    QSaveFile file(path);
    // The checks stop at the first failure, so commit() is reached only with every byte written.
    // Without a commit, QSaveFile drops its temporary file and leaves an existing one as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return {std::nullopt, true};
    return {path, false};
}

// The flag is set before the first suspension, so a second click during a save returns at once.
// Drawing happens here on the GUI thread; only encoding and writing go to the worker. A boundary
// that is gone or has no size ends the save without a toast.
QCoro::Task<> QrCardSaver::save() {
    if (_saving) co_return;
    _saving = true;
    emit savingChanged(true);
    QPointer<QrCardSaver> self(this);
    const std::optional<QImage> image = render(_boundary);
    if (image) {
        const qint64 now = Clock::instance().nowMs();
        const Written written = co_await QtConcurrent::run(&QrCardSaver::writePng, *image, _prefix, now);
        // The page owns this object and may have been closed during the write. No member may be
        // touched then, not even to reset the flag.
        if (!self) co_return;
        if (written.failed) {
            appLog(QStringLiteral("[QrCard] saving the card failed"));
            if (_page) AppToast::show(_page, QStringLiteral("保存失败"));
        } else if (written.path) {
            if (_page) AppToast::show(_page, QStringLiteral("已保存到 ") + *written.path);
            emit saved(*written.path);
        }
    }
    // Cleared before the signal, so that a slot asking isSaving() already gets the new state.
    _saving = false;
    emit savingChanged(false);
}

// The layout makes the card a child of the boundary. The margin is part of the boundary, so a
// shadow falling into it is saved with the card.
CardBoundary::CardBoundary(QWidget* card, QWidget* parent) : QWidget(parent), _card(card) {
    setObjectName(QStringLiteral("qrCardBoundary"));
    auto* column = new QVBoxLayout(this);
    const int room = px(AppSpacing::md());
    column->setContentsMargins(room, room, room, room);
    column->addWidget(card);
}

CardFace::CardFace(double radius, bool shadow, QWidget* parent) : QWidget(parent), _radius(radius) {
    if (!shadow) return;
    const QList<BoxShadow> shadows = AppShadows::card();
    if (shadows.isEmpty()) return;
    // A widget can have just one graphics effect, so only the first shadow of the list is used.
    auto* effect = new QGraphicsDropShadowEffect(this);
    effect->setColor(shadows.first().color);
    effect->setOffset(shadows.first().offset);
    effect->setBlurRadius(shadows.first().blurRadius);
    setGraphicsEffect(effect);
}

void CardFace::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), _radius, _radius);
    painter.fillPath(path, Qt::white);
}

QrField::QrField(QrCodeView* code, Frame frame, QWidget* parent) : QWidget(parent), _frame(frame) {
    auto* column = new QVBoxLayout(this);
    const int pad = px(AppSpacing::sm());
    column->setContentsMargins(pad, pad, pad, pad);
    code->setParent(this);
    column->addWidget(code);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QrField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel so that a line one pixel wide covers whole pixels: in a field 100
    // wide the box runs from 0.5 to 99.5, and its left line fills 0 to 1.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (_frame == Frame::blueBorder) {
        painter.fillRect(rect(), Qt::white);
        painter.setPen(QPen(AppColors::withOpacity(AppColors::primary(), 0.35), 1));
        painter.drawRect(box);
        return;
    }
    QPainterPath path;
    path.addRoundedRect(box, AppRadius::md(), AppRadius::md());
    painter.fillPath(path, Qt::white);
}

RingAvatar::RingAvatar(const QString& name, const QString& address, double size, QWidget* parent) : QWidget(parent) {
    setAccessibleName(name.isEmpty() ? QStringLiteral("头像") : name);
    setFixedSize(px(size), px(size));
    // For another kind of address, or with no loader installed, nothing is started and the grey
    // person stays.
    if (isHttpUrl(address) && AppAvatar::imageLoader())
        fireAndForget(load(QPointer<RingAvatar>(this), address, px(size)), QStringLiteral("RingAvatar.load"));
}

// Static with a guarded pointer because the avatar may be destroyed while the picture loads. A
// load that gives nothing leaves _image null, which paintEvent takes as the sign to draw the
// person.
QCoro::Task<> RingAvatar::load(QPointer<RingAvatar> self, QString address, int size) {
    const AppAvatar::ImageLoader loader = AppAvatar::imageLoader();
    QCoro::Task<std::optional<QImage>> loading = loader(address, size);
    const std::optional<QImage> image = co_await std::move(loading);
    if (!self || !image) co_return;
    self->_image = *image;
    self->update();
}

void RingAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Three percent of the width but at least 2. At a width of 100 the ring is 3: its stroke
    // covers 0 to 3 from the edge and the picture starts at 4.5, which leaves a gap of half a ring
    // between them.
    const double ring = std::max(2.0, width() * 0.03);
    const QRectF outer = QRectF(rect()).adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2);
    const QRectF inner = outer.adjusted(ring, ring, -ring, -ring);
    QPainterPath circle;
    circle.addEllipse(inner);
    if (_image.isNull()) {
        painter.fillPath(circle, AppColors::pageBackground());
        const double glyph = inner.width() * 0.55;
        painter.drawPixmap(QPointF(inner.center().x() - glyph / 2, inner.center().y() - glyph / 2),
                           AppIcons::pixmap(AppIcon::person, glyph, AppColors::textSecondary(), devicePixelRatioF()));
    } else {
        painter.save();
        painter.setClipPath(circle);
        // Scaled to cover the circle's square in device pixels, then the middle is cut out. With
        // an inner width of 91 at a ratio of 2 the target is 182 by 182; a 400 by 200 picture
        // becomes 364 by 182 and is drawn from x = 91.
        const QImage cropped = _image.scaled(inner.size().toSize() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding,
                                             Qt::SmoothTransformation);
        painter.drawImage(inner, cropped,
                          QRectF((cropped.width() - inner.width() * devicePixelRatioF()) / 2,
                                 (cropped.height() - inner.height() * devicePixelRatioF()) / 2,
                                 inner.width() * devicePixelRatioF(), inner.height() * devicePixelRatioF()));
        // Removes the clip, which would otherwise cut off the ring drawn next.
        painter.restore();
    }
    painter.setPen(QPen(AppColors::primary(), ring));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(outer);
}

GenderBadge::GenderBadge(int gender, QWidget* parent) : QWidget(parent), _gender(gender) {
    const int side = px(scaledWidth(22));
    setFixedSize(side, side);
    setAccessibleName(gender == 0 ? QStringLiteral("男") : gender == 1 ? QStringLiteral("女") : QStringLiteral("未设置性别"));
}

void GenderBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = _gender == 0 ? AppColors::primary() : _gender == 1 ? AppColors::pink() : AppColors::textSecondary();
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::withOpacity(colour, 0.15));
    painter.drawEllipse(QRectF(rect()));
    if (_gender == 0 || _gender == 1) {
        QFont font = AppTextStyles::semibold17().font;
        // Two thirds of the height, but never under 8 pixels: a badge 22 high gets 14.
        font.setPixelSize(std::max(8, height() * 2 / 3));
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(rect(), Qt::AlignCenter, _gender == 0 ? QStringLiteral("♂") : QStringLiteral("♀"));
        return;
    }
    const double glyph = height() * 0.65;
    painter.drawPixmap(QPointF((width() - glyph) / 2, (height() - glyph) / 2),
                       AppIcons::pixmap(AppIcon::person, glyph, colour, devicePixelRatioF()));
}

QrPage::QrPage(const QString& title, bool showBack, const QString& savePrefix, QWidget* parent)
    : QWidget(parent), _body(new QVBoxLayout), _saver(new QrCardSaver(this, savePrefix)) {
    setAccessibleName(title);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new QrPageHeader(title, showBack, this));
    column->addLayout(_body, 1);
    // A save can end after its card has been replaced by a spinner, and then there is no button to
    // tell.
    connect(_saver, &QrCardSaver::savingChanged, this, [this](bool saving) {
        if (_save) _save->setSaving(saving);
    });
}

// Takes ownership of the content, which must not be the widget already shown, as that one is
// scheduled for deletion. The card pointers are cleared because they point into the old content;
// without a boundary the saver has nothing to draw until showCard sets a new one.
void QrPage::showContent(QWidget* content) {
    if (_content) {
        _body->removeWidget(_content);
        _content->deleteLater();
    }
    _card = nullptr;
    _qr = nullptr;
    _save = nullptr;
    _saver->setBoundary(nullptr);
    _content = content;
    _body->addWidget(_content);
}

void QrPage::showSpinner() {
    auto* holder = new QWidget(this);
    auto* column = new QVBoxLayout(holder);
    column->addStretch(1);
    column->addWidget(new ActivityIndicator(px(scaledWidth(28)), QColor(), holder), 0, Qt::AlignHCenter);
    column->addStretch(1);
    showContent(holder);
}

// The card and the widgets below it are taken into the page's widget tree through the layouts and
// go when the content is next replaced.
void QrPage::showCard(QWidget* card, QrCodeView* code, const CardLayout& layout) {
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    const int gap = px(AppSpacing::xl());
    // The side margin can only widen the default gap, not narrow it.
    column->setContentsMargins(std::max(gap, layout.sideMargin), gap, std::max(gap, layout.sideMargin), gap);
    auto* holder = new QWidget(inner);
    if (layout.maxWidth > 0) holder->setMaximumWidth(layout.maxWidth);
    auto* holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    holderColumn->setSpacing(px(AppSpacing::lg()));
    auto* boundary = new CardBoundary(card, holder);
    holderColumn->addWidget(boundary);
    for (QWidget* w : layout.below) holderColumn->addWidget(w);
    auto* save = new QrSaveButton(layout.pillButton, holder);
    if (layout.buttonWidth > 0) {
        save->setFixedWidth(layout.buttonWidth);
        holderColumn->addWidget(save, 0, Qt::AlignHCenter);
    } else {
        holderColumn->addWidget(save);
    }
    column->addWidget(holder, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(inner);
    scroll->viewport()->setAutoFillBackground(false);
    showContent(scroll);
    // Set after showContent, which resets all of these to null.
    _card = card;
    _qr = code;
    _save = save;
    _saver->setBoundary(boundary);
    // A save begun with an earlier card may still be running. The new button then starts out
    // disabled with its spinner, and the savingChanged(false) of that save releases it.
    save->setSaving(_saver->isSaving());
    connect(save, &QPushButton::clicked, this, [this] { fireAndForget(_saver->save(), QStringLiteral("QrPage.save")); });
}

// Listens for later changes and shows the present value once itself. This can reach the virtual
// showUser at once, so the subclass must be ready to build its card when it calls this.
void QrPage::followCurrentUser() {
    auto& holder = WsService::instance().currentUserNotifier();
    holder.listen(this, [this](const std::optional<QVariantMap>& user) { onUser(user.value_or(QVariantMap())); });
    onUser(holder.value().value_or(QVariantMap()));
}

// No user arrives here as an empty map. _shownUser starts as nullopt, which differs from an empty
// map, so the first call shows the spinner even without a user; later calls with an equal map
// return early and keep the card as it is.
void QrPage::onUser(const QVariantMap& user) {
    if (_shownUser == user) return;
    _shownUser = user;
    if (user.isEmpty()) {
        showSpinner();
    } else {
        showUser(user);
    }
}

void copyWithToast(QWidget* context, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    AppToast::show(context, QStringLiteral("已复制"));
}

}  // namespace vontu
