// The version check against the test server: the client's own version goes with its "+" intact
// (a bare one would read as a blank), a newer release comes back as an update, and every failure
// is no answer at all rather than "no update".

#include "net/net_fixture.h"
#include "settings/app_update.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

class AppUpdateTest : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        ApiClient::instance().setBaseUrl(server.httpBase());
    }
    test::DevServerFixture server;
};

TEST_F(AppUpdateTest, CheckReadsTheReleaseAndFailsToNone) {
    const std::optional<AppUpdateInfo> current = runTask(checkForUpdate());
    ASSERT_TRUE(current.has_value());
    EXPECT_FALSE(current->hasUpdate);
    EXPECT_EQ(current->buildNumber, 103);

    const QJsonObject release{{"latestVersion", "1.1.0"}, {"buildNumber", 110}, {"forceUpdate", false}, {"releaseNotes", "修复"},
                              {"downloadUrl", "https://dl.example/v"}};
    ASSERT_EQ(test::httpRequest("POST", server.url("/__test/version"), QJsonDocument(release).toJson(), {{"Content-Type", "application/json"}}).status,
              200);
    const std::optional<AppUpdateInfo> offer = runTask(checkForUpdate());
    ASSERT_TRUE(offer.has_value());
    EXPECT_TRUE(offer->hasUpdate);
    EXPECT_FALSE(offer->forceUpdate);
    EXPECT_EQ(offer->latestVersion, QStringLiteral("1.1.0"));
    EXPECT_EQ(offer->releaseNotes, QStringLiteral("修复"));
    EXPECT_EQ(offer->downloadUrl, QStringLiteral("https://dl.example/v"));

    for (const char* body : {R"({"message":"x","code":"y"})", "[1]"}) {
        server.addFault({{"path", "/api/open/version/check"}, {"status", QString(body).startsWith('[') ? 200 : 500}, {"body", body}, {"times", 1}});
        EXPECT_FALSE(runTask(checkForUpdate()).has_value()) << body;
    }
    server.addFault({{"path", "/api/open/version/check"}, {"status", 200}, {"body", R"({"data":[]})"}, {"times", 1}});
    EXPECT_FALSE(runTask(checkForUpdate()).has_value());
}

}  // namespace
}  // namespace vontu
