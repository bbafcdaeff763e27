// The one-line text of a last message: every content type, broken and odd contents, and the
// detection that reads JSON text messages.

#include "chat_list/last_message_preview.h"
#include "rtc/meeting_status_notifier.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

struct Case {
    const char* content;  // nullptr: null
    qint64 type;
    const char* expected;
};

// Each type's label and detail, and what a content of the wrong shape falls back to: a row must
// never show raw JSON of a card or an empty preview for a broken one.
TEST(LastMessagePreviewTest, EveryTypeAndBrokenContents) {
    const Case cases[] = {
        {nullptr, 1, "暂无消息"},
        {"", 1, "暂无消息"},
        {"x", 1, "[图片]"},
        {"x", 2, "[语音]"},
        {"{", 3, "[视频]"},
        {"x", 6, "[系统通知]"},
        {"x", 8, "[表情]"},
        {"x", 19, "[实况图]"},
        {R"({"name":"a.pdf"})", 4, "[文件] a.pdf"},
        {R"({"name":12})", 4, "[文件] 12"},
        {R"({"name":null})", 4, "[文件]"},
        {R"({})", 4, "[文件]"},
        {"a.pdf", 4, "[文件]"},
        {R"({"name":["x"]})", 4, "[文件]"},
        {R"({"callType":1})", 5, "[视频通话]"},
        {R"({"callType":0})", 5, "[语音通话]"},
        {R"({"callType":2})", 5, "[语音通话]"},
        {R"({})", 5, "[语音通话]"},
        {R"({"callType":"1"})", 5, "[通话]"},
        {"call", 5, "[通话]"},
        {R"({"amount":100,"receiverName":"张三"})", 10, "[转账] 转账给张三 100 积分"},
        {R"({"amount":"100"})", 10, "[转账] 100 积分"},
        {R"({"receiverName":"张三"})", 10, "[转账]"},
        {"{bad", 10, "[转账]"},
        {R"({"greeting":"恭喜发财"})", 11, "[红包] 恭喜发财"},
        {R"({"greeting":null})", 11, "[红包]"},
        {R"({"title":"到账","detail":"10 积分"})", 12, "[通知] 到账: 10 积分"},
        {R"({"title":"到账"})", 12, "[通知] 到账"},
        {R"({"title":5})", 12, "[通知]"},
        {R"({"name":"Bob"})", 13, "[个人名片] Bob"},
        {R"({"name":7})", 13, "[个人名片]"},
        {R"({"name":"群"})", 14, "[群聊名片] 群"},
        {R"({"title":"记录","messages":[]})", 15, "[聊天记录] 记录"},
        {R"({"title":"周会","status":"active","meetingId":"m-1"})", 16, "[会议中] 周会"},
        {R"({"title":"周会","status":"ended"})", 16, "[会议已结束] 周会"},
        {R"({"meetingId":"m-ended"})", 16, "[会议已结束]"},
        {R"({"status":3})", 16, "[会议]"},
        {R"({"title":"报名","entryCount":3})", 18, "[接龙] 报名 (3人参与)"},
        {R"({"title":"报名"})", 18, "[接龙] 报名 (0人参与)"},
        {R"({"title":"报名","entryCount":"3"})", 18, "[接龙]"},
        {"你好", 0, "你好"},
        {"{not json", 0, "{not json"},
        {R"({"redPacketId":"r1","greeting":"吉祥"})", 0, "[红包] 吉祥"},
        {R"({"callType":1})", 0, "[视频通话]"},
        {R"({"title":"t","messages":[]})", 0, "[聊天记录] t"},
        {R"({"url":"http://x/a.png"})", 0, "[图片]"},
        {R"({"url":"http://x/a","name":"a.zip"})", 0, "[文件] a.zip"},
        {R"({"transferId":"t","amount":5})", 0, "[转账] 5 积分"},
        {R"({"notifType":1,"title":"提醒"})", 0, "[通知] 提醒"},
        {R"({"other":1})", 0, R"({"other":1})"},
        {R"({"notifType":1,"title":5})", 0, R"({"notifType":1,"title":5})"},
        {"# 标题", 17, "# 标题"},
        {"x", -1, "x"},
        {"x", 20, "x"},
    };
    MeetingStatusNotifier::instance().resetForTests();
    MeetingStatusNotifier::instance().markEnded(QStringLiteral("m-ended"));
    for (const Case& c : cases) {
        const QVariant content = c.content ? QVariant(QString::fromUtf8(c.content)) : QVariant();
        EXPECT_EQ(lastMessagePreviewText(content, c.type), QString::fromUtf8(c.expected)) << c.type << " " << (c.content ? c.content : "null");
    }
    // A running meeting reads as ended once the link says so.
    MeetingStatusNotifier::instance().markEnded(QStringLiteral("m-1"));
    EXPECT_EQ(lastMessagePreviewText(QStringLiteral(R"({"title":"周会","status":"active","meetingId":"m-1"})"), 16),
              QStringLiteral("[会议已结束] 周会"));
    MeetingStatusNotifier::instance().resetForTests();
}

}  // namespace
}  // namespace vontu
