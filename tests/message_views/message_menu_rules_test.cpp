#include "message_views/message_menu_rules.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

QStringList labelsOf(const MessageMenuInputs& in) {
    QStringList out;
    for (const MessageMenuRow& r : messageMenuRows(in)) out << r.label;
    return out;
}

MessageMenuInputs in(QVariantMap message, bool isMe, bool isOperator = false, bool canPin = false, QSet<QString> pinned = {},
                     bool transcript = false, bool transcribing = false) {
    MessageMenuInputs i;
    i.message = std::move(message);
    i.isMe = isMe;
    i.isOperator = isOperator;
    i.canPin = canPin;
    i.pinnedMessageIds = std::move(pinned);
    i.hasTranscript = transcript;
    i.transcribing = transcribing;
    return i;
}

QVariantMap msg(int type, bool recalled = false, QVariantMap extra = {}) {
    QVariantMap m{{"id", "m1"}, {"contentType", type}, {"isRecalled", recalled}, {"content", "x"}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) m.insert(it.key(), it.value());
    return m;
}

// Each row shows exactly under its own conditions: the matrix of own/others', recalled, types,
// operator, pin rights, pinned ids and transcripts.
TEST(MessageMenuRows, FollowTheMatrix) {
    const QVariantMap encryptedVoice = msg(2, false, {{"content", R"({"url":"u","encrypted":{"k":1}})"}});
    const struct {
        const char* name;
        MessageMenuInputs in;
        QStringList labels;
    } cases[] = {
        {"others' recalled", in(msg(0, true), false), {"多选", "举报", "删除"}},
        {"own recalled", in(msg(0, true), true), {"多选", "删除"}},
        {"own text, pinnable", in(msg(0), true, false, true), {"撤回", "复制", "引用", "转发", "多选", "置顶", "删除"}},
        {"own text, pinned", in(msg(0), true, false, true, {"m1"}), {"撤回", "复制", "引用", "转发", "多选", "取消置顶", "删除"}},
        {"others' text, operator", in(msg(0), false, true), {"撤回", "复制", "引用", "转发", "多选", "举报", "删除"}},
        {"others' text", in(msg(0), false), {"复制", "引用", "转发", "多选", "举报", "删除"}},
        {"sticker", in(msg(8), true), {"撤回", "收藏表情", "引用", "多选", "删除"}},
        {"image", in(msg(1), true), {"撤回", "复制图片", "收藏表情", "引用", "转发", "多选", "删除"}},
        {"quoting text", in(msg(0, false, {{"replyTo", QVariantMap{{"messageId", "a"}}}}), true), {"撤回", "复制", "引用", "多选", "删除"}},
        {"own call record", in(msg(5), true, false, true), {"引用", "多选", "删除"}},
        {"own red packet", in(msg(11), true, false, true), {"引用", "多选", "置顶", "删除"}},
        {"system notice, pinnable", in(msg(6), true, false, true), {"撤回", "引用", "多选", "删除"}},
        {"voice", in(msg(2), true), {"撤回", "转文字", "引用", "多选", "删除"}},
        {"voice with transcript", in(msg(2), true, false, false, {}, true), {"撤回", "引用", "多选", "删除"}},
        {"encrypted voice", in(encryptedVoice, true), {"撤回", "引用", "多选", "删除"}},
        {"voice transcribing", in(msg(2), true, false, false, {}, false, true), {"撤回", "识别中...", "引用", "多选", "删除"}},
        {"video, meeting, live photo forward", in(msg(16), false), {"引用", "转发", "多选", "举报", "删除"}},
        {"file does not forward", in(msg(4), false), {"引用", "多选", "举报", "删除"}},
    };
    for (const auto& c : cases) EXPECT_EQ(labelsOf(c.in), c.labels) << c.name;
}

