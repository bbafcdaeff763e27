#include "contacts/my_qr_code_page.h"

#include "contacts/qr_code_view.h"
#include "contacts/qr_page_parts.h"
#include "contacts/qr_texts.h"
#include "messaging/ws_service.h"
#include "net/api_helpers.h"
#include "platform/async.h"
#include "shell/activity_indicator.h"
#include "shell/app_navigator.h"
#include "shell/app_colors.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr double kMaxWideWidth = 480;  // design units
constexpr double kAvatar = 104;        // design units
constexpr double kQrSide = 400;        // design units

int px(double v) {
    return static_cast<int>(std::lround(v));
}

QString text(const QVariantMap& map, const char* key) {
    return stringOrEmpty(map.value(QString::fromLatin1(key)));
}

}  // namespace

OwnQrProfile OwnQrProfile::from(const QVariantMap& user) {
    OwnQrProfile p;
    p.userId = text(user, "id");
    if (p.userId.isEmpty()) p.userId = text(user, "userId");
    p.displayName = text(user, "displayName");
    p.username = text(user, "username");
    p.avatarUrl = text(user, "avatarUrl");
    const QVariant gender = user.value(QStringLiteral("gender"));
    p.gender = gender.isValid() && !gender.isNull() ? static_cast<int>(asInt(gender, 2)) : 2;
    p.bio = text(user, "bio");
    p.inviteCode = text(user, "myInviteCode");
    if (p.inviteCode.isEmpty()) p.inviteCode = p.userId;
    return p;
}

MyQrCodePage::MyQrCodePage(bool openedInWideLayout, QWidget* parent)
    : QWidget(parent), _wide(openedInWideLayout), _body(new QVBoxLayout), _saver(new QrCardSaver(this, QStringLiteral("vontu_my_qr_"))) {
    setObjectName(QStringLiteral("MyQrCodePage"));
    setAccessibleName(QStringLiteral("我的二维码"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new QrPageHeader(QStringLiteral("我的二维码"), !_wide, this));
    column->addLayout(_body, 1);

    connect(_saver, &QrCardSaver::savingChanged, this, [this](bool saving) {
        if (_save) _save->setSaving(saving);
    });
    auto& holder = WsService::instance().currentUserNotifier();
    holder.listen(this, [this](const std::optional<QVariantMap>& user) { rebuild(user.value_or(QVariantMap())); });
    rebuild(holder.value().value_or(QVariantMap()));
}

void MyQrCodePage::rebuild(const QVariantMap& user) {
    if (_content && user == _shown) return;
    _shown = user;
    if (_content) {
        _body->removeWidget(_content);
        _content->deleteLater();
    }
    _card = nullptr;
    _qr = nullptr;
    _save = nullptr;
    _saver->setBoundary(nullptr);
    if (user.isEmpty()) {
        _content = centredSpinner(this);
        _body->addWidget(_content);
        return;
    }
    const OwnQrProfile profile = OwnQrProfile::from(user);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::xl()));
    column->setSpacing(px(AppSpacing::xl()));
    auto* boundary = new CardBoundary(buildCard(profile), inner);
    _saver->setBoundary(boundary);
    _save = new QrSaveButton(false, inner);
    _save->setSaving(_saver->isSaving());
    connect(_save, &QPushButton::clicked, this, [this] { fireAndForget(_saver->save(), QStringLiteral("MyQrCodePage.save")); });
    auto* holder = new QWidget(inner);
    auto* holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    holderColumn->setSpacing(px(AppSpacing::xl()));
    holderColumn->addWidget(boundary);
    holderColumn->addWidget(_save);
    if (isWideLayout(this)) holder->setMaximumWidth(px(scaledWidth(kMaxWideWidth)));
    column->addWidget(holder, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(inner);
    scroll->viewport()->setAutoFillBackground(false);
    _content = scroll;
    _body->addWidget(_content);
}

QWidget* MyQrCodePage::buildCard(const OwnQrProfile& profile) {
    auto* card = new CardFace(AppRadius::lg());
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::xl()));
    column->setSpacing(px(AppSpacing::lg()));

    auto* row = new QHBoxLayout;
    row->setSpacing(px(AppSpacing::md()));
    row->addWidget(new RingAvatar(profile.displayName, profile.avatarUrl, scaledWidth(kAvatar), card));
    auto* names = new QVBoxLayout;
    names->setSpacing(px(AppSpacing::xs()));
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(px(AppSpacing::sm()));
    auto* name = new ElidedText(profile.displayName, AppTextStyles::semibold17().font, AppColors::textPrimary(), 1, card);
    nameRow->addWidget(name);
    nameRow->addWidget(new GenderBadge(profile.gender, card));
    nameRow->addStretch(1);
    names->addStretch(1);
    names->addLayout(nameRow);
    auto* account = new QLabel(QStringLiteral("账号: ") + profile.username, card);
    account->setTextFormat(Qt::PlainText);
    account->setFont(AppTextStyles::regular14().font);
    account->setAccessibleName(account->text());
    QPalette accountPalette = account->palette();
    accountPalette.setColor(QPalette::WindowText, AppColors::textSecondary());
    account->setPalette(accountPalette);
    names->addWidget(account);
    names->addStretch(1);
    row->addLayout(names, 1);
    column->addLayout(row);

    _qr = new QrCodeView(QrTexts::ownCardText(profile.userId), scaledWidth(kQrSide), card);
    _qr->setColors(AppColors::darkGrey(), AppColors::primary());
    column->addWidget(new QrField(_qr, QrField::Frame::blueBorder, card), 0, Qt::AlignHCenter);

    auto* hint = new QLabel(QStringLiteral("扫一扫上面的二维码，添加我为好友"), card);
    hint->setAlignment(Qt::AlignCenter);
    hint->setFont(AppTextStyles::regular14().font);
    hint->setAccessibleName(hint->text());
    QPalette hintPalette = hint->palette();
    hintPalette.setColor(QPalette::WindowText, AppColors::textSecondary());
    hint->setPalette(hintPalette);
    column->addWidget(hint);

    if (!profile.bio.isEmpty()) {
        QFont italic = AppTextStyles::regular14().font;
        italic.setItalic(true);
        auto* bio = new ElidedText(profile.bio, italic, AppColors::textTertiary(), 2, card);
        bio->setObjectName(QStringLiteral("bio"));
        bio->setAlignment(Qt::AlignHCenter);
        column->addWidget(bio);
    }
    _card = card;
    return card;
}

}  // namespace vontu
