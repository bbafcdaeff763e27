#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

namespace vontu {

// The invitation requests of the groups. Every request ends in a result map
// ({"success", "message", "data", ...}) and never throws.
class InviteApi final {
public:
    static InviteApi& instance();

    // POST /api/invite/generate-group-qr {"conversationId"}: the server's answer body as it came
    // ("data" holds "encryptedGroupId", the opaque id a group QR code carries). A refusal or a
    // transport failure is mapped like every API failure; an answer that is no JSON object reads
    // "未知错误: " and the reason.
    QCoro::Task<QVariantMap> generateGroupQr(QString conversationId);

private:
    InviteApi() = default;
};

}  // namespace vontu
