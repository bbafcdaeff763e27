#include "accounts/secure_storage.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <thread>

namespace vontu {
namespace {

using test::runTask;

class SecureStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto memory = std::make_unique<MemorySecretStore>();
        store = memory.get();
        SecretStore::setInstance(std::move(memory));
        SecureStorage::instance().resetForTests();
        Preferences::instance().setPrefix(QStringLiteral("vontu_main_"));
    }
    void TearDown() override { SecretStore::setInstance(nullptr); }

    test::TempHome home;
    MemorySecretStore* store = nullptr;
    SecureStorage& storage = SecureStorage::instance();
};

// Entries are qualified by the instance prefix, so instances never share credentials.
TEST_F(SecureStorageTest, EntriesCarryInstancePrefix) {
    runTask(storage.writeToken(QStringLiteral("t-1")));
    EXPECT_EQ(store->values().value(QStringLiteral("vontu_main_vontu_secure_token")), QStringLiteral("t-1"));
    EXPECT_EQ(runTask(storage.readToken()), QStringLiteral("t-1"));
}

// Logout removes token and user id but keeps the media keys.
TEST_F(SecureStorageTest, ClearSessionKeepsMediaKeys) {
    runTask(storage.writeToken(QStringLiteral("t")));
    runTask(storage.writeUserId(QStringLiteral("10001")));
    runTask(storage.writeMediaKeys(QStringLiteral("{\"keys\":{}}")));
    runTask(storage.clearSession());
    EXPECT_FALSE(runTask(storage.readToken()).has_value());
    EXPECT_FALSE(runTask(storage.readUserId()).has_value());
    EXPECT_EQ(runTask(storage.readMediaKeys()), QStringLiteral("{\"keys\":{}}"));
}

// A plain copy from an earlier version is returned once and then lives only in the credential
// store.
TEST_F(SecureStorageTest, LegacyPlainValueIsMovedOnRead) {
    runTask(Preferences::instance().setString(SecureStorage::kTokenKey, QStringLiteral("old")));
    EXPECT_EQ(runTask(storage.readToken()), QStringLiteral("old"));
    EXPECT_FALSE(Preferences::instance().containsKey(SecureStorage::kTokenKey));
    EXPECT_EQ(store->values().value(QStringLiteral("vontu_main_vontu_secure_token")), QStringLiteral("old"));
    // Deleting also removes any plain copy that might come back.
    runTask(Preferences::instance().setString(SecureStorage::kTokenKey, QStringLiteral("again")));
    runTask(storage.deleteToken());
    EXPECT_FALSE(runTask(storage.readToken()).has_value());
}

// A store that fails for another reason than a missing entry reports the failure to the caller.
class FailingStore final : public SecretStore {
public:
    QCoro::Task<SecretResult> read(const QString&) override { co_return fail(); }
    QCoro::Task<SecretResult> write(const QString&, const QString&) override { co_return fail(); }
    QCoro::Task<SecretResult> remove(const QString&) override { co_return fail(); }
    QString backendName() const override { return QStringLiteral("failing"); }
    SecretResult::Status status = SecretResult::Status::Error;

private:
    SecretResult fail() const { return SecretResult{status, {}, QStringLiteral("access denied")}; }
};

TEST_F(SecureStorageTest, StoreErrorsReachTheCaller) {
    SecretStore::setInstance(std::make_unique<FailingStore>());
    EXPECT_THROW(runTask(storage.readToken()), SecureStorageError);
    EXPECT_THROW(runTask(storage.writeToken(QStringLiteral("x"))), SecureStorageError);
}

// Without a usable keyring the session still works, in memory only.
TEST_F(SecureStorageTest, UnavailableKeyringFallsBackToMemory) {
    auto failing = std::make_unique<FailingStore>();
    failing->status = SecretResult::Status::Unavailable;
    SecretStore::setInstance(std::move(failing));
    runTask(storage.writeToken(QStringLiteral("session-only")));
    EXPECT_FALSE(storage.isPersistent());
    EXPECT_EQ(runTask(storage.readToken()), QStringLiteral("session-only"));
}

// The real keyring of the test session keeps values and removes them again.
TEST(KeychainSecretStore, RoundTripInTestKeyring) {
    if (qgetenv("VONTU_IN_KEYRING_SESSION") != "1") GTEST_SKIP() << "runs inside scripts/with-keyring.sh";
    KeychainSecretStore keychain;
    const QString key = QStringLiteral("test_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto written = runTask(keychain.write(key, QStringLiteral("v4lue")));
    ASSERT_TRUE(written.ok()) << written.error.toStdString();
    auto read = runTask(keychain.read(key));
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.value, QStringLiteral("v4lue"));
    EXPECT_TRUE(runTask(keychain.remove(key)).ok());
    EXPECT_EQ(runTask(keychain.read(key)).status, SecretResult::Status::NotFound);
    EXPECT_TRUE(runTask(keychain.remove(key)).ok());
}

// Operations asked while the keyring is still being readied wait for it, then answer as they do
// without it; a second preparation does nothing.
TEST(KeychainSecretStore, OperationsAskedDuringThePreparationWaitForIt) {
    if (qgetenv("VONTU_IN_KEYRING_SESSION") != "1") GTEST_SKIP() << "runs inside scripts/with-keyring.sh";
    KeychainSecretStore keychain;
    const QString key = QStringLiteral("test_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::function<void()> work = KeychainSecretStore::prepare();
    // Asked before the preparing work has begun: the write waits for it.
    QCoro::Task<SecretResult> written = keychain.write(key, QStringLiteral("prepared"));
    std::thread preparing(work);
    const SecretResult writeResult = runTask(std::move(written));
    preparing.join();
    ASSERT_TRUE(writeResult.ok()) << writeResult.error.toStdString();
    KeychainSecretStore::prepare()();
    const SecretResult read = runTask(keychain.read(key));
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.value, QStringLiteral("prepared"));
    EXPECT_TRUE(runTask(keychain.remove(key)).ok());
}

}  // namespace
}  // namespace vontu
