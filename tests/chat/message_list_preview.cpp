// Renders the message list offscreen into PNG files, for the screenshots under docs/screenshots:
//   message_list_preview OUTPUT_FOLDER
// A group chat with day labels, the new-messages divider, pending and delivered rows, role tags,
// a recalled notice and the pinned bar; the same rows in selection mode. Not part of the test run.

#include "chat/chat_message_row_props.h"
#include "chat/message_list_rules.h"
#include "chat/views/chat_message_row.h"
#include "chat/views/message_list_view.h"
#include "chat/views/pinned_messages_bar.h"
#include "message_views/message_colors.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// A fixed now keeps the day labels the same on every run; the rows' createdAt values are offsets
// from it.
const qint64 kNow = QDateTime(QDate(2026, 6, 15), QTime(10, 30)).toMSecsSinceEpoch();

// Feeds the view from a plain list in which index 0 is the newest row. main changes the public
// fields directly and the class announces nothing, so each change needs a reload of the view.
class PreviewSource final : public MessageListSource {
public:
    QList<QVariantMap> rows;
    bool selection = false;
    QSet<QString> selected;
    int count() const override { return int(rows.size()); }
    QString key(int i) const override { return messageRowKey(rows[i], i); }
    // The leading 0 or 1 gives the same text a different key in each mode. The recalled row has no
    // text, so its key is that digit alone.
    QString layoutKey(int i) const override { return QString::number(selection) + rows[i].value("text").toString(); }
    QWidget* createRow(int, QWidget* parent) override { return new ChatMessageRow(parent); }
    void bindRow(QWidget* w, int i) override {
        MessageRowProps p;
        p.message = rows[i];
        p.conversation = {{"id", "g_1"}, {"type", 1}};
        p.isGroup = true;
        p.myUserId = QStringLiteral("me");
        p.isSelectionMode = selection;
        p.isSelected = selected.contains(rows[i].value("id").toString());
        // The next index holds the older neighbour, which the day label and the divider are worked
        // out from. The oldest row has none: with nine rows, index 8 gets null.
        const QVariantMap* older = i + 1 < rows.size() ? &rows[i + 1] : nullptr;
        // The cast holds because createRow makes nothing but ChatMessageRow.
        static_cast<ChatMessageRow*>(w)->bind(std::move(p), dayLabel(rows[i], older, kNow), showsNewMessagesDivider(rows[i], older, 103));
    }
    int estimateHeight(int, int) const override { return 70; }
};

// The id is built from the number, so 104 becomes "m104"; the quoted reply, the pinned entries and
// the selection refer to rows by these ids. The sender "me" must stay equal to myUserId in
// bindRow. The time text is taken as given, not derived from the timestamp.
QVariantMap message(qint64 seq, const QString& sender, const QString& name, int role, const QString& text, qint64 at,
                    const QString& time) {
    return {{"id", QStringLiteral("m%1").arg(seq)}, {"seqId", seq}, {"senderId", sender}, {"senderName", name},
            {"senderRole", role}, {"isMe", sender == "me"}, {"text", text}, {"contentType", 0}, {"createdAt", at}, {"time", time}};
}

// Pending events are handled first, so that posted layout work is done before the window is
// grabbed.
bool save(QWidget& window, const QString& path) {
    QApplication::processEvents();
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Qt picks its platform plugin when QApplication is constructed, so this has to come first. A
    // value already set in the environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: message_list_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    const qint64 yesterday = kNow - 24LL * 3600 * 1000;
    // Declared before the window so that it is destroyed after it: the view is a child of the
    // window and was given a pointer to this source.
    PreviewSource source;
    QVariantMap pending = message(9007199254740991LL, "me", QString(), 0, "好的，我这就发过去", kNow, "刚刚");
    // insert replaces the id that message() built from the number.
    pending.insert("id", "c-pending");
    QVariantMap reply = message(108, "me", "我", 0, "好的，三点见", kNow - 20000, "10:31");
    reply.insert("replyTo", QVariantMap{{"messageId", "m104"}, {"senderName", "王芳"}, {"content", "今天下午三点开会"}, {"contentType", 0}});
    // The order must be newest first, as bindRow looks for the older row at the next index. The
    // last two rows lie on the day before kNow, which puts a change of day inside the list.
    source.rows = {
        pending,
        reply,
        message(107, "u2", "王芳", 2, "**发布清单**\n\n- [x] 打包\n- [ ] 上线\n\n```json\n{\"version\": \"1.2.0\"}\n```", kNow - 30000, "10:30"),
        message(106, "me", "我", 0, "收到，谢谢大家", kNow - 60000, "10:29"),
        message(105, "u3", "李雷", 1, "会议纪要已经上传到群文件 https://example.com/notes ，大家有空看一下，有问题随时在群里提出来。", kNow - 120000, "10:28"),
        message(104, "u2", "王芳", 2, "今天下午三点开会", kNow - 600000, "10:20"),
        {{"id", "m103r"}, {"seqId", 103}, {"isRecalled", true}, {"senderName", "小王"}, {"createdAt", kNow - 700000}},
        message(102, "u4", "小王", 0, "明天见 👋", yesterday - 3600000, "昨天 21:10"),
        message(101, "me", "我", 0, "晚上的活动几点开始？", yesterday - 3700000, "昨天 21:08"),
    };

    QWidget window;
    window.resize(640, 1000);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, AppColors::white());
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* pinned = new PinnedMessagesBar(&window);
    layout->addWidget(pinned);
    auto* view = new MessageListView(&source, &window);
    // The stretch of 1 gives the list the height that the pinned bar leaves over.
    layout->addWidget(view, 1);
    window.show();
    pinned->setPinned({{{"messageId", "m104"}, {"content", "今天下午三点开会"}, {"seqId", 104}},
                       {{"messageId", "m105"}, {"content", "会议纪要"}, {"seqId", 105}}},
                      true);
    view->reload();
    bool ok = save(window, out + "/chat_message_list.png");

    source.selection = true;
    // These must equal the ids that message() builds, since bindRow looks each row's id up in this
    // set.
    source.selected = {"m105", "m102"};
    view->reload();
    // save stands before the && so that the second picture is written even if the first failed;
    // either failure makes the exit code 1.
    ok = save(window, out + "/chat_message_list_selection.png") && ok;
    return ok ? 0 : 1;
}
