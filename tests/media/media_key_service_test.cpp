#include "accounts/secure_storage.h"
#include "diagnostics/app_event_log.h"
#include "media/media_blob_codec.h"
#include "media/media_key_service.h"
#include "net/api_client.h"
#include "platform/secret_store.h"
#include "support/dev_server_fixture.h"
#include "support/manual_clock.h"
#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/session_token.h"
#include "support/temp_home.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>

namespace vontu {
namespace {

using test::runTask;

const QByteArray kKey1(32, '\x01');
const QByteArray kKey2(32, '\x02');

QVariantMap entry(const QString& id, const QByteArray& key) {
    return {{"keyId", id}, {"keyB64", QString::fromLatin1(key.toBase64())}};
}

bool logged(const QString& prefix) {
    const auto& log = AppEventLog::instance().entries();
    return std::any_of(log.begin(), log.end(), [&](const AppEventEntry& e) { return e.text.startsWith(prefix); });
}

class MediaKeyServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        MediaKeyService::instance().resetForTests();
        AppEventLog::instance().resetForTests();
        ApiClient::instance().resetForTests();
    }
    void TearDown() override {
        MediaKeyService::instance().resetForTests();
        ApiClient::instance().resetForTests();
        SecretStore::setInstance(nullptr);
    }
    test::TempHome home;
};

// Pushed keys replace the held ones, are stored, and a later process loads them back.
TEST_F(MediaKeyServiceTest, PushStoreLoad) {
    auto& keys = MediaKeyService::instance();
    runTask(keys.acceptPush({{"currentKeyId", "k2"}, {"keys", QVariantList{entry("k1", kKey1), entry("k2", kKey2)}}}));
    EXPECT_EQ(keys.currentKeyId(), "k2");
    EXPECT_EQ(keys.keys().size(), 2);
    EXPECT_EQ(keys.algorithm(), "AES-256-GCM");
    EXPECT_TRUE(logged("[MediaKeyService] accepted push, current=k2, total=2"));

    keys.resetForTests();
    runTask(keys.loadFromStorage());
    EXPECT_EQ(keys.currentKeyId(), "k2");
    EXPECT_EQ(keys.key("k1"), kKey1);
    EXPECT_EQ(keys.key("k2"), kKey2);
    EXPECT_TRUE(logged("[MediaKeyService] loaded 2 keys from storage"));
}

// A push without its two fields changes nothing; an unreadable store is logged, not thrown.
TEST_F(MediaKeyServiceTest, IncompletePushAndBrokenStore) {
    auto& keys = MediaKeyService::instance();
    runTask(keys.acceptPush({{"keys", QVariantList{}}}));
    runTask(keys.acceptPush({{"currentKeyId", "k"}}));
    EXPECT_TRUE(keys.currentKeyId().isEmpty());
    EXPECT_FALSE(runTask(SecureStorage::instance().readMediaKeys()).has_value());

    runTask(SecureStorage::instance().writeMediaKeys("{not json"));
    runTask(keys.loadFromStorage());
    EXPECT_TRUE(logged("[MediaKeyService] loadFromStorage error: "));
    EXPECT_TRUE(keys.keys().isEmpty());
}

// A push with one bad entry anywhere leaves the held set, the current id and the stored entry
// exactly as they were: a half-applied set would lose keys that old media still need.
TEST_F(MediaKeyServiceTest, MalformedPushChangesNothing) {
    auto& keys = MediaKeyService::instance();
    runTask(keys.acceptPush({{"currentKeyId", "k1"}, {"keys", QVariantList{entry("k1", kKey1), entry("k2", kKey2)}}}));
    const auto storedBefore = runTask(SecureStorage::instance().readMediaKeys());
    const std::vector<std::pair<const char*, QVariantMap>> cases = {
        {"current id a number", {{"currentKeyId", 7}, {"keys", QVariantList{entry("k3", kKey1)}}}},
        {"keys a map", {{"currentKeyId", "k3"}, {"keys", QVariantMap{{"k3", "AAAA"}}}}},
        {"entry a text", {{"currentKeyId", "k3"}, {"keys", QVariantList{entry("k3", kKey1), "k4"}}}},
        {"key id a number", {{"currentKeyId", "k3"}, {"keys", QVariantList{QVariantMap{{"keyId", 3}, {"keyB64", "AAAA"}}}}}},
        {"bad base64 last", {{"currentKeyId", "k3"}, {"keys", QVariantList{entry("k3", kKey1), QVariantMap{{"keyId", "k4"}, {"keyB64", "%%%"}}}}}},
    };
    for (const auto& [name, push] : cases) {
        SCOPED_TRACE(name);
        AppEventLog::instance().resetForTests();
        runTask(keys.acceptPush(push));
        EXPECT_TRUE(logged("[MediaKeyService] acceptPush error: "));
        EXPECT_EQ(keys.currentKeyId(), "k1");
        EXPECT_EQ(keys.keys().size(), 2);
        EXPECT_EQ(keys.key("k2"), kKey2);
        EXPECT_EQ(runTask(SecureStorage::instance().readMediaKeys()), storedBefore);
    }
}

