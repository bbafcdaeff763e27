// Renders the message views offscreen into PNG files for the screenshots under docs/screenshots:
//   message_views_preview OUTPUT_FOLDER
// Markdown with code, a quote, every status mark, the empty chat, both notices and the mention
// picker. It is not part of the test run.

#include "message_views/chat_notices.h"
#include "message_views/mention_picker.h"
#include "message_views/message_content_views.h"
#include "message_views/message_status_line.h"
#include "message_views/small_views.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/plain_label.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// Writes one page to a PNG and returns whether that worked. The events run between show and grab
// give the layout and first paint time to happen; grabbing earlier could catch a half-arranged
// page. page() fixes the width, so adjustSize only settles the height.
bool save(QWidget& window, const QString& path) {
    window.show();
    window.adjustSize();
    test::processEventsFor(300);
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

// Returns a window without a parent, so the caller owns it. The vertical layout set here is what
// addRow and main cast layout() to; another layout type would break those casts.
QWidget* page(int width) {
    auto* w = new QWidget;
    w->setFixedWidth(width);
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, AppColors::white());
    w->setPalette(p);
    new QVBoxLayout(w);
    return w;
}

// The bubble at the width the message list gives it (code cards take the column, text hugs its
// longest line) and its height for that width, as the list measures it.
void addRow(QWidget* host, QWidget* bubble, bool own) {
    // The width is already in force before the window is shown: a 640 page gives a column of 400,
    // a 520 page one of 325.
    const int column = host->width() * 5 / 8;
    // Tests the expand bit rather than one policy, so Expanding and MinimumExpanding both take the
    // whole column.
    const bool expands = bubble->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
    const int width = expands ? column : std::min(bubble->sizeHint().width(), column);
    bubble->setFixedSize(width, bubble->hasHeightForWidth() ? bubble->heightForWidth(width) : bubble->sizeHint().height());
    auto* row = new QHBoxLayout;
    // A stretch before the bubble pushes own messages to the right edge; one after it keeps the
    // others at the left.
    if (own) row->addStretch(1);
    row->addWidget(bubble);
    if (!own) row->addStretch(1);
    // Adding the row to the page's layout also makes the page the bubble's parent, so the bubble
    // is deleted with the page.
    static_cast<QVBoxLayout*>(host->layout())->addLayout(row);
}

}  // namespace

