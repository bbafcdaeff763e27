// The group invitation request against the test server: the answer as it came, and every
// failure as a result map.

#include "groups/invite_api.h"
#include "net/net_fixture.h"
#include "support/session_token.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

class InviteApiTest : public test::NetTest {
protected:
    void signIn(const char* user, const char* password) {
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(test::sessionToken(server, user, password));
    }
    test::DevServerFixture server;
};

// A member's answer is handed on unchanged; the request carries only {"conversationId"}.
TEST_F(InviteApiTest, MemberAnswerIsHandedOn) {
    signIn("alice", "alice-pass-1");
    const QVariantMap answer = runTask(InviteApi::instance().generateGroupQr("g_20001"));
    EXPECT_EQ(answer.value("success"), QVariant(true));
    EXPECT_FALSE(answer.value("data").toMap().value("encryptedGroupId").toString().isEmpty());
    EXPECT_EQ(answer.value("message").toString(), QStringLiteral("ok"));
    const QJsonArray sent = requestsTo(server, "/api/invite/generate-group-qr");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.at(0).toObject().value("method").toString(), QStringLiteral("POST"));
    EXPECT_EQ(sent.at(0).toObject().value("bodySize").toInt(),
              QJsonDocument(QJsonObject{{"conversationId", "g_20001"}}).toJson(QJsonDocument::Compact).size());
}

// Refusals, answers that are no object and transport failures all end in {"success": false, ...}.
TEST_F(InviteApiTest, FailuresAreResultMaps) {
    signIn("carol", "carol-pass-3");
    struct Case {
        QJsonObject fault;
        QString message;
    } cases[] = {
        {{}, QStringLiteral("你不是该群成员")},
        {{{"status", 500}, {"body", "{}"}}, QStringLiteral("服务器错误 500")},
        {{{"status", 200}, {"body", "\"text\""}}, QStringLiteral("未知错误: the answer is not a JSON object")},
        {{{"drop", true}}, QString()},
    };
    for (const Case& c : cases) {
        if (!c.fault.isEmpty()) {
            QJsonObject fault = c.fault;
            fault.insert("path", "/api/invite/generate-group-qr");
            fault.insert("times", 1);
            server.addFault(fault);
        }
        const QVariantMap answer = runTask(InviteApi::instance().generateGroupQr("g_20001"));
        EXPECT_EQ(answer.value("success"), QVariant(false));
        if (!c.message.isEmpty()) {
            EXPECT_EQ(answer.value("message").toString(), c.message);
        } else {
            EXPECT_FALSE(answer.value("message").toString().isEmpty());
        }
    }
}

}  // namespace
}  // namespace vontu
