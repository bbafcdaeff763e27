// The message menu, the forward picker and the report sheet offscreen, driven as a user would:
// right click, the Menu key, Escape and Enter on live widgets, and the requests they send to the
// test server.
#include "message_views/forward_picker.h"
#include "message_views/message_bubble.h"
#include "message_views/message_context_menu.h"
#include "message_views/report_page.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "shell/app_avatar.h"
#include "shell/app_toast.h"
#include "shell/choice_dialog.h"
#include "support/dev_server_fixture.h"
#include "support/run_task.h"
#include "support/signed_in_client.h"
#include "support/view_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu::test {
namespace {

QVariantMap message(const QString& id, bool isMe, QVariantMap extra = {}) {
    QVariantMap m{{"id", id}, {"clientMessageId", "c-" + id}, {"text", "hello"}, {"contentType", 0}, {"senderId", isMe ? "10001" : "10002"},
                  {"senderName", isMe ? "Alice" : "Bob"}, {"isMe", isMe}, {"seqId", 5}, {"time", "09:30"}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) m.insert(it.key(), it.value());
    return m;
}

QPushButton* buttonNamed(QWidget* root, const QString& name) {
    if (!root) return nullptr;
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->accessibleName() == name && b->isVisible()) return b;
    return nullptr;
}

QAbstractButton* cardNamed(QWidget* root, const QString& name) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->accessibleName() == name && b->isVisible()) return b;
    return nullptr;
}

QString toastText() {
    return AppToast::current() ? AppToast::current()->message() : QString();
}

class MessageMenuTest : public ::testing::Test {
protected:
    MessageBubble* show(QVariantMap m, WsService* link = nullptr, LocalDatabase* store = nullptr) {
        MessageRowProps p;
        p.message = std::move(m);
        p.conversation = {{"id", "d_10001_10002"}, {"type", 0}};
        p.myUserId = QStringLiteral("10001");
        p.canPin = true;
        p.link = link;
        p.store = store;
        p.onReply = [this](const QVariantMap& mm) { replies << mm.value("id").toString(); };
        p.onEnterSelection = [this] { ++selections; };
        p.onRemoveLocal = [this](const QString& id) { removed << id; };
        p.onPin = [this](const QString& id) { pins << id; };
        bubble = std::make_unique<MessageBubble>(harness.root);
        bubble->setProps(std::move(p));
        bubble->setGeometry(0, 200, 600, bubble->heightForWidth(600));
        bubble->show();
        QApplication::processEvents();
        return bubble.get();
    }
    // Clicks the menu row and lets the 200 ms closing run.
    void choose(const QString& label) {
        ASSERT_NE(bubble->openMenu(), nullptr);
        QPushButton* row = buttonNamed(bubble->openMenu(), label);
        ASSERT_NE(row, nullptr) << label.toStdString();
        row->click();
        harness.settle(250);
    }
    // Clicks a button of the dialog on top of the navigator.
    bool pressInDialog(const QString& label) {
        QPushButton* b = nullptr;
        const bool found = harness.waitFor([&] {
            for (auto* d : harness.window.findChildren<ChoiceDialog*>())
                if ((b = buttonNamed(d, label))) return true;
            return false;
        }, 10000);
        if (found) b->click();
        harness.settle(400);
        return found;
    }

    NavigatorHarness harness{QSize(1000, 800)};
    std::unique_ptr<MessageBubble> bubble;
    QStringList replies, removed, pins;
    int selections = 0;
};

