/*
 * Checks the short text that stands for a message in a notification or banner, using a table of
 * content types and payloads and then the length limit. The result depends on the type and content
 * passed in and also on the ended meetings remembered by the shared MeetingStatusNotifier, so the
 * table test prepares that state first and clears it afterwards. Length is counted in UTF-16
 * units: up to 50 are kept, and a longer text is cut and gets three dots.
 */
#include "rtc/meeting_status_notifier.h"
#include "shell/notifications/notification_preview.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

// One row of the table. The name is printed when the row fails, as the loop gives no other hint of
// which one it was.
struct PreviewCase {
    const char* name;
    // A plain int, so that values outside the known range, such as -3 and 20, can be tried; both
    // are treated as text.
    int contentType;
    // Either raw text or JSON. Rows with {} pass a null string, which must still give the label
    // for types that need no payload.
    QString content;
    QString expected;
};

// Gives an empty string when times is zero or negative.
QString repeated(const QString& unit, int times) {
    QString out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// Every content type maps to the label people see; JSON that does not parse never escapes and
// falls back to the plain label (or, for text, to the content itself).
TEST(NotificationPreviewText, EveryContentTypeAndBrokenJson) {
    // The longest text that stays whole. One more unit makes 51, which is cut back to these 50
    // plus the dots, 53 in all.
    const QString fifty = repeated(QStringLiteral("a"), 50);
    // Fractional numbers are cut, not rounded: callType 0.9 counts as 0, a voice call, and
    // entryCount 3.7 as 3 people. Valid call JSON without a type means voice, while unreadable
    // content gives the neutral call label. Types 0, 7, 9, 15 and 17 are recognised by the keys in
    // their JSON: url with name is a file, url alone a picture, and JSON without a known key is
    // shown as it stands.
    const PreviewCase cases[] = {
        {"image", 1, QStringLiteral("{}"), QStringLiteral("[图片]")},
        {"voice", 2, {}, QStringLiteral("[语音]")},
        {"video", 3, {}, QStringLiteral("[视频]")},
        {"file", 4, QStringLiteral("{\"name\":\"a.pdf\"}"), QStringLiteral("[文件]")},
        {"video call", 5, QStringLiteral("{\"callType\":1}"), QStringLiteral("[视频通话]")},
        {"voice call, fractional type", 5, QStringLiteral("{\"callType\":0.9}"), QStringLiteral("[语音通话]")},
        {"call without type", 5, QStringLiteral("{}"), QStringLiteral("[语音通话]")},
        {"call as plain text", 5, QStringLiteral("missed"), QStringLiteral("[通话]")},
        {"call, broken json", 5, QStringLiteral("{\"callType\":1"), QStringLiteral("[通话]")},
        {"system notice", 6, QStringLiteral("x joined"), QStringLiteral("[系统通知]")},
        {"sticker", 8, {}, QStringLiteral("[表情]")},
        {"transfer", 10, {}, QStringLiteral("[转账]")},
        {"red packet", 11, {}, QStringLiteral("[红包]")},
        {"notice with title and detail", 12, QStringLiteral("{\"title\":\"到账\",\"detail\":\"5 积分\"}"), QStringLiteral("[通知] 到账: 5 积分")},
        {"notice with title only", 12, QStringLiteral("{\"title\":\"到账\"}"), QStringLiteral("[通知] 到账")},
        {"notice with empty title", 12, QStringLiteral("{\"title\":\"\",\"detail\":\"x\"}"), QStringLiteral("[通知]")},
        {"notice, not json", 12, QStringLiteral("hello"), QStringLiteral("[通知]")},
        {"personal card", 13, QStringLiteral("{\"name\":\"Bob\"}"), QStringLiteral("[个人名片] Bob")},
        {"personal card, empty name", 13, QStringLiteral("{\"name\":\"\"}"), QStringLiteral("[个人名片]")},
        {"group card", 14, QStringLiteral("{\"name\":\"开发群\"}"), QStringLiteral("[群聊名片] 开发群")},
        {"group card, broken json", 14, QStringLiteral("{name"), QStringLiteral("[群聊名片]")},
        {"meeting running", 16, QStringLiteral("{\"title\":\"周会\"}"), QStringLiteral("[会议中] 周会")},
        {"meeting ended by status", 16, QStringLiteral("{\"status\":\"ended\"}"), QStringLiteral("[会议已结束]")},
        {"meeting known ended", 16, QStringLiteral("{\"meetingId\":\"m-ended\",\"title\":\"周会\"}"), QStringLiteral("[会议已结束] 周会")},
        {"meeting, not json", 16, QStringLiteral("meet"), QStringLiteral("[会议]")},
        {"chain", 18, QStringLiteral("{\"title\":\"午饭\",\"entryCount\":3.7}"), QStringLiteral("[接龙] 午饭 (3人参与)")},
        {"chain without count", 18, QStringLiteral("{\"title\":\"午饭\"}"), QStringLiteral("[接龙] 午饭 (0人参与)")},
        {"chain without title", 18, QStringLiteral("{}"), QStringLiteral("[接龙]")},
        {"live photo", 19, {}, QStringLiteral("[实况图]")},
        {"text", 0, QStringLiteral("hi"), QStringLiteral("hi")},
        {"text that looks like json but is broken", 0, QStringLiteral("{\"url\":"), QStringLiteral("{\"url\":")},
        {"text json with call type", 0, QStringLiteral("{\"callType\":1}"), QStringLiteral("[视频通话]")},
        {"text json file with name", 0, QStringLiteral("{\"url\":\"u\",\"name\":\"a.pdf\"}"), QStringLiteral("[文件] a.pdf")},
        {"text json picture", 0, QStringLiteral("{\"url\":\"u\"}"), QStringLiteral("[图片]")},
        {"text json red packet", 17, QStringLiteral("{\"redPacketId\":\"r\"}"), QStringLiteral("[红包]")},
        {"text json transfer", 15, QStringLiteral("{\"transferId\":\"t\"}"), QStringLiteral("[转账]")},
        {"text json receiver", 9, QStringLiteral("{\"receiverName\":\"Bob\"}"), QStringLiteral("[转账]")},
        {"text json notice", 7, QStringLiteral("{\"notifType\":\"x\",\"title\":\"提醒\"}"), QStringLiteral("[通知] 提醒")},
        {"text json without known keys", 0, QStringLiteral("{\"a\":1}"), QStringLiteral("{\"a\":1}")},
        {"unknown negative type", -3, QStringLiteral("plain"), QStringLiteral("plain")},
        {"unknown type above the range", 20, QStringLiteral("plain"), QStringLiteral("plain")},
        {"50 units stay whole", 0, fifty, fifty},
        {"51 units are cut", 0, fifty + QStringLiteral("b"), fifty + QStringLiteral("...")},
    };
    // The notifier is one instance for the whole process, so marks left by another test are
    // cleared first.
    MeetingStatusNotifier::instance().resetForTests();
    // Must come before the loop: the "meeting known ended" row carries no status, and only this
    // mark turns its label from running to ended.
    MeetingStatusNotifier::instance().markEnded(QStringLiteral("m-ended"));
    // EXPECT rather than ASSERT lets the remaining rows run after a failure.
    for (const PreviewCase& c : cases)
        EXPECT_EQ(notificationPreviewText(c.contentType, c.content), c.expected) << c.name;
    MeetingStatusNotifier::instance().resetForTests();
}

// An emoji standing across the 50-unit cut is left out whole: a half pair would show as a
// replacement mark.
TEST(NotificationPreviewText, CutNeverSplitsASurrogatePair) {
    const QString emoji = QStringLiteral("😀");
    // The sums below rely on the emoji taking two units, so the test stops here if it does not.
    ASSERT_EQ(emoji.size(), 2);
    // The pair takes units 50 and 51, so a plain cut after 50 would keep only its first half. The
    // preview therefore ends after 49 letters, one unit short of the limit.
    const QString text = repeated(QStringLiteral("a"), 49) + emoji + QStringLiteral("tail");
    const QString preview = notificationPreviewText(0, text);
    EXPECT_EQ(preview, repeated(QStringLiteral("a"), 49) + QStringLiteral("..."));
    for (const QChar c : preview) EXPECT_FALSE(c.isSurrogate());

    // Ending right after the pair keeps it.
    const QString whole = repeated(QStringLiteral("a"), 48) + emoji + QStringLiteral("tail");
    // Here 48 + 2 makes exactly 50, so the cut falls behind the pair and only the tail is dropped.
    EXPECT_EQ(notificationPreviewText(0, whole), repeated(QStringLiteral("a"), 48) + emoji + QStringLiteral("..."));
}

}  // namespace
}  // namespace vontu
