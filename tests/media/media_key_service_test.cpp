#include "accounts/secure_storage.h"
#include "diagnostics/app_event_log.h"
#include "media/media_key_service.h"
#include "platform/secret_store.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vontu {
namespace {

class MediaKeyServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        MediaKeyService::instance().resetForTests();
        AppEventLog::instance().resetForTests();
    }
    void TearDown() override {
        MediaKeyService::instance().resetForTests();
        SecretStore::setInstance(nullptr);
    }
    test::TempHome home;
};

const QByteArray kKey1(32, '\x01');
const QByteArray kKey2(32, '\x02');

// Pushed keys replace the held ones, are stored, and a later process loads them back.
TEST_F(MediaKeyServiceTest, PushStoreLoad) {
    auto& keys = MediaKeyService::instance();
    test::runTask(keys.acceptPush({{"currentKeyId", "k2"},
                                   {"keys", QVariantList{QVariantMap{{"keyId", "k1"}, {"keyB64", QString(kKey1.toBase64())}},
                                                         QVariantMap{{"keyId", "k2"}, {"keyB64", QString(kKey2.toBase64())}},
                                                         QVariantMap{{"keyId", "bad"}, {"keyB64", "%%%"}}}}}));
    EXPECT_EQ(keys.currentKeyId(), "k2");
    EXPECT_EQ(keys.keys().size(), 2);
    EXPECT_EQ(keys.algorithm(), "AES-256-GCM");

    keys.resetForTests();
    test::runTask(keys.loadFromStorage());
    EXPECT_EQ(keys.currentKeyId(), "k2");
    EXPECT_EQ(keys.key("k1"), kKey1);
    EXPECT_EQ(keys.key("k2"), kKey2);
    const auto& log = AppEventLog::instance().entries();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const AppEventEntry& e) { return e.text == "[MediaKeyService] loaded 2 keys from storage"; }));
}

// A push without its two fields changes nothing; an unreadable store is logged, not thrown.
TEST_F(MediaKeyServiceTest, IncompletePushAndBrokenStore) {
    auto& keys = MediaKeyService::instance();
    test::runTask(keys.acceptPush({{"keys", QVariantList{}}}));
    test::runTask(keys.acceptPush({{"currentKeyId", "k"}}));
    EXPECT_TRUE(keys.currentKeyId().isEmpty());
    EXPECT_FALSE(test::runTask(SecureStorage::instance().readMediaKeys()).has_value());

    test::runTask(SecureStorage::instance().writeMediaKeys("{not json"));
    test::runTask(keys.loadFromStorage());
    const auto& log = AppEventLog::instance().entries();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const AppEventEntry& e) {
        return e.text.startsWith("[MediaKeyService] loadFromStorage error: ");
    }));
    EXPECT_TRUE(keys.keys().isEmpty());
}

}  // namespace
}  // namespace vontu