// Loading adds to what is held: a push that arrived while the store was read is kept.
TEST_F(MediaKeyServiceTest, LoadAddsWithoutEmptying) {
    auto& keys = MediaKeyService::instance();
    runTask(keys.acceptPush({{"currentKeyId", "k1"}, {"keys", QVariantList{entry("k1", kKey1)}}}));
    keys.resetForTests();
    runTask(keys.acceptPush({{"currentKeyId", "k2"}, {"keys", QVariantList{entry("k2", kKey2)}}}));
    runTask(SecureStorage::instance().writeMediaKeys(
        QStringLiteral(R"({"currentKeyId":"k1","alg":"AES-256-GCM","keys":{"k1":"%1"}})").arg(QString::fromLatin1(kKey1.toBase64()))));
    runTask(keys.loadFromStorage());
    EXPECT_EQ(keys.key("k1"), kKey1);
    EXPECT_EQ(keys.key("k2"), kKey2);
}

// The key service against the test server, on the fake clock.
class MediaKeyFallbackTest : public MediaKeyServiceTest {
protected:
    void SetUp() override {
        MediaKeyServiceTest::SetUp();
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(test::sessionToken(server, "alice", "alice-pass-1"));
        test::httpRequest("POST", server.url("/__test/reset"));
    }
    int keyRequests() {
        int n = 0;
        for (const auto& r : server.recordedRequests())
            if (r.toObject().value("path").toString() == "/api/media/keys/current") ++n;
        return n;
    }
    QJsonObject serverSet() { return test::httpGet(server.url("/__test/media-keys/set")).json().value("data").toObject(); }

    // Starts getCurrentKey without waiting for it.
    struct Pending {
        bool done = false;
        std::optional<MediaKey> key;
    };
    std::shared_ptr<Pending> startGetCurrentKey() {
        auto pending = std::make_shared<Pending>();
        fireAndForget(
            [](std::shared_ptr<Pending> p) -> QCoro::Task<> {
                p->key = co_await MediaKeyService::instance().getCurrentKey();
                p->done = true;
            }(pending),
            "getCurrentKey");
        return pending;
    }

    test::ScopedManualClock clock;
    test::DevServerFixture server;
};

// A caller waiting for the current key is answered by the push, without asking the server.
TEST_F(MediaKeyFallbackTest, WaitingCallEndsOnPush) {
    const auto pending = startGetCurrentKey();
    EXPECT_FALSE(pending->done);
    runTask(MediaKeyService::instance().acceptPush(serverSet().toVariantMap()));
    ASSERT_TRUE(pending->done);
    ASSERT_TRUE(pending->key.has_value());
    EXPECT_EQ(pending->key->keyId, serverSet().value("currentKeyId").toString());
    EXPECT_EQ(pending->key->bytes.size(), 32);
    EXPECT_EQ(keyRequests(), 0);
}

// No push within 5 s: exactly one request to the server, whose set is then held.
TEST_F(MediaKeyFallbackTest, FiveSecondsThenOneFallback) {
    const auto pending = startGetCurrentKey();
    clock.clock.advance(MediaKeyService::kReadyWaitMs - 1);
    EXPECT_FALSE(pending->done);
    EXPECT_EQ(keyRequests(), 0);
    clock.clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return pending->done; }));
    ASSERT_TRUE(pending->key.has_value());
    EXPECT_EQ(pending->key->keyId, serverSet().value("currentKeyId").toString());
    EXPECT_EQ(keyRequests(), 1);
    EXPECT_EQ(MediaKeyService::instance().currentKeyId(), pending->key->keyId);
}

