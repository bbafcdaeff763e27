/*
 * Turns the signed-in user's map into plain values and builds the card that shows them around a QR
 * code. Each map given to showUser becomes a fresh OwnQrProfile and a fresh card, and the card
 * goes with its code view to the base page through showCard. No card is edited in place, so a
 * changed user means a new card. Sizes are kept in design units and scaled while the card is
 * built.
 */
#include "contacts/my_qr_code_page.h"

#include "contacts/qr_code_view.h"
#include "contacts/qr_texts.h"
#include "net/api_helpers.h"
#include "platform/pixels.h"
#include "shell/app_navigator.h"
#include "shell/app_colors.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr double kMaxWideWidth = 480;  // design units
constexpr double kMyQrCodeAvatar = 104;        // design units
constexpr double kMyQrCodeQrSide = 400;        // design units

QString text(const QVariantMap& map, const char* key) {
    return stringOrEmpty(map.value(QString::fromLatin1(key)));
}

}  // namespace

OwnQrProfile OwnQrProfile::from(const QVariantMap& user) {
    OwnQrProfile p;
    p.userId = text(user, "id");
    // "userId" is read only when "id" gives an empty text, so "id" wins when a map has both.
    if (p.userId.isEmpty()) p.userId = text(user, "userId");
    p.displayName = text(user, "displayName");
    p.username = text(user, "username");
    p.avatarUrl = text(user, "avatarUrl");
    const QVariant gender = user.value(QStringLiteral("gender"));
    // A missing or null gender becomes 2, the same as the struct's default; reading it as 0 would
    // show the user as male.
    p.gender = gender.isValid() && !gender.isNull() ? static_cast<int>(asInt(gender, 2)) : 2;
    p.bio = text(user, "bio");
    p.inviteCode = text(user, "myInviteCode");
    // Needs userId settled above: with "id" = "u7" and no "myInviteCode" the invite code becomes
    // "u7".
    if (p.inviteCode.isEmpty()) p.inviteCode = p.userId;
    return p;
}

MyQrCodePage::MyQrCodePage(bool openedInWideLayout, QWidget* parent)
    : QrPage(QStringLiteral("我的二维码"), !openedInWideLayout, QStringLiteral("vontu_my_qr_"), parent) {
    setObjectName(QStringLiteral("MyQrCodePage"));
    // Virtual calls made from here on reach the showUser override below; during the base
    // constructor they would not.
    followCurrentUser();
}

void MyQrCodePage::showUser(const QVariantMap& user) {
    QrCodeView* code = nullptr;
    QWidget* card = buildCard(OwnQrProfile::from(user), &code);
    CardLayout layout;
    // Only a wide layout gets a width limit; otherwise the default of CardLayout stays.
    if (isWideLayout(this)) layout.maxWidth = px(scaledWidth(kMaxWideWidth));
    showCard(card, code, layout);
}

// The card is created without a parent and the caller passes it on. *code is written without a
// check, so code must not be null, and it points into this card and lives no longer than the card
// does.
QWidget* MyQrCodePage::buildCard(const OwnQrProfile& profile, QrCodeView** code) {
    auto* card = new CardFace(AppRadius::lg());
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::xl()), px(AppSpacing::xl()));
    column->setSpacing(px(AppSpacing::lg()));

    auto* row = new QHBoxLayout;
    row->setSpacing(px(AppSpacing::md()));
    row->addWidget(new RingAvatar(profile.displayName, profile.avatarUrl, scaledWidth(kMyQrCodeAvatar), card));
    auto* names = new QVBoxLayout;
    names->setSpacing(px(AppSpacing::xs()));
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(px(AppSpacing::sm()));
    auto* name = new ElidedText(profile.displayName, AppTextStyles::semibold17().font, AppColors::textPrimary(), 1, card);
    nameRow->addWidget(name);
    nameRow->addWidget(new GenderBadge(profile.gender, card));
    nameRow->addStretch(1);
    // This stretch and the equal one after the account label centre the two lines vertically
    // beside the avatar.
    names->addStretch(1);
    names->addLayout(nameRow);
    auto* account = new QLabel(QStringLiteral("账号: ") + profile.username, card);
    // A QLabel otherwise guesses the format, and a username that looks like markup would be
    // rendered instead of shown as typed.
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

    *code = new QrCodeView(QrTexts::ownCardText(profile.userId), scaledWidth(kMyQrCodeQrSide), card);
    (*code)->setColors(AppColors::darkGrey(), AppColors::primary());
    column->addWidget(new QrField(*code, QrField::Frame::blueBorder, card), 0, Qt::AlignHCenter);

    auto* hint = new QLabel(QStringLiteral("扫一扫上面的二维码，添加我为好友"), card);
    hint->setAlignment(Qt::AlignCenter);
    hint->setFont(AppTextStyles::regular14().font);
    hint->setAccessibleName(hint->text());
    QPalette hintPalette = hint->palette();
    hintPalette.setColor(QPalette::WindowText, AppColors::textSecondary());
    hint->setPalette(hintPalette);
    column->addWidget(hint);

    // Without a bio nothing is added, so the card ends with the hint and no extra spacing.
    if (!profile.bio.isEmpty()) {
        // A copy of the style's font, so the italic stays with this one text.
        QFont italic = AppTextStyles::regular14().font;
        italic.setItalic(true);
        auto* bio = new ElidedText(profile.bio, italic, AppColors::textTertiary(), 2, card);
        bio->setObjectName(QStringLiteral("bio"));
        bio->setAlignment(Qt::AlignHCenter);
        column->addWidget(bio);
    }
    return card;
}

}  // namespace vontu