// A right click opens the menu at the pointer over the window; Escape closes it with no result.
TEST_F(MessageMenuTest, RightClickOpensAtPointerAndEscapeCloses) {
    MessageBubble* b = show(message("m1", false));
    const QPoint at(900, 40);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, b->mapToGlobal(at));
    QApplication::sendEvent(b, &event);
    MessageContextMenu* menu = b->openMenu();
    ASSERT_NE(menu, nullptr);
    harness.settle(300);
    EXPECT_EQ(menu->labels(), (QStringList{"复制", "引用", "转发", "多选", "置顶", "举报", "删除"}));
    // 900 + 200 passes the right edge: the panel stands at W - 208.
    EXPECT_EQ(menu->panel()->geometry().left(), 1000 - 208);
    EXPECT_EQ(menu->panel()->geometry().top(), b->mapTo(&harness.window, at).y() + 4);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    harness.settle(50);
    EXPECT_EQ(b->openMenu(), nullptr);
    EXPECT_TRUE(replies.isEmpty());
    EXPECT_EQ(selections, 0);
}

// The Menu key on a focused row opens the menu beside the row; arrows move, Enter runs a row.
TEST_F(MessageMenuTest, MenuKeyAndKeyboard) {
    MessageBubble* b = show(message("m1", false));
    b->setFocus();
    QTest::keyClick(b, Qt::Key_Menu);
    MessageContextMenu* menu = b->openMenu();
    ASSERT_NE(menu, nullptr);
    harness.settle(300);
    // Beside another's row: 44 in from the row's left edge (clamped to at least 16).
    EXPECT_GE(menu->panel()->geometry().left(), 16);
    EXPECT_GT(menu->panel()->geometry().top(), b->mapTo(&harness.window, QPoint(0, 0)).y());
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("复制"));
    for (int i = 0; i < 3; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("多选"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("置顶"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    harness.settle(250);
    EXPECT_EQ(pins, QStringList{"m1"});
    EXPECT_EQ(b->openMenu(), nullptr);

    b->setFocus();
    QTest::keyClick(b, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_NE(b->openMenu(), nullptr);
    choose("多选");
    EXPECT_EQ(selections, 1);
}

// Copying: the text as it is; a local picture as PNG; a picture that is not there or comes
// through the server's proxy says why.
TEST_F(MessageMenuTest, CopyTextAndPicture) {
    MessageBubble* b = show(message("m1", true, {{"text", "**markdown** stays"}}));
    b->showMessageMenu(QPoint(100, 100));
    choose("复制");
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("**markdown** stays"));
    EXPECT_EQ(toastText(), QStringLiteral("已复制"));

    QTemporaryDir dir;
    const QString path = dir.filePath("p.jpg");
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(path, "JPG"));
    const struct {
        QString content;
        QString toast;
    } cases[] = {
        {QStringLiteral("not json"), QStringLiteral("图片不存在")},
        {QStringLiteral(R"({"url":"https://im.example/api/media/img/123"})"), QStringLiteral("proxy 下载已禁用")},
        {QStringLiteral(R"({"url":"/nowhere/x.png"})"), QStringLiteral("本地图片不存在")},
        {QString::fromUtf8(QJsonDocument(QJsonObject{{"url", path}}).toJson(QJsonDocument::Compact)), QStringLiteral("已复制图片")},
    };
    for (const auto& c : cases) {
        b = show(message("m2", true, {{"contentType", 1}, {"text", c.content}}));
        b->showMessageMenu(QPoint(100, 100));
        choose("复制图片");
        ASSERT_TRUE(runUntil([&] { return toastText() == c.toast; }, 10000)) << c.toast.toStdString() << " got " << toastText().toStdString();
    }
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->hasFormat("image/png"));
    EXPECT_EQ(QImage::fromData(mime->data("image/png"), "PNG").size(), QSize(8, 6));
}

// Against the test server: recall and delete send their requests in the documented key order; a
// pending row is removed locally and nothing is sent.
TEST_F(MessageMenuTest, RecallDeleteAndLocalRemoval) {
    DevServerFixture server(DevServerFixture::seedWithoutChannels());
    SignedInClient alice(server, "alice", "alice-pass-1");
    ASSERT_TRUE(alice.ok());
    MessageBubble* b = show(message("d_10001_10002-1", true), &alice.ws(), &alice.store());
    b->showMessageMenu(QPoint(100, 100));
    choose("撤回");
    b->showMessageMenu(QPoint(100, 100));
    choose("删除");
    ASSERT_TRUE(pressInDialog("删除"));
    ASSERT_TRUE(runUntil([&] { return alice.sent("message_delete").size() == 1; }, 10000));
    const QJsonArray recalls = alice.sent("message_recall");
    ASSERT_EQ(recalls.size(), 1);
    EXPECT_EQ(QJsonDocument(recalls.first().toObject().value("message").toObject()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"messageId":"d_10001_10002-1","type":"message_recall"})"));
    EXPECT_EQ(alice.sent("message_delete").first().toObject().value("message").toObject().value("forAll"), QJsonValue(false));

    b = show(message("p1", true, {{"seqId", 9007199254740991LL}, {"clientMessageId", "p1"}}), &alice.ws(), &alice.store());
    b->showMessageMenu(QPoint(100, 100));
    choose("删除");
    ASSERT_TRUE(pressInDialog("删除"));
    ASSERT_TRUE(runUntil([&] { return !removed.isEmpty(); }, 10000));
    EXPECT_EQ(removed, QStringList{"p1"});
    EXPECT_EQ(alice.sent("message_delete").size(), 1);
}

// The picker: channels and the open chat are not offered, the search reads peer names, the
// button counts the picks, and confirming hands them back in the order they were made.
TEST_F(MessageMenuTest, ForwardPicker) {
    QList<QVariantMap> rows{
        {{"id", "d_1"}, {"type", 0}, {"peer_user_name", "Bob"}, {"last_message_content", "hi"}},
        {{"id", "g_1"}, {"type", 1}, {"group_name", "Dev"}},
        {{"id", "c_1"}, {"type", 2}, {"peer_user_name", "Channel"}},
        {{"id", "here"}, {"type", 0}, {"peer_user_name", "Here"}},
        {{"id", "d_2"}, {"type", 0}, {"peer_user_name", "Carol"}},
    };
    QCoro::Task<std::optional<QList<QVariantMap>>> picking = ForwardPicker::pick(harness.root, QStringLiteral("here"), true, nullptr);
    harness.settle();
    auto* picker = harness.window.findChild<ForwardPicker*>();
    ASSERT_NE(picker, nullptr);
    picker->setRows(rows);
    harness.settle(50);
    EXPECT_EQ(picker->shownNames(), (QStringList{"Bob", "Dev", "Carol"}));
    // Without a picture a group shows its initials on their colours, a person the light picture
    // placeholder.
    const auto avatarMiddle = [&](const char* name) {
        AppAvatar* avatar = cardNamed(picker, QString::fromUtf8(name))->findChild<AppAvatar*>();
        const QImage shot = avatar ? avatar->grab().toImage() : QImage();
        return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, shot.height() / 5);
    };
    EXPECT_GT(avatarMiddle("Bob").lightness(), 230) << avatarMiddle("Bob").name().toStdString();
    EXPECT_GT(avatarMiddle("Dev").saturation(), 100) << avatarMiddle("Dev").name().toStdString();
    EXPECT_EQ(picker->confirmButton()->text(), QStringLiteral("请选择联系人"));
    EXPECT_FALSE(picker->confirmButton()->isEnabled());
    for (const char* name : {"Carol", "Bob"}) {
        QAbstractButton* card = cardNamed(picker, QString::fromUtf8(name));
        ASSERT_NE(card, nullptr) << name;
        card->click();
        harness.settle(50);
    }
    QTest::keyClicks(picker->searchField(), "car");
    EXPECT_EQ(picker->shownNames(), QStringList{"Carol"});
    EXPECT_EQ(picker->confirmButton()->text(), QStringLiteral("确认转发 (2)"));
    picker->confirmButton()->click();
    harness.settle();
    const std::optional<QList<QVariantMap>> result = runTask(std::move(picking));
    ASSERT_TRUE(result.has_value());
    QStringList ids;
    for (const auto& r : *result) ids << r.value("id").toString();
    EXPECT_EQ(ids, (QStringList{"d_2", "d_1"}));
}

// What the picker shows besides its rows: a progress circle until the rows are in, "暂无会话"
// when none is offered, and the clear symbol behind the search text, which empties the field.
TEST_F(MessageMenuTest, ForwardPickerStates) {
    QCoro::Task<std::optional<QList<QVariantMap>>> picking = ForwardPicker::pick(harness.root, QStringLiteral("here"), false, nullptr);
    harness.settle();
    auto* picker = harness.window.findChild<ForwardPicker*>();
    ASSERT_NE(picker, nullptr);
    const auto visibleNamed = [&](const QString& name) {
        for (QWidget* w : picker->findChildren<QWidget*>())
            if (w->isVisible() && (w->accessibleName() == name || w->property("text").toString() == name)) return true;
        return false;
    };
    EXPECT_TRUE(picker->isLoading());
    EXPECT_TRUE(visibleNamed(QStringLiteral("加载中")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("暂无会话")));

    picker->setRows({{{"id", "here"}, {"type", 0}, {"peer_user_name", "Here"}}, {{"id", "c_1"}, {"type", 2}, {"peer_user_name", "Channel"}}});
    harness.settle(50);
    EXPECT_FALSE(visibleNamed(QStringLiteral("加载中")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("暂无会话")));
    EXPECT_FALSE(picker->confirmButton()->isEnabled());

    picker->setRows({{{"id", "d_1"}, {"type", 0}, {"peer_user_name", "Bob"}}});
    harness.settle(50);
    EXPECT_FALSE(visibleNamed(QStringLiteral("暂无会话")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("清除")));
    QTest::keyClicks(picker->searchField(), "zz");
    EXPECT_TRUE(picker->shownNames().isEmpty());
    EXPECT_TRUE(visibleNamed(QStringLiteral("暂无会话")));
    QAbstractButton* clear = nullptr;
    for (QAbstractButton* b : picker->searchField()->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text() == QStringLiteral("清除")) clear = b;
    ASSERT_NE(clear, nullptr);
    clear->click();
    EXPECT_TRUE(picker->searchField()->text().isEmpty());
    EXPECT_EQ(picker->shownNames(), QStringList{"Bob"});
    EXPECT_FALSE(clear->isVisible());

    // A pick made from the keyboard rebuilds the card; the focus stays on that row, so that Space
    // takes the pick back, and never goes on to the back button.
    QApplication::setActiveWindow(&harness.window);
    QAbstractButton* bob = cardNamed(picker, QStringLiteral("Bob"));
    ASSERT_NE(bob, nullptr);
    bob->setFocus(Qt::TabFocusReason);
    QTest::keyClick(bob, Qt::Key_Space);
    harness.settle(50);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->accessibleName(), QStringLiteral("Bob"));
    EXPECT_TRUE(focus->property("checked").toBool());
    EXPECT_EQ(picker->confirmButton()->text(), QStringLiteral("确认转发"));
    QTest::keyClick(focus, Qt::Key_Space);
    harness.settle(50);
    EXPECT_EQ(picker->confirmButton()->text(), QStringLiteral("请选择联系人"));

    harness.navigator->popRoute(Route::of(picker), QVariant());
    harness.settle();
    EXPECT_FALSE(runTask(std::move(picking)).has_value());
}

