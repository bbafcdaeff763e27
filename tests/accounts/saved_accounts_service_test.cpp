// The saved accounts, their passwords and the active-session registry: the file shapes, what
// survives bad files, how dead entries are pruned, and that passwords never land in a file.

#include "accounts/saved_accounts_service.h"
#include "platform/secret_store.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace vontu {
namespace {

using test::runTask;
using Json = nlohmann::ordered_json;

SavedAccount account(const QString& id, qint64 atUs, const QString& name = {}) {
    SavedAccount a;
    a.userId = id;
    a.username = name.isEmpty() ? QStringLiteral("user") + id : name;
    a.displayName = QStringLiteral("名字 ") + id;
    a.lastLoginAtUs = atUs;
    return a;
}

QStringList idsOf(const QList<SavedAccount>& accounts) {
    QStringList ids;
    for (const auto& a : accounts) ids.append(a.userId);
    return ids;
}

// The probe stands in for the machine's process list; it counts how often it is asked.
class SavedAccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto memory = std::make_unique<MemorySecretStore>();
        keyring = memory.get();
        SecretStore::setInstance(std::move(memory));
        service.setFolderForTests(home.filePath("support"));
        service.setLivenessProbeForTests([this](qint64 pid) {
            ++probed;
            return alive.contains(pid);
        });
    }
    void TearDown() override {
        service.waitIdle();
        service.setFolderForTests({});
        service.setLivenessProbeForTests({});
        SecretStore::setInstance(nullptr);
    }
    void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    test::TempHome home;
    SavedAccountsService& service = SavedAccountsService::instance();
    MemorySecretStore* keyring = nullptr;
    QSet<qint64> alive;
    std::atomic<int> probed{0};
};

