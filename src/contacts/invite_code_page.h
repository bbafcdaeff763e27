#pragma once

#include "contacts/qr_page_parts.h"

#include <QVariantMap>

namespace vontu {

class QrCodeView;

// "邀请码": the user's invite code on a card with the QR code of the program's download address
// (the current server node's base address, else the invitation web base), both copyable, and
// 保存到相册 for the card. It follows the link's user map while it is shown.
class InviteCodePage final : public QrPage {
    Q_OBJECT
public:
    explicit InviteCodePage(QWidget* parent = nullptr);

    static QString downloadAddress();

protected:
    void showUser(const QVariantMap& user) override;

private:
    QWidget* buildCard(const QString& inviteCode, const QString& address, QrCodeView** code);
    QWidget* buildDownloadRow(const QString& address);
};

}  // namespace vontu