// The report sheet against the test server: a reason is required; the body is exact; a refusal
// without a message and a success each end as the user is told.
TEST_F(MessageMenuTest, ReportSheet) {
    DevServerFixture server(DevServerFixture::seedWithoutChannels());
    SignedInClient alice(server, "alice", "alice-pass-1");
    ASSERT_TRUE(alice.ok());
    const auto openSheet = [&](const QString& target, const QString& type) -> ReportPage* {
        fireAndForget(ReportPage::show(harness.root, target, type), QStringLiteral("report test"));
        harness.settle();
        return harness.window.findChild<ReportPage*>();
    };
    ReportPage* sheet = openSheet(QStringLiteral("10002"), QStringLiteral("USER"));
    ASSERT_NE(sheet, nullptr);
    sheet->submitButton()->click();
    EXPECT_EQ(toastText(), QStringLiteral("请选择举报原因"));
    buttonNamed(sheet, QStringLiteral("其他"))->click();
    QTest::keyClicks(sheet->descriptionField(), "   ");
    sheet->submitButton()->click();
    ASSERT_TRUE(pressInDialog("知道了"));
    const QJsonArray reports =
        httpRequest(QStringLiteral("GET"), QUrl(server.url(QStringLiteral("/__test/reports")))).json().value("data").toArray();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first().toObject(), (QJsonObject{{"reporterId", "10001"}, {"targetId", "10002"}, {"targetType", "USER"},
                                                      {"category", "其他"}, {"description", ""}}));

    server.addFault(QJsonObject{{"method", "POST"}, {"path", "/api/report"}, {"status", 200}, {"body", QJsonObject{{"success", false}}}});
    sheet = openSheet(QStringLiteral("10002"), QStringLiteral("USER"));
    ASSERT_NE(sheet, nullptr);
    buttonNamed(sheet, QStringLiteral("垃圾信息"))->click();
    sheet->submitButton()->click();
    ASSERT_TRUE(harness.waitFor([&] { return toastText() == QStringLiteral("提交失败，请稍后重试"); }, 10000));
    EXPECT_TRUE(runUntil([&] {
        harness.settle(100);
        return harness.window.findChild<ReportPage*>() == nullptr;
    }, 10000));
}


