// Renders the message menu (own, others', narrow), the forward picker, the report sheet, the
// merged-forward card and its record page, and the pinned bar closed and open, offscreen into
// PNG files for docs/screenshots:
//   message_actions_preview OUTPUT_FOLDER
// It is not part of the test run.

#include "chat/views/pinned_messages_bar.h"
#include "message_views/forward_picker.h"
#include "message_views/merged_forward.h"
#include "message_views/merged_forward_bubble.h"
#include "message_views/message_bubble.h"
#include "message_views/message_context_menu.h"
#include "message_views/report_page.h"
#include "platform/async.h"
#include "shell/app_colors.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "support/run_task.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// Runs the event loop for a while before grabbing, so layout, painting and opening animations can
// catch up. The result goes back to the caller, which folds it into the exit code.
bool saveWindow(QWidget& window, const QString& path) {
    test::processEventsFor(600);
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

// A window holding a navigator with one page pushed, for the views that open menus or sheets over
// a page. The widgets made with new end up under the window through their parents or layouts, so
// they go with it; a shot must be saved while its Shell is alive.
struct Shell {
    explicit Shell(QSize size) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window, &key);
        layout->addWidget(navigator);
        page = new QWidget;
        // A plain child widget does not paint its own background, so without this the palette
        // colour set below would not show.
        page->setAutoFillBackground(true);
        QPalette p = page->palette();
        p.setColor(QPalette::Window, AppColors::pageBackground());
        page->setPalette(p);
        column = new QVBoxLayout(page);
        navigator->push(AppRoutes::page(page, QStringLiteral("page")));
        window.resize(size);
        window.show();
        test::processEventsFor(300);
    }
    // The row belongs to the page through its parent. Each one is bound to the same one-to-one
    // conversation and may be pinned, so the menus differ by message alone.
    MessageBubble* addBubble(QVariantMap m) {
        auto* b = new MessageBubble(page);
        MessageRowProps props;
        props.message = std::move(m);
        props.canPin = true;
        props.conversation = {{"id", "d_1"}, {"type", 0}};
        b->setProps(props);
        column->addWidget(b);
        return b;
    }
    QWidget window;
    NavigatorKey key;
    Navigator* navigator = nullptr;
    QWidget* page = nullptr;
    QVBoxLayout* column = nullptr;
};

QVariantMap textMessage(const char* id, bool isMe, const char* text) {
    return {{"id", id}, {"text", QString::fromUtf8(text)}, {"contentType", 0}, {"senderId", isMe ? "me" : "u2"},
            {"senderName", "Bob"}, {"isMe", isMe}, {"seqId", 5}, {"time", "09:30"}};
}