// A push naming a current key it does not carry answers the waiting call with none and no
// request, and later calls end at once with none too.
TEST_F(MediaKeyFallbackTest, PushWithoutItsCurrentKey) {
    const auto pending = startGetCurrentKey();
    runTask(MediaKeyService::instance().acceptPush({{"currentKeyId", "gone"}, {"keys", QVariantList{entry("k1", kKey1)}}}));
    ASSERT_TRUE(pending->done);
    EXPECT_FALSE(pending->key.has_value());
    EXPECT_FALSE(runTask(MediaKeyService::instance().getCurrentKey()).has_value());
    EXPECT_EQ(keyRequests(), 0);
}

// An answer with "success" false gives none and keeps the held set; so does a transport failure.
TEST_F(MediaKeyFallbackTest, RefusedFallbackKeepsTheSet) {
    auto& keys = MediaKeyService::instance();
    runTask(keys.acceptPush({{"currentKeyId", "k1"}, {"keys", QVariantList{entry("k1", kKey1)}}}));
    server.addFault({{"path", "/api/media/keys/current"},
                     {"status", 200},
                     {"body", QJsonObject{{"success", false}, {"message", "no"}}},
                     {"times", 1}});
    EXPECT_FALSE(runTask(keys.fetchCurrentKeys()).has_value());
    server.addFault({{"path", "/api/media/keys/current"}, {"status", 503}, {"times", 3}});
    EXPECT_FALSE(runTask(keys.keyFor("unknown")).has_value());
    EXPECT_TRUE(logged("[MediaKeyService] HTTP fallback failed: "));
    EXPECT_EQ(keys.currentKeyId(), "k1");
    EXPECT_EQ(keys.key("k1"), kKey1);
    EXPECT_EQ(keys.keys().size(), 1);
}

// A key dropped from the pushed set: the next decryption asks the server once, which no longer
// has it either, and fails naming the key.
TEST_F(MediaKeyFallbackTest, DroppedKeyAsksTheServerOnce) {
    auto& keys = MediaKeyService::instance();
    runTask(keys.acceptPush(serverSet().toVariantMap()));
    const QString oldKey = keys.currentKeyId();
    const auto sealed = test::httpRequest("POST", server.url("/__test/media/encrypt"),
                                          QJsonDocument(QJsonObject{{"objectKey", "m/old.bin"}, {"mediaId", "m-old"}, {"size", 100}}).toJson());
    ASSERT_EQ(sealed.status, 200);
    const QByteArray blob = test::httpGet(sealed.json().value("data").toObject().value("url").toString()).body;
    EXPECT_EQ(runTask(MediaBlobCodec::instance().decrypt(blob, "m-old")).size(), 100);

    test::httpRequest("POST", server.url("/__test/media-keys/rotate"));
    const auto dropped = test::httpRequest("POST", server.url("/__test/media-keys/drop"),
                                           QJsonDocument(QJsonObject{{"keyId", oldKey}}).toJson());
    ASSERT_EQ(dropped.status, 200) << dropped.body.toStdString();
    // What the server pushes after the drop.
    runTask(keys.acceptPush(dropped.json().value("data").toObject().value("set").toObject().toVariantMap()));
    EXPECT_TRUE(keys.key(oldKey).isEmpty());
    EXPECT_EQ(keyRequests(), 0);
    try {
        runTask(MediaBlobCodec::instance().decrypt(blob, "m-old"));
        ADD_FAILURE() << "a dropped key still decrypted";
    } catch (const MediaBlobError& e) {
        EXPECT_EQ(QString::fromStdString(e.what()), "Unknown keyId: " + oldKey);
    }
    EXPECT_EQ(keyRequests(), 1);
}

// After a restart the stored set answers at once: no wait, no timer, no request.
TEST_F(MediaKeyFallbackTest, RestartAnswersFromTheStore) {
    auto& keys = MediaKeyService::instance();
    runTask(keys.acceptPush(serverSet().toVariantMap()));
    const QString current = keys.currentKeyId();
    keys.resetForTests();
    runTask(keys.loadFromStorage());
    const auto pending = startGetCurrentKey();
    ASSERT_TRUE(pending->done);
    ASSERT_TRUE(pending->key.has_value());
    EXPECT_EQ(pending->key->keyId, current);
    EXPECT_EQ(clock.clock.activeTimerCount(), 0);
    EXPECT_EQ(keyRequests(), 0);
}

}  // namespace
}  // namespace vontu
