// Renders the chat page's frame for the screenshots under docs/screenshots (not a test):
//   chat_page_preview OUTPUT_FOLDER
// The loading skeleton, the empty state, a group with its announcement banner, the reply preview
// over the input, the drop overlay, and selection mode with its bar. Run it offscreen or on a real display.

#include "chat/views/chat_page.h"

#include "contacts/friend_api.h"
#include "messaging/link_test_support.h"
#include "messaging/ws_service.h"
#include "platform/connectivity.h"
#include "platform/secret_store.h"
#include "support/engine_environment.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// Runs the event loop for a while before grabbing, so that queued layout and repaint work reaches
// the picture. A failed write is reported and returned instead of ending the program, so the
// remaining screenshots are still attempted.
bool save(QWidget& window, const QString& path) {
    test::processEventsFor(300);
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Exit code 2 means wrong usage; 1, at the end, means that at least one picture could not be
    // written.
    if (argc < 2) {
        fprintf(stderr, "usage: chat_page_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    test::TempHome home;
    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    Connectivity::instance().ignoreSystemForTests();
    test::TestStore store;
    // The user opened here, 10001, is also the sender of the "mine" rows below, and 10002 is the
    // peer.
    test::runTask(store.db().openForUser(QStringLiteral("10001")));
    test::runTask(store.db().upsertConversations({QVariantMap{{"id", "d_10001_10002"}, {"type", 0}},
                                                  QVariantMap{{"id", "g_20001"}, {"type", 1}, {"announcement", "本周五晚八点发布新版本，请大家提前检查各自负责的模块。"}}}));
    WsService link(test::engineEnvironment(store.db()));
    FriendApi friends(nullptr, &store.db());

    QWidget window;
    window.resize(720, 640);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    bool ok = true;
    // Adds a page to the window's one layout. The caller deletes it before opening the next;
    // otherwise two pages would share the window in the same picture.
    auto open = [&](QVariantMap conversation) {
        ChatPage::Options options;
        options.conversation = std::move(conversation);
        options.link = &link;
        options.services = ChatServices{&link, &store.db(), &friends, nullptr, nullptr};
        auto* page = new ChatPage(options, &window);
        layout->addWidget(page);
        page->show();
        return page;
    };

    ChatPage* direct = open({{"id", "d_10001_10002"}, {"type", 0}, {"peerId", "10002"}, {"name", "Bob 鲍勃"}});
    // Grabs directly instead of through save(), whose event processing could let the first load
    // finish and replace the skeleton.
    ok &= window.grab().save(QDir(out).filePath("chat_skeleton.png"));
    test::runUntil([&] { return !direct->state().controller().isLoading(); }, 5000);
    ok &= save(window, QDir(out).filePath("chat_empty.png"));
    // replyTarget is assigned as a plain field, so the page learns of it through notifyChanged()
    // below, once the input text is set too.
    direct->state().controller().replyTarget =
        QVariantMap{{"id", "m1"}, {"senderId", "10002"}, {"senderName", "Bob 鲍勃"}, {"text", "明天上午十点在三楼会议室见，记得带上设计稿。"}};
    direct->state().input().setText(QStringLiteral("好的，我会准时到"));
    direct->state().controller().notifyChanged();
    ok &= save(window, QDir(out).filePath("chat_reply_preview.png"));
    // Drives the page state directly, with no real drag event. The reply target is still set, so
    // the overlay is drawn over that state.
    direct->state().onDropEnter();
    ok &= save(window, QDir(out).filePath("chat_drop_overlay.png"));
    direct->state().onDropLeave();
    delete direct;

    ChatPage* group = open({{"id", "g_20001"}, {"type", 1}, {"groupName", "Vontu 开发群"},
                            {"announcement", "本周五晚八点发布新版本，请大家提前检查各自负责的模块。"}});
    test::runUntil([&] { return !group->state().controller().isLoading(); }, 5000);
    group->state().controller().setShowAnnouncement(true);
    group->state().controller().notifyChanged();
    ok &= save(window, QDir(out).filePath("chat_banner.png"));
    delete group;

    // Selection mode over a few messages: the bar in place of the input.
    QVariantList rows;
    // Stored only now: the same direct chat had to have no messages for the empty-state picture
    // above.
    const char* texts[] = {"周五的发布清单整理好了吗？", "整理好了，一共十二项", "我已经发到群里了", "收到，谢谢"};
    for (int i = 0; i < 4; ++i) {
        // Odd indexes are the user's own, so the senders alternate: 10002, 10001, 10002, 10001.
        const bool mine = i % 2 == 1;
        // The id suffix and seqId both count from 1, and createdAt grows by 60000 ms a row: i = 3
        // gives id d_10001_10002-4, seqId 4, three minutes after the first.
        rows << QVariantMap{{"id", QStringLiteral("d_10001_10002-%1").arg(i + 1)}, {"conversationId", "d_10001_10002"},
                            {"senderId", mine ? "10001" : "10002"}, {"content", QString::fromUtf8(texts[i])}, {"contentType", 0},
                            {"seqId", i + 1}, {"createdAt", qint64(1767225000000) + i * 60000}};
    }
    test::runTask(store.db().upsertMessages(rows));
    // serverMaxSeqId equals the last seqId stored above, so the conversation row and its messages
    // agree.
    test::runTask(store.db().upsertConversations({QVariantMap{{"id", "d_10001_10002"}, {"type", 0}, {"serverMaxSeqId", 4}}}));
    ChatPage* selecting = open({{"id", "d_10001_10002"}, {"type", 0}, {"peerId", "10002"}, {"name", "Bob 鲍勃"}});
    test::runUntil([&] { return !selecting->state().controller().isLoading(); }, 5000);
    // Entering selection already selects the given message; the toggle adds the third, so the bar
    // is pictured with two selected.
    selecting->state().enterSelection(QStringLiteral("d_10001_10002-1"));
    selecting->state().toggleSelection(QStringLiteral("d_10001_10002-3"));
    ok &= save(window, QDir(out).filePath("chat_multi_select_bar.png"));
    // The page works on the store's database, so it goes before the store is closed.
    delete selecting;
    store.close();
    return ok ? 0 : 1;
}