// Exits with 0 when every picture was written, 1 when at least one failed and 2 without a folder
// argument. Each page lives in its own block, so its widgets are gone before the next page is
// built.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setFont(AppTextStyles::defaultFont());
    if (argc < 2) {
        fprintf(stderr, "usage: message_views_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    // Creates missing parent folders too and accepts a folder that already exists, so the program
    // can be run again over its earlier output.
    QDir().mkpath(out);
    bool ok = true;

    {
        std::unique_ptr<QWidget> w(page(640));
        MessageContentContext other;
        const QVariantMap md{{QStringLiteral("contentType"), 17},
                             {QStringLiteral("content"),
                              QStringLiteral("## 发布说明\n\n**粗体**、*斜体*、~~删除线~~ 和 `<b>inline</b>`，链接 [官网](https://example.com)。\n\n"
                                             "- [x] 完成表格\n- [ ] 写文档\n\n| 名称 | 数量 |\n|---|---:|\n| 苹果 | 3 |\n| 梨 | 12 |\n\n"
                                             "> 引用的一段话\n\n```json\n{\n  \"name\": \"vontu\",\n  \"count\": 42,\n  \"ok\": true\n}\n```\n\n"
                                             "```python\ndef greet(name):\n    # say hello\n    return f\"hi {name}\"\n```")}};
        addRow(w.get(), buildMessageContent(md, other, nullptr), false);
        MessageContentContext own;
        own.own = true;
        // A fullwidth comma follows the address without a space, so the end of the link has to be
        // found from the character alone.
        addRow(w.get(), buildMessageContent({{QStringLiteral("content"), QStringLiteral("见 https://example.com/docs，谢谢")}}, own, nullptr), true);
        // The &= still calls save after an earlier failure, so one bad page does not stop the
        // later ones, and ok stays false once it is false.
        ok &= save(*w, out + QStringLiteral("/message_markdown_code.png"));
    }
    {
        std::unique_ptr<QWidget> w(page(520));
        // Over forty characters in a column of 325 pixels leave less than 8 pixels each, so at
        // usual text sizes the quote cannot fit on one line.
        const QVariantMap quote{{QStringLiteral("messageId"), QStringLiteral("m1")},
                                {QStringLiteral("senderName"), QStringLiteral("Bob 鲍勃")},
                                {QStringLiteral("content"), QStringLiteral("明天下午三点在会议室讨论新版本的发布计划，请大家准备好各自负责部分的进度说明和遇到的问题")}};
        MessageContentContext other;
        addRow(w.get(), buildMessageContent({{QStringLiteral("content"), QStringLiteral("好的，我会准时到")}, {QStringLiteral("replyTo"), quote}}, other, nullptr), false);
        MessageContentContext own;
        own.own = true;
        // The quoted content is an empty JSON object, so it holds no text that the quote could
        // show.
        QVariantMap imageQuote{{QStringLiteral("messageId"), QStringLiteral("m2")}, {QStringLiteral("senderName"), QStringLiteral("Alice")},
                               {QStringLiteral("contentType"), 1}, {QStringLiteral("content"), QStringLiteral("{}")}};
        addRow(w.get(), buildMessageContent({{QStringLiteral("content"), QStringLiteral("这张图很清楚")}, {QStringLiteral("replyTo"), imageQuote}}, own, nullptr), true);
        ok &= save(*w, out + QStringLiteral("/message_quote.png"));
    }
    {
        std::unique_ptr<QWidget> w(page(360));
        // Adds a caption at the left and the status line for the row at the right. The labels get
        // the page as parent at once; the layout only places them.
        const auto line = [&](const QString& caption, QVariantMap row, bool group, qint64 peerRead, int count) {
            auto* r = new QHBoxLayout;
            r->addWidget(plainLabel(caption, AppTextStyles::regular13().font, AppColors::textPrimary(), w.get()));
            r->addStretch(1);
            r->addWidget(new MessageStatusLine(statusLineFieldsOf(row, group, peerRead, count), w.get()));
            static_cast<QVBoxLayout*>(w->layout())->addLayout(r);
        };
        const QVariantMap sent{{QStringLiteral("isMe"), true}, {QStringLiteral("seqId"), 5}, {QStringLiteral("time"), QStringLiteral("12:30")}};
        QVariantMap failed = sent;
        failed[QStringLiteral("sendFailed")] = true;
        QVariantMap pending = sent;
        // This is 2^53 - 1, which needs 64 bits, hence the explicit QVariant. A row with this
        // number counts as still being sent. The maps are copies, so sent keeps its number 5 for
        // the lines below.
        pending[QStringLiteral("seqId")] = QVariant::fromValue(9007199254740991LL);
        pending[QStringLiteral("time")] = QStringLiteral("刚刚");
        line(QStringLiteral("发送失败"), failed, false, 0, 0);
        line(QStringLiteral("发送中"), pending, false, 0, 0);
        // The peer has read up to 4, which is below 5, so the mark is sent; the next line raises
        // it to 5 and the mark turns to read.
        line(QStringLiteral("已发送"), sent, false, 4, 0);
        line(QStringLiteral("已读"), sent, false, 5, 0);
        // In a group the reader count decides instead of the peer's position, which stays 0 in
        // both lines: 0 readers is unread, 3 shows the count.
        line(QStringLiteral("群聊未读"), sent, true, 0, 0);
        line(QStringLiteral("群聊已读"), sent, true, 0, 3);
        // Without isMe the row counts as someone else's, and only the time is shown.
        line(QStringLiteral("他人消息"), {{QStringLiteral("seqId"), 5}, {QStringLiteral("time"), QStringLiteral("12:31")}}, false, 0, 0);
        // The percentage is cut, not rounded: 0.456 shows as 45%.
        auto* overlay = new UploadProgressOverlay(0.456, w.get());
        overlay->setFixedSize(160, 120);
        static_cast<QVBoxLayout*>(w->layout())->addWidget(overlay);
        auto* typing = new QHBoxLayout;
        typing->addWidget(plainLabel(QStringLiteral("输入中"), AppTextStyles::regular13().font, AppColors::textSecondary(), w.get()));
        // The dots move while shown, so the picture holds the phase they reached during the wait
        // in save and can differ between runs.
        typing->addWidget(new TypingDots(w.get()));
        typing->addStretch(1);
        static_cast<QVBoxLayout*>(w->layout())->addLayout(typing);
        ok &= save(*w, out + QStringLiteral("/message_status_marks.png"));
    }
    {
        std::unique_ptr<QWidget> w(page(420));
        auto* empty = new ChatEmptyState(w.get());
        empty->setMinimumHeight(260);
        static_cast<QVBoxLayout*>(w->layout())->addWidget(empty);
        static_cast<QVBoxLayout*>(w->layout())->addWidget(new MutedInputNotice(true, w.get()));
        static_cast<QVBoxLayout*>(w->layout())->addWidget(new MutedInputNotice(false, w.get()));
        static_cast<QVBoxLayout*>(w->layout())->addWidget(new OfficialAccountNotice(w.get()));
        ok &= save(*w, out + QStringLiteral("/chat_empty_and_notices.png"));
    }
    {
        std::unique_ptr<QWidget> w(page(360));
        QList<QVariantMap> members;
        // The list type is spelled out because a range-for cannot deduce one from nested braces.
        for (const auto& [id, name] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"10001", "Alice 爱丽丝"}, {"10002", "Bob 鲍勃"}, {"10003", "Carol 卡罗尔"}, {"10004", "Dave"}, {"10005", "Eve"}})
            members << QVariantMap{{QStringLiteral("userId"), QString::fromUtf8(id)}, {QStringLiteral("displayName"), QString::fromUtf8(name)}};
        // Alice is the current user and gets no row. With the row for everyone switched on, that
        // makes five rows: everyone, then the other four members. No row is pressed here, so the
        // insert callback stays empty.
        static_cast<QVBoxLayout*>(w->layout())->addWidget(
            new MentionPicker(members, QStringLiteral("10001"), QString(), {}, true, w.get()));
        ok &= save(*w, out + QStringLiteral("/mention_picker.png"));
    }
    return ok ? 0 : 1;
}
