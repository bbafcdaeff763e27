#pragma once

#include "contacts/qr_page_parts.h"

#include <QVariantMap>

namespace vontu {

class QrCodeView;

// The signed-in user's own values as the QR pages show them, read from the user map the link
// keeps (the last "userInfo" answer).
struct OwnQrProfile {
    QString userId;       // "id", else "userId"
    QString displayName;  // "displayName"
    QString username;
    QString avatarUrl;
    int gender = 2;  // 0 male, 1 female, anything else not given
    QString bio;
    QString inviteCode;  // "myInviteCode", else the user id

    static OwnQrProfile from(const QVariantMap& user);
};

// "我的二维码": the user's card with the QR code of the own invitation text, and 保存到相册, which
// writes the card as a PNG picture. It follows the link's user map while it is shown; until the
// first map arrives a spinner stands in for the card.
class MyQrCodePage final : public QrPage {
    Q_OBJECT
public:
    explicit MyQrCodePage(bool openedInWideLayout, QWidget* parent = nullptr);

protected:
    void showUser(const QVariantMap& user) override;

private:
    QWidget* buildCard(const OwnQrProfile& profile, QrCodeView** code);
};

}  // namespace vontu
