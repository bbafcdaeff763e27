#pragma once

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

class QVBoxLayout;

namespace vontu {

class QrCardSaver;
class QrCodeView;
class QrSaveButton;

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
class MyQrCodePage final : public QWidget {
    Q_OBJECT
public:
    explicit MyQrCodePage(bool openedInWideLayout, QWidget* parent = nullptr);

    QWidget* card() const { return _card; }
    QrCodeView* qrCode() const { return _qr; }
    QrSaveButton* saveButton() const { return _save; }
    QrCardSaver* saver() const { return _saver; }

private:
    void rebuild(const QVariantMap& user);
    QWidget* buildCard(const OwnQrProfile& profile);

    bool _wide;
    QVBoxLayout* _body;
    QWidget* _content = nullptr;
    QWidget* _card = nullptr;
    QrCodeView* _qr = nullptr;
    QrSaveButton* _save = nullptr;
    QrCardSaver* _saver;
    QVariantMap _shown;
};

}  // namespace vontu