// The transcribing row ignores taps; report and delete carry their warning and danger tones.
TEST(MessageMenuRows, StatesAndTones) {
    const auto rows = messageMenuRows(in(msg(2), false, false, false, {}, false, true));
    for (const auto& r : rows) {
        if (r.label == QStringLiteral("识别中...")) {
            EXPECT_FALSE(r.enabled);
        } else if (r.label == QStringLiteral("举报")) {
            EXPECT_EQ(r.tone, MenuRowTone::warning);
        } else if (r.label == QStringLiteral("删除")) {
            EXPECT_EQ(r.tone, MenuRowTone::danger);
        }
    }
    // Without an id the pin row can only be "置顶".
    QVariantMap noId = msg(0);
    noId.remove("id");
    EXPECT_TRUE(labelsOf(in(noId, true, false, true, {""})).contains(QStringLiteral("置顶")));
}

TEST(MessageMenu, OperatorAndUnsentTests) {
    EXPECT_FALSE(isOperatorAccount(std::nullopt));
    EXPECT_FALSE(isOperatorAccount(QVariantMap{{"isOperator", "true"}}));
    EXPECT_TRUE(isOperatorAccount(QVariantMap{{"isOperator", true}}));
    EXPECT_TRUE(isUnsentMessage({{"seqId", 9007199254740991LL}}));
    EXPECT_TRUE(isUnsentMessage({}));
    EXPECT_TRUE(isUnsentMessage({{"seqId", 4}, {"sendFailed", true}}));
    EXPECT_FALSE(isUnsentMessage({{"seqId", 4}}));
    EXPECT_EQ(menuMessageId({{"clientMessageId", "c"}}), QStringLiteral("c"));
}

// The placement rule, at 1000 x 800 with no insets and design units equal to pixels.
TEST(MessageMenuPlacement, PointerRowAndCentred) {
    MenuPlacementInput in;
    in.window = {1000, 800};
    // A secondary click 100 px from the right edge: moved to W - 208 = 792 before the clamp.
    in.pointer = QPointF(900, 100);
    MenuPlacement p = placeMessageMenu(in);
    EXPECT_EQ(p.unclampedLeft.value_or(-1), 792);
    EXPECT_EQ(p.left.value_or(-1), 792);
    EXPECT_FALSE(p.upward);
    EXPECT_EQ(p.top, 104);
    EXPECT_EQ(p.maxHeight, 400);

    // Near the bottom it opens upward, its height the space above, clamped.
    in.pointer = QPointF(100, 750);
    p = placeMessageMenu(in);
    EXPECT_TRUE(p.upward);
    EXPECT_EQ(p.maxHeight, 400);
    EXPECT_EQ(p.top, 750 - 400 - 4);

    // A row taller than R - 200: centred.
    in.pointer.reset();
    in.row = QRectF(20, 0, 600, 700);
    in.isMe = true;
    p = placeMessageMenu(in);
    EXPECT_EQ(p.maxHeight, 400);
    EXPECT_EQ(p.top, (800 - 400) / 2.0);
    EXPECT_EQ(p.right.value_or(-1), 400);
    EXPECT_FALSE(p.left.has_value());

    // Beside an own row: its right edge 44 in from the row's right.
    in.row = QRectF(300, 100, 600, 60);
    p = placeMessageMenu(in);
    EXPECT_EQ(p.right.value_or(-1), 1000 - 900 + 44);
    EXPECT_EQ(p.top, 100 + 60 + 8);
    // Another's row near the bottom opens upward; its left edge is clamped into the window.
    in.isMe = false;
    in.row = QRectF(-100, 700, 600, 60);
    p = placeMessageMenu(in);
    EXPECT_TRUE(p.upward);
    EXPECT_EQ(p.unclampedLeft.value_or(0), -56);
    EXPECT_EQ(p.left.value_or(0), 16);
}

TEST(StickerFileExtension, BySuffix) {
    const struct {
        const char* url;
        const char* ext;
    } cases[] = {
        {"https://a/b/c.GIF?x=1", ".gif"}, {"https://a/b.webp", ".webp"}, {"https://a/b.png", ".png"},
        {"https://a/b.JPEG", ".jpg"},      {"https://a/b.jpg#f", ".jpg"}, {"https://a/b.bmp", ".png"},
        {"", ".png"},                      {"http://[::1", ".png"},
    };
    for (const auto& c : cases) EXPECT_EQ(stickerFileExtension(QString::fromUtf8(c.url)), QString::fromUtf8(c.ext)) << c.url;
}

}  // namespace
}  // namespace vontu
