// One message's view, offscreen: what it shows for each kind of row, and what its gestures and
// menu hand back through the row's actions.
#include "message_views/message_bubble.h"
#include "message_views/file_bubble.h"
#include "message_views/media_bubble_install.h"
#include "message_views/message_content_views.h"

#include "message_views/message_context_menu.h"
#include "message_views/message_status_line.h"
#include "message_views/message_text_view.h"
#include "shell/app_colors.h"
#include "support/view_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu::test {
namespace {

QVariantMap textMessage(bool isMe) {
    return {{"id", "m1"}, {"clientMessageId", "c1"}, {"text", "hello"}, {"contentType", 0}, {"senderId", isMe ? "me" : "u2"},
            {"senderName", "小王"}, {"senderRole", 0}, {"isMe", isMe}, {"seqId", 5}, {"time", "09:30"}};
}

class MessageBubbleTest : public ::testing::Test {
protected:
    MessageRowProps props(QVariantMap message, bool group = true) {
        MessageRowProps p;
        p.message = std::move(message);
        p.conversation = {{"id", "g_1"}, {"type", group ? 1 : 0}};
        p.isGroup = group;
        p.myUserId = QStringLiteral("me");
        p.onReply = [this](const QVariantMap& m) { replies << m.value("id").toString(); };
        p.onEnterSelection = [this] { ++selections; };
        p.onToggleSelect = [this] { ++toggles; };
        p.onRemoveLocal = [this](const QString& id) { removed << id; };
        p.onMentionSender = [this](const QString& id, const QString& name) { mentions << id + ":" + name; };
        return p;
    }
    MessageBubble* show(MessageRowProps p) {
        bubble = std::make_unique<MessageBubble>(harness.root);
        bubble->setProps(std::move(p));
        bubble->resize(600, bubble->heightForWidth(600));
        bubble->show();
        QApplication::processEvents();
        return bubble.get();
    }
    void rightClick(QWidget* w) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, w->rect().center(), w->mapToGlobal(w->rect().center()));
        QApplication::sendEvent(w, &event);
    }
    void choose(const QString& label) {
        ASSERT_NE(bubble->openMenu(), nullptr);
        for (QPushButton* b : bubble->openMenu()->findChildren<QPushButton*>())
            if (b->accessibleName() == label) b->click();
        // The menu closes over 200 ms before it hands its result back.
        harness.settle(250);
    }

    NavigatorHarness harness;
    ScopedManualClock& clock = harness.clock;
    std::unique_ptr<MessageBubble> bubble;
    QStringList replies, removed, mentions;
    int selections = 0;
    int toggles = 0;
};

// What a row reads, by kind: notices instead of bubbles, the sender line only for other members
// in groups, with the owner's or an administrator's tag and the mention mark.
TEST_F(MessageBubbleTest, WhatRowsShow) {
    struct Case {
        const char* name;
        QVariantMap overrides;
        bool isMe;
        bool group;
        QString text;
        QStringList menu;
    };
    const QList<Case> cases = {
        {"own recalled", {{"isRecalled", true}}, true, false, "你撤回了一条消息", {"多选", "删除"}},
        {"system notice", {{"contentType", 6}, {"text", "群公告已更新"}}, false, true, "群公告已更新", {}},
        {"owner in a group", {{"senderRole", 2}}, false, true, "群主 小王 hello 09:30", {"复制", "引用", "转发", "多选", "举报", "删除"}},
        {"administrator", {{"senderRole", 1}}, false, true, "管理员 小王 hello 09:30", {"复制", "引用", "转发", "多选", "举报", "删除"}},
        {"member mentions me", {{"mentions", QVariantList{"me"}}}, false, true, "@ 小王 hello 09:30", {"复制", "引用", "转发", "多选", "举报", "删除"}},
        {"own in a group", {{"senderRole", 2}}, true, true, "hello 09:30", {"撤回", "复制", "引用", "转发", "多选", "删除"}},
        {"one to one", {{"mentions", QVariantList{"me"}}}, false, false, "hello 09:30", {"复制", "引用", "转发", "多选", "举报", "删除"}},
        {"pending", {{"time", "刚刚"}, {"seqId", 9007199254740991LL}}, true, false, "hello 刚刚", {"撤回", "复制", "引用", "转发", "多选", "删除"}},
        {"structured content", {{"contentType", 1}, {"text", "{\"url\":\"http://x/a.png\"}"}}, true, false, "[图片] 09:30", {"撤回", "复制图片", "收藏表情", "引用", "转发", "多选", "删除"}},
    };
    for (const Case& c : cases) {
        QVariantMap m = textMessage(c.isMe);
        for (auto it = c.overrides.cbegin(); it != c.overrides.cend(); ++it) m.insert(it.key(), it.value());
        MessageBubble* b = show(props(m, c.group));
        EXPECT_EQ(b->visibleText(), c.text) << c.name;
        EXPECT_EQ(b->accessibleName(), c.text) << c.name;
        EXPECT_EQ(b->menuLabels(), c.menu) << c.name;
    }
}

