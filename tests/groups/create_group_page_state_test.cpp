// The create-group page's handling of the server's report of a new group, on live widgets: the
// chat as the detail pane's only page on wide windows, leaving the page on narrow ones, the toast
// in every case; and the picture picker.

#include "groups/create_group_page_state.h"
#include "groups/image_picker.h"
#include "messaging/ws_service.h"
#include "shell/app_toast.h"
#include "shell/desktop_panel_controller.h"
#include "support/view_harness.h"
#include "support/run_task.h"

#include <QFileDialog>
#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

const QVariantMap kCreated{{"type", "create_group_success"}, {"conversationId", "g_30001"}, {"name", "新群"}, {"avatarUrl", "https://a/x.png"}};

class CreateGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateGroupPageState::setChatPageMaker([this](const QVariantMap& chat) {
            chats.append(chat);
            return test::makePage(QStringLiteral("chat"));
        });
    }
    void TearDown() override {
        CreateGroupPageState::setChatPageMaker({});
        AppToast::hide();
    }
    void expectToast() {
        ASSERT_NE(AppToast::current(), nullptr);
        EXPECT_EQ(AppToast::current()->message(), QStringLiteral("群聊创建成功"));
        EXPECT_EQ(AppToast::current()->type(), AppToastType::success);
        AppToast::hide();
    }
    QList<QVariantMap> chats;
};

// Wide: a detail pane above the page gets the chat as its only page ("chat_" + id); without an
// id the pane's top page goes.
TEST_F(CreateGroupTest, WideOpensTheChatInTheDetailPane) {
    test::NavigatorHarness harness(QSize(1200, 800));
    auto* scope = new DesktopPanelScope;
    auto* layout = new QVBoxLayout(scope);
    DesktopPanelController* pane = scope->controller();
    layout->addWidget(new DetailPane(pane, scope));
    harness.navigator->push(AppRoutes::page(scope));
    harness.settle();
    auto* page = new QWidget;
    pane->push(page);
    auto* state = new CreateGroupPageState(page);

    state->onCreated({{"type", "group_member_joined"}, {"conversationId", "g_1"}});
    EXPECT_TRUE(chats.isEmpty());
    EXPECT_EQ(AppToast::current(), nullptr);

    pane->open(test::makePage("other"));
    state->onCreated(kCreated);
    ASSERT_EQ(chats.size(), 1);
    EXPECT_EQ(chats.first(), (QVariantMap{{"id", "g_30001"}, {"type", 1}, {"name", "新群"}, {"avatar", "https://a/x.png"}}));
    ASSERT_EQ(pane->depth(), 1);
    EXPECT_EQ(pane->top()->objectName(), QStringLiteral("chat_g_30001"));
    expectToast();

    pane->open(test::makePage("create"));
    auto* second = new CreateGroupPageState(pane->top());
    second->onCreated({{"type", "create_group_success"}});
    EXPECT_EQ(chats.size(), 1);
    EXPECT_EQ(pane->depth(), 1);
    expectToast();
}

// Narrow: the create-group page is popped with true and the chat pushed in its place; the
// subscription takes the event from the link's group stream.
TEST_F(CreateGroupTest, NarrowLeavesThePageForTheChat) {
    test::NavigatorHarness harness(QSize(480, 800));
    auto* page = test::makePage("create");
    const Completion<QVariant> popped = harness.navigator->push(AppRoutes::page(page));
    harness.settle();
    auto* state = new CreateGroupPageState(page);
    state->open(WsService::instance());
    emit WsService::instance().groupEventStream(kCreated);
    ASSERT_TRUE(test::runUntil([&] { return !chats.isEmpty(); }, 5000));
    harness.settle();
    EXPECT_TRUE(popped.isDone());
    EXPECT_EQ(harness.navigator->routeCount(), 2);
    EXPECT_EQ(harness.navigator->currentRoute()->page()->objectName(), QStringLiteral("chat_g_30001"));
    expectToast();
}

// The picker offers pictures and hands back the chosen file; a cancel gives nothing.
TEST(ImagePicker, ChosenFileOrNothing) {
    QTemporaryDir dir;
    const QString picture = dir.filePath("a.png");
    QImage(4, 4, QImage::Format_RGB32).save(picture);
    QWidget window;
    window.show();
    for (const bool accept : {true, false}) {
        auto task = pickImageFromGallery(&window, 80);
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(test::runUntil([&] { return (dialog = window.findChild<QFileDialog*>()) && dialog->isVisible(); }, 5000));
        EXPECT_TRUE(dialog->nameFilters().first().contains("*.png"));
        if (accept) {
            dialog->selectFile(picture);
            QMetaObject::invokeMethod(dialog, "accept");
            EXPECT_EQ(test::runTask(std::move(task)), std::optional<QString>(picture));
        } else {
            dialog->reject();
            EXPECT_EQ(test::runTask(std::move(task)), std::nullopt);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
}  // namespace vontu
