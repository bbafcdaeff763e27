#include "accounts/device_identity.h"
#include "platform/preferences.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

TEST(NormalizeDeviceId, Cases) {
    const QString hundred(100, QLatin1Char('a'));
    const QString longer(101, QLatin1Char('a'));
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("  dev-1  "), QStringLiteral("dev-1")},
        {QStringLiteral("   "), QStringLiteral("unknown-device")},
        {QString(), QStringLiteral("unknown-device")},
        {hundred, hundred},
        // MD5 of 101 times "a", lower-case hex
        {longer, QStringLiteral("681d73898dad5685d48b5e8438bc3a66")},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeDeviceId(c.in), c.out) << c.in.toStdString();
}

TEST(LoginFieldCleanUps, Cases) {
    EXPECT_EQ(cleanLoginDeviceName(QString(51, QLatin1Char('x'))), QString(50, QLatin1Char('x')));
    EXPECT_EQ(cleanLoginDeviceName(QStringLiteral("  ")), QStringLiteral("Unknown Device"));
    EXPECT_EQ(cleanLoginClientVersion(QStringLiteral("   ")), QStringLiteral("unknown"));
    EXPECT_EQ(cleanLoginClientVersion(QStringLiteral(" 1.0.3+103 ")), QStringLiteral("1.0.3+103"));
    EXPECT_EQ(clientVersion(), QStringLiteral("1.0.3+103"));
}

class DeviceIdTest : public ::testing::Test {
protected:
    void SetUp() override { DeviceId::resetForTests(); }
    void TearDown() override { DeviceId::resetForTests(); }
    test::TempHome home;
};

// A stored id with surrounding spaces is used trimmed and written back trimmed.
TEST_F(DeviceIdTest, StoredIdIsNormalisedAndWrittenBack) {
    Preferences::instance().setString(QStringLiteral("device_unique_id"), QStringLiteral("  stored-id "));
    EXPECT_EQ(DeviceId::resolve(), QStringLiteral("stored-id"));
    EXPECT_EQ(Preferences::instance().getString(QStringLiteral("device_unique_id")), QStringLiteral("stored-id"));
}

// Without a stored id the machine id is used, stored, and then served from memory.
TEST_F(DeviceIdTest, ResolvesOnceFromMachineId) {
    DeviceId::setMachineIdSourceForTests([] { return QStringLiteral("machine-hash"); });
    EXPECT_FALSE(DeviceId::cached().has_value());
    EXPECT_EQ(DeviceId::resolve(), QStringLiteral("machine-hash"));
    Preferences::instance().setString(QStringLiteral("device_unique_id"), QStringLiteral("other"));
    EXPECT_EQ(DeviceId::resolve(), QStringLiteral("machine-hash"));
    EXPECT_EQ(DeviceId::cached(), QStringLiteral("machine-hash"));
}

// An unreadable machine id falls back to host name, "-" and the time; never empty.
TEST_F(DeviceIdTest, UnreadableMachineIdFallsBack) {
    DeviceId::setMachineIdSourceForTests([] { return QString(); });
    const QString id = DeviceId::resolve();
    EXPECT_TRUE(id.contains(QLatin1Char('-')));
    EXPECT_EQ(Preferences::instance().getString(QStringLiteral("device_unique_id")), id);
}

// The real machine id never appears in the device id.
TEST_F(DeviceIdTest, MachineIdIsNotSentRaw) {
    const QString id = DeviceId::resolve();
    const QString machine = QString::fromLatin1(QSysInfo::machineUniqueId());
    if (!machine.isEmpty()) {
        EXPECT_FALSE(id.contains(machine));
    }
}

}  // namespace
}  // namespace vontu