// A right-click opens the menu; "引用" makes the row the reply target, "多选" enters multi-select.
// A long press (on the clock) opens the same menu.
TEST_F(MessageBubbleTest, MenuResults) {
    MessageBubble* b = show(props(textMessage(false)));
    rightClick(b);
    choose("引用");
    EXPECT_EQ(replies, QStringList{"m1"});
    rightClick(b);
    choose("多选");
    EXPECT_EQ(selections, 1);

    // A press whose release went elsewhere (a content opening its page) opens no menu once the row
    // is no longer shown.
    QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
    b->window()->hide();
    clock.clock.advance(600);
    EXPECT_EQ(b->openMenu(), nullptr);
    b->window()->show();
    QTest::mouseRelease(b, Qt::LeftButton, {}, b->rect().center());

    QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
    clock.clock.advance(499);
    EXPECT_EQ(b->openMenu(), nullptr);
    clock.clock.advance(1);
    EXPECT_NE(b->openMenu(), nullptr);
    QTest::mouseRelease(b, Qt::LeftButton, {}, b->rect().center());

    // A local removal needs a text id; anything else is dropped.
    b->onMenuResult(QVariantMap{{"action", "remove_local"}, {"messageId", 7}});
    b->onMenuResult(QVariantMap{{"action", "remove_local"}, {"messageId", "m1"}});
    b->onMenuResult(QVariant());
    EXPECT_EQ(removed, QStringList{"m1"});
}

// The row drawn again while its menu is open (a read point, a neighbour's arrival) keeps the menu
// as long as the message and its actions are the same; a recall or another message closes it.
TEST_F(MessageBubbleTest, MenuStaysOverRedraws) {
    QVariantMap m = textMessage(false);
    MessageBubble* b = show(props(m));
    rightClick(b);
    MessageContextMenu* menu = b->openMenu();
    ASSERT_NE(menu, nullptr);
    m.insert("readCount", 1);
    b->setProps(props(m));
    EXPECT_EQ(b->openMenu(), menu);

    m.insert("isRecalled", true);
    b->setProps(props(m));
    EXPECT_EQ(b->openMenu(), nullptr);

    b->setProps(props(textMessage(false)));
    rightClick(b);
    ASSERT_NE(b->openMenu(), nullptr);
    QVariantMap other = textMessage(false);
    other.insert("id", "m2");
    b->setProps(props(other));
    EXPECT_EQ(b->openMenu(), nullptr);
}

// The list binds its rows again on every change of a message: the open menu stays while the row
// shows the same message (read count, delivery), also while it closes with a result, and goes when
// the row is bound to another message.
TEST_F(MessageBubbleTest, MenuOutlivesTheRowBoundAgain) {
    MessageBubble* b = show(props(textMessage(false)));
    rightClick(b);
    QVariantMap later = textMessage(false);
    later.insert("readCount", 1);
    b->setProps(props(later));
    ASSERT_NE(b->openMenu(), nullptr);
    for (QPushButton* button : b->openMenu()->findChildren<QPushButton*>())
        if (button->accessibleName() == QStringLiteral("多选")) button->click();
    harness.settle(100);
    b->setProps(props(later));
    harness.settle(150);
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(b->openMenu(), nullptr);

    rightClick(b);
    ASSERT_NE(b->openMenu(), nullptr);
    QVariantMap other = textMessage(false);
    other.insert("id", "m2");
    b->setProps(props(other));
    EXPECT_EQ(b->openMenu(), nullptr);
}