// File 1 is a JSON array without indentation, newest first, keys in their order; saving an
// account again leaves one entry for it, first, with the new time.
TEST_F(SavedAccountsTest, AccountsFileShapeAndResave) {
    runTask(service.saveAccount(account("u1", 1'760'000'000'000'000)));
    SavedAccount second = account("u2", 1'760'000'100'000'000);
    second.avatarUrl = QStringLiteral("https://img.example/a.png");
    runTask(service.saveAccount(second));
    runTask(service.saveAccount(account("u1", 1'760'000'200'123'456)));

    const QByteArray raw = readFile(service.accountsFile());
    EXPECT_FALSE(raw.contains('\n'));
    const Json file = Json::parse(raw.toStdString());
    ASSERT_EQ(file.size(), 2u);
    std::vector<std::string> keys;
    for (auto it = file[0].begin(); it != file[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"userId", "username", "displayName", "avatarUrl", "lastLoginAt"}));
    EXPECT_EQ(file[0]["userId"], "u1");
    EXPECT_TRUE(file[0]["avatarUrl"].is_null());
    EXPECT_EQ(QString::fromStdString(file[0]["lastLoginAt"].get<std::string>()), formatLocalIsoTime(1'760'000'200'123'456));
    EXPECT_TRUE(QString::fromStdString(file[0]["lastLoginAt"]).endsWith(QLatin1String(".123456")));
    EXPECT_EQ(file[1]["avatarUrl"], "https://img.example/a.png");

    const auto loaded = runTask(service.loadAccounts());
    EXPECT_EQ(idsOf(loaded), (QStringList{"u1", "u2"}));
    EXPECT_EQ(loaded.at(0).lastLoginAtUs, 1'760'000'200'123'456);
}

// Reading sorts newest first whatever the file's order; an element that does not parse is
// skipped and the others stay; times with a zone are read too.
TEST_F(SavedAccountsTest, ReadingSortsAndSkipsBadElements) {
    writeFile(service.accountsFile(),
              R"([{"userId":"old","username":"o","displayName":"","avatarUrl":null,"lastLoginAt":"2026-01-01T08:00:00.000"},
                  {"userId":"bad","username":"b","displayName":""},
                  {"userId":"new","username":"n","displayName":"N","lastLoginAt":"2026-03-01T08:00:00Z"},
                  {"userId":7,"username":"x","displayName":"","lastLoginAt":"2026-02-01T08:00:00.000"},
                  {"userId":"mid","username":"m","displayName":"","avatarUrl":null,"lastLoginAt":"2026-02-01T08:00:00.5"}])");
    const auto loaded = runTask(service.loadAccounts());
    EXPECT_EQ(idsOf(loaded), (QStringList{"new", "mid", "old"}));
    EXPECT_FALSE(loaded.at(0).avatarUrl.has_value());
}

// A file that does not parse reads as empty; the next write keeps it aside as .bak instead of
// overwriting it, and starts the file anew.
TEST_F(SavedAccountsTest, UnparsableFileIsKeptAside) {
    const QByteArray broken = R"([{"userId":"u1","username":"a")";
    writeFile(service.accountsFile(), broken);
    EXPECT_TRUE(runTask(service.loadAccounts()).isEmpty());
    runTask(service.saveAccount(account("u2", 1'000)));
    EXPECT_EQ(readFile(service.accountsFile() + ".bak"), broken);
    EXPECT_EQ(idsOf(runTask(service.loadAccounts())), QStringList{"u2"});

    writeFile(service.activeSessionsFile(), "{not json");
    runTask(service.markActiveSession("u2"));
    EXPECT_EQ(readFile(service.activeSessionsFile() + ".bak"), QByteArray("{not json"));
    const Json sessions = Json::parse(readFile(service.activeSessionsFile()).toStdString());
    EXPECT_EQ(sessions["u2"], std::to_string(QCoreApplication::applicationPid()));
}

// The registry maps the user to this process's id as text; a value that is not a number, or a
// process that is gone, is pruned, and its account becomes switchable again; a living entry
// hides its account. Numbers are read as text.
TEST_F(SavedAccountsTest, SwitchableAccountsPruneDeadEntries) {
    runTask(service.saveAccount(account("u1", 3'000)));
    runTask(service.saveAccount(account("u2", 2'000)));
    runTask(service.saveAccount(account("u3", 1'000)));
    runTask(service.saveAccount(account("u4", 500)));
    writeFile(service.activeSessionsFile(), R"({"u1":"abc","u2":"4242","u3":4343,"gone":"5151"})");
    alive = {4343};
    EXPECT_EQ(idsOf(runTask(service.getSwitchableAccounts())), (QStringList{"u1", "u2", "u4"}));
    EXPECT_EQ(readFile(service.activeSessionsFile()), QByteArray(R"({"u3":4343})"));

    // Nothing dead: the file stays as it is.
    alive = {4343};
    writeFile(service.activeSessionsFile(), R"({"u3":4343,"u4":"77"})");
    alive.insert(77);
    EXPECT_EQ(idsOf(runTask(service.getSwitchableAccounts())), (QStringList{"u1", "u2"}));
    EXPECT_EQ(readFile(service.activeSessionsFile()), QByteArray(R"({"u3":4343,"u4":"77"})"));

    // Released: listed again.
    runTask(service.releaseActiveSession("u3"));
    EXPECT_EQ(idsOf(runTask(service.getSwitchableAccounts())), (QStringList{"u1", "u2", "u3"}));
}

// Without saved accounts nothing is checked at all.
TEST_F(SavedAccountsTest, NoAccountsChecksNoProcess) {
    writeFile(service.activeSessionsFile(), R"({"u1":"1"})");
    EXPECT_TRUE(runTask(service.getSwitchableAccounts()).isEmpty());
    EXPECT_EQ(probed.load(), 0);
    runTask(service.markActiveSession("u1"));
    const Json sessions = Json::parse(readFile(service.activeSessionsFile()).toStdString());
    EXPECT_EQ(sessions.size(), 1u);
}

// Passwords go to the credential store under the user's id, exactly as typed, and into no file;
// removing an account takes its password; removing one without a password is harmless.
TEST_F(SavedAccountsTest, PasswordsLiveInTheCredentialStore) {
    const QString password = QStringLiteral(" 密码 pässwörd 🔑 ");
    runTask(service.saveAccount(account("u1", 1)));
    runTask(service.savePassword("u1", password));
    EXPECT_EQ(runTask(service.getSavedPassword("u1")), std::optional<QString>(password));
    EXPECT_EQ(keyring->values().value(SavedAccountsService::passwordKey("u1")), password);
    for (const QString& name : QDir(service.folder()).entryList(QDir::Files)) {
        const QByteArray bytes = readFile(service.folder() + "/" + name);
        EXPECT_FALSE(bytes.contains(password.toUtf8())) << name.toStdString();
        EXPECT_FALSE(bytes.contains(password.toUtf8().toBase64())) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(service.legacyPasswordsFile()));

    EXPECT_FALSE(runTask(service.getSavedPassword("nobody")).has_value());
    runTask(service.removeAccount("nobody"));
    runTask(service.removeAccount("u1"));
    EXPECT_FALSE(runTask(service.getSavedPassword("u1")).has_value());
    EXPECT_TRUE(runTask(service.loadAccounts()).isEmpty());
}

// Passwords that an earlier version kept as Base64 of the plain text are read, moved into the
// credential store once and the file is deleted; a value the credential store already holds wins.
TEST_F(SavedAccountsTest, LegacyPasswordsMoveOnce) {
    runTask(SecretStore::instance().write(SavedAccountsService::passwordKey("u2"), "newer"));
    writeFile(service.legacyPasswordsFile(),
              QByteArray(R"({"u1":")") + QByteArray("旧密码 1").toBase64() + R"(","u2":")" + QByteArray("older").toBase64() +
                  R"(","u3":"%%%"})");
    EXPECT_EQ(runTask(service.getSavedPassword("u1")), std::optional<QString>(QStringLiteral("旧密码 1")));
    EXPECT_FALSE(QFile::exists(service.legacyPasswordsFile()));
    EXPECT_EQ(runTask(service.getSavedPassword("u2")), std::optional<QString>(QStringLiteral("newer")));
    EXPECT_FALSE(runTask(service.getSavedPassword("u3")).has_value());
}

// A keyring that cannot be used saves no password (and the saving does not fail the sign-in).
class UnusableKeyring final : public SecretStore {
public:
    QCoro::Task<SecretResult> read(const QString&) override { co_return no(); }
    QCoro::Task<SecretResult> write(const QString&, const QString&) override { co_return no(); }
    QCoro::Task<SecretResult> remove(const QString&) override { co_return no(); }
    QString backendName() const override { return QStringLiteral("none"); }

private:
    static SecretResult no() { return {SecretResult::Status::Unavailable, {}, QStringLiteral("no keyring")}; }
};

TEST_F(SavedAccountsTest, NoKeyringNoPassword) {
    SecretStore::setInstance(std::make_unique<UnusableKeyring>());
    writeFile(service.legacyPasswordsFile(), QByteArray(R"({"u1":")") + QByteArray("p").toBase64() + "\"}");
    runTask(service.savePassword("u2", "secret"));
    EXPECT_FALSE(runTask(service.getSavedPassword("u2")).has_value());
    // The old file is left for a run that has a keyring.
    EXPECT_TRUE(QFile::exists(service.legacyPasswordsFile()));
    EXPECT_FALSE(readFile(service.legacyPasswordsFile()).contains("secret"));
}

TEST(SavedAccountTimes, FormatAndParse) {
    const qint64 us = QDateTime(QDate(2026, 12, 14), QTime(15, 40, 12, 345)).toMSecsSinceEpoch() * 1000;
    EXPECT_EQ(formatLocalIsoTime(us), QStringLiteral("2026-12-14T15:40:12.345"));
    EXPECT_EQ(formatLocalIsoTime(us + 678), QStringLiteral("2026-12-14T15:40:12.345678"));
    struct Case {
        const char* text;
        std::optional<qint64> us;
    } cases[] = {
        {"2026-12-14T15:40:12.345678", us + 678},
        {"2026-12-14T15:40:12.345", us},
        {"2026-12-14 15:40:12.3450001", us},
        {"2026-12-14T15:40:12.345Z", QDateTime(QDate(2026, 12, 14), QTime(15, 40, 12, 345), QTimeZone::utc()).toMSecsSinceEpoch() * 1000},
        {"2026-12-14T15:40:12+08:00", QDateTime(QDate(2026, 12, 14), QTime(7, 40, 12), QTimeZone::utc()).toMSecsSinceEpoch() * 1000},
        {"2026-13-14T15:40:12", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseIsoTimeUs(QString::fromLatin1(c.text)), c.us) << c.text;
}

// ---- Several processes ------------------------------------------------------------------------

// The probe is a second program that uses the same files, as another instance would.
class SavedAccountsProcessTest : public ::testing::Test {
protected:
    QString probe() const { return QCoreApplication::applicationDirPath() + "/saved_accounts_probe"; }
    QString folder() const { return home.filePath("shared"); }
    QStringList switchable() {
        QProcess p;
        p.start(probe(), {"switchable", folder()});
        EXPECT_TRUE(p.waitForFinished(20000));
        return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    test::TempHome home;
};

// An account held by a living instance is not offered by another one; once that instance is
// killed (no logout), it is offered again.
TEST_F(SavedAccountsProcessTest, AccountHeldByLivingInstanceIsNotSwitchable) {
    QProcess holder;
    holder.start(probe(), {"hold", folder(), "10001"});
    ASSERT_TRUE(holder.waitForReadyRead(20000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("ready"));
    EXPECT_EQ(switchable(), QStringList{"10002"});
    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(switchable(), (QStringList{"10001", "10002"}));
}

// A process id that now belongs to another program does not hold the account.
TEST_F(SavedAccountsProcessTest, ReusedProcessIdIsNotAnInstance) {
    QProcess other;
    other.start("sleep", {"30"});
    ASSERT_TRUE(other.waitForStarted());
    QProcess writer;
    writer.start(probe(), {"claim", folder(), "10001", QString::number(other.processId())});
    ASSERT_TRUE(writer.waitForFinished(20000));
    EXPECT_EQ(switchable(), (QStringList{"10001"}));
    other.kill();
    other.waitForFinished();
}

// Killing a writer at any moment of its rewrites leaves a whole file: the old one or the new one.
TEST_F(SavedAccountsProcessTest, KilledWriterLeavesNoTruncatedFile) {
    const QString file = folder() + "/vontu_saved_accounts.json";
    for (int round = 0; round < 8; ++round) {
        QProcess writer;
        writer.start(probe(), {"churn", folder()});
        ASSERT_TRUE(writer.waitForReadyRead(20000));
        // Let it rewrite for a while, a different time each round.
        test::processEventsFor(40 + round * 17);
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << round;
        const QByteArray bytes = f.readAll();
        Json parsed;
        ASSERT_NO_THROW(parsed = Json::parse(bytes.toStdString())) << "round " << round << ": " << bytes.size() << " bytes";
        EXPECT_TRUE(parsed.is_array());
        EXPECT_GE(parsed.size(), 1u);
    }
}

}  // namespace
}  // namespace vontu
