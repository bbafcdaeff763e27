#pragma once

#include "contacts/qr_page_parts.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariantMap>
#include <QString>
#include <QWidget>

#include <optional>

namespace vontu {

class QrCodeView;

// "群聊二维码": asks the server for the group's invitation id when it opens and shows the group's
// card with the QR code of the invitation text (valid for 7 days, as the server decides), and
// 保存到相册; a failed request shows the error instead. Leaving and opening it again asks anew.
class GroupQrPage final : public QrPage {
    Q_OBJECT
public:
    GroupQrPage(const QString& conversationId, const QString& groupName, const QString& groupAvatarUrl,
                QWidget* parent = nullptr);

    bool isLoading() const { return _loading; }
    std::optional<QString> errorText() const { return _error; }
    std::optional<QString> encryptedGroupId() const { return _encryptedGroupId; }

    // What an answer of the invitation request shows: the id, or the error text.
    struct Outcome {
        std::optional<QString> encryptedGroupId;
        std::optional<QString> error;
    };
    static Outcome outcomeOf(const QVariantMap& answer);

signals:
    // The answer arrived and the page shows the card or the error.
    void loaded();

private:
    static QCoro::Task<> generateQr(QPointer<GroupQrPage> self, QString conversationId);
    void rebuild();
    QWidget* buildCard(QrCodeView** code);
    QWidget* buildError();

    QString _conversationId;
    QString _name;
    QString _avatar;
    bool _loading = true;
    std::optional<QString> _encryptedGroupId;
    std::optional<QString> _error;
};

}  // namespace vontu