// In selection mode a click anywhere toggles the row, the box shows its state and no menu opens;
// notices show no box and toggle nothing.
TEST_F(MessageBubbleTest, SelectionMode) {
    MessageRowProps p = props(textMessage(false));
    p.isSelectionMode = true;
    p.isSelected = true;
    MessageBubble* b = show(p);
    auto* box = b->findChild<QAbstractButton*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->isChecked());
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->width() - 5, b->height() / 2));
    EXPECT_EQ(toggles, 1);
    // The box itself, clicked or toggled as a screen reader does, asks the page and keeps showing
    // the page's answer (here none came: the row is still selected, as after a refused pick).
    box->click();
    EXPECT_EQ(toggles, 2);
    EXPECT_TRUE(box->isChecked());
    box->toggle();
    EXPECT_EQ(toggles, 3);
    EXPECT_TRUE(box->isChecked());
    rightClick(b);
    EXPECT_EQ(b->openMenu(), nullptr);
    clock.clock.advance(1000);
    EXPECT_EQ(b->openMenu(), nullptr);

    MessageRowProps notice = props({{"id", "n"}, {"contentType", 6}, {"text", "通知"}});
    notice.isSelectionMode = true;
    b = show(notice);
    EXPECT_FALSE(b->findChild<QAbstractButton*>()->isVisible());
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    EXPECT_EQ(toggles, 3);
}

// A right-click on another member's avatar in a group mentions them by the trimmed name; the
// user's own messages and one-to-one chats mention nobody.
TEST_F(MessageBubbleTest, AvatarMention) {
    auto avatarOf = [](MessageBubble* b) -> QWidget* {
        for (QWidget* w : b->findChildren<QWidget*>())
            if (w->isVisible() && w->accessibleName() == QStringLiteral("头像")) return w;
        return nullptr;
    };
    QVariantMap spaced = textMessage(false);
    spaced.insert("senderName", " 小王 ");
    MessageBubble* b = show(props(spaced));
    ASSERT_NE(avatarOf(b), nullptr);
    rightClick(avatarOf(b));
    EXPECT_EQ(mentions, QStringList{"u2:小王"});
    EXPECT_EQ(b->openMenu(), nullptr);

    QVariantMap nameless = textMessage(false);
    nameless.insert("senderName", "  ");
    b = show(props(nameless));
    rightClick(avatarOf(b));
    EXPECT_EQ(mentions.last(), "u2:u2");

    QVariantMap mine = textMessage(false);
    mine.insert("senderId", "me");
    b = show(props(mine));
    rightClick(avatarOf(b));
    b = show(props(textMessage(false), false));
    rightClick(avatarOf(b));
    EXPECT_EQ(mentions.size(), 2);
}

// Without a picture every avatar shows the same person placeholder, whoever sent the message and
// whether or not the message names its sender (a one-to-one message does not).
TEST_F(MessageBubbleTest, AvatarsWithoutPictureShowThePlaceholder) {
    auto shotOf = [this](const QVariantMap& message, const QString& name) {
        MessageBubble* b = show(props(message));
        for (QWidget* w : b->findChildren<QWidget*>())
            if (w->isVisible() && w->accessibleName() == name) return w->grab().toImage();
        return QImage();
    };
    QVariantMap named = textMessage(false);
    named.insert("senderName", "小王");
    QVariantMap nameless = textMessage(false);
    nameless.remove("senderName");
    const QImage first = shotOf(named, QStringLiteral("头像"));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(shotOf(nameless, QStringLiteral("头像")), first);
    EXPECT_EQ(shotOf(textMessage(true), QStringLiteral("我的头像")), first);
    // The placeholder's light fill, not a name's gradient.
    const QColor middle = first.pixelColor(first.width() / 2, first.height() / 5);
    EXPECT_GT(middle.lightness(), 230) << middle.name().toStdString();
}

