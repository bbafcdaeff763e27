// The send-files dialog offscreen over a root navigator: the rows with their sizes, removal and
// additions through the picker with the count in the header, and what it closes with.
#include "chat/views/send_files_dialog.h"

#include "support/page_harness.h"
#include "support/temp_home.h"

#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

namespace vontu::test {
namespace {

class SendFilesDialogTest : public ::testing::Test {
protected:
    QString fileOf(const QString& name, qint64 size) {
        const QString path = home.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(size, 'x'));
        return path;
    }
    SendFilesDialog* dialog() { return harness.window.findChild<SendFilesDialog*>(); }
    bool showsText(const QString& text) {
        for (QLabel* label : dialog()->findChildren<QLabel*>())
            if (label->text() == text && label->isVisibleTo(&harness.window)) return true;
        return false;
    }
    // Shows the dialog and records what it closed with.
    // A member coroutine: its frame holds this, not a closure that would be gone before it resumes.
    QCoro::Task<> runDialog(QStringList files, SendFilesDialogState::Picker picker) {
        const std::optional<QStringList> chosen = co_await SendFilesDialog::show(harness.navigator, std::move(files), std::move(picker));
        result = chosen;
        closed = true;
    }
    void show(const QStringList& files, SendFilesDialogState::Picker picker) {
        task.emplace(runDialog(files, std::move(picker)));
        ASSERT_TRUE(runUntil([this] { return dialog() != nullptr; }, 10000));
        harness.settle();
    }

    TempHome home;
    PageHarness harness;
    std::optional<QCoro::Task<>> task;
    std::optional<QStringList> result;
    bool closed = false;
};

// Three files: their sizes arrive; removing one and adding one already listed keeps the count
// in step; 发送 returns the list with the duplicate.
TEST_F(SendFilesDialogTest, RemoveAddAndSend) {
    const QStringList files{fileOf("a.pdf", 1024), fileOf("b.zip", 10), fileOf("c.txt", 2048)};
    show(files, [files]() -> QCoro::Task<QStringList> {
        QStringList picked;  // named: a braced list in a co_return is released twice by this compiler
        picked << files.at(0);
        co_return picked;
    });
    EXPECT_TRUE(showsText("3 个文件"));
    ASSERT_TRUE(runUntil([this] { return showsText("1.0 KB") && showsText("2.0 KB") && showsText("10 B"); }, 20000));
    ASSERT_TRUE(clickNamed(&harness.window, "移除 b.zip"));
    ASSERT_TRUE(runUntil([this] { return showsText("2 个文件"); }, 5000));
    ASSERT_TRUE(clickNamed(&harness.window, "添加"));
    ASSERT_TRUE(runUntil([this] { return showsText("3 个文件"); }, 5000));
    // Rows added to a shown dialog appear once the event loop has shown them.
    EXPECT_TRUE(runUntil([this] { return allNamed<QAbstractButton>(&harness.window, "移除 a.pdf").size() == 2; }, 5000));
    ASSERT_TRUE(clickNamed(&harness.window, "发送"));
    ASSERT_TRUE(runUntil([this] { return closed; }, 10000));
    EXPECT_EQ(result, (QStringList{files.at(0), files.at(2), files.at(0)}));
}

// Emptied row by row, or cancelled, the dialog closes with nothing.
TEST_F(SendFilesDialogTest, EmptiedOrCancelledClosesWithNothing) {
    struct Case {
        const char* name;
        QStringList clicks;
    };
    const QString one = fileOf("one.txt", 1);
    const QString two = fileOf("two.txt", 2);
    const Case cases[] = {{"emptied", {"移除 one.txt", "移除 two.txt"}}, {"cancelled", {"取消"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closed = false;
        result = QStringList{"unset"};
        show({one, two}, {});
        for (const QString& click : c.clicks) {
            ASSERT_TRUE(runUntil([&] { return named<QAbstractButton>(&harness.window, click) != nullptr; }, 5000));
            ASSERT_TRUE(clickNamed(&harness.window, click));
        }
        ASSERT_TRUE(runUntil([this] { return closed; }, 10000));
        EXPECT_FALSE(result.has_value());
        harness.settle();
    }
}

}  // namespace
}  // namespace vontu::test
