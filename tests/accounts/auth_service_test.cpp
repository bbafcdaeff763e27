#include "accounts/auth_service.h"
#include "accounts/secure_storage.h"
#include "net/api_client.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

class AuthServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        ApiClient::instance().resetForTests();
    }
    void TearDown() override {
        ApiClient::instance().resetForTests();
        SecretStore::setInstance(nullptr);
    }
    test::TempHome home;
};

// A stored token comes back as it is; none anywhere gives none.
TEST_F(AuthServiceTest, StoredOrNone) {
    AuthService auth(ApiClient::instance());
    EXPECT_FALSE(test::runTask(auth.getToken()).has_value());
    test::runTask(SecureStorage::instance().writeToken("t-1"));
    EXPECT_EQ(test::runTask(auth.getToken()).value_or(""), "t-1");
    EXPECT_FALSE(ApiClient::instance().token().has_value());
}

// A token left in the plain preference "token" moves into the credential store and the API
// client, and its plain copy is removed.
TEST_F(AuthServiceTest, LegacyTokenMoves) {
    test::runTask(Preferences::instance().setString("token", "legacy-1"));
    AuthService auth(ApiClient::instance());
    EXPECT_EQ(test::runTask(auth.getToken()).value_or(""), "legacy-1");
    EXPECT_EQ(test::runTask(SecureStorage::instance().readToken()).value_or(""), "legacy-1");
    EXPECT_EQ(ApiClient::instance().token().value_or(""), "legacy-1");
    EXPECT_FALSE(Preferences::instance().containsKey("token"));
}

}  // namespace
}  // namespace vontu