// A card of a fixed width (a file) stands inside its row, beside the avatar, on either side; it
// was placed by its smaller size hint and ran over the user's avatar past the row's right end.
TEST_F(MessageBubbleTest, FixedWidthCardsStayInTheirColumn) {
    installMediaBubbles();
    for (const bool isMe : {true, false}) {
        QVariantMap file = textMessage(isMe);
        file.insert("contentType", 4);
        file.insert("text", QStringLiteral(R"({"url":"https://f.example/a","name":"report.txt","size":19})"));
        MessageBubble* b = show(props(file, false));
        auto* card = b->findChild<FileMessageBubble*>();
        ASSERT_NE(card, nullptr) << isMe;
        QWidget* avatar = nullptr;
        for (QWidget* w : b->findChildren<QWidget*>())
            if (w->isVisible() && w->accessibleName() == (isMe ? QStringLiteral("我的头像") : QStringLiteral("头像"))) avatar = w;
        ASSERT_NE(avatar, nullptr) << isMe;
        const QRect c = card->geometry();
        EXPECT_LE(c.right(), b->width()) << isMe;
        if (isMe) EXPECT_LT(c.right(), avatar->geometry().left()) << c.right() << " " << avatar->geometry().left();
        else EXPECT_GT(c.left(), avatar->geometry().right()) << c.left() << " " << avatar->geometry().right();
    }
    MessageContentViews::setFactory(4, {});
}

// A row reached with Tab is filled in the focus colour, and only while it has the focus; the
// keyboard opens its menu there, and nothing showed where the focus was.
TEST_F(MessageBubbleTest, ARowWithTheFocusShowsIt) {
    MessageBubble* b = show(props(textMessage(false), false));
    QApplication::setActiveWindow(b->window());
    const auto corner = [b] { return b->grab().toImage().pixelColor(1, 1); };
    const QColor before = corner();
    EXPECT_NE(before, AppColors::focusFill());
    b->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(b->hasFocus());
    EXPECT_EQ(corner(), AppColors::focusFill());
    b->clearFocus();
    EXPECT_EQ(corner(), before);
}

// Rows are recycled: binding another message replaces everything the old one showed.
TEST_F(MessageBubbleTest, RebindReplacesTheRow) {
    MessageRowProps first = props(textMessage(false));
    first.message.insert("senderRole", 2);
    MessageBubble* b = show(first);
    b->setProps(props({{"id", "r"}, {"isRecalled", true}, {"isMe", true}}));
    EXPECT_TRUE(b->isNotice());
    EXPECT_EQ(b->visibleText(), "你撤回了一条消息");
    b->setProps(props(textMessage(true)));
    EXPECT_FALSE(b->isNotice());
    EXPECT_EQ(b->visibleText(), "hello 09:30");
}

// The list rebinds every row it holds on each change: the same content keeps its built view while
// the read state changes only the mark; other content replaces the view, and a row that becomes
// a notice drops it.
TEST_F(MessageBubbleTest, RebindKeepsTheContentItShows) {
    MessageBubble* b = show(props(textMessage(true), false));
    QPointer<QWidget> first = b->contentView();
    ASSERT_TRUE(first);
    EXPECT_EQ(b->statusLine()->markView()->accessibleName(), "已发送");

    MessageRowProps read = props(textMessage(true), false);
    read.peerReadSeqId = 5;
    b->setProps(read);
    EXPECT_EQ(b->contentView(), first.data());
    EXPECT_EQ(b->statusLine()->markView()->accessibleName(), "已读");

    QVariantMap edited = textMessage(true);
    edited.insert("text", "see https://example.com/x");
    b->setProps(props(edited, false));
    ASSERT_NE(b->contentView(), nullptr);
    EXPECT_NE(b->contentView(), first.data());
    EXPECT_EQ(b->visibleText(), "see https://example.com/x 09:30");
    auto* text = qobject_cast<MessageTextView*>(b->contentView());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->linkTargets(), QStringList{"https://example.com/x"});
    // The replaced view goes once the event loop turns.
    harness.settle(20);
    EXPECT_FALSE(first);

    b->setProps(props({{"id", "r"}, {"isRecalled", true}, {"isMe", true}}, false));
    EXPECT_EQ(b->contentView(), nullptr);
}

// The row's height holds its content: a code card makes it taller than one line of text.
TEST_F(MessageBubbleTest, HeightFollowsTheContent) {
    MessageBubble* b = show(props(textMessage(false), false));
    const int oneLine = b->heightForWidth(600);
    QVariantMap code = textMessage(false);
    code.insert("text", "```python\nx = 1\ny = 2\nz = 3\nprint(x)\n```");
    b->setProps(props(code, false));
    EXPECT_GT(b->heightForWidth(600), oneLine + 60);
    b->resize(600, b->heightForWidth(600));
    QApplication::processEvents();
    // The content fits in the row as laid out.
    EXPECT_LE(b->contentView()->geometry().bottom(), b->height());
}

}  // namespace
}  // namespace vontu::test
