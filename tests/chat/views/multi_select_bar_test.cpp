// The multi-select bar's actions on a real chat page, engine and store against the test server:
// the link check before deleting.
#include "chat/chat_page_state.h"
#include "chat/views/chat_page.h"
#include "chat/views/multi_select_bar.h"
#include "chat/chat_engine_fixture.h"
#include "shell/app_toast.h"
#include "shell/choice_dialog.h"
#include "shell/navigator.h"
#include "shell/route.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace vontu::test {
namespace {

// Matches on the accessible name, not the button's text, and skips hidden buttons. The first match
// wins, and null means there is none yet, so callers can poll it.
QAbstractButton* visibleButton(QWidget* root, const QString& name) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->accessibleName() == name && b->isVisible()) return b;
    return nullptr;
}

QString toastNow() {
    return AppToast::current() ? AppToast::current()->message() : QString();
}

class MultiSelectBarTest : public ChatEngineFixture {
protected:
    // The window has to be shown here: isVisible() stays false for a child of a hidden window, and
    // visibleButton would then find nothing.
    void SetUp() override {
        ChatEngineFixture::SetUp();
        window.resize(800, 700);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window, &key);
        layout->addWidget(navigator);
        window.show();
    }
    // The page goes before the navigator it was pushed on. Deleting the navigator here also
    // removes it while key still exists; members are destroyed in reverse order, so key would
    // otherwise go before window and its children. Both deletes accept null, as in a test that
    // never opened a page.
    void releaseChat() override {
        delete page;
        window.hide();
        delete navigator;
    }

    // Pushes the page, then waits until its controller has finished loading, so tests start from a
    // loaded page. The wait uses EXPECT_TRUE because ASSERT_TRUE needs a function returning void.
    ChatPage& open() {
        ChatPage::Options options;
        options.conversation = {{"id", kDirect}, {"type", 0}, {"peerId", kBob}, {"name", "Bob"}, {"peerUserName", "Bob"}};
        options.link = ws.get();
        options.services = ChatServices{ws.get(), &store.db(), &friends, nullptr, nullptr};
        page = new ChatPage(options);
        navigator->push(AppRoutes::page(page, QStringLiteral("chat")));
        pump(400);
        EXPECT_TRUE(runUntil([this] { return !page->state().controller().isLoading(); }, 10000));
        settle();
        return *page;
    }
    // Moves the manual clock first, so that timers falling due are handled in the same call.
    // Deferred deletes are sent explicitly because processEvents() outside a running event loop
    // leaves them queued.
    void pump(int ms) {
        clock.clock.advance(ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    MultiSelectBar* bar() { return page->findChild<MultiSelectBar*>(); }
    // Looks again after every 50 ms step of the manual clock, and clicks only once the button is
    // found; false means nothing was clicked. Pass a widget as the second argument to limit the
    // search when a name occurs more than once in the window.
    bool press(const QString& name, QWidget* in = nullptr) {
        QAbstractButton* b = nullptr;
        const bool found = runUntil([&] {
            pump(50);
            return (b = visibleButton(in ? in : &window, name)) != nullptr;
        }, 10000);
        if (found) b->click();
        pump(50);
        return found;
    }
    // The bar and its confirmation share the name 删除, so only buttons inside a ChoiceDialog count.
    // The dialogs are collected anew each round, since one may open during the wait.
    bool pressInDialog(const QString& name) {
        QAbstractButton* b = nullptr;
        const bool found = runUntil([&] {
            pump(50);
            for (auto* d : window.findChildren<ChoiceDialog*>())
                if ((b = visibleButton(d, name))) return true;
            return false;
        }, 10000);
        if (found) b->click();
        pump(400);
        return found;
    }

    QWidget window;
    NavigatorKey key;
    Navigator* navigator = nullptr;
    QPointer<ChatPage> page;
};

// With the link down a delete sends nothing and says so; the selection stays.
TEST_F(MultiSelectBarTest, DeleteWithoutTheLinkKeepsTheSelection) {
    seedConversation(kDirect, 0, 3);
    seed(kDirect, 1, 3);
    ChatPage& p = open();
    p.state().enterSelection(kDirect + "-2");
    pump(50);
    ASSERT_NE(bar(), nullptr);
    ASSERT_TRUE(press(QStringLiteral("删除"), bar()));
    ASSERT_TRUE(pressInDialog(QStringLiteral("删除")));
    EXPECT_TRUE(runUntil([] { return toastNow() == QStringLiteral("网络未连接，请稍后重试"); }, 10000)) << toastNow().toStdString();
    EXPECT_TRUE(p.state().selectionMode());
    EXPECT_EQ(p.state().selectedIds().size(), 1);
    // Checked after the toast has appeared, so the delete attempt has already been answered and
    // the empty list is not just a request still on its way.
    EXPECT_TRUE(sent("message_delete").isEmpty());
}

}  // namespace
}  // namespace vontu::test
