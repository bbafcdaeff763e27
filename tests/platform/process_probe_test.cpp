#include "platform/process_probe.h"
#include "support/test_child.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// Only a living process running this very executable counts: not another program holding the
// id, not an id that ended, not a made-up one.
TEST(ProcessProbe, OnlyLivingInstancesOfThisProgram) {
    EXPECT_TRUE(isInstanceOfThisProgramRunning(QCoreApplication::applicationPid()));
    EXPECT_FALSE(isInstanceOfThisProgramRunning(0));
    EXPECT_FALSE(isInstanceOfThisProgramRunning(-5));

    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(other.waitForStarted());
    const qint64 otherPid = other.processId();
    EXPECT_FALSE(executableOfProcess(otherPid).isEmpty());
    EXPECT_FALSE(isInstanceOfThisProgramRunning(otherPid));

    // A second copy of this program is an instance.
    QProcess twin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(test::kTestChildVariable), test::kIdleChild);
    twin.setProcessEnvironment(env);
    twin.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(twin.waitForStarted());
    EXPECT_TRUE(isInstanceOfThisProgramRunning(twin.processId()));
    twin.kill();
    twin.waitForFinished();

    other.kill();
    other.waitForFinished();
    EXPECT_FALSE(isInstanceOfThisProgramRunning(otherPid));
}

}  // namespace
}  // namespace vontu