// The backdrop's blur keeps each colour where the page is flat and softens only its edges: a
// channel mixed into another, or a mean rounded the wrong way, shows in the flat parts at once.
TEST(MessageMenuBackdrop, BlurKeepsFlatColoursAndSoftensEdges) {
    const QColor left(0x20, 0x80, 0xE0);
    const QColor right(0xF0, 0x41, 0x13);
    QWidget page;
    page.resize(400, 240);
    for (const auto& [colour, x] : {std::pair{left, 0}, std::pair{right, 200}}) {
        auto* half = new QWidget(&page);
        half->setGeometry(x, 0, 200, 240);
        half->setAutoFillBackground(true);
        QPalette p = half->palette();
        p.setColor(QPalette::Window, colour);
        half->setPalette(p);
    }
    const QImage blurred = blurredPicture(&page, 10);
    ASSERT_EQ(blurred.size(), QSize(50, 30));
    for (int y : {0, 15, 29}) {
        for (int x : {0, 5, 15}) EXPECT_EQ(blurred.pixelColor(x, y), left) << x << "," << y;
        for (int x : {34, 44, 49}) EXPECT_EQ(blurred.pixelColor(x, y), right) << x << "," << y;
        // Across the edge every channel runs from one side's value to the other's, never back.
        QColor before = left;
        for (int x = 16; x < 34; ++x) {
            const QColor c = blurred.pixelColor(x, y);
            EXPECT_LE(c.red(), right.red()); EXPECT_GE(c.red(), before.red());
            EXPECT_GE(c.green(), right.green()); EXPECT_LE(c.green(), before.green());
            EXPECT_GE(c.blue(), right.blue()); EXPECT_LE(c.blue(), before.blue());
            before = c;
        }
        const QColor atEdge = blurred.pixelColor(25, y);
        EXPECT_GT(atEdge.red(), left.red());
        EXPECT_LT(atEdge.red(), right.red());
    }
}

}  // namespace
}  // namespace vontu::test
