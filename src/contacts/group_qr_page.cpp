/*
 * Shows a group's QR code after fetching the id it encodes. The constructor puts up a spinner and
 * starts one request; its answer is reduced by outcomeOf to either an id or an error text, stored
 * in the members, and rebuild then chooses the view from them. The loading flag is tested first,
 * then the error, so the card is built only when neither applies. The request runs as a coroutine
 * that may outlive the page, so it holds the page through a guarded pointer.
 */
#include "contacts/group_qr_page.h"

#include "contacts/qr_code_view.h"
#include "contacts/qr_texts.h"
#include "groups/invite_api.h"
#include "net/api_helpers.h"
#include "platform/async.h"
#include "platform/pixels.h"
#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr double kGroupQrAvatar = 104;       // design units
constexpr double kGroupQrSide = 400;       // design units
constexpr double kCardMargin = 64;    // design units, left and right
constexpr double kCardRadius = 16;    // design units
constexpr double kWarning = 72;       // design units
// Stands in wherever the answer gives no usable text of its own, including a success that carries
// no id.
const QString kGenerateFailed = QStringLiteral("生成失败");

// A red warning sign in a light red circle.
class WarningMark final : public QWidget {
public:
    WarningMark() {
        setFixedSize(px(scaledWidth(kWarning)), px(scaledWidth(kWarning)));
        // The sign is only painted, so this name is what a screen reader can announce.
        setAccessibleName(QStringLiteral("错误"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::withOpacity(AppColors::danger(), 0.12));
        painter.drawEllipse(QRectF(rect()));
        // The glyph takes half the circle's width and is centred: for a width of 72 it is 36 wide
        // and starts at 18. It is rendered for the device pixel ratio so that it stays sharp on
        // dense screens.
        const double glyph = width() * 0.5;
        painter.drawPixmap(QPointF((width() - glyph) / 2, (height() - glyph) / 2),
                           AppIcons::pixmap(AppIcon::warning, glyph, AppColors::danger(), devicePixelRatioF()));
    }
};

// Wraps lines because an error text from the server can be of any length.
QLabel* centredLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    QLabel* label = plainLabel(text, font, colour, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

GroupQrPage::GroupQrPage(const QString& conversationId, const QString& groupName, const QString& groupAvatarUrl,
                         QWidget* parent)
    : QrPage(QStringLiteral("群聊二维码"), true, QStringLiteral("vontu_group_qr_"), parent),
      _conversationId(conversationId),
      _name(groupName),
      _avatar(groupAvatarUrl) {
    setObjectName(QStringLiteral("GroupQrPage"));
    // The loading flag starts out true, so this first call puts up the spinner before the request
    // begins.
    rebuild();
    fireAndForget(generateQr(QPointer<GroupQrPage>(this), conversationId), QStringLiteral("GroupQrPage.generateQr"));
}

// Exactly one of the two fields is set in the result. For example, success true with an id in data
// gives the id, while success false with the message "x" gives the error "x".
GroupQrPage::Outcome GroupQrPage::outcomeOf(const QVariantMap& answer) {
    const QVariant success = answer.value(QStringLiteral("success"));
    const QVariant data = answer.value(QStringLiteral("data"));
    // The type is checked as well as the value, because QVariant would also convert a number such
    // as 1 or a non-empty string to true. A success with missing or null data falls through to the
    // message below.
    if (success.typeId() == QMetaType::Bool && success.toBool() && data.isValid() && !data.isNull()) {
        // A successful answer without an id would give a code that leads nowhere.
        const QString id = stringOrEmpty(data.toMap().value(QStringLiteral("encryptedGroupId")));
        if (!id.isEmpty()) return {id, std::nullopt};
        return {std::nullopt, kGenerateFailed};
    }
    const QString message = stringOrEmpty(answer.value(QStringLiteral("message")));
    return {std::nullopt, message.isEmpty() ? kGenerateFailed : message};
}

// Static, with both arguments taken by value, so that the coroutine keeps its own copies and does
// not depend on the page being alive while it is suspended.
QCoro::Task<> GroupQrPage::generateQr(QPointer<GroupQrPage> self, QString conversationId) {
    QCoro::Task<QVariantMap> request = InviteApi::instance().generateGroupQr(conversationId);
    const QVariantMap answer = co_await std::move(request);
    // The page may have been destroyed during the wait; from here on its members can be touched
    // only if the pointer still holds.
    if (!self) co_return;
    const Outcome outcome = outcomeOf(answer);
    self->_encryptedGroupId = outcome.encryptedGroupId;
    self->_error = outcome.error;
    // All three members must be set before rebuild, which reads them to pick the view. The signal
    // comes last so that listeners find the new content in place.
    self->_loading = false;
    self->rebuild();
    emit self->loaded();
}

void GroupQrPage::rebuild() {
    if (_loading) {
        showSpinner();
    } else if (_error) {
        showContent(buildError());
    } else {
        // buildCard fills this in, since showCard needs the code's view separately from the card
        // around it.
        QrCodeView* code = nullptr;
        QWidget* card = buildCard(&code);
        CardLayout layout;
        layout.pillButton = true;
        layout.buttonWidth = px(scaledWidth(kGroupQrSide));
        layout.sideMargin = px(scaledWidth(kCardMargin));
        showCard(card, code, layout);
    }
}

// The caller must pass a valid pointer, as it is written to without a check. The code is drawn
// from the stored id, so this may run only after a successful answer.
QWidget* GroupQrPage::buildCard(QrCodeView** code) {
    auto* card = new CardFace(scaledRadius(kCardRadius), true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::xl()));
    column->setSpacing(px(AppSpacing::lg()));
    auto* row = new QHBoxLayout;
    row->setSpacing(px(AppSpacing::md()));
    row->addWidget(new AppAvatar(_name, _avatar, scaledWidth(kGroupQrAvatar), -1, card));
    auto* name = new ElidedText(_name, AppTextStyles::semibold17().font, AppColors::textPrimary(), 2, card);
    name->setObjectName(QStringLiteral("groupName"));
    // The stretch of 1 gives the name all the width that the avatar leaves.
    row->addWidget(name, 1, Qt::AlignVCenter);
    column->addLayout(row);
    *code = new QrCodeView(QrTexts::groupInviteText(_encryptedGroupId.value_or(QString())), scaledWidth(kGroupQrSide), card);
    (*code)->setColors(AppColors::black(), AppColors::primary());
    column->addWidget(new QrField(*code, QrField::Frame::rounded, card), 0, Qt::AlignHCenter);
    column->addWidget(centredLabel(QStringLiteral("扫一扫上面的二维码，加入群聊"), AppTextStyles::regular15().font,
                                   AppColors::textPrimary(), card));
    column->addWidget(centredLabel(QStringLiteral("该二维码7天内有效"), AppTextStyles::regular13().font,
                                   AppColors::textSecondary(), card));
    return card;
}

QWidget* GroupQrPage::buildError() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("groupQrError"));
    auto* column = new QVBoxLayout(view);
    // With stretches of 1 above and 2 below, the message sits above the middle: 300 spare pixels
    // split into 100 over it and 200 under it.
    column->addStretch(1);
    // Created without a parent; the layout hands it to the view, which then owns it.
    column->addWidget(new WarningMark, 0, Qt::AlignHCenter);
    column->addSpacing(px(AppSpacing::lg()));
    auto* text = centredLabel(_error.value_or(kGenerateFailed), AppTextStyles::regular15().font, AppColors::danger(), view);
    text->setObjectName(QStringLiteral("errorText"));
    column->addWidget(text);
    column->addStretch(2);
    return view;
}

}  // namespace vontu
