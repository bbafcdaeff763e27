/*
 * Uploads a voice object to a local test server and checks what AsrService makes of the server's
 * answers for it. SetUp points the shared ApiClient at that server and signs alice in before
 * storing the object. The test then alternates between scripting an answer for that address and
 * running transcribe to its end.
 */
#include "media/asr_service.h"

#include "net/api_client.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/session_token.h"
#include "support/temp_home.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

class AsrServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ApiClient is one instance for the whole process, so address and token are cleared on
        // both sides of a test.
        ApiClient::instance().resetForTests();
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(test::sessionToken(server, "alice", "alice-pass-1"));
        voice = test::putObject(server, "voice/10002/a.m4a", QByteArray(2000, 'a'), "audio/mp4");
    }
    void TearDown() override { ApiClient::instance().resetForTests(); }
    // Ties the scripted answer to the stored voice's address. A failed ASSERT leaves only this
    // helper, and the calling test runs on.
    void script(QJsonObject s) {
        s.insert("url", voice);
        ASSERT_EQ(test::httpRequest("POST", server.url("/__test/asr"), QJsonDocument(s).toJson()).status, 200);
    }

    test::TempHome home;
    test::DevServerFixture server;
    QString voice;
};

// The recogniser's text comes back as it is, an empty one as empty text; every kind of failure
// is none.
TEST_F(AsrServiceTest, TextOrNone) {
    EXPECT_EQ(runTask(AsrService::instance().transcribe(voice)), std::optional<QString>("你好，这是一条语音消息"));
    script({{"text", "明天见"}});
    EXPECT_EQ(runTask(AsrService::instance().transcribe(voice)), std::optional<QString>("明天见"));
    script({{"text", ""}});
    // The expected value is an optional holding "", which differs from nullopt: silence must not
    // look like a failure.
    EXPECT_EQ(runTask(AsrService::instance().transcribe(voice)), std::optional<QString>(""));

    const QJsonObject failures[] = {{{"success", false}, {"message", "识别服务繁忙"}}, {{"status", 500}}};
    for (const QJsonObject& f : failures) {
        script(f);
        EXPECT_FALSE(runTask(AsrService::instance().transcribe(voice)).has_value());
    }
    // Addresses outside the server's storage are refused by it.
    EXPECT_FALSE(runTask(AsrService::instance().transcribe("https://elsewhere.example/a.m4a")).has_value());
    // Replies of another shape are failures too.
    server.addFault({{"path", "/api/asr/transcribe"}, {"status", 200}, {"body", QJsonObject{{"success", true}, {"data", "text"}}}, {"times", 1}});
    EXPECT_FALSE(runTask(AsrService::instance().transcribe(voice)).has_value());
}

}  // namespace
}  // namespace vontu