// The middle message is the one whose menu opens, and its neighbours come from the other side:
// with own true, the user's message stands between two of Bob's.
bool menuShot(QSize size, bool own, const QString& path) {
    Shell s(size);
    s.addBubble(textMessage("a", !own, "早上好，今天下午三点开会"));
    MessageBubble* b = s.addBubble(textMessage("b", own, "好的，我会准时到"));
    s.addBubble(textMessage("c", !own, "记得带上周报"));
    // Takes up the spare height, so the rows keep their own size at the top.
    s.column->addStretch(1);
    test::processEventsFor(200);
    // Opened directly, with no click position given, so no mouse event has to be simulated.
    b->showMessageMenu(std::nullopt);
    return saveWindow(s.window, path);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. It also
    // replaces a value already set in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = true;
    // The &= runs each shot even after an earlier one failed, where && would skip the rest.
    ok &= menuShot(QSize(1000, 700), true, out + QStringLiteral("/message_menu_own.png"));
    ok &= menuShot(QSize(1000, 700), false, out + QStringLiteral("/message_menu_others.png"));
    ok &= menuShot(QSize(390, 760), false, out + QStringLiteral("/message_menu_narrow.png"));
    {
        Shell s(QSize(420, 760));
        // The task is kept but never awaited: the picture is taken while the picker is still open
        // and has given no result.
        QCoro::Task<std::optional<QList<QVariantMap>>> picking = ForwardPicker::pick(s.page, QStringLiteral("here"), true, nullptr);
        test::processEventsFor(400);
        if (auto* picker = s.window.findChild<ForwardPicker*>()) {
            // Rows are supplied by hand, so the picture does not depend on stored conversations.
            // The third has no last message, to show a row without a preview line.
            picker->setRows({{{"id", "d_1"}, {"type", 0}, {"peer_user_name", "Bob 鲍勃"}, {"last_message_content", "明天见"}},
                             {{"id", "g_1"}, {"type", 1}, {"group_name", "Vontu 开发群"}, {"last_message_content", "发布了 1.0.3"}},
                             {{"id", "d_2"}, {"type", 0}, {"peer_user_name", "Carol 卡罗尔"}}});
            for (auto* b : picker->findChildren<QAbstractButton*>())
                if (b->accessibleName() == QStringLiteral("Bob 鲍勃")) b->click();
        }
        ok &= saveWindow(s.window, out + QStringLiteral("/forward_picker.png"));
    }
    {
        Shell s(QSize(420, 760));
        // The sheet's result is of no interest here, so the task is started and left. The sheet is
        // looked up after events have run, and if it is not found the shot is still taken.
        fireAndForget(ReportPage::show(s.page, QStringLiteral("u2"), QStringLiteral("USER")), QStringLiteral("preview"));
        test::processEventsFor(400);
        auto* sheet = s.window.findChild<ReportPage*>();
        if (sheet) sheet->selectReason(QStringLiteral("垃圾信息"));
        ok &= saveWindow(s.window, out + QStringLiteral("/report_sheet.png"));
    }
    const QVariantMap conversation{{"type", 0}, {"peerUserName", "Bob"}};
    // The user's own message carries no sender name, and the picture has empty content. Times are
    // 60000 ms apart, so the records read one minute after another.
    const QList<QVariantMap> forwarded{
        {{"senderId", "u2"}, {"senderName", "Bob"}, {"text", "周五的发布清单整理好了吗？"}, {"createdAt", 1767225000000LL}},
        {{"senderId", "me"}, {"isMe", true}, {"text", "整理好了，一共十二项，已经发到群里"}, {"createdAt", 1767225060000LL}},
        {{"senderId", "u2"}, {"senderName", "Bob"}, {"contentType", 1}, {"text", "{}"}, {"createdAt", 1767225120000LL}},
        {{"senderId", "u2"}, {"senderName", "Bob"}, {"text", "收到，谢谢"}, {"createdAt", 1767225180000LL}},
    };
    // The real writer makes this text, so the card and the record page below show what a reader
    // gets from an actual forward.
    const QString content = mergedForwardContent(conversation, forwarded);
    {
        QWidget w;
        w.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&w);
        // The same content twice, with the flag off and on, to compare both looks in one picture.
        column->addWidget(new MergedForwardBubble({{"content", content}}, false, &w));
        column->addWidget(new MergedForwardBubble({{"content", content}}, true, &w));
        w.resize(280, 260);
        w.show();
        ok &= saveWindow(w, out + QStringLiteral("/merged_forward_card.png"));
    }
    {
        QList<QVariantMap> records = readMergedForward({{"content", content}}).records;
        // Added after reading, these two bypass the writer's flattening and keep their own types.
        // The 2048 bytes format as 2.0 KB, the ended meeting becomes the chip [会议已结束] 周会, and the
        // emoji name tests an initial of two UTF-16 units. Neither has a time.
        records << QVariantMap{{"senderName", "😀Eve"}, {"contentType", 4}, {"content", R"({"name":"报告.pdf","size":2048})"}}
                << QVariantMap{{"senderName", "Carol"}, {"contentType", 16}, {"content", R"({"title":"周会","status":"ended"})"}};
        MergedForwardDetailPage page(records);
        page.resize(420, 760);
        page.show();
        ok &= saveWindow(page, out + QStringLiteral("/merged_forward_records.png"));
    }
    {
        // Three bars under each other: a single pin, several pins closed, and the same pins
        // expanded.
        QWidget w;
        auto* column = new QVBoxLayout(&w);
        auto* one = new PinnedMessagesBar(&w);
        one->setPinned({{{"messageId", "m1"}, {"content", "今天下午三点开会"}}}, true);
        column->addWidget(one);
        auto* closed = new PinnedMessagesBar(&w);
        // The second and third pins have a type but no content, so the bar must describe them
        // without any text of their own.
        const QList<QVariantMap> pins{{{"messageId", "m1"}, {"content", "今天下午三点开会"}, {"senderName", "Alice"}},
                                      {{"messageId", "m2"}, {"contentType", 15}, {"senderName", "Bob"}},
                                      {{"messageId", "m3"}, {"contentType", 16}, {"senderName", "Carol"}}};
        closed->setPinned(pins, true);
        column->addWidget(closed);
        auto* open = new PinnedMessagesBar(&w);
        open->setPinned(pins, true);
        open->setExpanded(true);
        column->addWidget(open);
        column->addStretch(1);
        w.resize(420, 600);
        w.show();
        ok &= saveWindow(w, out + QStringLiteral("/pinned_bar.png"));
    }
    // Zero means that every picture was saved; a single failure gives 1, with the failed path on
    // stderr.
    return ok ? 0 : 1;
}
