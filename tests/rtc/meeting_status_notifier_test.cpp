#include "diagnostics/print_hook.h"
#include "rtc/meeting_status_notifier.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// A meeting is announced once, the first time it is known to have ended; previews rely on the set
// to stop offering the meeting.
TEST(MeetingStatusNotifier, AnnouncesEachEndedMeetingOnce) {
    auto& notifier = MeetingStatusNotifier::instance();
    notifier.resetForTests();
    QStringList printed;
    setPrintHook([&](const QString& line) { printed << line; });
    QStringList announced;
    QObject context;
    QObject::connect(&notifier, &MeetingStatusNotifier::meetingEnded, &context,
                     [&](const QString& id) { announced << id; }, Qt::QueuedConnection);

    notifier.markEnded(QStringLiteral("m1"));
    notifier.markAllEnded({QStringLiteral("m2"), QStringLiteral("m1"), QStringLiteral("m2")});
    EXPECT_TRUE(announced.isEmpty());  // delivered from the event loop, not inside the feeding step
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(announced, (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
    EXPECT_EQ(printed, (QStringList{QStringLiteral("[MeetingStatusNotifier] meeting ended: m1"),
                                    QStringLiteral("[MeetingStatusNotifier] meeting ended: m2")}));
    EXPECT_TRUE(notifier.isEnded(QStringLiteral("m2")));
    EXPECT_FALSE(notifier.isEnded(QStringLiteral("m3")));
    setPrintHook(nullptr);
}

}  // namespace
}  // namespace vontu
