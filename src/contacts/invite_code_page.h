#pragma once

#include <QVariantMap>
#include <QWidget>

class QVBoxLayout;

namespace vontu {

class QrCardSaver;
class QrCodeView;
class QrSaveButton;

// "邀请码": the user's invite code on a card with the QR code of the program's download address
// (the current server node's base address, else the invitation web base), both copyable, and
// 保存到相册 for the card. It follows the link's user map while it is shown.
class InviteCodePage final : public QWidget {
    Q_OBJECT
public:
    explicit InviteCodePage(QWidget* parent = nullptr);

    static QString downloadAddress();

    QWidget* card() const { return _card; }
    QrCodeView* qrCode() const { return _qr; }
    QrSaveButton* saveButton() const { return _save; }
    QrCardSaver* saver() const { return _saver; }

private:
    void rebuild(const QVariantMap& user);
    QWidget* buildCard(const QString& inviteCode, const QString& address);
    QWidget* buildDownloadRow(const QString& address);

    QVBoxLayout* _body;
    QWidget* _content = nullptr;
    QWidget* _card = nullptr;
    QrCodeView* _qr = nullptr;
    QrSaveButton* _save = nullptr;
    QrCardSaver* _saver;
    QVariantMap _shown;
};

}  // namespace vontu
